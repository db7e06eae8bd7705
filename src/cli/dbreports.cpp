// The companion's reports on whole databases: the health check and the comparison of two.
#include "cli/dbreports.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/reports.h"
#include "model/cityobj.h"
#include "model/coordinate.h"
#include "sheet/csv.h"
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

// One line of a report: Count("cities", 12, "  ") gives "  cities: 12" and a line feed.
std::string Count(std::string_view name, std::size_t count, std::string_view indent = "") {
  return std::string(indent) + std::string(name) + ": " + std::to_string(count) + "\n";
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
/// of lines are made on `threads` threads and handed to `out` in order, each
/// as soon as it and those before it are made, by the worker that finished
/// the last of them: making and writing overlap, and no worker waits for
/// another to write.
template <class Row>
void WriteDiffRows(const CityDiff &diff, const CityIndex &oldIndex, const CityIndex &newIndex, unsigned threads,
                   const ReportSink &out, const Row &row) {
  const std::size_t added = diff.Added.size(), removed = diff.Removed.size();
  const std::size_t rows = added + removed + diff.Moved.size();
  // A block is a few hundred microseconds of formatting: small enough that
  // the workers share out even a few thousand lines, large enough that each
  // write is large.
  constexpr std::size_t kBlockRows = 1024;
  constexpr std::size_t kBlockBytes = kBlockRows * 96;
  const std::size_t blocks = (rows + kBlockRows - 1) / kBlockRows;
  // The entries of a row and then their keys' bytes are fetched a few rows
  // ahead: the moves come farthest first, their entries in no order.
  constexpr std::size_t kEntriesAhead = 16, kTextsAhead = 8;
  const auto fetch = [&](std::size_t r, bool texts) {
    const auto entry = [&](const CityIndex &index, std::uint32_t e) {
      if (texts)
        __builtin_prefetch(index[e].Key().data());
      else
        __builtin_prefetch(&index[e]);
    };
    if (r < added)
      entry(newIndex, diff.Added[r]);
    else if (r < added + removed)
      entry(oldIndex, diff.Removed[r - added]);
    else if (r < rows) {
      const CityMove &move = diff.Moved[r - added - removed];
      entry(oldIndex, move.Old);
      entry(newIndex, move.New);
    }
  };
  const auto make = [&](std::size_t b, std::string &text) {
    text.reserve(kBlockBytes);
    for (std::size_t r = b * kBlockRows, end = std::min(rows, r + kBlockRows); r < end; ++r) {
      fetch(r + kEntriesAhead, false);
      fetch(r + kTextsAhead, true);
      if (r < added)
        row('+', r, text);
      else if (r < added + removed)
        row('-', r - added, text);
      else
        row('~', r - added - removed, text);
    }
  };
  if (threads == 0)
    threads = std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::clamp<std::size_t>(blocks, 1, std::min(threads, 256u)));
  if (threads == 1) {
    std::string text;
    for (std::size_t b = 0; b < blocks; ++b) {
      text.clear();
      make(b, text);
      out(text);
    }
    return;
  }
  detail::WorkerPool pool(threads);
  // A few blocks a worker are held at most, in a ring of texts: a worker
  // takes a block only once the one a ring before it is written, so that
  // the lines of a diff of millions of cities are never all held at once.
  const std::size_t ring = std::min(blocks, std::size_t{4} * pool.size());
  std::vector<std::string> texts(ring);
  std::vector<char> made(ring, 0);
  std::mutex mutex;
  std::condition_variable written;
  std::size_t writtenBlocks = 0; // the blocks before this one are written
  bool writing = false;          // a worker writes the blocks made
  bool stopped = false;          // a worker failed: the rest stop
  const auto stop = [&] {
    const std::lock_guard lock(mutex);
    stopped = true;
    written.notify_all();
  };
  pool.Run(blocks, [&](std::size_t b, unsigned) {
    try {
      const std::size_t slot = b % ring;
      {
        std::unique_lock lock(mutex);
        written.wait(lock, [&] { return stopped || b < writtenBlocks + ring; });
        if (stopped)
          return;
      }
      // Made in a text of the worker's own: the ring's texts stand side by
      // side, and each append would take the line of a neighbour's away.
      std::string text = std::move(texts[slot]);
      make(b, text);
      std::unique_lock lock(mutex);
      texts[slot] = std::move(text);
      made[slot] = 1;
      if (writing)
        return; // the worker writing sees it before it stops
      writing = true;
      while (!stopped && writtenBlocks < blocks && made[writtenBlocks % ring]) {
        std::string &text = texts[writtenBlocks % ring];
        lock.unlock();
        out(text);
        text.clear();
        lock.lock();
        made[writtenBlocks % ring] = 0;
        ++writtenBlocks;
        written.notify_all();
      }
      writing = false;
    } catch (...) {
      stop();
      throw;
    }
  });
}

/// `value` as FormatDecimal writes it, appended to `out`.
void AppendDecimal(std::string &out, double value) {
  std::array<char, 64> buffer{};
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  if (error != std::errc())
    out += "nan";
  else
    out.append(buffer.data(), end);
}

/// An entry's location as the CSV writes it, "lat,long", appended to `out`.
void AppendLocation(std::string &out, const CityIndexEntry &entry) {
  AppendDecimal(out, static_cast<double>(entry.Lat()));
  out += ',';
  AppendDecimal(out, static_cast<double>(entry.Long()));
}

} // namespace

void WriteDiffText(const CityDiff &diff, const CityIndex &oldIndex, const CityIndex &newIndex, long double movedKm,
                   bool byStyle, const ReportSink &out, unsigned threads) {
  std::string text = Count("added", diff.Added.size()) + Count("removed", diff.Removed.size());
  text += Count("moved more than " + FormatDecimal(static_cast<double>(movedKm)) + " km", diff.Moved.size());
  if (byStyle)
    text += Count("matched by style", diff.MatchedByStyle);
  out(text);
  WriteDiffRows(diff, oldIndex, newIndex, threads, out, [&](char kind, std::size_t i, std::string &line) {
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
    AppendCsvField(text, shown.City(), ',');
    text += ',';
    AppendCsvField(text, shown.StateId(), ',');
    text += ',';
    if (before != nullptr)
      AppendLocation(text, *before);
    else
      text += ',';
    text += ',';
    if (after != nullptr)
      AppendLocation(text, *after);
    else
      text += ',';
    text += ',';
    if (move != nullptr)
      text += FormatKilometres(move->DistanceKm);
    text += kCrLf;
  };
  WriteDiffRows(diff, oldIndex, newIndex, threads, out, [&](char kind, std::size_t i, std::string &text) {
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
