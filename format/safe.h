// The safe rules (--safe): a layout that changes only blanks (spaces and
// TABs) outside strings, so that other assemblers read the result as they
// read the source. README.md gives them in full ("Coming from another
// assembler"); in short: strings of both quotes (AF' opens none), nothing
// in them changed; colon runs kept; one label rule for the survey and the
// layout (a colon label, whatever follows its colons, but no mnemonic of
// format/mnemonics.h; else the first word of a line starting with no blank,
// which counts when it is a name); lines starting with `*` not laid out;
// lines whose strings a backslash decides, and lines around a CR alone,
// kept whole. Each laid-out line is checked against the line it was made
// of (ChangesOnlyBlanks), and refused when the check fails.
//
// The scans read masks of each block of a line (runtime/bits.h); the tests
// hold them against the rules written out plainly (reference/). Measured
// code: bench/run judges a change to it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/refusal.h"
#include "runtime/line.h"
#include "runtime/text_file.h"

struct SafeCleaned {
  size_t length = 0;  // the cleaned length, which may exceed kLineMax
  bool open = false;  // a string runs to the end of the line
  // The survey: the length of the label that counts, or kNoLabel
  // (format/label.h), and its 1-based start. A colon label counts all but
  // its last colon.
  int label = -1;
  uint16_t label_start = 0;
};

// Pass 1 on one source line, built uncut at text as CleanText builds it:
// TABs outside strings advance to the next multiple of kTabStop and are
// added to *tab_count; nothing else changes. Surveys the line's label: one
// no longer than longer_than (the longest so far) may be told where none
// counts, so that the mnemonics (format/mnemonics.h) are looked up only for
// a label longer than any before.
SafeCleaned CleanSafeText(const Line& source, char* text, uint64_t* tab_count, int longer_than);

// Whether a source line, read with cut (CutOfLastLine) and cleaned to
// text[0, cleaned.length), loses no text when cut to kLineMax characters:
// spaces past the limit are lost text too when they lie in a string.
bool SafeLosesNoTextPastCut(const SafeCleaned& cleaned, LineCut cut, const char* text);

// The next line of a file that pass 2 reads, read while the line before is
// laid out (LayOutSafeText): as pass 2 reads a line, AtEnd and then
// ReadLine, their errors kept for it to report where it meets them.
struct ReadAhead {
  TextFile* file = nullptr;
  Line* line = nullptr;  // the next line goes here
  int at_end_error = 0;  // AtEnd's
  bool at_end = false;
  int read_error = 0;  // ReadLine's, when AtEnd found more
};
[[gnu::always_inline]] inline void ReadNextLine(ReadAhead* ahead) {
  ahead->at_end = false;
  ahead->read_error = 0;
  ahead->at_end_error = AtEnd(ahead->file, &ahead->at_end);
  if ((ahead->at_end_error == 0) & !ahead->at_end) {
    ahead->read_error = ReadLine(ahead->file, ahead->line);
  }
}

// Pass 2 on one cleaned line (TABs only in strings), laid out at text as
// LayOutText does, by the safe rules: trailing spaces are removed and added
// to *trail_count unless a string is open at the end of the line. Then the
// laid-out line is checked (ChangesOnlyBlanks). Returns kTooLongLaidOut when text
// would be lost past kLineMax characters, kChangedBeyondBlanks when the
// check fails, else kNone. text has room for kLayOutRoom bytes
// (format/pass2.h).
//
// With ahead, the next line is read between the layout and its check
// (ReadNextLine), unless the line is too long: the check reads back the
// bytes the layout has just stored, which a load that spans several stores
// waits for until they reach the cache, and reading the line takes that
// time. ahead->line must not be line.
Loss LayOutSafeText(const Line& line, uint16_t label_column, char* text, size_t* length,
                    uint64_t* trail_count, ReadAhead* ahead = nullptr);

// The lines that the safe rules keep whole for their line ends: in a file of
// CR LF ends, a line ended by a CR alone (LoneCrsRead, runtime/text_file.h)
// and the line after it, which other assemblers may read as one line.
// Nothing in them changes and nothing of them counts, and the CR stays
// alone. After each ReadLine of a file, EndsOrFollowsLoneCr tells whether
// the line read is such a line, and *lone_cr whether it ended in a CR alone.
struct LoneCrLines {
  uint64_t told = 0;       // LoneCrsRead before the line
  bool after_one = false;  // the line before ended in a CR alone
};
inline bool EndsOrFollowsLoneCr(LoneCrLines* lines, const TextFile& file, bool* lone_cr) {
  const uint64_t told = LoneCrsRead(file);
  *lone_cr = told != lines->told;
  if (!*lone_cr & !lines->after_one) [[likely]]
    return false;
  lines->told = told;
  lines->after_one = *lone_cr;
  return true;
}

// The check of a safe layout: split at blank runs outside strings (in the
// comment quotes are ordinary), line and laid_out[0, length) give the same
// tokens in the same order, and the first token is in column 0 in both or
// in neither, unless it is a colon label moved there. laid_out lies in a
// padded record.
bool ChangesOnlyBlanks(const Line& line, const char* laid_out, size_t length);
