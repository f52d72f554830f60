// The host layer for Win32 behind runtime/os.h: wide calls only, a name
// turned into UTF-16 at each call. A descriptor is a slot of this layer's
// table of handles; slots 0 to 2 are the standard handles, read and written
// in turn, and every other file is read and written at an offset the slot
// keeps, so that ReadAt never moves it.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "runtime/exit_status.h"
#include "runtime/interrupts.h"
#include "runtime/os.h"

namespace os {

int ErrorFromWin32(unsigned long code) {
  switch (code) {
    case ERROR_SUCCESS: return 0;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED: return kInvalidFunction;
    case ERROR_FILE_NOT_FOUND: return kFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return kPathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES: return kTooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_LOCK_VIOLATION:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_DIR_NOT_EMPTY:
    case ERROR_DELETE_PENDING:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_USER_MAPPED_FILE:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
    case ERROR_CANT_ACCESS_FILE: return kAccessDenied;
    case ERROR_SHARING_VIOLATION: return kSharingViolation;
    case ERROR_INVALID_HANDLE: return kInvalidHandle;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return kInsufficientMemory;
    case ERROR_INVALID_ACCESS:
    case ERROR_INVALID_PARAMETER: return kInvalidAccessCode;
    case ERROR_NOT_SAME_DEVICE: return kNotSameDevice;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
    case ERROR_FILE_TOO_LARGE:
    case 1295: return kDiskFull;  // ERROR_DISK_QUOTA_EXCEEDED
    case ERROR_WRITE_PROTECT: return kWriteProtected;
    case ERROR_NOT_READY: return kDriveNotReady;
    // A pipe whose reader has gone, as EPIPE is elsewhere.
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED: return kWriteFault;
    // ERROR_GEN_FAILURE, a disk's ERROR_WRITE_FAULT (as EIO) and every other.
    default: return kGeneralFailure;
  }
}

std::string NameFromWide(std::wstring_view wide) {
  std::string name;
  name.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    uint32_t c = static_cast<uint16_t>(wide[i]);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size()) {
      const uint32_t low = static_cast<uint16_t>(wide[i + 1]);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    // An unpaired surrogate is written as any other character of three
    // bytes would be.
    if (c < 0x80) {
      name += static_cast<char>(c);
    } else if (c < 0x800) {
      name += static_cast<char>(0xC0 | c >> 6);
      name += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      name += static_cast<char>(0xE0 | c >> 12);
      name += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      name += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      name += static_cast<char>(0xF0 | c >> 18);
      name += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      name += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      name += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return name;
}

namespace {

// UTF-8 (and an unpaired surrogate as WTF-8 carries it) to UTF-16; each
// byte that begins no well-formed sequence (a stray continuation byte, a
// sequence cut short or overlong, past U+10FFFF) becomes bad.
std::wstring WideOf(std::string_view text, wchar_t bad) {
  std::wstring wide;
  wide.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
    bool whole = length != 0 && i + length <= text.size();
    for (size_t k = 1; whole && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      whole = (next & 0xC0) == 0x80;
      c = c << 6 | (next & 0x3F);
    }
    constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (!whole || c < kLeast[length] || c > 0x10FFFF) {
      wide += bad;
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      wide += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      wide += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      wide += static_cast<wchar_t>(c);
    }
    i += length;
  }
  return wide;
}

}  // namespace

std::wstring WideFromName(std::string_view name) {
  // "|", which no Windows name may hold and no prefix of a path is made of
  // ("?" would make "\\?\"): a name that is no UTF-8 opens and makes no
  // file (invalid name), and two such names never meet in one.
  return WideOf(name, L'|');
}

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The byte an advisory lock locks: far past the end of any text, so that
// no program's read or write of the file ever meets it.
constexpr DWORD kLockOffsetHigh = 0x40000000;

int LastError() {
  return ErrorFromWin32(GetLastError());
}

// ---- The table of descriptors.

struct Slot {
  std::atomic<HANDLE> handle{nullptr};  // null: free
  // Touched only by the thread that uses the descriptor.
  bool sequential = false;  // a standard handle, a pipe or a device: no offset of ours
  bool locked = false;      // holds this layer's advisory lock
  uint64_t offset = 0;
};

constexpr int kSlots = 8192;
Slot slots[kSlots];

// The standard handles take slots 0 to 2 the first time any is asked for.
bool TakeStandardHandles() {
  const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int fd = 0; fd < 3; ++fd) {
    HANDLE h = GetStdHandle(which[fd]);
    slots[fd].sequential = true;
    slots[fd].handle.store(h == nullptr ? INVALID_HANDLE_VALUE : h);
  }
  return true;
}

HANDLE HandleOf(int fd) {
  static const bool taken = TakeStandardHandles();
  (void)taken;
  if (fd < 0 || fd >= kSlots) return INVALID_HANDLE_VALUE;
  HANDLE h = slots[fd].handle.load();
  return h == nullptr ? INVALID_HANDLE_VALUE : h;
}

// A descriptor for h in *fd; too many open files (h closed) when the table
// is full.
int Adopt(HANDLE h, int* fd) {
  HandleOf(0);
  const bool sequential = GetFileType(h) != FILE_TYPE_DISK;
  for (int i = 3; i < kSlots; ++i) {
    HANDLE none = nullptr;
    if (slots[i].handle.load() == nullptr && slots[i].handle.compare_exchange_strong(none, h)) {
      slots[i].sequential = sequential;
      slots[i].locked = false;
      slots[i].offset = 0;
      *fd = i;
      return 0;
    }
  }
  CloseHandle(h);
  return kTooManyOpenFiles;
}

HANDLE OpenName(const char* name, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  return CreateFileW(WideFromName(name).c_str(), access, share, nullptr, disposition, flags,
                     nullptr);
}

// ---- What a handle tells of its file.

FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileId{info.dwVolumeSerialNumber,
                static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

int64_t NanosecondsOf(const FILETIME& time) {
  const uint64_t ticks = static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
  return static_cast<int64_t>(ticks) * 100;
}

// Whether the reparse point of h (opened as itself) is a link: a symbolic
// link or a junction, which a name may be followed through.
bool IsLink(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag;
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return false;
  return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
}

int StatusOfHandle(HANDLE h, bool as_itself, FileStatus* status) {
  *status = FileStatus();
  switch (GetFileType(h)) {
    case FILE_TYPE_DISK: break;
    case FILE_TYPE_PIPE: status->kind = FileKind::kFifo; return 0;
    case FILE_TYPE_UNKNOWN:
      if (GetLastError() != NO_ERROR) return LastError();
      return 0;
    default: return 0;  // a console, NUL, a port: kOther
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return LastError();
  status->id = IdOf(info);
  status->links = info.nNumberOfLinks;
  status->size = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  status->modified_ns = NanosecondsOf(info.ftLastWriteTime);
  if (as_itself && IsLink(h)) {
    status->kind = FileKind::kLink;
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    status->kind = FileKind::kDirectory;
  } else {
    status->kind = FileKind::kRegular;
  }
  return 0;
}

// Opens name for its status only, which no sharing mode of another
// program's keeps out; a folder opens too.
HANDLE OpenForStatus(const char* name, bool follow) {
  return OpenName(name, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT));
}

// The folder part of name, ending with a separator, or "" for none.
std::string FolderPartOf(std::string_view name) {
  const size_t end = name.find_last_of(kPathSeparators);
  return end == std::string_view::npos ? "" : std::string(name.substr(0, end + 1));
}

// The folder that name lies in, as the system opens it.
std::string FolderOf(const char* name) {
  return FolderPartOf(name) + ".";
}

int IdOfName(const char* name, bool follow, FileId* id, bool* exists) {
  FileStatus status;
  int error = StatusOfName(name, follow, &status, exists);
  *id = status.id;
  return error;
}

// ---- Advisory locks.

int LockHandle(HANDLE h, bool exclusive) {
  OVERLAPPED at = {};
  at.OffsetHigh = kLockOffsetHigh;
  const DWORD how = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (LockFileEx(h, how, 0, 1, 0, &at)) return 0;
  return LastError();
}

// Locks the handle of slot fd, once.
int LockSlot(int fd, bool exclusive) {
  if (slots[fd].locked) return 0;
  int error = LockHandle(HandleOf(fd), exclusive);
  if (error == 0) slots[fd].locked = true;
  return error;
}

// A second descriptor of the handle of fd, sharing its file object (and so
// its locks).
int DuplicateHandleOf(int fd, int* copy) {
  HANDLE h = INVALID_HANDLE_VALUE;
  if (!DuplicateHandle(GetCurrentProcess(), HandleOf(fd), GetCurrentProcess(), &h, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return LastError();
  }
  return Adopt(h, copy);
}

// Locks f and checks that name (links followed or not) still refers to its
// file. Keeps f as *lock_fd when it holds a lock, else closes it: a
// filesystem that keeps no locks holds none.
int KeepLock(int f, const char* name, bool exclusive, bool follow, int* lock_fd) {
  int error = LockSlot(f, exclusive);
  if (error == kInvalidFunction) error = 0;
  if (error == 0 && slots[f].locked) {
    FileId id, now;
    bool exists = false;
    if (IdentityOfOpen(f, &id) != 0 || IdOfName(name, follow, &now, &exists) != 0 || !exists ||
        !(id == now)) {
      error = kAccessDenied;
    }
  }
  if (error != 0 || !slots[f].locked) {
    Close(f);
    f = -1;
  }
  *lock_fd = f;
  return error;
}

// ---- Fresh names.

// Six letters, different in every call of every process.
std::string FreshLetters() {
  static std::atomic<uint64_t> calls{0};
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  uint64_t x =
      static_cast<uint64_t>(now.QuadPart) ^ static_cast<uint64_t>(GetCurrentProcessId()) << 40 ^
      static_cast<uint64_t>(GetCurrentThreadId()) << 20 ^ calls.fetch_add(1) * 0x9E3779B97F4A7C15u;
  x = (x ^ x >> 30) * 0xBF58476D1CE4E5B9u;
  x = (x ^ x >> 27) * 0x94D049BB133111EBu;
  x ^= x >> 31;
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string letters;
  for (int i = 0; i < 6; ++i, x /= sizeof kLetters - 1)
    letters += kLetters[x % (sizeof kLetters - 1)];
  return letters;
}

constexpr char kFreshPrefix[] = ".zarozuv-";

// Sets the attributes of the file of h (which has FILE_WRITE_ATTRIBUTES).
bool SetAttributesOf(HANDLE h, DWORD attributes) {
  FILE_BASIC_INFO info = {};  // times of 0 are left as they are
  info.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  return SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info);
}

// Marks the file of h (with DELETE and FILE_WRITE_ATTRIBUTES) to be deleted
// once its last handle is closed. A read-only file goes too, as unlink
// removes one: what may be removed, the callers tell.
int Dispose(HANDLE h, DWORD attributes) {
  const bool read_only = attributes & FILE_ATTRIBUTE_READONLY;
  if (read_only && !SetAttributesOf(h, attributes & ~FILE_ATTRIBUTE_READONLY)) return LastError();
  FILE_DISPOSITION_INFO dispose = {TRUE};
  if (SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose)) return 0;
  const int error = LastError();
  if (read_only) SetAttributesOf(h, attributes);
  return error;
}

// Removes the file that h has open (with DELETE and FILE_WRITE_ATTRIBUTES)
// under name. A file that is open elsewhere is deleted only once its last
// handle is closed, and its name would stay until then: it is first
// renamed to a fresh hidden name in its folder, so that the name is free
// at once, and marked to be deleted by that name (wine deletes a file by
// the name its marking handle was opened with).
int RemoveOpen(HANDLE h, const char* name) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return LastError();
  const FileId id = IdOf(info);
  const DWORD attributes = info.dwFileAttributes;
  const std::wstring wide_name = WideFromName(name);
  FileId now;
  bool exists = false;
  if (IdOfName(name, false, &now, &exists) != 0 || !exists || !(now == id)) {
    return Dispose(h, attributes);
  }
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string aside = FolderPartOf(name) + kFreshPrefix + FreshLetters();
    const std::wstring wide_aside = WideFromName(aside);
    if (!MoveFileExW(wide_name.c_str(), wide_aside.c_str(), 0)) {
      const DWORD why = GetLastError();
      if (why == ERROR_ALREADY_EXISTS || why == ERROR_FILE_EXISTS) continue;
      break;
    }
    HANDLE there = OpenName(aside.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                            kShareAll, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    BY_HANDLE_FILE_INFORMATION moved;
    int error = kAccessDenied;
    if (there != INVALID_HANDLE_VALUE) {
      // Another file that took the name meanwhile goes back to it.
      if (GetFileInformationByHandle(there, &moved) && IdOf(moved) == id) {
        error = Dispose(there, attributes);
      }
      CloseHandle(there);
    }
    if (error == 0) return 0;
    MoveFileExW(wide_aside.c_str(), wide_name.c_str(), 0);
    return error;
  }
  return Dispose(h, attributes);
}

// ---- Interrupts: Ctrl-C, and the close, logoff and shutdown events of the
// console, which end a process as signals end a Unix one.

std::atomic<bool> held_handling{false};

// The names are the run's own work files, which may have been made
// read-only for a read-only source: the attribute goes first.
void DeleteName(const char* name) {
  const std::wstring wide = WideFromName(name);
  SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(wide.c_str());
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  int code = 0;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: code = kExitInterrupted; break;
    // A hang-up and a termination, as SIGHUP and SIGTERM would end it.
    case CTRL_CLOSE_EVENT: code = held_handling.load() ? 128 + 1 : 0; break;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: code = held_handling.load() ? 128 + 15 : 0; break;
    default: break;
  }
  if (code == 0) return FALSE;
  interrupts::Pend(code);
  // The handler runs on a thread of its own: it waits for the threads that
  // hold interrupts off (the system ends the process once a close event's
  // handler returns).
  while (interrupts::Held()) Sleep(1);
  EndAtInterrupt();
}

}  // namespace

int OpenForReading(const char* name, int* fd) {
  HANDLE h = OpenName(name, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  // A folder does not open without backup semantics: access denied.
  if (h == INVALID_HANDLE_VALUE) return LastError();
  return Adopt(h, fd);
}

int StatusOfOpen(int fd, FileStatus* status) {
  return StatusOfHandle(HandleOf(fd), false, status);
}

int StatusOfName(const char* name, bool follow, FileStatus* status, bool* exists) {
  *exists = false;
  HANDLE h = OpenForStatus(name, follow);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD why = GetLastError();
    const bool none = why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND ||
                      why == ERROR_INVALID_NAME || why == ERROR_BAD_NETPATH ||
                      why == ERROR_INVALID_DRIVE;
    return none ? 0 : ErrorFromWin32(why);
  }
  int error = StatusOfHandle(h, !follow, status);
  CloseHandle(h);
  *exists = error == 0;
  return error;
}

int IdentityOfFolderOf(const char* name, FileId* id) {
  bool exists = false;
  const std::string folder = FolderOf(name);
  int error = IdOfName(folder.c_str(), true, id, &exists);
  return error != 0 ? error : exists ? 0 : kPathNotFound;
}

int WaitForWriter(int) {
  // A read of a pipe waits for its writer.
  return 0;
}

int RemoveUnheld(const char* name) {
  HANDLE h = OpenName(name, GENERIC_READ | DELETE | FILE_WRITE_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                      FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD why = GetLastError();
    return why == ERROR_FILE_NOT_FOUND ? 0 : ErrorFromWin32(why);
  }
  FileStatus status;
  int error = StatusOfHandle(h, true, &status);
  // Not a leftover of ours: a folder, a link, a device or a second name.
  if (error == 0 && (status.kind != FileKind::kRegular || status.links > 1)) error = kAccessDenied;
  // Held by a run in progress: access denied.
  if (error == 0) error = LockHandle(h, true);
  FileId now;
  bool exists = false;
  if (error == 0 && (IdOfName(name, false, &now, &exists) != 0 || !exists || !(now == status.id))) {
    CloseHandle(h);
    return 0;  // another took its place meanwhile
  }
  if (error == 0) error = RemoveOpen(h, name);
  CloseHandle(h);
  return error;
}

int CreateLocked(const char* name, int* fd, int* lock_fd) {
  // Each attempt either makes the file or removes a leftover; another run
  // may remove or replace a file between its creation and its lock.
  constexpr int kAttempts = 8;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    HANDLE h =
        OpenName(name, GENERIC_READ | GENERIC_WRITE, kShareAll, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD why = GetLastError();
      if (why != ERROR_FILE_EXISTS && why != ERROR_ALREADY_EXISTS) return ErrorFromWin32(why);
      if (int error = RemoveUnheld(name); error != 0) return error;
      continue;
    }
    int f = -1;
    if (int error = Adopt(h, &f); error != 0) return error;
    // Locked by a run that took it for a leftover: it removes it.
    if (int error = LockSlot(f, true); error != 0) {
      Close(f);
      if (error != kAccessDenied) return error;
      continue;
    }
    FileId id, now;
    bool exists = false;
    if (IdentityOfOpen(f, &id) != 0 || IdOfName(name, false, &now, &exists) != 0 || !exists ||
        !(id == now)) {
      Close(f);
      continue;
    }
    int l = -1;
    if (int error = DuplicateHandleOf(f, &l); error != 0) {
      Close(f);
      return error;
    }
    slots[l].locked = true;
    *fd = f;
    *lock_fd = l;
    return 0;
  }
  return kAccessDenied;
}

int ProbeForUpdate(const char* name, FileId* id) {
  // Opening a device can act on it, and a pipe is no file to replace.
  FileStatus status;
  bool exists = false;
  if (int error = StatusOfName(name, true, &status, &exists); error != 0) return error;
  if (!exists) return kFileNotFound;
  if (status.kind != FileKind::kRegular) return kAccessDenied;
  HANDLE h =
      OpenName(name, GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  int error = StatusOfHandle(h, false, &status);
  CloseHandle(h);
  *id = status.id;
  return error;
}

int Duplicate(int fd, int* copy) {
  // A handle for the attributes and the security alone takes no part in
  // the sharing of the file's text.
  HANDLE h = ReOpenFile(HandleOf(fd),
                        FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                        kShareAll, 0);
  // Not a full copy where that fails: it would keep the replace from
  // taking the file.
  if (h == INVALID_HANDLE_VALUE) return LastError();
  return Adopt(h, copy);
}

int LockOpen(int fd, const char* name, bool exclusive, int* lock_fd) {
  *lock_fd = -1;
  int f = -1;
  if (int error = DuplicateHandleOf(fd, &f); error != 0) return error;
  return KeepLock(f, name, exclusive, true, lock_fd);
}

int LockByName(const char* name, bool exclusive, int* lock_fd) {
  *lock_fd = -1;
  // Opening a device can act on it: only files are locked.
  FileStatus status;
  bool exists = false;
  if (StatusOfName(name, false, &status, &exists) != 0 || !exists ||
      status.kind != FileKind::kRegular) {
    return 0;
  }
  HANDLE h = OpenName(name, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
  int f = -1;
  if (h == INVALID_HANDLE_VALUE || Adopt(h, &f) != 0) return 0;
  return KeepLock(f, name, exclusive, false, lock_fd);
}

int Read(int fd, char* buffer, size_t size, size_t* got) {
  *got = 0;
  HANDLE h = HandleOf(fd);
  Slot& slot = slots[fd < 0 || fd >= kSlots ? 0 : fd];
  const DWORD asked = size > (1u << 30) ? 1u << 30 : static_cast<DWORD>(size);
  DWORD n = 0;
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(slot.offset);
  at.OffsetHigh = static_cast<DWORD>(slot.offset >> 32);
  if (!ReadFile(h, buffer, asked, &n, slot.sequential ? nullptr : &at)) {
    const DWORD why = GetLastError();
    // The end of a file, or of a pipe whose writers have gone.
    if (why != ERROR_HANDLE_EOF && why != ERROR_BROKEN_PIPE) return ErrorFromWin32(why);
    n = 0;
  }
  if (!slot.sequential) slot.offset += n;
  *got = n;
  return 0;
}

namespace {

// A console shows text as UTF-16: the bytes are read as UTF-8, as a
// terminal reads them.
int WriteToConsole(HANDLE h, const char* data, size_t size) {
  const std::wstring wide = WideOf(std::string_view(data, size), L'\xFFFD');
  for (size_t done = 0; done < wide.size();) {
    DWORD n = 0;
    const DWORD asked = static_cast<DWORD>(wide.size() - done > 8192 ? 8192 : wide.size() - done);
    if (!WriteConsoleW(h, wide.data() + done, asked, &n, nullptr)) return LastError();
    if (n == 0) return kWriteFault;
    done += n;
  }
  return 0;
}

}  // namespace

int WriteAll(int fd, const char* data, size_t size) {
  HANDLE h = HandleOf(fd);
  Slot& slot = slots[fd < 0 || fd >= kSlots ? 0 : fd];
  DWORD mode = 0;
  if (slot.sequential && GetConsoleMode(h, &mode)) return WriteToConsole(h, data, size);
  while (size > 0) {
    const DWORD asked = size > (1u << 30) ? 1u << 30 : static_cast<DWORD>(size);
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(slot.offset);
    at.OffsetHigh = static_cast<DWORD>(slot.offset >> 32);
    DWORD n = 0;
    if (!WriteFile(h, data, asked, &n, slot.sequential ? nullptr : &at)) return LastError();
    if (n == 0) return kDiskFull;
    if (!slot.sequential) slot.offset += n;
    data += n;
    size -= n;
  }
  return 0;
}

int Close(int fd) {
  HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return kInvalidHandle;
  slots[fd].handle.store(fd < 3 ? INVALID_HANDLE_VALUE : nullptr);
  if (!CloseHandle(h)) return LastError();
  return 0;
}

int Delete(const char* name) {
  HANDLE h = OpenName(name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll,
                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  int error = RemoveOpen(h, name);
  CloseHandle(h);
  return error;
}

int RenameNoReplace(const char* from, const char* to) {
  if (MoveFileExW(WideFromName(from).c_str(), WideFromName(to).c_str(), 0)) return 0;
  return LastError();
}

int IdentityOfOpen(int fd, FileId* id) {
  FileStatus status;
  int error = StatusOfOpen(fd, &status);
  *id = status.id;
  return error;
}

int OnOneMount(const char* from, const char* to, bool* same) {
  FileId a, b;
  int error = IdentityOfFolderOf(from, &a);
  if (error == 0) error = IdentityOfFolderOf(to, &b);
  if (error != 0) return error;
  // A volume mounted in a folder of another has a serial number of its own.
  *same = a.device == b.device;
  return 0;
}

void TakeOwnerOf(int, int, bool* group_kept) {
  // The system's replace call gives the result the source's security.
  *group_kept = true;
}

namespace {

int AttributesOf(int fd, DWORD* attributes) {
  FILE_BASIC_INFO info;
  if (!GetFileInformationByHandleEx(HandleOf(fd), FileBasicInfo, &info, sizeof info)) {
    return LastError();
  }
  *attributes = info.FileAttributes;
  return 0;
}

// Sets the attributes in mask of the file of fd to those of attributes.
int SetAttributes(int fd, DWORD mask, DWORD attributes) {
  FILE_BASIC_INFO info;
  if (!GetFileInformationByHandleEx(HandleOf(fd), FileBasicInfo, &info, sizeof info)) {
    return LastError();
  }
  const DWORD wanted = (info.FileAttributes & ~mask) | (attributes & mask);
  if (wanted == info.FileAttributes) return 0;
  return SetAttributesOf(HandleOf(fd), wanted) ? 0 : LastError();
}

// The attributes a user gives a file, which a result keeps. The archive
// bit is the system's mark of a changed file, which a result is.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

int PermissionBits(int fd, unsigned* bits) {
  DWORD attributes = 0;
  if (int error = AttributesOf(fd, &attributes); error != 0) return error;
  *bits = attributes & FILE_ATTRIBUTE_READONLY ? 0444 : 0666;
  return 0;
}

int SetPermissionBits(int fd, unsigned bits) {
  return SetAttributes(fd, FILE_ATTRIBUTE_READONLY, bits & 0222 ? 0 : FILE_ATTRIBUTE_READONLY);
}

unsigned NewFileBits(unsigned asked) {
  return asked & 0777;
}

int CopyAccessAcl(int, int, bool, bool* carried) {
  // The system's replace call carries the ACL.
  *carried = false;
  return 0;
}

void CopyUserAttributes(int fd, int from) {
  DWORD attributes = 0;
  if (AttributesOf(from, &attributes) == 0) {
    SetAttributes(fd, kKeptAttributes & ~FILE_ATTRIBUTE_READONLY, attributes);
  }
}

bool IsTerminal(int fd) {
  DWORD mode = 0;
  return GetConsoleMode(HandleOf(fd), &mode) != 0;
}

int CreateUnnamed(const char* folder, int* fd, bool* linkable) {
  *linkable = false;
  std::string base(folder);
  if (!base.empty() && kPathSeparators.find(base.back()) == std::string::npos) base += '/';
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string name = base + kFreshPrefix + FreshLetters();
    // No other program may open it, and the system deletes it when it is
    // closed, or the process ends however it ends.
    HANDLE h =
        OpenName(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, CREATE_NEW,
                 FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
    if (h != INVALID_HANDLE_VALUE) return Adopt(h, fd);
    const DWORD why = GetLastError();
    if (why != ERROR_FILE_EXISTS && why != ERROR_ALREADY_EXISTS) return ErrorFromWin32(why);
  }
  return kAccessDenied;
}

int CreateNamedWork(const char* name, int* fd, int* ticket) {
  // Known before the file is, so that no interrupt comes between.
  *ticket = RemoveAtInterrupt(name);
  HANDLE h = OpenName(name, GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll, CREATE_NEW,
                      FILE_ATTRIBUTE_HIDDEN);
  int error = h == INVALID_HANDLE_VALUE ? LastError() : Adopt(h, fd);
  if (error == 0) {
    error = LockSlot(*fd, true);
    if (error != 0) {
      Close(*fd);
      DeleteFileW(WideFromName(name).c_str());
    }
  }
  if (error != 0) {
    ForgetAtInterrupt(*ticket);
    *ticket = -1;
  }
  return error;
}

int LinkUnnamed(int, const char*) {
  // No unnamed file of this layer can take a name.
  return kInvalidFunction;
}

int LinkName(const char* from, const char* to) {
  if (CreateHardLinkW(WideFromName(to).c_str(), WideFromName(from).c_str(), nullptr)) return 0;
  return LastError();
}

int NamesCannotChange(const char*, bool* fixed) {
  // The system keeps no append-only or immutable flags.
  *fixed = false;
  return 0;
}

int FileCannotChange(int, bool* fixed) {
  *fixed = false;
  return 0;
}

int Exchange(const char*, const char*) {
  return kInvalidFunction;
}

int RenameReplace(const char* from, const char* to) {
  // A read-only file is replaced as any other, as a rename replaces it
  // elsewhere.
  const std::wstring wide_from = WideFromName(from), wide_to = WideFromName(to);
  const DWORD attributes = GetFileAttributesW(wide_to.c_str());
  const bool read_only =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (read_only) SetFileAttributesW(wide_to.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
  const int error = LastError();
  if (read_only) SetFileAttributesW(wide_to.c_str(), attributes);
  return error;
}

int ReplaceWithFile(const char* name, const char* replacement, const char* backup) {
  // Without a backup the call may fail with the file gone and the result
  // under its own name (ERROR_UNABLE_TO_MOVE_REPLACEMENT): there is always
  // one here.
  if (*backup == '\0') return kInvalidAccessCode;
  const std::wstring wide_name = WideFromName(name), wide_replacement = WideFromName(replacement),
                     wide_backup = WideFromName(backup);
  const DWORD attributes = GetFileAttributesW(wide_name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  const DWORD replacement_attributes = GetFileAttributesW(wide_replacement.c_str());
  if (replacement_attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  FileId id;
  bool exists = false;
  if (int error = IdOfName(name, false, &id, &exists); error != 0) return error;
  // The call replaces no read-only file, and takes no read-only
  // replacement for writing: both are made writable for it, and the
  // attributes put back after it.
  const bool read_only = attributes & FILE_ATTRIBUTE_READONLY;
  if (read_only && !SetFileAttributesW(wide_name.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    return LastError();
  }
  if (replacement_attributes & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesW(wide_replacement.c_str(), replacement_attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  const bool replaced = ::ReplaceFileW(wide_name.c_str(), wide_replacement.c_str(),
                                       wide_backup.c_str(), 0, nullptr, nullptr);
  const DWORD why = replaced ? 0 : GetLastError();
  if (replaced) {
    // The text is in place whatever these do: a failure here is no
    // failure of the run, which would leave the backup to the next file.
    SetFileAttributesW(wide_name.c_str(), (attributes & kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE);
    if (read_only) SetFileAttributesW(wide_backup.c_str(), attributes);
    return 0;
  }
  // The call stopped between its two renames: the file is under backup and
  // the result under replacement. The file goes back to its name, so that
  // both names hold what they held; where even that fails, name is empty.
  if (why == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
    MoveFileExW(wide_backup.c_str(), wide_name.c_str(), 0);
  }
  // Where the file of name is now, it gets its attributes back.
  for (const char* now : {name, backup}) {
    FileId there;
    bool found = false;
    if (read_only && IdOfName(now, false, &there, &found) == 0 && found && there == id) {
      SetFileAttributesW(WideFromName(now).c_str(), attributes);
    }
  }
  return ErrorFromWin32(why);
}

int ReadAt(int fd, char* buffer, size_t size, uint64_t offset, size_t* got) {
  HANDLE h = HandleOf(fd);
  size_t done = 0;
  while (done < size) {
    const size_t left = size - done;
    const DWORD asked = left > (1u << 30) ? 1u << 30 : static_cast<DWORD>(left);
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset + done);
    at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    DWORD n = 0;
    if (!ReadFile(h, buffer + done, asked, &n, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return LastError();
    }
    if (n == 0) break;
    done += n;
  }
  *got = done;
  return 0;
}

int Rewind(int fd) {
  HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return kInvalidHandle;
  if (!slots[fd].sequential) {
    slots[fd].offset = 0;
    return 0;
  }
  LARGE_INTEGER start = {};
  if (!SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) return LastError();
  return 0;
}

std::string CurrentFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(path.size()), path.data());
    if (n == 0) return "";
    if (n < path.size()) {
      path.resize(n);
      return NameFromWide(path);
    }
    path.resize(n);
  }
}

int ReadyToRename(const char* name) {
  HANDLE h = OpenName(name, DELETE, kShareAll, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  CloseHandle(h);
  return 0;
}

std::string CaseFolded(std::string_view name) {
  std::wstring wide = WideFromName(name);
  if (wide.empty()) return {};
  std::wstring folded(wide.size(), L'\0');
  const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(),
                              static_cast<int>(wide.size()), folded.data(),
                              static_cast<int>(folded.size()), nullptr, nullptr, 0);
  if (n <= 0) return std::string(name);
  folded.resize(static_cast<size_t>(n));
  return NameFromWide(folded);
}

std::string TemporaryFolder() {
  // TMP, TEMP or the user's own, as the system chooses; without the
  // separator it ends with.
  wchar_t path[MAX_PATH + 2];
  const DWORD n = GetTempPathW(MAX_PATH + 2, path);
  if (n == 0 || n > MAX_PATH + 1) return ".";
  std::wstring folder(path, n);
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return NameFromWide(folder);
}

bool MayWriteIn(const char* folder) {
  // The system tells it only by trying: an unnamed file made there and
  // closed at once.
  int fd = -1;
  bool linkable = false;
  if (CreateUnnamed(folder, &fd, &linkable) != 0) return false;
  Close(fd);
  return true;
}

void KeepStandardDescriptorsTaken() {
  const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int fd = 0; fd < 3; ++fd) {
    HANDLE h = GetStdHandle(which[fd]);
    if (h != nullptr && h != INVALID_HANDLE_VALUE) continue;
    // None: NUL the wrong way round, so that using it fails as using a
    // closed one would.
    HANDLE nul = CreateFileW(L"NUL", fd == 0 ? GENERIC_WRITE : GENERIC_READ, kShareAll, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (nul != INVALID_HANDLE_VALUE) SetStdHandle(which[fd], nul);
  }
}

int LockItself(int fd) {
  return LockSlot(fd, true);
}

unsigned OnlineProcessors() {
  const DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return n < 1 ? 1 : static_cast<unsigned>(n);
}

void InstallSignalHandling() {
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void InstallHeldSignalHandling() {
  held_handling.store(true);
  InstallSignalHandling();
}

[[noreturn]] void EndAtInterrupt() {
  interrupts::ForEachName(DeleteName);
  // As _exit: no handler of the program's runs, and the system closes
  // every handle, which deletes the unnamed work files.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(interrupts::PendingExit()));
  for (;;) Sleep(INFINITE);
}

}  // namespace os
