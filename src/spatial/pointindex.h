// A spatial index of points on the ellipsoid: the nearest points to a centre, and all within a radius.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace zetrovan {

/// A point in decimal degrees, north and east positive.
struct GeoPoint {
  double Lat = 0;
  double Long = 0;

  friend bool operator==(const GeoPoint &, const GeoPoint &) = default;
};

/// One answer of a query: the item (its position among the points the index
/// was built on), its geodesic distance from the centre and the bearing from
/// the centre to it (NaN at distance 0).
struct Neighbour {
  std::size_t Item = 0;
  double Km = 0;
  double Bearing = 0;
};

/// The order of answers: nearer first, equal distances by item.
inline bool NearerFirst(const Neighbour &a, const Neighbour &b) {
  return a.Km < b.Km || (a.Km == b.Km && a.Item < b.Item);
}

/// Nearest and radius queries on the WGS84 ellipsoid, exact to the
/// geodesic's own accuracy: a k-d tree over the surface normals of the
/// points (3-D unit vectors) proposes candidates, and the geodesic decides.
///
/// The candidate pass cannot miss an answer. The normal of the ellipsoid
/// turns, along any curve on it, by at most the largest curvature of the
/// surface per unit of length, a / b^2 (the meridian at the equator); so two
/// points whose normals are an angle t apart are at least t * b^2 / a apart.
/// And the points whose normals run along the great circle from one normal
/// to the other make a curve of at most t * a^2 / b (the largest radius of
/// curvature, at the poles), so the geodesic is no longer than that. A radius
/// query for s asks the tree for every normal within the chord 2 sin(t / 2) of
/// t = s * a / b^2 (with a little room for rounding) and drops, on the exact
/// distance, what lies beyond s. A nearest query takes the angle t of the
/// `count`-th nearest normal: `count` points lie within t * a^2 / b, so the
/// answers do too, and the candidates are the normals within the angle of that
/// distance, measured nearest normal first until the shortest geodesic a
/// candidate's angle allows is longer than the last answer found.
///
/// Points that cannot be placed (a latitude outside -90..90, a coordinate
/// that is not finite) are kept out of the index and never answer. Queries
/// may run on several threads at once.
class PointIndex {
public:
  /// An index of no points.
  PointIndex();
  /// An index of `points`, item i being points[i]; the normals are computed
  /// on `threads` threads (0: the machine's hardware concurrency).
  explicit PointIndex(std::span<const GeoPoint> points, unsigned threads = 0);
  ~PointIndex();
  PointIndex(PointIndex &&) noexcept;
  PointIndex &operator=(PointIndex &&) noexcept;

  /// The number of points given, placeable or not.
  std::size_t size() const { return points_.size(); }
  /// The number of points in the tree.
  std::size_t placed() const;
  const GeoPoint &point(std::size_t item) const { return points_[item]; }

  /// The `count` points nearest to `centre`, nearer first, equal distances
  /// by item; all placed points when there are fewer. Nothing for a centre
  /// that cannot be placed.
  std::vector<Neighbour> Nearest(GeoPoint centre, std::size_t count) const;

  /// Every point at most `km` from `centre` (a point on the centre itself at
  /// radius 0), in the order of Nearest. Nothing for a centre that cannot be
  /// placed or a radius that is negative or NaN.
  std::vector<Neighbour> Within(GeoPoint centre, double km) const;

private:
  struct Tree;

  void Candidates(GeoPoint centre, double km, std::vector<Neighbour> &out) const;

  std::vector<GeoPoint> points_;
  std::unique_ptr<Tree> tree_;
};

} // namespace zetrovan
