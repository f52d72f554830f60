#include "driver/options.h"

#include <string_view>

namespace {

constexpr unsigned kMostJobs = 1024;

// A whole number from 1 to kMostJobs, or 0.
unsigned JobCount(std::string_view word) {
  if (word.empty() || word.size() > 4) return 0;
  unsigned n = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n <= kMostJobs ? n : 0;
}

Options Wrong(std::string why) {
  Options options;
  options.form = Form::kWrong;
  options.why = std::move(why);
  return options;
}

}  // namespace

Options ParseOptions(int argc, char** argv) {
  Options options;
  bool help = false, version = false, check = false, in_place = false, jobs_given = false;
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view word = argv[i];
    if (word == "--") {
      ++i;
      break;
    }
    if (word.size() < 2 || word[0] != '-') break;
    if (word == "--help") {
      help = true;
    } else if (word == "--version") {
      version = true;
    } else if (word == "--check") {
      check = true;
    } else if (word == "--in-place") {
      in_place = true;
    } else if (word == "--no-backup") {
      options.no_backup = true;
    } else if (word == "--safe") {
      options.rules = Rules::kSafe;
    } else if (word == "--jobs" || word.starts_with("--jobs=")) {
      std::string_view count;
      if (word == "--jobs") {
        if (i + 1 == argc) return Wrong("option '--jobs' needs a number");
        count = argv[++i];
      } else {
        count = word.substr(7);
      }
      options.jobs = JobCount(count);
      if (options.jobs == 0) {
        return Wrong("option '--jobs' takes a whole number from 1 to 1024, not '" +
                     std::string(count) + "'");
      }
      jobs_given = true;
    } else {
      return Wrong("unknown option '" + std::string(word) + "'");
    }
  }
  for (; i < argc; ++i) options.files.emplace_back(argv[i]);

  if (help || version) {
    if (argc != 2) return Wrong(std::string(help ? "--help" : "--version") + " takes no other words");
    options.form = help ? Form::kHelp : Form::kVersion;
    return options;
  }
  if (check && in_place) return Wrong("--check and --in-place do not go together");
  if (options.no_backup && !in_place) return Wrong("--no-backup goes with --in-place");
  if (jobs_given && !check && !in_place) return Wrong("--jobs goes with --check or --in-place");
  if (check) options.form = Form::kCheck;
  if (in_place) options.form = Form::kInPlace;
  // An empty in_file is the one-file form's usage, whatever follows.
  const std::vector<std::string>& files = options.files;
  if (options.form == Form::kOneFile &&
      ((files.size() == 1 && files[0] == "-") ||
       (files.size() == 2 && !files[0].empty() && files[1] == "-"))) {
    options.form = Form::kToOutput;
  }
  return options;
}

std::string HelpText() {
  return R"(Usage: zarozuv [--safe] in_file [out_file]
       zarozuv [--safe] - [out_file]       zarozuv [--safe] in_file -
       zarozuv --check [--safe] [--jobs N] FILE...
       zarozuv --in-place [--safe] [--no-backup] [--jobs N] FILE...
       zarozuv --help | --version

Lays out MOX assembler sources in fixed columns: TABs expanded, labels at the
left margin, command words in one column shared by the file, operands 8
columns further right, trailing spaces removed.

  zarozuv X.ASM          formats X.ASM in place and keeps the old text as X.BAK
  zarozuv X.ASM Y.ASM    writes the result to Y.ASM and leaves X.ASM alone
  zarozuv -              formats standard input to standard output; also
  zarozuv X.ASM -        X.ASM to standard output, and
  zarozuv - Y.ASM        standard input to Y.ASM
  --check FILE...        changes nothing; lists the files that would change
  --in-place FILE...     formats each file in place, leaving unchanged files
                         alone, and lists the files it changed
  --no-backup            with --in-place: keep no .BAK
  --jobs N               with --check or --in-place: N files at once (default:
                         one per online processor)
  --safe                 changes only blanks outside strings, in a layout that
                         other assemblers read the same: strings of both
                         kinds, colon runs and names in column 1 are kept,
                         and lines starting with * are not laid out
  --                     ends the options: zarozuv -- -X.ASM

The one-file forms print progress, the labels found and two statistics on
standard output; when the result goes to standard output, only the result
does, and messages go to standard error.

Exit codes:
  one-file forms  0 done; 1 wrong arguments; 2 the source cannot be read or
                  would lose text, or it or the out_file is held by another
                  run; 3 the result file cannot be created; 255 interrupted;
                  another number: a file operation failed (Runtime error NNN)
  --check         0 every file is formatted; 1 some would change; 2 some
                  could not be checked
  --in-place      0 done; 2 some file could not be formatted
  wrong options   1
)";
}

std::string VersionText() {
  return "zarozuv 1.01\n";
}
