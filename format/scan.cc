#include "format/scan.h"

#include <string_view>

bool RestIsBlankOrComment(uint16_t p, const Line& line) {
  uint16_t j = SkipBlanks(p, line);
  return j > Length(line) || CharAt(line, j) == kSemicolon;
}

bool HasLabel(uint16_t p, const Line& line) {
  for (uint16_t i = p; i <= Length(line); ++i) {
    char c = CharAt(line, i);
    if (c == kColon) return true;
    if (c == kApostrophe || c == kSemicolon) return false;
  }
  return false;
}

bool AppendTail(uint16_t p, const Line& line, Line* out) {
  if (p > Length(line)) return true;
  return Append(out, Text(line).substr(p - 1));
}
