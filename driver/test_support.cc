#include "driver/test_support.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "driver/run_state.h"
#include "driver/startup.h"

namespace {

std::string TemporaryFolder() {
  const char* base = std::getenv("TMPDIR");
  return base && *base ? base : "/tmp";
}

}  // namespace

ScratchDir::ScratchDir() : ScratchDir(TemporaryFolder()) {}

ScratchDir::ScratchDir(const std::string& under) {
  std::string templ = (under.empty() ? TemporaryFolder() : under) + "/zarozuv-test-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed in " + under);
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

Gate::Gate() {
  if (pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

Gate::~Gate() {
  Open();
  close(fds_[0]);
}

void Gate::Open() {
  if (fds_[1] >= 0) close(fds_[1]);
  fds_[1] = -1;
}

void Gate::Pass() const {
  // The child's own copy of the writer would keep the gate shut.
  if (fds_[1] >= 0) close(fds_[1]);
  char c;
  while (read(fds_[0], &c, 1) < 0 && errno == EINTR) {
  }
}

namespace {

std::string any_user_folder;  // ProgramForAnyUser's, removed when the tests end

// The built program where another user can run it: a private clone's build
// folder is closed to other users, so the program, and its launcher when it
// runs under an emulator, is copied once into a folder everyone may enter.
const std::string& ProgramForAnyUser() {
  static const std::string program = [] {
    std::string folder = "/tmp/zarozuv-program-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr || chmod(folder.c_str(), 0755) != 0) {
      throw std::runtime_error("mkdtemp failed");
    }
    any_user_folder = folder;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(any_user_folder, ignored);
    });
    const std::string copy = folder + "/zarozuv";
    std::filesystem::copy_file(ZAROZUV_PROGRAM_FILE, copy);
    if (chmod(copy.c_str(), 0755) != 0) throw std::runtime_error("chmod failed");
    const std::string launcher = ZAROZUV_BINARY;
    if (launcher == ZAROZUV_PROGRAM_FILE) return copy;
    // The launcher names the program: the copy names the copy.
    std::string text = ReadFileOrDie(launcher);
    const std::string original = ZAROZUV_PROGRAM_FILE;
    for (size_t at = text.find(original); at != std::string::npos; at = text.find(original, at)) {
      text.replace(at, original.size(), copy);
      at += copy.size();
    }
    const std::string launched = folder + "/zarozuv-launched";
    WriteFileOrDie(launched, text);
    if (chmod(launched.c_str(), 0755) != 0) throw std::runtime_error("chmod failed");
    return launched;
  }();
  return program;
}

// In the child: sets up its files, user and limits as options say, then
// runs program; never returns.
[[noreturn]] void RunChild(const std::string& program, const std::string& cwd,
                           const std::vector<std::string>& args, const RunOptions& options,
                           const int out[2], const int err[2], const int in[2]) {
  if (options.gate != nullptr) {
    options.gate->Pass();
    struct timespec delay = {options.delay_us / 1000000, options.delay_us % 1000000 * 1000};
    if (options.delay_us > 0) nanosleep(&delay, nullptr);
  }
  if (options.run_as >= 0) {
    gid_t id = static_cast<gid_t>(options.run_as);
    if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) _exit(123);
  }
  if (chdir(cwd.c_str()) != 0) _exit(120);
  if (!options.tmpdir.empty()) setenv("TMPDIR", options.tmpdir.c_str(), 1);
  // Pipes are made close-on-exec; dup2 gives the child its own ends.
  if (options.stdout_path.empty()) {
    dup2(out[1], 1);
  } else {
    int fd = open(options.stdout_path.c_str(), O_WRONLY | (options.stdout_appends ? O_APPEND : 0));
    if (fd < 0) _exit(121);
    dup2(fd, 1);
    close(fd);
  }
  if (options.close_stdout_pipe) {
    int dead[2];
    if (pipe(dead) != 0) _exit(122);
    close(dead[0]);
    dup2(dead[1], 1);
    close(dead[1]);
  }
  dup2(err[1], 2);
  if (options.input.empty()) {
    int fd = open(options.stdin_path.empty() ? "/dev/null" : options.stdin_path.c_str(), O_RDONLY);
    if (fd < 0) _exit(122);
    dup2(fd, 0);
    close(fd);
  } else {
    dup2(in[0], 0);
  }
  if (options.open_files_limit >= 0) {
    struct rlimit limit = {static_cast<rlim_t>(options.open_files_limit),
                           static_cast<rlim_t>(options.open_files_limit)};
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (options.file_size_limit >= 0) {
    struct rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                           static_cast<rlim_t>(options.file_size_limit)};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGINT, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  std::string name = program;
  std::vector<std::string> words = args;
  if (!options.before.empty()) {
    words = options.before;
    words.push_back(ZAROZUV_BINARY);
    words.insert(words.end(), args.begin(), args.end());
  }
  std::vector<char*> argv;
  argv.push_back(name.data());
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // Last, so that the child's copy of the test's memory does not count.
  if (options.address_space_limit >= 0) {
    struct rlimit limit = {static_cast<rlim_t>(options.address_space_limit),
                           static_cast<rlim_t>(options.address_space_limit)};
    setrlimit(RLIMIT_AS, &limit);
  }
  execvp(name.c_str(), argv.data());
  _exit(127);
}

void CloseIfOpen(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

Child Start(const std::string& cwd, const std::vector<std::string>& args,
            const RunOptions& options) {
  // A child that leaves before it has read all its input must not kill
  // this process with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  int out[2], err[2], in[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const std::string program = !options.program.empty() ? options.program
                              : options.run_as >= 0    ? ProgramForAnyUser()
                                                       : std::string(ZAROZUV_BINARY);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) RunChild(program, cwd, args, options, out, err, in);
  close(out[1]);
  close(err[1]);
  close(in[0]);
  Child child;
  child.pid = pid;
  child.out = out[0];
  child.err = err[0];
  child.in = in[1];
  child.input = options.input;
  if (child.input.empty()) CloseIfOpen(&child.in);
  // The input goes in as the child takes it, beside its output.
  if (child.in >= 0) fcntl(child.in, F_SETFL, fcntl(child.in, F_GETFL) | O_NONBLOCK);
  return child;
}

RunResult Collect(Child* child) {
  RunResult result;
  size_t fed = 0;
  while (child->out >= 0 || child->err >= 0) {
    struct pollfd wait[3] = {
        {child->out, POLLIN, 0}, {child->err, POLLIN, 0}, {child->in, POLLOUT, 0}};
    if (poll(wait, 3, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    if (wait[2].revents != 0) {
      // A child that is gone without reading it all gets no more (EPIPE).
      ssize_t n = write(child->in, child->input.data() + fed, child->input.size() - fed);
      if (n > 0) fed += static_cast<size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || fed == child->input.size()) {
        CloseIfOpen(&child->in);
      }
    }
    int* fds[2] = {&child->out, &child->err};
    std::string* texts[2] = {&result.output, &result.error_output};
    for (int i = 0; i < 2; ++i) {
      if (wait[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = read(*fds[i], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        CloseIfOpen(fds[i]);
        continue;
      }
      texts[i]->append(buffer, static_cast<size_t>(n));
    }
  }
  CloseIfOpen(&child->in);
  int status = 0;
  while (waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

bool HasEnded(pid_t pid) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

bool EndsWithin(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 1000; ++i) {
    if (HasEnded(pid)) return true;
    struct timespec pause = {0, 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return false;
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

void ExecProgram(const std::vector<std::string>& args) {
  std::string program = ZAROZUV_BINARY;
  std::vector<std::string> words = args;
  std::vector<char*> argv = {program.data()};
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

std::string SystemCall::Text(int i) const {
  std::string text;
  char chunk[256];
  for (uint64_t at = args[i];; at += sizeof chunk) {
    struct iovec local = {chunk, sizeof chunk};
    struct iovec remote = {reinterpret_cast<void*>(at), sizeof chunk};
    ssize_t got = process_vm_readv(pid, &local, 1, &remote, 1, 0);
    if (got <= 0) return text;
    const char* end = static_cast<const char*>(std::memchr(chunk, '\0', static_cast<size_t>(got)));
    if (end != nullptr) return text.append(chunk, static_cast<size_t>(end - chunk));
    text.append(chunk, static_cast<size_t>(got));
  }
}

bool SystemCall::ChangesNames() const {
  switch (number) {
#ifdef SYS_link
    case SYS_link:
    case SYS_unlink:
    case SYS_rename:
#endif
    case SYS_linkat:
    case SYS_unlinkat:
    case SYS_renameat:
    case SYS_renameat2: return true;
#ifdef SYS_open
    case SYS_open: return (args[1] & O_CREAT) != 0;
#endif
    case SYS_openat: return (args[2] & O_CREAT) != 0 && (args[2] & O_TMPFILE) != O_TMPFILE;
    default: return false;
  }
}

bool SystemCall::Swaps() const {
  return number == SYS_renameat2 && (args[4] & RENAME_EXCHANGE) != 0;
}

namespace {

// A work file's fresh name, .zarozuv-XXXXXX, without its folder.
bool IsFreshWorkName(const std::string& base) {
  return base.size() == 15 && base.starts_with(".zarozuv-");
}

}  // namespace

bool SystemCall::MakesWorkFile() const {
  if (number != SYS_openat) return false;
  if ((args[2] & O_TMPFILE) == O_TMPFILE) return true;
  if ((args[2] & O_CREAT) == 0) return false;
  const std::string path = Text(1);
  const std::string base = path.substr(path.rfind('/') + 1);
  return IsFreshWorkName(base);
}

TracedRun RunStoppingAtEverySystemCall(const std::string& cwd, const std::vector<std::string>& args,
                                       const std::function<AtStop(const SystemCall&)>& at_stop) {
  TracedRun run;
  FILE* errors = std::tmpfile();
  if (errors == nullptr) return run;
  pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(120);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(fileno(errors), 2);
    // The leak checker of a sanitizer build refuses to run under a tracer.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(121);
    raise(SIGSTOP);
    ExecProgram(args);
  }
  auto collect_errors = [&] {
    std::rewind(errors);
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, errors)) > 0;) {
      run.error_output.append(buffer, got);
    }
    std::fclose(errors);
  };
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFSTOPPED(status)) {
    collect_errors();
    return run;
  }
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr) != 0) break;
    if (waitpid(pid, &status, 0) < 0) break;
    if (WIFEXITED(status)) {
      run.traced = true;
      run.exit_code = WEXITSTATUS(status);
      break;
    }
    if (WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status) || WSTOPSIG(status) != (SIGTRAP | 0x80)) continue;
    struct __ptrace_syscall_info info;
    std::memset(&info, 0, sizeof info);
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0 ||
        info.op != PTRACE_SYSCALL_INFO_ENTRY) {
      continue;
    }
    ++run.stops;
    SystemCall call;
    call.pid = pid;
    call.number = static_cast<long>(info.entry.nr);
    std::memcpy(call.args, info.entry.args, sizeof call.args);
    if (at_stop(call) == AtStop::kKill) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      run.traced = run.killed = true;
      break;
    }
  }
  collect_errors();
  return run;
}

RunOptions UnderStrace(const std::vector<std::string>& words) {
  RunOptions options;
  if (ZAROZUV_EMULATED) return options;
  options.program = FindProgram("strace");
  // The leak checker of a sanitizer build refuses to run under a tracer.
  if (!options.program.empty()) {
    options.before =
        With({"-f", "-qq", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0"}, words);
  }
  return options;
}

TestMount::~TestMount() {
  for (auto undo = undoing.rbegin(); undo != undoing.rend(); ++undo) (*undo)();
}

void MountFuse(TestMount* mount) {
  const std::string bindfs = FindProgram("bindfs"), fusermount = FindProgram("fusermount");
  if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0 || bindfs.empty() ||
      fusermount.empty()) {
    mount->why_not = "needs root, /dev/fuse, bindfs and fusermount";
    return;
  }
  const std::string under = mount->base / "under", over = mount->base / "over";
  mkdir(under.c_str(), 0755);
  mkdir(over.c_str(), 0755);
  RunOptions options;
  options.program = bindfs;
  RunResult mounted = RunProgram("/", {under, over}, options);
  if (mounted.exit_code != 0) {
    mount->why_not = "bindfs cannot mount here: " + mounted.error_output;
    return;
  }
  mount->undoing.push_back([fusermount, over] {
    RunOptions unmount;
    unmount.program = fusermount;
    RunProgram("/", {"-u", over}, unmount);
  });
  mount->path = over;
}

void MountExt4OfWholeSeconds(TestMount* mount) {
  const std::string mkfs = FindProgram("mkfs.ext4"), losetup = FindProgram("losetup");
  if (geteuid() != 0 || mkfs.empty() || losetup.empty()) {
    mount->why_not = "needs root, mkfs.ext4 and losetup (Debian: e2fsprogs, mount)";
    return;
  }
  const std::string image = mount->base / "ext4.img";
  WriteFileOrDie(image, "");
  if (truncate(image.c_str(), 32 << 20) != 0) {
    mount->why_not = "cannot make the image: " + std::string(std::strerror(errno));
    return;
  }
  RunOptions options;
  options.program = mkfs;
  RunResult made = RunProgram("/", {"-q", "-F", "-I", "128", image}, options);
  if (made.exit_code != 0) {
    mount->why_not = "mkfs.ext4 failed: " + made.error_output;
    return;
  }
  options.program = losetup;
  RunResult loop = RunProgram("/", {"--find", "--show", image}, options);
  if (loop.exit_code != 0) {
    mount->why_not = "no loop device: " + loop.error_output;
    return;
  }
  const std::string device = loop.output.substr(0, loop.output.find('\n'));
  mount->undoing.push_back([losetup, device] {
    RunOptions detach;
    detach.program = losetup;
    RunProgram("/", {"--detach", device}, detach);
  });
  const std::string mnt = mount->base / "mnt";
  mkdir(mnt.c_str(), 0755);
  if (::mount(device.c_str(), mnt.c_str(), "ext4", 0, nullptr) != 0) {
    mount->why_not = "cannot mount ext4: " + std::string(std::strerror(errno));
    return;
  }
  mount->undoing.push_back([mnt] {
    if (umount2(mnt.c_str(), 0) != 0) umount2(mnt.c_str(), MNT_DETACH);
  });
  mount->path = mnt;
}

std::map<std::string, FileState> Snapshot(const std::string& root) {
  std::map<std::string, FileState> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st;
    if (lstat(entry.path().c_str(), &st) != 0) continue;
    std::string name = entry.path().lexically_relative(root).string();
    if (S_ISDIR(st.st_mode)) continue;
    files[name] = {S_ISREG(st.st_mode) ? ReadFileOrDie(entry.path()) : "<not a file>", st.st_mtim};
  }
  return files;
}

void Tree::Add(const std::string& name, const std::string& text, bool refused) {
  std::filesystem::create_directories(std::filesystem::path(dir / name).parent_path());
  WriteFileOrDie(dir / name, text);
  struct timespec old[2] = {kOldTime, kOldTime};
  utimensat(AT_FDCWD, (dir / name).c_str(), old, 0);
  files.push_back(name);
  before[name] = text;
  changes[name] = !refused && Result(text) != text;
}

const std::string& Tree::Result(const std::string& text) const {
  return Formatted(text, safe);
}

void Tree::Plant(const std::string& name, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(dir / name).parent_path());
  WriteFileOrDie(dir / name, text);
  others[name] = text;
}

void Tree::PlantOutFile(const std::string& name, const std::string& text) {
  Plant(name, text);
  out_file = name;
}

std::string Tree::ChangedNames() const {
  std::string names;
  for (const std::string& name : files) {
    if (changes.at(name)) names += name + "\n";
  }
  return names;
}

::testing::AssertionResult EveryFileIsWhole(const Tree& tree, Placing placing) {
  const bool batch = placing == Placing::kBatch || placing == Placing::kBatchNoBackup;
  const bool keeps_backups = placing == Placing::kBatch || placing == Placing::kOneFile;
  const auto after = Snapshot(tree.dir.path);
  auto text_of = [&after](const std::string& name) -> const std::string* {
    auto it = after.find(name);
    return it == after.end() ? nullptr : &it->second.bytes;
  };
  auto planted = [&tree](const std::string& name) -> const std::string* {
    auto it = tree.others.find(name);
    return it == tree.others.end() ? nullptr : &it->second;
  };
  std::set<std::string> allowed, replaced;
  if (!batch) allowed = {kWorkFileName, kResultFileName};
  for (const std::string& name : tree.files) {
    allowed.insert(name);
    const std::string& old_text = tree.before.at(name);
    const std::string& new_text = tree.Result(old_text);
    const std::string* text = text_of(name);
    if (placing == Placing::kOutFile) {
      auto source = after.find(name);
      if (source == after.end() || !(source->second == FileState{old_text, Tree::kOldTime})) {
        return ::testing::AssertionFailure() << name << " was touched";
      }
      const std::string* out = text_of(tree.out_file);
      const std::string* previous = planted(tree.out_file);
      if (out != nullptr && (previous == nullptr || *out != *previous) && *out != new_text) {
        return ::testing::AssertionFailure()
               << tree.out_file << " holds neither its previous text nor the new one";
      }
      allowed.insert(tree.out_file);
      replaced.insert(tree.out_file);
      continue;
    }
    const std::string backup = BackupOf(name);
    allowed.insert(backup);
    const std::string* kept = text_of(backup);
    if (text == nullptr && batch) return ::testing::AssertionFailure() << name << " is gone";
    if (text != nullptr && *text != old_text && *text != new_text) {
      return ::testing::AssertionFailure() << name << " holds neither its old nor its new text";
    }
    if ((text == nullptr || *text != old_text) && keeps_backups &&
        (kept == nullptr || *kept != old_text)) {
      return ::testing::AssertionFailure()
             << name << ": the old text is in neither it nor its backup";
    }
    const std::string* older = planted(backup);
    if (kept != nullptr && *kept != old_text && (older == nullptr || *kept != *older) &&
        (!batch || *kept != new_text)) {
      return ::testing::AssertionFailure() << backup << " holds another text";
    }
    if (keeps_backups) replaced.insert(backup);
    // Where the backup's name is taken, a result without a backup waits
    // under a hidden name for the two system calls that put it in place;
    // where names cannot be swapped, every result waits there.
    if ((placing == Placing::kBatchNoBackup && older != nullptr) || (batch && tree.renames)) {
      const size_t base = name.rfind('/') + 1;
      allowed.insert(name.substr(0, base) + "." + name.substr(base) + ".zarozuv-new");
    }
  }
  for (const auto& [name, text] : tree.others) {
    allowed.insert(name);
    const std::string* now = text_of(name);
    if (!replaced.count(name) && (now == nullptr || *now != text)) {
      return ::testing::AssertionFailure() << name << " was changed";
    }
  }
  for (const auto& [name, state] : after) {
    // Where files cannot be unnamed, a work file has a fresh name for a
    // moment, before anything is written to it; FUSE (libfuse) then shows
    // it under a hidden name of its own until it is closed.
    const std::string base = name.substr(name.rfind('/') + 1);
    const bool fresh = IsFreshWorkName(base);
    const bool removed_while_open = base.rfind(".fuse_hidden", 0) == 0;
    if (!allowed.count(name) &&
        !(tree.renames && ((fresh && state.bytes.empty()) || removed_while_open))) {
      return ::testing::AssertionFailure() << "left behind: " << name;
    }
  }
  return ::testing::AssertionSuccess();
}

// The path of a program found on PATH or in the usual system folders, or "".
std::string FindProgram(const std::string& name) {
  std::string folders = std::getenv("PATH") ? std::getenv("PATH") : "";
  folders += ":/usr/sbin:/sbin:/usr/bin:/bin";
  size_t from = 0;
  while (from <= folders.size()) {
    size_t to = folders.find(':', from);
    if (to == std::string::npos) to = folders.size();
    std::string path = folders.substr(from, to - from) + "/" + name;
    if (to > from && access(path.c_str(), X_OK) == 0) return path;
    from = to + 1;
  }
  return "";
}
