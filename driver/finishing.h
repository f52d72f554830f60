// Finishing of the one-file form: statistics, removal of the work file,
// backup and save.
#pragma once

#include <cstdint>
#include <string_view>

#include "driver/run_state.h"
#include "driver/status.h"
#include "runtime/text_file.h"

// Puts the closed file under new_name, replacing a regular file of that name
// that can be opened for reading and writing; anything else is left alone,
// so the rename fails. A file whose own name already is new_name (no link
// followed) has nothing to replace. The caller has made sure that the
// rename does not cross to another mount, where it would fail after the
// delete. Fails at site.
Status ReplaceByRename(TextFile* file, std::string_view new_name, uint16_t site);

// Prints the statistics, removes the work file and puts the result in place.
Status Finish(RunState* state);
