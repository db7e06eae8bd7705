// Writing a text file line by line, replacing the target only when complete.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "textio/fileops.h"

namespace zetrovan {

/// Writes lines, each followed by CR LF, into a temporary file beside the
/// target; Close() syncs it and renames it over the target. Until then the
/// target is untouched, and a writer destroyed without a successful Close()
/// removes its temporary file. A target that is a symbolic link is replaced
/// through the link; an existing target's permission bits are kept. Every
/// failure throws FileError.
class LineWriter {
public:
  explicit LineWriter(const std::filesystem::path &target, FileOps &ops = SystemFileOps());
  ~LineWriter();

  LineWriter(const LineWriter &) = delete;
  LineWriter &operator=(const LineWriter &) = delete;

  void WriteLine(std::string_view line);

  /// Writes `bytes` as they are, with no line end added.
  void Write(std::string_view bytes);

  /// Makes the file complete: flush, sync, close and rename over the target.
  void Close();

  const std::filesystem::path &target() const { return target_; }

private:
  void Flush();
  void Discard() noexcept;

  FileOps &ops_;
  std::filesystem::path target_;
  std::string temporary_;
  int fd_ = -1;
  std::string buffer_;
};

} // namespace zetrovan
