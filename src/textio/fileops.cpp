// The real file calls.
#include "textio/fileops.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zetrovan {
namespace {

/// Whether a call that failed with `error` on `fd` may be tried again: it
/// was interrupted, or the descriptor is non-blocking and was not ready, in
/// which case this waits until it is (`events` POLLIN or POLLOUT).
bool TryAgain(int error, int fd, short events) {
  if (error == EINTR)
    return true;
  if (error != EAGAIN && error != EWOULDBLOCK)
    return false;
  pollfd ready{fd, events, 0};
  while (::poll(&ready, 1, -1) < 0)
    if (errno != EINTR)
      return false;
  return true;
}

} // namespace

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
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || !TryAgain(errno, fd, POLLIN))
      return n;
  }
}

ssize_t FileOps::Write(int fd, const void *buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::write(fd, buffer, size);
    if (n >= 0 || !TryAgain(errno, fd, POLLOUT))
      return n;
  }
}

int FileOps::Sync(int fd) { return ::fsync(fd); }

int FileOps::Close(int fd) {
  // Linux releases the descriptor even when close is interrupted; trying
  // again could close one that another thread has opened since.
  if (::close(fd) != 0 && errno != EINTR)
    return -1;
  return 0;
}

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
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, size, offset);
    if (n >= 0 || !TryAgain(errno, fd, POLLIN))
      return n;
  }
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

namespace zetrovan {

int LockWithin(int fd, int operation, std::chrono::milliseconds wait) {
  constexpr std::chrono::milliseconds kStep{10};
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0)
      return 0;
    const int error = errno;
    if (error == EINTR)
      continue;
    if (error != EWOULDBLOCK)
      return error;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return EWOULDBLOCK;
    const auto pause = std::min<std::chrono::steady_clock::duration>(kStep, deadline - now);
    const timespec sleep{0, static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(pause).count())};
    ::nanosleep(&sleep, nullptr);
  }
}

} // namespace zetrovan
