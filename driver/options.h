// The command line: which form a run takes, and its options, read once into
// one record.
//
// Options are read wherever they stand before "--", as GNU getopt reads
// them: "zarozuv a.asm --safe" is "zarozuv --safe a.asm". A word that begins
// with "-" is an option, but "-" alone (standard input or output); a name
// that begins with "-" comes after "--" or as "./-x". An option's value is
// the next word ("--jobs 4") or follows "=" ("--jobs=4"). A call with no
// option word is the one-file form, whose words keep their meaning:
// "zarozuv in_file [out_file]".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/rules.h"

enum class Form {
  kOneFile,   // zarozuv in_file [out_file]; in_file possibly "-"
  kToOutput,  // zarozuv -, zarozuv - - or zarozuv in_file -: the result to standard output
  kHelp,      // --help, -h
  kVersion,   // --version
  kCheck,     // --check FILE...
  kDiff,      // --diff FILE...
  kInPlace,   // --in-place FILE...
  kWrong,     // a word that is no option, or options that do not go together
};

inline constexpr unsigned kFirstCommandColumn = 9;  // --column's range
inline constexpr unsigned kLastCommandColumn = 200;

struct Options {
  Form form = Form::kOneFile;
  // --safe: Rules::kSafe. Unset: as the file's settings say, else the
  // default rules.
  std::optional<Rules> rules;
  // --column N: the command word's position as the report prints it (the
  // characters in front of it); 0: as the file's settings say, else from
  // the longest label.
  unsigned column = 0;
  bool no_settings = false;        // --no-settings: no settings file is read
  std::string stdin_filename;      // --stdin-filename PATH: standard input's settings
  std::string files0_from;         // --files0-from FILE: the names, NUL-separated
  bool no_backup = false;          // --no-backup, with --in-place
  unsigned jobs = 0;               // --jobs N; 0: as many as there are online processors
  bool any_option = false;         // some option word was given
  std::vector<std::string> files;  // the words that are no options, in order
  std::string why;                 // kWrong: what is wrong, for the message
};

Options ParseOptions(int argc, char** argv);

// Whether a form formats many files (--check, --diff, --in-place).
bool IsBatch(Form form);

// The whole number word writes (four digits at most) when it lies from low
// to high, else 0.
unsigned WholeNumber(std::string_view word, unsigned low, unsigned high);

// What --help and --version print, each line ended by LF.
std::string HelpText();
std::string VersionText();
