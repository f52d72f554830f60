#include "runtime/line.h"

#include <cstring>

bool Append(Line* line, std::string_view text) {
  size_t room = kLineMax - line->length;
  size_t n = text.size() < room ? text.size() : room;
  CopyBytes(line->chars + line->length, text.data(), n);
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

bool AssignCut(Line* line, std::string_view text) {
  CopyWithin255(line->chars, text.data(), text.size());
  if (text.size() <= kLineMax) {
    line->length = static_cast<uint8_t>(text.size());
    return true;
  }
  line->length = kLineMax;
  return text.find_first_not_of(kSpace, kLineMax) == std::string_view::npos;
}

Line MakeLine(std::string_view text) {
  Line line;
  Append(&line, text);
  return line;
}
