// Tests of the bounded geodesic: its length within its bound of the exact
// one on every kind of pair, the figures it settles equal to the exact ones'
// to the last digit, and the pairs it leaves to the exact solution.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "spatial/boundedgeodesic.h"
#include "spatial/geodesic.h"

namespace zetrovan {
namespace {

struct Pair {
  double lat1, lon1, lat2, lon2;
};

/// The figure as the exact solution prints it: fixed, one decimal.
std::string ExactFigure(const Pair &p, double unitKm) {
  const double value = GeodesicKm(p.lat1, p.lon1, p.lat2, p.lon2) / unitKm;
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
  return std::string(buffer, result.ptr);
}

std::string TenthsFigure(std::int64_t tenths) {
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

/// Pairs of every kind the matrix can be asked for: anywhere on the Earth,
/// one continent, short hops, across the antimeridian, at and near the
/// poles, on the equator and along meridians, antipodes and near-antipodes.
std::vector<Pair> PairsOfEveryKind() {
  std::mt19937_64 random(20270101);
  std::uniform_real_distribution<double> anyLat(-90, 90), anyLon(-180, 180), usLat(18, 72), usLon(-180, -64),
      hop(-0.05, 0.05), unit(0, 1);
  std::vector<Pair> pairs;
  for (int i = 0; i < 10000; ++i) {
    // Uniform on the sphere, and uniform in latitude (more near the poles).
    const double lat1 = std::asin(2 * unit(random) - 1) * 180 / std::numbers::pi, lat2 = anyLat(random);
    pairs.push_back({lat1, anyLon(random), lat2, anyLon(random)});
    const double lat = usLat(random), lon = usLon(random);
    pairs.push_back({lat, lon, usLat(random), usLon(random)});
    pairs.push_back({lat, lon, std::clamp(lat + hop(random), -90.0, 90.0), lon + hop(random)});
    // Across the antimeridian: Aleutians against Wake and Attu.
    pairs.push_back({51 + unit(random), 179.5 + unit(random), 52 + unit(random), -179.5 - unit(random)});
    // Near a pole, and from a pole.
    pairs.push_back({89.9 + unit(random) * 0.1, anyLon(random), 85 + unit(random) * 5, anyLon(random)});
    pairs.push_back({-90, anyLon(random), anyLat(random), anyLon(random)});
    // Equatorial and meridional arcs, the extremes of alpha0.
    pairs.push_back({0, anyLon(random), 0, anyLon(random)});
    pairs.push_back({anyLat(random), lon, anyLat(random), lon});
    pairs.push_back({anyLat(random), lon, anyLat(random), lon + 180});
    // Near-antipodes, and points nearly 148 degrees apart on a meridian.
    const double alat = anyLat(random), alon = anyLon(random);
    pairs.push_back({alat, alon, -alat + hop(random) * 20, alon + 180 + hop(random) * 20});
    pairs.push_back({74 - unit(random), lon, -74 + unit(random), lon});
  }
  for (const Pair &same : {Pair{40, -100, 40, -100}, Pair{90, 0, 90, 45}, Pair{0, 180, 0, -180}, Pair{-90, 0, -90, 0}})
    pairs.push_back(same);
  pairs.push_back({0, 0, 0, 180});
  pairs.push_back({10, 20, -10, -160});
  pairs.push_back({0, 0, 0, 179.5});
  return pairs;
}

TEST(BoundedGeodesic, LengthWithinItsBoundOfTheExactOneOnEveryKindOfPair) {
  std::size_t answered = 0;
  double worstShare = 0, largestBound = 0;
  for (const Pair &p : PairsOfEveryKind()) {
    const std::optional<BoundedLength> length =
        BoundedGeodesicKm(MakeGeodesicPoint(p.lat1, p.lon1), MakeGeodesicPoint(p.lat2, p.lon2));
    if (!length)
      continue;
    ++answered;
    const double exact = GeodesicKm(p.lat1, p.lon1, p.lat2, p.lon2);
    const double error = std::fabs(length->Km - exact);
    ASSERT_LE(error, length->ErrorKm) << p.lat1 << "," << p.lon1 << " to " << p.lat2 << "," << p.lon2 << ": "
                                      << length->Km << " against " << exact;
    worstShare = std::max(worstShare, error / length->ErrorKm);
    largestBound = std::max(largestBound, length->ErrorKm);
  }
  // Most pairs are answered, and their bounds are millimetres: the exact solution is seldom needed.
  EXPECT_GT(answered, PairsOfEveryKind().size() * 8 / 10);
  EXPECT_LT(largestBound, 1e-5);
  // The bound is not loose by orders of magnitude: the worst pairs use a good part of it.
  EXPECT_GT(worstShare, 0.1);
}

TEST(BoundedGeodesic, WorstCasesOfTheSeriesStayWithinTheBound) {
  // The series' error is largest where k^2 = e'^2 (meridional arcs) and the arc longest (148 degrees on
  // the auxiliary sphere); Newton's steps work hardest on long arcs at 45 degrees of azimuth.
  const Pair worst[] = {
      {74, 0, -73.9, 0},    {73.9, 10, -74, 10}, {0, 0, 89.9, 0},      {-50, 0, 88, 180},
      {70, -100, -70, -90}, {0, 0, 1, 147},      {1, 0, -1, 147},      {30, 0, -30, 140},
      {45, 0, -40, 120},    {60, 30, -60, -80},  {0, 0, 0.001, 0.001}, {50, 179.9999, 50, -179.9999},
  };
  for (const Pair &p : worst) {
    SCOPED_TRACE(std::to_string(p.lat1) + "," + std::to_string(p.lon1) + " to " + std::to_string(p.lat2) + "," +
                 std::to_string(p.lon2));
    const std::optional<BoundedLength> length =
        BoundedGeodesicKm(MakeGeodesicPoint(p.lat1, p.lon1), MakeGeodesicPoint(p.lat2, p.lon2));
    ASSERT_TRUE(length.has_value());
    EXPECT_LE(std::fabs(length->Km - GeodesicKm(p.lat1, p.lon1, p.lat2, p.lon2)), length->ErrorKm);
  }
}

TEST(BoundedGeodesic, SettledFiguresEqualTheExactOnesInKilometresAndMiles) {
  std::vector<Pair> pairs = PairsOfEveryKind();
  std::vector<GeodesicPoint> from, to;
  for (const Pair &p : pairs) {
    from.push_back(MakeGeodesicPoint(p.lat1, p.lon1));
    to.push_back(MakeGeodesicPoint(p.lat2, p.lon2));
  }
  for (const double unitKm : {1.0, kKilometresPerMile}) {
    SCOPED_TRACE(unitKm);
    std::size_t settled = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const std::optional<std::int64_t> tenths = CertainTenths(from[i], to[i], unitKm);
      if (!tenths)
        continue;
      ++settled;
      ASSERT_EQ(TenthsFigure(*tenths), ExactFigure(pairs[i], unitKm))
          << pairs[i].lat1 << "," << pairs[i].lon1 << " to " << pairs[i].lat2 << "," << pairs[i].lon2;
    }
    EXPECT_GT(settled, pairs.size() * 8 / 10);
  }
}

TEST(BoundedGeodesic, SettledFiguresOfOtherDecimalsEqualTheExactOnes) {
  // Short hops (a zip code from its city's mean) and long lines, to the metre and to the kilometre.
  std::vector<Pair> pairs = PairsOfEveryKind();
  std::size_t settled = 0, asked = 0;
  for (std::size_t i = 0; i < pairs.size(); i += 3) {
    const Pair &p = pairs[i];
    const GeodesicPoint from = MakeGeodesicPoint(p.lat1, p.lon1), to = MakeGeodesicPoint(p.lat2, p.lon2);
    for (const int decimals : {0, 3}) {
      const double km = GeodesicKm(p.lat1, p.lon1, p.lat2, p.lon2) / kKilometresPerMile;
      char buffer[64];
      const auto end = std::to_chars(buffer, buffer + sizeof buffer, km, std::chars_format::fixed, decimals);
      ++asked;
      if (const std::optional<std::int64_t> figure = CertainFigure(from, to, kKilometresPerMile, decimals)) {
        ++settled;
        std::string text = std::to_string(*figure);
        if (decimals > 0) {
          text.insert(0, static_cast<std::size_t>(std::max(0, decimals + 1 - static_cast<int>(text.size()))), '0');
          text.insert(text.size() - static_cast<std::size_t>(decimals), ".");
        }
        ASSERT_EQ(text, std::string(buffer, end.ptr)) << p.lat1 << "," << p.lon1 << " to " << p.lat2 << "," << p.lon2;
      }
    }
  }
  EXPECT_GT(settled, asked * 8 / 10);
  EXPECT_FALSE(CertainFigure(MakeGeodesicPoint(1, 2), MakeGeodesicPoint(3, 4), 1, 7).has_value());
}

TEST(BoundedGeodesic, ARowSideBySideSettlesWhatEachPairAloneSettles) {
  // One point against a row of others of every kind, in runs of lengths that do and do not fill the
  // side-by-side groups: the same figures, and the same left to the exact solution.
  const std::vector<Pair> pairs = PairsOfEveryKind();
  std::vector<GeodesicPoint> row;
  for (std::size_t i = 0; i < 1003; ++i)
    row.push_back(MakeGeodesicPoint(pairs[i * 7].lat2, pairs[i * 7].lon2));
  row.push_back(MakeGeodesicPoint(91, 0)); // not placeable
  for (const Pair &centre : {Pair{40, -100, 0, 0}, Pair{90, 0, 0, 0}, Pair{-33, 151, 0, 0}}) {
    const GeodesicPoint from = MakeGeodesicPoint(centre.lat1, centre.lon1);
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8}, row.size()}) {
      std::vector<std::int64_t> tenths(count, 12345);
      CertainTenthsFrom(from, row.data(), count, kKilometresPerMile, tenths.data());
      for (std::size_t j = 0; j < count; ++j)
        ASSERT_EQ(tenths[j], CertainTenths(from, row[j], kKilometresPerMile).value_or(kUncertainTenths)) << j;
    }
  }
}

TEST(BoundedGeodesic, PairsLeftToTheExactSolution) {
  const struct {
    const char *name;
    Pair pair;
  } cases[] = {
      {"one point", {40, -100, 40, -100}},
      {"one pole under two longitudes", {90, 0, 90, 120}},
      {"antipodes", {0, 0, 0, 180}},
      {"near antipodes", {20, 30, -20.5, -150.5}},
      {"more than 148 degrees apart", {75, 0, -75, 0}},
      {"a latitude beyond the pole", {90.5, 0, 0, 0}},
      {"a longitude that is not finite", {0, INFINITY, 0, 0}},
      {"no latitude", {NAN, 0, 0, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const GeodesicPoint a = MakeGeodesicPoint(c.pair.lat1, c.pair.lon1);
    const GeodesicPoint b = MakeGeodesicPoint(c.pair.lat2, c.pair.lon2);
    EXPECT_FALSE(BoundedGeodesicKm(a, b).has_value());
    EXPECT_FALSE(CertainTenths(a, b, 1).has_value());
  }
}

TEST(BoundedGeodesic, FiguresNearARoundingBoundaryAreLeftToTheExactSolution) {
  // Points on a meridian from 40N moved by bisection until the exact length lies within a few
  // micrometres of a figure's rounding boundary: a settled figure must be the exact one's, and right at
  // the boundary none is settled.
  const GeodesicPoint from = MakeGeodesicPoint(40, -100);
  for (const double boundaryKm : {0.05, 111.25, 1234.55, 5000.05, 10000.15}) {
    SCOPED_TRACE(boundaryKm);
    double low = 40, high = 40 - 100;
    for (int step = 0; step < 200; ++step) {
      const double middle = (low + high) / 2;
      (GeodesicKm(40, -100, middle, -100) < boundaryKm ? low : high) = middle;
    }
    const double lat = (low + high) / 2;
    ASSERT_NEAR(GeodesicKm(40, -100, lat, -100), boundaryKm, 1e-9);
    EXPECT_FALSE(CertainTenths(from, MakeGeodesicPoint(lat, -100), 1).has_value());
    // Around the boundary, a millimetre at a time.
    for (int mm = -20; mm <= 20; ++mm) {
      const double nearLat = lat - mm * 1e-6 / 111.0;
      const Pair pair{40, -100, nearLat, -100};
      if (const std::optional<std::int64_t> tenths = CertainTenths(from, MakeGeodesicPoint(nearLat, -100), 1)) {
        EXPECT_EQ(TenthsFigure(*tenths), ExactFigure(pair, 1)) << mm;
      }
    }
  }
}

} // namespace
} // namespace zetrovan
