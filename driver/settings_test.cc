// Settings per file from .editorconfig, end to end: nested folders, root,
// globs, the command line winning, --no-settings, the filter by
// --stdin-filename, and bad values, in every form.
#include "driver/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/test_support.h"

namespace {

// A label, a string with a colon and a TAB in it: the two rule sets lay it
// out differently, and the command column of each is known.
const std::string kSource = "LOOP:\tLD\tA,\":\t\"\r\n\tRET\r\n";

std::string Laid(const std::vector<std::string>& options) {
  ScratchDir dir;
  WriteFileOrDie(dir / "x.asm", kSource);
  std::vector<std::string> args = options;
  args.insert(args.end(), {"--no-settings", "x.asm", "-"});
  RunResult run = RunProgram(dir.path, args);
  if (run.exit_code != 0) throw std::runtime_error("formatting alone failed: " + run.error_output);
  return run.output;
}

void Write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  WriteFileOrDie(path, text);
}

}  // namespace

TEST(Settings, FullPathTakesDotsAwayByName) {
  EXPECT_EQ(FullPath("/a/b", "x.asm"), "/a/b/x.asm");
  EXPECT_EQ(FullPath("/a/b", "../c/./x.asm"), "/a/c/x.asm");
  EXPECT_EQ(FullPath("/a", "/y//z/../x.asm"), "/y/x.asm");
  EXPECT_EQ(FullPath("/", "../x.asm"), "/x.asm");
}

// Nested folders: the nearer file wins, a root stops the search, globs
// choose the files, "unset" takes a setting back, the command line wins
// over every file and --no-settings reads none.
TEST(Settings, EachFileTakesTheSettingsOfItsFolders) {
  const std::string safe = Laid({"--safe"}), plain = Laid({}),
                    safe_at_20 = Laid({"--safe", "--column", "20"}),
                    at_20 = Laid({"--column", "20"}), plain_at_12 = Laid({"--column", "12"});
  ASSERT_NE(safe, plain);
  ScratchDir top;
  // Above the project's root: never read.
  Write(top / ".editorconfig", "[*]\nzarozuv_command_column = 40\n");
  Write(top / "p/.editorconfig",
        "root = true\n[*.asm]\nzarozuv_rules = safe\n[sub/**.asm]\nzarozuv_command_column = 20\n");
  Write(top / "p/sub/deeper/.editorconfig",
        "[*.asm]\nzarozuv_rules = unset\n[x*.asm]\n"
        "zarozuv_command_column = 12\n");
  Write(top / "p/other/.editorconfig", "[*.inc]\nzarozuv_rules = default\n");
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> options;
    std::string result;
  } cases[] = {
      {"a glob of the root's file", "p/a.asm", {}, safe},
      {"another extension", "p/a.inc", {}, plain},
      {"a glob with a folder", "p/sub/b.asm", {}, safe_at_20},
      {"unset nearer, a nearer column", "p/sub/deeper/x1.asm", {}, plain_at_12},
      {"a nearer file that names other files", "p/other/c.asm", {}, safe},
      {"the command line wins",
       "p/sub/b.asm",
       {"--column", "12"},
       Laid({"--safe", "--column", "12"})},
      {"--no-settings", "p/sub/b.asm", {"--no-settings"}, plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(top / c.file, kSource);
    // The filter, by the file's name.
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--stdin-filename", c.file, "-"});
    RunOptions input;
    input.input = kSource;
    RunResult filtered = RunProgram(top.path, args, input);
    EXPECT_EQ(filtered.exit_code, 0) << filtered.error_output;
    EXPECT_TRUE(filtered.output == c.result) << filtered.output;
    // The file to standard output, from another folder.
    args = c.options;
    args.insert(args.end(), {top / c.file, "-"});
    RunResult named = RunProgram("/", args);
    EXPECT_TRUE(named.output == c.result) << named.output;
    // --check, --diff and --in-place, and the one-file form to an out_file.
    args = c.options;
    args.insert(args.end(), {"--check", c.file});
    EXPECT_EQ(RunProgram(top.path, args).exit_code, 1);
    args = c.options;
    args.insert(args.end(), {c.file, "OUT.ASM"});
    RunResult one_file = RunProgram(top.path, args);
    EXPECT_EQ(one_file.exit_code, 0) << one_file.output;
    EXPECT_TRUE(ReadFileOrDie(top / "OUT.ASM") == c.result);
    args = c.options;
    args.insert(args.end(), {"--in-place", "--no-backup", c.file});
    EXPECT_EQ(RunProgram(top.path, args).exit_code, 0);
    EXPECT_TRUE(ReadFileOrDie(top / c.file) == c.result);
    args = c.options;
    args.insert(args.end(), {"--check", c.file});
    EXPECT_EQ(RunProgram(top.path, args).exit_code, 0) << "the result does not check";
  }
  // Without --stdin-filename the filter reads no settings, and with no
  // settings file every form is as before.
  RunOptions input;
  input.input = kSource;
  EXPECT_TRUE(RunProgram(top / "p", {"-"}, input).output == plain);
  ScratchDir bare;
  WriteFileOrDie(bare / "x.asm", kSource);
  EXPECT_TRUE(RunProgram(bare.path, {"x.asm", "-"}).output == plain);
}

// The one-file form prints the command column its settings give.
TEST(Settings, TheOneFileFormReportsTheColumnItIsGiven) {
  ScratchDir dir;
  WriteFileOrDie(dir / ".editorconfig", "[*]\nzarozuv_command_column = 30\n");
  WriteFileOrDie(dir / "X.ASM", kSource);
  RunResult run = RunProgram(dir.path, {"X.ASM"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("-- First ASM command position is set to 30\r\n"), std::string::npos)
      << run.output;
  EXPECT_TRUE(ReadFileOrDie(dir / "X.ASM") == Laid({"--column", "30"}));
  RunResult bare = RunProgram(dir.path, {"--no-settings", "X.BAK", "Y.ASM"});
  EXPECT_NE(bare.output.find("-- First ASM command position is set to 9\r\n"), std::string::npos);
}

// A value that is neither is an error naming the file, the key and the
// settings file; nothing is touched, exit 2, in every form.
TEST(Settings, ABadValueTouchesNothing) {
  struct Case {
    const char* name;
    const char* settings;
    const char* errors;  // a part of the message
  } cases[] = {
      {"rules", "[*]\nzarozuv_rules = careful\n", "zarozuv_rules = careful in "},
      {"a column too small", "[*]\nzarozuv_command_column = 8\n", "zarozuv_command_column = 8 in "},
      {"a column of words", "[*]\nzarozuv_command_column = wide\n", "a whole number from 9 to 200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFileOrDie(dir / ".editorconfig", c.settings);
    WriteFileOrDie(dir / "x.asm", kSource);
    const std::vector<std::vector<std::string>> forms = {
        {"--check", "x.asm"},    {"--diff", "x.asm"},
        {"--in-place", "x.asm"}, {"--stdin-filename", "x.asm", "-"},
        {"x.asm", "-"},          {"x.asm"}};
    for (const std::vector<std::string>& args : forms) {
      RunOptions input;
      input.input = kSource;
      RunResult run = RunProgram(dir.path, args, input);
      EXPECT_EQ(run.exit_code, 2) << args[0];
      const std::string& said = args.size() == 1 ? run.output : run.error_output;
      EXPECT_NE(said.find(c.errors), std::string::npos) << args[0] << ": " << said;
      EXPECT_NE(said.find(dir / ".editorconfig"), std::string::npos) << args[0] << ": " << said;
      EXPECT_NE(said.find("x.asm"), std::string::npos) << args[0] << ": " << said;
      EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{".editorconfig", "x.asm"}));
      EXPECT_TRUE(ReadFileOrDie(dir / "x.asm") == kSource);
    }
    // --no-settings reads none.
    EXPECT_EQ(RunProgram(dir.path, {"--no-settings", "--check", "x.asm"}).exit_code, 1);
  }
}
