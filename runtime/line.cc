#include "runtime/line.h"

void AssignCut(Line* line, std::string_view text) {
  CopyWithin255(line->chars, text.data(), text.size());
  line->length = static_cast<uint8_t>(text.size() < kLineMax ? text.size() : kLineMax);
}

bool LosesNoTextPastCut(const char* text, size_t n) {
  return n <= kLineMax ||
         std::string_view(text, n).find_first_not_of(kSpace, kLineMax) == std::string_view::npos;
}
