#include "runtime/text_file.h"

#include <bit>
#include <cstring>

#include "runtime/os.h"

void Bind(TextFile* file, std::string_view name) {
  file->name_.assign(name);
}

namespace {

bool OnlyCtrlZ(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != kCtrlZ) return false;
  }
  return true;
}

}  // namespace

int TextPastCtrlZ(TextFile* file, char* scratch, bool* found) {
  *found = file->ctrl_z_at_ >= 0 && file->text_past_ctrl_z_;
  if (file->ctrl_z_at_ < 0 || *found) return 0;
  for (;;) {
    size_t got = 0;
    if (int error = file->ReadIn(scratch, kTextBufferSize, &got); error != 0) return error;
    if (got == 0) return 0;
    if (!OnlyCtrlZ(scratch, got)) {
      *found = true;
      return 0;
    }
  }
}

int CopyPastCtrlZ(TextFile* file, TextFile* to) {
  if (file->ctrl_z_at_ < 0) return 0;
  // The Ctrl-Z lies at end_, where the text of the last fill stopped; the
  // buffer then serves to read the rest.
  int error = to->Put(file->buffer_ + file->end_, file->past_ctrl_z_end_ - file->end_);
  file->start_ = file->end_ = file->past_ctrl_z_end_ = 0;
  while (error == 0) {
    size_t got = 0;
    error = file->ReadIn(file->buffer_, kTextBufferSize, &got);
    if (error != 0 || got == 0) break;
    error = to->Put(file->buffer_, got);
  }
  return error;
}

// Every read of a file open for reading, hashed where asked.
int TextFile::ReadIn(char* to, size_t size, size_t* got) {
  int error = os::Read(fd_, to, size, got);
  if (error == 0 && hashing_) hash_.Add(to, *got);
  return error;
}

// Fills the buffer when it is used up; at_text_end_ tells whether anything
// is left. The text ends at the first Ctrl-Z, so the valid bytes stop there
// and nothing behind it is read.
int TextFile::Fill() {
  if (start_ < end_ || at_text_end_) return 0;
  if (last_fill_) {
    at_text_end_ = true;
    return 0;
  }
  size_t got = 0;
  int error = ReadIn(buffer_, kTextBufferSize, &got);
  if (error != 0) return error;
  read_before_ += end_;
  start_ = 0;
  end_ = got;
  if (const void* eof = std::memchr(buffer_, kCtrlZ, got)) {
    end_ = static_cast<size_t>(static_cast<const char*>(eof) - buffer_);
    ctrl_z_at_ = static_cast<int64_t>(read_before_ + end_);
    last_fill_ = true;
    // What follows it in this fill is overwritten once the buffer serves
    // another file; whether it is text is told now.
    text_past_ctrl_z_ = !OnlyCtrlZ(buffer_ + end_, got - end_);
    past_ctrl_z_end_ = got;
  }
  if (end_ == 0) at_text_end_ = true;
  return 0;
}

int TextFile::Put(const char* data, size_t size) {
  while (size > 0) {
    if (end_ == kTextBufferSize) {
      int error = Flush(this);
      if (error != 0) return error;
    }
    size_t room = kTextBufferSize - end_;
    size_t n = size < room ? size : room;
    std::memcpy(buffer_ + end_, data, n);
    end_ += n;
    data += n;
    size -= n;
  }
  return 0;
}

std::string ShownOnTerminal(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7F) {
      shown += ch;
    } else {
      shown += {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
    }
  }
  return shown;
}

// Puts the bytes of a piece; a terminal is shown its control characters
// escaped instead of acting on them.
int TextFile::PutShown(const char* data, size_t size) {
  if (!terminal_) return Put(data, size);
  std::string shown = ShownOnTerminal(std::string_view(data, size));
  return Put(shown.data(), shown.size());
}

int TextFile::PutNumber(uint64_t n) {
  char digits[20];
  size_t i = sizeof digits;
  do {
    digits[--i] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  return Put(digits + i, sizeof digits - i);
}

void TextFile::ReleaseLock() {
  if (lock_fd_ >= 0) os::Close(lock_fd_);
  lock_fd_ = -1;
}

int OpenForReading(TextFile* file, LineEnds line_ends) {
  // A held file is read from the start of the buffer, which holds all of it.
  const bool from_buffer = file->held_;
  if (file->unnamed_ && !from_buffer) {
    // Spilled: read again from its start.
    int error = os::Rewind(file->fd_);
    if (error != 0) return error;
    file->buffer_ = file->storage_;
    file->end_ = 0;
  } else if (!from_buffer) {
    int fd = -1;
    int error = os::OpenForReading(file->name_.c_str(), &fd);
    if (error != 0) return error;
    if (file->lock_fd_ >= 0) {
      // Reopening a work file: it must still be the file we hold locked.
      os::FileId opened, locked;
      error = os::IdentityOfOpen(fd, &opened);
      if (error == 0) error = os::IdentityOfOpen(file->lock_fd_, &locked);
      if (error == 0 && !(opened == locked)) error = os::kAccessDenied;
      if (error != 0) {
        os::Close(fd);
        return error;
      }
    }
    file->fd_ = fd;
    file->buffer_ = file->storage_;
    file->end_ = 0;
  }
  file->mode_ = FileMode::kReading;
  file->line_ends_ = line_ends;
  file->at_text_end_ = false;
  file->held_ = false;
  file->last_fill_ = from_buffer;
  file->cut_ = LineCut::kNone;
  file->start_ = 0;
  file->read_before_ = 0;
  file->ctrl_z_at_ = -1;
  file->lone_crs_ = 0;
  file->text_past_ctrl_z_ = false;
  file->hashing_ = false;
  return 0;
}

void OpenDescriptor(TextFile* file, int fd, LineEnds line_ends) {
  file->fd_ = fd;
  file->buffer_ = file->storage_;
  file->end_ = 0;
  file->mode_ = FileMode::kReading;
  file->line_ends_ = line_ends;
  file->at_text_end_ = file->held_ = file->last_fill_ = false;
  file->cut_ = LineCut::kNone;
  file->start_ = 0;
  file->read_before_ = 0;
  file->ctrl_z_at_ = -1;
  file->lone_crs_ = 0;
  file->text_past_ctrl_z_ = false;
  file->hashing_ = false;
}

void CreateSpilling(TextFile* file, std::string_view folder) {
  file->spill_folder_.assign(folder);
  file->unnamed_ = true;
  file->linkable_ = false;
  file->fd_ = -1;
  file->mode_ = FileMode::kWriting;
  file->buffer_ = file->storage_;
  file->flushed_ = file->held_ = false;
  file->start_ = file->end_ = 0;
  file->reference_fd_ = -1;
  file->comparing_ = false;
  file->deferred_ = 0;
}

void CompareWith(TextFile* file, int reference, char* buffer) {
  file->reference_fd_ = reference;
  file->comparing_ = true;
  file->compare_buffer_ = buffer;
  file->compared_ = file->deferred_ = 0;
  file->differs_ = false;
}

// Compares data with the next size bytes of the reference, while they are
// not yet known to differ.
int TextFile::Compare(const char* data, size_t size) {
  if (!comparing_ || differs_ || size == 0) return 0;
  size_t got = 0;
  int error = os::ReadAt(reference_fd_, compare_buffer_, size, compared_, &got);
  if (error != 0) return error;
  compared_ += got;
  differs_ = got != size || std::memcmp(data, compare_buffer_, size) != 0;
  return 0;
}

int FinishComparison(TextFile* file, bool* differs) {
  int error = file->Compare(file->buffer_, file->end_);
  if (error == 0 && file->comparing_ && !file->differs_) {
    char next = 0;
    size_t got = 0;
    error = os::ReadAt(file->reference_fd_, &next, 1, file->compared_, &got);
    file->differs_ = got != 0;
  }
  file->comparing_ = false;
  *differs = file->differs_;
  return error;
}

int CopyOutAndClose(TextFile* file, int fd, char* scratch) {
  int error = 0;
  if (!file->flushed_) {
    // It never left the buffer.
    error = os::WriteAll(fd, file->buffer_, file->end_);
    file->end_ = 0;
  } else {
    error = Flush(file);
    if (error == 0) error = os::Rewind(file->fd_);
    for (size_t got = 1; error == 0 && got > 0;) {
      error = os::Read(file->fd_, scratch, kTextBufferSize, &got);
      if (error == 0) error = os::WriteAll(fd, scratch, got);
    }
  }
  int close_error = CloseFile(file);
  return error != 0 ? error : close_error;
}

int CreateForWriting(TextFile* file) {
  file->ReleaseLock();
  int fd = -1, lock_fd = -1;
  int error = os::CreateLocked(file->name_.c_str(), &fd, &lock_fd);
  if (error != 0) return error;
  file->unnamed_ = false;
  file->reference_fd_ = -1;
  file->comparing_ = false;
  file->deferred_ = 0;
  file->fd_ = fd;
  file->lock_fd_ = lock_fd;
  file->mode_ = FileMode::kWriting;
  file->buffer_ = file->storage_;
  file->flushed_ = file->held_ = false;
  file->start_ = file->end_ = 0;
  return 0;
}

int AtEnd(TextFile* file, bool* at_end) {
  if (file->start_ < file->end_) {  // the common case, answered without a call
    *at_end = false;
    return 0;
  }
  int error = file->Fill();
  if (error != 0) return error;
  *at_end = file->at_text_end_;
  return 0;
}

// The offset of the first line end in p[0, n), or n; an undecided file is
// decided by the first CR or LF.
size_t TextFile::FindLineEnd(const char* p, size_t n) {
  switch (line_ends_) {
    case LineEnds::kCrLf: {
      const void* cr = std::memchr(p, kCr, n);
      return cr ? static_cast<size_t>(static_cast<const char*>(cr) - p) : n;
    }
    case LineEnds::kLfOnly: {
      const void* lf = std::memchr(p, kLf, n);
      return lf ? static_cast<size_t>(static_cast<const char*>(lf) - p) : n;
    }
    case LineEnds::kUndecided: break;
  }
  size_t at = FindFirstOf<2>(p, n, {kCr, kLf});
  if (at < n) line_ends_ = p[at] == kLf ? LineEnds::kLfOnly : LineEnds::kCrLf;
  return at;
}

// Ends the text at start_, the first lost character of a line. With CR LF
// ends it looks on for an LF in the rest of the line, which the refusal of
// the line points out, but no further than kTextBufferSize characters: a
// line may never end (a device), and the text is not read on to its end.
int TextFile::EndAtLostText() {
  cut_ = LineCut::kLostText;
  size_t looked = 0;
  while (line_ends_ == LineEnds::kCrLf && looked < kTextBufferSize) {
    int error = Fill();
    if (error != 0) return error;
    if (at_text_end_) break;
    const char* p = buffer_ + start_;
    size_t avail = end_ - start_;
    size_t limit = avail < kTextBufferSize - looked ? avail : kTextBufferSize - looked;
    size_t n = FindLineEnd(p, limit);
    if (std::memchr(p, kLf, n) != nullptr) {
      cut_ = LineCut::kLostTextHoldingLf;
      break;
    }
    looked += n;
    start_ += n;
    if (n < limit) break;  // the line ends here
  }
  start_ = end_;
  at_text_end_ = true;
  return 0;
}

// A line that does not lie wholly in the buffer, or any line before the
// line ends are decided.
int ReadLineSlowly(TextFile* file, Line* line) {
  Clear(line);

  // Take characters up to the line end, the end of the text, or kLineMax of
  // them.
  bool at_line_end = false;
  for (;;) {
    int error = file->Fill();
    if (error != 0) return error;
    if (file->at_text_end_) return 0;
    const char* p = file->buffer_ + file->start_;
    size_t avail = file->end_ - file->start_;
    size_t room = kLineMax - line->length;
    size_t limit = avail < room ? avail : room;
    size_t n = file->FindLineEnd(p, limit);
    CopyBytes(line->chars + line->length, p, n);
    line->length = static_cast<uint8_t>(line->length + n);
    file->start_ += n;
    if (n < limit) {
      at_line_end = true;
      break;
    }
    if (line->length == kLineMax) break;
  }

  // A longer line: pass over the rest of it while it is spaces. Its first
  // other character would be lost (see LosesNoTextPastCut), so the text ends
  // there.
  while (!at_line_end) {
    int error = file->Fill();
    if (error != 0) return error;
    if (file->at_text_end_) return 0;
    const char* p = file->buffer_ + file->start_;
    size_t avail = file->end_ - file->start_;
    size_t n = file->FindLineEnd(p, avail);
    if (n == 0) break;
    size_t spaces = FindFirstNotSpace(p, n);
    if (spaces < n) {
      file->start_ += spaces;
      return file->EndAtLostText();
    }
    file->cut_ = LineCut::kSpaces;
    file->start_ += n;
    at_line_end = n < avail;
  }

  // The line end: a CR and an LF right after it, or an LF alone.
  const bool cr = file->buffer_[file->start_] == kCr;
  ++file->start_;
  if (!cr) return 0;
  if (file->start_ == file->end_) {
    int error = file->Fill();
    if (error != 0) return error;
    if (file->at_text_end_) return 0;
  }
  if (file->buffer_[file->start_] == kLf) {
    ++file->start_;
  } else {
    ++file->lone_crs_;
  }
  return 0;
}

int TextFile::EndLine() {
  static constexpr char kCrLfEnd[] = {kCr, kLf};
  int error =
      line_ends_ == LineEnds::kLfOnly ? Put(kCrLfEnd + 1, 1) : Put(kCrLfEnd, sizeof kCrLfEnd);
  if (error != 0) return error;
  return console_ ? Flush(this) : 0;
}

int WriteLine(TextFile* file, std::initializer_list<Piece> pieces) {
  for (const Piece& piece : pieces) {
    int error =
        piece.is_number ? file->PutNumber(piece.number) : file->PutShown(piece.data, piece.size);
    if (error != 0) return error;
  }
  return file->EndLine();
}

int WriteLine(TextFile* file, const Line& line) {
  size_t size = Length(line);
  if (file->console_) {
    int error = file->PutShown(line.chars, size);
    return error != 0 ? error : file->EndLine();
  }
  char* to = LineRoom(file);
  CopyWithin255(to, line.chars, size);  // what lies past the line is overwritten later
  return EndBuiltLine(file, size);
}

int TextFile::CarryOver() {
  // Written in whole buffers, as soon as a line runs past the end: what it
  // put there is carried over to the start.
  size_t over = end_ - kTextBufferSize;
  end_ = kTextBufferSize;
  int error = Flush(this);
  if (error != 0) return error;
  std::memcpy(buffer_, buffer_ + kTextBufferSize, over);
  end_ = over;
  return 0;
}

int Spill(TextFile* file) {
  file->flushed_ = true;
  int error = file->WriteOut(file->buffer_, 0);
  return error != 0 ? error : Flush(file);
}

// Writes what goes out: an unnamed file is made on the way, and what went
// out before equal to the reference is written first, from the reference.
int TextFile::WriteOut(const char* data, size_t size) {
  if (unnamed_ && fd_ < 0 && !spill_folder_.empty()) {
    int error = os::CreateUnnamed(spill_folder_.c_str(), &fd_, &linkable_);
    if (error != 0) return error;
  }
  if (fd_ < 0) return 0;
  for (uint64_t at = 0; at < deferred_;) {
    size_t n =
        deferred_ - at < kTextBufferSize ? static_cast<size_t>(deferred_ - at) : kTextBufferSize;
    size_t got = 0;
    int error = os::ReadAt(reference_fd_, compare_buffer_, n, at, &got);
    if (error == 0 && got != n) error = os::kGeneralFailure;  // the reference shrank
    if (error == 0) error = os::WriteAll(fd_, compare_buffer_, n);
    if (error != 0) return error;
    at += n;
  }
  deferred_ = 0;
  return size == 0 ? 0 : os::WriteAll(fd_, data, size);
}

int Flush(TextFile* file) {
  if (file->mode_ != FileMode::kWriting || file->end_ == 0) return 0;
  file->flushed_ = true;
  const size_t size = file->end_;
  // What could not be written is dropped, so that it is reported once.
  file->end_ = 0;
  int error = file->Compare(file->buffer_, size);
  if (error != 0) return error;
  if (file->unnamed_ && file->comparing_ && !file->differs_) {
    file->deferred_ += size;
    return 0;
  }
  return file->WriteOut(file->buffer_, size);
}

void DiscardBuffered(TextFile* file) {
  if (file->mode_ == FileMode::kWriting) file->end_ = 0;
}

bool TakeOverBuffer(TextFile* file, const TextFile& done) {
  const bool done_read = done.mode_ == FileMode::kReading && done.at_text_end_;
  const bool fresh = file->mode_ == FileMode::kWriting && file->end_ == 0 && !file->console_;
  if (!done_read || !fresh || &done == file) return false;
  file->buffer_ = done.buffer_;
  return true;
}

int CloseFile(TextFile* file) {
  int error = Flush(file);
  if (file->fd_ >= 0) {
    int close_error = os::Close(file->fd_);
    if (error == 0) error = close_error;
  }
  file->fd_ = -1;
  file->mode_ = FileMode::kClosed;
  file->held_ = false;
  file->start_ = file->end_ = 0;
  return error;
}

int CloseToReadBack(TextFile* file) {
  if (file->unnamed_ && file->flushed_ && file->mode_ == FileMode::kWriting) {
    // Spilled: it stays open, to be read again from its start.
    int error = Flush(file);
    file->mode_ = FileMode::kClosed;
    return error;
  }
  if (file->mode_ != FileMode::kWriting || file->flushed_ || file->console_) return CloseFile(file);
  int error = file->fd_ >= 0 ? os::Close(file->fd_) : 0;
  file->fd_ = -1;
  file->mode_ = FileMode::kClosed;
  file->start_ = 0;
  file->held_ = error == 0;  // end_ still marks what is held
  return error;
}

int DeleteFile(TextFile* file) {
  int error = os::Delete(file->name_.c_str());
  if (error == 0) file->ReleaseLock();
  return error;
}

int RenameFile(TextFile* file, std::string_view new_name) {
  std::string target(new_name);
  int error = os::RenameNoReplace(file->name_.c_str(), target.c_str());
  if (error != 0) return error;
  file->name_ = std::move(target);
  file->ReleaseLock();
  return 0;
}

int ReplaceNamed(TextFile* file, std::string_view name, std::string_view backup) {
  file->ReleaseLock();
  std::string target(name);
  const std::string kept(backup);
  int error = os::ReplaceWithFile(target.c_str(), file->name_.c_str(), kept.c_str());
  if (error == 0) file->name_ = std::move(target);
  return error;
}

TextFile* StandardOutput() {
  static TextFile* out = [] {
    static TextFile file;
    file.name_ = "standard output";
    file.fd_ = os::kStandardOutput;
    file.mode_ = FileMode::kWriting;
    file.console_ = true;
    file.terminal_ = os::IsTerminal(file.fd_);
    return &file;
  }();
  return out;
}

namespace {

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87u;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Fu;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9u;
constexpr uint64_t kPrime4 = 0x85EBCA77C2B2AE63u;
constexpr uint64_t kPrime5 = 0x27D4EB2F165667C5u;

uint64_t Word64(const unsigned char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

uint64_t Round(uint64_t lane, uint64_t word) {
  return std::rotl(lane + word * kPrime2, 31) * kPrime1;
}

uint64_t Merge(uint64_t hash, uint64_t lane) {
  return (hash ^ Round(0, lane)) * kPrime1 + kPrime4;
}

}  // namespace

void StreamHash::Consume(const unsigned char* stripes, size_t count) {
  // Kept in registers: a store to the lanes could otherwise change the
  // bytes read, as far as the compiler knows.
  uint64_t a = lanes_[0], b = lanes_[1], c = lanes_[2], d = lanes_[3];
  for (const unsigned char* p = stripes; count > 0; p += kStripe, --count) {
    a = Round(a, Word64(p));
    b = Round(b, Word64(p + 8));
    c = Round(c, Word64(p + 16));
    d = Round(d, Word64(p + 24));
  }
  lanes_[0] = a;
  lanes_[1] = b;
  lanes_[2] = c;
  lanes_[3] = d;
}

void StreamHash::Add(const char* data, size_t size) {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  length_ += size;
  if (pending_size_ > 0) {
    const size_t n = size < kStripe - pending_size_ ? size : kStripe - pending_size_;
    std::memcpy(pending_ + pending_size_, p, n);
    pending_size_ += n;
    p += n;
    size -= n;
    if (pending_size_ < kStripe) return;
    Consume(pending_, 1);
    pending_size_ = 0;
  }
  Consume(p, size / kStripe);
  p += size / kStripe * kStripe;
  size %= kStripe;
  std::memcpy(pending_, p, size);
  pending_size_ = size;
}

uint64_t StreamHash::Value() const {
  uint64_t hash = kPrime5;
  if (length_ >= kStripe) {
    hash = std::rotl(lanes_[0], 1) + std::rotl(lanes_[1], 7) + std::rotl(lanes_[2], 12) +
           std::rotl(lanes_[3], 18);
    for (uint64_t lane : lanes_) hash = Merge(hash, lane);
  }
  hash += length_;
  size_t at = 0;
  for (; at + 8 <= pending_size_; at += 8) {
    hash = std::rotl(hash ^ Round(0, Word64(pending_ + at)), 27) * kPrime1 + kPrime4;
  }
  for (; at < pending_size_; ++at) hash = std::rotl(hash ^ pending_[at] * kPrime5, 11) * kPrime1;
  hash ^= hash >> 33;
  hash *= kPrime2;
  hash ^= hash >> 29;
  hash *= kPrime3;
  return hash ^ (hash >> 32);
}

int HashWhole(int fd, char* scratch, StreamHash* hash) {
  *hash = StreamHash();
  for (uint64_t offset = 0;;) {
    size_t got = 0;
    if (int error = os::ReadAt(fd, scratch, kTextBufferSize, offset, &got); error != 0)
      return error;
    hash->Add(scratch, got);
    offset += got;
    if (got < kTextBufferSize) return 0;
  }
}
