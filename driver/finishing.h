// Finishing: statistics, removal of the work file, backup and save.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "driver/run_state.h"
#include "runtime/os.h"
#include "runtime/failure.h"
#include "runtime/text_file.h"

// The parts of a path; none is ever cut. Only "/" separates folders: ":"
// and "\" are characters of a name like any other.
struct PathParts {
  std::string directory;  // through the last "/"
  std::string name;       // the rest up to its last "."; all of it when it has
                          // no dot or its only dot is its first character
  std::string extension;  // from that dot on, dot included, or empty
};

PathParts SplitPath(std::string_view path);

// The name under which an in-place run keeps the source: its directory
// part, its base name and ".BAK".
std::string BackupName(std::string_view source);

// Puts the closed file under new_name, replacing a regular file of that name
// that can be opened for reading and writing; anything else is left alone,
// so the rename fails and ends the run. A file whose own name already is
// new_name (no link followed) has nothing to replace. The caller has made
// sure that the rename does not cross to another mount, where it would fail
// after the delete.
void ReplaceByRename(TextFile* file, std::string_view new_name, uint16_t site);

// Ends the run with the message of an anticipated failure, written
// unchecked, and exit_code.
[[noreturn]] void Refuse(std::initializer_list<Piece> message, int exit_code);
// The refusal of a file that another run holds.
[[noreturn]] void RefuseHeld(std::string_view name);

// Whether the source's name still refers to the file that was read, as it
// was read (state.Source): an editor may have saved a new text meanwhile,
// which would otherwise become the backup, or be lost, while the old text
// took the name.
bool SourceIsAsItWasRead(const RunState& state);

// Gives the result (of descriptor result) the attributes it keeps from the
// source: in place its owner and group where this user may give them (when
// the group cannot be kept, the group that the result has instead gets none
// of the source's group's permissions), its access ACL, its user.*
// attributes and the permission bits bits; otherwise only the bits.
// Returns the error of the step that failed, and which it was in *failed.
enum class AttributeStep { kAcl, kBits };
int CarryAttributes(int result, int source, bool in_place, unsigned bits, AttributeStep* failed);

// Whether name (a symbolic link followed) is the file of identity id.
bool NamesFile(const std::string& name, const os::FileId& id);

// Whether the file of name may be replaced: 0 for a regular file this user
// may open for reading and writing, else the error of that open (access
// denied for anything but a regular file). Anything else stays, and the
// rename that would replace it fails.
int MayBeReplaced(const std::string& name);

// Prints the statistics, removes the work file and puts the result in place.
void Finish(RunState* state);
