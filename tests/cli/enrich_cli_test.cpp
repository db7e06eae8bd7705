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

// Each test here runs the real program through RunCli, with paths in single quotes for the shell,
// and compares the exit status, standard output and standard error with text written out in full.
// The second argument of RunCli, where given, goes in front of the command, which is how a sheet
// is piped in. Sheets and databases come from the fixture folder or are written to a TempDir. The
// messages name the input by the path it was given, so expected texts are built from the same path
// strings as the arguments. The last test covers geocode, which shares matching by style with
// enrich.
const std::string kData = ZETROVAN_TEST_DATA;
const std::string kDb = kData + "/style-db.csv";
const std::string kSheet = kData + "/sheet.csv";

// The input cells come back unchanged with six columns added, every line ending in CR LF and the
// file starting with a UTF-8 byte order mark. A row that is not found leaves five of the six added
// cells empty around its status, so St. Louis,MO is followed by two empty cells, the status and
// three more empty cells. The row without any data is kept too, with status "empty".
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
  // The columns are chosen by name here, which needs the header row; the piped run below picks the
  // same ones as 2 and 3 and must give the same bytes.
  const CliRun run = RunCli("enrich --city City --state State '" + kDb + "' '" + kSheet + "' '" + out + "'");
  // Rows that are not found do not change the exit status by themselves; only --fail-on-missing
  // turns them into 3.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadAll(out), kEnriched);
  // The header is row 1, so the first data row is 2 and the St. Louis row is 3. The found row and
  // the empty row get no note, which is why 2 and 6 are missing. The line break inside the Seattle
  // cell is shown as two blanks, one for CR and one for LF, so that a note stays on one line. The
  // counts add up to the rows: 1 + 0 + 3 + 1 + 1 = 6.
  EXPECT_EQ(run.err, kSheet + ":3: not found: St. Louis, MO: unknown city; similar: SAINT LOUIS\n" + kSheet +
                         ":4: ambiguous: Springfield: in 3 states (IL, MA, MO)\n" + kSheet +
                         ":5: not found: Nowhere, IL: unknown city\n" + kSheet +
                         ":7: not found: Seattle  WA, WA: unknown city; similar: SEATTLE\n"
                         "6 rows: 1 found, 0 found by style, 3 not found, 1 ambiguous, 1 empty\n");

  // The same by column numbers, through standard input and output.
  const CliRun piped = RunCli("enrich --city 2 --state 3 '" + kDb + "' - -", "cat '" + kSheet + "' |");
  EXPECT_EQ(piped.status, 0);
  // Going through a pipe changes nothing in the result, the byte order mark included.
  EXPECT_EQ(piped.out, kEnriched);

  // A sheet saved with tabs.
  const CliRun tabs =
      RunCli("enrich --delimiter tab --city 2 --state 3 '" + kDb + "' - -", "printf 'a\\tSeattle\\tWA\\n' |");
  EXPECT_EQ(tabs.status, 0);
  // The single line is treated as data although --no-header is not given, as no header line
  // precedes it in the output. The added cells are separated by tabs as well, and the line ends in
  // CR LF although the input ended in LF alone.
  EXPECT_EQ(tabs.out, "a\tSeattle\tWA\t47.600\t-122.300\tfound\tSEATTLE\t1\t0.0\r\n");
}

TEST(CliEnrich, MatchStyleAndFailOnMissing) {
  // An empty option string stands for the default, which must give the same result as --match
  // exact.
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
  // The last two cases differ only in the exit status. St. Louis is found by style in both, but
  // Nowhere and the Seattle cell with a line break are still missing, and that is enough for
  // status 3 with --fail-on-missing. The output is written all the same.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    const CliRun run = RunCli("enrich --city 2 --state 3 " + c.options + " '" + kDb + "' '" + kSheet + "' -");
    EXPECT_EQ(run.status, c.status);
    // Only this part of the row is searched for, as the other rows are covered by the test above.
    // The expected text starts at the latitude, so two leading commas mean that both coordinates
    // are empty.
    EXPECT_NE(run.out.find("St. Louis,MO," + c.st_louis_status), std::string::npos) << run.out;
  }
  const CliRun style =
      RunCli("enrich --place 1 --match style --no-header '" + kDb + "' - -", "printf '\"St. Louis, MO\"\\n' |");
  // The place is one cell holding both city and state, so it needs its quotes because of the comma
  // and keeps them in the output. The style match fills in the database's spelling, SAINT LOUIS,
  // in matched_city while the cell itself stays as typed.
  EXPECT_EQ(style.out, "\"St. Louis, MO\",38.700,-90.300,found-by-style,SAINT LOUIS,2,14.1\r\n");
  // Standard input has no path, so the note calls it "(standard input)". With --no-header the
  // first line is row 1 of the data, and the count says "1 row", not "1 rows".
  EXPECT_EQ(style.err, "(standard input):1: found by style: St. Louis, MO as SAINT LOUIS (St. → SAINT)\n"
                       "1 row: 0 found, 1 found by style, 0 not found, 0 ambiguous, 0 empty\n");
}

// These cases give no delimiter or column options, save where an option is what is tested, so the
// choices are made from the first line and reported on standard error. A comma is the one
// delimiter that is used without a note.
TEST(CliEnrich, FindsColumnsAndDelimiterFromTheHeaderLine) {
  using namespace std::string_literals;
  // The bundled database: DALLAS, TX, and CRESTWOOD, IL whose one zip code is at 0,0.
  const std::string db = ZETROVAN_BUNDLED_DATABASE;
  TempDir dir;
  // Joined with commas, so it serves only the cases whose sheet uses them; the semicolon, tab and
  // pipe cases spell the same values out with their own delimiter.
  const std::string dallas = "32.810,-96.807,found,DALLAS,105,23.5";
  // In err, a line starting with "{}" stands for a note about a row, and the braces are replaced
  // by the sheet's path. Any other line is a note about the whole sheet and gets the path and ": "
  // in front. The strings with a NUL carry the s suffix, since a plain literal would be cut off at
  // the zero byte. Quotes in the output follow the delimiter: a,b,c needs none between pipes,
  // while "suspect: at 0,0" needs them between commas.
  const struct {
    const char *name;
    std::string options, sheet, err, out;
  } cases[] = {
      {"names in any case, the other columns kept", "", "id,CITY,State,amount\r\n1,Dallas,TX,3\r\n",
       "city from column 2 'CITY', state from column 3 'State' (by the header's names)\n",
       "id,CITY,State,amount,latitude,longitude,status,matched_city,zip_count,spread_km\r\n1,Dallas,TX,3," + dallas +
           "\r\n"},
      {"town and st, semicolons", "", "Town;st\nDallas;TX\n",
       "delimiter ';' (from the first line)\ncity from column 1 'Town', state from column 2 'st' (by the header's "
       "names)\n",
       "Town;st;latitude;longitude;status;matched_city;zip_count;spread_km\r\nDallas;TX;32.810;-96.807;found;DALLAS;"
       "105;"
       "23.5\r\n"},
      {"place and state_code, tabs", "", "place\tstate_code\nDallas\tTX\n",
       "delimiter tab (from the first line)\ncity from column 1 'place', state from column 2 'state_code' (by the "
       "header's names)\n",
       "place\tstate_code\tlatitude\tlongitude\tstatus\tmatched_city\tzip_count\tspread_km\r\nDallas\tTX\t32.810\t-"
       "96.807\tfound\tDALLAS\t105\t23.5\r\n"},
      {"pipes, a quoted comma not counted", "", "\"a,b,c\"|city|state\nx|Dallas|TX\n",
       "delimiter '|' (from the first line)\ncity from column 2 'city', state from column 3 'state' (by the header's "
       "names)\n",
       "a,b,c|city|state|latitude|longitude|status|matched_city|zip_count|spread_km\r\nx|Dallas|TX|32.810|-96.807|"
       "found|DALLAS|105|23.5\r\n"},
      {"the options override", "--delimiter , --city 1 --state 2 ", "c;s,x\nDallas,TX\n", "",
       "c;s,x,latitude,longitude,status,matched_city,zip_count,spread_km\r\nDallas,TX," + dallas + "\r\n"},
      {"a city at 0,0 is suspect, without coordinates", "", "city,state\r\nCrestwood,IL\r\n",
       "city from column 1 'city', state from column 2 'state' (by the header's names)\n{}:2: found at 0,0 in the "
       "database (suspect): Crestwood, IL\n",
       "city,state,latitude,longitude,status,matched_city,zip_count,spread_km\r\nCrestwood,IL,,,\"suspect: at "
       "0,0\",CRESTWOOD,1,0.0\r\n"},
      {"a NUL is a byte of the note and of the name", "--city 1 --state 2 ", "Da\0llas,TX\n"s,
       "{}:1: not found: Da\0llas, TX: unknown city; similar: DALLAS\n"s,
       "Da\0llas,TX,,,not-found: unknown city; similar: DALLAS,,,\r\n"s},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The same file name is overwritten for each case, so nothing may be read from an earlier
    // sheet after this point.
    const std::string sheet = dir.Write("sheet.csv", c.sheet).string();
    const CliRun run = RunCli("enrich " + c.options + "'" + db + "' '" + sheet + "' -");
    EXPECT_EQ(run.out, c.out);
    std::string err;
    // Takes c.err apart line by line. Each line in the table has to end in a newline: without one,
    // find gives npos, adding 1 wraps to 0, and the loop would start over from the beginning.
    for (std::size_t at = 0; at < c.err.size();) {
      const std::size_t end = c.err.find('\n', at) + 1;
      const std::string line = c.err.substr(at, end - at);
      // For example "{}:2: found" becomes the path followed by ":2: found", while "delimiter tab"
      // becomes the path, ": " and "delimiter tab".
      err += (line.starts_with("{}") ? sheet + line.substr(2) : sheet + ": " + line);
      at = end;
    }
    // Drops the final line, the count of rows, which the table leaves out. The search starts at
    // size - 2 to step over the last newline: in "a\nb\n" it finds position 1 and keeps "a\n".
    // When the count is the only line, rfind gives npos, adding 1 makes 0, and the empty string is
    // compared.
    EXPECT_EQ(run.err.substr(0, run.err.rfind('\n', run.err.size() - 2) + 1), err);
  }
  const std::string crestwood = dir.Write("crestwood.csv", "city,state\nCrestwood,IL\n").string();
  const CliRun counted = RunCli("enrich --fail-on-missing '" + db + "' '" + crestwood + "' -");
  // A city whose only position is 0,0 counts as missing for --fail-on-missing, although its name
  // was matched.
  EXPECT_EQ(counted.status, 3);
  // The part about 0,0 is added to the count only when there is such a row; the other counts here
  // stay at 0. The text is searched for because the notes on the columns and the row come before
  // it.
  EXPECT_NE(counted.err.find("1 row: 0 found, 0 found by style, 0 not found, 0 ambiguous, 0 empty, 1 found at 0,0 "
                             "(suspect)\n"),
            std::string::npos)
      << counted.err;
}

TEST(CliEnrich, AHugeRowIsUnreadableAndTheRowsAfterItAreRead) {
  TempDir dir;
  // 2 << 20 is 2 MiB, well below the 16 MiB limit on a row, so this row can be kept in the output.
  // The next one, 17 << 20 or 17 MiB, is over the limit and cannot.
  const std::string quoted = "\"" + std::string(2 << 20, 'x') + "\"";
  const std::string sheet =
      dir.Write("huge.csv", "city,state\n" + quoted + ",TX\n" + std::string(17 << 20, 'y') + "\nSeattle,WA\n").string();
  const CliRun run = RunCli("enrich '" + kDb + "' '" + sheet + "' '" + (dir / "out.csv").string() + "'");
  EXPECT_EQ(run.status, 0);
  // Both unreadable rows are counted as not found, giving 1 + 2 = 3 rows, and each still takes one
  // row number. The exit status stays 0.
  EXPECT_EQ(run.err, sheet + ": city from column 1 'city', state from column 2 'state' (by the header's names)\n" +
                         sheet + ":2: unreadable row: a quote is never closed\n" + sheet +
                         ":3: unreadable row: a row of more than 16 MiB\n"
                         "3 rows: 1 found, 0 found by style, 2 not found, 0 ambiguous, 0 empty\n");
  const std::string out = ReadAll(dir / "out.csv");
  // The quoted row is kept, its quotes now ordinary bytes; the line too long to hold is not.
  EXPECT_NE(out.find(std::string(2 << 20, 'x')), std::string::npos);
  // The row that was too long is replaced by one with empty city and state cells, so the output
  // still has a row for each input row. Its four leading commas stand for two empty input cells
  // and two empty coordinates. A failure prints the last 200 bytes only, as the whole output holds
  // megabytes.
  EXPECT_TRUE(out.ends_with("\r\n,,,,not-found: unreadable row (a row of more than 16 MiB),,,\r\n"
                            "Seattle,WA,47.600,-122.300,found,SEATTLE,1,0.0\r\n"))
      << out.substr(out.size() - 200);
}

TEST(CliEnrich, UsageAndFileErrorsSayWhatIsWrong) {
  TempDir dir;
  // The output is "-", so anything written before an error was noticed would show up in run.out.
  const std::string files = "'" + kDb + "' '" + kSheet + "' -";
  const std::string same = dir.Write("same.csv", "a,b\n").string();
  const std::string noNames = dir.Write("no-names.csv", "id,Zip,amount\r\n1,75201,3\r\n").string();
  // City and town are both accepted as names of the city column, so the program refuses to guess
  // between columns 2 and 4.
  const std::string twoCities = dir.Write("two-cities.csv", "id,City,st,town\r\n1,Dallas,TX,Y\r\n").string();
  // The second name differs in case and has a blank at its end, yet it counts as the same name as
  // City.
  const std::string sameName = dir.Write("same-name.csv", "id,City,st,CITY \r\n1,Dallas,TX,Y\r\n").string();
  // Status 2 is for wrong usage, including a header that does not fit the options, and 1 is for a
  // file that cannot be read or written.
  struct Case {
    std::string arguments;
    int status;
    std::string err;
  } const cases[] = {
      {"enrich --city 1 " + files, 2, "enrich needs --city and --state, or --place"},
      {"enrich --no-header " + files, 2,
       kSheet + ": enrich needs --city and --state, or --place, where there is no header row"},
      {"enrich '" + kDb + "' '" + noNames + "' -", 2,
       noNames + ": enrich needs --city and --state, or --place: the header names no city column (city, town or "
                 "place); its zip column 2 'Zip' is not used, rows are matched by city and state"},
      {"enrich '" + kDb + "' '" + twoCities + "' -", 2,
       twoCities + ": the header has more than one city column: 2 'City' and 4 'town'; choose one with --city"},
      {"enrich --city City --state st '" + kDb + "' '" + sameName + "' -", 2,
       sameName + ": the header names two columns 'City' (--city): columns 2 and 4"},
      {"enrich --city 9 --state 3 " + files, 2,
       kSheet + ": column 9 (--city) is past the last column of the first row, 3"},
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
      // The sheet is read while the database loads; their failures still come in that order, then the output's.
      {"enrich --place 1 '" + (dir / "nodb.csv").string() + "' '" + kSheet + "' -", 1,
       (dir / "nodb.csv").string() + ": File not found"},
      {"enrich --place 1 '" + (dir / "nodb.csv").string() + "' '" + (dir / "none.csv").string() + "' -", 1,
       (dir / "nodb.csv").string() + ": File not found"},
      {"enrich --place 1 '" + kDb + "' '" + (dir / "none.csv").string() + "' '" + (dir / "no" / "out.csv").string() +
           "'",
       1, (dir / "none.csv").string() + ": File not found"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arguments);
    const CliRun run = RunCli(c.arguments);
    EXPECT_EQ(run.status, c.status);
    // The hint to try --help follows usage errors only; it would be no help with a missing file.
    EXPECT_EQ(run.err, "zetrovan-cli: " + c.err + "\n" + (c.status == 2 ? "Try 'zetrovan-cli enrich --help'.\n" : ""));
    // Even with "-" as the output nothing has been written, so a caller never gets half a table
    // with an error.
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(ReadAll(same), "a,b\n"); // never written
}

TEST(CliGeocode, MatchStyleTakesTheOneGroupOfTheSameStyleOnly) {
  TempDir dir;
  // One name for each outcome: St. Louis matches a single name by style, La-Porte matches two, and
  // McLean differs only by a blank.
  const std::string list = dir.Write("list.txt", "St. Louis,MO\nLa-Porte,IN\nMcLean,VA\n").string();
  const CliRun exact = RunCli("geocode '" + kDb + "' '" + list + "' -");
  // geocode writes a city it cannot find with zeros as coordinates, each number padded to seven
  // characters.
  EXPECT_EQ(exact.out, "St. Louis,MO,  0.000,  0.000\r\nLa-Porte,IN,  0.000,  0.000\r\nMcLean,VA,  0.000,  0.000\r\n");
  const CliRun style = RunCli("geocode --match style '" + kDb + "' '" + list + "' -");
  EXPECT_EQ(style.status, 0);
  // La-Porte stays at zero even with --match style, because LA PORTE and LAPORTE are both of its
  // style and neither is preferred. The count below says 3 written all the same, as a line is
  // written for a city that is not found too.
  EXPECT_EQ(style.out, "St. Louis,MO, 38.700,-90.300\r\nLa-Porte,IN,  0.000,  0.000\r\nMcLean,VA, 38.900,-77.200\r\n");
  // In the list's order, each as its line is read.
  EXPECT_EQ(style.err, list + ":1: found by style: St. Louis, MO as SAINT LOUIS (St. → SAINT)\n" + list +
                           ":2: not found: La-Porte, IN: unknown city; similar: LA PORTE, LAPORTE\n" + list +
                           ":3: found by style: McLean, VA as MC LEAN (blanks ignored)\n"
                           "3 cities written, 1 not found, 2 found by style\n");
}

} // namespace
} // namespace zetrovan
