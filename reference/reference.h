// The rules of a run written out plainly, one step at a time, over whole
// strings, for the tests and the fuzzer to hold the tool against. Nothing
// here is fast, and nothing is shared with the tool: this folder includes
// no header of runtime/, format/ or driver/ (the build checks it), so a
// fault in the tool's scans cannot hide in both.
//
// ReferenceRun(bytes, rules) is what a run makes of a source file, by the
// default rules or the safe ones (--safe): the result, the line refused and
// why, both counts, and what it prints. Its steps are declared below for
// tests of one step.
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
  // For each line: it ends in a CR that no LF follows, before more text.
  std::vector<bool> lone_cr;
};

// The line rules. The text of a file is its bytes up to the first Ctrl-Z.
// Its first CR or LF decides how its lines end: at an LF (a CR is then a
// character of its line) when that is an LF; otherwise, also when there is
// none, at a CR, which takes an LF right after it along (an LF elsewhere is
// then a character of its line). A last line without a line end is a line
// unless it is empty.
SourceText ReadText(std::string_view bytes);
// Lines written one after another, each followed by the line end; with CR
// LF ends, by a CR alone where lone_cr says so.
std::string WriteText(const std::vector<std::string>& lines, LineEnds line_ends);
std::string WriteText(const std::vector<std::string>& lines, LineEnds line_ends,
                      const std::vector<bool>& lone_cr);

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

// The safe rules (--safe) change only blanks (spaces and TABs) outside
// strings. Outside a comment an apostrophe or a double quote opens a string,
// which ends at the next byte equal to it or at the end of the line; inside
// a string a backslash takes the next byte with it. The apostrophe of AF'
// (A and F in either case, not preceded by a letter, a digit or one of
// _ . $ ? @) opens none. A semicolon outside strings starts the comment, in
// which quotes are ordinary. A line whose parts differ when a backslash in
// an apostrophe string is read as a byte of its own (as some assemblers
// read it there) is kept whole: all of it is one string, open at its end,
// and nothing in it changes.
enum class Part : char { kCode, kString, kComment };
struct Parts {
  std::vector<Part> of;      // one for each character; a string's quotes are kString
  bool open_at_end = false;  // a string runs to the end of the line
  bool one_string = false;
};
Parts SafeParts(std::string_view line);

// Pass 1 by the safe rules: TABs outside strings become spaces up to the
// next multiple of 8 and are counted; nothing else changes. No length limit.
std::string SafeClean(std::string_view line, uint64_t* tab_count);
// Whether a line loses text when cut to kLineMax characters by the safe
// rules: spaces past the limit are no loss unless they lie in a string.
bool SafeLosesText(std::string_view line);

// The instruction mnemonics of the Z80 (with the undocumented SLL and
// SL1), the Z180 and the 8080, in upper case; a word is one of them in any
// case.
const std::vector<std::string>& Mnemonics();
bool IsMnemonic(std::string_view word);
// The label of a line that does not start with `*`, from its first
// non-blank character k: when the first word is a run of characters other
// than blanks, quotes, semicolons and colons, not starting with `*` and no
// mnemonic, followed by a colon, the label is the run and the colons that
// follow it, whatever follows them; returns where they end, or npos.
size_t ColonLabelEnd(std::string_view line, size_t k);
// A name: a letter or one of _ . $ ? @, then letters, digits or those.
bool IsNameShaped(std::string_view word);
// The safe survey on a cleaned line: a colon label (ColonLabelEnd), measured
// by its length less one colon; otherwise, when the line's first character
// is no blank, semicolon or `*`, its first word (up to a blank or a
// semicolon outside a string) when it is name-shaped, measured by its
// length. A line starting with `*` has none, and so has a line kept whole.
bool SafeSurvey(std::string_view cleaned, size_t* start, size_t* length);
// Pass 2 by the safe rules: a blank or comment-only line, a line kept whole
// and a line starting with `*` keep their text; otherwise a colon label moves to
// column 0, or the first word of a line starting with no blank stays there
// as its label field; the command word (up to a blank or a semicolon
// outside a string) goes to column m + 1 and the operands to column m + 9,
// one space where a field already reaches the next column; the rest of the
// line unchanged; trailing spaces removed unless a string is open at the
// end of the line. *kept is false when that loses text (SafeLosesText).
std::string SafeLayOut(std::string_view cleaned, size_t m, uint64_t* trail_count, bool* kept);

// The check of a safe layout: split at blank runs outside strings (in the
// comment quotes are ordinary) and after a colon label's colons, both lines
// give the same tokens in the same order, and the first token is in column
// 0 in both or in neither, unless it is a colon label moved there.
bool SameTokens(std::string_view source, std::string_view laid_out);

enum class Rules { kDefault, kSafe };

// Why a run refuses a line.
enum class Loss {
  kNone,
  kTooLong,           // past kLineMax characters as read, or once TABs are expanded
  kTooLongHoldingLf,  // the same, in a CR LF file, of a line that holds an LF
  kTooLongLaidOut,    // past kLineMax characters once laid out
  // Never by the rules: the tool's own check of a safe layout failed.
  kChangedBeyondBlanks,
};

}  // namespace reference

struct ReferenceResult {
  reference::LineEnds line_ends = reference::LineEnds::kCrLf;
  std::string work;           // the work file as pass 1 leaves it, up to a refused line
  std::string result;         // the result file; empty when a line is refused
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
ReferenceResult ReferenceRun(std::string_view bytes,
                             reference::Rules rules = reference::Rules::kDefault);
