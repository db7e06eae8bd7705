// Reading and writing CSV files as RFC 4180 lays them out, byte for byte.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "textio/fileops.h"

namespace zetrovan {

/// Where CsvReader takes its bytes from.
class ByteSource {
public:
  virtual ~ByteSource() = default;
  /// Reads up to `size` bytes into `buffer`; 0 only at the end. Failures
  /// throw FileError.
  virtual std::size_t Read(char *buffer, std::size_t size) = 0;
};

/// The bytes of a file, or of an open descriptor such as standard input.
class FileByteSource : public ByteSource {
public:
  /// Opens `path`; a folder is refused as LineReader refuses it.
  explicit FileByteSource(const std::filesystem::path &path, FileOps &ops = SystemFileOps());
  /// Reads a duplicate of `descriptor`, which stays open.
  explicit FileByteSource(int descriptor, FileOps &ops = SystemFileOps());
  ~FileByteSource() override;
  FileByteSource(const FileByteSource &) = delete;
  FileByteSource &operator=(const FileByteSource &) = delete;

  std::size_t Read(char *buffer, std::size_t size) override;

private:
  FileOps &ops_;
  std::filesystem::path path_;
  int fd_ = -1;
};

/// The bytes read ahead from a source, then the rest of that source.
class PrefixedByteSource : public ByteSource {
public:
  PrefixedByteSource(std::string_view prefix, ByteSource &rest) : prefix_(prefix), rest_(rest) {}
  std::size_t Read(char *buffer, std::size_t size) override;

private:
  std::string_view prefix_;
  ByteSource &rest_;
};

/// Reads `source` up to and with its first LF, or `limit` bytes, or its end.
std::string ReadFirstLine(ByteSource &source, std::size_t limit);

/// The bytes of a text held in memory.
class StringByteSource : public ByteSource {
public:
  explicit StringByteSource(std::string_view text) : text_(text) {}
  std::size_t Read(char *buffer, std::size_t size) override;

private:
  std::string_view text_;
};

/// The most bytes a record can span and still be read as CSV: a quoted field
/// still open after that many is taken for a quote that is never closed.
inline constexpr std::size_t kMaxCsvRecordBytes = std::size_t{1} << 20;

/// The most bytes a line can have and still be read: a longer one is
/// dropped, as it is read, up to its line break (see CsvReader).
inline constexpr std::size_t kMaxCsvLineBytes = std::size_t{16} << 20;

/// The error of a record whose line was dropped for its length.
inline constexpr std::string_view kTooLongError = "a row of more than 16 MiB";

/// One record of a CSV file.
struct CsvRecord {
  std::vector<std::string> Fields; ///< Never empty: an empty line is one empty field.
  std::size_t LineNumber = 0;      ///< The line on which the record starts, from 1.
  /// Empty for a well-formed record; otherwise why it is not, and the fields
  /// are the reader's best reading of it.
  std::string_view Error;
};

/// Reads the records of a CSV file. A record ends at LF or CR LF outside
/// quotes; a lone CR is an ordinary byte. A field that starts with a quote is
/// quoted: it runs to the next quote that is not doubled, and its doubled
/// quotes stand for one. Quotes in a field that does not start with one are
/// ordinary bytes. A UTF-8 byte-order mark at the very start is skipped.
///
/// Two faults make a record malformed, and neither stops the reading: text
/// after a closing quote (kept, appended to the field), and a quote that is
/// never closed (by the end of the file or within kMaxCsvRecordBytes): that
/// record is read again with every quote ordinary, up to its first line
/// break, and the reading goes on after it. A line of more than
/// kMaxCsvLineBytes is a third: its bytes are dropped as they are read, up
/// to its line break, and it gives one record of one empty field with
/// kTooLongError. No content of a file stops the reading.
class CsvReader {
public:
  CsvReader(ByteSource &source, char delimiter);

  /// Reads the next record into `record`; false at the end of the file. An
  /// end of the file right after a line break gives no further record.
  bool ReadRecord(CsvRecord &record);

  /// Whether the file started with a UTF-8 byte-order mark; known once the
  /// first record is read.
  bool hadByteOrderMark() const { return byteOrderMark_; }

private:
  enum class Parse { kComplete, kNeedMore, kUnclosed, kTooLong };

  Parse ParseRecord(bool literal, CsvRecord &record, std::size_t &end, std::size_t &lineBreaks);
  bool Fill();
  void SkipLine(CsvRecord &record);

  ByteSource &source_;
  char delimiter_;
  std::string buffer_;
  std::size_t begin_ = 0; // the first byte not yet delivered
  bool eof_ = false;
  bool started_ = false;
  bool byteOrderMark_ = false;
  std::size_t lineNumber_ = 1;
};

/// Whether `field` must be quoted: it holds the delimiter, a quote, a CR or a
/// LF, or it starts with the bytes of a UTF-8 byte-order mark (which the
/// reader skips at the start of a file unless they are quoted).
bool CsvFieldNeedsQuotes(std::string_view field, char delimiter);

/// Appends `field` to `out`, quoted with its quotes doubled only when
/// CsvFieldNeedsQuotes says so.
void AppendCsvField(std::string &out, std::string_view field, char delimiter);

/// `field` as AppendCsvField writes it: the one way every CSV file of the
/// program (enrich's copies, the reports of geocode, check-db and diff)
/// writes a field.
std::string CsvField(std::string_view field, char delimiter = ',');

/// Appends the fields with `delimiter` between each two, then CR LF.
void AppendCsvRecord(std::string &out, const std::vector<std::string> &fields, char delimiter);

} // namespace zetrovan
