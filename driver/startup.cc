#include "driver/startup.h"

#include "driver/finishing.h"
#include "runtime/exit_status.h"
#include "runtime/failure.h"
#include "runtime/os.h"
#include "runtime/text_file.h"

namespace {

// Messages of the anticipated failures are written unchecked.
[[noreturn]] void Stop(std::initializer_list<Piece> message, int exit_code) {
  WriteLine(StandardOutput(), message);
  os::Exit(exit_code);
}

bool IsFile(const std::string& name, const os::FileId& id) {
  os::FileId other;
  bool exists = false;
  return os::IdentityOfName(name.c_str(), &other, &exists) == 0 && exists && other == id;
}

// Refuses a source that the run would empty or delete before reading it.
void GuardSource(RunState* state) {
  os::FileId source;
  if (os::IdentityOfOpen(DescriptorOf(state->InputFile), &source) != 0) return;
  if (IsFile(kResultFileName, source) || IsFile(kWorkFileName, source)) {
    Stop({"Error opening file : ", state->Argument1,
          " (it is a work file of ZAROZUV; rename it first)"},
         kExitTextWouldBeLost);
  }
  if (state->Argument2.empty() && IsFile(BackupName(state->Argument1), source)) {
    Stop({"Error opening file : ", state->Argument1,
          " (it would be its own backup; give an out_file)"},
         kExitTextWouldBeLost);
  }
}

// A device or a FIFO cannot be renamed to a backup and replaced by a file:
// it is read only for an out_file.
void GuardKind(RunState* state) {
  os::FileKind kind = os::FileKind::kOther;
  os::KindOfOpen(DescriptorOf(state->InputFile), &kind);
  state->SourceIsRegular = kind == os::FileKind::kRegular;
  if (!state->SourceIsRegular && state->Argument2.empty()) {
    Stop({"Error opening file : ", state->Argument1,
          " (it is not a regular file; give an out_file)"},
         kExitSourceNotRegular);
  }
}

[[noreturn]] void StopHeld(const std::string& name) {
  Stop({"Error opening file : ", name, " (another run of ZAROZUV holds it)"},
       kExitHeldByAnotherRun);
}

// Runs started from other folders must not replace or read the files that
// this run replaces: it locks its source (exclusively when it replaces it,
// shared when it only reads it) and an existing out_file, and holds the
// locks until it ends. A file locked by another run, or one whose name
// refers to another file once it is locked (another run replaced it
// meanwhile), is refused.
void LockSourceAndTarget(RunState* state) {
  os::FileId source, target;
  bool target_exists = false;
  bool target_is_source = false;
  if (!state->Argument2.empty() && os::IdentityOfOpen(DescriptorOf(state->InputFile), &source) == 0 &&
      os::IdentityOfName(state->TargetName.c_str(), &target, &target_exists) == 0 &&
      target_exists) {
    target_is_source = target == source;
  }
  bool replaces_source = state->Argument2.empty() || target_is_source;
  // Standard input has no name that another run could replace.
  if (state->Argument1 != "-" &&
      os::LockOpen(DescriptorOf(state->InputFile), state->Argument1.c_str(), replaces_source,
                   &state->SourceLock) != 0) {
    StopHeld(state->Argument1);
  }
  // A target that is a work file of this folder is removed and made afresh
  // under the protocol of the work files.
  if (replaces_source || !target_exists || IsFile(kResultFileName, target) ||
      IsFile(kWorkFileName, target)) {
    return;
  }
  if (os::LockByName(state->TargetName.c_str(), true, &state->TargetLock) != 0) {
    StopHeld(state->TargetName);
  }
}

// A FIFO is read once its writer has come.
void WaitForFifo(RunState* state) {
  os::FileKind kind = os::FileKind::kOther;
  os::KindOfOpen(DescriptorOf(state->InputFile), &kind);
  if (kind == os::FileKind::kFifo && os::WaitForWriter(DescriptorOf(state->InputFile)) != 0) {
    Stop({"Error opening file : ", state->Argument1}, kExitSourceNotOpenable);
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
  const bool standard_input = state->Argument1 == "-";
  if (standard_input) {
    OpenDescriptor(&state->InputFile, os::kStandardInput, LineEnds::kUndecided);
  } else if (OpenForReading(&state->InputFile, LineEnds::kUndecided) != 0) {
    Stop({"Error opening file : ", state->Argument1}, kExitSourceNotOpenable);
  }
  GuardSource(state);
  GuardKind(state);
  LockSourceAndTarget(state);
  WaitForFifo(state);
  if (CreateForWriting(&state->ResultFile) != 0) {
    Stop({"Error creating file : ", kResultFileName}, kExitResultNotCreatable);
  }
  Bind(&state->WorkFile, kWorkFileName);
  if (CreateForWriting(&state->WorkFile) != 0) {
    Stop({"Error creating file : ", kWorkFileName}, kExitWorkFileNotCreatable);
  }
  Check(WriteLine(out, {}), {kOpWrite, 0x2105});
}
