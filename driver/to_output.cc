#include "driver/to_output.h"

#include <memory>

#include "driver/job.h"
#include "driver/messages.h"
#include "driver/say.h"
#include "driver/settings.h"
#include "runtime/exit_status.h"
#include "runtime/os.h"

int RunToOutput(const Options& options) {
  // A termination or hang-up removes the named work files an interrupt
  // removes (where the folder has no unnamed ones); nothing here is held.
  os::InstallHeldSignalHandling();
  const std::string& source = options.files[0];
  const bool input = source == "-";
  const std::string shown =
      input && !options.stdin_filename.empty() ? options.stdin_filename : source;

  JobSettings settings;
  settings.mode = JobMode::kToOutput;
  settings.temp_folder = os::TemporaryFolder();
  settings.output = os::kStandardOutput;
  Settings file_settings(options);
  Status status = file_settings.RulesOfSource(source, &settings.rules);
  if (status.ok()) {
    auto files = std::make_unique<JobFiles>();
    status = FormatFile(files.get(), source, settings).status;
  }
  if (status.ok()) return kExitSuccess;
  if (status.problem == Problem::kOutputClosed) return kExitOutputClosed;
  SayOnError(ProblemText(shown, status));
  switch (status.problem) {
    case Problem::kLineRefused: return kExitLineTooLong;
    case Problem::kTextAfterCtrlZ: return kExitTextWouldBeLost;
    case Problem::kBadSettings: return kExitBadSettings;
    case Problem::kFailed: return status.failure.error;
    default: return kExitSourceNotOpenable;
  }
}
