// Scanners over a cleaned line, used by the column layout. Positions are
// 1-based.
#pragma once

#include <cstdint>

#include "runtime/line.h"

// True when from position p on the line holds only spaces, or its first
// non-space character is a semicolon (a comment starts there).
bool RestIsBlankOrComment(uint16_t p, const Line& line);

// True when, from position p on, the first colon, apostrophe or semicolon
// exists and is a colon. Only the apostrophe delimits strings here; a colon
// inside double quotes is seen. Callers pass a p that holds a character that
// is neither a space nor a semicolon.
bool HasLabel(uint16_t p, const Line& line);

// Appends the characters of line from position p to its end to out; returns
// false when any was dropped because out is full.
bool AppendTail(uint16_t p, const Line& line, Line* out);
