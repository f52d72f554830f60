#include "runtime/text_file.h"

#include <bit>
#include <cstring>

#include "runtime/os.h"

void Bind(TextFile* file, std::string_view name) {
  file->name.assign(name);
}

namespace {

void StartReading(TextFile* file, int fd, LineEnds line_ends) {
  file->fd = fd;
  file->mode = FileMode::kReading;
  file->line_ends = line_ends;
  file->at_text_end = false;
  file->last_fill = false;
  file->start = file->end = 0;
}

// Fills the buffer when it is used up; at_text_end tells whether anything
// is left. The text ends at the first Ctrl-Z, so the valid bytes stop there
// and nothing behind it is read.
int Fill(TextFile* file) {
  if (file->start < file->end || file->at_text_end) return 0;
  if (file->last_fill) {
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
    file->last_fill = true;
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

int OpenForReading(TextFile* file, LineEnds line_ends) {
  if (file->held) {
    // The text kept by CloseToReadBack, from the start of the buffer.
    file->held = false;
    file->mode = FileMode::kReading;
    file->line_ends = line_ends;
    file->at_text_end = false;
    file->last_fill = true;
    file->start = 0;
    return 0;
  }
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
  StartReading(file, fd, line_ends);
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
  file->flushed = file->held = false;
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

namespace {

// The offset of the first line end in p[0, n), or n; an undecided file is
// decided by the first CR or LF.
size_t FindLineEnd(TextFile* file, const char* p, size_t n) {
  switch (file->line_ends) {
    case LineEnds::kCrLf: {
      const void* cr = std::memchr(p, kCr, n);
      return cr ? static_cast<size_t>(static_cast<const char*>(cr) - p) : n;
    }
    case LineEnds::kLfOnly: {
      const void* lf = std::memchr(p, kLf, n);
      return lf ? static_cast<size_t>(static_cast<const char*>(lf) - p) : n;
    }
    case LineEnds::kUndecided:
      break;
  }
  size_t at = FindFirstOf(p, n, n, kCr, kLf, kCr);
  if (at < n) file->line_ends = p[at] == kLf ? LineEnds::kLfOnly : LineEnds::kCrLf;
  return at;
}

// Ends the text at file->start, the first lost character of a line. With CR
// LF ends it looks on for an LF in the rest of the line, which the refusal
// of the line points out, but no further than kTextBufferSize characters: a
// line may never end (a device), and the text is not read on to its end.
int EndAtLostText(TextFile* file) {
  file->cut_text = true;
  size_t looked = 0;
  while (file->line_ends == LineEnds::kCrLf && !file->cut_lf && looked < kTextBufferSize) {
    int error = Fill(file);
    if (error != 0) return error;
    if (file->at_text_end) break;
    const char* p = file->buffer + file->start;
    size_t avail = file->end - file->start;
    size_t limit = avail < kTextBufferSize - looked ? avail : kTextBufferSize - looked;
    size_t n = FindLineEnd(file, p, limit);
    file->cut_lf = std::memchr(p, kLf, n) != nullptr;
    looked += n;
    file->start += n;
    if (n < limit) break;  // the line ends here
  }
  file->start = file->end;
  file->at_text_end = true;
  return 0;
}

}  // namespace

int ReadLine(TextFile* file, Line* line) {
  file->cut_text = file->cut_lf = false;
  // The common case: the line and its line end lie wholly in the buffer.
  // Measured code: bench/run judges a change to it.
  if (file->end - file->start > kLineMax + 1 && file->line_ends != LineEnds::kUndecided) {
    const bool crlf = file->line_ends == LineEnds::kCrLf;
    const char stop = crlf ? kCr : kLf;
    const char* p = file->buffer + file->start;
    // The line end, 64 characters at a time; most lines end in the first block.
    size_t n = kLineMax;
    for (size_t base = 0; base < kLineMax; base += 64) {
      if (uint64_t at = MaskOf(p + base, 64, 64, stop)) {
        n = base + static_cast<size_t>(std::countr_zero(at));
        break;
      }
    }
    if (n < kLineMax) {
      CopyWithin255(line->chars, p, n);
      line->length = static_cast<uint8_t>(n);
      file->start += n + 1 + (crlf && p[n + 1] == kLf);
      return 0;
    }
  }
  Clear(line);

  // Take characters up to the line end, the end of the text, or kLineMax of
  // them.
  bool at_line_end = false;
  for (;;) {
    int error = Fill(file);
    if (error != 0) return error;
    if (file->at_text_end) return 0;
    const char* p = file->buffer + file->start;
    size_t avail = file->end - file->start;
    size_t room = kLineMax - line->length;
    size_t limit = avail < room ? avail : room;
    size_t n = FindLineEnd(file, p, limit);
    CopyBytes(line->chars + line->length, p, n);
    line->length = static_cast<uint8_t>(line->length + n);
    file->start += n;
    if (n < limit) {
      at_line_end = true;
      break;
    }
    if (line->length == kLineMax) break;
  }

  // A longer line: pass over the rest of it while it is spaces. Its first
  // other character would be lost, so the text ends there.
  while (!at_line_end) {
    int error = Fill(file);
    if (error != 0) return error;
    if (file->at_text_end) return 0;
    const char* p = file->buffer + file->start;
    size_t avail = file->end - file->start;
    size_t n = FindLineEnd(file, p, avail);
    if (n == 0) break;
    size_t spaces = FindFirstNotSpace(p, n, n);
    if (spaces < n) {
      file->start += spaces;
      return EndAtLostText(file);
    }
    file->start += n;
    at_line_end = n < avail;
  }

  // The line end: a CR and an LF right after it, or an LF alone.
  const bool cr = file->buffer[file->start] == kCr;
  ++file->start;
  if (!cr) return 0;
  if (file->start == file->end) {
    int error = Fill(file);
    if (error != 0) return error;
    if (file->at_text_end) return 0;
  }
  if (file->buffer[file->start] == kLf) ++file->start;
  return 0;
}

namespace {

// Puts the bytes of a piece; a terminal is shown its control characters
// escaped instead of acting on them.
int PutShown(TextFile* file, const char* data, size_t size) {
  if (!file->terminal) return Put(file, data, size);
  static constexpr char kHex[] = "0123456789ABCDEF";
  size_t from = 0;
  for (size_t i = 0; i < size; ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c >= 0x20 && c != 0x7F) continue;
    const char shown[] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
    int error = Put(file, data + from, i - from);
    if (error == 0) error = Put(file, shown, sizeof shown);
    if (error != 0) return error;
    from = i + 1;
  }
  return Put(file, data + from, size - from);
}

int EndLine(TextFile* file) {
  static constexpr char kCrLfEnd[] = {kCr, kLf};
  int error = file->line_ends == LineEnds::kLfOnly ? Put(file, kCrLfEnd + 1, 1)
                                               : Put(file, kCrLfEnd, sizeof kCrLfEnd);
  if (error != 0) return error;
  return file->console ? Flush(file) : 0;
}

}  // namespace

int WriteLine(TextFile* file, std::initializer_list<Piece> pieces) {
  for (const Piece& piece : pieces) {
    int error =
        piece.is_number ? PutNumber(file, piece.number) : PutShown(file, piece.data, piece.size);
    if (error != 0) return error;
  }
  return EndLine(file);
}

int WriteLine(TextFile* file, const Line& line) {
  size_t size = Length(line);
  if (file->console) {
    int error = PutShown(file, line.chars, size);
    return error != 0 ? error : EndLine(file);
  }
  char* to = LineRoom(file);
  CopyWithin255(to, line.chars, size);  // what lies past the line is overwritten later
  return EndBuiltLine(file, size);
}

int EndBuiltLine(TextFile* file, size_t length) {
  char* to = file->buffer + file->end + length;
  const bool lf = file->line_ends == LineEnds::kLfOnly;
  to[0] = lf ? kLf : kCr;
  to[1] = kLf;
  file->end += length + 2 - lf;
  if (file->end <= kTextBufferSize) return 0;
  // Written in whole buffers, as soon as a line runs past the end: what it
  // put there is carried over to the start.
  size_t over = file->end - kTextBufferSize;
  file->end = kTextBufferSize;
  int error = Flush(file);
  if (error != 0) return error;
  std::memcpy(file->buffer, file->buffer + kTextBufferSize, over);
  file->end = over;
  return 0;
}

int Flush(TextFile* file) {
  if (file->mode != FileMode::kWriting || file->end == 0) return 0;
  file->flushed = true;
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
  file->held = false;
  file->start = file->end = 0;
  return error;
}

int CloseToReadBack(TextFile* file) {
  if (file->mode != FileMode::kWriting || file->flushed || file->console) return CloseFile(file);
  size_t kept = file->end;
  int error = os::Close(file->fd);
  file->fd = -1;
  file->mode = FileMode::kClosed;
  file->start = 0;
  file->end = kept;
  file->held = error == 0;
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
    file.terminal = os::IsTerminal(file.fd);
    return &file;
  }();
  return out;
}

void DiscardBuffered(TextFile* file) {
  if (file->mode == FileMode::kWriting) file->end = 0;
}
