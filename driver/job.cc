#include "driver/job.h"

#include <cstdlib>

#include "driver/finishing.h"
#include "driver/messages.h"
#include "format/pass1.h"
#include "format/pass2.h"
#include "runtime/os.h"
#include "runtime/text_file.h"

namespace {

// Sites of the checked calls of a job, numbered as the failure report's
// (runtime/failure.h) are, in a phase of their own.
constexpr uint16_t kSiteAttributes = 0x2401;
constexpr uint16_t kSiteResult = 0x2402;
constexpr uint16_t kSiteBackup = 0x2403;
constexpr uint16_t kSiteReplace = 0x2404;
constexpr uint16_t kSiteClose = 0x2405;

// The name under which a result without a backup waits, for two system
// calls, to replace the file of name: hidden beside it. The run that holds
// the file's lock owns it.
std::string WaitingName(const std::string& name) {
  size_t slash = name.rfind('/');
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  return name.substr(0, base) + "." + name.substr(base) + ".zarozuv-new";
}

// The folder a name lies in, as a name: "." for a name without one.
std::string FolderOf(const std::string& name) {
  size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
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

// Closes the three files and drops the locks, whatever became of the job;
// an unnamed file vanishes as it is closed.
void CloseAll(RunState* state) {
  DiscardBuffered(&state->WorkFile);
  DiscardBuffered(&state->ResultFile);
  CloseFile(&state->WorkFile);
  CloseFile(&state->ResultFile);
  CloseFile(&state->InputFile);
  for (int* lock : {&state->SourceLock, &state->TargetLock}) {
    if (*lock >= 0) os::Close(*lock);
    *lock = -1;
  }
}

bool SameFile(const std::string& name, int fd) {
  os::FileId named, open;
  bool exists = false;
  return os::IdentityOfNameItself(name.c_str(), &named, &exists) == 0 && exists &&
         os::IdentityOfOpen(fd, &open) == 0 && named == open;
}

// Opens the source and takes what the mode needs of it: a regular file to
// compare with or replace, the lock of an in-place run.
JobOutcome OpenSource(RunState* state, const std::string& name, const JobSettings& settings) {
  if (name == "-") {
    if (settings.mode != JobMode::kToOutput) return Outcome(Problem::kStandardInput);
    OpenDescriptor(&state->InputFile, os::kStandardInput, LineEnds::kUndecided);
    return {};
  }
  if (os::IsFolder(name.c_str())) return Outcome(Problem::kFolder);
  if (settings.mode == JobMode::kInPlace && os::IsLinkItself(name.c_str())) {
    return Outcome(Problem::kLink);
  }
  Bind(&state->InputFile, name);
  if (int error = OpenForReading(&state->InputFile, LineEnds::kUndecided); error != 0) {
    JobOutcome outcome = Outcome(Problem::kNotOpenable);
    outcome.error = error;
    return outcome;
  }
  os::FileKind kind = os::FileKind::kOther;
  os::KindOfOpen(DescriptorOf(state->InputFile), &kind);
  state->SourceIsRegular = kind == os::FileKind::kRegular;
  if (settings.mode == JobMode::kToOutput) {
    if (kind == os::FileKind::kFifo && os::WaitForWriter(DescriptorOf(state->InputFile)) != 0) {
      JobOutcome outcome = Outcome(Problem::kNotOpenable);
      outcome.error = os::kAccessDenied;
      return outcome;
    }
    return {};
  }
  if (!state->SourceIsRegular) return Outcome(Problem::kNotRegular);
  if (settings.mode != JobMode::kInPlace) return {};
  if (os::LockOpen(DescriptorOf(state->InputFile), name.c_str(), true, &state->SourceLock) != 0) {
    return Outcome(Problem::kHeld);
  }
  if (!settings.no_backup && SameFile(BackupName(name), DescriptorOf(state->InputFile))) {
    return Outcome(Problem::kOwnBackup);
  }
  return {};
}

// Both passes, the work file and the result unnamed. The result is compared
// with the source as it is written, so that an unchanged file is known.
JobOutcome RunPasses(RunState* state, char* scratch, const std::string& name,
                     const JobSettings& settings) {
  const std::string folder =
      settings.mode == JobMode::kInPlace ? FolderOf(name) : settings.temp_folder;
  CreateSpilling(&state->WorkFile, folder);
  Pass1Result one = RunPass1(&state->InputFile, &state->WorkFile, nullptr, settings.rules);
  state->TabCount = one.tab_count;
  state->MaxLabelLen = one.max_label_len;
  if (one.failure.error != 0) return Failed(one.failure.error, one.failure.place);
  if (one.refusal.loss != Loss::kNone) {
    JobOutcome outcome = Outcome(Problem::kLineRefused);
    outcome.refusal = one.refusal;
    return outcome;
  }

  // Nothing is written of a check; the result of an in-place run goes where
  // it is to take its name.
  CreateSpilling(&state->ResultFile, settings.mode == JobMode::kCheck ? "" : folder);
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

// Removes an existing backup, under its lock: one that another run holds
// (as its out_file, or as the backup it just made) stays.
JobOutcome RemoveOldBackup(const std::string& backup) {
  os::FileId id;
  bool exists = false;
  if (int error = os::IdentityOfNameItself(backup.c_str(), &id, &exists); error != 0) {
    return Failed(error, {kOpDelete, kSiteBackup});
  }
  if (!exists) return {};
  int lock = -1;
  if (os::LockByName(backup.c_str(), true, &lock) != 0) {
    JobOutcome outcome = Outcome(Problem::kHeld);
    outcome.other = backup;
    return outcome;
  }
  int error = os::Delete(backup.c_str());
  if (lock >= 0) os::Close(lock);
  return error == 0 ? JobOutcome{} : Failed(error, {kOpDelete, kSiteBackup});
}

// The finished result, ready to take a name: the unnamed file the result
// was written to, or where unnamed files cannot take a name, a copy of it
// under a fresh hidden name in the source's folder.
struct Finished {
  int fd = -1;
  std::string hidden;  // empty: fd is unnamed
};

int GiveName(const Finished& finished, const std::string& name) {
  return finished.hidden.empty() ? os::LinkUnnamed(finished.fd, name.c_str())
                                 : os::RenameNoReplace(finished.hidden.c_str(), name.c_str());
}

JobOutcome Finish(RunState* state, char* scratch, const std::string& name, Finished* finished) {
  TextFile* result = &state->ResultFile;
  if (int error = Spill(result); error != 0) return Failed(error, {kOpWrite, kSiteResult});
  finished->fd = DescriptorOf(*result);
  if (!CanTakeName(*result)) {
    std::string base = name.substr(name.rfind('/') + 1);
    int fd = -1;
    if (int error = os::CreateHidden(FolderOf(name).c_str(), base.c_str(), &fd, &finished->hidden);
        error != 0) {
      return Failed(error, {kOpWrite, kSiteResult});
    }
    finished->fd = fd;
    if (int error = CopyOutAndClose(result, fd, scratch); error != 0) {
      return Failed(error, {kOpWrite, kSiteResult});
    }
  }
  unsigned bits = 0;
  os::TakeOwnerOf(finished->fd, DescriptorOf(state->InputFile));
  int error = os::PermissionBits(DescriptorOf(state->InputFile), &bits);
  if (error == 0) error = os::SetPermissionBits(finished->fd, bits);
  return error == 0 ? JobOutcome{} : Failed(error, {kOpAttributes, kSiteAttributes});
}

bool Exists(const std::string& name) {
  os::FileId id;
  bool exists = false;
  return os::IdentityOfNameItself(name.c_str(), &id, &exists) != 0 || exists;
}

// Puts a changed result in place. The result has the source's owner, group
// and permission bits already, while it is still private; now, with
// interrupts held off, the source must still be the file that was read,
// and the result takes its name. It is linked under the backup's name and
// the two names are swapped at once, so that at every moment the source's
// name holds the old text or the new one, and no name but the two is ever
// used. Without a backup, the old text is then removed from under the
// backup's name; where that name is taken, the result waits under a hidden
// name of its own instead, for the two system calls that rename it over
// the source.
JobOutcome PutInPlace(RunState* state, const JobSettings& settings, const Finished& finished) {
  const std::string& name = state->Argument1;
  const int source = DescriptorOf(state->InputFile);
  struct Held {
    Held() { os::HoldInterrupts(); }
    ~Held() { os::ReleaseInterrupts(); }
  } held;
  if (!SameFile(name, source)) return Outcome(Problem::kChanged);
  const std::string backup = BackupName(name);
  if (!settings.no_backup) {
    JobOutcome removed = RemoveOldBackup(backup);
    if (removed.problem != Problem::kNone) return removed;
  }
  if (!settings.no_backup || !Exists(backup)) {
    int error = GiveName(finished, backup);
    if (error == 0) {
      error = os::Exchange(backup.c_str(), name.c_str());
      if (error != 0) {
        os::Delete(backup.c_str());
        return Failed(error, {kOpRename, kSiteReplace});
      }
      // The old text, still held by this run's lock, so that no other run
      // has removed or replaced it.
      if (settings.no_backup && SameFile(backup, source)) error = os::Delete(backup.c_str());
      return error == 0 ? JobOutcome{} : Failed(error, {kOpDelete, kSiteReplace});
    }
    // Without a backup, another may have taken the name meanwhile.
    if (!settings.no_backup || error != os::kAccessDenied) {
      return Failed(error, {kOpRename, kSiteBackup});
    }
  }
  std::string waiting = finished.hidden;
  if (waiting.empty()) {
    // A leftover of a run killed between the two steps holds a result of
    // the text that is still under name, and goes.
    waiting = WaitingName(name);
    if (Exists(waiting)) {
      int error = os::IsRegularItself(waiting.c_str()) ? os::Delete(waiting.c_str())
                                                         : os::kAccessDenied;
      if (error != 0) return Failed(error, {kOpDelete, kSiteReplace});
    }
    if (int error = GiveName(finished, waiting); error != 0) {
      return Failed(error, {kOpRename, kSiteReplace});
    }
  }
  if (int error = os::RenameReplace(waiting.c_str(), name.c_str()); error != 0) {
    os::Delete(waiting.c_str());
    return Failed(error, {kOpRename, kSiteReplace});
  }
  return {};
}

}  // namespace

JobOutcome FormatFile(RunState* state, char* scratch, const std::string& name,
                      const JobSettings& settings) {
  state->Argument1 = name;
  state->TabCount = state->TrailCount = 0;
  state->MaxLabelLen = 0;
  JobOutcome outcome = OpenSource(state, name, settings);
  if (outcome.problem == Problem::kNone) outcome = RunPasses(state, scratch, name, settings);
  if (outcome.problem == Problem::kNone) {
    switch (settings.mode) {
      case JobMode::kCheck:
      case JobMode::kInPlace: {
        bool differs = false;
        if (int error = FinishComparison(&state->ResultFile, &differs); error != 0) {
          outcome = Failed(error, {kOpRead, kSiteResult});
          break;
        }
        outcome.changed = differs;
        if (differs && settings.mode == JobMode::kInPlace) {
          Finished finished;
          outcome = Finish(state, scratch, name, &finished);
          if (outcome.problem == Problem::kNone) outcome = PutInPlace(state, settings, finished);
          // A hidden copy that did not take the source's name goes.
          if (outcome.problem != Problem::kNone && !finished.hidden.empty()) {
            os::Delete(finished.hidden.c_str());
          }
          if (!finished.hidden.empty() && finished.fd >= 0) os::Close(finished.fd);
          outcome.changed = outcome.problem == Problem::kNone;
        }
        break;
      }
      case JobMode::kToOutput:
        if (int error = CopyOutAndClose(&state->ResultFile, settings.output, scratch); error != 0) {
          outcome = Failed(error, {kOpWrite, kSiteClose});
        }
        break;
    }
  }
  CloseAll(state);
  return outcome;
}

std::string TemporaryFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp";
}

std::string ProblemText(const std::string& name, const JobOutcome& outcome) {
  std::string text = name + ": ";
  switch (outcome.problem) {
    case Problem::kNone: return text + "formatted";
    case Problem::kNotOpenable: return text + "cannot be opened (" + ErrorName(outcome.error) + ")";
    case Problem::kFolder: return text + "is a folder (name the files in it)";
    case Problem::kNotRegular: return text + "is not a regular file";
    case Problem::kLink:
      return text + "is a symbolic link (name the file it refers to)";
    case Problem::kStandardInput:
      return text + "standard input is formatted only to standard output (zarozuv -)";
    case Problem::kHeld:
      return text + (outcome.other.empty() ? "another run of zarozuv holds it"
                                           : "another run of zarozuv holds its backup " +
                                                 outcome.other);
    case Problem::kOwnBackup:
      return text + "it would be its own backup (use --no-backup)";
    case Problem::kSharedBackup:
      return text + "its backup would replace the backup of " + outcome.other +
             " (format one of them alone, or use --no-backup)";
    case Problem::kLineRefused: return text + RefusalText(outcome.refusal);
    case Problem::kFailed: return text + FailureText(outcome.failure);
    case Problem::kChanged:
      return text + "it was replaced while it was being formatted; it is left as it is";
  }
  return text;
}
