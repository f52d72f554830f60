#include "runtime/line.h"

#include <cstring>

bool Append(Line* line, std::string_view text) {
  size_t room = kLineMax - line->length;
  size_t n = text.size() < room ? text.size() : room;
  std::memcpy(line->chars + line->length, text.data(), n);
  line->length = static_cast<uint8_t>(line->length + n);
  return n == text.size();
}

bool AppendRepeated(Line* line, char c, uint16_t n) {
  uint16_t room = kLineMax - line->length;
  uint16_t k = n < room ? n : room;
  std::memset(line->chars + line->length, c, k);
  line->length = static_cast<uint8_t>(line->length + k);
  return k == n;
}

Line MakeLine(std::string_view text) {
  Line line;
  Append(&line, text);
  return line;
}

uint16_t SkipBlanks(uint16_t p, const Line& line) {
  if (p > line.length) return p;
  while (p <= line.length && line.chars[p - 1] == kSpace) ++p;
  return p;
}
