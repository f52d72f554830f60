// Whole runs, end to end: a file's line ends decide how its lines are read,
// and the result keeps them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/test_support.h"
#include "format/pass2.h"
#include "format/plain_format.h"
#include "runtime/line_testing.h"
#include "runtime/plain_text.h"
#include "runtime/text_file.h"

namespace {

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
// result is what the rules give line by line.
TEST(Run, LinesBuiltAcrossBufferEndsFollowTheRules) {
  std::vector<std::string> lines;
  for (const std::string& line : GeneratedLines(13, 40000)) {
    uint64_t tabs = 0;
    if (PlainClean(line, &tabs).size() <= kLineMax) lines.push_back(line);
    if (lines.size() % 50 == 0) lines.push_back("W:" + std::string(30, '\t') + "X ; wide");
  }
  uint64_t tabs = 0;
  size_t longest = 0;
  std::vector<Line> cleaned;
  for (const std::string& line : lines) {
    cleaned.push_back(MakeLine(PlainClean(line, &tabs)));
    size_t start = 0, length = 0;
    if (PlainSurvey(Text(cleaned.back()), &start, &length) && length > longest) longest = length;
  }
  const uint16_t m = LabelColumnFor(static_cast<uint16_t>(longest));
  std::vector<std::string> expected;
  for (const Line& line : cleaned) {
    uint64_t trail = 0;
    bool kept = false;
    expected.emplace_back(Text(PlainLayOut(line, m, &trail, &kept)));
    ASSERT_TRUE(kept) << Text(line);
  }
  for (LineEnds kind : {LineEnds::kCrLf, LineEnds::kLfOnly}) {
    SCOPED_TRACE(kind == LineEnds::kLfOnly ? "LF" : "CR LF");
    ScratchDir dir;
    std::string source = PlainWrite(lines, kind);
    ASSERT_GT(source.size(), 3 * kTextBufferSize);
    WriteFileOrDie(dir / "X.ASM", source);
    RunResult run = RunProgram(dir.path, {"X.ASM", "Y.ASM"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(ReadFileOrDie(dir / "Y.ASM") == PlainWrite(expected, kind));
  }
}
