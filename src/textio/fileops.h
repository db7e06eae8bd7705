// The thin layer between the text files and the operating system's file calls.
#pragma once

#include <string>
#include <sys/types.h>

namespace zetrovan {

/// POSIX file calls behind virtual functions, so that tests can inject
/// failures. Each returns what the POSIX call returns and leaves errno set.
class FileOps {
public:
  virtual ~FileOps() = default;

  virtual int Open(const char *path, int flags, mode_t mode);
  virtual ssize_t Read(int fd, void *buffer, size_t size);
  virtual ssize_t Write(int fd, const void *buffer, size_t size);
  virtual int Sync(int fd);
  virtual int Close(int fd);
  /// mkstemp: replaces the trailing XXXXXX of `pattern` in place.
  virtual int MakeTemporary(std::string &pattern);
  virtual int Rename(const char *from, const char *to);
  virtual int Unlink(const char *path);
};

/// The real file calls.
FileOps &SystemFileOps();

} // namespace zetrovan
