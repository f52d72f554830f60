#include "driver/finishing.h"

#include "runtime/os.h"

PathParts SplitPath(std::string_view path) {
  PathParts parts;
  size_t directory_end = path.find_last_of("\\:/");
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
  os::FileId theirs;
  if (os::ProbeForUpdate(existing.c_str(), &theirs) == 0) {
    os::FileId ours;
    bool exists = false;
    // A file already under its new name has nothing to replace.
    if (os::IdentityOfName(NameOf(*file).c_str(), &ours, &exists) == 0 && exists && ours == theirs) {
      return;
    }
    Check(os::Delete(existing.c_str()), {kOpDelete, site});
  }
  Check(RenameFile(file, new_name), {kOpRename, site});
}

void Finish(RunState* state) {
  TextFile* out = StandardOutput();
  Check(WriteLine(out, {}), {kOpWrite, 0x2201});
  Check(WriteLine(out, {"{TAB} characters eliminated  : ", state->TabCount}), {kOpWrite, 0x2202});
  Check(WriteLine(out, {"After-string spaces stripped : ", state->TrailCount}), {kOpWrite, 0x2203});
  Check(WriteLine(out, {}), {kOpWrite, 0x2204});

  Check(CloseFile(&state->WorkFile), {kOpClose, 0x2205});
  Check(DeleteFile(&state->WorkFile), {kOpDelete, 0x2206});
  // In place the result takes the source's owner and group where this user
  // may set them; with an out_file it belongs to whoever runs it.
  if (state->SourceIsRegular && state->Argument2.empty()) {
    os::TakeOwnerOf(DescriptorOf(state->ResultFile), DescriptorOf(state->InputFile));
  }
  // It takes the permission bits of the source; from a device or a FIFO,
  // those of any new file.
  unsigned bits = 0;
  if (state->SourceIsRegular) {
    Check(os::PermissionBits(DescriptorOf(state->InputFile), &bits), {kOpAttributes, 0x2207});
  } else {
    bits = os::NewFileBits();
  }
  Check(os::SetPermissionBits(DescriptorOf(state->ResultFile), bits), {kOpAttributes, 0x2208});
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

  PathParts source = SplitPath(state->Argument1);
  if (state->Argument2.empty()) {
    WriteLine(out, {"Renaming \"", state->Argument1, "\" to \"", source.name, ".BAK\""});
    ReplaceByRename(&state->InputFile, BackupName(state->Argument1), 0x220B);
  }
  WriteLine(out, {"Saving \"", state->TargetName, "\""});
  ReplaceByRename(&state->ResultFile, state->TargetName, 0x220C);
}
