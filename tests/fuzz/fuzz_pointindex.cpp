// Fuzz target: the spatial index's nearest and radius answers against a scan of every point.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "spatial/pointindex.h"
#include "support/spatialscan.h"

using namespace zetrovan;

namespace {

/// A coordinate from two bytes: most values spread over a little more than
/// the range (so that some latitudes cannot be placed), a few pinned to the
/// ends and to 0, and a coarse grid, so that points repeat and distances tie.
double Coordinate(const std::uint8_t *bytes, double range) {
  const unsigned value = bytes[0] | unsigned{bytes[1]} << 8;
  switch (value % 16) {
  case 0:
    return range;
  case 1:
    return -range;
  case 2:
    return 0;
  case 3:
    return std::round((value >> 4) % 64 * range / 32 - range);
  default:
    return (value / 65535.0 * 2 - 1) * range * 1.001;
  }
}

GeoPoint PointAt(const std::uint8_t *bytes) { return {Coordinate(bytes, 90), Coordinate(bytes + 2, 180)}; }

bool SameAnswers(const std::vector<Neighbour> &got, const std::vector<Neighbour> &expected) {
  if (got.size() != expected.size())
    return false;
  for (std::size_t i = 0; i < got.size(); ++i)
    if (got[i].Item != expected[i].Item || got[i].Km != expected[i].Km)
      return false;
  return true;
}

} // namespace

// Layout: a count byte, a radius byte, the centre (4 bytes), then 4 bytes a point.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 6)
    return 0;
  const std::size_t count = data[0];
  // Radii from 0 to beyond half the circumference, finer near 0.
  const double km = data[1] == 255 ? 1e9 : std::pow(data[1] / 254.0, 3) * 21000;
  const GeoPoint centre = PointAt(data + 2);
  std::vector<GeoPoint> points;
  for (std::size_t at = 6; at + 4 <= size; at += 4)
    points.push_back(PointAt(data + at));
  // The thread count only changes how the normals are computed.
  const PointIndex index(points, 1 + data[0] % 3);
  const std::vector<Neighbour> all = testing::ScanAll(points, centre);
  if (!SameAnswers(index.Nearest(centre, count), testing::NearestOf(all, count)) ||
      !SameAnswers(index.Within(centre, km), testing::WithinOf(all, km)))
    std::abort();
  return 0;
}
