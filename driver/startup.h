// Start-up: banner, arguments, and the three files of the run. Returns with
// InputFile open for reading and ResultFile and WorkFile open for writing;
// ends the run with its own message and exit code otherwise.
#pragma once

#include "driver/run_state.h"

inline constexpr const char kBanner[] = "MOX source code files formatter V1.01";
inline constexpr const char kNotice[] = "Lays out MOX assembler sources in fixed columns.";
inline constexpr const char kUsage[] = "Usage: ZAROZUV in_file [out_file]";

void StartUp(RunState* state, int argc, char** argv);
