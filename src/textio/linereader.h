// Reading a text file line by line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "textio/fileops.h"

namespace zetrovan {

/// The most raw bytes a line can have and still be delivered: counted from its
/// first byte up to its LF (its CRs included, the LF not), or up to the Ctrl-Z
/// or the end of the text that ends it.
inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

/// Reads the lines of a text file. A line ends at LF or CR LF; every other CR
/// is dropped from the line; a Ctrl-Z (byte 26) ends the text; NUL and all
/// other bytes belong to the line. A line of more than kMaxLineBytes raw bytes
/// is delivered as an empty line: it still counts as a line, but its bytes are
/// dropped as they are read, so memory stays bounded on any input, even one
/// without end. An unterminated last line is delivered and a final line break
/// gives no extra empty line. Every failure throws FileError.
class LineReader {
public:
  /// Opens `path` for reading (and takes a shared advisory lock where it can,
  /// so that cooperating writers wait). A folder is "File access denied".
  explicit LineReader(const std::filesystem::path &path, FileOps &ops = SystemFileOps());

  /// Reads from the open descriptor `descriptor` (standard input, say), which
  /// stays open: the reader works on a duplicate of it. `name` stands for the
  /// file in path().
  LineReader(int descriptor, const std::filesystem::path &name, FileOps &ops = SystemFileOps());
  ~LineReader();

  LineReader(const LineReader &) = delete;
  LineReader &operator=(const LineReader &) = delete;

  /// True when no further line can be read.
  bool AtEnd();

  /// Reads the next line into `line`; false at the end of the text. The view
  /// stays valid until the next call.
  bool ReadLine(std::string_view &line);

  /// Reads up to `size` bytes as they are in the file, from where the lines
  /// read so far end; no line rule applies, a Ctrl-Z included. Returns 0 at
  /// the end of the file or once a Ctrl-Z has ended the lines read. Fills
  /// `to` as far as the file allows, over short reads.
  std::size_t ReadRaw(char *to, std::size_t size);

  /// Whether ReadRawAt can read the bytes that ReadRaw would read next: a
  /// regular file whose calls allow positional reads, nothing buffered and
  /// no Ctrl-Z met yet.
  bool CanReadRawAt() const;

  /// The offset in the file of the byte that ReadRaw would read next; only
  /// meaningful while CanReadRawAt().
  std::uint64_t RawOffset() const { return offset_; }

  /// Reads up to `size` bytes as they are at `offset` in the file, over
  /// short reads; fewer only at the end of the file. The reader does not
  /// move, and several threads may call it at once. Throws FileError.
  std::size_t ReadRawAt(std::uint64_t offset, char *to, std::size_t size) const;

  /// Closes the file; later reads find the end. Safe to call twice. A
  /// failure to close is no failure of the reading, and is not reported.
  void Close();

  const std::filesystem::path &path() const { return path_; }

  /// The size of the file when it was opened; 0 for a pipe or device.
  std::uint64_t size() const { return size_; }

  /// The bytes of the file that the disk holds, when it was opened, at most
  /// size(): less for a file with holes, whose holes read as NUL bytes
  /// without taking room. 0 for a pipe or device.
  std::uint64_t storedSize() const { return storedSize_; }

private:
  void Prepare();
  bool Fill();

  FileOps &ops_;
  std::filesystem::path path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t storedSize_ = 0;
  std::uint64_t offset_ = 0;       // of the descriptor, as Read has moved it
  bool seekable_ = false;          // a regular file whose offset_ is known
  std::unique_ptr<char[]> buffer_; // not zeroed: every byte used was read
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;   // the file has no more bytes
  bool ctrlZ_ = false; // a Ctrl-Z has ended the text
  std::string carry_;  // a line that spans buffer refills, up to kMaxLineBytes
};

} // namespace zetrovan
