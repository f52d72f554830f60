#include "runtime/os.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "runtime/exit_status.h"

namespace os {

int ErrorFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case ENOENT: return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kPathNotFound;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EEXIST:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
    case EWOULDBLOCK:
    case ENOTEMPTY:
    case EMLINK:
    case ENXIO: return kAccessDenied;
    case EBADF: return kInvalidHandle;
    case ENOMEM: return kInsufficientMemory;
    case EINVAL: return kInvalidAccessCode;
    case EXDEV: return kNotSameDevice;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return kDiskFull;
    case EROFS: return kWriteProtected;
    case ENODEV: return kDriveNotReady;
    case EPIPE: return kWriteFault;
    default: return kGeneralFailure;  // EIO and every other
  }
}

namespace {

// ENOENT names a missing file, unless the directory it lies in is missing.
int ErrorForName(int err, const char* name) {
  if (err != ENOENT) return ErrorFromErrno(err);
  const char* slash = std::strrchr(name, '/');
  if (slash == nullptr || slash == name) return kFileNotFound;
  std::string directory(name, static_cast<size_t>(slash - name));
  struct stat st;
  if (stat(directory.c_str(), &st) != 0) return kPathNotFound;
  return kFileNotFound;
}

FileId IdOf(const struct stat& st) {
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

void CloseQuietly(int fd) {
  if (fd >= 0) close(fd);
}

// The error of the call that just failed, after closing fd.
int FailClosing(int fd) {
  int err = errno;
  CloseQuietly(fd);
  return ErrorFromErrno(err);
}

extern "C" void OnInterrupt(int) {
  _exit(kExitInterrupted);
}

}  // namespace

int OpenForReading(const char* name, int* fd) {
  int f = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (f < 0) return ErrorForName(errno, name);
  struct stat st;
  if (fstat(f, &st) != 0) return FailClosing(f);
  if (S_ISDIR(st.st_mode)) {
    CloseQuietly(f);
    return ErrorFromErrno(EISDIR);
  }
  // Reads from anything but a FIFO wait for their data as usual.
  if (!S_ISFIFO(st.st_mode) && fcntl(f, F_SETFL, fcntl(f, F_GETFL) & ~O_NONBLOCK) != 0) {
    return FailClosing(f);
  }
  *fd = f;
  return 0;
}

int KindOfOpen(int fd, FileKind* kind) {
  struct stat st;
  if (fstat(fd, &st) != 0) return ErrorFromErrno(errno);
  *kind = FileKind::kOther;
  if (S_ISREG(st.st_mode)) *kind = FileKind::kRegular;
  if (S_ISFIFO(st.st_mode)) *kind = FileKind::kFifo;
  return 0;
}

int WaitForWriter(int fd) {
  // A FIFO opened without waiting reports neither data nor a hang-up until
  // a writer has come, while a blocking read before that would find no
  // writer and end at once.
  struct pollfd wait = {fd, POLLIN, 0};
  while (poll(&wait, 1, -1) < 0) {
    if (errno != EINTR) return ErrorFromErrno(errno);
  }
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) return ErrorFromErrno(errno);
  return 0;
}

namespace {

// Removes a leftover file of name that no run holds: a regular file with
// no other name, locked here first as its run would hold it. Returns 0
// when the name may be tried again (the file is gone, or another took its
// place meanwhile), an error when the leftover is to stay.
int RemoveLeftover(const char* name) {
  int f = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (f < 0) return errno == ENOENT ? 0 : ErrorForName(errno, name);
  struct stat st;
  if (fstat(f, &st) != 0) return FailClosing(f);
  // Not a leftover of ours: a folder, a FIFO or a file with a second name.
  if (!S_ISREG(st.st_mode) || st.st_nlink > 1) {
    CloseQuietly(f);
    return kAccessDenied;
  }
  // Held by a run in progress: access denied.
  if (flock(f, LOCK_EX | LOCK_NB) != 0) return FailClosing(f);
  struct stat now;
  if (lstat(name, &now) != 0 || !(IdOf(now) == IdOf(st))) {
    CloseQuietly(f);
    return 0;
  }
  // Refused for another user's file in a sticky folder, for one.
  if (unlink(name) != 0) return FailClosing(f);
  CloseQuietly(f);
  return 0;
}

}  // namespace

int CreateLocked(const char* name, int* fd, int* lock_fd) {
  // Each attempt either makes the file or removes a leftover; another run
  // may remove or replace a file between its creation and its lock.
  constexpr int kAttempts = 8;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int f = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (f < 0) {
      if (errno != EEXIST) return ErrorForName(errno, name);
      int error = RemoveLeftover(name);
      if (error != 0) return error;
      continue;
    }
    // Locked by a run that took it for a leftover: it removes it.
    if (flock(f, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return FailClosing(f);
      CloseQuietly(f);
      continue;
    }
    struct stat st, now;
    if (fstat(f, &st) != 0) return FailClosing(f);
    if (lstat(name, &now) != 0 || !(IdOf(now) == IdOf(st))) {
      CloseQuietly(f);
      continue;
    }
    // The umask may have taken the owner's own bits away.
    if ((st.st_mode & 07777) != 0600 && fchmod(f, 0600) != 0) return FailClosing(f);
    int l = fcntl(f, F_DUPFD_CLOEXEC, 0);
    if (l < 0) return FailClosing(f);
    *fd = f;
    *lock_fd = l;
    return 0;
  }
  return kAccessDenied;
}

int ProbeForUpdate(const char* name, FileId* id) {
  int f = open(name, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (f < 0) return ErrorForName(errno, name);
  struct stat st;
  if (fstat(f, &st) != 0) return FailClosing(f);
  CloseQuietly(f);
  *id = IdOf(st);
  return 0;
}

namespace {

// Locks f and checks name against it; *locked tells whether f holds a lock.
int LockAndCheck(int f, const char* name, bool exclusive, bool* locked) {
  *locked = false;
  if (flock(f, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? kAccessDenied : 0;
  }
  *locked = true;
  struct stat st, now;
  if (fstat(f, &st) != 0 || stat(name, &now) != 0 || !(IdOf(st) == IdOf(now))) {
    return kAccessDenied;
  }
  return 0;
}

// Keeps f as *lock_fd when it holds a lock, else closes it.
int KeepLock(int f, const char* name, bool exclusive, int* lock_fd) {
  bool locked = false;
  int error = LockAndCheck(f, name, exclusive, &locked);
  if (error != 0 || !locked) {
    CloseQuietly(f);
    f = -1;
  }
  *lock_fd = f;
  return error;
}

}  // namespace

int LockOpen(int fd, const char* name, bool exclusive, int* lock_fd) {
  *lock_fd = -1;
  int f = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (f < 0) return ErrorFromErrno(errno);
  return KeepLock(f, name, exclusive, lock_fd);
}

int LockByName(const char* name, bool exclusive, int* lock_fd) {
  *lock_fd = -1;
  // Opening a device can act on it (a tape rewinds): only files are locked.
  struct stat st;
  if (stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  int f = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (f < 0) return 0;
  return KeepLock(f, name, exclusive, lock_fd);
}

int Read(int fd, char* buffer, size_t size, size_t* got) {
  for (;;) {
    ssize_t n = read(fd, buffer, size);
    if (n >= 0) {
      *got = static_cast<size_t>(n);
      return 0;
    }
    if (errno != EINTR) return ErrorFromErrno(errno);
  }
}

int WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrorFromErrno(errno);
    }
    if (n == 0) return kDiskFull;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

int Close(int fd) {
  if (close(fd) != 0 && errno != EINTR) return ErrorFromErrno(errno);
  return 0;
}

int Delete(const char* name) {
  if (unlink(name) != 0) return ErrorForName(errno, name);
  return 0;
}

int RenameNoReplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) {
    // Either name may be the one whose folder is missing.
    int error = ErrorForName(errno, to);
    return error == kFileNotFound ? ErrorForName(errno, from) : error;
  }
  // The filesystem lacks the flag: a hard link also fails when the new name
  // exists, and the old name is removed only once the new one is in place.
  if (link(from, to) != 0) return ErrorForName(errno, to);
  if (unlink(from) != 0) return ErrorForName(errno, from);
  return 0;
}

int IdentityOfName(const char* name, FileId* id, bool* exists) {
  struct stat st;
  if (stat(name, &st) != 0) {
    *exists = false;
    return (errno == ENOENT || errno == ENOTDIR) ? 0 : ErrorFromErrno(errno);
  }
  *exists = true;
  *id = IdOf(st);
  return 0;
}

int IdentityOfOpen(int fd, FileId* id) {
  struct stat st;
  if (fstat(fd, &st) != 0) return ErrorFromErrno(errno);
  *id = IdOf(st);
  return 0;
}

namespace {

std::string FolderOf(const char* name) {
  const char* slash = std::strrchr(name, '/');
  return slash == nullptr ? "." : slash == name ? "/" : std::string(name, slash);
}

struct Mount {
  bool has_id = false;  // the host told the mount, not only the filesystem
  uint64_t id = 0;
  uint64_t device = 0;
};

int MountOfFolderOf(const char* name, Mount* mount) {
  std::string folder = FolderOf(name);
  struct statx stx;
  if (statx(AT_FDCWD, folder.c_str(), 0, STATX_MNT_ID, &stx) == 0) {
    // No mount has the id 0, which an emulator (qemu-user) may give while
    // it claims to tell the mount.
    mount->has_id = (stx.stx_mask & STATX_MNT_ID) != 0 && stx.stx_mnt_id != 0;
    mount->id = stx.stx_mnt_id;
    mount->device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
  } else {
    if (errno != ENOSYS) return ErrorForName(errno, folder.c_str());
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) return ErrorForName(errno, folder.c_str());
    mount->device = static_cast<uint64_t>(st.st_dev);
  }
  if (!mount->has_id) {
    // The mount a file handle names, where statx tells none; nothing on a
    // filesystem that has no file handles.
    alignas(struct file_handle) unsigned char storage[sizeof(struct file_handle) + MAX_HANDLE_SZ];
    auto* handle = reinterpret_cast<struct file_handle*>(storage);
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mount_id = 0;
    if (name_to_handle_at(AT_FDCWD, folder.c_str(), handle, &mount_id, 0) == 0) {
      mount->has_id = true;
      mount->id = static_cast<uint64_t>(mount_id);
    }
  }
  return 0;
}

}  // namespace

int OnOneMount(const char* from, const char* to, bool* same) {
  Mount a, b;
  int error = MountOfFolderOf(from, &a);
  if (error == 0) error = MountOfFolderOf(to, &b);
  if (error != 0) return error;
  // A rename between two mounts of one filesystem (a bind mount) fails too.
  *same = a.device == b.device && (!a.has_id || !b.has_id || a.id == b.id);
  return 0;
}

int PermissionBits(int fd, unsigned* bits) {
  struct stat st;
  if (fstat(fd, &st) != 0) return ErrorFromErrno(errno);
  *bits = static_cast<unsigned>(st.st_mode & 0777);
  return 0;
}

int SetPermissionBits(int fd, unsigned bits) {
  if (fchmod(fd, static_cast<mode_t>(bits & 0777)) != 0) return ErrorFromErrno(errno);
  return 0;
}

void TakeOwnerOf(int fd, int from) {
  struct stat st;
  if (fstat(from, &st) != 0) return;
  if (fchown(fd, st.st_uid, st.st_gid) == 0) return;
  if (fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) return;
}

unsigned NewFileBits() {
  mode_t mask = umask(0);
  umask(mask);
  return static_cast<unsigned>(0666 & ~mask);
}

void InstallSignalHandling() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

void Exit(int code) {
  _exit(code);
}

}  // namespace os
