// The POSIX host (macOS and the BSDs; on Linux too, for its tests): the
// functions of runtime/os.h whose Linux calls POSIX lacks, by POSIX calls
// alone. No file is ever unnamed from its making: a work file has a fresh
// name for a moment, and a result can take no name of its own, so the
// forms beyond the one-file form copy it under a waiting name. No two
// names are swapped: the backup is linked first and the result renamed
// over the file. A rename without replacing is a hard link and a removal.
// Mounts are told apart by device numbers alone; no ACL and no extended
// attribute is carried. File flags are told where stat tells them.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/os.h"
#include "runtime/os_unix.h"

namespace os {

using namespace unix_host;

int RenameNoReplace(const char* from, const char* to) {
  return RenameByLink(from, to);
}

int OnOneMount(const char* from, const char* to, bool* same) {
  // Other filesystems and btrfs subvolumes have device numbers of their
  // own; two mounts of one filesystem (a bind mount, nullfs) share one.
  FileId a, b;
  int error = IdentityOfFolderOf(from, &a);
  if (error == 0) error = IdentityOfFolderOf(to, &b);
  if (error != 0) return error;
  *same = a.device == b.device;
  return 0;
}

int CopyAccessAcl(int, int, bool, bool* carried) {
  *carried = false;
  return 0;
}

void CopyUserAttributes(int, int) {}

int CreateUnnamed(const char* folder, int* fd, bool* linkable) {
  *linkable = false;
  return CreateThroughFreshName(folder, fd);
}

int LinkUnnamed(int, const char*) {
  return kInvalidFunction;
}

namespace {

// Whether a file's flags keep its names from changing, where stat tells
// them: st_flags of macOS and the BSDs (chflags uappnd, uchg, sappnd,
// schg). Elsewhere no flag is told.
bool Fixed([[maybe_unused]] const struct stat& st) {
#if defined(UF_APPEND) && defined(UF_IMMUTABLE) && defined(SF_APPEND) && defined(SF_IMMUTABLE)
  return (st.st_flags & (UF_APPEND | UF_IMMUTABLE | SF_APPEND | SF_IMMUTABLE)) != 0;
#else
  return false;
#endif
}

}  // namespace

int NamesCannotChange(const char* name, bool* fixed) {
  *fixed = false;
  struct stat st;
  if (lstat(name, &st) != 0) return ErrorForName(errno, name);
  *fixed = Fixed(st);
  return 0;
}

int FileCannotChange(int fd, bool* fixed) {
  *fixed = false;
  struct stat st;
  if (fstat(fd, &st) != 0) return ErrorFromErrno(errno);
  *fixed = Fixed(st);
  return 0;
}

int Exchange(const char*, const char*) {
  return kInvalidFunction;
}

namespace unix_host {

bool RandomBytes(unsigned char* bytes, size_t size) {
  int f = open("/dev/urandom", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (f < 0) return false;
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(f, bytes + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(f);
  return got == size;
}

}  // namespace unix_host

}  // namespace os
