// Fuzz target: the GeoNames import on arbitrary dumps, read back by the loader's line rules.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbtools/geonames.h"
#include "oracles.h"
#include "scratchfile.h"
#include "textio/linereader.h"
#include "zipdb/number.h"
#include "zipdb/zipline.h"

using namespace zetrovan;
using namespace zetrovan::fuzz;

namespace {

bool SameBits(long double a, long double b) { return std::memcmp(&a, &b, 10) == 0; }

/// The fields of a row, split at every TAB, empty ones kept.
std::vector<std::string> TabFields(const std::string &row) {
  std::vector<std::string> fields(1);
  for (const char c : row) {
    if (c == '\t')
      fields.emplace_back();
    else
      fields.back() += c;
  }
  return fields;
}

bool Quotable(const std::string &field) {
  return field.find('"') == std::string::npos && field.find('\0') == std::string::npos;
}

/// Whether a row can be imported, by the rules written out: 12 fields, a
/// postal code, place name and state code, two numbers, no quote or NUL in
/// the texts kept.
bool Importable(const std::vector<std::string> &f) {
  long double value = 0;
  return f.size() == 12 && !f[1].empty() && !f[2].empty() && !f[4].empty() && ConvertNumber(f[9], value) &&
         ConvertNumber(f[10], value) && Quotable(f[1]) && Quotable(f[2]) && Quotable(f[4]) && Quotable(f[5]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  const std::vector<std::string> rows = ReferenceLines(bytes);

  std::string written;
  std::vector<std::size_t> skipped;
  LineReader file(WriteScratchFile("US.txt", bytes));
  const GeoNamesImport import = ImportGeoNames(
      file, [&](std::string_view out) { written += out; },
      [&](std::size_t line, const std::string &reason) {
        FUZZ_CHECK(!reason.empty(), "a skipped row without a reason");
        skipped.push_back(line);
      });

  // The database lines, each ended by CR LF and holding no other line break.
  std::vector<std::string> lines;
  for (std::size_t begin = 0; begin < written.size();) {
    const std::size_t end = written.find("\r\n", begin);
    FUZZ_CHECK(end != std::string::npos, "the output does not end in CR LF: " + Escaped(written));
    lines.push_back(written.substr(begin, end - begin));
    begin = end + 2;
  }

  FUZZ_CHECK(import.Rows == rows.size(), "read " + std::to_string(import.Rows) + " rows of " +
                                             std::to_string(rows.size()) + " in " + Escaped(bytes));
  std::size_t next = 0; // the next database line
  std::vector<std::size_t> expectedSkips;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::vector<std::string> f = TabFields(rows[r]);
    if (!Importable(f)) {
      expectedSkips.push_back(r + 1);
      continue;
    }
    FUZZ_CHECK(next < lines.size(), "no database line for row " + Escaped(rows[r]));
    const std::string &line = lines[next++];
    FUZZ_CHECK(line.find_first_of(std::string_view("\r\n\x1a", 3)) == std::string::npos,
               "a line break or Ctrl-Z in " + Escaped(line));
    const std::string type = f[4] == "AA" || f[4] == "AE" || f[4] == "AP" ? "MILITARY" : "STANDARD";
    const std::vector<std::string> expected = {f[1], f[9], f[10], f[2], f[4], f[5], type};
    FUZZ_CHECK(ReferenceSplit(line) == expected,
               "the loader splits " + Escaped(line) + " otherwise, from " + Escaped(rows[r]));
    // The loader accepts the line with the row's texts and numbers.
    FieldList fields;
    TZipObj record;
    const bool accepted = ParseZipRecord(line, fields, record);
    FUZZ_CHECK(accepted == (type == "STANDARD"),
               "the loader " + std::string(accepted ? "accepts " : "rejects ") + Escaped(line));
    if (!accepted)
      continue;
    long double lat = 0, lon = 0;
    ConvertNumber(f[9], lat);
    ConvertNumber(f[10], lon);
    FUZZ_CHECK(record.Zip == f[1] && record.City == f[2] && record.StateId == f[4],
               "texts differ for " + Escaped(line));
    FUZZ_CHECK(SameBits(record.Lat, lat) && SameBits(record.Long, lon), "numbers differ for " + Escaped(line));
  }
  FUZZ_CHECK(next == lines.size(), "more database lines than importable rows in " + Escaped(bytes));
  FUZZ_CHECK(skipped == expectedSkips, "other rows skipped in " + Escaped(bytes));
  FUZZ_CHECK(import.Written == lines.size() && import.Skipped == skipped.size(), "the counts differ");
  return 0;
}
