#include "runtime/text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "driver/test_support.h"
#include "reference/generated.h"
#include "reference/reference.h"
#include "runtime/line_testing.h"
#include "runtime/os.h"

namespace {

struct Lines {
  std::vector<std::string> lines;
  std::vector<bool> cut_text;
  std::vector<LineCut> cuts;
  std::vector<bool> lone_cr;             // the line ended at a CR alone (LoneCrsRead)
  LineEnds line_ends = LineEnds::kCrLf;  // as the reader decided them
};

// Reads a file of the given bytes the way the passes do.
Lines ReadAll(const std::string& bytes, LineEnds line_ends = LineEnds::kUndecided) {
  ScratchDir dir;
  WriteFileOrDie(dir / "in", bytes);
  static TextFile file;
  Bind(&file, dir / "in");
  Lines result;
  EXPECT_EQ(OpenForReading(&file, line_ends), 0);
  uint64_t lone_crs = LoneCrsRead(file);
  for (int guard = 0; guard < 100000; ++guard) {
    bool at_end = false;
    EXPECT_EQ(AtEnd(&file, &at_end), 0);
    if (at_end) break;
    Line line;
    EXPECT_EQ(ReadLine(&file, &line), 0);
    result.lines.emplace_back(Text(line));
    result.cut_text.push_back(LostText(CutOfLastLine(file)));
    result.cuts.push_back(CutOfLastLine(file));
    result.lone_cr.push_back(LoneCrsRead(file) != lone_crs);
    lone_crs = LoneCrsRead(file);
  }
  result.line_ends = LineEndsOf(file);
  EXPECT_EQ(CloseFile(&file), 0);
  return result;
}

std::string Name(LineEnds line_ends) {
  return line_ends == LineEnds::kLfOnly ? "LF" : "CR LF";
}

reference::LineEnds Ends(LineEnds line_ends) {
  return line_ends == LineEnds::kLfOnly ? reference::LineEnds::kLf : reference::LineEnds::kCrLf;
}

}  // namespace

TEST(TextFile, ReadLineRules) {
  const std::string k300(300, 'x');
  const std::string k255(255, 'x');
  const LineEnds kCrLf = LineEnds::kCrLf, kLfOnly = LineEnds::kLfOnly;
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
    LineEnds decided;
  } cases[] = {
      {"empty file", "", {}, kCrLf},
      {"no final line end", "A\r\nB", {"A", "B"}, kCrLf},
      {"ctrl-z ends the text",
       "A\x1A"
       "B\r\n",
       {"A"},
       kCrLf},
      {"ctrl-z after a line end", "A\r\n\x1A\r\nB\r\n", {"A"}, kCrLf},
      {"lone lf in a CR LF file is a character", "A\r\nB\nC\r\n", {"A", "B\nC"}, kCrLf},
      {"lone cr ends a line", "A\r\rB\r\n", {"A", "", "B"}, kCrLf},
      {"cr lf then empty line", "\r\n\r\n", {"", ""}, kCrLf},
      {"300 characters of spaces past 255",
       k255 + std::string(45, ' ') + "\r\nNEXT\r\n",
       {k255, "NEXT"},
       kCrLf},
      {"300 characters: the text ends there", k300 + "\r\nNEXT\r\n", {k255}, kCrLf},
      {"exactly 255", k255 + "\r\nNEXT", {k255, "NEXT"}, kCrLf},
      {"long line ends at ctrl-z",
       k300 + "\x1A"
              "B",
       {k255},
       kCrLf},
      {"lf line ends", "AB\nCD\n", {"AB", "CD"}, kLfOnly},
      {"lf file: a cr is a character", "A\nB\r\nC\n", {"A", "B\r", "C"}, kLfOnly},
      {"lf file: no final line end", "A\n\nB", {"A", "", "B"}, kLfOnly},
      {"lf file: 255 then spaces", k255 + "   \nNEXT\n", {k255, "NEXT"}, kLfOnly},
      {"cr lf file with lf lines", "A\r\nB\nC\r\n", {"A", "B\nC"}, kCrLf},
      {"nul and 8-bit bytes",
       std::string("A\0\xFF", 3) + "\r\n",
       {std::string("A\0\xFF", 3)},
       kCrLf},
  };
  for (const Case& c : cases) {
    Lines read = ReadAll(c.bytes);
    EXPECT_EQ(read.lines, c.lines) << c.name;
    EXPECT_EQ(Name(read.line_ends), Name(c.decided)) << c.name;
  }
}

TEST(TextFile, ReadLineTellsWhatItCut) {
  Lines spaces = ReadAll(std::string(255, 'x') + "     \r\n" + std::string(255, 'y') + "\r\n");
  EXPECT_EQ(spaces.cuts, (std::vector<LineCut>{LineCut::kSpaces, LineCut::kNone}));
  EXPECT_EQ(spaces.cut_text, (std::vector<bool>{false, false}));
  Lines text = ReadAll(std::string(255, 'x') + "   y\r\nz\r\n");
  EXPECT_EQ(text.cut_text, (std::vector<bool>{true}));
  EXPECT_EQ(text.cuts, (std::vector<LineCut>{LineCut::kLostText}));
}

// A line that never ends (a device, say) is given up at its first character
// that would be lost, without reading on.
TEST(TextFile, EndlessLineStopsAtTheFirstLostCharacter) {
  static TextFile file;
  Bind(&file, "/dev/zero");
  ASSERT_EQ(OpenForReading(&file, LineEnds::kUndecided), 0);
  Line line;
  ASSERT_EQ(ReadLine(&file, &line), 0);
  EXPECT_EQ(Length(line), kLineMax);
  EXPECT_EQ(CutOfLastLine(file), LineCut::kLostText);
  bool at_end = false;
  ASSERT_EQ(AtEnd(&file, &at_end), 0);
  EXPECT_TRUE(at_end);
  EXPECT_EQ(CloseFile(&file), 0);
}

TEST(TextFile, LongLineAcrossBufferRefillsIsPassedOver) {
  std::string huge(3 * kTextBufferSize + 17, ' ');
  for (const char* end : {"\r\n", "\n"}) {
    Lines result = ReadAll(std::string("A") + end + "q" + huge + end + "B" + end);
    ASSERT_EQ(result.lines.size(), 3u) << Name(result.line_ends);
    EXPECT_EQ(result.lines[1], "q" + std::string(254, ' '));
    EXPECT_EQ(result.lines[2], "B");
  }
}

// The reader's fast and slow paths against the reference, over files of
// both kinds that cross several buffer ends.
TEST(TextFile, ReadLineFollowsTheRules) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    bool lf_file = seed % 2 == 0;
    std::string bytes = seed <= 4
                            ? reference::GeneratedFile(seed, lf_file, 3 * kTextBufferSize, false)
                            : reference::GeneratedFile(seed, lf_file, 40000, true);
    if (!lf_file && seed % 4 == 1) bytes.insert(0, "\r\n");
    if (lf_file && seed % 4 == 2) bytes.insert(0, "\n");
    const reference::SourceText expected = reference::ReadText(bytes);
    // The reader gives nothing after the first line that loses text.
    size_t lost_line = 0;
    while (lost_line < expected.lines.size() && !reference::LosesText(expected.lines[lost_line])) {
      ++lost_line;
    }
    const bool lost = lost_line < expected.lines.size();
    Lines read = ReadAll(bytes);
    ASSERT_EQ(read.lines.size(), lost ? lost_line + 1 : expected.lines.size()) << "seed " << seed;
    for (size_t i = 0; i < read.lines.size(); ++i) {
      ASSERT_EQ(read.lines[i], reference::Cut(expected.lines[i]))
          << "seed " << seed << " line " << i + 1;
      ASSERT_EQ(read.cut_text[i], lost && i == lost_line) << "seed " << seed << " line " << i + 1;
      // A line that loses text ends the text: no line end is read.
      if (!(lost && i == lost_line)) {
        ASSERT_EQ(read.lone_cr[i], expected.lone_cr[i]) << "seed " << seed << " line " << i + 1;
      }
    }
    // Once a line end has been met, the kind is the one the rules decide.
    if (!lost || lost_line > 0) {
      EXPECT_EQ(read.line_ends == LineEnds::kLfOnly, expected.line_ends == reference::LineEnds::kLf)
          << "seed " << seed;
    }
  }
}

// A CR that no LF follows ends a line alone, and says so, also where the
// buffer ends between the CR and what follows it; at the text's end it does
// not.
TEST(TextFile, LoneCrIsTold) {
  // Short lines up to a CR in the buffer's last byte.
  std::string up_to_end;
  while (up_to_end.size() + 4 < kTextBufferSize) up_to_end += "ab\r\n";
  up_to_end += std::string(kTextBufferSize - 2 - up_to_end.size(), 'c') + "Z\r";
  struct Case {
    std::string bytes;
    std::vector<bool> lone;
  } cases[] = {
      {"A\rB\r\n", {true, false}}, {"A\r\n\rB", {false, true, false}}, {"A\r", {false}},
      {"A\r\x1a B", {false}},      {"A\nB\rC\n", {false, false}},  // LF ends: a CR is a character
      {up_to_end + "Y\r\n", {}},   {up_to_end + "\nY\r\n", {}},
  };
  for (const Case& c : cases) {
    const Lines read = ReadAll(c.bytes);
    const reference::SourceText expected = reference::ReadText(c.bytes);
    EXPECT_EQ(read.lone_cr, expected.lone_cr) << c.bytes.size() << " bytes";
    if (!c.lone.empty()) {
      EXPECT_EQ(read.lone_cr, c.lone) << c.bytes;
    }
  }
  const Lines at_buffer_end = ReadAll(up_to_end + "Y\r\n");
  ASSERT_GE(at_buffer_end.lone_cr.size(), 2u);
  EXPECT_TRUE(at_buffer_end.lone_cr[at_buffer_end.lone_cr.size() - 2]);
}

// What is written with a kind of line ends reads back the same with that
// kind, lines holding the other kind's line-end character included.
TEST(TextFile, WorkFileRoundTrip) {
  const std::vector<std::string> lines = {"A: NOP", "", "B\nC", "D\rE", "  F  ", "G\r"};
  for (LineEnds kind : {LineEnds::kCrLf, LineEnds::kLfOnly}) {
    // Each kind keeps the lines that hold no character of its own line end.
    std::vector<std::string> kept;
    for (const std::string& line : lines) {
      bool own =
          kind == LineEnds::kLfOnly ? line.find('\n') != line.npos : line.find('\r') != line.npos;
      if (!own) kept.push_back(line);
    }
    ScratchDir dir;
    static TextFile file;
    Bind(&file, dir / "work");
    SetLineEnds(&file, kind);
    ASSERT_EQ(CreateForWriting(&file), 0);
    for (const std::string& line : kept) ASSERT_EQ(WriteLine(&file, MakeLine(line)), 0);
    ASSERT_EQ(CloseFile(&file), 0);
    EXPECT_EQ(ReadFileOrDie(dir / "work"), reference::WriteText(kept, Ends(kind))) << Name(kind);
    EXPECT_EQ(ReadAll(ReadFileOrDie(dir / "work"), kind).lines, kept) << Name(kind);
  }
}

// Lines of the work file that are bytes long in all, with their line ends.
std::vector<std::string> LinesOfSize(size_t bytes, LineEnds kind) {
  const size_t end = kind == LineEnds::kLfOnly ? 1 : 2;
  const std::string line = "L: MOV A,B ; line of the work file";
  std::vector<std::string> lines;
  size_t left = bytes;
  while (left >= 2 * (line.size() + end)) {
    lines.push_back(line + std::to_string(lines.size() % 10));
    left -= line.size() + 1 + end;
  }
  if (left >= end) lines.push_back(std::string(left - end, 'x'));
  return lines;
}

// A work file is read back from its buffer while all of it lies there, and
// from the disk once it has outgrown the buffer; the lines are the same.
TEST(TextFile, WorkFileReadsBackFromTheBufferOrTheDisk) {
  struct Case {
    const char* name;
    size_t bytes;
    bool on_disk;
  } cases[] = {
      {"empty", 0, false},
      {"small", 4000, false},
      {"exactly one buffer", kTextBufferSize, false},
      {"one byte past the buffer", kTextBufferSize + 1, true},
      {"past the buffer", 3 * kTextBufferSize + 77, true},
  };
  for (const Case& c : cases) {
    for (LineEnds kind : {LineEnds::kCrLf, LineEnds::kLfOnly}) {
      SCOPED_TRACE(std::string(c.name) + ", " + Name(kind));
      ScratchDir dir;
      static TextFile file;
      Bind(&file, dir / "work");
      SetLineEnds(&file, kind);
      ASSERT_EQ(CreateForWriting(&file), 0);
      std::vector<std::string> lines = LinesOfSize(c.bytes, kind);
      ASSERT_EQ(reference::WriteText(lines, Ends(kind)).size(), c.bytes);
      for (const std::string& line : lines) ASSERT_EQ(WriteLine(&file, MakeLine(line)), 0);
      ASSERT_EQ(CloseToReadBack(&file), 0);
      EXPECT_EQ(ReadFileOrDie(dir / "work").empty(), !c.on_disk || c.bytes == 0);
      ASSERT_EQ(OpenForReading(&file, kind), 0);
      std::vector<std::string> read;
      for (;;) {
        bool at_end = false;
        ASSERT_EQ(AtEnd(&file, &at_end), 0);
        if (at_end) break;
        Line line;
        ASSERT_EQ(ReadLine(&file, &line), 0);
        read.emplace_back(Text(line));
      }
      EXPECT_EQ(read, lines);
      ASSERT_EQ(CloseFile(&file), 0);
      ASSERT_EQ(DeleteFile(&file), 0);
    }
  }
}

// A file writes through another's buffer only once the other has been read
// to its end, and only while it has nothing buffered of its own.
TEST(TextFile, TakesOverOnlyTheBufferOfAFileReadToItsEnd) {
  ScratchDir dir;
  WriteFileOrDie(dir / "in", "A\r\nB\r\n");
  static TextFile source, out;
  Bind(&source, dir / "in");
  Bind(&out, dir / "out");
  ASSERT_EQ(OpenForReading(&source, LineEnds::kUndecided), 0);
  ASSERT_EQ(CreateForWriting(&out), 0);
  Line line;
  ASSERT_EQ(ReadLine(&source, &line), 0);
  EXPECT_FALSE(TakeOverBuffer(&out, source));  // B is still in the buffer, unread
  ASSERT_EQ(WriteLine(&out, MakeLine("XYZXYZ")), 0);
  ASSERT_EQ(ReadLine(&source, &line), 0);
  EXPECT_EQ(Text(line), "B");
  bool at_end = false;
  ASSERT_EQ(AtEnd(&source, &at_end), 0);
  ASSERT_TRUE(at_end);
  EXPECT_FALSE(TakeOverBuffer(&out, source));  // out has a line buffered
  ASSERT_EQ(CloseFile(&out), 0);
  ASSERT_EQ(CreateForWriting(&out), 0);
  EXPECT_TRUE(TakeOverBuffer(&out, source));
  ASSERT_EQ(WriteLine(&out, MakeLine("C")), 0);
  ASSERT_EQ(CloseFile(&out), 0);
  EXPECT_EQ(ReadFileOrDie(dir / "out"), "C\r\n");
  ASSERT_EQ(CloseFile(&source), 0);
}

TEST(TextFile, WriteLinePiecesAndCrLf) {
  ScratchDir dir;
  static TextFile file;
  Bind(&file, dir / "out");
  ASSERT_EQ(CreateForWriting(&file), 0);
  Line line = MakeLine("ab\x1A");
  ASSERT_EQ(WriteLine(&file, {"n=", 0u, " ", uint16_t{65535}, " ", uint64_t{70000}, line}), 0);
  ASSERT_EQ(WriteLine(&file, {}), 0);
  std::string big(kTextBufferSize + 100, 'w');  // crosses a buffer boundary
  ASSERT_EQ(WriteLine(&file, {big}), 0);
  ASSERT_EQ(CloseFile(&file), 0);
  EXPECT_EQ(ReadFileOrDie(dir / "out"), "n=0 65535 70000ab\x1A\r\n\r\n" + big + "\r\n");
}

// POSIX permission bits and symbolic links; the Windows host's work files
// are told in driver/windows_test.cc.
#if !defined(ZAROZUV_HOST_WINDOWS)
TEST(TextFile, WorkFilesArePrivateAndNeverFollowLinks) {
  ScratchDir dir;
  static TextFile file;

  WriteFileOrDie(dir / "leftover", "old text");
  chmod((dir / "leftover").c_str(), 0644);
  Bind(&file, dir / "leftover");
  ASSERT_EQ(CreateForWriting(&file), 0);
  struct stat st;
  ASSERT_EQ(stat((dir / "leftover").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);

  // A second creation of the same name while the first holds it is refused.
  static TextFile other;
  Bind(&other, dir / "leftover");
  EXPECT_EQ(CreateForWriting(&other), os::kAccessDenied);
  ASSERT_EQ(CloseFile(&file), 0);
  ASSERT_EQ(DeleteFile(&file), 0);

  WriteFileOrDie(dir / "victim", "precious");
  ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "link").c_str()), 0);
  Bind(&file, dir / "link");
  EXPECT_NE(CreateForWriting(&file), 0);
  EXPECT_EQ(ReadFileOrDie(dir / "victim"), "precious");
}
#endif

TEST(TextFile, RenameNeverReplaces) {
  ScratchDir dir;
  WriteFileOrDie(dir / "a", "A");
  WriteFileOrDie(dir / "b", "B");
  static TextFile file;
  Bind(&file, dir / "a");
  EXPECT_EQ(RenameFile(&file, dir / "b"), os::kAccessDenied);
  EXPECT_EQ(ReadFileOrDie(dir / "b"), "B");
  EXPECT_EQ(RenameFile(&file, dir / "c"), 0);
  EXPECT_EQ(NameOf(file), dir / "c");
  EXPECT_EQ(ReadFileOrDie(dir / "c"), "A");
}

TEST(TextFile, OpenErrorsUseTheSystemNumbering) {
  ScratchDir dir;
  static TextFile file;
  struct Case {
    std::string name;
    int error;
  } cases[] = {
      {dir / "missing", os::kFileNotFound},
      {dir / "nodir/missing", os::kPathNotFound},
      {dir.path, os::kAccessDenied},  // a directory is not a source
  };
  for (const Case& c : cases) {
    Bind(&file, c.name);
    EXPECT_EQ(OpenForReading(&file, LineEnds::kUndecided), c.error) << c.name;
  }
}

// The hash of what a reader read is taken fill by fill, and that of the
// file read again in other pieces: the same bytes give the same hash
// however they are cut, and a byte changed anywhere, a byte more or a
// byte less, gives another. What the reader hashes is every byte it read,
// what follows a Ctrl-Z included.
TEST(TextFile, HashOfWhatWasReadIsTheSameHoweverCut) {
  const std::string text = reference::TaggedSource(8, 3 * kTextBufferSize + 77, "\r\n");
  StreamHash whole;
  whole.Add(text.data(), text.size());
  for (size_t piece : {size_t{1}, size_t{7}, size_t{31}, size_t{32}, size_t{33}, size_t{4096}}) {
    StreamHash cut;
    for (size_t at = 0; at < text.size(); at += piece) {
      cut.Add(text.data() + at, std::min(piece, text.size() - at));
    }
    EXPECT_TRUE(cut == whole) << "in pieces of " << piece;
  }
  for (size_t at : {size_t{0}, size_t{31}, size_t{32}, text.size() / 2, text.size() - 1}) {
    std::string changed = text;
    changed[at] ^= 1;
    StreamHash other;
    other.Add(changed.data(), changed.size());
    EXPECT_FALSE(other == whole) << "byte " << at << " changed";
  }
  for (const std::string& other_text : {text + " ", text.substr(0, text.size() - 1)}) {
    StreamHash other;
    other.Add(other_text.data(), other_text.size());
    EXPECT_FALSE(other == whole) << other_text.size() << " bytes";
  }

  ScratchDir dir;
  WriteFileOrDie(dir / "x.asm", text + "\x1A" + text);
  TextFile file;
  Bind(&file, dir / "x.asm");
  ASSERT_EQ(OpenForReading(&file, LineEnds::kUndecided), 0);
  HashWhatIsRead(&file);
  static char scratch[kTextBufferSize];
  for (bool at_end = false; !at_end;) {
    ASSERT_EQ(AtEnd(&file, &at_end), 0);
    Line line;
    if (!at_end) {
      ASSERT_EQ(ReadLine(&file, &line), 0);
    }
  }
  static TextFile dropped;
  CreateSpilling(&dropped, "");
  ASSERT_EQ(CopyPastCtrlZ(&file, &dropped), 0);
  StreamHash again;
  ASSERT_EQ(HashWhole(DescriptorOf(file), scratch, &again), 0);
  EXPECT_TRUE(HashOfRead(file) == again);
  EXPECT_EQ(again.Length(), 2 * text.size() + 1);
  CloseFile(&file);
}
