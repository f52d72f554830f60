#include "driver/finishing.h"

#include "runtime/exit_status.h"
#include "runtime/os.h"

PathParts SplitPath(std::string_view path) {
  PathParts parts;
  size_t directory_end = path.rfind('/');
  directory_end = directory_end == std::string_view::npos ? 0 : directory_end + 1;
  parts.directory.assign(path.substr(0, directory_end));
  std::string_view rest = path.substr(directory_end);
  // A leading dot starts a hidden name, not an extension.
  size_t dot = rest.rfind('.');
  if (dot == 0) dot = std::string_view::npos;
  parts.name.assign(rest.substr(0, dot));
  parts.extension.assign(dot == std::string_view::npos ? "" : rest.substr(dot));
  return parts;
}

std::string BackupName(std::string_view source) {
  PathParts parts = SplitPath(source);
  return parts.directory + parts.name + ".BAK";
}

void ReplaceByRename(TextFile* file, std::string_view new_name, uint16_t site) {
  std::string existing(new_name);
  if (MayBeReplaced(existing) == 0) {
    // The names themselves are compared: a link to the file is a file of
    // its own, to be replaced.
    os::FileStatus ours, named;
    bool ours_exists = false, named_exists = false;
    if (os::StatusOfName(NameOf(*file).c_str(), false, &ours, &ours_exists) == 0 && ours_exists &&
        os::StatusOfName(existing.c_str(), false, &named, &named_exists) == 0 && named_exists &&
        ours.id == named.id) {
      return;
    }
    Check(os::Delete(existing.c_str()), {kOpDelete, site});
  }
  Check(RenameFile(file, new_name), {kOpRename, site});
}

void Refuse(std::initializer_list<Piece> message, int exit_code) {
  WriteLine(StandardOutput(), message);
  os::Exit(exit_code);
}

void RefuseHeld(std::string_view name) {
  Refuse({"Error opening file : ", name, " (another run of ZAROZUV holds it)"},
         kExitHeldByAnotherRun);
}

bool SourceIsAsItWasRead(const RunState& state) {
  os::FileStatus now;
  bool exists = false;
  return os::StatusOfName(state.Argument1.c_str(), true, &now, &exists) == 0 && exists &&
         now.id == state.Source.id && now.size == state.Source.size &&
         now.modified_ns == state.Source.modified_ns;
}

namespace {

// Nothing is renamed or deleted when the source changed during the run,
// and the result stays in the result file.
void RefuseChangedSource(const RunState& state) {
  if (SourceIsAsItWasRead(state)) return;
  Refuse({"Error renaming file : ", state.Argument1, " (it changed during the run; the result is in ",
          kResultFileName, ")"},
         kExitSourceChanged);
}

// A regular file that a rename is to replace is locked first, as the source
// is: one that another run holds (as its source, its backup or its
// out_file) is refused, with nothing renamed or deleted. A link under that
// name is replaced as a name, and the files this run holds are its own.
void HoldBeforeReplacing(RunState* state, const std::string& name, int* lock) {
  os::FileStatus named;
  bool exists = false;
  if (os::StatusOfName(name.c_str(), false, &named, &exists) != 0 || !exists ||
      named.kind != os::FileKind::kRegular || named.id == state->Source.id) {
    return;
  }
  for (int held : {LockDescriptorOf(state->ResultFile), state->TargetLock, state->BackupLock}) {
    os::FileId id;
    if (held >= 0 && os::IdentityOfOpen(held, &id) == 0 && id == named.id) return;
  }
  // A lock of a file that no longer has the name guards nothing of this run.
  if (*lock >= 0) os::Close(*lock);
  *lock = -1;
  if (os::LockByName(name.c_str(), true, lock) != 0) RefuseHeld(name);
}

// Once the result has its name, it takes the attributes it keeps
// (CarryAttributes).
void GiveResultItsAttributes(const RunState& state, int result, int source, unsigned bits) {
  AttributeStep failed = AttributeStep::kBits;
  Check(CarryAttributes(result, source, state.InPlace, bits, &failed),
        {kOpAttributes, static_cast<uint16_t>(failed == AttributeStep::kAcl ? 0x2210 : 0x2208)});
}

}  // namespace

int CarryAttributes(int result, int source, bool in_place, unsigned bits, AttributeStep* failed) {
  bool carried = false;
  if (in_place) {
    bool group_kept = false;
    os::TakeOwnerOf(result, source, &group_kept);
    if (!group_kept) bits &= ~070u;
    *failed = AttributeStep::kAcl;
    if (int error = os::CopyAccessAcl(result, source, !group_kept, &carried); error != 0) {
      return error;
    }
    os::CopyUserAttributes(result, source);
  }
  // A carried ACL has set the bits.
  *failed = AttributeStep::kBits;
  return carried ? 0 : os::SetPermissionBits(result, bits);
}

bool NamesFile(const std::string& name, const os::FileId& id) {
  os::FileStatus named;
  bool exists = false;
  return os::StatusOfName(name.c_str(), true, &named, &exists) == 0 && exists && named.id == id;
}

int MayBeReplaced(const std::string& name) {
  os::FileId id;
  return os::ProbeForUpdate(name.c_str(), &id);
}

void Finish(RunState* state) {
  TextFile* out = StandardOutput();
  Check(WriteLine(out, {}), {kOpWrite, 0x2201});
  Check(WriteLine(out, {"{TAB} characters eliminated  : ", state->TabCount}), {kOpWrite, 0x2202});
  Check(WriteLine(out, {"After-string spaces stripped : ", state->TrailCount}), {kOpWrite, 0x2203});
  Check(WriteLine(out, {}), {kOpWrite, 0x2204});

  Check(CloseFile(&state->WorkFile), {kOpClose, 0x2205});
  Check(DeleteFile(&state->WorkFile), {kOpDelete, 0x2206});
  // The result takes the permission bits of a regular source, or those of
  // any new file; an out_file is a new file of this user's, which the umask
  // limits, as it does a copy.
  unsigned bits = 0666;
  if (state->SourceIsRegular) {
    Check(os::PermissionBits(DescriptorOf(state->InputFile), &bits), {kOpAttributes, 0x2207});
  }
  if (!state->InPlace) bits = os::NewFileBits(bits);
  // Until it has its name the result stays this user's alone, as it was
  // made; these handles give it its attributes then.
  int result = -1, source = -1;
  Check(os::Duplicate(DescriptorOf(state->ResultFile), &result), {kOpAttributes, 0x220E});
  Check(os::Duplicate(DescriptorOf(state->InputFile), &source), {kOpAttributes, 0x220F});
  Check(CloseFile(&state->ResultFile), {kOpClose, 0x2209});
  Check(CloseFile(&state->InputFile), {kOpClose, 0x220A});

  // The result cannot be renamed onto another mount: that is found out
  // before anything of the user's is renamed or deleted, and the result
  // stays whole in the result file.
  bool same_mount = true;
  if (os::OnOneMount(NameOf(state->ResultFile).c_str(), state->TargetName.c_str(), &same_mount) == 0 &&
      !same_mount) {
    RunErrorReport(os::kNotSameDevice, {kOpRename, 0x220D});
  }

  if (state->InPlace) {
    RefuseChangedSource(*state);
    const std::string backup = BackupName(state->Argument1);
    HoldBeforeReplacing(state, backup, &state->BackupLock);
    WriteLine(out, {"Renaming \"", state->Argument1, "\" to \"", SplitPath(state->Argument1).name,
                    ".BAK\""});
    ReplaceByRename(&state->InputFile, backup, 0x220B);
  }
  HoldBeforeReplacing(state, state->TargetName, &state->TargetLock);
  WriteLine(out, {"Saving \"", state->TargetName, "\""});
  ReplaceByRename(&state->ResultFile, state->TargetName, 0x220C);

  GiveResultItsAttributes(*state, result, source, bits);
  Check(os::Close(result), {kOpClose, 0x2211});
  Check(os::Close(source), {kOpClose, 0x2212});
}
