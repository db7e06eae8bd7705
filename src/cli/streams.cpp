// The companion's inputs and outputs: the standard descriptors, buffered outputs and the same-file check.
#include "cli/streams.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace zetrovan::cli {
namespace {

/// Whether standard input and output were closed when the program started.
struct ClosedStreams {
  bool input = false;
  bool output = false;
};
ClosedStreams closedStreams; // set once, by ReserveStandardDescriptors()

/// The identity of the file at `path`, of standard output's for "-"; none
/// for a path that does not exist.
std::optional<std::pair<dev_t, ino_t>> FileIdentity(const std::string &path) {
  struct stat status {};
  if ((IsStandardStream(path) ? ::fstat(STDOUT_FILENO, &status) : ::stat(path.c_str(), &status)) != 0)
    return std::nullopt;
  return std::pair(status.st_dev, status.st_ino);
}

/// `path` made absolute, its links and "." and ".." resolved as far as it
/// exists; none when that fails.
std::optional<std::filesystem::path> ResolvedPath(const std::string &path) {
  std::error_code error;
  // Absolute first: a relative path of which nothing exists would stay relative.
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error)
    return std::nullopt;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
  if (error)
    return std::nullopt;
  return resolved;
}

/// Writes to standard error, waiting while it is full: stdio would drop
/// what a non-blocking descriptor does not take at once.
ssize_t WriteStandardErrorWaiting(void *, const char *bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = SystemFileOps().Write(STDERR_FILENO, bytes + done, size - done);
    if (n <= 0)
      return done > 0 ? static_cast<ssize_t>(done) : -1;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

} // namespace

void ReserveStandardDescriptors() {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
      continue;
    if (descriptor == STDIN_FILENO)
      closedStreams.input = true;
    if (descriptor == STDOUT_FILENO)
      closedStreams.output = true;
    // The lower descriptors are open by now, so open() gives this one;
    // without /dev/null it stays closed.
    ::open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  }
  // Standard error left non-blocking by the parent: messages go through a
  // stream that waits, as standard input and output do. The descriptor's
  // flags are shared with the parent and stay as they are.
  const int flags = ::fcntl(STDERR_FILENO, F_GETFL);
  if (flags != -1 && (flags & O_NONBLOCK) != 0) {
    const cookie_io_functions_t calls{nullptr, WriteStandardErrorWaiting, nullptr, nullptr};
    if (FILE *waiting = ::fopencookie(nullptr, "w", calls)) {
      std::setvbuf(waiting, nullptr, _IONBF, 0);
      stderr = waiting;
    }
  }
}

void RequireStandardInput() {
  if (closedStreams.input)
    throw FileError(0, "standard input is closed");
}

void RequireStandardOutput() {
  if (closedStreams.output)
    throw FileError(0, "standard output is closed");
}

void WriteStandardOutput(std::string_view bytes) {
  RequireStandardOutput();
  // Straight to the descriptor, which waits where the parent left it
  // non-blocking; nothing else writes standard output through stdio.
  while (!bytes.empty()) {
    const ssize_t n = SystemFileOps().Write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n <= 0) {
      const FileError error = n == 0 ? FileError(kDiskFull) : FileError::FromErrno(errno, {});
      throw FileError(error.code(), std::string(kStandardOutputName) + ": " + error.what());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

Output::Output(const std::string &path) : name_(IsStandardStream(path) ? kStandardOutputName : path) {
  if (!IsStandardStream(path))
    NamingFile(name_, [&] { file_.emplace(path); });
}

void Output::Write(std::string_view bytes) {
  if (file_) {
    NamingFile(name_, [&] { file_->Write(bytes); });
    return;
  }
  buffer_ += bytes;
  if (buffer_.size() >= kBlock)
    Flush();
}

void Output::Close() {
  if (file_)
    NamingFile(name_, [&] { file_->Close(); });
  else
    Flush();
}

void Output::Flush() {
  WriteStandardOutput(buffer_);
  buffer_.clear();
}

void WriteOutput(const std::string &path, std::string_view bytes) {
  Output output(path);
  output.Write(bytes);
  output.Close();
}

std::string OpenInput(const std::string &path, std::optional<LineReader> &reader) {
  if (!IsStandardStream(path)) {
    NamingFile(path, [&] { reader.emplace(path); });
    return path;
  }
  RequireStandardInput();
  const std::string name(kStandardInputName);
  NamingFile(name, [&] { reader.emplace(STDIN_FILENO, name); });
  return name;
}

bool SameOutput(const std::string &a, const std::string &b) {
  if (!IsStandardStream(a) && !IsStandardStream(b)) {
    if (a == b)
      return true;
    const auto resolvedA = ResolvedPath(a);
    const auto resolvedB = ResolvedPath(b);
    if (resolvedA && resolvedB && *resolvedA == *resolvedB)
      return true;
  }
  const auto identityA = FileIdentity(a);
  const auto identityB = FileIdentity(b);
  return identityA && identityB && *identityA == *identityB;
}

} // namespace zetrovan::cli
