/*
 * Works through the formatting rules a character at a time, as a yardstick for faster code. A
 * source line is cleaned by PlainClean, its label measured by PlainSurvey and its fields placed by
 * PlainLayOut, which leans on the two scanners to tell where a label or command ends. The scanners
 * count positions from 1, the string functions from 0. GeneratedLines supplies the input.
 */
#include "format/plain_format.h"

#include <random>

bool RestIsBlankOrComment(uint16_t p, const Line& line) {
  uint16_t j = SkipBlanks(p, line);
  return j > Length(line) || CharAt(line, j) == kSemicolon;
}

// The loop needs no length check: at the last character the rest is blank and it returns. Spaces
// do not stop it, so "TWO WORDS:" has a label, while "A'B:" has none.
bool HasLabel(uint16_t p, const Line& line) {
  for (uint16_t i = p;; ++i) {
    char c = CharAt(line, i);
    if (c == kColon) return true;
    if (c == kApostrophe) return false;
    if (RestIsBlankOrComment(i + 1, line)) return false;
  }
}

bool AppendTail(uint16_t p, const Line& line, Line* out) {
  bool kept = true;
  // Append stands before kept so that it still runs for the characters after one was dropped.
  for (uint16_t i = p; i <= Length(line); ++i) kept = Append(out, CharAt(line, i)) && kept;
  return kept;
}

std::string PlainClean(std::string_view source, uint64_t* tab_count) {
  std::string out;
  bool in_label = true;  // no semicolon met yet
  for (size_t i = 0; i < source.size(); ++i) {
    char c = source[i];
    if (c == kTab) {
      ++*tab_count;
      // Counted from the output's length, so earlier TABs are allowed for: at length 3 it adds 5
      // spaces, at length 8 a full 8.
      out.append(8 - out.size() % 8, kSpace);
    } else if (c == kColon && in_label) {
      out += kColon;
      // One space for each extra colon keeps the width: "L:::" becomes "L:" and two spaces.
      while (i + 1 < source.size() && source[i + 1] == kColon) {
        ++i;
        out += kSpace;
      }
    } else {
      if (c == kSemicolon) in_label = false;
      out += c;
    }
  }
  return out;
}

// *start and *length are set only on success, and the length leaves out the colon. Quotes are not
// looked at, so "A'B:" counts here although HasLabel refuses it.
bool PlainSurvey(std::string_view cleaned, size_t* start, size_t* length) {
  size_t k = 0;
  while (k < cleaned.size() && cleaned[k] == kSpace) ++k;
  size_t j = 0;
  for (size_t i = k; i < cleaned.size(); ++i) {
    char c = cleaned[i];
    if (c == kSemicolon || c == kSpace) return false;
    if (c == kColon) {
      *start = k;
      *length = j;
      return true;
    }
    ++j;
  }
  return false;
}

Line PlainLayOut(const Line& line, uint16_t m, uint64_t* trail_count, bool* kept) {
  Line out;
  *kept = true;
  auto put = [&](char c) {
    if (!Append(&out, c) && c != kSpace) *kept = false;
  };
  // Gives at least one space: for column 9, a text of length 5 gets 4 and one of length 10 gets 1.
  auto pad_to = [&](size_t column) {
    size_t n = Length(out) < column ? column - Length(out) : 1;
    for (size_t i = 0; i < n; ++i) put(kSpace);
  };
  if (RestIsBlankOrComment(1, line)) {
    // Copied whole, so an indented comment keeps its indentation.
    out = line;
  } else {
    uint16_t k = SkipBlanks(1, line);
    if (HasLabel(k, line)) {
      while (CharAt(line, k) != kColon) put(CharAt(line, k++));
      put(kColon);
      ++k;
    }
    if (!RestIsBlankOrComment(k, line)) {
      k = SkipBlanks(k, line);
      pad_to(m + 1u);
      while (!RestIsBlankOrComment(k, line) && CharAt(line, k) != kSpace) put(CharAt(line, k++));
      if (!RestIsBlankOrComment(k, line)) {
        k = SkipBlanks(k, line);
        pad_to(m + 9u);
      }
    }
    // Copies what is left unchanged, so the spacing inside operands and before a comment stays.
    for (; k <= Length(line); ++k) put(CharAt(line, k));
  }
  // Spaces that did not fit were never appended and so are not counted.
  while (Length(out) > 0 && CharAt(out, Length(out)) == kSpace) {
    --out.length;
    ++*trail_count;
  }
  return out;
}

std::vector<std::string> GeneratedLines(unsigned seed, int count, bool stray_line_ends) {
  std::mt19937 rng(seed);
  auto pick = [&](std::initializer_list<const char*> items) {
    return std::string(items.begin()[rng() % items.size()]);
  };
  auto blanks = [&] {
    std::string s;
    for (unsigned n = rng() % 4; n > 0; --n) s += (rng() % 3 == 0) ? '\t' : ' ';
    return s;
  };
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    std::string line = blanks();
    if (rng() % 3 == 0) {
      line += pick({"L", "LOOP", "START", "PRINT_STRING", "x1", "A'B", "TWO WORDS", "\"Q"}) +
              pick({":", "::", ":::"}) + blanks();
    }
    if (rng() % 5 != 0) {
      line += pick({"LD", "NOP", "JP", "DB", "CALL", "PRINT_STRING", "ABCDEFGH", "L2:", ":X"});
      if (rng() % 4 != 0) {
        // The fixed space guarantees a gap before the operands even when blanks gives nothing.
        line += blanks() + " " +
                pick({"A,B", "'a:b'", "'x;y'", "\"c:d\"", "\"e;f\"", "HL , ( IX+1 )", "'::'",
                      "NZ,LOOP", "A :: B", "'it''s'"});
      }
    }
    if (rng() % 3 == 0) line += blanks() + pick({"; note", ";x::y", "; a: b", ";"});
    // A run of 40 to 119 copies of one character, picked from the five in the string.
    if (rng() % 8 == 0) line += blanks() + std::string(40 + rng() % 80, "x ;:'"[rng() % 5]);
    // Without the flag no number is drawn here, so setting it also changes the lines that follow.
    if (stray_line_ends && rng() % 6 == 0) line.insert(rng() % (line.size() + 1), 1, "\r\n"[rng() % 2]);
    line += pick({"", "", " ", "   ", "\t"});
    lines.push_back(line);
  }
  return lines;
}
