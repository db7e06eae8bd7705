// Tests of the database tools: line verdicts, state boxes, the check, the GeoNames import, the comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "dbtools/dbcheck.h"
#include "dbtools/dbdiff.h"
#include "dbtools/geonames.h"
#include "dbtools/linecheck.h"
#include "dbtools/statebounds.h"
#include "model/distance.h"
#include "support/expectfileerror.h"
#include "support/tempdir.h"
#include "textio/fields.h"
#include "textio/fileerror.h"
#include "textio/linereader.h"
#include "zipdb/number.h"
#include "zipdb/zipdatabase.h"
#include "zipdb/zipline.h"

#include <unistd.h>

namespace zetrovan {
namespace {

using testing::ReadAll;
using testing::TempDir;

// Runs the database tools on small files, from this data directory or a temporary one, and
// compares their verdicts, counts and findings with worked-out values. The check and the
// comparison build on the real loader: a file is loaded into an index of city means, and that
// index goes to the tool under test. The check then reads the same file a second time, so its
// index and entry sizes must come from that very file. The line, box and GeoNames tests call their
// functions directly on table rows.
const std::string kData = ZETROVAN_TEST_DATA;

// The loader requires a sink for its progress; this one drops the reports.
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

/// The counts of a check and its findings in the order they came.
struct Checked {
  DatabaseCheck counts;
  std::vector<Finding> findings;
  bool countedFirst = false; ///< The counts came before every finding.
};

/// The bytes of `path` through a pipe, which the load reads in batches
/// instead of pieces at offsets.
class PipedFile {
public:
  explicit PipedFile(const std::filesystem::path &path) : bytes_(ReadAll(path)) {
    int ends[2];
    if (::pipe(ends) != 0)
      throw std::runtime_error("no pipe");
    read_ = ends[0];
    writer_ = std::thread([this, end = ends[1]] {
      for (std::size_t done = 0; done < bytes_.size();) {
        const ssize_t written = ::write(end, bytes_.data() + done, bytes_.size() - done);
        if (written <= 0)
          break;
        done += static_cast<std::size_t>(written);
      }
      ::close(end);
    });
  }
  // A load stops reading at a Ctrl-Z that ends the text: the rest is read
  // here, so that the writer never writes to a pipe without a reader, which
  // would end the test with SIGPIPE.
  ~PipedFile() {
    char rest[1 << 16];
    for (ssize_t got = 1; got > 0 || (got < 0 && errno == EINTR);)
      got = ::read(read_, rest, sizeof rest);
    ::close(read_);
    writer_.join();
  }
  PipedFile(const PipedFile &) = delete;
  PipedFile &operator=(const PipedFile &) = delete;
  int descriptor() const { return read_; }

private:
  std::string bytes_;
  int read_ = -1;
  std::thread writer_;
};

/// One way to run a load and its check: threads, chunk bytes, and whether
/// the file comes through a pipe.
struct Way {
  unsigned threads;
  std::size_t chunkBytes;
  bool piped;
};

Checked CheckOneWay(const std::filesystem::path &path, const CheckOptions &options, const Way &way) {
  Checked checked;
  LoadOptions load;
  load.Threads = way.threads;
  load.ChunkBytes = way.chunkBytes;
  CheckOptions check = options;
  check.Threads = way.threads;
  bool counted = false;
  checked.countedFirst = true;
  const auto run = [&](LineReader &file) {
    checked.counts = CheckDatabase(
        file, KeyOrder("en_US"), check, load, [&](const DatabaseCheck &) { counted = true; },
        [&](const Finding &finding) {
          checked.countedFirst = checked.countedFirst && counted;
          checked.findings.push_back(finding);
        });
  };
  if (way.piped) {
    PipedFile piped(path);
    LineReader file(piped.descriptor(), path);
    run(file);
  } else {
    LineReader file(path);
    run(file);
  }
  return checked;
}

/// The check of `path` on one and several threads, from the file in pieces
/// of the default size and of a few lines, and through a pipe in chunks of
/// both sizes: every way gives the same counts and findings.
Checked CheckFile(const std::filesystem::path &path, const CheckOptions &options = {}) {
  const Way ways[] = {{1, 0, false}, {2, 0, false}, {3, 64, false}, {1, 64, true}, {4, 0, true}, {3, 200, true}};
  const Checked first = CheckOneWay(path, options, ways[0]);
  for (const Way &way : ways) {
    SCOPED_TRACE(std::to_string(way.threads) + " threads, chunks of " + std::to_string(way.chunkBytes) +
                 (way.piped ? ", piped" : ""));
    const Checked again = CheckOneWay(path, options, way);
    EXPECT_EQ(again.counts, first.counts);
    EXPECT_EQ(again.findings, first.findings);
    EXPECT_TRUE(again.countedFirst);
  }
  return first;
}

std::string ZipLine(const std::string &zip, const std::string &lat, const std::string &lon, const std::string &city,
                    const std::string &state = "TX") {
  // Nothing is escaped, so the arguments must not contain double quotes. The seven fields and the
  // type STANDARD make a line that the loader accepts if the city, the state and the numbers are
  // good.
  return "\"" + zip + "\",\"" + lat + "\",\"" + lon + "\",\"" + city + "\",\"" + state + "\",\"X\",\"STANDARD\"\r\n";
}

TEST(JudgeZipFields, GivesTheFirstTestThatFailsAndAgreesWithTheLoader) {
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
      {R"("1","40.5","-73.25","HOLTSVILLE","NY","X","PO BOX")", LineVerdict::kType},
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
    EXPECT_EQ(JudgeZipFields(views, lat, lon), c.verdict);
    // Without the type test, a type rejection is the next test's verdict or none.
    long double anyLat = 0, anyLon = 0;
    const LineVerdict untyped = JudgeZipFields(views, anyLat, anyLon, false);
    if (c.verdict == LineVerdict::kType)
      EXPECT_NE(untyped, LineVerdict::kType);
    else
      EXPECT_EQ(untyped, c.verdict);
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
  // The result is the digits after the point less the exponent: "4.08E1" gives 2 - 1 = 1,
  // "40.8e-3" gives 1 + 3 = 4. It is taken from the text, so "1e-99999" gives 99999 although the
  // value is too small for a long double.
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
    const std::span<const StateBox> boxes = FindStateBoxes(box.StateId);
    EXPECT_TRUE(boxes.data() <= &box && &box < boxes.data() + boxes.size());
  }
  // 50 states, DC, six territories and three freely associated states.
  std::vector<std::string_view> ids;
  for (const StateBox &box : StateBoxes())
    if (ids.empty() || ids.back() != box.StateId)
      ids.push_back(box.StateId);
  EXPECT_EQ(ids.size(), 60u);
  EXPECT_EQ(FindStateBoxes("HI").size(), 2u); // the islands, and Wake Island
  EXPECT_TRUE(FindStateBoxes("AE").empty());
  EXPECT_TRUE(FindStateBoxes("ny").empty());
  EXPECT_TRUE(FindStateBoxes("").empty());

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
      {"AS", -11.05L, -171.08L, true}, // Swains Island
      {"AS", 14.3L, -170.7L, false},
      // East of 180°, as GeoNames gives them.
      {"HI", 19.2836L, 166.6419L, true}, // Wake Island
      {"HI", 30.0L, 166.6419L, false},
      {"HI", 21.31L, -157.86L, true}, // Honolulu
      {"MH", 7.1128L, 171.237L, true},
      {"MH", 8.786L, 167.7365L, true}, // Ebeye
      {"FM", 6.92L, 158.16L, true},    // Pohnpei
      {"PW", 7.34L, 134.48L, true},
      {"MP", 15.18L, 145.75L, true},
      {"UM", 28.21L, -177.38L, true}, // Midway
      {"UM", 19.2836L, 166.6419L, true},
      {"ME", 47.46L + 0.09L, -68.0L, true}, // within the margin
      {"ME", 47.46L + 0.11L, -68.0L, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.state) + " " + std::to_string(static_cast<double>(c.lat)) + "," +
                 std::to_string(static_cast<double>(c.lon)));
    EXPECT_EQ(InStateBoxes(FindStateBoxes(c.state), c.lat, c.lon), c.inside);
  }
}

constexpr std::size_t Kind(FindingKind kind) { return static_cast<std::size_t>(kind); }

/// The fixture's findings, as the check must give them in reading order.
TEST(CheckDatabase, CountsEveryReasonAndFindsEveryKindOfSuspiciousPoint) {
  const Checked checked = CheckFile(kData + "/check-db.csv", {3, 50});
  const DatabaseCheck &check = checked.counts;
  EXPECT_EQ(check.Lines, 26u);
  EXPECT_EQ(check.Accepted, 19u);
  EXPECT_EQ(check.Rejected, (std::array<std::size_t, 6>{1, 2, 1, 1, 1, 1}));
  EXPECT_EQ(check.RejectedLines(), 7u);
  EXPECT_EQ(check.Cities, 12u);
  EXPECT_EQ(check.States, 11u); // NY, DC, FL, AK, AS, GU, AE, HI, MH, IL, TX: CA has no accepted line
  EXPECT_FALSE(check.TrimsZeros);
  EXPECT_EQ(check.FindingCounts, (std::array<std::size_t, 7>{1, 1, 2, 1, 3, 1, 1}));
  EXPECT_EQ(check.Findings(), 10u);
  EXPECT_TRUE(checked.countedFirst);

  struct Expected {
    std::size_t line;
    FindingKind kind;
    const char *zip;
  } const expected[] = {
      {3, FindingKind::kWrongSignLongitude, "10200"}, {4, FindingKind::kFewDecimals, "10002"},
      {11, FindingKind::kSharedPoint, "20047"},       {12, FindingKind::kSharedPoint, "20076"},
      {13, FindingKind::kOutsideStateBox, "20041"},   {14, FindingKind::kSharedPoint, "20233"},
      {18, FindingKind::kFarFromCityMean, "32899"},   {22, FindingKind::kWrongSignLongitude, "09001"},
      {25, FindingKind::kAtZeroZero, "60418"},        {26, FindingKind::kImpossible, "99999"},
  };
  const std::vector<Finding> &findings = checked.findings;
  ASSERT_EQ(findings.size(), std::size(expected));
  for (std::size_t i = 0; i < findings.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(findings[i].Line, expected[i].line);
    EXPECT_EQ(findings[i].Kind, expected[i].kind);
    EXPECT_EQ(findings[i].Zip, expected[i].zip);
  }
  const Finding &shared = findings[2];
  EXPECT_EQ(shared.SharedZips, 3u);
  EXPECT_EQ(shared.City, "WASHINGTON");
  EXPECT_EQ(shared.StateId, "DC");
  EXPECT_EQ(shared.Lat, 38.899101);
  EXPECT_EQ(shared.Long, -77.028999);
  EXPECT_EQ(findings[1].Decimals, 1);
  // The far zip code against the mean of the four of ORLANDO, computed here.
  const long double lat = (28.538L + 28.540L + 28.536L + 28.000L) / 4;
  const long double lon = (-81.379L - 81.380L - 81.378L - 80.600L) / 4;
  EXPECT_NEAR(findings[6].DistanceKm, static_cast<double>(GreatCircleDistanceKm(28.0L, -80.6L, lat, lon)), 1e-6);
  EXPECT_NEAR(findings[6].DistanceKm, 72.7, 0.1);
  EXPECT_EQ(findings[9].Lat, 95.0);
}

TEST(CheckDatabase, TheLimitsDecideWhatIsSuspect) {
  struct Case {
    CheckOptions options;
    std::size_t shared, far;
  } const cases[] = {
      {{3, 50}, 3, 1},   {{4, 50}, 0, 1}, // the point has three zip codes
      {{1, 1e6}, 19, 0},                  // every point is "shared" by at least one
      {{10, 72}, 0, 1},  {{10, 73}, 0, 0},
      {{10, 20}, 0, 5}, // 20041 of WASHINGTON, 28 km; all of ORLANDO, 24 km and more
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.options.SharedPointZips) + " " +
                 std::to_string(static_cast<double>(c.options.OutlierKm)));
    const Checked checked = CheckFile(kData + "/check-db.csv", c.options);
    EXPECT_EQ(checked.counts.FindingCounts[Kind(FindingKind::kSharedPoint)], c.shared);
    EXPECT_EQ(checked.counts.FindingCounts[Kind(FindingKind::kFarFromCityMean)], c.far);
  }
}

TEST(CheckDatabase, JudgesPointsThatNoPlaceHasAndTheFilesOwnPrecision) {
  struct Case {
    const char *name;
    std::string lines;
    std::vector<FindingKind> kinds; // of the findings, in their order
    bool trims;
  } const cases[] = {
      // Kept trailing zeros make a short coordinate stand out; trimmed ones say nothing.
      {"keeps zeros",
       ZipLine("1", "32.780", "-96.800", "A") + ZipLine("2", "32.7", "-96.81", "A"),
       {FindingKind::kFewDecimals},
       false},
      {"trims zeros", ZipLine("1", "32.78", "-96.8", "A") + ZipLine("2", "32.7", "-96.81", "A"), {}, true},
      {"integers", ZipLine("1", "33", "-97", "A"), {}, true},
      // No place lies beyond the poles or the date line, or nowhere at all.
      {"beyond",
       ZipLine("1", "95.000", "-96.800", "A") + ZipLine("2", "32.780", "-200.000", "B"),
       {FindingKind::kImpossible, FindingKind::kImpossible},
       false},
      {"on the poles and the date line, and a hair beyond",
       ZipLine("1", "90.000", "-96.800", "A") + ZipLine("2", "-90", "180.000", "B") +
           ZipLine("3", "90.0000001", "-96.8", "C") + ZipLine("4", "32.780", "-180.0000001", "D"),
       {FindingKind::kOutsideStateBox, FindingKind::kOutsideStateBox, FindingKind::kFewDecimals,
        FindingKind::kImpossible, FindingKind::kFewDecimals, FindingKind::kImpossible},
       false},
      {"infinite",
       ZipLine("1", "1e4000", "-96.800", "A") + ZipLine("2", "32.780", "-96.800", "B"),
       {FindingKind::kImpossible, FindingKind::kFewDecimals},
       false},
      {"at 0,0",
       ZipLine("1", "0", "0", "A") + ZipLine("2", "-0.000", "0.000", "B"),
       {FindingKind::kAtZeroZero, FindingKind::kFewDecimals, FindingKind::kAtZeroZero},
       false},
      // Places east of 180° where their states lie.
      {"east of 180",
       ZipLine("1", "19.2836", "166.6419", "Wake Island", "HI") + ZipLine("2", "7.1128", "171.237", "Majuro", "MH") +
           ZipLine("3", "6.92", "158.16", "Pohnpei", "FM") + ZipLine("4", "7.34", "134.48", "Koror", "PW") +
           ZipLine("5", "13.47", "144.75", "Hagatna", "GU") + ZipLine("6", "15.18", "145.75", "Saipan", "MP") +
           ZipLine("7", "-14.2781", "-170.7025", "Pago Pago", "AS"),
       {},
       true},
      {"north of Wake Island",
       ZipLine("1", "30.01", "166.6419", "Wake Island", "HI"),
       {FindingKind::kOutsideStateBox},
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Checked checked = CheckFile(dir.Write("db.csv", c.lines));
    std::vector<FindingKind> kinds;
    for (const Finding &finding : checked.findings)
      kinds.push_back(finding.Kind);
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_EQ(checked.counts.TrimsZeros, c.trims);
    EXPECT_EQ(checked.counts.Findings(), c.kinds.size());
  }
}

TEST(CheckDatabase, TellsPointsOnTheEdgesOfTheBoxesAsTheirValuesDo) {
  // Points on the widened edges of a few states' boxes and a hair to either
  // side, each edge with the other coordinate inside: the wrong signs and the
  // points outside are those that the values the loader sums give.
  struct Edge {
    const char *state;
    bool latitude; // the edge is one of latitude
    long double value;
    long double other;
  };
  std::vector<Edge> edges;
  const long double m = kStateBoxMarginDegrees;
  for (const char *state : {"NY", "AK", "HI", "CO", "AS"}) {
    for (const StateBox &box : FindStateBoxes(state)) {
      const long double midLat = (static_cast<long double>(box.South) + box.North) / 2;
      const long double midLong =
          box.West <= box.East ? (static_cast<long double>(box.West) + box.East) / 2 : box.West + 0.5L;
      edges.push_back({state, true, box.South - m, midLong});
      edges.push_back({state, true, box.North + m, midLong});
      edges.push_back({state, false, box.West - m, midLat});
      edges.push_back({state, false, box.East + m, midLat});
    }
  }
  const auto decimal = [](long double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*Lf", decimals, value);
    return std::string(text);
  };
  std::string text;
  std::vector<std::pair<std::string, std::string>> points; // by line
  std::vector<std::string> states;
  for (const Edge &edge : edges) {
    for (const long double step : {0.0L, 1e-7L, -1e-7L, 1e-6L, -1e-6L, 1e-3L, -1e-3L}) {
      for (const long double sign : {1.0L, -1.0L}) {
        // Seven decimals keep the numbers short digits, ten make them other numbers.
        for (const int decimals : {7, 10}) {
          std::string lat = decimal(edge.latitude ? edge.value + step : edge.other, decimals);
          std::string lon = decimal(sign * (edge.latitude ? edge.other : edge.value + step), decimals);
          text += ZipLine(std::to_string(points.size() + 1), lat, lon, "EDGE", edge.state);
          points.emplace_back(lat, lon);
          states.emplace_back(edge.state);
        }
      }
    }
  }
  TempDir dir;
  const Checked checked = CheckFile(dir.Write("db.csv", text), {1000000, 1e9L});
  std::vector<std::string> expected, found;
  for (std::size_t i = 0; i < points.size(); ++i) {
    long double lat = 0, lon = 0;
    ASSERT_TRUE(ConvertNumber(points[i].first, lat) && ConvertNumber(points[i].second, lon));
    const std::span<const StateBox> boxes = FindStateBoxes(states[i]);
    const bool inside = InStateBoxes(boxes, lat, lon);
    const std::string line = std::to_string(i + 1) + " " + points[i].first + "," + points[i].second;
    if (!inside && InStateBoxes(boxes, lat, -lon))
      expected.push_back(line + " wrong sign");
    else if (!inside)
      expected.push_back(line + " outside");
  }
  for (const Finding &finding : checked.findings) {
    const std::string line =
        std::to_string(finding.Line) + " " + points[finding.Line - 1].first + "," + points[finding.Line - 1].second;
    if (finding.Kind == FindingKind::kWrongSignLongitude)
      found.push_back(line + " wrong sign");
    else if (finding.Kind == FindingKind::kOutsideStateBox)
      found.push_back(line + " outside");
  }
  EXPECT_EQ(found, expected);
  // Both sides of the edges are met.
  EXPECT_GT(expected.size(), points.size() / 4);
  EXPECT_LT(expected.size(), points.size() * 3 / 4);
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
  const Checked checked = CheckFile(path, {10, 5});
  EXPECT_EQ(checked.counts.FindingCounts[Kind(FindingKind::kFarFromCityMean)], 0u);
  EXPECT_EQ(checked.counts.Cities, 3u);
  // Measured from one mean for all three, each line of Dallas is far.
  const Checked together = CheckFile(dir.Write("one.csv", ZipLine("1", "32.78", "-96.80", "Dallas") +
                                                              ZipLine("3", "30.27", "-97.74", "Dallas") +
                                                              ZipLine("4", "30.28", "-97.75", "Dallas")),
                                     {10, 5});
  EXPECT_EQ(together.counts.FindingCounts[Kind(FindingKind::kFarFromCityMean)], 3u);
}

TEST(CheckDatabase, CountsEveryPointSharedEnoughOnceWhateverItsSignOfZero) {
  TempDir dir;
  const auto path = dir.Write(
      "db.csv", ZipLine("1", "1.5", "-2", "A") + ZipLine("2", "1.50", "-2.0", "B") + ZipLine("3", "1.5", "-2", "A") +
                    ZipLine("4", "-0.0", "0", "C") + ZipLine("5", "0", "-0", "C") + ZipLine("6", "1e4000", "0", "D") +
                    ZipLine("7", "1e4000", "0", "E") + ZipLine("8", "nan", "0", "F") + ZipLine("9", "nan", "0", "F") +
                    // One point written as short digits, with an exponent,
                    // and with more digits than a line keeps as digits.
                    ZipLine("10", "13.75", "-3.5", "G") + ZipLine("11", "1.375e1", "-35E-1", "G") +
                    ZipLine("12", "13.7500000", "-3.50000000", "H") + ZipLine("13", "13.750", "-3.50", "H") +
                    ZipLine("14", "13.75", "-3.5000001", "H"));
  struct Case {
    std::size_t minimum;
    std::vector<std::pair<std::size_t, std::size_t>> shared; // line, zip codes on its point
  } const cases[] = {
      {1, {{1, 3}, {2, 3}, {3, 3}, {4, 2}, {5, 2}, {6, 2}, {7, 2}, {10, 4}, {11, 4}, {12, 4}, {13, 4}, {14, 1}}},
      {2, {{1, 3}, {2, 3}, {3, 3}, {4, 2}, {5, 2}, {6, 2}, {7, 2}, {10, 4}, {11, 4}, {12, 4}, {13, 4}}},
      {3, {{1, 3}, {2, 3}, {3, 3}, {10, 4}, {11, 4}, {12, 4}, {13, 4}}},
      {4, {{10, 4}, {11, 4}, {12, 4}, {13, 4}}},
      {5, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.minimum);
    CheckOptions options;
    options.SharedPointZips = c.minimum;
    const Checked checked = CheckFile(path, options);
    std::vector<std::pair<std::size_t, std::size_t>> shared;
    for (const Finding &finding : checked.findings)
      if (finding.Kind == FindingKind::kSharedPoint)
        shared.emplace_back(finding.Line, finding.SharedZips);
    EXPECT_EQ(shared, c.shared);
    EXPECT_EQ(checked.counts.FindingCounts[Kind(FindingKind::kSharedPoint)], c.shared.size());
  }
  // Each line shows its own zero.
  CheckOptions two;
  two.SharedPointZips = 2;
  const Checked checked = CheckFile(path, two);
  const auto line4 = std::find_if(checked.findings.begin(), checked.findings.end(), [](const Finding &finding) {
    return finding.Line == 4 && finding.Kind == FindingKind::kSharedPoint;
  });
  ASSERT_NE(line4, checked.findings.end());
  EXPECT_TRUE(std::signbit(line4->Lat));
  EXPECT_FALSE(std::signbit(line4->Long));
}

/// The counts of `path` that the line reader and the general rules give,
/// line by line; accepted(number, fields, lat, lon) sees each accepted line.
DatabaseCheck CountedByTheRules(const std::filesystem::path &path,
                                const std::function<void(std::size_t, const std::vector<std::string_view> &,
                                                         long double, long double)> &accepted = nullptr) {
  DatabaseCheck counted;
  LineReader reader(path);
  std::string_view line;
  std::vector<std::string_view> fields;
  while (reader.ReadLine(line)) {
    ++counted.Lines;
    SplitFieldViews(line, fields);
    long double lat = 0, lon = 0;
    const LineVerdict verdict = JudgeZipFields(fields, lat, lon);
    if (verdict != LineVerdict::kAccepted) {
      ++counted.Rejected[RejectionRow(verdict)];
      continue;
    }
    ++counted.Accepted;
    if (accepted)
      accepted(counted.Lines, fields, lat, lon);
  }
  return counted;
}

/// `text` written `times` times over.
std::string Repeated(const std::string &text, std::size_t times) {
  std::string all;
  for (std::size_t i = 0; i < times; ++i)
    all += text;
  return all;
}

TEST(CheckDatabase, CountsTheLinesAsTheLineReaderGivesThem) {
  const std::string ok = ZipLine("1", "32.78", "-96.80", "Dallas");
  const std::string bad = "\"2\",\"x\",\"-96.80\",\"Dallas\",\"TX\",\"X\",\"STANDARD\"\n";
  const std::string overlong = std::string(kMaxLineBytes + 1, 'a');
  const struct {
    const char *name;
    std::string text;
  } cases[] = {
      {"no LF at the end", ok + bad + "\"3\",\"32.78\",\"-96.80\",\"Dallas\",\"TX\",\"X\",\"STANDARD\""},
      {"empty lines and lone CRs", "\n" + ok + "\r\n\r\r\n" + ok + "\n\n"},
      {"CRs inside a line", "\"4\",\"3\r2.78\",\"-96.80\",\"Dal\rlas\",\"TX\",\"X\",\"STANDARD\"\r\n" + ok},
      {"a Ctrl-Z at the start of a line", ok + bad + "\x1a" + ok + ok},
      {"a Ctrl-Z inside a line", ok + "\"5\",\"32.78\",\"-96.80\",\"Da\x1a" + ok},
      {"a Ctrl-Z after a CR", ok + "\r\x1a" + ok},
      {"a Ctrl-Z before more text than a pipe holds", ok + bad + "\x1a" + Repeated(ok, 8000)},
      {"an overlong line", ok + overlong + "\n" + ok + bad},
      {"an overlong line with CRs",
       ok + std::string(kMaxLineBytes / 2, '\r') + std::string(kMaxLineBytes / 2 + 1, 'b') + "\n" + ok},
      {"an overlong line at the end", ok + bad + overlong},
      {"an overlong line ended by a Ctrl-Z", ok + overlong + "\x1a" + ok},
      {"a Ctrl-Z after an overlong line", ok + overlong + "\n\x1a" + ok},
      {"a line just short enough", ok + std::string(kMaxLineBytes, 'c') + "\n" + ok},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir.Write("db.csv", c.text);
    const DatabaseCheck expected = CountedByTheRules(path);
    ASSERT_GT(expected.Lines, 1u);
    const Checked checked = CheckFile(path);
    EXPECT_EQ(checked.counts.Lines, expected.Lines);
    EXPECT_EQ(checked.counts.Accepted, expected.Accepted);
    EXPECT_EQ(checked.counts.Rejected, expected.Rejected);
  }
}

TEST(CheckDatabase, JudgesEachLineByTheGeneralRulesWhereverItStands) {
  // Lines that look regular, or nearly: seven double-quoted fields. Each
  // stands once with more lines after it than the check's scans read ahead,
  // and once at the very end of the text, and the ways of CheckFile cut the
  // text into chunks of a few lines as well. Every accepted line has a
  // longitude of the wrong sign for NY, so that each shows its texts and point.
  const char *const cases[] = {
      R"("10001","40.75","73.99","NEW YORK","NY","X","STANDARD")",
      R"("10001","40.75","73.99","NEW YORK","NY","X","STANDARD")"
      "\r",
      R"("10001","40.75","73.99","NEW YORK","NY","X","MILITARY")",
      R"("10001","40.75","73.99","NEW YORK","NY","X","STANDARd")",
      R"("10001","40.75","73.99","NEW YORK","NY","X","STANDARDS")",
      R"("10001","40.75","73.99","NEW YORK","NY","X","STANDAR")",
      R"("10001","40.75","73.99","","NY","X","STANDARD")",
      R"("10001","40.75","73.99","NEW YORK","","X","STANDARD")",
      R"("10001","","73.99","NEW YORK","NY","X","STANDARD")",
      R"("10001","40.75","","NEW YORK","NY","X","STANDARD")",
      R"("10001","4O.75","73.99","NEW YORK","NY","X","STANDARD")",
      R"("10001","40.75","7.3.99","NEW YORK","NY","X","STANDARD")",
      R"("10001","-","73.99","NEW YORK","NY","X","STANDARD")",
      R"("10001","40.75","--73.99","NEW YORK","NY","X","STANDARD")",
      R"("10001","4.075E1","73.99","NEW YORK","NY","X","STANDARD")",
      R"("10001","+40.75","73.99","NEW YORK","NY","X","STANDARD")",
      R"("10001","41.","73.","NEW YORK","NY","X","STANDARD")",
      R"("10001",".75","-.99","NEW YORK","NY","X","STANDARD")",
      R"("10001","-0","-0.0","NEW YORK","NY","X","STANDARD")",
      R"("10001","40.923456789","73.99","NEW YORK","NY","X","STANDARD")",
      R"("10001","40.92345678","73.9","NEW YORK","NY","X","STANDARD")",
      R"("10001","0040.750000000000","73.99000000000000001","NEW YORK","NY","X","STANDARD")",
      R"("10001","40.75","73.99","NEW YORK","NY","X","STANDARD","MORE")",
      R"("10001","40.75","73.99","NEW YORK","NY","STANDARD")",
      R"("10001","40.75","73.99","NEW,YORK","NY","X","STANDARD")",
      R"("10001","40.75","73.99","NEW 'YORK'","NY","X","STANDARD")",
      R"("10001","40.75","73.99","NEW	YORK","NY","X","STANDARD")",
      R"( "10001","40.75","73.99","NEW YORK","NY","X","STANDARD")",
      R"("10001","40.75","73.99","NEW YORK","NY","X","STANDARD" )",
      R"("1000A","40.75","73.99","NEW YORK","NY","X","STANDARD")",
      R"("100012","40.75","73.99","NEW YORK","NY","X","STANDARD")",
      R"("","40.75","73.99","NEW YORK","NY","X","STANDARD")",
      R"("10001","40.75","73.99","NEW YORK","N","X","STANDARD")",
      R"("10001","40.75","73.99","NEW YORK ","NY","X","STANDARD")",
      R"("10001","40.75","73.99","NEW YORK, THE CITY THAT NEVER SLEEPS, AS ITS LINES SAY, ON AND ON","NY","X","STANDARD")",
      R"("10001","40.75","73.99","NEW YORK, THE CITY THAT NEVER SLEEPS, AS ITS LINES SAY, ON AND ON, LONGER THAN ONE SCAN","NY","X","STANDARD")",
  };
  const std::string after = ZipLine("10002", "40.72", "73.98", "NEW YORK", "NY") +
                            ZipLine("10003", "40.73", "73.99", "NEW YORK", "NY") +
                            ZipLine("10004", "40.70", "74.01", "NEW YORK", "NY");
  for (const bool last : {false, true}) {
    std::string text;
    for (const char *line : cases)
      text += std::string(line) + "\n" + after;
    for (const char *line : cases)
      text += last ? std::string(line) : std::string(line) + "\n" + after;
    SCOPED_TRACE(last ? "the last line of the text" : "lines after it");
    TempDir dir;
    const auto path = dir.Write("db.csv", text);
    // What the reader and the general rules give, line by line.
    DatabaseCheck expected;
    std::vector<std::string> points;
    const auto shown = [](std::size_t number, std::string_view zip, std::string_view city, std::string_view state,
                          double lat, double lon) {
      const auto decimal = [](double value) {
        char text[32];
        return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
      };
      return std::to_string(number) + " " + std::string(zip) + "|" + std::string(city) + "|" + std::string(state) +
             " " + decimal(lat) + "," + decimal(lon);
    };
    expected = CountedByTheRules(
        path, [&](std::size_t number, const std::vector<std::string_view> &fields, long double lat, long double lon) {
          // The lines whose point lies on neither side of NY's box show no wrong sign.
          if (lon > 0 && lat > 1)
            points.push_back(
                shown(number, fields[0], fields[3], fields[4], static_cast<double>(lat), static_cast<double>(lon)));
        });
    const Checked checked = CheckFile(path, {1000, 20000});
    EXPECT_EQ(checked.counts.Lines, expected.Lines);
    EXPECT_EQ(checked.counts.Accepted, expected.Accepted);
    EXPECT_EQ(checked.counts.Rejected, expected.Rejected);
    std::vector<std::string> found;
    for (const Finding &finding : checked.findings)
      if (finding.Kind == FindingKind::kWrongSignLongitude)
        found.push_back(shown(finding.Line, finding.Zip, finding.City, finding.StateId, finding.Lat, finding.Long));
    EXPECT_EQ(found, points);
    EXPECT_GT(points.size(), std::size(cases) * 3);
  }
}

TEST(CheckDatabase, NamesEachLineByItsOwnTexts) {
  // Every line has the wrong sign, so that each shows its texts; the key of
  // some gives other texts back than the line's, or their numbers are not
  // short digits.
  struct Case {
    std::string zip, lat, lon, city, state;
  } const cases[] = {
      {"75201", "32.78", "96.80", "DALLAS", "TX"},
      {"00501", "32.78", "96.80", "Dallas", "TX"},
      {"123456", "32.78", "96.80", "Dallas", "TX"},
      {"7520A", "32.78", "96.80", "Dallas", "TX"},
      {"75201", "3.278E1", "96.80", "Dallas", "TX"},
      {"75201", "32.78", "9680e-2", "Dallas", "TX"},
      {"75201", "32.780000000", "96.8", "Dallas", "TX"},
      {"75201", "32.7800000", "96.80", "Dallas", "TX"}, // short, but more digits than are kept with the line
      {"75201", "32.78", "96.8000000", "Dallas", "TX"},
      {"75201", "32.780000", "96.800000", "Dallas", "TX"},
      {"75201", "32.78", "96.80", "Dallas ", "TX"},
      {"75201", "32.78", "96.80", "A CITY WHOSE NAME IS LONGER THAN ITS KEY", "TX"},
      {"75201", "32.78", "96.80", "THE CITY OF EXACTLY THIRTY-TWO C", "TX"},
      {"75201", "32.78", "96.80", "Dallas", "T"},
      {"75201", "32.78", "96.80", "Dallas", "TXX"},
  };
  std::string text;
  for (const Case &c : cases)
    text += ZipLine(c.zip, c.lat, c.lon, c.city, c.state);
  TempDir dir;
  const Checked checked = CheckFile(dir.Write("db.csv", text));
  std::vector<std::string> expected, found;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    expected.push_back(std::to_string(i + 1) + " " + cases[i].zip + "|" + cases[i].city + "|" + cases[i].state);
  for (const Finding &finding : checked.findings) {
    SCOPED_TRACE(finding.Line);
    EXPECT_EQ(finding.Lat, 32.78);
    EXPECT_EQ(finding.Long, 96.8);
    if (finding.Kind == FindingKind::kWrongSignLongitude)
      found.push_back(std::to_string(finding.Line) + " " + finding.Zip + "|" + finding.City + "|" + finding.StateId);
  }
  EXPECT_EQ(found, expected);
}

TEST(CheckDatabase, AnEmptyFileHasNothingToReport) {
  TempDir dir;
  const Checked checked = CheckFile(dir.Write("db.csv", ""));
  EXPECT_EQ(checked.counts, DatabaseCheck{});
  EXPECT_TRUE(checked.findings.empty());
}

TEST(CountOutliers, CountsTheMembersFartherThanTheLimit) {
  Loaded loaded;
  LoadFile(kData + "/check-db.csv", loaded);
  std::vector<std::size_t> outliers;
  for (std::size_t e = 0; e < loaded.index.size(); ++e)
    outliers.push_back(
        CountOutliers(loaded.database.Details().MembersOf(e), {loaded.index[e].Lat(), loaded.index[e].Long()}, 50));
  // ADAK, APO, CRESTWOOD, HAGATNA, MAJURO, MANHATTAN, NEW YORK, NOWHERE, ORLANDO, PAGO PAGO,
  // WAKE ISLAND, WASHINGTON
  EXPECT_EQ(outliers, (std::vector<std::size_t>{0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
  const ZipLocation nowhere[] = {{std::numeric_limits<long double>::infinity(), 0}};
  EXPECT_EQ(CountOutliers(nowhere, ZipLocation{}, 1e9L), 1u);
  EXPECT_EQ(CountOutliers({}, ZipLocation{}, 0), 0u);
}

TEST(ParseGeoNamesRow, TakesTheKeptFieldsOrSaysWhyNot) {
  const auto row = [](std::string zip, std::string place, std::string state, std::string lat, std::string lon) {
    return "US\t" + zip + "\t" + place + "\tAlaska\t" + state + "\tAleutians East\t013\t\t\t" + lat + "\t" + lon +
           "\t1";
  };
  struct Case {
    std::string line;
    std::string reason;
    std::string state; // when imported
  } const cases[] = {
      {"US\t99553\tAkutan\tAlaska\tAK\tAleutians East\t013\t\t\t54.143\t-165.7854\t1", "", "AK"},
      {"US\t09001\tAPO AE\t\tAE\t\t\t\t\t50.1\t8.6\t", "", "AE"},
      // GeoNames leaves the state of military post offices empty and names it in the place.
      {"US\t09007\tAPO AE\t\t\t\t\t\t\t49.4077\t8.6908\t", "", "AE"},
      {"US\t34050\tFPO AA\t\t\t\t\t\t\t18.4786\t-67.1688\t", "", "AA"},
      {"US\t96201\tDPO AP\t\t\t\t\t\t\t34.7167\t128.5833\t", "", "AP"},
      {"US\t96365\tAPO STA\t\t\t\t\t\t\t26.3652\t127.7586\t", "no state code", ""},
      {"US\t09007\tAPO XX\t\t\t\t\t\t\t49.4077\t8.6908\t", "no state code", ""},
      {"US\t09007\tapo ae\t\t\t\t\t\t\t49.4077\t8.6908\t", "no state code", ""},
      {"US\t83814\tCoeur d'Alene\tIdaho\tID\tKootenai, County\t055\t\t\t47.6777\t-116.7805\t4", "", "ID"},
      // Other countries' postal codes are theirs; the country is the import's to judge.
      {"CA\tH0H\tReindeer Station\tNunavut\tNU\t\t\t\t\t70.0\t-100.0\t1", "", "NU"},
      {"US\t99553\tAkutan\tAlaska\tAK\tAleutians East\t013\t\t\t54.143\t-165.7854", "11 fields, not 12", ""},
      {"US\t99553\tAkutan\tAlaska\tAK\tAleutians East\t013\t\t\t54.143\t-165.7854\t1\t", "more than 12 fields, not 12",
       ""},
      {"", "1 fields, not 12", ""},
      {"\t99553\tAkutan\tAlaska\tAK\t\t\t\t\t54.143\t-165.7854\t1", "no country code", ""},
      {"US\t\tAkutan\tAlaska\tAK\t\t\t\t\t54.143\t-165.7854\t1", "no postal code", ""},
      {row("9955", "Akutan", "AK", "1", "2"), "zip code '9955' is not five digits", ""},
      {row("995530", "Akutan", "AK", "1", "2"), "zip code '995530' is not five digits", ""},
      {row("9955A", "Akutan", "AK", "1", "2"), "zip code '9955A' is not five digits", ""},
      {row("99553", "", "AK", "1", "2"), "no place name", ""},
      {row("99553", "Akutan", "", "1", "2"), "no state code", ""},
      {row("99553", "Akutan", "AK", "", "-165.7854"), "latitude is not a number", ""},
      {row("99553", "Akutan", "AK", "54.143 ", "-165.7854"), "latitude is not a number", ""},
      {row("99553", "Akutan", "AK", "54.143", "-165,7854"), "longitude is not a number", ""},
      // Coordinates no place has.
      {row("99553", "Akutan", "AK", "95", "-165.7854"), "latitude 95 is outside -90 to 90", ""},
      {row("99553", "Akutan", "AK", "-90.0001", "0"), "latitude -90.0001 is outside -90 to 90", ""},
      {row("99553", "Akutan", "AK", "1e308", "0"), "latitude 1e308 is outside -90 to 90", ""},
      {row("99553", "Akutan", "AK", "1e4000", "0"), "latitude 1e4000 is outside -90 to 90", ""},
      {row("99553", "Akutan", "AK", "54.143", "-200"), "longitude -200 is outside -180 to 180", ""},
      {row("99553", "Akutan", "AK", "54.143", "180.5"), "longitude 180.5 is outside -180 to 180", ""},
      {row("99553", "Akutan", "AK", "-90", "180"), "", "AK"},
      {row("99553", "Akutan", "AK", "90", "-180"), "", "AK"},
      {row("99553", "The \"Rock\"", "AK", "1", "2"), "a double quote or NUL in a field", ""},
      {std::string("US\t99553\tAkutan\tAlaska\tAK\tA\0B\t\t\t\t54.143\t-165.7854\t1",
                   sizeof("US\t99553\tAkutan\tAlaska\tAK\tA\0B\t\t\t\t54.143\t-165.7854\t1") - 1),
       "a double quote or NUL in a field", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    GeoNamesRow parsed;
    EXPECT_EQ(ParseGeoNamesRow(c.line, parsed), c.reason);
    if (!c.reason.empty())
      continue;
    EXPECT_EQ(parsed.StateCode, c.state);
    // What the loader reads back from the database line is the row itself.
    FieldList fields;
    TZipObj record;
    const std::string line = ZipDatabaseLine(parsed);
    const bool military = c.state == "AA" || c.state == "AE" || c.state == "AP";
    EXPECT_EQ(ParseZipRecord(line, fields, record), !military) << line;
    ASSERT_EQ(fields.size(), 7u);
    EXPECT_EQ(fields[0], parsed.PostalCode);
    EXPECT_EQ(fields[3], parsed.PlaceName);
    EXPECT_EQ(fields[4], c.state);
    EXPECT_EQ(fields[5], parsed.County);
    EXPECT_EQ(fields[6], military ? "MILITARY" : "STANDARD");
  }
}

TEST(GeoNamesZipType, MilitaryStatesOnly) {
  for (const char *state : {"AA", "AE", "AP"})
    EXPECT_EQ(GeoNamesZipType(state), "MILITARY") << state;
  // The match is on the exact code: lower case, a longer text or an empty one is not military.
  for (const char *state : {"NY", "ae", "AEX", "", "PR"})
    EXPECT_EQ(GeoNamesZipType(state), "STANDARD") << state;
}

/// A reader of `bytes` that gives at most `step` bytes a call.
ByteReader ReaderOf(const std::string &bytes, std::size_t step) {
  auto offset = std::make_shared<std::size_t>(0);
  return [bytes, step, offset](char *to, std::size_t size) {
    const std::size_t n = std::min({size, step, bytes.size() - *offset});
    std::memcpy(to, bytes.data() + *offset, n);
    *offset += n;
    return n;
  };
}

std::vector<std::string> AllLines(GeoNamesLines lines) {
  std::vector<std::string> all;
  std::string_view line;
  while (lines.ReadLine(line))
    all.emplace_back(line);
  return all;
}

TEST(GeoNamesLines, EndAtLineFeedsAndKeepEveryOtherByte) {
  using Lines = std::vector<std::string>;
  const std::string big(kMaxLineBytes + 1, 'x');
  const struct Case {
    std::string bytes;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\n\n", {"ab", ""}},
      // Byte 26 is a character of GeoNames text; so is NUL.
      {"US\t1\x1a"
       "2\nUS\t3\n",
       {"US\t1\x1a"
        "2",
        "US\t3"}},
      {std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
      {big + "\nnext", {"", "next"}},
      {big.substr(1) + "\nnext", {big.substr(1), "next"}},
  };
  for (const Case &c : cases)
    for (const std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
      SCOPED_TRACE(c.bytes.substr(0, 20) + " by " + std::to_string(step));
      EXPECT_EQ(AllLines(GeoNamesLines(ReaderOf(c.bytes, step))), c.lines);
    }
}

TEST(GeoNamesBytes, ReadTheMemberOfAZipArchiveOrTheTextItself) {
  const std::string text = ReadAll(kData + "/geonames-US-real.txt");
  const std::string zip = ReadAll(kData + "/geonames-US-real.zip");
  const auto readAll = [](GeoNamesBytes &bytes) {
    std::string all;
    char block[1000];
    while (const std::size_t n = bytes.Read(block, sizeof block))
      all.append(block, n);
    return all;
  };
  for (const std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
    SCOPED_TRACE(step);
    GeoNamesBytes plain(ReaderOf(text, step), "US.txt");
    EXPECT_FALSE(plain.IsArchive());
    EXPECT_EQ(readAll(plain), text);
    GeoNamesBytes archived(ReaderOf(zip, step), "US.txt");
    EXPECT_TRUE(archived.IsArchive());
    EXPECT_EQ(readAll(archived), text);
  }
  GeoNamesBytes empty(ReaderOf("", 10), "US.txt");
  EXPECT_EQ(readAll(empty), "");
  GeoNamesBytes shortText(ReaderOf("PK", 10), "US.txt");
  EXPECT_EQ(readAll(shortText), "PK");

  // A missing member, a damaged archive, a failing reader: errors that say so.
  const auto failure = [&](ByteReader reader, std::string member) {
    try {
      GeoNamesBytes bytes(std::move(reader), std::move(member));
      readAll(bytes);
    } catch (const FileError &error) {
      return std::string(error.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(failure(ReaderOf(zip, 100), "CA.txt"),
            "the zip archive has no member CA.txt (it holds readme.txt, US.txt)");
  EXPECT_EQ(failure(ReaderOf(ReadAll(kData + "/geonames-readme-only.zip"), 100), "US.txt"),
            "the zip archive has no member US.txt (it holds readme.txt)");
  std::string damaged = zip;
  damaged.resize(zip.size() / 2);
  EXPECT_NE(failure(ReaderOf(damaged, 100), "US.txt"), "no error");
  std::string corrupt = zip;
  for (std::size_t i = 200; i < 400 && i < corrupt.size(); ++i)
    corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);
  EXPECT_NE(failure(ReaderOf(corrupt, 100), "US.txt"), "no error");
  std::size_t calls = 0;
  EXPECT_EQ(failure(
                [&](char *to, std::size_t size) -> std::size_t {
                  if (calls++ == 0) {
                    std::memcpy(to, zip.data(), std::min<std::size_t>(size, 30));
                    return std::min<std::size_t>(size, 30);
                  }
                  throw FileError(kDiskFull);
                },
                "US.txt"),
            "Disk full");
}

/// An import of `bytes` as it comes: the database written and the rows skipped.
struct Imported {
  GeoNamesImport counts;
  std::string written;
  std::vector<std::pair<std::size_t, std::string>> skipped;
};

Imported Import(const std::string &bytes, std::string_view country = "US") {
  Imported imported;
  GeoNamesBytes source(ReaderOf(bytes, 4096), std::string(country) + ".txt");
  GeoNamesLines lines([&](char *to, std::size_t size) { return source.Read(to, size); });
  imported.counts = ImportGeoNames(
      lines, country, [&](std::string_view out) { imported.written += out; },
      [&](std::size_t line, const std::string &reason) { imported.skipped.emplace_back(line, reason); });
  return imported;
}

TEST(ImportGeoNames, WritesTheDatabaseAndReportsBadRowsByLine) {
  const Imported imported = Import(ReadAll(kData + "/geonames-US.txt"));
  EXPECT_EQ(imported.written, ReadAll(kData + "/geonames-US.zipcodes.csv"));
  EXPECT_EQ(imported.counts.Rows, 12u);
  EXPECT_EQ(imported.counts.Written, 9u);
  EXPECT_EQ(imported.counts.Skipped, 3u);
  const std::vector<std::pair<std::size_t, std::string>> expected = {
      {5, "10 fields, not 12"}, {8, "latitude is not a number"}, {11, "no state code"}};
  EXPECT_EQ(imported.skipped, expected);
}

TEST(ImportGeoNames, TakesTheRealDumpPlainOrZippedAndItsMilitaryRows) {
  const Imported plain = Import(ReadAll(kData + "/geonames-US-real.txt"));
  const Imported zipped = Import(ReadAll(kData + "/geonames-US-real.zip"));
  EXPECT_EQ(zipped.written, plain.written);
  EXPECT_EQ(zipped.skipped, plain.skipped);
  EXPECT_EQ(plain.counts.Rows, 31u);
  EXPECT_EQ(plain.counts.Written, 30u);
  const std::vector<std::pair<std::size_t, std::string>> skipped = {{31, "no state code"}}; // APO STA
  EXPECT_EQ(plain.skipped, skipped);
  for (const char *line : {"\"09007\",\"49.4077\",\"8.6908\",\"APO AE\",\"AE\",\"\",\"MILITARY\"\r\n",
                           "\"34050\",\"18.4786\",\"-67.1688\",\"FPO AA\",\"AA\",\"\",\"MILITARY\"\r\n",
                           "\"99686\",\"61.101\",\"-146.9\",\"Valdez\",\"AK\",\"Chugach Census Area\",\"STANDARD\"\r\n",
                           "\"96898\",\"19.2836\",\"166.6419\",\"Wake Island\",\"HI\",\"Honolulu\",\"STANDARD\"\r\n"})
    EXPECT_NE(plain.written.find(line), std::string::npos) << line;

  // The import's database passes the check: the trimmed zeros and the places
  // east of 180° are no finding.
  TempDir dir;
  const Checked checked = CheckFile(dir.Write("geo.csv", plain.written));
  EXPECT_EQ(checked.counts.Accepted, 24u); // the six military rows are not STANDARD
  EXPECT_TRUE(checked.counts.TrimsZeros);
  EXPECT_EQ(checked.counts.Findings(), 0u);
}

TEST(ImportGeoNames, RefusesAnotherCountryUnlessAskedForAndKeepsByte26) {
  const std::string us = "US\t99553\tAkutan\tAlaska\tAK\t\t\t\t\t54.143\t-165.7854\t1\n";
  const std::string ca = "CA\tH0H\tReindeer Station\tNunavut\tNU\t\t\t\t\t70.0\t-100.0\t1\n";
  const std::string badCa = "CA\tH0H\tReindeer Station\tNunavut\tNU\t\t\t\t\t95\t-100.0\t1\n";
  try {
    Import(us + ca + us);
    ADD_FAILURE() << "a Canadian row imported";
  } catch (const GeoNamesCountryError &error) {
    EXPECT_EQ(error.line(), 2u);
    EXPECT_EQ(error.country(), "CA");
    EXPECT_EQ(std::string(error.what()), "a row of country CA, not US (--country CA imports a dump of CA)");
  }
  // A row skipped for its own faults is reported as that, whatever its country.
  EXPECT_EQ(Import(us + badCa).skipped.size(), 1u);
  const Imported canadian = Import(ca + ca, "CA");
  EXPECT_EQ(canadian.counts.Written, 2u);
  EXPECT_EQ(canadian.written.substr(0, 20), "\"H0H\",\"70.0\",\"-100.0");
  EXPECT_THROW(Import(ca + us, "CA"), GeoNamesCountryError);

  // Byte 26 stands in a field like any other byte; the rows after it are read.
  const std::string withCtrlZ = "US\t99553\tAku\x1atan\tAlaska\tAK\t\t\t\t\t54.143\t-165.7854\t1\n";
  const Imported imported = Import(withCtrlZ + us + us);
  EXPECT_EQ(imported.counts.Rows, 3u);
  EXPECT_EQ(imported.counts.Written, 3u);
  EXPECT_NE(imported.written.find("\"Aku\x1atan\""), std::string::npos);
}

/// The index of a database given as its lines.
CityIndex IndexOf(const std::string &bytes) {
  TempDir dir;
  Loaded loaded;
  LoadFile(dir.Write("db.csv", bytes), loaded);
  return loaded.index.Copy();
}

/// The differences as "+CITY", "-CITY" and "~CITY" (the city of the key).
std::vector<std::string> Changes(const CityDiff &diff, const CityIndex &old, const CityIndex &current) {
  const auto city = [](const CityIndexEntry &entry) { return std::string(entry.City()); };
  std::vector<std::string> changes;
  for (const std::uint32_t n : diff.Added)
    changes.push_back("+" + city(current[n]));
  for (const std::uint32_t o : diff.Removed)
    changes.push_back("-" + city(old[o]));
  for (const CityMove &move : diff.Moved)
    changes.push_back("~" + city(old[move.Old]));
  return changes;
}

TEST(DiffCities, ListsAddedRemovedAndMovedCitiesMatchedAsLookupsMatch) {
  const KeyOrder order("en_US");
  const CityIndex old =
      IndexOf(ZipLine("1", "32.78", "-96.80", "DALLAS") + ZipLine("2", "30.27", "-97.74", "AUSTIN") +
              ZipLine("3", "29.76", "-95.37", "HOUSTON") + ZipLine("4", "31.00", "-100.00", "GONE") +
              ZipLine("5", "33.00", "-97.00", "STILL") + ZipLine("6", "35.00", "-101.00", "AMARILLO") +
              ZipLine("11", "36.10", "-80.21", "WINSTON SALEM", "NC"));
  const CityIndex current =
      IndexOf(ZipLine("1", "32.78", "-96.80", "DALLAS") + ZipLine("7", "32.88", "-96.80", "DALLAS") +   // 5.6 km north
              ZipLine("2", "30.27", "-97.74", "AUSTIN") + ZipLine("8", "30.27", "-97.75", "AUSTIN") +   // 0.48 km
              ZipLine("3", "29.76", "-95.37", "HOUSTON") + ZipLine("9", "30.76", "-95.37", "HOUSTON") + // 55.6 km
              ZipLine("10", "26.20", "-98.23", "NEW") + ZipLine("5", "33.00", "-97.00", "Still") +
              ZipLine("6", "35.00", "-102.00", "Amarillo") +
              ZipLine("11", "36.10", "-80.21", "Winston-Salem", "nc")); // another name by style alone
  const CityDiff diff = DiffCities(old, current, order, 1);
  // Case does not make another city: Still is STILL, and Amarillo moved.
  EXPECT_EQ(Changes(diff, old, current), (std::vector<std::string>{"+NEW", "+Winston-Salem", "-GONE", "-WINSTON SALEM",
                                                                   "~AMARILLO", "~HOUSTON", "~DALLAS"}));
  ASSERT_EQ(diff.Moved.size(), 3u);
  EXPECT_NEAR(diff.Moved[0].DistanceKm, 91.1, 0.1);
  EXPECT_NEAR(diff.Moved[1].DistanceKm, 55.6, 0.1);
  EXPECT_NEAR(diff.Moved[2].DistanceKm, 5.6, 0.1);
  EXPECT_EQ(current[diff.Moved[0].New].City(), "Amarillo");
  EXPECT_EQ(current[diff.Moved[1].New].Lat(), (29.76L + 30.76L) / 2);
  EXPECT_EQ(diff.MatchedByStyle, 0u);

  // By style, the two spellings of Winston-Salem are one city, which did not move.
  const CityDiff byStyle = DiffCities(old, current, order, 1, DiffMatch::kStyle);
  EXPECT_EQ(Changes(byStyle, old, current),
            (std::vector<std::string>{"+NEW", "-GONE", "~AMARILLO", "~HOUSTON", "~DALLAS"}));
  EXPECT_EQ(byStyle.MatchedByStyle, 1u);

  // A larger limit leaves the farther moves; a database against itself, or two empty ones, have no differences.
  EXPECT_EQ(DiffCities(old, current, order, 10).Moved.size(), 2u);
  EXPECT_TRUE(DiffCities(current, current, order, 0).Empty());
  EXPECT_TRUE(DiffCities({}, {}, order, 0).Empty());
  EXPECT_EQ(DiffCities({}, current, order, 0).Added.size(), current.size());
  EXPECT_EQ(DiffCities(old, {}, order, 0).Removed.size(), old.size());
}

TEST(DiffCities, PairsCaseVariantsByTheirBytesFirstThenInOrder) {
  const KeyOrder order("en_US");
  // "Dallas" has two entries (read A, B, A); the new file drops the last line read.
  const std::string a1 = ZipLine("1", "32.78", "-96.80", "Dallas");
  const std::string b = ZipLine("2", "31.00", "-97.00", "DALLAS");
  const std::string a2 = ZipLine("3", "30.27", "-97.74", "Dallas");
  const CityIndex old = IndexOf(a1 + b + a2);
  const CityIndex current = IndexOf(a1 + b);
  ASSERT_EQ(old.size(), 3u);
  ASSERT_EQ(current.size(), 2u);
  // The first "Dallas" of the new (line 1) is matched with the first of the
  // old (line 3, read last), 300 km apart, and DALLAS with DALLAS; the old
  // line 1 is then left over.
  const CityDiff diff = DiffCities(old, current, order, 1);
  ASSERT_EQ(diff.Removed.size(), 1u);
  EXPECT_EQ(old[diff.Removed[0]].Lat(), 32.78L);
  ASSERT_EQ(diff.Moved.size(), 1u);
  EXPECT_GT(diff.Moved[0].DistanceKm, 250);
  EXPECT_EQ(old[diff.Moved[0].Old].City(), "Dallas");
  EXPECT_TRUE(diff.Added.empty());

  // Variants that have no byte-identical partner are paired in index order.
  const CityIndex lower = IndexOf(ZipLine("1", "32.78", "-96.80", "dallas"));
  const CityDiff variants = DiffCities(old, lower, order, 1);
  EXPECT_EQ(variants.Removed.size(), 2u);
  ASSERT_EQ(variants.Moved.size(), 1u); // old line 3 (the first entry) against dallas
  EXPECT_EQ(variants.Moved[0].Old, 0u);
  EXPECT_TRUE(variants.Added.empty());
}

TEST(DiffCities, GivesTheSameOnEveryThreadCountOverManyBlocksOfKeys) {
  const KeyOrder order("en_US");
  // 9,000 cities, more than two blocks of sort keys; the new file drops every
  // seventh and writes every fifth in lower case.
  std::string oldLines, newLines;
  std::size_t dropped = 0;
  for (int i = 0; i < 9000; ++i) {
    std::string city = "TOWN " + std::to_string(i);
    oldLines += ZipLine(std::to_string(i), "31.5", "-97.5", city);
    if (i % 7 == 0) {
      ++dropped;
      continue;
    }
    if (i % 5 == 0)
      city = "town " + std::to_string(i);
    newLines += ZipLine(std::to_string(i), "31.5", "-97.5", city);
  }
  const CityIndex old = IndexOf(oldLines);
  const CityIndex current = IndexOf(newLines);
  const CityDiff one = DiffCities(old, current, order, 1, DiffMatch::kKeyOrder, 1);
  EXPECT_EQ(one.Removed.size(), dropped);
  EXPECT_TRUE(one.Added.empty());
  EXPECT_TRUE(one.Moved.empty());
  for (const unsigned threads : {2u, 3u, 8u}) {
    const CityDiff many = DiffCities(old, current, order, 1, DiffMatch::kKeyOrder, threads);
    EXPECT_EQ(many.Removed, one.Removed) << threads;
    EXPECT_TRUE(many.Added.empty()) << threads;
  }
}

/// The differences as a plain reading of the rules gives them: each index
/// grouped by sort key, each group paired as DiffCities pairs one (the
/// byte-identical keys first, in index order, then the rest in index order),
/// the moves farthest first and ties by new position.
CityDiff PlainDiff(const CityIndex &old, const CityIndex &current, const KeyOrder &order, long double movedKm) {
  std::map<std::string, std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>>> groups;
  std::string key;
  for (std::uint32_t o = 0; o < old.size(); ++o) {
    order.SortKey(old[o].Key(), key);
    groups[key].first.push_back(o);
  }
  for (std::uint32_t n = 0; n < current.size(); ++n) {
    order.SortKey(current[n].Key(), key);
    groups[key].second.push_back(n);
  }
  CityDiff diff;
  const auto pair = [&](std::uint32_t o, std::uint32_t n) {
    const long double km = GreatCircleDistanceKm(old[o].Lat(), old[o].Long(), current[n].Lat(), current[n].Long());
    if (!(km <= movedKm))
      diff.Moved.push_back({o, n, km});
  };
  for (auto &[sortKey, sides] : groups) {
    auto &[olds, news] = sides;
    std::vector<bool> oldTaken(olds.size()), newTaken(news.size());
    for (std::size_t i = 0; i < olds.size(); ++i)
      for (std::size_t j = 0; j < news.size(); ++j)
        if (!newTaken[j] && old[olds[i]].Key() == current[news[j]].Key()) {
          oldTaken[i] = newTaken[j] = true;
          pair(olds[i], news[j]);
          break;
        }
    std::size_t j = 0;
    for (std::size_t i = 0; i < olds.size(); ++i) {
      if (oldTaken[i])
        continue;
      while (j < news.size() && newTaken[j])
        ++j;
      if (j == news.size()) {
        diff.Removed.push_back(olds[i]);
        continue;
      }
      newTaken[j] = true;
      pair(olds[i], news[j]);
    }
    for (std::size_t k = 0; k < news.size(); ++k)
      if (!newTaken[k])
        diff.Added.push_back(news[k]);
  }
  std::sort(diff.Added.begin(), diff.Added.end());
  std::sort(diff.Removed.begin(), diff.Removed.end());
  std::sort(diff.Moved.begin(), diff.Moved.end(), [](const CityMove &a, const CityMove &b) {
    return a.DistanceKm != b.DistanceKm ? a.DistanceKm > b.DistanceKm : a.New < b.New;
  });
  return diff;
}

TEST(DiffCities, AgreesWithAPlainReadingOfTheRulesAcrossManyStretches) {
  const KeyOrder order("en_US");
  // 40,000 cities, cut into many stretches: case variants that stand apart
  // in one file and meet one entry in the other, dropped and added cities,
  // and moves of a few distinct sizes, so that many are equally far.
  std::string oldLines, newLines;
  for (int i = 0; i < 40000; ++i) {
    const std::string n = std::to_string(i);
    const std::string city = "TOWN " + n;
    const std::string lat = i % 3 == 0 ? "31." + std::to_string(5 + i % 4) : "31.5";
    oldLines += ZipLine(n, "31.5", "-97.5", city);
    if (i % 11 == 0)
      oldLines += ZipLine(n, "31.7", "-97.5", "Town " + n);
    if (i % 7 == 0)
      continue;
    newLines += ZipLine(n, lat, "-97.5", i % 5 == 0 ? "town " + n : city);
    if (i % 13 == 0)
      newLines += ZipLine(n, "30", "-96", "NEWTOWN " + n);
    if (i % 17 == 0)
      newLines += ZipLine(n, "30", "-96", "Town " + n);
  }
  const CityIndex old = IndexOf(oldLines);
  const CityIndex current = IndexOf(newLines);
  // Below 0 km every pair counts as moved, those that did not move as 0 km
  // away: many equal distances, ordered by new position alone.
  for (const long double movedKm : {1.0L, -1.0L}) {
    SCOPED_TRACE(static_cast<double>(movedKm));
    const CityDiff want = PlainDiff(old, current, order, movedKm);
    ASSERT_GT(want.Moved.size(), movedKm < 0 ? 30000u : 1000u);
    for (const unsigned threads : {1u, 2u, 5u, 0u}) {
      SCOPED_TRACE(threads);
      const CityDiff got = DiffCities(old, current, order, movedKm, DiffMatch::kKeyOrder, threads);
      EXPECT_EQ(got.Added, want.Added);
      EXPECT_EQ(got.Removed, want.Removed);
      ASSERT_EQ(got.Moved.size(), want.Moved.size());
      for (std::size_t m = 0; m < want.Moved.size(); ++m) {
        ASSERT_EQ(got.Moved[m].Old, want.Moved[m].Old) << m;
        ASSERT_EQ(got.Moved[m].New, want.Moved[m].New) << m;
        ASSERT_EQ(got.Moved[m].DistanceKm, want.Moved[m].DistanceKm) << m;
      }
    }
  }
  const CityDiff want = PlainDiff(old, current, order, 1);
  ASSERT_FALSE(want.Added.empty());
  ASSERT_FALSE(want.Removed.empty());
  for (const unsigned threads : {1u, 2u, 5u, 0u}) {
    SCOPED_TRACE(threads);
    // The sort keys made beforehand, each index's in an order of its own.
    const KeyOrder oldOrder("en_US"), newOrder("en_US");
    const IndexSortKeys oldKeys = IndexSortKeys::Make(old, oldOrder, threads);
    const IndexSortKeys newKeys = IndexSortKeys::Make(current, newOrder, threads);
    const CityDiff made = DiffCities(old, current, oldKeys, newKeys, 1, DiffMatch::kKeyOrder, threads);
    EXPECT_EQ(made.Added, want.Added);
    EXPECT_EQ(made.Removed, want.Removed);
    EXPECT_EQ(made.Moved.size(), want.Moved.size());
    EXPECT_THROW(DiffCities(current, old, oldKeys, newKeys, 1), std::invalid_argument);
    // Pairs by style come on top, the same for every count.
    const CityDiff style = DiffCities(old, current, order, 1, DiffMatch::kStyle, threads);
    const CityDiff styleOne = DiffCities(old, current, order, 1, DiffMatch::kStyle, 1);
    EXPECT_EQ(style.Added, styleOne.Added);
    EXPECT_EQ(style.Removed, styleOne.Removed);
    EXPECT_EQ(style.MatchedByStyle, styleOne.MatchedByStyle);
    ASSERT_EQ(style.Moved.size(), styleOne.Moved.size());
    for (std::size_t m = 0; m < style.Moved.size(); ++m)
      ASSERT_EQ(style.Moved[m].New, styleOne.Moved[m].New) << m;
  }
}

} // namespace
} // namespace zetrovan
