// What every host's layer builds alike on the calls of runtime/os.h.
#include <string>

#include "runtime/os.h"

namespace os {

int ReadWhole(const std::string& name, std::string* text) {
  int fd = kStandardInput;
  if (name != "-") {
    if (int error = OpenForReading(name.c_str(), &fd); error != 0) return error;
    FileStatus status;
    int error = StatusOfOpen(fd, &status);
    if (error == 0 && status.kind == FileKind::kFifo) error = WaitForWriter(fd);
    if (error != 0) {
      Close(fd);
      return error;
    }
  }
  text->clear();
  static thread_local char block[1 << 16];
  int error = 0;
  for (size_t got = 1; error == 0 && got > 0;) {
    error = Read(fd, block, sizeof block, &got);
    if (error == 0) text->append(block, got);
  }
  if (name != "-") Close(fd);
  return error;
}

}  // namespace os
