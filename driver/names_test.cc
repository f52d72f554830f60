// The names a run splits and makes.
#include "driver/names.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

TEST(Names, SplitPathAndTheNamesMadeOfIt) {
  struct Case {
    const char* path;
    const char* directory;
    const char* name;
    const char* extension;
  } cases[] = {
      {"X.ASM", "", "X", ".ASM"},
      // Only "/" separates folders.
      {"SRC\\X.ASM", "", "SRC\\X", ".ASM"},
      {"C:X.ASM", "", "C:X", ".ASM"},
      {"v1.2:notes", "", "v1", ".2:notes"},
      {"a:b/c\\d.e", "a:b/", "c\\d", ".e"},
      {"./X.ASM", "./", "X", ".ASM"},
      {"/home/u/src/X.ASM", "/home/u/src/", "X", ".ASM"},
      {"a.dir/X", "a.dir/", "X", ""},
      {"A.B.ASM", "", "A.B", ".ASM"},
      {"v1.2.asm", "", "v1.2", ".asm"},
      {"LONGNAME123.ASM", "", "LONGNAME123", ".ASM"},
      {"X.EXTENSION", "", "X", ".EXTENSION"},
      {"X.", "", "X", "."},
      {".hidden.asm", "", ".hidden", ".asm"},
      {".hidden", "", ".hidden", ""},
      {"src/.hidden", "src/", ".hidden", ""},
      {"a.dir/.b.c.d", "a.dir/", ".b.c", ".d"},
      {"src/", "src/", "", ""},
  };
  for (const Case& c : cases) {
    // Windows reads "\" and ":" as separators: its rows are in
    // driver/windows_test.cc.
    if (os::kPathSeparators.size() > 1 &&
        std::string_view(c.path).find_first_of("\\:") != std::string_view::npos) {
      continue;
    }
    PathParts parts = SplitPath(c.path);
    EXPECT_EQ(parts.directory, c.directory) << c.path;
    EXPECT_EQ(parts.name, c.name) << c.path;
    EXPECT_EQ(parts.extension, c.extension) << c.path;
  }
  std::string deep = std::string(100, 'd') + "/X.ASM";
  EXPECT_EQ(BackupName(deep), std::string(100, 'd') + "/X.BAK");
  EXPECT_EQ(BackupName("a.dir/.hidden.asm"), "a.dir/.hidden.BAK");
  EXPECT_EQ(WaitingName("src/X.ASM"), "src/.X.ASM.zarozuv-new");
  EXPECT_EQ(WaitingName("X"), ".X.zarozuv-new");
}
