// The layout of pass 2 over the fields of one line, for both rules: with
// label column M the label field goes to column 0, the command word to
// column M + 1 and the operands to column M + 9; the rest of the line is
// kept. Where the rules differ, a type of LayoutFields says
// (format/pass2.cc, format/safe.cc); its searches return positions,
// 0-based, and the line's length when they find nothing:
// - NonBlank(i): the first character at or after i that is no blank;
// - LabelLength(k): how many characters from the first non-blank one, k,
//   form the label field, 0 when there is none;
// - WordEnd(i): where the command word from i ends;
// - TrailingBlanks(): how many spaces the line ends in that go;
// - NotLaidOut(): the line is not laid out at all;
// - OpenAtEnd(): spaces past kLineMax are text.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/bytes.h"
#include "runtime/line.h"

// TABs advance to the next multiple of kTabStop, by both rules.
inline constexpr size_t kTabStop = 8;

// The fields of a line, as listed above.
template <typename Fields>
concept LayoutFields = requires(const Fields& fields, size_t i) {
  { fields.NonBlank(i) } -> std::same_as<size_t>;
  { fields.LabelLength(i) } -> std::same_as<size_t>;
  { fields.WordEnd(i) } -> std::same_as<size_t>;
  { fields.TrailingBlanks() } -> std::same_as<size_t>;
  { fields.NotLaidOut() } -> std::same_as<bool>;
  { fields.OpenAtEnd() } -> std::same_as<bool>;
};

// Spaces from n up to column, or one space when the text already reaches
// it, so that two fields never touch. Returns the new length. Stores whole
// runs of spaces, up to kSpaceRun past the new length.
inline constexpr size_t kSpaceRun = 32;
static_assert(kSpaceRun <= kBlock, "padding is stored within the block past the end");
inline size_t PadTo(char* text, size_t n, size_t column) {
  static constexpr char kSpaces[kSpaceRun + 1] = "                                ";
  size_t target = n < column ? column : n + 1;
  for (size_t i = n; i < target; i += kSpaceRun) std::memcpy(text + i, kSpaces, kSpaceRun);
  return target;
}

// Lays out line at text with label column m (at most kLineMax), as
// LayOutText says (format/pass2.h). Measured code: bench/run judges a
// change to it.
template <LayoutFields Fields>
bool LayOut(const Line& line, const Fields& fields, size_t m, char* text, size_t* out_length,
            uint64_t* trail_count) {
  const char* s = line.chars;
  const size_t length = Length(line);
  size_t n = 0;

  size_t k = fields.NonBlank(0);
  if (k == length || s[k] == kSemicolon || fields.NotLaidOut()) {
    // A blank or comment-only line keeps its indentation.
    k = 0;
  } else {
    // The label moves to the left margin. Copied whether there is one or
    // not, with no branch on it.
    n = fields.LabelLength(k);
    CopyRun(text, s + k, n);
    k += n;
    size_t word = fields.NonBlank(k);
    if (word < length && s[word] != kSemicolon) {
      n = PadTo(text, n, m + 1);
      // The command word runs to the next blank, or to a semicolon, which
      // starts a comment right behind it.
      size_t word_end = fields.WordEnd(word);
      CopyRun(text + n, s + word, word_end - word);
      n += word_end - word;
      k = word_end;
      size_t operands = fields.NonBlank(k);
      if (operands < length && s[operands] != kSemicolon) {
        n = PadTo(text, n, m + 9);
        k = operands;
      }
    }
  }
  // The rest of the line, operands and comment, unchanged.
  CopyRun(text + n, s + k, length - k);
  n += length - k;

  if (n <= kLineMax) {
    // Padding is only ever followed by text: the laid-out line ends in the
    // blanks the line itself ends in.
    size_t trailing = fields.TrailingBlanks();
    *trail_count += trailing;
    *out_length = n - trailing;
    return true;
  }
  if (fields.OpenAtEnd()) {
    // The string's last character falls past the limit.
    *out_length = kLineMax;
    return false;
  }
  size_t trimmed = kLineMax;
  while (trimmed > 0 && text[trimmed - 1] == kSpace) --trimmed;
  *trail_count += kLineMax - trimmed;
  *out_length = trimmed;
  return LosesNoTextPastCut(text, n);
}
