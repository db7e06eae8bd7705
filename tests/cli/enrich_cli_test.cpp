// End-to-end tests of zetrovan-cli enrich and of matching by style, on small fixture files.
#include <gtest/gtest.h>

#include "support/clirun.h"
#include "support/tempdir.h"

namespace zetrovan {
namespace {

using testing::CliRun;
using testing::ReadAll;
using testing::RunCli;
using testing::TempDir;

const std::string kData = ZETROVAN_TEST_DATA;
const std::string kDb = kData + "/style-db.csv";
const std::string kSheet = kData + "/sheet.csv";

const std::string kEnriched = "\xEF\xBB\xBF"
                              "Name,City,State,latitude,longitude,status,matched_city,zip_count,spread_km\r\n"
                              "\"Doe, Jane\",Springfield,IL,39.800,-89.600,found,SPRINGFIELD,1,0.0\r\n"
                              "\"Roe \"\"RR\"\"\",St. Louis,MO,,,not-found: unknown city; similar: SAINT LOUIS,,,\r\n"
                              "X,Springfield,,,,ambiguous,,,\r\n"
                              "Y,Nowhere,IL,,,not-found: unknown city,,,\r\n"
                              ",,,,,empty,,,\r\n"
                              "Z,\"Seattle\r\nWA\",WA,,,not-found: unknown city; similar: SEATTLE,,,\r\n";

TEST(CliEnrich, KeepsEveryRowAddsTheColumnsAndExplainsOnStandardError) {
  TempDir dir;
  const std::string out = (dir / "out.csv").string();
  const CliRun run = RunCli("enrich --city City --state State '" + kDb + "' '" + kSheet + "' '" + out + "'");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadAll(out), kEnriched);
  EXPECT_EQ(run.err, kSheet + ":3: not found: St. Louis, MO: unknown city; similar: SAINT LOUIS\n" + kSheet +
                         ":4: ambiguous: Springfield: in 3 states (IL, MA, MO)\n" + kSheet +
                         ":5: not found: Nowhere, IL: unknown city\n" + kSheet +
                         ":7: not found: Seattle  WA, WA: unknown city; similar: SEATTLE\n"
                         "6 rows: 1 found, 0 found by style, 3 not found, 1 ambiguous, 1 empty\n");

  // The same by column numbers, through standard input and output.
  const CliRun piped = RunCli("enrich --city 2 --state 3 '" + kDb + "' - -", "cat '" + kSheet + "' |");
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, kEnriched);

  // A sheet saved with tabs.
  const CliRun tabs =
      RunCli("enrich --delimiter tab --city 2 --state 3 '" + kDb + "' - -", "printf 'a\\tSeattle\\tWA\\n' |");
  EXPECT_EQ(tabs.status, 0);
  EXPECT_EQ(tabs.out, "a\tSeattle\tWA\t47.600\t-122.300\tfound\tSEATTLE\t1\t0.0\r\n");
}

TEST(CliEnrich, MatchStyleAndFailOnMissing) {
  struct Case {
    std::string options;
    int status;
    std::string st_louis_status; // the status column of the St. Louis row
  } const cases[] = {
      {"", 0, ",,not-found: unknown city; similar: SAINT LOUIS"},
      {"--match exact", 0, ",,not-found: unknown city; similar: SAINT LOUIS"},
      {"--match style", 0, "38.700,-90.300,found-by-style,SAINT LOUIS,2,14.1"},
      {"--match style --fail-on-missing", 3, "38.700,-90.300,found-by-style,SAINT LOUIS,2,14.1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    const CliRun run = RunCli("enrich --city 2 --state 3 " + c.options + " '" + kDb + "' '" + kSheet + "' -");
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.out.find("St. Louis,MO," + c.st_louis_status), std::string::npos) << run.out;
  }
  const CliRun style =
      RunCli("enrich --place 1 --match style --no-header '" + kDb + "' - -", "printf '\"St. Louis, MO\"\\n' |");
  EXPECT_EQ(style.out, "\"St. Louis, MO\",38.700,-90.300,found-by-style,SAINT LOUIS,2,14.1\r\n");
  EXPECT_EQ(style.err, "(standard input):1: found by style: St. Louis, MO as SAINT LOUIS (St. → SAINT)\n"
                       "1 row: 0 found, 1 found by style, 0 not found, 0 ambiguous, 0 empty\n");
}

TEST(CliEnrich, UsageAndFileErrorsSayWhatIsWrong) {
  TempDir dir;
  const std::string files = "'" + kDb + "' '" + kSheet + "' -";
  const std::string same = dir.Write("same.csv", "a,b\n").string();
  struct Case {
    std::string arguments;
    int status;
    std::string err;
  } const cases[] = {
      {"enrich " + files, 2, "enrich needs --city and --state, or --place"},
      {"enrich --city 1 " + files, 2, "enrich needs --city and --state, or --place"},
      {"enrich --city 1 --state 2 --place 3 " + files, 2, "enrich needs --city and --state, or --place"},
      {"enrich --place 1 '" + kSheet + "'", 2, "enrich takes [DATABASE] INPUT OUTPUT"},
      {"enrich --place 1 --database '" + kDb + "' " + files, 2,
       "DATABASE is given twice: by --database and as the first operand"},
      {"enrich --place 1 --header --no-header " + files, 2, "--header and --no-header cannot go together"},
      {"enrich --place 1 --delimiter '\"' " + files, 2,
       "the delimiter must be one character other than a letter, a digit, '.', '-', '+', a quote or a line break "
       "(or 'tab'), not '\"'"},
      // The added columns hold these unquoted: 32.810, -96.807, nan.
      {"enrich --place 1 --delimiter . " + files, 2,
       "the delimiter must be one character other than a letter, a digit, '.', '-', '+', a quote or a line break "
       "(or 'tab'), not '.'"},
      {"enrich --place 1 --delimiter=- " + files, 2,
       "the delimiter must be one character other than a letter, a digit, '.', '-', '+', a quote or a line break "
       "(or 'tab'), not '-'"},
      {"enrich --place 1 --delimiter 7 " + files, 2,
       "the delimiter must be one character other than a letter, a digit, '.', '-', '+', a quote or a line break "
       "(or 'tab'), not '7'"},
      {"enrich --place 1 --delimiter n " + files, 2,
       "the delimiter must be one character other than a letter, a digit, '.', '-', '+', a quote or a line break "
       "(or 'tab'), not 'n'"},
      {"enrich --place 1 --match fuzzy " + files, 2, "unknown match 'fuzzy' (exact or style)"},
      {"enrich --place 1 --stats " + files, 2, "enrich has no option '--stats'"},
      {"enrich --place Town " + files, 2, kSheet + ": no column 'Town' in the header"},
      {"enrich --place Town --no-header " + files, 2,
       kSheet + ": column 'Town' is chosen by name, but there is no header row"},
      {"enrich --place 1 - - -", 2, "DATABASE and INPUT cannot both be standard input (\"-\")"},
      {"enrich --place 1 '" + kDb + "' '" + same + "' '" + same + "'", 2,
       "INPUT and OUTPUT are the same file '" + same + "'"},
      {"enrich --place 1 '" + kDb + "' '" + (dir / "none.csv").string() + "' -", 1,
       (dir / "none.csv").string() + ": File not found"},
      {"enrich --place 1 '" + kDb + "' '" + kSheet + "' '" + (dir / "no" / "out.csv").string() + "'", 1,
       (dir / "no" / "out.csv").string() + ": No such folder"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arguments);
    const CliRun run = RunCli(c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, "zetrovan-cli: " + c.err + "\n" + (c.status == 2 ? "Try 'zetrovan-cli enrich --help'.\n" : ""));
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(ReadAll(same), "a,b\n"); // never written
}

TEST(CliGeocode, MatchStyleTakesTheOneGroupOfTheSameStyleOnly) {
  TempDir dir;
  const std::string list = dir.Write("list.txt", "St. Louis,MO\nLa-Porte,IN\nMcLean,VA\n").string();
  const CliRun exact = RunCli("geocode '" + kDb + "' '" + list + "' -");
  EXPECT_EQ(exact.out, "St. Louis,MO,  0.000,  0.000\r\nLa-Porte,IN,  0.000,  0.000\r\nMcLean,VA,  0.000,  0.000\r\n");
  const CliRun style = RunCli("geocode --match style '" + kDb + "' '" + list + "' -");
  EXPECT_EQ(style.status, 0);
  EXPECT_EQ(style.out, "St. Louis,MO, 38.700,-90.300\r\nLa-Porte,IN,  0.000,  0.000\r\nMcLean,VA, 38.900,-77.200\r\n");
  // In the list's order, each as its line is read.
  EXPECT_EQ(style.err, list + ":1: found by style: St. Louis, MO as SAINT LOUIS (St. → SAINT)\n" + list +
                           ":2: not found: La-Porte, IN: unknown city; similar: LA PORTE, LAPORTE\n" + list +
                           ":3: found by style: McLean, VA as MC LEAN (blanks ignored)\n"
                           "3 cities written, 1 not found, 2 found by style\n");
}

} // namespace
} // namespace zetrovan
