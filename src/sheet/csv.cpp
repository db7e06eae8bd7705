// Reading and writing CSV records.
#include "sheet/csv.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "textio/fileerror.h"

namespace zetrovan {
namespace {

// Turns bytes into CSV records and back. A ByteSource supplies the bytes, Fill gathers them in a
// buffer, and ParseRecord tries to read one whole record from begin_. ReadRecord repeats that with
// more bytes, or with quotes taken as ordinary, until the record is complete; only then does it
// move past the record and advance the line number, so each retry starts at the same record. The
// writing functions append to a string and quote only the fields that need it.
constexpr std::size_t kBlockSize = std::size_t{1} << 16;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

} // namespace

FileByteSource::FileByteSource(const std::filesystem::path &path, FileOps &ops) : ops_(ops), path_(path) {
  fd_ = OpenReadable(ops_, path, 0, ReadableFiles::kAllButFolders);
  if (fd_ < 0)
    throw FileError::FromErrno(errno, path_); // a folder is EISDIR
}

FileByteSource::FileByteSource(int descriptor, FileOps &ops) : ops_(ops) {
  fd_ = KeepReadable(ops_, ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0), ReadableFiles::kAllButFolders);
  if (fd_ < 0)
    throw FileError::FromErrno(errno, path_);
}

FileByteSource::~FileByteSource() {
  if (fd_ >= 0)
    ops_.Close(fd_);
}

std::size_t FileByteSource::Read(char *buffer, std::size_t size) {
  const ssize_t got = ops_.Read(fd_, buffer, size);
  if (got < 0)
    throw FileError::FromErrno(errno, path_);
  return static_cast<std::size_t>(got);
}

std::size_t PrefixedByteSource::Read(char *buffer, std::size_t size) {
  if (prefix_.empty())
    return rest_.Read(buffer, size);
  const std::size_t count = std::min(size, prefix_.size());
  std::memcpy(buffer, prefix_.data(), count);
  prefix_.remove_prefix(count);
  return count;
}

std::string ReadFirstLine(ByteSource &source, std::size_t limit) {
  std::string line;
  char byte = 0;
  // A byte at a time: nothing past the line is taken from the source.
  while (line.size() < limit && source.Read(&byte, 1) == 1) {
    line += byte;
    if (byte == '\n')
      break;
  }
  return line;
}

std::size_t StringByteSource::Read(char *buffer, std::size_t size) {
  const std::size_t count = std::min(size, text_.size());
  std::memcpy(buffer, text_.data(), count);
  text_.remove_prefix(count);
  return count;
}

CsvReader::CsvReader(ByteSource &source, char delimiter) : source_(source), delimiter_(delimiter) {}

bool CsvReader::Fill() {
  if (eof_)
    return false;
  if (begin_ > 0) {
    buffer_.erase(0, begin_);
    begin_ = 0;
  }
  // Growing reads keep the re-parsing of a long record from the start
  // linear in its length.
  const std::size_t want = std::max(kBlockSize, buffer_.size());
  const std::size_t old = buffer_.size();
  buffer_.resize(old + want);
  std::size_t got = 0;
  try {
    // A record that has outgrown a block takes reads until the buffer has
    // doubled, however short the source's reads, so that it is parsed again
    // only once per doubling.
    do {
      const std::size_t more = source_.Read(buffer_.data() + old + got, want - got);
      if (more == 0)
        break;
      got += more;
    } while (want > kBlockSize && got < want);
  } catch (...) {
    buffer_.resize(old);
    throw;
  }
  buffer_.resize(old + got);
  if (got == 0)
    eof_ = true;
  return got > 0;
}

CsvReader::Parse CsvReader::ParseRecord(bool literal, CsvRecord &record, std::size_t &end, std::size_t &lineBreaks) {
  const std::string_view bytes = buffer_;
  const std::size_t n = bytes.size();
  const char stops[] = {delimiter_, '\n', '\0'};
  const std::string_view stopSet(stops, 2);
  std::size_t count = 0;
  std::size_t p = begin_;
  lineBreaks = 0;
  record.Error = {};
  for (;;) {
    if (count == record.Fields.size())
      record.Fields.emplace_back();
    std::string &field = record.Fields[count++];
    field.clear();
    bool quoted = false;
    if (!literal && p < n && bytes[p] == '"') {
      quoted = true;
      ++p;
      for (;;) {
        const std::size_t quote = bytes.find('"', p);
        if (quote == std::string_view::npos || quote - begin_ > kMaxCsvRecordBytes) {
          if (n - begin_ > kMaxCsvRecordBytes || eof_)
            return Parse::kUnclosed;
          return Parse::kNeedMore;
        }
        if (quote + 1 == n && !eof_)
          return Parse::kNeedMore; // a doubled quote or the closing one
        lineBreaks += static_cast<std::size_t>(std::count(bytes.begin() + p, bytes.begin() + quote, '\n'));
        field.append(bytes.substr(p, quote - p));
        if (quote + 1 < n && bytes[quote + 1] == '"') {
          field += '"';
          p = quote + 2;
          continue;
        }
        p = quote + 1;
        break;
      }
    }
    // The rest of the field up to the delimiter or the line break; after a
    // closing quote there should be nothing.
    const std::size_t stop = bytes.find_first_of(stopSet, p);
    if (stop == std::string_view::npos && !eof_)
      return n - begin_ > kMaxCsvLineBytes ? Parse::kTooLong : Parse::kNeedMore;
    std::size_t last = stop == std::string_view::npos ? n : stop;
    const bool lineEnd = stop == std::string_view::npos || bytes[stop] == '\n';
    if (stop != std::string_view::npos && bytes[stop] == '\n' && last > p && bytes[last - 1] == '\r')
      --last; // the CR of a CR LF
    if (last - begin_ > kMaxCsvLineBytes)
      return Parse::kTooLong;
    if (quoted && last > p && record.Error.empty())
      record.Error = "text after a closing quote";
    field.append(bytes.substr(p, last - p));
    if (!lineEnd) {
      p = stop + 1;
      continue;
    }
    if (stop != std::string_view::npos) {
      ++lineBreaks;
      end = stop + 1;
    } else {
      end = n;
    }
    record.Fields.resize(count);
    return Parse::kComplete;
  }
}

bool CsvReader::ReadRecord(CsvRecord &record) {
  if (!started_) {
    started_ = true;
    while (buffer_.size() - begin_ < kByteOrderMark.size() && Fill()) {
    }
    if (std::string_view(buffer_).substr(begin_).starts_with(kByteOrderMark)) {
      begin_ += kByteOrderMark.size();
      byteOrderMark_ = true;
    }
  }
  bool literal = false;
  for (;;) {
    if (begin_ == buffer_.size() && !Fill())
      return false;
    std::size_t end = 0;
    std::size_t lineBreaks = 0;
    const Parse parse = ParseRecord(literal, record, end, lineBreaks);
    if (parse == Parse::kNeedMore) {
      Fill();
      continue;
    }
    if (parse == Parse::kUnclosed) {
      literal = true;
      continue;
    }
    if (parse == Parse::kTooLong) {
      SkipLine(record);
      return true;
    }
    if (literal)
      record.Error = "a quote is never closed";
    record.LineNumber = lineNumber_;
    lineNumber_ += lineBreaks;
    begin_ = end;
    return true;
  }
}

void CsvReader::SkipLine(CsvRecord &record) {
  // The line's bytes go as they are read, so that a line without end takes
  // no more memory than one block.
  for (;;) {
    const std::size_t lineFeed = buffer_.find('\n', begin_);
    if (lineFeed != std::string::npos) {
      begin_ = lineFeed + 1;
      break;
    }
    begin_ = buffer_.size();
    if (!Fill())
      break;
  }
  record.Fields.assign(1, std::string());
  record.Error = kTooLongError;
  record.LineNumber = lineNumber_;
  ++lineNumber_;
}

bool CsvFieldNeedsQuotes(std::string_view field, char delimiter) {
  // A field that starts with the bytes of a byte-order mark would lose them
  // at the start of a file. The bytes are compared in one loop, not each
  // searched for among the four.
  for (const char c : field)
    if (c == delimiter || c == '"' || c == '\r' || c == '\n')
      return true;
  return field.starts_with(kByteOrderMark);
}

void AppendCsvField(std::string &out, std::string_view field, char delimiter) {
  if (!CsvFieldNeedsQuotes(field, delimiter)) {
    out += field;
    return;
  }
  out += '"';
  for (const char c : field) {
    if (c == '"')
      out += '"';
    out += c;
  }
  out += '"';
}

std::string CsvField(std::string_view field, char delimiter) {
  std::string out;
  AppendCsvField(out, field, delimiter);
  return out;
}

void AppendCsvRecord(std::string &out, const std::vector<std::string> &fields, char delimiter) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0)
      out += delimiter;
    AppendCsvField(out, fields[i], delimiter);
  }
  out += "\r\n";
}

} // namespace zetrovan
