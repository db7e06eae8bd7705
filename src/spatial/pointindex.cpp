// The spatial index: a nanoflann k-d tree over surface normals, refined by the geodesic.
#include "spatial/pointindex.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <thread>

#include <nanoflann.hpp>

#include "spatial/geodesic.h"
#include "zipdb/workerpool.h"

namespace zetrovan {
namespace {

using Vector = std::array<double, 3>;

/// The outward normal of the ellipsoid at a geodetic latitude and longitude.
Vector SurfaceNormal(GeoPoint point) {
  constexpr double kRadiansPerDegree = std::numbers::pi / 180;
  const double phi = point.Lat * kRadiansPerDegree;
  const double lambda = point.Long * kRadiansPerDegree;
  const double cosPhi = std::cos(phi);
  return {cosPhi * std::cos(lambda), cosPhi * std::sin(lambda), std::sin(phi)};
}

/// The smallest and the largest radius of curvature of the ellipsoid: b^2 / a
/// (the meridian at the equator) and a^2 / b (every direction at the poles).
constexpr double kSmallestRadiusKm = kWgs84PolarRadiusKm * kWgs84PolarRadiusKm / kWgs84EquatorialRadiusKm;
constexpr double kLargestRadiusKm = kWgs84EquatorialRadiusKm * kWgs84EquatorialRadiusKm / kWgs84PolarRadiusKm;

/// The largest angle between the normals of two points at most `km` apart on
/// the ellipsoid, with room for the rounding of the normals and the chord.
double NormalAngleBound(double km) { return km / kSmallestRadiusKm * (1 + 1e-9) + 1e-9; }

/// The angle between two unit vectors `squared` apart, squared chord.
double ChordAngle(double squared) { return 2 * std::asin(std::min(1.0, std::sqrt(std::max(0.0, squared)) / 2)); }

/// The units of a normal's angle before the tree's parallel build pays.
constexpr std::size_t kPointsPerWorker = 1 << 15;

} // namespace

struct PointIndex::Tree {
  // The adaptor that nanoflann reads the normals through.
  struct Cloud {
    std::vector<Vector> normals;
    std::size_t kdtree_get_point_count() const { return normals.size(); }
    double kdtree_get_pt(std::size_t i, std::size_t dimension) const { return normals[i][dimension]; }
    template <class Box>
    bool kdtree_get_bbox(Box &) const {
      return false;
    }
  };
  using KdTree =
      nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, Cloud>, Cloud, 3, std::uint32_t>;

  Cloud cloud;
  std::vector<std::size_t> items; ///< The item of each normal.
  std::unique_ptr<KdTree> tree;
};

PointIndex::PointIndex() : tree_(std::make_unique<Tree>()) {}
PointIndex::~PointIndex() = default;
PointIndex::PointIndex(PointIndex &&) noexcept = default;
PointIndex &PointIndex::operator=(PointIndex &&) noexcept = default;

PointIndex::PointIndex(std::span<const GeoPoint> points, unsigned threads)
    : points_(points.begin(), points.end()), tree_(std::make_unique<Tree>()) {
  for (std::size_t item = 0; item < points_.size(); ++item)
    if (IsPlaceable(points_[item].Lat, points_[item].Long))
      tree_->items.push_back(item);
  tree_->cloud.normals.resize(tree_->items.size());
  const auto fill = [&](std::size_t begin, std::size_t end, unsigned) {
    for (std::size_t i = begin; i < end; ++i)
      tree_->cloud.normals[i] = SurfaceNormal(points_[tree_->items[i]]);
  };
  if (threads == 0)
    threads = std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, tree_->items.size() / kPointsPerWorker + 1));
  if (threads <= 1) {
    fill(0, tree_->items.size(), 0);
  } else {
    detail::WorkerPool pool(threads);
    pool.RunRanges(tree_->items.size(), fill);
  }
  tree_->tree = std::make_unique<Tree::KdTree>(3, tree_->cloud, nanoflann::KDTreeSingleIndexAdaptorParams(16));
  tree_->tree->buildIndex();
}

std::size_t PointIndex::placed() const { return tree_->items.size(); }

void PointIndex::Candidates(GeoPoint centre, double km, std::vector<Neighbour> &out) const {
  out.clear();
  const Vector query = SurfaceNormal(centre);
  const auto add = [&](std::uint32_t normal) {
    const std::size_t item = tree_->items[normal];
    const GeoPoint &point = points_[item];
    const Geodesic geodesic = GeodesicBetween(centre.Lat, centre.Long, point.Lat, point.Long);
    if (geodesic.Km <= km)
      out.push_back({item, geodesic.Km, geodesic.Bearing});
  };
  const double angle = NormalAngleBound(km);
  if (angle >= std::numbers::pi) {
    for (std::uint32_t normal = 0; normal < tree_->items.size(); ++normal)
      add(normal);
    return;
  }
  const double chord = 2 * std::sin(angle / 2);
  std::vector<std::pair<std::uint32_t, double>> found;
  tree_->tree->radiusSearch(query.data(), chord * chord, found, nanoflann::SearchParams(0, 0, false));
  for (const auto &[normal, squared] : found)
    add(normal);
}

std::vector<Neighbour> PointIndex::Nearest(GeoPoint centre, std::size_t count) const {
  std::vector<Neighbour> answers;
  count = std::min(count, placed());
  if (count == 0 || !IsPlaceable(centre.Lat, centre.Long))
    return answers;
  // The `count` nearest normals lie within the angle of the last of them, so
  // `count` points lie within the longest geodesic that angle allows: the
  // nearest points are no farther, and their normals no farther from the
  // centre's than the angle of that distance.
  const Vector query = SurfaceNormal(centre);
  std::vector<std::uint32_t> normals(count);
  std::vector<double> squared(count);
  const std::size_t got = tree_->tree->knnSearch(query.data(), count, normals.data(), squared.data());
  const double lastAngle = ChordAngle(squared[got - 1]);
  const double reach = lastAngle * kLargestRadiusKm * (1 + 1e-9) + 1e-9;
  const double angle = NormalAngleBound(reach);
  std::vector<std::pair<std::uint32_t, double>> found;
  if (angle >= std::numbers::pi) {
    found.reserve(tree_->items.size());
    for (std::uint32_t normal = 0; normal < tree_->items.size(); ++normal) {
      const Vector &n = tree_->cloud.normals[normal];
      const double dx = n[0] - query[0], dy = n[1] - query[1], dz = n[2] - query[2];
      found.emplace_back(normal, dx * dx + dy * dy + dz * dz);
    }
  } else {
    const double chord = 2 * std::sin(angle / 2);
    tree_->tree->radiusSearch(query.data(), chord * chord, found, nanoflann::SearchParams(0, 0, false));
  }
  // Nearer normals first; a candidate whose normal is so far that even the
  // shortest geodesic it allows is longer than the last answer so far ends
  // the pass, and so does every one after it.
  std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.second < b.second; });
  const auto worse = [](const Neighbour &a, const Neighbour &b) { return NearerFirst(a, b); };
  for (const auto &[normal, chordSquared] : found) {
    if (answers.size() == count) {
      const double shortest = ChordAngle(chordSquared) * kSmallestRadiusKm * (1 - 1e-9) - 1e-9;
      if (shortest > answers.front().Km)
        break;
    }
    const std::size_t item = tree_->items[normal];
    const GeoPoint &point = points_[item];
    const Geodesic geodesic = GeodesicBetween(centre.Lat, centre.Long, point.Lat, point.Long);
    const Neighbour candidate{item, geodesic.Km, geodesic.Bearing};
    if (answers.size() < count) {
      answers.push_back(candidate);
      std::push_heap(answers.begin(), answers.end(), worse);
    } else if (NearerFirst(candidate, answers.front())) {
      std::pop_heap(answers.begin(), answers.end(), worse);
      answers.back() = candidate;
      std::push_heap(answers.begin(), answers.end(), worse);
    }
  }
  std::sort_heap(answers.begin(), answers.end(), worse);
  return answers;
}

std::vector<Neighbour> PointIndex::Within(GeoPoint centre, double km) const {
  std::vector<Neighbour> answers;
  if (!(km >= 0) || !IsPlaceable(centre.Lat, centre.Long) || placed() == 0)
    return answers;
  Candidates(centre, km, answers);
  std::sort(answers.begin(), answers.end(), NearerFirst);
  return answers;
}

} // namespace zetrovan
