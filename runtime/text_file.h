// Sequential text files with the line rules of the source format.
// A file is bound to a name, then opened for reading or for writing; every
// operation returns an error number (0 for success, see os.h).
//
// Lines end in one of two ways (LineEnds). With CR LF ends a line ends before
// a CR or a Ctrl-Z; the CR and an LF right after it are consumed, and an LF
// anywhere else is a character of the line. With LF ends a line ends before
// an LF or a Ctrl-Z and the LF is consumed; a CR is a character of the line.
// A source is opened undecided: its first CR or LF decides.
//
// Reading: at most kLineMax characters are kept. The rest of a longer line is
// passed over while it is spaces; at its first other character the text
// is treated as ended, since that line cannot be kept whole. Otherwise the
// text ends at the physical end of the file or at its first Ctrl-Z, which
// is never consumed.
// Writing: characters go out unchanged, each line followed by the file's
// line end.
//
// The states of a file, and what its buffer holds in each:
// - closed: nothing; bound to a name or not. A new file starts here, and
//   CloseFile, DeleteFile and RenameFile leave it here.
// - held: closed by CloseToReadBack with all that was written still in the
//   buffer, which holds it from its start; nothing of it is on disk.
// - reading: opened by OpenForReading, on the file or, from held, on the
//   buffer. A file opened or created afresh uses its own storage as
//   buffer. The buffer holds the bytes read in but not yet taken; at the
//   text end none is left and none will be (the physical end, a Ctrl-Z, or
//   a line that would lose text). The last fill tells that the buffer holds
//   the rest of the text.
// - writing: created by CreateForWriting, or the console. The buffer holds
//   what was written but has not yet gone to the file; once some has gone,
//   CloseToReadBack no longer holds the text.
// A file made by CreateSpilling has no name: nothing of it is on disk while
// it is held in the buffer; once its buffer first goes out it is spilled to
// an unnamed file, which CloseToReadBack keeps open and OpenForReading reads
// again from its start, and which vanishes when it is closed. A file that
// compares (CompareWith) compares every byte that goes out, or is still
// buffered at FinishComparison, with a reference file, and writes nothing
// while they are equal.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "runtime/line.h"

inline constexpr size_t kTextBufferSize = 256 * 1024;
// Room for building one line in place (see LineRoom): a line may be built up
// to this far past the end of the buffer, with its line end. The passes
// check that the widest line they build fits.
inline constexpr size_t kLineRoom = 4096;

enum class FileMode : uint8_t { kClosed, kReading, kWriting };

enum class LineEnds : uint8_t {
  kCrLf,       // CR, or CR LF
  kLfOnly,     // LF alone
  kUndecided,  // reading: the first CR or LF met decides
};

// What the last ReadLine passed over of a line longer than kLineMax.
enum class LineCut : uint8_t {
  kNone,              // nothing: the line was not longer
  kSpaces,            // nothing but spaces
  kLostText,          // other text: the text ends there
  kLostTextHoldingLf  // the same, and the rest holds an LF (CR LF ends), looked
                      // for up to kTextBufferSize characters past its first
                      // lost one
};

// Whether text other than spaces was lost.
inline bool LostText(LineCut cut) {
  return cut >= LineCut::kLostText;
}

// One piece of a written line: a line, a literal text or an unsigned number
// (decimal, no sign, no leading zeros, no filling).
struct Piece {
  const char* data = nullptr;
  size_t size = 0;
  bool is_number = false;
  uint64_t number = 0;

  Piece(const Line& line) : data(line.chars), size(line.length) {}
  Piece(std::string_view text) : data(text.data()), size(text.size()) {}
  Piece(const char* text) : Piece(std::string_view(text)) {}
  Piece(const std::string& text) : data(text.data()), size(text.size()) {}
  template <typename N>
  requires(std::is_unsigned_v<N> && !std::is_same_v<N, bool> && !std::is_same_v<N, char>) Piece(N n)
      : is_number(true), number(n) {}
};

// A 64-bit hash of a stream of bytes, in the manner of xxHash64: the same
// for the same bytes however the stream is cut into pieces, and a change of
// any byte changes it but for a chance of 1 in 2^64. It tells whether a
// file still holds what was read of it, not the bytes to an adversary.
class StreamHash {
 public:
  void Add(const char* data, size_t size);
  uint64_t Value() const;
  uint64_t Length() const { return length_; }
  bool operator==(const StreamHash& other) const {
    return length_ == other.length_ && Value() == other.Value();
  }

 private:
  static constexpr size_t kStripe = 32;
  void Consume(const unsigned char* stripes, size_t count);

  uint64_t lanes_[4] = {0x60EA27EEADC0B5D6u, 0xC2B2AE3D27D4EB4Fu, 0, 0x61C8864E7A143579u};
  unsigned char pending_[kStripe] = {};
  size_t pending_size_ = 0;
  uint64_t length_ = 0;
};

// The hash of the whole of the file of fd, read from its start (its offset
// is not moved) through scratch (kTextBufferSize bytes).
int HashWhole(int fd, char* scratch, StreamHash* hash);

// A handle, never copied: its buffer may point into its own storage. Its
// state is reached only through the operations declared here.
class TextFile {
 public:
  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  friend void Bind(TextFile* file, std::string_view name);
  friend const std::string& NameOf(const TextFile& file) { return file.name_; }
  // The descriptor of an open file, for the host's operations on it; -1
  // when closed.
  friend int DescriptorOf(const TextFile& file) { return file.fd_; }
  // The descriptor that holds a work file's lock, or -1.
  friend int LockDescriptorOf(const TextFile& file) { return file.lock_fd_; }

  // Opens the bound file for reading lines that end as line_ends says; a
  // held one is read from the buffer.
  friend int OpenForReading(TextFile* file, LineEnds line_ends);
  // Creates the bound file afresh as a private, locked work file, after
  // removing a leftover one that no run holds (see os::CreateLocked). Its
  // lines end as SetLineEnds last said (CR LF when never said).
  friend int CreateForWriting(TextFile* file);
  // Reads from fd, already open (standard input), which CloseFile closes.
  friend void OpenDescriptor(TextFile* file, int fd, LineEnds line_ends);
  // Opens an unnamed file for writing: nothing is made on disk while what
  // is written fits in the buffer; when it first goes out, an unnamed
  // private file is made in folder for it (os::CreateUnnamed). With folder
  // empty, what goes out is dropped: a file that only compares.
  friend void CreateSpilling(TextFile* file, std::string_view folder);
  // Spills an unnamed file now, however little it holds, and writes out
  // what is buffered.
  friend int Spill(TextFile* file);
  // Whether a spilled file can be given a name (os::LinkUnnamed).
  friend bool CanTakeName(const TextFile& file) { return file.fd_ >= 0 && file.linkable_; }
  // From now on, every byte written is compared with the bytes of
  // reference, a regular file read from its start through buffer
  // (kTextBufferSize bytes). An unnamed file writes nothing while what goes
  // out equals the reference: the reference holds those bytes, and they
  // are written once the two differ, so that an unchanged result never
  // reaches the disk.
  friend void CompareWith(TextFile* file, int reference, char* buffer);
  // Compares what is still buffered and whether the reference goes on past
  // it, without writing anything, and ends the comparison: *differs tells
  // whether what was written differs from the reference.
  friend int FinishComparison(TextFile* file, bool* differs);
  // Writes the whole text of a file made by CreateSpilling to fd, through
  // scratch (kTextBufferSize bytes), and closes the file.
  friend int CopyOutAndClose(TextFile* file, int fd, char* scratch);
  // Of a file just opened for reading: from now on every byte read from
  // it, to its end (what follows a Ctrl-Z included), goes into the hash
  // that HashOfRead gives. Opening it again stops that.
  friend void HashWhatIsRead(TextFile* file) {
    file->hashing_ = true;
    file->hash_ = StreamHash();
  }
  friend const StreamHash& HashOfRead(const TextFile& file) { return file.hash_; }
  // How lines written end from the first line on; not for a file read.
  friend void SetLineEnds(TextFile* file, LineEnds line_ends) { file->line_ends_ = line_ends; }

  // The common case inline, where the line and its line end lie wholly in
  // the buffer; ReadLineSlowly takes the rest. Performance-critical; please
  // benchmark (bench/run): left out of line by the passes of both rules, it
  // took a 10 MB source from 285 M instructions to 313 M (callgrind).
  [[gnu::always_inline]] friend int ReadLine(TextFile* file, Line* line) {
    file->cut_ = LineCut::kNone;
    if (file->end_ - file->start_ > kLineMax + 1 && file->line_ends_ != LineEnds::kUndecided) {
      const bool crlf = file->line_ends_ == LineEnds::kCrLf;
      const char* p = file->buffer_ + file->start_;
      // The line end, a block at a time; most lines end in the first block.
      size_t n = kLineMax;
      for (size_t base = 0; base < kLineMax; base += kBlock) {
        if (uint64_t at = MaskOf(p + base, kBlock, crlf ? kCr : kLf)) {
          n = base + static_cast<size_t>(std::countr_zero(at));
          break;
        }
      }
      if (n < kLineMax) {
        CopyWithin255(line->chars, p, n);
        line->length = static_cast<uint8_t>(n);
        const bool lf_after = p[n + 1] == kLf;
        if (crlf & !lf_after) [[unlikely]]
          ++file->lone_crs_;
        file->start_ += n + 1 + (crlf & lf_after);
        return 0;
      }
    }
    return ReadLineSlowly(file, line);
  }
  friend LineCut CutOfLastLine(const TextFile& file) { return file.cut_; }
  // How many of the lines read so far ended at a CR with no LF right after
  // it but more text (CR LF ends): a CR alone, which some programs read as
  // no line end at all.
  friend uint64_t LoneCrsRead(const TextFile& file) { return file.lone_crs_; }
  // Of a file read to a text end at a Ctrl-Z: whether anything but more
  // Ctrl-Z characters (the padding that old files end with) follows it, read
  // on to the end of the file, a pipe's included, through scratch
  // (kTextBufferSize bytes). *found is false for a text that ended otherwise.
  friend int TextPastCtrlZ(TextFile* file, char* scratch, bool* found);
  // Whether the text of a file read to its text end ended at a Ctrl-Z.
  friend bool EndedAtCtrlZ(const TextFile& file) { return file.ctrl_z_at_ >= 0; }
  // Writes every byte of file from its first Ctrl-Z on to to, as it is (no
  // line end added), read on to the end of the file, a pipe's included,
  // through file's buffer; nothing for a text that ended otherwise. The
  // bytes of the fill that met the Ctrl-Z are taken from that buffer, which
  // must not have served another file since (TakeOverBuffer).
  friend int CopyPastCtrlZ(TextFile* file, TextFile* to);
  // The line ends of a file read so far, or written; a file that has shown
  // none has CR LF ends.
  friend LineEnds LineEndsOf(const TextFile& file) {
    return file.line_ends_ == LineEnds::kLfOnly ? LineEnds::kLfOnly : LineEnds::kCrLf;
  }
  friend int AtEnd(TextFile* file, bool* at_end);

  friend int WriteLine(TextFile* file, std::initializer_list<Piece> pieces);
  // The same for one line; the form the passes use for every line they write.
  friend int WriteLine(TextFile* file, const Line& line);
  // Building a line in place: LineRoom gives room for kLineRoom characters
  // at the end of what is buffered for writing; EndBuiltLine then takes the
  // first length characters built there as the next line, adds the line
  // end, and writes out a whole buffer when the line has run past its end.
  // What lies past the line is never written. A line built where it is
  // written is not copied there afterwards. Not for the console. With
  // lone_cr, in a file of CR LF ends, the line ends with a CR alone: a line
  // read so and kept as it was (format/safe.h), which LoneCrsRead tells
  // again when the file is read back.
  friend char* LineRoom(TextFile* file) { return file->buffer_ + file->end_; }
  friend int EndBuiltLine(TextFile* file, size_t length, bool lone_cr = false) {
    char* to = file->buffer_ + file->end_ + length;
    const bool lf = file->line_ends_ == LineEnds::kLfOnly;
    to[0] = lf ? kLf : kCr;
    to[1] = kLf;
    file->end_ += length + 2 - lf - lone_cr;
    return file->end_ <= kTextBufferSize ? 0 : file->CarryOver();
  }
  // Writes out whatever is buffered for writing.
  friend int Flush(TextFile* file);
  // Forgets whatever is buffered for writing, for a file about to be removed.
  friend void DiscardBuffered(TextFile* file);

  // Lets file, open for writing with nothing buffered, write through the
  // buffer of done, a file read to its text end and not to be read again:
  // memory that done has touched serves again, so that a run touches fewer
  // fresh pages (each costs a page fault). Returns false, changing nothing,
  // when either is not so.
  friend bool TakeOverBuffer(TextFile* file, const TextFile& done);

  friend int CloseFile(TextFile* file);
  // Closes a file open for writing that is read back at once. When all that
  // was written still lies in the buffer, the file is held: the next
  // OpenForReading reads it from there, and a small work file never reaches
  // the disk. Otherwise the same as CloseFile.
  friend int CloseToReadBack(TextFile* file);
  // Delete and rename work on the closed file by its bound name and release
  // its work-file lock when they succeed.
  friend int DeleteFile(TextFile* file);
  friend int RenameFile(TextFile* file, std::string_view new_name);
  // Puts the closed file in place of the file of name by the system's
  // replace call (os::ReplaceWithFile, where os::kReplaceCall), which keeps
  // that file under backup, and takes name for its own. Its work-file lock
  // goes first: the call takes the file for itself.
  friend int ReplaceNamed(TextFile* file, std::string_view name, std::string_view backup);

  // Standard output, open for writing for the whole run; every line written
  // to it goes out at once. When it is a terminal, the control characters in
  // the pieces written (0x00 to 0x1F and 0x7F, which a terminal would act
  // on) are shown as \xHH; a file or a pipe gets the bytes as they are.
  friend TextFile* StandardOutput();

 private:
  // Steps of the operations (text_file.cc).
  int Fill();
  int ReadIn(char* to, size_t size, size_t* got);
  int Put(const char* data, size_t size);
  int PutShown(const char* data, size_t size);
  int PutNumber(uint64_t n);
  int EndLine();
  size_t FindLineEnd(const char* p, size_t n);
  int EndAtLostText();
  int CarryOver();
  friend int ReadLineSlowly(TextFile* file, Line* line);
  void ReleaseLock();
  int Compare(const char* data, size_t size);
  int WriteOut(const char* data, size_t size);

  std::string name_;
  int fd_ = -1;
  // Holds the work-file lock from creation until the file is deleted or
  // renamed, across closing and reopening.
  int lock_fd_ = -1;
  FileMode mode_ = FileMode::kClosed;
  LineEnds line_ends_ = LineEnds::kCrLf;
  bool console_ = false;      // written out at the end of every line
  bool terminal_ = false;     // a console on a terminal: control characters shown escaped
  bool held_ = false;         // closed: held (see above)
  bool at_text_end_ = false;  // reading: at the text end
  bool last_fill_ = false;    // reading: the buffer holds the rest of the text
  bool flushed_ = false;      // writing: some of the text has gone to the file
  LineCut cut_ = LineCut::kNone;
  uint64_t lone_crs_ = 0;  // reading: see LoneCrsRead
  bool hashing_ = false;   // reading: see HashWhatIsRead
  StreamHash hash_;
  bool text_past_ctrl_z_ = false;  // reading: in the fill that met the Ctrl-Z
  size_t past_ctrl_z_end_ = 0;     // reading: the end of that fill in the buffer
  // An unnamed file (CreateSpilling): where it is made once it spills, and
  // whether it can then take a name.
  bool unnamed_ = false;
  bool linkable_ = false;
  std::string spill_folder_;
  // Comparing with a reference file (CompareWith).
  int reference_fd_ = -1;
  bool comparing_ = false;  // until FinishComparison
  char* compare_buffer_ = nullptr;
  uint64_t compared_ = 0;  // bytes of the reference compared so far
  uint64_t deferred_ = 0;  // bytes that went out equal to the reference, not yet written
  bool differs_ = false;
  // Reading: bytes read from the file before the buffer's, and where the
  // text ended at a Ctrl-Z (-1: it did not).
  uint64_t read_before_ = 0;
  int64_t ctrl_z_at_ = -1;
  size_t start_ = 0;  // reading: the next byte not yet taken
  size_t end_ = 0;    // reading: the end of the bytes read in; writing, held: of those buffered
  char* buffer_ = storage_;  // storage_, or the storage of a file it took over
  // Past the buffer: room for a line built there and its line end, which
  // also lets the scans read whole blocks past the last byte (runtime/bytes.h).
  char storage_[kTextBufferSize + kLineRoom + 2];
};

// text with its control characters (0x00 to 0x1F and 0x7F, which a
// terminal would act on) shown as \xHH.
std::string ShownOnTerminal(std::string_view text);

// StandardOutput takes no file, so that it is found only when declared
// outside the class as well.
TextFile* StandardOutput();
