#include "format/label.h"

#include "runtime/bytes.h"

bool SurveyLabel(const Line& cleaned, uint16_t* start, uint16_t* length) {
  uint16_t first = SkipBlanks(1, cleaned);
  const char* word = cleaned.chars + (first - 1);
  size_t left = Length(cleaned) + 1u - first;
  size_t stop = FindFirstOf(word, left, kSurveyStops);
  if (stop == left || word[stop] != kColon) return false;
  *start = first;
  *length = static_cast<uint16_t>(stop);
  return true;
}

Line LabelName(const Line& cleaned, uint16_t start, uint16_t length) {
  Line name;
  for (uint16_t i = 0; i < length; ++i) Append(&name, UpperAscii(CharAt(cleaned, start + i)));
  return name;
}

size_t LayoutLabelColon(const Line& line, size_t from) {
  const size_t length = Length(line);
  size_t stop = from + FindFirstOf(line.chars + from, length - from, kLayoutStops);
  return stop < length && line.chars[stop] == kColon ? stop : length;
}
