// The option words, end to end: which form a call takes, what it prints
// where, and that a wrong call touches nothing.
#include "driver/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/test_support.h"
#include "reference/reference.h"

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
      {"-h", {"-h"}, 0, "zarozuv --diff", ""},
      {"version", {"--version"}, 0, "zarozuv 1.01\n", ""},
      {"unknown option", {"-x"}, 2, "", "unknown option '-x'"},
      {"unknown long option", {"--chek", "A.ASM"}, 2, "", "unknown option '--chek'"},
      {"unknown option after a name", {"A.ASM", "--safe", "-q"}, 2, "", "'-q'"},
      {"help with other words", {"A.ASM", "--help"}, 2, "", "--help takes no other words"},
      {"check and in place", {"--check", "--in-place", "A.ASM"}, 2, "", "do not go together"},
      {"diff and check",
       {"--diff", "A.ASM", "--check"},
       2,
       "",
       "--diff and --check do not go together"},
      {"no backup alone", {"--no-backup", "A.ASM"}, 2, "", "--no-backup goes with --in-place"},
      {"jobs alone", {"--jobs", "2", "A.ASM"}, 2, "", "--jobs goes with"},
      {"jobs without a number", {"--check", "--jobs"}, 2, "", "'--jobs' needs a value"},
      {"jobs of zero", {"--check", "--jobs=0", "A.ASM"}, 2, "", "whole number"},
      {"jobs of words", {"--check", "--jobs", "all", "A.ASM"}, 2, "", "not 'all'"},
      {"column too small", {"--column", "8", "A.ASM"}, 2, "", "from 9 to 200, not '8'"},
      {"column too large", {"--check", "--column=201", "A.ASM"}, 2, "", "not '201'"},
      {"a value for a flag", {"--safe=yes", "A.ASM"}, 2, "", "'--safe' takes no value"},
      {"a list beside names",
       {"--check", "--files0-from", "-", "A.ASM"},
       2,
       "",
       "file names do not go with --files0-from: 'A.ASM'"},
      {"a list without a batch", {"--files0-from=-"}, 2, "", "--files0-from goes with"},
      {"a standard input name for a file",
       {"--stdin-filename", "x.asm", "A.ASM"},
       2,
       "",
       "--stdin-filename goes with - (standard input)"},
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
      EXPECT_NE(run.error_output.find(c.errors), std::string::npos) << c.name << ":\n"
                                                                    << run.error_output;
      EXPECT_NE(run.error_output.find("--help"), std::string::npos) << c.name;
    }
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"A.ASM"}) << c.name;
    EXPECT_EQ(ReadFileOrDie(dir / "A.ASM"), kSource) << c.name;
  }
}

// --help prints one usage line per line, each form's own.
TEST(Options, HelpShowsEachFormOnALineOfItsOwn) {
  ScratchDir dir;
  RunResult run = RunProgram(dir.path, {"--help"});
  ASSERT_EQ(run.exit_code, 0);
  std::vector<std::string> usage;
  for (const std::string& line : reference::ReadText(run.output).lines) {
    if (line.starts_with("Usage: zarozuv ") || line.starts_with("       zarozuv ")) {
      EXPECT_EQ(line.find("zarozuv", line.find("zarozuv") + 1), std::string::npos)
          << "two forms on one line: " << line;
      usage.push_back(line);
    }
  }
  for (const char* form : {"in_file [out_file]", "- [out_file]", "in_file -", "--check", "--diff",
                           "--in-place", "--help"}) {
    EXPECT_TRUE(
        std::any_of(usage.begin(), usage.end(),
                    [&](const std::string& line) { return line.find(form) != std::string::npos; }))
        << "no usage line for " << form;
  }
}

// Options stand anywhere before "--", as GNU's getopt reads them; a file
// whose name begins with "-" is reached as ./-x or after "--".
TEST(Options, WordsAnywhereAndNamesThatBeginWithADash) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* formatted;  // the file that holds the result afterwards
    const char* output;     // a part of standard output
  } cases[] = {
      {"after --", {"--", "-x.asm"}, "-x.asm", "Renaming"},
      {"as ./-x", {"./-x.asm"}, "-x.asm", "Renaming"},
      {"-- before the one-file form", {"--", "A.ASM", "-y.asm"}, "-y.asm", "Saving"},
      {"an option after the source", {"A.ASM", "--safe"}, "A.ASM", "Renaming"},
      {"an option between the names", {"A.ASM", "--column", "9", "B.ASM"}, "B.ASM", "Saving"},
      {"an option after the batch's files", {"A.ASM", "--in-place"}, "A.ASM", "A.ASM\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFileOrDie(dir / "A.ASM", kSource);
    WriteFileOrDie(dir / "-x.asm", kSource);
    RunResult run = RunProgram(dir.path, c.args);
    EXPECT_EQ(run.exit_code, 0) << c.name << ":\n" << run.output << run.error_output;
    EXPECT_EQ(ReadFileOrDie(dir / c.formatted), kResult) << c.name;
    EXPECT_NE(run.output.find(c.output), std::string::npos) << c.name << ":\n" << run.output;
    EXPECT_FALSE(FileExists(dir / "--safe")) << c.name;
  }
}

// With no option word, every call keeps the one-file form's meaning and
// output, the wrong ones included; more than two names add one line on
// standard error that names --in-place.
TEST(Options, TheOneFileFormIsAsItWas) {
  ScratchDir dir;
  WriteFileOrDie(dir / "A.ASM", kSource);
  RunResult usage = RunProgram(dir.path, {"A.ASM", "B.ASM", "C.ASM"});
  EXPECT_EQ(usage.exit_code, 1);
  EXPECT_EQ(usage.output, BannerText() + CrLf({"Usage: ZAROZUV in_file [out_file]"}));
  EXPECT_EQ(usage.error_output,
            "zarozuv: more than two file names; to format many files in place: zarozuv "
            "--in-place FILE...\n");
  RunResult empty = RunProgram(dir.path, {"", "-"});
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_EQ(empty.output, BannerText() + CrLf({"Usage: ZAROZUV in_file [out_file]"}));
  EXPECT_EQ(empty.error_output, "");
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
