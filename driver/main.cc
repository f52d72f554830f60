#include <string>
#include <vector>

#include "driver/batch.h"
#include "driver/options.h"
#include "driver/run.h"
#include "driver/to_output.h"
#include "runtime/exit_status.h"
#include "runtime/os.h"

namespace {

int Print(int fd, const std::string& text, int exit_code) {
  if (os::WriteAll(fd, text.data(), text.size()) != 0 && fd == os::kStandardOutput) {
    Print(os::kStandardError, "zarozuv: standard output cannot be written\n", 0);
    return kExitWriteFailed;
  }
  return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any file is made: a closed descriptor 1 must not become one.
  os::KeepStandardDescriptorsTaken();
  Options options = ParseOptions(argc, argv);
  switch (options.form) {
    case Form::kHelp: return Print(os::kStandardOutput, HelpText(), kExitSuccess);
    case Form::kVersion: return Print(os::kStandardOutput, VersionText(), kExitSuccess);
    case Form::kWrong:
      return Print(os::kStandardError, "zarozuv: " + options.why + " (see zarozuv --help)\n",
                   kExitUsage);
    case Form::kCheck:
    case Form::kInPlace: return RunBatch(options);
    case Form::kOneFile: break;
  }
  const Rules rules = options.safe ? Rules::kSafe : Rules::kDefault;
  const std::vector<std::string>& files = options.files;
  // An empty in_file is the one-file form's usage, whatever follows.
  const bool to_output = (files.size() == 1 && files[0] == "-") ||
                         (files.size() == 2 && !files[0].empty() && files[1] == "-");
  if (to_output) {
    return RunToOutput(files[0], rules);
  }
  // The one-file form sees only its own words. Its record holds three file
  // buffers of kTextBufferSize (256 KiB) each: kept out of the stack.
  std::vector<char*> words = {argv[0]};
  for (const std::string& file : files) words.push_back(const_cast<char*>(file.c_str()));
  words.push_back(nullptr);
  static RunState state;
  state.LayoutRules = rules;
  return Run(&state, static_cast<int>(words.size()) - 1, words.data());
}
