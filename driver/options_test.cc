// The option words, end to end: which form a call takes, what it prints
// where, and that a wrong call touches nothing.
#include "driver/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/test_support.h"

namespace {

const std::string kSource = CrLf({"START:\tLD\tA,5\t; load", "\tRET  "});
const std::string kResult = CrLf({"START:   LD      A,5     ; load", "         RET"});

}  // namespace

TEST(Options, HelpVersionAndWrongWords) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    const char* output;  // a part of standard output, or "" for none at all
    const char* errors;  // a part of standard error, or "" for none at all
  } cases[] = {
      {"help", {"--help"}, 0, "zarozuv --check", ""},
      {"version", {"--version"}, 0, "zarozuv 1.01\n", ""},
      {"unknown option", {"-x"}, 1, "", "unknown option '-x'"},
      {"unknown long option", {"--chek", "A.ASM"}, 1, "", "unknown option '--chek'"},
      {"unknown option after a known one", {"--safe", "-q", "A.ASM"}, 1, "", "'-q'"},
      {"help with other words", {"--help", "A.ASM"}, 1, "", "--help takes no other words"},
      {"check and in place", {"--check", "--in-place", "A.ASM"}, 1, "", "do not go together"},
      {"no backup alone", {"--no-backup", "A.ASM"}, 1, "", "--no-backup goes with --in-place"},
      {"jobs alone", {"--jobs", "2", "A.ASM"}, 1, "", "--jobs goes with"},
      {"jobs without a number", {"--check", "--jobs"}, 1, "", "needs a number"},
      {"jobs of zero", {"--check", "--jobs=0", "A.ASM"}, 1, "", "whole number"},
      {"jobs of words", {"--check", "--jobs", "all", "A.ASM"}, 1, "", "not 'all'"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFileOrDie(dir / "A.ASM", kSource);
    RunResult run = RunProgram(dir.path, c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.name;
    if (*c.output == '\0') {
      EXPECT_EQ(run.output, "") << c.name;
    } else {
      EXPECT_NE(run.output.find(c.output), std::string::npos) << c.name << ":\n" << run.output;
    }
    if (*c.errors == '\0') {
      EXPECT_EQ(run.error_output, "") << c.name;
    } else {
      EXPECT_NE(run.error_output.find(c.errors), std::string::npos) << c.name << ":\n" << run.error_output;
      EXPECT_NE(run.error_output.find("--help"), std::string::npos) << c.name;
    }
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"A.ASM"}) << c.name;
    EXPECT_EQ(ReadFileOrDie(dir / "A.ASM"), kSource) << c.name;
  }
}

// A file whose name begins with "-" is reached as ./-x or after "--"; an
// option word after the first file name is a file name (the one-file
// form's out_file).
TEST(Options, NamesThatBeginWithADash) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* formatted;  // the file that holds the result afterwards
  } cases[] = {
      {"after --", {"--", "-x.asm"}, "-x.asm"},
      {"as ./-x", {"./-x.asm"}, "-x.asm"},
      {"out_file after the source", {"A.ASM", "--check"}, "--check"},
      {"-- before the one-file form", {"--", "A.ASM", "-y.asm"}, "-y.asm"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFileOrDie(dir / "A.ASM", kSource);
    WriteFileOrDie(dir / "-x.asm", kSource);
    RunResult run = RunProgram(dir.path, c.args);
    EXPECT_EQ(run.exit_code, 0) << c.name << ":\n" << run.output << run.error_output;
    EXPECT_EQ(ReadFileOrDie(dir / c.formatted), kResult) << c.name;
    EXPECT_EQ(run.output.rfind(BannerText(), 0), 0u) << c.name;
  }
}

// With no option word, every call keeps the one-file form's meaning and
// output, the wrong ones included.
TEST(Options, TheOneFileFormIsAsItWas) {
  ScratchDir dir;
  WriteFileOrDie(dir / "A.ASM", kSource);
  RunResult usage = RunProgram(dir.path, {"A.ASM", "B.ASM", "C.ASM"});
  EXPECT_EQ(usage.exit_code, 1);
  EXPECT_EQ(usage.output, BannerText() + CrLf({"Usage: ZAROZUV in_file [out_file]"}));
  EXPECT_EQ(usage.error_output, "");
  RunResult empty = RunProgram(dir.path, {"", "-"});
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_EQ(empty.output, BannerText() + CrLf({"Usage: ZAROZUV in_file [out_file]"}));
  RunResult missing = RunProgram(dir.path, {"NONE.ASM"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.output, BannerText() + CrLf({"Error opening file : NONE.ASM"}));
  EXPECT_EQ(missing.error_output, "");
}

// What --help and --version print must reach standard output, or the run
// says it did not.
TEST(Options, HelpThatCannotBeWrittenIsAFailure) {
  ScratchDir dir;
  for (const char* word : {"--help", "--version"}) {
    RunOptions options;
    options.stdout_path = "/dev/full";
    RunResult run = RunProgram(dir.path, {word}, options);
    EXPECT_EQ(run.exit_code, 2) << word;
    EXPECT_EQ(run.error_output, "zarozuv: standard output cannot be written\n") << word;
  }
}
