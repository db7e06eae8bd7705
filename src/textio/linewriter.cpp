// Writing a text file through a temporary file and an atomic rename.
#include "textio/linewriter.h"

#include <cerrno>
#include <sys/file.h>
#include <sys/stat.h>

#include "textio/fileerror.h"

namespace zetrovan {
namespace {

constexpr std::size_t kFlushSize = 1 << 16;

/// The file that a save to `target` really replaces: the end of a chain of
/// symbolic links, so that the link itself stays a link.
std::filesystem::path ResolveTarget(const std::filesystem::path &target) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(target, ec))
    return target;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(target, ec);
  return ec ? target : resolved;
}

/// Permission bits for the new file: the old file's, or 0666 less the umask.
mode_t PermissionsFor(const std::filesystem::path &target) {
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0)
    return info.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

} // namespace

LineWriter::LineWriter(const std::filesystem::path &target, FileOps &ops)
    : ops_(ops), target_(ResolveTarget(target)) {
  std::error_code ec;
  if (std::filesystem::is_directory(target_, ec))
    throw FileError(kFileAccessDenied);
  const std::filesystem::path folder = target_.parent_path();
  std::string name = ".";
  name += target_.filename().string();
  name += ".XXXXXX";
  temporary_ = (folder.empty() ? std::filesystem::path(".") : folder) / name;
  fd_ = ops_.MakeTemporary(temporary_);
  if (fd_ < 0)
    throw FileError::FromErrno(errno, target_);
  ::flock(fd_, LOCK_EX | LOCK_NB);
  ::fchmod(fd_, PermissionsFor(target_));
  buffer_.reserve(kFlushSize + 256);
}

LineWriter::~LineWriter() { Discard(); }

void LineWriter::Discard() noexcept {
  if (fd_ >= 0) {
    ops_.Close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    ops_.Unlink(temporary_.c_str());
    temporary_.clear();
  }
}

void LineWriter::Flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ops_.Write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0)
      throw FileError::FromErrno(errno, target_);
    if (n == 0)
      throw FileError(kDiskFull);
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
}

void LineWriter::WriteLine(std::string_view line) {
  buffer_.append(line);
  buffer_.append("\r\n");
  if (buffer_.size() >= kFlushSize)
    Flush();
}

void LineWriter::Write(std::string_view bytes) {
  buffer_.append(bytes);
  if (buffer_.size() >= kFlushSize)
    Flush();
}

void LineWriter::Close() {
  if (fd_ < 0)
    return;
  Flush();
  if (ops_.Sync(fd_) != 0)
    throw FileError::FromErrno(errno, target_);
  const int fd = fd_;
  fd_ = -1;
  if (ops_.Close(fd) != 0)
    throw FileError::FromErrno(errno, target_);
  if (ops_.Rename(temporary_.c_str(), target_.c_str()) != 0)
    throw FileError::FromErrno(errno, target_);
  temporary_.clear();
}

} // namespace zetrovan
