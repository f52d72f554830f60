// What the Windows host keeps of every form, end to end through
// zarozuv.exe: the cases that depend on the system (separators and drives
// in names, wide names, files open elsewhere without sharing, locks of
// other runs, the attributes a replaced file keeps, Ctrl-C, a kill), and
// generated sources in every form against the reference.
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>
#undef DeleteFile  // text_file.h's, not the system's

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/names.h"
#include "driver/test_support.h"
#include "reference/generated.h"
#include "reference/reference.h"
#include "runtime/os.h"
#include "runtime/text_file.h"

namespace {

const std::string kSource = ShortSource();
const std::string kResult = ShortResult();

std::wstring Wide(const std::string& name) {
  return os::WideFromName(name);
}

void MakeFolder(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(Wide(path)));
}

DWORD AttributesOf(const std::string& path) {
  return GetFileAttributesW(Wide(path).c_str());
}

// A file held open by another program that shares it with none (or only
// what share says), as an editor or a build may hold one, until the object
// goes.
struct HeldWithoutSharing {
  explicit HeldWithoutSharing(const std::string& path, DWORD share = 0)
      : handle(CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~HeldWithoutSharing() { CloseHandle(handle); }
  HeldWithoutSharing(const HeldWithoutSharing&) = delete;
  HeldWithoutSharing& operator=(const HeldWithoutSharing&) = delete;
  HANDLE handle;
};

// The text of source after patching it with a unified diff of --diff's.
std::string Patched(const std::string& source, const std::string& diff) {
  std::vector<std::string> lines;  // each with its LF, but a last one without
  for (size_t at = 0; at < source.size();) {
    const size_t end = std::min(source.find('\n', at), source.size() - 1) + 1;
    lines.push_back(source.substr(at, end - at));
    at = end;
  }
  std::vector<std::string> rows;
  for (size_t at = 0; at < diff.size();) {
    const size_t end = diff.find('\n', at);
    rows.push_back(diff.substr(at, end - at));
    at = end + 1;
  }
  std::string patched;
  size_t next = 0;  // the next source line not yet taken
  for (size_t r = 0; r < rows.size(); ++r) {
    const std::string& row = rows[r];
    const bool no_line_end = r + 1 < rows.size() && rows[r + 1].starts_with("\\ No newline");
    if (row.starts_with("@@ -")) {
      const size_t first = std::stoul(row.substr(4));
      for (; next + 1 < first; ++next) patched += lines[next];
      if (first == 0) next = 0;
    } else if (row.starts_with(" ")) {
      patched += lines[next++];
    } else if (row.starts_with("-") && !row.starts_with("---")) {
      ++next;
    } else if (row.starts_with("+") && !row.starts_with("+++")) {
      patched += row.substr(1) + (no_line_end ? "" : "\n");
    }
  }
  for (; next < lines.size(); ++next) patched += lines[next];
  return patched;
}

}  // namespace

// Where the separators and drive names of Windows put a backup: "\", "/"
// and a drive's ":" end the folder part, the backup goes beside its
// source, and the console names both as they were given.
TEST(Windows, SeparatorsAndDrivesInBackupNames) {
  struct Case {
    const char* path;
    const char* directory;
    const char* name;
    const char* extension;
    const char* backup;
  } cases[] = {
      {"SRC\\X.ASM", "SRC\\", "X", ".ASM", "SRC\\X.BAK"},
      {"C:X.ASM", "C:", "X", ".ASM", "C:X.BAK"},
      {"a/b\\c.d.asm", "a/b\\", "c.d", ".asm", "a/b\\c.d.BAK"},
      {"C:\\src\\.hidden.asm", "C:\\src\\", ".hidden", ".asm", "C:\\src\\.hidden.BAK"},
      {"a:b/c\\d.e", "a:b/c\\", "d", ".e", "a:b/c\\d.BAK"},
      {"v1.2:notes", "v1.2:", "notes", "", "v1.2:notes.BAK"},
      {"\\\\server\\share\\X.ASM", "\\\\server\\share\\", "X", ".ASM", "\\\\server\\share\\X.BAK"},
  };
  for (const Case& c : cases) {
    const PathParts parts = SplitPath(c.path);
    EXPECT_EQ(parts.directory, c.directory) << c.path;
    EXPECT_EQ(parts.name, c.name) << c.path;
    EXPECT_EQ(parts.extension, c.extension) << c.path;
    EXPECT_EQ(BackupName(c.path), c.backup) << c.path;
  }

  // The scratch folder lies on drive C:, the current drive of every run.
  struct Run {
    const char* given;
    const char* file;    // from the scratch folder
    const char* backup;  // from the scratch folder
  } runs[] = {
      {"SRC\\X.ASM", "SRC/X.ASM", "SRC/X.BAK"},
      {"C:Y.ASM", "Y.ASM", "Y.BAK"},
      {"a/b\\c.d.asm", "a/b/c.d.asm", "a/b/c.d.BAK"},
  };
  for (const Run& r : runs) {
    for (bool batch : {false, true}) {
      SCOPED_TRACE(std::string(r.given) + (batch ? ", --in-place" : ", the one-file form"));
      ScratchDir dir;
      ASSERT_EQ(dir.path.rfind("C:", 0), 0u) << dir.path;
      MakeFolder(dir / "SRC");
      MakeFolder(dir / "a/b");
      WriteFileOrDie(dir / r.file, kSource);
      RunResult run = RunProgram(dir.path, batch ? std::vector<std::string>{"--in-place", r.given}
                                                 : std::vector<std::string>{r.given});
      ASSERT_EQ(run.exit_code, 0) << run.output << run.error_output;
      EXPECT_EQ(ReadFileOrDie(dir / r.file), kResult);
      EXPECT_EQ(ReadFileOrDie(dir / r.backup), kSource);
      if (batch) {
        EXPECT_EQ(run.output, std::string(r.given) + "\n");
      } else {
        EXPECT_NE(
            run.output.find("Renaming \"" + std::string(r.given) + "\" to \"" +
                            SplitPath(r.given).name + ".BAK\"\r\nSaving \"" + r.given + "\"\r\n"),
            std::string::npos)
            << run.output;
      }
    }
  }
}

// Names of every script, and of characters outside the Basic Multilingual
// Plane (surrogate pairs in UTF-16), reach the files whole through every
// form, and come back in the program's messages as UTF-8; the settings of a
// folder of such a name are read too.
TEST(Windows, WideNames) {
  const std::string folder =
      "\xD0\xB8\xD1\x81\xD1\x85\xD0\xBE\xD0\xB4\xD0\xBD\xD0\xB8\xD0\xBA\xD0\xB8";
  const char* names[] = {
      "\xD0\x9F\xD0\xA0\xD0\x9E\xD0\x93\xD0\xA0\xD0\x90\xD0\x9C\xD0\x9C\xD0\x90.ASM",  // ПРОГРАММА
      "\xE7\xA8\x8B\xE5\xBA\x8F.asm",                                                  // 程序
      "\xF0\x9D\x94\x98\xF0\x9D\x94\xAB\xF0\x9F\x98\x80.asm",  // two letters and a face
  };
  // A Windows name may hold an unpaired surrogate, which comes through whole.
  for (const std::wstring& odd : {std::wstring(L"a\xD800.asm"), std::wstring(L"\xDC00"),
                                  std::wstring(L"\xD83D\xDE00\xD83D")}) {
    EXPECT_EQ(os::WideFromName(os::NameFromWide(odd)), odd);
  }
  const std::string source = CrLf({"LOOP::\tDJNZ\tLOOP", "\tRET  "});
  const std::string result = Formatted(source), safe = Formatted(source, true);
  ASSERT_NE(safe, result);
  for (const char* name : names) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    MakeFolder(dir / folder);
    const std::string file = folder + "/" + name;
    WriteFileOrDie(dir / file, source);
    RunResult one_file = RunProgram(dir / folder, {name});
    ASSERT_EQ(one_file.exit_code, 0) << one_file.output;
    EXPECT_NE(one_file.output.find("Saving \"" + std::string(name) + "\""), std::string::npos)
        << one_file.output;
    EXPECT_EQ(ReadFileOrDie(dir / file), result);
    EXPECT_EQ(ReadFileOrDie(dir / BackupName(file)), source);

    WriteFileOrDie(dir / file, source);
    RunResult check = RunProgram(dir.path, {"--check", file});
    EXPECT_EQ(check.exit_code, 1);
    EXPECT_EQ(check.output, file + "\n");
    RunResult to_output = RunProgram(dir.path, {file, "-"});
    EXPECT_EQ(to_output.output, result);
    RunResult in_place = RunProgram(dir.path, {"--in-place", "--no-backup", file});
    EXPECT_EQ(in_place.exit_code, 0) << in_place.error_output;
    EXPECT_EQ(in_place.output, file + "\n");
    EXPECT_EQ(ReadFileOrDie(dir / file), result);
    RunResult missing = RunProgram(dir.path, {"--check", folder + "/missing-" + name});
    EXPECT_EQ(missing.error_output,
              folder + "/missing-" + name + ": cannot be opened (file not found)\n");

    // The settings library reads the folder's .editorconfig by its name.
    WriteFileOrDie(dir / folder + "/.editorconfig", "[*]\nzarozuv_rules = safe\n");
    RunOptions input;
    input.input = source;
    RunResult filter = RunProgram(dir.path, {"--stdin-filename", file, "-"}, input);
    EXPECT_EQ(filter.exit_code, 0) << filter.error_output;
    EXPECT_EQ(filter.output, safe);
  }
}

// A list of names may hold bytes that are no UTF-8: such a name opens no
// file, not even the one its well-formed part names (an overlong NUL would
// cut it there), and two of them never meet in one file.
TEST(Windows, NamesThatAreNoUtf8OpenNoFile) {
  ScratchDir dir;
  const std::string source = CrLf({"\tRET  "});
  WriteFileOrDie(dir / "A.ASM", source);
  RunOptions list;
  list.input = std::string("A.ASM\xC0\x80x") + '\0' + "\xFF.ASM" + '\0' + "\xFE.ASM" + '\0';
  RunResult run = RunProgram(dir.path, {"--in-place", "--no-backup", "--files0-from", "-"}, list);
  EXPECT_EQ(run.exit_code, 2) << run.error_output;
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(ReadFileOrDie(dir / "A.ASM"), source);
  EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"A.ASM"});
}

// Windows folds case: backup names that differ only in case (in any
// script) are one file, so the second source of a batch is refused and the
// first one's backup kept, as for two sources of one backup name.
TEST(Windows, BackupNamesDifferingInCaseAreOneBackup) {
  const std::string source = CrLf({"LOOP::\tDJNZ\tLOOP"}), other = CrLf({"\tRET  "});
  const std::pair<std::string, std::string> pairs[] = {
      {"prog.asm", "PROG.INC"},
      {"\xD0\xBF\xD1\x80\xD0\xBE\xD0\xB3.asm",
       "\xD0\x9F\xD0\xA0\xD0\x9E\xD0\x93.inc"},  // прог, ПРОГ
  };
  for (const auto& [first, second] : pairs) {
    SCOPED_TRACE(first);
    ScratchDir dir;
    WriteFileOrDie(dir / first, source);
    WriteFileOrDie(dir / second, other);
    RunResult run = RunProgram(dir.path, {"--in-place", first, second});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.output, first + "\n");
    EXPECT_EQ(run.error_output, second + ": its backup would replace the backup of " + first +
                                    " (format one of them alone, or use --no-backup)\n");
    EXPECT_EQ(ReadFileOrDie(dir / BackupName(first)), source);
    EXPECT_EQ(ReadFileOrDie(dir / second), other);
  }
}

// A file that another program holds open and shares with none is
// reported, in every form, and nothing of it or beside it is touched;
// so is a backup held so.
TEST(Windows, AFileOpenElsewhereWithoutSharingIsReported) {
  ScratchDir dir;
  WriteFileOrDie(dir / "X.ASM", kSource);
  {
    HeldWithoutSharing held(dir / "X.ASM");
    ASSERT_NE(held.handle, INVALID_HANDLE_VALUE);
    RunResult one_file = RunProgram(dir.path, {"X.ASM"});
    EXPECT_EQ(one_file.exit_code, 2);
    EXPECT_EQ(one_file.output, BannerText() + CrLf({"Error opening file : X.ASM"}));
    const std::string said =
        "X.ASM: cannot be opened (open in another program that does not share "
        "it)\n";
    for (const char* form : {"--in-place", "--check", "--diff"}) {
      RunResult run = RunProgram(dir.path, {form, "X.ASM"});
      EXPECT_EQ(run.exit_code, 2) << form;
      EXPECT_EQ(run.error_output, said) << form;
    }
    RunResult to_output = RunProgram(dir.path, {"X.ASM", "-"});
    EXPECT_EQ(to_output.exit_code, 2);
    EXPECT_EQ(to_output.error_output, said);
    EXPECT_EQ(to_output.output, "");
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"X.ASM"});
  }
  EXPECT_EQ(ReadFileOrDie(dir / "X.ASM"), kSource);

  // Held sharing its reading and writing but not its deletion, the file
  // can be read but not replaced: that is told before the old backup goes.
  WriteFileOrDie(dir / "X.BAK", "older");
  {
    HeldWithoutSharing held(dir / "X.ASM", FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(held.handle, INVALID_HANDLE_VALUE);
    RunResult one_file = RunProgram(dir.path, {"X.ASM"});
    EXPECT_TRUE(one_file.exit_code == 32 || one_file.exit_code == 5) << one_file.output;
    RunResult batch = RunProgram(dir.path, {"--in-place", "X.ASM"});
    EXPECT_EQ(batch.exit_code, 2);
    EXPECT_EQ(ReadFileOrDie(dir / "X.BAK"), "older");
    EXPECT_EQ(ReadFileOrDie(dir / "X.ASM"), kSource);
  }
  ASSERT_TRUE(DeleteFileW(Wide(dir / "X.BAK").c_str()));

  // A read-only source keeps its attribute too, whatever fails.
  ASSERT_TRUE(SetFileAttributesW(Wide(dir / "X.ASM").c_str(), FILE_ATTRIBUTE_READONLY));
  WriteFileOrDie(dir / "X.BAK", "older");
  HeldWithoutSharing held(dir / "X.BAK");
  ASSERT_NE(held.handle, INVALID_HANDLE_VALUE);
  // The system tells the rename over it a sharing violation (32), or under
  // wine access denied (5).
  RunResult one_file = RunProgram(dir.path, {"X.ASM"});
  EXPECT_TRUE(one_file.exit_code == 32 || one_file.exit_code == 5) << one_file.output;
  EXPECT_NE(one_file.output.find("Saving \"X.ASM\"\r\nRuntime error 0"), std::string::npos)
      << one_file.output;
  EXPECT_EQ(ReadFileOrDie(dir / "X.ASM"), kSource);
  RunResult batch = RunProgram(dir.path, {"--in-place", "X.ASM"});
  EXPECT_EQ(batch.exit_code, 2);
  EXPECT_NE(batch.error_output.find("X.ASM: open in another program that does not share it"),
            std::string::npos)
      << batch.error_output;
  EXPECT_EQ(ReadFileOrDie(dir / "X.ASM"), kSource);
  EXPECT_TRUE(AttributesOf(dir / "X.ASM") & FILE_ATTRIBUTE_READONLY);
  // The one-file form's result stays in its work file, which the next run
  // removes.
  EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"X.ASM", "X.BAK", "ZAROZUV.TM1"}));
}

// Another run's lock, a LockFileEx lock of a byte no text reaches, keeps
// every form of this one from the file, and from its backup; the text
// stays readable to everyone meanwhile. A work file held by a run is no
// leftover to remove.
TEST(Windows, ALockOfAnotherRunKeepsTheFile) {
  ScratchDir dir;
  WriteFileOrDie(dir / "X.ASM", kSource);
  int fd = -1, lock = -1;
  ASSERT_EQ(os::OpenForReading((dir / "X.ASM").c_str(), &fd), 0);
  ASSERT_EQ(os::LockOpen(fd, (dir / "X.ASM").c_str(), true, &lock), 0);
  ASSERT_GE(lock, 0);
  RunResult one_file = RunProgram(dir.path, {"X.ASM"});
  EXPECT_EQ(one_file.exit_code, 2);
  EXPECT_NE(one_file.output.find("Error opening file : X.ASM (another run of ZAROZUV holds it)"),
            std::string::npos)
      << one_file.output;
  RunResult batch = RunProgram(dir.path, {"--in-place", "X.ASM"});
  EXPECT_EQ(batch.exit_code, 2);
  EXPECT_EQ(batch.error_output, "X.ASM: another run of zarozuv holds it\n");
  EXPECT_EQ(ReadFileOrDie(dir / "X.ASM"), kSource);
  EXPECT_EQ(RunProgram(dir.path, {"--check", "X.ASM"}).exit_code, 1);
  os::Close(lock);
  os::Close(fd);

  // The backup, held as another run holds what it has just made.
  WriteFileOrDie(dir / "X.BAK", "older");
  ASSERT_EQ(os::LockByName((dir / "X.BAK").c_str(), true, &lock), 0);
  ASSERT_GE(lock, 0);
  one_file = RunProgram(dir.path, {"X.ASM"});
  EXPECT_NE(one_file.output.find("Error opening file : X.BAK (another run of ZAROZUV holds it)"),
            std::string::npos)
      << one_file.output;
  EXPECT_EQ(ReadFileOrDie(dir / "X.BAK"), "older");
  os::Close(lock);
  ASSERT_EQ(RunProgram(dir.path, {"X.ASM"}).exit_code, 0);
  EXPECT_EQ(ReadFileOrDie(dir / "X.BAK"), kSource);

  static TextFile work, other;
  Bind(&work, dir / "ZAROZUV.TMP");
  ASSERT_EQ(CreateForWriting(&work), 0);
  Bind(&other, dir / "ZAROZUV.TMP");
  EXPECT_EQ(CreateForWriting(&other), os::kAccessDenied);
  ASSERT_EQ(CloseFile(&work), 0);
  ASSERT_EQ(DeleteFile(&work), 0);
  EXPECT_FALSE(FileExists(dir / "ZAROZUV.TMP"));
}

// Formats X.ASM of a fresh folder, given attributes, by each form that
// replaces it, and checks that the result and the backup both have them.
void ExpectAttributesKept(DWORD attributes) {
  constexpr DWORD kAsked = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  for (const std::vector<std::string>& form :
       {std::vector<std::string>{"X.ASM"}, std::vector<std::string>{"--in-place", "X.ASM"}}) {
    SCOPED_TRACE(form[0]);
    ScratchDir dir;
    WriteFileOrDie(dir / "X.ASM", kSource);
    ASSERT_TRUE(SetFileAttributesW(Wide(dir / "X.ASM").c_str(), attributes));
    RunResult run = RunProgram(dir.path, form);
    ASSERT_EQ(run.exit_code, 0) << run.output << run.error_output;
    EXPECT_EQ(ReadFileOrDie(dir / "X.ASM"), kResult);
    EXPECT_EQ(ReadFileOrDie(dir / "X.BAK"), kSource);
    EXPECT_EQ(AttributesOf(dir / "X.ASM") & kAsked, attributes);
    // The system's mark of a changed file.
    EXPECT_TRUE(AttributesOf(dir / "X.ASM") & FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(AttributesOf(dir / "X.BAK") & kAsked, attributes);
    EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"X.ASM", "X.BAK"}));
  }
}

// The system's replace call keeps what the file was: a read-only source
// is formatted in place as any other, and the result and the backup are
// read-only as it was; without a backup, the result alone.
TEST(Windows, TheReplaceKeepsReadOnly) {
  ExpectAttributesKept(FILE_ATTRIBUTE_READONLY);
  ScratchDir dir;
  WriteFileOrDie(dir / "X.ASM", kSource);
  ASSERT_TRUE(SetFileAttributesW(Wide(dir / "X.ASM").c_str(), FILE_ATTRIBUTE_READONLY));
  RunResult run = RunProgram(dir.path, {"--in-place", "--no-backup", "X.ASM"});
  ASSERT_EQ(run.exit_code, 0) << run.error_output;
  EXPECT_EQ(ReadFileOrDie(dir / "X.ASM"), kResult);
  EXPECT_TRUE(AttributesOf(dir / "X.ASM") & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"X.ASM"});
}

// So are a hidden file and a system file, where the filesystem keeps those
// attributes.
TEST(Windows, TheReplaceKeepsHiddenAndSystem) {
  ScratchDir probe;
  const std::string file = probe / "probe";
  WriteFileOrDie(file, "");
  SetFileAttributesW(Wide(file).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  if ((AttributesOf(file) & FILE_ATTRIBUTE_HIDDEN) == 0) {
    GTEST_SKIP() << "the filesystem keeps no hidden attribute here (wine keeps it in an extended "
                    "attribute, which this filesystem lacks)";
  }
  ExpectAttributesKept(FILE_ATTRIBUTE_HIDDEN);
  ExpectAttributesKept(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
}

// And the file's own ACL: an entry given to the source is the result's.
TEST(Windows, TheReplaceKeepsTheAcl) {
  // Guests are denied writing; everyone else may do all.
  const wchar_t* const kAcl = L"D:P(D;;FW;;;BG)(A;;FA;;;WD)";
  auto give = [&](const std::string& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorW(kAcl, SDDL_REVISION_1, &descriptor,
                                                         nullptr);
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted);
    std::wstring wide = Wide(path);
    SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                          nullptr, acl, nullptr);
    LocalFree(descriptor);
  };
  auto denies_guests = [](const std::string& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(Wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
      return false;
    }
    LPWSTR text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                         DACL_SECURITY_INFORMATION, &text, nullptr);
    const bool denies =
        text != nullptr && std::wstring(text).find(L"(D;;FW;;;BG)") != std::wstring::npos;
    LocalFree(text);
    LocalFree(descriptor);
    return denies;
  };
  ScratchDir probe;
  WriteFileOrDie(probe / "probe", "");
  give(probe / "probe");
  if (!denies_guests(probe / "probe")) {
    GTEST_SKIP() << "no ACL that a program gives a file is kept here (wine shows one made of the "
                    "file's Unix permissions)";
  }
  for (const std::vector<std::string>& form :
       {std::vector<std::string>{"X.ASM"}, std::vector<std::string>{"--in-place", "X.ASM"}}) {
    SCOPED_TRACE(form[0]);
    ScratchDir dir;
    WriteFileOrDie(dir / "X.ASM", kSource);
    give(dir / "X.ASM");
    RunResult run = RunProgram(dir.path, form);
    ASSERT_EQ(run.exit_code, 0) << run.output << run.error_output;
    EXPECT_EQ(ReadFileOrDie(dir / "X.ASM"), kResult);
    EXPECT_TRUE(denies_guests(dir / "X.ASM"));
    EXPECT_TRUE(denies_guests(dir / "X.BAK"));
  }
}

// Ctrl-C ends a run with 255 and prints nothing more: here the one-file
// form, reading standard input that never ends, once pass 1 has begun
// (and so the event is handled). The event goes to every process of
// the console, this one aside.
TEST(Windows, CtrlCEndsTheRunWith255) {
  ScratchDir dir;
  WriteFileOrDie(dir / "console.txt", "");
  RunOptions waiting;
  waiting.input = kSource;  // fed only once the event has come
  waiting.stdout_path = dir / "console.txt";
  Child child = Start(dir.path, {"-", "OUT.ASM"}, waiting);
  // Pass 1 says it has begun, and then reads.
  std::string printed;
  for (int tries = 0; tries < 200 && printed.find("Pass: 1") == std::string::npos; ++tries) {
    Sleep(50);
    printed = ReadFileOrDie(dir / "console.txt");
  }
  ASSERT_EQ(printed.rfind(BannerText(), 0), 0u) << printed;
  SetConsoleCtrlHandler(nullptr, TRUE);
  const bool sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  const DWORD why = GetLastError();
  if (!sent) {
    SetConsoleCtrlHandler(nullptr, FALSE);
    Collect(&child);
    // Its run through a terminal (CMakeLists.txt) must not pass by skipping.
    if (std::getenv("ZAROZUV_CONSOLE_GIVEN") != nullptr)
      FAIL() << "no console (error " << why << ")";
    GTEST_SKIP() << "no console to send Ctrl-C through (error " << why
                 << "): wine gives a program none without a terminal";
  }
  const bool ended = EndsWithin(child.pid, 20);
  RunResult run = Collect(&child);
  SetConsoleCtrlHandler(nullptr, FALSE);
  EXPECT_TRUE(ended);
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(ReadFileOrDie(dir / "console.txt"), printed);
  EXPECT_FALSE(FileExists(dir / "OUT.ASM"));
}

// A kill (TerminateProcess) at any moment of --in-place leaves each file
// holding its old or its new text, and the old text in it or its backup;
// but in the moment between the two renames of the system's replace call,
// the name is empty, the old text in the backup and the new one under the
// waiting name, which the user renames. The system deletes the unnamed
// work files with the process, and the next run removes a result left
// waiting and finishes the rest.
TEST(Windows, AKillAtAnyMomentLosesNothing) {
  constexpr int kFiles = 24;
  std::vector<std::string> texts;
  for (int i = 0; i < kFiles; ++i) {
    texts.push_back(reference::TaggedSource(i, 3 * kTextBufferSize, i % 2 ? "\n" : "\r\n"));
  }
  for (DWORD delay : {40u, 80u, 120u, 160u}) {
    SCOPED_TRACE("killed after " + std::to_string(delay) + " ms");
    ScratchDir dir;
    std::vector<std::string> args = {"--in-place", "--jobs", "4"};
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "F" + std::to_string(i) + ".ASM";
      WriteFileOrDie(dir / name, texts[i]);
      args.push_back(name);
    }
    Child child = Start(dir.path, args);
    Sleep(delay);
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, child.pid);
    ASSERT_NE(process, nullptr);
    TerminateProcess(process, 9);
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
    Collect(&child);
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "F" + std::to_string(i) + ".ASM";
      const std::string& result = Formatted(texts[i]);
      if (!FileExists(dir / name)) {
        const std::string waiting = WaitingName(name);
        ASSERT_TRUE(FileExists(dir / waiting)) << name << " is gone";
        EXPECT_TRUE(ReadFileOrDie(dir / waiting) == result) << name;
        ASSERT_TRUE(MoveFileW(Wide(dir / waiting).c_str(), Wide(dir / name).c_str()));
      }
      const std::string now = ReadFileOrDie(dir / name);
      ASSERT_TRUE(now == texts[i] || now == result) << name << " holds another text";
      if (now == result) {
        EXPECT_TRUE(ReadFileOrDie(dir / BackupName(name)) == texts[i]) << name;
      }
      if (FileExists(dir / BackupName(name))) {
        EXPECT_TRUE(ReadFileOrDie(dir / BackupName(name)) == texts[i]) << name;
      }
    }
    for (const std::string& name : ListDir(dir.path)) {
      EXPECT_FALSE(name.starts_with(".zarozuv-")) << "a work file left: " << name;
    }
    RunResult again = RunProgram(dir.path, args);
    ASSERT_EQ(again.exit_code, 0) << again.error_output;
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "F" + std::to_string(i) + ".ASM";
      EXPECT_TRUE(ReadFileOrDie(dir / name) == Formatted(texts[i])) << name;
      EXPECT_TRUE(ReadFileOrDie(dir / BackupName(name)) == texts[i]) << name;
    }
    EXPECT_EQ(ListDir(dir.path).size(), 2u * kFiles);
  }
}

// Standard input and output are binary: CR LF, a CR or an LF alone, bytes
// above 127 and what follows a Ctrl-Z pass through pipes and files as they
// are. Standard output that is the source is refused, and a reader that
// closes the pipe ends the filter with 141.
TEST(Windows, StandardStreamsAreBinary) {
  const std::string source = "L1:\tDB\t'\xC4\xE9\xFF'\r\n\tNOP\n\tRET\r\x1A\r\n\xFF tail";
  const std::string expected = ReferenceRun(source).result;
  ScratchDir dir;
  RunOptions input;
  input.input = source;
  RunResult filter = RunProgram(dir.path, {"-"}, input);
  EXPECT_EQ(filter.exit_code, 0) << filter.error_output;
  EXPECT_EQ(filter.output, expected + source.substr(source.find('\x1A')));
  WriteFileOrDie(dir / "X.ASM", source);
  RunOptions from_file;
  from_file.stdin_path = dir / "X.ASM";
  EXPECT_EQ(RunProgram(dir.path, {"-"}, from_file).output, filter.output);

  RunOptions into_source;
  into_source.stdout_path = dir / "X.ASM";
  RunResult refused = RunProgram(dir.path, {"X.ASM", "-"}, into_source);
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.error_output, "X.ASM: input file is output file\n");
  EXPECT_EQ(ReadFileOrDie(dir / "X.ASM"), source);

  RunOptions closed;
  closed.input = source;
  closed.close_stdout_pipe = true;
  RunResult ended = RunProgram(dir.path, {"-"}, closed);
  EXPECT_EQ(ended.exit_code, 141);
  EXPECT_EQ(ended.error_output, "");

  // A text larger than a buffer waits in the system's temporary folder
  // (TMP); where none can be made there, the message says so.
  RunOptions large;
  large.input = reference::TaggedSource(1, 3 * kTextBufferSize, "\r\n");
  RunResult spilled = RunProgram(dir.path, {"-"}, large);
  EXPECT_EQ(spilled.exit_code, 0) << spilled.error_output;
  EXPECT_TRUE(spilled.output == Formatted(large.input));
  large.tmpdir = dir / "missing";
  RunResult nowhere = RunProgram(dir.path, {"-"}, large);
  EXPECT_EQ(nowhere.exit_code, 2);
  EXPECT_EQ(nowhere.output, "");
  std::string missing = dir / "missing";  // as the system gives it, with "\\"
  std::replace(missing.begin(), missing.end(), '/', '\\');
  EXPECT_EQ(nowhere.error_output, "-: no work file can be made in " + missing +
                                      " (path not found; set TMP to a folder of yours)\n");
}

// Generated sources of both line ends, by both rules, some with lines that
// lose text: the one-file form's result through zarozuv.exe is the
// reference's (Run.GeneratedFilesFollowTheRules), and every newer form
// agrees with it, what follows a Ctrl-Z kept after it: the filter, a file
// to standard output, --check, --diff (patched in), and --in-place on all
// processors, with a backup and without.
TEST(Windows, GeneratedSourcesAgreeInEveryForm) {
  ScratchDir dir;
  std::vector<std::string> names, sources, results;
  std::vector<bool> refused;
  for (unsigned seed = 1; seed <= 24; ++seed) {
    const bool safe = seed % 3 == 0;
    SCOPED_TRACE(std::to_string(seed) + (safe ? ", --safe" : ""));
    const std::string source = reference::GeneratedFile(seed, seed % 2 == 0, 6000, seed % 4 == 1);
    const ReferenceResult expected =
        ReferenceRun(source, safe ? reference::Rules::kSafe : reference::Rules::kDefault);
    const size_t ctrl_z = source.find('\x1A');
    const std::string kept =
        expected.result + (ctrl_z == std::string::npos ? "" : source.substr(ctrl_z));
    const std::string name = "G" + std::to_string(seed) + (safe ? ".SAF" : ".ASM");
    WriteFileOrDie(dir / name, source);
    std::vector<std::string> rules;
    if (safe) rules.push_back("--safe");

    RunResult one_file = RunProgram(dir.path, With(rules, {name, "OUT.ASM"}));
    const std::string start = BannerText() + CrLf({""}) + expected.console + expected.report;
    if (expected.refused_line == 0) {
      EXPECT_EQ(one_file.exit_code, 0);
      EXPECT_EQ(one_file.output, start + CrLf({"Saving \"OUT.ASM\""}));
      EXPECT_TRUE(ReadFileOrDie(dir / "OUT.ASM") == expected.result);
    } else {
      EXPECT_EQ(one_file.exit_code, 2);
      EXPECT_EQ(one_file.output, start);
    }

    RunOptions input;
    input.input = source;
    RunResult filter = RunProgram(dir.path, With(rules, {"-"}), input);
    RunResult to_output = RunProgram(dir.path, With(rules, {name, "-"}));
    RunResult check = RunProgram(dir.path, With(rules, {"--check", name}));
    RunResult diff = RunProgram(dir.path, With(rules, {"--diff", name}));
    if (expected.refused_line != 0) {
      EXPECT_EQ(filter.exit_code, 2);
      EXPECT_EQ(filter.output, "");
      EXPECT_EQ(to_output.exit_code, 2);
      EXPECT_EQ(check.exit_code, 2);
      EXPECT_EQ(diff.exit_code, 2);
      EXPECT_EQ(RunProgram(dir.path, With(rules, {"--in-place", name})).exit_code, 2);
      EXPECT_TRUE(ReadFileOrDie(dir / name) == source);
      continue;
    }
    EXPECT_EQ(filter.exit_code, 0) << filter.error_output;
    EXPECT_TRUE(filter.output == kept);
    EXPECT_TRUE(to_output.output == kept);
    EXPECT_EQ(check.exit_code, kept == source ? 0 : 1);
    EXPECT_EQ(diff.exit_code, check.exit_code);
    EXPECT_TRUE(Patched(source, diff.output) == kept);
    names.push_back(name);
    sources.push_back(source);
    results.push_back(kept);
  }
  ASSERT_GE(names.size(), 6u);
  // All at once, as many threads as processors; the options of each file
  // are its own, so the safe ones go in a batch of their own.
  for (bool safe : {false, true}) {
    std::vector<std::string> args = {"--in-place"};
    if (safe) args.push_back("--safe");
    for (const std::string& name : names) {
      if (name.ends_with(".SAF") == safe) args.push_back(name);
    }
    RunResult batch = RunProgram(dir.path, args);
    EXPECT_EQ(batch.exit_code, 0) << batch.error_output;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(ReadFileOrDie(dir / names[i]) == results[i]) << names[i];
    if (results[i] != sources[i]) {
      EXPECT_TRUE(ReadFileOrDie(dir / BackupName(names[i])) == sources[i]) << names[i];
    }
    WriteFileOrDie(dir / names[i], sources[i]);
  }
  std::vector<std::string> no_backup = {"--in-place", "--no-backup", "--jobs", "3"};
  for (const std::string& name : names) {
    if (name.ends_with(".ASM")) no_backup.push_back(name);
  }
  EXPECT_EQ(RunProgram(dir.path, no_backup).exit_code, 0);
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i].ends_with(".ASM")) {
      EXPECT_TRUE(ReadFileOrDie(dir / names[i]) == results[i]) << names[i];
    }
  }
  for (const std::string& name : ListDir(dir.path)) {
    EXPECT_FALSE(name.starts_with(".") || name.starts_with("ZAROZUV")) << "left behind: " << name;
  }
}
