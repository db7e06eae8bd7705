// End-to-end tests of zetrovan-cli map: the pictures parsed back, and its errors.
#include <gtest/gtest.h>
#include <map>
#include <vector>

#include "mapdraw/mappainter.h"
#include "model/projection.h"
#include "support/clirun.h"
#include "support/svgcircles.h"
#include "support/tempdir.h"

namespace zetrovan {
namespace {

using testing::CliRun;
using testing::ReadAll;
using testing::RunCli;
using testing::SvgCircle;
using testing::SvgCirclesByFill;
using testing::TempDir;
using testing::TryHelp;

// Runs zetrovan-cli map and checks the pictures it writes rather than how it draws them. SVG files
// are read back as circles grouped by fill colour, and PNG files are checked by the size in their
// header. Expected positions come from the project's own PlaceOnMap and MapViewport, so the tests
// show that the picture agrees with that projection, not that the projection itself is right. The
// last two tests cover errors: usage errors end with status 2 and file errors with 1, and neither
// may leave a new file or change an old one.
const std::string kData = ZETROVAN_TEST_DATA;

/// Width and height from the header of a PNG file; 0 and 0 when it is none.
std::pair<unsigned, unsigned> PngSize(const std::string &png) {
  // Width and height end at byte 24, so a shorter string is turned away before anything is read
  // from it. The type IHDR is at 12, after the 8 bytes of the signature and the 4 of the chunk's
  // length.
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0)
    return {0, 0};
  // Reads four bytes with the highest first: 00 00 04 B0 gives 4 * 256 + 176 = 1200. The cast to
  // unsigned char matters for bytes from 0x80 up, like B0 here, which would spread their sign over
  // the whole value where char is signed.
  const auto word = [&](std::size_t at) {
    unsigned value = 0;
    for (std::size_t i = at; i < at + 4; ++i)
      value = value << 8 | static_cast<unsigned char>(png[i]);
    return value;
  };
  return {word(16), word(20)};
}

/// Where a city is drawn on the default view of a picture of `width` by `height`.
SvgCircle Expected(double latitude, double longitude, double width, double height) {
  const PlanePoint point = PlaceOnMap(latitude, longitude).Point;
  // A default MapViewport is the view the command draws, and the rectangle has to be the size of
  // the picture, as the transform fits the map into it.
  const QPointF device = MapViewport{}.ToDevice(QRectF(0, 0, width, height)).map(QPointF(point.X, point.Y));
  return {device.x(), device.y()};
}

TEST(CliMap, SvgHasOneCirclePerCityFoundOverTheBackdrop) {
  TempDir dir;
  const std::string list = kData + "/small-citylist.txt";
  const std::string svg = (dir / "map.svg").string();
  // Both runs below write to the same svg, so the first picture has to be read before the second
  // run replaces it.
  const std::string operands = "'" + kData + "/small-db.csv' '" + list + "' '" + svg + "'";

  const CliRun bare = RunCli("map --no-backdrop " + operands);
  EXPECT_EQ(bare.status, 0);
  EXPECT_EQ(bare.out, "");
  // The city that is not found is named with its line in the list, and the run still succeeds.
  EXPECT_EQ(bare.err, list + ":5: not found: Springfield, IL: unknown state\n4 cities drawn, 1 not found, 0 outside "
                             "the map\n");
  const auto onlyCities = SvgCirclesByFill(ReadAll(svg));
  ASSERT_EQ(onlyCities.size(), 1u); // nothing but the cities
  // The colour is taken from the picture instead of being written here. It is what tells the
  // listed cities from the backdrop in the second run.
  const std::string cityFill = onlyCities.begin()->first;
  // Dallas, Holtsville, O'Neill (listed twice, kept once) and Adak, in list order; Springfield is
  // not found.
  const std::vector<SvgCircle> expected = {Expected(32.784, -96.802, 1200, 780),
                                           Expected(40.8131505, -73.047838, 1200, 780),
                                           Expected(42.458, -98.647, 1200, 780), Expected(51.88, -176.658, 1200, 780)};
  const std::vector<SvgCircle> &drawn = onlyCities.begin()->second;
  // Has to stop the test on a mismatch, since the loop reads both vectors by the same index.
  ASSERT_EQ(drawn.size(), expected.size());
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    SCOPED_TRACE(i);
    // A hundredth of a pixel leaves room for rounding in the numbers written to the SVG.
    EXPECT_NEAR(drawn[i].x, expected[i].x, 0.01);
    EXPECT_NEAR(drawn[i].y, expected[i].y, 0.01);
  }

  const CliRun full = RunCli("map --threads 2 " + operands);
  EXPECT_EQ(full.status, 0);
  // Every circle that does not have the cities' colour is counted as backdrop. This works only
  // while the two are drawn in different colours.
  const auto all = SvgCirclesByFill(ReadAll(svg));
  std::size_t backdrop = 0;
  for (const auto &[fill, circles] : all)
    backdrop += fill == cityFill ? 0 : circles.size();
  // Checked first because at() throws when the colour is missing.
  ASSERT_EQ(all.count(cityFill), 1u);
  EXPECT_EQ(all.at(cityFill).size(), 4u);
  EXPECT_EQ(backdrop, 7u); // the seven cities of the database
}

TEST(CliMap, PngHasTheAskedSize) {
  TempDir dir;
  const std::string operands = "'" + kData + "/small-db.csv' '" + kData + "/small-citylist.txt' ";
  // Covers the default size, both ways of giving the value, a capital X between the numbers, and
  // the smallest size allowed.
  const struct {
    std::string options;
    unsigned width, height;
  } cases[] = {
      {"", 1200, 780},
      {"--size 640x400", 640, 400},
      {"--size=300X200 --labels", 300, 200},
      {"--size 1x1", 1, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.options);
    // The ending in capitals must be accepted as PNG as well.
    const std::string png = (dir / "Map.PNG").string();
    const CliRun run = RunCli("map " + c.options + " " + operands + "'" + png + "'");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(PngSize(ReadAll(png)), std::pair(c.width, c.height));
  }
  // The names take pixels of their own.
  const std::string plain = (dir / "plain.png").string();
  const std::string labelled = (dir / "labelled.png").string();
  EXPECT_EQ(RunCli("map " + operands + "'" + plain + "'").status, 0);
  EXPECT_EQ(RunCli("map --labels " + operands + "'" + labelled + "'").status, 0);
  // Shows only that --labels changes the picture; what the labels look like is not checked.
  EXPECT_NE(ReadAll(plain), ReadAll(labelled));
}

TEST(CliMap, ReportsCitiesOutsideTheMapAndAtZero) {
  TempDir dir;
  const std::string list = kData + "/map-citylist.txt";
  const std::string svg = (dir / "map.svg").string();
  // Drawn: Dallas, Honolulu, Anchorage; San Juan lies outside, Crestwood's zip code is at 0,0.
  const CliRun run = RunCli("map --no-backdrop '" + kData + "/map-db.csv' '" + list + "' '" + svg + "'",
                            "DISPLAY= QT_QPA_PLATFORM=xcb");
  // The command line sets DISPLAY to nothing and asks Qt for the xcb platform, which needs a
  // display. Success means that drawing works without one whatever the environment asks for.
  EXPECT_EQ(run.status, 0);
  // The notes on cities that were found but not drawn carry no line number, unlike the one for
  // Springfield. Crestwood, at 0,0, is counted as not found together with Springfield, which makes
  // 2, while San Juan has a count of its own.
  EXPECT_EQ(run.err, list + ":4: not found: Springfield, IL: unknown city\n" + list +
                         ": outside the map: San Juan, PR (18.466,-66.106)\n" + list +
                         ": at 0,0 in the database, not drawn: Crestwood, IL\n"
                         "3 cities drawn, 2 not found, 1 outside the map\n");
  const auto circles = SvgCirclesByFill(ReadAll(svg));
  // Stops here when nothing was drawn, as begin() of an empty map must not be dereferenced.
  ASSERT_EQ(circles.size(), 1u);
  EXPECT_EQ(circles.begin()->second.size(), 3u);
}

TEST(CliMap, UsageErrorsSayWhatIsWrongInOneLine) {
  TempDir dir;
  const std::string db = "'" + kData + "/small-db.csv'";
  const std::string list = "'" + kData + "/small-citylist.txt'";
  const std::string out = "'" + (dir / "map.svg").string() + "'";
  // Ends with an open quote; each case adds the value as it was typed and the closing quote.
  const std::string sizes = "--size needs WIDTHxHEIGHT in pixels, each from 1 to 16384, not '";
  // Where DATABASE is also given as OUTPUT, the message is about the ending, so that is checked
  // before the files are compared.
  const struct {
    std::string arguments, message;
  } cases[] = {
      {"map a", "map takes [DATABASE] CITYLIST OUTPUT"},
      {"map - - " + out, "DATABASE and CITYLIST cannot both be standard input (\"-\")"},
      {"map " + db + " " + list + " '" + (dir / "map.jpg").string() + "'",
       "the map is drawn as .svg or .png: OUTPUT must end in one of them, not '" + (dir / "map.jpg").string() + "'"},
      {"map " + db + " " + list + " -", "the map is drawn as .svg or .png: OUTPUT must end in one of them, not '-'"},
      {"map " + db + " " + list + " " + db,
       "the map is drawn as .svg or .png: OUTPUT must end in one of them, not '" + kData + "/small-db.csv'"},
      {"map --size 0x10 " + db + " " + list + " " + out, sizes + "0x10'"},
      {"map --size 16385x10 " + db + " " + list + " " + out, sizes + "16385x10'"},
      {"map --size=640 " + db + " " + list + " " + out, sizes + "640'"},
      {"map --size 640x " + db + " " + list + " " + out, sizes + "640x'"},
      {"map --size x480 " + db + " " + list + " " + out, sizes + "x480'"},
      {"map --size -640x480 " + db + " " + list + " " + out, sizes + "-640x480'"},
      {"map --size 640x480x2 " + db + " " + list + " " + out, sizes + "640x480x2'"},
      {"map --size ' 640x480' " + db + " " + list + " " + out, sizes + " 640x480'"},
      {"map " + db + " " + list + " " + out + " --size", "option '--size' needs a value"},
      {"map --labels=yes " + db + " " + list + " " + out, "option '--labels' takes no value"},
      {"map --format svg " + db + " " + list + " " + out, "map has no option '--format'"},
      {"geocode --size 10x10 " + db + " " + list + " -", "geocode has no option '--size'"},
      {"map --threads 0 " + db + " " + list + " " + out, "--threads needs a whole number of at least 1, not '0'"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arguments);
    const CliRun run = RunCli(c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // The hint names the command that was run, which is the first word of the arguments: map for
    // nearly all cases, geocode for one.
    EXPECT_EQ(run.err, "zetrovan-cli: " + c.message + "\n" + TryHelp(c.arguments.substr(0, c.arguments.find(' '))));
  }
  // None of the refused commands has created its output. This has to come before the list is
  // written below, which would appear in the listing.
  EXPECT_EQ(dir.Listing(), "");

  // The picture never replaces one of its inputs.
  const std::string picture = dir.Write("list.png", "Dallas,TX\n").string();
  // The extra "/./" spells the same file differently, so comparing the two arguments as text would
  // not notice it.
  const CliRun same = RunCli("map " + db + " '" + picture + "' '" + dir.path().string() + "/./list.png'");
  EXPECT_EQ(same.status, 2);
  EXPECT_EQ(same.err, "zetrovan-cli: CITYLIST and OUTPUT are the same file '" + dir.path().string() + "/./list.png'\n" +
                          TryHelp("map"));
  EXPECT_EQ(ReadAll(picture), "Dallas,TX\n");
}

TEST(CliMap, FileErrorsNameTheirFile) {
  TempDir dir;
  const std::string db = kData + "/small-db.csv";
  const std::string list = kData + "/small-citylist.txt";
  const std::string noFolder = (dir / "no" / "map.png").string();
  const std::string folder = dir.Write("old.svg", "old picture").parent_path().string();
  // The folder's name ends in .svg for the same reason: the ending is accepted and the failure
  // comes from opening it for writing.
  std::filesystem::create_directory(dir / "taken.svg");
  const struct {
    std::string arguments, err;
  } cases[] = {
      {"map '" + (dir / "missing.csv").string() + "' '" + list + "' '" + (dir / "a.svg").string() + "'",
       (dir / "missing.csv").string() + ": File not found"},
      {"map '" + db + "' '" + (dir / "nolist").string() + "' '" + (dir / "a.svg").string() + "'",
       (dir / "nolist").string() + ": File not found"},
      {"map '" + db + "' '" + list + "' '" + noFolder + "'", noFolder + ": No such folder"},
      {"map '" + db + "' '" + list + "' '" + (dir / "taken.svg").string() + "'",
       (dir / "taken.svg").string() + ": Is a folder"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arguments);
    const CliRun run = RunCli(c.arguments);
    // A file error ends with 1 and has no hint about --help, unlike the usage errors above.
    EXPECT_EQ(run.status, 1);
    // The misses and the count come only once the picture is written.
    EXPECT_EQ(run.err, "zetrovan-cli: " + c.err + "\n");
  }
  // Only what the test made itself is left: a.svg was not created when an input was missing, and
  // no partly written file stays behind.
  EXPECT_EQ(dir.Listing(), "old.svg;taken.svg;");
  EXPECT_EQ(ReadAll(folder + "/old.svg"), "old picture");
}

} // namespace
} // namespace zetrovan
