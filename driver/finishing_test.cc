// Finishing, end to end: statistics, backup and save in scratch folders.
#include "driver/finishing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/test_support.h"

namespace {

std::string Tail(const std::vector<std::string>& lines) {
  return CrLf({"", "{TAB} characters eliminated  : 4", "After-string spaces stripped : 2", ""}) +
         CrLf(lines);
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

TEST(Finishing, InPlaceKeepsABackup) {
  struct Case {
    std::string source;  // argument 1, relative to the scratch folder
    std::string backup;  // the backup's path
    std::string shown;   // the backup name in the Renaming line
  } cases[] = {
      {"X.ASM", "X.BAK", "X.BAK"},
      {"SRC/X.ASM", "SRC/X.BAK", "X.BAK"},
      {"SRC\\X.ASM", "SRC\\X.BAK", "SRC\\X.BAK"},  // one file name on this host
      {"X", "X.BAK", "X.BAK"},
      {"A.B.ASM", "A.B.BAK", "A.B.BAK"},
      {"LONGNAME123.ASM", "LONGNAME123.BAK", "LONGNAME123.BAK"},
      {".hidden.asm", ".hidden.BAK", ".hidden.BAK"},
      {"SRC/.hidden", "SRC/.hidden.BAK", ".hidden.BAK"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    mkdir((dir / "SRC").c_str(), 0755);
    WriteFileOrDie(dir / c.source, ShortSource());
    RunResult run = RunProgram(dir.path, {c.source});
    ASSERT_EQ(run.exit_code, 0) << c.source << "\n" << run.output;
    EXPECT_TRUE(EndsWith(run.output, Tail({"Renaming \"" + c.source + "\" to \"" + c.shown + "\"",
                                           "Saving \"" + c.source + "\""})))
        << c.source << "\n"
        << run.output;
    EXPECT_EQ(ReadFileOrDie(dir / c.source), ShortResult()) << c.source;
    EXPECT_EQ(ReadFileOrDie(dir / c.backup), ShortSource()) << c.source;
    EXPECT_FALSE(FileExists(dir / "ZAROZUV.TMP")) << c.source;
    EXPECT_FALSE(FileExists(dir / "ZAROZUV.TM1")) << c.source;
  }
}

TEST(Finishing, ExistingBackupIsReplacedAndNothingElseIsLeft) {
  ScratchDir dir;
  WriteFileOrDie(dir / "X.ASM", ShortSource());
  WriteFileOrDie(dir / "X.BAK", "an old backup");
  RunResult run = RunProgram(dir.path, {"X.ASM"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"X.ASM", "X.BAK"}));
  EXPECT_EQ(ReadFileOrDie(dir / "X.BAK"), ShortSource());
  EXPECT_EQ(ReadFileOrDie(dir / "X.ASM"), ShortResult());
}

TEST(Finishing, OutFile) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> files_after;
    std::string result_file;
  } cases[] = {
      {{"X.ASM", "Y.ASM"}, {"X.ASM", "Y.ASM"}, "Y.ASM"},
      {{"X.ASM", "ZAROZUV.TM1"}, {"X.ASM", "ZAROZUV.TM1"}, "ZAROZUV.TM1"},
      {{"X.ASM", "ZAROZUV.TMP"}, {"X.ASM", "ZAROZUV.TMP"}, "ZAROZUV.TMP"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFileOrDie(dir / "X.ASM", ShortSource());
    if (c.args[1] == "Y.ASM") WriteFileOrDie(dir / "Y.ASM", "an old target");
    RunResult run = RunProgram(dir.path, c.args);
    ASSERT_EQ(run.exit_code, 0) << c.args[1] << "\n" << run.output;
    EXPECT_TRUE(EndsWith(run.output, Tail({"Saving \"" + c.args[1] + "\""}))) << run.output;
    EXPECT_EQ(ListDir(dir.path), c.files_after) << c.args[1];
    EXPECT_EQ(ReadFileOrDie(dir / c.result_file), ShortResult()) << c.args[1];
    EXPECT_EQ(ReadFileOrDie(dir / "X.ASM"), ShortSource()) << c.args[1];
  }
}

TEST(Finishing, StatisticsCountTabsAndTrailingSpaces) {
  ScratchDir dir;
  WriteFileOrDie(dir / "X.ASM", CrLf({"\t\t\tNOP    ", "\t\t\t\tRET    "}));
  RunResult run = RunProgram(dir.path, {"X.ASM", "Y.ASM"});
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_NE(run.output.find(
                CrLf({"{TAB} characters eliminated  : 7", "After-string spaces stripped : 8"})),
            std::string::npos)
      << run.output;
}

TEST(Finishing, CountsDoNotWrapAt65536) {
  ScratchDir dir;
  std::string source;
  for (int i = 0; i < 70000; ++i) source += "\tNOP \r\n";
  WriteFileOrDie(dir / "X.ASM", source);
  RunResult run = RunProgram(dir.path, {"X.ASM", "Y.ASM"});
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_NE(run.output.find(CrLf(
                {"{TAB} characters eliminated  : 70000", "After-string spaces stripped : 70000"})),
            std::string::npos)
      << run.output;
}

TEST(Finishing, SourceThatWouldBeItsOwnBackupNeedsAnOutFile) {
  for (const std::string& source : {std::string("X.BAK"), std::string("SRC/X.BAK")}) {
    ScratchDir dir;
    mkdir((dir / "SRC").c_str(), 0755);
    WriteFileOrDie(dir / source, ShortSource());
    std::vector<std::string> before = ListDir(dir.path);
    // Named as its own out_file, it is formatted in place all the same.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{source}, std::vector<std::string>{source, source}}) {
      RunResult run = RunProgram(dir.path, args);
      EXPECT_EQ(run.exit_code, 2) << source;
      EXPECT_EQ(run.output,
                BannerText() + CrLf({"Error opening file : " + source +
                                     " (it would be its own backup; give an out_file)"}));
      EXPECT_EQ(ReadFileOrDie(dir / source), ShortSource());
      EXPECT_EQ(ListDir(dir.path), before) << source;
    }

    RunResult with_out = RunProgram(dir.path, {source, "OUT.ASM"});
    EXPECT_EQ(with_out.exit_code, 0) << source;
    EXPECT_EQ(ReadFileOrDie(dir / "OUT.ASM"), ShortResult());
  }
  // The same file by another spelling.
  ScratchDir dir;
  WriteFileOrDie(dir / "X.BAK", ShortSource());
  link((dir / "X.BAK").c_str(), (dir / "X.ASM").c_str());
  RunResult run = RunProgram(dir.path, {"X.ASM"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(ReadFileOrDie(dir / "X.ASM"), ShortSource());
}

TEST(Finishing, ResultKeepsTheSourcePermissionBits) {
  // An out_file's bits are the source's less the umask.
  Umask mask(022);
  for (mode_t mode : {0600, 0640, 0755}) {
    ScratchDir dir;
    WriteFileOrDie(dir / "X.ASM", ShortSource());
    chmod((dir / "X.ASM").c_str(), mode);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"X.ASM", "Y.ASM"}, std::vector<std::string>{"X.ASM"}}) {
      RunResult run = RunProgram(dir.path, args);
      ASSERT_EQ(run.exit_code, 0) << run.output;
      struct stat st;
      ASSERT_EQ(stat((dir / args.back()).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, mode) << args.back() << " from mode " << std::oct << mode;
    }
  }
}

TEST(Finishing, TargetInAMissingFolderIsPathNotFound) {
  ScratchDir dir;
  WriteFileOrDie(dir / "X.ASM", ShortSource());
  RunResult run = RunProgram(dir.path, {"X.ASM", "NODIR/Y.ASM"});
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_TRUE(EndsWith(run.output, "Runtime error 003 at 0009:220C.\r\n")) << run.output;
  EXPECT_EQ(ReadFileOrDie(dir / "ZAROZUV.TM1"), ShortResult());
  EXPECT_EQ(ReadFileOrDie(dir / "X.ASM"), ShortSource());
}

TEST(Finishing, TargetThatCannotBeReplacedKeepsItsText) {
  ScratchDir dir;
  WriteFileOrDie(dir / "X.ASM", ShortSource());
  // A folder cannot be opened for update, nor renamed over.
  mkdir((dir / "Y.ASM").c_str(), 0755);
  WriteFileOrDie(dir / "Y.ASM/inside", "kept");
  RunResult run = RunProgram(dir.path, {"X.ASM", "Y.ASM"});
  EXPECT_EQ(run.exit_code, 5);
  EXPECT_TRUE(EndsWith(run.output,
                       "Saving \"Y.ASM\"\r\n"
                       "Runtime error 005 at 0009:220C.\r\n"))
      << run.output;
  EXPECT_EQ(ReadFileOrDie(dir / "Y.ASM/inside"), "kept");
  EXPECT_EQ(ReadFileOrDie(dir / "X.ASM"), ShortSource());
  EXPECT_EQ(ReadFileOrDie(dir / "ZAROZUV.TM1"), ShortResult());

  if (geteuid() != 0) {
    // Without root, a read-only file is left alone as well.
    ScratchDir ro;
    WriteFileOrDie(ro / "X.ASM", ShortSource());
    WriteFileOrDie(ro / "Y.ASM", "read-only target");
    chmod((ro / "Y.ASM").c_str(), 0444);
    RunResult locked = RunProgram(ro.path, {"X.ASM", "Y.ASM"});
    EXPECT_EQ(locked.exit_code, 5);
    EXPECT_EQ(ReadFileOrDie(ro / "Y.ASM"), "read-only target");
  }
}

// Where the filesystem makes no hard links (FAT, exFAT; here every link
// refused, as Linux refuses one there), the source still becomes its
// backup and the result still takes its name, in place and over an
// out_file: the posix host, whose renames that replace nothing are a link
// and a removal, renames once nothing has the name. Needs strace.
TEST(Finishing, WithoutHardLinksTheResultStillTakesItsName) {
  const RunOptions no_links =
      UnderStrace({"-e", "trace=link,linkat", "-e", "inject=link,linkat:error=EPERM"});
  if (no_links.program.empty()) GTEST_SKIP() << "needs strace, and no emulator";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> files_after;
  } cases[] = {
      {{"X.ASM"}, {"X.ASM", "X.BAK", "Y.ASM"}},
      {{"X.ASM", "Y.ASM"}, {"X.ASM", "Y.ASM"}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFileOrDie(dir / "X.ASM", ShortSource());
    WriteFileOrDie(dir / "Y.ASM", "an old target");
    RunResult run = RunProgram(dir.path, c.args, no_links);
    ASSERT_EQ(run.exit_code, 0) << c.args.back() << "\n" << run.output;
    EXPECT_EQ(ListDir(dir.path), c.files_after) << c.args.back();
    EXPECT_EQ(ReadFileOrDie(dir / c.args.back()), ShortResult()) << c.args.back();
    if (c.args.size() == 1) {
      EXPECT_EQ(ReadFileOrDie(dir / "X.BAK"), ShortSource());
    }
  }
}
