#include "driver/finishing.h"

#include <string>

#include "driver/names.h"
#include "runtime/os.h"
#include "runtime/sites.h"

Status ReplaceByRename(TextFile* file, std::string_view new_name, uint16_t site) {
  std::string existing(new_name);
  if (MayBeReplaced(existing) == 0) {
    // The names themselves are compared: a link to the file is a file of
    // its own, to be replaced.
    os::FileStatus ours, named;
    bool ours_exists = false, named_exists = false;
    if (os::StatusOfName(NameOf(*file).c_str(), false, &ours, &ours_exists) == 0 && ours_exists &&
        os::StatusOfName(existing.c_str(), false, &named, &named_exists) == 0 && named_exists &&
        ours.id == named.id) {
      return {};
    }
    if (int error = os::Delete(existing.c_str()); error != 0)
      return Failed(error, {kOpDelete, site});
  }
  return Failed(RenameFile(file, new_name), {kOpRename, site});
}

namespace {

// A regular file that a rename is to replace is locked first, as the source
// is: one that another run holds (as its source, its backup or its
// out_file) is refused, with nothing renamed or deleted. A link under that
// name is replaced as a name, and the files this run holds are its own.
Status HoldBeforeReplacing(RunState* state, const std::string& name, int* lock) {
  os::FileStatus named;
  bool exists = false;
  if (os::StatusOfName(name.c_str(), false, &named, &exists) != 0 || !exists ||
      named.kind != os::FileKind::kRegular || named.id == state->Source.id) {
    return {};
  }
  for (int held : {LockDescriptorOf(state->ResultFile), state->TargetLock, state->BackupLock}) {
    os::FileId id;
    if (held >= 0 && os::IdentityOfOpen(held, &id) == 0 && id == named.id) return {};
  }
  // A lock of a file that no longer has the name guards nothing of this run.
  if (*lock >= 0) os::Close(*lock);
  *lock = -1;
  if (os::LockByName(name.c_str(), true, lock) != 0) return StatusOf(Problem::kHeld, name);
  return {};
}

Status WriteStatistics(const RunState& state) {
  TextFile* out = StandardOutput();
  Status status;
  if (Fails(WriteLine(out, {}), {kOpWrite, kSiteStatisticsStart}, &status) ||
      Fails(WriteLine(out, {"{TAB} characters eliminated  : ", state.TabCount}),
            {kOpWrite, kSiteTabCount}, &status) ||
      Fails(WriteLine(out, {"After-string spaces stripped : ", state.TrailCount}),
            {kOpWrite, kSiteTrailCount}, &status)) {
    return status;
  }
  return Failed(WriteLine(out, {}), {kOpWrite, kSiteStatisticsEnd});
}

// Once the result has its name, it takes the attributes it keeps
// (CarryAttributes).
Status GiveResultItsAttributes(const RunState& state, int result, int source, unsigned bits) {
  AttributeStep failed = AttributeStep::kBits;
  int error = CarryAttributes(result, source, state.InPlace, bits, &failed);
  return Failed(error,
                {kOpAttributes, failed == AttributeStep::kAcl ? kSiteResultAcl : kSiteResultBits});
}

// In place where the system has a replace call (Windows) one call of the system's renames the
// source to its backup and the result to the source's name, and gives the result the source's ACL
// and attributes (os::ReplaceWithFile). An old backup goes first, as a rename to its name would
// replace it.
Status ReplaceBySystem(RunState* state, const std::string& backup) {
  // What would stop the replace halfway is told before the old backup goes.
  if (int error = os::ReadyToRename(state->Argument1.c_str()); error != 0) {
    return Failed(error, {kOpRename, kSiteBackup});
  }
  if (MayBeReplaced(backup) == 0) {
    if (int error = os::Delete(backup.c_str()); error != 0) {
      return Failed(error, {kOpDelete, kSiteBackup});
    }
  }
  WriteLine(StandardOutput(), {"Saving \"", state->TargetName, "\""});
  return Failed(ReplaceNamed(&state->ResultFile, state->TargetName, backup),
                {kOpRename, kSiteSave});
}

// Renames the source to its backup, when it is replaced, and the result to
// the target name; the statistics are out and the three files closed.
Status PutResultInPlace(RunState* state) {
  TextFile* out = StandardOutput();
  // The result cannot be renamed onto another mount: that is found out
  // before anything of the user's is renamed or deleted, and the result
  // stays whole in the result file.
  bool same_mount = true;
  if (os::OnOneMount(NameOf(state->ResultFile).c_str(), state->TargetName.c_str(), &same_mount) ==
          0 &&
      !same_mount) {
    return Failed(os::kNotSameDevice, {kOpRename, kSiteSameMount});
  }

  if (state->InPlace) {
    // Nothing is renamed or deleted when the source changed during the
    // run, and the result stays in the result file.
    if (!StillNames(state->Argument1, state->Source)) return StatusOf(Problem::kChanged);
    const std::string backup = BackupName(state->Argument1);
    if (Status s = HoldBeforeReplacing(state, backup, &state->BackupLock); !s.ok()) return s;
    WriteLine(out, {"Renaming \"", state->Argument1, "\" to \"", SplitPath(state->Argument1).name,
                    ".BAK\""});
    if (os::kReplaceCall) return ReplaceBySystem(state, backup);
    if (Status s = ReplaceByRename(&state->InputFile, backup, kSiteBackup); !s.ok()) return s;
  }
  if (Status s = HoldBeforeReplacing(state, state->TargetName, &state->TargetLock); !s.ok()) {
    return s;
  }
  WriteLine(out, {"Saving \"", state->TargetName, "\""});
  return ReplaceByRename(&state->ResultFile, state->TargetName, kSiteSave);
}

}  // namespace

Status Finish(RunState* state) {
  Status status;
  if (status = WriteStatistics(*state); !status.ok()) return status;
  if (Fails(CloseFile(&state->WorkFile), {kOpClose, kSiteCloseWorkFile}, &status) ||
      Fails(DeleteFile(&state->WorkFile), {kOpDelete, kSiteDeleteWorkFile}, &status)) {
    return status;
  }
  // The result takes the permission bits of a regular source, or those of
  // any new file; an out_file is a new file of this user's, which the umask
  // limits, as it does a copy.
  unsigned bits = 0666;
  if (state->SourceIsRegular && Fails(os::PermissionBits(DescriptorOf(state->InputFile), &bits),
                                      {kOpAttributes, kSiteSourceBits}, &status)) {
    return status;
  }
  if (!state->InPlace) bits = os::NewFileBits(bits);
  // Until it has its name the result stays this user's alone, as it was
  // made; these handles give it its attributes then.
  int result = -1, source = -1;
  if (Fails(os::Duplicate(DescriptorOf(state->ResultFile), &result),
            {kOpAttributes, kSiteHoldResult}, &status) ||
      Fails(os::Duplicate(DescriptorOf(state->InputFile), &source),
            {kOpAttributes, kSiteHoldSource}, &status) ||
      Fails(CloseFile(&state->ResultFile), {kOpClose, kSiteCloseResult}, &status) ||
      Fails(CloseFile(&state->InputFile), {kOpClose, kSiteCloseSource}, &status)) {
    return status;
  }
  if (status = PutResultInPlace(state); !status.ok()) return status;
  if (status = GiveResultItsAttributes(*state, result, source, bits); !status.ok()) return status;
  if (Fails(os::Close(result), {kOpClose, kSiteDropResult}, &status)) return status;
  return Failed(os::Close(source), {kOpClose, kSiteDropSource});
}
