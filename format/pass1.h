// Pass 1: expands TABs, collapses colon runs in the code part of each line,
// surveys the labels (format/label.h), and streams the cleaned lines to the
// work file.
#pragma once

#include <cstdint>

#include "format/refusal.h"
#include "runtime/failure.h"
#include "runtime/line.h"
#include "runtime/text_file.h"

// One source line cleaned. TABs advance to the next multiple of 8 and are
// added to *tab_count; before the first semicolon a run of n colons becomes
// one colon and n - 1 spaces. Returns false when a character other than a
// space did not fit into kLineMax characters. *label is the length of the
// label the survey finds in the cleaned line, kNoLabel, or kUndecided when
// the line's first 64 characters leave it open (format/label.h).
bool CleanLine(const Line& source, Line* cleaned, uint64_t* tab_count, int* label);

// The same built uncut at text, which has room for kCleanRoom characters (a
// TAB gives at most 8 for one, and runs are copied in blocks of up to 64).
// Returns its length, which may exceed kLineMax (see KeepsAfterCut).
inline constexpr size_t kCleanRoom = 8 * kLineMax + 64;
size_t CleanText(const Line& source, char* text, uint64_t* tab_count, int* label);

struct Pass1Result {
  uint64_t tab_count = 0;      // TABs in the whole source
  uint16_t max_label_len = 0;  // the longest label surveyed; 0 when none
  Refusal refusal;             // the line that would lose text, if any
  Failure failure;             // the file operation that failed, if any
};

// Reads source to its end, writes each cleaned line to work with the
// source's line ends, and prints the pass header and the label survey on
// console (nothing when it is null). Stops at the first line that would
// lose text, or at the first file operation that fails, and reports it;
// it never ends the process.
Pass1Result RunPass1(TextFile* source, TextFile* work, TextFile* console);
