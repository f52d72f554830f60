#include "driver/startup.h"

#include "driver/names.h"
#include "driver/settings.h"
#include "runtime/os.h"
#include "runtime/sites.h"
#include "runtime/text_file.h"

namespace {

// Refuses a source that the run would empty or delete before reading it.
Status GuardSource(const RunState& state) {
  const os::FileId& source = state.Source.id;
  // Standard input that is the out_file itself would be replaced with no
  // backup: it is to be named.
  if (state.Argument1 == "-" && NamesFile(state.TargetName, source)) {
    return StatusOf(Problem::kInputIsTarget, state.TargetName);
  }
  if (NamesFile(kResultFileName, source) || NamesFile(kWorkFileName, source)) {
    return StatusOf(Problem::kWorkFileSource);
  }
  if (state.InPlace && NamesFile(BackupName(state.Argument1), source)) {
    return StatusOf(Problem::kOwnBackup);
  }
  return {};
}

// A device or a FIFO cannot be renamed to a backup and replaced by a file:
// it is read only for an out_file.
Status GuardKind(RunState* state) {
  state->SourceIsRegular = state->Source.kind == os::FileKind::kRegular;
  return !state->SourceIsRegular && state->InPlace ? StatusOf(Problem::kNotRegular) : Status{};
}

// An out_file that is a device or a FIFO (or a link to one) would be
// opened, which acts on some devices, and then replaced by a file: it is
// refused before anything is made.
Status GuardTarget(const RunState& state) {
  os::FileStatus target;
  bool exists = false;
  if (state.InPlace || os::StatusOfName(state.TargetName.c_str(), true, &target, &exists) != 0 ||
      !exists || (target.kind != os::FileKind::kFifo && target.kind != os::FileKind::kOther)) {
    return {};
  }
  return StatusOf(Problem::kTargetNotRegular, state.TargetName);
}

// Runs started from other folders must not replace or read the files that
// this run replaces: it locks its source (exclusively when it replaces it,
// shared when it only reads it), and an existing backup in place or an
// existing out_file, and holds the locks until it ends. A file locked by
// another run, or one whose name refers to another file once it is locked
// (another run replaced it meanwhile), is refused.
Status LockSourceAndTarget(RunState* state) {
  os::FileStatus target;
  bool target_exists = false;
  bool target_is_source = false;
  if (!state->InPlace &&
      os::StatusOfName(state->TargetName.c_str(), true, &target, &target_exists) == 0 &&
      target_exists) {
    target_is_source = target.id == state->Source.id;
  }
  bool replaces_source = state->InPlace || target_is_source;
  // Standard input has no name that another run could replace.
  if (state->Argument1 != "-" &&
      os::LockOpen(DescriptorOf(state->InputFile), state->Argument1.c_str(), replaces_source,
                   &state->SourceLock) != 0) {
    return StatusOf(Problem::kHeld, state->Argument1);
  }
  if (state->InPlace) {
    const std::string backup = BackupName(state->Argument1);
    if (os::LockByName(backup.c_str(), true, &state->BackupLock) != 0) {
      return StatusOf(Problem::kHeld, backup);
    }
    return {};
  }
  // A target that is a work file of this folder is removed and made afresh
  // under the protocol of the work files.
  if (replaces_source || !target_exists || NamesFile(kResultFileName, target.id) ||
      NamesFile(kWorkFileName, target.id)) {
    return {};
  }
  if (os::LockByName(state->TargetName.c_str(), true, &state->TargetLock) != 0) {
    return StatusOf(Problem::kHeld, state->TargetName);
  }
  return {};
}

// A FIFO is read once its writer has come.
Status WaitForFifo(const RunState& state) {
  if (state.Source.kind == os::FileKind::kFifo &&
      os::WaitForWriter(DescriptorOf(state.InputFile)) != 0) {
    return StatusOf(Problem::kNotOpenable);
  }
  return {};
}

Status CreateWorkFiles(RunState* state) {
  if (CreateForWriting(&state->ResultFile) != 0) return StatusOf(Problem::kResultNotCreatable);
  Bind(&state->WorkFile, kWorkFileName);
  if (CreateForWriting(&state->WorkFile) != 0) {
    // The empty result file is this run's own (it holds it locked): it goes,
    // where another user could not remove it from a shared folder.
    CloseFile(&state->ResultFile);
    DeleteFile(&state->ResultFile);
    return StatusOf(Problem::kNoWorkFile);
  }
  return {};
}

}  // namespace

Status StartUp(RunState* state, const Options& options) {
  const std::vector<std::string>& files = options.files;
  TextFile* out = StandardOutput();
  Status status;
  if (Fails(WriteLine(out, {kBanner}), {kOpWrite, kSiteBanner}, &status) ||
      Fails(WriteLine(out, {kNotice}), {kOpWrite, kSiteNotice}, &status) ||
      Fails(WriteLine(out, {}), {kOpWrite, kSiteBannerEnd}, &status)) {
    return status;
  }

  // The host hands the words already split; each is one argument, whole.
  // More than two are refused: they are most often a pattern that the shell
  // expanded (zarozuv *.ASM), whose second file would be overwritten.
  state->Argument1 = !files.empty() ? files[0] : "";
  state->Argument2 = files.size() > 1 ? files[1] : "";
  // Standard input has no name to be formatted in place of: an empty
  // out_file after it is no out_file at all.
  if (state->Argument1.empty() || files.size() > 2 ||
      (state->Argument1 == "-" && files.size() == 2 && state->Argument2.empty())) {
    return StatusOf(Problem::kUsage);
  }

  // Standard input takes the settings of the name --stdin-filename gives.
  Settings settings(options);
  FileRules rules;
  status = settings.RulesOfSource(state->Argument1, &rules);
  if (!status.ok()) return status;
  state->LayoutRules = rules.rules;
  state->CommandColumn = rules.column;

  Bind(&state->InputFile, state->Argument1);
  state->TargetName = state->Argument2.empty() ? state->Argument1 : state->Argument2;
  Bind(&state->ResultFile, kResultFileName);

  // "-" is standard input, a stream no other run can name or replace.
  int opened = 0;
  if (state->Argument1 == "-") {
    OpenDescriptor(&state->InputFile, os::kStandardInput, LineEnds::kUndecided);
  } else {
    opened = OpenForReading(&state->InputFile, LineEnds::kUndecided);
  }
  if (opened != 0 || os::StatusOfOpen(DescriptorOf(state->InputFile), &state->Source) != 0) {
    return StatusOf(Problem::kNotOpenable);
  }
  // An out_file that names the source itself asks for what no out_file
  // does: the source is replaced, and keeps its backup.
  state->InPlace = state->Argument2.empty() || NameOneEntry(state->Argument1, state->Argument2);
  if (status = GuardSource(*state); !status.ok()) return status;
  if (status = GuardKind(state); !status.ok()) return status;
  if (status = GuardTarget(*state); !status.ok()) return status;
  if (status = LockSourceAndTarget(state); !status.ok()) return status;
  if (status = WaitForFifo(*state); !status.ok()) return status;
  if (status = CreateWorkFiles(state); !status.ok()) return status;
  return Failed(WriteLine(out, {}), {kOpWrite, kSiteStartUpEnd});
}
