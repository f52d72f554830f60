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

// Writes why the text cannot be formatted, removes both work files, leaves
// the source and any output file untouched and ends the run.
[[noreturn]] void AbandonRun(RunState* state, const std::string& why, int exit_code) {
  WriteLine(StandardOutput(), {why});
  // Nothing of the work files is worth writing out any more.
  DiscardBuffered(&state->WorkFile);
  DiscardBuffered(&state->ResultFile);
  Check(CloseFile(&state->WorkFile), {kOpClose, 0x2301});
  Check(DeleteFile(&state->WorkFile), {kOpDelete, 0x2302});
  Check(CloseFile(&state->ResultFile), {kOpClose, 0x2303});
  Check(DeleteFile(&state->ResultFile), {kOpDelete, 0x2304});
  Check(CloseFile(&state->InputFile), {kOpClose, 0x2305});
  os::Exit(exit_code);
}

// Standard input keeps nothing of what follows its Ctrl-Z, which the result
// leaves out: more than Ctrl-Z padding there would be lost.
void KeepTextAfterCtrlZ(RunState* state) {
  if (state->Argument1 != "-") return;  // the source keeps it
  static char scratch[kTextBufferSize];
  bool text = false;
  Check(TextPastCtrlZ(&state->InputFile, scratch, &text), {kOpRead, 0x2306});
  if (text) {
    AbandonRun(state, TextAfterCtrlZLine(state->Argument1), kExitTextWouldBeLost);
  }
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
  if (one.refusal.loss != Loss::kNone) AbandonRun(state, RefusalLine(one.refusal), kExitLineTooLong);

  // The source has been read to its end and the result is first written
  // now: one buffer serves both.
  TakeOverBuffer(&state->ResultFile, state->InputFile);

  Pass2Result two = RunPass2(&state->WorkFile, &state->ResultFile, StandardOutput(),
                             state->MaxLabelLen, state->LayoutRules);
  state->TrailCount = two.trail_count;
  Check(two.failure);
  if (two.refusal.loss != Loss::kNone) AbandonRun(state, RefusalLine(two.refusal), kExitLineTooLong);
  KeepTextAfterCtrlZ(state);

  Finish(state);
  return kExitSuccess;
}
