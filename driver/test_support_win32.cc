// The test support of driver/test_support.h on Windows: scratch folders
// under the system's temporary folder, named with "/" between folders as
// the tests join them, and programs started by CreateProcessW with pipes.
// What only a POSIX host offers (a gate, a traced run, mounts, other users,
// resource limits) is not here.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "driver/test_support.h"
#include "runtime/os.h"

namespace {

std::wstring Wide(const std::string& name) {
  return os::WideFromName(name);
}

std::string WithSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::string TemporaryFolder() {
  const std::string folder = os::TemporaryFolder();
  if (folder == ".") throw std::runtime_error("no temporary folder");
  return WithSlashes(folder);
}

std::string FreshLetters() {
  static std::atomic<unsigned> calls{0};
  unsigned x = GetCurrentProcessId() * 2654435761u ^ GetTickCount() ^ calls.fetch_add(1) * 40503u;
  std::string letters;
  for (int i = 0; i < 6; ++i, x = x * 1103515245u + 12345u) letters += "abcdefghijklmnop"[x >> 28];
  return letters;
}

// The running children: their handles and the ends of their pipes.
struct Running {
  HANDLE process = nullptr;
  HANDLE in = nullptr, out = nullptr, err = nullptr;
};
std::mutex children_mutex;
std::map<pid_t, Running> children;

void CloseIfOpen(HANDLE* h) {
  if (*h != nullptr && *h != INVALID_HANDLE_VALUE) CloseHandle(*h);
  *h = nullptr;
}

// One word of a command line, as the C runtime splits it again.
std::wstring Quoted(const std::wstring& word) {
  if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) return word;
  std::wstring quoted = L"\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < word.size() && word[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == word.size()) {
      quoted.append(backslashes * 2, L'\\');
      break;
    }
    if (word[i] == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    quoted += word[i];
  }
  return quoted + L"\"";
}

// A handle the child inherits, the parent's own closed once it has.
HANDLE Inheritable(HANDLE h) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    throw std::runtime_error("DuplicateHandle failed");
  }
  return copy;
}

// This process's environment with TMP and TEMP set to folder.
std::wstring EnvironmentWithTemporary(const std::string& folder) {
  std::wstring block;
  wchar_t* all = GetEnvironmentStringsW();
  for (const wchar_t* p = all; *p != L'\0'; p += wcslen(p) + 1) {
    const std::wstring entry = p;
    std::wstring upper = entry.substr(0, 5);
    for (wchar_t& c : upper) c = towupper(c);
    if (upper.starts_with(L"TMP=") || upper.starts_with(L"TEMP=")) continue;
    block += entry + L'\0';
  }
  FreeEnvironmentStringsW(all);
  const std::wstring wide = Wide(folder);
  block += L"TMP=" + wide + L'\0' + L"TEMP=" + wide + L'\0' + L'\0';
  return block;
}

HANDLE OpenOrDie(const std::string& path, DWORD access, DWORD disposition) {
  HANDLE h = CreateFileW(Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
  return h;
}

}  // namespace

ScratchDir::ScratchDir() : ScratchDir(TemporaryFolder()) {}

ScratchDir::ScratchDir(const std::string& under) {
  const std::string base = under.empty() ? TemporaryFolder() : WithSlashes(under);
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = base + "/zarozuv-test-" + FreshLetters();
    if (CreateDirectoryW(Wide(path).c_str(), nullptr)) return;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot make a scratch folder in " + base);
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  const std::filesystem::path root(Wide(path));
  // Undo what a test made read-only, so that removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  std::filesystem::remove_all(root, ignored);
}

Child Start(const std::string& cwd, const std::vector<std::string>& args,
            const RunOptions& options) {
  const std::string program = options.program.empty() ? ZAROZUV_BINARY : options.program;
  std::wstring line = Quoted(Wide(program));
  for (const std::string& arg : args) line += L" " + Quoted(Wide(arg));

  SECURITY_ATTRIBUTES plain = {sizeof plain, nullptr, FALSE};
  HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr,
         err_read = nullptr, err_write = nullptr;
  if (!CreatePipe(&out_read, &out_write, &plain, 0) ||
      !CreatePipe(&err_read, &err_write, &plain, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  if (!options.input.empty()) {
    if (!CreatePipe(&in_read, &in_write, &plain, 0)) throw std::runtime_error("CreatePipe failed");
  } else {
    in_read = options.stdin_path.empty()
                  ? CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr)
                  : OpenOrDie(options.stdin_path, GENERIC_READ, OPEN_EXISTING);
  }
  // Windows has no full device: a pipe whose reader has gone refuses every
  // write the same way.
  const bool refusing = options.close_stdout_pipe || options.stdout_path == "/dev/full";
  HANDLE child_out = out_write;
  if (refusing) {
    HANDLE dead_read = nullptr;
    if (!CreatePipe(&dead_read, &child_out, &plain, 0))
      throw std::runtime_error("CreatePipe failed");
    CloseHandle(dead_read);
  } else if (!options.stdout_path.empty()) {
    child_out = OpenOrDie(options.stdout_path,
                          options.stdout_appends ? FILE_APPEND_DATA : GENERIC_WRITE, OPEN_EXISTING);
  }

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = Inheritable(in_read);
  startup.hStdOutput = Inheritable(child_out);
  startup.hStdError = Inheritable(err_write);
  std::wstring environment;
  if (!options.tmpdir.empty()) environment = EnvironmentWithTemporary(options.tmpdir);
  PROCESS_INFORMATION info = {};
  const BOOL started = CreateProcessW(
      Wide(program).c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
      environment.empty() ? nullptr : environment.data(), Wide(cwd).c_str(), &startup, &info);
  const DWORD why = GetLastError();
  CloseHandle(startup.hStdInput);
  CloseHandle(startup.hStdOutput);
  CloseHandle(startup.hStdError);
  CloseHandle(in_read);
  if (child_out != out_write) CloseHandle(child_out);
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (!started) {
    CloseIfOpen(&in_write);
    CloseIfOpen(&out_read);
    CloseIfOpen(&err_read);
    throw std::runtime_error("cannot start " + program + " (error " + std::to_string(why) + ")");
  }
  CloseHandle(info.hThread);
  Child child;
  child.pid = static_cast<pid_t>(info.dwProcessId);
  child.input = options.input;
  std::lock_guard<std::mutex> lock(children_mutex);
  children[child.pid] = Running{info.hProcess, in_write, out_read, err_read};
  return child;
}

RunResult Collect(Child* child) {
  Running running;
  {
    std::lock_guard<std::mutex> lock(children_mutex);
    running = children.at(child->pid);
    children.erase(child->pid);
  }
  RunResult result;
  auto drain = [](HANDLE h, std::string* text) {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) text->append(buffer, n);
  };
  std::thread out(drain, running.out, &result.output);
  std::thread err(drain, running.err, &result.error_output);
  if (running.in != nullptr) {
    // A child that is gone without reading it all gets no more.
    const std::string& input = child->input;
    for (size_t fed = 0; fed < input.size();) {
      DWORD n = 0;
      const DWORD asked = static_cast<DWORD>(std::min<size_t>(input.size() - fed, 1 << 16));
      if (!WriteFile(running.in, input.data() + fed, asked, &n, nullptr)) break;
      fed += n;
    }
    CloseIfOpen(&running.in);
  }
  out.join();
  err.join();
  CloseIfOpen(&running.out);
  CloseIfOpen(&running.err);
  WaitForSingleObject(running.process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(running.process, &code);
  CloseIfOpen(&running.process);
  result.exit_code = static_cast<int>(code);
  return result;
}

bool HasEnded(pid_t pid) {
  std::lock_guard<std::mutex> lock(children_mutex);
  return WaitForSingleObject(children.at(pid).process, 0) == WAIT_OBJECT_0;
}

bool EndsWithin(pid_t pid, int seconds) {
  HANDLE process = nullptr;
  {
    std::lock_guard<std::mutex> lock(children_mutex);
    process = children.at(pid).process;
  }
  return WaitForSingleObject(process, static_cast<DWORD>(seconds) * 1000) == WAIT_OBJECT_0;
}

std::string ReadFileOrDie(const std::string& path) {
  HANDLE h = OpenOrDie(path, GENERIC_READ, OPEN_EXISTING);
  std::string text;
  char buffer[1 << 16];
  DWORD n = 0;
  while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
  CloseHandle(h);
  return text;
}

void WriteFileOrDie(const std::string& path, const std::string& bytes) {
  HANDLE h = OpenOrDie(path, GENERIC_WRITE, CREATE_ALWAYS);
  DWORD n = 0;
  const bool written = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) &&
                       n == bytes.size();
  CloseHandle(h);
  if (!written) throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path) {
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(Wide(path)))) {
    names.push_back(os::NameFromWide(entry.path().filename().wstring()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "";
  for (size_t from = 0; from <= folders.size();) {
    size_t to = folders.find(';', from);
    if (to == std::string::npos) to = folders.size();
    for (const char* ending : {".exe", ""}) {
      const std::string program = folders.substr(from, to - from) + "\\" + name + ending;
      if (to > from && FileExists(program)) return program;
    }
    from = to + 1;
  }
  return "";
}
