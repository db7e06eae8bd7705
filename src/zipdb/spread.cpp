// The spread of city groups: the haversine distance in double, checked against the points where
// the printed or counted result would change.
#include "zipdb/spread.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <numbers>
#include <string_view>
#include <thread>

#include "model/distance.h"
#include "zipdb/workerpool.h"
#include "zipdb/zipdatabase.h"

namespace zetrovan {
namespace {

// The double distance differs from the long double one by far less than
// 1e-9 km inside these bounds: the coordinates lose at most 1.5e-14 degrees
// (about 2e-12 km) in the conversion, and the formula a few units in the last
// place of the distance, which is well conditioned below about 18,000 km.
constexpr double kMaxDegrees = 1000;
constexpr double kMaxDoubleKm = 15000;
constexpr double kMarginKm = 1e-6;

constexpr double kRadiansPerDegree = std::numbers::pi / 180;
constexpr double kEarthRadiusKm = static_cast<double>(kMeanEarthRadiusKm);

bool WithinBounds(long double value) { return std::fabs(value) <= kMaxDegrees; } // false for NaN

/// The distance from (lat, lon) to a mean at (meanLat, meanLon) whose
/// latitude has the cosine `cosMeanLat`, as GreatCircleDistanceKm computes it.
double DistanceKm(double lat, double lon, double meanLat, double meanLon, double cosMeanLat) {
  const double sinPhi = std::sin((meanLat - lat) * kRadiansPerDegree / 2);
  const double sinLambda = std::sin((meanLon - lon) * kRadiansPerDegree / 2);
  const double h = sinPhi * sinPhi + std::cos(lat * kRadiansPerDegree) * cosMeanLat * sinLambda * sinLambda;
  return 2 * kEarthRadiusKm * std::asin(std::sqrt(std::clamp(h, 0.0, 1.0)));
}

/// The one-decimal form of `km`, as FormatKilometres writes a finite one.
std::string_view Tenths(double km, std::array<char, 64> &buffer) {
  const auto [end, error] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), km, std::chars_format::fixed, 1);
  return error == std::errc() ? std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data())) : "";
}

/// The spread all in long double.
GroupSpread LongDoubleSpread(std::span<const ZipLocation> members, ZipLocation mean, long double outlierKm) {
  GroupSpread spread;
  spread.ZipCount = members.size();
  bool maxDone = false;
  for (const ZipLocation &zip : members) {
    const long double distance = GreatCircleDistanceKm(zip.Lat, zip.Long, mean.Lat, mean.Long);
    if (!(distance <= outlierKm))
      ++spread.Outliers;
    if (maxDone)
      continue;
    if (std::isnan(distance)) {
      spread.MaxDistanceKm = distance;
      maxDone = true;
    } else {
      spread.MaxDistanceKm = std::max(spread.MaxDistanceKm, distance);
    }
  }
  return spread;
}

} // namespace

GroupSpread SpreadOf(std::span<const ZipLocation> members, ZipLocation mean, long double outlierKm) {
  if (!WithinBounds(mean.Lat) || !WithinBounds(mean.Long))
    return LongDoubleSpread(members, mean, outlierKm);
  const double meanLat = static_cast<double>(mean.Lat);
  const double meanLon = static_cast<double>(mean.Long);
  const double cosMeanLat = std::cos(meanLat * kRadiansPerDegree);
  GroupSpread spread;
  spread.ZipCount = members.size();
  double maxKm = 0;
  for (const ZipLocation &zip : members) {
    if (!WithinBounds(zip.Lat) || !WithinBounds(zip.Long))
      return LongDoubleSpread(members, mean, outlierKm);
    const double km =
        DistanceKm(static_cast<double>(zip.Lat), static_cast<double>(zip.Long), meanLat, meanLon, cosMeanLat);
    if (!(km < kMaxDoubleKm))
      return LongDoubleSpread(members, mean, outlierKm);
    maxKm = std::max(maxKm, km);
    // Too close to the outlier distance to tell in double.
    if (std::fabs(static_cast<long double>(km) - outlierKm) <= kMarginKm) {
      if (!(GreatCircleDistanceKm(zip.Lat, zip.Long, mean.Lat, mean.Long) <= outlierKm))
        ++spread.Outliers;
    } else if (!(km <= outlierKm)) {
      ++spread.Outliers;
    }
  }
  // The long double maximum lies within the margin, and is not negative;
  // where its one-decimal form could differ from that of the double one, it
  // is computed.
  std::array<char, 64> low{}, high{};
  if (Tenths(std::max(0.0, maxKm - 2 * kMarginKm), low) != Tenths(maxKm + 2 * kMarginKm, high)) {
    spread.MaxDistanceKm = 0;
    for (const ZipLocation &zip : members)
      spread.MaxDistanceKm =
          std::max(spread.MaxDistanceKm, GreatCircleDistanceKm(zip.Lat, zip.Long, mean.Lat, mean.Long));
  } else {
    spread.MaxDistanceKm = maxKm;
  }
  return spread;
}

std::vector<GroupSpread> SpreadsOfEntries(const ZipDatabase &database, long double outlierKm, unsigned threads,
                                          ProgressSink *progress) {
  const CityIndex &index = database.Index();
  std::vector<GroupSpread> spreads(index.size());
  if (threads == 0)
    threads = std::max(1u, std::thread::hardware_concurrency());
  // A thread per 4096 groups at most: fewer are not worth a thread's start.
  threads = static_cast<unsigned>(std::clamp<std::size_t>(index.size() / 4096, 1, std::min(threads, 256u)));
  std::atomic<std::size_t> done{0};
  const auto range = [&](std::size_t begin, std::size_t end, unsigned worker) {
    for (std::size_t e = begin; e < end; ++e)
      spreads[e] = SpreadOf(database.Details().MembersOf(e), {index[e].Lat(), index[e].Long()}, outlierKm);
    const std::size_t total = done.fetch_add(end - begin) + (end - begin);
    if (progress != nullptr && worker == 0 && !index.empty())
      progress->Report(static_cast<int>(total * 100 / index.size()));
  };
  if (progress != nullptr)
    progress->Report(0);
  if (threads == 1) {
    range(0, index.size(), 0);
  } else {
    detail::WorkerPool pool(threads);
    pool.RunRanges(index.size(), range);
  }
  if (progress != nullptr)
    progress->Report(100);
  return spreads;
}

} // namespace zetrovan
