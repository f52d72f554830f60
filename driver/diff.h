// --diff: a unified diff of a source and its result, as `diff -u` prints
// one, which `patch -p1` and `git apply` turn into the result byte for byte
// (CR LF line ends included).
//
// The two texts pair line for line: each line of the source's text (by its
// own line ends, up to its first Ctrl-Z) has one line of the result, and
// what follows the Ctrl-Z pairs by lines ended by LF, as patch reads them.
// So no search for common lines is needed: the diff is made in one pass
// over both files, in memory bounded by the longest run of changed lines
// (a Spool holds what is longer in an unnamed file).
#pragma once

#include <string>
#include <string_view>

#include "runtime/text_file.h"

// Text written once and read out once, in memory while it is short, else
// in an unnamed file in folder.
class Spool {
 public:
  Spool() = default;
  explicit Spool(std::string folder) : folder_(std::move(folder)) {}
  Spool(Spool&& other) noexcept;
  Spool& operator=(Spool&& other) noexcept;
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  ~Spool();

  int Append(std::string_view text);
  // Appends the whole of other, which is left empty.
  int AppendSpool(Spool* other);
  // Writes the whole text to fd.
  int WriteTo(int fd) const;
  bool empty() const { return size_ == 0; }
  const std::string& folder() const { return folder_; }

 private:
  // Calls take(block, size) for each block of the file's text, from its
  // start, until it returns an error.
  template <typename Take>
  int ForEachBlock(Take take) const;

  std::string folder_;
  std::string text_;  // what is not in the file
  int fd_ = -1;       // the unnamed file, once the text grew long
  uint64_t size_ = 0;
};

// Appends to *diff the diff of the file name, whose text (of the given line
// ends) is read from source and its result from result, both from their
// start (regular files), through scratch (two kTextBufferSize halves).
// Appends nothing when the two are the same.
int MakeDiff(const std::string& name, int source, int result, LineEnds line_ends, char* scratch,
             Spool* diff);
