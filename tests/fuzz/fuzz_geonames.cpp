// Fuzz target: the GeoNames import on arbitrary dumps, read back by the loader's line rules.
#include <algorithm>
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

/// The lines of a dump: LF ends a line, CRs are dropped, every other byte
/// (byte 26 too) belongs to the line, and a line over the limit is empty.
std::vector<std::string> DumpLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t raw = 0;
  for (const char c : bytes) {
    if (c == '\n') {
      lines.push_back(raw > kReferenceMaxLineBytes ? std::string() : line);
      line.clear();
      raw = 0;
      continue;
    }
    ++raw;
    if (c != '\r')
      line += c;
  }
  if (raw > 0)
    lines.push_back(raw > kReferenceMaxLineBytes ? std::string() : line);
  return lines;
}

bool IsMilitary(const std::string &state) { return state == "AA" || state == "AE" || state == "AP"; }

/// The state a row gets: its own, or that of an "APO AE" place when it has none.
std::string StateOf(const std::vector<std::string> &f) {
  if (!f[4].empty())
    return f[4];
  const std::string &place = f[2];
  for (const char *office : {"APO ", "FPO ", "DPO "})
    if (place.size() == 6 && place.compare(0, 4, office) == 0 && IsMilitary(place.substr(4)))
      return place.substr(4);
  return "";
}

bool InRange(const std::string &field, long double limit) {
  long double value = 0;
  return ConvertNumber(field, value) && value >= -limit && value <= limit;
}

/// Whether a row can be imported, by the rules written out: 12 fields, a
/// country code, a postal code (five digits in the U.S.), a place name and
/// a state code, a latitude and longitude that a place can have, no quote or
/// NUL in the texts kept.
bool Importable(const std::vector<std::string> &f) {
  if (f.size() != 12 || f[0].empty() || f[1].empty() || f[2].empty() || StateOf(f).empty())
    return false;
  const std::string_view usZipCountries[] = {"US", "PR", "VI", "GU", "AS", "MP", "UM", "MH", "FM", "PW"};
  const bool usZips = std::find(std::begin(usZipCountries), std::end(usZipCountries), f[0]) != std::end(usZipCountries);
  if (usZips && (f[1].size() != 5 || f[1].find_first_not_of("0123456789") != std::string::npos))
    return false;
  return InRange(f[9], 90) && InRange(f[10], 180) && Quotable(f[1]) && Quotable(f[2]) && Quotable(StateOf(f)) &&
         Quotable(f[5]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  const std::vector<std::string> rows = DumpLines(bytes);

  // The rows up to the first importable one of another country than US, which ends the import.
  std::size_t foreign = rows.size();
  for (std::size_t r = 0; r < rows.size() && foreign == rows.size(); ++r) {
    const std::vector<std::string> f = TabFields(rows[r]);
    if (Importable(f) && f[0] != "US")
      foreign = r;
  }

  std::string written;
  std::vector<std::size_t> skipped;
  LineReader file(WriteScratchFile("US.txt", bytes));
  GeoNamesLines dump([&](char *to, std::size_t size) { return file.ReadRaw(to, size); });
  GeoNamesImport import;
  bool stopped = false;
  try {
    import = ImportGeoNames(
        dump, "US", [&](std::string_view out) { written += out;
  },
        [&](std::size_t line, const std::string &reason) {
    FUZZ_CHECK(!reason.empty(), "a skipped row without a reason");
    skipped.push_back(line);
        });
  FUZZ_CHECK(foreign == rows.size(), "a row of another country imported from " + Escaped(bytes));
}
catch (const GeoNamesCountryError &error) {
  FUZZ_CHECK(error.line() == foreign + 1,
             "the import stopped at line " + std::to_string(error.line()) + " of " + Escaped(bytes));
  stopped = true;
}

// The database lines, each ended by CR LF and holding no other line break.
std::vector<std::string> lines;
for (std::size_t begin = 0; begin < written.size();) {
  const std::size_t end = written.find("\r\n", begin);
  FUZZ_CHECK(end != std::string::npos, "the output does not end in CR LF: " + Escaped(written));
  lines.push_back(written.substr(begin, end - begin));
  begin = end + 2;
}

const std::size_t read = std::min(rows.size(), foreign + 1);
FUZZ_CHECK(stopped || import.Rows == read,
           "read " + std::to_string(import.Rows) + " rows of " + std::to_string(read) + " in " + Escaped(bytes));
std::size_t next = 0; // the next database line
std::vector<std::size_t> expectedSkips;
for (std::size_t r = 0; r < std::min(rows.size(), foreign); ++r) {
  const std::vector<std::string> f = TabFields(rows[r]);
  if (!Importable(f)) {
    expectedSkips.push_back(r + 1);
    continue;
  }
  FUZZ_CHECK(next < lines.size(), "no database line for row " + Escaped(rows[r]));
  const std::string &line = lines[next++];
  FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos, "a line break in " + Escaped(line));
  const std::string state = StateOf(f);
  const std::string type = IsMilitary(state) ? "MILITARY" : "STANDARD";
  const std::vector<std::string> expected = {f[1], f[9], f[10], f[2], state, f[5], type};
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
  FUZZ_CHECK(record.Zip == f[1] && record.City == f[2] && record.StateId == state, "texts differ for " + Escaped(line));
  FUZZ_CHECK(SameBits(record.Lat, lat) && SameBits(record.Long, lon), "numbers differ for " + Escaped(line));
}
FUZZ_CHECK(next == lines.size(), "more database lines than importable rows in " + Escaped(bytes));
FUZZ_CHECK(skipped == expectedSkips, "other rows skipped in " + Escaped(bytes));
FUZZ_CHECK(stopped || (import.Written == lines.size() && import.Skipped == skipped.size()), "the counts differ");
return 0;
}
