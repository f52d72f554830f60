// Whole runs, end to end: a file's line ends decide how its lines are read,
// and the result keeps them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/test_support.h"
#include "reference/generated.h"
#include "reference/reference.h"
#include "runtime/text_file.h"

namespace {

// What a run prints before the passes.
std::string StartUpText() {
  return BannerText() + CrLf({""});
}

std::string Repeated(const std::string& text, int n) {
  std::string all;
  for (int i = 0; i < n; ++i) all += text;
  return all;
}

struct Case {
  const char* name;
  std::string source;
  std::string result;
};

const Case kCases[] = {
    {"LF file", "START:\tLD\tA,5\t; load\n\tRET\n",
     "START:   LD      A,5     ; load\n         RET\n"},
    {"LF file without a final line end", "\tNOP\n\tRET", "         NOP\n         RET\n"},
    {"LF file with a CR inside a line: the CR is a character", "A\nB\r\nC\n",
     "         A\n         B\r\n         C\n"},
    {"CR LF file with an LF inside a line: the LF is a character", "A\r\nB\nC\r\n",
     "         A\r\n         B\nC\r\n"},
    {"CR LF file", "START:\tLD\tA,5\t; load\r\n\tRET\r\n",
     "START:   LD      A,5     ; load\r\n         RET\r\n"},
    {"no line end at all", "\tNOP", "         NOP\r\n"},
    {"LF file, text ends at Ctrl-Z", "L1:\tNOP\n\x1A\tJUNK\n", "L1:      NOP\n"},
};

}  // namespace

TEST(Run, ResultKeepsTheSourceLineEnds) {
  for (const Case& c : kCases) {
    for (bool in_place : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (in_place ? ", in place" : ", to an out_file"));
      ScratchDir dir;
      WriteFileOrDie(dir / "X.ASM", c.source);
      std::vector<std::string> args = {"X.ASM"};
      if (!in_place) args.push_back("Y.ASM");
      RunResult run = RunProgram(dir.path, args);
      ASSERT_EQ(run.exit_code, 0) << run.output;
      EXPECT_EQ(ReadFileOrDie(dir / args.back()), c.result);
      // The backup, or the source left alone, holds the source byte for byte.
      EXPECT_EQ(ReadFileOrDie(dir / (in_place ? "X.BAK" : "X.ASM")), c.source);
      // Console lines end in CR LF whatever the file's line ends.
      EXPECT_EQ(run.output.find("Saving \"" + args.back() + "\"\r\n"),
                run.output.size() - args.back().size() - 11)
          << run.output;
    }
  }
}

// A long line is refused in either kind of file; only a CR LF file whose
// refused line holds an LF gets the hint about line ends.
TEST(Run, LongLinesAreRefusedInBothKinds) {
  struct Refused {
    const char* name;
    std::string source;
    std::string message;
  } cases[] = {
      {"LF file", "NOP\n" + std::string(300, 'a') + "\nNOP\n",
       "Error in line 2 : longer than 255 characters"},
      {"CR LF file", "NOP\r\n" + std::string(300, 'a') + "\r\nNOP\r\n",
       "Error in line 2 : longer than 255 characters"},
      {"CR LF file turning into LF lines",
       "NOP\r\n" + std::string(200, 'a') + "\n" + std::string(200, 'b') + "\n",
       "Error in line 2 : longer than 255 characters (lines must end with CR LF)"},
      // The long line starts 344 bytes before the end of the first read, so
      // its LF comes with the second.
      {"CR LF file, the LF read after the first lost character",
       Repeated("NOP\r\n", 52360) + std::string(400, 'a') + "\n" + std::string(10, 'b') + "\r\n",
       "Error in line 52361 : longer than 255 characters (lines must end with CR LF)"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFileOrDie(dir / "X.ASM", c.source);
    RunResult run = RunProgram(dir.path, {"X.ASM"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.output.find("\r\n" + c.message + "\r\n"), std::string::npos) << run.output;
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"X.ASM"});
    EXPECT_EQ(ReadFileOrDie(dir / "X.ASM"), c.source);
  }
}

// Both passes build each line where its file buffers it, and a line built
// past the end of a full buffer is carried over to the next. Over sources
// of several buffers, with lines that TABs widen to near the limit, the
// run's result and console lines are those of the reference.
TEST(Run, LinesBuiltAcrossBufferEndsFollowTheRules) {
  std::vector<std::string> lines;
  for (const std::string& line : reference::GeneratedLines(13, 40000)) {
    lines.push_back(line);
    if (lines.size() % 50 == 0) lines.push_back("W:" + std::string(30, '\t') + "X ; wide");
  }
  lines = reference::WithoutRefusedLines(lines);
  for (reference::LineEnds kind : {reference::LineEnds::kCrLf, reference::LineEnds::kLf}) {
    SCOPED_TRACE(kind == reference::LineEnds::kLf ? "LF" : "CR LF");
    const std::string source = reference::WriteText(lines, kind);
    ASSERT_GT(source.size(), 3 * kTextBufferSize);
    const ReferenceResult expected = ReferenceRun(source);
    ASSERT_EQ(expected.refused_line, 0u) << expected.report;
    ScratchDir dir;
    WriteFileOrDie(dir / "X.ASM", source);
    RunResult run = RunProgram(dir.path, {"X.ASM", "Y.ASM"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(ReadFileOrDie(dir / "Y.ASM") == expected.result);
    EXPECT_EQ(run.output,
              StartUpText() + expected.console + expected.report + CrLf({"Saving \"Y.ASM\""}));
  }
}

// Whole runs over generated files of both kinds, some with lines that lose
// text, by the default rules and the safe ones: what the program prints,
// its exit code and its result are the reference's.
TEST(Run, GeneratedFilesFollowTheRules) {
  for (unsigned seed = 1; seed <= 32; ++seed) {
    const bool safe = seed > 16;
    SCOPED_TRACE(std::to_string(seed) + (safe ? ", --safe" : ""));
    const std::string source = reference::GeneratedFile(seed, seed % 2 == 0, 20000, seed % 16 > 8);
    const ReferenceResult expected =
        ReferenceRun(source, safe ? reference::Rules::kSafe : reference::Rules::kDefault);
    ScratchDir dir;
    WriteFileOrDie(dir / "X.ASM", source);
    std::vector<std::string> args = {"X.ASM", "Y.ASM"};
    if (safe) args.insert(args.begin(), "--safe");
    RunResult run = RunProgram(dir.path, args);
    if (expected.refused_line != 0) {
      EXPECT_EQ(run.exit_code, 2);
      EXPECT_EQ(run.output, StartUpText() + expected.console + expected.report);
      EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"X.ASM"});
      continue;
    }
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output,
              StartUpText() + expected.console + expected.report + CrLf({"Saving \"Y.ASM\""}));
    EXPECT_TRUE(ReadFileOrDie(dir / "Y.ASM") == expected.result);
  }
}

// The safe rules give one result in every form: the one-file form to an
// out_file and in place, through standard input and output, --in-place and
// --check, on a source with every hazard that the default rules change.
TEST(Run, SafeRulesGiveOneResultInEveryForm) {
  const std::string source =
      CrLf({"MSG\tDB\t\":],./_ab\"", "LOOP::\tDJNZ\tLOOP", "\tDB\t'a\tb:c'", "\tEX\tAF,AF'\t; swap",
            "START\tLD\tA,';'", "* a comment\tline", "\tDB\t\"open  "});
  const std::string expected = ReferenceRun(source, reference::Rules::kSafe).result;
  ASSERT_NE(expected, ReferenceRun(source).result);
  auto args = [](std::vector<std::string> words) {
    words.insert(words.begin(), "--safe");
    return words;
  };
  ScratchDir dir;
  WriteFileOrDie(dir / "X.ASM", source);
  RunResult to_file = RunProgram(dir.path, args({"X.ASM", "Y.ASM"}));
  ASSERT_EQ(to_file.exit_code, 0) << to_file.output;
  EXPECT_EQ(ReadFileOrDie(dir / "Y.ASM"), expected);

  RunOptions input;
  input.input = source;
  RunResult filter = RunProgram(dir.path, args({"-"}), input);
  EXPECT_EQ(filter.exit_code, 0) << filter.error_output;
  EXPECT_EQ(filter.output, expected);
  RunResult to_output = RunProgram(dir.path, args({"X.ASM", "-"}));
  EXPECT_EQ(to_output.output, expected);

  // A check lists the source, and passes the result; by the default rules
  // the result would change.
  RunResult check = RunProgram(dir.path, {"--check", "--safe", "X.ASM", "Y.ASM"});
  EXPECT_EQ(check.exit_code, 1);
  EXPECT_EQ(check.output, "X.ASM\n");
  EXPECT_EQ(RunProgram(dir.path, {"--check", "Y.ASM"}).exit_code, 1);

  RunResult in_place = RunProgram(dir.path, {"--in-place", "--safe", "X.ASM"});
  EXPECT_EQ(in_place.exit_code, 0) << in_place.error_output;
  EXPECT_EQ(ReadFileOrDie(dir / "X.ASM"), expected);
  EXPECT_EQ(ReadFileOrDie(dir / "X.BAK"), source);

  WriteFileOrDie(dir / "Z.ASM", source);
  RunResult one_file = RunProgram(dir.path, args({"Z.ASM"}));
  EXPECT_EQ(one_file.exit_code, 0) << one_file.output;
  EXPECT_EQ(ReadFileOrDie(dir / "Z.ASM"), expected);
  EXPECT_EQ(RunProgram(dir.path, {"--check", "--safe", "X.ASM", "Y.ASM", "Z.ASM"}).exit_code, 0);
}
