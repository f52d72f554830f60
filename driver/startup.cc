#include "driver/startup.h"

#include "driver/finishing.h"
#include "runtime/exit_status.h"
#include "runtime/failure.h"
#include "runtime/os.h"
#include "runtime/text_file.h"

namespace {

// Whether two names are one directory entry, however they are spelt (X.ASM
// and ./X.ASM, or a name and the same name through another path to its
// folder). A hard link or a symbolic link is an entry of its own.
bool NameOneEntry(const std::string& a, const std::string& b) {
  os::FileStatus first, second;
  bool a_exists = false, b_exists = false;
  if (os::StatusOfName(a.c_str(), false, &first, &a_exists) != 0 || !a_exists ||
      os::StatusOfName(b.c_str(), false, &second, &b_exists) != 0 || !b_exists ||
      !(first.id == second.id)) {
    return false;
  }
  // A file with a single name has no other entry.
  if (first.links == 1) return true;
  PathParts pa = SplitPath(a), pb = SplitPath(b);
  os::FileId folder_a, folder_b;
  return pa.name + pa.extension == pb.name + pb.extension &&
         os::IdentityOfFolderOf(a.c_str(), &folder_a) == 0 &&
         os::IdentityOfFolderOf(b.c_str(), &folder_b) == 0 && folder_a == folder_b;
}

// Refuses a source that the run would empty or delete before reading it.
void GuardSource(RunState* state) {
  const os::FileId& source = state->Source.id;
  // Standard input that is the out_file itself would be replaced with no
  // backup: it is to be named.
  if (state->Argument1 == "-" && NamesFile(state->TargetName, source)) {
    Refuse({"Error opening file : - (it is ", state->TargetName, " itself; name it in place of -)"},
           kExitTextWouldBeLost);
  }
  if (NamesFile(kResultFileName, source) || NamesFile(kWorkFileName, source)) {
    Refuse({"Error opening file : ", state->Argument1,
            " (it is a work file of ZAROZUV; rename it first)"},
           kExitTextWouldBeLost);
  }
  if (state->InPlace && NamesFile(BackupName(state->Argument1), source)) {
    Refuse({"Error opening file : ", state->Argument1,
            " (it would be its own backup; give an out_file)"},
           kExitTextWouldBeLost);
  }
}

// A device or a FIFO cannot be renamed to a backup and replaced by a file:
// it is read only for an out_file.
void GuardKind(RunState* state) {
  state->SourceIsRegular = state->Source.kind == os::FileKind::kRegular;
  if (!state->SourceIsRegular && state->InPlace) {
    Refuse({"Error opening file : ", state->Argument1,
            " (it is not a regular file; give an out_file)"},
           kExitSourceNotRegular);
  }
}

// An out_file that is a device or a FIFO (or a link to one) would be
// opened, which acts on some devices, and then replaced by a file: it is
// refused before anything is made.
void GuardTarget(RunState* state) {
  os::FileStatus target;
  bool exists = false;
  if (state->InPlace ||
      os::StatusOfName(state->TargetName.c_str(), true, &target, &exists) != 0 || !exists ||
      (target.kind != os::FileKind::kFifo && target.kind != os::FileKind::kOther)) {
    return;
  }
  Refuse({"Error opening file : ", state->TargetName,
          " (it is not a regular file; use - for standard output)"},
         kExitTargetNotRegular);
}

// Runs started from other folders must not replace or read the files that
// this run replaces: it locks its source (exclusively when it replaces it,
// shared when it only reads it), and an existing backup in place or an
// existing out_file, and holds the locks until it ends. A file locked by
// another run, or one whose name refers to another file once it is locked
// (another run replaced it meanwhile), is refused.
void LockSourceAndTarget(RunState* state) {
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
    RefuseHeld(state->Argument1);
  }
  if (state->InPlace) {
    const std::string backup = BackupName(state->Argument1);
    if (os::LockByName(backup.c_str(), true, &state->BackupLock) != 0) RefuseHeld(backup);
    return;
  }
  // A target that is a work file of this folder is removed and made afresh
  // under the protocol of the work files.
  if (replaces_source || !target_exists || NamesFile(kResultFileName, target.id) ||
      NamesFile(kWorkFileName, target.id)) {
    return;
  }
  if (os::LockByName(state->TargetName.c_str(), true, &state->TargetLock) != 0) {
    RefuseHeld(state->TargetName);
  }
}

// A FIFO is read once its writer has come.
void WaitForFifo(RunState* state) {
  if (state->Source.kind == os::FileKind::kFifo && os::WaitForWriter(DescriptorOf(state->InputFile)) != 0) {
    Refuse({"Error opening file : ", state->Argument1}, kExitSourceNotOpenable);
  }
}

}  // namespace

void StartUp(RunState* state, int argc, char** argv) {
  TextFile* out = StandardOutput();
  Check(WriteLine(out, {kBanner}), {kOpWrite, 0x2101});
  Check(WriteLine(out, {kNotice}), {kOpWrite, 0x2102});
  Check(WriteLine(out, {}), {kOpWrite, 0x2103});

  // The host hands the words already split; each is one argument, whole.
  // More than two are refused: they are most often a pattern that the shell
  // expanded (zarozuv *.ASM), whose second file would be overwritten.
  state->Argument1 = argc > 1 ? argv[1] : "";
  state->Argument2 = argc > 2 ? argv[2] : "";
  if (state->Argument1.empty() || argc > 3) {
    Check(WriteLine(out, {kUsage}), {kOpWrite, 0x2104});
    os::Exit(kExitUsage);
  }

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
    Refuse({"Error opening file : ", state->Argument1}, kExitSourceNotOpenable);
  }
  // An out_file that names the source itself asks for what no out_file
  // does: the source is replaced, and keeps its backup.
  state->InPlace =
      state->Argument2.empty() || NameOneEntry(state->Argument1, state->Argument2);
  GuardSource(state);
  GuardKind(state);
  GuardTarget(state);
  LockSourceAndTarget(state);
  WaitForFifo(state);
  if (CreateForWriting(&state->ResultFile) != 0) {
    Refuse({"Error creating file : ", kResultFileName}, kExitResultNotCreatable);
  }
  Bind(&state->WorkFile, kWorkFileName);
  if (CreateForWriting(&state->WorkFile) != 0) {
    // The empty result file is this run's own (it holds it locked): it goes,
    // where another user could not remove it from a shared folder.
    CloseFile(&state->ResultFile);
    DeleteFile(&state->ResultFile);
    Refuse({"Error creating file : ", kWorkFileName}, kExitWorkFileNotCreatable);
  }
  Check(WriteLine(out, {}), {kOpWrite, 0x2105});
}
