// The real file calls.
#include "textio/fileops.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zetrovan {

// Passes file operations on to the system, adding close-on-exec to the descriptors it opens and
// repeating opens, reads, writes and truncations that a signal interrupts. Failure is told through
// the return value and errno, so paths that must clean up first save errno and put it back.
// KeepReadable and OpenReadable build on these calls to turn away unsuitable files before the
// first read.
int FileOps::Open(const char *path, int flags, mode_t mode) {
  int fd;
  do
    fd = ::open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

ssize_t FileOps::Read(int fd, void *buffer, size_t size) {
  ssize_t n;
  do
    n = ::read(fd, buffer, size);
  while (n < 0 && errno == EINTR);
  return n;
}

ssize_t FileOps::Write(int fd, const void *buffer, size_t size) {
  ssize_t n;
  do
    n = ::write(fd, buffer, size);
  while (n < 0 && errno == EINTR);
  return n;
}

int FileOps::Sync(int fd) { return ::fsync(fd); }

// Not repeated on EINTR: Linux has released the descriptor by then, and a second close could hit
// one that another thread just opened.
int FileOps::Close(int fd) { return ::close(fd); }

// The name is filled in within the string's own buffer; its length does not change.
int FileOps::MakeTemporary(std::string &pattern) { return ::mkostemp(pattern.data(), O_CLOEXEC); }

int FileOps::OpenTemporary(const char *folder, mode_t mode) {
  // Naming the file later goes through /proc; only a privileged process can
  // do without it (AT_EMPTY_PATH).
  if (::access("/proc/self/fd", X_OK) != 0 && ::geteuid() != 0) {
    // Set by hand to the errno of a file system without unnamed files, so that callers fall back
    // to MakeTemporary in both cases.
    errno = EOPNOTSUPP;
    return -1;
  }
  return Open(folder, O_TMPFILE | O_RDWR, mode);
}

// The /proc entry is a symbolic link, and AT_SYMLINK_FOLLOW makes linkat name the file behind it,
// not the link itself.
int FileOps::LinkTemporary(int fd, const char *path) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0)
    return 0;
  // ENOENT can also mean that the folder of `path` is missing. The second way is tried only when
  // /proc itself cannot be used.
  if (errno != ENOENT || ::access("/proc/self/fd", X_OK) == 0)
    return -1;
  return ::linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH);
}

int FileOps::ChangeMode(int fd, mode_t mode) { return ::fchmod(fd, mode); }

int FileOps::ChangeOwner(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }

int FileOps::Truncate(int fd, off_t size) {
  int result;
  do
    result = ::ftruncate(fd, size);
  while (result != 0 && errno == EINTR);
  return result;
}

int FileOps::ConnectSocket(const char *path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string name = path;
  int pinned = -1;
  // Equal length counts as too long because the closing NUL needs a byte: with the 108 bytes of
  // Linux, 107 characters still fit.
  if (name.size() >= sizeof address.sun_path) {
    // Too long for an address: reach the socket through a descriptor of its path.
    pinned = ::open(path, O_PATH | O_CLOEXEC);
    if (pinned < 0) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return -1;
    }
    name = "/proc/self/fd/" + std::to_string(pinned);
  }
  std::memcpy(address.sun_path, name.c_str(), std::min(name.size() + 1, sizeof address.sun_path));
  // The pinned descriptor must stay open until here, since the /proc name is resolved during
  // connect.
  const int result = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
  // Saved before the closes below, which may overwrite it.
  const int error = errno;
  if (pinned >= 0)
    ::close(pinned);
  if (result != 0) {
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int FileOps::Rename(const char *from, const char *to) { return std::rename(from, to); }

int FileOps::Unlink(const char *path) { return ::unlink(path); }

ssize_t FileOps::ReadAt(int fd, void *buffer, size_t size, off_t offset) {
  ssize_t n;
  do
    n = ::pread(fd, buffer, size, offset);
  while (n < 0 && errno == EINTR);
  return n;
}

namespace {

// Differs from the base only in allowing ReadAt for regular files.
class SystemOps final : public FileOps {
public:
  bool ReadsAtOffsets() const override { return true; }
};

} // namespace

FileOps &SystemFileOps() {
  // Built on first use, once even when several threads arrive together.
  static SystemOps ops;
  return ops;
}

int KeepReadable(FileOps &ops, int fd, ReadableFiles accepted, std::uint64_t *size) {
  if (size != nullptr)
    *size = 0;
  if (fd < 0)
    return fd;
  // Linux opens a folder for reading without complaint; only its first read
  // would fail, so folders are refused here.
  int error = 0;
  struct stat info {};
  // When fstat fails, kAllButFolders still takes the descriptor, and the size stays 0.
  if (::fstat(fd, &info) != 0) {
    if (accepted == ReadableFiles::kRegularOnly)
      error = errno;
  } else if (S_ISDIR(info.st_mode) || (accepted == ReadableFiles::kRegularOnly && !S_ISREG(info.st_mode))) {
    error = EISDIR;
  } else if (S_ISREG(info.st_mode) && size != nullptr) {
    *size = static_cast<std::uint64_t>(info.st_size);
  }
  if (error == 0)
    return fd;
  ops.Close(fd);
  // Set after Close, which may change errno itself.
  errno = error;
  return -1;
}

int OpenReadable(FileOps &ops, const std::filesystem::path &path, int flags, ReadableFiles accepted,
                 std::uint64_t *size) {
  // A failed open passes through as -1 with its errno intact.
  return KeepReadable(ops, ops.Open(path.c_str(), O_RDONLY | flags, 0), accepted, size);
}

} // namespace zetrovan
