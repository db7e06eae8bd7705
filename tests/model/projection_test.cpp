// Tests of the Albers equal-area conic and of the placement of points on the map of the states.
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "model/projection.h"

namespace zetrovan {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The worked examples of the conic in the projection manual of the U.S. Geological Survey:
// standard parallels 29.5 and 45.5, origin 23 N 96 W, the point 35 N 75 W.
constexpr AlbersConic kManualConic{29.5, 45.5, 23, -96};

TEST(AlbersEqualArea, MatchesThePublishedWorkedExamples) {
  struct Case {
    const char *name;
    Ellipsoid ellipsoid;
    double x;
    double y;
    double tolerance; // half a unit of the figure's last published digit
  };
  const Case cases[] = {
      {"unit sphere", {1, 0}, 0.2952720, 0.2416774, 0.5e-7},
      {"Clarke 1866, metres", kClarke1866, 1885472.7, 1535925.0, 0.05},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const PlanePoint point = AlbersEqualArea(kManualConic, c.ellipsoid, 35, -75);
    EXPECT_NEAR(point.X, c.x, c.tolerance);
    EXPECT_NEAR(point.Y, c.y, c.tolerance);
  }
  const PlanePoint sphere = AlbersEqualArea(kManualConic, 35, -75);
  EXPECT_NEAR(sphere.X, 0.2952720, 0.5e-7);
  EXPECT_NEAR(sphere.Y, 0.2416774, 0.5e-7);
}

TEST(AlbersEqualArea, OriginCentralMeridianAndLongitudeWrap) {
  for (const Ellipsoid &ellipsoid : {Ellipsoid{1, 0}, kClarke1866, kGrs80}) {
    SCOPED_TRACE(ellipsoid.SemiMajorAxis);
    const double unit = ellipsoid.SemiMajorAxis;
    const PlanePoint origin = AlbersEqualArea(kManualConic, ellipsoid, 23, -96);
    EXPECT_NEAR(origin.X, 0, 1e-12 * unit);
    EXPECT_NEAR(origin.Y, 0, 1e-12 * unit);
    // The central meridian is straight and runs north; the map is symmetric about it.
    const PlanePoint north = AlbersEqualArea(kManualConic, ellipsoid, 48, -96);
    EXPECT_NEAR(north.X, 0, 1e-12 * unit);
    EXPECT_GT(north.Y, 0);
    const PlanePoint east = AlbersEqualArea(kManualConic, ellipsoid, 40, -80);
    const PlanePoint west = AlbersEqualArea(kManualConic, ellipsoid, 40, -112);
    EXPECT_NEAR(east.X, -west.X, 1e-9 * unit);
    EXPECT_NEAR(east.Y, west.Y, 1e-9 * unit);
    // A longitude is an angle: one turn more or less is the same meridian.
    const PlanePoint turned = AlbersEqualArea(kManualConic, ellipsoid, 35, 285);
    const PlanePoint plain = AlbersEqualArea(kManualConic, ellipsoid, 35, -75);
    EXPECT_NEAR(turned.X, plain.X, 1e-9 * unit);
    EXPECT_NEAR(turned.Y, plain.Y, 1e-9 * unit);
  }
}

TEST(AlbersEqualArea, KeepsAreasOnTheSphere) {
  // A cell of one degree by one degree on the unit sphere has the area dLong * (sin lat2 - sin
  // lat1); its image, outlined finely enough that the arcs of the parallels are followed, has
  // the same area wherever it lies.
  const auto imageArea = [](double south, double west) {
    std::vector<PlanePoint> outline;
    constexpr int kSteps = 200;
    for (int i = 0; i <= kSteps; ++i)
      outline.push_back(AlbersEqualArea(kManualConic, south, west + static_cast<double>(i) / kSteps));
    for (int i = kSteps; i >= 0; --i)
      outline.push_back(AlbersEqualArea(kManualConic, south + 1, west + static_cast<double>(i) / kSteps));
    double twiceArea = 0;
    for (std::size_t i = 0; i < outline.size(); ++i) {
      const PlanePoint &a = outline[i];
      const PlanePoint &b = outline[(i + 1) % outline.size()];
      twiceArea += a.X * b.Y - b.X * a.Y;
    }
    return std::abs(twiceArea) / 2;
  };
  constexpr double kDegree = std::numbers::pi / 180;
  for (const double south : {-10.0, 24.0, 40.0, 64.0}) {
    for (const double west : {-125.0, -96.0, -70.0, 100.0}) {
      SCOPED_TRACE(std::to_string(south) + " " + std::to_string(west));
      const double area = kDegree * (std::sin((south + 1) * kDegree) - std::sin(south * kDegree));
      EXPECT_NEAR(imageArea(south, west), area, area * 1e-6);
    }
  }
}

TEST(AlbersEqualArea, LatitudesOutOfRangeAndNaNGiveNaN) {
  const double inputs[][2] = {{90.5, 0}, {-91, -96}, {kNaN, -96}, {40, kNaN}, {40, INFINITY}};
  for (const auto &input : inputs) {
    SCOPED_TRACE(std::to_string(input[0]) + " " + std::to_string(input[1]));
    EXPECT_TRUE(std::isnan(AlbersEqualArea(kManualConic, input[0], input[1]).X));
    EXPECT_TRUE(std::isnan(AlbersEqualArea(kManualConic, kClarke1866, input[0], input[1]).Y));
  }
  EXPECT_FALSE(std::isnan(AlbersEqualArea(kManualConic, 90, 0).X));
  EXPECT_FALSE(std::isnan(AlbersEqualArea(kManualConic, kClarke1866, -90, 0).X));
}

const MapFrameBox &BoxOf(MapFrame frame) {
  for (const MapFrameBox &box : MapFrameBoxes())
    if (box.Frame == frame)
      return box;
  throw std::logic_error("no box for the frame");
}

bool InsideBox(const MapFrameBox &box, PlanePoint point) {
  return point.X >= box.Left && point.X <= box.Left + box.Width && point.Y >= box.Top &&
         point.Y <= box.Top + box.Height;
}

TEST(PlaceOnMap, PutsEachPlaceIntoItsFrame) {
  struct Case {
    const char *name;
    double latitude;
    double longitude;
    MapFrame frame;
  };
  const Case cases[] = {
      {"Kansas City, MO", 39.0997, -94.5786, MapFrame::kLower48},
      {"Key West, FL", 24.5551, -81.7800, MapFrame::kLower48},
      {"Neah Bay, WA", 48.3682, -124.6238, MapFrame::kLower48},
      {"Lubec, ME", 44.8606, -66.9845, MapFrame::kLower48},
      {"Anchorage, AK", 61.2181, -149.9003, MapFrame::kAlaska},
      {"Juneau, AK", 58.3019, -134.4197, MapFrame::kAlaska},
      {"Ketchikan, AK", 55.3422, -131.6461, MapFrame::kAlaska},
      {"Utqiagvik, AK", 71.2906, -156.7886, MapFrame::kAlaska},
      {"Adak, AK", 51.8800, -176.6581, MapFrame::kAlaska},
      {"Attu, AK (past 180)", 52.9306, 172.9092, MapFrame::kAlaska},
      {"Attu as -187", 52.9306, 172.9092 - 360, MapFrame::kAlaska},
      {"Honolulu, HI", 21.3069, -157.8583, MapFrame::kHawaii},
      {"Hilo, HI", 19.7241, -155.0868, MapFrame::kHawaii},
      {"Lihue, HI", 21.9811, -159.3711, MapFrame::kHawaii},
      {"San Juan, PR", 18.4655, -66.1057, MapFrame::kElsewhere},
      {"Hagatna, GU", 13.4757, 144.7489, MapFrame::kElsewhere},
      {"Pago Pago, AS", -14.2756, -170.7020, MapFrame::kElsewhere},
      {"Vancouver, BC (north of 50)", 49.2827 + 1, -123.1207, MapFrame::kElsewhere},
      {"Pacific off Baja, under the insets", 27.0, -123.0, MapFrame::kElsewhere},
      {"0,0", 0, 0, MapFrame::kElsewhere},
      {"NaN", kNaN, -96, MapFrame::kElsewhere},
      {"latitude 95", 95, -96, MapFrame::kElsewhere},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const MapPlacement placement = PlaceOnMap(c.latitude, c.longitude);
    EXPECT_EQ(placement.Frame, c.frame);
    if (c.frame == MapFrame::kElsewhere) {
      EXPECT_EQ(placement.Point, PlanePoint{});
      continue;
    }
    EXPECT_TRUE(InsideBox(BoxOf(c.frame), placement.Point)) << placement.Point.X << "," << placement.Point.Y;
    if (c.frame == MapFrame::kLower48) {
      EXPECT_FALSE(InsideBox(BoxOf(MapFrame::kAlaska), placement.Point));
      EXPECT_FALSE(InsideBox(BoxOf(MapFrame::kHawaii), placement.Point));
    }
  }
}

TEST(PlaceOnMap, KeepsTheCompassOnTheCanvas) {
  const auto at = [](double latitude, double longitude) { return PlaceOnMap(latitude, longitude).Point; };
  // Y grows downward: Seattle is above and left of Miami, Maine right of everything.
  EXPECT_LT(at(47.6062, -122.3321).X, at(25.7617, -80.1918).X);
  EXPECT_LT(at(47.6062, -122.3321).Y, at(25.7617, -80.1918).Y);
  EXPECT_GT(at(44.8606, -66.9845).X, at(42.3601, -71.0589).X);
  // The central meridian -96 is a vertical line of the canvas.
  EXPECT_NEAR(at(30, -96).X, at(48, -96).X, 1e-9);
  EXPECT_LT(at(48, -96).Y, at(30, -96).Y);
  // The Aleutians past the antimeridian continue the chain westward, left of Adak.
  EXPECT_LT(at(52.9306, 172.9092).X, at(51.88, -176.6581).X);
  EXPECT_LT(at(51.88, -176.6581).X, at(61.2181, -149.9003).X);
  EXPECT_EQ(at(52.9306, 172.9092), at(52.9306, 172.9092 - 360));
}

TEST(MapFrameBoxes, InsetsLieOnTheCanvasApart) {
  const std::span<const MapFrameBox> boxes = MapFrameBoxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].Frame, MapFrame::kLower48);
  EXPECT_EQ(boxes[1].Frame, MapFrame::kAlaska);
  EXPECT_EQ(boxes[2].Frame, MapFrame::kHawaii);
  EXPECT_EQ(boxes[0].Width, kMapWidth);
  EXPECT_EQ(boxes[0].Height, kMapHeight);
  for (const MapFrameBox &box : boxes) {
    EXPECT_GE(box.Left, 0);
    EXPECT_GE(box.Top, 0);
    EXPECT_LE(box.Left + box.Width, kMapWidth);
    EXPECT_LE(box.Top + box.Height, kMapHeight);
  }
  const MapFrameBox &alaska = boxes[1];
  const MapFrameBox &hawaii = boxes[2];
  EXPECT_TRUE(alaska.Left + alaska.Width <= hawaii.Left || hawaii.Left + hawaii.Width <= alaska.Left ||
              alaska.Top + alaska.Height <= hawaii.Top || hawaii.Top + hawaii.Height <= alaska.Top);
}

TEST(PlaceOnMap, EveryCityOfTheBundledDatabaseLandsInItsStatesFrame) {
  // The bundled database draws the backdrop: each state's cities must land in the frame of
  // their state, none lost off the canvas or under an inset.
  std::ifstream file(ZETROVAN_BUNDLED_DB);
  ASSERT_TRUE(file.is_open());
  std::string line;
  std::size_t placed = 0;
  std::size_t atZero = 0;
  while (std::getline(file, line)) {
    // "zip","lat","long","city","state",... with no commas inside the fields
    std::vector<std::string> fields;
    std::size_t start = 0;
    const auto add = [&](std::string field) {
      if (field.size() >= 2 && field.front() == '"' && field.back() == '"')
        field = field.substr(1, field.size() - 2);
      fields.push_back(field);
    };
    for (std::size_t comma; (comma = line.find(',', start)) != std::string::npos; start = comma + 1)
      add(line.substr(start, comma - start));
    add(line.substr(start));
    if (fields.size() < 5 || fields[1].empty() || fields[1].find_first_not_of("-.0123456789") != std::string::npos)
      continue;
    const double latitude = std::stod(fields[1]);
    const double longitude = std::stod(fields[2]);
    if (latitude == 0 && longitude == 0) {
      ++atZero;
      continue;
    }
    const std::string &state = fields[4];
    const MapFrame expected = state == "AK"   ? MapFrame::kAlaska
                              : state == "HI" ? MapFrame::kHawaii
                                              : MapFrame::kLower48;
    const MapPlacement placement = PlaceOnMap(latitude, longitude);
    EXPECT_EQ(placement.Frame, expected) << line;
    ++placed;
  }
  EXPECT_GT(placed, 40000u);
  EXPECT_LT(atZero, 10u);
}

} // namespace
} // namespace zetrovan

namespace zetrovan {
namespace {

TEST(MapPointToCoordinates, UndoesPlaceOnMapInEveryFrame) {
  const struct {
    const char *name;
    double lat, lon;
  } kPlaces[] = {
      {"Kansas", 40, -100},
      {"Maine's corner", 47.4, -67.5},
      {"Key West", 24.55, -81.78},
      {"Anchorage", 61.2, -149.9},
      {"Attu, past the antimeridian", 52.84, 173.18},
      {"Barrow", 71.29, -156.79},
      {"Honolulu", 21.31, -157.86},
      {"Hilo", 19.72, -155.08},
  };
  for (const auto &place : kPlaces) {
    SCOPED_TRACE(place.name);
    const MapPlacement placed = PlaceOnMap(place.lat, place.lon);
    ASSERT_NE(placed.Frame, MapFrame::kElsewhere);
    const std::optional<MapCoordinates> back = MapPointToCoordinates(placed.Point);
    ASSERT_TRUE(back.has_value());
    EXPECT_NEAR(back->Lat, place.lat, 1e-9);
    EXPECT_NEAR(back->Long, place.lon, 1e-9);
  }
  // The sea around the states is on the lower 48's conic: west of California, south of Texas.
  const std::optional<MapCoordinates> sea = MapPointToCoordinates({5, 5});
  ASSERT_TRUE(sea.has_value());
  EXPECT_GT(sea->Lat, 40);
  EXPECT_LT(sea->Long, -120);
  for (const PlanePoint off : {PlanePoint{-0.5, 10}, PlanePoint{10, kMapHeight + 1}, PlanePoint{kMapWidth + 1, 10},
                               PlanePoint{std::nan(""), 10}})
    EXPECT_FALSE(MapPointToCoordinates(off).has_value()) << off.X << "," << off.Y;
}

} // namespace
} // namespace zetrovan
