// Helpers for tests that run the built program in a scratch folder.
#pragma once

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

struct RunResult {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;      // the signal that ended it, or 0
  std::string output;  // everything written to standard output
  std::string errors;  // everything written to standard error
};

struct RunOptions {
  long file_size_limit = -1;       // RLIMIT_FSIZE in bytes, or -1 for none
  long address_space_limit = -1;   // RLIMIT_AS in bytes, or -1 for none
  std::string stdout_path;         // send standard output there instead of capturing it
  bool close_stdout_pipe = false;  // standard output is a pipe whose reader is gone
  int run_as = -1;                 // user and group id to run as (needs root), or -1
  const std::string* input = nullptr;  // fed to standard input; else it is /dev/null
  std::string input_path;              // or standard input opened from this file
  std::string tmpdir;                  // the child's TMPDIR, when not empty
};

// Runs the program with args in folder cwd. Exit code 120 or 127: it could
// not enter cwd or start at all.
RunResult RunProgram(const std::string& cwd, const std::vector<std::string>& args,
                     const RunOptions& options = {});

// The same in two steps, for a run that goes on while the test acts: the
// child runs from StartProgram on; FinishProgram feeds its input, reads its
// outputs to their end and waits for it. options.input must live until then.
struct StartedProgram {
  int pid = -1;
  int out = -1, err = -1, in = -1;  // the parent's ends of its pipes
  const std::string* input = nullptr;
};
StartedProgram StartProgram(const std::string& cwd, const std::vector<std::string>& args,
                            const RunOptions& options = {});
RunResult FinishProgram(const StartedProgram& started);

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
