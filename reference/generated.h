// Sources made from a fixed seed, for the tests to run the tool and the
// reference over (reference/reference.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "reference/reference.h"

namespace reference {

// Source lines of every kind: labels (some glued to what follows, some
// mnemonics), colon runs, strings in apostrophes and
// double quotes with colons, semicolons, TABs and backslashes inside, strings
// open at the end of the line, AF', lines starting with `*`, TABs,
// comments, trailing blanks; now and then a line past 64 characters, wide gaps that put a
// field in the second half of the first 64 characters or past column 70,
// and long names; and CR or LF inside a line where
// stray_line_ends is set.
std::vector<std::string> GeneratedLines(unsigned seed, int count, bool stray_line_ends = false);

// The lines less those that would make a run of them by the given rules
// refuse one.
std::vector<std::string> WithoutRefusedLines(std::vector<std::string> lines,
                                             Rules rules = Rules::kDefault);

// Lines of random characters drawn mostly from those that matter (space,
// TAB, colon, semicolon, apostrophe, double quote, CR, backslash, `*`, and
// letters that may make AF'), up to max_length long.
std::vector<std::string> RandomLines(unsigned seed, int count, size_t max_length);

// A file of at least size bytes of generated lines, each ended by a line
// end drawn at random: mostly the file's own kind (LF or CR LF), now and
// then the other kind's character or a lone CR; now and then a Ctrl-Z, a
// line past 255 characters of spaces, or of text when lossy, and at the
// very end a line without a line end.
std::string GeneratedFile(unsigned seed, bool lf_file, size_t size, bool lossy);

// The tag that every line of TaggedSource(tag, ...) holds: "S<tag>_".
std::string SourceTag(int tag);

// A whole source of at least size bytes that a run formats without refusing
// a line, for the tests that run the tool over files: labels, comments,
// quoted operands, trailing blanks, and TABs between the fields where tabs
// is set, every line ended by line_end. Line n holds the tag
// "S<tag>_<n>", so that a file's text tells which source it came from, and
// no two lines of one source are alike. Without TABs a cleaned line equals
// its source line (there are no colon runs either): the work file is
// exactly as long as the source, and formatting makes it longer.
std::string TaggedSource(int tag, size_t size, std::string_view line_end, bool tabs = true);

}  // namespace reference
