// Start-up of the one-file form: banner, arguments, and the three files of
// the run. Returns with InputFile open for reading and ResultFile and
// WorkFile open for writing, or with the problem that ends the run.
#pragma once

#include "driver/options.h"
#include "driver/run_state.h"
#include "driver/status.h"

inline constexpr const char kBanner[] = "MOX source code files formatter V1.01";
inline constexpr const char kNotice[] = "Lays out MOX assembler sources in fixed columns.";
inline constexpr const char kUsage[] = "Usage: ZAROZUV in_file [out_file]";

// The names the command line gave are options.files, in_file first; the
// rules are those of the source's settings, or of options where it names
// them (driver/settings.h).
Status StartUp(RunState* state, const Options& options);
