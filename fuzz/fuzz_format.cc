// libFuzzer target: arbitrary bytes as a source file, formatted by the real
// passes (RunPass1, RunPass2) over the real runtime and real files, then
// formatted once more.
//
// Every input is formatted as it is; one in eight also behind a filler of
// comment lines that puts the end of the first read buffer inside it, so
// that lines, line ends and Ctrl-Z meet buffer ends as well. The filler ends
// its lines as the input's text does, so that it does not change the kind.
//
// A broken rule aborts with a short message. The rules are the plain ones
// of runtime/plain_text.h and format/plain_format.h:
// - the reader splits the text into the lines the rules give, with the line
//   ends its first CR or LF decides, and stops at a line that loses text;
// - pass 1 refuses exactly the first line that would lose text, and
//   otherwise writes the cleaned lines to the work file with the source's
//   line ends and shows each new longest label;
// - pass 2 refuses exactly the first line whose layout would lose text, and
//   otherwise writes each line laid out by the rules, with the same ends;
// - formatting a result again is never refused and gives the same bytes.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "format/pass1.h"
#include "format/pass2.h"
#include "format/plain_format.h"
#include "runtime/line.h"
#include "runtime/line_testing.h"
#include "runtime/plain_text.h"
#include "runtime/text_file.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "zarozuv_fuzz: %s\n", what);
  std::abort();
}

void Require(bool ok, const char* what) {
  if (!ok) Fail(what);
}

void Must(int error, const char* what) {
  if (error == 0) return;
  std::fprintf(stderr, "zarozuv_fuzz: %s failed with error %d\n", what, error);
  std::abort();
}

// ---- Plain files, written and read here with POSIX.

void WriteBytes(const std::string& name, std::string_view bytes) {
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Fail("cannot create the source file");
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("cannot write the source file");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (close(fd) != 0) Fail("cannot close the source file");
}

std::string ReadBytes(const std::string& name) {
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("cannot open a written file");
  std::string bytes;
  char buffer[16384];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("cannot read a written file");
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return bytes;
}

// ---- One run of both passes.

struct RunFiles {
  TextFile source;
  TextFile work;
  TextFile result;
  TextFile console;
};

struct RunRecord {
  Pass1Result one;
  Pass2Result two;
  bool Refused() const { return one.refusal.loss != Loss::kNone || two.refusal.loss != Loss::kNone; }
};

// Formats files->source into files->result as a run does; pass 2 is not run
// after a refusal of pass 1.
RunRecord Format(RunFiles* files) {
  RunRecord run;
  Must(OpenForReading(&files->source, LineEnds::kUndecided), "opening the source");
  SetLineEnds(&files->work, LineEnds::kCrLf);
  Must(CreateForWriting(&files->work), "creating the work file");
  Must(CreateForWriting(&files->result), "creating the result file");
  Must(CreateForWriting(&files->console), "creating the console file");
  run.one = RunPass1(&files->source, &files->work, &files->console);
  Must(CloseFile(&files->source), "closing the source");
  if (run.one.refusal.loss == Loss::kNone) {
    run.two = RunPass2(&files->work, &files->result, &files->console, run.one.max_label_len);
  }
  Must(CloseFile(&files->work), "closing the work file");
  Must(CloseFile(&files->result), "closing the result file");
  Must(CloseFile(&files->console), "closing the console file");
  return run;
}

// ---- The checks.

// Two runs' files, one set per process, reused by every input: the second
// run formats the first one's result.
struct Files {
  std::string source_name;
  RunFiles first;
  RunFiles second;
};

Files* SetUpFiles() {
  static Files* files = [] {
    static Files f;
    const char* dir = std::getenv("TMPDIR");
    std::string base = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
                       "/zarozuv_fuzz." + std::to_string(getpid());
    f.source_name = base + ".src";
    Bind(&f.first.source, f.source_name);
    Bind(&f.first.work, base + ".tmp1");
    Bind(&f.first.result, base + ".tm1");
    Bind(&f.first.console, base + ".out1");
    Bind(&f.second.source, base + ".tm1");
    Bind(&f.second.work, base + ".tmp2");
    Bind(&f.second.result, base + ".tm2");
    Bind(&f.second.console, base + ".out2");
    return &f;
  }();
  return files;
}

bool Fits(const std::string& text) {
  return text.size() <= kLineMax || text.find_first_not_of(kSpace, kLineMax) == std::string::npos;
}

void CheckSource(Files* files, std::string_view bytes) {
  WriteBytes(files->source_name, bytes);
  const PlainText plain = PlainRead(bytes);

  // What the rules say of each line, up to the first that loses text.
  static std::vector<std::string> cleaned, laid_out;
  cleaned.clear();
  laid_out.clear();
  uint64_t tabs = 0;
  uint16_t max_label_len = 0;
  std::string labels;  // the survey's label lines
  uint64_t loss1 = 0;
  for (size_t i = 0; i < plain.lines.size() && loss1 == 0; ++i) {
    std::string clean =
        PlainClean(std::string_view(plain.lines[i]).substr(0, kLineMax), &tabs);
    if (i + 1 == plain.lost_line || !Fits(clean)) {
      loss1 = i + 1;
      break;
    }
    clean.resize(clean.size() < kLineMax ? clean.size() : kLineMax);
    size_t start = 0, length = 0;
    if (PlainSurvey(clean, &start, &length) && length > max_label_len) {
      max_label_len = static_cast<uint16_t>(length);
      std::string name;
      for (size_t k = 0; k < length; ++k) name += UpperAscii(clean[start + k]);
      labels += "Label: \"" + name + "\", length=" + std::to_string(length) + "\r\n";
    }
    cleaned.push_back(clean);
  }

  const RunRecord first = Format(&files->first);
  Require(first.one.refusal.line == loss1, "pass 1: the refused line is not the first to lose text");
  const std::string console = ReadBytes(NameOf(files->first.console));
  const std::string pass1_console =
      "Pass: 1  --  Stripping {TAB} characters and analysing text\r\n\r\n" + labels;
  Require(console.compare(0, pass1_console.size(), pass1_console) == 0, "pass 1: wrong label lines");
  if (loss1 != 0) return;
  Require(first.one.tab_count == tabs, "pass 1: wrong TAB count");
  Require(first.one.max_label_len == max_label_len, "pass 1: wrong longest label");

  // The work file is read back by pass 2: what pass 2 made of it shows
  // whether it held the cleaned lines.
  const uint16_t m = LabelColumnFor(max_label_len);
  Require(console == pass1_console + "\r\n-- First ASM command position is set to " +
                         std::to_string(m + 1) + "\r\n\r\nPass: 2 -- Formatting text ...\r\n",
          "pass 2: wrong console lines");
  uint64_t trail = 0;
  uint64_t loss2 = 0;
  for (size_t i = 0; i < cleaned.size(); ++i) {
    Line line;
    for (char c : cleaned[i]) Append(&line, c);
    bool kept = false;
    Line out = PlainLayOut(line, m, &trail, &kept);
    if (!kept) {
      loss2 = i + 1;
      break;
    }
    laid_out.emplace_back(Text(out));
  }
  Require(first.two.refusal.line == loss2, "pass 2: the refused line is not the first to lose text");
  if (loss2 != 0) return;
  Require(first.two.trail_count == trail, "pass 2: wrong count of trailing spaces");
  const std::string result = ReadBytes(NameOf(files->first.result));
  Require(result == PlainWrite(laid_out, plain.line_ends),
          "result: not the lines laid out by the rules with the source's line ends");

  const RunRecord second = Format(&files->second);
  Require(!second.Refused(), "formatting a result again is refused");
  Require(ReadBytes(NameOf(files->second.result)) == result, "formatting a result again changes it");
}

// Comment lines of `size` bytes in all, ended as the text they go in front
// of ends its lines.
std::string Filler(size_t size, LineEnds ends) {
  const std::string end = ends == LineEnds::kLfOnly ? "\n" : "\r\n";
  std::string filler;
  while (size > 0) {
    size_t n = size > 200 ? 100 : size;  // leaves at least 100 for the last line
    if (n <= end.size()) {
      filler += ends == LineEnds::kLfOnly ? "\n" : n == 1 ? "\r" : "\r\n";
    } else {
      filler += ";" + std::string(n - 1 - end.size(), 'x') + end;
    }
    size -= n;
  }
  return filler;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Files* files = SetUpFiles();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckSource(files, input);

  // One input in eight, chosen by a hash of its bytes, goes once more
  // behind the filler; the first read buffer then ends after `split` bytes
  // of it. The filler makes a run some forty times slower.
  uint64_t hash = 14695981039346656037u;  // FNV-1a
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211u;
  if (hash % 8 != 0) return 0;
  size_t split = (hash >> 3) % (size + 1);
  static std::string shifted;
  shifted = Filler(kTextBufferSize - split, PlainRead(input).line_ends);
  shifted.append(input);
  CheckSource(files, shifted);
  return 0;
}
