// One file formatted for the forms that go beyond the one-file form:
// checked (nothing written), formatted to standard output, or formatted in
// place as one file of many. The passes are the one-file form's; only the
// files around them differ: the work file and the result have no name (see
// TextFile's CreateSpilling) until a result takes the source's name, so
// that nothing appears in the current folder and runs never collide.
//
// Nothing is printed here and the process is never ended: the outcome says
// what happened, for the caller to tell. Safe to run on several threads at
// once, each with a RunState of its own.
#pragma once

#include <cstdint>
#include <string>

#include "driver/run_state.h"
#include "format/refusal.h"
#include "format/rules.h"
#include "runtime/failure.h"

enum class JobMode {
  kCheck,     // would the file change? nothing is written anywhere
  kToOutput,  // the result goes to a descriptor (standard output)
  kInPlace,   // the result replaces the file, unless it is the same text
};

struct JobSettings {
  JobMode mode = JobMode::kCheck;
  bool no_backup = false;   // in place: keep no backup
  std::string temp_folder;  // where unnamed work files go
  int output = -1;          // kToOutput: the descriptor of the result
  // In place: the file of the same run whose backup, of the same name, has
  // already replaced the old one; a changed file is then refused.
  std::string backup_taken_by;
  Rules rules = Rules::kDefault;
};

enum class Problem : uint8_t {
  kNone,
  kNotOpenable,    // error: why
  kFolder,         // a folder named as a file
  kNotRegular,     // check or in place: a device or a FIFO
  kLink,           // in place: a symbolic link, whose own name would be replaced
  kStandardInput,  // "-" where only a file will do
  kHeld,           // another run holds the file (or, with held_name, its backup)
  kOwnBackup,      // in place: the file would be its own backup
  kSharedBackup,   // in place: another file of the batch keeps the same backup
  kLineRefused,    // refusal: the line that would lose text
  kFailed,         // failure: a file operation failed
  kChanged,        // in place: the name no longer refers to the file that was read
  kTextAfterCtrlZ,  // in place without a backup: what follows a Ctrl-Z would be lost
  kNoWorkFile,     // error, other: the unnamed work file cannot be made in folder other
};

struct JobOutcome {
  bool changed = false;  // check: would change; in place: changed
  Problem problem = Problem::kNone;
  int error = 0;         // kNotOpenable, kNoWorkFile
  Refusal refusal;       // kLineRefused
  Failure failure;       // kFailed
  std::string other;     // kHeld: the backup held; kSharedBackup: the file sharing it
};

// Formats the file name (or standard input, for "-" with kToOutput) as
// settings say. state's files are reused from file to file; scratch is
// kTextBufferSize bytes.
JobOutcome FormatFile(RunState* state, char* scratch, const std::string& name,
                      const JobSettings& settings);

// What went wrong, in a line that names the file: "NAME: why".
std::string ProblemText(const std::string& name, const JobOutcome& outcome);
