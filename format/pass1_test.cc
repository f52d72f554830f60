#include "format/pass1.h"

#include <gtest/gtest.h>

#include <string>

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
    EXPECT_TRUE(CleanLine(MakeLine(c.in), &out, &tabs)) << c.in;
    EXPECT_EQ(Text(out), c.out) << "CleanLine(\"" << c.in << "\")";
    EXPECT_EQ(tabs, c.tabs) << c.in;
  }
}

TEST(Pass1, CleanLineReportsLostText) {
  struct Case {
    std::string in;
    bool kept;
  } cases[] = {
      {std::string(250, 'a') + "\t", true},    // only spaces are cut
      {std::string(250, 'a') + "\tX", false},  // X does not fit
      {"\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\tX", false},
      {std::string(255, 'b'), true},
      {std::string(254, 'c') + "::", true},  // the colon's space is cut
  };
  for (const Case& c : cases) {
    Line out;
    uint64_t tabs = 0;
    EXPECT_EQ(CleanLine(MakeLine(c.in), &out, &tabs), c.kept) << c.in.size() << " chars";
    EXPECT_LE(Length(out), kLineMax);
  }
}

TEST(Pass1, SurveyLabelOnAFullBlankLine) {
  uint16_t start = 0, length = 0;
  EXPECT_FALSE(SurveyLabel(MakeLine(std::string(255, ' ')), &start, &length));
  EXPECT_TRUE(SurveyLabel(MakeLine(std::string(250, ' ') + "ABCD:"), &start, &length));
  EXPECT_EQ(start, 251);
  EXPECT_EQ(length, 4);
}

TEST(Pass1, SurveyLabel) {
  struct Case {
    const char* line;
    bool is_label;
    uint16_t length;
    const char* name;
  } cases[] = {
      {"  START:", true, 5, "START"},
      {"LD A,B", false, 0, ""},
      {"MSG: DB 'X'", true, 3, "MSG"},
      {"X:", true, 1, "X"},
      {":X", true, 0, ""},
      {"A'B: X", true, 3, "A'B"},
      {"abc:", true, 3, "ABC"},
      {"; L:", false, 0, ""},
      {"L;:", false, 0, ""},
      {"", false, 0, ""},
      {"   ", false, 0, ""},
      {"\xE9t\xE9:", true, 3, "\xE9T\xE9"},  // only a..z are upper-cased
  };
  for (const Case& c : cases) {
    uint16_t start = 0, length = 0;
    Line line = MakeLine(c.line);
    bool is_label = SurveyLabel(line, &start, &length);
    EXPECT_EQ(is_label, c.is_label) << c.line;
    if (is_label) {
      EXPECT_EQ(length, c.length) << c.line;
      EXPECT_EQ(Text(LabelName(line, start, length)), c.name) << c.line;
    }
  }
}
