/*
 * Checks the line operations at their edges: skipping blanks at and past the end, appending to a
 * full line, copying, and mapping every byte value to upper case.
 */
#include "runtime/line.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/line_testing.h"

TEST(Line, SkipBlanks) {
  // A position past the end comes back as it is (5 in "AB"); three blanks from 1 give 4, Length +
  // 1.
  struct Case {
    uint16_t p;
    const char* text;
    uint16_t expected;
  } cases[] = {
      {1, "", 1},    {1, "   ", 4},  {2, "A B", 3},  {5, "AB", 5},  {1, "AB", 1},
      {3, "A B", 3}, {1, "  X ", 3}, {4, "  X ", 5}, {1, "\tX", 1},  // only the space is blank
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SkipBlanks(c.p, MakeLine(c.text)), c.expected)
        << "SkipBlanks(" << c.p << ", \"" << c.text << "\")";
  }
}

TEST(Line, AppendStopsAt255) {
  Line line = MakeLine(std::string(254, 'a'));
  EXPECT_TRUE(Append(&line, 'b'));
  EXPECT_EQ(Length(line), 255);
  EXPECT_FALSE(Append(&line, 'c'));
  EXPECT_FALSE(Append(&line, std::string_view("xyz")));
  EXPECT_FALSE(AppendRepeated(&line, ' ', 3));
  EXPECT_EQ(Length(line), 255);
  EXPECT_EQ(CharAt(line, 255), 'b');

  Line partial = MakeLine(std::string(250, 'a'));
  // Five of the ten characters fit after 250, so "01234" stays and the call still reports a loss.
  EXPECT_FALSE(Append(&partial, std::string_view("0123456789")));
  EXPECT_EQ(Text(partial).substr(250), "01234");
  EXPECT_EQ(Length(MakeLine(std::string(300, 'z'))), 255);
}

TEST(Line, IsAPlainValue) {
  Line a = MakeLine("ABC");
  Line b = a;
  Append(&b, 'D');
  DeleteLast(&a);
  EXPECT_EQ(Text(a), "AB");
  EXPECT_EQ(Text(b), "ABCD");
  Line empty;
  // The length is unsigned: without its check for zero, deleting here would wrap it to 255.
  DeleteLast(&empty);
  EXPECT_EQ(Length(empty), 0);
}

TEST(Line, UpperAsciiMapsOnlyAToZ) {
  for (int c = 0; c < 256; ++c) {
    char ch = static_cast<char>(c);
    char expected = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : ch;
    EXPECT_EQ(UpperAscii(ch), expected) << "character " << c;
  }
}
