// The formatting rules written out plainly, one step at a time, for tests
// and the fuzzer: what CleanLine, the label survey and LayOutLine must give.
// Nothing here is fast; everything follows the rules as they are stated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/line.h"

// Scanners over a cleaned line; positions are 1-based.
// True when from position p on the line holds only spaces, or its first
// non-space character is a semicolon (a comment starts there).
bool RestIsBlankOrComment(uint16_t p, const Line& line);
// True when, from position p on, the first colon, apostrophe or semicolon
// exists and is a colon. Callers pass a p that holds a character that is
// neither a space nor a semicolon.
bool HasLabel(uint16_t p, const Line& line);
// Appends the characters of line from position p on to out; false when any
// was dropped because out is full.
bool AppendTail(uint16_t p, const Line& line, Line* out);

// A source line cleaned with no length limit: a TAB becomes spaces up to the
// next multiple of 8 (and is added to *tab_count); before the first
// semicolon, each colon right after a colon becomes a space.
std::string PlainClean(std::string_view source, uint64_t* tab_count);

// The survey's rule, one character at a time: true when the first word,
// after leading spaces, ends in a colon before a space or a semicolon; then
// it starts at 0-based *start and is *length characters long.
bool PlainSurvey(std::string_view cleaned, size_t* start, size_t* length);

// A cleaned line laid out step by step with label column m, with one space
// where a field reaches the next field's column; trailing spaces removed
// and added to *trail_count. *kept is false when a character other than a
// space fell past kLineMax.
Line PlainLayOut(const Line& line, uint16_t m, uint64_t* trail_count, bool* kept);

// Source lines of every kind from a fixed seed: labels, colon runs, strings
// in apostrophes and double quotes with colons and semicolons inside, TABs,
// comments, trailing blanks, now and then a line past 64 characters, and
// CR or LF inside a line where stray_line_ends is set.
std::vector<std::string> GeneratedLines(unsigned seed, int count, bool stray_line_ends = false);
