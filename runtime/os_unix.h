// Inside the Unix hosts of runtime/os.h, and for no other code. os_unix.cc
// defines every function of os.h that Linux and POSIX alone keep alike,
// and the helpers below; os_linux.cc (ZAROZUV_HOST=linux) or os_posix.cc
// (posix) defines the functions whose promise differs (RenameNoReplace,
// OnOneMount, CopyAccessAcl, CopyUserAttributes, CreateUnnamed,
// LinkUnnamed, NamesCannotChange, FileCannotChange, Exchange) and
// RandomBytes. Each system call stands in one of the three files.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "runtime/os.h"

namespace os::unix_host {

// The error number of the host's err for name: ENOENT names a missing file,
// unless the folder it lies in is missing.
int ErrorForName(int err, const char* name);
// The same for a call on two names, either of which may be the one whose
// folder is missing.
int ErrorForEitherName(int err, const char* from, const char* to);
FileId IdOf(const struct stat& st);
void CloseQuietly(int fd);
// The error of the call that just failed, after closing fd.
int FailClosing(int fd);
// The folder that name lies in: "." for a name without one.
std::string FolderOf(const char* name);

// An unnamed file in folder by way of a fresh name .zarozuv-XXXXXX: made
// owner-only, locked while it has the name, so that no other run takes it
// for a leftover, and removed at once; an interrupt meanwhile removes it.
// Before the first in a folder, the empty ones that runs which are gone
// left there are removed, those that no run holds. It can never take a
// name.
int CreateThroughFreshName(const char* folder, int* fd);

// Renames from to to, which must not exist, by a hard link, which fails
// when to exists, and then the removal of from; a kill between leaves both
// names. Where the filesystem makes no hard links, by a rename once nothing
// has the name to: a file made there in the moment between is replaced.
int RenameByLink(const char* from, const char* to);

// Fills size bytes at random; false where the host has none to give yet.
bool RandomBytes(unsigned char* bytes, size_t size);

}  // namespace os::unix_host
