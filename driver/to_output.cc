#include "driver/to_output.h"

#include <memory>

#include "driver/job.h"
#include "driver/messages.h"
#include "runtime/exit_status.h"
#include "runtime/os.h"
#include "runtime/text_file.h"

namespace {

int Say(const std::string& message, int exit_code) {
  // A terminal would act on control characters in a name.
  std::string line =
      (os::IsTerminal(os::kStandardError) ? ShownOnTerminal(message) : message) + "\n";
  os::WriteAll(os::kStandardError, line.data(), line.size());
  return exit_code;
}

}  // namespace

int RunToOutput(const std::string& source, Rules rules) {
  os::InstallSignalHandling();
  auto state = std::make_unique<RunState>();
  auto scratch = std::make_unique<char[]>(kTextBufferSize);
  JobSettings settings;
  settings.mode = JobMode::kToOutput;
  settings.temp_folder = os::TemporaryFolder();
  settings.output = os::kStandardOutput;
  settings.rules = rules;
  JobOutcome outcome = FormatFile(state.get(), scratch.get(), source, settings);
  switch (outcome.problem) {
    case Problem::kNone: return kExitSuccess;
    case Problem::kLineRefused: return Say(RefusalLine(outcome.refusal), kExitLineTooLong);
    case Problem::kTextAfterCtrlZ:
      return Say(TextAfterCtrlZLine(source), kExitTextWouldBeLost);
    case Problem::kFailed: {
      std::string report = FailureReportText(outcome.failure.error, outcome.failure.place);
      report.resize(report.size() - 2);  // the line ends here in LF
      return Say(report, outcome.failure.error);
    }
    default: return Say("Error opening file : " + source, kExitSourceNotOpenable);
  }
}
