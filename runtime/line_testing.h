// Line operations that only tests need: building lines from text and
// editing them one step at a time, as the rules are written.
#pragma once

#include <string_view>

#include "runtime/line.h"

// The characters of a line.
inline std::string_view Text(const Line& line) {
  return std::string_view(line.chars, line.length);
}

// Appends as much of text as fits; returns false when anything was dropped.
inline bool Append(Line* line, std::string_view text) {
  bool kept = true;
  for (char c : text) kept = Append(line, c) && kept;
  return kept;
}

// Appends n copies of c as far as they fit; returns false when any was dropped.
inline bool AppendRepeated(Line* line, char c, uint16_t n) {
  bool kept = true;
  for (uint16_t i = 0; i < n; ++i) kept = Append(line, c) && kept;
  return kept;
}

inline void DeleteLast(Line* line) {
  if (line->length > 0) --line->length;
}

// A line holding text, cut to kLineMax characters.
inline Line MakeLine(std::string_view text) {
  Line line;
  Append(&line, text);
  return line;
}
