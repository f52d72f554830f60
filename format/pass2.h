// Pass 2: lays out each cleaned line in fixed columns and streams it to the
// result file. With label column M the label starts at column 0, the command
// word at column M + 1 and the operands at column M + 9 (columns from 0).
#pragma once

#include <cstdint>

#include "format/refusal.h"
#include "format/rules.h"
#include "runtime/failure.h"
#include "runtime/line.h"
#include "runtime/text_file.h"

// M: the longest label with its colon, at least 8.
uint16_t LabelColumnFor(uint16_t max_label_len);

// Lays out one cleaned line at text, trailing spaces removed and added to
// *trail_count; *length is the laid-out line's length, at most kLineMax.
// Where a field already reaches the next field's column, one space keeps
// them apart. Returns false when a character other than a space did not fit
// into kLineMax characters.
//
// text has room for kLayOutRoom bytes: the line's own characters, and
// padding up to column M + 9 at most (M is at most kLineMax), with a block
// stored past the end.
inline constexpr size_t kLayOutRoom = 2 * kLineMax + 9 + kBlock;
bool LayOutText(const Line& line, uint16_t label_column, char* text, size_t* length,
                uint64_t* trail_count);

struct Pass2Result {
  uint16_t label_column = 0;  // M
  uint64_t trail_count = 0;   // trailing spaces removed in the whole file
  Refusal refusal;            // the line that would lose text, if any
  Failure failure;            // the file operation that failed, if any
};

// Reopens work for reading, announces the command column on console
// (nothing when it is null) and writes every line laid out with label
// column label_column (M, at most kLineMax) by the given rules to result,
// with work's line ends. Stops at the first line that
// would lose text or, by the safe rules, that fails the check of its
// layout, or at the first file operation that fails, and reports it; it
// never ends the process.
Pass2Result RunPass2(TextFile* work, TextFile* result, TextFile* console, uint16_t label_column,
                     Rules rules = Rules::kDefault);
