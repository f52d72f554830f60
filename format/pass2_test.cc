#include "format/pass2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/test_support.h"
#include "format/passes_testing.h"
#include "reference/generated.h"
#include "reference/reference.h"
#include "runtime/line_testing.h"

namespace {

std::string S(int n) {
  return std::string(n, ' ');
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

// The layout's masks and scans against the reference, line by line, over
// cleaned generated lines and lines of random characters, with label
// columns from the least to near the limit.
TEST(Pass2, LayoutFollowsTheRules) {
  std::vector<std::string> lines = reference::GeneratedLines(7, 4000);
  for (const std::string& line : reference::RandomLines(8, 2000, 200)) lines.push_back(line);
  for (const std::string& text : lines) {
    uint64_t tabs = 0;
    std::string cleaned(reference::Cut(reference::Clean(reference::Cut(text), &tabs)));
    for (uint16_t m : {8, 13, 30, 70, 120, 250}) {
      uint64_t trail = 0, expected_trail = 0;
      Line out;
      bool kept = LayOutLine(MakeLine(cleaned), m, &out, &trail);
      bool expected_kept = false;
      std::string expected = reference::LayOut(cleaned, m, &expected_trail, &expected_kept);
      ASSERT_EQ(kept, expected_kept) << "M=" << m << " \"" << cleaned << "\"";
      if (!kept) continue;
      ASSERT_EQ(Text(out), expected) << "M=" << m << " \"" << cleaned << "\"";
      ASSERT_EQ(trail, expected_trail) << "M=" << m << " \"" << cleaned << "\"";
    }
  }
}

// Both passes over whole texts, against the reference; formatting the
// result again changes nothing, and only spaces ever change.
TEST(Pass2, FormattingFollowsTheRulesIsStableAndKeepsEveryCharacter) {
  for (unsigned seed : {20261222u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    // A refused line would stop the run there.
    const std::string bytes =
        reference::WriteText(reference::WithoutRefusedLines(reference::GeneratedLines(seed, 4000)),
                             reference::LineEnds::kCrLf);
    const ReferenceResult expected = ReferenceRun(bytes);
    PassesRun once = RunPasses(bytes);
    ASSERT_EQ(once.refused_line, 0u);
    EXPECT_EQ(once.console, expected.console);
    EXPECT_EQ(once.passes.tab_count, expected.tab_count);
    EXPECT_EQ(once.passes.trail_count, expected.trail_count);
    ASSERT_TRUE(once.result == expected.result);

    PassesRun twice = RunPasses(once.result);
    ASSERT_EQ(twice.refused_line, 0u);
    EXPECT_TRUE(twice.result == once.result);
    const std::vector<std::string> cleaned = reference::ReadText(expected.work).lines;
    const std::vector<std::string> laid_out = reference::ReadText(once.result).lines;
    ASSERT_EQ(laid_out.size(), cleaned.size());
    for (size_t i = 0; i < cleaned.size(); ++i) {
      EXPECT_EQ(WithoutSpaces(laid_out[i]), WithoutSpaces(cleaned[i])) << "line " << i + 1;
    }
  }
}
