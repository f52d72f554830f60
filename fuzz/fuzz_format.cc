// libFuzzer target: arbitrary bytes as a source file, formatted through both
// passes over the real runtime and real files, then formatted once more.
//
// The passes are driven here line by line the way RunPass1 and RunPass2 drive
// them, since those end the process when a line would lose text. Every input
// is formatted as it is; one in eight also behind a filler of comment lines
// that puts the end of the first read buffer inside it, so that lines, CR LF
// pairs and Ctrl-Z meet buffer ends as well.
//
// A broken rule aborts with a short message:
// - ReadLine splits the text as documented in runtime/text_file.h;
// - pass 1 refuses exactly when a line would lose text, and otherwise
//   cleans it as documented in format/pass1.h;
// - the work file gives back the lines written to it;
// - a result is CR LF lines of at most kLineMax characters without trailing
//   spaces, and without its spaces it is the source text without its TABs
//   and spaces and with colon runs of the code collapsed, line by line;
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
#include "runtime/line.h"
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

void ReadBytes(const std::string& name, std::string* bytes) {
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("cannot open a result file");
  bytes->clear();
  char buffer[16384];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("cannot read a result file");
    if (n == 0) break;
    bytes->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
}

// ---- The model of the text, from the raw bytes.

// The lines of a text that ends at its first Ctrl-Z: a line ends at CR, an
// LF right after a CR belongs to that line end, any other LF is an ordinary
// character, and a last line without CR counts.
void SplitSource(std::string_view bytes, std::vector<std::string_view>* lines) {
  std::string_view text = bytes.substr(0, bytes.find(kCtrlZ));
  lines->clear();
  size_t i = 0;
  while (i < text.size()) {
    size_t cr = text.find(kCr, i);
    if (cr == std::string_view::npos) {
      lines->push_back(text.substr(i));
      break;
    }
    lines->push_back(text.substr(i, cr - i));
    i = cr + 1;
    if (i < text.size() && text[i] == kLf) ++i;
  }
}

bool HoldsNonSpace(std::string_view text) {
  return text.find_first_not_of(kSpace) != std::string_view::npos;
}

// A line of at most kLineMax characters cleaned without any length limit
// into text, which holds 8 * kLineMax: TABs advance to the next multiple of
// 8; before the first semicolon every colon that follows a colon becomes a
// space. Returns the cleaned line.
std::string_view CleanedModel(std::string_view raw, char* text) {
  size_t n = 0;
  bool in_code = true;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == kTab) {
      do text[n++] = kSpace;
      while (n % 8 != 0);
    } else if (in_code && c == kColon && i > 0 && raw[i - 1] == kColon) {
      text[n++] = kSpace;
    } else {
      text[n++] = c;
      if (c == kSemicolon) in_code = false;
    }
  }
  return std::string_view(text, n);
}

// True when a formatted line without its spaces is what must be left of
// its raw line: no TABs or spaces, and each colon run of the code one colon.
bool SqueezedEqual(std::string_view formatted, std::string_view raw) {
  size_t f = 0, r = 0;
  bool in_code = true;
  for (;;) {
    while (f < formatted.size() && formatted[f] == kSpace) ++f;
    while (r < raw.size() && (raw[r] == kTab || raw[r] == kSpace ||
                              (in_code && raw[r] == kColon && r > 0 && raw[r - 1] == kColon))) {
      ++r;
    }
    if (f == formatted.size() || r == raw.size()) {
      return f == formatted.size() && r == raw.size();
    }
    if (formatted[f] != raw[r]) return false;
    if (raw[r] == kSemicolon) in_code = false;
    ++f;
    ++r;
  }
}

// The lines of a written file; each must end with CR LF.
void SplitWritten(std::string_view bytes, std::vector<std::string_view>* lines) {
  lines->clear();
  size_t i = 0;
  while (i < bytes.size()) {
    size_t cr = bytes.find(kCr, i);
    Require(cr != std::string_view::npos && cr + 1 < bytes.size() && bytes[cr + 1] == kLf,
            "result: a line does not end with CR LF");
    lines->push_back(bytes.substr(i, cr - i));
    i = cr + 2;
  }
}

// ---- One run of both passes.

struct RunFiles {
  TextFile source;
  TextFile work;
  TextFile result;
};

struct SourceLine {
  Line read;
  bool cut = false;
  bool cut_text = false;
  bool cut_lf = false;
  Line cleaned;
  bool kept = false;  // CleanLine's answer
};

struct RunRecord {
  std::vector<SourceLine> lines;  // every line of the source, as pass 1 saw it
  size_t pass1_loss = 0;          // the line pass 1 refuses, 1-based; 0 for none
  size_t pass2_loss = 0;          // the same for pass 2
  bool Refused() const { return pass1_loss != 0 || pass2_loss != 0; }
};

// Formats files->source into files->result as a run does. Pass 1 goes on
// reading and cleaning to the end of the source after a refusal, so that
// every line can be checked; pass 2 is not run then.
void Format(RunFiles* files, RunRecord* run) {
  run->lines.clear();
  run->pass1_loss = run->pass2_loss = 0;
  Must(OpenForReading(&files->source), "opening the source");
  Must(CreateForWriting(&files->work), "creating the work file");
  Must(CreateForWriting(&files->result), "creating the result file");

  uint64_t tabs = 0;
  uint16_t max_label_len = 0;
  for (;;) {
    bool at_end = false;
    Must(AtEnd(&files->source, &at_end), "AtEnd on the source");
    if (at_end) break;
    SourceLine& line = run->lines.emplace_back();
    Must(ReadLine(&files->source, &line.read), "reading the source");
    line.cut = files->source.cut;
    line.cut_text = files->source.cut_text;
    line.cut_lf = files->source.cut_lf;
    line.kept = CleanLine(line.read, &line.cleaned, &tabs);
    if (run->pass1_loss != 0) continue;
    if (line.cut_text || !line.kept) {
      run->pass1_loss = run->lines.size();
      continue;
    }
    uint16_t start = 0, length = 0;
    if (SurveyLabel(line.cleaned, &start, &length) && length > max_label_len) {
      max_label_len = length;
      Line name = LabelName(line.cleaned, start, length);  // shown by the label survey
      Require(Length(name) == length, "LabelName: wrong length");
    }
    Must(WriteLine(&files->work, line.cleaned), "writing the work file");
  }
  Must(CloseFile(&files->source), "closing the source");
  if (run->pass1_loss != 0) {
    DiscardBuffered(&files->work);
    DiscardBuffered(&files->result);
    Must(CloseFile(&files->work), "closing the work file");
    Must(CloseFile(&files->result), "closing the result file");
    return;
  }

  Must(CloseFile(&files->work), "closing the work file");
  Must(OpenForReading(&files->work), "reopening the work file");
  const uint16_t label_column = LabelColumnFor(max_label_len);
  uint64_t trail = 0;
  size_t count = 0;
  Line line, out;
  for (;;) {
    bool at_end = false;
    Must(AtEnd(&files->work, &at_end), "AtEnd on the work file");
    if (at_end) break;
    Must(ReadLine(&files->work, &line), "reading the work file");
    Require(count < run->lines.size(), "work file: more lines than were written");
    Require(Text(line) == Text(run->lines[count].cleaned) && !files->work.cut,
            "work file: a line differs from the one written");
    ++count;
    if (!LayOutLine(line, label_column, &out, &trail)) {
      run->pass2_loss = count;
      break;
    }
    Must(WriteLine(&files->result, out), "writing the result file");
  }
  Require(run->pass2_loss != 0 || count == run->lines.size(), "work file: lines are missing");
  if (run->pass2_loss != 0) DiscardBuffered(&files->result);
  Must(CloseFile(&files->work), "closing the work file");
  Must(CloseFile(&files->result), "closing the result file");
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
    Bind(&f.second.source, base + ".tm1");
    Bind(&f.second.work, base + ".tmp2");
    Bind(&f.second.result, base + ".tm2");
    return &f;
  }();
  return files;
}

// Pass 1 against the model: ReadLine's lines and flags, CleanLine's lines,
// and the line that is refused.
void CheckPass1(const std::vector<std::string_view>& raw, const RunRecord& run) {
  Require(run.lines.size() == raw.size(), "ReadLine: wrong number of lines");
  size_t loss = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    const SourceLine& line = run.lines[i];
    std::string_view kept = raw[i].substr(0, kLineMax);
    std::string_view rest = raw[i].substr(kept.size());
    Require(Text(line.read) == kept, "ReadLine: wrong characters in a line");
    Require(line.cut == !rest.empty(), "ReadLine: wrong cut");
    Require(line.cut_text == HoldsNonSpace(rest), "ReadLine: wrong cut_text");
    Require(line.cut_lf == (rest.find(kLf) != std::string_view::npos), "ReadLine: wrong cut_lf");

    char text[8 * kLineMax];
    std::string_view cleaned = CleanedModel(kept, text);
    bool fits = cleaned.size() <= kLineMax || !HoldsNonSpace(cleaned.substr(kLineMax));
    Require(line.kept == fits, "CleanLine: wrong answer on loss");
    if (fits) {
      Require(Text(line.cleaned) == cleaned.substr(0, kLineMax), "CleanLine: wrong cleaned line");
    }
    if (loss == 0 && (HoldsNonSpace(rest) || !fits)) loss = i + 1;
  }
  Require(run.pass1_loss == loss, "pass 1: refusal does not match the loss of text");
}

void CheckResult(const std::vector<std::string_view>& raw, std::string_view result) {
  static std::vector<std::string_view> lines;
  SplitWritten(result, &lines);
  Require(lines.size() == raw.size(), "result: wrong number of lines");
  for (size_t i = 0; i < lines.size(); ++i) {
    Require(lines[i].size() <= kLineMax, "result: a line is longer than 255 characters");
    Require(lines[i].empty() || lines[i].back() != kSpace, "result: trailing spaces");
    Require(SqueezedEqual(lines[i], raw[i]),
            "result: text differs from the source beyond spaces, TABs and colon runs");
  }
}

void CheckSource(Files* files, std::string_view bytes) {
  WriteBytes(files->source_name, bytes);
  static std::vector<std::string_view> raw;
  SplitSource(bytes, &raw);

  static RunRecord first, second;
  Format(&files->first, &first);
  CheckPass1(raw, first);
  if (first.Refused()) return;

  static std::string result, again;
  ReadBytes(files->first.result.name, &result);
  CheckResult(raw, result);

  Format(&files->second, &second);
  Require(!second.Refused(), "formatting a result again is refused");
  ReadBytes(files->second.result.name, &again);
  Require(again == result, "formatting a result again changes it");
}

// Comment lines of `size` bytes in all, each ended by CR LF (a lone CR when
// size is 1).
void Filler(size_t size, std::string* filler) {
  filler->clear();
  while (size > 0) {
    size_t n = size > 200 ? 100 : size;  // leaves at least 2 for the last line
    if (n >= 3) {
      filler->push_back(kSemicolon);
      filler->append(n - 3, 'x');
    }
    filler->push_back(kCr);
    if (n >= 2) filler->push_back(kLf);
    size -= n;
  }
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
  Filler(kTextBufferSize - split, &shifted);
  shifted.append(input);
  CheckSource(files, shifted);
  return 0;
}
