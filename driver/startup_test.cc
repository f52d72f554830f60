// Start-up and pass 1, end to end: the built program in a scratch folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/test_support.h"

namespace {

std::string Usage() {
  return BannerText() + CrLf({"Usage: ZAROZUV in_file [out_file]"});
}

}  // namespace

TEST(StartUp, UsageWhenArgumentOneIsMissingOrThereAreMoreThanTwo) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* input = nullptr;  // the file on standard input, if any
  } cases[] = {
      {"no arguments", {}},
      {"empty argument 1", {""}},
      {"empty argument 1 and an out_file", {"", "B.ASM"}},
      // As the shell hands over zarozuv *.ASM: B.ASM must not become A's result.
      {"three sources", {"A.ASM", "B.ASM", "C.ASM"}},
      {"an empty third argument", {"A.ASM", "B.ASM", ""}},
      // Standard input has no name to format in place of.
      {"standard input and an empty out_file", {"-", ""}, "A.ASM"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    for (const char* name : {"A.ASM", "B.ASM", "C.ASM"}) WriteFileOrDie(dir / name, ShortSource());
    RunOptions options;
    if (c.input != nullptr) options.stdin_path = dir / c.input;
    RunResult run = RunProgram(dir.path, c.args, options);
    EXPECT_EQ(run.exit_code, 1) << c.name;
    EXPECT_EQ(run.output, Usage()) << c.name;
    EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"A.ASM", "B.ASM", "C.ASM"})) << c.name;
    for (const char* name : {"A.ASM", "B.ASM", "C.ASM"}) {
      EXPECT_EQ(ReadFileOrDie(dir / name), ShortSource()) << c.name << ": " << name;
    }
  }
}

TEST(StartUp, FailuresBeforePass1) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    void (*prepare)(const ScratchDir&);
    std::string message;
    int exit_code;
    std::vector<std::string> files_after;
  } cases[] = {
      {"missing source",
       {"NONE.ASM"},
       [](const ScratchDir&) {},
       "Error opening file : NONE.ASM",
       2,
       {}},
      {"missing folder",
       {"NODIR/X.ASM"},
       [](const ScratchDir&) {},
       "Error opening file : NODIR/X.ASM",
       2,
       {}},
      {"source is a folder",
       {"SRC"},
       [](const ScratchDir& d) { mkdir((d / "SRC").c_str(), 0755); },
       "Error opening file : SRC",
       2,
       {"SRC"}},
      {"result file is a folder",
       {"X.ASM"},
       [](const ScratchDir& d) {
         WriteFileOrDie(d / "X.ASM", ShortSource());
         mkdir((d / "ZAROZUV.TM1").c_str(), 0755);
       },
       "Error creating file : ZAROZUV.TM1",
       3,
       {"X.ASM", "ZAROZUV.TM1"}},
      {"work file is a folder",
       {"X.ASM"},
       [](const ScratchDir& d) {
         WriteFileOrDie(d / "X.ASM", ShortSource());
         mkdir((d / "ZAROZUV.TMP").c_str(), 0755);
       },
       "Error creating file : ZAROZUV.TMP",
       2,
       {"X.ASM", "ZAROZUV.TMP"}},
      {"result file is a link",
       {"X.ASM"},
       [](const ScratchDir& d) {
         WriteFileOrDie(d / "X.ASM", ShortSource());
         WriteFileOrDie(d / "VICTIM", "keep me");
         symlink("VICTIM", (d / "ZAROZUV.TM1").c_str());
       },
       "Error creating file : ZAROZUV.TM1",
       3,
       {"VICTIM", "X.ASM", "ZAROZUV.TM1"}},
      {"work file is a link",
       {"X.ASM"},
       [](const ScratchDir& d) {
         WriteFileOrDie(d / "X.ASM", ShortSource());
         WriteFileOrDie(d / "VICTIM", "keep me");
         symlink("VICTIM", (d / "ZAROZUV.TMP").c_str());
       },
       "Error creating file : ZAROZUV.TMP",
       2,
       {"VICTIM", "X.ASM", "ZAROZUV.TMP"}},
      {"work file is a second name of another file",
       {"X.ASM"},
       [](const ScratchDir& d) {
         WriteFileOrDie(d / "X.ASM", ShortSource());
         WriteFileOrDie(d / "VICTIM", "keep me");
         link((d / "VICTIM").c_str(), (d / "ZAROZUV.TMP").c_str());
       },
       "Error creating file : ZAROZUV.TMP",
       2,
       {"VICTIM", "X.ASM", "ZAROZUV.TMP"}},
      {"result file is a second name of the target",
       {"X.ASM", "VICTIM"},
       [](const ScratchDir& d) {
         WriteFileOrDie(d / "X.ASM", ShortSource());
         WriteFileOrDie(d / "VICTIM", "keep me");
         link((d / "VICTIM").c_str(), (d / "ZAROZUV.TM1").c_str());
       },
       "Error creating file : ZAROZUV.TM1",
       3,
       {"VICTIM", "X.ASM", "ZAROZUV.TM1"}},
      {"source is the work file",
       {"ZAROZUV.TMP"},
       [](const ScratchDir& d) { WriteFileOrDie(d / "ZAROZUV.TMP", ShortSource()); },
       "Error opening file : ZAROZUV.TMP (it is a work file of ZAROZUV; rename it first)",
       2,
       {"ZAROZUV.TMP"}},
      {"source is the result file",
       {"./ZAROZUV.TM1", "OUT.ASM"},
       [](const ScratchDir& d) { WriteFileOrDie(d / "ZAROZUV.TM1", ShortSource()); },
       "Error opening file : ./ZAROZUV.TM1 (it is a work file of ZAROZUV; rename it first)",
       2,
       {"ZAROZUV.TM1"}},
      {"source is a hard link to a work file",
       {"X.ASM"},
       [](const ScratchDir& d) {
         WriteFileOrDie(d / "X.ASM", ShortSource());
         link((d / "X.ASM").c_str(), (d / "ZAROZUV.TMP").c_str());
       },
       "Error opening file : X.ASM (it is a work file of ZAROZUV; rename it first)",
       2,
       {"X.ASM", "ZAROZUV.TMP"}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    c.prepare(dir);
    RunResult run = RunProgram(dir.path, c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(run.output, BannerText() + CrLf({c.message})) << c.name;
    EXPECT_EQ(ListDir(dir.path), c.files_after) << c.name;
    if (FileExists(dir / "VICTIM")) {
      EXPECT_EQ(ReadFileOrDie(dir / "VICTIM"), "keep me") << c.name;
    }
    if (FileExists(dir / "X.ASM")) {
      EXPECT_EQ(ReadFileOrDie(dir / "X.ASM"), ShortSource()) << c.name;
    }
  }
}

TEST(StartUp, WorkFileSourcesAreNeverEmptied) {
  ScratchDir dir;
  WriteFileOrDie(dir / "ZAROZUV.TM1", ShortSource());
  RunResult run = RunProgram(dir.path, {"ZAROZUV.TM1"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(ReadFileOrDie(dir / "ZAROZUV.TM1"), ShortSource());
}

TEST(StartUp, LeftoverWorkFilesAreReplaced) {
  ScratchDir dir;
  WriteFileOrDie(dir / "X.ASM", ShortSource());
  WriteFileOrDie(dir / "ZAROZUV.TM1", "old result\r\n");
  WriteFileOrDie(dir / "ZAROZUV.TMP", "old work\r\n");
  RunResult run = RunProgram(dir.path, {"X.ASM", "Y.ASM"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"X.ASM", "Y.ASM"}));
  EXPECT_EQ(ReadFileOrDie(dir / "Y.ASM"),
            CrLf({"START:   LD      A,5     ; load", "         RET"}));
}

// A source or an existing out_file that another run holds locked is
// refused before any work file is made; a source that two runs only read
// is shared. The test process stands for the other run.
TEST(StartUp, FilesHeldByAnotherRunAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* held;
    int lock;
    bool refused;
  } cases[] = {
      {"in place, source read by another run", {"X.ASM"}, "X.ASM", LOCK_SH, true},
      {"in place, source replaced by another run", {"X.ASM"}, "X.ASM", LOCK_EX, true},
      {"out_file, source replaced by another run", {"X.ASM", "Y.ASM"}, "X.ASM", LOCK_EX, true},
      {"out_file, out_file read by another run", {"X.ASM", "Y.ASM"}, "Y.ASM", LOCK_SH, true},
      {"out_file is the source, read by another run", {"X.ASM", "X.ASM"}, "X.ASM", LOCK_SH, true},
      {"out_file, source read by another run", {"X.ASM", "Y.ASM"}, "X.ASM", LOCK_SH, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFileOrDie(dir / "X.ASM", ShortSource());
    WriteFileOrDie(dir / "Y.ASM", "old target\r\n");
    int held = open((dir / c.held).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, c.lock | LOCK_NB), 0);
    RunResult run = RunProgram(dir.path, c.args);
    close(held);
    if (!c.refused) {
      EXPECT_EQ(run.exit_code, 0) << run.output;
      EXPECT_EQ(ReadFileOrDie(dir / "Y.ASM"),
                CrLf({"START:   LD      A,5     ; load", "         RET"}));
      continue;
    }
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.output, BannerText() + CrLf({std::string("Error opening file : ") + c.held +
                                               " (another run of ZAROZUV holds it)"}));
    EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"X.ASM", "Y.ASM"}));
    EXPECT_EQ(ReadFileOrDie(dir / "X.ASM"), ShortSource());
    EXPECT_EQ(ReadFileOrDie(dir / "Y.ASM"), "old target\r\n");
  }
}

TEST(StartUp, Pass1ConsoleOutput) {
  ScratchDir dir;
  WriteFileOrDie(dir / "X.ASM", CrLf({"abc:", "\tNOP", "LONGER:", "ab:", "LONGEST::\tX",
                                      "; L123456789:", "TWO WORDS: X"}));
  RunResult run = RunProgram(dir.path, {"X.ASM", "OUT.ASM"});
  ASSERT_EQ(run.exit_code, 0);
  std::string expected =
      BannerText() +
      CrLf({"", "Pass: 1  --  Stripping {TAB} characters and analysing text", "",
            "Label: \"ABC\", length=3", "Label: \"LONGER\", length=6",
            "Label: \"LONGEST\", length=7", "", "-- First ASM command position is set to 9", "",
            "Pass: 2 -- Formatting text ...", "", "{TAB} characters eliminated  : 2",
            "After-string spaces stripped : 0", "", "Saving \"OUT.ASM\""});
  EXPECT_EQ(run.output, expected);
}

TEST(StartUp, OverlongLinesAreRefusedBeforeAnythingChanges) {
  struct Case {
    const char* name;
    std::string source;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"300 characters",
       CrLf({"NOP", "  DB " + std::string(300, 'x')}),
       {"X.ASM"},
       "Error in line 2 : longer than 255 characters"},
      {"TABs push text past 255",
       CrLf({std::string(31, '\t') + "      NOP"}),
       {"X.ASM", "Y.ASM"},
       "Error in line 1 : longer than 255 characters"},
      {"LF lines inside a CR LF file",
       "NOP\r\n" + std::string(100, 'a') + "\n" + std::string(100, 'b') + "\n" +
           std::string(100, 'c') + "\n",
       {"X.ASM"},
       "Error in line 2 : longer than 255 characters (lines must end with CR LF)"},
      {"LF file",
       "NOP\n" + std::string(300, 'a') + "\n",
       {"X.ASM"},
       "Error in line 2 : longer than 255 characters"},
      {"layout past 255",
       CrLf({std::string(250, 'L') + ":", "  LD A,B"}),
       {"X.ASM"},
       "Error in line 2 : longer than 255 characters once laid out"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFileOrDie(dir / "X.ASM", c.source);
    WriteFileOrDie(dir / "Y.ASM", "old target");
    RunResult run = RunProgram(dir.path, c.args);
    EXPECT_EQ(run.exit_code, 2) << c.name;
    EXPECT_NE(run.output.find("\r\n" + c.message + "\r\n"), std::string::npos)
        << c.name << ": " << run.output;
    EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"X.ASM", "Y.ASM"})) << c.name;
    EXPECT_EQ(ReadFileOrDie(dir / "X.ASM"), c.source) << c.name;
    EXPECT_EQ(ReadFileOrDie(dir / "Y.ASM"), "old target") << c.name;
  }
}

TEST(StartUp, TrailingBlanksBeyond255AreNoLoss) {
  ScratchDir dir;
  std::string line = "  DB " + std::string(200, 'x');
  WriteFileOrDie(dir / "X.ASM", CrLf({line + std::string(100, ' ')}));
  RunResult run = RunProgram(dir.path, {"X.ASM", "Y.ASM"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(ReadFileOrDie(dir / "Y.ASM"),
            CrLf({std::string(9, ' ') + "DB      " + std::string(200, 'x')}));
}
