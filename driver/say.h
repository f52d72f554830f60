// The one writer of the forms' own lines on standard error and standard
// output (messages, the names of changed files, --help): each line goes out
// whole in one write, ended by LF. On a terminal its control characters
// (0x00 to 0x1F and 0x7F, which a terminal would act on) are shown as \xHH;
// into a file or a pipe they go as they are.
#pragma once

#include <string_view>

void SayOnError(std::string_view line);
// False when standard output cannot be written.
bool SayOnOutput(std::string_view line);
