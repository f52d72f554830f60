#include "format/passes_testing.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

#include <cstdio>
#include <cstdlib>

#include "format/label.h"
#include "runtime/os.h"
#include "runtime/text_file.h"

bool CleanLine(const Line& source, Line* cleaned, uint64_t* tab_count, int* label) {
  char text[kCleanRoom];
  size_t n = CleanText(source, text, tab_count, label);
  AssignCut(cleaned, std::string_view(text, n));
  return LosesNoTextPastCut(text, n);
}

bool LayOutLine(const Line& line, uint16_t label_column, Line* out, uint64_t* trail_count) {
  char text[kLayOutRoom];
  size_t length = 0;
  bool kept = LayOutText(line, label_column, text, &length, trail_count);
  AssignCut(out, std::string_view(text, length));
  return kept;
}

bool CleanSafeLine(const Line& source, Line* cleaned, uint64_t* tab_count, SafeCleaned* safe) {
  char text[kCleanRoom];
  *safe = CleanSafeText(source, text, tab_count, kNoLabel);
  AssignCut(cleaned, std::string_view(text, safe->length));
  return SafeLosesNoTextPastCut(*safe, LineCut::kNone, text);
}

bool LayOutSafeLine(const Line& line, uint16_t label_column, Line* out, uint64_t* trail_count,
                    bool* changes_only_blanks) {
  char text[kLayOutRoom];
  size_t length = 0;
  Loss loss = LayOutSafeText(line, label_column, text, &length, trail_count);
  AssignCut(out, std::string_view(text, length));
  *changes_only_blanks = loss == Loss::kNone;
  return loss != Loss::kTooLongLaidOut;
}

namespace {

void Must(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "RunPasses: %s failed\n", what);
  std::abort();
}

reference::Loss AsReference(Loss loss) {
  switch (loss) {
    case Loss::kNone: return reference::Loss::kNone;
    case Loss::kTooLong: return reference::Loss::kTooLong;
    case Loss::kTooLongHoldingLf: return reference::Loss::kTooLongHoldingLf;
    case Loss::kTooLongLaidOut: return reference::Loss::kTooLongLaidOut;
    case Loss::kChangedBeyondBlanks: return reference::Loss::kChangedBeyondBlanks;
  }
  return reference::Loss::kNone;
}

// A file in memory, read and written from its start; elsewhere than on
// Linux an unnamed file of the host layer's in the temporary folder.
int MemoryFile() {
#ifdef __linux__
  int fd = memfd_create("zarozuv-passes", MFD_CLOEXEC);
#else
  int fd = -1;
  bool linkable = false;
  if (os::CreateUnnamed(os::TemporaryFolder().c_str(), &fd, &linkable) != 0) fd = -1;
#endif
  Must(fd >= 0, "making a file in memory");
  return fd;
}

void WriteAllTo(int fd, std::string_view bytes) {
  Must(os::WriteAll(fd, bytes.data(), bytes.size()) == 0, "writing a file in memory");
}

std::string ReadAllFrom(int fd) {
  Must(os::Rewind(fd) == 0, "rewinding a file in memory");
  std::string bytes;
  char block[1 << 16];
  for (size_t n = 1; n != 0;) {
    Must(os::Read(fd, block, sizeof block, &n) == 0, "reading a file in memory");
    bytes.append(block, n);
  }
  return bytes;
}

// The whole text of an unnamed file, which is closed.
std::string TextOf(TextFile* file, char* scratch) {
  const int fd = MemoryFile();
  Must(CopyOutAndClose(file, fd, scratch) == 0, "copying out a file");
  std::string bytes = ReadAllFrom(fd);
  os::Close(fd);
  return bytes;
}

}  // namespace

PassesRun RunPasses(std::string_view bytes, Rules rules) {
  // Too large for the stack; reused from run to run.
  static TextFile source, work, result, console;
  static char scratch[kTextBufferSize];
  static const std::string spill_folder = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp");
  }();
  const int source_fd = MemoryFile();
  WriteAllTo(source_fd, bytes);
  Must(os::Rewind(source_fd) == 0, "rewinding the source");
  OpenDescriptor(&source, source_fd, LineEnds::kUndecided);
  for (TextFile* file : {&work, &result, &console}) {
    SetLineEnds(file, LineEnds::kCrLf);
    CreateSpilling(file, spill_folder);
  }

  PassesOptions options;
  options.rules = rules;
  PassesRun run;
  run.passes = RunBothPasses({&source, &work, &result, &console}, options);
  Must(run.passes.failure.error == 0, "a pass");
  run.refused_line = run.passes.refusal.line;
  run.loss = AsReference(run.passes.refusal.loss);
  DiscardBuffered(&work);
  Must(CloseFile(&work) == 0, "closing the work file");
  if (run.loss != reference::Loss::kNone) DiscardBuffered(&result);
  run.result = TextOf(&result, scratch);
  run.console = TextOf(&console, scratch);
  Must(CloseFile(&source) == 0, "closing the source");
  return run;
}
