#include "driver/run.h"

#include "driver/finishing.h"
#include "driver/startup.h"
#include "format/pass1.h"
#include "format/pass2.h"
#include "runtime/exit_status.h"
#include "runtime/failure.h"
#include "runtime/os.h"

int Run(RunState* state, int argc, char** argv) {
  os::InstallSignalHandling();
  StartUp(state, argc, argv);
  RunPass1(state);
  RunPass2(state);
  Finish(state);
  return kExitSuccess;
}

void AbandonRun(RunState* state, std::initializer_list<Piece> message) {
  WriteLine(StandardOutput(), message);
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
