#include "runtime/text_file.h"

#include <bit>
#include <cstring>

#include "runtime/os.h"

void Bind(TextFile* file, std::string_view name) {
  file->name.assign(name);
}

namespace {

void StartReading(TextFile* file, int fd) {
  file->fd = fd;
  file->mode = FileMode::kReading;
  file->at_text_end = false;
  file->ctrl_z_met = false;
  file->start = file->end = 0;
}

// Fills the buffer when it is used up; at_text_end tells whether anything
// is left. The text ends at the first Ctrl-Z, so the valid bytes stop there
// and nothing behind it is read.
int Fill(TextFile* file) {
  if (file->start < file->end || file->at_text_end) return 0;
  if (file->ctrl_z_met) {
    file->at_text_end = true;
    return 0;
  }
  size_t got = 0;
  int error = os::Read(file->fd, file->buffer, kTextBufferSize, &got);
  if (error != 0) return error;
  file->start = 0;
  file->end = got;
  if (const void* eof = std::memchr(file->buffer, kCtrlZ, got)) {
    file->end = static_cast<size_t>(static_cast<const char*>(eof) - file->buffer);
    file->ctrl_z_met = true;
  }
  if (file->end == 0) file->at_text_end = true;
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

int AtEnd(TextFile* file, bool* at_end) {
  if (file->start < file->end) {  // the common case, answered without a call
    *at_end = false;
    return 0;
  }
  int error = Fill(file);
  if (error != 0) return error;
  *at_end = file->at_text_end;
  return 0;
}

int ReadLine(TextFile* file, Line* line) {
  file->cut = file->cut_text = file->cut_lf = false;
  // The common case: the line and its CR LF lie wholly in the buffer.
  if (file->end - file->start > kLineMax + 1) {
    const char* p = file->buffer + file->start;
    // The CR, 64 characters at a time; most lines end in the first block.
    size_t n = kLineMax;
    for (size_t base = 0; base < kLineMax; base += 64) {
      if (uint64_t cr = MaskOf(p + base, 64, 64, kCr)) {
        n = base + static_cast<size_t>(std::countr_zero(cr));
        break;
      }
    }
    if (n < kLineMax) {
      CopyWithin255(line->chars, p, n);
      line->length = static_cast<uint8_t>(n);
      file->start += n + 1 + (p[n + 1] == kLf);
      return 0;
    }
  }
  Clear(line);

  // Take characters up to CR, the end of the text, or kLineMax of them.
  bool at_cr = false;
  for (;;) {
    int error = Fill(file);
    if (error != 0) return error;
    if (file->at_text_end) return 0;
    const char* p = file->buffer + file->start;
    size_t avail = file->end - file->start;
    size_t room = kLineMax - line->length;
    size_t limit = avail < room ? avail : room;
    const void* cr = std::memchr(p, kCr, limit);
    size_t n = cr ? static_cast<size_t>(static_cast<const char*>(cr) - p) : limit;
    CopyBytes(line->chars + line->length, p, n);
    line->length = static_cast<uint8_t>(line->length + n);
    file->start += n;
    if (cr) {
      at_cr = true;
      break;
    }
    if (line->length == kLineMax) break;
  }

  // A longer line: pass over the rest of it, up to its CR.
  while (!at_cr) {
    int error = Fill(file);
    if (error != 0) return error;
    if (file->at_text_end) return 0;
    const char* p = file->buffer + file->start;
    size_t avail = file->end - file->start;
    const void* cr = std::memchr(p, kCr, avail);
    size_t n = cr ? static_cast<size_t>(static_cast<const char*>(cr) - p) : avail;
    if (n > 0) {
      std::string_view rest(p, n);
      file->cut = true;
      if (rest.find_first_not_of(kSpace) != std::string_view::npos) file->cut_text = true;
      if (rest.find(kLf) != std::string_view::npos) file->cut_lf = true;
      file->start += n;
    }
    at_cr = cr != nullptr;
  }

  // The CR, and an LF right after it.
  ++file->start;
  if (file->start == file->end) {
    int error = Fill(file);
    if (error != 0) return error;
    if (file->at_text_end) return 0;
  }
  if (file->buffer[file->start] == kLf) ++file->start;
  return 0;
}

namespace {

int EndLine(TextFile* file) {
  static constexpr char kLineEnd[] = {kCr, kLf};
  int error = Put(file, kLineEnd, sizeof kLineEnd);
  if (error != 0) return error;
  return file->console ? Flush(file) : 0;
}

}  // namespace

int WriteLine(TextFile* file, std::initializer_list<Piece> pieces) {
  for (const Piece& piece : pieces) {
    int error = piece.is_number ? PutNumber(file, piece.number) : Put(file, piece.data, piece.size);
    if (error != 0) return error;
  }
  return EndLine(file);
}

int WriteLine(TextFile* file, const Line& line) {
  size_t size = Length(line);
  if (file->console || kTextBufferSize - file->end < kLineMax + 2) {
    int error = Put(file, line.chars, size);
    return error != 0 ? error : EndLine(file);
  }
  char* to = file->buffer + file->end;
  CopyWithin255(to, line.chars, size);  // what lies past the line is overwritten later
  to[size] = kCr;
  to[size + 1] = kLf;
  file->end += size + 2;
  return 0;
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
