// The companion's reports on whole databases: the health check and the comparison of two.
#include "cli/dbreports.h"

#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <thread>

#include "cli/reports.h"
#include "model/cityobj.h"
#include "model/coordinate.h"
#include "zipdb/workerpool.h"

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

namespace {

/// The lines of a diff's cities, added, removed and moved in that order:
/// `row(kind, i, text)` appends the line of the i-th city of its kind. Blocks
/// of lines are made on `threads` threads and handed to `out` in order.
void WriteDiffRows(const CityDiff &diff, unsigned threads, const ReportSink &out,
                   const std::function<void(char, std::size_t, std::string &)> &row) {
  const std::size_t added = diff.Added.size(), removed = diff.Removed.size();
  const std::size_t rows = added + removed + diff.Moved.size();
  const auto make = [&](std::size_t begin, std::size_t end, std::string &text) {
    for (std::size_t r = begin; r < end; ++r) {
      if (r < added)
        row('+', r, text);
      else if (r < added + removed)
        row('-', r - added, text);
      else
        row('~', r - added - removed, text);
    }
  };
  constexpr std::size_t kBlockRows = 4096;
  const std::size_t blocks = (rows + kBlockRows - 1) / kBlockRows;
  if (threads == 0)
    threads = std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::clamp<std::size_t>(blocks, 1, std::min(threads, 256u)));
  if (threads == 1) {
    std::string text;
    for (std::size_t b = 0; b < blocks; ++b) {
      text.clear();
      make(b * kBlockRows, std::min(rows, (b + 1) * kBlockRows), text);
      out(text);
    }
    return;
  }
  // A few blocks a worker at a time, written before the next are made: the
  // lines of a diff of millions of cities are never all held at once.
  const std::size_t round = std::size_t{4} * threads;
  std::vector<std::string> texts(std::min(blocks, round));
  detail::WorkerPool pool(threads);
  for (std::size_t first = 0; first < blocks; first += round) {
    const std::size_t count = std::min(round, blocks - first);
    pool.Run(count, [&](std::size_t t, unsigned) {
      const std::size_t b = first + t;
      texts[t].clear();
      make(b * kBlockRows, std::min(rows, (b + 1) * kBlockRows), texts[t]);
    });
    for (std::size_t t = 0; t < count; ++t)
      out(texts[t]);
  }
}

} // namespace

void WriteDiffText(const CityDiff &diff, const CityIndex &oldIndex, const CityIndex &newIndex, long double movedKm,
                   bool byStyle, const ReportSink &out, unsigned threads) {
  std::string text = Count("added", diff.Added.size()) + Count("removed", diff.Removed.size());
  text += Count("moved more than " + FormatDecimal(static_cast<double>(movedKm)) + " km", diff.Moved.size());
  if (byStyle)
    text += Count("matched by style", diff.MatchedByStyle);
  out(text);
  WriteDiffRows(diff, threads, out, [&](char kind, std::size_t i, std::string &line) {
    if (kind == '+') {
      line += "+ ";
      AppendCompleteListLine(line, newIndex[diff.Added[i]]);
      line += '\n';
      return;
    }
    if (kind == '-') {
      line += "- ";
      AppendCompleteListLine(line, oldIndex[diff.Removed[i]]);
      line += '\n';
      return;
    }
    const CityMove &move = diff.Moved[i];
    const CityIndexEntry &after = newIndex[move.New];
    line += "~ ";
    AppendCompleteListLine(line, oldIndex[move.Old]);
    line += " -> (";
    AppendCoordinate(line, after.Lat(), 6);
    line += ',';
    AppendCoordinate(line, after.Long(), 6);
    line += "): ";
    line += FormatKilometres(move.DistanceKm);
    line += " km\n";
  });
}

void WriteDiffCsv(const CityDiff &diff, const CityIndex &oldIndex, const CityIndex &newIndex, const ReportSink &out,
                  unsigned threads) {
  out("change,city,state,old_latitude,old_longitude,new_latitude,new_longitude,distance_km\r\n");
  const auto line = [](std::string &text, std::string_view change, const CityIndexEntry &shown,
                       const CityIndexEntry *before, const CityIndexEntry *after, const CityMove *move) {
    text += change;
    text += ',';
    text += CsvField(shown.City());
    text += ',';
    text += CsvField(shown.StateId());
    text += ',';
    text += before != nullptr ? Location(*before) : std::string(",");
    text += ',';
    text += after != nullptr ? Location(*after) : std::string(",");
    text += ',';
    if (move != nullptr)
      text += FormatKilometres(move->DistanceKm);
    text += kCrLf;
  };
  WriteDiffRows(diff, threads, out, [&](char kind, std::size_t i, std::string &text) {
    if (kind == '+') {
      line(text, "added", newIndex[diff.Added[i]], nullptr, &newIndex[diff.Added[i]], nullptr);
    } else if (kind == '-') {
      line(text, "removed", oldIndex[diff.Removed[i]], &oldIndex[diff.Removed[i]], nullptr, nullptr);
    } else {
      const CityMove &move = diff.Moved[i];
      line(text, "moved", newIndex[move.New], &oldIndex[move.Old], &newIndex[move.New], &move);
    }
  });
}

} // namespace zetrovan
