// The main sequence of a run, and the one way to stop it on input that
// cannot be formatted without losing text.
#pragma once

#include <initializer_list>

#include "driver/run_state.h"
#include "runtime/text_file.h"

// Start-up, pass 1, pass 2 and finishing; returns the exit code.
int Run(RunState* state, int argc, char** argv);

// Writes message as one line, removes both work files, leaves the source
// and any output file untouched and ends the run with exit code 2.
[[noreturn]] void AbandonRun(RunState* state, std::initializer_list<Piece> message);
