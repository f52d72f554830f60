// Test-only forms of the passes, built into the tests and the fuzzer and
// never into the tool: one line at a time into a Line, and both passes over
// files as a run drives them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "format/pass1.h"
#include "format/pass2.h"
#include "runtime/line.h"

// CleanText, cut to a Line as pass 1 cuts it; false when a character other
// than a space fell past kLineMax.
bool CleanLine(const Line& source, Line* cleaned, uint64_t* tab_count, int* label);

// LayOutText into a Line; false when a character other than a space fell
// past kLineMax.
bool LayOutLine(const Line& line, uint16_t label_column, Line* out, uint64_t* trail_count);
