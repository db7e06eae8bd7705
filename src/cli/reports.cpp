// The companion's reports, written as CSV and GeoJSON.
#include "cli/reports.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "model/coordinate.h"
#include "model/distance.h"
#include "model/text.h"
#include "zipdb/spread.h"

namespace zetrovan {
namespace {

constexpr std::string_view kCrLf = "\r\n";

/// A coordinate as the coordinates file rounds it, as a JSON number; null
/// for the infinities and NaN that only an overflowing sum gives.
nlohmann::ordered_json RoundedCoordinate(long double value) {
  const std::string text(Trim(FormatCoordinate(value, 0, ".")));
  double rounded = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rounded);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(rounded))
    return nullptr;
  return rounded;
}

/// The reasons of a miss in the order in which the counts list them.
constexpr std::array kReasons = {MissReason::kOnlyNonStandard, MissReason::kUnknownState, MissReason::kNotInThisState,
                                 MissReason::kUnknownCity};

/// The position of `reason` in kReasons; a reason without its case does not compile.
constexpr std::size_t ReasonRow(MissReason reason) {
  switch (reason) {
  case MissReason::kOnlyNonStandard:
    return 0;
  case MissReason::kUnknownState:
    return 1;
  case MissReason::kNotInThisState:
    return 2;
  case MissReason::kUnknownCity:
    return 3;
  }
  return kReasons.size(); // no value of the enumeration gets here
}

constexpr bool ReasonRowsFollowTheTable() {
  for (std::size_t r = 0; r < kReasons.size(); ++r)
    if (ReasonRow(kReasons[r]) != r)
      return false;
  return true;
}
static_assert(ReasonRowsFollowTheTable(), "ReasonRow and kReasons disagree");
static_assert(kReasons.size() == 4, "CheckTally keeps a count per reason");

} // namespace

std::string ToUtf8(std::string_view text) {
  if (IsValidUtf8(text))
    return std::string(text);
  std::string out;
  const std::u16string decoded = DecodeText(text); // Windows-1252 has no surrogates
  for (const char16_t unit : decoded)
    AppendUtf8(out, unit);
  return out;
}

std::string FormatKilometres(long double km) {
  if (std::isnan(km))
    return "nan";
  std::array<char, 64> buffer{};
  const auto [end, error] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), static_cast<double>(km), std::chars_format::fixed, 1);
  if (error != std::errc())
    return "inf";
  return std::string(buffer.data(), end);
}

void AppendMissReportLine(std::string &out, const LookedUpCity &city) {
  if (city.Found && !city.AtZero)
    return;
  const TCityObj &record = *city.Record;
  out += std::to_string(city.LineNumber) + ',' + CsvField(record.City) + ',' + CsvField(record.StateId) + ',';
  if (city.Found)
    out += CsvField(kAtZeroDescription) + ',';
  else
    out += CsvField(MissReasonDescription(city.Miss)) + ',' + CsvField(Join(city.Miss.Suggestions, "; "));
  out += kCrLf;
}

std::string MissReportCsv(const std::vector<LookedUpCity> &cities) {
  std::string out(kMissReportHeader);
  for (const LookedUpCity &city : cities)
    AppendMissReportLine(out, city);
  return out;
}

std::vector<CityProvenance> ProvenanceOfEntries(const ZipDatabase &database, ProgressSink *progress, unsigned threads) {
  const std::vector<GroupSpread> spreads =
      SpreadsOfEntries(database, std::numeric_limits<long double>::infinity(), threads, progress);
  std::vector<CityProvenance> provenances(spreads.size());
  for (std::size_t e = 0; e < spreads.size(); ++e)
    provenances[e] = {spreads[e].ZipCount, spreads[e].MaxDistanceKm};
  return provenances;
}

void AppendProvenanceLine(std::string &out, const LookedUpCity &city) {
  const TCityObj &record = *city.Record;
  out += CsvField(record.City) + ',' + CsvField(record.StateId) + ',';
  if (city.Found)
    out += std::to_string(city.Provenance->ZipCount) + ',' + FormatKilometres(city.Provenance->MaxDistanceKm);
  else
    out += "0,";
  out += kCrLf;
}

std::string ProvenanceCsv(const std::vector<LookedUpCity> &cities) {
  std::string out(kProvenanceHeader);
  for (const LookedUpCity &city : cities)
    AppendProvenanceLine(out, city);
  return out;
}

GeoJsonWriter::GeoJsonWriter(std::function<void(std::string_view)> write) : write_(std::move(write)) {
  // Never one document of every feature, which for a long list takes many
  // times the memory of the list itself: each feature is laid out on its own,
  // four blanks in, as the dump of the whole collection would lay it out.
  write_("{\n  \"type\": \"FeatureCollection\",\n  \"features\": [");
}

void GeoJsonWriter::Add(const LookedUpCity &city) {
  if (!city.Found)
    return;
  const TCityObj &record = *city.Record;
  nlohmann::ordered_json geometry = nullptr;
  const nlohmann::ordered_json longitude = RoundedCoordinate(record.Long);
  const nlohmann::ordered_json latitude = RoundedCoordinate(record.Lat);
  // A point needs both numbers; a feature without a location has no
  // geometry, and is no city found.
  if (!city.AtZero && !longitude.is_null() && !latitude.is_null())
    geometry = {{"type", "Point"}, {"coordinates", {longitude, latitude}}};
  nlohmann::ordered_json properties = {{"city", ToUtf8(record.City)}, {"state", ToUtf8(record.StateId)}};
  properties["found"] = !geometry.is_null();
  if (city.AtZero)
    properties["reason"] = kAtZeroDescription;
  else if (geometry.is_null())
    properties["reason"] = "no finite location";
  properties["zip_count"] = city.Provenance->ZipCount;
  const nlohmann::ordered_json feature = {{"type", "Feature"}, {"geometry", geometry}, {"properties", properties}};
  text_ = first_ ? "\n    " : ",\n    ";
  // A dump has line breaks only between its parts; those in texts are escaped.
  for (const char c : feature.dump(2)) {
    text_ += c;
    if (c == '\n')
      text_ += "    ";
  }
  write_(text_);
  first_ = false;
}

void GeoJsonWriter::Finish() { write_(first_ ? "]\n}\n" : "\n  ]\n}\n"); }

void WriteGeoJson(const std::vector<LookedUpCity> &cities, const std::function<void(std::string_view)> &write) {
  GeoJsonWriter writer(write);
  for (const LookedUpCity &city : cities)
    writer.Add(city);
  writer.Finish();
}

void CheckTally::Add(const LookedUpCity &city) {
  if (city.Found && city.AtZero)
    ++atZero_;
  else if (city.Found)
    ++found_;
  else
    ++misses_[ReasonRow(city.Miss.Reason)];
  notFound_ += city.Found ? 0 : 1;
}

std::string CheckTally::Text(std::size_t duplicates) const {
  std::string out = "found: " + std::to_string(found_) + "\n";
  out += "found at 0,0 (suspect): " + std::to_string(atZero_) + "\n";
  out += "not found: " + std::to_string(notFound_) + "\n";
  for (std::size_t r = 0; r < kReasons.size(); ++r)
    out += "  " + std::string(MissReasonText(kReasons[r])) + ": " + std::to_string(misses_[r]) + "\n";
  out += "duplicates: " + std::to_string(duplicates) + "\n";
  return out;
}

std::string CheckCounts(const std::vector<LookedUpCity> &cities, std::size_t duplicates) {
  CheckTally tally;
  for (const LookedUpCity &city : cities)
    tally.Add(city);
  return tally.Text(duplicates);
}

} // namespace zetrovan
