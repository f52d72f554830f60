#include "driver/messages.h"

#include "driver/names.h"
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
    case os::kSharingViolation: return "open in another program that does not share it";
    case os::kDiskFull: return "disk full";
    case os::kWriteProtected: return "write-protected";
    case os::kDriveNotReady: return "device not ready";
    case os::kWriteFault: return "write fault";
    default: return "general failure";
  }
}

std::string FailureText(const Failure& failure) {
  return std::string(ErrorName(failure.error)) + " (" + FailureWords(failure.error, failure.place) +
         ")";
}

std::string ProblemText(const std::string& name, const Status& status) {
  if (status.problem == Problem::kLineRefused) {
    return name + ":" + std::to_string(status.refusal.line) + ": " + LossText(status.refusal.loss);
  }
  std::string text = name + ": ";
  switch (status.problem) {
    case Problem::kNone: break;
    case Problem::kNotOpenable: return text + "cannot be opened (" + ErrorName(status.error) + ")";
    case Problem::kFolder: return text + "is a folder (name the files in it)";
    case Problem::kNotRegular: return text + "is not a regular file";
    case Problem::kLink: return text + "is a symbolic link (name the file it refers to)";
    case Problem::kStandardInput:
      return text + "standard input is formatted only to standard output (zarozuv -)";
    case Problem::kHeld:
      return text + (status.name.empty()
                         ? "another run of zarozuv holds it"
                         : "another run of zarozuv holds its backup " + status.name);
    case Problem::kOwnBackup: return text + "it would be its own backup (use --no-backup)";
    case Problem::kSharedBackup:
      return text + "its backup would replace the backup of " + status.name +
             " (format one of them alone, or use --no-backup)";
    case Problem::kLineRefused: break;
    case Problem::kFailed: return text + FailureText(status.failure);
    case Problem::kChanged:
      return text + "it changed while it was being formatted; it is left as it is";
    case Problem::kTextAfterCtrlZ:
      return text +
             "the text after its Ctrl-Z would be lost without a backup (format it "
             "without --no-backup)";
    case Problem::kNoWorkFile:
      // Another folder mends no lack of descriptors or of memory.
      if (status.error == os::kTooManyOpenFiles || status.error == os::kInsufficientMemory) {
        return text + "no work file can be made (" + ErrorName(status.error) + ")";
      }
      return text + "no work file can be made in " + status.name + " (" + ErrorName(status.error) +
             "; set " + os::kTemporaryFolderVariable + " to a folder of yours)";
    case Problem::kInputIsOutput: return text + "input file is output file";
    case Problem::kOutputClosed: return text + "standard output was closed by its reader";
    case Problem::kNamesFixed:
      return text + (status.name.empty()
                         ? "it is append-only or immutable (lsattr), so it cannot be replaced"
                         : "its folder " + status.name +
                               " is append-only or immutable (lsattr -d), so no file there can "
                               "be replaced");
    case Problem::kNoHardLinks:
      return text + "this filesystem makes no hard links, which the backup needs (use --no-backup)";
    case Problem::kReplaceStopped:
      return text + "the system's replace stopped halfway (" + ErrorName(status.error) +
             "): its text is in " + BackupName(name) + ", the result in " + status.name +
             " (rename one of them to " + name + ")";
    case Problem::kBadSettings: return text + status.name + " (or give --no-settings)";
    case Problem::kEmptyName: return text + "an empty file name";
    // The one-file form's own, never met here.
    case Problem::kUsage:
    case Problem::kWorkFileSource:
    case Problem::kInputIsTarget:
    case Problem::kTargetNotRegular:
    case Problem::kResultNotCreatable: break;
  }
  return text;
}
