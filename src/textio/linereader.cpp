// Reading a text file line by line in large blocks.
#include "textio/linereader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "textio/fileerror.h"

namespace zetrovan {
namespace {

constexpr std::size_t kBlockSize = 1 << 20;
constexpr char kCtrlZ = 26;

/// Removes every CR from `line`: a CR before the LF belongs to the line
/// break, and a CR not followed by LF is dropped.
void DropCarriageReturns(std::string &line) { std::erase(line, '\r'); }

} // namespace

LineReader::LineReader(const std::filesystem::path &path, FileOps &ops) : ops_(ops), path_(path) {
  fd_ = OpenReadable(ops_, path, 0, ReadableFiles::kAllButFolders, &size_);
  if (fd_ < 0)
    throw FileError::FromErrno(errno, path_); // a folder is EISDIR, "File access denied"
  Prepare();
}

LineReader::LineReader(int descriptor, const std::filesystem::path &name, FileOps &ops) : ops_(ops), path_(name) {
  fd_ = KeepReadable(ops_, ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0), ReadableFiles::kAllButFolders, &size_);
  if (fd_ < 0)
    throw FileError::FromErrno(errno, path_);
  Prepare();
}

void LineReader::Prepare() {
  // Others may read but should not write while we read; the lock is only
  // advisory here, and a refusal does not stop the read.
  ::flock(fd_, LOCK_SH | LOCK_NB);
  struct stat info {};
  if (size_ > 0 && ::fstat(fd_, &info) == 0)
    storedSize_ = std::min<std::uint64_t>(size_, static_cast<std::uint64_t>(info.st_blocks) * 512);
  if (size_ > 0) {
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    seekable_ = at >= 0;
    offset_ = seekable_ ? static_cast<std::uint64_t>(at) : 0;
  }
  // A small file needs no full block; one byte more lets a read see the end.
  capacity_ = size_ > 0 && size_ < kBlockSize ? static_cast<std::size_t>(size_) + 1 : kBlockSize;
  buffer_ = std::make_unique_for_overwrite<char[]>(capacity_);
}

LineReader::~LineReader() {
  if (fd_ >= 0)
    ops_.Close(fd_);
}

void LineReader::Close() {
  if (fd_ < 0)
    return;
  const int fd = fd_;
  fd_ = -1;
  eof_ = true;
  begin_ = end_ = 0;
  // Everything wanted has been read: how the close went changes nothing.
  ops_.Close(fd);
}

bool LineReader::Fill() {
  if (eof_ || fd_ < 0)
    return false;
  const ssize_t n = ops_.Read(fd_, buffer_.get(), capacity_);
  if (n < 0)
    throw FileError::FromErrno(errno, path_);
  offset_ += static_cast<std::uint64_t>(n);
  if (n == 0) {
    eof_ = true;
    return false;
  }
  begin_ = 0;
  end_ = static_cast<std::size_t>(n);
  return true;
}

bool LineReader::AtEnd() {
  if (ctrlZ_)
    return true;
  if (begin_ == end_ && !Fill())
    return true;
  if (buffer_[begin_] == kCtrlZ) {
    ctrlZ_ = true;
    return true;
  }
  return false;
}

std::size_t LineReader::ReadRaw(char *to, std::size_t size) {
  if (ctrlZ_)
    return 0;
  std::size_t done = 0;
  if (begin_ < end_) {
    done = std::min(size, end_ - begin_);
    std::memcpy(to, buffer_.get() + begin_, done);
    begin_ += done;
  }
  while (done < size && !eof_ && fd_ >= 0) {
    const ssize_t n = ops_.Read(fd_, to + done, size - done);
    if (n < 0)
      throw FileError::FromErrno(errno, path_);
    if (n == 0)
      eof_ = true;
    done += static_cast<std::size_t>(n);
    offset_ += static_cast<std::uint64_t>(n);
  }
  return done;
}

bool LineReader::CanReadRawAt() const {
  return seekable_ && fd_ >= 0 && !ctrlZ_ && begin_ == end_ && ops_.ReadsAtOffsets();
}

std::size_t LineReader::ReadRawAt(std::uint64_t offset, char *to, std::size_t size) const {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ops_.ReadAt(fd_, to + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0)
      throw FileError::FromErrno(errno, path_);
    if (n == 0)
      break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

bool LineReader::ReadLine(std::string_view &line) {
  if (AtEnd())
    return false;
  carry_.clear();
  bool spans = false;
  // The raw bytes of the line so far, counted no further than one past the limit.
  std::size_t rawBytes = 0;
  for (;;) {
    const char *start = buffer_.get() + begin_;
    const std::size_t available = end_ - begin_;
    const char *newline = static_cast<const char *>(std::memchr(start, '\n', available));
    const std::size_t length = newline ? static_cast<std::size_t>(newline - start) : available;
    const char *ctrlZ = static_cast<const char *>(std::memchr(start, kCtrlZ, length));
    const std::size_t taken = ctrlZ ? static_cast<std::size_t>(ctrlZ - start) : length;
    const bool complete = ctrlZ != nullptr || newline != nullptr;
    if (ctrlZ != nullptr) {
      ctrlZ_ = true;
      begin_ += taken;
    } else {
      begin_ += length + (newline ? 1 : 0);
    }
    rawBytes = std::min(rawBytes + taken, kMaxLineBytes + 1);
    if (complete && !spans && rawBytes <= kMaxLineBytes) {
      std::string_view piece(start, taken);
      if (piece.find('\r') == std::string_view::npos) {
        line = piece;
        return true;
      }
      carry_.assign(piece);
      break;
    }
    // An overlong line is not kept: what was gathered of it goes, and the
    // rest is only counted.
    if (rawBytes <= kMaxLineBytes)
      carry_.append(start, taken);
    else
      carry_.clear();
    spans = true;
    if (complete || !Fill())
      break;
  }
  DropCarriageReturns(carry_);
  line = carry_;
  return true;
}

} // namespace zetrovan
