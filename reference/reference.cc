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
constexpr char kQuote = '"';
constexpr char kBackslash = '\\';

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
    const bool lf_after = i + 1 < end && bytes[i + 1] == kLf;
    text.lone_cr.push_back(stop == kCr && i + 1 < end && !lf_after);
    if (stop == kCr && lf_after) ++i;
  }
  if (!line.empty()) {
    text.lines.push_back(line);
    text.lone_cr.push_back(false);
  }
  return text;
}

std::string WriteText(const std::vector<std::string>& lines, LineEnds line_ends) {
  return WriteText(lines, line_ends, std::vector<bool>(lines.size()));
}

std::string WriteText(const std::vector<std::string>& lines, LineEnds line_ends,
                      const std::vector<bool>& lone_cr) {
  std::string bytes;
  for (size_t i = 0; i < lines.size(); ++i) {
    bytes += lines[i] + (line_ends == LineEnds::kLf ? "\n" : lone_cr[i] ? "\r" : "\r\n");
  }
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

namespace {

bool IsBlank(char c) {
  return c == kSpace || c == kTab;
}

bool IsQuote(char c) {
  return c == kApostrophe || c == kQuote;
}

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsNameCharacter(char c) {
  return IsLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '$' || c == '?' ||
         c == '@';
}

// The apostrophe at i is that of AF'.
bool IsAfApostrophe(std::string_view line, size_t i) {
  return line[i] == kApostrophe && i >= 2 && Upper(line[i - 2]) == 'A' &&
         Upper(line[i - 1]) == 'F' && (i == 2 || !IsNameCharacter(line[i - 3]));
}

// Where the word from p ends: at a blank or a semicolon outside strings.
size_t WordEnd(std::string_view line, const Parts& parts, size_t p) {
  while (p < line.size() && parts.of[p] != Part::kComment &&
         !(parts.of[p] == Part::kCode && IsBlank(line[p]))) {
    ++p;
  }
  return p;
}

size_t SkipBlanks(std::string_view line, size_t p) {
  while (p < line.size() && IsBlank(line[p])) ++p;
  return p;
}

}  // namespace

namespace {

// The parts with a backslash in an apostrophe string taking the next byte
// with it or not.
Parts PartsReading(std::string_view line, bool escapes_in_apostrophes) {
  Parts parts;
  parts.of.assign(line.size(), Part::kCode);
  char quote = 0;  // the quote of the open string, or 0
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quote != 0) {
      parts.of[i] = Part::kString;
      bool escapes = quote != kApostrophe || escapes_in_apostrophes;
      if (c == kBackslash && escapes && i + 1 < line.size()) {
        parts.of[++i] = Part::kString;
      } else if (c == quote) {
        quote = 0;
      }
    } else if (c == kSemicolon) {
      for (size_t k = i; k < line.size(); ++k) parts.of[k] = Part::kComment;
      break;
    } else if (IsQuote(c) && !IsAfApostrophe(line, i)) {
      quote = c;
      parts.of[i] = Part::kString;
    }
  }
  parts.open_at_end = quote != 0;
  return parts;
}

}  // namespace

Parts SafeParts(std::string_view line) {
  Parts parts = PartsReading(line, true);
  const Parts plain = PartsReading(line, false);
  if (plain.of != parts.of || plain.open_at_end != parts.open_at_end) {
    parts.of.assign(line.size(), Part::kString);
    parts.open_at_end = true;
    parts.one_string = true;
  }
  return parts;
}

std::string SafeClean(std::string_view line, uint64_t* tab_count) {
  const Parts parts = SafeParts(line);
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == kTab && parts.of[i] != Part::kString) {
      ++*tab_count;
      out.append(8 - out.size() % 8, kSpace);
    } else {
      out += line[i];
    }
  }
  return out;
}

bool SafeLosesText(std::string_view line) {
  const Parts parts = SafeParts(line);
  for (size_t i = kLineMax; i < line.size(); ++i) {
    if (line[i] != kSpace || parts.of[i] == Part::kString) return true;
  }
  return false;
}

const std::vector<std::string>& Mnemonics() {
  static const std::vector<std::string> list = {
      // Z80, with the undocumented SLL and SL1
      "ADC", "ADD", "AND", "BIT", "CALL", "CCF", "CP", "CPD", "CPDR", "CPI", "CPIR", "CPL", "DAA",
      "DEC", "DI", "DJNZ", "EI", "EX", "EXX", "HALT", "IM", "IN", "INC", "IND", "INDR", "INI",
      "INIR", "JP", "JR", "LD", "LDD", "LDDR", "LDI", "LDIR", "NEG", "NOP", "OR", "OTDR", "OTIR",
      "OUT", "OUTD", "OUTI", "POP", "PUSH", "RES", "RET", "RETI", "RETN", "RL", "RLA", "RLC",
      "RLCA", "RLD", "RR", "RRA", "RRC", "RRCA", "RRD", "RST", "SBC", "SCF", "SET", "SLA", "SLL",
      "SL1", "SRA", "SRL", "SUB", "XOR",
      // Z180
      "IN0", "OUT0", "MLT", "OTDM", "OTDMR", "OTIM", "OTIMR", "SLP", "TST", "TSTIO",
      // 8080
      "ACI", "ADC", "ADD", "ADI", "ANA", "ANI", "CALL", "CC", "CM", "CMA", "CMC", "CMP", "CNC",
      "CNZ", "CP", "CPE", "CPI", "CPO", "CZ", "DAA", "DAD", "DCR", "DCX", "DI", "EI", "HLT", "IN",
      "INR", "INX", "JC", "JM", "JMP", "JNC", "JNZ", "JP", "JPE", "JPO", "JZ", "LDA", "LDAX",
      "LHLD", "LXI", "MOV", "MVI", "NOP", "ORA", "ORI", "OUT", "PCHL", "POP", "PUSH", "RAL", "RAR",
      "RC", "RET", "RLC", "RM", "RNC", "RNZ", "RP", "RPE", "RPO", "RRC", "RST", "RZ", "SBB", "SBI",
      "SHLD", "SPHL", "STA", "STAX", "STC", "SUB", "SUI", "XCHG", "XRA", "XRI", "XTHL"};
  return list;
}

bool IsMnemonic(std::string_view word) {
  std::string upper;
  for (char c : word) upper += Upper(c);
  for (const std::string& mnemonic : Mnemonics()) {
    if (upper == mnemonic) return true;
  }
  return false;
}

size_t ColonLabelEnd(std::string_view line, size_t k) {
  if (k < line.size() && line[k] == '*') return std::string_view::npos;
  size_t i = k;
  while (i < line.size() && !IsBlank(line[i]) && !IsQuote(line[i]) && line[i] != kSemicolon &&
         line[i] != kColon) {
    ++i;
  }
  if (i == line.size() || line[i] != kColon) return std::string_view::npos;
  if (IsMnemonic(line.substr(k, i - k))) return std::string_view::npos;
  while (i < line.size() && line[i] == kColon) ++i;
  return i;
}

bool IsNameShaped(std::string_view word) {
  if (word.empty() || (word[0] >= '0' && word[0] <= '9')) return false;
  for (char c : word) {
    if (!IsNameCharacter(c)) return false;
  }
  return true;
}

bool SafeSurvey(std::string_view cleaned, size_t* start, size_t* length) {
  if (cleaned.empty() || cleaned[0] == '*' || SafeParts(cleaned).one_string) return false;
  const size_t k = SkipBlanks(cleaned, 0);
  const size_t end = ColonLabelEnd(cleaned, k);
  if (end != std::string_view::npos) {
    *start = k;
    *length = end - k - 1;
    return true;
  }
  if (k != 0 || cleaned[0] == kSemicolon) return false;
  const size_t word = WordEnd(cleaned, SafeParts(cleaned), 0);
  if (!IsNameShaped(cleaned.substr(0, word))) return false;
  *start = 0;
  *length = word;
  return true;
}

std::string SafeLayOut(std::string_view cleaned, size_t m, uint64_t* trail_count, bool* kept) {
  const Parts parts = SafeParts(cleaned);
  std::string out;
  auto pad_to = [&out](size_t column) {
    if (out.size() < column) {
      out.append(column - out.size(), kSpace);
    } else {
      out += kSpace;
    }
  };
  auto rest_is_blank_or_comment = [&cleaned](size_t p) {
    size_t j = SkipBlanks(cleaned, p);
    return j == cleaned.size() || cleaned[j] == kSemicolon;
  };
  if (rest_is_blank_or_comment(0) || cleaned[0] == '*' || parts.one_string) {
    out = cleaned;  // kept as it is
  } else {
    size_t k = SkipBlanks(cleaned, 0);
    const size_t label_end = ColonLabelEnd(cleaned, k);
    if (label_end != std::string_view::npos) {
      out = cleaned.substr(k, label_end - k);  // moved to column 0
      k = label_end;
    } else if (k == 0) {
      k = WordEnd(cleaned, parts, 0);  // the label field stays in column 0
      out = cleaned.substr(0, k);
    }
    if (!rest_is_blank_or_comment(k)) {
      k = SkipBlanks(cleaned, k);
      pad_to(m + 1);
      const size_t end = WordEnd(cleaned, parts, k);
      out += cleaned.substr(k, end - k);
      k = end;
      if (!rest_is_blank_or_comment(k)) {
        k = SkipBlanks(cleaned, k);
        pad_to(m + 9);
      }
    }
    out += cleaned.substr(k);
  }
  *kept = !SafeLosesText(out);
  out = Cut(out);
  while (!parts.open_at_end && !out.empty() && out.back() == kSpace) {
    out.pop_back();
    ++*trail_count;
  }
  return out;
}

namespace {

struct Tokens {
  std::vector<std::string> list;
  size_t first_column = 0;
};

Tokens TokensOf(std::string_view line) {
  const Parts parts = SafeParts(line);
  // A colon label's colons end its token, whatever follows them.
  const size_t label_end =
      parts.one_string ? std::string_view::npos : ColonLabelEnd(line, SkipBlanks(line, 0));
  Tokens tokens;
  std::string token;
  for (size_t i = 0; i <= line.size(); ++i) {
    if (i == label_end && !token.empty()) {
      tokens.list.push_back(token);
      token.clear();
    }
    bool splits = i == line.size() || (IsBlank(line[i]) && parts.of[i] != Part::kString);
    if (!splits) {
      if (token.empty() && tokens.list.empty()) tokens.first_column = i;
      token += line[i];
    } else if (!token.empty()) {
      tokens.list.push_back(token);
      token.clear();
    }
  }
  return tokens;
}

}  // namespace

bool SameTokens(std::string_view source, std::string_view laid_out) {
  const Tokens before = TokensOf(source), after = TokensOf(laid_out);
  if (before.list != after.list) return false;
  if (before.list.empty()) return true;
  const bool was_in_0 = before.first_column == 0, is_in_0 = after.first_column == 0;
  if (was_in_0 == is_in_0) return true;
  // A colon label moved to column 0.
  return is_in_0 && ColonLabelEnd(source, before.first_column) != std::string_view::npos;
}

}  // namespace reference

ReferenceResult ReferenceRun(std::string_view bytes, reference::Rules rules) {
  using namespace reference;
  ReferenceResult run;
  const SourceText text = ReadText(bytes);
  run.line_ends = text.line_ends;
  auto refuse = [&run](size_t index, Loss loss) {
    run.refused_line = index + 1;
    run.loss = loss;
    const char* why = loss == Loss::kTooLongHoldingLf
                          ? "longer than 255 characters (lines must end with CR LF)"
                      : loss == Loss::kTooLongLaidOut ? "longer than 255 characters once laid out"
                                                      : "longer than 255 characters";
    run.report = Said("Error in line " + std::to_string(run.refused_line) + " : " + why);
  };

  // Pass 1: each line as read (its first kLineMax characters) is cleaned
  // and surveyed, unless it or its cleaned form loses text. By the safe
  // rules a line ended by a CR alone and the line after it are kept whole:
  // as read, not counted, refused when longer than kLineMax characters.
  const bool safe = rules == Rules::kSafe;
  run.console = Said("Pass: 1  --  Stripping {TAB} characters and analysing text") + Said("");
  std::vector<std::string> work;
  std::vector<bool> kept_whole(text.lines.size());
  for (size_t i = 0; i < text.lines.size(); ++i) {
    const std::string& whole = text.lines[i];
    kept_whole[i] = safe && (text.lone_cr[i] || (i > 0 && text.lone_cr[i - 1]));
    if (kept_whole[i]) {
      if (whole.size() > kLineMax) {
        const bool holds_lf = whole.find(kLf) != std::string::npos;
        refuse(i, holds_lf ? Loss::kTooLongHoldingLf : Loss::kTooLong);
        break;
      }
      work.push_back(whole);
      continue;
    }
    std::string cleaned =
        safe ? SafeClean(Cut(whole), &run.tab_count) : Clean(Cut(whole), &run.tab_count);
    if (safe ? SafeLosesText(whole) || SafeLosesText(cleaned)
             : LosesText(whole) || LosesText(cleaned)) {
      bool holds_lf = text.line_ends == LineEnds::kCrLf && whole.find(kLf) != std::string::npos;
      refuse(i, holds_lf ? Loss::kTooLongHoldingLf : Loss::kTooLong);
      break;
    }
    cleaned = Cut(cleaned);
    size_t start = 0, length = 0;
    bool surveyed = safe ? SafeSurvey(cleaned, &start, &length) : Survey(cleaned, &start, &length);
    if (surveyed && length > run.max_label_len) {
      run.max_label_len = length;
      std::string name;
      for (size_t k = start; k < start + length; ++k) name += Upper(cleaned[k]);
      run.console += Said("Label: \"" + name + "\", length=" + std::to_string(length));
    }
    work.push_back(cleaned);
  }
  // The work file has the source's line ends, so that reading it back gives
  // these lines again: none holds a Ctrl-Z or its own line end. By the safe
  // rules a CR alone stays so.
  const std::vector<bool> lone_cr = safe ? text.lone_cr : std::vector<bool>(text.lines.size());
  run.work = WriteText(work, text.line_ends, lone_cr);
  if (run.loss != Loss::kNone) return run;

  // Pass 2: each cleaned line laid out, unless that loses text.
  const size_t m = LabelColumn(run.max_label_len);
  run.console += Said("") +
                 Said("-- First ASM command position is set to " + std::to_string(m + 1)) +
                 Said("") + Said("Pass: 2 -- Formatting text ...");
  std::vector<std::string> result;
  for (size_t i = 0; i < work.size(); ++i) {
    bool kept = true;
    if (kept_whole[i]) {
      result.push_back(work[i]);
    } else {
      result.push_back(safe ? SafeLayOut(work[i], m, &run.trail_count, &kept)
                            : LayOut(work[i], m, &run.trail_count, &kept));
    }
    if (!kept) {
      refuse(i, Loss::kTooLongLaidOut);
      return run;
    }
  }
  run.result = WriteText(result, text.line_ends, lone_cr);
  run.report = Said("") + Said("{TAB} characters eliminated  : " + std::to_string(run.tab_count)) +
               Said("After-string spaces stripped : " + std::to_string(run.trail_count)) + Said("");
  return run;
}
