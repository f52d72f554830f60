/*
 * Checks the scanners on short literal lines: two by tables of position, text and expected answer,
 * the third by appending to one line repeatedly, so its later checks build on earlier ones.
 */
#include "format/scan.h"

#include <gtest/gtest.h>

TEST(Scan, RestIsBlankOrComment) {
  struct Case {
    uint16_t p;
    const char* text;
    bool expected;
  } cases[] = {
      {1, "", true},       {1, "   ", true},  {1, "  ; c", true},  {1, ";", true},
      {1, "  NOP", false}, {4, "NOP", true},  {4, "NOP ;x", true}, {4, "NOP;x", true},
      {3, "NOP;x", false}, {2, "A B", false},
  };
  // Position 4 of "NOP" is one past its end and counts as blank; position 3 of "NOP;x" is the P,
  // so the semicolon after it does not count.
  for (const Case& c : cases) {
    EXPECT_EQ(RestIsBlankOrComment(c.p, MakeLine(c.text)), c.expected)
        << "RestIsBlankOrComment(" << c.p << ", \"" << c.text << "\")";
  }
}

TEST(Scan, HasLabel) {
  struct Case {
    uint16_t p;
    const char* text;
    bool expected;
  } cases[] = {
      {1, "LOOP:", true},      {1, "LOOP: NOP", true},     {1, "LD A,B", false},
      {1, "DB 'x:y'", false},   // the apostrophe comes first
      {1, "DB \"x:y\"", true},  // double quotes do not hide a colon
      {1, "NOP ; a:b", false},  // the colon is in the comment
      {1, "NOP ;", false},     {3, "  L1: L2: NOP", true}, {1, "A'B: X", false},
      {1, "X", false},         {1, "L1 L2 L3: X", true},  // blanks do not end the search
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasLabel(c.p, MakeLine(c.text)), c.expected)
        << "HasLabel(" << c.p << ", \"" << c.text << "\")";
  }
}

TEST(Scan, AppendTail) {
  Line out = MakeLine(">");
  EXPECT_TRUE(AppendTail(3, MakeLine("ABCDE"), &out));
  EXPECT_EQ(Text(out), ">CDE");
  EXPECT_TRUE(AppendTail(6, MakeLine("ABCDE"), &out));
  EXPECT_EQ(Text(out), ">CDE");
  // With 254 characters in place one more fits: X lands at 255, Y is dropped, and X stays although
  // the call returns false.
  Line full = MakeLine(std::string(254, ' '));
  EXPECT_FALSE(AppendTail(1, MakeLine("XY"), &full));
  EXPECT_EQ(CharAt(full, 255), 'X');
}
