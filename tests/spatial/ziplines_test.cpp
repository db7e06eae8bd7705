// Tests of reading the database's lines by zip code: every verdict of the loader, the points and the filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <unistd.h>

#include "spatial/ziplines.h"
#include "support/tempdir.h"
#include "zipdb/keyorder.h"
#include "zipdb/zipdatabase.h"

namespace zetrovan {
namespace {

// Checks three routes to the same records of a zip code database: reading the lines directly,
// gathering them through an observer while the database loads, and taking the gathered lines
// grouped by the id of each code. Small fixed data pins the verdict, fields and point of each
// line. The larger tests state no values of their own but take ReadZipLines on one thread as the
// reference and compare the other routes with it, over several thread counts, chunk sizes, files
// and pipes. A gatherer is handed to the load through its options and asked for its lines after
// the load has returned.
class NoProgress : public ProgressSink {
public:
  void Report(int) override {}
};

// Each faulty record is spoilt in one respect, so its verdict points to one cause: 00602 stops
// after two fields, 00603 lacks its fourth, 00604 its fifth, and 00605 and 00606 hold a word for a
// coordinate. Positions matter: the tests below expect fixed line numbers, so a line put in shifts
// them, and the large test cuts out the text up to the first line feed as a complete CRLF record.
constexpr std::string_view kDatabase =
    "\"00501\",\"40.813078\",\"-73.046388\",\"HOLTSVILLE\",\"NY\",\"NY\",\"STANDARD\"\r\n"
    "\"00601\",\"18.16\",\"-66.72\",\"ADJUNTAS\",\"PR\",\"PR\",\"PO BOX\"\n"
    "\"00602\",\"18.38\"\n"
    "\n"
    "\"00603\",\"18.43\",\"-67.15\",\"\",\"PR\",\"PR\",\"STANDARD\"\n"
    "\"00604\",\"18.49\",\"-67.13\",\"AGUADILLA\",\"\",\"PR\",\"STANDARD\"\n"
    "\"00605\",\"north\",\"-67.13\",\"AGUADILLA\",\"PR\",\"PR\",\"STANDARD\"\n"
    "\"00606\",\"18.18\",\"west\",\"MARICAO\",\"PR\",\"PR\",\"STANDARD\"\n"
    "\"00501\",\"40.8\",\"-73.0\",\"HOLTSVILLE\",\"NY\",\"NY\",\"UNIQUE\"\n";

/// Loads `database` with a gatherer of `codes` and expects, for each text of `codes`, the lines
/// that ReadZipLines finds for it, in their order.
void ExpectTheSameLinesByCode(const std::filesystem::path &database, const std::vector<std::string_view> &codes,
                              unsigned threads, std::size_t chunkBytes) {
  const ZipCodeSet set(codes, threads);
  LineReader plain(database);
  // std::cref passes a reference, so a callable that stores its target does not copy the whole
  // set; the set has to outlive the call.
  const std::vector<ZipLine> expected = ReadZipLines(plain, std::cref(set), 1);
  ZipLineGatherer gatherer(set);
  LoadOptions options;
  options.Threads = threads;
  options.ChunkBytes = chunkBytes;
  options.Observer = &gatherer;
  NoProgress progress;
  LineReader file(database);
  LoadZipDatabase(file, KeyOrder("en_US"), progress, options);
  const ZipLinesByCode lines = gatherer.TakeByCode(threads);
  // The loop below looks only under the codes asked for. The total is what shows that no further
  // line was gathered besides those.
  EXPECT_EQ(lines.size(), expected.size());
  EXPECT_TRUE(lines.Of(ZipCodeSet::kNone).empty());
  // Going through a std::set compares a code listed twice only once, and a code without lines is
  // expected to give an empty span.
  for (const std::string_view code : std::set<std::string_view>(codes.begin(), codes.end())) {
    std::vector<const ZipLine *> of;
    for (const ZipLine &line : expected)
      if (line.Zip == code)
        of.push_back(&line);
    // A code's lines come back as pointers, so they are compared by value, and their order must be
    // that of the reference.
    const std::span<const ZipLine *const> gathered = lines.Of(set.Find(code));
    ASSERT_EQ(gathered.size(), of.size()) << "'" << code << "'";
    // A failed ASSERT returns from this helper only; the calling test carries on with its next
    // case.
    for (std::size_t i = 0; i < of.size(); ++i)
      ASSERT_TRUE(*gathered[i] == *of[i]) << "'" << code << "', line " << of[i]->LineNumber;
  }
}

TEST(ZipLines, EveryLineWithItsVerdictTypeAndPoint) {
  testing::TempDir folder;
  const auto path = folder.path() / "db.csv";
  ASSERT_TRUE(testing::WriteFile(path, kDatabase));
  LineReader file(path);
  const std::vector<ZipLine> lines = ReadZipLines(file);
  EXPECT_TRUE(file.AtEnd());

  struct Expected {
    const char *zip;
    std::uint64_t line;
    LineVerdict verdict;
    const char *city, *type;
    bool hasPoint;
    // Compared for exact equality, hence the L suffix on the values: where long double is wider
    // than double, a plain 40.813078 is a different number.
    long double lat, lon;
  };
  const Expected kExpected[] = {
      {"00501", 1, LineVerdict::kAccepted, "HOLTSVILLE", "STANDARD", true, 40.813078L, -73.046388L},
      {"00601", 2, LineVerdict::kType, "ADJUNTAS", "PO BOX", true, 18.16L, -66.72L},
      {"00602", 3, LineVerdict::kFields, "", "", false, 0, 0},
      {"00603", 5, LineVerdict::kEmptyCity, "", "STANDARD", true, 18.43L, -67.15L},
      {"00604", 6, LineVerdict::kEmptyState, "AGUADILLA", "STANDARD", true, 18.49L, -67.13L},
      {"00605", 7, LineVerdict::kLatitude, "AGUADILLA", "STANDARD", false, 0, 0},
      {"00606", 8, LineVerdict::kLongitude, "MARICAO", "STANDARD", false, 0, 0},
      {"00501", 9, LineVerdict::kType, "HOLTSVILLE", "UNIQUE", true, 40.8L, -73.0L},
  };
  ASSERT_EQ(lines.size(), std::size(kExpected));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(kExpected[i].zip);
    EXPECT_EQ(lines[i].Zip, kExpected[i].zip);
    EXPECT_EQ(lines[i].LineNumber, kExpected[i].line);
    EXPECT_EQ(lines[i].Verdict, kExpected[i].verdict);
    EXPECT_EQ(lines[i].City, kExpected[i].city);
    EXPECT_EQ(lines[i].Type, kExpected[i].type);
    EXPECT_EQ(lines[i].HasPoint, kExpected[i].hasPoint);
    EXPECT_EQ(lines[i].Lat, kExpected[i].lat);
    EXPECT_EQ(lines[i].Long, kExpected[i].lon);
  }
}

TEST(ZipLines, OnlyTheZipCodesAskedFor) {
  testing::TempDir folder;
  const auto path = folder.path() / "db.csv";
  ASSERT_TRUE(testing::WriteFile(path, kDatabase));
  LineReader file(path);
  // The transparent std::less<> lets contains take a string_view without building a string for
  // each line.
  const std::set<std::string, std::less<>> wanted = {"00501", "00606", "99999"};
  const std::vector<ZipLine> lines = ReadZipLines(file, [&](std::string_view zip) { return wanted.contains(zip); });
  // The filter goes by zip code and not by verdict: 00606 is delivered though its longitude is
  // refused, 00501 comes twice, and 99999, which is not in the text, adds nothing.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].LineNumber, 1u);
  EXPECT_EQ(lines[1].LineNumber, 8u);
  EXPECT_EQ(lines[2].LineNumber, 9u);
}

TEST(ZipLines, TheSameLinesOnEveryNumberOfThreads) {
  // Enough lines for several batches of tasks, every kind of line among them.
  std::string database;
  for (int i = 0; i < 30000; ++i) {
    // Every seventh round repeats the CRLF record of 00501. The others count through 10000 to
    // 18999 and start again after 9000 rounds, so i = 1 and i = 9001 both write 10001, far apart
    // in the text, which puts the order within one code to the test.
    database += i % 7 == 0 ? std::string(kDatabase.substr(0, kDatabase.find('\n') + 1))
                           : "\"" + std::to_string(10000 + i % 9000) + "\",\"4" + std::to_string(i % 10) + ".5\",\"-7" +
                                 std::to_string(i % 3) + "\",\"TOWN " + std::to_string(i % 50) + "\",\"NY\",\"X\",\"" +
                                 (i % 5 == 0 ? "PO BOX" : "STANDARD") + "\"\n";
    if (i % 1000 == 0)
      database += kDatabase;
    // Lines of more than 1 MiB, lone CRs and CRs in fields, as the reader takes them.
    if (i % 9000 == 1) {
      // Exactly the longest line the reader delivers, and one byte more (its CR counted).
      const std::string start = "\"1999" + std::to_string(i % 10) + "\",\"1\",\"2\",\"C\",\"NY\",\"X\",\"STANDARD\",\"";
      // The 2 leaves room for the closing quote and the CR: with its CR this line has 1048576
      // bytes, and the one with the extra x has 1048577.
      const std::string longest = start + std::string((std::size_t{1} << 20) - start.size() - 2, 'x') + "\"";
      database += longest + "\r\n" + longest + "x\r\n";
    }
    if (i % 4000 == 2)
      database += "\"12\r345\",\"40.5\",\"-7\r0\",\"CR\rTOWN\",\"NY\",\"X\",\"STANDARD\"\r\r\n";
  }
  testing::TempDir folder;
  const auto path = folder.path() / "db.csv";
  // The same lines without a final line break, and cut by a Ctrl-Z.
  const auto unterminated = folder.path() / "unterminated.csv";
  const auto stopped = folder.path() / "stopped.csv";
  ASSERT_TRUE(testing::WriteFile(path, database));
  // The last round, i = 29999, adds just an ordinary record ending in a line feed, so one byte
  // less leaves that record whole but unterminated.
  ASSERT_TRUE(testing::WriteFile(unterminated, database.substr(0, database.size() - 1)));
  // The cut at half the size may fall inside a record. The code after the Ctrl-Z is odd and so
  // passes with or without the filter: a route that read on where the reference stops would show a
  // line too many.
  ASSERT_TRUE(testing::WriteFile(stopped, database.substr(0, database.size() / 2) + "\x1A\"10001\",\"1\",\"1\"\n"));
  // Tests the last character, so 10003 is kept and 00606 is not; the check for empty text must
  // come first because back() needs a character. It holds no state, so concurrent calls do not
  // disturb each other.
  const auto odd = [](std::string_view zip) { return !zip.empty() && (zip.back() - '0') % 2 == 1; };
  for (const auto &input : {path, unterminated, stopped}) {
    for (const bool filtered : {false, true}) {
      SCOPED_TRACE(input.filename().string() + (filtered ? ", odd zip codes" : ", every line"));
      // Left empty, the function means no filter, both for ReadZipLines and for the gatherer.
      std::function<bool(std::string_view)> wanted;
      if (filtered)
        wanted = odd;
      LineReader one(input);
      const std::vector<ZipLine> expected = ReadZipLines(one, wanted, 1);
      // Keeps the comparisons below from passing on next to nothing, even for the halved text with
      // half of its codes filtered out.
      ASSERT_GT(expected.size(), 5000u);
      for (const unsigned threads : {2u, 5u, 0u}) {
        LineReader file(input);
        const std::vector<ZipLine> lines = ReadZipLines(file, wanted, threads);
        ASSERT_EQ(lines.size(), expected.size()) << threads << " threads";
        for (std::size_t i = 0; i < lines.size(); ++i)
          ASSERT_TRUE(lines[i] == expected[i]) << threads << " threads, line " << expected[i].LineNumber;
        EXPECT_TRUE(file.AtEnd());
      }
      // Gathered from a load's chunks: a file read at offsets in chunks of every size, and a pipe.
      struct Way {
        unsigned threads;
        std::size_t chunkBytes;
        // A pipe gives its bytes once and in order, so the load cannot read it at offsets as it
        // can a file.
        bool pipe;
      };
      for (const Way way : {Way{1, 0, false}, Way{3, 0, false}, Way{0, 0, false}, Way{4, 100000, false},
                            Way{4, 0, true}, Way{2, 70000, true}}) {
        SCOPED_TRACE(std::to_string(way.threads) + " threads, chunks of " + std::to_string(way.chunkBytes) +
                     (way.pipe ? ", a pipe" : ", a file"));
        ZipLineGatherer gatherer(wanted);
        LoadOptions options;
        options.Threads = way.threads;
        options.ChunkBytes = way.chunkBytes;
        // The options hold only the gatherer's address, so it must live until the load has
        // returned.
        options.Observer = &gatherer;
        NoProgress progress;
        if (way.pipe) {
          int ends[2];
          ASSERT_EQ(pipe(ends), 0);
          const std::string bytes = testing::ReadAll(input);
          // A pipe holds a limited number of bytes, so writing the whole text before the load
          // starts reading would block for good. Hence a thread of its own.
          std::thread writer([&] {
            for (std::size_t at = 0; at < bytes.size();) {
              const ssize_t n = write(ends[1], bytes.data() + at, std::min<std::size_t>(bytes.size() - at, 65536));
              if (n <= 0)
                break;
              // write may take fewer bytes than offered, so the next call goes on from what was
              // really written.
              at += static_cast<std::size_t>(n);
            }
            // The reader sees the end of its input only when the write end is closed; without this
            // the load would wait forever.
            close(ends[1]);
          });
          LineReader file(ends[0], "pipe");
          LoadZipDatabase(file, KeyOrder("en_US"), progress, options);
          // The thread uses bytes and ends by reference, and destroying a std::thread that was not
          // joined ends the program, so it is joined before they go out of scope.
          writer.join();
        } else {
          LineReader file(input);
          LoadZipDatabase(file, KeyOrder("en_US"), progress, options);
        }
        // The helper opens the input by its path, twice, which a pipe does not allow.
        if (filtered && way.threads != 1 && !way.pipe) {
          // The odd zip codes of the text, and two it lacks, by their ids.
          std::set<std::string> odds;
          for (const ZipLine &line : expected)
            odds.insert(line.Zip);
          // The views point into the strings of odds, which must stay unchanged while codes is in
          // use.
          std::vector<std::string_view> codes(odds.begin(), odds.end());
          // Differs from the existing code 10003 by one character, so a lookup that stopped at the
          // digits would wrongly find lines for it.
          codes.push_back("10003x");
          codes.push_back("99999");
          ExpectTheSameLinesByCode(input, codes, way.threads, way.chunkBytes);
        }
        // By zip code, the lines of one zip code in the order of the text; or in the order of the text.
        const bool byZip = way.threads % 2 == 0;
        const std::vector<ZipLine> lines =
            gatherer.Take(byZip ? ZipLineGatherer::Order::kByZip : ZipLineGatherer::Order::kText);
        std::vector<ZipLine> ordered = expected;
        if (byZip)
          std::stable_sort(ordered.begin(), ordered.end(),
                           [](const ZipLine &a, const ZipLine &b) { return a.Zip < b.Zip; });
        ASSERT_EQ(lines.size(), ordered.size());
        for (std::size_t i = 0; i < lines.size(); ++i)
          ASSERT_TRUE(lines[i] == ordered[i]) << "line " << ordered[i].LineNumber;
      }
    }
  }
}

// What a malformed first field is read as is not spelled out here; the test requires only that
// gathering by code agrees with ReadZipLines on it.
TEST(ZipLines, ByCodeTheLinesOfEachCodeInTheOrderOfTheText) {
  // Every form of a first field: quoted digits and bare ones (read where they stand), and the
  // others that only the field splitter reads as it always does.
  const std::string rest = ",\"40.5\",\"-73.5\",\"TOWN\",\"NY\",\"NY\",\"STANDARD\"";
  const std::vector<std::string> firsts = {"\"00501\"",
                                           "00501",
                                           "\"00501\"",
                                           " \"00501\"",
                                           "\t00501",
                                           ",\"00501\"",
                                           "\"00501\"x",
                                           "\"00501",
                                           "\"00501x",
                                           "\"00501 ",
                                           "00501\"",
                                           "'00501'",
                                           "\"0050\"1\"",
                                           "\"501\"",
                                           "501",
                                           "\"123456789012345678\"",
                                           "12345678901234567",
                                           "\"\"",
                                           "\"A1\"",
                                           "A1",
                                           "\"0\"",
                                           "0",
                                           "\"00501\"\"\"",
                                           "\"1\r2\"",
                                           "\"99546"};
  std::string database;
  for (int round = 0; round < 400; ++round)
    for (const std::string &first : firsts)
      database += first + (round % 3 == 0 ? rest + "\r\n" : round % 3 == 1 ? rest + "\n" : "\n");
  // The last line of the text, and 99546 is in the first list, so losing an unterminated record
  // would show there.
  database += "\"99546\"" + rest; // unterminated
  testing::TempDir folder;
  const auto path = folder.path() / "db.csv";
  ASSERT_TRUE(testing::WriteFile(path, database));
  // The list of each kind of set: five digits, leading zeros, numbers far apart, and texts.
  const std::vector<std::vector<std::string_view>> lists = {
      {"00501", "501", "99546", "00502"},
      {"00501", "0050", "501", "0", "12345678901234567"},
      {"00501", "1", "99999999999999999", "12"},
      {"00501", "\"00501", "00501\"x", "'00501'", "A1", "123456789012345678", "501", "0050\"1", "00501\"\""},
  };
  for (const std::vector<std::string_view> &list : lists) {
    for (const auto &[threads, chunkBytes] :
         {std::pair{1u, std::size_t{0}}, std::pair{3u, std::size_t{5000}}, std::pair{0u, std::size_t{0}}}) {
      SCOPED_TRACE(std::string(list[1]) + ", " + std::to_string(threads) + " threads");
      ExpectTheSameLinesByCode(path, list, threads, chunkBytes);
    }
  }
}

} // namespace
} // namespace zetrovan
