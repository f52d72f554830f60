// The line rules of text files written out plainly, for tests and the
// fuzzer: what the reader (runtime/text_file.h) must give for the bytes of a
// file, and what the writer must put out. Nothing here is fast.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/text_file.h"

struct PlainText {
  LineEnds line_ends = LineEnds::kCrLf;  // LF when the first CR or LF is an LF
  std::vector<std::string> lines;        // every line of the text, whole
  // The first line holding other than spaces past kLineMax characters,
  // 1-based, or 0: the reader gives nothing after it.
  size_t lost_line = 0;
};

// The text of a file: its bytes up to the first Ctrl-Z, split into lines.
PlainText PlainRead(std::string_view bytes);

// Lines written one after another, each followed by the line end.
std::string PlainWrite(const std::vector<std::string>& lines, LineEnds line_ends);
