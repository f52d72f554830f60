#include "format/pass2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/label.h"
#include "format/pass1.h"
#include "format/passes_testing.h"
#include "format/plain_format.h"
#include "runtime/line_testing.h"

namespace {

std::string S(int n) {
  return std::string(n, ' ');
}

bool Clean(const Line& source, Line* cleaned, uint64_t* tabs) {
  int label = 0;
  return CleanLine(source, cleaned, tabs, &label);
}

struct Laid {
  std::string text;
  bool kept;
  uint64_t trail;
};

Laid Lay(const std::string& line, uint16_t m) {
  Line out;
  uint64_t trail = 0;
  bool kept = LayOutLine(MakeLine(line), m, &out, &trail);
  return {std::string(Text(out)), kept, trail};
}

// Both passes over a whole text held as lines, as a run does over files.
std::vector<std::string> Format(const std::vector<std::string>& source, bool* kept) {
  std::vector<Line> cleaned;
  uint64_t tabs = 0;
  uint16_t max_label = 0;
  *kept = true;
  for (const std::string& text : source) {
    Line line;
    *kept &= Clean(MakeLine(text), &line, &tabs);
    uint16_t start = 0, length = 0;
    if (SurveyLabel(line, &start, &length) && length > max_label) max_label = length;
    cleaned.push_back(line);
  }
  std::vector<std::string> result;
  uint64_t trail = 0;
  for (const Line& line : cleaned) {
    Line out;
    *kept &= LayOutLine(line, LabelColumnFor(max_label), &out, &trail);
    result.emplace_back(Text(out));
  }
  return result;
}

std::string WithoutSpaces(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != ' ') out += c;
  }
  return out;
}

}  // namespace

TEST(Pass2, LabelColumn) {
  EXPECT_EQ(LabelColumnFor(0), 8);
  EXPECT_EQ(LabelColumnFor(7), 8);
  EXPECT_EQ(LabelColumnFor(8), 9);
  EXPECT_EQ(LabelColumnFor(13), 14);
}

TEST(Pass2, LayOutLine) {
  struct Case {
    uint16_t m;
    std::string in;
    std::string out;
    uint64_t trail;
  } cases[] = {
      {8, "START:  LD      A,5     ; load", "START:" + S(3) + "LD" + S(6) + "A,5     ; load", 0},
      {8, S(8) + "NOP", S(9) + "NOP", 0},
      {8, "  RET  ", S(9) + "RET", 2},
      {8, "  JP NZ,LOOP", S(9) + "JP" + S(6) + "NZ,LOOP", 0},
      {8, "  LD   A , B   ; c", S(9) + "LD" + S(6) + "A , B   ; c", 0},
      {8, "LOOP:DEC B", "LOOP:" + S(4) + "DEC" + S(5) + "B", 0},
      {8, "X: Y", "X:" + S(7) + "Y", 0},
      {8, "LOOP:", "LOOP:", 0},
      {8, "LOOP: ; note", "LOOP: ; note", 0},
      {8, "NOP;x", S(9) + "NOP;x", 0},
      {8, "; comment", "; comment", 0},
      {8, "    ; indented comment   ", "    ; indented comment", 3},
      {8, "   ", "", 3},
      {8, "", "", 0},
      {8, "MSG: DB 'a:b'", "MSG:" + S(5) + "DB" + S(6) + "'a:b'", 0},
      {8, "  DB 'x:y'", S(9) + "DB" + S(6) + "'x:y'", 0},
      {8, "  DB \"x:y\"", "DB \"x:" + S(3) + "y\"", 0},
      {8, "A'B: X", S(9) + "A'B:" + S(4) + "X", 0},
      {8, "L1: L2: NOP", "L1:" + S(6) + "L2:" + S(5) + "NOP", 0},
      {8, "NOP ; c  ", S(9) + "NOP ; c", 2},
      {14, "VERYLONGLABEL: EQU 5", "VERYLONGLABEL: EQU" + S(5) + "5", 0},
      {14, "  LD A,B", S(15) + "LD" + S(6) + "A,B", 0},
      // Fields never touch: one space where a field reaches the next column.
      {8, "  PRINT_STRING MSG", S(9) + "PRINT_STRING MSG", 0},
      {8, "  ABCDEFGH X", S(9) + "ABCDEFGH X", 0},
      {8, "  ABCDEFG X", S(9) + "ABCDEFG X", 0},
      {8, "ONE TWO: LD A", "ONE TWO: LD" + S(6) + "A", 0},
      {8, "ONETWO X: LD A", "ONETWO X: LD" + S(5) + "A", 0},
  };
  for (const Case& c : cases) {
    Laid laid = Lay(c.in, c.m);
    EXPECT_TRUE(laid.kept) << c.in;
    EXPECT_EQ(laid.text, c.out) << "M=" << c.m << " \"" << c.in << "\"";
    EXPECT_EQ(laid.trail, c.trail) << c.in;
  }
}

TEST(Pass2, LayoutPastTheLimitIsReportedUnlessOnlySpacesAreCut) {
  // A label column near the limit leaves no room for the command.
  EXPECT_FALSE(Lay("  LD A,B", 250).kept);
  EXPECT_TRUE(Lay("LOOP:", 250).kept);
  EXPECT_TRUE(Lay("; only a comment", 250).kept);
  // Operands pushed past 255 characters.
  EXPECT_FALSE(Lay("  DB " + std::string(240, 'x'), 8).kept);
  Laid fits = Lay("  DB " + std::string(238, 'x'), 8);
  EXPECT_TRUE(fits.kept);
  EXPECT_EQ(fits.text.size(), 255u);
  // Trailing blanks beyond the limit are no loss.
  EXPECT_TRUE(Lay("  DB " + std::string(238, 'x') + "     ", 8).kept);
}

// The layout's masks and scans against the rules written out plainly.
TEST(Pass2, LayoutFollowsTheRules) {
  uint64_t tabs = 0;
  for (const std::string& text : GeneratedLines(7, 4000)) {
    Line cleaned;
    Clean(MakeLine(text), &cleaned, &tabs);
    for (uint16_t m : {8, 13, 30, 120}) {
      uint64_t trail = 0, expected_trail = 0;
      Line out;
      bool kept = LayOutLine(cleaned, m, &out, &trail);
      bool expected_kept = false;
      Line expected = PlainLayOut(cleaned, m, &expected_trail, &expected_kept);
      ASSERT_EQ(kept, expected_kept) << "M=" << m << " \"" << Text(cleaned) << "\"";
      if (!kept) continue;
      ASSERT_EQ(Text(out), Text(expected)) << "M=" << m << " \"" << Text(cleaned) << "\"";
      ASSERT_EQ(trail, expected_trail) << "M=" << m << " \"" << Text(cleaned) << "\"";
    }
  }
}

TEST(Pass2, FormattingIsStableAndKeepsEveryCharacter) {
  std::vector<std::string> source = GeneratedLines(20261222, 4000);
  bool kept = false;
  std::vector<std::string> once = Format(source, &kept);
  ASSERT_TRUE(kept);
  std::vector<std::string> twice = Format(once, &kept);
  ASSERT_TRUE(kept);
  uint64_t tabs = 0;
  for (size_t i = 0; i < source.size(); ++i) {
    EXPECT_EQ(twice[i], once[i]) << "line " << i + 1 << ": \"" << source[i] << "\"";
    Line cleaned;
    Clean(MakeLine(source[i]), &cleaned, &tabs);
    EXPECT_EQ(WithoutSpaces(once[i]), WithoutSpaces(std::string(Text(cleaned))))
        << "line " << i + 1 << ": \"" << source[i] << "\"";
  }
}
