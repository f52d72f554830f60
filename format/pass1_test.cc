#include "format/pass1.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/test_support.h"
#include "format/label.h"
#include "format/passes_testing.h"
#include "reference/generated.h"
#include "reference/reference.h"
#include "runtime/line_testing.h"

namespace {

std::string S(int n) {
  return std::string(n, ' ');
}

}  // namespace

TEST(Pass1, CleanLine) {
  struct Case {
    std::string in;
    std::string out;
    uint64_t tabs;
  } cases[] = {
      {"\tNOP", S(8) + "NOP", 1},
      {"AB\tC", "AB" + S(6) + "C", 1},
      {"ABCDEFGH\tX", "ABCDEFGH" + S(8) + "X", 1},
      {"LOOP::\tDEC B", "LOOP:   DEC B", 1},
      {"A:::B", "A:  B", 0},
      {"  DB '::'", "  DB ': '", 0},
      {"; a: b::c", "; a: b::c", 0},
      {"LABEL: ;x::y", "LABEL: ;x::y", 0},
      {"\t\t; c\t1", S(16) + "; c" + S(5) + "1", 3},
      {"", "", 0},
      {"   ", "   ", 0},
      {"X::", "X: ", 0},
      {"A\t:\t::", std::string("A") + S(7) + ":" + S(7) + ": ", 2},
      {"START:\tLD\tA,5\t; load", "START:  LD      A,5     ; load", 3},
  };
  for (const Case& c : cases) {
    Line out;
    uint64_t tabs = 0;
    int label = 0;
    EXPECT_TRUE(CleanLine(MakeLine(c.in), &out, &tabs, &label)) << c.in;
    EXPECT_EQ(Text(out), c.out) << "CleanLine(\"" << c.in << "\")";
    EXPECT_EQ(tabs, c.tabs) << c.in;
  }
}

TEST(Pass1, CleanLineReportsLostText) {
  struct Case {
    size_t repeats;  // of c, in front of the rest
    char c;
    const char* rest;
    bool kept;
  } cases[] = {
      {250, 'a', "\t", true},    // only spaces are cut
      {250, 'a', "\tX", false},  // X does not fit
      {0, 0, "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\tX", false},
      {255, 'b', "", true},
      {254, 'c', "::", true},  // the colon's space is cut
  };
  for (const Case& c : cases) {
    const std::string in = std::string(c.repeats, c.c).append(c.rest);
    Line out;
    uint64_t tabs = 0;
    int label = 0;
    EXPECT_EQ(CleanLine(MakeLine(in), &out, &tabs, &label), c.kept) << in.size() << " chars";
    EXPECT_LE(Length(out), kLineMax);
  }
}

// CleanLine's masks and the survey's scan against the reference, over
// generated source lines and lines of random characters that matter, some
// long enough to pass the limit once TABs are expanded.
TEST(Pass1, CleanLineAndSurveyFollowTheRules) {
  std::vector<std::string> lines = reference::GeneratedLines(11, 6000);
  for (unsigned seed : {5, 6}) {
    for (const std::string& line : reference::RandomLines(seed, 3000, seed == 5 ? 80 : 255)) {
      lines.push_back(line);
    }
  }
  for (const std::string& text : lines) {
    Line source = MakeLine(text);
    Line cleaned;
    uint64_t tabs = 0, expected_tabs = 0;
    int label = 0;
    bool kept = CleanLine(source, &cleaned, &tabs, &label);
    std::string expected = reference::Clean(reference::Cut(text), &expected_tabs);
    ASSERT_EQ(kept, !reference::LosesText(expected)) << "\"" << text << "\"";
    ASSERT_EQ(tabs, expected_tabs) << "\"" << text << "\"";
    if (!kept) continue;
    ASSERT_EQ(Text(cleaned), reference::Cut(expected)) << "\"" << text << "\"";

    uint16_t start = 0, length = 0;
    size_t expected_start = 0, expected_length = 0;
    bool surveyed = SurveyLabel(cleaned, &start, &length);
    ASSERT_EQ(surveyed, reference::Survey(Text(cleaned), &expected_start, &expected_length))
        << text;
    if (surveyed) {
      ASSERT_EQ(start, expected_start + 1) << text;
      ASSERT_EQ(length, expected_length) << text;
    }
    // The survey read off CleanLine's masks, where they decide.
    if (label != kUndecided) {
      ASSERT_EQ(label, surveyed ? static_cast<int>(length) : kNoLabel) << text;
    } else {
      ASSERT_GT(Length(source), 64) << text;
    }
  }
}

namespace {

struct Pass1Run {
  Pass1Result result;
  std::string work;
  std::string console;
};

Pass1Run RunPass1On(const std::string& bytes) {
  ScratchDir dir;
  WriteFileOrDie(dir / "in", bytes);
  static TextFile source, work, console;
  Bind(&source, dir / "in");
  Bind(&work, dir / "work");
  Bind(&console, dir / "console");
  EXPECT_EQ(OpenForReading(&source, LineEnds::kUndecided), 0);
  EXPECT_EQ(CreateForWriting(&work), 0);
  EXPECT_EQ(CreateForWriting(&console), 0);
  Pass1Run run;
  run.result = RunPass1(&source, &work, &console);
  EXPECT_EQ(CloseFile(&source), 0);
  EXPECT_EQ(CloseFile(&work), 0);
  EXPECT_EQ(CloseFile(&console), 0);
  run.work = ReadFileOrDie(dir / "work");
  run.console = ReadFileOrDie(dir / "console");
  return run;
}

}  // namespace

TEST(Pass1, WritesTheWorkFileWithTheSourceLineEnds) {
  struct Case {
    const char* name;
    std::string source;
    std::string work;
  } cases[] = {
      {"CR LF", "A:\tNOP\r\n\tRET\r\n", "A:      NOP\r\n        RET\r\n"},
      {"LF", "A:\tNOP\n\tRET\n", "A:      NOP\n        RET\n"},
      {"LF, a CR inside a line", "A\nB\r\nC", "A\nB\r\nC\n"},
      {"CR LF, an LF inside a line", "A\r\nB\nC\r\n", "A\r\nB\nC\r\n"},
      {"no line end at all", "\tNOP", "        NOP\r\n"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    Pass1Run run = RunPass1On(c.source);
    EXPECT_EQ(run.result.refusal.loss, Loss::kNone) << c.name;
    EXPECT_EQ(run.work, c.work) << c.name;
    EXPECT_EQ(ReferenceRun(c.source).work, c.work) << c.name;
  }
  Pass1Run labels = RunPass1On("abc:\n\tNOP\nLONGER:\nab:\nLONGEST::\tX\n");
  EXPECT_EQ(labels.console,
            "Pass: 1  --  Stripping {TAB} characters and analysing text\r\n\r\n"
            "Label: \"ABC\", length=3\r\nLabel: \"LONGER\", length=6\r\n"
            "Label: \"LONGEST\", length=7\r\n");
  EXPECT_EQ(labels.result.max_label_len, 7);
  EXPECT_EQ(labels.result.tab_count, 2u);
}

TEST(Pass1, ReportsTheFirstLineThatWouldLoseText) {
  struct Case {
    const char* name;
    std::string source;
    uint64_t line;
    Loss loss;
  } cases[] = {
      {"read past 255", "NOP\r\n" + std::string(300, 'x') + "\r\nNOP\r\n", 2, Loss::kTooLong},
      {"TABs past 255", "NOP\n" + std::string(40, '\t') + "X\n", 2, Loss::kTooLong},
      {"LF inside a CR LF line", "A\r\n" + std::string(100, 'a') + "\n" + std::string(200, 'b'), 2,
       Loss::kTooLongHoldingLf},
      {"LF file", std::string(300, 'a') + "\n", 1, Loss::kTooLong},
      {"only spaces past 255", "NOP" + std::string(400, ' ') + "\r\n", 0, Loss::kNone},
  };
  for (const Case& c : cases) {
    Pass1Run run = RunPass1On(c.source);
    EXPECT_EQ(run.result.refusal.line, c.line) << c.name;
    EXPECT_EQ(run.result.refusal.loss, c.loss) << c.name;
  }
}

// A file operation that fails is handed back with its place, for the caller
// to report: the pass never ends the process itself. Without a console the
// pass prints nothing. (A POSIX descriptor is made read-only for it.)
#if !defined(ZAROZUV_HOST_WINDOWS)
TEST(Pass1, ReturnsAFailedWriteInsteadOfEnding) {
  ScratchDir dir;
  std::string bytes;
  while (bytes.size() <= kTextBufferSize) bytes += "L:\tNOP\r\n";
  WriteFileOrDie(dir / "in", bytes);
  static TextFile source, work;
  Bind(&source, dir / "in");
  Bind(&work, dir / "work");
  ASSERT_EQ(OpenForReading(&source, LineEnds::kUndecided), 0);
  ASSERT_EQ(CreateForWriting(&work), 0);
  // The work file's descriptor is made read-only: its first write fails.
  int read_only = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  ASSERT_GE(dup2(read_only, DescriptorOf(work)), 0);
  close(read_only);
  Pass1Result result = RunPass1(&source, &work, nullptr);
  EXPECT_EQ(result.failure.error, 6);
  EXPECT_EQ(result.failure.place.operation, kOpWrite);
  EXPECT_EQ(result.failure.place.site, 0x3106);
  EXPECT_EQ(result.refusal.loss, Loss::kNone);
  CloseFile(&source);
  DiscardBuffered(&work);
  CloseFile(&work);
}
#endif
