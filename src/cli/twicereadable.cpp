// A database read twice: the copy of standard input or a pipe into an anonymous memory file.
#include "cli/twicereadable.h"

#include <cerrno>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/streams.h"

namespace zetrovan::cli {

TwiceReadable::TwiceReadable(const std::string &path) : path_(path) {
  struct stat status {};
  // A path that stat cannot examine goes on to OpenInput below; only a regular file leaves memory_
  // at -1, which Open takes as the sign to reopen the path.
  if (!IsStandardStream(path) && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
    return; // read by its path, with the reader's own errors
  std::optional<LineReader> source;
  name_ = OpenInput(path, source);
  NamingFile(name_, [&] {
    memory_ = ::memfd_create("zetrovan-database", MFD_CLOEXEC);
    if (memory_ < 0)
      throw FileError::FromErrno(errno, {});
    std::string block;
    std::string_view line;
    const auto flush = [&] {
      // One write may take fewer bytes than asked: if 40000 of 65536 go out, the next starts at
      // byte 40000. An empty block writes nothing.
      for (std::size_t done = 0; done < block.size();) {
        const ssize_t written = ::write(memory_, block.data() + done, block.size() - done);
        if (written < 0 && errno == EINTR)
          continue;
        if (written < 0)
          throw FileError::FromErrno(errno, {});
        done += static_cast<std::size_t>(written);
      }
      block.clear();
    };
    while (source->ReadLine(line)) {
      block.append(line);
      block += '\n';
      // Tested after whole lines, so a block can pass 65536 bytes by part of its last line.
      if (block.size() >= (1 << 16))
        flush();
    }
    flush();
    source->Close();
  });
}

TwiceReadable::~TwiceReadable() {
  if (memory_ >= 0)
    ::close(memory_);
}

std::string TwiceReadable::Open(std::optional<LineReader> &reader) {
  if (memory_ < 0)
    return OpenInput(path_, reader);
  NamingFile(name_, [&] {
    // The copying, and any earlier reading, leave the descriptor's position past the first line.
    if (::lseek(memory_, 0, SEEK_SET) != 0)
      throw FileError::FromErrno(errno, {});
    reader.emplace(memory_, name_);
  });
  return name_;
}

} // namespace zetrovan::cli
