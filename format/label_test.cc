#include "format/label.h"

#include <gtest/gtest.h>

#include <string>

#include "reference/reference.h"
#include "runtime/bytes.h"
#include "runtime/line_testing.h"

// Both label rules over the same cleaned lines, the fast scans beside the
// reference. The rows marked "differ" are where the survey
// and the layout disagree on purpose.
TEST(Label, SurveyAndLayoutSideBySide) {
  struct Case {
    const char* line;
    const char* surveyed;  // the label the survey measures, or nullptr
    const char* moved;     // what the layout moves to the margin, or nullptr
  } cases[] = {
      {"START: LD A,5", "START", "START:"},
      {"  START:", "START", "START:"},
      {"X:", "X", "X:"},
      {":X", "", ":"},
      {"L1: L2: NOP", "L1", "L1:"},
      {"MSG: DB 'a:b'", "MSG", "MSG:"},
      {"LD A,B", nullptr, nullptr},
      {"  DB 'x:y'", nullptr, nullptr},
      {"NOP ; a:b", nullptr, nullptr},
      {"; L:", nullptr, nullptr},
      {"L;:", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"TWO WORDS: X", nullptr, "TWO WORDS:"},       // differ: a blank in the label
      {"A'B: X", "A'B", nullptr},                    // differ: an apostrophe first
      {"  DB \"x:y\"", nullptr, "DB \"x:"},          // differ: double quotes do not quote
      {"  LD A,\":\"", nullptr, "LD A,\":"},         // differ
      {"  DB \"Time: 12\"", nullptr, "DB \"Time:"},  // differ
  };
  for (const Case& c : cases) {
    Line line = MakeLine(c.line);
    uint16_t start = 0, length = 0;
    bool surveyed = SurveyLabel(line, &start, &length);
    size_t plain_start = 0, plain_length = 0;
    EXPECT_EQ(reference::Survey(c.line, &plain_start, &plain_length), surveyed) << c.line;
    EXPECT_EQ(surveyed, c.surveyed != nullptr) << "survey of \"" << c.line << "\"";
    if (surveyed && c.surveyed != nullptr) {
      EXPECT_EQ(std::string(Text(line).substr(start - 1, length)), c.surveyed) << c.line;
      EXPECT_EQ(plain_start + 1, start) << c.line;
      EXPECT_EQ(plain_length, length) << c.line;
    }

    // The survey read off the line's masks (it holds no TABs).
    const size_t n = Length(line);
    auto [tab, space, colon, semicolon, apostrophe] =
        MasksOf<5>(line.chars, n, {kTab, kSpace, kColon, kSemicolon, kApostrophe});
    uint64_t valid = n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
    EXPECT_EQ(SurveyBlock(tab, space, colon, semicolon, valid, true),
              surveyed ? static_cast<int>(length) : kNoLabel)
        << c.line;

    uint16_t first = SkipBlanks(1, line);
    if (first > Length(line) || CharAt(line, first) == kSemicolon) {
      EXPECT_EQ(c.moved, nullptr) << c.line;  // blank or comment: no label search
      continue;
    }
    size_t colon_at = LayoutLabelColon(line, first - 1u);
    EXPECT_EQ(LayoutLabelColonInBlock(colon, apostrophe, semicolon, first - 1u, n), colon_at)
        << c.line;
    bool moved = colon_at < Length(line);
    EXPECT_EQ(reference::HasLabel(c.line, first - 1u), moved) << c.line;
    EXPECT_EQ(moved, c.moved != nullptr) << "layout of \"" << c.line << "\"";
    if (moved && c.moved != nullptr) {
      EXPECT_EQ(std::string(Text(line).substr(first - 1u, colon_at + 2u - first)), c.moved)
          << c.line;
    }
  }
}

TEST(Label, LabelNameUpperCasesOnlyAToZ) {
  struct Case {
    const char* line;
    const char* name;
  } cases[] = {
      {"abc:", "ABC"},
      {"  Loop_1: NOP", "LOOP_1"},
      {"\xE9t\xE9:", "\xE9T\xE9"},
  };
  for (const Case& c : cases) {
    Line line = MakeLine(c.line);
    uint16_t start = 0, length = 0;
    ASSERT_TRUE(SurveyLabel(line, &start, &length)) << c.line;
    EXPECT_EQ(Text(LabelName(line, start, length)), c.name) << c.line;
  }
}

TEST(Label, SurveyOnFullLines) {
  uint16_t start = 0, length = 0;
  EXPECT_FALSE(SurveyLabel(MakeLine(std::string(255, ' ')), &start, &length));
  EXPECT_TRUE(SurveyLabel(MakeLine(std::string(250, ' ') + "ABCD:"), &start, &length));
  EXPECT_EQ(start, 251);
  EXPECT_EQ(length, 4);
  Line long_word = MakeLine(std::string(254, 'W') + ":");
  EXPECT_TRUE(SurveyLabel(long_word, &start, &length));
  EXPECT_EQ(length, 254);
  EXPECT_EQ(LayoutLabelColon(long_word, 0), 254u);
}
