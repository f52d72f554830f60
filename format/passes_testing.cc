#include "format/passes_testing.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "format/label.h"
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

std::string ReadAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  Must(in.good(), "opening a written file");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

}  // namespace

PassesRun RunPasses(const std::string& base, std::string_view bytes, Rules rules) {
  {
    std::ofstream out(base + ".src", std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    Must(out.good(), "writing the source");
  }
  // Too large for the stack; reused from run to run.
  static TextFile source, work, result, console;
  Bind(&source, base + ".src");
  Bind(&work, base + ".tmp");
  Bind(&result, base + ".tm1");
  Bind(&console, base + ".out");
  Must(OpenForReading(&source, LineEnds::kUndecided) == 0, "opening the source");
  SetLineEnds(&work, LineEnds::kCrLf);
  Must(CreateForWriting(&work) == 0, "creating the work file");
  Must(CreateForWriting(&result) == 0, "creating the result file");
  Must(CreateForWriting(&console) == 0, "creating the console file");

  PassesRun run;
  run.one = RunPass1(&source, &work, &console, rules);
  Must(run.one.failure.error == 0, "pass 1");
  if (run.one.refusal.loss == Loss::kNone) {
    Must(TakeOverBuffer(&result, source), "taking over the source's buffer");
    run.two = RunPass2(&work, &result, &console, run.one.max_label_len, rules);
    Must(run.two.failure.error == 0, "pass 2");
  }
  const Refusal& refusal = run.one.refusal.loss != Loss::kNone ? run.one.refusal : run.two.refusal;
  run.refused_line = refusal.line;
  run.loss = AsReference(refusal.loss);
  DiscardBuffered(&work);
  Must(CloseFile(&work) == 0 && DeleteFile(&work) == 0, "removing the work file");
  if (run.loss != reference::Loss::kNone) DiscardBuffered(&result);
  Must(CloseFile(&result) == 0 && CloseFile(&console) == 0 && CloseFile(&source) == 0,
       "closing the files");
  run.result = ReadAll(base + ".tm1");
  run.console = ReadAll(base + ".out");
  Must(DeleteFile(&result) == 0 && DeleteFile(&console) == 0 &&
           std::remove((base + ".src").c_str()) == 0,
       "removing the files");
  return run;
}
