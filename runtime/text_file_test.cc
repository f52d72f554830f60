#include "runtime/text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/test_support.h"
#include "runtime/os.h"

namespace {

struct Lines {
  std::vector<std::string> lines;
  std::vector<bool> cut_text;
};

// Reads a file of the given bytes the way the passes do.
Lines ReadAll(const std::string& bytes) {
  ScratchDir dir;
  WriteFileOrDie(dir / "in", bytes);
  static TextFile file;
  Bind(&file, dir / "in");
  Lines result;
  EXPECT_EQ(OpenForReading(&file), 0);
  for (int guard = 0; guard < 1000; ++guard) {
    bool at_end = false;
    EXPECT_EQ(AtEnd(&file, &at_end), 0);
    if (at_end) break;
    Line line;
    EXPECT_EQ(ReadLine(&file, &line), 0);
    result.lines.emplace_back(Text(line));
    result.cut_text.push_back(file.cut_text);
  }
  EXPECT_EQ(CloseFile(&file), 0);
  return result;
}

}  // namespace

TEST(TextFile, ReadLineRules) {
  const std::string k300(300, 'x');
  const std::string k255(255, 'x');
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty file", "", {}},
      {"no final line end", "A\r\nB", {"A", "B"}},
      {"ctrl-z ends the text",
       "A\x1A"
       "B\r\n",
       {"A"}},
      {"ctrl-z after a line end", "A\r\n\x1A\r\nB\r\n", {"A"}},
      {"lone lf is a character", "A\nB\r\n", {"A\nB"}},
      {"lone cr ends a line", "A\r\rB\r\n", {"A", "", "B"}},
      {"cr lf then empty line", "\r\n\r\n", {"", ""}},
      {"300 characters", k300 + "\r\nNEXT\r\n", {k255, "NEXT"}},
      {"exactly 255", k255 + "\r\nNEXT", {k255, "NEXT"}},
      {"long line ends at ctrl-z",
       k300 + "\x1A"
              "B",
       {k255}},
      {"lf line ends only", "AB\nCD\n", {"AB\nCD\n"}},
      {"nul and 8-bit bytes", std::string("A\0\xFF", 3) + "\r\n", {std::string("A\0\xFF", 3)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadAll(c.bytes).lines, c.lines) << c.name;
  }
}

TEST(TextFile, ReadLineTellsWhatItCut) {
  Lines spaces = ReadAll(std::string(255, 'x') + "     \r\n");
  EXPECT_EQ(spaces.cut_text, std::vector<bool>{false});
  Lines text = ReadAll(std::string(255, 'x') + "   y\r\nz\r\n");
  EXPECT_EQ(text.cut_text, (std::vector<bool>{true, false}));
}

TEST(TextFile, LongLineAcrossBufferRefillsIsPassedOver) {
  std::string huge(3 * kTextBufferSize + 17, 'q');
  Lines result = ReadAll("A\r\n" + huge + "\r\nB\r\n");
  ASSERT_EQ(result.lines.size(), 3u);
  EXPECT_EQ(result.lines[1], std::string(255, 'q'));
  EXPECT_EQ(result.lines[2], "B");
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

TEST(TextFile, RenameNeverReplaces) {
  ScratchDir dir;
  WriteFileOrDie(dir / "a", "A");
  WriteFileOrDie(dir / "b", "B");
  static TextFile file;
  Bind(&file, dir / "a");
  EXPECT_EQ(RenameFile(&file, dir / "b"), os::kAccessDenied);
  EXPECT_EQ(ReadFileOrDie(dir / "b"), "B");
  EXPECT_EQ(RenameFile(&file, dir / "c"), 0);
  EXPECT_EQ(file.name, dir / "c");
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
    EXPECT_EQ(OpenForReading(&file), c.error) << c.name;
  }
}

TEST(TextFile, ErrnoTable) {
  struct Case {
    int err;
    int error;
  } cases[] = {
      {ENOENT, 2},  {ENOTDIR, 3},  {EMFILE, 4},  {ENFILE, 4}, {EACCES, 5},
      {EPERM, 5},   {EEXIST, 5},   {EISDIR, 5},  {EXDEV, 17}, {ENOSPC, 101},
      {EFBIG, 101}, {EDQUOT, 101}, {EROFS, 150}, {EIO, 162},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(os::ErrorFromErrno(c.err), c.error) << "errno " << c.err;
  }
}
