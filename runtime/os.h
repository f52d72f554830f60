// The one thin layer over the host's file services and process control.
// No other code calls POSIX. Every operation returns an error number in
// DOS numbering, which the failure report shows (0 for success; 2 file not
// found, 5 access denied, ...), not the host's errno; ErrorFromErrno is the
// single place where host error codes are translated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace os {

// The error numbers that the program names.
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kInvalidHandle = 6;
inline constexpr int kInsufficientMemory = 8;
inline constexpr int kInvalidAccessCode = 12;
inline constexpr int kNotSameDevice = 17;
inline constexpr int kDiskFull = 101;        // a write stored fewer bytes
inline constexpr int kWriteProtected = 150;  // 150 + device error 0
inline constexpr int kDriveNotReady = 152;   // 150 + device error 2
inline constexpr int kWriteFault = 160;      // 150 + device error 10
inline constexpr int kGeneralFailure = 162;  // 150 + device error 12

inline constexpr int kStandardOutput = 1;

int ErrorFromErrno(int err);

struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// Opens an existing file read-only, without waiting: a FIFO opens at once,
// whether or not it has a writer, and stays non-blocking until
// WaitForWriter. A directory is refused (access denied).
int OpenForReading(const char* name, int* fd);

enum class FileKind { kRegular, kFifo, kOther };
int KindOfOpen(int fd, FileKind* kind);

// For a FIFO from OpenForReading: waits until a writer has opened it and
// written or gone, then makes reads wait for data, so that the text of its
// writer is read whole whether the writer came before this call or after.
int WaitForWriter(int fd);

// Creates name afresh as a private work file (never through a symbolic
// link, owner-only permission bits) and takes an exclusive advisory lock on
// it without waiting. A leftover file of that name is removed first, but
// only a regular file with no other name that no run holds locked; any
// other (a link, a folder, a second name, the file of a run in progress,
// one this user may not remove) stays, and the creation fails. *lock_fd
// holds the lock until it is closed with Close, independently of *fd.
int CreateLocked(const char* name, int* fd, int* lock_fd);

// Whether name is an existing file that can be opened for reading and
// writing: 0 when it can, with *id its identity, or the error of the open.
// Nothing is read or written and nothing stays open.
int ProbeForUpdate(const char* name, FileId* id);

// Takes an advisory lock (flock), shared or exclusive, without waiting, on
// the file that fd has open, and holds it on a duplicate descriptor *lock_fd
// until that is closed or the process ends, whatever becomes of fd; then
// checks that name still refers to that file. Access denied when another
// holds a lock in the way or name now refers to another file. On a
// filesystem that keeps no such locks, 0 with *lock_fd -1.
int LockOpen(int fd, const char* name, bool exclusive, int* lock_fd);
// The same for the file of name, opened for reading only to be locked.
// Nothing is locked (0, *lock_fd -1) when name is not a regular file or it
// cannot be opened.
int LockByName(const char* name, bool exclusive, int* lock_fd);

// Reads up to size bytes; *got is 0 only at the end of the file.
int Read(int fd, char* buffer, size_t size, size_t* got);

// Writes all of size bytes, or fails.
int WriteAll(int fd, const char* data, size_t size);

int Close(int fd);
int Delete(const char* name);

// Renames, failing when a file named to already exists.
int RenameNoReplace(const char* from, const char* to);

// *exists is false (and 0 returned) when nothing has that name.
int IdentityOfName(const char* name, FileId* id, bool* exists);
int IdentityOfOpen(int fd, FileId* id);
// Whether a rename can take the file named from to the name to: *same is
// true when the folders of the two names ("." for a name without one) lie
// on one mount, or on one filesystem where the host tells no mounts apart.
int OnOneMount(const char* from, const char* to, bool* same);

// Gives the file of fd the owner and group of the file of from, or only
// its group, as far as this user may; a refusal is no failure.
void TakeOwnerOf(int fd, int from);

int PermissionBits(int fd, unsigned* bits);
int SetPermissionBits(int fd, unsigned bits);
// The permission bits a newly created file gets: 0666 less the umask.
unsigned NewFileBits();

// Keyboard interrupt ends the process at once with exit code 255; a closed
// pipe or an exceeded file-size limit makes writes fail instead of killing.
void InstallSignalHandling();

[[noreturn]] void Exit(int code);

}  // namespace os
