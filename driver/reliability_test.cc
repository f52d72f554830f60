// End-to-end runs of the program under conditions that break a run: a full
// disk, a standard output that cannot be written, a target on another
// filesystem, mount or btrfs subvolume or one that cannot be replaced, a
// keyboard interrupt, a kill at any system call of any form that puts
// results in place, hostile bytes, an endless line, sources and out_files
// that are not regular files, a shell pattern of many files, names that
// used to share a backup, work files left by another user, competing runs
// in one folder or over one source or backup, and names that change while
// a run is stopped. However a run ends, the user's text must be whole on
// disk: in the source, in its backup or in ZAROZUV.TM1, and no one but the
// user may read it there before it has taken its name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/run_state.h"
#include "driver/test_support.h"
#include "reference/generated.h"
#include "reference/reference.h"
#include "runtime/text_file.h"

namespace {

using reference::TaggedSource;

struct stat StatOrDie(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
  return st;
}

unsigned ModeOf(const std::string& path) {
  return static_cast<unsigned>(StatOrDie(path).st_mode & 07777);
}

// prefix followed by n in decimal.
std::string Numbered(const char* prefix, size_t n) {
  std::string text = prefix;
  text += std::to_string(n);
  return text;
}

// The output ends with the one failure report of error, its operation code
// matching the regex operation.
::testing::AssertionResult EndsWithReport(const std::string& output, int error,
                                          const std::string& operation = "[0-9A-F]{4}") {
  char number[16];
  std::snprintf(number, sizeof number, "%03d", error);
  std::regex report("Runtime error " + std::string(number) + " at (" + operation +
                    "):[0-9A-F]{4}\\.\r\n$");
  size_t first = output.find("Runtime error");
  if (std::regex_search(output, report) && output.find("Runtime error", first + 1) == output.npos) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "expected one report of error " << number << " at "
                                       << operation << ":XXXX ending the output:\n"
                                       << output;
}

// Waits until the file at path holds some bytes. False when the child ended
// first or a minute passed.
bool WaitUntilGrown(pid_t pid, const std::string& path) {
  for (int i = 0; i < 60000; ++i) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return true;
    if (HasEnded(pid)) return false;
    struct timespec pause = {0, 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

// Splits text into lines by the source format's rules (reference/reference.h).
std::vector<std::string> TextLines(const std::string& bytes) {
  return reference::ReadText(bytes).lines;
}

// What must survive formatting of each source line: its characters other
// than spaces and TABs, with every run of colons before the first semicolon
// cut to one colon.
std::vector<std::string> SourceMarks(const std::string& source) {
  std::vector<std::string> marks;
  for (const std::string& line : TextLines(source)) {
    std::string kept;
    bool in_code = true;
    for (size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (c == ';') in_code = false;
      if (c == ':' && in_code) {
        while (i + 1 < line.size() && line[i + 1] == ':') ++i;
      }
      if (c != ' ' && c != '\t') kept += c;
    }
    marks.push_back(kept);
  }
  return marks;
}

// The characters other than spaces of each result line.
std::vector<std::string> ResultMarks(const std::string& result) {
  std::vector<std::string> marks;
  for (const std::string& line : TextLines(result)) {
    std::string kept;
    for (char c : line) {
      if (c != ' ') kept += c;
    }
    marks.push_back(kept);
  }
  return marks;
}

// Printable form of bytes for failure messages.
std::string Shown(const std::string& bytes, size_t max = 120) {
  std::string shown;
  for (size_t i = 0; i < bytes.size() && i < max; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    }
  }
  if (bytes.size() > max) shown += Numbered("... (", bytes.size()) + " bytes)";
  return shown;
}

}  // namespace

// RLIMIT_FSIZE in the child stands for a full disk: once the work file or
// the result reaches the limit a write stores fewer bytes. The run ends with
// error 101 before anything is renamed, so the source is exactly as it was.
TEST(Reliability, DiskFullLeavesTheSourceAsItWas) {
  struct Size {
    const char* name;
    size_t bytes;
  };
  // A small source fits in one buffer (the write that fails is the one at
  // closing); a large one fails in the middle of a pass.
  const Size sizes[] = {{"small source", kTextBufferSize / 32},
                        {"large source", 8 * kTextBufferSize}};
  for (const Size& size : sizes) {
    const std::string source = TaggedSource(1, size.bytes, "\r\n", false);
    const std::string formatted = OneFileResult(source);
    ASSERT_GT(formatted.size(), source.size() + 2) << size.name;
    struct Stage {
      const char* name;
      long limit;
    };
    // The work file is exactly as long as the source (no TABs, no colon runs).
    const Stage stages[] = {
        {"while writing the work file", static_cast<long>(source.size() / 2)},
        {"while writing the result", static_cast<long>((source.size() + formatted.size()) / 2)},
    };
    for (const Stage& stage : stages) {
      for (bool in_place : {true, false}) {
        SCOPED_TRACE(std::string(size.name) + ", disk full " + stage.name +
                     (in_place ? ", in place" : ", out_file over an existing file"));
        ScratchDir dir;
        WriteFileOrDie(dir / "X.ASM", source);
        const std::string previous = "previous result\r\n";
        std::vector<std::string> args = {"X.ASM"};
        if (!in_place) {
          WriteFileOrDie(dir / "OUT.ASM", previous);
          args.push_back("OUT.ASM");
        }
        RunOptions options;
        options.file_size_limit = stage.limit;
        RunResult run = RunProgram(dir.path, args, options);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exit_code, 101) << run.output;
        EXPECT_TRUE(EndsWithReport(run.output, 101, "0006|0007"));
        EXPECT_EQ(ReadFileOrDie(dir / "X.ASM"), source) << "the source was changed";
        EXPECT_FALSE(FileExists(dir / "X.BAK"));
        if (in_place) {
          EXPECT_FALSE(FileExists(dir / "OUT.ASM"));
        } else {
          EXPECT_EQ(ReadFileOrDie(dir / "OUT.ASM"), previous) << "the old out_file was changed";
        }
      }
    }
  }
}

// A line that is refused is refused before anything is written, also when
// the lines before it fill the work file's buffer exactly: the buffer goes
// out only once a line runs past its end. With no room on the disk at all,
// the run ends with the refusal, not with a write error.
TEST(Reliability, RefusalAfterAFullBufferComesBeforeAnyWrite) {
  std::string source;
  const std::string filler = "        NOP ; filler";  // no TAB: cleaned, it stays as long
  while (kTextBufferSize - source.size() >= 2 * (filler.size() + 2)) source += filler + "\r\n";
  source += std::string(kTextBufferSize - source.size() - 2, 'x') + "\r\n";
  ASSERT_EQ(source.size(), kTextBufferSize);
  const size_t lines = static_cast<size_t>(std::count(source.begin(), source.end(), '\n'));
  source += std::string(300, 'a') + "\r\n";
  ScratchDir dir;
  WriteFileOrDie(dir / "X.ASM", source);
  RunOptions options;
  options.file_size_limit = 1000;
  RunResult run = RunProgram(dir.path, {"X.ASM"}, options);
  EXPECT_EQ(run.exit_code, 2) << run.output;
  EXPECT_NE(run.output.find("Error in line " + std::to_string(lines + 1) +
                            " : longer than 255 characters\r\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"X.ASM"});
  EXPECT_EQ(ReadFileOrDie(dir / "X.ASM"), source);
}

// Standard output that refuses the first banner line: full (/dev/full) or a
// pipe nobody reads. The run must not be killed by SIGPIPE; it ends with the
// error of that write before it has touched any file. The report itself
// cannot be seen, as it goes to the same standard output.
TEST(Reliability, UnwritableStandardOutputFailsBeforeTouchingFiles) {
  struct Case {
    const char* name;
    const char* stdout_path;
    bool closed_pipe;
    int error;
  };
  const Case cases[] = {
      {"standard output on /dev/full", "/dev/full", false, 101},
      {"standard output a pipe without a reader", "", true, 160},
  };
  const std::string source = TaggedSource(1, 4000, "\r\n");
  for (const Case& c : cases) {
    for (bool in_place : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (in_place ? ", in place" : ", out_file"));
      ScratchDir dir;
      WriteFileOrDie(dir / "X.ASM", source);
      std::vector<std::string> args = {"X.ASM"};
      if (!in_place) args.push_back("OUT.ASM");
      RunOptions options;
      options.stdout_path = c.stdout_path;
      options.close_stdout_pipe = c.closed_pipe;
      RunResult run = RunProgram(dir.path, args, options);
      EXPECT_EQ(run.signal, 0) << "killed by signal " << run.signal;
      EXPECT_EQ(run.exit_code, c.error);
      EXPECT_EQ(ReadFileOrDie(dir / "X.ASM"), source) << "the source was changed";
      EXPECT_FALSE(FileExists(dir / "X.BAK"));
      EXPECT_FALSE(FileExists(dir / "OUT.ASM"));
    }
  }
}

namespace {

// Two folders on either side of a boundary that a rename cannot cross: a
// run starts in here, which names there as there_named. What a row set up
// is undone when the object goes, before its folders are removed.
struct Sides {
  Sides() = default;
  Sides(const Sides&) = delete;
  Sides& operator=(const Sides&) = delete;
  ~Sides() {
    for (auto undo = undoing.rbegin(); undo != undoing.rend(); ++undo) (*undo)();
  }

  ScratchDir base;                        // under the system's temporary folder
  std::unique_ptr<ScratchDir> elsewhere;  // a second scratch folder, where a row needs one
  std::string here, there, there_named;
  std::vector<std::function<void()>> undoing;
};

// A row of the table of boundaries: it sets up the two sides and returns
// "", or why it cannot here.
struct Boundary {
  const char* name;
  std::string (*set_up)(Sides*);
  bool one_device;  // the two sides share a device number (st_dev)
};

// A row prints as its name, which ctest then gives the row's test.
void PrintTo(const Boundary& boundary, std::ostream* out) {
  *out << boundary.name;
}

// A folder on /dev/shm, a tmpfs, from the scratch folder: two filesystems.
std::string OnAnotherFilesystem(Sides* sides) {
  struct stat shm, here;
  if (stat("/dev/shm", &shm) != 0 || !S_ISDIR(shm.st_mode)) return "there is no /dev/shm folder";
  if (stat(sides->base.path.c_str(), &here) != 0) return "cannot stat " + sides->base.path;
  if (shm.st_dev == here.st_dev) {
    return "/dev/shm and " + sides->base.path + " are on one filesystem";
  }
  try {
    sides->elsewhere = std::make_unique<ScratchDir>("/dev/shm");
  } catch (const std::runtime_error&) {
    return "cannot make a folder under /dev/shm";
  }
  sides->here = sides->base.path;
  sides->there = sides->there_named = sides->elsewhere->path;
  return "";
}

// A second scratch folder bind-mounted on MNT, beside the folder HERE: one
// filesystem and one device number, but two mounts. Needs root.
std::string OnABindMount(Sides* sides) {
  if (geteuid() != 0) return "a bind mount needs root";
  sides->elsewhere = std::make_unique<ScratchDir>();
  sides->here = sides->base / "HERE";
  sides->there = sides->base / "MNT";
  sides->there_named = "../MNT";
  if (mkdir(sides->here.c_str(), 0755) != 0 || mkdir(sides->there.c_str(), 0755) != 0) {
    return "cannot make the folders: " + std::string(std::strerror(errno));
  }
  if (mount(sides->elsewhere->path.c_str(), sides->there.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return "mount --bind refused: " + std::string(std::strerror(errno));
  }
  sides->undoing.push_back([mnt = sides->there] {
    if (umount2(mnt.c_str(), MNT_DETACH) != 0) {
      ADD_FAILURE() << "cannot unmount " << mnt << ": " << std::strerror(errno);
    }
  });
  return "";
}

// A btrfs filesystem in an image file on a loop device, mounted on MNT, with
// the subvolumes sv1 and sv2: one mount, but a device number for each
// subvolume. Needs root, loop devices and btrfs-progs; it is unmounted and
// the loop device detached again, whatever the test did.
std::string OnAnotherBtrfsSubvolume(Sides* sides) {
  if (geteuid() != 0) return "a loop mount needs root";
  const std::string mkfs = FindProgram("mkfs.btrfs"), btrfs = FindProgram("btrfs"),
                    losetup = FindProgram("losetup");
  if (mkfs.empty() || btrfs.empty() || losetup.empty()) {
    return "needs mkfs.btrfs, btrfs and losetup (Debian: btrfs-progs, mount)";
  }
  const std::string image = sides->base / "btrfs.img";
  WriteFileOrDie(image, "");
  if (truncate(image.c_str(), 128 << 20) != 0) {
    return "cannot make the image: " + std::string(std::strerror(errno));
  }
  RunOptions options;
  options.program = mkfs;
  RunResult made = RunProgram(sides->base.path, {"-q", "-f", image}, options);
  if (made.exit_code != 0) return "mkfs.btrfs failed: " + made.error_output;
  options.program = losetup;
  RunResult loop = RunProgram(sides->base.path, {"--find", "--show", image}, options);
  if (loop.exit_code != 0) return "no loop device: " + loop.error_output;
  const std::string device = loop.output.substr(0, loop.output.find('\n'));
  sides->undoing.push_back([losetup, device] {
    RunOptions detach;
    detach.program = losetup;
    RunResult detached = RunProgram("/", {"--detach", device}, detach);
    EXPECT_EQ(detached.exit_code, 0) << "cannot detach " << device << ": " << detached.error_output;
  });
  const std::string mnt = sides->base / "MNT";
  mkdir(mnt.c_str(), 0755);
  if (mount(device.c_str(), mnt.c_str(), "btrfs", 0, nullptr) != 0) {
    return "cannot mount btrfs: " + std::string(std::strerror(errno));
  }
  sides->undoing.push_back([mnt] {
    if (umount2(mnt.c_str(), 0) != 0 && umount2(mnt.c_str(), MNT_DETACH) != 0) {
      ADD_FAILURE() << "cannot unmount " << mnt << ": " << std::strerror(errno);
    }
  });
  options.program = btrfs;
  for (const char* subvolume : {"sv1", "sv2"}) {
    RunResult made_subvolume = RunProgram(mnt, {"subvolume", "create", subvolume}, options);
    if (made_subvolume.exit_code != 0) {
      ADD_FAILURE() << "btrfs subvolume create " << subvolume << ": "
                    << made_subvolume.error_output;
      return "no subvolumes";
    }
  }
  sides->here = mnt + "/sv1";
  sides->there = mnt + "/sv2";
  sides->there_named = "../sv2";
  return "";
}

class ReliabilityAcrossMounts : public ::testing::TestWithParam<Boundary> {};

}  // namespace

// A target across the boundary from the folder of the run (another
// filesystem, another mount of one filesystem, another btrfs subvolume)
// cannot be reached by the final rename: the run ends with error 17 before
// the source is renamed to its backup or an existing out_file deleted, the
// work file gone and the result whole in ZAROZUV.TM1. That result takes the
// permission bits and owner of the source only once it has its name, so it
// stays this user's alone, though others may read its source. Within one
// side the run goes through. The posix host tells two mounts of one
// filesystem apart only at that rename: it fails there with error 17, the
// source's text whole under its name or its backup's, the result whole.
TEST_P(ReliabilityAcrossMounts, NothingIsRenamedOrDeletedAndTheResultIsWhole) {
  const Boundary& boundary = GetParam();
  Sides sides;
  if (std::string why = boundary.set_up(&sides); !why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(StatOrDie(sides.here).st_dev == StatOrDie(sides.there).st_dev, boundary.one_device)
      << (boundary.one_device ? "the two sides should share the device number"
                              : "the two sides should differ in the device number");
  const bool told_first = !(kPosixHost && boundary.one_device);
  const std::string source = TaggedSource(2, 2 * kTextBufferSize, "\r\n");
  const std::string formatted = OneFileResult(source);
  const std::string previous = "previous result\r\n";
  const std::string result = sides.here + "/" + kResultFileName;
  ASSERT_EQ(chmod(sides.here.c_str(), 0755), 0);
  // In place, OUT.ASM stands by there.
  struct Case {
    const char* name;
    bool in_place;
    bool out_file_exists;
  } cases[] = {
      {"in place, the source there", true, true},
      {"to an out_file there, over an existing one", false, true},
      {"to an out_file there that does not exist yet", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source_path = (c.in_place ? sides.there : sides.here) + "/X.ASM";
    const std::string out_file = sides.there + "/OUT.ASM";
    WriteFileOrDie(source_path, source);
    ASSERT_EQ(chmod(source_path.c_str(), 0644), 0);
    // Others may read the source, and as root it is another user's.
    if (geteuid() == 0) {
      ASSERT_EQ(chown(source_path.c_str(), 12345, 12346), 0);
    }
    if (c.out_file_exists) WriteFileOrDie(out_file, previous);
    std::vector<std::string> args = {c.in_place ? sides.there_named + "/X.ASM" : "X.ASM"};
    if (!c.in_place) args.push_back(sides.there_named + "/OUT.ASM");

    RunResult run = RunProgram(sides.here, args);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_code, 17) << run.output;
    EXPECT_TRUE(EndsWithReport(run.output, 17, "0009"));
    EXPECT_FALSE(FileExists(sides.here + "/" + kWorkFileName));
    EXPECT_TRUE(FileExists(result) && ReadFileOrDie(result) == formatted)
        << "the result is not whole in " << kResultFileName;
    if (FileExists(result)) {
      struct stat st = StatOrDie(result);
      EXPECT_EQ(st.st_mode & 07777, 0600u) << "mode " << std::oct << (st.st_mode & 07777);
      EXPECT_EQ(st.st_uid, geteuid());
      EXPECT_EQ(st.st_gid, getegid());
    }
    if (told_first) {
      EXPECT_TRUE(FileExists(source_path) && ReadFileOrDie(source_path) == source)
          << "the source was moved or changed";
      if (c.out_file_exists) {
        EXPECT_TRUE(FileExists(out_file) && ReadFileOrDie(out_file) == previous)
            << "the old out_file was deleted or changed";
      }
      // No backup, no new out_file, nothing else on either side.
      std::vector<std::string> here = {kResultFileName}, there;
      if (c.out_file_exists) there.push_back("OUT.ASM");
      if (c.in_place) there.push_back("X.ASM");
      if (!c.in_place) here.insert(here.begin(), "X.ASM");
      EXPECT_EQ(ListDir(sides.here), here);
      EXPECT_EQ(ListDir(sides.there), there);
    } else {
      const std::string backup = sides.there + "/X.BAK";
      EXPECT_TRUE(ReadFileOrDie(FileExists(source_path) ? source_path : backup) == source)
          << "the source's text is in neither its name nor its backup";
    }
    for (const std::string& folder : {sides.here, sides.there}) {
      for (const std::string& name : ListDir(folder)) std::filesystem::remove(folder + "/" + name);
    }
  }
  for (const std::string& side : {sides.here, sides.there}) {
    SCOPED_TRACE("within " + side);
    WriteFileOrDie(side + "/X.ASM", source);
    RunResult run = RunProgram(side, {"X.ASM"});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(ListDir(side), (std::vector<std::string>{"X.ASM", "X.BAK"}));
    EXPECT_TRUE(ReadFileOrDie(side + "/X.ASM") == formatted) << "X.ASM does not hold the result";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, ReliabilityAcrossMounts,
    ::testing::Values(Boundary{"AnotherFilesystem", OnAnotherFilesystem, false},
                      Boundary{"BindMountOfOneFilesystem", OnABindMount, true},
                      Boundary{"AnotherBtrfsSubvolume", OnAnotherBtrfsSubvolume, false}));

namespace {

// Keeps one file or folder from being changed while it lives: the immutable
// flag for root (which ignores permission bits), no write permission for
// anyone else. The flag is always taken off again.
class Unchangeable {
 public:
  Unchangeable() = default;
  Unchangeable(const Unchangeable&) = delete;
  Unchangeable& operator=(const Unchangeable&) = delete;
  ~Unchangeable() {
    if (flagged_.empty()) return;
    int fd = open(flagged_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
        ADD_FAILURE() << "cannot take the immutable flag off " << flagged_ << ": "
                      << std::strerror(errno);
      }
    }
    if (fd >= 0) close(fd);
  }

  // Returns why the path could not be made unchangeable, or "".
  std::string Apply(const std::string& path) {
    if (geteuid() != 0) {
      struct stat st;
      if (stat(path.c_str(), &st) != 0) return "cannot stat " + path;
      if (chmod(path.c_str(), S_ISDIR(st.st_mode) ? 0555 : 0444) != 0) {
        return "cannot chmod " + path + ": " + std::strerror(errno);
      }
      return "";
    }
    // As chattr +i does.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "cannot open " + path + ": " + std::strerror(errno);
    int flags = 0;
    std::string why;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
      why = "the filesystem keeps no file flags: " + std::string(std::strerror(errno));
    } else {
      flags |= FS_IMMUTABLE_FL;
      if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
        why = "chattr +i refused: " + std::string(std::strerror(errno));
      } else {
        flagged_ = path;
      }
    }
    close(fd);
    return why;
  }

 private:
  std::string flagged_;
};

}  // namespace

// A name the result (or the backup) must take is held by a file that cannot
// be replaced or moved: the run ends with error 5 at the rename, the
// protected file is unchanged and the result is whole in ZAROZUV.TM1.
TEST(Reliability, UnreplaceableTargetEndsWithAccessDenied) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* existing;  // a file there before the run, or ""
    const char* protect;   // what is made unchangeable
    const char* protect_if_not_root;
  };
  const Case cases[] = {
      {"existing out_file", {"D/X.ASM", "OUT.ASM"}, "OUT.ASM", "OUT.ASM", "OUT.ASM"},
      {"existing backup, in place", {"D/X.ASM"}, "D/X.BAK", "D/X.BAK", "D/X.BAK"},
      // A read-only file can still be renamed by its owner; its folder can't.
      {"source that cannot be moved to its backup, in place", {"D/X.ASM"}, "", "D/X.ASM", "D"},
  };
  const std::string source = TaggedSource(3, 10000, "\r\n");
  const std::string formatted = OneFileResult(source);
  const std::string old_text = "text that must survive\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::filesystem::create_directory(dir / "D");
    WriteFileOrDie(dir / "D/X.ASM", source);
    if (*c.existing) WriteFileOrDie(dir / c.existing, old_text);
    Unchangeable guard;
    std::string why = guard.Apply(dir / (geteuid() == 0 ? c.protect : c.protect_if_not_root));
    if (!why.empty()) GTEST_SKIP() << why;

    RunResult run = RunProgram(dir.path, c.args);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_code, 5) << run.output;
    EXPECT_TRUE(EndsWithReport(run.output, 5, "0009"));
    EXPECT_EQ(ReadFileOrDie(dir / "D/X.ASM"), source) << "the source was changed";
    if (*c.existing) {
      ASSERT_TRUE(FileExists(dir / c.existing));
      EXPECT_EQ(ReadFileOrDie(dir / c.existing), old_text) << "the protected file was changed";
    }
    if (std::string(c.existing) != "D/X.BAK") {
      EXPECT_FALSE(FileExists(dir / "D/X.BAK"));
    }
    EXPECT_FALSE(FileExists(dir / kWorkFileName));
    ASSERT_TRUE(FileExists(dir / kResultFileName));
    EXPECT_EQ(ReadFileOrDie(dir / kResultFileName), formatted) << "the result is not whole";
    EXPECT_EQ(ModeOf(dir / kResultFileName), 0600u) << "the unsaved result is not private";
  }
}

// Ctrl-C in the middle of a large file, in either pass, ends the run at once
// with exit code 255 and no failure report; nothing has been renamed yet.
TEST(Reliability, InterruptEndsTheRunAndKeepsTheSource) {
  // About 50 MB: a block of distinct lines, repeated.
  const std::string block = TaggedSource(4, 1 << 20, "\r\n");
  std::string source;
  source.reserve(block.size() * 50);
  for (int i = 0; i < 50; ++i) source += block;

  struct Case {
    const char* name;
    const char* growing;  // the file being written in that pass
  };
  const Case cases[] = {{"during pass 1", kWorkFileName}, {"during pass 2", kResultFileName}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFileOrDie(dir / "X.ASM", source);
    Child child = Start(dir.path, {"X.ASM"});
    bool grown = WaitUntilGrown(child.pid, dir / c.growing);
    if (grown) kill(child.pid, SIGINT);
    RunResult run = Collect(&child);
    ASSERT_TRUE(grown) << c.growing << " never grew while the run lasted; exit code "
                       << run.exit_code << ", output:\n"
                       << run.output;
    EXPECT_EQ(run.signal, 0) << "killed by signal " << run.signal;
    EXPECT_EQ(run.exit_code, 255) << run.output;
    EXPECT_EQ(run.output.find("Runtime error"), std::string::npos) << run.output;
    EXPECT_TRUE(ReadFileOrDie(dir / "X.ASM") == source) << "the source was changed";
    EXPECT_FALSE(FileExists(dir / "X.BAK"));
  }
}

// Where a folder has no unnamed files (FUSE here, as NFS and CIFS), a work
// file has a fresh name .zarozuv-XXXXXX from its making to its removal at
// once. An interrupt, a termination or a hang-up coming there removes it
// before the run ends, in each form that makes work files; a kill -9
// leaves it, and the next run that needs a work file there removes it,
// but not such a name that a live run holds (locked), nor one with text
// in it. Needs root, bindfs and strace.
TEST(Reliability, NamedWorkFilesGoWithASignalOrWithTheNextRun) {
  TestMount fuse;
  MountFuse(&fuse);
  if (fuse.path.empty()) GTEST_SKIP() << fuse.why_not;
  if (UnderStrace({}).program.empty()) GTEST_SKIP() << "needs strace, and no emulator";
  const std::string big = TaggedSource(16, 2 * kTextBufferSize, "\r\n");
  struct Form {
    const char* name;
    std::vector<std::string> args;
    bool in_place;  // the work file goes beside the file, else to TMPDIR
    int exit_code;  // of a run to its end
  } forms[] = {
      {"--check", {"--check", "big.asm"}, false, 1},
      {"-", {"-"}, false, 0},
      {"--in-place", {"--in-place", "big.asm"}, true, 0},
  };
  struct Signal {
    const char* name;
    int exit_code;  // -1: it cannot be caught
  } signals[] = {{"SIGINT", 255}, {"SIGTERM", 143}, {"SIGHUP", 129}, {"SIGKILL", -1}};
  auto fresh_names = [](const std::string& folder) {
    std::vector<std::string> names = ListDir(folder);
    std::erase_if(names, [](const std::string& name) { return name.rfind(".zarozuv-", 0) != 0; });
    return names;
  };
  for (const Form& form : forms) {
    for (const Signal& signal : signals) {
      SCOPED_TRACE(std::string(form.name) + ", " + signal.name);
      ScratchDir work(fuse.path), home;
      const std::string& folder = form.in_place ? work.path : home.path;
      WriteFileOrDie(folder + "/big.asm", big);
      // The signal comes as the fresh name is about to be removed: the
      // first removal of a name in each of these runs.
      RunOptions options = UnderStrace(
          {"-e", "trace=unlink,unlinkat", "-e",
           "inject=unlink,unlinkat:error=EINTR:signal=" + std::string(signal.name) + ":when=1"});
      options.tmpdir = work.path;
      if (form.args[0] == "-") options.stdin_path = folder + "/big.asm";
      RunResult run = RunProgram(folder, form.args, options);
      EXPECT_TRUE(ReadFileOrDie(folder + "/big.asm") == big);
      if (signal.exit_code >= 0) {
        EXPECT_EQ(run.exit_code, signal.exit_code) << run.error_output;
        EXPECT_EQ(fresh_names(work.path), std::vector<std::string>{});
        continue;
      }
      EXPECT_TRUE(run.signal == SIGKILL || run.exit_code == 128 + SIGKILL) << run.exit_code;
      ASSERT_EQ(fresh_names(work.path).size(), 1u) << "the kill came elsewhere";
      WriteFileOrDie(work / ".zarozuv-Held00", "");
      WriteFileOrDie(work / ".zarozuv-Text00", "not a work file of a run");
      const int held = open((work / ".zarozuv-Held00").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
      RunOptions again;
      again.tmpdir = work.path;
      again.stdin_path = options.stdin_path;
      RunResult next = RunProgram(folder, form.args, again);
      close(held);
      EXPECT_EQ(next.exit_code, form.exit_code) << next.error_output;
      EXPECT_EQ(fresh_names(work.path),
                (std::vector<std::string>{".zarozuv-Held00", ".zarozuv-Text00"}));
    }
  }
}

// Under an exhausted descriptor limit a run of the newer forms says what it
// could not open or make, and no message sends the user to another TMPDIR,
// which would not help; every file is whole.
TEST(Reliability, ExhaustedDescriptorsAreNoCaseForAnotherTmpdir) {
  if (ZAROZUV_EMULATED) GTEST_SKIP() << "an emulator takes descriptors of the program's own";
  const std::string big = TaggedSource(17, 2 * kTextBufferSize, "\r\n");
  int told = 0;
  for (long limit = 3; limit <= 12; ++limit) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--check", "big.asm"}, std::vector<std::string>{"-"},
          std::vector<std::string>{"--in-place", "big.asm"}}) {
      SCOPED_TRACE(args[0] + ", at most " + std::to_string(limit) + " descriptors");
      ScratchDir dir, tmpdir;
      WriteFileOrDie(dir / "big.asm", big);
      RunOptions options;
      options.open_files_limit = limit;
      options.tmpdir = tmpdir.path;
      if (args[0] == "-") options.stdin_path = dir / "big.asm";
      RunResult run = RunProgram(dir.path, args, options);
      EXPECT_EQ(run.error_output.find("TMPDIR"), std::string::npos) << run.error_output;
      if (run.error_output.find("no work file can be made (too many open files)") !=
          std::string::npos) {
        ++told;
      }
      const std::string text = ReadFileOrDie(dir / "big.asm");
      EXPECT_TRUE(text == big || text == Formatted(big));
      EXPECT_EQ(ListDir(tmpdir.path), std::vector<std::string>{});
    }
  }
  EXPECT_GT(told, 0) << "no limit left a work file to be made";
}

namespace {

// A form that puts its results in place, by the default rules or --safe,
// on a filesystem of the host's (ext4 here) or on a FUSE one that has
// neither unnamed files nor swaps of two names.
struct StoppedForm {
  const char* name;
  Placing placing;
  bool safe;
  bool on_fuse = false;
};

// A row prints as its name, which ctest then gives the row's test.
void PrintTo(const StoppedForm& form, std::ostream* out) {
  *out << form.name;
}

// Puts the sources of a run of the form in the tree; returns the words
// that start the run. A batch has a file it leaves alone, one whose older
// backup it replaces (or keeps, without backups) and one of more than a
// buffer; the one-file form a source of more than a buffer, whose older
// backup it replaces in place and leaves alone with an out_file.
std::vector<std::string> SetUpRun(const StoppedForm& form, Tree* tree) {
  std::vector<std::string> args;
  if (form.safe) args.push_back("--safe");
  if (form.placing == Placing::kBatch || form.placing == Placing::kBatchNoBackup) {
    const std::string lf = TaggedSource(1, 200, "\n");
    tree->Add("a.asm", ShortSource());
    tree->Add("sub/b.asm", lf);
    tree->Add("sub/done.asm", tree->Result(lf));
    tree->Add("big.asm", TaggedSource(2, kTextBufferSize + 1000, "\r\n"));
    tree->Plant("sub/b.BAK", "an older backup\n");
    args = With(args, {"--in-place", "--jobs", "1"});
    if (form.placing == Placing::kBatchNoBackup) args.push_back("--no-backup");
    return With(args, tree->files);
  }
  tree->Add("X.ASM", TaggedSource(3, kTextBufferSize + 1000, "\r\n"));
  tree->Plant("X.BAK", "an older backup\r\n");
  args.push_back("X.ASM");
  if (form.placing == Placing::kOutFile) {
    tree->PlantOutFile("OUT.ASM", "previous result\r\n");
    args.push_back("OUT.ASM");
  }
  return args;
}

// The filesystem a form runs on: the scratch folder's own, or FUSE
// mounted for it; why_not says why it cannot be had here.
struct FormFilesystem {
  explicit FormFilesystem(const StoppedForm& form) {
    if (form.on_fuse) MountFuse(&mount);
  }
  std::string Folder() const { return mount.path; }
  std::string WhyNot() const { return mount.why_not; }
  TestMount mount;
};

class ReliabilityAtEverySystemCall : public ::testing::TestWithParam<StoppedForm> {};
class ReliabilityAfterAKill : public ::testing::TestWithParam<StoppedForm> {};

}  // namespace

// Every moment of a run is one at which it may be killed: stopped before
// each of its system calls, the files must be whole as they stand, as
// EveryFileIsWhole tells for the form. Once the run has ended, every result
// has its name and no work file is left.
TEST_P(ReliabilityAtEverySystemCall, EveryFileIsWhole) {
  const StoppedForm& form = GetParam();
  FormFilesystem filesystem(form);
  if (!filesystem.WhyNot().empty()) GTEST_SKIP() << filesystem.WhyNot();
  Tree tree(form.safe, filesystem.Folder());
  tree.renames |= form.on_fuse;
  const std::vector<std::string> args = SetUpRun(form, &tree);
  int stops = 0, broken = 0;
  TracedRun run = RunStoppingAtEverySystemCall(tree.dir.path, args, [&](const SystemCall&) {
    ++stops;
    ::testing::AssertionResult whole = EveryFileIsWhole(tree, form.placing);
    if (!whole && ++broken <= 3) {
      ADD_FAILURE() << "at system call " << stops << ": " << whole.message();
    }
    return AtStop::kGoOn;
  });
  if (!run.traced && stops == 0) GTEST_SKIP() << "this host does not let a test trace its child";
  ASSERT_TRUE(run.traced);
  EXPECT_EQ(run.exit_code, 0) << run.error_output;
  EXPECT_GT(stops, 20);
  EXPECT_EQ(broken, 0) << "of " << stops << " moments";

  EXPECT_TRUE(EveryFileIsWhole(tree, form.placing));
  for (const std::string& name : tree.files) {
    const std::string& result = tree.Result(tree.before[name]);
    if (form.placing == Placing::kOutFile) {
      EXPECT_TRUE(ReadFileOrDie(tree.dir / tree.out_file) == result) << "the result is not whole";
      continue;
    }
    EXPECT_TRUE(ReadFileOrDie(tree.dir / name) == result) << name << " does not hold its result";
    if (tree.changes[name] && form.placing != Placing::kBatchNoBackup) {
      EXPECT_TRUE(ReadFileOrDie(tree.dir / BackupOf(name)) == tree.before[name])
          << name << ": its backup does not hold the old text";
    }
  }
  EXPECT_FALSE(FileExists(tree.dir / kWorkFileName));
  EXPECT_FALSE(FileExists(tree.dir / kResultFileName));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ReliabilityAtEverySystemCall,
    ::testing::Values(StoppedForm{"BatchInPlace", Placing::kBatch, false},
                      StoppedForm{"BatchWithoutBackups", Placing::kBatchNoBackup, false},
                      StoppedForm{"OneFileInPlace", Placing::kOneFile, false},
                      StoppedForm{"OneFileToAnExistingOutFile", Placing::kOutFile, false},
                      StoppedForm{"SafeOneFileInPlace", Placing::kOneFile, true},
                      StoppedForm{"SafeBatchInPlace", Placing::kBatch, true},
                      StoppedForm{"BatchInPlaceOnFuse", Placing::kBatch, false, true},
                      StoppedForm{"BatchWithoutBackupsOnFuse", Placing::kBatchNoBackup, false,
                                  true}));

// A kill -9 at each call of a batch that makes, links, renames or removes
// a name, on either kind of filesystem: the files are whole as it leaves
// them, and the next run over them finishes or undoes what it was doing,
// so that every file holds its result, every backup the old text (or the
// older backup that a run without backups keeps), and nothing else is
// left: no waiting name, no work file, no second name of a file under its
// backup's.
TEST_P(ReliabilityAfterAKill, TheNextRunFinishesTheJob) {
  const StoppedForm& form = GetParam();
  FormFilesystem filesystem(form);
  if (!filesystem.WhyNot().empty()) GTEST_SKIP() << filesystem.WhyNot();
  for (int kill_at = 1;; ++kill_at) {
    SCOPED_TRACE("killed before the call that changes names number " + std::to_string(kill_at));
    Tree tree(form.safe, filesystem.Folder());
    tree.renames |= form.on_fuse;
    const std::vector<std::string> args = SetUpRun(form, &tree);
    int seen = 0;
    TracedRun killed =
        RunStoppingAtEverySystemCall(tree.dir.path, args, [&](const SystemCall& call) {
          return call.ChangesNames() && ++seen == kill_at ? AtStop::kKill : AtStop::kGoOn;
        });
    if (!killed.traced && kill_at == 1)
      GTEST_SKIP() << "this host does not let a test trace its child";
    ASSERT_TRUE(killed.traced);
    if (!killed.killed) {
      EXPECT_EQ(killed.exit_code, 0) << killed.error_output;
      EXPECT_GT(kill_at, 3) << "too few calls change names";
      break;
    }
    EXPECT_TRUE(EveryFileIsWhole(tree, form.placing));
    RunResult again = RunProgram(tree.dir.path, args);
    EXPECT_EQ(again.exit_code, 0) << again.error_output;
    tree.renames = false;
    EXPECT_TRUE(EveryFileIsWhole(tree, form.placing));
    for (const std::string& name : tree.files) {
      EXPECT_TRUE(ReadFileOrDie(tree.dir / name) == tree.Result(tree.before[name])) << name;
      const std::string backup = tree.dir / BackupOf(name);
      if (tree.changes[name] && form.placing == Placing::kBatch) {
        EXPECT_TRUE(ReadFileOrDie(backup) == tree.before[name]) << name << ": its backup";
        EXPECT_NE(StatOrDie(backup).st_ino, StatOrDie(tree.dir / name).st_ino)
            << name << ": its backup is the file itself";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ReliabilityAfterAKill,
    ::testing::Values(StoppedForm{"BatchInPlace", Placing::kBatch, false},
                      StoppedForm{"BatchWithoutBackups", Placing::kBatchNoBackup, false},
                      StoppedForm{"BatchInPlaceOnFuse", Placing::kBatch, false, true},
                      StoppedForm{"BatchWithoutBackupsOnFuse", Placing::kBatchNoBackup, false,
                                  true}));

// Hostile bytes in the source. Each case either formats, keeping every
// character of the text other than spaces and TABs in order on its own line,
// or is refused cleanly: exit code 2, a message about the line length, no
// work file and no out_file left behind. The source is never changed.
TEST(Reliability, HostileInputFormatsOrIsRefusedCleanly) {
  enum Outcome { kFormats, kRefused, kEither };
  struct Case {
    const char* name;
    std::string bytes;
    Outcome outcome;
  };
  const std::string random_bytes = [] {
    std::mt19937 generator(20240611);
    std::uniform_int_distribution<int> byte(0, 255), length(0, 120);
    std::string text;
    for (int line = 0; line < 300; ++line) {
      for (int n = length(generator); n > 0; --n) {
        char c = static_cast<char>(byte(generator));
        text += c == '\x1A' ? 'Z' : c;
      }
      text += "\r\n";
    }
    return text;
  }();
  // Short lines of the characters the layout cares about, so that every
  // line fits once laid out.
  const std::string random_fields = [] {
    static constexpr const char* kBits[] = {" ", " ", " ", "\t",  ":",    ":",  ";",  "'",  "\"",
                                            ",", "A", "B", "MOV", "\r\n", "\r", "\n", "\0", "\xFF"};
    std::mt19937 generator(7);
    std::uniform_int_distribution<size_t> bit(0, std::size(kBits) - 1);
    std::uniform_int_distribution<int> length(0, 14);
    std::string text;
    for (int line = 0; line < 400; ++line) {
      for (int n = length(generator); n > 0; --n) {
        const char* b = kBits[bit(generator)];
        text.append(b, *b == '\0' ? 1 : std::strlen(b));
      }
      text += "\r\n";
    }
    return text;
  }();
  const std::string long_label(240, 'Q');
  static constexpr char kNuls[] = "\0\0\0\r\nL\0:\tMOV\0A,\0\r\n\0";
  const Case cases[] = {
      {"empty file", "", kFormats},
      {"only TABs, no line end", "\t\t\t\t\t", kFormats},
      {"only TABs, several lines", "\t\r\n\t\t\r\n\t\t\t\t\t\t\t\t\r\n", kFormats},
      {"300 TABs on one line", std::string(300, '\t') + "\r\n", kEither},
      {"NUL bytes", std::string(kNuls, sizeof kNuls - 1), kFormats},
      {"8-bit bytes", "\xC4\xE4:\tMOV\tA,'\xFF\x80'\t; \xA0\xE9\r\n\xB0\xB1\xB2\r\n", kFormats},
      {"Ctrl-Z in the middle of a line", "START:\tMOV A,B\r\nL1: DB 1\x1A garbage\r\nMORE\r\n",
       kFormats},
      {"Ctrl-Z hiding an over-long tail", "MOV A,B\r\nXX\x1A" + std::string(5000, 'Y'), kFormats},
      {"Ctrl-Z as the first byte", "\x1AMOV A,B\r\n", kFormats},
      {"lone CR line ends", "A:\tMOV B\rC: MOV D\r\rE\r", kFormats},
      {"lone LF inside lines", "MOV A\nB\r\nX\n\r\n\nY\r\n\n", kFormats},
      {"LF CR pairs", "A: NOP\n\rB: NOP\n\r", kFormats},
      {"CR CR LF", "A: NOP\r\r\nB: NOP\r\r\n", kFormats},
      {"LF line ends only, short file", "A: MOV B\nC: MOV D\n", kFormats},
      {"LF line ends only, long file", TaggedSource(13, 1000, "\n"), kFormats},
      {"LF file with a CR inside a line", "A\nB\r\nC\n", kFormats},
      {"CR LF file with an LF inside a line", "A\r\nB\nC\r\n", kFormats},
      {"no line end at the end", "L: MOV A,B ; last", kFormats},
      {"colon runs in code and in a comment", "A:::\tMOV B:::C ; x:::y\r\n::::\r\n", kFormats},
      {"trailing spaces past 255 characters", "MOV A,B" + std::string(400, ' ') + "\r\n", kFormats},
      {"256 characters of text", std::string(256, 'W') + "\r\n", kRefused},
      {"10 MB on a single line", std::string(10 << 20, 'M') + "\r\n", kRefused},
      {"a line too long once laid out",
       long_label + ": MOV X\r\n NOP " + std::string(100, 'O') + "\r\n", kRefused},
      {"random bytes", random_bytes, kEither},
      {"random short lines of labels, colons, quotes and comments", random_fields, kFormats},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + Shown(c.bytes));
    ScratchDir dir;
    WriteFileOrDie(dir / "X.ASM", c.bytes);
    RunResult run = RunProgram(dir.path, {"X.ASM", "OUT.ASM"});
    EXPECT_EQ(run.signal, 0) << "killed by signal " << run.signal;
    EXPECT_TRUE(ReadFileOrDie(dir / "X.ASM") == c.bytes) << "the source was changed";
    EXPECT_EQ(run.output.find("Runtime error"), std::string::npos) << run.output;
    if (run.exit_code == 0) {
      EXPECT_NE(c.outcome, kRefused) << "formatted, expected a refusal:\n" << run.output;
      EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"OUT.ASM", "X.ASM"}));
      if (!FileExists(dir / "OUT.ASM")) continue;
      std::string result = ReadFileOrDie(dir / "OUT.ASM");
      std::vector<std::string> want = SourceMarks(c.bytes), got = ResultMarks(result);
      EXPECT_EQ(got.size(), want.size()) << "lines in the result: " << Shown(result);
      for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
        EXPECT_EQ(Shown(got[i]), Shown(want[i])) << "text lost or moved in line " << i + 1;
      }
    } else if (run.exit_code == 2) {
      EXPECT_NE(c.outcome, kFormats) << "refused, expected to format:\n" << run.output;
      EXPECT_TRUE(
          std::regex_search(run.output, std::regex("\r\nError in line [0-9]+ : longer than 255 "
                                                   "characters[^\r\n]*\r\n")))
          << run.output;
      EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"X.ASM"})
          << "work files or out_file left behind";
    } else {
      ADD_FAILURE() << "exit code " << run.exit_code << ", output:\n" << run.output;
    }
  }
}

// Eight runs at once in one folder, in place, each over its own source. The
// work files are shared by name, so all but one may be refused; whatever
// happens, every run ends with its own correct result or leaves its source
// alone, and no file ever holds another run's text. Every other round the
// starts are spread over a few run lengths, so that runs also start while
// another one is finishing and hands its work files over.
TEST(Reliability, ConcurrentRunsInOneFolderKeepTheirOwnText) {
  constexpr int kRuns = 8;
  constexpr int kRounds = 10;
  std::vector<std::string> sources, formatted;
  long run_us = 0;  // how long one run alone takes
  for (int i = 0; i < kRuns; ++i) {
    sources.push_back(TaggedSource(i, 200000 + 6000 * static_cast<size_t>(i), "\r\n", i % 2 == 0));
    auto start = std::chrono::steady_clock::now();
    formatted.push_back(OneFileResult(sources[i]));
    auto took = std::chrono::steady_clock::now() - start;
    run_us = std::max<long>(
        run_us,
        static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
  }
  // The tags of the runs whose text a file holds.
  auto tags_in = [&](const std::string& text) {
    std::set<int> tags;
    for (int i = 0; i < kRuns; ++i) {
      if (text.find(reference::SourceTag(i)) != std::string::npos) tags.insert(i);
    }
    return tags;
  };

  int successes = 0, refusals = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(Numbered("round ", static_cast<size_t>(round)));
    ScratchDir dir;
    auto name = [&](int i, const char* extension) {
      return Numbered("X", static_cast<size_t>(i)) + extension;
    };
    for (int i = 0; i < kRuns; ++i) WriteFileOrDie(dir / name(i, ".ASM"), sources[i]);

    Gate gate;
    std::vector<Child> children;
    const bool spread = round % 2 == 1;
    for (int i = 0; i < kRuns; ++i) {
      RunOptions options;
      options.gate = &gate;
      options.delay_us = spread ? i * run_us / 3 : 0;
      children.push_back(Start(dir.path, {name(i, ".ASM")}, options));
    }
    gate.Open();
    std::vector<RunResult> runs;
    for (Child& child : children) runs.push_back(Collect(&child));

    int round_successes = 0;
    std::set<int> reported;  // runs that ended with a failure report
    for (int i = 0; i < kRuns; ++i) {
      SCOPED_TRACE(Numbered("run ", static_cast<size_t>(i)));
      const RunResult& run = runs[i];
      EXPECT_EQ(run.signal, 0);
      std::string text = ReadFileOrDie(dir / name(i, ".ASM"));
      if (run.exit_code == 0) {
        ++round_successes;
        EXPECT_TRUE(text == formatted[i])
            << "wrong result; it holds text of runs " << ::testing::PrintToString(tags_in(text));
        ASSERT_TRUE(FileExists(dir / name(i, ".BAK")));
        EXPECT_TRUE(ReadFileOrDie(dir / name(i, ".BAK")) == sources[i]) << "wrong backup";
        continue;
      }
      ++refusals;
      EXPECT_NE(run.exit_code, -1);
      if (run.exit_code == 3) {
        EXPECT_NE(run.output.find("Error creating file : ZAROZUV.TM1"), std::string::npos)
            << run.output;
      } else if (run.exit_code == 2) {
        EXPECT_NE(run.output.find("Error creating file : ZAROZUV.TMP"), std::string::npos)
            << run.output;
      } else {
        EXPECT_TRUE(EndsWithReport(run.output, run.exit_code));
        reported.insert(i);
      }
      EXPECT_TRUE(text == sources[i]) << "the source of a refused run was changed; it holds text "
                                      << "of runs " << ::testing::PrintToString(tags_in(text));
      EXPECT_FALSE(FileExists(dir / name(i, ".BAK")));
    }
    EXPECT_GE(round_successes, 1) << "every run was refused";
    successes += round_successes;

    // Nothing else in the folder but work files, and those hold no text but
    // that of a run that ended with a failure report.
    for (const std::string& file : ListDir(dir.path)) {
      if (file == kWorkFileName || file == kResultFileName) {
        std::set<int> tags = tags_in(ReadFileOrDie(dir / file));
        for (int tag : tags) {
          EXPECT_TRUE(reported.count(tag)) << file << " holds text of run " << tag;
        }
        continue;
      }
      bool known = false;
      for (int i = 0; i < kRuns; ++i) {
        known |= file == name(i, ".ASM") || file == name(i, ".BAK");
      }
      EXPECT_TRUE(known) << "unexpected file " << file;
    }
  }
  std::printf("%d runs formatted their source, %d were refused (one run alone: %ld us)\n",
              successes, refusals, run_us);
}

namespace {

// Makes a FIFO (anyone) or a device node like /dev/null (root only) at
// path with permission bits 0640; returns why it could not, or "".
std::string MakeNode(const std::string& path, bool device) {
  int made =
      device ? mknod(path.c_str(), S_IFCHR | 0640, makedev(1, 3)) : mkfifo(path.c_str(), 0640);
  if (made != 0) return "cannot make " + path + ": " + std::strerror(errno);
  if (device) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return "cannot open the device " + path + ": " + std::strerror(errno);
    close(fd);
  }
  return "";
}

}  // namespace

// A device or a FIFO cannot become a backup and be replaced by a file, nor
// is one given as out_file opened (which acts on some devices) and replaced
// by a file: either is refused at once, before anything is made, without
// waiting for a FIFO's writer, and nothing is renamed (/dev/null would have
// become /dev/null.BAK).
TEST(Reliability, NodeThatIsNotARegularFileIsNotReplaced) {
  struct Form {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  } forms[] = {
      {"the source in place",
       {"NODE"},
       "Error opening file : NODE (it is not a regular file; give an out_file)"},
      {"the out_file",
       {"X.ASM", "NODE"},
       "Error opening file : NODE (it is not a regular file; use - for standard output)"},
  };
  for (const Form& form : forms) {
    for (bool device : {false, true}) {
      const char* kind = device ? "device" : "FIFO";
      SCOPED_TRACE(std::string(kind) + " as " + form.name);
      if (device && geteuid() != 0) {
        std::printf("skipped the device case: making a device node needs root\n");
        continue;
      }
      ScratchDir dir;
      std::string why = MakeNode(dir / "NODE", device);
      if (!why.empty()) {
        std::printf("skipped the %s case: %s\n", kind, why.c_str());
        continue;
      }
      std::vector<std::string> files = {"NODE"};
      if (form.args.size() > 1) {
        WriteFileOrDie(dir / "X.ASM", ShortSource());
        files.push_back("X.ASM");
      }
      Child child = Start(dir.path, form.args);
      bool ended = EndsWithin(child.pid, 10);
      if (!ended) {
        // Let a run that waits for a writer go on, and stop it.
        int writer = open((dir / "NODE").c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) close(writer);
        kill(child.pid, SIGKILL);
      }
      RunResult run = Collect(&child);
      if (!ended) {
        ADD_FAILURE() << "the run waited on the " << kind;
        continue;
      }
      EXPECT_EQ(run.exit_code, 2);
      EXPECT_EQ(run.output, BannerText() + CrLf({form.message}));
      EXPECT_EQ(ListDir(dir.path), files);
      struct stat st = StatOrDie(dir / "NODE");
      EXPECT_TRUE(device ? S_ISCHR(st.st_mode) : S_ISFIFO(st.st_mode)) << "NODE was replaced";
    }
  }
  // Standard output by its name, here a pipe.
  ScratchDir dir;
  WriteFileOrDie(dir / "X.ASM", ShortSource());
  RunResult run = RunProgram(dir.path, {"X.ASM", "/dev/stdout"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_TRUE(
      run.output.ends_with("Error opening file : /dev/stdout (it is not a regular file; "
                           "use - for standard output)\r\n"))
      << run.output;
  EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"X.ASM"});
}

// With an out_file a FIFO is read whole, however its writer comes and
// goes: the run waits for it. The result of a device or a FIFO gets the
// permission bits of a new file, not those of the node.
TEST(Reliability, SourceThatIsNotARegularFileIsReadForAnOutFile) {
  Umask mask(022);
  const std::string source = TaggedSource(5, 40000, "\r\n");
  const std::string formatted = OneFileResult(source);
  struct Case {
    const char* name;
    bool device;
    long delay_us;  // before the writer opens the FIFO
  } cases[] = {
      {"FIFO, writer at once", false, 0},
      {"FIFO, writer after the run started", false, 300 * 1000},
      {"device", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.device && geteuid() != 0) {
      std::printf("skipped the %s case: making a device node needs root\n", c.name);
      continue;
    }
    ScratchDir dir;
    std::string why = MakeNode(dir / "NODE", c.device);
    if (!why.empty()) {
      std::printf("skipped the %s case: %s\n", c.name, why.c_str());
      continue;
    }
    Child child = Start(dir.path, {"NODE", "OUT.ASM"});
    if (!c.device) {
      struct timespec delay = {c.delay_us / 1000000, c.delay_us % 1000000 * 1000};
      nanosleep(&delay, nullptr);
      EXPECT_FALSE(HasEnded(child.pid)) << "the run did not wait for the writer";
      // Blocks until the run has the FIFO open; then in two writes.
      int writer = open((dir / "NODE").c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(writer, 0) << std::strerror(errno);
      const size_t half = source.size() / 2;
      EXPECT_EQ(write(writer, source.data(), half), static_cast<ssize_t>(half));
      struct timespec pause = {0, 50 * 1000 * 1000};
      nanosleep(&pause, nullptr);
      EXPECT_EQ(write(writer, source.data() + half, source.size() - half),
                static_cast<ssize_t>(source.size() - half));
      close(writer);
    }
    RunResult run = Collect(&child);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(ReadFileOrDie(dir / "OUT.ASM"), c.device ? "" : formatted);
    struct stat st;
    ASSERT_EQ(stat((dir / "OUT.ASM").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "mode " << std::oct << (st.st_mode & 0777);
    EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"NODE", "OUT.ASM"}));
  }
}

// Two runs in place over one source, started at once from two folders
// (each with work files of its own). One of them holds the source and the
// other is refused, or the second starts only after the first has ended;
// the original text always survives, in the source or in its backup, and no
// run deletes the backup that the other just made.
TEST(Reliability, OneSourceInPlaceFromTwoFoldersAtOnce) {
  constexpr int kRounds = 16;
  const std::string source = TaggedSource(7, 10 * kTextBufferSize, "\r\n");
  auto start = std::chrono::steady_clock::now();
  const std::string formatted = OneFileResult(source);
  const long run_us = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                            std::chrono::steady_clock::now() - start)
                                            .count());
  int refusals = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(Numbered("round ", static_cast<size_t>(round)));
    ScratchDir shared, first, second;
    const std::string path = shared / "X.ASM";
    WriteFileOrDie(path, source);

    Gate gate;
    // The second start is put off by up to a quarter of a run, so that it
    // also comes while the first is well under way.
    const long delay_us = run_us * (round % 4) / 16;
    RunOptions first_options, second_options;
    first_options.gate = second_options.gate = &gate;
    (round % 2 == 0 ? second_options : first_options).delay_us = delay_us;
    Child a = Start(first.path, {path}, first_options);
    Child b = Start(second.path, {path}, second_options);
    gate.Open();
    const RunResult runs[] = {Collect(&a), Collect(&b)};

    int successes = 0;
    for (const RunResult& run : runs) {
      EXPECT_EQ(run.signal, 0);
      if (run.exit_code == 0) {
        ++successes;
        continue;
      }
      ++refusals;
      EXPECT_EQ(run.exit_code, 2) << run.output;
      // Opened in the moment between the other run's two renames, the
      // source is not there at all.
      const std::string held =
          "Error opening file : " + path + " (another run of ZAROZUV holds it)";
      const std::string missing = "Error opening file : " + path;
      // Opened just after them, the source is the other run's result, and
      // its backup is still held by the run that made it.
      const std::string backup_held =
          "Error opening file : " + (shared / "X.BAK") + " (another run of ZAROZUV holds it)";
      EXPECT_TRUE(run.output == BannerText() + CrLf({held}) ||
                  run.output == BannerText() + CrLf({missing}) ||
                  run.output == BannerText() + CrLf({backup_held}))
          << run.output;
    }
    const std::string now = ReadFileOrDie(path);
    if (successes == 2) {
      // On a busy machine the second run may start only once the first has
      // ended; it then formats the first one's result, which has no TABs,
      // and keeps that as the backup, as a second run in place does. Two
      // runs that both read the original at once would both count TABs.
      const std::string no_tabs = "{TAB} characters eliminated  : 0\r\n";
      EXPECT_NE(runs[0].output.find(no_tabs) == std::string::npos,
                runs[1].output.find(no_tabs) == std::string::npos)
          << "both runs formatted the original at once";
    } else {
      const bool backed_up = FileExists(shared / "X.BAK");
      EXPECT_TRUE(now == source || (backed_up && ReadFileOrDie(shared / "X.BAK") == source))
          << "the original text is lost";
    }
    if (successes >= 1) {
      EXPECT_TRUE(now == formatted) << "the source does not hold the result";
    }
    EXPECT_TRUE(ListDir(first.path).empty()) << ::testing::PrintToString(ListDir(first.path));
    EXPECT_TRUE(ListDir(second.path).empty()) << ::testing::PrintToString(ListDir(second.path));
  }
  std::printf("%d of %d runs were refused (one run alone: %ld us)\n", refusals, 2 * kRounds,
              run_us);
}

// A source whose line never ends (/dev/zero) is refused as soon as its first
// line is known to lose text, instead of being read forever.
TEST(Reliability, EndlessLineIsRefusedAtOnce) {
  ScratchDir dir;
  Child child = Start(dir.path, {"/dev/zero", "O.ASM"});
  bool ended = EndsWithin(child.pid, 10);
  if (!ended) kill(child.pid, SIGKILL);
  RunResult run = Collect(&child);
  ASSERT_TRUE(ended) << "the run read on past the first lost character";
  EXPECT_EQ(run.exit_code, 2) << run.output;
  EXPECT_NE(run.output.find("\r\nError in line 1 : longer than 255 characters\r\n"),
            std::string::npos)
      << run.output;
  EXPECT_TRUE(ListDir(dir.path).empty()) << "work files or out_file left behind";
}

// A shell pattern expands to every matching name: with three or more words
// the run formats nothing, where the second file used to receive the first
// one's result.
TEST(Reliability, ShellPatternOfThreeFilesTouchesNone) {
  ScratchDir dir;
  const std::vector<std::string> names = {"A.ASM", "B.ASM", "C.ASM"};
  for (const std::string& name : names) WriteFileOrDie(dir / name, ShortSource() + name);
  RunResult run = RunProgram(dir.path, names);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.output, BannerText() + CrLf({"Usage: ZAROZUV in_file [out_file]"}));
  EXPECT_EQ(ListDir(dir.path), names);
  for (const std::string& name : names) {
    EXPECT_EQ(ReadFileOrDie(dir / name), ShortSource() + name) << name << " was changed";
  }
}

// Another user who made a work file beforehand in a shared folder and keeps
// it open must get no text of the run and must not own its result: the
// file is removed, not reused. Needs root to play the other user.
TEST(Reliability, WorkFilesLeftByAnotherUserAreRemovedNotReused) {
  if (geteuid() != 0) GTEST_SKIP() << "playing another user needs root";
  constexpr uid_t kOther = 12345;
  for (const char* name : {"ZAROZUV.TM1", "ZAROZUV.TMP"}) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    WriteFileOrDie(dir / "X.ASM", ShortSource());
    WriteFileOrDie(dir / name, "planted\r\n");
    ASSERT_EQ(chown((dir / name).c_str(), kOther, kOther), 0);
    ASSERT_EQ(chmod((dir / name).c_str(), 0666), 0);
    int held = open((dir / name).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);

    RunResult run = RunProgram(dir.path, {"X.ASM"});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    char buffer[4096];
    ssize_t n = pread(held, buffer, sizeof buffer, 0);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "planted\r\n")
        << "the other user's file was reused";
    struct stat held_st, result_st;
    ASSERT_EQ(fstat(held, &held_st), 0);
    EXPECT_EQ(held_st.st_nlink, 0u) << "the other user's file is still in the folder";
    close(held);
    EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"X.ASM", "X.BAK"}));
    ASSERT_EQ(stat((dir / "X.ASM").c_str(), &result_st), 0);
    EXPECT_EQ(result_st.st_uid, 0u) << "the result belongs to the other user";
  }
}

// In a sticky folder a user may not remove another user's file: such a
// leftover stays as it was and the run is refused like any work file it
// cannot create. Needs root to run the program as another user.
TEST(Reliability, LeftoverThatThisUserMayNotRemoveStays) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  constexpr int kUser = 12345;
  struct Case {
    const char* name;
    const char* message;
    int exit_code;
    std::vector<std::string> files_after;
  } cases[] = {
      {"ZAROZUV.TM1", "Error creating file : ZAROZUV.TM1", 3, {"X.ASM", "ZAROZUV.TM1"}},
      // The run's own empty result file goes.
      {"ZAROZUV.TMP", "Error creating file : ZAROZUV.TMP", 2, {"X.ASM", "ZAROZUV.TMP"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 01777), 0);
    WriteFileOrDie(dir / "X.ASM", ShortSource());
    ASSERT_EQ(chown((dir / "X.ASM").c_str(), kUser, kUser), 0);
    WriteFileOrDie(dir / c.name, "root's text\r\n");
    ASSERT_EQ(chmod((dir / c.name).c_str(), 0666), 0);

    RunOptions options;
    options.run_as = kUser;
    RunResult run = RunProgram(dir.path, {"X.ASM"}, options);
    if (run.exit_code == 120 || run.exit_code == 123 || run.exit_code == 127) {
      GTEST_SKIP() << "the program cannot be run as user " << kUser << " here";
    }
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.output, BannerText() + CrLf({c.message}));
    EXPECT_EQ(ListDir(dir.path), c.files_after);
    EXPECT_EQ(ReadFileOrDie(dir / c.name), "root's text\r\n");
    struct stat st;
    ASSERT_EQ(stat((dir / c.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(ReadFileOrDie(dir / "X.ASM"), ShortSource());
  }
}

// In place the result belongs to the owner and group of the source, as
// the source did; with an out_file, to whoever runs it. Needs root to give
// a file away.
TEST(Reliability, InPlaceResultKeepsTheSourceOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  ScratchDir dir;
  WriteFileOrDie(dir / "X.ASM", ShortSource());
  ASSERT_EQ(chown((dir / "X.ASM").c_str(), 12345, 12346), 0);
  ASSERT_EQ(chmod((dir / "X.ASM").c_str(), 0640), 0);
  struct Case {
    std::vector<std::string> args;
    uid_t uid;
    gid_t gid;
  } cases[] = {
      {{"X.ASM", "OUT.ASM"}, geteuid(), getegid()},
      {{"X.ASM"}, 12345, 12346},
      {{"--in-place", "Y.ASM"}, 12345, 12346},
  };
  WriteFileOrDie(dir / "Y.ASM", ShortSource());
  ASSERT_EQ(chown((dir / "Y.ASM").c_str(), 12345, 12346), 0);
  ASSERT_EQ(chmod((dir / "Y.ASM").c_str(), 0640), 0);
  for (const Case& c : cases) {
    RunResult run = RunProgram(dir.path, c.args);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    struct stat st;
    ASSERT_EQ(stat((dir / c.args.back()).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.uid) << c.args.back();
    EXPECT_EQ(st.st_gid, c.gid) << c.args.back();
    EXPECT_EQ(st.st_mode & 0777, 0640u) << c.args.back();
  }
  EXPECT_EQ(ReadFileOrDie(dir / "X.ASM"), ShortResult());
  EXPECT_EQ(ReadFileOrDie(dir / "Y.ASM"), ShortResult());
}

// Names that differ only past a dot that is not the last one, or past
// their eighth character, keep backups of their own.
TEST(Reliability, SourcesInOneFolderKeepTheirOwnBackups) {
  const std::vector<std::string> sources = {"PROGRAM10.ASM", "PROGRAM11.ASM", "v1.2.asm",
                                            "v1.3.asm",      ".hidden.asm",   ".hidden2.asm"};
  ScratchDir dir;
  for (const std::string& source : sources) WriteFileOrDie(dir / source, ShortSource() + source);
  for (const std::string& source : sources) {
    RunResult run = RunProgram(dir.path, {source});
    ASSERT_EQ(run.exit_code, 0) << source << "\n" << run.output;
  }
  for (const std::string& source : sources) {
    std::string backup = source.substr(0, source.rfind('.')) + ".BAK";
    ASSERT_TRUE(FileExists(dir / backup)) << source;
    EXPECT_EQ(ReadFileOrDie(dir / backup), ShortSource() + source) << source << " lost its backup";
  }
  EXPECT_EQ(ListDir(dir.path).size(), 2 * sources.size());
}

namespace {

// A source of about 20 MB, so that a run can be stopped before it ends: a
// block of distinct lines, repeated.
std::string LargeSource(int tag) {
  const std::string block = TaggedSource(tag, 1 << 20, "\r\n");
  std::string source;
  for (int i = 0; i < 20; ++i) source += block;
  return source;
}

// Runs the program with args in dir, stops it once pass 1 has written to
// the work file, calls meanwhile while it is stopped and lets it go on.
// *stopped is false when the run could not be stopped before finishing
// (which removes the work file first).
template <typename Meanwhile>
RunResult RunStoppedBeforeFinishing(const ScratchDir& dir, const std::vector<std::string>& args,
                                    bool* stopped, Meanwhile meanwhile) {
  Child child = Start(dir.path, args);
  *stopped = WaitUntilGrown(child.pid, dir / kWorkFileName) && kill(child.pid, SIGSTOP) == 0;
  if (*stopped) {
    int status = 0;
    *stopped = waitpid(child.pid, &status, WUNTRACED) == child.pid && WIFSTOPPED(status) &&
               FileExists(dir / kWorkFileName);
    meanwhile();
    kill(child.pid, SIGCONT);
  }
  return Collect(&child);
}

}  // namespace

// Another run holds X.BAK, as its out_file or as the source it reads (the
// test process stands for it, then a run of the program). An in-place run
// of X.ASM, whose backup it is, is refused before it touches anything.
TEST(Reliability, BackupHeldByAnotherRunIsNotReplaced) {
  for (int lock : {LOCK_EX, LOCK_SH}) {
    SCOPED_TRACE(lock == LOCK_EX ? "held exclusively" : "held shared");
    ScratchDir dir;
    WriteFileOrDie(dir / "X.ASM", ShortSource());
    WriteFileOrDie(dir / "X.BAK", "the other run's text\r\n");
    int held = open((dir / "X.BAK").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, lock | LOCK_NB), 0);
    RunResult run = RunProgram(dir.path, {"X.ASM"});
    close(held);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.output, BannerText() + CrLf({"Error opening file : X.BAK (another run of "
                                               "ZAROZUV holds it)"}));
    EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"X.ASM", "X.BAK"}));
    EXPECT_EQ(ReadFileOrDie(dir / "X.ASM"), ShortSource());
    EXPECT_EQ(ReadFileOrDie(dir / "X.BAK"), "the other run's text\r\n");
  }
  // The other run for real: started from another folder with X.BAK as its
  // out_file, and stopped while the in-place run of X.ASM starts.
  ScratchDir shared, other;
  const std::string source = LargeSource(12);
  WriteFileOrDie(other / "A.ASM", source);
  WriteFileOrDie(shared / "X.ASM", ShortSource());
  WriteFileOrDie(shared / "X.BAK", "an old backup\r\n");
  RunResult in_place;
  bool stopped = false;
  RunResult out_file = RunStoppedBeforeFinishing(other, {"A.ASM", shared / "X.BAK"}, &stopped, [&] {
    in_place = RunProgram(shared.path, {"X.ASM"});
  });
  ASSERT_TRUE(stopped) << "the run could not be stopped before finishing";
  EXPECT_EQ(out_file.exit_code, 0) << out_file.output;
  EXPECT_EQ(in_place.exit_code, 2) << in_place.output;
  EXPECT_EQ(ReadFileOrDie(shared / "X.ASM"), ShortSource()) << "the original text is gone";
  EXPECT_TRUE(ReadFileOrDie(shared / "X.BAK") == OneFileResult(source));
}

// The backup name comes to be held during the run: another run's source
// became X.BAK (a run of X.INC in place, say) and that run is not done.
// The backup is not deleted; the run ends with the refusal, its result in
// ZAROZUV.TM1.
TEST(Reliability, BackupHeldSinceTheStartIsNotReplaced) {
  const std::string source = LargeSource(9);
  const std::string formatted = OneFileResult(source);
  ScratchDir dir;
  WriteFileOrDie(dir / "X.ASM", source);
  int held = -1;
  bool stopped = false;
  RunResult run = RunStoppedBeforeFinishing(dir, {"X.ASM"}, &stopped, [&] {
    WriteFileOrDie(dir / "X.BAK", "the other run's source\r\n");
    held = open((dir / "X.BAK").c_str(), O_RDONLY | O_CLOEXEC);
    flock(held, LOCK_EX | LOCK_NB);
  });
  if (held >= 0) close(held);
  ASSERT_TRUE(stopped) << "the run could not be stopped before finishing";
  EXPECT_EQ(run.exit_code, 2) << run.output;
  EXPECT_NE(run.output.find("\r\nError opening file : X.BAK (another run of ZAROZUV holds it)\r\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(ReadFileOrDie(dir / "X.BAK"), "the other run's source\r\n");
  EXPECT_TRUE(ReadFileOrDie(dir / "X.ASM") == source) << "the source was changed";
  EXPECT_TRUE(ReadFileOrDie(dir / kResultFileName) == formatted) << "the result is not whole";
  EXPECT_EQ(ModeOf(dir / kResultFileName), 0600u);
}

// X.BAK becomes a link to X.ASM while the run is stopped. A link is a name
// of its own: it is replaced by the backup, and X.ASM is not deleted.
TEST(Reliability, BackupNameTurnedLinkToTheSourceIsReplaced) {
  const std::string source = LargeSource(10);
  const std::string formatted = OneFileResult(source);
  ScratchDir dir;
  WriteFileOrDie(dir / "X.ASM", source);
  bool stopped = false;
  RunResult run = RunStoppedBeforeFinishing(dir, {"X.ASM"}, &stopped,
                                            [&] { symlink("X.ASM", (dir / "X.BAK").c_str()); });
  ASSERT_TRUE(stopped) << "the run could not be stopped before finishing";
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(S_ISREG(StatOrDie(dir / "X.BAK").st_mode)) << "X.BAK is still a link";
  EXPECT_TRUE(ReadFileOrDie(dir / "X.BAK") == source) << "the original text is gone";
  EXPECT_TRUE(ReadFileOrDie(dir / "X.ASM") == formatted) << "X.ASM does not hold the result";
}

// An out_file that names the source's own entry, however spelt, is formatting
// in place: the source keeps its backup, with the text after a Ctrl-Z. A
// hard or symbolic link given as out_file is another name: it gets the
// result, and the source stays.
TEST(Reliability, OutFileThatIsTheSourceKeepsABackup) {
  const std::string source = ShortSource() + "\x1A" + "after the end\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* cwd;  // under the scratch folder
    bool in_place;
  } cases[] = {
      {"the same name", {"X.ASM", "X.ASM"}, "D", true},
      {"with ./", {"X.ASM", "./X.ASM"}, "D", true},
      {"through the parent folder", {"X.ASM", "../D/X.ASM"}, "D", true},
      {"from above", {"D/X.ASM", "D//X.ASM"}, "", true},
      {"a hard link", {"X.ASM", "HARD"}, "D", false},
      {"a symbolic link", {"X.ASM", "SOFT"}, "D", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::filesystem::create_directory(dir / "D");
    WriteFileOrDie(dir / "D/X.ASM", source);
    const std::string other = dir / "D/" + c.args[1];
    if (c.args[1] == "HARD") {
      ASSERT_EQ(link((dir / "D/X.ASM").c_str(), other.c_str()), 0);
    } else if (c.args[1] == "SOFT") {
      ASSERT_EQ(symlink("X.ASM", other.c_str()), 0);
    }
    RunResult run = RunProgram(dir / c.cwd, c.args);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const bool renamed = run.output.find("\r\nRenaming \"" + c.args[0] + "\" to \"X.BAK\"\r\n" +
                                         "Saving \"" + c.args[1] + "\"\r\n") != std::string::npos;
    if (c.in_place) {
      EXPECT_TRUE(renamed) << run.output;
      EXPECT_EQ(ListDir(dir / "D"), (std::vector<std::string>{"X.ASM", "X.BAK"}));
      EXPECT_EQ(ReadFileOrDie(dir / "D/X.BAK"), source);
      EXPECT_EQ(ReadFileOrDie(dir / "D/X.ASM"), ShortResult());
    } else {
      EXPECT_FALSE(renamed) << run.output;
      EXPECT_EQ(ListDir(dir / "D"), (std::vector<std::string>{c.args[1], "X.ASM"}));
      EXPECT_EQ(ReadFileOrDie(dir / "D/X.ASM"), source);
      EXPECT_TRUE(S_ISREG(StatOrDie(other).st_mode));
      EXPECT_EQ(ReadFileOrDie(other), ShortResult());
    }
  }
}

// An editor saves X.ASM anew while the run is stopped: by rename (a new
// file takes the name) or by writing into it. The run does not make the new
// text the backup: nothing is renamed or deleted, it says why and exits
// with 2, what it read formatted in ZAROZUV.TM1.
TEST(Reliability, SourceSavedDuringTheRunIsNotRenamed) {
  const std::string source = LargeSource(11);
  const std::string formatted = OneFileResult(source);
  const std::string edited = "; saved by an editor\r\n";
  for (bool by_rename : {true, false}) {
    SCOPED_TRACE(by_rename ? "saved by rename" : "written in place");
    ScratchDir dir;
    WriteFileOrDie(dir / "X.ASM", source);
    bool stopped = false;
    RunResult run = RunStoppedBeforeFinishing(dir, {"X.ASM"}, &stopped, [&] {
      if (by_rename) {
        WriteFileOrDie(dir / "X.NEW", edited);
        rename((dir / "X.NEW").c_str(), (dir / "X.ASM").c_str());
      } else {
        WriteFileOrDie(dir / "X.ASM", edited);
      }
    });
    ASSERT_TRUE(stopped) << "the run could not be stopped before finishing";
    EXPECT_EQ(run.exit_code, 2) << run.output;
    EXPECT_TRUE(run.output.ends_with(
        "\r\nError renaming file : X.ASM (it changed during the run; the result is in "
        "ZAROZUV.TM1)\r\n"))
        << run.output;
    EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"X.ASM", kResultFileName}));
    EXPECT_EQ(ReadFileOrDie(dir / "X.ASM"), edited);
    // Written into, the file was read partly old and partly new.
    if (by_rename) {
      EXPECT_TRUE(ReadFileOrDie(dir / kResultFileName) == formatted) << "the result is not whole";
    }
  }
}

namespace {

// An access ACL in the host's stored form: the owner rw-, user uid nothing,
// the owning group, the mask and others r--.
std::string AclDenying(uint32_t uid) {
  std::string acl("\x02\0\0\0", 4);
  auto entry = [&acl](unsigned tag, unsigned perm, uint32_t id) {
    const unsigned char bytes[8] = {
        static_cast<unsigned char>(tag),      static_cast<unsigned char>(tag >> 8),
        static_cast<unsigned char>(perm),     static_cast<unsigned char>(perm >> 8),
        static_cast<unsigned char>(id),       static_cast<unsigned char>(id >> 8),
        static_cast<unsigned char>(id >> 16), static_cast<unsigned char>(id >> 24)};
    acl.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
  };
  constexpr uint32_t kNoId = 0xFFFFFFFF;
  entry(0x01, 6, kNoId);  // the owner
  entry(0x02, 0, uid);    // the user denied
  entry(0x04, 4, kNoId);  // the owning group
  entry(0x10, 4, kNoId);  // the mask
  entry(0x20, 4, kNoId);  // others
  return acl;
}

// The extended attribute name of path, or "" when it has none.
std::string AttributeOf(const std::string& path, const char* name) {
  char value[512];
  ssize_t n = lgetxattr(path.c_str(), name, value, sizeof value);
  return n > 0 ? std::string(value, static_cast<size_t>(n)) : "";
}

// Whether user uid can read path: cat run as that user.
bool UserCanRead(const std::string& path, int uid) {
  RunOptions options;
  options.program = "cat";
  options.run_as = uid;
  return RunProgram("/", {path}, options).exit_code == 0;
}

}  // namespace

// In place the result carries the source's access ACL and its user.*
// attributes: a user whom the ACL denies cannot read the result either.
// Needs root to play the users, and a filesystem that keeps both.
TEST(Reliability, InPlaceResultKeepsTheSourceAclAndUserAttributes) {
  if (kPosixHost)
    GTEST_SKIP() << "the posix host carries permission bits alone, no ACL or attribute";
  if (geteuid() != 0) GTEST_SKIP() << "playing other users needs root";
  constexpr int kDenied = 12345, kOther = 12346;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"X.ASM"}, std::vector<std::string>{"--in-place", "X.ASM"}}) {
    SCOPED_TRACE(args[0]);
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    const std::string path = dir / "X.ASM";
    WriteFileOrDie(path, ShortSource());
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    const std::string acl = AclDenying(kDenied);
    if (setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
      GTEST_SKIP() << "the filesystem keeps no ACLs: " << std::strerror(errno);
    }
    if (setxattr(path.c_str(), "user.origin", "kept", 4, 0) != 0) {
      GTEST_SKIP() << "the filesystem keeps no user attributes: " << std::strerror(errno);
    }
    if (UserCanRead(path, kDenied) || !UserCanRead(path, kOther)) {
      GTEST_SKIP() << "cat cannot be run as user " << kOther << ", or the ACL is not enforced";
    }
    RunResult run = RunProgram(dir.path, args);
    ASSERT_EQ(run.exit_code, 0) << run.output << run.error_output;
    EXPECT_EQ(ReadFileOrDie(path), ShortResult());
    EXPECT_EQ(AttributeOf(path, "system.posix_acl_access"), acl);
    EXPECT_EQ(AttributeOf(path, "user.origin"), "kept");
    EXPECT_EQ(ModeOf(path), 0644u);
    EXPECT_FALSE(UserCanRead(path, kDenied)) << "the denied user can read the result";
    EXPECT_TRUE(UserCanRead(path, kOther));
  }
}

// A user who owns a source of a group that he is not in formats it in
// place: the result cannot keep that group and gets his own instead, which
// must not gain what the source's group had.
TEST(Reliability, ResultThatCannotKeepTheGroupGivesItsGroupNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "playing other users needs root";
  constexpr int kUser = 12345, kGroup = 12346;
  ScratchDir dir;
  ASSERT_EQ(chown(dir.path.c_str(), kUser, kUser), 0);
  const std::string path = dir / "X.ASM";
  WriteFileOrDie(path, ShortSource());
  ASSERT_EQ(chown(path.c_str(), kUser, kGroup), 0);
  ASSERT_EQ(chmod(path.c_str(), 0664), 0);
  RunOptions options;
  options.run_as = kUser;
  RunResult run = RunProgram(dir.path, {"X.ASM"}, options);
  if (run.exit_code == 120 || run.exit_code == 123 || run.exit_code == 127) {
    GTEST_SKIP() << "the program cannot be run as user " << kUser << " here";
  }
  ASSERT_EQ(run.exit_code, 0) << run.output;
  struct stat st = StatOrDie(path);
  EXPECT_EQ(st.st_uid, static_cast<uid_t>(kUser));
  EXPECT_EQ(st.st_gid, static_cast<gid_t>(kUser));
  EXPECT_EQ(st.st_mode & 07777, 0604u) << "mode " << std::oct << (st.st_mode & 07777);
}

// A new out_file is a file of the user's: it takes the source's bits less
// the umask, as a copy does; in place the source's bits stay as they were.
TEST(Reliability, OutFileTakesTheSourceBitsLessTheUmask) {
  Umask mask(077);
  for (bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "out_file");
    ScratchDir dir;
    WriteFileOrDie(dir / "X.ASM", ShortSource());
    ASSERT_EQ(chmod((dir / "X.ASM").c_str(), 0666), 0);
    std::vector<std::string> args = {"X.ASM"};
    if (!in_place) args.push_back("OUT.ASM");
    RunResult run = RunProgram(dir.path, args);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(ModeOf(dir / args.back()), in_place ? 0666u : 0600u);
  }
}

// ":" and "\" are characters of a name here, not folder separators: the
// backup is the name up to its last dot and ".BAK", in the source's folder,
// and the message names that file.
TEST(Reliability, ColonsAndBackslashesAreCharactersOfAName) {
  struct Case {
    const char* source;
    const char* backup;
  } cases[] = {
      {"v1.2:notes", "v1.BAK"},
      {"C:X.ASM", "C:X.BAK"},
      {"SRC\\X.ASM", "SRC\\X.BAK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    ScratchDir dir;
    WriteFileOrDie(dir / c.source, ShortSource());
    RunResult run = RunProgram(dir.path, {c.source});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find(std::string("\r\nRenaming \"") + c.source + "\" to \"" + c.backup +
                              "\"\r\n"),
              std::string::npos)
        << run.output;
    std::vector<std::string> names = {c.backup, c.source};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(ListDir(dir.path), names);
    EXPECT_EQ(ReadFileOrDie(dir / c.backup), ShortSource());
    EXPECT_EQ(ReadFileOrDie(dir / c.source), ShortResult());
  }
}

// On a terminal the names and labels that a run echoes show their control
// characters escaped (ESC [ 2 J would clear the screen); into a file or a
// pipe they go as they are.
TEST(Reliability, ControlCharactersReachATerminalEscaped) {
  const std::string name = "X\x1B[2J.ASM";
  const std::string source = CrLf({"A\x1B[2JB: NOP"});
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    GTEST_SKIP() << "no pseudo-terminal: " << std::strerror(errno);
  }
  const std::string terminal = ptsname(master);
  // Raw: the terminal passes the bytes on as written, CR LF included.
  int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  struct termios raw;
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);

  ScratchDir dir;
  WriteFileOrDie(dir / name, source);
  RunOptions options;
  options.stdout_path = terminal;
  RunResult run = RunProgram(dir.path, {name, "OUT.ASM"}, options);
  close(slave);
  std::string shown;
  fcntl(master, F_SETFL, O_NONBLOCK);
  char buffer[4096];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) {
    shown.append(buffer, static_cast<size_t>(n));
  }
  close(master);
  ASSERT_EQ(run.exit_code, 0) << shown;
  EXPECT_NE(shown.find("\r\nLabel: \"A\\x1B[2JB\", length=6\r\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\r\nSaving \"OUT.ASM\"\r\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\x1B'), std::string::npos) << "a control character reached the terminal";

  RunResult piped = RunProgram(dir.path, {name});
  ASSERT_EQ(piped.exit_code, 0) << piped.output;
  EXPECT_NE(piped.output.find("\r\nLabel: \"A\x1B[2JB\", length=6\r\n"), std::string::npos);
  EXPECT_NE(piped.output.find("\r\nRenaming \"" + name + "\" to \"X\x1B[2J.BAK\"\r\n"),
            std::string::npos)
      << piped.output;
}
