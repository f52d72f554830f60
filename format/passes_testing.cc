#include "format/passes_testing.h"

bool CleanLine(const Line& source, Line* cleaned, uint64_t* tab_count, int* label) {
  char text[kCleanRoom];
  size_t n = CleanText(source, text, tab_count, label);
  AssignCut(cleaned, std::string_view(text, n));
  return KeepsAfterCut(text, n);
}

bool LayOutLine(const Line& line, uint16_t label_column, Line* out, uint64_t* trail_count) {
  char text[kLayOutRoom];
  size_t length = 0;
  bool kept = LayOutText(line, label_column, text, &length, trail_count);
  AssignCut(out, std::string_view(text, length));
  return kept;
}
