// What became of a run, or of one file of many, in every form: nothing went
// wrong, or the one thing that did, with what its message needs. Phases and
// jobs return a Status and never end the process; each form words it in
// one place (the one-file form in driver/run.cc, the others with
// ProblemText, driver/messages.h) and main returns the exit code.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "format/refusal.h"
#include "runtime/failure.h"

enum class Problem : uint8_t {
  kNone,
  // The one-file form's own.
  kUsage,               // no in_file, or more than two names
  kWorkFileSource,      // the source is one of the work files of the folder
  kInputIsTarget,       // standard input is the out_file (name) itself
  kTargetNotRegular,    // the out_file (name) is a device or a FIFO
  kResultNotCreatable,  // the result file cannot be made
  // Every form's.
  kNotOpenable,     // error: why, 0 when not told
  kFolder,          // a folder named as a file
  kNotRegular,      // a device or a FIFO where only a regular file will do
  kLink,            // in place: a symbolic link, whose own name would be replaced
  kStandardInput,   // "-" where only a file will do
  kHeld,            // another run holds name (empty: the source itself)
  kOwnBackup,       // in place: the file would be its own backup
  kSharedBackup,    // in place: another file of the batch, name, keeps the same backup
  kNoWorkFile,      // the work file cannot be made (error), in folder name
  kBadSettings,     // the file's settings (name: what is wrong with them) cannot be taken
  kEmptyName,       // an empty name in a list of names
  kLineRefused,     // refusal: the line that would lose text
  kTextAfterCtrlZ,  // what follows the first Ctrl-Z would be lost
  kChanged,         // in place: the name no longer refers to the text that was read
  kInputIsOutput,   // to standard output: it writes to the very file read
  kOutputClosed,    // to standard output: its reader has gone (a closed pipe)
  kNamesFixed,      // in place: the folder name (empty: the file) is append-only or immutable
  kNoHardLinks,     // in place: the backup needs a hard link, which the filesystem cannot make
  kReplaceStopped,  // in place: the replace stopped halfway; the result waits under name
  kFailed,          // failure: a file operation failed
};

struct Status {
  Problem problem = Problem::kNone;
  int error = 0;
  Refusal refusal;
  Failure failure;
  std::string name;

  bool ok() const { return problem == Problem::kNone; }
};

inline Status StatusOf(Problem problem, std::string name = {}) {
  Status status;
  status.problem = problem;
  status.name = std::move(name);
  return status;
}

// A failed file operation; no problem when error is 0.
inline Status Failed(int error, Place place) {
  Status status;
  if (error == 0) return status;
  status.problem = Problem::kFailed;
  status.failure = FailureAt(error, place);
  return status;
}
inline Status Failed(const Failure& failure) {
  return Failed(failure.error, failure.place);
}

inline Status Refused(const Refusal& refusal) {
  Status status = StatusOf(Problem::kLineRefused);
  status.refusal = refusal;
  return status;
}

// A problem with the error that caused it.
inline Status WithError(Problem problem, int error, std::string name = {}) {
  Status status = StatusOf(problem, std::move(name));
  status.error = error;
  return status;
}

// For a sequence of checked calls: sets *status to the failure of a call
// that returned error at place, and tells whether it failed.
inline bool Fails(int error, Place place, Status* status) {
  if (error == 0) return false;
  *status = Failed(error, place);
  return true;
}
