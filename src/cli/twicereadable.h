// A database read twice: a regular file by its path, anything else copied into memory first.
#pragma once

#include <optional>
#include <string>

#include "textio/linereader.h"

namespace zetrovan::cli {

/// A descriptor from which `name`'s lines can be read twice: a regular file
/// is opened again for each reading, anything else (standard input, a pipe)
/// has its lines copied into an anonymous memory file first, one LF after
/// each, which gives the same lines.
class TwiceReadable {
public:
  /// Copies what is not a regular file; failures are FileErrors naming it.
  explicit TwiceReadable(const std::string &path);
  ~TwiceReadable();
  TwiceReadable(const TwiceReadable &) = delete;
  TwiceReadable &operator=(const TwiceReadable &) = delete;

  /// Opens the next reading from the first line; returns the name messages give it.
  std::string Open(std::optional<LineReader> &reader);

  /// Whether each reading opens the file anew, so that readings may run at
  /// once; the copy in memory has one position, and takes one at a time.
  bool OpensAnew() const { return memory_ < 0; }

private:
  std::string path_;
  std::string name_;
  int memory_ = -1;
};

} // namespace zetrovan::cli
