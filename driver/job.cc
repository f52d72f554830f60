#include "driver/job.h"

#include "driver/names.h"
#include "format/passes.h"
#include "runtime/os.h"
#include "runtime/sites.h"

namespace {

// Closes the three files and drops the lock, whatever became of the job;
// an unnamed file vanishes as it is closed.
// The source closed and its lock released.
void ReleaseSource(JobFiles* files) {
  CloseFile(&files->source);
  if (files->source_lock >= 0) os::Close(files->source_lock);
  files->source_lock = -1;
}

void CloseAll(JobFiles* files) {
  DiscardBuffered(&files->work);
  DiscardBuffered(&files->result);
  CloseFile(&files->work);
  CloseFile(&files->result);
  ReleaseSource(files);
}

// The folder of name, as it is opened and shown: "./" for a name without
// one.
std::string FolderOf(const std::string& name) {
  const std::string folder = SplitPath(name).directory;
  return folder.empty() ? "./" : folder;
}

// Whether the descriptor output, where the result goes, writes to the
// regular file of status.
bool SameFileAsOutput(const os::FileStatus& status, int output) {
  os::FileStatus out;
  return os::StatusOfOpen(output, &out) == 0 && out.kind == os::FileKind::kRegular &&
         status.kind == os::FileKind::kRegular && out.id == status.id;
}

// Opens the source and takes what the mode needs of it: a regular file to
// compare with or replace (anything else is refused before it is opened,
// since opening a device can act on it), the lock of an in-place run, and
// the hash of every byte read of a file to replace. The result never goes
// to the file it is read from: standard output that is the source (or
// standard input) itself is refused, as cat refuses it.
Status OpenSource(JobFiles* files, const std::string& name, const JobSettings& settings) {
  if (name == "-") {
    if (settings.mode != JobMode::kToOutput) return StatusOf(Problem::kStandardInput);
    OpenDescriptor(&files->source, os::kStandardInput, LineEnds::kUndecided);
    if (os::StatusOfOpen(os::kStandardInput, &files->source_status) != 0) return {};
    return SameFileAsOutput(files->source_status, settings.output)
               ? StatusOf(Problem::kInputIsOutput)
               : Status{};
  }
  bool exists = false;
  os::FileStatus named;
  if (os::StatusOfName(name.c_str(), true, &named, &exists) == 0 && exists) {
    if (named.kind == os::FileKind::kDirectory) return StatusOf(Problem::kFolder);
    if (settings.mode != JobMode::kToOutput && named.kind != os::FileKind::kRegular) {
      return StatusOf(Problem::kNotRegular);
    }
  }
  if (settings.mode == JobMode::kInPlace &&
      StatusOfNameItself(name, &exists).kind == os::FileKind::kLink) {
    return StatusOf(Problem::kLink);
  }
  Bind(&files->source, name);
  if (int error = OpenForReading(&files->source, LineEnds::kUndecided); error != 0) {
    return WithError(Problem::kNotOpenable, error);
  }
  const int fd = DescriptorOf(files->source);
  if (int error = os::StatusOfOpen(fd, &files->source_status); error != 0) {
    return WithError(Problem::kNotOpenable, error);
  }
  const os::FileKind kind = files->source_status.kind;
  if (settings.mode == JobMode::kToOutput) {
    if (SameFileAsOutput(files->source_status, settings.output)) {
      return StatusOf(Problem::kInputIsOutput);
    }
    if (kind == os::FileKind::kFifo && os::WaitForWriter(fd) != 0) {
      return WithError(Problem::kNotOpenable, os::kAccessDenied);
    }
    return {};
  }
  // Replaced under the name meanwhile.
  if (kind != os::FileKind::kRegular) return StatusOf(Problem::kNotRegular);
  if (settings.mode != JobMode::kInPlace) return {};
  int error = os::LockOpen(fd, name.c_str(), true, &files->source_lock);
  if (error == os::kAccessDenied) return StatusOf(Problem::kHeld);
  if (error != 0) return Failed(error, {kOpLock, kSiteJobLock});
  HashWhatIsRead(&files->source);
  // The file's lock holds its waiting name: what stands there is what a run
  // that was killed left. Anything but a file of that run stays, and refuses
  // the file if it changes.
  os::RemoveUnheld(WaitingName(name).c_str());
  const std::string backup = BackupName(name);
  if (!settings.no_backup && NamesFile(backup, files->source_status.id) &&
      NameOneEntry(name, backup)) {
    return StatusOf(Problem::kOwnBackup);
  }
  return {};
}

// A failed write of the result: where it was to spill into the temporary
// folder temp_folder (empty: it was not) and no file could be made there,
// that is told as for the work file.
Status ResultFailure(const TextFile& result, const Failure& failure,
                     const std::string& temp_folder) {
  if (!temp_folder.empty() && failure.place.operation == kOpWrite && DescriptorOf(result) < 0) {
    return WithError(Problem::kNoWorkFile, failure.error, temp_folder);
  }
  return Failed(failure);
}

// Both passes, the work file and the result unnamed. The result is compared
// with the source as it is written, so that an unchanged file is known.
// Every byte from the first Ctrl-Z on follows the result as it is: a text
// formatted before checks as formatted, and nothing is lost without a
// backup or through standard output.
Status FormatText(JobFiles* files, const std::string& name, const JobSettings& settings) {
  // In place the cleaned text waits on the file's own disk, in its folder,
  // where this user may write there; a check, or a file in a folder that
  // is not to be written, has it in the temporary folder.
  const std::string own_folder = SplitPath(name).directory + ".";
  const bool in_place = settings.mode == JobMode::kInPlace;
  const bool at_home = in_place && os::MayWriteIn(own_folder.c_str());
  const std::string& work_folder = at_home ? own_folder : settings.temp_folder;
  CreateSpilling(&files->work, work_folder);

  // Nothing is written of a check; the result of an in-place run goes
  // where it is to take its name.
  std::string result_folder;
  if (in_place) result_folder = own_folder;
  if (settings.mode == JobMode::kToOutput || settings.mode == JobMode::kDiff) {
    result_folder = settings.temp_folder;
  }
  CreateSpilling(&files->result, result_folder);
  if (settings.mode != JobMode::kToOutput) {
    CompareWith(&files->result, DescriptorOf(files->source), files->scratch);
  }

  PassesOptions options;
  options.rules = settings.rules.rules;
  options.column = settings.rules.column;
  options.keep_ctrl_z = true;
  options.scratch = files->scratch;
  options.ctrl_z_place = {kOpRead, kSiteJobCtrlZ};
  PassesResult passes =
      RunBothPasses({&files->source, &files->work, &files->result, nullptr}, options);
  if (passes.no_work_file)
    return WithError(Problem::kNoWorkFile, passes.failure.error, work_folder);
  if (passes.failure.error != 0) {
    return ResultFailure(files->result, passes.failure, in_place ? std::string() : result_folder);
  }
  if (passes.refusal.loss != Loss::kNone) return Refused(passes.refusal);
  return {};
}

// The finished result, ready to take a name: the unnamed file it was
// written to, or where unnamed files cannot take a name, a copy of it under
// the waiting name, which an interrupt removes.
struct Finished {
  int fd = -1;
  std::string copy;  // empty: fd is unnamed
  int ticket = -1;   // the copy's, with os::RemoveAtInterrupt
};

// Makes the changed result ready to take a name: written out whole, locked,
// so that no run replaces it while it stands under the backup's name, and
// given the attributes of the source while it is still private.
Status ReadyResult(JobFiles* files, const std::string& name, Finished* finished) {
  TextFile* result = &files->result;
  if (int error = Spill(result); error != 0) return Failed(error, {kOpWrite, kSiteJobSpill});
  finished->fd = DescriptorOf(*result);
  if (!CanTakeName(*result)) {
    const std::string waiting = WaitingName(name);
    int fd = -1;
    if (int error = os::CreateNamedWork(waiting.c_str(), &fd, &finished->ticket); error != 0) {
      return Failed(error, {kOpWrite, kSiteJobWaiting});
    }
    finished->fd = fd;
    finished->copy = waiting;
    if (int error = CopyOutAndClose(result, fd, files->scratch); error != 0) {
      return Failed(error, {kOpWrite, kSiteJobCopy});
    }
  }
  if (int error = os::LockItself(finished->fd); error != 0) {
    return Failed(error, {kOpLock, kSiteJobLock});
  }
  unsigned bits = 0;
  const int source = DescriptorOf(files->source);
  if (int error = os::PermissionBits(source, &bits); error != 0) {
    return Failed(error, {kOpAttributes, kSiteJobBits});
  }
  AttributeStep step = AttributeStep::kBits;
  int error = CarryAttributes(finished->fd, source, true, bits, &step);
  // The system's replace call takes the copy for itself: it is closed, and
  // the file's lock, which holds its waiting name, keeps other runs away.
  if (os::kReplaceCall && error == 0) {
    error = os::Close(finished->fd);
    finished->fd = -1;
    step = AttributeStep::kBits;
  }
  return Failed(error, {kOpAttributes, step == AttributeStep::kAcl ? kSiteJobAcl : kSiteJobBits});
}

// An existing backup is replaced as the one-file form replaces one: only a
// regular file that this user may open for reading and writing, and only
// under its lock; one that another run holds (as its out_file, or as the
// backup it has just made) stays, and so does anything else. A symbolic
// link goes as a name, whatever it refers to, if anything, and so does a
// second name of the file itself (source), which this run's lock holds: a
// run killed between linking the backup and renaming the result over the
// file leaves one.
Status RemoveOldBackup(const std::string& backup, const os::FileId& source) {
  bool exists = false;
  const os::FileStatus kept = StatusOfNameItself(backup, &exists);
  if (!exists) return {};
  const bool just_a_name = kept.kind == os::FileKind::kLink ||
                           (kept.kind == os::FileKind::kRegular && kept.id == source);
  int error = just_a_name ? 0 : MayBeReplaced(backup);
  if (error == os::kFileNotFound) return {};  // gone meanwhile
  if (error != 0) return Failed(error, {kOpDelete, kSiteJobBackup});
  int lock = -1;
  if (!just_a_name && os::LockByName(backup.c_str(), true, &lock) != 0) {
    return StatusOf(Problem::kHeld, backup);
  }
  error = os::Delete(backup.c_str());
  if (lock >= 0) os::Close(lock);
  return error == os::kFileNotFound ? Status{} : Failed(error, {kOpDelete, kSiteJobBackup});
}

// Whether the file of name (itself, no link followed) is the file that
// was read and holds what was read: the hash of every byte read, against
// that of the file read again through the descriptor it was read by.
Status IsTheFileRead(JobFiles* files, const std::string& name, bool* same) {
  *same = false;
  bool exists = false;
  const os::FileStatus now = StatusOfNameItself(name, &exists);
  if (!exists || !(now.id == files->source_status.id)) return {};
  StreamHash again;
  if (int error = HashWhole(DescriptorOf(files->source), files->scratch, &again); error != 0) {
    return Failed(error, {kOpRead, kSiteJobReread});
  }
  *same = again == HashOfRead(files->source);
  return {};
}

// Where the system has a replace call (Windows, os::kReplaceCall) the
// result waits under the waiting name. With a backup, the
// system's replace call puts it in place, keeping the file under the
// backup's name, and gives it the file's ACL and attributes; a kill in the
// moment between its two renames leaves the name empty, the old text in
// the backup and the new one under the waiting name. Without a backup one
// rename replaces the file at once, once the file's own handles are
// closed, as Windows renames over no open file. Whether the file is still
// the one read, as it was read, is told just before; an edit saved after
// that goes with the file, into the backup or away.
Status ReplaceBySystem(JobFiles* files, const std::string& name, const JobSettings& settings,
                       const Finished& finished) {
  bool same = false;
  Status status = IsTheFileRead(files, name, &same);
  if (status.ok() && !same) status = StatusOf(Problem::kChanged);
  if (!status.ok()) return status;
  if (!settings.no_backup) {
    const std::string backup = BackupName(name);
    const int error = os::ReplaceWithFile(name.c_str(), finished.copy.c_str(), backup.c_str());
    // Stopped halfway, and the file could not be put back: the result
    // stays where it waits.
    if (error != 0 && !Exists(name) && Exists(backup) && Exists(finished.copy)) {
      return WithError(Problem::kReplaceStopped, error, finished.copy);
    }
    return Failed(error, {kOpRename, kSiteJobReplace});
  }
  ReleaseSource(files);
  return Failed(os::RenameReplace(finished.copy.c_str(), name.c_str()),
                {kOpRename, kSiteJobReplace});
}

// Where two names cannot be swapped: the result waits under the waiting
// name, the backup is made a second name of the file, and the result is
// renamed over the file, so that the name always holds the old text or the
// new one. Whether the file is still the one read, as it was read, is told
// last, just before the rename; an edit saved after that is replaced (a
// new file renamed over the name) or kept in the backup (written into the
// file), and no system call here can tell.
Status ReplaceByRenaming(JobFiles* files, const std::string& name, const JobSettings& settings,
                         const Finished& finished) {
  const std::string waiting = finished.copy.empty() ? WaitingName(name) : finished.copy;
  if (finished.copy.empty()) {
    if (int error = os::LinkUnnamed(finished.fd, waiting.c_str()); error != 0) {
      return Failed(error, {kOpRename, kSiteJobWaiting});
    }
  }
  const std::string backup = BackupName(name);
  Status status;
  if (!settings.no_backup) {
    int error = os::LinkName(name.c_str(), backup.c_str());
    if (error == os::kInvalidFunction) {
      status = StatusOf(Problem::kNoHardLinks);
    } else if (error != 0) {
      // Made anew meanwhile, by another run.
      status = Exists(backup) ? StatusOf(Problem::kHeld, backup)
                              : Failed(error, {kOpRename, kSiteJobBackup});
    }
  }
  const bool linked = !settings.no_backup && status.ok();
  bool same = false;
  if (status.ok()) status = IsTheFileRead(files, name, &same);
  if (status.ok() && linked && !NamesFile(backup, files->source_status.id)) same = false;
  if (status.ok() && !same) status = StatusOf(Problem::kChanged);
  if (status.ok()) {
    status = Failed(os::RenameReplace(waiting.c_str(), name.c_str()), {kOpRename, kSiteJobReplace});
  }
  if (!status.ok()) {
    // Only names made here go: the file keeps its own.
    if (linked) os::Delete(backup.c_str());
    if (finished.copy.empty()) os::Delete(waiting.c_str());
  }
  return status;
}

// After the swap: the file swapped out must be the one that was read, as
// it was read. An edit saved before the swap (a new file renamed over the
// name, or a text written into the file) is swapped back, the result goes,
// and the file holds the edit. Without a backup the old text then goes.
Status CheckSwappedOut(JobFiles* files, const std::string& name, const JobSettings& settings,
                       const std::string& spare) {
  bool same = false;
  Status status = IsTheFileRead(files, spare, &same);
  if (status.ok() && same) {
    return settings.no_backup ? Failed(os::Delete(spare.c_str()), {kOpDelete, kSiteJobReplace})
                              : Status{};
  }
  if (int error = os::Exchange(spare.c_str(), name.c_str()); error != 0) {
    return Failed(error, {kOpRename, kSiteJobSwapBack});
  }
  os::Delete(spare.c_str());
  return status.ok() ? StatusOf(Problem::kChanged) : status;
}

// Puts a changed result in place, with interrupts held off: the source must
// still be the file that was read, and the result takes its name. It is
// linked beside the file, under the backup's name (without a backup, where
// that name is taken, under the waiting name), and the two names are
// swapped at once, so that at every moment the source's name holds the old
// text or the new one; the file swapped out is then checked, and swapped
// back if it is not the text read. Without a backup, the old text then
// goes. Where names cannot be swapped, or a result can take no name of its
// own, ReplaceByRenaming does it.
// Called with interrupts held off (Replace).
Status PutInPlace(JobFiles* files, const std::string& name, const JobSettings& settings,
                  const Finished& finished) {
  if (!StillNames(name, files->source_status)) return StatusOf(Problem::kChanged);
  // What would stop the replace halfway is told before the old backup goes.
  if (int error = os::ReadyToRename(name.c_str()); error != 0) {
    return Failed(error, {kOpRename, kSiteJobReplace});
  }
  const std::string backup = BackupName(name);
  if (!settings.no_backup) {
    if (Status removed = RemoveOldBackup(backup, files->source_status.id); !removed.ok()) {
      return removed;
    }
  }
  if (!finished.copy.empty()) {
    return os::kReplaceCall ? ReplaceBySystem(files, name, settings, finished)
                            : ReplaceByRenaming(files, name, settings, finished);
  }
  const bool beside_backup = !settings.no_backup || !Exists(backup);
  const std::string spare = beside_backup ? backup : WaitingName(name);
  if (int error = os::LinkUnnamed(finished.fd, spare.c_str()); error != 0) {
    // Made anew meanwhile, by another run.
    if (!settings.no_backup && Exists(backup)) return StatusOf(Problem::kHeld, backup);
    return Failed(error, {kOpRename, beside_backup ? kSiteJobBackup : kSiteJobWaiting});
  }
  int error = os::Exchange(spare.c_str(), name.c_str());
  if (error == 0) return CheckSwappedOut(files, name, settings, spare);
  os::Delete(spare.c_str());
  if (error != os::kInvalidFunction) return Failed(error, {kOpRename, kSiteJobReplace});
  return ReplaceByRenaming(files, name, settings, finished);
}

// A changed file in place: its result made ready and put in place, unless
// the flags of the file or its folder (chattr +a, +i) keep its name from
// being swapped, renamed or removed, which is told before anything is made
// or removed.
Status Replace(JobFiles* files, const std::string& name, const JobSettings& settings) {
  if (!settings.no_backup && !settings.backup_taken_by.empty()) {
    return StatusOf(Problem::kSharedBackup, settings.backup_taken_by);
  }
  const std::string folder = FolderOf(name);
  bool fixed = false;
  if (os::NamesCannotChange(folder.c_str(), &fixed) == 0 && fixed) {
    return StatusOf(Problem::kNamesFixed, folder);
  }
  if (os::FileCannotChange(DescriptorOf(files->source), &fixed) == 0 && fixed) {
    return StatusOf(Problem::kNamesFixed);
  }
  Finished finished;
  Status status = ReadyResult(files, name, &finished);
  // An interrupt waits until the result has its name, or until a copy
  // that must stay is no longer one that an interrupt removes.
  struct HeldOff {
    HeldOff() { os::HoldInterrupts(); }
    ~HeldOff() { os::ReleaseInterrupts(); }
  } held_off;
  if (status.ok()) status = PutInPlace(files, name, settings, finished);
  if (!finished.copy.empty()) {
    // A copy that did not take the source's name goes, unless it is the
    // only one of the result while the name is empty.
    if (!status.ok() && status.problem != Problem::kReplaceStopped) {
      os::Delete(finished.copy.c_str());
    }
    os::ForgetAtInterrupt(finished.ticket);
    if (finished.fd >= 0) os::Close(finished.fd);
  }
  return status;
}

// The diff of a file that would change and its result, written out whole.
Status Diff(JobFiles* files, const std::string& name, const JobSettings& settings, Spool* diff) {
  if (int error = Spill(&files->result); error != 0) {
    return ResultFailure(files->result, FailureAt(error, {kOpWrite, kSiteJobSpill}),
                         settings.temp_folder);
  }
  *diff = Spool(settings.temp_folder);
  int error = MakeDiff(name, DescriptorOf(files->source), DescriptorOf(files->result),
                       LineEndsOf(files->source), files->scratch, diff);
  return Failed(error, {kOpRead, kSiteJobDiff});
}

}  // namespace

JobOutcome FormatFile(JobFiles* files, const std::string& name, const JobSettings& settings) {
  JobOutcome outcome;
  outcome.status = OpenSource(files, name, settings);
  if (outcome.status.ok()) outcome.status = FormatText(files, name, settings);
  if (outcome.status.ok() && settings.mode == JobMode::kToOutput) {
    int error = CopyOutAndClose(&files->result, settings.output, files->scratch);
    // A pipe whose reader has gone (EPIPE): no failure of the text.
    outcome.status = error == os::kWriteFault ? StatusOf(Problem::kOutputClosed)
                                              : Failed(error, {kOpWrite, kSiteJobCopyOut});
  } else if (outcome.status.ok()) {
    bool differs = false;
    if (int error = FinishComparison(&files->result, &differs); error != 0) {
      outcome.status = Failed(error, {kOpRead, kSiteJobCompare});
    } else if (differs && settings.mode == JobMode::kInPlace) {
      outcome.status = Replace(files, name, settings);
      outcome.changed = outcome.status.ok();
    } else if (differs && settings.mode == JobMode::kDiff) {
      outcome.status = Diff(files, name, settings, &outcome.diff);
      outcome.changed = outcome.status.ok();
    } else {
      outcome.changed = differs;
    }
  }
  CloseAll(files);
  return outcome;
}
