#include "reference/generated.h"

#include <initializer_list>
#include <random>
#include <string_view>

#include "reference/reference.h"

namespace reference {

std::vector<std::string> GeneratedLines(unsigned seed, int count, bool stray_line_ends) {
  std::mt19937 rng(seed);
  auto pick = [&](std::initializer_list<const char*> items) {
    return std::string(items.begin()[rng() % items.size()]);
  };
  auto blanks = [&] {
    std::string s;
    for (unsigned n = rng() % 4; n > 0; --n) s += (rng() % 3 == 0) ? '\t' : ' ';
    return s;
  };
  // Mostly a few blanks; now and then a gap that puts the next field in the
  // second half of a line's first block, or past column 70, of TABs or of
  // spaces.
  auto gap = [&] {
    switch (rng() % 16) {
      case 0: return std::string(30 + rng() % 30, ' ');
      case 1: return std::string(66 + rng() % 40, ' ');
      case 2: return std::string(9 + rng() % 6, '\t');
      default: return blanks();
    }
  };
  auto name = [&] {
    if (rng() % 10 != 0) {
      return pick({"L", "LOOP", "START", "PRINT_STRING", "x1", "A'B", "TWO WORDS", "\"Q", "1X",
                   "*S", "AF'", "ei", "Ld", "sl1", "OTIMR", "EIX"});
    }
    return std::string(20 + rng() % 60, "Nn_"[rng() % 3]);
  };
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    if (rng() % 40 == 0) {
      lines.push_back(pick({"*", "* note", "*\tx 'a\tb'", "**\t; c  ", "* it's  "}));
      continue;
    }
    std::string line = gap();
    if (rng() % 3 == 0) line += name() + pick({":", "::", ":::"}) + gap();
    if (rng() % 5 != 0) {
      line += rng() % 12 == 0 ? name()
                              : pick({"LD", "NOP", "JP", "DB", "CALL", "PRINT_STRING", "ABCDEFGH",
                                      "L2:", ":X", "ei:", "L3:RET"});
      if (rng() % 4 != 0) {
        line += gap() + " " +
                pick({"A,B",           "'a:b'",        "'x;y'",         "\"c:d\"", "\"e;f\"",
                      "HL , ( IX+1 )", "'::'",         "NZ,LOOP",       "A :: B",  "'it''s'",
                      "\"a\tb  c\"",   "'x\t:y'",      "\"a\\\"b; c\"", "AF,AF'",  "af' ; x",
                      "XAF'y'",        "\"\\\\\" ; z", "\"open\t ",     "'open  ", "'\\','\t'"});
      }
    }
    if (rng() % 3 == 0) line += gap() + pick({"; note", ";x::y", "; a: b", ";"});
    if (rng() % 8 == 0) line += blanks() + std::string(40 + rng() % 80, "x ;:'"[rng() % 5]);
    if (stray_line_ends && rng() % 6 == 0)
      line.insert(rng() % (line.size() + 1), 1, "\r\n"[rng() % 2]);
    line += pick({"", "", " ", "   ", "\t"});
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> WithoutRefusedLines(std::vector<std::string> lines, Rules rules) {
  // A line refused alone is refused among others, whose labels can only
  // move the command column further right. With those gone, pass 1
  // refuses none; then go those that the command column of all loses text
  // of, and what is left can only have its column move left.
  std::erase_if(lines, [rules](const std::string& line) {
    return ReferenceRun(line, rules).refused_line != 0;
  });
  const size_t m =
      LabelColumn(ReferenceRun(WriteText(lines, LineEnds::kCrLf), rules).max_label_len);
  std::erase_if(lines, [m, rules](const std::string& line) {
    uint64_t count = 0;
    bool kept = false;
    if (rules == Rules::kSafe) {
      SafeLayOut(Cut(SafeClean(Cut(line), &count)), m, &count, &kept);
    } else {
      LayOut(Cut(Clean(Cut(line), &count)), m, &count, &kept);
    }
    return !kept;
  });
  return lines;
}

std::vector<std::string> RandomLines(unsigned seed, int count, size_t max_length) {
  static constexpr char kChars[] = {' ', ' ', '\t', ':',  ':', ';', '\'', '"',
                                    'A', 'b', '\r', '\\', '*', 'F', '_'};
  std::mt19937 rng(seed);
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    std::string line;
    for (size_t n = rng() % (max_length + 1); n > 0; --n) line += kChars[rng() % sizeof kChars];
    lines.push_back(line);
  }
  return lines;
}

std::string GeneratedFile(unsigned seed, bool lf_file, size_t size, bool lossy) {
  std::mt19937 rng(seed);
  std::vector<std::string> lines = GeneratedLines(seed, 200, true);
  std::string bytes;
  while (bytes.size() < size) {
    std::string line = lines[rng() % lines.size()];
    unsigned r = rng() % 100;
    if (r == 0) line += std::string(300, ' ');
    if (r == 1 && lossy) line += std::string(260, 'y');
    if (r == 2 && bytes.size() > size / 2) line += "\x1A";
    bytes += line;
    unsigned e = rng() % 20;
    bytes += lf_file ? (e == 0   ? "\r"
                        : e == 1 ? "\r\n"
                                 : "\n")
                     : (e == 0   ? "\r"
                        : e == 1 ? "\n"
                                 : "\r\n");
  }
  if (rng() % 2) bytes += "LAST";
  return bytes;
}

std::string SourceTag(int tag) {
  std::string text = "S";
  text += std::to_string(tag);
  text += '_';
  return text;
}

std::string TaggedSource(int tag, size_t size, std::string_view line_end, bool tabs) {
  const std::string_view gap = tabs ? "\t" : " ";
  const std::string prefix = SourceTag(tag);
  std::string text;
  text.reserve(size + 64);
  // Appended piece by piece, with no string sums.
  auto add = [&text](std::initializer_list<std::string_view> pieces) {
    for (std::string_view piece : pieces) text += piece;
  };
  for (size_t n = 0; text.size() < size; ++n) {
    const std::string number = std::to_string(n);
    switch (n % 4) {
      case 0:
        add({"L", prefix, number, ":", gap, "MOV", gap, "A,B", gap, "; ", prefix, number});
        break;
      case 1: add({gap, "ADD", gap, "A,'", prefix, number, "'"}); break;
      case 2: add({"; comment ", prefix, number}); break;
      default: add({"  JMP", gap, " L", prefix, number, gap, " "}); break;
    }
    text += line_end;
  }
  return text;
}

}  // namespace reference
