// End-to-end tests of zetrovan-cli zip, near, distance, matrix and enrich --nearest on a small fixture database
// of points chosen for their distances: a pair with a published geodesic, the Aleutians on both sides of the
// antimeridian, Wake, the north pole, two cities on one point, and lines the loader rejects.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/clirun.h"
#include "support/tempdir.h"

namespace zetrovan {
namespace {

using testing::CliRun;
using testing::ReadAll;
using testing::RunCli;
using testing::TempDir;

// Runs whole command lines with RunCli and compares the exit status, standard output and standard
// error with literal texts, so a changed blank, decimal or line ending fails a test. The tests
// share just the two constants here, and files they write go to a TempDir of their own, so they
// can run in any order. A second argument to RunCli is a shell command whose output is piped in as
// standard input. Expected line numbers and distances come from the fixture, so adding or moving a
// line in places-db.csv means updating the texts here.
const std::string kData = ZETROVAN_TEST_DATA;
// The single quotes are for the shell, which then sees a path with blanks as one argument.
// Expected error texts are built from kData instead, since the program prints the path without
// quotes.
const std::string kDb = "'" + kData + "/places-db.csv'";

TEST(CliZip, EachZipCodesLinesWithTheirMeanOrWhyTheyAreLeftOut) {
  // 00001 stands on two lines of the database and gives two lines of output, while 12345 stands on
  // none and still gets one. The blanks around 99546 are trimmed before the lookup, as its output
  // shows.
  const CliRun run = RunCli("zip " + kDb + " 00001 67003 67004 67005 12345 ' 99546 '");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "00001: JFK, NY (40.600000,-73.800000) STANDARD, line 1: averaged into JFK, NY (40.600,-73.800), 0.0 km "
            "from the mean\n"
            "00001: JFK, NY (40.700000,-73.900000) UNIQUE, line 12: not averaged: type UNIQUE, not STANDARD\n"
            "67003: BOXTOWN, KS (40.500000,-100.500000) PO BOX, line 9: not averaged: type PO BOX, not STANDARD\n"
            "67004: BADLAT, KS (no point) STANDARD, line 10: not averaged: latitude is no number\n"
            "67005: line 11: not averaged: fewer than 7 fields\n"
            "12345: not found: no such zip code\n"
            "99546: ADAK, AK (51.880000,-176.658100) STANDARD, line 3: averaged into ADAK, AK (51.880,-176.658), 0.0 "
            "km from the mean\n");
  // The summary counts zip codes, not lines: seven lines were printed for six codes. 67003, 67004
  // and 67005 count as found, because they stand in the database even though no mean uses them.
  EXPECT_EQ(run.err, "6 zip codes asked for, 1 not found\n");

  // The list from standard input, as CSV; a miss fails the run only when asked.
  const CliRun csv = RunCli("zip --format csv --fail-on-missing --file - " + kDb, "printf '67002\\n\\n12345\\n' |");
  // The blank line in the piped list is skipped, so two codes give two rows. The row of the
  // missing 12345 keeps all eleven fields, with "not found" in the eighth, status, so the columns
  // stay aligned.
  EXPECT_EQ(csv.status, 3);
  EXPECT_EQ(csv.out, "zip,line,city,state,latitude,longitude,type,status,city_latitude,city_longitude,km_from_mean\r\n"
                     "67002,8,TWIN A,KS,40.000000,-100.000000,STANDARD,averaged,40.000000,-100.000000,0.000\r\n"
                     "12345,,,,,,,not found,,,\r\n");

  const CliRun json = RunCli("zip --format geojson " + kDb + " 67003 67005");
  // An assertion that stops the test, because the parse below throws on output that is not JSON.
  ASSERT_EQ(json.status, 0);
  const nlohmann::json features = nlohmann::json::parse(json.out)["features"];
  ASSERT_EQ(features.size(), 2u);
  // GeoJSON puts the longitude first, the reverse of the text output's order. A line left out of
  // the mean still has its geometry when it has a point; 67005, with too few fields, gets null but
  // remains a feature.
  EXPECT_EQ(features[0]["geometry"]["coordinates"], nlohmann::json::parse("[-100.5,40.5]"));
  EXPECT_EQ(features[0]["properties"]["status"], "rejected: type PO BOX, not STANDARD");
  EXPECT_TRUE(features[1]["geometry"].is_null());

  // A file is read twice at once, standard input's copy one reading after the other: the same answers.
  const CliRun piped = RunCli("zip - 00001 67003 67004 67005 12345 ' 99546 '", "cat " + kDb + " |");
  EXPECT_EQ(piped.status, 0);
  // Compared with the first run instead of a second copy of the text, so the codes must be the
  // same and in the same order in both.
  EXPECT_EQ(piped.out, run.out);
  EXPECT_EQ(piped.err, run.err);

  // Zip codes are texts, not numbers: leading zeros count, in a list of numbers only and in one with
  // another text among them.
  for (const std::string extra : {"", " A1"}) {
    // Of the five codes, 00001 and 99546 exist, while 1, 0001 and 000001 must not match 00001. The
    // extra A1 is a fourth miss among six.
    const CliRun digits = RunCli("zip " + kDb + " 1 0001 00001 000001 99546" + extra);
    EXPECT_EQ(digits.err,
              extra.empty() ? "5 zip codes asked for, 3 not found\n" : "6 zip codes asked for, 4 not found\n");
    // Cuts the output before the first "00001:", which begins the one code found among the first
    // three. "0001:" has a zero too few to match, so exactly the two misses before it remain, in
    // the order asked.
    EXPECT_EQ(digits.out.substr(0, digits.out.find("00001:")),
              "1: not found: no such zip code\n0001: not found: no such zip code\n");
    EXPECT_NE(digits.out.find("000001: not found: no such zip code\n99546: ADAK"), std::string::npos) << digits.out;
  }

  // A load that fails while the second reading runs reports the load's error.
  TempDir folder;
  const auto junk = folder.path() / "junk.csv";
  ASSERT_TRUE(testing::WriteFile(junk, "junk\nmore\n"));
  const CliRun unusable = RunCli("zip '" + junk.string() + "' 00001");
  EXPECT_EQ(unusable.status, 1);
  // Searches for part of the message, because the folder in front of junk.csv differs from run to
  // run.
  EXPECT_NE(unusable.err.find("junk.csv: no usable zip-code lines"), std::string::npos) << unusable.err;
}

// An output line holds the distance, the bearing and the place. At distance zero there is no
// direction, so the bearing is "-". TWIN A comes before TWIN B even when TWIN B is the centre,
// because equal distances fall back to the key.
TEST(CliNear, NearestFirstWithTheCentreAtZeroAndTiesInKeyOrder) {
  struct Case {
    std::string arguments, out;
  };
  // With --within 0 a centre at longitude -100.0001 finds nothing. It lies about 8.5 m from the
  // twins, which would print as 0.0 km, so the limit must be compared with the unrounded distance.
  // When --within and --count are both given, both apply: --count 1 leaves just ATKA itself.
  const Case kCases[] = {
      {"--count 3 " + kDb + " 'TWIN B,KS'", "        0.0 km      -  TWIN A, KS (40.000,-100.000)\n"
                                            "        0.0 km      -  TWIN B, KS (40.000,-100.000)\n"
                                            "     2220.3 km   79.8  JFK, NY (40.600,-73.800)\n"},
      // West of the antimeridian comes first: ADAK is 3.4 degrees east, ATTU 6.7 west.
      {"--count 3 " + kDb + " 52,179.9", "      237.1 km   91.9  ADAK, AK (51.880,-176.658)\n"
                                         "      404.8 km   84.7  ATKA, AK (52.190,-174.200)\n"
                                         "      466.5 km  284.2  ATTU, AK (52.840,173.180)\n"},
      {"--count 2 " + kDb + " 'WAKE ISLAND,UM'", "        0.0 km      -  WAKE ISLAND, UM (19.282,166.647)\n"
                                                 "     3766.6 km    7.1  ATTU, AK (52.840,173.180)\n"},
      {"--within 0 " + kDb + " 40,-100", "        0.0 km      -  TWIN A, KS (40.000,-100.000)\n"
                                         "        0.0 km      -  TWIN B, KS (40.000,-100.000)\n"},
      {"--within 0 " + kDb + " 40,-100.0001", ""},
      // Any longitude names the pole.
      {"--count 1 " + kDb + " 90,-45", "        0.0 km      -  NORTH POLE, AK (90.000,0.000)\n"},
      {"--within 500 --count 1 " + kDb + " 'ATKA,AK'", "        0.0 km      -  ATKA, AK (52.190,-174.200)\n"},
      // A zip code's own point, not its city's; with --zips every line with a point, any type.
      {"--zips --count 4 " + kDb + " 67001",
       "        0.0 km      -  67001 TWIN B, KS (40.000000,-100.000000) STANDARD\n"
       "        0.0 km      -  67002 TWIN A, KS (40.000000,-100.000000) STANDARD\n"
       "       69.9 km  322.7  67003 BOXTOWN, KS (40.500000,-100.500000) PO BOX\n"
       "     2210.6 km   79.5  00001 JFK, NY (40.700000,-73.900000) UNIQUE\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.arguments);
    const CliRun run = RunCli("near " + c.arguments);
    // Finding no place within the distance is a success with empty output, not an error.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
  // The database by --database, the operands after it.
  EXPECT_EQ(RunCli("near --count 1 --database " + kDb + " JFK,NY").out,
            "        0.0 km      -  JFK, NY (40.600,-73.800)\n");
  EXPECT_EQ(RunCli("zip --database " + kDb + " 67002 12345").out,
            "67002: TWIN A, KS (40.000000,-100.000000) STANDARD, line 8: averaged into TWIN A, KS (40.000,-100.000), "
            "0.0 km from the mean\n12345: not found: no such zip code\n");
  // More than the database holds: every city, the farthest last.
  const CliRun all = RunCli("near --count 1000 --format csv " + kDb + " 00001");
  // One header and nine cities: a count above the number of cities is cut to it. BOXTOWN and
  // BADLAT are not among them, since their lines are not averaged.
  EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 1 + 9);
  EXPECT_NE(all.out.find("\r\nWAKE ISLAND,UM,19.282300,166.647000,"), std::string::npos);
  // The output's last two characters are its final line break, so a search starting at size - 3
  // finds the break before the last row. WAKE must start there. The check above matters here:
  // without WAKE the first search would give npos.
  EXPECT_EQ(all.out.rfind("\r\nWAKE"), all.out.rfind("\r\n", all.out.size() - 3));
}

// Status 3 means a place was not found, 2 a wrong command line, which adds the "Try" hint, and 1 a
// database that cannot be used. For near and distance a missing centre fails the run without
// --fail-on-missing, unlike in zip and matrix.
TEST(CliNear, CentresNotFoundAndBadCentres) {
  struct Case {
    std::string arguments;
    int status;
    std::string err;
  };
  const Case kCases[] = {
      {"near " + kDb + " 'TWIN C,KS'", 3,
       "zetrovan-cli: TWIN C, KS: not found: unknown city; similar: TWIN A, TWIN B\n"},
      {"near " + kDb + " 'JFK,ZZ'", 3, "zetrovan-cli: JFK, ZZ: not found: unknown state\n"},
      {"near " + kDb + " 12345", 3, "zetrovan-cli: zip 12345: no such zip code in " + kData + "/places-db.csv\n"},
      {"near " + kDb + " 67004", 3,
       "zetrovan-cli: zip 67004: no line of it in " + kData + "/places-db.csv has a point\n"},
      {"distance " + kDb + " 00001 'NOWHERE,KS'", 3, "zetrovan-cli: NOWHERE, KS: not found: unknown city\n"},
      {"near " + kDb + " 91,0", 2,
       "zetrovan-cli: '91,0' is no point: the latitude goes from -90 to 90\nTry 'zetrovan-cli near --help'.\n"},
      {"near " + kDb + " 1,1 2,2", 2,
       "zetrovan-cli: near takes DATABASE and one centre: LAT,LONG, \"CITY,ST\" or ZIP\nTry 'zetrovan-cli near "
       "--help'.\n"},
      {"near --count 0 " + kDb + " 00001", 2,
       "zetrovan-cli: --count needs a whole number of at least 1, not '0'\nTry 'zetrovan-cli near --help'.\n"},
      {"near --within -1 " + kDb + " 00001", 2,
       "zetrovan-cli: --within needs a distance of at least 0, not '-1'\nTry 'zetrovan-cli near --help'.\n"},
      {"near '" + kData + "/no-such.csv' 00001", 1, "zetrovan-cli: " + kData + "/no-such.csv: File not found\n"},
      {"distance '" + kData + "/no-such.csv' 1,1 2,2", 1, "zetrovan-cli: " + kData + "/no-such.csv: File not found\n"},
      // A database without a usable line stops the command, as the load does everywhere.
      {"near '" + kData + "/sheet.csv' 1,1", 1, "zetrovan-cli: " + kData + "/sheet.csv: no usable zip-code lines\n"},
      {"zip '" + kData + "/sheet.csv' 00001", 1, "zetrovan-cli: " + kData + "/sheet.csv: no usable zip-code lines\n"},
      {"near --database " + kDb + " " + kDb + " 1,1", 2,
       "zetrovan-cli: DATABASE is given twice: by --database and as the first operand\nTry 'zetrovan-cli near "
       "--help'.\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.arguments);
    const CliRun run = RunCli(c.arguments);
    EXPECT_EQ(run.status, c.status);
    // Errors go to standard error alone, so a script reading standard output gets no partial
    // result.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

TEST(CliDistance, TheGeodesicBetweenPointsCitiesAndZipCodesInKmOrMiles) {
  // GeographicLib's published JFK to CDG: 5853226 m, azimuth 53.47022.
  const CliRun csv = RunCli("distance --format csv " + kDb + " JFK,NY 49.01666667,2.55");
  EXPECT_EQ(csv.status, 0);
  // The labels contain commas and so are quoted. A point given by coordinates is labelled with
  // three decimals, but its own columns have six. The published figures round to 5853.226 km and
  // 53.5 degrees.
  EXPECT_EQ(csv.out, "from,to,from_latitude,from_longitude,to_latitude,to_longitude,km,bearing\r\n"
                     "\"JFK, NY\",\"49.017,2.550\",40.600000,-73.800000,49.016667,2.550000,5853.226,53.5\r\n");
  const CliRun text = RunCli("distance " + kDb + " 00001 'CDG,FR'");
  EXPECT_EQ(text.out, "zip 00001 to CDG, FR: 5853.2 km, bearing 53.5\n");
  const CliRun miles = RunCli("distance --miles --format geojson " + kDb + " 00001 'CDG,FR'");
  const nlohmann::json feature = nlohmann::json::parse(miles.out)["features"][0];
  // 5853.226 / 1.609344 is about 3637.026 miles. The tolerance allows for the expected figure
  // starting from kilometres already rounded to metres.
  EXPECT_NEAR(feature["properties"]["miles"].get<double>(), 5853.226 / 1.609344, 0.001);
  EXPECT_EQ(feature["geometry"]["coordinates"], nlohmann::json::parse("[[-73.8,40.6],[2.55,49.016667]]"));
  EXPECT_EQ(RunCli("distance " + kDb + " 'TWIN A,KS' 67001").out, "TWIN A, KS to zip 67001: 0.0 km, bearing -\n");
}

TEST(CliMatrix, EveryPairOfTheCitiesFoundARowAtATime) {
  TempDir dir;
  const std::string list = dir.Write("list.txt", "JFK,NY\nCDG,FR\nNOWHERE,KS\nJFK,NY\n").string();
  const std::string out = (dir / "matrix.csv").string();
  const CliRun run = RunCli("matrix " + kDb + " '" + list + "' '" + out + "'");
  EXPECT_EQ(run.status, 0);
  // JFK,NY is listed twice and keeps both its rows and columns. The unknown city gets neither, so
  // four list lines make a 3 by 3 matrix.
  EXPECT_EQ(ReadAll(out), ",\"JFK,NY\",\"CDG,FR\",\"JFK,NY\"\r\n"
                          "\"JFK,NY\",0.0,5853.2,0.0\r\n"
                          "\"CDG,FR\",5853.2,0.0,5853.2\r\n"
                          "\"JFK,NY\",0.0,5853.2,0.0\r\n");
  EXPECT_EQ(run.err, list + ":3: not found: NOWHERE, KS: unknown city\n3 cities, 1 not found and left out\n");

  const CliRun longRows = RunCli("matrix --long --miles --fail-on-missing --threads 3 " + kDb + " - -",
                                 "printf 'JFK,NY\\nCDG,FR\\nNOWHERE,KS\\n' |");
  // The rows are still written in full when the missing city turns the status into 3. Two cities
  // give 2 * 2 rows, pairs with themselves included, in list order although three threads are
  // asked for.
  EXPECT_EQ(longRows.status, 3);
  EXPECT_EQ(longRows.out, "from,to,miles\r\n"
                          "\"JFK,NY\",\"JFK,NY\",0.0\r\n"
                          "\"JFK,NY\",\"CDG,FR\",3637.0\r\n"
                          "\"CDG,FR\",\"JFK,NY\",3637.0\r\n"
                          "\"CDG,FR\",\"CDG,FR\",0.0\r\n");
  const CliRun twice = RunCli("matrix - - " + (dir / "x.csv").string());
  // Database and list cannot both come from standard input. The listing below shows that the
  // refused run left no x.csv behind.
  EXPECT_EQ(twice.status, 2);
  EXPECT_EQ(dir.Listing(), "list.txt;matrix.csv;");
}

TEST(CliEnrichNearest, EachRowsPointGetsTheNearestCity) {
  TempDir dir;
  const std::string sheet =
      dir.Write("points.csv", "Name,Lat,Lng\r\nA,40.61,-73.8\r\nB,,\r\nC,abc,1\r\nD,52,179.9\r\nE,91,0\r\nF\r\n")
          .string();
  const std::string out = (dir / "out.csv").string();
  const CliRun run = RunCli("enrich --nearest " + kDb + " '" + sheet + "' '" + out + "'");
  EXPECT_EQ(run.status, 0);
  // A lies 0.01 degrees of latitude north of JFK, about 1.11 km. Rows without a usable point keep
  // their text and get three empty fields. The short row F is first filled up to the header's
  // three columns, so its new fields stand under the right names.
  EXPECT_EQ(ReadAll(out), "Name,Lat,Lng,nearest_city,nearest_state,nearest_km\r\n"
                          "A,40.61,-73.8,JFK,NY,1.110\r\n"
                          "B,,,,,\r\n"
                          "C,abc,1,,,\r\n"
                          "D,52,179.9,ADAK,AK,237.053\r\n"
                          "E,91,0,,,\r\n"
                          "F,,,,,\r\n");
  EXPECT_EQ(run.err, sheet + ":4: no point: 'abc', '1'\n" + sheet +
                         ":6: no point: '91', '0'\n6 rows: 2 with a nearest city, 2 without a point, 2 empty\n");

  // Columns by number without a header, miles, from standard input to standard output.
  const CliRun numbered =
      RunCli("enrich --nearest --lat 2 --long 1 --miles " + kDb + " - -", "printf '2.55,49.01666667\\n' |");
  EXPECT_EQ(numbered.status, 0);
  // Column numbers start at 1, and here the longitude comes first. The single line is treated as
  // data, and no header is written.
  EXPECT_EQ(numbered.out, "2.55,49.01666667,CDG,FR,0.000\r\n");

  // A semicolon sheet: the delimiter from its first line, as enrich finds it for cities.
  const std::string semicolons = dir.Write("semicolons.csv", "Name;Lat;Lng\r\nA;40.61;-73.8\r\n").string();
  const CliRun detected = RunCli("enrich --nearest " + kDb + " '" + semicolons + "' -");
  EXPECT_EQ(detected.status, 0);
  // The new fields are joined with the delimiter found, not with a comma.
  EXPECT_EQ(detected.out, "Name;Lat;Lng;nearest_city;nearest_state;nearest_km\r\nA;40.61;-73.8;JFK;NY;1.110\r\n");
  EXPECT_EQ(detected.err, semicolons + ": delimiter ';' (from the first line)\n"
                                       "1 row: 1 with a nearest city, 0 without a point, 0 empty\n");

  const CliRun noColumn = RunCli("enrich --nearest --lat Breite " + kDb + " '" + sheet + "' -");
  EXPECT_EQ(noColumn.status, 2);
  EXPECT_EQ(noColumn.err,
            "zetrovan-cli: " + sheet + ": no column 'Breite' in the header\nTry 'zetrovan-cli enrich --help'.\n");
  const CliRun mixed = RunCli("enrich --nearest --city City --state State " + kDb + " '" + sheet + "' -");
  // Looking up a city by name and finding the nearest one to a point are separate modes, so
  // options of both together are a usage error.
  EXPECT_EQ(mixed.status, 2);
}

} // namespace
} // namespace zetrovan
