// Many files at once: --check and --in-place. Each file is a job
// (driver/job.h) on one of several threads; what a job found is told in the
// order the files were given, names of changed files on standard output
// (one per line, LF-ended, as given), problems on standard error.
#pragma once

#include "driver/options.h"

// Returns the exit code: for a check 0 when no file would change, 1 when
// some would, 2 when some could not be checked; in place 0, or 2 when some
// file could not be formatted.
int RunBatch(const Options& options);
