// End-to-end tests of zetrovan-cli on small fixture files.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/clirun.h"
#include "support/tempdir.h"
#include <nlohmann/json.hpp>

namespace zetrovan {
namespace {

using testing::CliRun;
using testing::ReadAll;
using testing::RunCli;
using testing::TempDir;
using testing::TryHelp;

// Has no slash at its end, so each use adds "/name". It is not quoted either: command lines put it
// between single quotes, while expected messages use it bare.
const std::string kData = ZETROVAN_TEST_DATA;

// AddressSanitizer and ThreadSanitizer reserve more address space than a test
// under `ulimit -v` may have (GCC defines the macros, Clang answers __has_feature).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizersReserveAddressSpace = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Read by the two tests that run the companion under `ulimit -v`; where it is true they skip
// themselves.
constexpr bool kSanitizersReserveAddressSpace = true;
#else
constexpr bool kSanitizersReserveAddressSpace = false;
#endif
#else
constexpr bool kSanitizersReserveAddressSpace = false;
#endif

TEST(CliCities, PrintsTheCompleteList) {
  // Every thread count gives the same list, zip counts and distances.
  const CliRun stats = RunCli("cities --stats --threads 1 '" + kData + "/small-db.csv'");
  EXPECT_EQ(stats.status, 0);
  // The empty entry leaves the number of threads to the program, and the others cover both
  // spellings, "--threads 1" and "--threads=3". Each entry ends with a blank because the quoted
  // file follows directly.
  for (const char *threads : {"", "--threads 1 ", "--threads=3 ", "--threads 16 "}) {
    SCOPED_TRACE(threads);
    const CliRun run = RunCli("cities " + std::string(threads) + "'" + kData + "/small-db.csv'");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, ""); // no progress bar when standard error is not a terminal
    EXPECT_EQ(run.out, ReadAll(kData + "/small-db.cities.txt"));
    // The plain list holds only names and coordinates, so the zip counts and distances are
    // compared separately, against the run on one thread made before the loop.
    EXPECT_EQ(RunCli("cities --stats " + std::string(threads) + "'" + kData + "/small-db.csv'").out, stats.out);
  }
}

TEST(CliCities, WritesTheUsersDecimalSeparator) {
  // The second argument of RunCli is text put in front of the command, here an environment
  // setting; other tests pass a pipe or a ulimit the same way.
  const CliRun run = RunCli("cities '" + kData + "/small-db.csv'", "LC_ALL=de_DE.UTF-8");
  // Skips only when the number is there with a point and not with a comma, which is what a missing
  // locale leads to. Output with neither form goes on and fails below, so a broken list is not
  // mistaken for a missing locale.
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
  // Line numbers are those of the file, skipped lines included. The count of cities written takes
  // in the one not found, as it gets a line of zeros in the coordinates file.
  EXPECT_EQ(run.err,
            list + ":3: skipped: a quote that is never closed takes in the comma\n" + list +
                ":5: not found: Springfield, IL: unknown state\n5 cities written, 1 not found, 1 line skipped\n");

  // "-" as OUTPUT means standard output, and the bytes have to equal those of the file, line ends
  // included.
  const CliRun toStdout = RunCli("geocode '" + kData + "/small-db.csv' '" + list + "' -");
  EXPECT_EQ(toStdout.status, 0);
  EXPECT_EQ(toStdout.out, ReadAll(kData + "/small-citylist.coordinates.txt"));
}

TEST(Cli, FileErrorsNameTheirFile) {
  TempDir dir;
  const std::string db = kData + "/small-db.csv";
  const std::string list = kData + "/small-citylist.txt";
  const std::string files = "'" + db + "' '" + list + "' ";
  // Its folder "no" is never made, so opening it for writing fails whichever option names it.
  const std::string noFolder = (dir / "no" / "out").string();
  struct Case {
    std::string arguments;
    std::string err;
  } const cases[] = {
      {"cities '" + (dir / "missing.csv").string() + "'",
       "zetrovan-cli: " + (dir / "missing.csv").string() + ": File not found\n"},
      {"cities '" + (dir / "no" / "db.csv").string() + "'",
       "zetrovan-cli: " + (dir / "no" / "db.csv").string() + ": No such folder\n"},
      {"cities '" + dir.path().string() + "'", "zetrovan-cli: " + dir.path().string() + ": Is a folder\n"},
      {"geocode '" + db + "' '" + (dir / "nolist").string() + "' -",
       "zetrovan-cli: " + (dir / "nolist").string() + ": File not found\n"},
      // The list is read while the database loads; their failures still come in that order, then the outputs'.
      {"geocode '" + (dir / "missing.csv").string() + "' '" + list + "' -",
       "zetrovan-cli: " + (dir / "missing.csv").string() + ": File not found\n"},
      {"geocode '" + (dir / "missing.csv").string() + "' '" + (dir / "nolist").string() + "' -",
       "zetrovan-cli: " + (dir / "missing.csv").string() + ": File not found\n"},
      {"geocode '" + db + "' '" + (dir / "nolist").string() + "' '" + noFolder + "'",
       "zetrovan-cli: " + (dir / "nolist").string() + ": File not found\n"},
      {"geocode " + files + "'" + noFolder + "'", "zetrovan-cli: " + noFolder + ": No such folder\n"},
      {"geocode --format geojson " + files + "'" + noFolder + "'", "zetrovan-cli: " + noFolder + ": No such folder\n"},
      {"geocode --report '" + noFolder + "' " + files + "-", "zetrovan-cli: " + noFolder + ": No such folder\n"},
      {"geocode --provenance '" + noFolder + "' " + files + "-", "zetrovan-cli: " + noFolder + ": No such folder\n"},
      {"geocode " + files + "'" + (dir / "file" / "out").string() + "'",
       "zetrovan-cli: " + (dir / "file" / "out").string() + ": No such folder\n"},
      {"geocode " + files + "'" + (dir / "loop").string() + "'",
       "zetrovan-cli: " + (dir / "loop").string() + ": I/O error 40 (Too many levels of symbolic links)\n"},
  };
  // Made only now, as the table above needs just the paths. "file" stands where a folder is
  // expected, which has to read as "No such folder"; "loop" is a link to itself, which the system
  // gives up on with error 40 on Linux, a number without wording of its own.
  dir.Write("file", "a file, not a folder");
  std::filesystem::create_symlink("loop", dir / "loop");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arguments);
    const CliRun run = RunCli(c.arguments);
    // A file that cannot be read or written is status 1; 2 is kept for command lines that are
    // wrong in themselves.
    EXPECT_EQ(run.status, 1);
    // The misses and the count come only once every file is written.
    EXPECT_EQ(run.err, c.err);
  }
}

/// What the companion wrote and how it ended, run with `arguments` on
/// standard streams that are pipes left non-blocking, as a parent may leave
/// them: `input` is fed slowly, and both outputs are read only later, when
/// the companion has found them full.
struct PipedRun {
  // True only when both outputs were read to their end and the companion returned 0. It stays
  // false when a pipe could not be made, when the run timed out, and when a signal ended it.
  bool exited = false;
  std::string out, err;
  // Bytes of the input the pipe took; less than the input's size means that the companion closed
  // its end early.
  std::size_t fed = 0;
};

// Feeds the input first, lets the outputs fill up, and only then reads them. The order is the
// point of it: the companion meets an empty input pipe while it reads and full output pipes while
// it writes, and with O_NONBLOCK each of these is an error (EAGAIN) that it has to wait out.
PipedRun RunOnNonBlockingPipes(const std::vector<std::string> &arguments, const std::string &input) {
  PipedRun run;
  int in[2], out[2], err[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0)
    return run;
  // Only the ends the companion will use. The two ends of a pipe have flags of their own, so the
  // test's writes below still block until there is room.
  for (const int fd : {in[0], out[1], err[1]})
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
  const pid_t child = ::fork();
  // In the child only: the pipes become descriptors 0, 1 and 2. The non-blocking flag belongs to
  // the open pipe and not to the descriptor, so it comes along through dup2 and execv.
  if (child == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // The child must not keep spare copies: holding in[1] itself, it would wait for an end of
    // input that cannot come.
    for (const int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
      ::close(fd);
    // execv takes pointers to non-const char for historical reasons and does not write through
    // them, which is why the casts are there. The strings belong to `arguments`, and that outlives
    // the call.
    std::vector<char *> argv{const_cast<char *>(ZETROVAN_CLI)};
    for (const std::string &argument : arguments)
      argv.push_back(const_cast<char *>(argument.c_str()));
    // execv finds the end of the arguments by this null. If it returns at all it has failed, and
    // 127 then makes `exited` false.
    argv.push_back(nullptr);
    ::execv(ZETROVAN_CLI, argv.data());
    ::_exit(127);
  }
  // While the parent held copies of the writing ends, the reads below would never see an end of
  // file; and with a copy of in[0] open, a write after the companion's death would fill the pipe
  // and block instead of failing.
  for (const int fd : {in[0], out[1], err[1]})
    ::close(fd);
  // A companion that gave up has closed its input: the write fails, and the run goes on.
  const auto pipeSignal = std::signal(SIGPIPE, SIG_IGN);
  // Pieces of 4096 bytes with a pause of 1 ms before each, so that the reader finds the pipe empty
  // time and again. A database of 236,000 bytes goes out in 58 pieces, the last one short.
  for (; run.fed < input.size(); run.fed += 4096) {
    ::usleep(1000);
    const std::string_view piece = std::string_view(input).substr(run.fed, 4096);
    // The writing end blocks, so a short count or -1 means that nobody reads any more. The break
    // skips the step of the loop, which leaves `fed` at the start of the piece that failed.
    if (::write(in[1], piece.data(), piece.size()) != static_cast<ssize_t>(piece.size()))
      break;
  }
  // The loop counts whole pieces and may step past the end: 58 pieces make 237,568, which is
  // brought back to 236,000 here.
  run.fed = std::min(run.fed, input.size());
  ::close(in[1]);
  // The handler of before is put back, so that the other tests of this process keep it. It was
  // changed after the fork, which leaves the companion with the signal as it was.
  std::signal(SIGPIPE, pipeSignal);
  ::usleep(300000); // the outputs fill their pipes meanwhile
  // Both outputs are watched at once: read one after the other, the companion could block on the
  // full second pipe while the test waited for the end of the first.
  pollfd outputs[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string *into[2] = {&run.out, &run.err};
  int open = 2;
  // Ends when both streams are closed, or when 20 seconds pass without a byte on either, which
  // counts as a hang.
  while (open > 0 && ::poll(outputs, 2, 20000) > 0) {
    for (int i = 0; i < 2; ++i) {
      // A stream already at its end has fd -1, which poll() ignores.
      if (outputs[i].fd < 0 || outputs[i].revents == 0)
        continue;
      char buffer[4096];
      // poll() reported something for this descriptor, so the read does not block: it gives bytes,
      // or 0 once the companion has closed its end and the pipe is empty.
      const ssize_t n = ::read(outputs[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(outputs[i].fd);
        outputs[i].fd = -1;
        --open;
      }
    }
  }
  // Only a timeout or an error of poll() leaves one open here.
  for (const pollfd &output : outputs)
    if (output.fd >= 0)
      ::close(output.fd);
  // A companion that hangs would make the waitpid below hang too.
  if (open > 0)
    ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  run.exited = open == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

TEST(CliStreams, WaitsOnStandardStreamsLeftNonBlocking) {
  TempDir dir;
  std::string database, list;
  // Sizes chosen to overfill a pipe, usually 64 KiB on Linux: 4000 lines such as "TOWN 100000, NY
  // (40.500,-73.250)" of at least 33 bytes make about 132,000.
  for (int i = 0; i < 4000; ++i) {
    const std::string city = "TOWN " + std::to_string(100000 + i);
    database +=
        "\"" + std::to_string(10000 + i) + "\",\"40.5\",\"-73.25\",\"" + city + "\",\"NY\",\"X\",\"STANDARD\"\r\n";
    list += city + ",QQ\r\n"; // not found: a note on standard error each
  }
  const std::string db = dir.Write("db.csv", database).string();
  const std::string listFile = dir.Write("list.txt", list).string();
  struct Case {
    const char *name;
    std::vector<std::string> arguments;
    std::string input;
    // For geocode, standard error holds 4000 notes and the closing count, so 4001 lines. The city
    // list names a state that does not exist, yet each city still has its line of zeros on
    // standard output.
    std::size_t outLines, errLines;
    std::string firstOut, firstErr;
  } const cases[] = {
      {"the database on standard input, the list on standard output",
       {"cities", "--threads", "2", "-"},
       database,
       4000,
       0,
       "TOWN 100000, NY (40.500,-73.250)",
       ""},
      {"the coordinates on standard output, the notes on standard error",
       {"geocode", db, listFile, "-"},
       "",
       4000,
       4001,
       "TOWN 100000,QQ,  0.000,  0.000",
       listFile + ":1: not found: TOWN 100000, QQ: unknown state"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const PipedRun run = RunOnNonBlockingPipes(c.arguments, c.input);
    EXPECT_TRUE(run.exited);
    // Shows that the input was read to its end. The geocode case has no input, so 0 equals 0.
    EXPECT_EQ(run.fed, c.input.size());
    // Counting lines finds bytes lost or written twice at a full pipe, which the first line alone
    // would not show.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), c.outLines);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), c.errLines);
    EXPECT_EQ(run.out.substr(0, c.firstOut.size()), c.firstOut);
    EXPECT_EQ(run.err.substr(0, c.firstErr.size()), c.firstErr);
  }
}

TEST(Cli, UsageErrorsSayWhatIsWrongInOneLine) {
  TempDir dir;
  const std::string db = "'" + kData + "/small-db.csv'";
  const std::string list = "'" + kData + "/small-citylist.txt'";
  const std::string out = "'" + (dir / "out.txt").string() + "'";
  // Its content is compared after the loop: a command line refused for its options must not have
  // touched a file that it names.
  const std::string existing = dir.Write("existing.txt", "old\n").string();
  // Two more names for the same file, which no comparison of path texts would reveal; the last
  // cases of the table need them.
  std::filesystem::create_hard_link(existing, dir / "hard-link.txt");
  std::filesystem::create_symlink(existing, dir / "soft-link.txt");
  // Each case is wrong in its command line, so `message` is the one line expected on standard
  // error before the pointer to the help. Where two files coincide, the message quotes the path as
  // it was typed and not in a cleaned form, for example with "/./" still in it.
  const struct {
    std::string arguments, message;
  } cases[] = {
      {"", std::string("no command given (cities, geocode, enrich, check-db, import") +
               (ZETROVAN_WITH_MAP ? ", diff, map" : ", diff") + ", zip, near, distance or matrix)"},
      {"frobnicate x", "unknown command 'frobnicate'"},
      {"--bogus", "unknown option '--bogus'"},
      {"--help me", "option '--help' takes no operands"},
      {"cities " + db + " " + db, "cities takes one DATABASE, or none"},
      {"cities --database " + db + " " + db, "DATABASE is given twice: by --database and as the first operand"},
      {"geocode --database=" + db + " " + db + " " + list + " -",
       "DATABASE is given twice: by --database and as the first operand"},
      {"cities --check " + db, "cities has no option '--check'"},
      {"cities --help=yes", "option '--help' takes no value"},
      {"--threads 8 cities " + db, "options follow the command: zetrovan-cli cities --threads ..."},
      {"--stats=1", "options follow the command: zetrovan-cli COMMAND --stats ..."},
      {"geocode --bogus " + db + " " + list + " -", "unknown option '--bogus'"},
      {"geocode a", "geocode takes [DATABASE] CITYLIST OUTPUT"},
      {"check-db a b", "check-db takes one DATABASE, or none"},
      {"diff --database " + db + " " + db + " " + db, "diff has no option '--database'"},
      {"check-db --format xml " + db, "unknown format 'xml' (text or csv)"},
      {"check-db --shared-zips 0 " + db, "--shared-zips needs a whole number of at least 1, not '0'"},
      {"check-db --shared-zips=2x " + db, "--shared-zips needs a whole number of at least 1, not '2x'"},
      {"check-db --outlier-km -1 " + db, "--outlier-km needs a distance in km of at least 0, not '-1'"},
      {"check-db --outlier-km inf " + db, "--outlier-km needs a distance in km of at least 0, not 'inf'"},
      {"check-db --moved-km 1 " + db, "check-db has no option '--moved-km'"},
      {"cities --stats --outlier-km", "option '--outlier-km' needs a value"},
      {"import " + db + " out.csv", "import takes a source format: import geonames US.txt OUTPUT"},
      {"import geonames " + db, "import geonames takes US.txt OUTPUT"},
      {"diff " + db, "diff takes OLD NEW"},
      {"diff - -", "OLD and NEW cannot both be standard input (\"-\")"},
      {"diff --format geojson " + db + " " + db, "unknown format 'geojson' (text or csv)"},
      {"diff --moved-km x " + db + " " + db, "--moved-km needs a distance in km of at least 0, not 'x'"},
      {"diff --fail-on-findings " + db + " " + db, "diff has no option '--fail-on-findings'"},
      {"import --threads 3 geonames " + db + " out.csv", "import has no option '--threads'"},
      {"geocode --check", "geocode --check takes [DATABASE] CITYLIST [OUTPUT]"},
      {"geocode --format kml " + db + " " + list + " -", "unknown format 'kml' (coordinates or geojson)"},
      {"geocode " + db + " " + list + " out --report", "option '--report' needs a value"},
      {"geocode --check=yes " + db + " " + list, "option '--check' takes no value"},
      {"cities --threads 0 " + db, "--threads needs a whole number of at least 1, not '0'"},
      {"geocode --threads=two " + db + " " + list + " -", "--threads needs a whole number of at least 1, not 'two'"},
      {"cities " + db + " --threads", "option '--threads' needs a value"},
      {"geocode --report - " + db + " " + list + " -", "only one of OUTPUT, --report and --provenance can be \"-\""},
      {"geocode - - -", "DATABASE and CITYLIST cannot both be standard input (\"-\")"},
      {"geocode --check --report r.csv " + db + " " + list, "--check writes no file: it cannot go with --report"},
      {"geocode --check --provenance=p.csv " + db + " " + list,
       "--check writes no file: it cannot go with --provenance"},
      {"geocode --report " + out + " " + db + " " + list + " " + out,
       "OUTPUT and --report are the same file '" + (dir / "out.txt").string() + "'"},
      {"geocode --report '" + (dir / "out.csv").string() + "' --provenance '" + dir.path().string() + "/./out.csv' " +
           db + " " + list + " -",
       "--report and --provenance are the same file '" + dir.path().string() + "/./out.csv'"},
      {"geocode --provenance '" + dir.path().string() + "/../" + dir.path().filename().string() + "/existing.txt' " +
           db + " " + list + " '" + existing + "'",
       "OUTPUT and --provenance are the same file '" + dir.path().string() + "/../" + dir.path().filename().string() +
           "/existing.txt'"},
      {"geocode --report '" + (dir / "hard-link.txt").string() + "' " + db + " " + list + " '" + existing + "'",
       "OUTPUT and --report are the same file '" + (dir / "hard-link.txt").string() + "'"},
      {"geocode --report '" + (dir / "soft-link.txt").string() + "' " + db + " " + list + " '" + existing + "'",
       "OUTPUT and --report are the same file '" + (dir / "soft-link.txt").string() + "'"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arguments);
    const CliRun run = RunCli(c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // The pointer to the help names the command, where the command line names one.
    const std::string first = c.arguments.substr(0, c.arguments.find(' '));
    // "geocode a" points to the help of geocode. The empty line, one that begins with an option
    // such as "--threads 8 cities", and the unknown "frobnicate" point to the general help.
    const bool command = first != "" && first[0] != '-' && first != "frobnicate";
    EXPECT_EQ(run.err, "zetrovan-cli: " + c.message + "\n" + TryHelp(command ? first : ""));
  }
  EXPECT_EQ(ReadAll(existing), "old\n");
  // No out.txt or out.csv: the checks come before an output is created.
  EXPECT_EQ(dir.Listing(), "existing.txt;hard-link.txt;soft-link.txt;");

  // Standard output is a file too: the one the shell opened for it.
  const CliRun intoStdout = RunCli("geocode --report '" + (dir / "shell.txt").string() + "' " + db + " " + list + " -",
                                   "", (">'" + (dir / "shell.txt").string() + "'").c_str());
  // The shell has made shell.txt before the companion starts, so the report's path and the open
  // standard output lead to one file, although OUTPUT was given as "-".
  EXPECT_EQ(intoStdout.status, 2);
  EXPECT_EQ(intoStdout.err, "zetrovan-cli: OUTPUT and --report are the same file '" + (dir / "shell.txt").string() +
                                "'\n" + TryHelp("geocode"));
}

TEST(Cli, MapIsAUsageErrorInABuildWithoutIt) {
  if (ZETROVAN_WITH_MAP)
    GTEST_SKIP() << "this companion draws maps (map_cli_test)";
  TempDir dir;
  const CliRun run = RunCli("map '" + kData + "/small-db.csv' '" + kData + "/small-citylist.txt' '" +
                            (dir / "map.png").string() + "'");
  // The command is known but not available, so it has a message of its own and not "unknown
  // command", and still counts as a usage error.
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "zetrovan-cli: this zetrovan-cli was built without the map (ZETROVAN_BUILD_MAP)\n" + TryHelp("map"));
  EXPECT_EQ(dir.Listing(), "");
}

TEST(Cli, DatabaseLeftOutIsTheBundledOne) {
  // The quotes are part of the string, as they are for the two below, so all three go into command
  // lines as they are.
  const std::string bundled = "'" ZETROVAN_BUNDLED_DATABASE "'";
  const std::string db = "'" + kData + "/small-db.csv'";
  const std::string list = "'" + kData + "/small-citylist.txt'";
  if (ZETROVAN_INSTALLED_LAYOUT) {
    // Built for an installed tree, it looks beside itself only, and names no build path.
    const CliRun run = RunCli("cities");
    // With no database beside the program the command line is incomplete, hence 2 and not the 1 of
    // a file that fails to open. Only the start of the message is compared, as what follows in the
    // brackets depends on the installation.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("zetrovan-cli: no DATABASE given, and no database is installed with the program (", 0), 0u)
        << run.err;
    EXPECT_EQ(RunCli("cities --database " + db).out, RunCli("cities " + db).out);
    return;
  }
  // Each pair gives the same output: the form without DATABASE, and the one that names it.
  const struct {
    // `environment` is put before the run without DATABASE only. In the last case it is the `cat`
    // whose pipe becomes "--database -", compared with the same file read by name.
    std::string without, with, environment;
  } cases[] = {
      {"cities", "cities " + bundled, ""},
      {"cities --stats", "cities --stats " + bundled, ""},
      {"check-db", "check-db " + bundled, ""},
      {"geocode " + list + " -", "geocode " + bundled + " " + list + " -", ""},
      {"geocode --check " + list, "geocode --check " + bundled + " " + list, ""},
      // With --check two operands are DATABASE CITYLIST, as they always were.
      {"geocode --check " + db + " " + list, "geocode --check --database " + db + " " + list, ""},
      {"cities --database " + db, "cities " + db, ""},
      {"cities --database -", "cities " + db, "cat " + db + " |"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.without);
    const CliRun without = RunCli(c.without, c.environment);
    const CliRun with = RunCli(c.with);
    EXPECT_EQ(without.status, with.status);
    // 0, 3 for misses and 4 for findings are the statuses of runs that did their work. With 1 or 2
    // the two forms might agree only because both failed alike.
    EXPECT_EQ(without.status == 0 || without.status == 3 || without.status == 4, true) << without.err;
    EXPECT_EQ(without.out, with.out);
    EXPECT_EQ(without.err, with.err);
    // Two empty outputs would be equal as well and prove nothing.
    EXPECT_NE(without.out, "");
  }
  // The small database is not the bundled one: the forms above did not all read one file.
  EXPECT_NE(RunCli("cities " + db).out, RunCli("cities").out);
}

TEST(Cli, HelpListsTheMapOnlyWhereItIsBuilt) {
  const CliRun help = RunCli("--help");
  ASSERT_EQ(help.status, 0);
  // The lines that speak of the map command: all but the file name map.geojson of an example.
  const std::regex command(R"(\bmap\b(?!\.geojson))");
  // Collects the help lines that hold "map" as a word of its own. An example that writes
  // map.geojson does not count, since that file name belongs to geocode and appears in each build.
  std::string mentions;
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);)
    if (std::regex_search(line, command))
      mentions += line + "\n";
  if (ZETROVAN_WITH_MAP) {
    // Taken from the usage, the list of commands, both option headings and the examples, so that
    // the command is not forgotten in one of the places where help speaks of it.
    for (const char *shown :
         {"       zetrovan-cli map [OPTIONS] [DATABASE] CITYLIST OUTPUT.svg|OUTPUT.png\n", "  map      draw the cities",
          "Options of cities, geocode, enrich, check-db, diff, map, zip, near, distance and matrix:\n",
          "Options of map:\n", "  zetrovan-cli map --labels"})
      EXPECT_NE(mentions.find(shown), std::string::npos) << shown;
  } else {
    EXPECT_EQ(mentions, "");
    // Without the map, the heading of the shared options has to leave the word out and be followed
    // by its first option as usual.
    EXPECT_NE(help.out.find("Options of cities, geocode, enrich, check-db, diff, zip, near, distance and matrix:\n"
                            "  --threads N"),
              std::string::npos);
  }
}

TEST(Cli, HelpAndVersionGoToStandardOutputAndNoticeAFullDisk) {
  const CliRun help = RunCli("--help");
  EXPECT_EQ(help.status, 0);
  for (const char *shown : {"Usage:", "Commands:", "Examples:", "Exit status:", "--fail-on-missing", "geojson"})
    EXPECT_NE(help.out.find(shown), std::string::npos) << shown;
  EXPECT_EQ(RunCli("-h").out, help.out);
  // Each command's own help, wherever --help stands among its options and operands.
  for (const std::string command : {"cities", "geocode", "enrich", "check-db", "import", "diff", "map"}) {
    SCOPED_TRACE(command);
    // --help wins over what surrounds it: the file that does not exist is not opened, and the
    // unknown --bogus after it is not complained about.
    const CliRun own = RunCli(command + " no-such-file --help --bogus");
    EXPECT_EQ(own.status, 0);
    EXPECT_EQ(own.err, "");
    EXPECT_EQ(own.out.rfind("Usage: zetrovan-cli " + command + " ", 0), 0u) << own.out;
    EXPECT_NE(own.out.find("\nOptions:\n"), std::string::npos);
    // A command's help must differ from the general one, or the check of its first line would be
    // all that tells them apart.
    EXPECT_NE(own.out, help.out);
  }
  const CliRun version = RunCli("--version");
  EXPECT_EQ(version.status, 0);
  // Compares only the start, so that a patch number may follow.
  EXPECT_EQ(version.out.rfind("zetrovan-cli 2.0", 0), 0u);
  // As GNU programs give it: the version, then the copyright, the licence and the warranty.
  EXPECT_NE(version.out.find("\nCopyright (c) The Zetrovan developers\nLicence: MIT <"), std::string::npos);
  EXPECT_NE(version.out.find("\nThere is NO WARRANTY, to the extent permitted by law.\n"), std::string::npos);

  // /dev/full is only where the shell sends the child's standard output.
  for (const std::string &arguments :
       {std::string("--help"), std::string("--version"), "cities '" + kData + "/small-db.csv'"}) {
    SCOPED_TRACE(arguments);
    // /dev/full accepts the open and fails each write with "no space left", so the error appears
    // only when the text is really written out, at the latest at the end. A program that ignored
    // it would end with 0.
    const CliRun full = RunCli(arguments, "", ">/dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "zetrovan-cli: (standard output): Disk full\n");
  }
}

TEST(Cli, ClosedStandardStreamsAreNamed) {
  TempDir dir;
  const std::string db = "'" + kData + "/small-db.csv'";
  const std::string list = "'" + kData + "/small-citylist.txt'";
  const struct {
    std::string arguments;
    // What to do with standard output; ">&-" closes it. The cases that close standard input
    // instead do it within `arguments`, and leave this null.
    const char *output;
    std::string err;
  } cases[] = {
      {"--help", ">&-", "zetrovan-cli: standard output is closed\n"},
      {"cities " + db, ">&-", "zetrovan-cli: standard output is closed\n"},
      {"geocode " + db + " " + list + " -", ">&-", "zetrovan-cli: standard output is closed\n"},
      {"geocode --check " + db + " " + list, ">&-", "zetrovan-cli: standard output is closed\n"},
      {"cities - <&-", nullptr, "zetrovan-cli: standard input is closed\n"},
      {"geocode " + db + " - '" + (dir / "out.txt").string() + "' <&-", nullptr,
       "zetrovan-cli: standard input is closed\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arguments);
    const CliRun run = RunCli(c.arguments, "", c.output);
    // A closed stream is an I/O failure and not a wrong command line, hence 1.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
  }
  // The case with an output file fails on its city list, standard input, before out.txt is made.
  EXPECT_EQ(dir.Listing(), "");

  // Closed, but not needed: the files opened meanwhile never take its place.
  const CliRun unneeded = RunCli("geocode " + db + " " + list + " '" + (dir / "out.txt").string() + "' <&-", "", ">&-");
  // A newly opened file gets the lowest free descriptor, here 0 or 1. Were the database to land on
  // 1, anything meant for standard output would go into it; the result has to be the same as with
  // all streams open.
  EXPECT_EQ(unneeded.status, 0);
  EXPECT_EQ(ReadAll(dir / "out.txt"), ReadAll(kData + "/small-citylist.coordinates.txt"));
  const std::string listName = kData + "/small-citylist.txt";
  EXPECT_EQ(unneeded.err, listName + ":3: skipped: a quote that is never closed takes in the comma\n" + listName +
                              ":5: not found: Springfield, IL: unknown state\n"
                              "5 cities written, 1 not found, 1 line skipped\n");
}

// Quoted here already, unlike kData, so it goes straight into a command line.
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
  EXPECT_EQ(run.err, name +
                         ":1: not found: St. Louis, MO: unknown city; similar: SAINT LOUIS (--match style would match "
                         "it)\n" +
                         name + ":2: not found: Dallas, OK: not in this state (GA, TX)\n" + name +
                         ":3: not found: Boxville, AK: only non-standard zip codes\n" + name +
                         ":5: skipped: no comma between city and state\n" + name +
                         ":6: not found: Dallas, ZZ: unknown state\n" +
                         "7 cities written, 4 not found, 1 line skipped\n");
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
  const CliRun run =
      RunCli("geocode --provenance - " + kMissesDb + " '" + list.string() + "' '" + (dir / "out.txt").string() + "'");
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
  // After the coordinates come the number of zip codes, the distance of the farthest one from the
  // mean in km, and how many lie farther away than the limit of --outlier-km. At the default limit
  // 47.1 km is not too far.
  EXPECT_NE(stats.out.find("DALLAS, TX (32.000,-96.500)\t2\t47.1\t0\n"), std::string::npos) << stats.out;
  // A single zip code is its own mean, hence the distance 0.0.
  EXPECT_NE(stats.out.find("TULSA, OK (36.100,-95.900)\t1\t0.0\t0\n"), std::string::npos) << stats.out;
  // The two zip codes of DALLAS lie 47.1 km from their mean.
  const CliRun closer = RunCli("cities --stats --outlier-km 47 " + kMissesDb);
  // Both zip codes are 47.149 km away, just over the limit of 47, so the last column goes from 0
  // to 2.
  EXPECT_NE(closer.out.find("DALLAS, TX (32.000,-96.500)\t2\t47.1\t2\n"), std::string::npos) << closer.out;
}

TEST(CliGeocode, ALongListGivesTheSameLinesInTheSameOrderOnEveryThreadCount) {
  // Several chunks of lines, each cut among the threads: every file and
  // every note as one line at a time gives them.
  TempDir dir;
  // 20,000 times the 8 lines of kMissesList make a list of 160,000 lines.
  constexpr int kRepeats = 20000;
  std::string bytes, expectedErr;
  for (int r = 0; r < kRepeats; ++r)
    bytes += kMissesList;
  const auto list = dir.Write("list.txt", bytes);
  const std::string name = list.string();
  for (int r = 0; r < kRepeats; ++r) {
    const auto at = [&](int line) { return name + ":" + std::to_string(8 * r + line) + ": "; };
    expectedErr += at(1) +
                   "not found: St. Louis, MO: unknown city; similar: SAINT LOUIS (--match style would match it)\n" +
                   at(2) + "not found: Dallas, OK: not in this state (GA, TX)\n" + at(3) +
                   "not found: Boxville, AK: only non-standard zip codes\n" + at(5) +
                   "skipped: no comma between city and state\n" + at(6) + "not found: Dallas, ZZ: unknown state\n";
  }
  // Each repeat has 7 cities written, 4 of them misses, and 1 line skipped; times 20,000 that
  // gives the three numbers.
  expectedErr += "140000 cities written, 80000 not found, 20000 lines skipped\n";
  const std::string oneRepeat = "St. Louis,MO,  0.000,  0.000\r\n"
                                "Dallas,OK,  0.000,  0.000\r\n"
                                "Boxville,AK,  0.000,  0.000\r\n"
                                "Dallas,TX, 32.000,-96.500\r\n"
                                "Dallas,ZZ,  0.000,  0.000\r\n"
                                "dallas,tx, 32.000,-96.500\r\n"
                                "Juneau,AK, 58.800,-134.400\r\n";
  std::string expectedOut;
  for (int r = 0; r < kRepeats; ++r)
    expectedOut += oneRepeat;
  std::vector<std::string> reports, provenances;
  for (const char *threads : {"--threads 1 ", "--threads 4 ", ""}) {
    SCOPED_TRACE(threads);
    // The number of runs done so far starts the file names, "0.out", "1.out" and "2.out", so a run
    // cannot pass on the output of the one before it.
    const std::string files = dir.path().string() + "/" + std::to_string(reports.size());
    const CliRun run = RunCli("geocode " + std::string(threads) + "--report '" + files + ".report' --provenance '" +
                              files + ".provenance' " + kMissesDb + " '" + name + "' '" + files + ".out'");
    EXPECT_EQ(run.status, 0);
    // EXPECT_TRUE on the comparison, and not EXPECT_EQ, since a failure would otherwise print both
    // texts with their millions of bytes. The first 2000 characters are enough to see where they
    // part.
    EXPECT_TRUE(run.err == expectedErr) << run.err.substr(0, 2000);
    EXPECT_TRUE(ReadAll(files + ".out") == expectedOut);
    reports.push_back(ReadAll(files + ".report"));
    provenances.push_back(ReadAll(files + ".provenance"));
  }
  // The first rows as the short list's, then the same on every thread count.
  EXPECT_EQ(reports[0].rfind("line,city,state,reason,suggestions\r\n"
                             "1,St. Louis,MO,unknown city,SAINT LOUIS\r\n"
                             "2,Dallas,OK,\"not in this state (GA, TX)\",\r\n",
                             0),
            0u);
  EXPECT_EQ(provenances[0].rfind("city,state,zip_count,max_distance_km\r\n"
                                 "St. Louis,MO,0,\r\n"
                                 "Dallas,OK,0,\r\n",
                                 0),
            0u);
  // Index 0 is the run on one thread, whose first rows were checked above; the other two have to
  // repeat it byte for byte.
  for (std::size_t i = 1; i < reports.size(); ++i) {
    EXPECT_TRUE(reports[i] == reports[0]) << i;
    EXPECT_TRUE(provenances[i] == provenances[0]) << i;
  }
}

TEST(CliGeocode, NotesAndLinesOnOneStreamComeInTheOrderOfOneLineAtATime) {
  // Standard output and error on one file: each block of 64 KiB of lines is
  // written once it is full, after the notes of the lines before it, as
  // when each note was written as its line was read.
  TempDir dir;
  constexpr int kRepeats = 20000;
  std::string bytes;
  for (int r = 0; r < kRepeats; ++r)
    bytes += kMissesList;
  const std::string name = dir.Write("list.txt", bytes).string();
  // The notes and the texts below run in parallel, one entry for each line of kMissesList. A found
  // city has an empty note and the skipped line an empty text, so a change to the list has to be
  // made in both.
  const std::vector<std::string> notes = {
      "not found: St. Louis, MO: unknown city; similar: SAINT LOUIS (--match style would match it)\n",
      "not found: Dallas, OK: not in this state (GA, TX)\n",
      "not found: Boxville, AK: only non-standard zip codes\n",
      "",
      "skipped: no comma between city and state\n",
      "not found: Dallas, ZZ: unknown state\n",
      "",
      ""};
  const std::vector<std::string> texts = {"St. Louis,MO,  0.000,  0.000\r\n",
                                          "Dallas,OK,  0.000,  0.000\r\n",
                                          "Boxville,AK,  0.000,  0.000\r\n",
                                          "Dallas,TX, 32.000,-96.500\r\n",
                                          "",
                                          "Dallas,ZZ,  0.000,  0.000\r\n",
                                          "dallas,tx, 32.000,-96.500\r\n",
                                          "Juneau,AK, 58.800,-134.400\r\n"};
  // `expected` is what has reached the file, `block` the coordinate lines still held back.
  std::string expected, block;
  for (int r = 0; r < kRepeats; ++r)
    for (std::size_t line = 0; line < notes.size(); ++line) {
      if (!notes[line].empty())
        expected += name + ":" + std::to_string(8 * r + static_cast<int>(line) + 1) + ": " + notes[line];
      block += texts[line];
      if (block.size() >= (std::size_t{1} << 16))
        expected += std::exchange(block, "");
    }
  // The last block is not full; it goes out before the closing count.
  expected += block + "140000 cities written, 80000 not found, 20000 lines skipped\n";
  for (const char *threads : {"--threads 1 ", ""}) {
    SCOPED_TRACE(threads);
    const std::string combined = (dir / "combined").string();
    // Runs the companion through the shell directly, as both streams must share one file. "2>&1"
    // makes them share its write position too, so the file shows the order in which the writes
    // were made.
    const std::string command = "'" + std::string(ZETROVAN_CLI) + "' geocode " + threads + kMissesDb + " '" + name +
                                "' - >'" + combined + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    const std::string got = ReadAll(combined);
    // The sizes are compared on their own, so that a failure shows two numbers and not two texts
    // of several megabytes.
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
  }
}

TEST(CliGeocode, CheckCountsAndWritesNothing) {
  TempDir dir;
  const auto list = dir.Write("list.txt", kMissesList);
  // Found and not found add up to the 7 usable lines, and the skipped line makes 8. The duplicate
  // is no class of its own: it is one of the 3 found as well.
  const std::string expected = "found: 3\n"
                               "found at 0,0 (suspect): 0\n"
                               "not found: 4\n"
                               "  only non-standard zip codes: 1\n"
                               "  unknown state: 1\n"
                               "  not in this state: 1\n"
                               "  unknown city: 1\n"
                               "duplicates: 1\n" // dallas,tx repeats Dallas,TX
                               "lines skipped: 1\n";
  // OUTPUT may be left out or given with --check; given, it must not be created either.
  for (const std::string &output : {std::string(), " '" + (dir / "out.txt").string() + "'"}) {
    SCOPED_TRACE(output);
    const CliRun run = RunCli("geocode --check " + kMissesDb + " '" + list.string() + "'" + output);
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
    // A reference to one of the two paths above, which live as long as the table.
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
    // 3 needs both a miss and the option. Misses alone end with 0, and so does the option when
    // each city is found.
    EXPECT_EQ(run.status, c.status);
  }
  // Files are written all the same before the status says there were misses.
  const CliRun written = RunCli("geocode --fail-on-missing " + kMissesDb + " '" + missing.string() + "' '" +
                                (dir / "out.txt").string() + "'");
  // The status tells a script about the misses without costing it the result.
  EXPECT_EQ(written.status, 3);
  EXPECT_NE(ReadAll(dir / "out.txt").find("Dallas,TX, 32.000,-96.500"), std::string::npos);
}

TEST(CliGeocode, CountsOneCityInTheSingular) {
  TempDir dir;
  const auto one = dir.Write("one.txt", "Dallas,TX\r\n");
  const auto two = dir.Write("two.txt", "Dallas,TX\r\nNowhere,TX\r\n");
  const struct {
    std::string options;
    const std::filesystem::path &list;
    // The same list counts differently by format. For the two lines of `two`, the coordinates file
    // gets 2 lines, one of them zeros, while GeoJSON leaves the missed city out and writes 1.
    std::string count;
  } cases[] = {
      {"", one, "1 city written, 0 not found\n"},
      {"--format geojson", one, "1 city written, 0 not found and left out\n"},
      {"", two, "2 cities written, 1 not found\n"},
      {"--format geojson", two, "1 city written, 1 not found and left out\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.options + " " + c.list.string());
    const CliRun run = RunCli("geocode " + c.options + " " + kMissesDb + " '" + c.list.string() + "' -");
    EXPECT_EQ(run.status, 0);
    // The last line of standard error; a miss has a line of its own before it.
    ASSERT_GE(run.err.size(), c.count.size());
    // Compares only the end of standard error, as the note of a miss stands before it. The ASSERT
    // above keeps the subtraction from going below zero.
    EXPECT_EQ(run.err.substr(run.err.size() - c.count.size()), c.count) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), c.list == one ? 1 : 2) << run.err;
  }
}

TEST(CliGeocode, GeoJsonParsesBackWithTheCoordinatesFileRounding) {
  TempDir dir;
  const auto list = dir.Write("list.txt", kMissesList + "Tulsa,OK\r\nCA\xd1ON,CO\r\n");
  // de_DE writes decimal commas into the coordinates file, never into JSON.
  const CliRun run =
      RunCli("geocode --format geojson " + kMissesDb + " '" + list.string() + "' -", "LC_ALL=de_DE.UTF-8");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.err.find("4 cities written, 5 not found and left out, 1 line skipped\n"), std::string::npos) << run.err;
  // Throws on text that is not JSON, such as a number written with a decimal comma, and so fails
  // the test.
  const nlohmann::json parsed = nlohmann::json::parse(run.out);
  EXPECT_EQ(parsed["type"], "FeatureCollection");
  const nlohmann::json &features = parsed["features"];
  // An ASSERT, since the loop below indexes `expected` by the number of features.
  ASSERT_EQ(features.size(), 4u);
  // Longitude comes first, the order of GeoJSON and the reverse of the coordinates file. City and
  // state are expected as the list spells them, so "dallas" stays in lower case.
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
  // Rounding to three places: 40.0005 becomes 40.001 and -73.0004 becomes -73.000. -0.0004 rounds
  // to zero and has to lose its sign.
  EXPECT_EQ(coordinates.out, "CA\xd1ON,CO, 40.001,-73.000\r\nZERO,EQ,  0.000,  0.000\r\n");
  const CliRun run = RunCli("geocode --format geojson '" + db.string() + "' '" + list.string() + "' -");
  EXPECT_EQ(run.status, 0);
  const nlohmann::json features = nlohmann::json::parse(run.out)["features"];
  ASSERT_EQ(features.size(), 2u);
  EXPECT_EQ(features[0]["properties"]["city"], "CA\xc3\x91ON"); // Windows-1252 made UTF-8
  EXPECT_EQ(features[0]["geometry"]["coordinates"], nlohmann::json::array({-73.0, 40.001}));
  // JSON comparison takes -0.0 for equal to 0.0, so the sign cannot be seen here; the search in
  // the raw text that follows looks for it.
  EXPECT_EQ(features[1]["geometry"]["coordinates"], nlohmann::json::array({0.0, 0.0}));
  EXPECT_EQ(run.out.find("-0.0"), std::string::npos) << run.out;
}

TEST(CliGeocode, GeoJsonTextIsPinnedByteForByte) {
  TempDir dir;
  // A latitude beyond a double's range has no point; names are escaped as JSON.
  const auto db = dir.Write("db.csv", "\"1\",\"1e400\",\"-73.0004\",\"BIG\",\"CO\",\"X\",\"STANDARD\"\n"
                                      "\"2\",\"1.5\",\"2\",\"O\\B\x01\",\"EQ\",\"X\",\"STANDARD\"\n");
  // Three outcomes in one list: a city in the database without a usable point, a city that is not
  // there, and an ordinary one.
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
                     "        \"found\": false,\n"
                     "        \"reason\": \"no finite location\",\n"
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
  // The file is a complete collection even then, so a reader needs no special case.
  EXPECT_EQ(empty.out, "{\n  \"type\": \"FeatureCollection\",\n  \"features\": []\n}\n");
}

TEST(CliGeocode, ReadsTheCityListFromStandardInput) {
  TempDir dir;
  const auto list = dir.Write("list.txt", kMissesList);
  // The first "-" is the city list and the second the output.
  const CliRun run = RunCli("geocode " + kMissesDb + " - - <'" + list.string() + "'");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("St. Louis,MO,  0.000,  0.000\r\n", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("Juneau,AK, 58.800,-134.400\r\n"), std::string::npos);
  // Notes need a name in place of the path, and "(standard input)" is what messages use.
  EXPECT_NE(run.err.find("(standard input):2: not found: Dallas, OK"), std::string::npos) << run.err;
  // A pipe, too.
  const CliRun piped = RunCli("geocode " + kMissesDb + " - -", "printf 'Tulsa,OK\\n' |");
  // The list ends its line with LF alone; the output has CR LF all the same.
  EXPECT_EQ(piped.out, "Tulsa,OK, 36.100,-95.900\r\n");
}

TEST(Cli, ReadsTheDatabaseFromStandardInput) {
  TempDir dir;
  const std::string db = kData + "/small-db.csv";
  // Redirected, standard input is a regular file whose size can be known and which can be read
  // again; the pipe of the next run can do neither, so both are tried.
  const CliRun redirected = RunCli("cities - <'" + db + "'");
  EXPECT_EQ(redirected.status, 0);
  EXPECT_EQ(redirected.out, ReadAll(kData + "/small-db.cities.txt"));
  const CliRun piped = RunCli("cities -", ("cat '" + db + "' |").c_str());
  EXPECT_EQ(piped.out, ReadAll(kData + "/small-db.cities.txt"));

  const std::string list = kData + "/small-citylist.txt";
  const CliRun geocode = RunCli("geocode - '" + list + "' '" + (dir / "out.txt").string() + "' <'" + db + "'");
  EXPECT_EQ(geocode.status, 0);
  EXPECT_EQ(ReadAll(dir / "out.txt"), ReadAll(kData + "/small-citylist.coordinates.txt"));
}

TEST(Cli, ADatabaseWithoutUsableLinesIsAnError) {
  TempDir dir;
  const std::string db = kData + "/small-db.csv";
  const std::string list = kData + "/small-citylist.txt";
  // A well-formed line, but of type PO BOX; only STANDARD ones make a city, so the file as a whole
  // counts as unusable.
  const auto poBoxes = dir.Write("po-boxes.csv", "\"1\",\"40.0\",\"-73.0\",\"BOXVILLE\",\"NY\",\"X\",\"PO BOX\"\n");
  const auto readme = dir.Write("README.md", "# Zip codes\n\nThe database is zipcodes.csv.\n");
  // Four ways to have nothing: a file of another kind, lines that do not count, no bytes at all,
  // and a text given as the database of geocode.
  const struct {
    std::string arguments, err;
  } cases[] = {
      {"cities '" + list + "'", "zetrovan-cli: " + list + ": no usable zip-code lines\n"},
      {"cities '" + poBoxes.string() + "'", "zetrovan-cli: " + poBoxes.string() + ": no usable zip-code lines\n"},
      {"cities - </dev/null", "zetrovan-cli: (standard input): no usable zip-code lines\n"},
      {"geocode '" + readme.string() + "' '" + list + "' -",
       "zetrovan-cli: " + readme.string() + ": no usable zip-code lines\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arguments);
    const CliRun run = RunCli(c.arguments);
    EXPECT_EQ(run.status, 1);
    // No empty list is printed that a script could take for a result.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_EQ(RunCli("cities '" + db + "'").err, "");
}

TEST(CliGeocode, RefusesACityListThatIsADatabase) {
  // The bundled database, as a user who swapped the operands gives it.
  TempDir dir;
  const std::string db = ZETROVAN_BUNDLED_DATABASE;
  const std::string list = kData + "/small-citylist.txt";
  const std::string out = (dir / "out.txt").string();
  // The message names the file as typed and asks whether the operands were swapped; a city list on
  // standard input has the same text with another name.
  const std::string swappedText = "CITYLIST '" + db +
                                  "' looks like a zip-code database, not a list of CITY,ST lines (are DATABASE and "
                                  "CITYLIST swapped?)";
  // In the first case the operands are really swapped, so the database is unusable too. The hint
  // about the city list has to win over "no usable zip-code lines", as it tells the user what to
  // do.
  const struct {
    std::string arguments, err;
  } cases[] = {
      {"geocode '" + list + "' '" + db + "' '" + out + "'", swappedText},
      {"geocode '" + db + "' '" + db + "' '" + out + "'", swappedText},
      {"geocode --check '" + db + "' '" + db + "'", swappedText},
      // Standard input is looked at as it is read, and nothing is written before.
      {"geocode '" + db + "' - '" + out + "' <'" + db + "'",
       "CITYLIST (standard input) looks like a zip-code database, not a list of CITY,ST lines (are DATABASE and "
       "CITYLIST swapped?)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arguments);
    const CliRun run = RunCli(c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "zetrovan-cli: " + c.err + "\n" + TryHelp("geocode"));
    // Refused before the output is opened, also where the list comes from standard input and is
    // recognised only while it is read.
    EXPECT_EQ(dir.Listing(), "");
  }
}

TEST(CliGeocode, ACityAtZeroZeroInTheDatabaseIsSuspect) {
  // The bundled database has 60418 CRESTWOOD, IL at 0,0, its only zip code;
  // CRESTWOOD, KY is an ordinary city.
  TempDir dir;
  const std::string db = ZETROVAN_BUNDLED_DATABASE;
  // The same name in two states, one suspect and one ordinary, so a mark that went by the city
  // name alone would show.
  const auto list = dir.Write("list.txt", "Crestwood,IL\r\nCrestwood,KY\r\n");
  const std::string files = "'" + db + "' '" + list.string() + "' ";
  const std::string out = (dir / "out.txt").string();
  const CliRun run = RunCli("geocode --report '" + (dir / "misses.csv").string() + "' " + files + "'" + out + "'");
  EXPECT_EQ(run.status, 0);
  // A suspect city has a note and a count of its own. It is not among those "not found", because
  // the database does have it.
  EXPECT_EQ(run.err, list.string() + ":1: found at 0,0 in the database (suspect): Crestwood, IL\n"
                                     "2 cities written, 0 not found, 1 found at 0,0 (suspect)\n");
  // The coordinates file keeps its format: 0,0 is what the database says.
  EXPECT_EQ(ReadAll(out), "Crestwood,IL,  0.000,  0.000\r\nCrestwood,KY, 38.338,-85.443\r\n");
  EXPECT_EQ(ReadAll(dir / "misses.csv"), "line,city,state,reason,suggestions\r\n"
                                         "1,Crestwood,IL,\"found at 0,0 in the database (suspect)\",\r\n");
  // For --fail-on-missing a suspect city is as bad as a miss: 3, though 0 were not found.
  EXPECT_EQ(RunCli("geocode --fail-on-missing " + files + "'" + out + "'").status, 3);

  const CliRun check = RunCli("geocode --check " + files);
  EXPECT_EQ(check.out.rfind("found: 1\nfound at 0,0 (suspect): 1\nnot found: 0\n", 0), 0u) << check.out;

  const CliRun geojson = RunCli("geocode --format geojson " + files + "-");
  EXPECT_EQ(geojson.status, 0);
  const auto features = nlohmann::json::parse(geojson.out)["features"];
  // Both cities have a feature. The suspect one keeps its place with a null geometry and a reason,
  // where a city that is not in the database would be left out.
  ASSERT_EQ(features.size(), 2u);
  EXPECT_TRUE(features[0]["geometry"].is_null());
  EXPECT_EQ(features[0]["properties"]["found"], false);
  EXPECT_EQ(features[0]["properties"]["reason"], "found at 0,0 in the database (suspect)");
  EXPECT_EQ(features[1]["properties"]["found"], true);
  EXPECT_EQ(features[1]["geometry"]["coordinates"], nlohmann::json::parse("[-85.443, 38.338]"));
}

TEST(CliGeocode, SaysWhatTheSkippedLinesLackAndWhatAMissComesClose) {
  TempDir dir;
  // Eleven lines: six with something missing, two blank ones (a line of only blanks and commas is
  // one of them), and three whose state is no two-letter code.
  const auto list = dir.Write("list.txt", "Austin;TX\r\n"
                                          "Austin\tTX\r\n"
                                          "Austin\r\n"
                                          "\r\n"
                                          " , ,\r\n"
                                          "Austin,\r\n"
                                          "O'NEILL,NE\r\n"
                                          "Austin|TX\r\n"
                                          "Dallas, Texas\r\n"
                                          "Dallas, new  york\r\n"
                                          "Dallas, Texan\r\n");
  const std::string name = list.string();
  const CliRun run = RunCli("geocode --fail-on-missing " + kMissesDb + " '" + name + "' -");
  EXPECT_EQ(run.status, 3);
  // Blank lines are no city left out; the others say what they lack.
  EXPECT_EQ(run.err, name + ":1: skipped: no comma between city and state (';' is no separator)\n" + name +
                         ":2: skipped: no comma between city and state (a tab is no separator)\n" + name +
                         ":3: skipped: no comma between city and state\n" + name +
                         ":6: skipped: a city or a state is missing\n" + name +
                         ":7: skipped: a quote that is never closed takes in the comma\n" + name +
                         ":8: skipped: no comma between city and state ('|' is no separator)\n" + name +
                         ":9: not found: Dallas, Texas: unknown state; TX is Texas\n" + name +
                         ":10: not found: Dallas, new  york: unknown state; NY is New York\n" + name +
                         ":11: not found: Dallas, Texan: unknown state\n"
                         "3 cities written, 3 not found, 6 lines skipped\n");
  // Nothing was looked up here, so there is no miss, yet the city of the line was not placed
  // either, and --fail-on-missing reports that as well.
  const CliRun onlySkipped = RunCli("geocode --fail-on-missing " + kMissesDb + " - -", "printf 'Austin;TX\\n' |");
  EXPECT_EQ(onlySkipped.status, 3);
  EXPECT_EQ(onlySkipped.out, "");
}

TEST(CliGeocode, HintsAtStyleMatchingOnlyWhereItFindsOneCity) {
  TempDir dir;
  // Style matching finds SAINT LOUIS; it would find LA PORTE and LAPORTE both, so no hint there.
  const auto db = dir.Write("db.csv", "1,38.6,-90.2,SAINT LOUIS,MO,X,STANDARD\r\n"
                                      "2,41.6,-86.7,LA PORTE,IN,X,STANDARD\r\n"
                                      "3,41.5,-86.6,LAPORTE,IN,X,STANDARD\r\n");
  // One name with a single match by style and one with two, so both sides of the rule are seen in
  // one run.
  const auto list = dir.Write("list.txt", "St. Louis,MO\r\nLa-Porte,IN\r\n");
  const std::string name = list.string();
  const CliRun exact = RunCli("geocode '" + db.string() + "' '" + name + "' -");
  EXPECT_EQ(exact.err, name +
                           ":1: not found: St. Louis, MO: unknown city; similar: SAINT LOUIS (--match style would "
                           "match it)\n" +
                           name +
                           ":2: not found: La-Porte, IN: unknown city; similar: LA PORTE, LAPORTE\n"
                           "2 cities written, 2 not found\n");
  const CliRun styled = RunCli("geocode --match style '" + db.string() + "' '" + name + "' -");
  // With the option the first city is found and leaves the misses, so 2 not found become 1. The
  // second stays a miss, since choosing between two cities would be a guess, and lists both again.
  EXPECT_EQ(styled.err, name + ":1: found by style: St. Louis, MO as SAINT LOUIS (St. → SAINT)\n" + name +
                            ":2: not found: La-Porte, IN: unknown city; similar: LA PORTE, LAPORTE\n"
                            "2 cities written, 1 not found, 1 found by style\n");
}

TEST(CliGeocode, DecimalPointOptionChoosesTheSeparator) {
  const std::string list = kData + "/small-citylist.txt";
  const std::string files = "'" + kData + "/small-db.csv' '" + list + "' -";
  // Serves as a probe: if this output has a decimal comma, the locale is installed, and the check
  // of the locale's own separator can be made further down.
  const CliRun german = RunCli("geocode " + files, "LC_ALL=de_DE.UTF-8");
  const bool haveGerman = german.out.find("Dallas,TX, 32,") != std::string::npos;
  // The option wins over the locale in both directions: a point under de_DE and a comma under C.
  // In the first case, without the locale installed, the point would come anyway.
  const struct {
    const char *options, *environment, *dallas;
  } cases[] = {
      {"--decimal-point . ", "LC_ALL=de_DE.UTF-8", "Dallas,TX, 32.784,-96.802\r\n"},
      {"--decimal-point=, ", "LC_ALL=C", "Dallas,TX, 32,784,-96,802\r\n"},
      {"", "LC_ALL=C", "Dallas,TX, 32.784,-96.802\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.options);
    const CliRun run = RunCli("geocode " + std::string(c.options) + files, c.environment);
    EXPECT_EQ(run.status, 0);
    // With a comma the line reads "32,784,-96,802": the separator of the numbers is also that of
    // the fields, and it is not changed for that.
    EXPECT_EQ(run.out.rfind(c.dallas, 0), 0u) << run.out;
  }
  if (haveGerman) {
    EXPECT_EQ(german.out.rfind("Dallas,TX, 32,784,-96,802\r\n", 0), 0u) << german.out;
  }
  const CliRun cities = RunCli("cities --decimal-point , '" + kData + "/small-db.csv'");
  EXPECT_NE(cities.out.find("ADAK, AK (51,880,-176,658)"), std::string::npos) << cities.out;
  // GeoJSON and reports keep "." whatever is asked.
  const CliRun geojson = RunCli("geocode --decimal-point , --format geojson " + files);
  // Other programs read GeoJSON, and its grammar allows no decimal comma.
  EXPECT_NE(geojson.out.find("32.784"), std::string::npos) << geojson.out;
  const CliRun bad = RunCli("geocode --decimal-point ';' " + files);
  // Only "." and "," are accepted; a wrong value is a usage error and not quietly replaced by the
  // default.
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "zetrovan-cli: unknown decimal-point ';' (. or ,)\n" + TryHelp("geocode"));
}

TEST(Cli, AnOutputThatIsAnInputIsRefused) {
  TempDir dir;
  // Kept to compare with the file after each case, since a refusal that comes after the output was
  // opened would already have emptied it.
  const std::string dbBytes = ReadAll(kData + "/small-db.csv");
  const std::string listBytes = "Dallas,TX\r\nADAK,AK\r\n";
  const auto db = dir.Write("db.csv", dbBytes);
  const auto list = dir.Write("list.txt", listBytes);
  const auto sheet = dir.Write("sheet.csv", "city,state\r\nDallas,TX\r\n");
  const auto points = dir.Write("points.csv", "latitude,longitude\r\n32.8,-96.8\r\n");
  // The same file under a second name, which only a comparison of the files themselves, and not of
  // their paths, can find.
  std::filesystem::create_hard_link(db, dir / "db-link.csv");
  const std::string d = "'" + db.string() + "'", l = "'" + list.string() + "'", s = "'" + sheet.string() + "'";
  // Begins with the quote that closes the path written before it, so that each case adds only the
  // name of the output.
  const std::string isDb = "' is the same file as DATABASE '" + db.string() + "': a database is never written";
  // The cases use ">>" and not ">", as the shell would empty the file with ">" before the
  // companion could refuse. There are two reasons for refusing: a database is never written, and
  // another input must not be destroyed while it is still to be read.
  const struct {
    std::string arguments, err;
  } cases[] = {
      {"geocode " + d + " " + l + " " + d, "OUTPUT '" + db.string() + isDb},
      {"geocode " + d + " " + l + " '" + (dir / "db-link.csv").string() + "'",
       "OUTPUT '" + (dir / "db-link.csv").string() + isDb},
      {"geocode --report " + d + " " + d + " " + l + " -", "--report '" + db.string() + isDb},
      {"geocode --format geojson " + d + " " + l + " " + l, "OUTPUT '" + list.string() +
                                                                "' is the same file as CITYLIST '" + list.string() +
                                                                "': writing it would destroy what is still to be read"},
      {"geocode --provenance " + l + " " + d + " " + l + " -",
       "--provenance '" + list.string() + "' is the same file as CITYLIST '" + list.string() +
           "': writing it would destroy what is still to be read"},
      {"geocode - " + l + " " + d + " <" + d,
       "OUTPUT '" + db.string() + "' is the same file as DATABASE (standard input): a database is never written"},
      {"geocode " + d + " " + l + " - >>" + d,
       "OUTPUT (standard output) is the same file as DATABASE '" + db.string() + "': a database is never written"},
      {"cities " + d + " >>" + d,
       "OUTPUT (standard output) is the same file as DATABASE '" + db.string() + "': a database is never written"},
      {"check-db " + d + " >>" + d,
       "OUTPUT (standard output) is the same file as DATABASE '" + db.string() + "': a database is never written"},
      {"diff " + d + " '" + kData + "/small-db.csv' >>" + d,
       "OUTPUT (standard output) is the same file as OLD '" + db.string() + "': a database is never written"},
      {"import geonames " + l + " " + l, "OUTPUT '" + list.string() + "' is the same file as US.txt '" + list.string() +
                                             "': writing it would destroy what is still to be read"},
      {"import geonames - " + l + " <" + l,
       "OUTPUT '" + list.string() +
           "' is the same file as US.txt (standard input): writing it would destroy what is still to be read"},
      {"enrich --city city --state state " + d + " " + s + " " + d, "OUTPUT '" + db.string() + isDb},
      {"enrich --nearest " + d + " '" + points.string() + "' " + d, "OUTPUT '" + db.string() + isDb},
      {"enrich --city city --state state " + d + " - " + s + " <" + s,
       "OUTPUT '" + sheet.string() +
           "' is the same file as INPUT (standard input): writing it would destroy what "
           "is still to be read"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arguments);
    // The last argument is empty because the cases bring their own redirection of standard output.
    const CliRun run = RunCli(c.arguments, "", "");
    EXPECT_EQ(run.status, 2);
    // Only the first line is compared; the pointer to the help that follows depends on the
    // command.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), "zetrovan-cli: " + c.err + "\n");
    EXPECT_EQ(ReadAll(db), dbBytes);
    EXPECT_EQ(ReadAll(list), listBytes);
  }
  EXPECT_EQ(ReadAll(sheet), "city,state\r\nDallas,TX\r\n");

  // The coordinates file may replace its own city list, read to its end first: the window's save does too.
  for (const std::string &from : {l, "- <" + l}) {
    SCOPED_TRACE(from);
    // Written anew for each turn, as the one before has replaced the list with coordinates.
    dir.Write("list.txt", listBytes);
    const CliRun over = RunCli("geocode " + d + " " + from + " " + l);
    EXPECT_EQ(over.status, 0) << over.err;
    // The list is read to its end and then replaced as a whole; this is the exception to the rule
    // checked in the loop above.
    EXPECT_EQ(ReadAll(list), "Dallas,TX, 32.784,-96.802\r\nADAK,AK, 51.880,-176.658\r\n");
  }
  // Unless it would be written in place, where the folder takes no temporary file.
  if (::geteuid() != 0) {
    // Root may write into any folder whatever its permissions, so the locked folder would not be
    // locked for it, hence the condition above.
    const auto locked = dir.path() / "locked";
    std::filesystem::create_directory(locked);
    const auto inLocked = locked / "list.txt";
    dir.Write("locked/list.txt", listBytes);
    // Without write permission the folder takes no new file, although the list in it can still be
    // written. Replacing it by way of a temporary file is therefore impossible.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const CliRun inPlace = RunCli("geocode " + d + " '" + inLocked.string() + "' '" + inLocked.string() + "'");
    // Given back before the checks, so that the list can be read and the folder removed whatever
    // they find.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    EXPECT_EQ(inPlace.status, 2);
    EXPECT_EQ(inPlace.err.rfind("zetrovan-cli: OUTPUT '" + inLocked.string() + "' is the same file as CITYLIST '" +
                                    inLocked.string() + "': it would be written in place",
                                0),
              0u)
        << inPlace.err;
    // Writing in place would have emptied the list before it was read, so the refusal has to leave
    // it whole.
    EXPECT_EQ(ReadAll(inLocked), listBytes);
  }
}

TEST(CliGeocode, SkipsAByteOrderMarkAtTheStartOfTheList) {
  TempDir dir;
  // The literal is cut after \xBF because a hexadecimal escape takes in all the hexadecimal digits
  // that follow, and the D of Dallas is one.
  const auto list = dir.Write("list.txt", "\xEF\xBB\xBF"
                                          "Dallas,TX\r\n"
                                          "\xEF\xBB\xBF"
                                          "Tulsa,OK\r\n");
  const CliRun run = RunCli("geocode " + kMissesDb + " '" + list.string() + "' -");
  EXPECT_EQ(run.status, 0);
  // Only at the very start: further down the bytes belong to the city.
  EXPECT_EQ(run.out, "Dallas,TX, 32.000,-96.500\r\n"
                     "\xEF\xBB\xBFTulsa,OK,  0.000,  0.000\r\n");
  EXPECT_EQ(run.err.rfind(list.string() + ":2: not found: \xEF\xBB\xBFTulsa, OK: unknown city", 0), 0u) << run.err;
  const CliRun fromStandardInput = RunCli("geocode " + kMissesDb + " - - <'" + list.string() + "'");
  EXPECT_EQ(fromStandardInput.out, run.out);
}

TEST(Cli, OutOfMemoryIsAMessage) {
  if (kSanitizersReserveAddressSpace)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
  TempDir dir;
  // Two million short cities: little to read, several hundred MB to hold as a complete list.
  std::string bytes;
  // Each line is about 32 bytes, so the file is some 60 MB and fits under the limit below; it is
  // the two million different names that do not.
  for (int i = 0; i < 2000000; ++i)
    bytes += "1,40,-73,C" + std::to_string(i) + ",TX,X,STANDARD\n";
  const auto db = dir.Write("db.csv", bytes);
  // `ulimit -v` counts in KiB: 262144 are 256 MiB of address space. It applies to the shell that
  // RunCli starts and to the companion, not to this test.
  const CliRun run = RunCli("cities '" + db.string() + "'", "ulimit -v 262144;", ">/dev/null");
  EXPECT_EQ(run.status, 1);
  // Running out of memory ends as other errors of the file do, with its name and status 1, and not
  // with an abort.
  EXPECT_EQ(run.err, "zetrovan-cli: " + db.string() + ": Out of memory\n");
}

TEST(CliGeocode, ALongListIsLookedUpLineByLine) {
  if (kSanitizersReserveAddressSpace)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
  // Two million lines would take several hundred MB held as a list; looked up
  // and written a line at a time they fit in a quarter of that. One thread:
  // the allocator's arenas of many threads take address space of their own.
  TempDir dir;
  std::string bytes;
  // Two spellings of one city in turn. Each gives back its own spelling, so the output follows the
  // lines and not the city found.
  for (int i = 0; i < 2000000; ++i)
    bytes += i % 2 == 0 ? "Dallas,TX\n" : "dallas,tx\n";
  const auto list = dir.Write("list.txt", bytes);
  bytes = {};
  const CliRun run =
      RunCli("geocode --threads 1 " + kMissesDb + " '" + list.string() + "' '" + (dir / "out.txt").string() + "'",
             "ulimit -v 262144;");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "2000000 cities written, 0 not found\n");
  // Each line, such as "Dallas,TX, 32.000,-96.500" with its CR LF, has 27 bytes, so the size shows
  // that none is missing.
  EXPECT_EQ(std::filesystem::file_size(dir / "out.txt"), 2000000u * 27);
}

TEST(CliCheckDb, ReportsCountsAndFindingsFromAFileOrStandardInput) {
  const std::string db = kData + "/check-db.csv";
  // Standard input is read twice, through a copy.
  const CliRun piped = RunCli("check-db --shared-zips=3 -", ("cat '" + db + "' |").c_str());
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
  std::string expected = ReadAll(kData + "/check-db.report.txt");
  EXPECT_EQ(piped.out, expected);

  const CliRun run = RunCli("check-db --shared-zips 3 '" + db + "'");
  EXPECT_EQ(run.status, 0);
  const std::string stdinName = "(standard input):";
  // Puts the path in place of that name. The search includes the colon and the replacement leaves
  // it, hence size() - 1; the step of db.size() goes on after the inserted path.
  for (std::size_t at = 0; (at = expected.find(stdinName, at)) != std::string::npos; at += db.size())
    expected.replace(at, stdinName.size() - 1, db);
  EXPECT_EQ(run.out, expected);
}

TEST(CliCheckDb, ListsTheFindingsAsCsvAndFailsOnlyWhenAsked) {
  const std::string db = "'" + kData + "/check-db.csv'";
  // One row for each finding, in the order of the file's lines. Coordinates appear as numbers in
  // their shortest form, -74 for instance, and the detail column is filled only where there is
  // something to add, a distance or a number of decimals.
  const std::string csv = "line,finding,zip,city,state,latitude,longitude,detail\r\n"
                          "3,wrong-sign longitude,10200,MANHATTAN,NY,40.781,73.95,\r\n"
                          "4,few decimals,10002,NEW YORK,NY,40.7,-74,1 decimal\r\n"
                          "13,outside state box,20041,WASHINGTON,DC,38.94,-77.46,\r\n"
                          "18,far from city mean,32899,ORLANDO,FL,28,-80.6,72.7 km\r\n"
                          "22,wrong-sign longitude,09001,APO,AE,50.1,8.6,\r\n"
                          "25,\"at 0,0\",60418,CRESTWOOD,IL,0,0,\r\n"
                          "26,impossible coordinate,99999,NOWHERE,TX,95,-100,\r\n";
  // The status is 4 only with --fail-on-findings and at least one finding. In the third case the
  // limit of 100 km drops the row of ORLANDO, which lies 72.7 km from its mean.
  const struct {
    std::string arguments;
    int status;
    std::string out;
  } cases[] = {
      {"check-db --format csv " + db, 0, csv},
      {"check-db --format csv --fail-on-findings " + db, 4, csv},
      {"check-db --format csv --outlier-km 100 --shared-zips 4 " + db, 0,
       "line,finding,zip,city,state,latitude,longitude,detail\r\n"
       "3,wrong-sign longitude,10200,MANHATTAN,NY,40.781,73.95,\r\n"
       "4,few decimals,10002,NEW YORK,NY,40.7,-74,1 decimal\r\n"
       "13,outside state box,20041,WASHINGTON,DC,38.94,-77.46,\r\n"
       "22,wrong-sign longitude,09001,APO,AE,50.1,8.6,\r\n"
       "25,\"at 0,0\",60418,CRESTWOOD,IL,0,0,\r\n"
       "26,impossible coordinate,99999,NOWHERE,TX,95,-100,\r\n"},
      // Every line of the bundled sample lies where it should.
      {"check-db --format csv --fail-on-findings '" + kData + "/small-db.csv'", 0,
       "line,finding,zip,city,state,latitude,longitude,detail\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arguments);
    const CliRun run = RunCli(c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
  TempDir dir;
  const CliRun missing = RunCli("check-db '" + (dir / "none.csv").string() + "'");
  // A database that cannot be opened is status 1, apart from the 4 of one that was read and has
  // findings.
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "zetrovan-cli: " + (dir / "none.csv").string() + ": File not found\n");
}

TEST(CliImport, ConvertsGeoNamesAndReportsBadRowsByLine) {
  TempDir dir;
  const std::string input = kData + "/geonames-US.txt";
  const std::string output = (dir / "zipcodes.csv").string();
  const CliRun run = RunCli("import geonames '" + input + "' '" + output + "'");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadAll(output), ReadAll(kData + "/geonames-US.zipcodes.csv"));
  // A bad row costs only itself: it is named by its line with the reason, the rest is converted,
  // and the status stays 0.
  EXPECT_EQ(run.err, input + ":5: skipped: 10 fields, not 12\n" + input + ":8: skipped: latitude is not a number\n" +
                         input + ":11: skipped: no state code\n9 zip codes written, 3 rows skipped\n");

  // The result is a database the companion reads; the military zip codes are not STANDARD.
  const CliRun cities = RunCli("cities '" + output + "'");
  // The cities come out sorted and with the upper and lower case of the source, which the import
  // keeps.
  EXPECT_EQ(cities.out, "Akutan, AK (54.143,-165.785)\nCoeur d'Alene, ID (47.678,-116.781)\n"
                        "New York, NY (40.732,-73.992)\nPago Pago, AS (-14.278,-170.703)\n"
                        "Washington, DC (38.907,-76.984)\n");

  // A row of 12 fields, most of them empty, with the state AP; that state makes the type MILITARY
  // where an ordinary one gives STANDARD.
  const CliRun piped = RunCli("import geonames - -", ("printf 'US\\t96340\\tA\\t\\tAP\\t\\t\\t\\t\\t1\\t2\\t\\n' |"));
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, "\"96340\",\"1\",\"2\",\"A\",\"AP\",\"\",\"MILITARY\"\r\n");
  EXPECT_EQ(piped.err, "1 zip code written, 0 rows skipped\n");

  const CliRun missing = RunCli("import geonames '" + (dir / "US.txt").string() + "' '" + output + "'");
  // The input fails to open, so the output of the run before must stay, which the last check of
  // this test looks at.
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "zetrovan-cli: " + (dir / "US.txt").string() + ": File not found\n");
  EXPECT_EQ(ReadAll(output), ReadAll(kData + "/geonames-US.zipcodes.csv")); // the old output stays
}

TEST(CliImport, AnOutputThatCannotBeWrittenIsNamedAlone) {
  // The file size limit stops the output well past its first block: the
  // message names the output, not the input too.
  TempDir dir;
  std::string rows;
  // Each row becomes 56 bytes, together 168,000, far over a limit of 16 blocks whether the shell
  // counts 512 or 1024 bytes to the block.
  for (int i = 0; i < 3000; ++i)
    rows += "US\t" + std::to_string(10000 + i) + "\tSome Place\tNew York\tNY\t\t\t\t\t40.5\t-73.5\t4\n";
  const std::string input = dir.Write("US.txt", rows).string();
  const std::string output = (dir / "zipcodes.csv").string();
  // Going over the file size limit sends SIGXFSZ, which would kill the companion. Ignored by the
  // trap, and so by the program started from that shell, it turns into a failed write with error
  // 27.
  const CliRun run = RunCli("import geonames '" + input + "' '" + output + "'", "trap '' XFSZ; ulimit -f 16;");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "zetrovan-cli: " + output + ": I/O error 27 (File too large)\n");
  EXPECT_EQ(ReadAll(output), "<missing>");
  // The unfinished output is gone, and no temporary file is left behind.
  EXPECT_EQ(dir.Listing(), "US.txt;");
}

TEST(CliImport, ReadsTheRealDumpPlainOrZippedAndRefusesOtherCountries) {
  TempDir dir;
  const std::string text = kData + "/geonames-US-real.txt";
  const std::string zip = kData + "/geonames-US-real.zip";
  const std::string output = (dir / "zipcodes.csv").string();
  const CliRun plain = RunCli("import geonames '" + text + "' '" + output + "'");
  EXPECT_EQ(plain.status, 0);
  // The skipped row is the last of 31; the number is compared again for the zip archive below.
  EXPECT_EQ(plain.err, text + ":31: skipped: no state code\n30 zip codes written, 1 row skipped\n");
  const std::string imported = ReadAll(output);
  EXPECT_NE(imported.find("\"09007\",\"49.4077\",\"8.6908\",\"APO AE\",\"AE\",\"\",\"MILITARY\"\r\n"),
            std::string::npos);

  // The zip archive GeoNames ships, by name or on standard input, gives the same database.
  for (const std::string &arguments : {"'" + zip + "' -", "- - <'" + zip + "'"}) {
    SCOPED_TRACE(arguments);
    const CliRun zipped = RunCli("import geonames " + arguments);
    EXPECT_EQ(zipped.status, 0);
    EXPECT_EQ(zipped.out, imported);
    // Messages name the place within the archive: its path or "(standard input)", then "/US.txt"
    // and the line.
    const std::string name = arguments[0] == '-' ? "(standard input)" : zip;
    EXPECT_EQ(zipped.err, name + "/US.txt:31: skipped: no state code\n30 zip codes written, 1 row skipped\n");
  }

  // An archive without the member, rows of another country, or a 4-digit zip: said, and nothing replaced.
  const std::string ca = "CA\tH0H\tReindeer Station\tNunavut\tNU\t\t\t\t\t70.0\t-100.0\t1\n";
  const std::string firstRows = ReadAll(text).substr(0, ReadAll(text).find("\tValdez") - 8); // Akutan and Cold Bay
  const std::string mixed = dir.Write("mixed.txt", firstRows + ca).string();
  const std::string canadian = dir.Write("CA.txt", ca + ca).string();
  // Two rows that differ in their zip code only, one of four digits and one of five, so the second
  // shows that the rest of the row is accepted.
  const std::string shortZip = dir.Write("short.txt", "US\t0501\tHoltsville\tNew York\tNY\t\t\t\t\t40.8\t-73.0\t\n"
                                                      "US\t00501\tHoltsville\tNew York\tNY\t\t\t\t\t40.8\t-73.0\t\n")
                                   .string();
  const std::string readmeOnly = kData + "/geonames-readme-only.zip";
  // These runs fail as a whole, unlike a bad row that is only skipped: rows of another country
  // mean that the wrong file was given. The message counts the line of the first such row and
  // names the option that would accept it.
  const struct {
    std::string arguments;
    int status;
    std::string err;
  } cases[] = {
      {"'" + readmeOnly + "' '" + output + "'", 1,
       "zetrovan-cli: " + readmeOnly + ": the zip archive has no member US.txt (it holds readme.txt)\n"},
      {"--country CA '" + zip + "' '" + output + "'", 1,
       "zetrovan-cli: " + zip + ": the zip archive has no member CA.txt (it holds readme.txt, US.txt)\n"},
      {"'" + mixed + "' '" + output + "'", 1,
       "zetrovan-cli: " + mixed + ":3: a row of country CA, not US (--country CA imports a dump of CA)\n"},
      {"'" + canadian + "' '" + output + "'", 1,
       "zetrovan-cli: " + canadian + ":1: a row of country CA, not US (--country CA imports a dump of CA)\n"},
      {"--country=CA '" + mixed + "' '" + output + "'", 1,
       "zetrovan-cli: " + mixed + ":1: a row of country US, not CA (--country US imports a dump of US)\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arguments);
    const CliRun run = RunCli("import geonames " + c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(ReadAll(output), imported); // the output of before stays
  }
  const CliRun asked = RunCli("import geonames --country CA '" + canadian + "' -");
  EXPECT_EQ(asked.status, 0);
  // With --country CA the zip code "H0H" is taken as it is, although it is not five digits. The
  // coordinates keep their text, "70.0" and not 70.
  const std::string caLine = "\"H0H\",\"70.0\",\"-100.0\",\"Reindeer Station\",\"NU\",\"\",\"STANDARD\"\r\n";
  EXPECT_EQ(asked.out, caLine + caLine);
  const CliRun skipped = RunCli("import geonames '" + shortZip + "' -");
  EXPECT_EQ(skipped.status, 0);
  EXPECT_EQ(skipped.err,
            shortZip + ":1: skipped: zip code '0501' is not five digits\n1 zip code written, 1 row skipped\n");
  // Lower case, three letters, a digit and nothing: a country has to be two capital letters, and
  // anything else is a usage error before the file is read.
  for (const char *country : {"ca", "USA", "U1", ""}) {
    const CliRun bad = RunCli("import geonames --country '" + std::string(country) + "' '" + text + "' -");
    EXPECT_EQ(bad.status, 2) << country;
  }
}

TEST(CliDiff, TheRealDumpAgainstTheBundledDatabaseDiffersOnlyWhereItReallyDoes) {
  TempDir dir;
  const std::string geo = (dir / "geo.csv").string();
  // An ASSERT, because without this database the comparisons below would say nothing.
  ASSERT_EQ(RunCli("import geonames '" + kData + "/geonames-US-real.txt' '" + geo + "'").status, 0);
  const std::string files = " '" + kData + "/bundled-excerpt.csv' '" + geo + "'";
  // WINSTON SALEM and Winston-Salem, COEUR D ALENE and Coeur d'Alene differ
  // in more than case; the rest matches by the key order, whatever the case.
  const CliRun exact = RunCli("diff --moved-km 5" + files);
  // Differences were found, which is status 1 with nothing on standard error; a failure has the
  // same status but a message.
  EXPECT_EQ(exact.status, 1);
  EXPECT_EQ(exact.err, "");
  // Added and removed cities are in the order of their names, moved ones by distance with the
  // farthest first, from 9819.9 km down to 5.6 km.
  EXPECT_EQ(exact.out, "added: 4\nremoved: 2\nmoved more than 5 km: 8\n"
                       "+ Coeur d'Alene, ID (47.709,-116.787)\n+ Ebeye, MH ( 8.786,167.737)\n"
                       "+ Marshall Islands, MH ( 7.113,171.237)\n+ Winston-Salem, NC (36.085,-80.263)\n"
                       "- COEUR D ALENE, ID (47.707,-116.783)\n- WINSTON SALEM, NC (36.087,-80.265)\n"
                       "~ CRESTWOOD, IL ( 0.000, 0.000) -> (41.645,-87.742): 9819.9 km\n"
                       "~ WAKE ISLAND, HI (21.311,-157.863) -> (19.284,166.642): 3701.0 km\n"
                       "~ VALDEZ, AK (61.241,-145.994) -> (61.101,-146.900): 51.0 km\n"
                       "~ JEFFERSONVILLE, IN (38.279,-85.723) -> (38.437,-85.705): 17.6 km\n"
                       "~ SIASCONSET, MA (41.283,-70.100) -> (41.264,-69.963): 11.7 km\n"
                       "~ AKUTAN, AK (54.128,-165.917) -> (54.143,-165.785): 8.7 km\n"
                       "~ VIRGINIA BEACH, VA (36.853,-75.978) -> (36.775,-75.963): 8.7 km\n"
                       "~ TORRANCE, CA (33.835,-118.315) -> (33.787,-118.299): 5.6 km\n");
  const CliRun style = RunCli("diff --moved-km 5 --match style" + files);
  EXPECT_EQ(style.status, 1);
  // The moved cities do not change with style matching, so their lines are taken from the exact
  // run and not written out twice.
  const std::string moves = exact.out.substr(exact.out.find("~ "));
  // The two pairs that differ only in style leave both lists: added goes from 4 to 2 and removed
  // from 2 to 0. Neither pair lies 5 km apart, so the count of moved cities stays at 8.
  EXPECT_EQ(style.out, "added: 2\nremoved: 0\nmoved more than 5 km: 8\nmatched by style: 2\n"
                       "+ Ebeye, MH ( 8.786,167.737)\n+ Marshall Islands, MH ( 7.113,171.237)\n" +
                           moves);
  EXPECT_EQ(RunCli("diff --match fuzzy" + files).status, 2);
}

TEST(CliDiff, ListsAddedRemovedAndMovedCitiesAsTextOrCsv) {
  TempDir dir;
  const std::string old = dir.Write("old.csv", "\"1\",\"32.78\",\"-96.80\",\"DALLAS\",\"TX\",\"X\",\"STANDARD\"\r\n"
                                               "\"2\",\"29.76\",\"-95.37\",\"HOUSTON\",\"TX\",\"X\",\"STANDARD\"\r\n"
                                               "\"3\",\"31.00\",\"-100.00\",\"GONE\",\"TX\",\"X\",\"STANDARD\"\r\n")
                              .string();
  // DALLAS has a second zip code here, which moves its mean from 32.78 to 32.785 N. HOUSTON goes
  // one degree north, about 111.2 km.
  const std::string current =
      dir.Write("new.csv", "\"1\",\"32.78\",\"-96.80\",\"DALLAS\",\"TX\",\"X\",\"STANDARD\"\r\n"
                           "\"4\",\"32.79\",\"-96.80\",\"DALLAS\",\"TX\",\"X\",\"STANDARD\"\r\n"
                           "\"2\",\"30.76\",\"-95.37\",\"HOUSTON\",\"TX\",\"X\",\"STANDARD\"\r\n"
                           "\"5\",\"26.20\",\"-98.23\",\"MCALLEN\",\"TX\",\"X\",\"STANDARD\"\r\n")
          .string();
  const std::string files = " '" + old + "' '" + current + "'";
  // The last case compares the old file with itself: cutting `files` at its last " '" leaves the
  // first path, and that is put in twice.
  const struct {
    std::string arguments, out;
  } cases[] = {
      {"diff" + files, "added: 1\nremoved: 1\nmoved more than 1 km: 1\n+ MCALLEN, TX (26.200,-98.230)\n"
                       "- GONE, TX (31.000,-100.000)\n~ HOUSTON, TX (29.760,-95.370) -> (30.760,-95.370): 111.2 km\n"},
      // DALLAS moved 0.56 km.
      {"diff --moved-km 0.5" + files,
       "added: 1\nremoved: 1\nmoved more than 0.5 km: 2\n+ MCALLEN, TX (26.200,-98.230)\n"
       "- GONE, TX (31.000,-100.000)\n~ HOUSTON, TX (29.760,-95.370) -> (30.760,-95.370): 111.2 km\n"
       "~ DALLAS, TX (32.780,-96.800) -> (32.785,-96.800): 0.6 km\n"},
      {"diff --format csv" + files,
       "change,city,state,old_latitude,old_longitude,new_latitude,new_longitude,distance_km\r\n"
       "added,MCALLEN,TX,,,26.2,-98.23,\r\nremoved,GONE,TX,31,-100,,,\r\n"
       "moved,HOUSTON,TX,29.76,-95.37,30.76,-95.37,111.2\r\n"},
      {"diff" + files.substr(0, files.rfind(" '")) + files.substr(0, files.rfind(" '")),
       "added: 0\nremoved: 0\nmoved more than 1 km: 0\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arguments);
    const CliRun run = RunCli(c.arguments);
    // Differences make the exit status 1, as for diff(1).
    EXPECT_EQ(run.status,
              c.out.find("\n+ ") != std::string::npos || c.out.find("\r\nadded") != std::string::npos ? 1 : 0);
    // The CSV form gives distances with one decimal but coordinates as plain numbers, "31,-100",
    // where the text form pads them to three places. Fields that do not apply are empty: an added
    // city has no old place and no distance.
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
}

TEST(CliDiff, WritesTheLinesOfManyCitiesInOrderOnEveryThreadCount) {
  // Enough cities that the lines are made in several rounds of blocks on
  // every thread count, the last round short.
  constexpr int kCities = 70001;
  TempDir dir;
  const std::string old =
      dir.Write("old.csv", "\"1\",\"31.00\",\"-100.00\",\"GONE\",\"TX\",\"X\",\"STANDARD\"\r\n").string();
  std::string lines, text, csv;
  for (int i = 0; i < kCities; ++i) {
    char name[16];
    // Padded with zeros to six digits, so that the order of the names is that of the numbers and
    // the expected text can be built in the same loop.
    std::snprintf(name, sizeof name, "C%06d", i);
    lines +=
        "\"" + std::to_string(i % 100000) + "\",\"30.00\",\"-97.00\",\"" + name + "\",\"TX\",\"X\",\"STANDARD\"\r\n";
    text += "+ " + std::string(name) + ", TX (30.000,-97.000)\n";
    csv += "added," + std::string(name) + ",TX,,,30,-97,\r\n";
  }
  const std::string current = dir.Write("new.csv", lines).string();
  const std::string files = " '" + old + "' '" + current + "'";
  // The headings are put in front only now, since the loop has filled `text` with the lines of the
  // added cities; the one removed city comes after them.
  text = "added: " + std::to_string(kCities) + "\nremoved: 1\nmoved more than 1 km: 0\n" + text +
         "- GONE, TX (31.000,-100.000)\n";
  csv = "change,city,state,old_latitude,old_longitude,new_latitude,new_longitude,distance_km\r\n" + csv +
        "removed,GONE,TX,31,-100,,,\r\n";
  for (const std::string threads : {"1", "2", "3", "16"}) {
    SCOPED_TRACE(threads);
    const CliRun plain = RunCli("diff --threads " + threads + files);
    EXPECT_EQ(plain.status, 1);
    // Only the sizes are printed when the comparison fails, as each text has more than 70,000
    // lines.
    EXPECT_TRUE(plain.out == text) << plain.out.size() << " bytes instead of " << text.size();
    const CliRun table = RunCli("diff --format csv --threads " + threads + files);
    EXPECT_EQ(table.status, 1);
    EXPECT_TRUE(table.out == csv) << table.out.size() << " bytes instead of " << csv.size();
    // A write that fails on whichever worker writes stops them all, with the error.
    const CliRun full = RunCli("diff --format csv --threads " + threads + files, "", ">/dev/full");
    EXPECT_EQ(full.status, 1);
    // One message, however many threads were at work when the disk was full.
    EXPECT_EQ(full.err, "zetrovan-cli: (standard output): Disk full\n");
  }
}

TEST(CliDiff, ReportsOldsFailureBeforeNews) {
  TempDir dir;
  const std::string good =
      dir.Write("good.csv", "\"1\",\"32.78\",\"-96.80\",\"DALLAS\",\"TX\",\"X\",\"STANDARD\"\r\n").string();
  // Can be read but has no usable line, so its failure shows only once the file has been gone
  // through, later than that of a missing file.
  const std::string empty = dir.Write("empty.csv", "no zip lines\r\n").string();
  const std::string missing = (dir / "missing.csv").string();
  // In {empty, missing} the new file fails at once and the old one later, yet the message has to
  // be that of the old file. The other pairs cover one good file on either side and two failures
  // in the other order.
  const struct {
    std::string old, current, err;
  } cases[] = {
      {missing, missing, missing + ": File not found"}, {missing, good, missing + ": File not found"},
      {good, missing, missing + ": File not found"},    {empty, missing, empty + ": no usable zip-code lines"},
      {missing, empty, missing + ": File not found"},   {good, empty, empty + ": no usable zip-code lines"},
  };
  for (const auto &c : cases) {
    // The same message on each thread count: which of the two loads ends first must not decide
    // what is reported.
    for (const std::string threads : {"", " --threads 1", " --threads 4"}) {
      SCOPED_TRACE(c.old + " " + c.current + threads);
      const CliRun run = RunCli("diff" + threads + " '" + c.old + "' '" + c.current + "'");
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "zetrovan-cli: " + c.err + "\n");
    }
  }
}

} // namespace
} // namespace zetrovan
