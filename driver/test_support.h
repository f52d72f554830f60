// Helpers for tests that run the built program (or another) in a scratch
// folder.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

// A fresh empty folder under the system's temporary folder, removed with
// everything in it when the object goes.
struct ScratchDir {
  ScratchDir();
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
  std::string program;             // the program to run; the built zarozuv when empty
  long file_size_limit = -1;       // RLIMIT_FSIZE in bytes, or -1 for none
  long address_space_limit = -1;   // RLIMIT_AS in bytes, or -1 for none
  std::string tmpdir;              // the child's TMPDIR, when not empty
  std::string stdout_path;         // send standard output there instead of capturing it
  bool close_stdout_pipe = false;  // standard output is a pipe whose reader is gone
  int run_as = -1;                 // user and group id to run as (needs root), or -1
  std::string input;               // fed to standard input, which is otherwise /dev/null
  std::string stdin_path;          // or standard input opened from this file
  const Gate* gate = nullptr;      // wait until it opens before starting
  long delay_us = 0;               // and then this many microseconds more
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

std::string ReadFileOrDie(const std::string& path);
void WriteFileOrDie(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
// The names in a folder, sorted.
std::vector<std::string> ListDir(const std::string& path);

// Lines joined with CR LF, each one ended by CR LF.
std::string CrLf(const std::vector<std::string>& lines);

// The banner lines and the empty line every run starts with.
std::string BannerText();

// The one-file form's result for source bytes, from a run alone in a folder
// of its own with an out_file; throws when that run fails.
std::string OneFileResult(const std::string& source);

// A short source with a label, TABs and trailing spaces, and its result.
const std::string& ShortSource();
const std::string& ShortResult();
