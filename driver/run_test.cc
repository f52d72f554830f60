// Whole runs, end to end: a file's line ends decide how its lines are read,
// and the result keeps them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/test_support.h"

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
