// The Linux host: the functions of runtime/os.h whose Linux calls keep
// stronger promises than POSIX alone (os_posix.cc): names renamed without
// replacing and swapped in one step, unnamed work files that can take a
// name, mounts told apart by their ids, append-only and immutable flags,
// access ACLs and user.* attributes. Where a filesystem lacks one of them,
// each falls back to what os_unix.cc shares with the POSIX host.
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "runtime/os.h"
#include "runtime/os_unix.h"

namespace os {

using namespace unix_host;

int RenameNoReplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return ErrorForEitherName(errno, from, to);
  // The filesystem lacks the flag.
  return RenameByLink(from, to);
}

namespace {

struct Mount {
  bool has_id = false;  // the host told the mount, not only the filesystem
  uint64_t id = 0;
  uint64_t device = 0;
};

int MountOfFolderOf(const char* name, Mount* mount) {
  std::string folder = FolderOf(name);
  struct statx stx;
  if (statx(AT_FDCWD, folder.c_str(), 0, STATX_MNT_ID, &stx) == 0) {
    // No mount has the id 0, which an emulator (qemu-user) may give while
    // it claims to tell the mount.
    mount->has_id = (stx.stx_mask & STATX_MNT_ID) != 0 && stx.stx_mnt_id != 0;
    mount->id = stx.stx_mnt_id;
    mount->device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
  } else {
    if (errno != ENOSYS) return ErrorForName(errno, folder.c_str());
    FileId id;
    if (int error = IdentityOfFolderOf(name, &id); error != 0) return error;
    mount->device = id.device;
  }
  if (!mount->has_id) {
    // The mount a file handle names, where statx tells none; nothing on a
    // filesystem that has no file handles.
    alignas(struct file_handle) unsigned char storage[sizeof(struct file_handle) + MAX_HANDLE_SZ];
    auto* handle = reinterpret_cast<struct file_handle*>(storage);
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mount_id = 0;
    if (name_to_handle_at(AT_FDCWD, folder.c_str(), handle, &mount_id, 0) == 0) {
      mount->has_id = true;
      mount->id = static_cast<uint64_t>(mount_id);
    }
  }
  return 0;
}

}  // namespace

int OnOneMount(const char* from, const char* to, bool* same) {
  Mount a, b;
  int error = MountOfFolderOf(from, &a);
  if (error == 0) error = MountOfFolderOf(to, &b);
  if (error != 0) return error;
  // A rename between two mounts of one filesystem (a bind mount) fails, and
  // so does one between two subvolumes of one btrfs mount, which share the
  // mount but not the device number.
  *same = a.device == b.device && (!a.has_id || !b.has_id || a.id == b.id);
  return 0;
}

namespace {

constexpr char kAccessAcl[] = "system.posix_acl_access";

// The errors that say a file has no such attribute, or that its filesystem
// keeps none.
bool NotKept(int err) {
  return err == ENOTSUP || err == EOPNOTSUPP || err == ENODATA;
}

// The attribute name of the file of fd in *value; false when it has none
// or it cannot be read, with errno telling why.
bool ReadAttribute(int fd, const char* name, std::string* value) {
  for (;;) {
    ssize_t size = fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return false;
    value->resize(static_cast<size_t>(size));
    ssize_t got = fgetxattr(fd, name, value->data(), value->size());
    if (got >= 0) {
      value->resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // it grew meanwhile: ask again
  }
}

// Takes every permission away from the owning group's entry of an ACL in
// the host's stored form: a 4-byte version, then 8-byte entries of a
// 16-bit tag, 16-bit permissions and a 32-bit id, all little-endian.
void WithoutGroupEntry(std::string* acl) {
  constexpr unsigned kGroupObject = 0x04;
  for (size_t at = 4; at + 8 <= acl->size(); at += 8) {
    unsigned tag = static_cast<unsigned char>((*acl)[at]) |
                   static_cast<unsigned>(static_cast<unsigned char>((*acl)[at + 1])) << 8;
    if (tag == kGroupObject) (*acl)[at + 2] = (*acl)[at + 3] = 0;
  }
}

}  // namespace

int CopyAccessAcl(int fd, int from, bool without_group, bool* carried) {
  *carried = false;
  std::string acl;
  if (!ReadAttribute(from, kAccessAcl, &acl)) {
    if (!NotKept(errno)) return ErrorFromErrno(errno);
    // None to carry: none is kept, such as one inherited from a folder.
    if (fremovexattr(fd, kAccessAcl) != 0 && !NotKept(errno)) return ErrorFromErrno(errno);
    return 0;
  }
  if (without_group) WithoutGroupEntry(&acl);
  if (fsetxattr(fd, kAccessAcl, acl.data(), acl.size(), 0) != 0) {
    return NotKept(errno) ? 0 : ErrorFromErrno(errno);
  }
  *carried = true;
  return 0;
}

void CopyUserAttributes(int fd, int from) {
  std::string names;
  for (;;) {
    ssize_t size = flistxattr(from, nullptr, 0);
    if (size <= 0) return;
    names.resize(static_cast<size_t>(size));
    size = flistxattr(from, names.data(), names.size());
    if (size >= 0) {
      names.resize(static_cast<size_t>(size));
      break;
    }
    if (errno != ERANGE) return;  // the list grew meanwhile: ask again
  }
  std::string value;
  // The names are NUL-terminated, one after another.
  for (size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
    const char* name = names.c_str() + at;
    if (std::strncmp(name, "user.", 5) != 0) continue;
    if (ReadAttribute(from, name, &value)) fsetxattr(fd, name, value.data(), value.size(), 0);
  }
}

int CreateUnnamed(const char* folder, int* fd, bool* linkable) {
  *linkable = true;
  int f = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (f < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // No unnamed files here: such a file can never take a name again.
    *linkable = false;
    return CreateThroughFreshName(folder, fd);
  }
  if (f < 0) return ErrorForName(errno, folder);
  // The umask may have taken the owner's own bits away.
  if (fchmod(f, 0600) != 0) return FailClosing(f);
  *fd = f;
  return 0;
}

int LinkUnnamed(int fd, const char* name) {
  // Linking a descriptor by AT_EMPTY_PATH needs a privilege; its name in
  // /proc does not, where /proc is there.
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  int err = errno;
  if (err == ENOENT && access("/proc/self/fd", F_OK) != 0) {
    if (linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0) return 0;
    err = errno;
  }
  return ErrorForName(err, name);
}

namespace {

// The flags as statx tells them, where the filesystem tells them there
// (*told); no file is opened.
int FlagsByStatx(int at, const char* name, int how, bool* fixed, bool* told) {
  constexpr uint64_t kFlags = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
  struct statx stx;
  if (statx(at, name, how | AT_SYMLINK_NOFOLLOW, STATX_TYPE, &stx) != 0) {
    *told = false;
    return errno == ENOSYS ? 0 : ErrorForName(errno, name);
  }
  *told = (stx.stx_attributes_mask & kFlags) == kFlags;
  *fixed = (stx.stx_attributes & kFlags) != 0;
  return 0;
}

// The flags by the older ioctl, on an open file.
bool FlagsByIoctl(int fd) {
  int flags = 0;
  return ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

}  // namespace

int NamesCannotChange(const char* name, bool* fixed) {
  *fixed = false;
  bool told = false;
  if (int error = FlagsByStatx(AT_FDCWD, name, 0, fixed, &told); error != 0 || told) return error;
  int f = open(name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (f < 0) return ErrorForName(errno, name);
  *fixed = FlagsByIoctl(f);
  CloseQuietly(f);
  return 0;
}

int FileCannotChange(int fd, bool* fixed) {
  *fixed = false;
  bool told = false;
  if (int error = FlagsByStatx(fd, "", AT_EMPTY_PATH, fixed, &told); error != 0 || told) {
    return error;
  }
  *fixed = FlagsByIoctl(fd);
  return 0;
}

int Exchange(const char* a, const char* b) {
  if (renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0) return 0;
  // NFS, CIFS and many FUSE filesystems cannot swap names.
  if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return kInvalidFunction;
  return ErrorForName(errno, a);
}

namespace unix_host {

bool RandomBytes(unsigned char* bytes, size_t size) {
  return getrandom(bytes, size, GRND_NONBLOCK) == static_cast<ssize_t>(size);
}

}  // namespace unix_host

}  // namespace os
