// libFuzzer target: arbitrary bytes as a source file, formatted by the
// path every form takes (RunBothPasses) over the real runtime, in memory
// (format/passes_testing.h), then formatted once more.
//
// Every input is formatted as it is; one in eight also behind a filler of
// comment lines that puts the end of the first read buffer inside it, so
// that lines, line ends and Ctrl-Z meet buffer ends as well. The filler ends
// its lines as the input's text does, so that it does not change the kind;
// the checks of each result line are made for the input's own lines.
//
// Each source is formatted by the default rules and by the safe ones. A
// broken rule aborts with a short message. The rules are those of
// ReferenceRun (reference/reference.h), which shares no code with the tool:
// - both passes refuse the line the reference refuses, for its reason, and
//   the check of a safe layout never fails;
// - they print what the reference prints;
// - otherwise they count the TABs and trailing spaces the reference counts
//   and write its result, byte for byte;
// - by the safe rules, each line of the result holds the tokens of its
//   source line (reference::SameTokens); the check of a safe layout tells
//   so as the plain rule does, for the result line and for it with a blank
//   put in or taken out, or a character replaced;
// - formatting a result again is never refused and gives the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "format/passes_testing.h"
#include "format/safe.h"
#include "reference/reference.h"
#include "runtime/line_testing.h"
#include "runtime/text_file.h"

namespace {

void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "zarozuv_fuzz: %s\n", what);
  std::abort();
}

uint64_t Fnv1a(std::string_view bytes) {
  uint64_t hash = 14695981039346656037u;
  for (char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
  return hash;
}

// The check of a safe layout against the plain rule: on a line
// laid out from source, and on it changed where the hash chooses.
void CheckChangesOnlyBlanks(const std::string& source, const std::string& laid_out, uint64_t hash) {
  std::string changed = laid_out;
  const size_t at = changed.empty() ? 0 : (hash >> 8) % changed.size();
  switch (hash % 4) {
    case 0: changed.insert(at, 1, " \t"[(hash >> 4) & 1]); break;
    case 1:
      if (!changed.empty() && (changed[at] == ' ' || changed[at] == '\t')) changed.erase(at, 1);
      break;
    case 2:
      if (!changed.empty()) changed[at] = " \t:;'\"\\Ax"[(hash >> 4) % 10];
      break;
    default: break;
  }
  for (const std::string* y : {&laid_out, static_cast<const std::string*>(&changed)}) {
    if (y->size() > kLineMax) continue;
    const Line line = MakeLine(source), out = MakeLine(*y);  // padded records
    const bool keeps = reference::SameTokens(source, *y);
    Require(ChangesOnlyBlanks(line, out.chars, Length(out)) == keeps,
            "the check of a safe layout breaks its rule");
  }
}

// skip: how many lines of a filler the text starts with.
void CheckSource(std::string_view bytes, Rules rules, size_t skip) {
  const bool safe = rules == Rules::kSafe;
  const ReferenceResult expected =
      ReferenceRun(bytes, safe ? reference::Rules::kSafe : reference::Rules::kDefault);
  const PassesRun first = RunPasses(bytes, rules);
  Require(first.loss != reference::Loss::kChangedBeyondBlanks, "the check of a safe layout fails");
  Require(first.refused_line == expected.refused_line, "not the line the rules refuse");
  Require(first.loss == expected.loss, "a line refused for another reason");
  Require(first.console == expected.console, "not the console lines of the rules");
  if (expected.refused_line != 0) return;
  Require(first.passes.tab_count == expected.tab_count, "pass 1: wrong TAB count");
  Require(first.passes.trail_count == expected.trail_count,
          "pass 2: wrong count of trailing spaces");
  Require(first.result == expected.result, "result: not the bytes of the rules");

  if (safe) {
    const std::vector<std::string> sources = reference::ReadText(bytes).lines;
    const std::vector<std::string> results = reference::ReadText(first.result).lines;
    Require(sources.size() == results.size(), "not a result line for each source line");
    for (size_t i = skip; i < sources.size(); ++i) {
      const std::string source(reference::Cut(sources[i]));
      Require(reference::SameTokens(source, results[i]),
              "safe rules: a result line without the tokens of its source line");
      CheckChangesOnlyBlanks(source, results[i], Fnv1a(results[i]) + i);
    }
  }

  const PassesRun second = RunPasses(first.result, rules);
  Require(second.refused_line == 0, "formatting a result again is refused");
  Require(second.result == first.result, "formatting a result again changes it");
}

void CheckSource(std::string_view bytes, size_t skip = 0) {
  CheckSource(bytes, Rules::kDefault, skip);
  CheckSource(bytes, Rules::kSafe, skip);
}

// Comment lines of `size` bytes in all, ended as the text they go in front
// of ends its lines.
std::string Filler(size_t size, reference::LineEnds ends) {
  const bool lf = ends == reference::LineEnds::kLf;
  const std::string end = lf ? "\n" : "\r\n";
  std::string filler;
  while (size > 0) {
    size_t n = size > 200 ? 100 : size;  // leaves at least 100 for the last line
    if (n <= end.size()) {
      filler += lf ? "\n" : n == 1 ? "\r" : "\r\n";
    } else {
      filler += ";" + std::string(n - 1 - end.size(), 'x') + end;
    }
    size -= n;
  }
  return filler;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckSource(input);

  // One input in eight, chosen by a hash of its bytes, goes once more
  // behind the filler; the first read buffer then ends after `split` bytes
  // of it. The filler makes a run some forty times slower.
  const uint64_t hash = Fnv1a(input);
  if (hash % 8 != 0) return 0;
  size_t split = (hash >> 3) % (size + 1);
  static std::string shifted;
  shifted = Filler(kTextBufferSize - split, reference::ReadText(input).line_ends);
  shifted.append(input);
  CheckSource(shifted, reference::ReadText(shifted.substr(0, shifted.size() - size)).lines.size());
  return 0;
}
