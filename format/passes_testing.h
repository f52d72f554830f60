// Test-only forms of the passes, built into the tests and the fuzzer and
// never into the tool: one line at a time into a Line, and both passes over
// files as a run drives them, with what they made read back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "format/pass1.h"
#include "format/pass2.h"
#include "format/passes.h"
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
  PassesResult passes;  // the counts, the refusal and what follows a Ctrl-Z
  std::string result;   // the result file
  std::string console;  // what the passes printed
  // The refused line, or 0, and why, as the reference names it.
  uint64_t refused_line = 0;
  reference::Loss loss = reference::Loss::kNone;
};

// Runs both passes by the given rules over a source of the given bytes on
// the path every form takes (RunBothPasses), in memory: the source is read
// from a file that lives in memory, and the work file, the result and the
// console are unnamed files held in their buffers (spilled to TMPDIR, else
// /tmp, past a buffer's size). A file operation that fails aborts.
PassesRun RunPasses(std::string_view bytes, Rules rules = Rules::kDefault);
