#include "driver/settings.h"

#include <editorconfig/editorconfig.h>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "runtime/os.h"

namespace {

constexpr char kSettingsFile[] = ".editorconfig";
constexpr char kRulesKey[] = "zarozuv_rules";
constexpr char kColumnKey[] = "zarozuv_command_column";
constexpr std::string_view kPrefix = "zarozuv_";

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

bool IsSlash(char c) {
  return c == '/' || (c == '\\' && os::kPathSeparators.find('\\') != std::string_view::npos);
}

// Where a path starts: its root, and whether the rest goes from the root or
// from a current folder. The root is "" where paths start with "/" alone;
// on Windows a drive ("C:", whose "C:X" goes from that drive's current
// folder) or a share ("//server/share"), a path that starts with one slash
// going from the root of its folder's drive.
struct Start {
  std::string root;
  bool absolute = false;
  std::string_view rest;
};

// Paths start with a drive or a share where ":" separates folders too.
constexpr bool kDrivesAndShares = os::kPathSeparators.find(':') != std::string_view::npos;

Start StartOf(std::string_view path) {
  if (!kDrivesAndShares) return {"", !path.empty() && IsSlash(path[0]), path};
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    return {
        std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])))) + ":",
        path.size() > 2 && IsSlash(path[2]), path.substr(2)};
  }
  if (path.size() >= 2 && IsSlash(path[0]) && IsSlash(path[1])) {
    size_t end = 2;
    for (int part = 0; part < 2 && end < path.size(); ++part) {
      if (part == 1) ++end;
      while (end < path.size() && !IsSlash(path[end])) ++end;
    }
    std::string root = "//" + std::string(path.substr(2, end - 2));
    for (char& c : root) c = IsSlash(c) ? '/' : c;
    return {root, true, path.substr(end)};
  }
  return {"", !path.empty() && IsSlash(path[0]), path};
}

// The folder a full path lies in; its root folder for the root itself.
std::string FolderOf(const std::string& full_path) {
  const size_t root = StartOf(full_path).root.size();
  const size_t slash = full_path.rfind('/');
  return slash <= root ? full_path.substr(0, root) + "/" : full_path.substr(0, slash);
}

bool IsRootFolder(const std::string& folder) {
  return folder == StartOf(folder).root + "/";
}

// The name of a file in folder, a full path.
std::string InFolder(const std::string& folder, const char* name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// Whether the settings file of folder names a key of ours, as text: a
// first look that needs no parsing. A file that cannot be read names none
// here; the library tells why when another does.
bool NamesOurKeys(const std::string& folder) {
  std::string text;
  const std::string name = InFolder(folder, kSettingsFile);
  bool exists = false;
  os::FileStatus status;
  if (os::StatusOfName(name.c_str(), true, &status, &exists) != 0 || !exists ||
      status.kind != os::FileKind::kRegular || os::ReadWhole(name, &text) != 0) {
    return false;
  }
  return Lower(text).find(kPrefix) != std::string::npos;
}

// The nearest settings file above full_path that sets key to value, for
// the message about it; ".editorconfig" when none is found.
std::string WhereSet(const std::string& full_path, const std::string& key,
                     const std::string& value) {
  for (std::string folder = FolderOf(full_path);; folder = FolderOf(folder)) {
    const std::string name = InFolder(folder, kSettingsFile);
    std::string text;
    if (os::ReadWhole(name, &text) == 0) {
      std::string_view rest = text;
      while (!rest.empty()) {
        const size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        if (Lower(Trimmed(line.substr(0, equals))) == key &&
            Trimmed(line.substr(equals + 1)).starts_with(value)) {
          return name;
        }
      }
    }
    if (IsRootFolder(folder)) return kSettingsFile;
  }
}

Status BadSetting(const std::string& full_path, const std::string& key, const std::string& value,
                  const char* wanted) {
  return StatusOf(Problem::kBadSettings,
                  key + " = " + value + " in " + WhereSet(full_path, key, value) + ": " + wanted);
}

// The library's settings of full_path, taken into *rules.
Status ReadSettings(const std::string& full_path, FileRules* rules) {
  editorconfig_handle handle = editorconfig_handle_init();
  const int parsed = editorconfig_parse(full_path.c_str(), handle);
  Status status;
  if (parsed > 0) {
    const char* file = editorconfig_handle_get_err_file(handle);
    status = StatusOf(Problem::kBadSettings,
                      "the settings in " + std::string(file != nullptr ? file : kSettingsFile) +
                          " cannot be read at line " + std::to_string(parsed));
  } else if (parsed < 0) {
    status =
        StatusOf(Problem::kBadSettings, "the settings cannot be read (" +
                                            std::string(editorconfig_get_error_msg(parsed)) + ")");
  }
  const int count = status.ok() ? editorconfig_handle_get_name_value_count(handle) : 0;
  for (int i = 0; i < count && status.ok(); ++i) {
    const char* name = nullptr;
    const char* value = nullptr;
    editorconfig_handle_get_name_value(handle, i, &name, &value);
    const std::string key = name != nullptr ? name : "";
    const std::string text = value != nullptr ? value : "";
    const std::string lower = Lower(text);
    if (lower == "unset") continue;
    if (key == kRulesKey) {
      if (lower == "safe") {
        rules->rules = Rules::kSafe;
      } else if (lower == "default") {
        rules->rules = Rules::kDefault;
      } else {
        status = BadSetting(full_path, key, text, "safe or default");
      }
    } else if (key == kColumnKey) {
      // Three digits at most, as the numbers from 9 to 200 are written.
      const unsigned n =
          text.size() <= 3 ? WholeNumber(text, kFirstCommandColumn, kLastCommandColumn) : 0;
      if (n == 0) {
        status = BadSetting(full_path, key, text, "a whole number from 9 to 200");
      } else {
        rules->column = n;
      }
    }
  }
  editorconfig_handle_destroy(handle);
  return status;
}

}  // namespace

std::string FullPath(const std::string& folder, const std::string& path) {
  const Start from = StartOf(folder), start = StartOf(path);
  std::string joined(start.rest);
  // A path from a current folder goes from folder's, unless it names
  // another drive, whose current folder is not known: from its root.
  if (!start.absolute && (start.root.empty() || start.root == from.root)) {
    joined = std::string(from.rest) + "/" + joined;
  }
  std::vector<std::string_view> parts;
  std::string_view rest = joined;
  while (!rest.empty()) {
    size_t slash = 0;
    while (slash < rest.size() && !IsSlash(rest[slash])) ++slash;
    const std::string_view part = rest.substr(0, slash);
    rest.remove_prefix(std::min(slash + 1, rest.size()));
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string full = start.root.empty() ? from.root : start.root;
  for (std::string_view part : parts) {
    full += '/';
    full += part;
  }
  return parts.empty() ? full + "/" : full;
}

Settings::Settings(const Options& options)
    : options_(options), current_folder_(options.no_settings ? "" : os::CurrentFolder()) {}

Status Settings::RulesOfSource(const std::string& source, FileRules* rules) {
  return RulesFor(source == "-" ? options_.stdin_filename : source, rules);
}

bool Settings::FolderMayHaveSettings(const std::string& folder) {
  auto known = folders_.find(folder);
  if (known != folders_.end()) return known->second;
  const bool here =
      NamesOurKeys(folder) || (!IsRootFolder(folder) && FolderMayHaveSettings(FolderOf(folder)));
  folders_.emplace(folder, here);
  return here;
}

Status Settings::RulesFor(const std::string& path, FileRules* rules) {
  *rules = FileRules{};
  Status status;
  const bool absolute = StartOf(path).absolute;
  if (!options_.no_settings && !path.empty() && (absolute || !current_folder_.empty())) {
    const std::string full = FullPath(current_folder_, path);
    bool may_have = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      may_have = FolderMayHaveSettings(FolderOf(full));
    }
    // The library keeps no state between calls: threads ask it at once.
    if (may_have) status = ReadSettings(full, rules);
  }
  if (options_.rules) rules->rules = *options_.rules;
  if (options_.column != 0) rules->column = options_.column;
  return status;
}
