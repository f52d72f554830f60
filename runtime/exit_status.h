// Exit codes of a run. A failed checked file operation exits with its own
// error number instead (see failure.h).
#pragma once

enum ExitStatus {
  kExitSuccess = 0,
  kExitUsage = 1,
  kExitSourceNotOpenable = 2,  // also: work file not creatable, line too long
  kExitResultNotCreatable = 3,
  kExitInterrupted = 255,
};
