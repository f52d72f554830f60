#include "driver/run.h"

#include "driver/finishing.h"
#include "driver/messages.h"
#include "driver/startup.h"
#include "format/pass1.h"
#include "format/pass2.h"
#include "runtime/exit_status.h"
#include "runtime/failure.h"
#include "runtime/os.h"

namespace {

// Writes why the line cannot be formatted, removes both work files, leaves
// the source and any output file untouched and ends the run.
[[noreturn]] void AbandonRun(RunState* state, const Refusal& refusal) {
  WriteLine(StandardOutput(), {RefusalLine(refusal)});
  // Nothing of the work files is worth writing out any more.
  DiscardBuffered(&state->WorkFile);
  DiscardBuffered(&state->ResultFile);
  Check(CloseFile(&state->WorkFile), {kOpClose, 0x2301});
  Check(DeleteFile(&state->WorkFile), {kOpDelete, 0x2302});
  Check(CloseFile(&state->ResultFile), {kOpClose, 0x2303});
  Check(DeleteFile(&state->ResultFile), {kOpDelete, 0x2304});
  Check(CloseFile(&state->InputFile), {kOpClose, 0x2305});
  os::Exit(kExitLineTooLong);
}

}  // namespace

int Run(RunState* state, int argc, char** argv) {
  os::InstallSignalHandling();
  StartUp(state, argc, argv);

  Pass1Result one =
      RunPass1(&state->InputFile, &state->WorkFile, StandardOutput(), state->LayoutRules);
  state->TabCount = one.tab_count;
  state->MaxLabelLen = one.max_label_len;
  Check(one.failure);
  if (one.refusal.loss != Loss::kNone) AbandonRun(state, one.refusal);

  // The source has been read to its end and the result is first written
  // now: one buffer serves both.
  TakeOverBuffer(&state->ResultFile, state->InputFile);

  Pass2Result two = RunPass2(&state->WorkFile, &state->ResultFile, StandardOutput(),
                             state->MaxLabelLen, state->LayoutRules);
  state->TrailCount = two.trail_count;
  Check(two.failure);
  if (two.refusal.loss != Loss::kNone) AbandonRun(state, two.refusal);

  Finish(state);
  return kExitSuccess;
}
