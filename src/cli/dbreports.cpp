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
  case FindingKind::kWrongSignLongitude:
  case FindingKind::kOutsideStateBox:
    break;
  }
  return text;
}

// The figure of a finding alone, for the last CSV column. It chooses by kind as FindingText does,
// so a new kind with a figure needs a case in both; without one it gives an empty detail.
std::string FindingDetail(const Finding &finding) {
  switch (finding.Kind) {
  case FindingKind::kSharedPoint:
    return std::to_string(finding.SharedZips) + " zip codes";
  case FindingKind::kFarFromCityMean:
    return FormatKilometres(finding.DistanceKm) + " km";
  case FindingKind::kFewDecimals:
    return std::to_string(finding.Decimals) + (finding.Decimals == 1 ? " decimal" : " decimals");
  case FindingKind::kWrongSignLongitude:
  case FindingKind::kOutsideStateBox:
    break;
  }
  return "";
}

// One line of a report: Count("cities", 12, "  ") gives "  cities: 12" and a line feed.
std::string Count(std::string_view name, std::size_t count, std::string_view indent = "") {
  return std::string(indent) + std::string(name) + ": " + std::to_string(count) + "\n";
}

// Latitude and longitude with the comma between them, so in a CSV row the result fills two
// columns, not one.
std::string Location(const TCityObj &record) {
  return FormatDecimal(static_cast<double>(record.Lat)) + ',' + FormatDecimal(static_cast<double>(record.Long));
}

std::string_view ChangeName(CityChange change) {
  switch (change) {
  case CityChange::kAdded:
    return "added";
  case CityChange::kRemoved:
    return "removed";
  case CityChange::kMoved:
    return "moved";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

} // namespace

std::string FormatDecimal(double value) {
  std::array<char, 64> buffer{};
  // Without a format argument to_chars picks the shorter of the fixed and the exponent form that
  // reads back as the same double, so 0.0001 comes out as "1e-04" and 100000 as "1e+05". The
  // shortest form of a double fits well within 64 characters. No terminating zero is written,
  // hence the string built from the two pointers.
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  if (error != std::errc())
    return "nan";
  return std::string(buffer.data(), end);
}

std::string CheckReportText(const DatabaseCheck &check, std::string_view databaseName) {
  std::string out = Count("lines", check.Lines) + Count("accepted", check.Accepted);
  out += Count("rejected", check.RejectedLines());
  // Rejected is parallel to kRejections, and FindingCounts below to kFindingKinds: position r in
  // one belongs to position r in the other, so their orders must change together.
  for (std::size_t r = 0; r < kRejections.size(); ++r)
    out += Count(VerdictName(kRejections[r]), check.Rejected[r], "  ");
  out += Count("cities", check.Cities) + Count("states", check.States);
  out += Count("findings", check.Findings.size());
  for (std::size_t k = 0; k < kFindingKinds.size(); ++k)
    out += Count(FindingName(kFindingKinds[k]), check.FindingCounts[k], "  ");
  for (const Finding &finding : check.Findings)
    out += std::string(databaseName) + ':' + std::to_string(finding.Line) + ": " +
           std::string(FindingName(finding.Kind)) + ": " + FindingText(finding) + "\n";
  return out;
}

std::string FindingsCsv(const DatabaseCheck &check) {
  std::string out = "line,finding,zip,city,state,latitude,longitude,detail";
  out += kCrLf;
  for (const Finding &finding : check.Findings) {
    // The text taken from the database goes through CsvField, as a comma or quote in it would
    // shift the columns. A kind without a detail leaves the last column empty, but its comma is
    // still written, so each row keeps eight columns.
    out += std::to_string(finding.Line) + ',' + std::string(FindingName(finding.Kind)) + ',' + CsvField(finding.Zip) +
           ',' + CsvField(finding.City) + ',' + CsvField(finding.StateId) + ',' + FormatDecimal(finding.Lat) + ',' +
           FormatDecimal(finding.Long) + ',' + FindingDetail(finding);
    out += kCrLf;
  }
  return out;
}

std::string DiffText(const std::vector<CityDifference> &differences, long double movedKm) {
  // The enumerator's value is the array index, so kAdded, kRemoved and kMoved must stay 0, 1 and
  // 2. The differences are gone through twice because the counts are printed above the lines.
  std::array<std::size_t, 3> counts{};
  for (const CityDifference &difference : differences)
    ++counts[static_cast<std::size_t>(difference.Change)];
  std::string out = Count("added", counts[0]) + Count("removed", counts[1]);
  out += Count("moved more than " + FormatDecimal(static_cast<double>(movedKm)) + " km", counts[2]);
  for (const CityDifference &difference : differences) {
    switch (difference.Change) {
    case CityChange::kAdded:
      out += "+ " + CompleteListLine(difference.Key, difference.New);
      break;
    case CityChange::kRemoved:
      out += "- " + CompleteListLine(difference.Key, difference.Old);
      break;
    case CityChange::kMoved:
      // The old location is part of the list line, so only the new one is appended after the
      // arrow.
      out += "~ " + CompleteListLine(difference.Key, difference.Old) + " -> (";
      AppendCoordinate(out, difference.New.Lat, 6);
      out += ',';
      AppendCoordinate(out, difference.New.Long, 6);
      out += "): " + FormatKilometres(difference.DistanceKm) + " km";
      break;
    }
    out += '\n';
  }
  return out;
}

std::string DiffCsv(const std::vector<CityDifference> &differences) {
  std::string out = "change,city,state,old_latitude,old_longitude,new_latitude,new_longitude,distance_km";
  out += kCrLf;
  for (const CityDifference &difference : differences) {
    // An added city has only its New record filled for use here and a removed one only its Old; a
    // moved city has both. The name and state come from New where there is one.
    const bool hasOld = difference.Change != CityChange::kAdded;
    const bool hasNew = difference.Change != CityChange::kRemoved;
    const TCityObj &shown = hasNew ? difference.New : difference.Old;
    out +=
        std::string(ChangeName(difference.Change)) + ',' + CsvField(shown.City) + ',' + CsvField(shown.StateId) + ',';
    // The lone comma stands in for the two empty columns of a missing location. An added city X in
    // NY at 40.8,-73.9 gives "added,X,NY,,,40.8,-73.9,", eight columns with the distance empty.
    out += (hasOld ? Location(difference.Old) : std::string(",")) + ',';
    out += (hasNew ? Location(difference.New) : std::string(",")) + ',';
    if (difference.Change == CityChange::kMoved)
      out += FormatKilometres(difference.DistanceKm);
    out += kCrLf;
  }
  return out;
}

} // namespace zetrovan
