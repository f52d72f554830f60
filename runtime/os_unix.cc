// What the two Unix hosts of runtime/os.h share: every function whose
// promise is the same on Linux and under POSIX alone, by POSIX calls and
// flock (which Linux, macOS and the BSDs have alike), and the helpers that
// os_linux.cc and os_posix.cc build on (runtime/os_unix.h).
#include "runtime/os_unix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "runtime/exit_status.h"
#include "runtime/interrupts.h"
#include "runtime/os.h"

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

namespace unix_host {

int ErrorForName(int err, const char* name) {
  if (err != ENOENT) return ErrorFromErrno(err);
  const char* slash = std::strrchr(name, '/');
  if (slash == nullptr || slash == name) return kFileNotFound;
  std::string directory(name, static_cast<size_t>(slash - name));
  struct stat st;
  if (stat(directory.c_str(), &st) != 0) return kPathNotFound;
  return kFileNotFound;
}

int ErrorForEitherName(int err, const char* from, const char* to) {
  const int error = ErrorForName(err, to);
  return error == kFileNotFound ? ErrorForName(err, from) : error;
}

FileId IdOf(const struct stat& st) {
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

void CloseQuietly(int fd) {
  if (fd >= 0) close(fd);
}

int FailClosing(int fd) {
  int err = errno;
  CloseQuietly(fd);
  return ErrorFromErrno(err);
}

std::string FolderOf(const char* name) {
  const char* slash = std::strrchr(name, '/');
  return slash == nullptr ? "." : slash == name ? "/" : std::string(name, slash);
}

int RenameByLink(const char* from, const char* to) {
  if (link(from, to) == 0) return unlink(from) == 0 ? 0 : ErrorForName(errno, from);
  const int err = errno;
  if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP) return ErrorForEitherName(err, from, to);
  // No hard links here (FAT, exFAT): renamed once nothing has the name.
  struct stat st;
  if (lstat(to, &st) == 0) return ErrorFromErrno(EEXIST);
  if (errno != ENOENT) return ErrorForName(errno, to);
  return rename(from, to) == 0 ? 0 : ErrorForName(errno, to);
}

}  // namespace unix_host

using namespace unix_host;

namespace {

FileKind KindOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return FileKind::kRegular;
  if (S_ISFIFO(st.st_mode)) return FileKind::kFifo;
  if (S_ISDIR(st.st_mode)) return FileKind::kDirectory;
  if (S_ISLNK(st.st_mode)) return FileKind::kLink;
  return FileKind::kOther;
}

FileStatus StatusOf(const struct stat& st) {
  FileStatus status;
  status.id = IdOf(st);
  status.kind = KindOf(st);
  status.links = static_cast<uint64_t>(st.st_nlink);
  status.size = static_cast<uint64_t>(st.st_size);
#ifdef __APPLE__
  const struct timespec& modified = st.st_mtimespec;
#else
  const struct timespec& modified = st.st_mtim;
#endif
  status.modified_ns = static_cast<int64_t>(modified.tv_sec) * 1000000000 + modified.tv_nsec;
  return status;
}

int ExitCodeFor(int signal_number) {
  return signal_number == SIGINT ? kExitInterrupted : 128 + signal_number;
}

// Async-signal-safe, as unlink is.
void UnlinkName(const char* name) {
  unlink(name);
}

extern "C" void OnInterrupt(int signal_number) {
  if (interrupts::Pend(ExitCodeFor(signal_number))) EndAtInterrupt();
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

int StatusOfOpen(int fd, FileStatus* status) {
  struct stat st;
  if (fstat(fd, &st) != 0) return ErrorFromErrno(errno);
  *status = StatusOf(st);
  return 0;
}

int StatusOfName(const char* name, bool follow, FileStatus* status, bool* exists) {
  struct stat st;
  if ((follow ? stat(name, &st) : lstat(name, &st)) != 0) {
    *exists = false;
    return (errno == ENOENT || errno == ENOTDIR) ? 0 : ErrorFromErrno(errno);
  }
  *exists = true;
  *status = StatusOf(st);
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

int RemoveUnheld(const char* name) {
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

int CreateLocked(const char* name, int* fd, int* lock_fd) {
  // Each attempt either makes the file or removes a leftover; another run
  // may remove or replace a file between its creation and its lock.
  constexpr int kAttempts = 8;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int f = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (f < 0) {
      if (errno != EEXIST) return ErrorForName(errno, name);
      int error = RemoveUnheld(name);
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
  // Opening a device can act on it, and a FIFO is no file to replace.
  struct stat st;
  if (stat(name, &st) != 0) return ErrorForName(errno, name);
  if (!S_ISREG(st.st_mode)) return kAccessDenied;
  int f = open(name, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (f < 0) return ErrorForName(errno, name);
  if (fstat(f, &st) != 0) return FailClosing(f);
  CloseQuietly(f);
  *id = IdOf(st);
  return 0;
}

int Duplicate(int fd, int* copy) {
  int f = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (f < 0) return ErrorFromErrno(errno);
  *copy = f;
  return 0;
}

namespace {

// Locks f and checks name (links followed or not) against it; *locked
// tells whether f holds a lock.
int LockAndCheck(int f, const char* name, bool exclusive, bool follow, bool* locked) {
  *locked = false;
  if (flock(f, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? kAccessDenied : 0;
  }
  *locked = true;
  struct stat st, now;
  if (fstat(f, &st) != 0 || (follow ? stat(name, &now) : lstat(name, &now)) != 0 ||
      !(IdOf(st) == IdOf(now))) {
    return kAccessDenied;
  }
  return 0;
}

// Keeps f as *lock_fd when it holds a lock, else closes it.
int KeepLock(int f, const char* name, bool exclusive, bool follow, int* lock_fd) {
  bool locked = false;
  int error = LockAndCheck(f, name, exclusive, follow, &locked);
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
  int f = -1;
  int error = Duplicate(fd, &f);
  if (error != 0) return error;
  return KeepLock(f, name, exclusive, true, lock_fd);
}

int LockByName(const char* name, bool exclusive, int* lock_fd) {
  *lock_fd = -1;
  // Opening a device can act on it (a tape rewinds): only files are locked.
  struct stat st;
  if (lstat(name, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  int f = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (f < 0) return 0;
  return KeepLock(f, name, exclusive, false, lock_fd);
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

int IdentityOfOpen(int fd, FileId* id) {
  struct stat st;
  if (fstat(fd, &st) != 0) return ErrorFromErrno(errno);
  *id = IdOf(st);
  return 0;
}

int IdentityOfFolderOf(const char* name, FileId* id) {
  std::string folder = FolderOf(name);
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) return ErrorForName(errno, folder.c_str());
  *id = IdOf(st);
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

void TakeOwnerOf(int fd, int from, bool* group_kept) {
  *group_kept = false;
  struct stat st, now;
  if (fstat(from, &st) != 0) return;
  if (fchown(fd, st.st_uid, st.st_gid) != 0) fchown(fd, static_cast<uid_t>(-1), st.st_gid);
  *group_kept = fstat(fd, &now) == 0 && now.st_gid == st.st_gid;
}

unsigned NewFileBits(unsigned asked) {
  mode_t mask = umask(0);
  umask(mask);
  return asked & 0777 & ~static_cast<unsigned>(mask);
}

bool IsTerminal(int fd) {
  return isatty(fd) == 1;
}

namespace {

constexpr char kFreshPrefix[] = ".zarozuv-";
constexpr size_t kFreshPrefixSize = sizeof kFreshPrefix - 1;
constexpr size_t kFreshLetters = 6;

// Whether a name in a folder is of the form a fresh name takes.
bool IsFreshName(const char* name) {
  if (std::strncmp(name, kFreshPrefix, kFreshPrefixSize) != 0) return false;
  size_t letters = 0;
  for (const char* p = name + kFreshPrefixSize; *p != '\0'; ++p, ++letters) {
    const char c = *p;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return letters == kFreshLetters;
}

// Removes the fresh names that runs which are gone left in folder (killed
// between making one and removing it): only empty files that no run holds,
// and each folder once in a process.
void RemoveFreshLeftovers(const char* folder) {
  static std::mutex mutex;
  static std::set<std::pair<dev_t, ino_t>> done;
  struct stat st;
  if (stat(folder, &st) != 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!done.emplace(st.st_dev, st.st_ino).second) return;
  }
  DIR* dir = opendir(folder);
  if (dir == nullptr) return;
  while (const struct dirent* entry = readdir(dir)) {
    if (!IsFreshName(entry->d_name)) continue;
    const std::string name = std::string(folder) + "/" + entry->d_name;
    struct stat left;
    if (lstat(name.c_str(), &left) == 0 && S_ISREG(left.st_mode) && left.st_size == 0) {
      RemoveUnheld(name.c_str());
    }
  }
  closedir(dir);
}

// Six letters of a fresh name, at random.
std::string FreshLetters() {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[kFreshLetters];
  if (!RandomBytes(random, sizeof random)) {
    // No entropy yet: the time, the process and a count of the names drawn
    // tell runs and threads apart.
    static std::atomic<uint64_t> drawn{0};
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t seed = static_cast<uint64_t>(now.tv_nsec) ^ static_cast<uint64_t>(getpid()) << 32 ^
                    (drawn.fetch_add(1) + 1) * 0x9E3779B97F4A7C15u;
    for (unsigned char& c : random) c = static_cast<unsigned char>(seed >>= 5);
  }
  std::string letters;
  for (unsigned char c : random) letters += kLetters[c % (sizeof kLetters - 1)];
  return letters;
}

// CreateNamedWork's steps: the host's error of the one that failed, or 0.
int MakeNamedWork(const char* name, int* fd, int* ticket) {
  // Known before the file is, so that no interrupt comes between.
  *ticket = RemoveAtInterrupt(name);
  int f = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  int err = f < 0 ? errno : 0;
  // The umask may have taken the owner's own bits away; a filesystem that
  // keeps no locks holds none.
  if (err == 0 && (fchmod(f, 0600) != 0 || (flock(f, LOCK_EX | LOCK_NB) != 0 && errno != ENOLCK))) {
    err = errno;
    CloseQuietly(f);
    unlink(name);
  }
  if (err != 0) {
    ForgetAtInterrupt(*ticket);
    *ticket = -1;
    return err;
  }
  *fd = f;
  return 0;
}

}  // namespace

int unix_host::CreateThroughFreshName(const char* folder, int* fd) {
  RemoveFreshLeftovers(folder);
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string name = std::string(folder) + "/" + kFreshPrefix + FreshLetters();
    int f = -1;
    int ticket = -1;
    int err = MakeNamedWork(name.c_str(), &f, &ticket);
    if (err == EEXIST) continue;
    if (err == 0 && unlink(name.c_str()) != 0 && errno != ENOENT) {
      err = errno;
      CloseQuietly(f);
    }
    ForgetAtInterrupt(ticket);
    if (err != 0) return ErrorForName(err, folder);
    *fd = f;
    return 0;
  }
  return kAccessDenied;
}

int CreateNamedWork(const char* name, int* fd, int* ticket) {
  int err = MakeNamedWork(name, fd, ticket);
  return err == 0 ? 0 : ErrorForName(err, name);
}

int LinkName(const char* from, const char* to) {
  if (link(from, to) == 0) return 0;
  const int err = errno;
  // The BSDs say so of a filesystem that makes none.
  if (err == ENOTSUP || err == EOPNOTSUPP) return kInvalidFunction;
  if (err == EPERM) {
    // Linux says EPERM. Its rules (fs.protected_hardlinks) refuse no owner
    // and no root a link of a regular file, and a file's flags are told
    // apart where the host tells them: what is left is a filesystem that
    // makes none.
    struct stat st;
    bool fixed = false;
    if (lstat(from, &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_uid == geteuid() || geteuid() == 0) && NamesCannotChange(from, &fixed) == 0 &&
        !fixed) {
      return kInvalidFunction;
    }
  }
  return ErrorForName(err, to);
}

int RenameReplace(const char* from, const char* to) {
  if (rename(from, to) != 0) return ErrorForName(errno, to);
  return 0;
}

int ReadAt(int fd, char* buffer, size_t size, uint64_t offset, size_t* got) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrorFromErrno(errno);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  *got = done;
  return 0;
}

int Rewind(int fd) {
  if (lseek(fd, 0, SEEK_SET) != 0) return ErrorFromErrno(errno);
  return 0;
}

std::string CurrentFolder() {
  std::string path(256, '\0');
  while (getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE) return "";
    path.resize(path.size() * 2);
  }
  path.resize(std::strlen(path.c_str()));
  return path;
}

int ReplaceWithFile(const char*, const char*, const char*) {
  return kInvalidFunction;  // no such call: kReplaceCall is false
}

int ReadyToRename(const char*) {
  return 0;  // a rename waits for no reader or writer
}

std::string CaseFolded(std::string_view name) {
  // Which other letters a folder folds (macOS's, a casefold ext4 folder's)
  // is the filesystem's to say: every byte past ASCII folds alike here,
  // which may take two names for one but never one for two.
  std::string folded(name);
  for (char& c : folded) {
    const unsigned char u = static_cast<unsigned char>(c);
    c = u >= 0x80 ? '\x80' : u >= 'a' && u <= 'z' ? static_cast<char>(u - 'a' + 'A') : c;
  }
  return folded;
}

std::string TemporaryFolder() {
  const char* tmpdir = getenv(kTemporaryFolderVariable);
  struct stat st;
  if (tmpdir != nullptr && tmpdir[0] == '/' && stat(tmpdir, &st) == 0 && S_ISDIR(st.st_mode)) {
    return tmpdir;
  }
  return "/tmp";
}

bool MayWriteIn(const char* folder) {
  return faccessat(AT_FDCWD, folder, W_OK | X_OK, AT_EACCESS) == 0;
}

void KeepStandardDescriptorsTaken() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int f = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (f >= 0 && f != fd) {
      dup2(f, fd);
      close(f);
    }
  }
}

int LockItself(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return ErrorFromErrno(errno);
  return 0;
}

unsigned OnlineProcessors() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n < 1 ? 1 : static_cast<unsigned>(n);
}

namespace {

void Handle(int signal_number) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

void InstallSignalHandling() {
  Handle(SIGINT);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

void InstallHeldSignalHandling() {
  InstallSignalHandling();
  Handle(SIGTERM);
  Handle(SIGHUP);
}

[[noreturn]] void EndAtInterrupt() {
  interrupts::ForEachName(UnlinkName);
  _exit(interrupts::PendingExit());
}

}  // namespace os
