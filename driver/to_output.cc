#include "driver/to_output.h"

#include <memory>

#include "driver/job.h"
#include "driver/messages.h"
#include "driver/say.h"
#include "runtime/exit_status.h"
#include "runtime/os.h"

namespace {

int Say(const std::string& message, int exit_code) {
  SayOnError(message);
  return exit_code;
}

}  // namespace

int RunToOutput(const std::string& source, Rules rules) {
  os::InstallSignalHandling();
  auto files = std::make_unique<JobFiles>();
  JobSettings settings;
  settings.mode = JobMode::kToOutput;
  settings.rules = rules;
  settings.temp_folder = os::TemporaryFolder();
  settings.output = os::kStandardOutput;
  const Status status = FormatFile(files.get(), source, settings).status;
  switch (status.problem) {
    case Problem::kNone: return kExitSuccess;
    case Problem::kLineRefused: return Say(RefusalLine(status.refusal), kExitLineTooLong);
    case Problem::kTextAfterCtrlZ: return Say(TextAfterCtrlZLine(source), kExitTextWouldBeLost);
    case Problem::kFailed:
      return Say(FailureWords(status.failure.error, status.failure.place) + ".", status.failure.error);
    default: return Say("Error opening file : " + source, kExitSourceNotOpenable);
  }
}
