// File calls that fail on purpose, for the error paths of readers and writers.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "textio/fileops.h"

namespace zetrovan::testing {

/// The real file calls, except that reads fail with `readErrno` once
/// `readsBeforeFailure` reads have succeeded, and writes fail with
/// `writeErrno` once `bytesBeforeFailure` bytes have been written. With
/// `writeToDevFull` the temporary file of a writer is /dev/full itself, so
/// that the kernel reports a full disk.
class FaultyFileOps : public FileOps {
public:
  int readsBeforeFailure = -1; // -1: never fail
  int readErrno = EIO;
  long bytesBeforeFailure = -1;
  int writeErrno = ENOSPC;
  bool writeToDevFull = false;
  int openCount = 0;
  int closeCount = 0;

  int Open(const char *path, int flags, mode_t mode) override {
    const int fd = FileOps::Open(path, flags, mode);
    if (fd >= 0)
      ++openCount;
    return fd;
  }
  ssize_t Read(int fd, void *buffer, size_t size) override {
    if (readsBeforeFailure == 0) {
      errno = readErrno;
      return -1;
    }
    if (readsBeforeFailure > 0)
      --readsBeforeFailure;
    return FileOps::Read(fd, buffer, size);
  }
  ssize_t Write(int fd, const void *buffer, size_t size) override {
    if (bytesBeforeFailure >= 0) {
      if (bytesBeforeFailure == 0) {
        errno = writeErrno;
        return -1;
      }
      if (static_cast<long>(size) > bytesBeforeFailure)
        size = static_cast<size_t>(bytesBeforeFailure);
      bytesBeforeFailure -= static_cast<long>(size);
    }
    return FileOps::Write(fd, buffer, size);
  }
  int Close(int fd) override {
    ++closeCount;
    return FileOps::Close(fd);
  }
  int MakeTemporary(std::string &pattern) override {
    const int fd = FileOps::MakeTemporary(pattern);
    if (fd >= 0)
      ++openCount;
    if (fd < 0 || !writeToDevFull)
      return fd;
    // Keep the real temporary (so that removing it is checked) but write to
    // /dev/full through its descriptor number.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0)
      return fd;
    ::dup2(full, fd);
    ::close(full);
    return fd;
  }
};

} // namespace zetrovan::testing
