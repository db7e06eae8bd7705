// The real file calls.
#include "textio/fileops.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace zetrovan {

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

int FileOps::Close(int fd) { return ::close(fd); }

int FileOps::MakeTemporary(std::string &pattern) { return ::mkostemp(pattern.data(), O_CLOEXEC); }

int FileOps::Rename(const char *from, const char *to) { return std::rename(from, to); }

int FileOps::Unlink(const char *path) { return ::unlink(path); }

FileOps &SystemFileOps() {
  static FileOps ops;
  return ops;
}

} // namespace zetrovan
