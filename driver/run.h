// The main sequence of a run.
#pragma once

#include "driver/run_state.h"

// Start-up, pass 1, pass 2 and finishing, by the rules state->LayoutRules
// names; returns the exit code. A line that
// cannot be formatted without losing text ends the run with a message, both
// work files removed and every other file untouched.
int Run(RunState* state, int argc, char** argv);
