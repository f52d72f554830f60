#include "runtime/line.h"

bool AssignCut(Line* line, std::string_view text) {
  CopyWithin255(line->chars, text.data(), text.size());
  if (text.size() <= kLineMax) {
    line->length = static_cast<uint8_t>(text.size());
    return true;
  }
  line->length = kLineMax;
  return KeepsAfterCut(text.data(), text.size());
}

bool KeepsAfterCut(const char* text, size_t n) {
  return n <= kLineMax ||
         std::string_view(text, n).find_first_not_of(kSpace, kLineMax) == std::string_view::npos;
}
