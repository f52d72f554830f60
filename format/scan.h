// Scanners over a cleaned line, used by the column layout. Positions are
// 1-based.
#pragma once

#include <cstdint>

#include "runtime/line.h"

// True when from position p on the line holds only spaces, or its first
// non-space character is a semicolon (a comment starts there).
inline bool RestIsBlankOrComment(uint16_t p, const Line& line) {
  uint16_t j = SkipBlanks(p, line);
  return j > Length(line) || CharAt(line, j) == kSemicolon;
}

// True when, from position p on, the first colon, apostrophe or semicolon
// exists and is a colon. Only the apostrophe delimits strings here; a colon
// inside double quotes is seen. Callers pass a p that holds a character that
// is neither a space nor a semicolon.
inline bool HasLabel(uint16_t p, const Line& line) {
  for (uint16_t i = p; i <= Length(line); ++i) {
    char c = CharAt(line, i);
    if (c == kColon) return true;
    if (c == kApostrophe || c == kSemicolon) return false;
  }
  return false;
}

// Appends the characters of line from position p to its end to out; returns
// false when any was dropped because out is full.
bool AppendTail(uint16_t p, const Line& line, Line* out);
