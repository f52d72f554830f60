#include "driver/job.h"

#include "driver/finishing.h"
#include "driver/messages.h"
#include "format/pass1.h"
#include "format/pass2.h"
#include "runtime/os.h"
#include "runtime/text_file.h"

namespace {

// Sites of the checked calls of a job (runtime/failure.h), phase 0x24.
constexpr uint16_t kSiteBits = 0x2401;
constexpr uint16_t kSiteSpill = 0x2402;
constexpr uint16_t kSiteBackup = 0x2403;
constexpr uint16_t kSiteReplace = 0x2404;
constexpr uint16_t kSiteCopyOut = 0x2405;
constexpr uint16_t kSiteCompare = 0x2406;
constexpr uint16_t kSiteWaiting = 0x2407;
constexpr uint16_t kSiteCopy = 0x2408;
constexpr uint16_t kSiteLock = 0x2409;
constexpr uint16_t kSiteAcl = 0x240A;
constexpr uint16_t kSiteCtrlZ = 0x240B;

// The name under which a result waits to replace the file of name where it
// cannot take the name at once: hidden beside it, one for each file. The
// run that holds the file's lock owns it, and removes a leftover of a run
// that was killed.
std::string WaitingName(const std::string& name) {
  PathParts parts = SplitPath(name);
  return parts.directory + "." + parts.name + parts.extension + ".zarozuv-new";
}

JobOutcome Outcome(Problem problem) {
  JobOutcome outcome;
  outcome.problem = problem;
  return outcome;
}

JobOutcome Failed(int error, Place place) {
  JobOutcome outcome = Outcome(Problem::kFailed);
  outcome.failure = FailureAt(error, place);
  return outcome;
}

JobOutcome NotOpenable(int error) {
  JobOutcome outcome = Outcome(Problem::kNotOpenable);
  outcome.error = error;
  return outcome;
}

JobOutcome Held(const std::string& backup) {
  JobOutcome outcome = Outcome(Problem::kHeld);
  outcome.other = backup;
  return outcome;
}

// Closes the three files and drops the locks, whatever became of the job;
// an unnamed file vanishes as it is closed.
void CloseAll(RunState* state) {
  DiscardBuffered(&state->WorkFile);
  DiscardBuffered(&state->ResultFile);
  CloseFile(&state->WorkFile);
  CloseFile(&state->ResultFile);
  CloseFile(&state->InputFile);
  if (state->SourceLock >= 0) os::Close(state->SourceLock);
  state->SourceLock = -1;
}

// What name itself is (a symbolic link not followed); *exists is false when
// there is nothing of that name, or it cannot be told.
os::FileStatus StatusOfNameItself(const std::string& name, bool* exists) {
  os::FileStatus status;
  if (os::StatusOfName(name.c_str(), false, &status, exists) != 0) *exists = false;
  return status;
}

bool Exists(const std::string& name) {
  bool exists = false;
  StatusOfNameItself(name, &exists);
  return exists;
}

// Opens the source and takes what the mode needs of it: a regular file to
// compare with or replace (anything else is refused before it is opened,
// since opening a device can act on it), the lock of an in-place run.
JobOutcome OpenSource(RunState* state, const std::string& name, const JobSettings& settings) {
  if (name == "-") {
    if (settings.mode != JobMode::kToOutput) return Outcome(Problem::kStandardInput);
    OpenDescriptor(&state->InputFile, os::kStandardInput, LineEnds::kUndecided);
    return {};
  }
  bool exists = false;
  os::FileStatus named;
  if (os::StatusOfName(name.c_str(), true, &named, &exists) == 0 && exists) {
    if (named.kind == os::FileKind::kDirectory) return Outcome(Problem::kFolder);
    if (settings.mode != JobMode::kToOutput && named.kind != os::FileKind::kRegular) {
      return Outcome(Problem::kNotRegular);
    }
  }
  if (settings.mode == JobMode::kInPlace &&
      StatusOfNameItself(name, &exists).kind == os::FileKind::kLink) {
    return Outcome(Problem::kLink);
  }
  Bind(&state->InputFile, name);
  if (int error = OpenForReading(&state->InputFile, LineEnds::kUndecided); error != 0) {
    return NotOpenable(error);
  }
  if (int error = os::StatusOfOpen(DescriptorOf(state->InputFile), &state->Source); error != 0) {
    return NotOpenable(error);
  }
  const os::FileKind kind = state->Source.kind;
  state->SourceIsRegular = kind == os::FileKind::kRegular;
  if (settings.mode == JobMode::kToOutput) {
    if (kind == os::FileKind::kFifo && os::WaitForWriter(DescriptorOf(state->InputFile)) != 0) {
      return NotOpenable(os::kAccessDenied);
    }
    return {};
  }
  // Replaced under the name meanwhile.
  if (!state->SourceIsRegular) return Outcome(Problem::kNotRegular);
  if (settings.mode != JobMode::kInPlace) return {};
  int error = os::LockOpen(DescriptorOf(state->InputFile), name.c_str(), true, &state->SourceLock);
  if (error == os::kAccessDenied) return Outcome(Problem::kHeld);
  if (error != 0) return Failed(error, {kOpLock, kSiteLock});
  if (!settings.no_backup && NamesFile(BackupName(name), state->Source.id)) {
    return Outcome(Problem::kOwnBackup);
  }
  return {};
}

// Both passes, the work file and the result unnamed. The result is compared
// with the source as it is written, so that an unchanged file is known.
JobOutcome RunPasses(RunState* state, char* scratch, const std::string& name,
                     const JobSettings& settings) {
  // In place the cleaned text waits on the file's own disk, in its folder,
  // where this user may write there; a check, or a file in a folder that
  // is not to be written, has it in the temporary folder.
  const std::string own_folder = SplitPath(name).directory + ".";
  const bool at_home = settings.mode == JobMode::kInPlace && os::MayWriteIn(own_folder.c_str());
  const std::string& work_folder = at_home ? own_folder : settings.temp_folder;
  CreateSpilling(&state->WorkFile, work_folder);
  Pass1Result one = RunPass1(&state->InputFile, &state->WorkFile, nullptr, settings.rules);
  state->TabCount = one.tab_count;
  state->MaxLabelLen = one.max_label_len;
  if (one.failure.error != 0) {
    // The work file has no descriptor when it could not be made.
    if (DescriptorOf(state->WorkFile) >= 0) return Failed(one.failure.error, one.failure.place);
    JobOutcome outcome = Outcome(Problem::kNoWorkFile);
    outcome.error = one.failure.error;
    outcome.other = work_folder;
    return outcome;
  }
  if (one.refusal.loss != Loss::kNone) {
    JobOutcome outcome = Outcome(Problem::kLineRefused);
    outcome.refusal = one.refusal;
    return outcome;
  }

  // Nothing is written of a check; the result of an in-place run goes
  // where it is to take its name.
  std::string folder;
  if (settings.mode == JobMode::kInPlace) folder = own_folder;
  if (settings.mode == JobMode::kToOutput) folder = settings.temp_folder;
  CreateSpilling(&state->ResultFile, folder);
  TakeOverBuffer(&state->ResultFile, state->InputFile);
  if (settings.mode != JobMode::kToOutput) {
    CompareWith(&state->ResultFile, DescriptorOf(state->InputFile), scratch);
  }
  Pass2Result two =
      RunPass2(&state->WorkFile, &state->ResultFile, nullptr, state->MaxLabelLen, settings.rules);
  state->TrailCount = two.trail_count;
  if (two.failure.error != 0) return Failed(two.failure.error, two.failure.place);
  if (two.refusal.loss != Loss::kNone) {
    JobOutcome outcome = Outcome(Problem::kLineRefused);
    outcome.refusal = two.refusal;
    return outcome;
  }
  return {};
}

// What follows the first Ctrl-Z, which the result leaves out, is kept
// nowhere without a backup, nor when the result goes to standard output:
// the file is refused when that is more than the padding of Ctrl-Z
// characters that old files end with.
JobOutcome KeepTextAfterCtrlZ(RunState* state, char* scratch) {
  bool text = false;
  if (int error = TextPastCtrlZ(&state->InputFile, scratch, &text); error != 0) {
    return Failed(error, {kOpRead, kSiteCtrlZ});
  }
  return text ? Outcome(Problem::kTextAfterCtrlZ) : JobOutcome{};
}

// A leftover under the waiting name goes; anything but a regular file there
// stays, and the file is refused.
JobOutcome RemoveLeftover(const std::string& waiting) {
  bool exists = false;
  const os::FileKind kind = StatusOfNameItself(waiting, &exists).kind;
  if (!exists) return {};
  int error = kind == os::FileKind::kRegular ? os::Delete(waiting.c_str()) : os::kAccessDenied;
  return error == 0 || error == os::kFileNotFound ? JobOutcome{}
                                                   : Failed(error, {kOpDelete, kSiteWaiting});
}

// The finished result, ready to take a name: the unnamed file it was
// written to, or where unnamed files cannot take a name, a copy of it under
// the waiting name.
struct Finished {
  int fd = -1;
  std::string hidden;  // empty: fd is unnamed
};

// Gives the result the name name, which must not exist; TakeNameBack undoes
// it.
int GiveName(const Finished& finished, const std::string& name) {
  return finished.hidden.empty() ? os::LinkUnnamed(finished.fd, name.c_str())
                                 : os::RenameNoReplace(finished.hidden.c_str(), name.c_str());
}

void TakeNameBack(const Finished& finished, const std::string& name) {
  if (finished.hidden.empty()) {
    os::Delete(name.c_str());
  } else {
    os::RenameNoReplace(name.c_str(), finished.hidden.c_str());
  }
}

// Makes the changed result ready: written out whole, locked, so that no run
// replaces it while it stands under the backup's name, and given the
// attributes of the source while it is still private.
JobOutcome Finish(RunState* state, char* scratch, const std::string& name, Finished* finished) {
  TextFile* result = &state->ResultFile;
  if (int error = Spill(result); error != 0) return Failed(error, {kOpWrite, kSiteSpill});
  finished->fd = DescriptorOf(*result);
  if (!CanTakeName(*result)) {
    const std::string waiting = WaitingName(name);
    JobOutcome removed = RemoveLeftover(waiting);
    if (removed.problem != Problem::kNone) return removed;
    int fd = -1;
    if (int error = os::CreateNew(waiting.c_str(), &fd); error != 0) {
      return Failed(error, {kOpWrite, kSiteWaiting});
    }
    finished->fd = fd;
    finished->hidden = waiting;
    if (int error = CopyOutAndClose(result, fd, scratch); error != 0) {
      return Failed(error, {kOpWrite, kSiteCopy});
    }
  }
  if (int error = os::LockItself(finished->fd); error != 0) {
    return Failed(error, {kOpLock, kSiteLock});
  }
  unsigned bits = 0;
  const int source = DescriptorOf(state->InputFile);
  if (int error = os::PermissionBits(source, &bits); error != 0) {
    return Failed(error, {kOpAttributes, kSiteBits});
  }
  AttributeStep step = AttributeStep::kBits;
  if (int error = CarryAttributes(finished->fd, source, true, bits, &step); error != 0) {
    return Failed(error, {kOpAttributes, step == AttributeStep::kAcl ? kSiteAcl : kSiteBits});
  }
  return {};
}

// An existing backup is replaced as the one-file form replaces one: only a
// regular file that this user may open for reading and writing, and only
// under its lock; one that another run holds (as its out_file, or as the
// backup it has just made) stays, and so does anything else.
JobOutcome RemoveOldBackup(const std::string& backup) {
  if (!Exists(backup)) return {};
  int error = MayBeReplaced(backup);
  if (error == os::kFileNotFound) return {};  // gone meanwhile
  if (error != 0) return Failed(error, {kOpDelete, kSiteBackup});
  int lock = -1;
  if (os::LockByName(backup.c_str(), true, &lock) != 0) return Held(backup);
  error = os::Delete(backup.c_str());
  if (lock >= 0) os::Close(lock);
  return error == 0 || error == os::kFileNotFound ? JobOutcome{}
                                                   : Failed(error, {kOpDelete, kSiteBackup});
}

// Where two names cannot be swapped, as the one-file form does it: the
// source takes the backup's name, then the result the source's. For that
// moment the name holds nothing; the old text is in the backup.
JobOutcome ReplaceInTwoSteps(const Finished& finished, const std::string& name,
                             const std::string& backup) {
  if (int error = os::RenameNoReplace(name.c_str(), backup.c_str()); error != 0) {
    return Failed(error, {kOpRename, kSiteBackup});
  }
  if (int error = GiveName(finished, name); error != 0) {
    os::RenameNoReplace(backup.c_str(), name.c_str());
    return Failed(error, {kOpRename, kSiteReplace});
  }
  return {};
}

// The result waits under the waiting name for the two system calls that
// rename it over the source.
JobOutcome ReplaceThroughWaitingName(const Finished& finished, const std::string& name) {
  std::string waiting = finished.hidden;
  if (waiting.empty()) {
    waiting = WaitingName(name);
    JobOutcome removed = RemoveLeftover(waiting);
    if (removed.problem != Problem::kNone) return removed;
    if (int error = GiveName(finished, waiting); error != 0) {
      return Failed(error, {kOpRename, kSiteWaiting});
    }
  }
  if (int error = os::RenameReplace(waiting.c_str(), name.c_str()); error != 0) {
    if (finished.hidden.empty()) os::Delete(waiting.c_str());
    return Failed(error, {kOpRename, kSiteReplace});
  }
  return {};
}

// Puts a changed result in place, with interrupts held off: the source must
// still be the file that was read, and the result takes its name. It is
// linked under the backup's name and the two names are swapped at once, so
// that at every moment the source's name holds the old text or the new one,
// and no name but the two is ever used. Without a backup, the old text is
// then removed from under the backup's name; where that name is taken, the
// result waits under the waiting name instead.
JobOutcome PutInPlace(RunState* state, const JobSettings& settings, const Finished& finished) {
  const std::string& name = state->Argument1;
  struct HeldOff {
    HeldOff() { os::HoldInterrupts(); }
    ~HeldOff() { os::ReleaseInterrupts(); }
  } held_off;
  if (!SourceIsAsItWasRead(*state)) return Outcome(Problem::kChanged);
  const std::string backup = BackupName(name);
  if (!settings.no_backup) {
    JobOutcome removed = RemoveOldBackup(backup);
    if (removed.problem != Problem::kNone) return removed;
  }
  if (!settings.no_backup || !Exists(backup)) {
    int error = GiveName(finished, backup);
    if (error == 0) {
      error = os::Exchange(backup.c_str(), name.c_str());
      if (error == 0) {
        // The old text, still held by this run's lock, so that no other
        // run has removed or replaced it.
        if (settings.no_backup && NamesFile(backup, state->Source.id)) {
          error = os::Delete(backup.c_str());
        }
        return error == 0 ? JobOutcome{} : Failed(error, {kOpDelete, kSiteReplace});
      }
      TakeNameBack(finished, backup);
      if (error != os::kInvalidFunction) return Failed(error, {kOpRename, kSiteReplace});
      if (!settings.no_backup) return ReplaceInTwoSteps(finished, name, backup);
    } else if (!settings.no_backup) {
      // Made anew meanwhile, by another run.
      return Exists(backup) ? Held(backup) : Failed(error, {kOpRename, kSiteBackup});
    }
  }
  return ReplaceThroughWaitingName(finished, name);
}

}  // namespace

JobOutcome FormatFile(RunState* state, char* scratch, const std::string& name,
                      const JobSettings& settings) {
  state->Argument1 = name;
  state->TabCount = state->TrailCount = 0;
  state->MaxLabelLen = 0;
  JobOutcome outcome = OpenSource(state, name, settings);
  if (outcome.problem == Problem::kNone) outcome = RunPasses(state, scratch, name, settings);
  if (outcome.problem == Problem::kNone && settings.mode == JobMode::kToOutput) {
    outcome = KeepTextAfterCtrlZ(state, scratch);
    if (outcome.problem == Problem::kNone) {
      if (int error = CopyOutAndClose(&state->ResultFile, settings.output, scratch); error != 0) {
        outcome = Failed(error, {kOpWrite, kSiteCopyOut});
      }
    }
  } else if (outcome.problem == Problem::kNone) {
    bool differs = false;
    if (int error = FinishComparison(&state->ResultFile, &differs); error != 0) {
      outcome = Failed(error, {kOpRead, kSiteCompare});
    } else if (differs && settings.mode == JobMode::kInPlace) {
      if (!settings.no_backup && !settings.backup_taken_by.empty()) {
        outcome = Outcome(Problem::kSharedBackup);
        outcome.other = settings.backup_taken_by;
      }
      if (outcome.problem == Problem::kNone && settings.no_backup) {
        outcome = KeepTextAfterCtrlZ(state, scratch);
      }
      Finished finished;
      if (outcome.problem == Problem::kNone) outcome = Finish(state, scratch, name, &finished);
      if (outcome.problem == Problem::kNone) outcome = PutInPlace(state, settings, finished);
      if (!finished.hidden.empty()) {
        // A copy that did not take the source's name goes.
        if (outcome.problem != Problem::kNone) os::Delete(finished.hidden.c_str());
        os::Close(finished.fd);
      }
      outcome.changed = outcome.problem == Problem::kNone;
    } else {
      outcome.changed = differs;
    }
  }
  CloseAll(state);
  return outcome;
}

std::string ProblemText(const std::string& name, const JobOutcome& outcome) {
  std::string text = name + ": ";
  switch (outcome.problem) {
    case Problem::kNone: break;
    case Problem::kNotOpenable: return text + "cannot be opened (" + ErrorName(outcome.error) + ")";
    case Problem::kFolder: return text + "is a folder (name the files in it)";
    case Problem::kNotRegular: return text + "is not a regular file";
    case Problem::kLink: return text + "is a symbolic link (name the file it refers to)";
    case Problem::kStandardInput:
      return text + "standard input is formatted only to standard output (zarozuv -)";
    case Problem::kHeld:
      return text + (outcome.other.empty()
                         ? "another run of zarozuv holds it"
                         : "another run of zarozuv holds its backup " + outcome.other);
    case Problem::kOwnBackup: return text + "it would be its own backup (use --no-backup)";
    case Problem::kSharedBackup:
      return text + "its backup would replace the backup of " + outcome.other +
             " (format one of them alone, or use --no-backup)";
    case Problem::kLineRefused: return text + RefusalText(outcome.refusal);
    case Problem::kFailed: return text + FailureText(outcome.failure);
    case Problem::kChanged:
      return text + "it changed while it was being formatted; it is left as it is";
    case Problem::kTextAfterCtrlZ:
      return text + "the text after its Ctrl-Z would be lost without a backup (format it "
                    "without --no-backup)";
    case Problem::kNoWorkFile:
      return text + "no work file can be made in " + outcome.other + " (" +
             ErrorName(outcome.error) + "; set TMPDIR to a folder of yours)";
  }
  return text;
}
