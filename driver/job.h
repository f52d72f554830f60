// One file formatted for the forms that go beyond the one-file form:
// checked (nothing written), formatted to standard output, or formatted in
// place as one file of many. The passes are the one-file form's
// (format/passes.h); only the files around them differ: the work file and
// the result have no name (see TextFile's CreateSpilling) until a result
// takes the source's name, so that nothing appears in the current folder
// and runs never collide.
//
// Nothing is printed here and the process is never ended: the outcome says
// what happened, for the caller to tell. Safe to run on several threads at
// once, each with files of its own.
#pragma once

#include <string>

#include "driver/diff.h"
#include "driver/settings.h"
#include "driver/status.h"
#include "runtime/os.h"
#include "runtime/text_file.h"

enum class JobMode {
  kCheck,     // would the file change? nothing is written anywhere
  kDiff,      // the same, and how: a unified diff of the file and its result
  kToOutput,  // the result goes to a descriptor (standard output)
  kInPlace,   // the result replaces the file, unless it is the same text
};

struct JobSettings {
  JobMode mode = JobMode::kCheck;
  FileRules rules;          // the file's rules and command column
  bool no_backup = false;   // in place: keep no backup
  std::string temp_folder;  // where unnamed work files go
  int output = -1;          // kToOutput: the descriptor of the result
  // In place: the file of the same run whose backup, of the same name, has
  // already replaced the old one; a changed file is then refused.
  std::string backup_taken_by;
};

// The files of one thread's jobs, reused from file to file (some 800 KiB
// of buffers: made once per thread, never on the stack).
struct JobFiles {
  TextFile source;
  TextFile work;
  TextFile result;
  os::FileStatus source_status;  // the source as it was opened
  int source_lock = -1;          // in place: held on the source until the job ends
  char scratch[kTextBufferSize];
};

struct JobOutcome {
  bool changed = false;  // check, diff: would change; in place: changed
  Status status;
  Spool diff;  // diff: the diff of a file that would change
};

// Formats the file name (or standard input, for "-" with kToOutput) as
// settings say.
JobOutcome FormatFile(JobFiles* files, const std::string& name, const JobSettings& settings);
