// Pass 1: expands TABs, collapses colon runs in the code part of each line,
// surveys the labels, and streams the cleaned lines to the work file.
#pragma once

#include <cstdint>

#include "driver/run_state.h"
#include "runtime/line.h"

// Step A on one source line. TABs advance to the next multiple of 8 and are
// added to *tab_count; before the first semicolon a run of n colons becomes
// one colon and n - 1 spaces. Returns false when a character other than a
// space did not fit into kLineMax characters.
bool CleanLine(const Line& source, Line* cleaned, uint64_t* tab_count);

// Step B on a cleaned line: true when its first word (leading blanks
// allowed) ends in a colon before any space or semicolon. Then the label is
// the *length characters from 1-based position *start on, before the colon.
bool SurveyLabel(const Line& cleaned, uint16_t* start, uint16_t* length);

// The label found by SurveyLabel, upper-cased, as the label line shows it.
Line LabelName(const Line& cleaned, uint16_t start, uint16_t length);

// Reads InputFile to its end, writes WorkFile, prints the label survey and
// sets TabCount and MaxLabelLen.
void RunPass1(RunState* state);
