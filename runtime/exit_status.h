// Exit codes of a run. A failed checked file operation exits with its own
// error number instead (see failure.h).
#pragma once

enum ExitStatus {
  kExitSuccess = 0,
  kExitUsage = 1,
  kExitSourceNotOpenable = 2,
  kExitTextWouldBeLost = 2,   // the source is a work file or would be its own backup
  kExitSourceNotRegular = 2,  // in place: a device or a FIFO cannot be replaced
  kExitHeldByAnotherRun = 2,  // the source, the out_file or the backup is locked by another run
  kExitTargetNotRegular = 2,  // the out_file is a device or a FIFO
  kExitSourceChanged = 2,     // in place: the source's name refers to another text than was read
  kExitWorkFileNotCreatable = 2,
  kExitLineTooLong = 2,
  kExitBadSettings = 2,  // the source's settings cannot be taken
  kExitResultNotCreatable = 3,
  // Options that are wrong or do not go together.
  kExitWrongOptions = 2,
  // The forms beyond the one-file form: --help or --version could not be
  // written, or --check, --diff or --in-place failed on some file.
  kExitWriteFailed = 2,
  kExitSomeFileFailed = 2,
  kExitSomeFileWouldChange = 1,
  // To standard output: a reader that closed the pipe ends the run quietly,
  // with the code that a shell gives a program ended by SIGPIPE, as cat
  // is: 128 + 13.
  kExitOutputClosed = 141,
  kExitInterrupted = 255,
};
