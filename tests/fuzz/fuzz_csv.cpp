// Fuzz target: the CSV reader on arbitrary bytes, its records written and read back field for field.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "oracles.h"
#include "sheet/csv.h"
#include "support/chunkedsource.h"

using namespace zetrovan;
using namespace zetrovan::fuzz;

namespace {

struct Read {
  std::vector<CsvRecord> Records;
  bool ByteOrderMark = false;
};

Read ReadEvery(std::string_view text, char delimiter, std::size_t chunk) {
  testing::ChunkedSource source(text, chunk);
  CsvReader reader(source, delimiter);
  Read read;
  CsvRecord record;
  while (reader.ReadRecord(record))
    read.Records.push_back(record);
  read.ByteOrderMark = reader.hadByteOrderMark();
  return read;
}

/// The records of a text without quotes, by the plainest reading: lines at
/// LF (less a CR before it), fields at the delimiter, no record after a
/// final line break.
std::vector<std::vector<std::string>> PlainSplit(std::string_view text, char delimiter) {
  std::vector<std::vector<std::string>> records;
  std::string line;
  const auto endLine = [&](bool atLineFeed) {
    if (atLineFeed && !line.empty() && line.back() == '\r')
      line.pop_back();
    std::vector<std::string> fields(1);
    for (const char c : line) {
      if (c == delimiter)
        fields.emplace_back();
      else
        fields.back() += c;
    }
    records.push_back(fields);
    line.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n')
      endLine(true);
    else
      line += text[i];
  }
  if (!line.empty())
    endLine(false); // a CR at the very end is data
  return records;
}

} // namespace

/// The first byte picks the delimiter (bits 0-1: , ; tab |) and the size of
/// the reads (bits 2-4); the rest is the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0)
    return 0;
  constexpr char kDelimiters[] = {',', ';', '\t', '|'};
  const char delimiter = kDelimiters[data[0] & 3];
  const std::size_t chunk = std::size_t{1} << ((data[0] >> 2) & 7) << ((data[0] >> 2) & 7);
  const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);

  const Read first = ReadEvery(text, delimiter, chunk);
  FUZZ_CHECK(first.ByteOrderMark == text.starts_with("\xEF\xBB\xBF"), "byte-order mark misread");
  std::size_t line = 0;
  for (const CsvRecord &record : first.Records) {
    FUZZ_CHECK(!record.Fields.empty(), "a record without a field");
    FUZZ_CHECK(record.LineNumber > line, "line numbers do not ascend");
    line = record.LineNumber;
  }
  // The same records however the bytes arrive.
  const Read whole = ReadEvery(text, delimiter, 1 << 20);
  FUZZ_CHECK(whole.Records.size() == first.Records.size(), "the read size changed the records");
  for (std::size_t i = 0; i < whole.Records.size(); ++i)
    FUZZ_CHECK(whole.Records[i].Fields == first.Records[i].Fields && whole.Records[i].Error == first.Records[i].Error,
               "record " + std::to_string(i) + " differs with the read size");

  // Without quotes there is nothing to interpret.
  const std::string_view body = first.ByteOrderMark ? text.substr(3) : text;
  if (body.find('"') == std::string_view::npos) {
    const auto plain = PlainSplit(body, delimiter);
    FUZZ_CHECK(plain.size() == first.Records.size(), "record count " + std::to_string(first.Records.size()) +
                                                         ", the plain split " + std::to_string(plain.size()));
    for (std::size_t i = 0; i < plain.size(); ++i)
      FUZZ_CHECK(first.Records[i].Fields == plain[i] && first.Records[i].Error.empty(),
                 "record " + std::to_string(i) + " differs from the plain split in " + Escaped(text));
  }

  // Written and read again, every field comes back byte for byte, with no fault.
  std::string written = first.ByteOrderMark ? "\xEF\xBB\xBF" : "";
  for (const CsvRecord &record : first.Records)
    AppendCsvRecord(written, record.Fields, delimiter);
  const Read again = ReadEvery(written, delimiter, chunk);
  FUZZ_CHECK(again.Records.size() == first.Records.size(), "read back " + std::to_string(again.Records.size()) +
                                                               " records of " + std::to_string(first.Records.size()) +
                                                               " from " + Escaped(written));
  for (std::size_t i = 0; i < again.Records.size(); ++i) {
    FUZZ_CHECK(again.Records[i].Fields == first.Records[i].Fields,
               "record " + std::to_string(i) + " did not come back from " + Escaped(written));
    FUZZ_CHECK(again.Records[i].Error.empty(), "a written record reads as malformed: " + Escaped(written));
  }
  return 0;
}
