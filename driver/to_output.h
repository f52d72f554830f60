// The forms that send the result to standard output: "zarozuv -" (standard
// input), "zarozuv - -" and "zarozuv in_file -". Only the result goes
// there; messages go to standard error, in the words of the one-file form,
// and the exit codes are the one-file form's. The result goes out only once
// every line is known to be kept whole, so that a refused line leaves
// standard output empty. Nothing appears in the current folder.
#pragma once

#include <string>

#include "format/rules.h"

// Returns the exit code.
int RunToOutput(const std::string& source, Rules rules);
