// The companion's reports on whole databases: the health check and the comparison of two.
#include "cli/dbreports.h"

#include <array>
#include <charconv>
#include <cmath>

#include "cli/reports.h"
#include "model/cityobj.h"
#include "model/coordinate.h"

namespace zetrovan {
namespace {

constexpr std::string_view kCrLf = "\r\n";

/// The part of a finding after its kind: "ZIP CITY, ST (lat,long)" and a detail.
std::string FindingText(const Finding &finding) {
  std::string text = finding.Zip + ' ' + finding.City + ", " + finding.StateId + " (" + FormatDecimal(finding.Lat) +
                     ',' + FormatDecimal(finding.Long) + ')';
  switch (finding.Kind) {
  case FindingKind::kSharedPoint:
    text += ": " + std::to_string(finding.SharedZips) + " zip codes on this point";
    break;
  case FindingKind::kFarFromCityMean:
    text += ": " + FormatKilometres(finding.DistanceKm) + " km from the mean of its city";
    break;
  case FindingKind::kFewDecimals:
    text += ": " + std::to_string(finding.Decimals) + (finding.Decimals == 1 ? " decimal" : " decimals");
    break;
  case FindingKind::kImpossible:
  case FindingKind::kAtZeroZero:
  case FindingKind::kWrongSignLongitude:
  case FindingKind::kOutsideStateBox:
    break;
  }
  return text;
}

std::string FindingDetail(const Finding &finding) {
  switch (finding.Kind) {
  case FindingKind::kSharedPoint:
    return std::to_string(finding.SharedZips) + " zip codes";
  case FindingKind::kFarFromCityMean:
    return FormatKilometres(finding.DistanceKm) + " km";
  case FindingKind::kFewDecimals:
    return std::to_string(finding.Decimals) + (finding.Decimals == 1 ? " decimal" : " decimals");
  case FindingKind::kImpossible:
  case FindingKind::kAtZeroZero:
  case FindingKind::kWrongSignLongitude:
  case FindingKind::kOutsideStateBox:
    break;
  }
  return "";
}

std::string Count(std::string_view name, std::size_t count, std::string_view indent = "") {
  return std::string(indent) + std::string(name) + ": " + std::to_string(count) + "\n";
}

std::string Location(const CityIndexEntry &entry) {
  return FormatDecimal(static_cast<double>(entry.Lat())) + ',' + FormatDecimal(static_cast<double>(entry.Long()));
}

} // namespace

std::string FormatDecimal(double value) {
  std::array<char, 64> buffer{};
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  if (error != std::errc())
    return "nan";
  return std::string(buffer.data(), end);
}

std::string CheckCountsText(const DatabaseCheck &check) {
  std::string out = Count("lines", check.Lines) + Count("accepted", check.Accepted);
  out += Count("rejected", check.RejectedLines());
  for (std::size_t r = 0; r < kRejections.size(); ++r)
    out += Count(VerdictName(kRejections[r]), check.Rejected[r], "  ");
  out += Count("cities", check.Cities) + Count("states", check.States);
  out += Count("findings", check.Findings());
  for (std::size_t k = 0; k < kFindingKinds.size(); ++k)
    out += Count(FindingName(kFindingKinds[k]), check.FindingCounts[k], "  ");
  return out;
}

std::string FindingLine(const Finding &finding, std::string_view databaseName) {
  return std::string(databaseName) + ':' + std::to_string(finding.Line) + ": " +
         std::string(FindingName(finding.Kind)) + ": " + FindingText(finding) + "\n";
}

std::string_view FindingsCsvHeader() { return "line,finding,zip,city,state,latitude,longitude,detail\r\n"; }

std::string FindingCsvLine(const Finding &finding) {
  // "at 0,0" holds a comma.
  std::string out = std::to_string(finding.Line) + ',' + CsvField(FindingName(finding.Kind)) + ',' +
                    CsvField(finding.Zip) + ',' + CsvField(finding.City) + ',' + CsvField(finding.StateId) + ',' +
                    FormatDecimal(finding.Lat) + ',' + FormatDecimal(finding.Long) + ',' + FindingDetail(finding);
  out += kCrLf;
  return out;
}

void WriteDiffText(const CityDiff &diff, const CityIndex &oldIndex, const CityIndex &newIndex, long double movedKm,
                   bool byStyle, const ReportSink &out) {
  std::string text = Count("added", diff.Added.size()) + Count("removed", diff.Removed.size());
  text += Count("moved more than " + FormatDecimal(static_cast<double>(movedKm)) + " km", diff.Moved.size());
  if (byStyle)
    text += Count("matched by style", diff.MatchedByStyle);
  out(text);
  for (const std::uint32_t n : diff.Added) {
    text = "+ ";
    AppendCompleteListLine(text, newIndex[n]);
    text += '\n';
    out(text);
  }
  for (const std::uint32_t o : diff.Removed) {
    text = "- ";
    AppendCompleteListLine(text, oldIndex[o]);
    text += '\n';
    out(text);
  }
  for (const CityMove &move : diff.Moved) {
    const CityIndexEntry &after = newIndex[move.New];
    text = "~ ";
    AppendCompleteListLine(text, oldIndex[move.Old]);
    text += " -> (";
    AppendCoordinate(text, after.Lat(), 6);
    text += ',';
    AppendCoordinate(text, after.Long(), 6);
    text += "): " + FormatKilometres(move.DistanceKm) + " km\n";
    out(text);
  }
}

void WriteDiffCsv(const CityDiff &diff, const CityIndex &oldIndex, const CityIndex &newIndex, const ReportSink &out) {
  out("change,city,state,old_latitude,old_longitude,new_latitude,new_longitude,distance_km\r\n");
  std::string text;
  const auto line = [&](std::string_view change, const CityIndexEntry &shown, const CityIndexEntry *before,
                        const CityIndexEntry *after, const CityMove *move) {
    text = std::string(change) + ',' + CsvField(shown.City()) + ',' + CsvField(shown.StateId()) + ',';
    text += (before != nullptr ? Location(*before) : std::string(",")) + ',';
    text += (after != nullptr ? Location(*after) : std::string(",")) + ',';
    if (move != nullptr)
      text += FormatKilometres(move->DistanceKm);
    text += kCrLf;
    out(text);
  };
  for (const std::uint32_t n : diff.Added)
    line("added", newIndex[n], nullptr, &newIndex[n], nullptr);
  for (const std::uint32_t o : diff.Removed)
    line("removed", oldIndex[o], &oldIndex[o], nullptr, nullptr);
  for (const CityMove &move : diff.Moved)
    line("moved", newIndex[move.New], &oldIndex[move.Old], &newIndex[move.New], &move);
}

} // namespace zetrovan
