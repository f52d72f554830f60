#include "driver/names.h"

#include <tuple>

PathParts SplitPath(std::string_view path) {
  PathParts parts;
  size_t directory_end = path.find_last_of(os::kPathSeparators);
  directory_end = directory_end == std::string_view::npos ? 0 : directory_end + 1;
  parts.directory.assign(path.substr(0, directory_end));
  std::string_view rest = path.substr(directory_end);
  // A leading dot starts a hidden name, not an extension.
  size_t dot = rest.rfind('.');
  if (dot == 0) dot = std::string_view::npos;
  parts.name.assign(rest.substr(0, dot));
  parts.extension.assign(dot == std::string_view::npos ? "" : rest.substr(dot));
  return parts;
}

std::string BackupName(std::string_view source) {
  PathParts parts = SplitPath(source);
  return parts.directory + parts.name + ".BAK";
}

std::string WaitingName(std::string_view name) {
  PathParts parts = SplitPath(name);
  return parts.directory + "." + parts.name + parts.extension + ".zarozuv-new";
}

bool Entry::operator<(const Entry& other) const {
  return std::tie(folder.device, folder.inode, name) <
         std::tie(other.folder.device, other.folder.inode, other.name);
}

bool EntryOf(std::string_view path, Entry* entry) {
  const std::string whole(path);
  if (os::IdentityOfFolderOf(whole.c_str(), &entry->folder) != 0) return false;
  PathParts parts = SplitPath(path);
  entry->name = parts.name + parts.extension;
  return true;
}

bool NameOneEntry(const std::string& a, const std::string& b) {
  os::FileStatus first, second;
  bool a_exists = false, b_exists = false;
  if (os::StatusOfName(a.c_str(), false, &first, &a_exists) != 0 || !a_exists ||
      os::StatusOfName(b.c_str(), false, &second, &b_exists) != 0 || !b_exists ||
      !(first.id == second.id)) {
    return false;
  }
  // A file with a single name has no other entry.
  if (first.links == 1) return true;
  Entry entry_a, entry_b;
  return EntryOf(a, &entry_a) && EntryOf(b, &entry_b) && entry_a == entry_b;
}

os::FileStatus StatusOfNameItself(const std::string& name, bool* exists) {
  os::FileStatus status;
  if (os::StatusOfName(name.c_str(), false, &status, exists) != 0) *exists = false;
  return status;
}

bool Exists(const std::string& name) {
  bool exists = false;
  StatusOfNameItself(name, &exists);
  return exists;
}

bool NamesFile(const std::string& name, const os::FileId& id) {
  os::FileStatus named;
  bool exists = false;
  return os::StatusOfName(name.c_str(), true, &named, &exists) == 0 && exists && named.id == id;
}

bool StillNames(const std::string& name, const os::FileStatus& read) {
  os::FileStatus now;
  bool exists = false;
  return os::StatusOfName(name.c_str(), true, &now, &exists) == 0 && exists && now.id == read.id &&
         now.size == read.size && now.modified_ns == read.modified_ns;
}

int MayBeReplaced(const std::string& name) {
  os::FileId id;
  return os::ProbeForUpdate(name.c_str(), &id);
}

int CarryAttributes(int result, int source, bool in_place, unsigned bits, AttributeStep* failed) {
  bool carried = false;
  if (in_place) {
    bool group_kept = false;
    os::TakeOwnerOf(result, source, &group_kept);
    if (!group_kept) bits &= ~070u;
    *failed = AttributeStep::kAcl;
    if (int error = os::CopyAccessAcl(result, source, !group_kept, &carried); error != 0) {
      return error;
    }
    os::CopyUserAttributes(result, source);
  }
  // A carried ACL has set the bits.
  *failed = AttributeStep::kBits;
  return carried ? 0 : os::SetPermissionBits(result, bits);
}
