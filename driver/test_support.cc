#include "driver/test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "driver/startup.h"

ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/zarozuv-test-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = templ;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Undo anything a test made read-only so that removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(path, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored)) chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(path, ignored);
}

StartedProgram StartProgram(const std::string& cwd, const std::vector<std::string>& args,
                            const RunOptions& options) {
  // A child that stops reading its input must not end the test.
  signal(SIGPIPE, SIG_IGN);
  int out[2], err[2], in[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (options.run_as >= 0) {
      gid_t id = static_cast<gid_t>(options.run_as);
      if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) _exit(123);
    }
    if (chdir(cwd.c_str()) != 0) _exit(120);
    if (!options.tmpdir.empty()) setenv("TMPDIR", options.tmpdir.c_str(), 1);
    if (!options.stdout_path.empty()) {
      int fd = open(options.stdout_path.c_str(), O_WRONLY);
      if (fd < 0) _exit(121);
      dup2(fd, 1);
      close(fd);
    } else {
      dup2(out[1], 1);
    }
    dup2(err[1], 2);
    if (options.input != nullptr) {
      dup2(in[0], 0);
    } else {
      int fd = open(options.input_path.empty() ? "/dev/null" : options.input_path.c_str(),
                    O_RDONLY);
      if (fd < 0) _exit(124);
      dup2(fd, 0);
      close(fd);
    }
    if (options.close_stdout_pipe) {
      int dead[2];
      if (pipe(dead) != 0) _exit(122);
      close(dead[0]);
      dup2(dead[1], 1);
      close(dead[1]);
    }
    if (options.file_size_limit >= 0) {
      struct rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                             static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    signal(SIGPIPE, SIG_DFL);
    std::vector<char*> argv;
    std::string program = ZAROZUV_BINARY;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Last, so that the child's own copy of the test's memory does not count.
    if (options.address_space_limit >= 0) {
      struct rlimit limit = {static_cast<rlim_t>(options.address_space_limit),
                             static_cast<rlim_t>(options.address_space_limit)};
      setrlimit(RLIMIT_AS, &limit);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  close(in[0]);
  if (options.input == nullptr) {
    close(in[1]);
    in[1] = -1;
  } else {
    fcntl(in[1], F_SETFL, O_NONBLOCK);
  }
  return StartedProgram{pid, out[0], err[0], in[1], options.input};
}

RunResult FinishProgram(const StartedProgram& started) {
  // Standard input is fed while both outputs are read, so that neither
  // side waits for the other.
  RunResult result;
  size_t fed = 0;
  char buffer[65536];
  struct pollfd fds[3] = {
      {started.out, POLLIN, 0}, {started.err, POLLIN, 0}, {started.in, POLLOUT, 0}};
  std::string* sinks[2] = {&result.output, &result.errors};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[k]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[k].fd);
        fds[k].fd = -1;
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      const std::string& input = *started.input;
      ssize_t n = fds[2].revents & POLLOUT
                      ? write(fds[2].fd, input.data() + fed, input.size() - fed)
                      : -1;
      if (n > 0) fed += static_cast<size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || fed == input.size()) {
        close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  if (fds[2].fd >= 0) close(fds[2].fd);
  int status = 0;
  while (waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

RunResult RunProgram(const std::string& cwd, const std::vector<std::string>& args,
                     const RunOptions& options) {
  return FinishProgram(StartProgram(cwd, args, options));
}

std::string ReadFileOrDie(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFileOrDie(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string CrLf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string BannerText() {
  return CrLf({kBanner, kNotice, ""});
}

std::string OneFileResult(const std::string& source) {
  ScratchDir dir;
  WriteFileOrDie(dir / "X.ASM", source);
  RunResult run = RunProgram(dir.path, {"X.ASM", "OUT.ASM"});
  if (run.exit_code != 0) throw std::runtime_error("formatting alone failed:\n" + run.output);
  return ReadFileOrDie(dir / "OUT.ASM");
}
