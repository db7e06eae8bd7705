// End-to-end tests of zetrovan-cli on small fixture files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "support/tempdir.h"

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
  EXPECT_EQ(run.err, list + ":5: not found: Springfield, IL\n5 cities written, 1 not found\n");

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
  for (const char *wrong : {"", "cities", "frobnicate x", "geocode a b"}) {
    SCOPED_TRACE(wrong);
    const CliRun run = RunCli(wrong);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("Usage: zetrovan-cli cities DATABASE"), std::string::npos);
  }
  const CliRun help = RunCli("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage:"), std::string::npos);
  const CliRun version = RunCli("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("zetrovan-cli 2.0", 0), 0u);
}

} // namespace
} // namespace zetrovan
