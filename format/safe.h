// The safe rules (--safe): a layout that changes only blanks (spaces and
// TABs) outside strings, so that other assemblers read the result as they
// read the source. They differ from the default rules in these points only:
// - Strings. Outside a comment an apostrophe or a double quote opens a
//   string, which ends at the next byte equal to it or at the end of the
//   line; inside a string a backslash takes the next byte with it. The
//   apostrophe of AF' (A and F in either case, not preceded by a letter, a
//   digit or one of _ . $ ? @) opens none. A semicolon outside strings
//   starts the comment, in which quotes are ordinary. Nothing inside a
//   string changes: TABs, colons and semicolons stay, and so do the
//   trailing blanks of a line whose string is open at its end. Some
//   assemblers read a backslash in an apostrophe string as a byte of its
//   own: a line whose strings that reading changes is kept whole (one
//   string open to its end, not laid out, its label not counted).
// - Colon runs stay.
// - Labels, one rule for the survey and the layout. (a) A colon label: the
//   line's first word, blanks before it allowed, when it is a run of
//   characters other than blanks, quotes, semicolons and colons, not
//   starting with `*`, followed by the colons that end the word. It moves
//   to column 0 and counts its length less one colon (LOOP:: counts 5).
//   (b) Otherwise, in a line whose first character is no blank, semicolon
//   or `*`, the first word (up to a blank or a semicolon outside a string)
//   is the label field and stays in column 0; it counts only when it is a
//   name: a letter or one of _ . $ ? @, then letters, digits or those.
//   (c) A line whose first character is `*` is not laid out.
// - A line ended by a CR alone (LoneCrsRead, runtime/text_file.h) is
//   refused (Loss::kLoneCr, by pass 1): the result would end it with CR LF.
// The rest is as by the default rules. Each laid-out line is checked
// against the line it was made of (ChangesOnlyBlanks), and refused when the
// check fails.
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

// Pass 2 on one cleaned line (TABs only in strings), laid out at text as
// LayOutText does, by the safe rules: trailing spaces are removed and added
// to *trail_count unless a string is open at the end of the line. Then the
// laid-out line is checked (ChangesOnlyBlanks). Returns kTooLongLaidOut when text
// would be lost past kLineMax characters, kChangedBeyondBlanks when the
// check fails, else kNone. text has room for kLayOutRoom bytes
// (format/pass2.h).
Loss LayOutSafeText(const Line& line, uint16_t label_column, char* text, size_t* length,
                    uint64_t* trail_count);

// The lines that the safe rules keep whole for their line ends: in a file of
// CR LF ends, a line ended by a CR alone (LoneCrsRead, runtime/text_file.h)
// and the line after it, which other assemblers may read as one line.
// Nothing in them changes and nothing of them counts, and the CR stays
// alone. After each ReadLine of a file, LineKeptWhole tells whether the line
// read is such a line, and *lone_cr whether it ended in a CR alone.
struct LoneCrLines {
  uint64_t told = 0;       // LoneCrsRead before the line
  bool after_one = false;  // the line before ended in a CR alone
};
inline bool LineKeptWhole(LoneCrLines* lines, const TextFile& file, bool* lone_cr) {
  const uint64_t told = LoneCrsRead(file);
  if ((told == lines->told) & !lines->after_one) [[likely]]
    return false;
  *lone_cr = told != lines->told;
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
