// Pass 2: lays out each cleaned line in fixed columns and streams it to the
// result file. With label column M the label starts at column 0, the command
// word at column M + 1 and the operands at column M + 9 (columns from 0).
#pragma once

#include <cstdint>

#include "driver/run_state.h"
#include "runtime/line.h"

// M: the longest label with its colon, at least 8.
uint16_t LabelColumnFor(uint16_t max_label_len);

// Lays out one cleaned line, trailing spaces removed and added to
// *trail_count. Where a field already reaches the next field's column, one
// space keeps them apart. Returns false when a character other than a space
// did not fit into kLineMax characters.
bool LayOutLine(const Line& line, uint16_t label_column, Line* out, uint64_t* trail_count);

// Reopens WorkFile for reading, announces the command column, writes every
// laid-out line to ResultFile and sets LabelColumn and TrailCount.
void RunPass2(RunState* state);
