/*
 * Copies a line's tail; a start past the end succeeds and adds nothing.
 */
#include "format/scan.h"

#include <string_view>

bool AppendTail(uint16_t p, const Line& line, Line* out) {
  if (p > Length(line)) return true;
  return Append(out, Text(line).substr(p - 1));
}
