// The forms that send the result to standard output: "zarozuv -" (standard
// input), "zarozuv - -" and "zarozuv in_file -". Only the result goes
// there; messages go to standard error as "NAME:LINE: message" or "NAME:
// message", NAME the in_file, or for standard input the name given by
// --stdin-filename, else "-"; the exit codes are the one-file form's. The
// result goes out only once every line is known to be kept whole, so that
// a refused line leaves standard output empty. Nothing appears in the
// current folder.
#pragma once

#include "driver/options.h"

// Returns the exit code.
int RunToOutput(const Options& options);
