// Finishing: statistics, removal of the work file, backup and save.
#pragma once

#include <string>
#include <string_view>

#include "driver/run_state.h"
#include "runtime/failure.h"
#include "runtime/text_file.h"

struct PathParts {
  std::string directory;  // through the last "\", ":" or "/"; not cut
  std::string name;       // up to the first "." after it; at most 8 characters
  std::string extension;  // the rest, dot included; at most 4 characters
};

PathParts SplitPath(std::string_view path);

// The name under which an in-place run keeps the source: its directory
// part, its base name and ".BAK".
std::string BackupName(std::string_view source);

// Puts the closed file under new_name, replacing a file of that name that
// can be opened for reading and writing; one that cannot be, or one in a folder on
// another filesystem, is left alone, so the rename fails and ends the run.
void ReplaceByRename(TextFile* file, std::string_view new_name, uint16_t site);

// Prints the statistics, removes the work file and puts the result in place.
void Finish(RunState* state);
