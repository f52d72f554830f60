// The one-file form, "zarozuv in_file [out_file]": start-up, both passes
// and finishing over the run-wide record, in one straight sequence.
#pragma once

#include "driver/options.h"
#include "driver/run_state.h"

// Runs the form as options say and returns the exit code, after telling on
// standard output what became of the run. A line that cannot be formatted
// without losing text ends the run with a message, both work files removed
// and every other file untouched.
int Run(RunState* state, const Options& options);
