// End-to-end tests of zetrovan-cli on small fixture files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "support/tempdir.h"
#include <nlohmann/json.hpp>

namespace zetrovan {
namespace {

using testing::ReadAll;
using testing::TempDir;

const std::string kData = ZETROVAN_TEST_DATA;

struct CliRun {
  int status;
  std::string out, err;
};

/// Runs the companion with `arguments` (already quoted for the shell).
CliRun RunCli(const std::string &arguments, const char *environment = "") {
  TempDir dir;
  const std::string command = std::string(environment) + " '" + ZETROVAN_CLI + "' " + arguments + " >'" +
                              (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'";
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadAll(dir / "out"), ReadAll(dir / "err")};
}

TEST(CliCities, PrintsTheCompleteList) {
  const CliRun run = RunCli("cities '" + kData + "/small-db.csv'");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, ""); // no progress bar when standard error is not a terminal
  EXPECT_EQ(run.out, ReadAll(kData + "/small-db.cities.txt"));
}

TEST(CliCities, WritesTheUsersDecimalSeparator) {
  const CliRun run = RunCli("cities '" + kData + "/small-db.csv'", "LC_ALL=de_DE.UTF-8");
  if (run.out.find("51,880") == std::string::npos && run.out.find("51.880") != std::string::npos)
    GTEST_SKIP() << "the de_DE locale is not installed here";
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("ADAK, AK (51,880,-176,658)"), std::string::npos) << run.out;
}

TEST(CliGeocode, WritesTheCoordinatesFileAndReportsMissingCities) {
  TempDir dir;
  const std::string list = kData + "/small-citylist.txt";
  const CliRun run = RunCli("geocode '" + kData + "/small-db.csv' '" + list + "' '" + (dir / "out.txt").string() + "'");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadAll(dir / "out.txt"), ReadAll(kData + "/small-citylist.coordinates.txt"));
  EXPECT_EQ(run.err, list + ":5: not found: Springfield, IL: unknown state\n5 cities written, 1 not found\n");

  const CliRun toStdout = RunCli("geocode '" + kData + "/small-db.csv' '" + list + "' -");
  EXPECT_EQ(toStdout.status, 0);
  EXPECT_EQ(toStdout.out, ReadAll(kData + "/small-citylist.coordinates.txt"));
}

TEST(Cli, ReportsErrorsAndUsage) {
  TempDir dir;
  struct Case {
    std::string arguments;
    int status;
    std::string err;
  } const cases[] = {
      {"cities '" + (dir / "missing.csv").string() + "'", 1, "zetrovan-cli: File not found\n"},
      {"cities '" + (dir / "no" / "db.csv").string() + "'", 1, "zetrovan-cli: Invalid filename\n"},
      {"cities '" + dir.path().string() + "'", 1, "zetrovan-cli: File access denied\n"},
      {"geocode '" + kData + "/small-db.csv' '" + kData + "/small-citylist.txt' '" + (dir / "no" / "out").string() +
           "'",
       1, "zetrovan-cli: Invalid filename\n"},
      {"geocode '" + kData + "/small-db.csv' '" + (dir / "nolist").string() + "' -", 1,
       "zetrovan-cli: File not found\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arguments);
    const CliRun run = RunCli(c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
  const std::string db = "'" + kData + "/small-db.csv'";
  const std::string list = "'" + kData + "/small-citylist.txt'";
  const struct {
    std::string arguments, message;
  } wrongUsage[] = {
      {"", ""},
      {"frobnicate x", ""},
      {"cities", "zetrovan-cli: cities takes one DATABASE\n"},
      {"cities --check " + db, "zetrovan-cli: unknown option: --check\n"},
      {"geocode a b", "zetrovan-cli: geocode takes DATABASE CITYLIST OUTPUT\n"},
      {"geocode --check a", "zetrovan-cli: geocode --check takes DATABASE CITYLIST [OUTPUT]\n"},
      {"geocode --format kml " + db + " " + list + " -", "zetrovan-cli: unknown format: kml (coordinates or geojson)\n"},
      {"geocode " + db + " " + list + " out --report", "zetrovan-cli: option --report needs a value\n"},
      {"geocode --check=yes " + db + " " + list, "zetrovan-cli: option --check takes no value\n"},
      {"geocode --report - " + db + " " + list + " -",
       "zetrovan-cli: only one of OUTPUT, --report and --provenance can be \"-\"\n"},
  };
  for (const auto &wrong : wrongUsage) {
    SCOPED_TRACE(wrong.arguments);
    const CliRun run = RunCli(wrong.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(wrong.message, 0), 0u) << run.err;
    EXPECT_NE(run.err.find("Usage: zetrovan-cli cities [--stats] DATABASE"), std::string::npos);
  }
  const CliRun help = RunCli("--help");
  EXPECT_EQ(help.status, 0);
  for (const char *shown : {"Usage:", "Commands:", "Examples:", "Exit status:", "--fail-on-missing", "geojson"})
    EXPECT_NE(help.out.find(shown), std::string::npos) << shown;
  const CliRun version = RunCli("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("zetrovan-cli 2.0", 0), 0u);
}

const std::string kMissesDb = "'" + kData + "/misses-db.csv'";

/// The city list of the miss tests, one line for each reason and the found ones.
const std::string kMissesList = "St. Louis,MO\r\n"
                                "Dallas,OK\r\n"
                                "Boxville,AK\r\n"
                                "Dallas,TX\r\n"
                                "too short\r\n"
                                "Dallas,ZZ\r\n"
                                "dallas,tx\r\n"
                                "Juneau,AK\r\n";

TEST(CliGeocode, ExplainsEveryMissOnStandardErrorAndInTheReport) {
  TempDir dir;
  const auto list = dir.Write("list.txt", kMissesList);
  const CliRun run = RunCli("geocode --report '" + (dir / "misses.csv").string() + "' " + kMissesDb + " '" +
                            list.string() + "' '" + (dir / "out.txt").string() + "'");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  const std::string name = list.string();
  EXPECT_EQ(run.err, name + ":1: not found: St. Louis, MO: unknown city; similar: SAINT LOUIS\n" +
                         name + ":2: not found: Dallas, OK: not in this state (GA, TX)\n" +
                         name + ":3: not found: Boxville, AK: only non-standard zip codes\n" +
                         name + ":6: not found: Dallas, ZZ: unknown state\n" +
                         "7 cities written, 4 not found\n");
  EXPECT_EQ(ReadAll(dir / "misses.csv"), "line,city,state,reason,suggestions\r\n"
                                         "1,St. Louis,MO,unknown city,SAINT LOUIS\r\n"
                                         "2,Dallas,OK,\"not in this state (GA, TX)\",\r\n"
                                         "3,Boxville,AK,only non-standard zip codes,\r\n"
                                         "6,Dallas,ZZ,unknown state,\r\n");
  // The coordinates file is that of the exact lookup, whatever the report says.
  EXPECT_EQ(ReadAll(dir / "out.txt"), "St. Louis,MO,  0.000,  0.000\r\n"
                                      "Dallas,OK,  0.000,  0.000\r\n"
                                      "Boxville,AK,  0.000,  0.000\r\n"
                                      "Dallas,TX, 32.000,-96.500\r\n"
                                      "Dallas,ZZ,  0.000,  0.000\r\n"
                                      "dallas,tx, 32.000,-96.500\r\n"
                                      "Juneau,AK, 58.800,-134.400\r\n");
}

TEST(CliGeocode, ProvenanceGivesZipCountsAndTheFarthestZip) {
  TempDir dir;
  const auto list = dir.Write("list.txt", kMissesList);
  const CliRun run = RunCli("geocode --provenance - " + kMissesDb + " '" + list.string() + "' '" +
                            (dir / "out.txt").string() + "'");
  EXPECT_EQ(run.status, 0);
  // DALLAS, TX: 32 N 96 W and 32 N 97 W, mean 32 N 96.5 W, each half a degree
  // of longitude away: 2 R asin(cos 32 sin 0.25) = 47.149 km. JUNEAU, AK: 58.3
  // and 59.3 N on 134.4 W, each half a degree of a meridian from the mean:
  // R pi / 360 = 55.60 km. The UNIQUE line of Juneau is not averaged.
  EXPECT_EQ(run.out, "city,state,zip_count,max_distance_km\r\n"
                     "St. Louis,MO,0,\r\n"
                     "Dallas,OK,0,\r\n"
                     "Boxville,AK,0,\r\n"
                     "Dallas,TX,2,47.1\r\n"
                     "Dallas,ZZ,0,\r\n"
                     "dallas,tx,2,47.1\r\n"
                     "Juneau,AK,2,55.6\r\n");
  const CliRun stats = RunCli("cities --stats " + kMissesDb);
  EXPECT_EQ(stats.status, 0);
  EXPECT_NE(stats.out.find("DALLAS, TX (32.000,-96.500)\t2\t47.1\n"), std::string::npos) << stats.out;
  EXPECT_NE(stats.out.find("TULSA, OK (36.100,-95.900)\t1\t0.0\n"), std::string::npos) << stats.out;
}

TEST(CliGeocode, CheckCountsAndWritesNothing) {
  TempDir dir;
  const auto list = dir.Write("list.txt", kMissesList);
  const std::string files = " --report '" + (dir / "r.csv").string() + "' --provenance '" +
                            (dir / "p.csv").string() + "' ";
  const std::string expected = "found: 3\n"
                               "not found: 4\n"
                               "  only non-standard zip codes: 1\n"
                               "  unknown state: 1\n"
                               "  not in this state: 1\n"
                               "  unknown city: 1\n"
                               "duplicates: 1\n"; // dallas,tx repeats Dallas,TX
  for (const std::string &output : {std::string(), " '" + (dir / "out.txt").string() + "'"}) {
    SCOPED_TRACE(output);
    const CliRun run = RunCli("geocode --check" + files + kMissesDb + " '" + list.string() + "'" + output);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(dir.Listing(), "list.txt;");
  }
}

TEST(CliGeocode, ExitStatusThreeOnMissesOnlyWhenAsked) {
  TempDir dir;
  const auto missing = dir.Write("missing.txt", kMissesList);
  const auto allFound = dir.Write("found.txt", "Dallas,TX\nTulsa,OK\n");
  const struct {
    std::string options;
    const std::filesystem::path &list;
    int status;
  } cases[] = {
      {"", missing, 0},
      {"--fail-on-missing", missing, 3},
      {"--fail-on-missing --check", missing, 3},
      {"--fail-on-missing", allFound, 0},
      {"--check --fail-on-missing", allFound, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.options + " " + c.list.string());
    const CliRun run = RunCli("geocode " + c.options + " " + kMissesDb + " '" + c.list.string() + "' -");
    EXPECT_EQ(run.status, c.status);
  }
  // Files are written all the same before the status says there were misses.
  const CliRun written = RunCli("geocode --fail-on-missing " + kMissesDb + " '" + missing.string() + "' '" +
                                (dir / "out.txt").string() + "'");
  EXPECT_EQ(written.status, 3);
  EXPECT_NE(ReadAll(dir / "out.txt").find("Dallas,TX, 32.000,-96.500"), std::string::npos);
}

TEST(CliGeocode, GeoJsonParsesBackWithTheCoordinatesFileRounding) {
  TempDir dir;
  const auto list = dir.Write("list.txt", kMissesList + "Tulsa,OK\r\nCA\xd1ON,CO\r\n");
  // de_DE writes decimal commas into the coordinates file, never into JSON.
  const CliRun run = RunCli("geocode --format geojson " + kMissesDb + " '" + list.string() + "' -", "LC_ALL=de_DE.UTF-8");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.err.find("4 cities written, 5 not found and left out\n"), std::string::npos) << run.err;
  const nlohmann::json parsed = nlohmann::json::parse(run.out);
  EXPECT_EQ(parsed["type"], "FeatureCollection");
  const nlohmann::json &features = parsed["features"];
  ASSERT_EQ(features.size(), 4u);
  const struct {
    const char *city, *state;
    double longitude, latitude;
    int zips;
  } expected[] = {
      {"Dallas", "TX", -96.5, 32.0, 2},
      {"dallas", "tx", -96.5, 32.0, 2},
      {"Juneau", "AK", -134.4, 58.8, 2},
      {"Tulsa", "OK", -95.9, 36.1, 1},
  };
  for (std::size_t i = 0; i < features.size(); ++i) {
    SCOPED_TRACE(i);
    const nlohmann::json &feature = features[i];
    EXPECT_EQ(feature["type"], "Feature");
    EXPECT_EQ(feature["geometry"]["type"], "Point");
    EXPECT_EQ(feature["geometry"]["coordinates"], nlohmann::json::array({expected[i].longitude, expected[i].latitude}));
    EXPECT_EQ(feature["properties"]["city"], expected[i].city);
    EXPECT_EQ(feature["properties"]["state"], expected[i].state);
    EXPECT_EQ(feature["properties"]["found"], true);
    EXPECT_EQ(feature["properties"]["zip_count"], expected[i].zips);
  }
}

TEST(CliGeocode, GeoJsonRoundsAsTheCoordinatesFileAndSpeaksUtf8) {
  TempDir dir;
  const auto db = dir.Write("db.csv", "\"1\",\"40.0005\",\"-73.0004\",\"CA\xd1ON\",\"CO\",\"X\",\"STANDARD\"\n"
                                      "\"2\",\"-0.0004\",\"0.00049\",\"ZERO\",\"EQ\",\"X\",\"STANDARD\"\n");
  const auto list = dir.Write("list.txt", "CA\xd1ON,CO\nZERO,EQ\n");
  const CliRun coordinates = RunCli("geocode '" + db.string() + "' '" + list.string() + "' -");
  EXPECT_EQ(coordinates.out, "CA\xd1ON,CO, 40.001,-73.000\r\nZERO,EQ,  0.000,  0.000\r\n");
  const CliRun run = RunCli("geocode --format geojson '" + db.string() + "' '" + list.string() + "' -");
  EXPECT_EQ(run.status, 0);
  const nlohmann::json features = nlohmann::json::parse(run.out)["features"];
  ASSERT_EQ(features.size(), 2u);
  EXPECT_EQ(features[0]["properties"]["city"], "CA\xc3\x91ON"); // Windows-1252 made UTF-8
  EXPECT_EQ(features[0]["geometry"]["coordinates"], nlohmann::json::array({-73.0, 40.001}));
  EXPECT_EQ(features[1]["geometry"]["coordinates"], nlohmann::json::array({0.0, 0.0}));
  EXPECT_EQ(run.out.find("-0.0"), std::string::npos) << run.out;
}

TEST(CliGeocode, GeoJsonTextIsPinnedByteForByte) {
  TempDir dir;
  // A latitude beyond a double's range has no point; names are escaped as JSON.
  const auto db = dir.Write("db.csv", "\"1\",\"1e400\",\"-73.0004\",\"BIG\",\"CO\",\"X\",\"STANDARD\"\n"
                                      "\"2\",\"1.5\",\"2\",\"O\\B\x01\",\"EQ\",\"X\",\"STANDARD\"\n");
  const auto list = dir.Write("list.txt", "BIG,CO\nnope,XX\nO\\B\x01,EQ\n");
  const CliRun run = RunCli("geocode --format geojson '" + db.string() + "' '" + list.string() + "' -");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "{\n"
                     "  \"type\": \"FeatureCollection\",\n"
                     "  \"features\": [\n"
                     "    {\n"
                     "      \"type\": \"Feature\",\n"
                     "      \"geometry\": null,\n"
                     "      \"properties\": {\n"
                     "        \"city\": \"BIG\",\n"
                     "        \"state\": \"CO\",\n"
                     "        \"found\": true,\n"
                     "        \"zip_count\": 1\n"
                     "      }\n"
                     "    },\n"
                     "    {\n"
                     "      \"type\": \"Feature\",\n"
                     "      \"geometry\": {\n"
                     "        \"type\": \"Point\",\n"
                     "        \"coordinates\": [\n"
                     "          2.0,\n"
                     "          1.5\n"
                     "        ]\n"
                     "      },\n"
                     "      \"properties\": {\n"
                     "        \"city\": \"O\\\\B\\u0001\",\n"
                     "        \"state\": \"EQ\",\n"
                     "        \"found\": true,\n"
                     "        \"zip_count\": 1\n"
                     "      }\n"
                     "    }\n"
                     "  ]\n"
                     "}\n");
  // No city found: an empty array on one line.
  const auto none = dir.Write("none.txt", "nope,XX\n");
  const CliRun empty = RunCli("geocode --format geojson '" + db.string() + "' '" + none.string() + "' -");
  EXPECT_EQ(empty.out, "{\n  \"type\": \"FeatureCollection\",\n  \"features\": []\n}\n");
}

TEST(CliGeocode, ReadsTheCityListFromStandardInput) {
  TempDir dir;
  const auto list = dir.Write("list.txt", kMissesList);
  const CliRun run = RunCli("geocode " + kMissesDb + " - - <'" + list.string() + "'");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("St. Louis,MO,  0.000,  0.000\r\n", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("Juneau,AK, 58.800,-134.400\r\n"), std::string::npos);
  EXPECT_NE(run.err.find("(standard input):2: not found: Dallas, OK"), std::string::npos) << run.err;
  // A pipe, too.
  const CliRun piped = RunCli("geocode " + kMissesDb + " - -", "printf 'Tulsa,OK\\n' |");
  EXPECT_EQ(piped.out, "Tulsa,OK, 36.100,-95.900\r\n");
}

} // namespace
} // namespace zetrovan
