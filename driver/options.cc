#include "driver/options.h"

#include <string_view>

unsigned WholeNumber(std::string_view word, unsigned low, unsigned high) {
  if (word.empty() || word.size() > 4) return 0;
  unsigned n = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n >= low && n <= high ? n : 0;
}

namespace {

constexpr unsigned kMostJobs = 1024;

Options Wrong(std::string why) {
  Options options;
  options.form = Form::kWrong;
  options.why = std::move(why);
  return options;
}

std::string Quoted(std::string_view word) {
  return "'" + std::string(word) + "'";
}

enum class Word {
  kHelp,
  kVersion,
  kCheck,
  kDiff,
  kInPlace,
  kNoBackup,
  kSafe,
  kNoSettings,
  kJobs,
  kColumn,
  kStdinFilename,
  kFiles0From,
};

struct Known {
  std::string_view name;
  Word word;
  bool takes_value;
};

constexpr Known kKnown[] = {
    {"--help", Word::kHelp, false},
    {"-h", Word::kHelp, false},
    {"--version", Word::kVersion, false},
    {"--check", Word::kCheck, false},
    {"--diff", Word::kDiff, false},
    {"--in-place", Word::kInPlace, false},
    {"--no-backup", Word::kNoBackup, false},
    {"--safe", Word::kSafe, false},
    {"--no-settings", Word::kNoSettings, false},
    {"--jobs", Word::kJobs, true},
    {"--column", Word::kColumn, true},
    {"--stdin-filename", Word::kStdinFilename, true},
    {"--files0-from", Word::kFiles0From, true},
};

const Known* Find(std::string_view name) {
  for (const Known& known : kKnown) {
    if (known.name == name) return &known;
  }
  return nullptr;
}

}  // namespace

bool IsBatch(Form form) {
  return form == Form::kCheck || form == Form::kDiff || form == Form::kInPlace;
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  std::string_view help;  // the word of --help, -h or --version given
  bool jobs_given = false;
  std::vector<std::string_view> forms;  // the words of --check, --diff, --in-place given
  bool names_only = false;              // past "--"
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (names_only || word.size() < 2 || word[0] != '-') {
      options.files.emplace_back(word);
      continue;
    }
    if (word == "--") {
      names_only = true;
      continue;
    }
    options.any_option = true;
    const size_t equals = word.starts_with("--") ? word.find('=') : std::string_view::npos;
    const std::string_view name = word.substr(0, equals);
    const Known* known = Find(name);
    if (known == nullptr) return Wrong("unknown option " + Quoted(word));
    std::string_view value;
    if (known->takes_value) {
      if (equals != std::string_view::npos) {
        value = word.substr(equals + 1);
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        return Wrong("option " + Quoted(name) + " needs a value");
      }
    } else if (equals != std::string_view::npos) {
      return Wrong("option " + Quoted(name) + " takes no value");
    }
    switch (known->word) {
      case Word::kHelp:
      case Word::kVersion: help = name; break;
      case Word::kCheck:
      case Word::kDiff:
      case Word::kInPlace: forms.push_back(name); break;
      case Word::kNoBackup: options.no_backup = true; break;
      case Word::kSafe: options.rules = Rules::kSafe; break;
      case Word::kNoSettings: options.no_settings = true; break;
      case Word::kJobs:
        options.jobs = WholeNumber(value, 1, kMostJobs);
        if (options.jobs == 0) {
          return Wrong("option '--jobs' takes a whole number from 1 to 1024, not " + Quoted(value));
        }
        jobs_given = true;
        break;
      case Word::kColumn:
        options.column = WholeNumber(value, kFirstCommandColumn, kLastCommandColumn);
        if (options.column == 0) {
          return Wrong("option '--column' takes a whole number from 9 to 200, not " +
                       Quoted(value));
        }
        break;
      case Word::kStdinFilename:
        if (value.empty()) return Wrong("option '--stdin-filename' needs a file name");
        options.stdin_filename = value;
        break;
      case Word::kFiles0From:
        if (value.empty()) return Wrong("option '--files0-from' needs a file name, or -");
        options.files0_from = value;
        break;
    }
  }

  if (!help.empty()) {
    if (argc != 2) return Wrong(std::string(help) + " takes no other words");
    options.form = help == "--version" ? Form::kVersion : Form::kHelp;
    return options;
  }
  if (forms.size() > 1) {
    return Wrong(std::string(forms[0]) + " and " + std::string(forms[1]) + " do not go together");
  }
  if (!forms.empty()) {
    options.form = forms[0] == "--check"  ? Form::kCheck
                   : forms[0] == "--diff" ? Form::kDiff
                                          : Form::kInPlace;
  }
  const bool batch = IsBatch(options.form);
  if (options.no_backup && options.form != Form::kInPlace) {
    return Wrong("--no-backup goes with --in-place");
  }
  if (jobs_given && !batch) return Wrong("--jobs goes with --check, --diff or --in-place");
  if (!options.files0_from.empty()) {
    if (!batch) return Wrong("--files0-from goes with --check, --diff or --in-place");
    if (!options.files.empty()) {
      return Wrong("file names do not go with --files0-from: " + Quoted(options.files[0]));
    }
  }
  // An empty in_file is the one-file form's usage, whatever follows.
  const std::vector<std::string>& files = options.files;
  if (!batch && ((files.size() == 1 && files[0] == "-") ||
                 (files.size() == 2 && !files[0].empty() && files[1] == "-"))) {
    options.form = Form::kToOutput;
  }
  if (!options.stdin_filename.empty() && (batch || files.empty() || files[0] != "-")) {
    return Wrong("--stdin-filename goes with - (standard input)");
  }
  return options;
}

std::string HelpText() {
  return R"(Usage: zarozuv [--safe] [--column N] in_file [out_file]
       zarozuv [--safe] [--column N] [--stdin-filename PATH] - [out_file]
       zarozuv [--safe] [--column N] in_file -
       zarozuv --check [--safe] [--column N] [--jobs N] FILE...
       zarozuv --diff [--safe] [--column N] [--jobs N] FILE...
       zarozuv --in-place [--safe] [--column N] [--no-backup] [--jobs N] FILE...
       zarozuv --help | -h | --version

Lays out MOX assembler sources in fixed columns: TABs expanded, labels at the
left margin, command words in one column shared by the file, operands 8
columns further right, trailing spaces removed.

  zarozuv X.ASM          formats X.ASM in place and keeps the old text as X.BAK
  zarozuv X.ASM Y.ASM    writes the result to Y.ASM and leaves X.ASM alone
  zarozuv -              formats standard input to standard output; also
  zarozuv X.ASM -        X.ASM to standard output, and
  zarozuv - Y.ASM        standard input to Y.ASM
  --check FILE...        changes nothing; lists the files that would change
  --diff FILE...         changes nothing; prints a unified diff of each file
                         that would change, for patch -p1 or git apply
  --in-place FILE...     formats each file in place, leaving unchanged files
                         alone, and lists the files it changed
  --no-backup            with --in-place: keep no .BAK
  --jobs N               with --check, --diff or --in-place: N files at once
                         (default: one per online processor)
  --files0-from FILE     with --check, --diff or --in-place: the file names,
                         each ended by a NUL, from FILE (- for standard input)
  --safe                 changes only blanks outside strings, in a layout that
                         other assemblers read the same: strings of both
                         kinds, colon runs and names in column 1 are kept,
                         and lines starting with * are not laid out
  --column N             command words start at position N (9 to 200), as the
                         report prints it, whatever the labels
  --stdin-filename PATH  standard input's settings are those of PATH
  --no-settings          reads no settings (.editorconfig: zarozuv_rules =
                         safe | default, zarozuv_command_column = N)
  --                     ends the options: zarozuv -- -X.ASM

Options may stand anywhere before --. The one-file forms print progress, the
labels found and two statistics on standard output; when the result goes to
standard output, only the result does, and messages go to standard error.

Exit codes:
  one-file forms  0 done; 1 no in_file, or more than two names; 2 the source
                  cannot be read or would lose text, or it or the out_file is
                  held by another run; 3 the result file cannot be created;
                  255 interrupted; another number: a file operation failed
                  (Runtime error NNN)
  --check, --diff 0 every file is formatted; 1 some would change; 2 some
                  could not be checked
  --in-place      0 done; 2 some file could not be formatted
  wrong options   2
)";
}

std::string VersionText() {
  return "zarozuv 1.01\n";
}
