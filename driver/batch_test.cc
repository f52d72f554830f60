// Many files at once, end to end: --check and --in-place over a nested
// tree of formatted and unformatted sources, LF and CR LF, with failures
// among them, two batches at once and batches killed at random moments.
#include "driver/batch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "driver/test_support.h"
#include "reference/generated.h"
#include "runtime/text_file.h"

namespace {

namespace fs = std::filesystem;
using reference::TaggedSource;

const std::string kCrLfSource = CrLf({"START:\tLD\tA,5\t; load", "\tRET  "});
const std::string kLfSource = "LOOP::\tDJNZ LOOP\n\tJP\tNZ,START\n";

void BuildTree(Tree* tree) {
  tree->Add("top.asm", kCrLfSource);
  tree->Add("done.asm", Formatted(kCrLfSource));
  tree->Add("a/lf.asm", kLfSource);
  tree->Add("a/done_lf.asm", Formatted(kLfSource));
  tree->Add("a/b/big.asm", TaggedSource(1, 3 * kTextBufferSize, "\r\n"));
  tree->Add("a/b/c/big_lf.asm", TaggedSource(2, kTextBufferSize + 100, "\n"));
  tree->Add("a/b/c/big_done.asm", Formatted(TaggedSource(3, 2 * kTextBufferSize, "\n")));
  tree->Add("a/empty.asm", "");
}

}  // namespace

TEST(Check, ListsWhatWouldChangeAndTouchesNothing) {
  Tree tree;
  BuildTree(&tree);
  auto before = Snapshot(tree.dir.path);
  RunResult some = RunProgram(tree.dir.path, With({"--check"}, tree.files));
  EXPECT_EQ(some.exit_code, 1) << some.error_output;
  EXPECT_EQ(some.output, tree.ChangedNames());
  EXPECT_EQ(some.error_output, "");

  RunResult none = RunProgram(tree.dir.path, {"--check", "done.asm", "a/b/c/big_done.asm"});
  EXPECT_EQ(none.exit_code, 0) << none.error_output;
  EXPECT_EQ(none.output, "");
  // No file at all, as xargs calls it on an empty list: nothing to do.
  for (const char* form : {"--check", "--in-place"}) {
    RunResult nothing = RunProgram(tree.dir.path, {form});
    EXPECT_EQ(nothing.exit_code, 0) << form;
    EXPECT_EQ(nothing.output + nothing.error_output, "") << form;
  }

  // A file that cannot be checked wins over one that would change; the
  // others are still checked and listed in order.
  ASSERT_EQ(mkdir((tree.dir / "folder.asm").c_str(), 0755), 0);
  WriteFileOrDie(tree.dir / "long.asm", std::string(300, 'x') + "\n");
  RunResult bad = RunProgram(tree.dir.path, {"--check", "top.asm", "missing.asm", "done.asm",
                                             "folder.asm", "long.asm", "-", "a/lf.asm"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(bad.output, "top.asm\na/lf.asm\n");
  EXPECT_EQ(bad.error_output,
            "missing.asm: cannot be opened (file not found)\n"
            "folder.asm: is a folder (name the files in it)\n"
            "long.asm:1: longer than 255 characters\n"
            "-: standard input is formatted only to standard output (zarozuv -)\n");
  rmdir((tree.dir / "folder.asm").c_str());
  unlink((tree.dir / "long.asm").c_str());
  EXPECT_TRUE(Snapshot(tree.dir.path) == before) << "the check changed the tree";
}

// --files0-from takes the names, each ended by a NUL, from a file or from
// standard input, as git ls-files -z writes them, for every batch form; the
// exit codes are those of the names given as words, and an empty name is
// told by the list's name and its place in it.
TEST(Check, NamesFromAListEndedByNuls) {
  Tree tree;
  BuildTree(&tree);
  std::string list;
  for (const std::string& name : tree.files) list += name + '\0';
  WriteFileOrDie(tree.dir / "list", list);
  RunResult words = RunProgram(tree.dir.path, With({"--check"}, tree.files));
  RunOptions input;
  input.input = list;
  RunResult piped = RunProgram(tree.dir.path, {"--check", "--files0-from=-"}, input);
  EXPECT_EQ(piped.exit_code, 1);
  EXPECT_EQ(piped.output, words.output);
  RunResult diffed = RunProgram(tree.dir.path, {"--diff", "--files0-from", "list"});
  EXPECT_EQ(diffed.exit_code, 1);
  EXPECT_NE(diffed.output.find("+++ b/top.asm\n"), std::string::npos);

  // No last NUL, an empty name, a missing file: told, the others checked.
  WriteFileOrDie(tree.dir / "odd", std::string("top.asm\0\0missing.asm\0done.asm", 29));
  RunResult odd = RunProgram(tree.dir.path, {"--check", "--files0-from", "odd"});
  EXPECT_EQ(odd.exit_code, 2);
  EXPECT_EQ(odd.output, "top.asm\n");
  EXPECT_EQ(odd.error_output,
            "odd:2: an empty file name\nmissing.asm: cannot be opened (file not found)\n");
  RunResult missing = RunProgram(tree.dir.path, {"--check", "--files0-from", "none"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.error_output, "none: cannot be opened (file not found)\n");
  EXPECT_EQ(RunProgram(tree.dir.path, {"--check", "--files0-from=-"}).exit_code, 0)
      << "an empty list is no file to check";

  RunResult placed = RunProgram(tree.dir.path, {"--in-place", "--files0-from", "list"});
  EXPECT_EQ(placed.exit_code, 0) << placed.error_output;
  EXPECT_EQ(placed.output, tree.ChangedNames());
}

// From a folder this user may not write, on files of another filesystem:
// nothing needs to be written anywhere but TMPDIR. The one-file form's
// result always checks as formatted.
TEST(Check, WorksFromAReadOnlyFolderOnAnotherFilesystem) {
  std::string shm = "/dev/shm/zarozuv-check-" + std::to_string(getpid());
  ASSERT_EQ(mkdir(shm.c_str(), 0755), 0);
  std::string big = TaggedSource(4, 2 * kTextBufferSize, "\r\n");
  WriteFileOrDie(shm + "/big.asm", big);
  WriteFileOrDie(shm + "/big_done.asm", Formatted(big));
  WriteFileOrDie(shm + "/lf_done.asm", Formatted(kLfSource));
  for (const char* name : {"/big.asm", "/big_done.asm", "/lf_done.asm"}) {
    chmod((shm + name).c_str(), 0644);
  }
  ScratchDir cwd, tmpdir;
  ASSERT_EQ(chmod(cwd.path.c_str(), 0555), 0);
  ASSERT_EQ(chmod(tmpdir.path.c_str(), 0777), 0);
  RunOptions as_other;
  as_other.tmpdir = tmpdir.path;
  if (geteuid() == 0) as_other.run_as = 65534;  // root may write anywhere
  RunResult run = RunProgram(
      cwd.path, {"--check", shm + "/big.asm", shm + "/big_done.asm", shm + "/lf_done.asm"},
      as_other);
  EXPECT_EQ(run.exit_code, 1) << run.error_output;
  EXPECT_EQ(run.output, shm + "/big.asm\n");
  EXPECT_EQ(run.error_output, "");
  EXPECT_EQ(ListDir(cwd.path), std::vector<std::string>{});
  EXPECT_EQ(ListDir(tmpdir.path), std::vector<std::string>{});
  EXPECT_EQ(ListDir(shm), (std::vector<std::string>{"big.asm", "big_done.asm", "lf_done.asm"}));
  fs::remove_all(shm);
}

TEST(InPlace, FormatsATreeAsTheOneFileFormWouldAndLeavesUnchangedFilesAlone) {
  for (bool backup : {true, false}) {
    Tree tree;
    BuildTree(&tree);
    chmod((tree.dir / "top.asm").c_str(), 0640);
    auto before = Snapshot(tree.dir.path);
    std::vector<std::string> args = {"--in-place"};
    if (!backup) args.push_back("--no-backup");
    RunResult run = RunProgram(tree.dir.path, With(args, tree.files));
    EXPECT_EQ(run.exit_code, 0) << run.error_output;
    EXPECT_EQ(run.output, tree.ChangedNames());
    EXPECT_EQ(run.error_output, "");
    auto after = Snapshot(tree.dir.path);
    std::vector<std::string> expected_names;
    for (const std::string& name : tree.files) {
      expected_names.push_back(name);
      if (backup && tree.changes[name]) expected_names.push_back(BackupOf(name));
      EXPECT_EQ(after[name].bytes, Formatted(tree.before[name])) << name;
      if (!tree.changes[name]) {
        EXPECT_TRUE(after[name] == before[name]) << name << " was touched";
      } else if (backup) {
        EXPECT_EQ(after[BackupOf(name)].bytes, tree.before[name]) << name;
      }
    }
    std::sort(expected_names.begin(), expected_names.end());
    EXPECT_EQ(Names(after), expected_names) << "leftovers or missing files";
    struct stat st;
    ASSERT_EQ(stat((tree.dir / "top.asm").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Formatted now: a check finds nothing to do.
    RunResult check = RunProgram(tree.dir.path, With({"--check"}, tree.files));
    EXPECT_EQ(check.exit_code, 0) << check.output;
  }
}

TEST(InPlace, OneJobGivesTheSameBytesAsMany) {
  std::map<std::string, FileState> results[2];
  for (int k = 0; k < 2; ++k) {
    Tree tree;
    for (int i = 0; i < 40; ++i) {
      tree.Add("d" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".asm",
               TaggedSource(i, 1000 + 5000 * static_cast<size_t>(i), i % 2 ? "\n" : "\r\n"));
    }
    std::vector<std::string> args = {"--in-place"};
    if (k == 0) args = {"--in-place", "--jobs", "1"};
    RunResult run = RunProgram(tree.dir.path, With(args, tree.files));
    ASSERT_EQ(run.exit_code, 0) << run.error_output;
    EXPECT_EQ(run.output, tree.ChangedNames());
    for (auto& [name, state] : Snapshot(tree.dir.path)) results[k][name].bytes = state.bytes;
  }
  EXPECT_TRUE(results[0] == results[1]);
}

// A failure in one file is said with its name and stops no other; the run
// then exits 2. Nothing of a failed file is changed.
TEST(InPlace, FailuresAmongGoodFiles) {
  Tree tree;
  tree.Add("good1.asm", kCrLfSource);
  tree.Add("long.asm", "\tNOP\r\n" + std::string(300, 'x') + "\r\n", true);
  tree.Add("held.asm", kCrLfSource);
  tree.Add("PROG.ASM", kCrLfSource);
  tree.Add("PROG.INC", kLfSource);
  tree.Add("OWN.BAK", kCrLfSource);
  tree.Add("good2.asm", kLfSource);
  ASSERT_EQ(mkdir((tree.dir / "folder.asm").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((tree.dir / "fifo.asm").c_str(), 0644), 0);
  ASSERT_EQ(symlink("good1.asm", (tree.dir / "link.asm").c_str()), 0);
  // Another run holds held.asm, as a run in place holds its source.
  int holder = open((tree.dir / "held.asm").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  auto before = Snapshot(tree.dir.path);

  RunResult run = RunProgram(tree.dir.path, {"--in-place", "good1.asm", "long.asm", "missing.asm",
                                             "folder.asm", "fifo.asm", "link.asm", "held.asm",
                                             "PROG.ASM", "PROG.INC", "OWN.BAK", "good2.asm"});
  close(holder);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.output, "good1.asm\nPROG.ASM\ngood2.asm\n");
  EXPECT_EQ(run.error_output,
            "long.asm:2: longer than 255 characters\n"
            "missing.asm: cannot be opened (file not found)\n"
            "folder.asm: is a folder (name the files in it)\n"
            "fifo.asm: is not a regular file\n"
            "link.asm: is a symbolic link (name the file it refers to)\n"
            "held.asm: another run of zarozuv holds it\n"
            "PROG.INC: its backup would replace the backup of PROG.ASM (format one of "
            "them alone, or use --no-backup)\n"
            "OWN.BAK: it would be its own backup (use --no-backup)\n");
  auto after = Snapshot(tree.dir.path);
  for (const char* name : {"long.asm", "held.asm", "PROG.INC", "OWN.BAK"}) {
    EXPECT_TRUE(after[name] == before[name]) << name;
  }
  EXPECT_EQ(after["PROG.BAK"].bytes, kCrLfSource);
  EXPECT_EQ(after["good2.asm"].bytes, Formatted(kLfSource));
  EXPECT_EQ(Names(after),
            (std::vector<std::string>{"OWN.BAK", "PROG.ASM", "PROG.BAK", "PROG.INC", "fifo.asm",
                                      "good1.BAK", "good1.asm", "good2.BAK", "good2.asm",
                                      "held.asm", "link.asm", "long.asm"}));
}

namespace {

// Many files in nested folders, of sizes that keep a batch busy for a while.
void BuildManyFiles(Tree* tree, int count) {
  for (int i = 0; i < count; ++i) {
    size_t size = i % 10 == 0 ? 300000 : 2000 + 997 * static_cast<size_t>(i % 37);
    std::string name = "p" + std::to_string(i % 4) + "/q" + std::to_string(i % 3) + "/f" +
                       std::to_string(i) + ".asm";
    tree->Add(name, TaggedSource(i, size, i % 2 ? "\n" : "\r\n"));
  }
}

}  // namespace

// Two batches over overlapping files, started at once: each file is
// formatted by one of them, the other is refused for it or finds it
// formatted, and every backup holds the original text.
TEST(InPlace, TwoBatchesOverOverlappingFilesAtOnce) {
  for (int round = 0; round < 4; ++round) {
    Tree tree;
    BuildManyFiles(&tree, 60);
    std::vector<std::string> first(tree.files.begin(), tree.files.begin() + 45);
    std::vector<std::string> second(tree.files.begin() + 15, tree.files.end());
    if (round % 2) std::reverse(second.begin(), second.end());
    Child a = Start(tree.dir.path, With({"--in-place", "--jobs", "3"}, first));
    Child b = Start(tree.dir.path, With({"--in-place", "--jobs", "3"}, second));
    RunResult ra = Collect(&a), rb = Collect(&b);
    for (const RunResult* r : {&ra, &rb}) {
      EXPECT_TRUE(r->exit_code == 0 || r->exit_code == 2) << r->exit_code;
      std::string errors = r->error_output;
      for (size_t at; (at = errors.find("another run of zarozuv holds it\n")) != errors.npos;) {
        const size_t line = errors.rfind('\n', at) == errors.npos ? 0 : errors.rfind('\n', at) + 1;
        errors.erase(line, at + 32 - line);
      }
      EXPECT_EQ(errors, "") << "only a held file may be refused";
    }
    EXPECT_TRUE(EveryFileIsWhole(tree, Placing::kBatch));
    auto after = Snapshot(tree.dir.path);
    for (const std::string& name : tree.files) {
      EXPECT_EQ(after[name].bytes, Formatted(tree.before[name])) << name;
    }
  }
}

// A batch killed (SIGKILL) or interrupted (SIGINT) at random moments, with
// and without backups. A run over the same files afterwards finishes the
// job.
TEST(InPlace, BatchKilledAtRandomMomentsLeavesEveryFileWhole) {
  std::mt19937 rng(42);
  long longest_us = 0;
  {
    Tree tree;
    BuildManyFiles(&tree, 80);
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    ASSERT_EQ(RunProgram(tree.dir.path, With({"--in-place", "--jobs", "4"}, tree.files)).exit_code,
              0);
    clock_gettime(CLOCK_MONOTONIC, &end);
    longest_us = (end.tv_sec - start.tv_sec) * 1000000 + (end.tv_nsec - start.tv_nsec) / 1000;
  }
  for (int round = 0; round < 24; ++round) {
    const bool backup = round % 3 != 2;
    const int signal_number = round % 4 == 3 ? SIGINT : SIGKILL;
    Tree tree;
    BuildManyFiles(&tree, 80);
    std::vector<std::string> args = {"--in-place", "--jobs", "4"};
    if (!backup) args.push_back("--no-backup");
    Child run = Start(tree.dir.path, With(args, tree.files));
    long delay_us = static_cast<long>(rng() % static_cast<unsigned>(longest_us + 1));
    struct timespec delay = {delay_us / 1000000, delay_us % 1000000 * 1000};
    nanosleep(&delay, nullptr);
    kill(run.pid, signal_number);
    RunResult killed = Collect(&run);
    if (killed.exit_code == -1) {
      // Before it has set up its handling, an interrupt ends it as any other.
      EXPECT_EQ(killed.signal, signal_number);
    } else {
      EXPECT_TRUE(killed.exit_code == 0 || killed.exit_code == 255) << killed.exit_code;
    }
    SCOPED_TRACE("round " + std::to_string(round) + " after " + std::to_string(delay_us) + " us");
    EXPECT_TRUE(EveryFileIsWhole(tree, backup ? Placing::kBatch : Placing::kBatchNoBackup));
    RunResult again = RunProgram(tree.dir.path, With(args, tree.files));
    EXPECT_EQ(again.exit_code, 0) << again.error_output;
    EXPECT_TRUE(EveryFileIsWhole(tree, backup ? Placing::kBatch : Placing::kBatchNoBackup));
    auto after = Snapshot(tree.dir.path);
    for (const std::string& name : tree.files) {
      EXPECT_EQ(after[name].bytes, Formatted(tree.before[name])) << name;
    }
  }
}

namespace {

// Waits until the program has the file at path open. False when it ended
// first or a minute passed.
bool WaitUntilOpen(pid_t pid, const std::string& path) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (int i = 0; i < 600000; ++i) {
    std::error_code ignored;
    for (const auto& fd : fs::directory_iterator(fds, ignored)) {
      if (fs::read_symlink(fd.path(), ignored) == path) return true;
    }
    if (HasEnded(pid)) return false;
    struct timespec pause = {0, 100 * 1000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

}  // namespace

// An editor saves a file while a batch formats it, by renaming a new file
// over it or by writing it anew: the batch leaves the new text alone and
// says so, and formats the other files.
TEST(InPlace, FileSavedDuringTheRunIsLeftAsItIs) {
  for (bool by_rename : {true, false}) {
    SCOPED_TRACE(by_rename ? "saved by rename" : "written in place");
    Tree tree;
    tree.Add("other.asm", kCrLfSource);
    tree.Add("big.asm", TaggedSource(9, 8 << 20, "\r\n"));
    const std::string saved = "; saved by the editor\r\n\tNOP\r\n";
    Child run = Start(tree.dir.path, {"--in-place", "--jobs", "1", "other.asm", "big.asm"});
    ASSERT_TRUE(WaitUntilOpen(run.pid, tree.dir / "big.asm")) << "the run ended first";
    kill(run.pid, SIGSTOP);
    if (by_rename) {
      WriteFileOrDie(tree.dir / "new.asm", saved);
      ASSERT_EQ(rename((tree.dir / "new.asm").c_str(), (tree.dir / "big.asm").c_str()), 0);
    } else {
      WriteFileOrDie(tree.dir / "big.asm", saved);
    }
    kill(run.pid, SIGCONT);
    RunResult result = Collect(&run);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.output, "other.asm\n");
    EXPECT_EQ(result.error_output,
              "big.asm: it changed while it was being formatted; it is left as it is\n");
    EXPECT_EQ(ReadFileOrDie(tree.dir / "big.asm"), saved);
    EXPECT_EQ(ListDir(tree.dir.path),
              (std::vector<std::string>{"big.asm", "other.BAK", "other.asm"}));
  }
}

namespace {

// Runs the program in cwd with standard output, or standard output and
// standard error, closed, as a hook or a daemon may start it; returns its
// exit code, or -1.
int RunWithClosedOutput(const std::string& cwd, const std::vector<std::string>& args,
                        bool close_errors) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(120);
    close(1);
    if (close_errors) {
      close(2);
    } else {
      // What it says goes nowhere: the test reads the files.
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      close(devnull);
    }
    ExecProgram(args);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

// With standard output closed, the names of changed files must not go into
// whatever file the run has open on that descriptor: no result on disk may
// hold anything but the formatted text.
TEST(InPlace, ClosedStandardOutputReachesNoResult) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Tree tree;
    for (int i = 0; i < 30; ++i) {
      tree.Add("f" + std::to_string(i) + ".asm",
               i % 3 == 0 ? kCrLfSource : TaggedSource(i, kTextBufferSize + 5000, "\r\n"));
    }
    RunWithClosedOutput(tree.dir.path,
                        With({"--in-place", "--no-backup", "--jobs", "8"}, tree.files), false);
    for (const std::string& name : tree.files) {
      std::string text = ReadFileOrDie(tree.dir / name);
      EXPECT_TRUE(text == tree.before[name] || text == Formatted(tree.before[name]))
          << name << " holds neither its old nor its new text";
    }
  }
}

// Files that need no change make no failure, whatever their backups would
// be called: there is no backup to share.
TEST(InPlace, FormattedFilesSharingABackupNameAreNoFailure) {
  Tree tree;
  tree.Add("PROG.ASM", Formatted(kCrLfSource));
  tree.Add("PROG.INC", Formatted(kLfSource));
  RunResult run = RunProgram(tree.dir.path, {"--in-place", "PROG.ASM", "PROG.INC"});
  EXPECT_EQ(run.exit_code, 0) << run.error_output;
  EXPECT_EQ(run.error_output, "");
}

// Backup names that differ only in case are two files in a folder that
// tells case apart: each source keeps its own. (Where a folder folds case,
// the second is refused: see the Windows tests.)
TEST(InPlace, BackupNamesDifferingInCaseAreTwoBackupsHere) {
  Tree tree;
  WriteFileOrDie(tree.dir / "case-probe", "");
  if (access((tree.dir / "CASE-PROBE").c_str(), F_OK) == 0) {
    GTEST_SKIP() << "this folder folds case (macOS, a casefold folder)";
  }
  ASSERT_EQ(unlink((tree.dir / "case-probe").c_str()), 0);
  tree.Add("prog.asm", kCrLfSource);
  tree.Add("PROG.INC", kLfSource);
  RunResult run = RunProgram(tree.dir.path, {"--in-place", "prog.asm", "PROG.INC"});
  EXPECT_EQ(run.exit_code, 0) << run.error_output;
  EXPECT_EQ(ReadFileOrDie(tree.dir / "prog.BAK"), kCrLfSource);
  EXPECT_EQ(ReadFileOrDie(tree.dir / "PROG.BAK"), kLfSource);
  EXPECT_EQ(ReadFileOrDie(tree.dir / "PROG.INC"), Formatted(kLfSource));
}

// Two names of one file whose backups differ, one of them already a name
// of that file too (a run killed after linking it): a batch formats the
// file, and each backup keeps its original.
TEST(InPlace, NamesOfOneFileWhoseBackupIsAlsoItsName) {
  Tree tree;
  tree.Add("a.asm", kCrLfSource);
  ASSERT_EQ(link((tree.dir / "a.asm").c_str(), (tree.dir / "b.asm").c_str()), 0);
  ASSERT_EQ(link((tree.dir / "a.asm").c_str(), (tree.dir / "b.BAK").c_str()), 0);
  RunResult run = RunProgram(tree.dir.path, {"--in-place", "a.asm", "b.asm"});
  EXPECT_EQ(run.exit_code, 0) << run.error_output;
  EXPECT_EQ(run.error_output, "");
  for (const char* name : {"a.asm", "b.asm"}) {
    EXPECT_EQ(ReadFileOrDie(tree.dir / name), Formatted(kCrLfSource)) << name;
  }
  for (const char* name : {"a.BAK", "b.BAK"}) {
    EXPECT_EQ(ReadFileOrDie(tree.dir / name), kCrLfSource) << name;
  }
}

// What one file's reading told does not follow its thread to the next
// file: after a file refused by --safe for a line kept whole after a CR
// alone, the next one on the same thread is formatted.
TEST(InPlace, ARefusedFileLeavesNothingToTheNext) {
  Tree tree;
  tree.Add("lone.asm", "\tNOP\rX" + std::string(300, ' ') + "\r\n");
  tree.Add("good.asm", kCrLfSource);
  RunResult run =
      RunProgram(tree.dir.path, {"--in-place", "--safe", "--jobs", "1", "lone.asm", "good.asm"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.output, "good.asm\n");
  EXPECT_EQ(run.error_output, "lone.asm:2: longer than 255 characters\n");
}

// The one-file form does not delete a backup that this user may not write
// (it ends with access denied, the backup kept); in place a batch must not
// either.
TEST(InPlace, ReadOnlyBackupIsKeptAsTheOneFileFormKeepsIt) {
  ScratchDir dir;
  ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
  WriteFileOrDie(dir / "X.ASM", kCrLfSource);
  WriteFileOrDie(dir / "X.BAK", "kept on purpose\r\n");
  ASSERT_EQ(chmod((dir / "X.BAK").c_str(), 0444), 0);
  RunOptions options;
  if (geteuid() == 0) {
    options.run_as = 65534;  // root may write any file
    ASSERT_EQ(chown((dir / "X.ASM").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown((dir / "X.BAK").c_str(), 65534, 65534), 0);
  }
  RunResult one_file = RunProgram(dir.path, {"X.ASM"}, options);
  ASSERT_NE(one_file.exit_code, 0) << "the one-file form replaced a read-only backup";
  unlink((dir / "ZAROZUV.TM1").c_str());
  RunResult batch = RunProgram(dir.path, {"--in-place", "X.ASM"}, options);
  EXPECT_EQ(ReadFileOrDie(dir / "X.BAK"), "kept on purpose\r\n") << "exit " << batch.exit_code;
}

// A backup that another run holds (as its out_file, or as the backup it has
// just made) is not replaced: the file is refused and both stay as they
// are. Hard links to one file in one batch are formatted one after the
// other, each under its own name.
TEST(InPlace, HeldBackupsAndLinksToOneFile) {
  Tree tree;
  tree.Add("X.ASM", kCrLfSource);
  tree.Plant("X.BAK", "the other run's\r\n");
  int holder = open((tree.dir / "X.BAK").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  RunResult held = RunProgram(tree.dir.path, {"--in-place", "X.ASM"});
  close(holder);
  EXPECT_EQ(held.exit_code, 2);
  EXPECT_EQ(held.error_output, "X.ASM: another run of zarozuv holds its backup X.BAK\n");
  EXPECT_EQ(ReadFileOrDie(tree.dir / "X.ASM"), kCrLfSource);
  EXPECT_EQ(ReadFileOrDie(tree.dir / "X.BAK"), "the other run's\r\n");

  Tree links;
  links.Add("h1.asm", kLfSource);
  ASSERT_EQ(link((links.dir / "h1.asm").c_str(), (links.dir / "h2.asm").c_str()), 0);
  for (int round = 0; round < 5; ++round) {
    std::vector<std::string> args = {"--in-place", "h1.asm", "h2.asm"};
    RunResult run = RunProgram(links.dir.path, args);
    if (round == 0) {
      EXPECT_EQ(run.exit_code, 0) << run.error_output;
      EXPECT_EQ(run.output, "h1.asm\nh2.asm\n");
      EXPECT_EQ(ReadFileOrDie(links.dir / "h1.BAK"), kLfSource);
      EXPECT_EQ(ReadFileOrDie(links.dir / "h2.BAK"), kLfSource);
    } else {
      EXPECT_EQ(run.exit_code, 0) << run.error_output;
      EXPECT_EQ(run.output, "");
    }
    EXPECT_EQ(ReadFileOrDie(links.dir / "h1.asm"), Formatted(kLfSource));
    EXPECT_EQ(ReadFileOrDie(links.dir / "h2.asm"), Formatted(kLfSource));
  }
}

// Every byte from the first Ctrl-Z on follows the result as it is, with a
// backup or without: nothing is lost, and the result checks as formatted.
// Padding, text, and a tail past a buffer's end, behind a last line that
// has no line end of its own.
TEST(InPlace, TextAfterACtrlZFollowsTheResult) {
  struct Case {
    const char* name;
    std::string text, tail;
  } cases[] = {
      {"padding", "A:\tNOP\r\n", "\x1A\x1A\x1A\x1A"},
      {"notes", "A:\tNOP\r\n", "\x1A; notes kept past the end\r\n"},
      {"no line end before it", "A:\tNOP", "\x1A\tjunk\n\x1A"},
      {"LF ends, a long tail", "A:\tNOP\n", "\x1A" + TaggedSource(3, kTextBufferSize + 100, "\n")},
      {"a long text", TaggedSource(4, kTextBufferSize + 300, "\r\n"), "\x1Atail\r\n"},
  };
  for (bool backup : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (backup ? ", with a backup" : ", without"));
      Tree tree;
      tree.Add("x.asm", c.text + c.tail);
      const std::string result = Formatted(c.text) + c.tail;
      std::vector<std::string> args = {"--in-place", "x.asm"};
      if (!backup) args.push_back("--no-backup");
      RunResult run = RunProgram(tree.dir.path, args);
      EXPECT_EQ(run.exit_code, 0) << run.error_output;
      EXPECT_EQ(run.output, "x.asm\n");
      EXPECT_TRUE(ReadFileOrDie(tree.dir / "x.asm") == result) << "the tail did not follow";
      if (backup) {
        EXPECT_TRUE(ReadFileOrDie(tree.dir / "x.BAK") == c.text + c.tail);
      }
      RunResult check = RunProgram(tree.dir.path, {"--check", "x.asm"});
      EXPECT_EQ(check.exit_code, 0) << "the result does not check as formatted";
      RunResult again = RunProgram(tree.dir.path, {"--in-place", "--no-backup", "x.asm"});
      EXPECT_EQ(again.output, "") << "formatting the result again changed it";
    }
  }
}

// Work files go to TMPDIR, or to /tmp where TMPDIR names no folder; where
// none can be made, the message says where and how to mend it. An
// unchanged file needs no room in its folder: a formatted file larger than
// a buffer checks and stays in place in a folder this user may not write.
TEST(InPlace, WorkFilesAndResultsNeedRoomOnlyWhereTheyGo) {
  if (geteuid() != 0) GTEST_SKIP() << "a folder that root may not write needs another user";
  ScratchDir dir, closed, open;
  ASSERT_EQ(chmod(dir.path.c_str(), 0555), 0);
  ASSERT_EQ(chmod(closed.path.c_str(), 0555), 0);
  ASSERT_EQ(chmod(open.path.c_str(), 0777), 0);
  const std::string big = TaggedSource(11, 2 * kTextBufferSize, "\r\n");
  WriteFileOrDie(dir / "done.asm", Formatted(big));
  WriteFileOrDie(dir / "big.asm", big);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string tmpdir;
    int exit_code;
    std::string output, errors;
  } cases[] = {
      {"no such TMPDIR", {"--check", "done.asm", "big.asm"}, "/nonexistent", 1, "big.asm\n", ""},
      {"TMPDIR not writable",
       {"--check", "done.asm"},
       closed.path,
       2,
       "",
       "done.asm: no work file can be made in " + closed.path +
           " (access denied; set TMPDIR to a folder of yours)\n"},
      {"formatted, in place in a read-only folder",
       {"--in-place", "done.asm"},
       open.path,
       0,
       "",
       ""},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.run_as = 65534;
    options.tmpdir = c.tmpdir;
    RunResult run = RunProgram(dir.path, c.args, options);
    if (run.exit_code == 123) GTEST_SKIP() << "cannot run as another user here";
    EXPECT_EQ(run.exit_code, c.exit_code) << c.name << ": " << run.error_output;
    EXPECT_EQ(run.output, c.output) << c.name;
    EXPECT_EQ(run.error_output, c.errors) << c.name;
  }
  EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"big.asm", "done.asm"}));
}

// A FUSE filesystem (bindfs) that has neither unnamed files nor a way to
// swap two names, as NFS and CIFS lack them: the result then takes its name
// as the one-file form gives it, or through the waiting name, and nothing
// is left; a leftover waiting name of a killed run is removed. Needs root,
// /dev/fuse and bindfs.
TEST(InPlace, OnAFilesystemWithoutUnnamedFilesOrSwaps) {
  TestMount fuse;
  MountFuse(&fuse);
  if (fuse.path.empty()) GTEST_SKIP() << fuse.why_not;
  ScratchDir over(fuse.path);
  const std::string under = fuse.base / ("under/" + fs::path(over.path).filename().string());
  // The filesystem must lack what the fallbacks stand in for.
  ASSERT_LT(open(over.path.c_str(), O_TMPFILE | O_RDWR, 0600), 0) << "unnamed files work here";
  const std::string big = TaggedSource(12, kTextBufferSize + 3000, "\r\n");
  WriteFileOrDie(over / "Y.ASM", kCrLfSource);
  WriteFileOrDie(over / "big.asm", big);
  WriteFileOrDie(over / "Z.ASM", kLfSource);
  WriteFileOrDie(over / "Z.BAK", "an older backup\n");
  WriteFileOrDie(over / ".Z.ASM.zarozuv-new", "left by a run that was killed\n");
  RunResult kept = RunProgram(over.path, {"--in-place", "Y.ASM", "big.asm"});
  EXPECT_EQ(kept.exit_code, 0) << kept.error_output;
  RunResult bare = RunProgram(over.path, {"--in-place", "--no-backup", "Z.ASM"});
  EXPECT_EQ(bare.exit_code, 0) << bare.error_output;
  EXPECT_EQ(ReadFileOrDie(over / "Y.ASM"), Formatted(kCrLfSource));
  EXPECT_EQ(ReadFileOrDie(over / "Y.BAK"), kCrLfSource);
  EXPECT_EQ(ReadFileOrDie(over / "big.asm"), Formatted(big));
  EXPECT_EQ(ReadFileOrDie(over / "big.BAK"), big);
  EXPECT_EQ(ReadFileOrDie(over / "Z.ASM"), Formatted(kLfSource));
  EXPECT_EQ(ReadFileOrDie(over / "Z.BAK"), "an older backup\n");
  EXPECT_EQ(ListDir(under),
            (std::vector<std::string>{"Y.ASM", "Y.BAK", "Z.ASM", "Z.BAK", "big.BAK", "big.asm"}));
}

namespace {

// How an editor saves a file: by renaming a new file over its name, by
// writing the new text into the file, or so through a descriptor it had
// open before the run began.
enum class Save { kRenamedOver, kWrittenIn, kThroughEarlierDescriptor };

// The names in a folder, but those FUSE (libfuse) gives a removed file for
// as long as it is still open.
std::vector<std::string> NamesLeft(const std::string& folder) {
  std::vector<std::string> names = ListDir(folder);
  std::erase_if(names, [](const std::string& name) { return name.rfind(".fuse_hidden", 0) == 0; });
  return names;
}

}  // namespace

// An edit saved at any moment before a batch in place has ended is never
// lost and never moved into the backup unsaid: the run leaves the file
// holding the edit and says that it changed (exit 2), and nothing else is
// left. The moments: just before the two names are swapped, just after
// (through a descriptor the editor had open), and before the file is
// checked at all, on a filesystem of whole-second timestamps, where a
// same-size edit keeps the size and time the file was read with; where
// names cannot be swapped (FUSE), while the result waits to be renamed
// over the file.
TEST(InPlace, AnEditSavedDuringTheRunIsNeitherLostNorMoved) {
  struct Case {
    const char* name;
    void (*mount)(TestMount*);  // null: the scratch folder's own filesystem
    Save save;
    // The moment, by the call the run is about to make; *swapped tells
    // whether the swap has been made.
    bool (*at)(const SystemCall& call, bool* swapped);
    bool swaps;  // a moment of the swap, which the posix host never makes
  } cases[] = {
      {"renamed over, just before the swap", nullptr, Save::kRenamedOver,
       [](const SystemCall& call, bool*) { return call.Swaps(); }, true},
      {"written in, just before the swap", nullptr, Save::kWrittenIn,
       [](const SystemCall& call, bool*) { return call.Swaps(); }, true},
      {"written through a descriptor open before, just after the swap", nullptr,
       Save::kThroughEarlierDescriptor,
       [](const SystemCall& call, bool* swapped) {
         const bool after = *swapped;
         *swapped = *swapped || call.Swaps();
         return after;
       },
       true},
      {"the same size in the same second, before the check, on whole seconds",
       MountExt4OfWholeSeconds, Save::kWrittenIn,
       [](const SystemCall& call, bool*) { return call.MakesWorkFile(); }, false},
      {"renamed over, while the result waits, where names cannot be swapped", MountFuse,
       Save::kRenamedOver,
       [](const SystemCall& call, bool*) {
         return call.ChangesNames() && call.Text(1).ends_with(".zarozuv-new");
       },
       false},
  };
  const std::string text = CrLf({"START:\tLD\tA,5\t; load", "\tRET  "});
  const std::string same_size = CrLf({"START:\tLD\tA,6\t; load", "\tRET  "});
  const std::string saved = CrLf({"; saved by the editor", "\tNOP"});
  for (const Case& c : cases) {
    if (kPosixHost && c.swaps) {
      std::cout << "not on the posix host, which swaps no names: " << c.name << "\n";
      continue;
    }
    TestMount mount;
    if (c.mount != nullptr) c.mount(&mount);
    if (c.mount != nullptr && mount.path.empty()) {
      std::cout << "[  SKIPPED ] " << c.name << ": " << mount.why_not << "\n";
      continue;
    }
    for (bool backup : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (backup ? ", with a backup" : ", without"));
      const std::string edit = c.save == Save::kRenamedOver ? saved : same_size;
      // On whole seconds the edit must fall in the second the file was
      // written in, or its time would tell it: tried again where it did not.
      for (int attempt = 0; attempt < 5; ++attempt) {
        ScratchDir dir(mount.path);
        WriteFileOrDie(dir / "x.asm", text);
        struct stat read_as, edited_as;
        ASSERT_EQ(stat((dir / "x.asm").c_str(), &read_as), 0);
        const int earlier = open((dir / "x.asm").c_str(), O_WRONLY | O_CLOEXEC);
        bool swapped = false, saved_now = false;
        std::vector<std::string> args = {"--in-place", "--jobs", "1", "x.asm"};
        if (!backup) args.push_back("--no-backup");
        TracedRun run = RunStoppingAtEverySystemCall(dir.path, args, [&](const SystemCall& call) {
          if (saved_now || !c.at(call, &swapped)) return AtStop::kGoOn;
          saved_now = true;
          if (c.save == Save::kRenamedOver) {
            WriteFileOrDie(dir / "x.new", edit);
            rename((dir / "x.new").c_str(), (dir / "x.asm").c_str());
          } else if (c.save == Save::kWrittenIn) {
            const int fd = open((dir / "x.asm").c_str(), O_WRONLY | O_CLOEXEC);
            EXPECT_EQ(pwrite(fd, edit.data(), edit.size(), 0), static_cast<ssize_t>(edit.size()));
            close(fd);
          } else {
            EXPECT_EQ(pwrite(earlier, edit.data(), edit.size(), 0),
                      static_cast<ssize_t>(edit.size()));
          }
          return AtStop::kGoOn;
        });
        close(earlier);
        if (!run.traced && run.stops == 0) GTEST_SKIP() << "this host does not let a test trace";
        ASSERT_TRUE(saved_now) << "the moment never came";
        ASSERT_EQ(stat((dir / "x.asm").c_str(), &edited_as), 0);
        if (c.mount == MountExt4OfWholeSeconds &&
            edited_as.st_mtim.tv_sec != read_as.st_mtim.tv_sec) {
          continue;
        }
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.error_output,
                  "x.asm: it changed while it was being formatted; it is left as it is\n");
        EXPECT_EQ(ReadFileOrDie(dir / "x.asm"), edit);
        EXPECT_EQ(NamesLeft(dir.path), std::vector<std::string>{"x.asm"});
        break;
      }
    }
  }
}

// Whatever stands at the backup's name, as long as it is no file that
// another run may hold, is replaced as a name, never followed: a symbolic
// link that leads nowhere, one to another file (which stays as it is), one
// to the file itself, and a second hard link of the file, which a run
// killed between making the backup and renaming the result over the file
// leaves where names cannot be swapped. The backup is then the old text,
// a file of its own.
TEST(InPlace, WhatStandsAtTheBackupsNameIsReplacedAsAName) {
  struct Case {
    const char* name;
    void (*plant)(const ScratchDir& dir);
  } cases[] = {
      {"a symbolic link to nowhere",
       [](const ScratchDir& dir) { symlink("nowhere", (dir / "x.BAK").c_str()); }},
      {"a symbolic link to another file",
       [](const ScratchDir& dir) { symlink("other.txt", (dir / "x.BAK").c_str()); }},
      {"a symbolic link to the file",
       [](const ScratchDir& dir) { symlink("x.asm", (dir / "x.BAK").c_str()); }},
      {"a second name of the file",
       [](const ScratchDir& dir) { link((dir / "x.asm").c_str(), (dir / "x.BAK").c_str()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFileOrDie(dir / "x.asm", kCrLfSource);
    WriteFileOrDie(dir / "other.txt", "someone else's\n");
    c.plant(dir);
    RunResult run = RunProgram(dir.path, {"--in-place", "x.asm"});
    EXPECT_EQ(run.exit_code, 0) << run.error_output;
    EXPECT_EQ(run.output, "x.asm\n");
    EXPECT_EQ(ReadFileOrDie(dir / "x.asm"), Formatted(kCrLfSource));
    struct stat file, backup;
    ASSERT_EQ(stat((dir / "x.asm").c_str(), &file), 0);
    ASSERT_EQ(lstat((dir / "x.BAK").c_str(), &backup), 0);
    EXPECT_TRUE(S_ISREG(backup.st_mode)) << "the backup is not a file of its own";
    EXPECT_NE(backup.st_ino, file.st_ino);
    EXPECT_EQ(ReadFileOrDie(dir / "x.BAK"), kCrLfSource);
    EXPECT_EQ(ReadFileOrDie(dir / "other.txt"), "someone else's\n");
    EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"other.txt", "x.BAK", "x.asm"}));
  }
}

// A folder that is append-only or immutable (chattr +a, +i) lets no name
// in it be removed or renamed, a file so flagged itself neither: the run
// says what blocks it and leaves everything as it was, no backup made, no
// work file left. Needs root and a filesystem that keeps the flags.
TEST(InPlace, AppendOnlyOrImmutableFolderOrFileIsToldAndLeftAsItWas) {
  if (kPosixHost) GTEST_SKIP() << "the posix host tells no file flags of Linux (chattr)";
  const std::string chattr = FindProgram("chattr");
  if (geteuid() != 0 || chattr.empty()) GTEST_SKIP() << "needs root and chattr (e2fsprogs)";
  struct Case {
    const char* flag;
    bool on_folder;
    std::string error;
  } cases[] = {
      {"+a", true,
       "its folder sub/ is append-only or immutable (lsattr -d), so no file there can be "
       "replaced"},
      {"+i", true,
       "its folder sub/ is append-only or immutable (lsattr -d), so no file there can be "
       "replaced"},
      {"+a", false, "it is append-only or immutable (lsattr), so it cannot be replaced"},
      {"+i", false, "it is append-only or immutable (lsattr), so it cannot be replaced"},
  };
  RunOptions as_chattr;
  as_chattr.program = chattr;
  for (const Case& c : cases) {
    for (bool backup : {true, false}) {
      SCOPED_TRACE(std::string(c.flag) + (c.on_folder ? " on the folder" : " on the file") +
                   (backup ? ", with a backup" : ", without"));
      Tree tree;
      tree.Add("sub/x.asm", kCrLfSource);
      tree.Plant("sub/x.BAK", "an older backup\r\n");
      const std::string flagged = c.on_folder ? tree.dir / "sub" : tree.dir / "sub/x.asm";
      RunResult set = RunProgram("/", {c.flag, flagged}, as_chattr);
      if (set.exit_code != 0) GTEST_SKIP() << "the filesystem keeps no flags: " << set.error_output;
      struct Unset {
        const RunOptions& options;
        std::string flag, path;
        ~Unset() { RunProgram("/", {"-" + flag.substr(1), path}, options); }
      } unset{as_chattr, c.flag, flagged};
      const auto before = Snapshot(tree.dir.path);
      std::vector<std::string> args = {"--in-place", "sub/x.asm"};
      if (!backup) args.push_back("--no-backup");
      RunResult run = RunProgram(tree.dir.path, args);
      EXPECT_EQ(run.exit_code, 2);
      EXPECT_EQ(run.error_output, "sub/x.asm: " + c.error + "\n");
      EXPECT_TRUE(Snapshot(tree.dir.path) == before) << "something was changed or left";
    }
  }
}

// On a filesystem that makes no hard links (FAT, exFAT; here FUSE with
// link refused, as exFAT refuses it), a backup, which is a second name of
// the file before the result is renamed over it, cannot be made: the run
// says so and names --no-backup, which then formats the file. Needs root,
// bindfs and strace.
TEST(InPlace, WithoutHardLinksTheBackupIsRefusedAndNoBackupWorks) {
  TestMount fuse;
  MountFuse(&fuse);
  if (fuse.path.empty()) GTEST_SKIP() << fuse.why_not;
  RunOptions no_links =
      UnderStrace({"-e", "trace=link,linkat", "-e", "inject=link,linkat:error=EPERM"});
  if (no_links.program.empty()) GTEST_SKIP() << "needs strace, and no emulator";
  ScratchDir dir(fuse.path);
  const std::string big = TaggedSource(13, kTextBufferSize + 3000, "\r\n");
  WriteFileOrDie(dir / "x.asm", kCrLfSource);
  WriteFileOrDie(dir / "big.asm", big);
  RunResult refused = RunProgram(dir.path, {"--in-place", "x.asm", "big.asm"}, no_links);
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.output, "");
  const std::string why =
      ": this filesystem makes no hard links, which the backup needs (use "
      "--no-backup)\n";
  EXPECT_EQ(refused.error_output, "x.asm" + why + "big.asm" + why);
  EXPECT_EQ(ReadFileOrDie(dir / "x.asm"), kCrLfSource);
  EXPECT_EQ(NamesLeft(dir.path), (std::vector<std::string>{"big.asm", "x.asm"}));
  RunResult bare =
      RunProgram(dir.path, {"--in-place", "--no-backup", "x.asm", "big.asm"}, no_links);
  EXPECT_EQ(bare.exit_code, 0) << bare.error_output;
  EXPECT_EQ(ReadFileOrDie(dir / "x.asm"), Formatted(kCrLfSource));
  EXPECT_EQ(ReadFileOrDie(dir / "big.asm"), Formatted(big));
  EXPECT_EQ(NamesLeft(dir.path), (std::vector<std::string>{"big.asm", "x.asm"}));
}
