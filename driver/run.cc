#include "driver/run.h"

#include <initializer_list>

#include "driver/finishing.h"
#include "driver/messages.h"
#include "driver/say.h"
#include "driver/startup.h"
#include "driver/status.h"
#include "format/passes.h"
#include "runtime/exit_status.h"
#include "runtime/failure.h"
#include "runtime/os.h"
#include "runtime/sites.h"

namespace {

// Both passes over the run's files. Standard input keeps nothing of what
// follows its Ctrl-Z, which the result leaves out: more than Ctrl-Z padding
// there would be lost. A named source keeps it.
Status FormatText(RunState* state) {
  static char scratch[kTextBufferSize];
  PassesOptions options;
  options.rules = state->LayoutRules;
  options.column = state->CommandColumn;
  options.probe_ctrl_z = state->Argument1 == "-";
  options.scratch = scratch;
  options.ctrl_z_place = {kOpRead, kSiteInputCtrlZ};
  PassesResult passes = RunBothPasses(
      {&state->InputFile, &state->WorkFile, &state->ResultFile, StandardOutput()}, options);
  state->TabCount = passes.tab_count;
  state->MaxLabelLen = passes.max_label_len;
  state->TrailCount = passes.trail_count;
  if (passes.failure.error != 0) return Failed(passes.failure);
  if (passes.refusal.loss != Loss::kNone) return Refused(passes.refusal);
  if (passes.text_after_ctrl_z) return StatusOf(Problem::kTextAfterCtrlZ);
  return {};
}

// Removes both work files of a run that cannot format its text, and leaves
// the source and any output file untouched.
Status Abandon(RunState* state) {
  // Nothing of the work files is worth writing out any more.
  DiscardBuffered(&state->WorkFile);
  DiscardBuffered(&state->ResultFile);
  Status status;
  if (Fails(CloseFile(&state->WorkFile), {kOpClose, kSiteAbandonCloseWorkFile}, &status) ||
      Fails(DeleteFile(&state->WorkFile), {kOpDelete, kSiteAbandonDeleteWorkFile}, &status) ||
      Fails(CloseFile(&state->ResultFile), {kOpClose, kSiteAbandonCloseResult}, &status) ||
      Fails(DeleteFile(&state->ResultFile), {kOpDelete, kSiteAbandonDeleteResult}, &status)) {
    return status;
  }
  return Failed(CloseFile(&state->InputFile), {kOpClose, kSiteAbandonCloseSource});
}

// The message of an anticipated failure, written unchecked, and its exit
// code.
int Say(std::initializer_list<Piece> message, int exit_code) {
  WriteLine(StandardOutput(), message);
  return exit_code;
}

int Report(const Failure& failure) {
  return RunErrorReport(failure.error, failure.place);
}

// The one place where what became of a run is told on the console and
// turned into its exit code.
int EndRun(RunState* state, const Status& status) {
  const std::string& source = state->Argument1;
  switch (status.problem) {
    case Problem::kNone: return kExitSuccess;
    case Problem::kUsage: {
      // Written checked, as the banner is.
      Status written = Failed(WriteLine(StandardOutput(), {kUsage}), {kOpWrite, kSiteUsage});
      return written.ok() ? kExitUsage : Report(written.failure);
    }
    case Problem::kInputIsTarget:
      return Say({"Error opening file : - (it is ", status.name, " itself; name it in place of -)"},
                 kExitTextWouldBeLost);
    case Problem::kWorkFileSource:
      return Say(
          {"Error opening file : ", source, " (it is a work file of ZAROZUV; rename it first)"},
          kExitTextWouldBeLost);
    case Problem::kOwnBackup:
      return Say(
          {"Error opening file : ", source, " (it would be its own backup; give an out_file)"},
          kExitTextWouldBeLost);
    case Problem::kNotRegular:
      return Say({"Error opening file : ", source, " (it is not a regular file; give an out_file)"},
                 kExitSourceNotRegular);
    case Problem::kTargetNotRegular:
      return Say({"Error opening file : ", status.name,
                  " (it is not a regular file; use - for standard output)"},
                 kExitTargetNotRegular);
    case Problem::kHeld:
      return Say({"Error opening file : ", status.name, " (another run of ZAROZUV holds it)"},
                 kExitHeldByAnotherRun);
    case Problem::kResultNotCreatable:
      return Say({"Error creating file : ", kResultFileName}, kExitResultNotCreatable);
    case Problem::kNoWorkFile:
      return Say({"Error creating file : ", kWorkFileName}, kExitWorkFileNotCreatable);
    case Problem::kLineRefused:
    case Problem::kTextAfterCtrlZ: {
      const bool refused = status.problem == Problem::kLineRefused;
      Say({refused ? RefusalLine(status.refusal) : TextAfterCtrlZLine(source)}, 0);
      Status abandoned = Abandon(state);
      if (!abandoned.ok()) return Report(abandoned.failure);
      return refused ? kExitLineTooLong : kExitTextWouldBeLost;
    }
    case Problem::kChanged:
      return Say({"Error renaming file : ", source,
                  " (it changed during the run; the result is in ", kResultFileName, ")"},
                 kExitSourceChanged);
    case Problem::kBadSettings:
      return Say({"Error in settings : ", source, " (", status.name, "; or give --no-settings)"},
                 kExitBadSettings);
    case Problem::kFailed: return Report(status.failure);
    case Problem::kNotOpenable:
    case Problem::kFolder:
    case Problem::kLink:
    case Problem::kStandardInput:
    case Problem::kSharedBackup:
    case Problem::kEmptyName:
    case Problem::kInputIsOutput:
    case Problem::kOutputClosed:
    case Problem::kNamesFixed:
    case Problem::kNoHardLinks:
    case Problem::kReplaceStopped: break;
  }
  return Say({"Error opening file : ", source}, kExitSourceNotOpenable);
}

}  // namespace

int Run(RunState* state, const Options& options) {
  os::InstallSignalHandling();
  Status status = StartUp(state, options);
  if (status.ok()) status = FormatText(state);
  if (status.ok()) status = Finish(state);
  const int exit_code = EndRun(state, status);
  // A shell pattern that matched many files, most often.
  if (status.problem == Problem::kUsage && options.files.size() > 2 && !options.any_option) {
    SayOnError(
        "zarozuv: more than two file names; to format many files in place: zarozuv --in-place "
        "FILE...");
  }
  return exit_code;
}
