// Names and what they refer to, for every form: how a path splits, the
// names a run derives from a source's (its backup, the waiting name of a
// result), whether two names are one entry or one file, whether a name
// still refers to a file as it was read, and the attributes a result takes
// from its source. Checks take a name and a file status; nothing here
// keeps state.
#pragma once

#include <string>
#include <string_view>

#include "runtime/os.h"

// The parts of a path; none is ever cut. The host's separators end the
// folder part (os::kPathSeparators): "/" only, ":" and "\" being characters
// of a name like any other, but on Windows "\" and ":" too.
struct PathParts {
  std::string directory;  // through the last separator
  std::string name;       // the rest up to its last "."; all of it when it has
                          // no dot or its only dot is its first character
  std::string extension;  // from that dot on, dot included, or empty
};

PathParts SplitPath(std::string_view path);

// The name under which an in-place run keeps the source: its directory
// part, its base name and ".BAK".
std::string BackupName(std::string_view source);

// The name under which a result waits to replace the file of name where it
// cannot take the name at once: hidden beside it, one for each file. The
// run that holds the file's lock owns it, and removes a leftover of a run
// that was killed.
std::string WaitingName(std::string_view name);

// A name's place: its folder's identity and its last part, the same for
// every way of spelling it.
struct Entry {
  os::FileId folder;
  std::string name;
  bool operator==(const Entry&) const = default;
  bool operator<(const Entry& other) const;
};
// False when the folder of path cannot be told.
bool EntryOf(std::string_view path, Entry* entry);

// Whether two names are one directory entry, however they are spelt (X.ASM
// and ./X.ASM, or a name and the same name through another path to its
// folder). A hard link or a symbolic link is an entry of its own.
bool NameOneEntry(const std::string& a, const std::string& b);

// What name itself is (a symbolic link not followed); *exists is false when
// there is nothing of that name, or it cannot be told.
os::FileStatus StatusOfNameItself(const std::string& name, bool* exists);
bool Exists(const std::string& name);

// Whether name (a symbolic link followed) is the file of identity id.
bool NamesFile(const std::string& name, const os::FileId& id);

// Whether name still refers to the file that was read, as it was read
// (read): an editor may have saved a new text meanwhile, which would
// otherwise become the backup, or be lost, while the old text took the name.
bool StillNames(const std::string& name, const os::FileStatus& read);

// Whether the file of name may be replaced: 0 for a regular file this user
// may open for reading and writing, else the error of that open (access
// denied for anything but a regular file). Anything else stays, and the
// rename that would replace it fails.
int MayBeReplaced(const std::string& name);

// Gives the result (of descriptor result) the attributes it keeps from the
// source: in place its owner and group where this user may give them (when
// the group cannot be kept, the group that the result has instead gets none
// of the source's group's permissions), its access ACL, its user.*
// attributes and the permission bits bits; otherwise only the bits.
// Returns the error of the step that failed, and which it was in *failed.
enum class AttributeStep { kAcl, kBits };
int CarryAttributes(int result, int source, bool in_place, unsigned bits, AttributeStep* failed);
