// The test support that makes no call of a host's own: texts and names
// made of others, and the one-file form's results (driver/test_support.h).
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "driver/startup.h"
#include "driver/test_support.h"

RunResult RunProgram(const std::string& cwd, const std::vector<std::string>& args,
                     const RunOptions& options) {
  Child child = Start(cwd, args, options);
  return Collect(&child);
}

std::string CrLf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string BannerText() {
  return CrLf({kBanner, kNotice, ""});
}

const std::string& ShortSource() {
  static const std::string text = CrLf({"START:\tLD\tA,5\t; load", "\tRET  "});
  return text;
}

const std::string& ShortResult() {
  static const std::string text = CrLf({"START:   LD      A,5     ; load", "         RET"});
  return text;
}

std::string OneFileResult(const std::string& source, const std::vector<std::string>& options) {
  ScratchDir dir;
  WriteFileOrDie(dir / "X.ASM", source);
  RunResult run = RunProgram(dir.path, With(options, {"X.ASM", "OUT.ASM"}));
  if (run.exit_code != 0) throw std::runtime_error("formatting alone failed:\n" + run.output);
  return ReadFileOrDie(dir / "OUT.ASM");
}

const std::string& Formatted(const std::string& source, bool safe) {
  static std::map<std::pair<bool, std::string>, std::string> results;
  auto key = std::make_pair(safe, source);
  auto it = results.find(key);
  if (it == results.end()) {
    std::vector<std::string> options;
    if (safe) options.push_back("--safe");
    it = results.emplace(std::move(key), OneFileResult(source, options)).first;
  }
  return it->second;
}

std::vector<std::string> Names(const std::map<std::string, FileState>& files) {
  std::vector<std::string> names;
  for (const auto& [name, state] : files) names.push_back(name);
  return names;
}

std::vector<std::string> With(std::vector<std::string> words,
                              const std::vector<std::string>& more) {
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

std::string BackupOf(const std::string& name) {
  return name.substr(0, name.rfind('.')) + ".BAK";
}
