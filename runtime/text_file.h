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
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "runtime/line.h"

inline constexpr size_t kTextBufferSize = 256 * 1024;
// Room for building one line in place (see LineRoom): a line may be built
// up to this far past the end of the buffer, with its line end.
inline constexpr size_t kLineRoom = 8 * kLineMax + 64;

enum class FileMode : uint8_t { kClosed, kReading, kWriting };

enum class LineEnds : uint8_t {
  kCrLf,       // CR, or CR LF
  kLfOnly,     // LF alone
  kUndecided,  // reading: the first CR or LF met decides
};

// A handle, never copied: its buffer may point into its own storage.
struct TextFile {
  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  std::string name;
  int fd = -1;
  // Holds the work-file lock from creation until the file is deleted or
  // renamed, across closing and reopening.
  int lock_fd = -1;
  FileMode mode = FileMode::kClosed;
  LineEnds line_ends = LineEnds::kCrLf;
  bool console = false;      // written out at the end of every line
  bool terminal = false;     // a console on a terminal: control characters shown escaped
  bool at_text_end = false;  // reading: no character of the text is left
  bool last_fill = false;    // reading: the buffer holds the last of the text
  bool flushed = false;      // writing: some of the text has gone to the file
  bool held = false;         // closed: its whole text is kept in the buffer
  // What the last ReadLine passed over of a line longer than kLineMax.
  bool cut_text = false;  // it was not all spaces: the text ends there
  // An LF inside it (CR LF ends), looked for up to kTextBufferSize
  // characters past its first lost one.
  bool cut_lf = false;
  size_t start = 0;       // reading: next unread byte; writing: unused
  size_t end = 0;         // reading: end of valid bytes; writing: bytes buffered
  char* buffer = storage;  // storage, or the storage of a file it took over
  char storage[kTextBufferSize + kLineRoom + 2];
};

// Lets file write through the buffer of done, a file read to its end before
// file is first written: memory that done has touched serves again, so that
// a run touches fewer fresh pages (each costs a page fault).
inline void TakeOverBuffer(TextFile* file, const TextFile& done) {
  file->buffer = done.buffer;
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

void Bind(TextFile* file, std::string_view name);

// Opens the bound file for reading lines that end as line_ends says; one
// whose text CloseToReadBack kept is read from the buffer.
int OpenForReading(TextFile* file, LineEnds line_ends);
// Creates the bound file afresh as a private, locked work file, after
// removing a leftover one that no run holds (see os::CreateLocked). Its
// lines end as file->line_ends says, which may be set until the first line
// is written.
int CreateForWriting(TextFile* file);

int ReadLine(TextFile* file, Line* line);
// The line ends of a file read so far; a file that has shown none has
// CR LF ends.
inline LineEnds LineEndsOf(const TextFile& file) {
  return file.line_ends == LineEnds::kLfOnly ? LineEnds::kLfOnly : LineEnds::kCrLf;
}
int AtEnd(TextFile* file, bool* at_end);
int WriteLine(TextFile* file, std::initializer_list<Piece> pieces);
// The same for one line; the form the passes use for every line they write.
int WriteLine(TextFile* file, const Line& line);

// Building a line in place: LineRoom gives room for kLineRoom characters
// at the end of what is buffered for writing; EndBuiltLine then takes the
// first length characters built there as the next line, adds the line end,
// and writes out a whole buffer when the line has run past its end. What
// lies past the line is never written. A line built where it is written is
// not copied there afterwards. Not for the console.
inline char* LineRoom(TextFile* file) {
  return file->buffer + file->end;
}
int EndBuiltLine(TextFile* file, size_t length);

int CloseFile(TextFile* file);
// Closes a file open for writing that is read back at once. When all that
// was written still lies in the buffer, it is kept there unwritten, and the
// next OpenForReading reads it from there: a small work file never reaches
// the disk. Otherwise the same as CloseFile.
int CloseToReadBack(TextFile* file);
// Delete and rename work on the closed file by its bound name and release
// its work-file lock when they succeed.
int DeleteFile(TextFile* file);
int RenameFile(TextFile* file, std::string_view new_name);

// Standard output, open for writing for the whole run; every line written
// to it goes out at once. When it is a terminal, the control characters in
// the pieces written (0x00 to 0x1F and 0x7F, which a terminal would act on)
// are shown as \xHH; a file or a pipe gets the bytes as they are.
TextFile* StandardOutput();

// Writes out whatever is buffered.
int Flush(TextFile* file);

// Forgets whatever is buffered for writing, for a file about to be removed.
void DiscardBuffered(TextFile* file);
