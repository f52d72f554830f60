#include "driver/messages.h"

#include "runtime/os.h"

const char* LossText(Loss loss) {
  switch (loss) {
    case Loss::kTooLongHoldingLf: return "longer than 255 characters (lines must end with CR LF)";
    case Loss::kTooLongLaidOut: return "longer than 255 characters once laid out";
    case Loss::kChangedBeyondBlanks:
      return "changed beyond its blanks once laid out (a fault of zarozuv: please report it)";
    case Loss::kTooLong:
    case Loss::kNone: break;
  }
  return "longer than 255 characters";
}

std::string RefusalText(const Refusal& refusal) {
  return "line " + std::to_string(refusal.line) + " is " + LossText(refusal.loss);
}

std::string RefusalLine(const Refusal& refusal) {
  return "Error in line " + std::to_string(refusal.line) + " : " + LossText(refusal.loss);
}

std::string TextAfterCtrlZLine(const std::string& name) {
  return "Error in file : " + name + " (text follows the Ctrl-Z that ends it, and would be lost)";
}

const char* ErrorName(int error) {
  switch (error) {
    case os::kInvalidFunction: return "not possible on this filesystem";
    case os::kFileNotFound: return "file not found";
    case os::kPathNotFound: return "path not found";
    case os::kTooManyOpenFiles: return "too many open files";
    case os::kAccessDenied: return "access denied";
    case os::kInvalidHandle: return "invalid handle";
    case os::kInsufficientMemory: return "not enough memory";
    case os::kInvalidAccessCode: return "invalid access";
    case os::kNotSameDevice: return "not the same filesystem";
    case os::kDiskFull: return "disk full";
    case os::kWriteProtected: return "write-protected";
    case os::kDriveNotReady: return "device not ready";
    case os::kWriteFault: return "write fault";
    default: return "general failure";
  }
}

std::string FailureText(const Failure& failure) {
  std::string report = FailureReportText(failure.error, failure.place);
  // Without its final "." and line end.
  report.resize(report.size() - 3);
  return std::string(ErrorName(failure.error)) + " (" + report + ")";
}
