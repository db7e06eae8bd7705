// zetrovan-bench-spatial: nearest queries on the cities of a generated database, by the k-d tree of the spatial
// index and by Boost.Geometry's R-tree over the same normals, each answer checked against the other and a sample
// against a scan of the geodesic to every city; and the distance matrix's cells of 20,000 of the cities on one
// thread, by the bounded geodesic (its figures checked against the exact ones') and by the exact one alone.
//
//   zetrovan-bench-spatial [--sizes=10000000]    (the 10,000,000-line scattered database: ~480,000 cities)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include "dbgenerator.h"
#include "spatial/boundedgeodesic.h"
#include "spatial/geodesic.h"
#include "spatial/pointindex.h"
#include "support/spatialscan.h"
#include "textio/linereader.h"
#include "zipdb/workerpool.h"
#include "zipdb/zipdatabase.h"

namespace {

using namespace zetrovan;
namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

// The names registered in main spell out 100000x10, so a change to kQueries or kCount has to be
// made there too. The one-thread run also indexes the first 10,000 centres and needs kQueries to
// be at least that.
constexpr std::size_t kQueries = 100'000;
constexpr std::size_t kCount = 10;
constexpr std::size_t kScanChecks = 64;

class NoProgress : public ProgressSink {
public:
  void Report(int) override {}
};

// A city's position in points is the Item number in every answer compared here, so the order must
// not change once an index is built over it.
struct Cities {
  std::vector<GeoPoint> points;
  std::vector<GeoPoint> centres;
};

// Keeps the cities of one size, because the library may call a benchmark function several times
// while it settles the iteration count. A call with another size refills the same object, so a
// reference from an earlier call then shows the new cities.
const Cities &TheCities(std::uint64_t lines) {
  static Cities cities;
  static std::uint64_t loadedLines = 0;
  if (loadedLines == lines)
    return cities;
  LineReader file(bench::BenchDatabase(lines, bench::DatabaseShape::kScattered));
  NoProgress progress;
  const ZipDatabase database = LoadZipDatabase(file, KeyOrder("en_US"), progress);
  cities.points.clear();
  for (const CityIndexEntry &entry : database.Index())
    cities.points.push_back({static_cast<double>(entry.Lat()), static_cast<double>(entry.Long())});
  // Centres spread over the box of the cities, and a tenth on cities themselves.
  double south = 90, north = -90, west = 180, east = -180;
  for (const GeoPoint &p : cities.points) {
    south = std::min(south, p.Lat), north = std::max(north, p.Lat);
    west = std::min(west, p.Long), east = std::max(east, p.Long);
  }
  // The fixed seed gives both trees the same centres. The braces of GeoPoint below also fix the
  // order of the draws, latitude before longitude; in a plain function call that order would be
  // open.
  std::mt19937_64 random(1);
  std::uniform_real_distribution<double> lat(south, north), lon(west, east);
  // Both ends of this distribution are included, hence the minus one; it needs at least one city.
  std::uniform_int_distribution<std::size_t> pick(0, cities.points.size() - 1);
  cities.centres.clear();
  for (std::size_t i = 0; i < kQueries; ++i)
    cities.centres.push_back(i % 10 == 0 ? cities.points[pick(random)] : GeoPoint{lat(random), lon(random)});
  loadedLines = lines;
  return cities;
}

/// All queries on all processors; answers[i] the answer to centre i.
template <class Query>
void RunQueries(const std::vector<GeoPoint> &centres, std::vector<std::vector<Neighbour>> &answers,
                const Query &query) {
  // A static in a template exists once per Query type, and each lambda has its own type, so each
  // calling site gets its own pool, started on its first call. hardware_concurrency may return 0
  // when the count is unknown, hence the max.
  static detail::WorkerPool pool(std::max(1u, std::thread::hardware_concurrency()));
  // Sized before the workers start: each then writes only the elements of its own range, and the
  // outer vector must not reallocate meanwhile.
  answers.resize(centres.size());
  pool.RunRanges(centres.size(), [&](std::size_t begin, std::size_t end, unsigned) {
    for (std::size_t i = begin; i < end; ++i)
      answers[i] = query(centres[i]);
  });
}

// Distances are compared exactly, without a tolerance, so both sides must get Km from the same
// geodesic computation. Answers of different lengths count as different, and so does the same set
// in another order.
bool SameItems(const std::vector<Neighbour> &a, const std::vector<Neighbour> &b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const Neighbour &x, const Neighbour &y) { return x.Item == y.Item && x.Km == y.Km; });
}

/// The answers of a sample of the centres against a scan of every city; throws on a difference.
void CheckAgainstScan(const Cities &cities, const std::vector<std::vector<Neighbour>> &answers) {
  static detail::WorkerPool pool(std::max(1u, std::thread::hardware_concurrency()));
  // One char per check, not vector<bool>, whose packed bits would make workers writing
  // neighbouring flags race. The flags are collected so that the throw happens on the calling
  // thread, after the pool is done.
  std::vector<char> wrong(kScanChecks, 0);
  pool.Run(kScanChecks, [&](std::size_t check, unsigned) {
    // With 100,000 centres the step is 1,562 and the last one checked is 98,406. Every fifth check
    // lands on a multiple of ten, so 13 of the 64 centres lie on a city.
    const std::size_t i = check * (cities.centres.size() / kScanChecks);
    wrong[check] = !SameItems(answers[i], testing::ScanNearest(cities.points, cities.centres[i], kCount));
  });
  if (std::count(wrong.begin(), wrong.end(), 1) != 0)
    throw std::logic_error("an answer differs from the scan's");
}

void NearestByKdTree(benchmark::State &state) {
  const Cities &cities = TheCities(static_cast<std::uint64_t>(state.range(0)));
  // Built outside the timed loop; BuildKdTree measures that cost on its own. The scan after the
  // loop is not timed either.
  const PointIndex index(cities.points);
  std::vector<std::vector<Neighbour>> answers;
  for (auto _ : state)
    RunQueries(cities.centres, answers, [&](GeoPoint centre) { return index.Nearest(centre, kCount); });
  CheckAgainstScan(cities, answers);
  state.counters["cities"] = static_cast<double>(cities.points.size());
  state.counters["queries"] = static_cast<double>(kQueries);
}

/// The cost of one query: the first 10,000 centres on the calling thread alone.
void NearestByKdTreeOneThread(benchmark::State &state) {
  const Cities &cities = TheCities(static_cast<std::uint64_t>(state.range(0)));
  const PointIndex index(cities.points);
  std::size_t found = 0;
  for (auto _ : state)
    for (std::size_t i = 0; i < 10'000; ++i)
      found += index.Nearest(cities.centres[i], kCount).size();
  benchmark::DoNotOptimize(found);
}

// Each iteration also times the destruction of the index at the end of the loop body.
void BuildKdTree(benchmark::State &state) {
  const Cities &cities = TheCities(static_cast<std::uint64_t>(state.range(0)));
  for (auto _ : state) {
    PointIndex index(cities.points);
    benchmark::DoNotOptimize(index.placed());
  }
}

/// The same candidate pass on Boost.Geometry's R-tree (packed, R*-tree
/// balancing) over the same surface normals.
class RtreeIndex {
public:
  using Point = bg::model::point<double, 3, bg::cs::cartesian>;
  using Value = std::pair<Point, std::size_t>;

  // Keeps a reference to the points, which must outlive the index. Each normal is stored with its
  // position, the only way back from a tree entry to its city.
  explicit RtreeIndex(const std::vector<GeoPoint> &points) : points_(points) {
    std::vector<Value> values;
    for (std::size_t i = 0; i < points.size(); ++i)
      values.emplace_back(Normal(points[i]), i);
    // The range constructor packs the tree in one go, where inserting the values one by one would
    // go through the R* balancing.
    tree_ = Tree(values.begin(), values.end());
  }

  std::vector<Neighbour> Nearest(GeoPoint centre, std::size_t count) const {
    // The k-d tree's pass step for step: the angle of the count-th nearest
    // normal, the candidates within the angle of the longest geodesic it
    // allows, measured nearest normal first until none can come nearer.
    constexpr double kSmallest = kWgs84PolarRadiusKm * kWgs84PolarRadiusKm / kWgs84EquatorialRadiusKm;
    // The smallest and largest radius of curvature of the ellipsoid, about 6,335.4 and 6,399.6 km.
    // Two points whose normals differ by an angle of 0.01 are therefore between about 63.35 and
    // 64.00 km apart, which lets the angle bound the geodesic from both sides.
    constexpr double kLargest = kWgs84EquatorialRadiusKm * kWgs84EquatorialRadiusKm / kWgs84PolarRadiusKm;
    // Turns the squared chord between two unit vectors into their angle: 2 gives 1.414 / 2 =
    // 0.707, whose arcsine doubled is a right angle. The min keeps rounding at opposite points
    // from pushing the argument above 1, where asin gives NaN.
    const auto angleOf = [](double squared) { return 2 * std::asin(std::min(1.0, std::sqrt(squared) / 2)); };
    const Point query = Normal(centre);
    std::vector<Value> found;
    tree_.query(bgi::nearest(query, static_cast<unsigned>(count)), std::back_inserter(found));
    // The maximum is taken over all results, so nothing depends on the order in which the tree
    // returns them.
    double last = 0;
    for (const Value &v : found)
      last = std::max(last, bg::comparable_distance(v.first, query));
    // No answer can be farther than reach, as count cities already lie within it. An angle of 0.01
    // gives about 64.00 km, and the next line turns that into 0.0101, the widest angle a city at
    // that distance can have. The small additions keep rounding from losing a city at the edge.
    const double reach = angleOf(last) * kLargest * (1 + 1e-9) + 1e-9;
    // Capped at a half turn, since beyond it the sine would fall again and the chord would shrink
    // as the reach grows.
    const double angle = std::min(reach / kSmallest * (1 + 1e-9) + 1e-9, std::numbers::pi);
    const double chord = 2 * std::sin(angle / 2);
    const bg::model::box<Point> box(
        Point(bg::get<0>(query) - chord, bg::get<1>(query) - chord, bg::get<2>(query) - chord),
        Point(bg::get<0>(query) + chord, bg::get<1>(query) + chord, bg::get<2>(query) + chord));
    // The second query appends, so the first results would otherwise be candidates twice.
    found.clear();
    tree_.query(bgi::intersects(box), std::back_inserter(found));
    std::vector<std::pair<double, std::size_t>> candidates;
    // The box encloses the sphere of radius chord around the query; this drops what lies in its
    // corners.
    for (const Value &v : found)
      if (const double squared = bg::comparable_distance(v.first, query); squared <= chord * chord)
        candidates.emplace_back(squared, v.second);
    std::sort(candidates.begin(), candidates.end());
    std::vector<Neighbour> answers;
    for (const auto &[squared, item] : candidates) {
      // The front of the heap is the farthest answer kept. Candidates come by growing angle, so
      // once the least possible distance of one exceeds it, all later ones are out too. The
      // comparison is strict and the bound slightly lowered, so ties still reach NearerFirst.
      if (answers.size() == count && angleOf(squared) * kSmallest * (1 - 1e-9) - 1e-9 > answers.front().Km)
        break;
      const GeoPoint &p = points_[item];
      const Neighbour candidate{item, GeodesicKm(centre.Lat, centre.Long, p.Lat, p.Long), 0};
      if (answers.size() < count) {
        answers.push_back(candidate);
        std::push_heap(answers.begin(), answers.end(), NearerFirst);
      } else if (NearerFirst(candidate, answers.front())) {
        // pop_heap moves the farthest answer to the back, where the nearer candidate overwrites it
        // and is then sifted into the heap.
        std::pop_heap(answers.begin(), answers.end(), NearerFirst);
        answers.back() = candidate;
        std::push_heap(answers.begin(), answers.end(), NearerFirst);
      }
    }
    // Turns the heap into a list with the nearest first, the order SameItems relies on.
    std::sort_heap(answers.begin(), answers.end(), NearerFirst);
    return answers;
  }

private:
  using Tree = bgi::rtree<Value, bgi::rstar<16>>;

  // Latitude on the ellipsoid is the angle of the surface normal, so the sphere formula gives the
  // exact unit normal: latitude 0, longitude 90 becomes (0, 1, 0) up to rounding.
  static Point Normal(GeoPoint p) {
    constexpr double kRadians = std::numbers::pi / 180;
    const double cosPhi = std::cos(p.Lat * kRadians);
    return Point(cosPhi * std::cos(p.Long * kRadians), cosPhi * std::sin(p.Long * kRadians),
                 std::sin(p.Lat * kRadians));
  }

  const std::vector<GeoPoint> &points_;
  Tree tree_;
};

void NearestByRtree(benchmark::State &state) {
  const Cities &cities = TheCities(static_cast<std::uint64_t>(state.range(0)));
  const RtreeIndex index(cities.points);
  std::vector<std::vector<Neighbour>> answers;
  for (auto _ : state)
    RunQueries(cities.centres, answers, [&](GeoPoint centre) { return index.Nearest(centre, kCount); });
  // Both trees give the same answers.
  const PointIndex kdTree(cities.points);
  std::vector<std::vector<Neighbour>> expected;
  RunQueries(cities.centres, expected, [&](GeoPoint centre) { return kdTree.Nearest(centre, kCount); });
  for (std::size_t i = 0; i < answers.size(); ++i)
    if (!SameItems(answers[i], expected[i]))
      throw std::logic_error("the R-tree's answer differs from the k-d tree's");
  state.counters["cities"] = static_cast<double>(cities.points.size());
}

void BuildRtree(benchmark::State &state) {
  const Cities &cities = TheCities(static_cast<std::uint64_t>(state.range(0)));
  for (auto _ : state) {
    RtreeIndex index(cities.points);
    benchmark::DoNotOptimize(&index);
  }
}

/// The first 20,000 cities as the matrix command prepares them.
std::vector<GeodesicPoint> MatrixCities(const Cities &cities) {
  // Entry i is city i of points, which lets the bounded and the exact computation share their
  // indices.
  std::vector<GeodesicPoint> prepared;
  for (std::size_t i = 0; i < std::min<std::size_t>(20000, cities.points.size()); ++i)
    prepared.push_back(MakeGeodesicPoint(cities.points[i].Lat, cities.points[i].Long));
  return prepared;
}

/// Rows of the matrix's cells on one thread by the bounded geodesic, the exact solution only for the
/// figures its bound leaves open; every figure of the first rows is checked against the exact one's.
void MatrixCellsBounded(benchmark::State &state) {
  const Cities &cities = TheCities(static_cast<std::uint64_t>(state.range(0)));
  const std::vector<GeodesicPoint> prepared = MatrixCities(cities);
  // Rows are taken from the first cities, so the database must hold at least 200.
  const std::size_t n = prepared.size(), rows = 200;
  std::vector<std::int64_t> tenths(n);
  std::size_t open = 0, cells = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < rows; ++i) {
      CertainTenthsFrom(prepared[i], prepared.data(), n, 1, tenths.data());
      for (std::size_t j = 0; j < n; ++j) {
        if (tenths[j] == kUncertainTenths) {
          ++open;
          // Rounded to whole tenths of a kilometre like the bounded figures: 12.34 km becomes 123.
          tenths[j] =
              static_cast<std::int64_t>(std::llround(10 * GeodesicKm(cities.points[i].Lat, cities.points[i].Long,
                                                                     cities.points[j].Lat, cities.points[j].Long)));
        }
      }
      benchmark::DoNotOptimize(tenths.data());
      cells += n;
    }
  }
  // The bounded rows are computed afresh, as the timed loop filled its open cells with exact
  // figures. The comparison is made on text with one decimal, 1234 tenths reading 123.4. Open
  // cells are skipped because they carry a marker, not a distance.
  for (std::size_t i = 0; i < 5; ++i) {
    CertainTenthsFrom(prepared[i], prepared.data(), n, 1, tenths.data());
    for (std::size_t j = 0; j < n; ++j) {
      const double km =
          GeodesicKm(cities.points[i].Lat, cities.points[i].Long, cities.points[j].Lat, cities.points[j].Long);
      char exact[32], bounded[32];
      std::snprintf(exact, sizeof exact, "%.1f", km);
      std::snprintf(bounded, sizeof bounded, "%lld.%lld", static_cast<long long>(tenths[j] / 10),
                    static_cast<long long>(tenths[j] % 10));
      if (tenths[j] != kUncertainTenths && std::string_view(exact) != bounded)
        throw std::logic_error("a bounded figure differs from the exact one's");
    }
  }
  // Reported as cells per second, which makes this run of 200 rows comparable with the exact one
  // of 20.
  state.SetItemsProcessed(static_cast<std::int64_t>(cells));
  state.counters["exact share"] = cells == 0 ? 0 : static_cast<double>(open) / static_cast<double>(cells);
}

/// The same cells by the exact solution alone, fewer rows.
void MatrixCellsExact(benchmark::State &state) {
  const Cities &cities = TheCities(static_cast<std::uint64_t>(state.range(0)));
  const std::size_t n = std::min<std::size_t>(20000, cities.points.size()), rows = 20;
  std::size_t cells = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < rows; ++i) {
      for (std::size_t j = 0; j < n; ++j)
        benchmark::DoNotOptimize(
            GeodesicKm(cities.points[i].Lat, cities.points[i].Long, cities.points[j].Lat, cities.points[j].Long));
      cells += n;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(cells));
}

} // namespace

int main(int argc, char **argv) {
  // The sizes are read first, since they decide which benchmarks are registered, and registration
  // must precede the run.
  const std::vector<std::uint64_t> sizes = bench::TakeBenchSizes(argc, argv, "10000000");
  // All benchmarks of one size are registered together, so in the default order TheCities loads
  // each size once instead of switching back and forth.
  for (const std::uint64_t lines : sizes) {
    const auto size = static_cast<std::int64_t>(lines);
    // Real time is used where a pool does the work, as the CPU time of the calling thread would
    // leave out the workers.
    benchmark::RegisterBenchmark("NearestByKdTree/100000x10", NearestByKdTree)
        ->Arg(size)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("NearestByRtree/100000x10", NearestByRtree)
        ->Arg(size)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("NearestByKdTreeOneThread/10000x10", NearestByKdTreeOneThread)
        ->Arg(size)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BuildKdTree", BuildKdTree)->Arg(size)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("BuildRtree", BuildRtree)->Arg(size)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("MatrixCellsBounded/200x20000", MatrixCellsBounded)
        ->Arg(size)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("MatrixCellsExact/20x20000", MatrixCellsExact)
        ->Arg(size)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
