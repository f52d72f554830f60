// Helpers for tests that run the built program (or another) in a scratch
// folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

// The host layer the program is built with. The posix host (macOS and the
// BSDs, here on Linux) keeps weaker promises than the Linux one: no work
// file is unnamed from its making, no two names are swapped, mounts are
// told apart by device numbers alone, no ACL or extended attribute is
// carried, and file flags are told only where stat has them (not on
// Linux). Tests of those promises adapt, or skip saying so.
#ifdef ZAROZUV_HOST_POSIX
inline constexpr bool kPosixHost = true;
#else
inline constexpr bool kPosixHost = false;
#endif

// A fresh empty folder under the system's temporary folder (or under the
// folder given), removed with everything in it when the object goes.
struct ScratchDir {
  ScratchDir();
  explicit ScratchDir(const std::string& under);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string path;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// Sets the umask of this process (and of the programs it starts) while it
// lives, and puts the old one back.
struct Umask {
  explicit Umask(mode_t mask) : old(umask(mask)) {}
  ~Umask() { umask(old); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;
  mode_t old;
};

// Holds back the children started with it until Open, so that several
// start at once.
class Gate {
 public:
  Gate();
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  void Open();
  // In a child: waits until the gate opens.
  void Pass() const;

 private:
  int fds_[2] = {-1, -1};
};

struct RunOptions {
  std::string program;              // the program to run; the built zarozuv when empty
  std::vector<std::string> before;  // words before the built program's path, which program
                                    // (strace, say) runs with the program's words after it
  long file_size_limit = -1;        // RLIMIT_FSIZE in bytes, or -1 for none
  long address_space_limit = -1;    // RLIMIT_AS in bytes, or -1 for none
  long open_files_limit = -1;       // RLIMIT_NOFILE, or -1 for none
  std::string tmpdir;               // the child's TMPDIR, when not empty
  std::string stdout_path;          // send standard output there instead of capturing it
  bool stdout_appends = false;      // and open it to append (>>), not to write from its start (1<>)
  bool close_stdout_pipe = false;   // standard output is a pipe whose reader is gone
  int run_as = -1;                  // user and group id to run as (needs root), or -1
  std::string input;                // fed to standard input, which is otherwise /dev/null
  std::string stdin_path;           // or standard input opened from this file
  const Gate* gate = nullptr;       // wait until it opens before starting
  long delay_us = 0;                // and then this many microseconds more
};

struct RunResult {
  int exit_code = -1;        // -1 when ended by a signal
  int signal = 0;            // the signal that ended it, or 0
  std::string output;        // everything written to standard output
  std::string error_output;  // everything written to standard error
};

// A program started in the background, with the ends of its pipes.
struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  int in = -1;
  std::string input;
};

// Starts the program with args in folder cwd. Exit code 120 to 123 or 127:
// it could not enter cwd, set up its files or user, or start at all.
Child Start(const std::string& cwd, const std::vector<std::string>& args,
            const RunOptions& options = {});
// Feeds the child its input, reads its output to the end and waits for it.
RunResult Collect(Child* child);
// Start and Collect.
RunResult RunProgram(const std::string& cwd, const std::vector<std::string>& args,
                     const RunOptions& options = {});

// In a child of the test's own: becomes the built program with args, or
// ends with exit code 127.
[[noreturn]] void ExecProgram(const std::vector<std::string>& args);

// Whether the child has ended (it is not reaped).
bool HasEnded(pid_t pid);
// Waits up to seconds for the child to end. False when it is still running.
bool EndsWithin(pid_t pid, int seconds);

// The path of a program found on PATH or in the usual system folders, or "".
std::string FindProgram(const std::string& name);

std::string ReadFileOrDie(const std::string& path);
void WriteFileOrDie(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
// The names in a folder, sorted.
std::vector<std::string> ListDir(const std::string& path);

// The bytes and the modification time of a file; what is no regular file
// reads "<not a file>".
struct FileState {
  std::string bytes;
  timespec mtime;
  bool operator==(const FileState& other) const {
    return bytes == other.bytes && mtime.tv_sec == other.mtime.tv_sec &&
           mtime.tv_nsec == other.mtime.tv_nsec;
  }
};
// Every file below root but folders, by its path from root.
std::map<std::string, FileState> Snapshot(const std::string& root);
// The paths of a snapshot, sorted.
std::vector<std::string> Names(const std::map<std::string, FileState>& files);

// The words, then more.
std::vector<std::string> With(std::vector<std::string> words, const std::vector<std::string>& more);

// The backup of a source: its name up to the last dot, then .BAK.
std::string BackupOf(const std::string& name);

// Sources in a scratch folder, in the subfolders their names give, formatted
// by the default rules or by --safe; each is given an old modification time.
// Beside them, files that are no source of the run: an older backup, the
// out_file of the one-file form.
struct Tree {
  static constexpr timespec kOldTime = {1000000000, 0};
  // The scratch folder under under, or under the system's temporary folder.
  explicit Tree(bool safe_rules = false, const std::string& under = "")
      : dir(under), safe(safe_rules) {}

  ScratchDir dir;
  bool safe;
  // It lies where files cannot be unnamed nor two names swapped (FUSE, NFS,
  // any folder of the posix host): a result waits under .NAME.zarozuv-new
  // beside its file, a work file has a name .zarozuv-XXXXXX for a moment,
  // and the backup is a second name of the file before the result is
  // renamed over it.
  bool renames = kPosixHost;
  std::vector<std::string> files;             // as they are given to a run
  std::map<std::string, std::string> before;  // their text
  std::map<std::string, bool> changes;        // whether formatting changes them
  std::map<std::string, std::string> others;  // the planted files and their text
  std::string out_file;                       // the one-file form's, among others

  // A text that formatting refuses is no change.
  void Add(const std::string& name, const std::string& text, bool refused = false);
  void Plant(const std::string& name, const std::string& text);
  // The out_file of a one-file run over the one source, there before it.
  void PlantOutFile(const std::string& name, const std::string& text);
  // The result of formatting text by the tree's rules.
  const std::string& Result(const std::string& text) const;
  // The sources that formatting changes, one per line, as a batch lists them.
  std::string ChangedNames() const;
};

// How a run puts its results in place, which tells what it may leave
// behind when it is killed at any moment.
enum class Placing {
  // --in-place: the result is linked under the backup's name, and the two
  // names are swapped in one step.
  kBatch,
  // --in-place --no-backup: as kBatch, then the old text is removed from
  // under the backup's name; where that name is taken, the result waits
  // under .NAME.zarozuv-new instead.
  kBatchNoBackup,
  // zarozuv X.ASM: through ZAROZUV.TMP and ZAROZUV.TM1 in the run's folder
  // (the tree's); the source is renamed to its backup, then the result to
  // the source, and between the two the name holds nothing.
  kOneFile,
  // zarozuv X.ASM OUT.ASM: as kOneFile, but the source stays as it is, and
  // the out_file is deleted before the result takes its name.
  kOutFile,
};

// Whether the tree is whole as it stands, as the placing allows. In place,
// each source's name holds its old text or its new text (or, in the
// one-file form, nothing), and the old text is under the source's name or
// its backup's; a backup holds the old text, an older backup planted there,
// or, in a batch, the new text that is about to take the source's name.
// To an out_file, the source is untouched and the out_file holds its
// previous text, the new text or nothing. A planted file that the run does
// not replace stays as it was, and no name is left but those the placing
// may use.
::testing::AssertionResult EveryFileIsWhole(const Tree& tree, Placing placing);

// Lines joined with CR LF, each one ended by CR LF.
std::string CrLf(const std::vector<std::string>& lines);

// The banner lines and the empty line every run starts with.
std::string BannerText();

// The one-file form's result for source bytes, from a run alone in a folder
// of its own with an out_file, given options (such as --safe) before the
// names; throws when that run fails.
std::string OneFileResult(const std::string& source, const std::vector<std::string>& options = {});

// OneFileResult by the default rules or by --safe, made once for each
// distinct source.
const std::string& Formatted(const std::string& source, bool safe = false);

// A system call that a traced program is about to make.
struct SystemCall {
  pid_t pid = -1;
  long number = -1;  // as <sys/syscall.h> numbers them
  uint64_t args[6] = {};
  // The NUL-ended text that argument i points to in the program's memory.
  std::string Text(int i) const;
  // Whether it makes, links, renames or removes a name: the calls between
  // which a kill leaves a state of its own.
  bool ChangesNames() const;
  // Whether it is a rename that swaps two names (RENAME_EXCHANGE).
  bool Swaps() const;
  // Whether it makes an unnamed work file (O_TMPFILE), or one by way of a
  // fresh name .zarozuv-XXXXXX.
  bool MakesWorkFile() const;
};

// What a test does at a stop: let the program go on, or end it there, as a
// kill -9 ends it, before the call is made.
enum class AtStop { kGoOn, kKill };

struct TracedRun {
  bool traced = false;  // false: this host lets no test trace its child, or it
                        // ended by a signal of its own
  bool killed = false;  // ended by at_stop
  int exit_code = -1;   // when it ended by itself
  int stops = 0;        // the system calls it was stopped at
  std::string error_output;
};

// Runs the built program with args in cwd under ptrace, standard input and
// output on /dev/null, and calls at_stop each time it is about to make a
// system call: the moments at which a kill could end it. Only the thread it
// starts with is traced (a batch runs with --jobs 1). Under an emulator the
// calls are the emulator's.
TracedRun RunStoppingAtEverySystemCall(const std::string& cwd, const std::vector<std::string>& args,
                                       const std::function<AtStop(const SystemCall&)>& at_stop);

// Options that run the built program under strace with words before its
// own (-e inject=... at chosen system calls); program is empty where strace
// is not installed, or the program runs under an emulator, whose calls
// would be the emulator's.
RunOptions UnderStrace(const std::vector<std::string>& words);

// A filesystem mounted for a test, unmounted (and its loop device
// detached) when it goes; path is empty, and why_not says why, where it
// cannot be mounted here.
struct TestMount {
  TestMount() = default;
  TestMount(const TestMount&) = delete;
  TestMount& operator=(const TestMount&) = delete;
  ~TestMount();
  std::string path;
  std::string why_not;
  ScratchDir base;
  std::vector<std::function<void()>> undoing;
};
// A FUSE mount (bindfs) of a scratch folder, which has neither unnamed
// files nor a way to swap two names, as NFS and CIFS lack them. Needs root,
// /dev/fuse and bindfs.
void MountFuse(TestMount* mount);
// ext4 made with 128-byte inodes in an image on a loop device: its
// timestamps are whole seconds, as those of FAT and exFAT. Needs root, loop
// devices, mkfs.ext4 and losetup.
void MountExt4OfWholeSeconds(TestMount* mount);

// A short source with a label, TABs and trailing spaces, and its result.
const std::string& ShortSource();
const std::string& ShortResult();
