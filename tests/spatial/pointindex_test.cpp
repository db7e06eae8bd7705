// Tests of the spatial index against a scan of every point: the bundled database's cities, random
// points anywhere, and the edges (the antimeridian, the poles, radius 0, counts beyond the points).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "spatial/pointindex.h"
#include "support/spatialscan.h"
#include "textio/linereader.h"
#include "zipdb/zipdatabase.h"

namespace zetrovan {
namespace {

using testing::ItemsOf;
using testing::ScanNearest;

class NoProgress : public ProgressSink {
public:
  void Report(int) override {}
};

/// The answers equal, item for item and bit for bit in distance and bearing.
void ExpectSameAnswers(const std::vector<Neighbour> &got, const std::vector<Neighbour> &expected) {
  ASSERT_EQ(ItemsOf(got), ItemsOf(expected));
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].Km, expected[i].Km);
    EXPECT_TRUE(got[i].Bearing == expected[i].Bearing ||
                (std::isnan(got[i].Bearing) && std::isnan(expected[i].Bearing)));
  }
}

std::vector<GeoPoint> BundledCities() {
  LineReader file(ZETROVAN_BUNDLED_DB);
  NoProgress progress;
  const ZipDatabase database = LoadZipDatabase(file, KeyOrder("en_US"), progress);
  std::vector<GeoPoint> points;
  for (const CityIndexEntry &entry : database.Index())
    points.push_back({static_cast<double>(entry.Lat()), static_cast<double>(entry.Long())});
  return points;
}

TEST(PointIndex, AgreesWithTheScanOnTheBundledCitiesForRandomCentres) {
  const std::vector<GeoPoint> cities = BundledCities();
  ASSERT_GT(cities.size(), 10000u);
  const PointIndex index(cities, 4);
  EXPECT_EQ(index.size(), cities.size());
  std::mt19937_64 random(28);
  std::uniform_real_distribution<double> lat(15, 72), lon(-180, -60), unit(0, 1);
  std::uniform_int_distribution<std::size_t> pick(0, cities.size() - 1);
  for (int round = 0; round < 150; ++round) {
    // Centres on a city (which must come first, at 0 km) and between cities.
    const GeoPoint centre = round % 3 == 0 ? cities[pick(random)] : GeoPoint{lat(random), lon(random)};
    SCOPED_TRACE(::testing::Message() << "centre " << centre.Lat << "," << centre.Long);
    const std::vector<Neighbour> all = testing::ScanAll(cities, centre);
    const std::size_t count = std::size_t{1} << (round % 7);
    ExpectSameAnswers(index.Nearest(centre, count), testing::NearestOf(all, count));
    const double km = round % 5 == 0 ? 0 : 400 * unit(random) * unit(random);
    ExpectSameAnswers(index.Within(centre, km), testing::WithinOf(all, km));
    if (round % 3 == 0) {
      const std::vector<Neighbour> self = index.Within(centre, 0);
      ASSERT_FALSE(self.empty());
      EXPECT_EQ(self.front().Km, 0);
    }
  }
}

TEST(PointIndex, AgreesWithTheScanForPointsAnywhere) {
  // Points spread over the whole ellipsoid and clusters, where the bound of
  // the candidate pass is tightest (long distances along the equator's meridians).
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> z(-1, 1), lon(-180, 180), jitter(-0.01, 0.01);
  std::vector<GeoPoint> points;
  for (int i = 0; i < 3000; ++i)
    points.push_back({std::asin(z(random)) * 180 / std::numbers::pi, lon(random)});
  for (int i = 0; i < 300; ++i)
    points.push_back({jitter(random), 45 + jitter(random)});
  const PointIndex index(points, 3);
  for (int round = 0; round < 100; ++round) {
    const GeoPoint centre = {std::asin(z(random)) * 180 / std::numbers::pi, lon(random)};
    SCOPED_TRACE(::testing::Message() << "centre " << centre.Lat << "," << centre.Long);
    const std::vector<Neighbour> all = testing::ScanAll(points, centre);
    const std::size_t count = 1 + static_cast<std::size_t>(round) * 37 % 400;
    ExpectSameAnswers(index.Nearest(centre, count), testing::NearestOf(all, count));
    const double km = 20000.0 * round / 99;
    ExpectSameAnswers(index.Within(centre, km), testing::WithinOf(all, km));
  }
}

TEST(PointIndex, Edges) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // Aleutians on both sides of the antimeridian, Wake, the poles (one
  // point under many longitudes), two items on one spot, and points that
  // cannot be placed.
  const std::vector<GeoPoint> points = {
      {51.8800, -176.6581}, // 0 Adak
      {52.8403, 173.1800},  // 1 Attu, east of the antimeridian
      {19.2823, 166.6470},  // 2 Wake
      {52.0000, 179.9990},  // 3
      {52.0000, -179.9990}, // 4
      {90, 0},              // 5 the north pole
      {90, 123},            // 6 the same point
      {-90, -45},           // 7 the south pole
      {40, -100},           // 8
      {40, -100},           // 9 the same spot as 8
      {95, 0},              // 10 cannot be placed
      {kNaN, 10},           // 11
  };
  const PointIndex index(points, 2);
  EXPECT_EQ(index.size(), 12u);
  EXPECT_EQ(index.placed(), 10u);

  struct Case {
    const char *name;
    GeoPoint centre;
    std::size_t count;
    std::vector<std::size_t> nearest;
  };
  const Case kCases[] = {
      {"west of the antimeridian finds the east first", {52, -179.9999}, 3, {4, 3, 0}},
      {"east of the antimeridian finds the west", {52, 179.9999}, 2, {3, 4}},
      {"Wake's nearest is Attu across the date line", {19.2823, 166.6470}, 2, {2, 1}},
      {"the north pole under any longitude, ties by item", {90, -77}, 2, {5, 6}},
      {"the south pole", {-89.9, 10}, 1, {7}},
      {"one spot, ties by item", {40, -100}, 2, {8, 9}},
      {"more than the points: all of them", {0, 0}, 50, ItemsOf(ScanNearest(points, {0, 0}, 50))},
      {"no count", {0, 0}, 0, {}},
      {"a centre that cannot be placed", {-90.5, 0}, 5, {}},
      {"a centre of NaN", {kNaN, 0}, 5, {}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ItemsOf(index.Nearest(c.centre, c.count)), c.nearest);
  }
  EXPECT_EQ(index.Nearest({0, 0}, 50).size(), 10u);
  // Across the antimeridian 0.002 degrees of longitude at 52 N, not 359.998.
  const std::vector<Neighbour> across = index.Nearest({52, 179.9990}, 2);
  ASSERT_EQ(across.size(), 2u);
  EXPECT_NEAR(across[1].Km, 0.137, 0.001);
  EXPECT_NEAR(across[1].Bearing, 90, 0.01);

  EXPECT_EQ(ItemsOf(index.Within({40, -100}, 0)), (std::vector<std::size_t>{8, 9}));
  EXPECT_EQ(ItemsOf(index.Within({90, 45}, 0)), (std::vector<std::size_t>{5, 6}));
  EXPECT_TRUE(index.Within({40, -100.000001}, 0).empty());
  EXPECT_TRUE(index.Within({40, -100}, -1).empty());
  EXPECT_TRUE(index.Within({40, -100}, kNaN).empty());
  EXPECT_EQ(index.Within({0, 0}, 1e9).size(), 10u);
  EXPECT_TRUE(PointIndex().Nearest({0, 0}, 3).empty());
  EXPECT_TRUE(PointIndex().Within({0, 0}, 1e9).empty());
}

} // namespace
} // namespace zetrovan
