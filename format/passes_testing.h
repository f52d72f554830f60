// Test-only forms of the passes, built into the tests and the fuzzer and
// never into the tool: one line at a time into a Line, and both passes over
// files as a run drives them, with what they made read back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "format/pass1.h"
#include "format/pass2.h"
#include "format/refusal.h"
#include "format/rules.h"
#include "format/safe.h"
#include "reference/reference.h"
#include "runtime/line.h"

// CleanText, cut to a Line as pass 1 cuts it; false when a character other
// than a space fell past kLineMax.
bool CleanLine(const Line& source, Line* cleaned, uint64_t* tab_count, int* label);

// LayOutText into a Line; false when a character other than a space fell
// past kLineMax.
bool LayOutLine(const Line& line, uint16_t label_column, Line* out, uint64_t* trail_count);

// The same by the safe rules (format/safe.h), the line read whole; *safe is
// what CleanSafeText tells. *changes_only_blanks tells whether the laid-out line
// passes ChangesOnlyBlanks.
bool CleanSafeLine(const Line& source, Line* cleaned, uint64_t* tab_count, SafeCleaned* safe);
bool LayOutSafeLine(const Line& line, uint16_t label_column, Line* out, uint64_t* trail_count,
                    bool* changes_only_blanks);

struct PassesRun {
  Pass1Result one;
  Pass2Result two;      // left as it is when pass 1 refuses a line
  std::string result;   // the result file
  std::string console;  // what the passes printed
  // The refused line, or 0, and why, as the reference names it.
  uint64_t refused_line = 0;
  reference::Loss loss = reference::Loss::kNone;
};

// Runs both passes by the given rules over a source of the given bytes as
// a run does, pass 2 only when pass 1 refuses no line, and the result
// writing through the source's buffer. The files are named base + ".src",
// ".tmp", ".tm1" and ".out"; a file operation that fails aborts.
PassesRun RunPasses(const std::string& base, std::string_view bytes, Rules rules = Rules::kDefault);
