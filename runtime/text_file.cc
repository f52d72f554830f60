#include "runtime/text_file.h"

#include <cstring>

#include "runtime/os.h"

void Bind(TextFile* file, std::string_view name) {
  file->name.assign(name);
}

namespace {

void StartReading(TextFile* file, int fd) {
  file->fd = fd;
  file->mode = FileMode::kReading;
  file->at_physical_end = false;
  file->start = file->end = 0;
}

// Fills the buffer when it is used up; at_physical_end tells whether
// anything is left.
int Fill(TextFile* file) {
  if (file->start < file->end || file->at_physical_end) return 0;
  size_t got = 0;
  int error = os::Read(file->fd, file->buffer, kTextBufferSize, &got);
  if (error != 0) return error;
  file->start = 0;
  file->end = got;
  if (got == 0) file->at_physical_end = true;
  return 0;
}

int Put(TextFile* file, const char* data, size_t size) {
  while (size > 0) {
    if (file->end == kTextBufferSize) {
      int error = Flush(file);
      if (error != 0) return error;
    }
    size_t room = kTextBufferSize - file->end;
    size_t n = size < room ? size : room;
    std::memcpy(file->buffer + file->end, data, n);
    file->end += n;
    data += n;
    size -= n;
  }
  return 0;
}

int PutNumber(TextFile* file, uint64_t n) {
  char digits[20];
  size_t i = sizeof digits;
  do {
    digits[--i] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  return Put(file, digits + i, sizeof digits - i);
}

void ReleaseLock(TextFile* file) {
  if (file->lock_fd >= 0) os::Close(file->lock_fd);
  file->lock_fd = -1;
}

}  // namespace

int OpenForReading(TextFile* file) {
  int fd = -1;
  int error = os::OpenForReading(file->name.c_str(), &fd);
  if (error != 0) return error;
  if (file->lock_fd >= 0) {
    // Reopening a work file: it must still be the file we hold locked.
    os::FileId opened, locked;
    error = os::IdentityOfOpen(fd, &opened);
    if (error == 0) error = os::IdentityOfOpen(file->lock_fd, &locked);
    if (error == 0 && !(opened == locked)) error = os::kAccessDenied;
    if (error != 0) {
      os::Close(fd);
      return error;
    }
  }
  StartReading(file, fd);
  return 0;
}

int CreateForWriting(TextFile* file) {
  ReleaseLock(file);
  int fd = -1, lock_fd = -1;
  int error = os::CreateLocked(file->name.c_str(), &fd, &lock_fd);
  if (error != 0) return error;
  file->fd = fd;
  file->lock_fd = lock_fd;
  file->mode = FileMode::kWriting;
  file->start = file->end = 0;
  return 0;
}

int OpenForUpdate(TextFile* file) {
  int fd = -1;
  int error = os::OpenForUpdate(file->name.c_str(), &fd);
  if (error != 0) return error;
  file->fd = fd;
  file->mode = FileMode::kUpdate;
  return 0;
}

int AtEnd(TextFile* file, bool* at_end) {
  int error = Fill(file);
  if (error != 0) return error;
  *at_end = file->at_physical_end || file->buffer[file->start] == kCtrlZ;
  return 0;
}

int ReadLine(TextFile* file, Line* line) {
  Clear(line);
  file->cut = file->cut_text = file->cut_lf = false;

  // Take characters up to CR, Ctrl-Z, the end, or kLineMax of them.
  for (;;) {
    int error = Fill(file);
    if (error != 0) return error;
    if (file->at_physical_end) return 0;
    const char* p = file->buffer + file->start;
    size_t avail = file->end - file->start;
    size_t room = kLineMax - line->length;
    size_t limit = avail < room ? avail : room;
    size_t n = 0;
    while (n < limit && p[n] != kCr && p[n] != kCtrlZ) ++n;
    std::memcpy(line->chars + line->length, p, n);
    line->length = static_cast<uint8_t>(line->length + n);
    file->start += n;
    if (n < limit) break;                 // at CR or Ctrl-Z
    if (line->length == kLineMax) break;  // full
  }

  // Pass over the rest of the line, through its CR and an LF right after.
  for (;;) {
    int error = Fill(file);
    if (error != 0) return error;
    if (file->at_physical_end) return 0;
    const char* p = file->buffer + file->start;
    size_t avail = file->end - file->start;
    size_t n = 0;
    while (n < avail && p[n] != kCr && p[n] != kCtrlZ) {
      file->cut = true;
      if (p[n] != kSpace) file->cut_text = true;
      if (p[n] == kLf) file->cut_lf = true;
      ++n;
    }
    file->start += n;
    if (n == avail) continue;
    if (p[n] == kCtrlZ) return 0;
    ++file->start;  // the CR
    break;
  }
  int error = Fill(file);
  if (error != 0) return error;
  if (!file->at_physical_end && file->buffer[file->start] == kLf) ++file->start;
  return 0;
}

int WriteLine(TextFile* file, std::initializer_list<Piece> pieces) {
  for (const Piece& piece : pieces) {
    int error = piece.is_number ? PutNumber(file, piece.number) : Put(file, piece.data, piece.size);
    if (error != 0) return error;
  }
  static constexpr char kLineEnd[] = {kCr, kLf};
  int error = Put(file, kLineEnd, sizeof kLineEnd);
  if (error != 0) return error;
  return file->console ? Flush(file) : 0;
}

int Flush(TextFile* file) {
  if (file->mode != FileMode::kWriting || file->end == 0) return 0;
  int error = os::WriteAll(file->fd, file->buffer, file->end);
  // What could not be written is dropped, so that it is reported once.
  file->end = 0;
  return error;
}

int CloseFile(TextFile* file) {
  int error = Flush(file);
  if (file->fd >= 0) {
    int close_error = os::Close(file->fd);
    if (error == 0) error = close_error;
  }
  file->fd = -1;
  file->mode = FileMode::kClosed;
  file->start = file->end = 0;
  return error;
}

int DeleteFile(TextFile* file) {
  int error = os::Delete(file->name.c_str());
  if (error == 0) ReleaseLock(file);
  return error;
}

int RenameFile(TextFile* file, std::string_view new_name) {
  std::string target(new_name);
  int error = os::RenameNoReplace(file->name.c_str(), target.c_str());
  if (error != 0) return error;
  file->name = std::move(target);
  ReleaseLock(file);
  return 0;
}

TextFile* StandardOutput() {
  static TextFile* out = [] {
    static TextFile file;
    file.name = "standard output";
    file.fd = os::kStandardOutput;
    file.mode = FileMode::kWriting;
    file.console = true;
    return &file;
  }();
  return out;
}

void DiscardBuffered(TextFile* file) {
  if (file->mode == FileMode::kWriting) file->end = 0;
}
