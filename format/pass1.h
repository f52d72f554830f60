// Pass 1: expands TABs, collapses colon runs in the code part of each line,
// surveys the labels (format/label.h), and streams the cleaned lines to the
// work file.
#pragma once

#include <cstdint>

#include "format/layout.h"
#include "format/refusal.h"
#include "format/rules.h"
#include "runtime/failure.h"
#include "runtime/line.h"
#include "runtime/text_file.h"

// One source line cleaned, built uncut at text. TABs advance to the next
// multiple of kTabStop and are added to *tab_count; before the first
// semicolon a run of n colons becomes one colon and n - 1 spaces. Returns
// the cleaned length, which may exceed kLineMax (see LosesNoTextPastCut). *label
// is the length of the label the survey finds in the cleaned line,
// kNoLabel, or kUndecided when the line's first block leaves it open
// (format/label.h).
//
// text has room for kCleanRoom bytes: each character gives at most a TAB's
// kTabStop, and the runs between are copied in blocks.
inline constexpr size_t kCleanRoom = kTabStop * kLineMax + kBlock;
size_t CleanText(const Line& source, char* text, uint64_t* tab_count, int* label);

struct Pass1Result {
  uint64_t tab_count = 0;      // TABs in the whole source
  uint16_t max_label_len = 0;  // the longest label surveyed; 0 when none
  Refusal refusal;             // the line that would lose text, if any
  Failure failure;             // the file operation that failed, if any
};

// Reads source to its end, writes each cleaned line to work with the
// source's line ends, and prints the pass header and the label survey on
// console (nothing when it is null), by the given rules. Stops at the first
// line that would lose text, or at the first file operation that fails, and
// reports it; it never ends the process.
Pass1Result RunPass1(TextFile* source, TextFile* work, TextFile* console,
                     Rules rules = Rules::kDefault);
