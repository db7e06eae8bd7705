// File calls that fail on purpose, for the error paths of readers and writers.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "textio/fileops.h"

namespace zetrovan::testing {

/// The real file calls, except that reads fail with `readErrno` once
/// `readsBeforeFailure` reads have succeeded, writes fail with `writeErrno`
/// once `bytesBeforeFailure` bytes have been written, and the call named by
/// `failing` fails with `failingErrno` (every time, or the first
/// `failingTimes` times). With `writeToDevFull` the
/// temporary file of a writer is /dev/full itself, so that the kernel
/// reports a full disk; with `noUnnamedTemporaries` the file system seems to
/// have no unnamed files, so that the writer names its temporary file.
class FaultyFileOps : public FileOps {
public:
  enum class Call {
    kNone,
    kOpenTemporary,
    kMakeTemporary,
    kLinkTemporary,
    kChangeMode,
    kChangeOwner,
    kTruncate,
    kSync,
    kClose,
    kRename
  };

  int readsBeforeFailure = -1; // -1: never fail
  int readErrno = EIO;
  bool readsAtOffsets = false;
  int readsAtOffsetsMade = 0;
  long bytesBeforeFailure = -1;
  int writeErrno = ENOSPC;
  Call failing = Call::kNone;
  int failingErrno = EIO;
  int failingTimes = -1; // -1: every time
  /// Called once a temporary file has been linked to a name, before the writer goes on.
  std::function<void(const char *name)> afterLink;
  /// Called before a temporary file is made, named or not.
  std::function<void()> beforeTemporary;
  bool writeToDevFull = false;
  const char *fullDevice = "/dev/full"; // a device like it in the test's folder, where one can be made
  bool noUnnamedTemporaries = false;
  int openCount = 0;
  int closeCount = 0;
  int fileSyncs = 0;
  int folderSyncs = 0;

  int Open(const char *path, int flags, mode_t mode) override {
    const int fd = FileOps::Open(path, flags, mode);
    if (fd >= 0)
      ++openCount;
    return fd;
  }
  ssize_t Read(int fd, void *buffer, size_t size) override {
    if (!CountRead())
      return -1;
    return FileOps::Read(fd, buffer, size);
  }
  /// Positional reads count and fail as Read does; readers use them only
  /// with `readsAtOffsets`.
  ssize_t ReadAt(int fd, void *buffer, size_t size, off_t offset) override {
    if (!CountRead(true))
      return -1;
    return FileOps::ReadAt(fd, buffer, size, offset);
  }
  bool ReadsAtOffsets() const override { return readsAtOffsets; }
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
  int Sync(int fd) override {
    if (Failing(Call::kSync))
      return Fail();
    struct stat info {};
    if (::fstat(fd, &info) == 0)
      ++(S_ISDIR(info.st_mode) ? folderSyncs : fileSyncs);
    return FileOps::Sync(fd);
  }
  int Close(int fd) override {
    ++closeCount;
    const int result = FileOps::Close(fd);
    return Failing(Call::kClose) ? Fail() : result;
  }
  int MakeTemporary(std::string &pattern) override {
    if (beforeTemporary)
      beforeTemporary();
    if (Failing(Call::kMakeTemporary))
      return Fail();
    const int fd = FileOps::MakeTemporary(pattern);
    if (fd >= 0)
      ++openCount;
    return Redirected(fd);
  }
  int OpenTemporary(const char *folder, mode_t mode) override {
    if (beforeTemporary)
      beforeTemporary();
    if (noUnnamedTemporaries) {
      errno = EOPNOTSUPP;
      return -1;
    }
    if (Failing(Call::kOpenTemporary))
      return Fail();
    const int fd = FileOps::OpenTemporary(folder, mode);
    return Redirected(fd);
  }
  int ConnectSocket(const char *path) override {
    const int fd = FileOps::ConnectSocket(path);
    if (fd >= 0)
      ++openCount;
    return fd;
  }
  int LinkTemporary(int fd, const char *path) override {
    if (Failing(Call::kLinkTemporary))
      return Fail();
    const int result = FileOps::LinkTemporary(fd, path);
    if (result == 0 && afterLink)
      afterLink(path);
    return result;
  }
  int ChangeMode(int fd, mode_t mode) override {
    return Failing(Call::kChangeMode) ? Fail() : FileOps::ChangeMode(fd, mode);
  }
  int ChangeOwner(int fd, uid_t owner, gid_t group) override {
    return Failing(Call::kChangeOwner) ? Fail() : FileOps::ChangeOwner(fd, owner, group);
  }
  int Truncate(int fd, off_t size) override { return Failing(Call::kTruncate) ? Fail() : FileOps::Truncate(fd, size); }
  int Rename(const char *from, const char *to) override {
    return Failing(Call::kRename) ? Fail() : FileOps::Rename(from, to);
  }

private:
  /// False, with errno set, for the read that is to fail; several threads may read.
  bool CountRead(bool atOffset = false) {
    const std::lock_guard<std::mutex> lock(readMutex_);
    if (atOffset)
      ++readsAtOffsetsMade;
    if (readsBeforeFailure == 0) {
      errno = readErrno;
      return false;
    }
    if (readsBeforeFailure > 0)
      --readsBeforeFailure;
    return true;
  }

  /// Whether this call of `call` is to fail; counts the failures.
  bool Failing(Call call) {
    if (failing != call || failingTimes == 0)
      return false;
    if (failingTimes > 0)
      --failingTimes;
    return true;
  }

  int Fail() const {
    errno = failingErrno;
    return -1;
  }

  std::mutex readMutex_;

  /// With `writeToDevFull`, the descriptor number `fd` of a real temporary
  /// file (kept, so that removing it is checked) is made to refer to
  /// `fullDevice` instead. The device is only opened for writing.
  int Redirected(int fd) const {
    if (fd < 0 || !writeToDevFull)
      return fd;
    const int full = ::open(fullDevice, O_WRONLY | O_CLOEXEC);
    if (full < 0)
      return fd;
    ::dup2(full, fd);
    ::close(full);
    return fd;
  }
};

} // namespace zetrovan::testing
