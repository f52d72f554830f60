// What a label is. Two rules decide it, and they differ on purpose:
//
// - The survey (pass 1) measures labels to choose the command column. A
//   label is the first word of the line, leading blanks allowed, ended by a
//   colon before any space or semicolon; its length is the number of
//   characters before the colon. An apostrophe is an ordinary character.
// - The layout (pass 2) moves a label to the left margin. From the first
//   non-blank character on, the first colon, apostrophe or semicolon
//   decides: a colon ends the label there, an apostrophe (a string) or a
//   semicolon (a comment) means the line has none. A blank is an ordinary
//   character.
//
// So «TWO WORDS: X» is moved but not measured, and «A'B: X» is measured but
// not moved. Both rules read cleaned lines: no TABs, colon runs collapsed.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "runtime/bits.h"
#include "runtime/line.h"

// The characters at which each rule's search stops; a colon makes a label.
inline constexpr std::array<char, 3> kSurveyStops = {kColon, kSpace, kSemicolon};
inline constexpr std::array<char, 3> kLayoutStops = {kColon, kApostrophe, kSemicolon};

// The survey: true when the line holds a label, which is then the *length
// characters from 1-based position *start on.
bool SurveyLabel(const Line& cleaned, uint16_t* start, uint16_t* length);

// The survey's rule read off the masks of a source line's first block of up
// to 64 characters, bit i for character i; valid marks the block's
// characters. Cleaning changes only TABs (into spaces) and colons after a
// colon, neither of which can lie inside a label, so the source line gives
// the length its cleaned line would. Returns that length, kNoLabel, or
// kUndecided when the line goes on past the block (whole is false) and the
// block does not decide. Measured code: bench/run judges a change to it.
inline constexpr int kNoLabel = -1;
inline constexpr int kUndecided = -2;
inline int SurveyBlock(uint64_t tab, uint64_t space, uint64_t colon, uint64_t semicolon,
                       uint64_t valid, bool whole) {
  static_assert(kSurveyStops == std::array<char, 3>{kColon, kSpace, kSemicolon},
                "SurveyBlock reads kSurveyStops off its masks");
  // Lowest bits stand for the first character of a kind; no branch on
  // what a line holds.
  uint64_t blank = space | tab;
  uint64_t word = ~blank & valid;
  uint64_t first = LowestBitOf(word);  // 0 when the block is blank
  uint64_t ends = (colon | blank | semicolon) & valid & BitsFromLowest(first);
  uint64_t end = LowestBitOf(ends);  // 0 when the word goes on
  int length = LowestBitIndex(end) - LowestBitIndex(first);
  // length when the word ends in a colon, otherwise kNoLabel (-1), as
  // arithmetic: a choice would become a branch on whether the line has a
  // label, which follows no pattern.
  static_assert(kNoLabel == -1);
  int found = ((length + 1) & AllOnesIf<int>((end & colon) != 0)) - 1;
  return end != 0 || whole ? found : kUndecided;
}

// The surveyed label upper-cased (a..z only), as the label line shows it.
Line LabelName(const Line& cleaned, uint16_t start, uint16_t length);

// The layout: for a label search from 0-based offset from, a non-blank
// character, the offset of the colon that ends the label; Length(line) when
// the line has no label.
size_t LayoutLabelColon(const Line& line, size_t from);

// The same read off the masks of a line of at most 64 characters, bit i for
// character i, no bit past the line's length. Measured code: bench/run
// judges a change to it.
inline size_t LayoutLabelColonInBlock(uint64_t colon, uint64_t apostrophe, uint64_t semicolon,
                                      size_t from, size_t length) {
  static_assert(kLayoutStops == std::array<char, 3>{kColon, kApostrophe, kSemicolon},
                "LayoutLabelColonInBlock reads kLayoutStops off its masks");
  uint64_t stop = LowestBitOf((colon | apostrophe | semicolon) & BitsFrom(from));  // or 0
  // Chosen as arithmetic, not as a branch on whether the line has a label.
  size_t labelled = AllOnesIf<size_t>((stop & colon) != 0);
  return length + ((static_cast<size_t>(LowestBitIndex(stop)) - length) & labelled);
}
