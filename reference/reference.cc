#include "reference/reference.h"

namespace reference {

namespace {

constexpr char kTab = '\t';
constexpr char kLf = '\n';
constexpr char kCr = '\r';
constexpr char kCtrlZ = '\x1A';
constexpr char kSpace = ' ';
constexpr char kApostrophe = '\'';
constexpr char kColon = ':';
constexpr char kSemicolon = ';';

// The first position at or after p that does not hold a space, or the
// line's length.
size_t SkipSpaces(std::string_view line, size_t p) {
  while (p < line.size() && line[p] == kSpace) ++p;
  return p;
}

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// A line of the console.
std::string Said(const std::string& text) {
  return text + "\r\n";
}

}  // namespace

SourceText ReadText(std::string_view bytes) {
  SourceText text;
  size_t end = 0;
  while (end < bytes.size() && bytes[end] != kCtrlZ) ++end;
  for (size_t i = 0; i < end; ++i) {
    if (bytes[i] == kCr) break;
    if (bytes[i] == kLf) {
      text.line_ends = LineEnds::kLf;
      break;
    }
  }
  const char stop = text.line_ends == LineEnds::kLf ? kLf : kCr;
  std::string line;
  for (size_t i = 0; i < end; ++i) {
    if (bytes[i] != stop) {
      line += bytes[i];
      continue;
    }
    text.lines.push_back(line);
    line.clear();
    if (stop == kCr && i + 1 < end && bytes[i + 1] == kLf) ++i;
  }
  if (!line.empty()) text.lines.push_back(line);
  return text;
}

std::string WriteText(const std::vector<std::string>& lines, LineEnds line_ends) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + (line_ends == LineEnds::kLf ? "\n" : "\r\n");
  return bytes;
}

bool LosesText(std::string_view line) {
  for (size_t i = kLineMax; i < line.size(); ++i) {
    if (line[i] != kSpace) return true;
  }
  return false;
}

std::string_view Cut(std::string_view line) {
  return line.substr(0, kLineMax);
}

std::string Clean(std::string_view line, uint64_t* tab_count) {
  std::string out;
  bool in_code = true;  // no semicolon met yet
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == kTab) {
      ++*tab_count;
      out.append(8 - out.size() % 8, kSpace);
    } else if (c == kColon && in_code) {
      out += kColon;
      while (i + 1 < line.size() && line[i + 1] == kColon) {
        ++i;
        out += kSpace;
      }
    } else {
      if (c == kSemicolon) in_code = false;
      out += c;
    }
  }
  return out;
}

bool Survey(std::string_view cleaned, size_t* start, size_t* length) {
  size_t k = SkipSpaces(cleaned, 0);
  size_t j = 0;
  for (size_t i = k; i < cleaned.size(); ++i) {
    char c = cleaned[i];
    if (c == kSemicolon || c == kSpace) return false;
    if (c == kColon) {
      *start = k;
      *length = j;
      return true;
    }
    ++j;
  }
  return false;
}

bool RestIsBlankOrComment(std::string_view line, size_t p) {
  size_t j = SkipSpaces(line, p);
  return j == line.size() || line[j] == kSemicolon;
}

bool HasLabel(std::string_view line, size_t p) {
  for (size_t i = p;; ++i) {
    if (line[i] == kColon) return true;
    if (line[i] == kApostrophe) return false;
    if (RestIsBlankOrComment(line, i + 1)) return false;
  }
}

size_t LabelColumn(size_t max_label_len) {
  return max_label_len + 1 < 8 ? 8 : max_label_len + 1;
}

std::string LayOut(std::string_view cleaned, size_t m, uint64_t* trail_count, bool* kept) {
  std::string out;
  auto pad_to = [&out](size_t column) {
    if (out.size() < column) {
      out.append(column - out.size(), kSpace);
    } else {
      out += kSpace;  // the field reaches the column: one space keeps them apart
    }
  };
  if (RestIsBlankOrComment(cleaned, 0)) {
    out = cleaned;  // a blank or comment-only line keeps its indentation
  } else {
    size_t k = SkipSpaces(cleaned, 0);
    if (HasLabel(cleaned, k)) {
      while (cleaned[k] != kColon) out += cleaned[k++];
      out += cleaned[k++];
    }
    if (!RestIsBlankOrComment(cleaned, k)) {
      k = SkipSpaces(cleaned, k);
      pad_to(m + 1);
      while (!RestIsBlankOrComment(cleaned, k) && cleaned[k] != kSpace) out += cleaned[k++];
      if (!RestIsBlankOrComment(cleaned, k)) {
        k = SkipSpaces(cleaned, k);
        pad_to(m + 9);
      }
    }
    out += cleaned.substr(k);
  }
  *kept = !LosesText(out);
  out = Cut(out);
  while (!out.empty() && out.back() == kSpace) {
    out.pop_back();
    ++*trail_count;
  }
  return out;
}

}  // namespace reference

ReferenceResult ReferenceRun(std::string_view bytes) {
  using namespace reference;
  ReferenceResult run;
  const SourceText text = ReadText(bytes);
  run.line_ends = text.line_ends;
  auto refuse = [&run](size_t index, Loss loss) {
    run.refused_line = index + 1;
    run.loss = loss;
    const char* why = loss == Loss::kTooLongHoldingLf ? " (lines must end with CR LF)"
                      : loss == Loss::kTooLongLaidOut ? " once laid out"
                                                      : "";
    run.report = Said("Error in line " + std::to_string(run.refused_line) +
                      " : longer than 255 characters" + why);
  };

  // Pass 1: each line as read (its first kLineMax characters) is cleaned
  // and surveyed, unless it or its cleaned form loses text.
  run.console = Said("Pass: 1  --  Stripping {TAB} characters and analysing text") + Said("");
  std::vector<std::string> work;
  for (size_t i = 0; i < text.lines.size(); ++i) {
    const std::string& whole = text.lines[i];
    std::string cleaned = Clean(Cut(whole), &run.tab_count);
    if (LosesText(whole) || LosesText(cleaned)) {
      bool holds_lf = text.line_ends == LineEnds::kCrLf && whole.find(kLf) != std::string::npos;
      refuse(i, holds_lf ? Loss::kTooLongHoldingLf : Loss::kTooLong);
      break;
    }
    cleaned = Cut(cleaned);
    size_t start = 0, length = 0;
    if (Survey(cleaned, &start, &length) && length > run.max_label_len) {
      run.max_label_len = length;
      std::string name;
      for (size_t k = start; k < start + length; ++k) name += Upper(cleaned[k]);
      run.console += Said("Label: \"" + name + "\", length=" + std::to_string(length));
    }
    work.push_back(cleaned);
  }
  // The work file has the source's line ends, so that reading it back gives
  // these lines again: none holds a Ctrl-Z or its own line end.
  run.work = WriteText(work, text.line_ends);
  if (run.loss != Loss::kNone) return run;

  // Pass 2: each cleaned line laid out, unless that loses text.
  const size_t m = LabelColumn(run.max_label_len);
  run.console += Said("") + Said("-- First ASM command position is set to " + std::to_string(m + 1)) +
                 Said("") + Said("Pass: 2 -- Formatting text ...");
  std::vector<std::string> result;
  for (size_t i = 0; i < work.size(); ++i) {
    bool kept = false;
    result.push_back(LayOut(work[i], m, &run.trail_count, &kept));
    if (!kept) {
      refuse(i, Loss::kTooLongLaidOut);
      return run;
    }
  }
  run.result = WriteText(result, text.line_ends);
  run.report = Said("") + Said("{TAB} characters eliminated  : " + std::to_string(run.tab_count)) +
               Said("After-string spaces stripped : " + std::to_string(run.trail_count)) + Said("");
  return run;
}
