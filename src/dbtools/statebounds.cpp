// Approximate bounding boxes of the U.S. states and territories.
#include "dbtools/statebounds.h"

#include <algorithm>

namespace zetrovan {
namespace {

// The extreme latitudes and longitudes of each state's land and waters,
// rounded outward to about 0.01°, after the state extents of the U.S. Census
// Bureau's cartographic boundary files (TIGER/Line). They only have to tell
// a point that is far off (a swapped sign, a stand-in 0,0, a point in
// another state) from one that is not, so coarse boxes serve.
constexpr StateBox kBoxes[] = {
    {"AK", 51.20, 71.44, 172.40, -129.97}, // the Aleutians cross the 180th meridian
    {"AL", 30.14, 35.01, -88.48, -84.88},
    {"AR", 33.00, 36.50, -94.62, -89.64},
    {"AS", -14.60, -11.04, -171.10, -168.10},
    {"AZ", 31.33, 37.01, -114.82, -109.04},
    {"CA", 32.53, 42.01, -124.48, -114.13},
    {"CO", 36.99, 41.01, -109.06, -102.04},
    {"CT", 40.98, 42.05, -73.73, -71.78},
    {"DC", 38.79, 39.00, -77.12, -76.90},
    {"DE", 38.45, 39.84, -75.79, -75.04},
    {"FL", 24.52, 31.00, -87.64, -80.03},
    {"FM", 0.86, 10.09, 137.33, 163.04}, // Micronesia, from Yap to Kosrae
    {"GA", 30.36, 35.00, -85.61, -80.84},
    {"GU", 13.23, 13.66, 144.61, 144.96},
    {"HI", 18.91, 28.41, -178.34, -154.80},
    {"HI", 19.24, 19.33, 166.58, 166.67}, // Wake Island
    {"IA", 40.37, 43.50, -96.64, -90.14},
    {"ID", 41.99, 49.00, -117.25, -111.04},
    {"IL", 36.97, 42.51, -91.52, -87.02},
    {"IN", 37.77, 41.77, -88.10, -84.78},
    {"KS", 36.99, 40.01, -102.06, -94.59},
    {"KY", 36.49, 39.15, -89.58, -81.96},
    {"LA", 28.92, 33.02, -94.05, -88.81},
    {"MA", 41.23, 42.89, -73.51, -69.92},
    {"MD", 37.91, 39.73, -79.49, -75.05},
    {"ME", 42.97, 47.46, -71.09, -66.94},
    {"MH", 4.57, 14.62, 160.79, 172.17}, // the Marshall Islands
    {"MI", 41.69, 48.31, -90.42, -82.12},
    {"MN", 43.49, 49.39, -97.24, -89.48},
    {"MO", 35.99, 40.62, -95.78, -89.10},
    {"MP", 14.10, 20.56, 144.88, 146.07},
    {"MS", 30.17, 35.01, -91.66, -88.09},
    {"MT", 44.35, 49.01, -116.05, -104.04},
    {"NC", 33.84, 36.59, -84.33, -75.40},
    {"ND", 45.93, 49.01, -104.05, -96.55},
    {"NE", 39.99, 43.01, -104.06, -95.30},
    {"NH", 42.69, 45.31, -72.56, -70.57},
    {"NJ", 38.92, 41.36, -75.56, -73.89},
    {"NM", 31.33, 37.00, -109.05, -103.00},
    {"NV", 35.00, 42.00, -120.01, -114.04},
    {"NY", 40.49, 45.02, -79.77, -71.78},
    {"OH", 38.40, 42.33, -84.82, -80.51},
    {"OK", 33.61, 37.01, -103.01, -94.43},
    {"OR", 41.99, 46.30, -124.71, -116.46},
    {"PA", 39.71, 42.27, -80.52, -74.68},
    {"PR", 17.88, 18.53, -67.95, -65.22},
    {"PW", 2.80, 8.10, 131.12, 134.73}, // Palau
    {"RI", 41.14, 42.02, -71.91, -71.11},
    {"SC", 32.03, 35.22, -83.36, -78.49},
    {"SD", 42.47, 45.95, -104.06, -96.43},
    {"TN", 34.98, 36.68, -90.32, -81.64},
    {"TX", 25.83, 36.51, -106.65, -93.50}, // The minor outlying islands: Baker and Howland, Jarvis, Johnston,
    // Midway, Navassa, Palmyra and Kingman, Wake.
    {"UM", 0.17, 0.82, -176.65, -176.45},
    {"UM", -0.40, -0.36, -160.03, -159.98},
    {"UM", 16.72, 16.76, -169.55, -169.49},
    {"UM", 28.19, 28.29, -177.42, -177.31},
    {"UM", 18.39, 18.42, -75.05, -75.00},
    {"UM", 5.85, 6.45, -162.45, -162.00},
    {"UM", 19.24, 19.33, 166.58, 166.67},
    {"UT", 36.99, 42.01, -114.06, -109.04},
    {"VA", 36.54, 39.47, -83.68, -75.16},
    {"VI", 17.67, 18.42, -65.09, -64.56},
    {"VT", 42.72, 45.02, -73.44, -71.46},
    {"WA", 45.54, 49.01, -124.85, -116.91},
    {"WI", 42.49, 47.31, -92.89, -86.24},
    {"WV", 37.20, 40.64, -82.65, -77.71},
    {"WY", 40.99, 45.01, -111.06, -104.05},
};

constexpr bool SortedById() {
  for (std::size_t i = 1; i < std::size(kBoxes); ++i)
    if (kBoxes[i].StateId < kBoxes[i - 1].StateId)
      return false;
  return true;
}
static_assert(SortedById(), "FindStateBoxes bisects: keep the boxes in the order of their ids");

} // namespace

std::span<const StateBox> StateBoxes() { return kBoxes; }

std::span<const StateBox> FindStateBoxes(std::string_view stateId) {
  const auto *first = std::lower_bound(std::begin(kBoxes), std::end(kBoxes), stateId,
                                       [](const StateBox &b, std::string_view id) { return b.StateId < id; });
  const auto *last = first;
  while (last != std::end(kBoxes) && last->StateId == stateId)
    ++last;
  return {first, last};
}

bool InStateBox(const StateBox &box, long double lat, long double lon) {
  const long double m = kStateBoxMarginDegrees;
  if (!(lat >= box.South - m && lat <= box.North + m))
    return false;
  if (box.West <= box.East)
    return lon >= box.West - m && lon <= box.East + m;
  // Across the 180th meridian: east of West or west of East.
  return lon >= box.West - m || lon <= box.East + m;
}

namespace {

/// How far from an edge a value must lie to be told on which side: the
/// value, and the edge as a double, are each far nearer than that.
constexpr double kEdgeRoom = 1e-9;

/// Whether `value` is at least `edge` (1) or below it (0), or -1 when it is
/// too near to tell. The edge is InStateBox's, made as it makes it.
int AtLeast(double value, long double edge) {
  const auto near = static_cast<double>(edge);
  return value >= near + kEdgeRoom ? 1 : value <= near - kEdgeRoom ? 0 : -1;
}

/// Whether `value` is at most `edge` (1) or above it (0), or -1.
int AtMost(double value, long double edge) {
  const auto near = static_cast<double>(edge);
  return value <= near - kEdgeRoom ? 1 : value >= near + kEdgeRoom ? 0 : -1;
}

/// Both of two answers, or either of them, with -1 for one not told.
int Both(int a, int b) { return a == 0 || b == 0 ? 0 : a < 0 || b < 0 ? -1 : 1; }
int Either(int a, int b) { return a == 1 || b == 1 ? 1 : a < 0 || b < 0 ? -1 : 0; }

int InStateBoxNear(const StateBox &box, double lat, double lon) {
  const long double m = kStateBoxMarginDegrees;
  const int latIn = Both(AtLeast(lat, box.South - m), AtMost(lat, box.North + m));
  if (latIn == 0)
    return 0;
  const int west = AtLeast(lon, box.West - m);
  const int east = AtMost(lon, box.East + m);
  return Both(latIn, box.West <= box.East ? Both(west, east) : Either(west, east));
}

} // namespace

int InStateBoxesNear(std::span<const StateBox> boxes, double lat, double lon) {
  int inside = 0;
  for (const StateBox &box : boxes)
    inside = Either(inside, InStateBoxNear(box, lat, lon));
  return inside;
}

bool InStateBoxes(std::span<const StateBox> boxes, long double lat, long double lon) {
  return std::any_of(boxes.begin(), boxes.end(), [&](const StateBox &box) { return InStateBox(box, lat, lon); });
}

} // namespace zetrovan
