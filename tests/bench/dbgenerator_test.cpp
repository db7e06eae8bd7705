// Tests of the synthetic databases' shapes: how many cities, how their lines lie, and that a
// shape, a size and a seed always give the same bytes.
#include "dbgenerator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "support/tempdir.h"

namespace zetrovan::bench {
namespace {

/// What the lines of a generated file show: the distinct city and state
/// pairs (the fourth and fifth fields) and the runs of lines of one pair.
struct Layout {
  std::size_t lines = 0;
  std::size_t cities = 0;
  std::size_t runs = 0;
};

Layout LayoutOf(const std::string &bytes) {
  Layout layout;
  std::set<std::string> cities;
  std::string previous;
  std::istringstream in(bytes);
  for (std::string line; std::getline(in, line);) {
    ++layout.lines;
    // "ZIP","LAT","LONG","CITY","ST",...: no generated name holds a comma.
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, ',');)
      fields.push_back(field);
    if (fields.size() < 5 || line.find("\"MILITARY\"") != std::string::npos)
      continue; // military lines name their base, not the city
    const std::string pair = fields[3] + ',' + fields[4];
    cities.insert(pair);
    if (pair != previous)
      ++layout.runs;
    previous = pair;
  }
  layout.cities = cities.size();
  return layout;
}

TEST(GeneratedDatabase, ShapesHoldTheirCitiesAndRuns) {
  testing::TempDir dir;
  const std::uint64_t lines = 50000;
  const struct {
    DatabaseShape shape;
    std::uint64_t cities;
    double minLinesPerRun, maxLinesPerRun;
  } cases[] = {
      // Grouped: a city's lines together, so a run is nearly a whole city's
      // lines (malformed and military lines break some).
      {DatabaseShape::kGrouped, lines / 8, 6.0, 8.5},
      // Scattered: 1.2 lines a run; military lines in between make runs
      // a little shorter still.
      {DatabaseShape::kScattered, lines * 48 / 1000, 1.05, 1.3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(ShapeName(c.shape)));
    const auto file = dir / (std::string(ShapeName(c.shape)) + ".csv");
    const GeneratedDatabase db = GenerateZipDatabase(lines, 1, file, c.shape);
    EXPECT_EQ(db.Lines, lines);
    EXPECT_EQ(db.Cities, c.cities);
    EXPECT_EQ(CityCountFor(lines, c.shape), c.cities);
    const std::string bytes = testing::ReadAll(file);
    EXPECT_EQ(db.Bytes, bytes.size());
    const Layout layout = LayoutOf(bytes);
    EXPECT_EQ(layout.lines, lines);
    // Malformed lines may add a few pairs of their own.
    EXPECT_GE(layout.cities, c.cities);
    EXPECT_LE(layout.cities, c.cities + lines / 500);
    const double perRun = static_cast<double>(layout.lines) / static_cast<double>(layout.runs);
    EXPECT_GE(perRun, c.minLinesPerRun);
    EXPECT_LE(perRun, c.maxLinesPerRun);
    // The same arguments give the same bytes; another seed others.
    GenerateZipDatabase(lines, 1, dir / "again.csv", c.shape);
    EXPECT_EQ(testing::ReadAll(dir / "again.csv"), bytes);
    GenerateZipDatabase(lines, 2, dir / "other.csv", c.shape);
    EXPECT_NE(testing::ReadAll(dir / "other.csv"), bytes);
  }
}

TEST(GeneratedDatabase, ShapeNamesRoundTrip) {
  for (const DatabaseShape shape : {DatabaseShape::kGrouped, DatabaseShape::kScattered}) {
    DatabaseShape parsed = shape == DatabaseShape::kGrouped ? DatabaseShape::kScattered : DatabaseShape::kGrouped;
    EXPECT_TRUE(ParseShape(ShapeName(shape), parsed));
    EXPECT_EQ(parsed, shape);
  }
  DatabaseShape untouched = DatabaseShape::kScattered;
  for (const char *name : {"", "Grouped", "scatter", "scattered "})
    EXPECT_FALSE(ParseShape(name, untouched)) << name;
  EXPECT_EQ(untouched, DatabaseShape::kScattered);
}

TEST(GenDbCommandLine, HelpGoesToStandardOutputAndAWrongLineToStandardError) {
  testing::TempDir dir;
  const struct {
    std::string arguments;
    int status;
    bool usageOnStdout, usageOnStderr;
    std::string err; ///< where neither shows the usage
  } cases[] = {
      {"--help", 0, true, false, ""},
      {"-h", 0, true, false, ""},
      {"", 2, false, true, ""},
      {"--shape=round 10 x.csv", 2, false, true, ""},
      {"ten '" + (dir / "x.csv").string() + "'", 2, false, true, ""},
      {"--help >/dev/full", 1, false, false, "zetrovan-gen-db: write error on standard output\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arguments);
    const std::string redirect = c.arguments.find('>') == std::string::npos ? " >'" + (dir / "out").string() + "'" : "";
    const std::string command =
        std::string("'") + ZETROVAN_GEN_DB + "' " + c.arguments + redirect + " 2>'" + (dir / "err").string() + "'";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), c.status);
    const std::string out = redirect.empty() ? "" : testing::ReadAll(dir / "out");
    const std::string err = testing::ReadAll(dir / "err");
    EXPECT_EQ(out.rfind("usage: zetrovan-gen-db ", 0) == 0, c.usageOnStdout) << out;
    EXPECT_EQ(err.rfind("usage: zetrovan-gen-db ", 0) == 0, c.usageOnStderr) << err;
    if (!c.usageOnStderr) {
      EXPECT_EQ(err, c.err);
    }
  }
  EXPECT_EQ(dir.Listing(), "err;out;");
}

} // namespace
} // namespace zetrovan::bench
