// The rules of a run written out plainly, one step at a time, over whole
// strings, for the tests and the fuzzer to hold the tool against. Nothing
// here is fast, and nothing is shared with the tool: this folder includes
// no header of runtime/, format/ or driver/ (the build checks it), so a
// fault in the tool's scans cannot hide in both.
//
// ReferenceRun(bytes) is what a run makes of a source file: the result,
// the line refused and why, both counts, and what it prints. Its steps are
// declared below for tests of one step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace reference {

inline constexpr size_t kLineMax = 255;  // the longest line kept whole

enum class LineEnds { kCrLf, kLf };

// The text of a file, split into lines.
struct SourceText {
  LineEnds line_ends = LineEnds::kCrLf;
  std::vector<std::string> lines;  // every line of the text, whole
};

// The line rules. The text of a file is its bytes up to the first Ctrl-Z.
// Its first CR or LF decides how its lines end: at an LF (a CR is then a
// character of its line) when that is an LF; otherwise, also when there is
// none, at a CR, which takes an LF right after it along (an LF elsewhere is
// then a character of its line). A last line without a line end is a line
// unless it is empty.
SourceText ReadText(std::string_view bytes);
// Lines written one after another, each followed by the line end.
std::string WriteText(const std::vector<std::string>& lines, LineEnds line_ends);

// Whether a line loses text when cut to kLineMax characters: spaces past
// the limit are no loss, anything else is.
bool LosesText(std::string_view line);
// The first kLineMax characters.
std::string_view Cut(std::string_view line);

// Pass 1 on one line (as read, at most kLineMax characters): a TAB becomes
// spaces up to the next multiple of 8 and is added to *tab_count; before
// the first semicolon, a run of colons becomes one colon and a space for
// each further one. No length limit.
std::string Clean(std::string_view line, uint64_t* tab_count);

// The label survey on a cleaned line: the first word, after leading
// spaces, is a label when it ends in a colon before any space or
// semicolon; it starts at 0-based *start and is *length characters long,
// the colon not counted.
bool Survey(std::string_view cleaned, size_t* start, size_t* length);

// Whether, from 0-based position p on, the line holds only spaces or its
// first other character is a semicolon.
bool RestIsBlankOrComment(std::string_view line, size_t p);
// The layout's label test from position p, which holds a character that is
// neither a space nor a semicolon: true when a colon comes before any
// apostrophe, and before the rest of the line is blank or a comment.
bool HasLabel(std::string_view line, size_t p);

// The label column M: the longest label with its colon, at least 8.
size_t LabelColumn(size_t max_label_len);

// Pass 2 on one cleaned line with label column m: the label at column 0,
// the command word at column m + 1 and the operands at column m + 9, one
// space where a field already reaches the next field's column; the rest of
// the line unchanged; cut to kLineMax characters, then trailing spaces
// removed and added to *trail_count. *kept is false when a character other
// than a space fell past the limit.
std::string LayOut(std::string_view cleaned, size_t m, uint64_t* trail_count, bool* kept);

// Why a run refuses a line.
enum class Loss {
  kNone,
  kTooLong,           // past kLineMax characters as read, or once TABs are expanded
  kTooLongHoldingLf,  // the same, in a CR LF file, of a line that holds an LF
  kTooLongLaidOut,    // past kLineMax characters once laid out
};

}  // namespace reference

struct ReferenceResult {
  reference::LineEnds line_ends = reference::LineEnds::kCrLf;
  std::string work;    // the work file as pass 1 leaves it, up to a refused line
  std::string result;  // the result file; empty when a line is refused
  uint64_t refused_line = 0;  // 1-based, or 0 when none is
  reference::Loss loss = reference::Loss::kNone;
  // Counted up to a refused line.
  uint64_t tab_count = 0;
  size_t max_label_len = 0;
  uint64_t trail_count = 0;
  // What the passes print: the header of pass 1 and the label survey, and
  // unless a line is refused in pass 1, the command column and the header
  // of pass 2. Lines end in CR LF.
  std::string console;
  // What follows: the statistics, or why the line is refused.
  std::string report;
};

// A run's passes and report over the bytes of a source file.
ReferenceResult ReferenceRun(std::string_view bytes);
