// Tests of the database tools: line verdicts, state boxes, the check, the GeoNames import, the comparison.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dbtools/dbcheck.h"
#include "dbtools/dbdiff.h"
#include "dbtools/geonames.h"
#include "dbtools/linecheck.h"
#include "dbtools/statebounds.h"
#include "model/distance.h"
#include "support/expectfileerror.h"
#include "support/tempdir.h"
#include "textio/fields.h"
#include "zipdb/zipdatabase.h"
#include "zipdb/zipline.h"

namespace zetrovan {
namespace {

using testing::ReadAll;
using testing::TempDir;

const std::string kData = ZETROVAN_TEST_DATA;

class NoProgress : public ProgressSink {
public:
  void Report(int) override {}
};

/// A load of `path` with the members of each entry, and their numbers.
struct Loaded {
  ZipDatabase database{KeyOrder("en_US")};
  const CityIndex &index = database.Index();
  std::vector<std::size_t> sizes;
};

void LoadFile(const std::filesystem::path &path, Loaded &loaded) {
  LineReader file(path);
  NoProgress progress;
  LoadOptions options;
  options.WantMembers = true;
  options.Threads = 2; // the result is that of every thread count
  loaded.database = LoadZipDatabase(file, loaded.database.Order(), progress, options);
  for (std::size_t e = 0; e < loaded.index.size(); ++e)
    loaded.sizes.push_back(loaded.database.Details().MembersOf(e).size());
}

DatabaseCheck CheckFile(const std::filesystem::path &path, const CheckOptions &options = {}) {
  Loaded loaded;
  LoadFile(path, loaded);
  LineReader file(path);
  return CheckDatabase(file, loaded.index, loaded.sizes, options);
}

std::string ZipLine(const std::string &zip, const std::string &lat, const std::string &lon, const std::string &city,
                    const std::string &state = "TX") {
  return "\"" + zip + "\",\"" + lat + "\",\"" + lon + "\",\"" + city + "\",\"" + state + "\",\"X\",\"STANDARD\"\r\n";
}

TEST(CheckZipFields, GivesTheFirstTestThatFailsAndAgreesWithTheLoader) {
  struct Case {
    const char *line;
    LineVerdict verdict;
  } const cases[] = {
      {R"("1","40.5","-73.25","HOLTSVILLE","NY","X","STANDARD")", LineVerdict::kAccepted},
      {R"("1"," 40.5","-73.25","HOLTSVILLE","NY","X","STANDARD","more")", LineVerdict::kAccepted},
      {R"("","."," 1e1","A","B","","STANDARD")", LineVerdict::kAccepted},
      {R"("1","40.5","-73.25","HOLTSVILLE","NY","STANDARD")", LineVerdict::kFields},
      {R"("1","40.5",,"-73.25","HOLTSVILLE","NY","X","STANDARD")", LineVerdict::kAccepted}, // unquoted empty: no field
      {R"("1","40.5","-73.25",,"NY","X","STANDARD")", LineVerdict::kFields},
      {R"("1","x","y","","","X","standard")", LineVerdict::kType},
      {R"("1","x","y","","","X","STANDARD ")", LineVerdict::kType},
      {R"("1","x","y","","","X","STANDARD")", LineVerdict::kEmptyCity},
      {R"("1","x","y","A","","X","STANDARD")", LineVerdict::kEmptyState},
      {R"("1","x","y","A","B","X","STANDARD")", LineVerdict::kLatitude},
      {R"("1","40.5 ","y","A","B","X","STANDARD")", LineVerdict::kLatitude},
      {R"("1","40.5","y","A","B","X","STANDARD")", LineVerdict::kLongitude},
      {R"("1","40.5","1e99999","A","B","X","STANDARD")", LineVerdict::kLongitude},
  };
  std::vector<std::string_view> views;
  FieldList fields;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    SplitFieldViews(c.line, views);
    long double lat = 0, lon = 0;
    EXPECT_EQ(CheckZipFields(views, lat, lon), c.verdict);
    TZipObj record;
    const bool accepted = ParseZipRecord(c.line, fields, record);
    EXPECT_EQ(accepted, c.verdict == LineVerdict::kAccepted);
    if (accepted) {
      EXPECT_EQ(lat, record.Lat);
      EXPECT_EQ(lon, record.Long);
    }
  }
  for (std::size_t r = 0; r < kRejections.size(); ++r)
    EXPECT_EQ(RejectionRow(kRejections[r]), r);
  EXPECT_EQ(RejectionRow(LineVerdict::kAccepted), kRejections.size());
}

TEST(CoordinateDecimals, CountsTheDecimalsTheNumberIsWrittenWith) {
  struct Case {
    const char *field;
    int decimals;
  } const cases[] = {
      {"40", 0},     {"40.", 0},    {"40.8", 1},    {"-73.95", 2}, {"  40.813078", 6}, {".5", 1},           {".", 0},
      {"4.08E1", 1}, {"408e-1", 1}, {"4.08E+2", 0}, {"4.08E2", 0}, {"40.8e-3", 4},     {"1e-99999", 99999},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(CoordinateDecimals(c.field), c.decimals);
  }
}

TEST(StateBoxes, AreWellFormedAndTellPointsInFromPointsOut) {
  for (const StateBox &box : StateBoxes()) {
    SCOPED_TRACE(std::string(box.StateId));
    EXPECT_LT(box.South, box.North);
    EXPECT_EQ(FindStateBox(box.StateId), &box);
  }
  EXPECT_EQ(StateBoxes().size(), 56u); // 50 states, DC and five territories
  EXPECT_EQ(FindStateBox("AE"), nullptr);
  EXPECT_EQ(FindStateBox("ny"), nullptr);
  EXPECT_EQ(FindStateBox(""), nullptr);

  struct Case {
    const char *state;
    long double lat, lon;
    bool inside;
  } const cases[] = {
      {"NY", 40.813078L, -73.046388L, true},
      {"NY", 40.813078L, 73.046388L, false}, // the sign flipped
      {"NY", 0, 0, false},
      {"TX", 32.787L, -96.799L, true},
      {"TX", 40.7L, -74.0L, false},
      {"DC", 38.94L, -77.46L, false}, // Dulles, in Virginia
      {"DC", 38.899101L, -77.028999L, true},
      {"AK", 51.88L, -176.658L, true}, // Adak
      {"AK", 52.94L, 173.2L, true},
      {"AK", 60.0L, 0.0L, false}, // Attu, across 180°
      {"AK", 60.0L, 160.0L, false},
      {"GU", 13.47L, 144.75L, true},
      {"GU", 13.47L, -144.75L, false},
      {"AS", -14.3L, -170.7L, true},
      {"ME", 47.46L + 0.09L, -68.0L, true}, // within the margin
      {"ME", 47.46L + 0.11L, -68.0L, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.state) + " " + std::to_string(static_cast<double>(c.lat)) + "," +
                 std::to_string(static_cast<double>(c.lon)));
    const StateBox *box = FindStateBox(c.state);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(InStateBox(*box, c.lat, c.lon), c.inside);
  }
}

/// The fixture's findings, as the check must give them in reading order.
TEST(CheckDatabase, CountsEveryReasonAndFindsEveryKindOfSuspiciousPoint) {
  const DatabaseCheck check = CheckFile(kData + "/check-db.csv", {3, 50});
  EXPECT_EQ(check.Lines, 22u);
  EXPECT_EQ(check.Accepted, 15u);
  EXPECT_EQ(check.Rejected, (std::array<std::size_t, 6>{1, 2, 1, 1, 1, 1}));
  EXPECT_EQ(check.RejectedLines(), 7u);
  EXPECT_EQ(check.Cities, 8u);
  EXPECT_EQ(check.States, 7u); // NY, DC, FL, AK, AS, GU, AE: CA has no accepted line
  EXPECT_EQ(check.FindingCounts, (std::array<std::size_t, 5>{2, 1, 3, 1, 1}));

  struct Expected {
    std::size_t line;
    FindingKind kind;
    const char *zip;
  } const expected[] = {
      {3, FindingKind::kWrongSignLongitude, "10200"}, {4, FindingKind::kFewDecimals, "10002"},
      {11, FindingKind::kSharedPoint, "20047"},       {12, FindingKind::kSharedPoint, "20076"},
      {13, FindingKind::kOutsideStateBox, "20041"},   {14, FindingKind::kSharedPoint, "20233"},
      {18, FindingKind::kFarFromCityMean, "32899"},   {22, FindingKind::kWrongSignLongitude, "09001"},
  };
  ASSERT_EQ(check.Findings.size(), std::size(expected));
  for (std::size_t i = 0; i < check.Findings.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(check.Findings[i].Line, expected[i].line);
    EXPECT_EQ(check.Findings[i].Kind, expected[i].kind);
    EXPECT_EQ(check.Findings[i].Zip, expected[i].zip);
  }
  const Finding &shared = check.Findings[2];
  EXPECT_EQ(shared.SharedZips, 3u);
  EXPECT_EQ(shared.City, "WASHINGTON");
  EXPECT_EQ(shared.StateId, "DC");
  EXPECT_EQ(shared.Lat, 38.899101);
  EXPECT_EQ(shared.Long, -77.028999);
  EXPECT_EQ(check.Findings[1].Decimals, 1);
  // The far zip code against the mean of the four of ORLANDO, computed here.
  const long double lat = (28.538L + 28.540L + 28.536L + 28.000L) / 4;
  const long double lon = (-81.379L - 81.380L - 81.378L - 80.600L) / 4;
  EXPECT_NEAR(check.Findings[6].DistanceKm, static_cast<double>(GreatCircleDistanceKm(28.0L, -80.6L, lat, lon)), 1e-6);
  EXPECT_NEAR(check.Findings[6].DistanceKm, 72.7, 0.1);
}

TEST(CheckDatabase, TheLimitsDecideWhatIsSuspect) {
  struct Case {
    CheckOptions options;
    std::size_t shared, far;
  } const cases[] = {
      {{3, 50}, 3, 1},   {{4, 50}, 0, 1}, // the point has three zip codes
      {{1, 1e6}, 15, 0},                  // every point is "shared" by at least one
      {{10, 72}, 0, 1},  {{10, 73}, 0, 0},
      {{10, 20}, 0, 5}, // 20041 of WASHINGTON, 28 km; all of ORLANDO, 24 km and more
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.options.SharedPointZips) + " " +
                 std::to_string(static_cast<double>(c.options.OutlierKm)));
    const DatabaseCheck check = CheckFile(kData + "/check-db.csv", c.options);
    EXPECT_EQ(check.FindingCounts[2], c.shared);
    EXPECT_EQ(check.FindingCounts[3], c.far);
  }
}

TEST(CheckDatabase, MeasuresEachZipCodeFromTheEntryItWasAveragedInto) {
  // Case variants read A, B, A give three entries, the two of "Dallas" 300 km
  // apart; each line is its own entry's mean, so nothing is far.
  TempDir dir;
  const auto path =
      dir.Write("db.csv", ZipLine("1", "32.78", "-96.80", "Dallas") + ZipLine("2", "31.00", "-97.00", "DALLAS") +
                              ZipLine("3", "30.27", "-97.74", "Dallas") + ZipLine("4", "30.28", "-97.75", "Dallas"));
  Loaded loaded;
  LoadFile(path, loaded);
  ASSERT_EQ(loaded.index.size(), 3u);
  ASSERT_EQ(loaded.sizes, (std::vector<std::size_t>{2, 1, 1}));
  LineReader file(path);
  const DatabaseCheck check = CheckDatabase(file, loaded.index, loaded.sizes, {10, 5});
  EXPECT_EQ(check.FindingCounts[3], 0u);
  EXPECT_EQ(check.Cities, 3u);

  // Sizes that are not one per entry are the caller's mistake.
  LineReader short_(path);
  EXPECT_THROW(CheckDatabase(short_, loaded.index, std::vector<std::size_t>{2, 1}, {}), std::logic_error);
}

TEST(CheckDatabase, SaysWhenTheFileChangedBetweenItsReadings) {
  TempDir dir;
  const std::string dallas = ZipLine("1", "32.78", "-96.80", "Dallas");
  const std::string austin = ZipLine("2", "30.27", "-97.74", "Austin");
  const auto path = dir.Write("db.csv", dallas + austin + austin);
  Loaded loaded;
  LoadFile(path, loaded);
  const struct {
    const char *name;
    std::string now;
  } cases[] = {
      {"a city gone", austin + austin},
      {"a line more", dallas + austin + austin + austin},
      {"a line less", dallas + austin},
      {"a city more", dallas + austin + austin + ZipLine("3", "29.42", "-98.49", "San Antonio")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    LineReader file(dir.Write("db.csv", c.now));
    EXPECT_FILE_ERROR(CheckDatabase(file, loaded.index, loaded.sizes, {}), "the file changed while it was read");
  }
}

TEST(CheckDatabase, AnEmptyFileHasNothingToReport) {
  TempDir dir;
  const DatabaseCheck check = CheckFile(dir.Write("db.csv", ""));
  EXPECT_EQ(check, DatabaseCheck{});
}

TEST(CountOutliers, CountsTheMembersFartherThanTheLimit) {
  Loaded loaded;
  LoadFile(kData + "/check-db.csv", loaded);
  std::vector<std::size_t> outliers;
  for (std::size_t e = 0; e < loaded.index.size(); ++e)
    outliers.push_back(CountOutliers(loaded.database.Details().MembersOf(e), loaded.index[e].Record, 50));
  // ADAK, APO, HAGATNA, MANHATTAN, NEW YORK, ORLANDO, PAGO PAGO, WASHINGTON
  EXPECT_EQ(outliers, (std::vector<std::size_t>{0, 0, 0, 0, 0, 1, 0, 0}));
  const ZipLocation nowhere[] = {{std::numeric_limits<long double>::infinity(), 0}};
  EXPECT_EQ(CountOutliers(nowhere, TCityObj{}, 1e9L), 1u);
  EXPECT_EQ(CountOutliers({}, TCityObj{}, 0), 0u);
}

TEST(ParseGeoNamesRow, TakesTheKeptFieldsOrSaysWhyNot) {
  struct Case {
    std::string line;
    std::string reason;
  } const cases[] = {
      {"US\t99553\tAkutan\tAlaska\tAK\tAleutians East\t013\t\t\t54.143\t-165.7854\t1", ""},
      {"US\t09001\tAPO AE\t\tAE\t\t\t\t\t50.1\t8.6\t", ""},
      {"US\t83814\tCoeur d'Alene\tIdaho\tID\tKootenai, County\t055\t\t\t47.6777\t-116.7805\t4", ""},
      {"US\t99553\tAkutan\tAlaska\tAK\tAleutians East\t013\t\t\t54.143\t-165.7854", "11 fields, not 12"},
      {"US\t99553\tAkutan\tAlaska\tAK\tAleutians East\t013\t\t\t54.143\t-165.7854\t1\t", "more than 12 fields, not 12"},
      {"", "1 fields, not 12"},
      {"US\t\tAkutan\tAlaska\tAK\t\t\t\t\t54.143\t-165.7854\t1", "no postal code"},
      {"US\t99553\t\tAlaska\tAK\t\t\t\t\t54.143\t-165.7854\t1", "no place name"},
      {"US\t99553\tAkutan\tAlaska\t\t\t\t\t\t54.143\t-165.7854\t1", "no state code"},
      {"US\t99553\tAkutan\tAlaska\tAK\t\t\t\t\t\t-165.7854\t1", "latitude is not a number"},
      {"US\t99553\tAkutan\tAlaska\tAK\t\t\t\t\t54.143 \t-165.7854\t1", "latitude is not a number"},
      {"US\t99553\tAkutan\tAlaska\tAK\t\t\t\t\t54.143\t-165,7854\t1", "longitude is not a number"},
      {"US\t99553\tThe \"Rock\"\tAlaska\tAK\t\t\t\t\t54.143\t-165.7854\t1", "a double quote or NUL in a field"},
      {std::string("US\t99553\tAkutan\tAlaska\tAK\tA\0B\t\t\t\t54.143\t-165.7854\t1",
                   sizeof("US\t99553\tAkutan\tAlaska\tAK\tA\0B\t\t\t\t54.143\t-165.7854\t1") - 1),
       "a double quote or NUL in a field"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    GeoNamesRow row;
    EXPECT_EQ(ParseGeoNamesRow(c.line, row), c.reason);
    if (!c.reason.empty())
      continue;
    // What the loader reads back from the database line is the row itself.
    FieldList fields;
    TZipObj record;
    const std::string line = ZipDatabaseLine(row);
    const bool military = row.StateCode == "AE";
    EXPECT_EQ(ParseZipRecord(line, fields, record), !military) << line;
    ASSERT_EQ(fields.size(), 7u);
    EXPECT_EQ(fields[0], row.PostalCode);
    EXPECT_EQ(fields[3], row.PlaceName);
    EXPECT_EQ(fields[4], row.StateCode);
    EXPECT_EQ(fields[5], row.County);
    EXPECT_EQ(fields[6], military ? "MILITARY" : "STANDARD");
  }
}

TEST(GeoNamesZipType, MilitaryStatesOnly) {
  for (const char *state : {"AA", "AE", "AP"})
    EXPECT_EQ(GeoNamesZipType(state), "MILITARY") << state;
  for (const char *state : {"NY", "ae", "AEX", "", "PR"})
    EXPECT_EQ(GeoNamesZipType(state), "STANDARD") << state;
}

TEST(ImportGeoNames, WritesTheDatabaseAndReportsBadRowsByLine) {
  LineReader file(kData + "/geonames-US.txt");
  std::string written;
  std::vector<std::pair<std::size_t, std::string>> skipped;
  const GeoNamesImport import = ImportGeoNames(
      file, [&](std::string_view bytes) { written += bytes; },
      [&](std::size_t line, const std::string &reason) { skipped.emplace_back(line, reason); });
  EXPECT_EQ(written, ReadAll(kData + "/geonames-US.zipcodes.csv"));
  EXPECT_EQ(import.Rows, 12u);
  EXPECT_EQ(import.Written, 9u);
  EXPECT_EQ(import.Skipped, 3u);
  const std::vector<std::pair<std::size_t, std::string>> expected = {
      {5, "10 fields, not 12"}, {8, "latitude is not a number"}, {11, "no state code"}};
  EXPECT_EQ(skipped, expected);
}

/// The index of a database given as its lines.
CityIndex IndexOf(const std::string &bytes) {
  TempDir dir;
  Loaded loaded;
  LoadFile(dir.Write("db.csv", bytes), loaded);
  return std::move(loaded.index);
}

TEST(DiffCities, ListsAddedRemovedAndMovedCities) {
  const CityIndex old =
      IndexOf(ZipLine("1", "32.78", "-96.80", "DALLAS") + ZipLine("2", "30.27", "-97.74", "AUSTIN") +
              ZipLine("3", "29.76", "-95.37", "HOUSTON") + ZipLine("4", "31.00", "-100.00", "GONE") +
              ZipLine("5", "33.00", "-97.00", "STILL") + ZipLine("6", "35.00", "-101.00", "AMARILLO"));
  const CityIndex current =
      IndexOf(ZipLine("1", "32.78", "-96.80", "DALLAS") + ZipLine("7", "32.88", "-96.80", "DALLAS") +   // 5.6 km north
              ZipLine("2", "30.27", "-97.74", "AUSTIN") + ZipLine("8", "30.27", "-97.75", "AUSTIN") +   // 0.48 km
              ZipLine("3", "29.76", "-95.37", "HOUSTON") + ZipLine("9", "30.76", "-95.37", "HOUSTON") + // 55.6 km
              ZipLine("10", "26.20", "-98.23", "NEW") + ZipLine("5", "33.00", "-97.00", "STILL") +
              ZipLine("6", "35.00", "-101.00", "Amarillo"));
  const std::vector<CityDifference> differences = DiffCities(old, current, 1);
  std::vector<std::pair<CityChange, std::string>> got;
  for (const CityDifference &difference : differences)
    got.emplace_back(difference.Change, difference.Key.substr(0, difference.Key.find(' ')));
  const std::vector<std::pair<CityChange, std::string>> expected = {
      {CityChange::kAdded, "Amarillo"}, {CityChange::kAdded, "NEW"},     {CityChange::kRemoved, "AMARILLO"},
      {CityChange::kRemoved, "GONE"},   {CityChange::kMoved, "HOUSTON"}, {CityChange::kMoved, "DALLAS"}};
  EXPECT_EQ(got, expected);
  EXPECT_NEAR(static_cast<double>(differences[4].DistanceKm), 55.6, 0.1);
  EXPECT_NEAR(static_cast<double>(differences[5].DistanceKm), 5.6, 0.1);
  EXPECT_EQ(differences[0].New.City, "Amarillo");
  EXPECT_EQ(differences[2].Old.City, "AMARILLO");
  EXPECT_EQ(differences[4].Old.Lat, 29.76L);
  EXPECT_EQ(differences[4].New.Lat, (29.76L + 30.76L) / 2);

  // A larger limit leaves only the farther move; one database against itself has no differences.
  EXPECT_EQ(DiffCities(old, current, 10).size(), 5u);
  EXPECT_TRUE(DiffCities(current, current, 0).empty());
}

TEST(DiffCities, MatchesRepeatedKeysInTheirOrder) {
  // "Dallas" has two entries (read A, B, A); the new file drops the last line read.
  const std::string a1 = ZipLine("1", "32.78", "-96.80", "Dallas");
  const std::string b = ZipLine("2", "31.00", "-97.00", "DALLAS");
  const std::string a2 = ZipLine("3", "30.27", "-97.74", "Dallas");
  const CityIndex old = IndexOf(a1 + b + a2);
  const CityIndex current = IndexOf(a1 + b);
  ASSERT_EQ(old.size(), 3u);
  ASSERT_EQ(current.size(), 2u);
  const std::vector<CityDifference> differences = DiffCities(old, current, 1);
  // The first "Dallas" of the new (line 1) is matched with the first of the
  // old (line 3, read last), 300 km apart; the old line 1 is then left over.
  ASSERT_EQ(differences.size(), 2u);
  EXPECT_EQ(differences[0].Change, CityChange::kRemoved);
  EXPECT_EQ(differences[0].Old.Lat, 32.78L);
  EXPECT_EQ(differences[1].Change, CityChange::kMoved);
  EXPECT_GT(differences[1].DistanceKm, 250);
}

} // namespace
} // namespace zetrovan
