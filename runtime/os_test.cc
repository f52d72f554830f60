#include "runtime/os.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "driver/test_support.h"

TEST(Os, ErrnoTable) {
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

// Names in one folder lie on one mount; a name under /proc lies on another,
// which an emulator (qemu-user) must not hide either. A folder that is not
// there is an error.
TEST(Os, OnOneMount) {
  ScratchDir dir;
  bool same = false;
  ASSERT_EQ(os::OnOneMount((dir / "a").c_str(), (dir / "b").c_str(), &same), 0);
  EXPECT_TRUE(same);
  struct stat st;
  if (stat("/proc/self", &st) != 0) GTEST_SKIP() << "there is no /proc";
  ASSERT_EQ(os::OnOneMount("/proc/self/x", (dir / "b").c_str(), &same), 0);
  EXPECT_FALSE(same);
  EXPECT_NE(os::OnOneMount((dir / "missing/a").c_str(), (dir / "b").c_str(), &same), 0);
}
