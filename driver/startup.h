// Start-up of the one-file form: banner, arguments, and the three files of
// the run. Returns with InputFile open for reading and ResultFile and
// WorkFile open for writing, or with the problem that ends the run.
#pragma once

#include <string>
#include <vector>

#include "driver/run_state.h"
#include "driver/status.h"

inline constexpr const char kBanner[] = "MOX source code files formatter V1.01";
inline constexpr const char kNotice[] = "Lays out MOX assembler sources in fixed columns.";
inline constexpr const char kUsage[] = "Usage: ZAROZUV in_file [out_file]";

// files: the names the command line gave, in_file first.
Status StartUp(RunState* state, const std::vector<std::string>& files);
