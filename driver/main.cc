#include <string>
#include <string_view>
#include <vector>

#include "driver/batch.h"
#include "driver/options.h"
#include "driver/run.h"
#include "driver/say.h"
#include "driver/to_output.h"
#include "runtime/exit_status.h"
#include "runtime/os.h"

namespace {

// --help and --version, a line at a time.
int PrintText(std::string_view text) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (!SayOnOutput(text.substr(0, end))) {
      SayOnError("zarozuv: standard output cannot be written");
      return kExitWriteFailed;
    }
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return kExitSuccess;
}

int Main(int argc, char** argv) {
  // Before any file is made: a closed descriptor 1 must not become one.
  os::KeepStandardDescriptorsTaken();
  const Options options = ParseOptions(argc, argv);
  switch (options.form) {
    case Form::kHelp: return PrintText(HelpText());
    case Form::kVersion: return PrintText(VersionText());
    case Form::kWrong:
      SayOnError("zarozuv: " + options.why + " (see zarozuv --help)");
      return kExitWrongOptions;
    case Form::kCheck:
    case Form::kDiff:
    case Form::kInPlace: return RunBatch(options);
    case Form::kToOutput: return RunToOutput(options);
    case Form::kOneFile: break;
  }
  // Its record holds three file buffers of kTextBufferSize (256 KiB) each:
  // kept out of the stack.
  static RunState state;
  return Run(&state, options);
}

}  // namespace

#if defined(ZAROZUV_HOST_WINDOWS)
// Windows hands the words over as UTF-16 (wmain, linked with -municode);
// they are made the program's own UTF-8 here, once.
int wmain(int argc, wchar_t** wide) {
  std::vector<std::string> words;
  for (int i = 0; i < argc; ++i) words.push_back(os::NameFromWide(wide[i]));
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return Main(argc, argv.data());
}
#else
int main(int argc, char** argv) {
  return Main(argc, argv);
}
#endif
