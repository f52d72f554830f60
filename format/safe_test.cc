#include "format/safe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "driver/test_support.h"
#include "format/label.h"
#include "format/mnemonics.h"
#include "format/passes_testing.h"
#include "reference/generated.h"
#include "reference/reference.h"
#include "runtime/line_testing.h"

namespace {

std::string S(int n) {
  return std::string(n, ' ');
}

struct Laid {
  std::string text;
  bool kept = false;
  bool changes_only_blanks = false;
  uint64_t trail = 0;
};

Laid Lay(const std::string& line, uint16_t m) {
  Line out;
  Laid laid;
  laid.kept = LayOutSafeLine(MakeLine(line), m, &out, &laid.trail, &laid.changes_only_blanks);
  laid.text = Text(out);
  return laid;
}

bool Keeps(const std::string& line, const std::string& laid_out) {
  const Line out = MakeLine(laid_out);  // a padded record
  return ChangesOnlyBlanks(MakeLine(line), out.chars, Length(out));
}

}  // namespace

// Pass 1: only TABs outside strings change; strings of both kinds keep
// their TABs, colons and semicolons, a backslash takes the next byte into
// its string, and the apostrophe of AF' opens none.
TEST(Safe, CleanLineKeepsStrings) {
  struct Case {
    std::string in;
    std::string out;
    uint64_t tabs;
  } cases[] = {
      {"\tDB\t\"a\tb\"", S(8) + "DB" + S(6) + "\"a\tb\"", 2},
      {"\tDB\t'a\tb'\t; c\td", S(8) + "DB" + S(6) + "'a\tb'" + S(3) + "; c" + S(5) + "d", 4},
      {"\tDB\t\"a\\\"b\tc\"", S(8) + "DB" + S(6) + "\"a\\\"b\tc\"", 2},
      {"\tDB\t\"\\\\\"\tX", S(8) + "DB" + S(6) + "\"\\\\\"" + S(4) + "X", 3},
      {"\tDB\t'it''s\t'\tX", S(8) + "DB" + S(6) + "'it''s\t'" + S(8) + "X", 3},
      {"\tDB\t\";\t\"", S(8) + "DB" + S(6) + "\";\t\"", 2},
      {"\tDB\t\":],./_ab\"", S(8) + "DB" + S(6) + "\":],./_ab\"", 2},
      {"\tEX\tAF,AF'\t; x", S(8) + "EX" + S(6) + "AF,AF'" + S(2) + "; x", 3},
      {"\tEX\taf,af'\t;'\tx", S(8) + "EX" + S(6) + "af,af'" + S(2) + ";'" + S(6) + "x", 4},
      {"\tLD\tA,XAF'\t'", S(8) + "LD" + S(6) + "A,XAF'\t'", 2},
      {"\tLD\tA,_AF'\t'", S(8) + "LD" + S(6) + "A,_AF'\t'", 2},
      {"\tDB\t\"open\t  ", S(8) + "DB" + S(6) + "\"open\t  ", 2},
      {"\tDB\t'\\", S(8) + "DB" + S(6) + "'\\", 2},
      {"; it's\ta", "; it's  a", 1},
      {"LOOP::\tDJNZ LOOP", "LOOP::  DJNZ LOOP", 1},
      {"A:::B", "A:::B", 0},
      {"*\tx 'a\tb'", "*" + S(7) + "x 'a\tb'", 1},
      // A backslash in an apostrophe string that decides the strings: read
      // as a byte of its own, '\' is a whole string, and the TAB lies in the
      // next one. The line is kept whole.
      {"\tDB\t'\\','\t'", "\tDB\t'\\','\t'", 0},
      {"L1:\tCP\t'\\'\t; x\t", "L1:\tCP\t'\\'\t; x\t", 0},
      // One that decides nothing, and a double-quoted string, whose
      // backslash takes the next byte in every reading.
      {"\tDB\t'\\\\',\t'x'", S(8) + "DB" + S(6) + "'\\\\'," + S(3) + "'x'", 3},
      {"\tDB\t\"\\\"\",'\t'", S(8) + "DB" + S(6) + "\"\\\"\",'\t'", 2},
  };
  for (const Case& c : cases) {
    Line out;
    uint64_t tabs = 0, expected_tabs = 0;
    SafeCleaned safe;
    EXPECT_TRUE(CleanSafeLine(MakeLine(c.in), &out, &tabs, &safe)) << c.in;
    EXPECT_EQ(Text(out), c.out) << "\"" << c.in << "\"";
    EXPECT_EQ(tabs, c.tabs) << c.in;
    EXPECT_EQ(reference::SafeClean(c.in, &expected_tabs), c.out) << c.in;
    EXPECT_EQ(expected_tabs, c.tabs) << c.in;
  }
}

// The survey: a colon label counts its length less one colon, a name in
// column 0 counts its length, anything else counts nothing.
TEST(Safe, SurveyCountsColonLabelsAndNamesInColumn0) {
  struct Case {
    std::string line;
    int length;  // -1: nothing counts
  } cases[] = {
      // A colon label counts its length less one colon, whatever follows
      // its colons.
      {"START:  LD A,5", 5},
      {"  LOOP::", 5},
      {"LOOP:::  NOP", 6},
      {": NOP", 0},
      {":X NOP", 0},
      {"LOOP:DEC B", 4},
      {"LOOP:'x' B", 4},
      {"READLP1:CALL READI2C", 7},
      {"compcol:db 0", 7},
      {"  L1::ld a,1", 3},
      {"X:;c", 1},
      // A mnemonic with a colon is no label, and no name either.
      {"ei: ret", -1},
      {" ei: ret", -1},
      {"EI:", -1},
      {"  Ld:a,1", -1},
      {"sl1::", -1},
      {" otimr: x", -1},
      {"EIX: ret", 3},
      {"E:ret", 1},
      // No colon label: a name in column 0, or nothing.
      {"  A\"b\": NOP", -1},
      {"A'B: X", -1},
      {"\"Q: X", -1},
      {"MSG     DB 'x'", 3},
      {"MSG;c", 3},
      {"_a.b$?@1 EQU 1", 8},
      {"1X DB 0", -1},
      {"TWO WORDS: X", 3},
      {"AF' X", -1},
      {"  MSG DB", -1},
      {"*X: NOP", -1},
      {"  *X: NOP", -1},
      {"; X:", -1},
      {"", -1},
      {"L1: CP '\\' ; x", -1},  // one string
      {"L1: CP '\\\\' ; x", 2},
  };
  for (const Case& c : cases) {
    Line cleaned;
    uint64_t tabs = 0;
    SafeCleaned safe;
    CleanSafeLine(MakeLine(c.line), &cleaned, &tabs, &safe);
    EXPECT_EQ(safe.label, c.length) << "\"" << c.line << "\"";
    size_t expected_start = 0, expected_length = 0;
    bool expected = reference::SafeSurvey(c.line, &expected_start, &expected_length);
    EXPECT_EQ(expected ? static_cast<int>(expected_length) : -1, c.length) << c.line;
    if (safe.label >= 0 && expected) {
      EXPECT_EQ(safe.label_start, expected_start + 1) << c.line;
    }
  }
}

TEST(Safe, LayOutLine) {
  struct Case {
    uint16_t m;
    std::string in;
    std::string out;
    uint64_t trail;
  } cases[] = {
      {8, "START:  LD      A,5     ; load", "START:" + S(3) + "LD" + S(6) + "A,5     ; load", 0},
      // Colon runs stay, and the label comes with all of them.
      {8, "LOOP::  DJNZ LOOP", "LOOP::" + S(3) + "DJNZ" + S(4) + "LOOP", 0},
      {8, "  LOOP:: NOP", "LOOP::" + S(3) + "NOP", 0},
      {15, "VERYLONGLABEL:: EQU 5", "VERYLONGLABEL:: EQU" + S(5) + "5", 0},
      // A colon in double quotes ends no label.
      {8, "  DB \"x:y\"", S(9) + "DB" + S(6) + "\"x:y\"", 0},
      {8, "  LD A,\":\"", S(9) + "LD" + S(6) + "A,\":\"", 0},
      {8, "MSG DB \":],./_ab\"", "MSG" + S(6) + "DB" + S(6) + "\":],./_ab\"", 0},
      // Blanks in a string do not end a field, and TABs in it stay.
      {8, "  \"a b\" c", S(9) + "\"a b\"" + S(3) + "c", 0},
      {8, "  DB \"a\tb  c\"  ", S(9) + "DB" + S(6) + "\"a\tb  c\"", 2},
      {8, "  DB \"a\\\" b\" , 1", S(9) + "DB" + S(6) + "\"a\\\" b\" , 1", 0},
      {8, "X: DB 'a;b' ; c", "X:" + S(7) + "DB" + S(6) + "'a;b' ; c", 0},
      // A string open at the end of the line keeps its trailing blanks.
      {8, "  DB 'open \t ", S(9) + "DB" + S(6) + "'open \t ", 0},
      {8, "A'B: X  ", "A'B: X  ", 0},
      {8, "  A'B: X", S(9) + "A'B: X", 0},
      {8, "  EX AF,AF' ; swap  ", S(9) + "EX" + S(6) + "AF,AF' ; swap", 2},
      // The first word of a line starting with no blank stays in column 0.
      {8, "ORG 100H", "ORG" + S(6) + "100H", 0},
      {8, "1234567890 NOP", "1234567890 NOP", 0},
      // A colon label whatever follows its colons: the command is laid out
      // after it.
      {8, "LOOP:DEC B", "LOOP:" + S(4) + "DEC" + S(5) + "B", 0},
      {8, "  LOOP:DEC B", "LOOP:" + S(4) + "DEC" + S(5) + "B", 0},
      {14, "READLP1:CALL READI2C", "READLP1:" + S(7) + "CALL" + S(4) + "READI2C", 0},
      {8, "compcol:db 0", "compcol: db" + S(6) + "0", 0},
      {8, "  L1::ld a,1", "L1::" + S(5) + "ld" + S(6) + "a,1", 0},
      {8, "X:'a b' c", "X:" + S(7) + "'a b'" + S(3) + "c", 0},
      {8, "X:;c", "X:;c", 0},
      {8, "X:A:B", "X:" + S(7) + "A:B", 0},
      // A mnemonic with a colon is a command word (some assemblers read
      // the colon as the end of a statement), and in column 0 it stays.
      {8, " ei: ret", S(9) + "ei:" + S(5) + "ret", 0},
      {8, "ei: ret", "ei:" + S(6) + "ret", 0},
      {8, "  EI:RET", S(9) + "EI:RET", 0},
      {8, "  Ld:a,1 ; x", S(9) + "Ld:a,1 ; x", 0},
      {8, "  sl1:: b", S(9) + "sl1::" + S(3) + "b", 0},
      {8, "  out0: (1),a", S(9) + "out0:" + S(3) + "(1),a", 0},
      {8, "  EIX: RET", "EIX:" + S(5) + "RET", 0},
      {8, "NOP;x", "NOP;x", 0},
      {8, "  NOP;x", S(9) + "NOP;x", 0},
      {8, "L1: L2: NOP", "L1:" + S(6) + "L2:" + S(5) + "NOP", 0},
      // A line starting with `*` is not laid out; a label is never moved
      // to start a line with it.
      {8, "* comment  line  ", "* comment  line", 2},
      {8, "*X: NOP", "*X: NOP", 0},
      {8, "* it's  ", "* it's  ", 0},
      {8, "  *X: NOP", S(9) + "*X:" + S(5) + "NOP", 0},
      // As by the default rules.
      {8, "    ; indented comment   ", "    ; indented comment", 3},
      {8, "   ", "", 3},
      {8, "", "", 0},
      {8, "LOOP: ; note", "LOOP: ; note", 0},
      {8, "  ABCDEFGH X", S(9) + "ABCDEFGH X", 0},
      // A line kept whole: a backslash in an apostrophe string decides its
      // strings.
      {8, "  DB '\\',' a '  ", "  DB '\\',' a '  ", 0},
      {8, "L1: CP '\\'  ; x  ", "L1: CP '\\'  ; x  ", 0},
  };
  for (const Case& c : cases) {
    Laid laid = Lay(c.in, c.m);
    EXPECT_TRUE(laid.kept) << c.in;
    EXPECT_TRUE(laid.changes_only_blanks) << c.in;
    EXPECT_EQ(laid.text, c.out) << "M=" << c.m << " \"" << c.in << "\"";
    EXPECT_EQ(laid.trail, c.trail) << c.in;
    uint64_t trail = 0;
    bool kept = false;
    EXPECT_EQ(reference::SafeLayOut(c.in, c.m, &trail, &kept), c.out) << c.in;
    EXPECT_EQ(trail, c.trail) << c.in;
  }
}

// The tool's mnemonics are the reference's, in any case; a word that only
// looks like one is none in either.
TEST(Safe, MnemonicsAreTheReferences) {
  const std::vector<std::string>& listed = reference::Mnemonics();
  for (std::string_view mnemonic : kMnemonics) {
    EXPECT_NE(std::find(listed.begin(), listed.end(), mnemonic), listed.end()) << mnemonic;
  }
  for (const std::string& mnemonic : listed) {
    EXPECT_NE(std::find(kMnemonics.begin(), kMnemonics.end(), mnemonic), kMnemonics.end())
        << mnemonic;
    std::string lower = mnemonic, mixed = mnemonic;
    for (size_t i = 0; i < lower.size(); ++i) {
      if (lower[i] >= 'A' && lower[i] <= 'Z') lower[i] = static_cast<char>(lower[i] + 32);
      if (i % 2 == 1) mixed[i] = lower[i];
    }
    std::vector<std::string> words = {mnemonic,
                                      lower,
                                      mixed,
                                      mnemonic + "X",
                                      mnemonic + "0",
                                      mnemonic.substr(1),
                                      mnemonic.substr(0, mnemonic.size() - 1)};
    for (std::string near : {mnemonic, lower}) {
      near.back() = static_cast<char>(near.back() ^ 0x20);  // a digit to a control character
      words.push_back(near);
      near.back() = static_cast<char>(near.back() ^ 0xA0);  // to a byte past 0x7F
      words.push_back(near);
    }
    for (const std::string& word : words) {
      const Line padded = MakeLine(word);
      EXPECT_EQ(IsMnemonic(padded.chars, word.size()), reference::IsMnemonic(word))
          << "\"" << word << "\"";
    }
  }
}

// Spaces past the limit are text when they lie in a string; a line whose
// layout would put them there is refused.
TEST(Safe, SpacesInAStringPastTheLimitAreText) {
  const std::string closed = "  DB \"" + std::string(230, 'x') + "\"" + S(20);
  const std::string open = "  DB \"" + std::string(230, 'x') + S(20);
  EXPECT_TRUE(Lay(closed, 8).kept);
  EXPECT_FALSE(Lay(open, 8).kept);
  EXPECT_TRUE(Lay("  DB \"" + std::string(230, 'x'), 8).kept);
  Line out;
  uint64_t tabs = 0;
  SafeCleaned safe;
  EXPECT_FALSE(
      CleanSafeLine(MakeLine("\tDB \"" + std::string(243, 'x') + "  "), &out, &tabs, &safe));
  EXPECT_TRUE(
      CleanSafeLine(MakeLine("\tDB \"" + std::string(242, 'x') + "\"  "), &out, &tabs, &safe));
  // As read: the reader passes over the spaces past the limit, which the
  // safe rules refuse to lose from an open string.
  for (bool is_open : {true, false}) {
    SCOPED_TRACE(is_open ? "open" : "closed");
    const std::string line = "  DB '" + std::string(225, 'x') + (is_open ? "" : "'") + S(40);
    PassesRun run = RunPasses(line + "\r\n", Rules::kSafe);
    EXPECT_EQ(run.refused_line, is_open ? 1u : 0u);
    EXPECT_EQ(RunPasses(line + "\r\n").refused_line, 0u);
    EXPECT_EQ(ReferenceRun(line + "\r\n", reference::Rules::kSafe).refused_line, run.refused_line);
  }
}

// With CR LF ends, a CR alone ends a line by the rules of reading, where
// other assemblers read no line end. The safe rules keep that line and the
// one after it whole, a run of them likewise, the CR alone and nothing of
// them counted; the default rules end the line with CR LF.
TEST(Safe, LinesAroundALoneCrAreKeptWhole) {
  // Comment lines, which the layout keeps, up to a CR in the last byte of
  // the first buffer of the source and of the work file.
  std::string up_to_end;
  while (up_to_end.size() + 5 < kTextBufferSize) up_to_end += ";ab\r\n";
  up_to_end += ";" + std::string(kTextBufferSize - 2 - up_to_end.size(), 'c') + "\r";
  struct Case {
    const char* what;
    std::string bytes;
    std::string result;  // empty: refused
    uint64_t tabs, trail;
  } cases[] = {
      {"one CR alone", "\tORG\t100H\r\n\tDB 1 ;c\r\tDB 2  \r\n\tNOP\t\r\n",
       S(9) + "ORG" + S(5) + "100H\r\n\tDB 1 ;c\r\tDB 2  \r\n" + S(9) + "NOP\r\n", 4, 5},
      {"a run, labels uncounted", "A:\tNOP\rLONG_LABEL:\tNOP\rC:\tNOP\t\r\nD:\tNOP\r\n",
       "A:\tNOP\rLONG_LABEL:\tNOP\rC:\tNOP\t\r\nD:" + S(7) + "NOP\r\n", 1, 0},
      {"an empty line alone", "\rX\tY\r\n", "\rX\tY\r\n", 0, 0},
      {"two CRs", "\tA\r\r\n\tB\r\n", "\tA\r\r\n" + S(9) + "B\r\n", 1, 0},
      {"at the text's end", "\tNOP\r\n\tNOP\r", S(9) + "NOP\r\n" + S(9) + "NOP\r\n", 2, 0},
      {"before a Ctrl-Z", "\tNOP\r\x1a\tNOP\r\n", S(9) + "NOP\r\n", 1, 0},
      {"LF ends: a CR is a character", "\tNOP\nX\rY\n", S(9) + "NOP\nX\rY\n", 1, 0},
      {"at the end of a buffer", up_to_end + "Y\tZ\r\n", up_to_end + "Y\tZ\r\n", 0, 0},
      {"past 255 characters of spaces", "\tNOP\rX" + S(300) + "\r\n", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PassesRun run = RunPasses(c.bytes, Rules::kSafe);
    const ReferenceResult expected = ReferenceRun(c.bytes, reference::Rules::kSafe);
    EXPECT_EQ(run.refused_line, c.result.empty() ? 2u : 0u);
    EXPECT_EQ(expected.refused_line, run.refused_line);
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(expected.result, c.result);
    if (c.result.empty()) {
      EXPECT_EQ(run.loss, reference::Loss::kTooLong);
      EXPECT_EQ(expected.loss, reference::Loss::kTooLong);
      EXPECT_EQ(RunPasses(c.bytes).refused_line, 0u);  // spaces: no loss by default
      continue;
    }
    EXPECT_EQ(run.passes.tab_count, c.tabs);
    EXPECT_EQ(run.passes.trail_count, c.trail);
    EXPECT_EQ(expected.tab_count, c.tabs);
    EXPECT_EQ(expected.trail_count, c.trail);
    EXPECT_EQ(run.console, expected.console);
    // Formatted again, nothing changes.
    EXPECT_EQ(RunPasses(run.result, Rules::kSafe).result, run.result);
    // The default rules are the reference's, which end such a line with CR LF.
    const PassesRun by_default = RunPasses(c.bytes);
    EXPECT_EQ(by_default.result, ReferenceRun(c.bytes).result);
  }
}

// Pass 2 by the safe rules reads each line while the one before is checked:
// a line it refuses is the one it names, wherever it stands, and the lines
// before it are written as they are at the end of the text.
TEST(Safe, Pass2NamesTheLineItRefusesWhileReadingTheNext) {
  // A label of 200 characters puts the command column past 200, where an
  // instruction with long operands would lose text.
  const std::string label = std::string(200, 'A') + ":\r\n";
  const std::string refused = "\tLD\tA," + std::string(60, 'B');
  std::string past_a_buffer;
  while (past_a_buffer.size() < kTextBufferSize + 100) past_a_buffer += "\tNOP\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    uint64_t line;  // the refused line, 0 for none
  } cases[] = {
      {"the last line", label + refused + "\r\n", 2},
      {"between lines", label + refused + "\r\n\tNOP\r\n\tNOP\r\n", 2},
      {"with no line end", label + "\tNOP\r\n" + refused, 3},
      {"after lines kept whole", label + "\tNOP\r\tNOP\r\n" + refused + "\r\n", 4},
      {"past the first buffer", label + past_a_buffer + refused + "\r\n\tNOP\r\n",
       2 + past_a_buffer.size() / 6},
      {"none, past the first buffer", label + past_a_buffer, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PassesRun run = RunPasses(c.bytes, Rules::kSafe);
    const ReferenceResult expected = ReferenceRun(c.bytes, reference::Rules::kSafe);
    EXPECT_EQ(run.refused_line, c.line);
    EXPECT_EQ(expected.refused_line, c.line);
    EXPECT_EQ(run.loss, expected.loss);
    if (c.line == 0) {
      EXPECT_TRUE(run.result == expected.result);
    }
  }
}

// The check of a layout: same tokens, split at blank runs outside strings,
// and the first one in column 0 in both or in neither, but for a colon
// label moved there. It fires on every way a layout could break a line.
TEST(Safe, ChangesOnlyBlanksFailsWhereALayoutBreaksALine) {
  struct Case {
    const char* what;
    std::string line;
    std::string laid_out;
    bool keeps;
  } cases[] = {
      {"fields moved", "  LD A,B ; c  d", S(9) + "LD" + S(6) + "A,B ; c  d", true},
      {"blanks in the comment", "  NOP ; it's a", S(9) + "NOP ; it's   a", true},
      {"trailing blanks removed", "  NOP   ", S(9) + "NOP", true},
      {"a colon label moved to column 0", "  X: NOP", "X:" + S(7) + "NOP", true},
      {"a TAB for a blank", "  NOP\tA", S(9) + "NOP" + S(6) + "A", true},
      {"a blank line", " \t ", "", true},
      {"a token split", "  LD A,B", S(9) + "LD" + S(6) + "A, B", false},
      {"two tokens joined", "  LD A,B", S(9) + "LDA,B", false},
      {"a character changed", "  LD A,B", S(9) + "LD" + S(6) + "A,C", false},
      {"a token lost", "  LD A,B", S(9) + "LD", false},
      {"a token added", "  LD", S(9) + "LD A", false},
      {"everything lost", "  NOP", "", false},
      {"blanks in a string", "  DB \"a b\"", S(9) + "DB" + S(6) + "\"a  b\"", false},
      {"a TAB in a string expanded", "  DB 'a\tb'", S(9) + "DB" + S(6) + "'a      b'", false},
      {"a string's trailing blanks removed", "  DB \"a  ", S(9) + "DB" + S(6) + "\"a", false},
      {"blanks added to a string open to the end", "  DB \"a", S(9) + "DB" + S(6) + "\"a  ", false},
      {"blanks added to a string open to the end, past a block", "  DB \"" + std::string(70, 'a'),
       S(9) + "DB" + S(6) + "\"" + std::string(70, 'a') + " ", false},
      {"a colon run collapsed", "  DB '::'", S(9) + "DB" + S(6) + "': '", false},
      {"a name moved out of column 0", "START LD", S(9) + "START" + S(3) + "LD", false},
      {"a command moved into column 0", "  LD A", "LD" + S(6) + "A", false},
      {"a colon label moved out of column 0", "X: NOP", S(9) + "X:" + S(5) + "NOP", false},
      {"a quoted colon taken for a label", "  DB \"x:y\"", "DB \"x:" + S(3) + "y\"", false},
      {"a colon label going on past its colons, laid out", "READLP1:CALL READI2C",
       "READLP1:" + S(7) + "CALL    READI2C", true},
      {"a colon label going on, moved to column 0 as it is", "  X:Y NOP", "X:Y" + S(6) + "NOP",
       true},
      {"a colon label's colons glued to the next token", "  X: NOP", "X:NOP", true},
      {"a colon label going on, moved out of column 0", "X:NOP", S(9) + "X: NOP", false},
      {"a colon label going on, another label", "X:LD A", "Y: LD A", false},
      {"a colon label going on, a token split after it", "X:LD A", "X: L D A", false},
      {"a colon label going on, two tokens joined after it", "X:LD A", "X: LDA", false},
      {"a second word's colon taken for a label's", "X:A:B", "X: A: B", false},
      {"a mnemonic's colon taken for a label's", " ei: ret", "ei:" + S(6) + "ret", false},
      {"a mnemonic with its colon as a command word", " ei: ret", S(9) + "ei:     ret", true},
      {"a mnemonic's colon split from what follows", " ei:ret", S(9) + "ei: ret", false},
      {"a word starting with * moved to column 0", "  *X: NOP", "*X:" + S(6) + "NOP", false},
      {"a colon run moved to column 0", "  X:: NOP", "X::" + S(6) + "NOP", true},
      {"a line kept whole, changed", "  DB '\\','\t'", S(9) + "DB '\\','\t'", false},
      {"a line kept whole, as it is", "  DB '\\','\t'", "  DB '\\','\t'", true},
      {"a blank moved inside the tokens", "  LD A,B", S(9) + "L" + S(6) + "DA,B", false},
      {"a NUL for a blank", "  LD A", S(9) + "LD" + std::string(1, '\0') + "A", false},
      {"a NUL added to the last token", "  NOP", S(9) + "NOP" + std::string(1, '\0'), false},
      {"a NUL kept", std::string("  DB \0\t;", 8), S(9) + "DB" + S(6) + std::string(1, '\0') + " ;",
       true},
      {"as long as a block", "  LD A,B ; " + std::string(53, 'c'),
       S(9) + "LD" + S(6) + "A,B ; " + std::string(41, 'c'), false},
      {"a block once laid out", "  LD A,B ; " + std::string(41, 'c'),
       S(9) + "LD" + S(6) + "A,B ; " + std::string(41, 'c'), true},
      {"past a block once laid out", "  LD A,B ; " + std::string(42, 'c'),
       S(9) + "LD" + S(6) + "A,B ; " + std::string(42, 'c'), true},
      {"past a block, a token lost", "  LD A,B ; " + std::string(42, 'c'),
       S(9) + "LD" + S(6) + "A,B ; " + std::string(41, 'c'), false},
      {"a source of 63, laid out in 64", " A" + S(58) + "B C", S(9) + "A" + S(51) + "B C", true},
      {"a source of 63, its last token lost", " A" + S(58) + "B C", S(9) + "A" + S(52) + "B",
       false},
      {"a source of 63, a token of 2 made 1", " A" + S(58) + "B C", S(9) + "A" + S(51) + "BC",
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Keeps(c.line, c.laid_out), c.keeps) << c.what;
    EXPECT_EQ(reference::SameTokens(c.line, c.laid_out), c.keeps) << c.what;
  }
}

// The check against the plain rule, over lines and their layouts changed
// at random: a blank put in or taken out, a character replaced.
TEST(Safe, ChangesOnlyBlanksFollowsTheRule) {
  std::mt19937 rng(17);
  std::vector<std::string> lines = reference::GeneratedLines(23, 3000);
  for (const std::string& line : reference::RandomLines(24, 3000, 70)) lines.push_back(line);
  int checked = 0, kept = 0;
  for (const std::string& text : lines) {
    uint64_t count = 0;
    const std::string cleaned(reference::Cut(reference::SafeClean(reference::Cut(text), &count)));
    bool fits = false;
    std::string laid_out = reference::SafeLayOut(cleaned, 8 + rng() % 20, &count, &fits);
    if (!fits || laid_out.size() > 250) continue;
    for (int n = 0; n < 4; ++n) {
      std::string changed = laid_out;
      size_t at = changed.empty() ? 0 : rng() % changed.size();
      switch (rng() % 4) {
        case 0: changed.insert(at, 1, " \t"[rng() % 2]); break;
        case 1:
          if (!changed.empty() && (changed[at] == ' ' || changed[at] == '\t')) changed.erase(at, 1);
          break;
        case 2:
          if (!changed.empty()) changed[at] = " \t:;'\"\\Ax"[rng() % 10];
          break;
        default: break;  // the layout itself
      }
      const bool keeps = reference::SameTokens(cleaned, changed);
      ASSERT_EQ(Keeps(cleaned, changed), keeps) << "\"" << cleaned << "\" -> \"" << changed << "\"";
      ++checked;
      kept += keeps;
    }
  }
  // Both outcomes, many times.
  EXPECT_GT(kept, 10000);
  EXPECT_GT(checked - kept, 3000);
}

namespace {

// The masks and scans against the reference on one line: cleaning, survey
// and layout with label columns from the least to near the limit; each
// layout passes the check, and holds the tokens of its source line.
void ExpectFollowsTheRules(const std::string& text) {
  const Line source = MakeLine(text);
  Line cleaned;
  uint64_t tabs = 0, expected_tabs = 0;
  SafeCleaned safe;
  bool kept = CleanSafeLine(source, &cleaned, &tabs, &safe);
  const std::string expected = reference::SafeClean(reference::Cut(text), &expected_tabs);
  ASSERT_EQ(kept, !reference::SafeLosesText(expected)) << "\"" << text << "\"";
  ASSERT_EQ(tabs, expected_tabs) << "\"" << text << "\"";
  if (!kept) return;
  ASSERT_EQ(Text(cleaned), reference::Cut(expected)) << "\"" << text << "\"";

  size_t expected_start = 0, expected_length = 0;
  const bool surveyed = safe.label >= 0;
  const uint16_t start = safe.label_start, length = static_cast<uint16_t>(safe.label);
  ASSERT_EQ(surveyed, reference::SafeSurvey(Text(cleaned), &expected_start, &expected_length))
      << text;
  if (surveyed) {
    ASSERT_EQ(Text(LabelName(source, start, length)),
              Text(LabelName(cleaned, static_cast<uint16_t>(expected_start + 1),
                             static_cast<uint16_t>(expected_length))))
        << text;
    ASSERT_EQ(length, expected_length) << text;
  }

  for (uint16_t m : {8, 13, 30, 70, 120, 250}) {
    uint64_t trail = 0, expected_trail = 0;
    Line out;
    bool changes_only_blanks = false;
    bool laid = LayOutSafeLine(cleaned, m, &out, &trail, &changes_only_blanks);
    bool expected_kept = false;
    std::string expected_out =
        reference::SafeLayOut(Text(cleaned), m, &expected_trail, &expected_kept);
    ASSERT_EQ(laid, expected_kept) << "M=" << m << " \"" << Text(cleaned) << "\"";
    if (!laid) continue;
    ASSERT_EQ(Text(out), expected_out) << "M=" << m << " \"" << Text(cleaned) << "\"";
    ASSERT_EQ(trail, expected_trail) << "M=" << m << " \"" << Text(cleaned) << "\"";
    ASSERT_TRUE(changes_only_blanks) << "M=" << m << " \"" << Text(cleaned) << "\"";
    ASSERT_TRUE(reference::SameTokens(reference::Cut(text), expected_out))
        << "M=" << m << " \"" << text << "\"";
  }
}

}  // namespace

// Generated and random lines, as ExpectFollowsTheRules holds them.
TEST(Safe, LinesFollowTheRules) {
  std::vector<std::string> lines = reference::GeneratedLines(29, 5000);
  for (unsigned seed : {30, 31}) {
    for (const std::string& line : reference::RandomLines(seed, 3000, seed == 30 ? 80 : 255)) {
      lines.push_back(line);
    }
  }
  for (const std::string& text : lines) {
    SCOPED_TRACE(text);
    ExpectFollowsTheRules(text);
    if (HasFatalFailure()) return;
  }
}

// The strings of a line are found by the masks of its first block where it
// holds no backslash and, for a longer line, a comment starts in it; else
// one quote at a time over every block. Both ways by the rules, where the
// first block ends in each way a string or a comment can meet its end.
TEST(Safe, StringsFoundByTheFirstBlockFollowTheRules) {
  const std::string code = "\tDB\t'a;b',\"c'd\",AF',";  // two strings and AF'
  std::vector<std::string> lines;
  for (size_t at = 40; at <= 70; ++at) {
    const std::string head = code + std::string(at - code.size(), 'x');
    for (const std::string& tail : {
             std::string(";c 'x' \"y\""),        // a comment, quotes in it
             std::string("'open\tto\tthe end"),  // a string open past the block
             std::string("'a\tb\tc'\tNOP\t;c"),  // TABs in a string and past it
             std::string("'s'; c") + std::string(40, 'z'),
             std::string("\"q\\\"x\" ;c"),  // a backslash
             std::string("EX AF,AF' ;c"),
         }) {
      lines.push_back(head + tail);
    }
  }
  for (const std::string& text : lines) {
    SCOPED_TRACE(text);
    ExpectFollowsTheRules(text);
    if (HasFatalFailure()) return;
  }
}

// Both passes over whole texts by the safe rules, against the reference;
// formatting the result again changes nothing, and every result line holds
// the tokens of its source line.
TEST(Safe, FormattingFollowsTheRulesIsStableAndKeepsEveryToken) {
  for (unsigned seed : {41u, 42u, 43u}) {
    SCOPED_TRACE(seed);
    const std::vector<std::string> lines = reference::WithoutRefusedLines(
        reference::GeneratedLines(seed, 4000), reference::Rules::kSafe);
    const std::string bytes = reference::WriteText(lines, reference::LineEnds::kCrLf);
    const ReferenceResult expected = ReferenceRun(bytes, reference::Rules::kSafe);
    ASSERT_EQ(expected.refused_line, 0u) << expected.report;
    PassesRun once = RunPasses(bytes, Rules::kSafe);
    ASSERT_EQ(once.refused_line, 0u);
    EXPECT_EQ(once.console, expected.console);
    EXPECT_EQ(once.passes.tab_count, expected.tab_count);
    EXPECT_EQ(once.passes.trail_count, expected.trail_count);
    ASSERT_TRUE(once.result == expected.result);

    PassesRun twice = RunPasses(once.result, Rules::kSafe);
    ASSERT_EQ(twice.refused_line, 0u);
    EXPECT_TRUE(twice.result == once.result);
    const std::vector<std::string> laid_out = reference::ReadText(once.result).lines;
    ASSERT_EQ(laid_out.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(reference::SameTokens(lines[i], laid_out[i]))
          << "line " << i + 1 << ": \"" << lines[i] << "\" -> \"" << laid_out[i] << "\"";
    }
  }
}
