// The command line: which form a run takes, and its options.
//
// Options come only in front of the file names; "--" ends them, and so does
// the first word that does not begin with "-" or is "-" alone (standard input
// or output). A call with no option word is the one-file form, whose words
// keep their meaning: "zarozuv in_file [out_file]".
#pragma once

#include <string>
#include <vector>

#include "format/rules.h"

enum class Form {
  kOneFile,   // zarozuv in_file [out_file]; in_file possibly "-"
  kToOutput,  // zarozuv - , zarozuv - - or zarozuv in_file -: the result to standard output
  kHelp,     // --help
  kVersion,  // --version
  kCheck,    // --check FILE...
  kInPlace,  // --in-place FILE...
  kWrong,    // a word that is no option, or options that do not go together
};

struct Options {
  Form form = Form::kOneFile;
  Rules rules = Rules::kDefault;  // --safe: Rules::kSafe, only blanks outside strings change
  bool no_backup = false;  // --no-backup, with --in-place
  unsigned jobs = 0;       // --jobs N; 0: as many as there are online processors
  std::vector<std::string> files;  // the words after the options
  std::string why;         // kWrong: what is wrong, for the message
};

// The one record of what the command line asks for, read once.
Options ParseOptions(int argc, char** argv);

// What --help and --version print, each line ended by LF.
std::string HelpText();
std::string VersionText();
