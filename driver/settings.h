// What a file is formatted by: its rules and its command column. The
// command line wins where it names them (--safe, --column N); else the
// file's settings decide, read from the .editorconfig files of its folder
// and the folders above it by EditorConfig's core library, with its own
// sections, globs and root:
//
//   [*.{asm,inc}]
//   zarozuv_rules = safe            ; or default
//   zarozuv_command_column = 17     ; 9 to 200
//
// else the defaults. --no-settings reads none. A value that is neither is
// a problem of the file (Problem::kBadSettings), as is a settings file that
// cannot be read.
//
// Settings are looked for only once for each folder: where no .editorconfig
// of a folder or the folders above it names a key of zarozuv's, every file
// of the folder takes the defaults without the library being asked. Safe
// to use from several threads at once.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "driver/options.h"
#include "driver/status.h"
#include "format/rules.h"

struct FileRules {
  Rules rules = Rules::kDefault;
  // The command word's position as the report prints it (the characters in
  // front of it); 0: from the longest label.
  unsigned column = 0;
};

class Settings {
 public:
  explicit Settings(const Options& options);
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // The rules of the file at path, which need not exist; "" for a file
  // that has no name (standard input without --stdin-filename).
  Status RulesFor(const std::string& path, FileRules* rules);
  // The rules of source as a one-file form names it: "-", standard input,
  // takes those of the name --stdin-filename gives, if any.
  Status RulesOfSource(const std::string& source, FileRules* rules);

 private:
  bool FolderMayHaveSettings(const std::string& folder);

  const Options& options_;
  const std::string current_folder_;
  std::mutex mutex_;
  std::map<std::string, bool> folders_;  // full path: whether a settings file above names a key
};

// The full path of path from folder: "." and ".." taken away by name.
std::string FullPath(const std::string& folder, const std::string& path);
