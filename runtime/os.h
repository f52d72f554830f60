// The one thin layer over the host's file services and process control.
// No other code calls POSIX. Every operation returns an error number in
// DOS numbering, which the failure report shows (0 for success; 2 file not
// found, 5 access denied, ...), not the host's errno; ErrorFromErrno is the
// single place where host error codes are translated (ErrorFromWin32 on
// Windows, whose layer is runtime/os_win32.cc).
//
// On Windows a descriptor is the layer's own number for a handle of the
// system's (0 to 2 the standard ones); an advisory lock is a LockFileEx lock
// of a byte far past any text, which no reader meets; an unnamed work file
// has a fresh hidden name that the system deletes when the file is closed,
// by a kill too, and can never take another (linkable false); no two names
// are swapped (Exchange: invalid function); a new file takes the ACL its
// folder gives, there being no owner-only bits; the temporary folder is the
// system's (TMP, else TEMP, else the user's own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace os {

// The error numbers that the program names.
inline constexpr int kInvalidFunction = 1;  // the filesystem cannot do it
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kInvalidHandle = 6;
inline constexpr int kInsufficientMemory = 8;
inline constexpr int kInvalidAccessCode = 12;
inline constexpr int kNotSameDevice = 17;
// Open in another program that does not share it (all of reading,
// writing and deletion).
inline constexpr int kSharingViolation = 32;
inline constexpr int kDiskFull = 101;        // a write stored fewer bytes
inline constexpr int kWriteProtected = 150;  // 150 + device error 0
inline constexpr int kDriveNotReady = 152;   // 150 + device error 2
inline constexpr int kWriteFault = 160;      // 150 + device error 10
inline constexpr int kGeneralFailure = 162;  // 150 + device error 12

inline constexpr int kStandardOutput = 1;

#if defined(ZAROZUV_HOST_WINDOWS)
int ErrorFromWin32(unsigned long code);  // GetLastError()'s

// Names are UTF-8 inside the program and UTF-16 at the system's calls; each
// goes both ways whole, an unpaired surrogate of a Windows name included
// (as WTF-8 carries it). Bytes that are no UTF-8 (a list of names may hold
// any) become "|", which no Windows call takes in a file name.
std::string NameFromWide(std::wstring_view wide);
std::wstring WideFromName(std::string_view name);

// What ends the folder part of a path: "/", "\", and the ":" of a drive
// (C:X.ASM is X.ASM in drive C's current folder).
inline constexpr std::string_view kPathSeparators = "/\\:";
// The variable that names the temporary folder (TemporaryFolder).
inline constexpr char kTemporaryFolderVariable[] = "TMP";
// In place the system's replace call (ReplaceWithFile) puts a result in
// place, which keeps the file's ACL and attributes.
inline constexpr bool kReplaceCall = true;
#else
int ErrorFromErrno(int err);

// What ends the folder part of a path.
inline constexpr std::string_view kPathSeparators = "/";
// The variable that names the temporary folder (TemporaryFolder).
inline constexpr char kTemporaryFolderVariable[] = "TMPDIR";
// No replace call: a result is put in place by renames (Exchange,
// RenameNoReplace) and its attributes carried by the program.
inline constexpr bool kReplaceCall = false;
#endif

struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// Opens an existing file read-only, without waiting: a FIFO opens at once,
// whether or not it has a writer, and stays non-blocking until
// WaitForWriter. A directory is refused (access denied).
int OpenForReading(const char* name, int* fd);

// kOther: a device or a socket.
enum class FileKind { kRegular, kFifo, kDirectory, kLink, kOther };

// What the host tells of a file.
struct FileStatus {
  FileId id;
  FileKind kind = FileKind::kOther;
  uint64_t links = 0;  // how many names it has
  uint64_t size = 0;
  int64_t modified_ns = 0;  // when its content last changed
};
int StatusOfOpen(int fd, FileStatus* status);
// The file of name, or with follow false the name itself: a symbolic link
// is then a file of its own (kLink). *exists is false (and 0 returned) when
// nothing has that name.
int StatusOfName(const char* name, bool follow, FileStatus* status, bool* exists);
// The identity of the folder that name lies in ("." for a name without one).
int IdentityOfFolderOf(const char* name, FileId* id);
// A name as folders that compare names without case take it: on Windows
// folded as the system folds it, elsewhere its ASCII letters folded and
// every byte past ASCII made one (FAT, exFAT, macOS and casefold folders
// fold letters). Two names that a folder may take for one fold alike; two
// that fold alike may still be two.
std::string CaseFolded(std::string_view name);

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

// Whether name is an existing regular file that can be opened for reading
// and writing: 0 when it can, with *id its identity, or the error of the
// open. Anything else (a device, a FIFO) is not opened: access denied.
// Nothing is read or written and nothing stays open.
int ProbeForUpdate(const char* name, FileId* id);

// Takes an advisory lock (flock), shared or exclusive, without waiting, on
// the file that fd has open, and holds it on a duplicate descriptor *lock_fd
// until that is closed or the process ends, whatever becomes of fd; then
// checks that name (links followed) still refers to that file. Access
// denied when another holds a lock in the way or name now refers to another
// file. On a filesystem that keeps no such locks, 0 with *lock_fd -1.
int LockOpen(int fd, const char* name, bool exclusive, int* lock_fd);
// The same for the file of name itself, opened for reading only to be
// locked; no link is followed. Nothing is locked (0, *lock_fd -1) when name
// is not a regular file (a link, a device) or it cannot be opened.
int LockByName(const char* name, bool exclusive, int* lock_fd);

// Reads up to size bytes; *got is 0 only at the end of the file.
int Read(int fd, char* buffer, size_t size, size_t* got);

// Writes all of size bytes, or fails.
int WriteAll(int fd, const char* data, size_t size);

int Close(int fd);
int Delete(const char* name);

// Renames, failing when a file named to already exists. In one step on
// Linux; under POSIX alone, or where the filesystem lacks the step, a hard
// link and then the removal of from, so that a kill between leaves both
// names (where there are no hard links, a rename once nothing has the
// name).
int RenameNoReplace(const char* from, const char* to);

int IdentityOfOpen(int fd, FileId* id);
// Whether a rename can take the file named from to the name to: *same is
// true when the folders of the two names ("." for a name without one) lie
// on one mount and have one device number (btrfs gives each subvolume a
// number of its own), or on one device where the host tells no mounts
// apart (POSIX alone: two mounts of one filesystem look the same).
int OnOneMount(const char* from, const char* to, bool* same);

// A second descriptor of the file that fd has open, for its attributes (on
// Windows one that reaches only them, and so holds no share of the file
// that the system's replace call must have to itself).
int Duplicate(int fd, int* copy);

// Gives the file of fd the owner and group of the file of from, or only
// its group, as far as this user may; a refusal is no failure. *group_kept
// tells whether the file of fd now has the group of from.
void TakeOwnerOf(int fd, int from, bool* group_kept);

int PermissionBits(int fd, unsigned* bits);
int SetPermissionBits(int fd, unsigned bits);
// The permission bits a file created asking for asked gets: asked less the
// umask.
unsigned NewFileBits(unsigned asked);

// Gives the file of fd the access ACL of the file of from, and with it the
// permission bits that it holds (*carried true), or takes any access ACL
// away from fd when from has none. With without_group, the entry of the
// owning group grants nothing. Where the filesystem keeps no ACLs, or the
// host carries none (POSIX alone), there is nothing to carry: 0, *carried
// false.
int CopyAccessAcl(int fd, int from, bool without_group, bool* carried);
// Copies the user.* extended attributes of the file of from to that of fd,
// as far as the filesystem takes them (none under POSIX alone); a refusal
// is no failure.
void CopyUserAttributes(int fd, int from);

// Whether fd is a terminal.
bool IsTerminal(int fd);

// ---- Unnamed work files, and putting a result in place without a name
// of its own (the forms that format without ZAROZUV.TM1 and ZAROZUV.TMP).

// Creates an unnamed file for reading and writing in folder, owner-only,
// which vanishes when it is closed or the process ends: O_TMPFILE, or
// where the filesystem or the host (POSIX alone) lacks it a fresh name
// .zarozuv-XXXXXX, locked while it has that name and removed at once (and
// by an interrupt that comes first), and then *linkable is false: the file
// can never take a name.
// Before the first such name in a folder, the empty ones that runs which
// are gone left there (a kill between the two steps) are removed: those
// that no run holds locked.
int CreateUnnamed(const char* folder, int* fd, bool* linkable);
// Creates name afresh (it must not exist) as an owner-only file for
// reading and writing, never through a symbolic link, locked on *fd at
// once (flock), and removed by an interrupt until ForgetAtInterrupt is
// given *ticket.
int CreateNamedWork(const char* name, int* fd, int* ticket);
// Gives the unnamed, linkable file of fd the name name, which must not
// exist.
int LinkUnnamed(int fd, const char* name);
// Gives the file of name from (a symbolic link not followed) the further
// name to, which must not exist. Invalid function where the filesystem
// makes no hard links (FAT, exFAT, some FUSE filesystems).
int LinkName(const char* from, const char* to);
// Whether the file or folder of name (not followed), or the file that fd
// has open, is append-only or immutable (chattr +a, +i): no name in such a
// folder can be removed or renamed, nor such a file. False where the
// filesystem keeps no such flags, or the host tells none (POSIX alone).
int NamesCannotChange(const char* name, bool* fixed);
int FileCannotChange(int fd, bool* fixed);
// Removes a file of name that a run left, if no run holds it: a regular
// file with no other name, locked here first as its run holds it. 0 when
// it is gone (or another took its place meanwhile); access denied when
// what is there stays.
int RemoveUnheld(const char* name);
// Swaps the files of two names at once; invalid function where the
// filesystem or the host (POSIX alone) cannot.
int Exchange(const char* a, const char* b);
// 0 when the file of name may be renamed away now: on Windows a sharing
// violation where another program holds it open without sharing its
// deletion, which a replace would meet halfway; elsewhere always 0.
int ReadyToRename(const char* name);
// Renames, replacing a file named to at once (on Windows a read-only one
// too, but no file that is open).
int RenameReplace(const char* from, const char* to);

// Puts the file of replacement in place of the file of name by the system's
// replace call (ReplaceFileW), which gives it name's ACL; name's read-only,
// hidden and system attributes are carried too, and the archive bit is
// set. The file of name keeps its attributes under backup, which must be
// given (a file there is replaced). No descriptor of replacement but
// Duplicate's may be open: the call takes it for itself. On a failure both
// names hold what they held, unless the call stopped between its renames
// and the file could not be renamed back: name is then empty, the file
// under backup and the result under replacement (the caller keeps both).
// Elsewhere invalid function: there kReplaceCall is false.
int ReplaceWithFile(const char* name, const char* replacement, const char* backup);

// Reads up to size bytes at offset without moving the file's offset; *got
// is less than size only at the end of the file.
int ReadAt(int fd, char* buffer, size_t size, uint64_t offset, size_t* got);
int Rewind(int fd);

inline constexpr int kStandardInput = 0;
inline constexpr int kStandardError = 2;

unsigned OnlineProcessors();

// The folder for unnamed work files: TMPDIR when it names a folder by a
// full path, else /tmp.
std::string TemporaryFolder();

// The current folder by its full path, or "" when it cannot be told.
std::string CurrentFolder();

// Reads the whole of the file of name ("-": standard input) into *text.
int ReadWhole(const std::string& name, std::string* text);

// Whether this user may make files in folder.
bool MayWriteIn(const char* folder);

// Keeps descriptors 0, 1 and 2 taken: one that is closed is opened on
// /dev/null the wrong way round (standard input for writing, the outputs
// for reading), so that using it fails as a closed one would, and no file
// the run makes gets its number.
void KeepStandardDescriptorsTaken();

// Takes an exclusive advisory lock (flock) without waiting on the file that
// fd has open, held until fd is closed: access denied when another holds it.
int LockItself(int fd);

// Names of work files that an interrupt ending the process removes first
// (of the signals handled below, not a kill): each is given, copied, while
// it exists. The ticket, -1 when there is no room, is given back once the
// name is gone or has become a file's own.
int RemoveAtInterrupt(const char* name);
void ForgetAtInterrupt(int ticket);

// Keyboard interrupt ends the process at once with exit code 255; a closed
// pipe or an exceeded file-size limit makes writes fail instead of killing.
void InstallSignalHandling();
// The same, and a termination or hang-up signal ends it too (with 128 plus
// the signal's number), but neither ends it while a thread is between
// HoldInterrupts and ReleaseInterrupts: the end waits for the last release.
// For the steps that must not be cut apart, such as giving a result its
// name and then putting it in place.
void InstallHeldSignalHandling();
void HoldInterrupts();
void ReleaseInterrupts();

}  // namespace os
