#include "driver/say.h"

#include <string>

#include "runtime/os.h"
#include "runtime/text_file.h"

namespace {

bool Say(int fd, std::string_view line) {
  static const bool error_terminal = os::IsTerminal(os::kStandardError);
  static const bool output_terminal = os::IsTerminal(os::kStandardOutput);
  const bool terminal = fd == os::kStandardError ? error_terminal : output_terminal;
  std::string text = terminal ? ShownOnTerminal(line) : std::string(line);
  text += '\n';
  return os::WriteAll(fd, text.data(), text.size()) == 0;
}

}  // namespace

void SayOnError(std::string_view line) {
  Say(os::kStandardError, line);
}

bool SayOnOutput(std::string_view line) {
  return Say(os::kStandardOutput, line);
}
