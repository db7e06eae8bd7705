// Tests of the key order, the zip-code line parser and the database loader.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <type_traits>

#include "support/faultyfileops.h"
#include "support/referenceloader.h"
#include "support/tempdir.h"
#include "textio/fields.h"
#include "textio/fileerror.h"
#include "textio/linereader.h"
#include "zipdb/keyorder.h"
#include "zipdb/number.h"
#include "zipdb/spread.h"
#include "zipdb/zipdatabase.h"
#include "zipdb/zipline.h"

namespace zetrovan {
namespace {

using testing::TempDir;
using namespace std::string_literals;

// The first of LC_ALL, LC_COLLATE and LANG that is set and not empty decides, and the search stops
// there: LC_ALL "C" gives en_US although LANG names de_DE. The "C" and "POSIX" spellings and an
// environment with nothing set fall back to en_US. An encoding after the dot and a modifier after
// the @ are cut, so "sv_SE.ISO-8859-1" gives sv_SE and "fr_CA@euro" gives fr_CA.
TEST(KeyOrder, LocaleNameFromTheEnvironment) {
  struct Case {
    // A null pointer stands for a variable that is not set and "" for one that is set but empty;
    // both must lead to the next variable.
    const char *lcAll, *lcCollate, *lang, *name;
  } const cases[] = {
      {nullptr, nullptr, nullptr, "en_US"},       {"", "", "", "en_US"},
      {"C", nullptr, "de_DE.UTF-8", "en_US"},     {nullptr, "C.UTF-8", nullptr, "en_US"},
      {"C.utf8", nullptr, nullptr, "en_US"},      {"POSIX", nullptr, nullptr, "en_US"},
      {nullptr, nullptr, "de_DE.UTF-8", "de_DE"}, {"", "sv_SE.ISO-8859-1", "de_DE", "sv_SE"},
      {"fr_CA@euro", nullptr, nullptr, "fr_CA"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CollationLocaleName(c.lcAll, c.lcCollate, c.lang), c.name);
  }
}

// The order can be asked in two ways, by Compare on two texts and by comparing the bytes of two
// sort keys. Both must agree on less, equal and greater, because sorted sort keys are later
// searched for keys that Compare treats as equal.
TEST(KeyOrder, IgnoresCaseAndAgreesWithSortKeys) {
  const KeyOrder order("en_US");
  EXPECT_EQ(order.Compare(CityKey("Dallas", "TX"), CityKey("DALLAS", "TX")), 0);
  EXPECT_LT(order.Compare(CityKey("DALLAS", "TX"), CityKey("DALLAS", "TY")), 0);
  // The third letters decide, b before e. A comparison of raw bytes would fail here, since a
  // lower-case a (0x61) comes after an upper-case A (0x41).
  EXPECT_LT(order.Compare(CityKey("abbeville", "AL"), CityKey("ABERDEEN", "SD")), 0);
  EXPECT_NE(order.Compare("CAFE", "CAF\xc3\x89"), 0); // accents still count
  // Windows-1252 and UTF-8 spellings of the same name are the same text.
  EXPECT_EQ(order.Compare("CA\xd1ON", "CA\xc3\x91ON"), 0);
  // Besides ordinary keys the list holds the empty text, a control character and bytes that are
  // not valid UTF-8, since such texts need a place in the order too. The loops below take the 13
  // texts in both directions and against themselves, 169 pairs, so a Compare that is not
  // antisymmetric or not reflexive shows up as well.
  const std::vector<std::string> texts = {
      CityKey("Dallas", "TX"),
      CityKey("DALLAS", "TX"),
      CityKey("DALLAS ", "TX"),
      CityKey("DAL LAS", "TX"),
      CityKey("ZURICH", "ND"),
      "",
      " ",
      "A\x01",
      "a",
      "\xff\xfe",
      "CA\xd1ON",
      "CA\xc3\x91ON",
      "\x80",
  };
  for (const std::string &a : texts) {
    for (const std::string &b : texts) {
      std::string ka, kb;
      order.SortKey(a, ka);
      order.SortKey(b, kb);
      const int bySortKey = ka < kb ? -1 : (ka == kb ? 0 : 1);
      const int byCompare = order.Compare(a, b);
      // Compare promises no more than a sign, so its result is reduced to -1, 0 or 1 before it is
      // compared.
      EXPECT_EQ(bySortKey, (byCompare > 0) - (byCompare < 0)) << a << " vs " << b;
    }
  }
}

// A line is usable when it has at least seven fields, city and state are not empty, both
// coordinates convert and the seventh field is exactly STANDARD. An empty field without quotes
// does not count as a field: in "1",,"2","C","S","X","STANDARD" the rest moves up and six fields
// are left, while the same gap in a line with eight places still leaves seven. An empty field in
// quotes keeps its place.
TEST(ParseZipRecord, AcceptsAndRejectsLines) {
  struct Case {
    const char *name, *line;
    bool accepted;
  } const cases[] = {
      {"seven fields", R"("00501","40.8","-73.0","HOLTSVILLE","NY","X","STANDARD")", true},
      {"fields beyond 6 ignored", R"("1","1","2","C","S","X","STANDARD","more")", true},
      {"six fields", R"("1","1","2","C","S","STANDARD")", false},
      {"type in lower case", R"("1","1","2","C","S","X","standard")", false},
      {"type with trailing blank", R"("1","1","2","C","S","X","STANDARD ")", false},
      {"unquoted type trailing blank", R"("1","1","2","C","S","X",STANDARD )", false},
      {"empty city", R"("1","1","2","","S","X","STANDARD")", false},
      {"empty state", R"("1","1","2","C","","X","STANDARD")", false},
      {"latitude trailing blank", R"("1","1 ","2","C","S","X","STANDARD")", false},
      {"latitude leading blanks", R"("1","  1","2","C","S","X","STANDARD")", true},
      {"latitude point alone", R"("1",".","2","C","S","X","STANDARD")", true},
      {"latitude made empty", R"("1","","2","C","S","X","STANDARD")", false},
      {"longitude not a number", R"("1","1","W","C","S","X","STANDARD")", false},
      {"unquoted empty field moves the rest", R"("1",,"2","C","S","X","STANDARD")", false},
      {"moved fields still seven", R"("1",,"1","2","C","S","X","STANDARD")", true},
      {"empty zip is fine", R"("","1","2","C","S","X","STANDARD")", true},
      {"header line", "zip,latitude,longitude,city,state,county,type", false},
      {"empty line", "", false},
  };
  // One list serves all the lines, so fields of an earlier line must not count for a later one:
  // the line with eight fields comes right before the one with six, which has to be rejected.
  FieldList fields;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TZipObj record;
    EXPECT_EQ(ParseZipRecord(c.line, fields, record), c.accepted);
    // A rejected line leaves the record as it was constructed, even when the fault lies in the
    // last field and the coordinates before it were good.
    if (!c.accepted) {
      EXPECT_EQ(record, TZipObj{});
    }
  }
  // Both coordinates are sums of powers of two (40.5 and 73.25), so the literals and the converted
  // texts are exact and can be compared with ==. The latitude also has a leading blank, which
  // conversion skips.
  TZipObj record;
  ASSERT_TRUE(ParseZipRecord(R"("00501"," 40.5","-73.25","HOLTSVILLE","NY","X","STANDARD")", fields, record));
  EXPECT_EQ(record.Zip, "00501");
  EXPECT_EQ(record.City, "HOLTSVILLE");
  EXPECT_EQ(record.StateId, "NY");
  EXPECT_EQ(record.Lat, 40.5L);
  EXPECT_EQ(record.Long, -73.25L);
}

/// A progress bar that records every report that moves it.
class RecordingProgress : public ProgressSink {
public:
  // Each call goes into reports, repeats and falling values included, so a test can see a
  // superfluous report. The position moves only upwards, as a bar would: it starts at 0, so a
  // first report of 0 is recorded in reports but adds nothing to positions.
  void Report(int percent) override {
    reports.push_back(percent);
    if (percent > position) {
      position = percent;
      positions.push_back(position);
    }
  }
  int position = 0;
  std::vector<int> reports;
  std::vector<int> positions;
};

/// How a test load runs: every behaviour must hold for one thread, for
/// several, and for chunks so small that lines and their quotes and CR LF
/// pairs straddle the chunk borders.
struct Threading {
  const char *name;
  unsigned threads;
  // Passed on unchanged as LoadOptions::ChunkBytes; the entries whose names mention no chunk size
  // pass 0.
  std::size_t chunkBytes;
  bool stream = false; // read front to back only, as a pipe is
};

// Each TEST_P below runs once per entry. Some plain tests pick entries by position (0, 1 and 3),
// so a new entry belongs at the end. The names become test names with everything but letters and
// digits removed, and have to stay distinct after that.
constexpr Threading kThreadings[] = {
    {"one thread", 1, 0},
    {"two threads", 2, 0},
    {"two threads, 7-byte chunks", 2, 7},
    {"eight threads, 1-byte chunks", 8, 1},
    {"three threads, 40-byte chunks", 3, 40},
    {"one thread, 5-byte chunks", 1, 5},
    {"one thread, a stream", 1, 0, true},
    {"three threads, 40-byte chunks, a stream", 3, 40, true},
    {"eight threads, 1-byte chunks, a stream", 8, 1, true},
};

// The outcome of one load. The database is optional because it exists only once LoadBytes has
// filled it; index() and list() dereference it without a check and must not be called before that
// or after a reset.
struct Loaded {
  std::optional<ZipDatabase> database;
  RecordingProgress progress;

  const CityIndex &index() const { return database->Index(); }
  const CompleteList &list() const { return database->List(); }
};

// Builds a database line in the order zip, latitude, longitude, city, state, county, type, with
// zip "0" and county "X" fixed. ALBANY, NY, 42.5, -73.5 gives
// "0","42.5","-73.5","ALBANY","NY","X","STANDARD". Nothing is escaped: a quote or comma in the
// city goes into the line as it is and changes how the line splits, which the tests of odd bytes
// rely on.
std::string ZipLine(const std::string &city, const std::string &state, const std::string &lat, const std::string &lon,
                    const std::string &type = "STANDARD") {
  return "\"0\",\"" + lat + "\",\"" + lon + "\",\"" + city + "\",\"" + state + "\",\"X\",\"" + type + "\"";
}

// Runs one load the way a program does, from a file on disk through a LineReader. The options are
// taken by value, so overwriting Threads and ChunkBytes does not reach the caller, who may reuse
// them for a second load. The default order is a temporary that is gone after the call, so a test
// that later reads the database's Order() relies on the database having an order of its own.
void LoadBytes(const std::string &bytes, Loaded &out, const Threading &threading, LoadOptions options = {},
               const KeyOrder &order = KeyOrder("en_US")) {
  // Declared before the reader because locals are destroyed in reverse order: the reader goes
  // first, then the directory that holds its file.
  TempDir dir;
  options.Threads = threading.threads;
  options.ChunkBytes = threading.chunkBytes;
  // The plain file calls, which read at no offsets.
  static FileOps streamOps;
  LineReader file(dir.Write("db.csv", bytes), threading.stream ? streamOps : SystemFileOps());
  // Replaces a database that `out` may already hold. The progress, however, is not reset, so tests
  // that check reports use a fresh Loaded for each load.
  out.database.emplace(LoadZipDatabase(file, order, out.progress, options));
  std::string_view line;
  EXPECT_FALSE(file.ReadLine(line)) << "the load leaves the file read and closed";
}

// The last line gets its CR LF too. An empty string in the list therefore becomes a bare line
// break, and a line's CR adds one byte to the length that the line limit counts.
std::string CrLfLines(const std::vector<std::string> &lines) {
  std::string bytes;
  for (const std::string &line : lines)
    bytes += line + "\r\n";
  return bytes;
}

/// What a random database line is made of: each field picked from its list.
struct LinePieces {
  // The lists hold pointers, not texts, so strings they point into must outlive the pieces and
  // stay unmoved. An entry listed several times is picked more often: STANDARD three times beside
  // one UNIQUE makes three lines in four standard on average.
  std::vector<const char *> cities, states, numbers, types;
};

/// Up to `maxCount - 1` random database lines of `pieces`.
std::vector<std::string> RandomZipLines(std::mt19937 &random, const LinePieces &pieces, unsigned maxCount) {
  // Takes the remainder by the list's size, so none of the four lists may be empty.
  const auto pick = [&](const std::vector<const char *> &from) { return from[random() % from.size()]; };
  // With a maxCount of 60 this gives 0 to 59 lines, so an empty database can be among the random
  // ones. A maxCount of 0 would divide by zero.
  std::vector<std::string> lines(random() % maxCount);
  for (std::string &line : lines) {
    // One pick per statement, so that a seed gives the same lines with every compiler.
    const std::string city = pick(pieces.cities);
    const std::string state = pick(pieces.states);
    const std::string lat = pick(pieces.numbers);
    const std::string lon = pick(pieces.numbers);
    line = ZipLine(city, state, lat, lon, pick(pieces.types));
  }
  return lines;
}

// Copies the text of the lines into strings, so that the result can be compared with a literal
// list and does not depend on the list's lifetime.
std::vector<std::string> Lines(const CompleteList &list) {
  std::vector<std::string> lines;
  for (const auto &item : list)
    lines.emplace_back(item.Line);
  return lines;
}

// Compares the ten bytes that carry the value in x86's extended format; the padding after them may
// hold anything. Unlike ==, it tells -0 from +0 and finds a NaN equal to a NaN with the same bits.
bool SameBits(long double a, long double b) { return std::memcmp(&a, &b, 10) == 0; }

/// Checks a load of `bytes` against the literal slow loader on the lines
/// that LineReader delivers: keys, records bit for bit, lines, references
/// and every report of the progress.
void ExpectAsReference(const std::string &bytes, const Loaded &loaded, const KeyOrder &order) {
  std::vector<std::string> lines;
  {
    // The reference gets its lines through a reader of its own, with one thread and the default
    // file calls, whatever threading the load under test used. The block closes that file before
    // the comparison starts.
    TempDir dir;
    LineReader reader(dir.Write("db.csv", bytes));
    std::string_view line;
    while (reader.ReadLine(line))
      lines.emplace_back(line);
  }
  const testing::ReferenceResult expected = testing::ReferenceLoad(lines, order);
  // Both sizes are asserted first, since the loop below indexes the index and the list by the
  // reference's count.
  ASSERT_EQ(loaded.index().size(), expected.records.size());
  ASSERT_EQ(loaded.list().size(), expected.records.size());
  for (std::size_t i = 0; i < expected.records.size(); ++i) {
    SCOPED_TRACE(expected.keys[i]);
    EXPECT_EQ(loaded.index()[i].Key(), expected.keys[i]);
    EXPECT_EQ(loaded.index()[i].City(), expected.records[i].City);
    EXPECT_EQ(loaded.index()[i].StateId(), expected.records[i].StateId);
    EXPECT_TRUE(SameBits(loaded.index()[i].Lat(), expected.records[i].Lat));
    EXPECT_TRUE(SameBits(loaded.index()[i].Long(), expected.records[i].Long));
    EXPECT_EQ(loaded.list()[i].Line, expected.lines[i]);
    // The addresses are compared, not the values: a list item must point at the very record in
    // this database's index and not at an equal copy.
    EXPECT_EQ(loaded.list()[i].Entry, &loaded.index()[i]);
  }
  // Every value the walk's percentage takes, once each, rising: the walk has
  // one step more than there are lines.
  std::vector<int> reports;
  // With three accepted lines there are four steps and i * 100 / 3 gives 0, 33, 66 and 100. With
  // 250 lines many steps fall on the same percentage and only the first of each is expected. When
  // the reference made no progress the loop does not run and no report is expected. The division
  // needs at least two steps otherwise.
  const std::size_t steps = expected.progress.size();
  for (std::size_t i = 0; i < steps; ++i) {
    const int p = static_cast<int>(i * 100 / (steps - 1));
    if (reports.empty() || p != reports.back())
      reports.push_back(p);
  }
  EXPECT_EQ(loaded.progress.reports, reports);
}

class LoadZipDatabaseTest : public ::testing::TestWithParam<Threading> {};

INSTANTIATE_TEST_SUITE_P(Threadings, LoadZipDatabaseTest, ::testing::ValuesIn(kThreadings),
                         [](const ::testing::TestParamInfo<Threading> &info) {
                           // GoogleTest accepts only letters, digits and underscores in such a
                           // name, so the rest is dropped: "two threads, 7-byte chunks" becomes
                           // twothreads7bytechunks. The cast keeps isalnum defined for char values
                           // that are negative.
                           std::string name;
                           for (const char c : std::string_view(info.param.name))
                             if (std::isalnum(static_cast<unsigned char>(c)))
                               name += c;
                           return name;
                         });

// The three keys compare equal, so sorting cannot bring the two "Springfield" lines together;
// among equal keys the line read last comes first. A group is a run of keys with identical bytes,
// and the upper-case spelling breaks the run. The expected texts also fix the format: three
// decimals in a width of six, which is why 3 shows as " 3.000" after the bracket.
TEST_P(LoadZipDatabaseTest, CaseVariantsReadABAGiveThreeGroups) {
  Loaded loaded;
  LoadBytes(CrLfLines({ZipLine("Springfield", "IL", "1", "1"), ZipLine("SPRINGFIELD", "IL", "2", "2"),
                       ZipLine("Springfield", "IL", "3", "3")}),
            loaded, GetParam());
  // Sorted run: third line, second line, first line; three groups.
  EXPECT_EQ(Lines(loaded.list()),
            (std::vector<std::string>{"Springfield, IL ( 3.000, 3.000)", "SPRINGFIELD, IL ( 2.000, 2.000)",
                                      "Springfield, IL ( 1.000, 1.000)"}));
  ASSERT_EQ(loaded.index().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(loaded.list()[i].Entry, &loaded.index()[i]);
}

// Of the seven lines four rules drop or join some: text that is no database line and the PO BOX
// line are left out, "HOLTSVILLE " has the same key as "HOLTSVILLE" because the key pads the city
// with blanks, and case does not matter to the order, so albany in GA stands before ALBANY in NY.
// The Holtsville latitude is (41 + 40.813223 + 40.813078) / 3, about 40.8754, shown as 40.875.
TEST_P(LoadZipDatabaseTest, GroupsAveragesAndOrders) {
  Loaded loaded;
  LoadBytes(CrLfLines({ZipLine("HOLTSVILLE", "NY", "40.813078", "-73.046388"), "not a zip line",
                       ZipLine("ALBANY", "NY", "42.5", "-73.5"), ZipLine("HOLTSVILLE", "NY", "40.813223", "-73.049288"),
                       ZipLine("HOLTSVILLE", "NY", "40.9", "-73.1", "PO BOX"), ZipLine("albany", "GA", "31.5", "-84.1"),
                       ZipLine("HOLTSVILLE ", "NY", "41", "-74")}),
            loaded, GetParam());
  EXPECT_EQ(Lines(loaded.list()),
            (std::vector<std::string>{"albany, GA (31.500,-84.100)", "ALBANY, NY (42.500,-73.500)",
                                      "HOLTSVILLE, NY (40.875,-73.365)"}));
  const TZipObj holtsville = loaded.index()[2].Record();
  // The group takes City from its last line read, the one with the blank.
  EXPECT_EQ(holtsville.City, "HOLTSVILLE ");
  // The lines all carry zip "0", but a record that stands for a group has no zip of its own.
  EXPECT_EQ(holtsville.Zip, "");
  // Summed in sorted order (last line read first), then divided.
  const long double lat = ((41.0L + 40.813223L) + 40.813078L) / 3;
  // Exact equality is intended. The sum has to be taken in long double and in the same order as
  // the loader takes it, as another order could round differently in the last bit.
  EXPECT_EQ(holtsville.Lat, lat);
  EXPECT_EQ(loaded.index()[2].Key(), CityKey("HOLTSVILLE", "NY"));
  EXPECT_EQ(loaded.database->Order().localeName(), "en_US");
}

TEST_P(LoadZipDatabaseTest, FreedMemoryLeftInTheHeapsGivesTheSameLoad) {
  // A program that exits after the load leaves the memory freed at its end
  // in the heaps; nothing of the result may depend on it.
  std::vector<std::string> lines;
  // The 41 city numbers and the two states combine to 82 keys for 300 lines. Since 41 and 3 have
  // no common factor each city occurs in both states, and the lines of a group are far apart in
  // the file, so they fall into different chunks.
  for (int i = 0; i < 300; ++i)
    lines.push_back(ZipLine("CITY " + std::to_string(i * 7 % 41), i % 3 == 0 ? "KS" : "MO",
                            std::to_string(38 + i % 5) + "." + std::to_string(i % 97), "-9" + std::to_string(i % 10)));
  const std::string bytes = CrLfLines(lines);
  for (const bool handBack : {true, false}) {
    SCOPED_TRACE(handBack ? "handed back" : "left in the heaps");
    LoadOptions options;
    options.HandBackFreeMemory = handBack;
    Loaded loaded;
    LoadBytes(bytes, loaded, GetParam(), options);
    ExpectAsReference(bytes, loaded, KeyOrder("en_US"));
  }
}

// Pins down two things that a faster way of summing would change unnoticed: the start value of a
// sum and the order of its terms.
TEST_P(LoadZipDatabaseTest, SumsStartFromPlusZeroAndRunInSortedOrder) {
  // A group of one -0 is +0 + -0 = +0. Three values whose sum depends on the
  // order: summed from the last line read, 1e20 - 1e20 + 1 is 1; from the
  // first, 1 - 1e20 loses the 1 and the sum is 0.
  Loaded loaded;
  LoadBytes(CrLfLines({ZipLine("ZERO", "NY", "-0", "-0.000"), ZipLine("ORDER", "NY", "1", "1"),
                       ZipLine("ORDER", "NY", "-1e20", "-100000000000000000000"),
                       ZipLine("ORDER", "NY", "1e20", "100000000000000000000")}),
            loaded, GetParam());
  ASSERT_EQ(loaded.index().size(), 2u);
  // A 64-bit significand leaves neighbouring values near 1e20 eight apart, so a 1 added to -1e20
  // is rounded away. Added last, after the two large values have cancelled, it survives and the
  // mean is 1/3. The longitudes spell the same numbers out in full digits, so both ways of writing
  // them must convert alike.
  const TZipObj order = loaded.index()[0].Record();
  EXPECT_EQ(order.Lat, 1.0L / 3);
  EXPECT_EQ(order.Long, 1.0L / 3);
  const TZipObj zero = loaded.index()[1].Record();
  // An EXPECT_EQ with 0 would also accept -0, so the bits are compared.
  EXPECT_TRUE(SameBits(zero.Lat, 0.0L));
  EXPECT_TRUE(SameBits(zero.Long, 0.0L));
}

// The city has 34 characters. The key pads a city to 32 but does not cut a longer one, so the key
// has 34 + 2 = 36 characters. The list line takes the first 32 as the city and the next two as the
// state, which shows GH where the real state is TX.
TEST_P(LoadZipDatabaseTest, LongCityShowsItsCharacters33And34AsState) {
  Loaded loaded;
  LoadBytes(CrLfLines({ZipLine("ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGH", "TX", "1.5", "2.5")}), loaded, GetParam());
  ASSERT_EQ(loaded.list().size(), 1u);
  EXPECT_EQ(loaded.list()[0].Line, "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF, GH ( 1.500, 2.500)");
  EXPECT_EQ(loaded.index()[0].Key().size(), 36u);
}

TEST_P(LoadZipDatabaseTest, LinesOverTheLineLimitAreSkipped) {
  // Two usable lines, padded in the unused county field to the longest line
  // that is read and to one byte more; the CR of each line's CR LF counts.
  const auto padded = [](const std::string &city, std::size_t length) {
    // The x's go in right after the opening quote of the county, so that the line still has seven
    // good fields and ends up exactly `length` bytes long. `length` must not be smaller than the
    // unpadded line, or the unsigned difference would wrap round.
    std::string line = ZipLine(city, "NY", "1", "2");
    line.insert(line.find("\"X\"") + 1, length - line.size(), 'x');
    return line;
  };
  Loaded loaded;
  LoadBytes(CrLfLines({ZipLine("SHORT", "NY", "3", "4"), padded("LONGEST", kMaxLineBytes - 1),
                       padded("TOO LONG", kMaxLineBytes)}),
            loaded, GetParam());
  EXPECT_EQ(Lines(loaded.list()),
            (std::vector<std::string>{"LONGEST, NY ( 1.000, 2.000)", "SHORT, NY ( 3.000, 4.000)"}));
}

// Three ways to end up with no accepted line: no bytes, nothing but line breaks, and lines that
// are rejected. In these cases the progress must stay silent, without even a 0 or a 100.
TEST_P(LoadZipDatabaseTest, NothingAcceptedGivesNothing) {
  for (const std::string &bytes : {std::string(), std::string("\r\n\n"),
                                   CrLfLines({"zip,lat,long,city,state,county,type", ZipLine("A", "B", "x", "1")})}) {
    Loaded loaded;
    LoadBytes(bytes, loaded, GetParam());
    EXPECT_TRUE(loaded.index().empty());
    EXPECT_TRUE(loaded.list().empty());
    EXPECT_TRUE(loaded.progress.reports.empty());
  }
}

// The counts lie below and above one hundred. One line gives the reports 0 and 100; seven give 0,
// 14, 28, 42, 57, 71, 85 and 100; with 250 several lines share a percentage that may be reported
// just once.
TEST_P(LoadZipDatabaseTest, ReportsEveryPercentOnceRisingToHundred) {
  for (int count : {1, 3, 7, 250}) {
    SCOPED_TRACE(count);
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i)
      lines.push_back(ZipLine("CITY" + std::to_string(i % 5), "ST", "1", "2"));
    Loaded loaded;
    LoadBytes(CrLfLines(lines), loaded, GetParam());
    ExpectAsReference(CrLfLines(lines), loaded, KeyOrder("en_US"));
    ASSERT_FALSE(loaded.progress.reports.empty());
    EXPECT_EQ(loaded.progress.reports.front(), 0);
    EXPECT_EQ(loaded.progress.reports.back(), 100);
  }
}

/// Files whose bytes test the line rules across chunk borders; each is
/// checked against the slow loader on LineReader's lines, and for what it
/// must give.
struct TextCase {
  const char *name;
  std::string bytes;
  std::vector<std::string> lines; // the complete list expected
};

// In the cases with a Ctrl-Z, good lines often stand after it. With several threads another worker
// may already have parsed such a line when the end of the text is found, and its result has to be
// thrown away. Where CRs stand alone, two good lines run together into one that is rejected, so
// the expected list is empty.
std::vector<TextCase> TextCases() {
  const std::string a = ZipLine("ALBANY", "NY", "42.5", "-73.5");
  const std::string b = ZipLine("BOSTON", "MA", "42.25", "-71.25");
  const std::string albany = "ALBANY, NY (42.500,-73.500)";
  const std::string boston = "BOSTON, MA (42.250,-71.250)";
  // Far longer than the largest chunk size given in the table of threadings, so the line has to be
  // put together from many chunks. It is shown as 32 L's and, as its characters 33 and 34, LL for
  // the state.
  const std::string longName(3000, 'L');
  // Texts with a NUL carry the s suffix, because without it the literal would end at the NUL. The
  // literal after \x1a is split in two because a hex escape takes in as many hex digits as follow,
  // and the D and A of DARD are hex digits.
  return {
      {"Ctrl-Z ends the text for every later chunk",
       a + "\r\n" + b + "\x1a\r\n" + ZipLine("CAIRO", "IL", "1", "1") + "\r\n",
       {albany, boston}},
      {"Ctrl-Z inside a line cuts it",
       a + "\r\n\"0\",\"42.25\",\"-71.25\",\"BOSTON\",\"MA\",\"X\",\"STANDARD\"\x1a,junk\r\n" + b,
       {albany, boston}},
      {"Ctrl-Z at the start of the text", "\x1a" + a + "\r\n", {}},
      {"Ctrl-Z inside a field of the type",
       a +
           "\n\"0\",\"1\",\"1\",\"CAIRO\",\"IL\",\"X\",\"STAN\x1a"
           "DARD\"\n" +
           b,
       {albany}},
      {"a lone CR is dropped",
       "\"0\",\"42.5\",\"-73.5\",\"ALB\rANY\",\"NY\",\"X\",\"STAND\rARD\"\r\r\n" + b,
       {albany, boston}},
      {"CRs alone do not end lines", a + "\r" + b + "\r", {}},
      {"NUL stays in the line and ends its fields",
       a + "\0,\"more\"\r\n"s + "\"0\",\"1\",\"1\",\"CA\0IRO\",\"IL\",\"X\",\"STANDARD\"\r\n"s + b,
       {albany, boston}},
      {"LF alone, no final line break", a + "\n" + b, {albany, boston}},
      {"quoted commas, apostrophes and blanks",
       "\"0\",\"42.5\",\" -73.5\",\"ALBANY\",\"NY\",\"A,B 'C\",\"STANDARD\"\r\n" + b +
           ",\"extra\"\r\nO'NEILL,\"1\",\"1\",\"C\",\"S\",\"X\",\"STANDARD\"\r\n",
       {albany, boston}},
      {"a line longer than the chunks",
       a + "\r\n" + ZipLine(longName, "TX", "1", "2") + "\r\n" + b + "\r\n",
       {albany, boston, longName.substr(0, 32) + ", LL ( 1.000, 2.000)"}},
      {"numbers the fast path leaves to ConvertNumber",
       ZipLine("ALBANY", "NY", "4.25e1", "-7350e-2") + "\r\n" + ZipLine("BOSTON", "MA", "42.2500000000000", "-71.25") +
           "\r\n" + ZipLine("CAIRO", "IL", "+1", ".") + "\r\n",
       {"ALBANY, NY (42.500,-73.500)", boston, "CAIRO, IL ( 1.000, 0.000)"}},
  };
}

// The two checks cover each other. The reference gets its lines from LineReader, so a misreading
// that LineReader shared with the loader would pass there; the lists written out in TextCases
// would still catch it.
TEST_P(LoadZipDatabaseTest, LineRulesHoldAcrossChunkBorders) {
  const KeyOrder order("en_US");
  for (const TextCase &c : TextCases()) {
    SCOPED_TRACE(c.name);
    Loaded loaded;
    LoadBytes(c.bytes, loaded, GetParam(), {}, order);
    std::vector<std::string> expected = c.lines;
    EXPECT_EQ(Lines(loaded.list()), expected);
    ExpectAsReference(c.bytes, loaded, order);
  }
}

TEST_P(LoadZipDatabaseTest, OddBytesAroundTheParsersWindowsLoadAsTheReference) {
  // Lines of 43 to 143 bytes, so that their line breaks and the odd bytes in
  // their cities fall on either side of the 64th and the 128th byte, where
  // the parser's view of a line changes; a line without the odd byte between
  // two with it.
  const KeyOrder order("en_US");
  // These are the bytes with a meaning of their own to the parser: the quote and the comma split
  // fields, the CR is dropped and the NUL ends the fields. The apostrophe and the blank are plain
  // text and must stay so.
  for (const char odd : {'"', ',', '\'', '\r', '\0', ' '}) {
    SCOPED_TRACE(static_cast<int>(odd));
    std::string bytes;
    // A marked line has 34 + length bytes before its LF, so the LF is the 64th byte for length 29
    // and the 128th for length 93. The city starts after 13 bytes; with length 101 and the odd
    // byte in the middle, at 50, that byte is the 64th of the line.
    for (std::size_t length = 1; length <= 101; ++length) {
      const std::string city(length, 'C');
      for (const std::size_t at : {std::size_t{0}, length / 2, length - 1}) {
        std::string marked = city;
        marked[at] = odd;
        // The unmarked line that follows must load as if nothing had come before it. State kept
        // from the odd byte, such as an open quote, would damage that line. The two kinds of line
        // also end differently, with LF and with CR LF.
        bytes += ZipLine(marked, "NY", "1", "2") + "\n" + ZipLine(city, "NY", "42.5", "-73.5") + "\r\n";
      }
    }
    Loaded loaded;
    LoadBytes(bytes, loaded, GetParam(), {}, order);
    ExpectAsReference(bytes, loaded, order);
  }
}

TEST_P(LoadZipDatabaseTest, NumbersOfEveryShapeLoadAsTheReference) {
  // Every count of digits before and after the point that the fast path
  // converts at once and those it leaves to the general rules, bytes just
  // outside the digits among them;
  // each number a city of its own, as latitude and as longitude.
  const char *numbers[] = {
      "0",          "-0",         "7",          "5.",         "-.5",       ".",           "-",
      "1.2",        "-12.34",     "123.456",    "1.2345",     "-12.34567", "12.345678",   "1.2345678",
      "1.23456789", "-.12345678", ".123456789", "1234567.89", "123456789", "1234567890",  "1.234567890",
      "42.5000000", "1.2:4",      "1.2/4",      "1.2 4",      "1.-2",      "1..2",        "1.2e3",
      "--1",        "1.23456:",   "12345678",   "1:2.5",      "/1.5",      "0000000001.5"};
  const KeyOrder order("en_US");
  // Each number stands in two lines, once as latitude and once as longitude, beside a coordinate
  // that is good. A line is therefore lost only through the number under test, and no averaging
  // can hide a wrong conversion. The colon and the slash are the characters right after 9 and
  // right before 0 in ASCII, where a careless range check for digits would go wrong.
  std::string bytes;
  int city = 0;
  for (const char *number : numbers) {
    bytes += ZipLine("LAT" + std::to_string(city), "NY", number, "-73.5") + "\r\n";
    bytes += ZipLine("LONG" + std::to_string(city), "NY", "42.5", number) + "\r\n";
    ++city;
  }
  Loaded loaded;
  LoadBytes(bytes, loaded, GetParam(), {}, order);
  ExpectAsReference(bytes, loaded, order);
  // There are 34 numbers and so 68 lines. The 48 entries mean that 24 numbers are accepted, both
  // as latitude and as longitude, and ten are rejected in either place. This count would also
  // notice if loader and reference went wrong together.
  EXPECT_EQ(loaded.index().size(), 48u);
}

TEST_P(LoadZipDatabaseTest, LinesOverOneMebibyteAreSkippedWithoutHoldingThem) {
  // Raw bytes count, the CR before the LF included; a Ctrl-Z or the end of
  // the text ends a line as an LF does.
  const auto lineOf = [](std::size_t bytes, const std::string &city) {
    // First an eighth, empty field is opened before the closing quote, then it is filled with as
    // many x's as are still missing. The second insert has to come after the first, because it
    // counts the three bytes that the first has added. Extra fields are ignored, so the line
    // remains usable and only its length can get it skipped.
    std::string line = ZipLine(city, "TX", "1", "2");
    line.insert(line.size() - 1, "\",\"");
    line.insert(line.size() - 1, std::string(bytes - line.size(), 'x'));
    return line; // "...","STANDARD","xxx...x"
  };
  const std::string a = ZipLine("ALBANY", "NY", "42.5", "-73.5");
  const std::string albany = "ALBANY, NY (42.500,-73.500)";
  struct Case {
    const char *name;
    std::string bytes;
    std::vector<std::string> lines;
  } const cases[] = {
      {"exactly the limit with its CR",
       lineOf(kMaxLineBytes - 1, "FITS") + "\r\n" + a + "\r\n",
       {albany, "FITS, TX ( 1.000, 2.000)"}},
      {"one byte over with its CR", lineOf(kMaxLineBytes, "LONG") + "\r\n" + a + "\r\n", {albany}},
      {"one byte over with LF alone", lineOf(kMaxLineBytes + 1, "LONG") + "\n" + a + "\n", {albany}},
      {"far over, between two lines", a + "\n" + lineOf(3 * kMaxLineBytes, "LONG") + "\r\n" + a + "\r\n", {albany}},
      {"over at the end of the text", a + "\n" + lineOf(kMaxLineBytes + 1, "LONG"), {albany}},
      {"a Ctrl-Z ends an overlong line and the text",
       a + "\n" + lineOf(2 * kMaxLineBytes, "LONG") + "\x1a\n" + a,
       {albany}},
      {"a Ctrl-Z within the limit leaves a short line",
       lineOf(1000, "FITS") + "\x1a" + std::string(kMaxLineBytes, 'y'),
       {"FITS, TX ( 1.000, 2.000)"}},
  };
  // The expected lists are written out here. Where ALBANY occurs twice it still gives one line,
  // since the mean of two equal points is that point. The lines following a skipped one must load,
  // so skipping has to stop exactly at the line break.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Loaded loaded;
    LoadBytes(c.bytes, loaded, GetParam());
    EXPECT_EQ(Lines(loaded.list()), c.lines);
  }
}

/// What a load shows its observer, gathered from all workers.
class GatheringObserver : public ChunkObserver {
public:
  // Must have been called before the first Chunk, which reads workers_ without taking the lock.
  void Start(unsigned workers) override { workers_ = workers; }
  // Called by several workers at once, in no fixed order. The lock guards seen_, and the text is
  // copied so that it can be examined after the load is over.
  void Chunk(const ObservedChunk &chunk, unsigned worker) override {
    EXPECT_LT(worker, workers_);
    const std::lock_guard lock(mutex_);
    seen_.push_back({chunk.Sequence, std::string(chunk.Text), chunk.OverlongLineAfter, chunk.EndsText});
  }

  /// The lines shown, in the order of the chunks' numbers up to the one that
  /// ended the text, by LineReader's rules; an overlong line is empty.
  std::vector<std::string> Lines() {
    // The workers finish in any order, so the chunks are sorted by sequence first. No lock is
    // taken: this may be called only when the load has returned and no worker adds chunks any
    // more.
    std::sort(seen_.begin(), seen_.end(), [](const Seen &a, const Seen &b) { return a.sequence < b.sequence; });
    std::vector<std::string> lines;
    for (std::size_t c = 0; c < seen_.size(); ++c) {
      EXPECT_TRUE(c == 0 || seen_[c].sequence != seen_[c - 1].sequence) << "each chunk is shown once";
      const std::string &text = seen_[c].text;
      bool ended = false;
      for (std::size_t at = 0; at < text.size() && !ended;) {
        // A last line without LF ends at the size of the text. A search without a result gives
        // npos, the largest value, so a missing Ctrl-Z can never be less than `stop`.
        std::size_t stop = std::min(text.find('\n', at), text.size());
        const std::size_t next = stop + 1;
        const std::size_t ctrlZ = text.find('\x1a', at);
        if (ctrlZ < stop) {
          ended = true;
          // A Ctrl-Z at the start of a line leaves no line at all, otherwise the bytes before it
          // form the last one. In "ab\ncd\x1aef" the second round has at 3, stop 8 and the Ctrl-Z
          // at 5, which gives "cd" and ends the text.
          if (ctrlZ == at)
            break;
          stop = ctrlZ;
        }
        std::string line = text.substr(at, stop - at);
        // The length is checked while the CRs are still in the line, because the limit counts raw
        // bytes. Erasing them first would let a line through that is one byte too long.
        if (line.size() > kMaxLineBytes)
          line.clear();
        std::erase(line, '\r');
        lines.push_back(line);
        at = next;
      }
      // An overlong line that was not shown as text is known only by this flag. It still counts as
      // an empty line, so that the result keeps in step with what LineReader delivers.
      if (seen_[c].overlong && !ended)
        lines.emplace_back();
      // Later chunks may have been shown before the end of the text was found; they do not belong
      // to the text and are ignored.
      if (seen_[c].ends)
        break;
    }
    return lines;
  }

private:
  struct Seen {
    std::uint64_t sequence;
    std::string text;
    bool overlong, ends;
  };
  std::mutex mutex_;
  std::vector<Seen> seen_;
  unsigned workers_ = 0;
};

TEST_P(LoadZipDatabaseTest, ShowsEveryLineOnceAndNamesEachMembersLine) {
  // Overlong lines that the reader of a stream carries past the limit, and
  // one that a batch holds whole.
  const std::string overlong = std::string(3 * kMaxLineBytes, 'x');
  // The first text has overlong lines in the middle and right before a Ctrl-Z, the second ends in
  // an overlong line without a line break. In the third the Ctrl-Z cuts AUSTIN's line inside the
  // latitude, so that line is shown but not accepted, and HOUSTON is not read.
  const std::vector<std::string> texts = {
      CrLfLines({ZipLine("DALLAS", "TX", "32.78", "-96.80"), ZipLine("Dallas", "TX", "32.70", "-96.81", "PO BOX"),
                 ZipLine("AUSTIN", "TX", "30.27", "-97.74"), "not a line of the database",
                 ZipLine("DALLAS", "TX", "3.279E1", "-96.79")}) +
          overlong + "\n" + ZipLine("Dallas", "TX", "32.71", "-96.82") + "\n" +
          ZipLine("AUSTIN", "TX", "30.28", "-97.75") + "\n" + std::string(kMaxLineBytes + 5, 'y') + "\n\x1a" +
          ZipLine("HOUSTON", "TX", "29.76", "-95.37") + "\n",
      ZipLine("DALLAS", "TX", "32.78", "-96.80") + "\n\n" + ZipLine("AUSTIN", "TX", "30.27", "-97.74") + "\r\n" +
          overlong,
      ZipLine("DALLAS", "TX", "32.78", "-96.80") + "\n" + ZipLine("AUSTIN", "TX", "30.2\x1a", "-97.74") + "\n" +
          ZipLine("HOUSTON", "TX", "29.76", "-95.37"),
  };
  for (const std::string &text : texts) {
    std::vector<std::string> expected;
    std::vector<ZipLocation> accepted;
    {
      TempDir dir;
      LineReader reader(dir.Write("db.csv", text));
      std::string_view line;
      std::vector<std::string_view> fields;
      // Builds the expectation without the loader: the lines as LineReader gives them, and the
      // coordinates of the accepted ones in file order. The position in `accepted` is the number
      // that MemberLines has to use.
      while (reader.ReadLine(line)) {
        expected.emplace_back(line);
        SplitFieldViews(line, fields);
        long double lat = 0, lon = 0;
        if (JudgeZipFields(fields, lat, lon) == LineVerdict::kAccepted)
          accepted.push_back({lat, lon});
      }
    }
    GatheringObserver observer;
    LoadOptions options;
    options.Observer = &observer;
    options.WantMembers = true;
    options.WantMemberLines = true;
    Loaded loaded;
    LoadBytes(text, loaded, GetParam(), options);
    EXPECT_EQ(observer.Lines(), expected);
    const LoadDetails &details = loaded.database->Details();
    ASSERT_EQ(details.MemberLines.size(), accepted.size());
    ASSERT_EQ(details.Members.size(), accepted.size());
    std::vector<std::uint32_t> lines(details.MemberLines.begin(), details.MemberLines.end());
    for (std::size_t m = 0; m < lines.size(); ++m) {
      SCOPED_TRACE(m);
      ASSERT_LT(lines[m], accepted.size());
      EXPECT_TRUE(SameBits(details.Members[m].Lat, accepted[lines[m]].Lat));
      EXPECT_TRUE(SameBits(details.Members[m].Long, accepted[lines[m]].Long));
    }
    // After sorting the numbers must read 0, 1, 2 and so on. A line used twice or left out would
    // break that sequence.
    std::sort(lines.begin(), lines.end());
    for (std::uint32_t m = 0; m < lines.size(); ++m)
      EXPECT_EQ(lines[m], m) << "each accepted line is the member of one entry";
  }
}

TEST_P(LoadZipDatabaseTest, SameResultAsBisectionInsertion) {
  // Random small databases full of case variants, trailing blanks and
  // rejected lines, compared with the literal algorithm bit for bit.
  const LinePieces pieces{
      {"Dallas", "DALLAS", "dallas", "DALLAS ", "Dal las", "ALBANY", "Albany", "ABE", "CA\xd1ON", "CA\xc3\x91ON",
       "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ", "O'NEILL", ""},
      {"TX", "tx", "NY", "Z", "ZZ"},
      {"1", "-73.046388", "40.813078", ".", "1e-4950", "5.", "x", "1 ", "-0", "1234567890", "1e4000"},
      {"STANDARD", "STANDARD", "STANDARD", "UNIQUE"}};
  // A CR alone and the empty ending do not end a line, so on average two lines in five run into
  // the next one, which gives malformed lines as well. CR LF is listed twice to make it more
  // likely.
  const char *ends[] = {"\r\n", "\r\n", "\n", "\r", ""};
  // The standard fixes the numbers mt19937 gives for a seed, so a failing round fails again on the
  // next run.
  std::mt19937 random(12345);
  const KeyOrder order("en_US");
  for (int round = 0; round < 40; ++round) {
    std::string bytes;
    for (const std::string &line : RandomZipLines(random, pieces, 60))
      bytes += line + ends[random() % std::size(ends)];
    Loaded loaded;
    LoadBytes(bytes, loaded, GetParam(), {}, order);
    ExpectAsReference(bytes, loaded, order);
  }
}

TEST(LoadZipDatabase, ReadFailureThrowsAndClosesTheFile) {
  TempDir dir;
  std::string bytes;
  // Three mebibytes against chunks of 64 KiB: the file needs many reads, so a failure after two of
  // them comes in the middle of the load, with several workers busy.
  while (bytes.size() < (3u << 20))
    bytes += ZipLine("HOLTSVILLE", "NY", "40.8", "-73.0") + "\r\n";
  const auto file = dir.Write("db.csv", bytes);
  for (const bool atOffsets : {false, true}) {
    for (const unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(std::to_string(threads) + (atOffsets ? " threads, reads at offsets" : " threads"));
      testing::FaultyFileOps ops;
      ops.readsBeforeFailure = 2;
      ops.readsAtOffsets = atOffsets;
      // Nothing may be reported by a load that fails, so this stays empty in the four
      // combinations.
      RecordingProgress progress;
      {
        // The reader lives in a block of its own so that its destructor has run before opens and
        // closes are compared.
        LineReader reader(file, ops);
        LoadOptions options;
        options.Threads = threads;
        options.ChunkBytes = 1 << 16;
        EXPECT_THROW(LoadZipDatabase(reader, KeyOrder("en_US"), progress, options), FileError);
      }
      EXPECT_TRUE(progress.reports.empty());
      EXPECT_EQ(ops.openCount, ops.closeCount);
      EXPECT_EQ(ops.readsAtOffsetsMade > 0, atOffsets) << "the reads went the way the file calls allow";
    }
  }
}

TEST_P(LoadZipDatabaseTest, MembersAreTheLinesOfEachGroupInSummingOrder) {
  Loaded loaded;
  LoadOptions options;
  options.WantMembers = true;
  LoadBytes(CrLfLines({ZipLine("NORTHSOUTH", "PA", "40", "-75"), ZipLine("NORTHSOUTH", "PA", "41", "-75.5"),
                       ZipLine("EASTWEST", "EQ", "0", "0", "PO BOX"), ZipLine("EASTWEST", "EQ", "0", "2"),
                       ZipLine("ALONE", "NY", "42", "-73")}),
            loaded, GetParam(), options);
  const LoadDetails &details = loaded.database->Details();
  ASSERT_EQ(loaded.index().size(), 3u);
  // Copies the members of entry e into pairs of latitude and longitude, which can be compared with
  // a literal list as a whole, order included.
  const auto members = [&](std::size_t e) {
    std::vector<std::pair<long double, long double>> out;
    for (const ZipLocation &zip : details.MembersOf(e))
      out.emplace_back(zip.Lat, zip.Long);
    return out;
  };
  using Pairs = std::vector<std::pair<long double, long double>>;
  EXPECT_EQ(members(0), (Pairs{{42, -73}}));               // ALONE
  EXPECT_EQ(members(1), (Pairs{{0, 2}}));                  // EASTWEST, without its PO BOX
  EXPECT_EQ(members(2), (Pairs{{41, -75.5L}, {40, -75}})); // NORTHSOUTH, last line read first
  // The index has entries 0 to 2. A number past the last one gives an empty range, so callers need
  // not check it first.
  EXPECT_TRUE(details.MembersOf(3).empty());
  EXPECT_TRUE(details.NonStandardSortKeys.empty()); // not asked for

  Loaded plain;
  LoadBytes(CrLfLines({ZipLine("ALONE", "NY", "42", "-73")}), plain, GetParam());
  EXPECT_TRUE(plain.database->Details().MembersOf(0).empty()); // not asked for
}

TEST_P(LoadZipDatabaseTest, RunsOfOneCityAmongItsVariantsSumAsTheReference) {
  // Lines in runs of one city, runs of case variants and of a name with the
  // same key ("DALLAS " as "DALLAS") between them: a group gathers several
  // runs, and each run's lines are summed from its last to its first.
  const char *cities[] = {"DALLAS", "Dallas", "DALLAS ", "dallas", "ALBANY"};
  std::mt19937 random(777);
  const KeyOrder order("en_US");
  LoadOptions options;
  options.WantMembers = true;
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string> lines;
    for (int run = 0; run < 30; ++run) {
      const std::string city = cities[random() % std::size(cities)];
      const unsigned length = 1 + static_cast<unsigned>(random() % 5);
      for (unsigned i = 0; i < length; ++i) {
        const std::string n = std::to_string(lines.size());
        lines.push_back(ZipLine(city, "TX", n + ".125", "-0." + n));
      }
    }
    const std::string bytes = CrLfLines(lines);
    Loaded loaded;
    LoadBytes(bytes, loaded, GetParam(), options, order);
    ExpectAsReference(bytes, loaded, order);
    // The lines go to the reference directly here, without a file. They contain no CR, LF or
    // Ctrl-Z, so reading them back would give the same lines. This call is needed for the members,
    // which ExpectAsReference does not compare.
    const testing::ReferenceResult expected = testing::ReferenceLoad(lines, order);
    ASSERT_EQ(loaded.index().size(), expected.members.size());
    for (std::size_t e = 0; e < expected.members.size(); ++e) {
      const auto members = loaded.database->Details().MembersOf(e);
      ASSERT_EQ(members.size(), expected.members[e].size()) << expected.keys[e];
      for (std::size_t m = 0; m < members.size(); ++m) {
        EXPECT_TRUE(SameBits(members[m].Lat, expected.members[e][m].Lat)) << expected.keys[e] << " member " << m;
        EXPECT_TRUE(SameBits(members[m].Long, expected.members[e][m].Long)) << expected.keys[e] << " member " << m;
      }
    }
  }
}

TEST_P(LoadZipDatabaseTest, ThousandsOfCitiesInShortRunsLoadAsTheReference) {
  // More names than a parser names at once as their runs start: later runs
  // are named a few runs after they start. Each city comes back in many
  // runs of one to three lines, among case variants and names with the same
  // key, and lines that only the general rules take (an unquoted field)
  // stand between runs now and then.
  std::mt19937 random(4242);
  const char *states[] = {"TX", "NY", "AK"};
  std::vector<std::string> names;
  // Writes i in base 26 with the lowest digit first, after a C: 1 gives CB, 26 gives CAB and 27
  // gives CBB. Different numbers give different names, as the highest digit is never A.
  for (int i = 0; i < 6000; ++i) {
    std::string city = "C";
    for (int n = i; n > 0; n /= 26)
      city += static_cast<char>('A' + n % 26);
    names.push_back(city);
  }
  std::vector<std::string> lines;
  // Each pass adds one to four lines, so the load has 12000 to 12003 of them.
  while (lines.size() < 12000) {
    std::string city = names[random() % names.size()];
    const unsigned variant = random() % 8;
    if (variant == 0)
      city[1] = static_cast<char>(city[1] + ('a' - 'A'));
    else if (variant == 1)
      city += ' ';
    const std::string state = states[random() % std::size(states)];
    const unsigned length = 1 + static_cast<unsigned>(random() % 3);
    for (unsigned l = 0; l < length; ++l) {
      const std::string n = std::to_string(lines.size() % 997);
      lines.push_back(ZipLine(city, state, n + ".5", "-" + n));
    }
    // The zip without quotes makes a line of a different shape that is nevertheless accepted, so
    // its coordinates must go into the same group as those of the run before it. The PO BOX line
    // in the other branch must add nothing.
    if (random() % 64 == 0)
      lines.push_back("0,\"1.25\",\"-2\",\"" + city + "\",\"" + state + "\",\"X\",\"STANDARD\"");
    else if (random() % 64 == 0)
      lines.push_back(ZipLine(city, state, "3", "-4", "PO BOX"));
  }
  const std::string bytes = CrLfLines(lines);
  const KeyOrder order("en_US");
  Loaded loaded;
  LoadBytes(bytes, loaded, GetParam(), {}, order);
  ExpectAsReference(bytes, loaded, order);
}

// A line counts here when it would be usable but for its type. JUNKTOWN fails by its latitude and
// the nameless line by its empty city. HOLTSVILLE counts because "standard" in lower case is
// another type, and ODDTOWN because " 1e1" and "+1" are numbers. With the two spellings of
// BOXVILLE sharing a key, and JUNEAU, that makes four.
TEST_P(LoadZipDatabaseTest, NonStandardKeysAreThoseOfUsableLinesOfOtherTypes) {
  Loaded loaded;
  LoadOptions options;
  options.WantNonStandardKeys = true;
  const KeyOrder order("en_US");
  LoadBytes(CrLfLines({ZipLine("BOXVILLE", "AK", "55.3", "-131.6", "PO BOX"),
                       ZipLine("Boxville", "AK", "55.4", "-131.7", "PO BOX"),
                       ZipLine("JUNKTOWN", "AK", "north", "-131.7", "PO BOX"), ZipLine("", "AK", "1", "1", "PO BOX"),
                       ZipLine("JUNEAU", "AK", "58.3", "-134.4", "UNIQUE"), ZipLine("JUNEAU", "AK", "58.3", "-134.4"),
                       ZipLine("HOLTSVILLE", "NY", "40.8", "-73.0", "standard"),
                       ZipLine("ODDTOWN", "AK", " 1e1", "+1", "UNIQUE")}),
            loaded, GetParam(), options, order);
  const LoadDetails &details = loaded.database->Details();
  // Case variants compare equal and share one sort key.
  EXPECT_EQ(details.NonStandardSortKeys.size(), 4u);
  // The question is asked in lower case although the lines are spelt otherwise: the lookup goes
  // through the sort key and so ignores case as the index does.
  EXPECT_TRUE(details.HasNonStandardLines(order, CityKey("boxville", "ak")));
  EXPECT_TRUE(details.HasNonStandardLines(order, CityKey("JUNEAU", "AK")));
  EXPECT_TRUE(details.HasNonStandardLines(order, CityKey("HOLTSVILLE", "NY")));
  EXPECT_TRUE(details.HasNonStandardLines(order, CityKey("ODDTOWN", "AK")));
  EXPECT_FALSE(details.HasNonStandardLines(order, CityKey("JUNKTOWN", "AK"))); // its latitude is no number
  EXPECT_FALSE(details.HasNonStandardLines(order, CityKey("BOXVILLE", "NY")));
  // JUNEAU alone has a STANDARD line; its UNIQUE line gives a key without entering the mean.
  EXPECT_EQ(loaded.index().size(), 1u);
  EXPECT_TRUE(details.Members.empty()); // not asked for
}

TEST_P(LoadZipDatabaseTest, KeptSortKeysAreThoseOfEachEntrysKeyInTheLoadsOrder) {
  // Names whose order differs by locale, case variants that compare equal
  // but stand in groups of their own, and enough names for several units.
  LinePieces pieces{{"ALBANY", "Albany", "\xc3\x85SA", "AASA", "\xc3\x84RLA", "ARLA", "IRMAK", "\xc4\xb1RMAK",
                     "\xc4\xb0RMAK", "COTE", "C\xc3\x94TE", "COT\xc3\x89", "CA\xd1ON", "CA\xc3\x91ON", "CANON",
                     "ST. LOUIS", "NEW  YORK"},
                    {"TX", "tx", "NY"},
                    {"1", "-73.046388", "40.813078", "x"},
                    {"STANDARD", "STANDARD", "STANDARD", "PO BOX"}};
  std::vector<std::string> names;
  // 7919 and 1000 have no common factor, so the 300 numbers are distinct, and they are scattered
  // so that file order is not sorted order.
  for (int n = 0; n < 300; ++n)
    names.push_back("TOWN" + std::to_string(n * 7919 % 1000));
  // The pieces keep pointers into `names`, which must therefore not grow or change from here on.
  for (const std::string &name : names)
    pieces.cities.push_back(name.c_str());
  std::mt19937 random(27);
  for (const char *locale : {"en_US", "de_DE", "sv_SE", "tr_TR", "fr_CA"}) {
    SCOPED_TRACE(locale);
    const KeyOrder order(locale);
    std::vector<std::string> lines;
    while (lines.size() < 1000)
      for (std::string &line : RandomZipLines(random, pieces, 500))
        lines.push_back(std::move(line));
    Loaded plain, kept;
    LoadOptions options;
    options.KeepSortKeys = true;
    LoadBytes(CrLfLines(lines), plain, GetParam(), {}, order);
    LoadBytes(CrLfLines(lines), kept, GetParam(), options, order);
    // The load itself is the same.
    ASSERT_EQ(Lines(kept.list()), Lines(plain.list()));
    EXPECT_EQ(kept.progress.reports, plain.progress.reports);
    EXPECT_TRUE(plain.database->Details().SortKeys.empty());
    const CityIndex &index = kept.index();
    const IndexSortKeys &sortKeys = kept.database->Details().SortKeys;
    // Guards the test itself: with a small index the keys would not be spread widely enough to say
    // much.
    ASSERT_GT(index.size(), 100u);
    ASSERT_EQ(sortKeys.size(), index.size());
    const IndexSortKeys made = IndexSortKeys::Make(index, order, 3);
    ASSERT_EQ(made.size(), index.size());
    std::string sortKey;
    std::size_t bytes = 0;
    for (std::size_t e = 0; e < index.size(); ++e) {
      // The expectation is made afresh from the entry's key. Both the keys kept by the load and
      // those that Make builds from the finished index have to match it, entry by entry.
      order.SortKey(index[e].Key(), sortKey);
      ASSERT_EQ(sortKeys[e], sortKey) << e << " " << index[e].Key();
      ASSERT_EQ(made[e], sortKey) << e << " " << index[e].Key();
      bytes += sortKey.size();
    }
    // The total counts the bytes of the keys alone, without separators or padding.
    EXPECT_EQ(sortKeys.bytes(), bytes);
  }
  // Nothing accepted, nothing kept.
  Loaded none;
  LoadOptions options;
  options.KeepSortKeys = true;
  LoadBytes(CrLfLines({"zip,latitude,longitude,city,state,county,type"}), none, GetParam(), options);
  EXPECT_TRUE(none.database->Details().SortKeys.empty());
  EXPECT_TRUE(IndexSortKeys::Make(none.index(), KeyOrder("en_US")).empty());
}

TEST_P(LoadZipDatabaseTest, DetailsAgreeWithALiteralReadingAndLeaveTheLoadAsItIs) {
  const LinePieces pieces{{"Dallas", "DALLAS", "dallas", "DALLAS ", "ALBANY", "CA\xd1ON", "CA\xc3\x91ON"},
                          {"TX", "tx", "NY"},
                          {"1", "-73.046388", "40.813078", "-179.5", "179.5", "89.9", "x", "1e4000"},
                          {"STANDARD", "STANDARD", "UNIQUE", "PO BOX"}};
  std::mt19937 random(2024);
  const KeyOrder order("en_US");
  for (int round = 0; round < 20; ++round) {
    const std::vector<std::string> lines = RandomZipLines(random, pieces, 40);
    Loaded plain, detailed;
    LoadOptions options;
    options.WantMembers = options.WantNonStandardKeys = true;
    LoadBytes(CrLfLines(lines), plain, GetParam(), {}, order);
    LoadBytes(CrLfLines(lines), detailed, GetParam(), options, order);
    ASSERT_EQ(Lines(detailed.list()), Lines(plain.list()));
    EXPECT_EQ(detailed.progress.reports, plain.progress.reports);
    // Without the complete list, the index and the members are the same.
    Loaded indexOnly;
    // The same options are used again, so members and keys are still wanted and only the list is
    // left out.
    options.WantList = false;
    LoadBytes(CrLfLines(lines), indexOnly, GetParam(), options, order);
    EXPECT_TRUE(indexOnly.list().empty());
    EXPECT_EQ(indexOnly.progress.reports, plain.progress.reports);
    ASSERT_EQ(indexOnly.index().size(), plain.index().size());
    for (std::size_t e = 0; e < plain.index().size(); ++e) {
      ASSERT_EQ(indexOnly.index()[e].Key(), plain.index()[e].Key()) << e;
      EXPECT_TRUE(SameBits(indexOnly.index()[e].Lat(), plain.index()[e].Lat())) << e;
      EXPECT_TRUE(SameBits(indexOnly.index()[e].Long(), plain.index()[e].Long())) << e;
      EXPECT_EQ(indexOnly.database->Details().MembersOf(e).size(), detailed.database->Details().MembersOf(e).size());
    }

    // Groups are runs of byte-identical keys in sorted order, so one key can
    // make several groups; the reference knows each group's lines.
    const testing::ReferenceResult reference = testing::ReferenceLoad(lines, order);
    ASSERT_EQ(reference.members.size(), plain.index().size());
    for (std::size_t e = 0; e < plain.index().size(); ++e) {
      const auto members = detailed.database->Details().MembersOf(e);
      ASSERT_EQ(members.size(), reference.members[e].size()) << plain.index()[e].Key();
      for (std::size_t m = 0; m < members.size(); ++m) {
        EXPECT_TRUE(SameBits(members[m].Lat, reference.members[e][m].Lat));
        EXPECT_TRUE(SameBits(members[m].Long, reference.members[e][m].Long));
      }
    }
    // A set keeps the keys sorted and without duplicates, which is exactly the form that
    // NonStandardSortKeys must have. Case variants fall together because they share a sort key.
    std::set<std::string> otherTypeSortKeys;
    FieldList fields;
    for (const std::string &line : lines) {
      // Finds the first character of the type, after the last comma and quote. In a line ending in
      // "X","UNIQUE" this is the U. The pieces contain no comma or quote, so the last such pair
      // does begin the type.
      const std::size_t typeAt = line.rfind(",\"") + 2;
      TZipObj zip;
      // Replaces the type by STANDARD and lets ParseZipRecord judge the line again. If it is
      // accepted now, its type was the one thing that kept it out.
      if (line.compare(typeAt, std::string::npos, "STANDARD\"") != 0 &&
          ParseZipRecord(line.substr(0, typeAt) + "STANDARD\"", fields, zip)) {
        std::string sortKey;
        order.SortKey(CityKey(zip.City, zip.StateId), sortKey);
        otherTypeSortKeys.insert(sortKey);
      }
    }
    EXPECT_EQ(detailed.database->Details().NonStandardSortKeys,
              std::vector<std::string>(otherTypeSortKeys.begin(), otherTypeSortKeys.end()));
  }
}

TEST_P(LoadZipDatabaseTest, NonStandardKeysOutsideTheIndexAnswerEveryMissAsAllOfThemDo) {
  // Names of other types beside standard ones, alone, as case variants, with
  // blanks that make the same key from other bytes, and after a Ctrl-Z that
  // ends the text, whose lines count for nothing.
  const LinePieces pieces{{"Dallas", "DALLAS", "dallas", "DALLAS ", "ALBANY", "CA\xd1ON", "CA\xc3\x91ON", "BOXVILLE"},
                          {"TX", "tx", "NY", " NY"},
                          {"1", "-73.046388", "40.813078", "x"},
                          {"STANDARD", "UNIQUE", "PO BOX", "MILITARY"}};
  std::mt19937 random(1931);
  const KeyOrder order("en_US");
  for (int round = 0; round < 30; ++round) {
    std::string bytes = CrLfLines(RandomZipLines(random, pieces, 40));
    // In ten of the thirty rounds good lines of other types follow a Ctrl-Z. A worker may parse
    // them before the end of the text is known, and their keys must not be kept.
    if (round % 3 == 0)
      bytes += "\x1a" + CrLfLines({ZipLine("AFTERWARDS", "NY", "1", "1", "PO BOX"),
                                   ZipLine("BOXVILLE", "tx", "1", "1", "UNIQUE")});
    Loaded all, outside;
    LoadOptions options;
    options.WantNonStandardKeys = true;
    LoadBytes(bytes, all, GetParam(), options, order);
    // With this option the load may leave out keys that an entry of the index also has. Such a
    // city is found in the index itself, so the question for lines of other types is not needed
    // for it.
    options.NonStandardKeysOutsideIndex = true;
    LoadBytes(bytes, outside, GetParam(), options, order);
    ASSERT_EQ(Lines(outside.list()), Lines(all.list())) << "the index is the same";

    std::set<std::string> entryKeys;
    std::string sortKey;
    for (const CityIndexEntry &entry : all.index()) {
      order.SortKey(entry.Key(), sortKey);
      entryKeys.insert(sortKey);
    }
    const std::vector<std::string> &every = all.database->Details().NonStandardSortKeys;
    const std::vector<std::string> &some = outside.database->Details().NonStandardSortKeys;
    ASSERT_TRUE(std::is_sorted(some.begin(), some.end()));
    EXPECT_TRUE(std::adjacent_find(some.begin(), some.end()) == some.end()) << "each once";
    // The two loops bound the smaller list from both sides: it has nothing that the full list
    // lacks, and it has every key of the full list that no entry has. Whether keys of entries are
    // in it is left open.
    for (const std::string &key : some)
      EXPECT_TRUE(std::binary_search(every.begin(), every.end(), key)) << "only keys of lines of other types";
    for (const std::string &key : every)
      EXPECT_TRUE(entryKeys.contains(key) || std::binary_search(some.begin(), some.end(), key))
          << "every key that no entry has";

    // Every city that a lookup would miss gets the same answer.
    std::vector<std::string> cities(pieces.cities.begin(), pieces.cities.end());
    // AFTERWARDS occurs only behind a Ctrl-Z and NOWHERE in no line, so for both the right answer
    // is no. With the eight cities of the pieces and five states this makes fifty questions a
    // round.
    cities.insert(cities.end(), {"AFTERWARDS", "NOWHERE"});
    for (const std::string &city : cities)
      for (const char *state : {"TX", "tx", "NY", " NY", "CA"}) {
        const std::string key = CityKey(city, state);
        order.SortKey(key, sortKey);
        // A city that the index has is passed over, because there the two lists may answer
        // differently.
        if (entryKeys.contains(sortKey))
          continue;
        EXPECT_EQ(outside.database->Details().HasNonStandardLines(order, key),
                  all.database->Details().HasNonStandardLines(order, key))
            << key << " in round " << round;
      }
  }
}

TEST_P(LoadZipDatabaseTest, SpreadsAreThoseOfEachGroupsLinesAroundItsMean) {
  // Groups of one line and of many, case variants that stand apart, points
  // far apart and a sum that overflows to infinity, whose mean is no number.
  const LinePieces pieces{{"Dallas", "DALLAS", "dallas", "ALBANY", "CA\xd1ON"},
                          {"TX", "NY"},
                          {"1", "-73.046388", "40.813078", "-179.5", "179.5", "89.9", "1.05", "1e4000"},
                          {"STANDARD", "STANDARD", "STANDARD", "PO BOX"}};
  std::mt19937 random(4711);
  const KeyOrder order("en_US");
  constexpr long double inf = std::numeric_limits<long double>::infinity();
  for (int round = 0; round < 30; ++round) {
    const std::vector<std::string> lines = RandomZipLines(random, pieces, 60);
    const testing::ReferenceResult reference = testing::ReferenceLoad(lines, order);
    // The limits run from zero to infinity, with two ordinary distances between them, so that both
    // ends of the range are covered.
    for (const long double outlierKm : {0.0L, 50.0L, 5000.0L, inf}) {
      SCOPED_TRACE(static_cast<double>(outlierKm));
      Loaded loaded;
      LoadOptions options;
      options.WantSpreads = true;
      options.SpreadOutlierKm = outlierKm;
      LoadBytes(CrLfLines(lines), loaded, GetParam(), options, order);
      const std::vector<GroupSpread> &spreads = loaded.database->Details().Spreads;
      ASSERT_EQ(spreads.size(), loaded.index().size());
      ASSERT_EQ(reference.members.size(), loaded.index().size());
      EXPECT_TRUE(loaded.database->Details().Members.empty()); // not asked for
      for (std::size_t e = 0; e < spreads.size(); ++e) {
        SCOPED_TRACE(loaded.index()[e].Key());
        std::vector<ZipLocation> members;
        for (const TZipObj &line : reference.members[e])
          members.push_back({line.Lat, line.Long});
        const CityIndexEntry &mean = loaded.index()[e];
        // SpreadOf is called on the reference's members and the loaded mean. The test thus checks
        // that the loader applies it to the right lines and the right mean; it does not check the
        // distance formula itself.
        const GroupSpread want = SpreadOf(members, {mean.Lat(), mean.Long()}, outlierKm);
        EXPECT_EQ(spreads[e].ZipCount, members.size());
        EXPECT_EQ(spreads[e].Outliers, want.Outliers);
        // A NaN is not equal even to itself, so this case needs a check of its own.
        if (std::isnan(want.MaxDistanceKm))
          EXPECT_TRUE(std::isnan(spreads[e].MaxDistanceKm));
        else
          EXPECT_EQ(spreads[e].MaxDistanceKm, want.MaxDistanceKm);
      }
    }
  }
  Loaded plain;
  LoadBytes(CrLfLines({ZipLine("ALONE", "NY", "42", "-73")}), plain, GetParam());
  EXPECT_TRUE(plain.database->Details().Spreads.empty()); // not asked for
}

// A database's parts view one another: the list its index's records and
// bytes of its own. What would let one part outlive or move under another
// does not compile.
static_assert(!std::is_copy_constructible_v<ZipDatabase> && !std::is_copy_assignable_v<ZipDatabase>);
// Moves that cannot throw let a vector of databases grow without the risk of stopping half way
// with its elements split between old and new memory.
static_assert(std::is_nothrow_move_constructible_v<ZipDatabase> && std::is_nothrow_move_assignable_v<ZipDatabase>);
static_assert(!std::is_copy_constructible_v<CompleteList> && !std::is_copy_assignable_v<CompleteList>,
              "a copy of the list would outlive the database it views");
// The question is put to a database that is not const: even its owner gets the index only as const
// and cannot add entries behind the list's back.
static_assert(std::is_same_v<decltype(std::declval<ZipDatabase &>().Index()), const CityIndex &>,
              "a growing index would move the records that the list views");
static_assert(std::is_same_v<decltype(std::declval<ZipDatabase &>().List()), const CompleteList &>);

/// Reads every line of the list and the record each shows, and checks them
/// against the index: under AddressSanitizer a view of freed bytes fails.
void ExpectListShowsIndex(const ZipDatabase &database, const std::vector<std::string> &lines) {
  const CityIndex &index = database.Index();
  const CompleteList &list = database.List();
  ASSERT_EQ(list.size(), index.size());
  ASSERT_EQ(Lines(list), lines);
  for (std::size_t e = 0; e < index.size(); ++e) {
    EXPECT_EQ(list[e].Entry, &index[e]);
    EXPECT_EQ(list[e].Line, CompleteListLine(*list[e].Entry));
  }
}

// DALLAS has two lines, so it is entry 1 with two members and the mean 32.85, -96.85; the other
// cities have one line each.
const std::string kThreeCities =
    CrLfLines({ZipLine("DALLAS", "TX", "32.8", "-96.8"), ZipLine("ALBANY", "NY", "42.65", "-73.75"),
               ZipLine("DALLAS", "TX", "32.9", "-96.9"), ZipLine("ZANESVILLE", "OH", "39.9", "-82")});
const std::vector<std::string> kThreeCitiesLines = {"ALBANY, NY (42.650,-73.750)", "DALLAS, TX (32.850,-96.850)",
                                                    "ZANESVILLE, OH (39.900,-82.000)"};

TEST(ZipDatabase, MovesKeepTheListsViewsOfItsRecordsAndBytes) {
  // Once with one thread, and once with eight threads and 1-byte chunks, so that the list is moved
  // both from a simple load and from one put together out of many pieces.
  for (const Threading &threading : {kThreadings[0], kThreadings[3]}) {
    SCOPED_TRACE(threading.name);
    // Both holders are declared outside the block, so that they outlive everything the databases
    // were moved from. The checks after the block would then read freed memory if a view still
    // pointed there.
    std::optional<ZipDatabase> kept;
    std::vector<ZipDatabase> many;
    {
      Loaded loaded;
      LoadBytes(kThreeCities, loaded, threading);
      ExpectListShowsIndex(*loaded.database, kThreeCitiesLines);
      // Moved out, over a database with contents of its own, and the first
      // holder gone.
      kept.emplace(KeyOrder("en_US"));
      Loaded other;
      LoadBytes(CrLfLines({ZipLine("OTHER", "KS", "1", "2")}), other, threading);
      *kept = std::move(*other.database);
      *kept = std::move(*loaded.database);
      // Destroys the database that was moved from while its former contents are in use elsewhere;
      // it must not free them.
      loaded.database.reset();
      // Databases in a vector that grows, and so moves them.
      for (int i = 0; i < 9; ++i) {
        Loaded more;
        LoadBytes(kThreeCities, more, threading);
        // No room is reserved on purpose: nine additions make the vector reallocate several times,
        // and earlier databases are moved again each time.
        many.push_back(std::move(*more.database));
      }
    }
    ExpectListShowsIndex(*kept, kThreeCitiesLines);
    for (const ZipDatabase &database : many)
      ExpectListShowsIndex(database, kThreeCitiesLines);
  }
}

// The order of the calls matters, as each step checks that the parts released later are still
// there. BOXVILLE has a PO BOX line only, so it gives the one key of another type and no entry.
TEST(ZipDatabase, ReleasesItsPartsTogether) {
  Loaded loaded;
  LoadOptions options;
  options.WantMembers = true;
  options.WantNonStandardKeys = true;
  LoadBytes(kThreeCities + CrLfLines({ZipLine("BOXVILLE", "AK", "61", "-149", "PO BOX")}), loaded, kThreadings[1],
            options);
  ZipDatabase &database = *loaded.database;
  ASSERT_EQ(database.Details().MembersOf(1).size(), 2u);

  database.ReleaseMembers();
  EXPECT_TRUE(database.Details().Members.empty());
  // Entry 1 still exists and had two members before. Asking for them after the release must give
  // an empty range and not a view of freed memory.
  EXPECT_TRUE(database.Details().MembersOf(1).empty());
  EXPECT_EQ(database.Details().NonStandardSortKeys.size(), 1u) << "the other details stay";

  // Hands the remaining details over to the caller and leaves the database with empty ones.
  const LoadDetails details = database.TakeDetails();
  EXPECT_EQ(details.NonStandardSortKeys.size(), 1u);
  EXPECT_TRUE(database.Details().NonStandardSortKeys.empty());

  database.ReleaseList();
  EXPECT_TRUE(database.List().empty());
  ASSERT_EQ(database.Index().size(), 3u) << "the index stays";
  EXPECT_EQ(database.Index()[1].City(), "DALLAS");

  database.Clear();
  EXPECT_TRUE(database.Index().empty());
  EXPECT_TRUE(database.List().empty());
  EXPECT_EQ(database.Order().Compare("dallas", "DALLAS"), 0) << "the order stays";
}

TEST(ZipDatabase, OneMadeFromAnIndexShowsItAsALoadDoes) {
  Loaded loaded;
  LoadBytes(kThreeCities, loaded, kThreadings[1]);
  // The index is copied by an explicit call, because the database made below takes over the index
  // it is given while `loaded` keeps its own for the comparison.
  CityIndex copy = loaded.index().Copy();
  const ZipDatabase made(KeyOrder("en_US"), std::move(copy));
  ExpectListShowsIndex(made, kThreeCitiesLines);
  for (std::size_t e = 0; e < made.Index().size(); ++e) {
    EXPECT_EQ(made.Index()[e].Record(), loaded.index()[e].Record());
    EXPECT_EQ(made.Index()[e].Key(), loaded.index()[e].Key());
    EXPECT_NE(made.Index()[e].Key().data(), loaded.index()[e].Key().data()) << "the copy has texts of its own";
  }
  const ZipDatabase empty(KeyOrder("en_US"), CityIndex{});
  EXPECT_TRUE(empty.List().empty());
}

TEST(CityIndex, EntriesGiveBackTheirTextsAndMeansAcrossBlocksMovesAndCopies) {
  // Texts whose keys the city and state id must be taken back from exactly:
  // blanks the key also pads with, a city past 32 characters, state ids of
  // 0 to 3 characters, a NUL; enough of them for many blocks of texts.
  struct Made {
    std::string City, StateId;
    long double Lat, Long;
  };
  const std::vector<std::pair<std::string, std::string>> shapes = {
      {"DALLAS", "TX"}, {"Dallas ", "TX"},         {"", ""}, {" ", " T"}, {"X", "T"}, {std::string(40, 'L'), "NY"},
      {"A\0B"s, "ABC"}, {std::string(32, 'F'), ""}};
  std::vector<Made> made;
  CityIndex index;
  for (std::size_t i = 0; i < 20000; ++i) {
    const auto &[city, state] = shapes[i % shapes.size()];
    // Means of every kind, the ones only an overflow makes among them, bit for bit.
    const long double special[] = {-0.0L, std::numeric_limits<long double>::infinity(),
                                   -std::numeric_limits<long double>::quiet_NaN(),
                                   std::numeric_limits<long double>::denorm_min()};
    // One mean in nine is a special value, taken in turn: i = 8 gives -0, 17 infinity, 26 a
    // negative NaN and 35 the smallest subnormal. The others are plus or minus 1 / (i + 3),
    // fractions that mostly use the full precision, so storing them in less would be noticed.
    const long double lat =
        i % 9 == 8 ? special[i / 9 % 4] : (i % 3 == 0 ? -1.0L : 1.0L) / static_cast<long double>(i + 3);
    // Adds zero to four characters to the city: the digits of i in one block of eight out of
    // seven, otherwise a 0, cut to i % 5 characters. For i = 57 this gives "Dallas 57", for i = 13
    // forty L's and a 0. Some texts thus repeat while others are new.
    made.push_back({city + std::to_string(i / shapes.size() % 7 == 0 ? i : 0).substr(0, i % 5), state, lat, -lat * 3});
    // `made` goes on growing and moves its strings, so the index must hold texts of its own for
    // the checks below to pass.
    index.Add(made.back().City, made.back().StateId, made.back().Lat, made.back().Long);
  }
  const auto expectMade = [&](const CityIndex &got, const char *how) {
    SCOPED_TRACE(how);
    ASSERT_EQ(got.size(), made.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
      ASSERT_EQ(got[i].City(), made[i].City) << i;
      ASSERT_EQ(got[i].StateId(), made[i].StateId) << i;
      ASSERT_EQ(got[i].Key(), CityKey(made[i].City, made[i].StateId)) << i;
      ASSERT_TRUE(SameBits(got[i].Lat(), made[i].Lat) && SameBits(got[i].Long(), made[i].Long)) << i;
    }
  };
  expectMade(index, "as made");
  // From here on the entries are read through `moved`; the index they came from is not used again.
  const CityIndex moved = std::move(index);
  expectMade(moved, "moved");
  const CityIndex copy = moved.Copy();
  expectMade(copy, "copied");
  EXPECT_NE(copy[0].Key().data(), moved[0].Key().data());

  const CityIndexEntry blank;
  EXPECT_EQ(blank.Key(), CityKey("", ""));
  EXPECT_EQ(blank.City(), "");
  EXPECT_EQ(blank.StateId(), "");
  EXPECT_TRUE(IsAtZero(blank));
  EXPECT_EQ(blank.Record(), TZipObj{});
}

TEST(CompleteList, IteratesItsLinesAcrossPartsAsItIndexesThem) {
  // Lines in parts of one, none and several lines, as the units of a load
  // give them; an empty part holds no line and is passed over.
  CityIndex index;
  for (int i = 0; i < 6; ++i)
    index.Add("CITY" + std::to_string(i), "TX", i, -i);
  // The counts in each row add up to the six entries of the index. Empty parts stand at the start,
  // in the middle and side by side, the places where an iterator that steps one part at a time
  // would stop or read too early.
  const std::vector<std::vector<std::size_t>> cuts = {{1, 0, 3, 2}, {6}, {0, 6}, {2, 2, 0, 0, 2}, {0, 0, 5, 1}};
  for (const std::vector<std::size_t> &cut : cuts) {
    std::vector<CompleteList::Part> parts;
    std::vector<std::string> lines;
    std::size_t entry = 0;
    for (const std::size_t count : cut) {
      // The reference holds until the next part is added, so it is used only within this pass.
      CompleteList::Part &part = parts.emplace_back();
      for (std::size_t i = 0; i < count; ++i, ++entry) {
        lines.push_back(CompleteListLine(index[entry]));
        part.Bytes.insert(part.Bytes.end(), lines.back().begin(), lines.back().end());
        // The end is noted before the line feed is added, so it is the offset of the line feed,
        // counted from the start of the part. The first two lines have 25 characters each: their
        // ends are 25 and 51, and the second starts at 26.
        part.Ends.push_back(static_cast<std::uint32_t>(part.Bytes.size()));
        part.Bytes.push_back('\n');
      }
    }
    // The list takes over the parts but refers to the entries, so the index must outlive it.
    const CompleteList list(std::move(parts), index.Entries());
    ASSERT_EQ(list.size(), lines.size());
    std::size_t i = 0;
    for (auto it = list.begin(); it != list.end(); i++) {
      const CompleteListItem item = *it++;
      // Stops the test if the iterator runs past the last line, which would otherwise mean an
      // endless loop or a read beyond `lines`.
      ASSERT_LT(i, lines.size());
      EXPECT_EQ(item.Line, lines[i]) << i;
      EXPECT_EQ(item.Entry, &index[i]) << i;
      EXPECT_EQ(list[i].Line, lines[i]) << i;
    }
    EXPECT_EQ(i, lines.size());
    // The parts' texts are the lines, each followed by a line feed.
    std::string text;
    for (std::size_t p = 0; p < list.parts(); ++p)
      text += list.PartText(p);
    std::string expected;
    for (const std::string &line : lines)
      expected += line + "\n";
    EXPECT_EQ(text, expected);
  }
}

// The sort keys are compared byte for byte, so keys made by a clone may be compared with keys made
// by the original. The texts include a Windows-1252 byte and the empty text.
TEST(KeyOrder, ACloneOrdersAsTheOriginal) {
  const KeyOrder order("de_DE");
  const KeyOrder clone = order.Clone();
  EXPECT_EQ(clone.localeName(), "de_DE");
  for (const char *text : {"Dallas", "CA\xd1ON", "\xc3\xa4pfel", ""}) {
    std::string a, b;
    order.SortKey(text, a);
    clone.SortKey(text, b);
    EXPECT_EQ(a, b) << text;
  }
  EXPECT_EQ(clone.Compare("dallas", "DALLAS"), 0);
}

TEST(KeyOrder, OneOrderMakesSortKeysOnSeveralThreadsAtOnce) {
  const KeyOrder order("en_US");
  // Texts of many lengths, so that each key needs room of its own.
  std::vector<std::string> texts;
  // The lengths run from 0 to 89 and the filling character is a, B, c or the byte 0xC3. That byte
  // repeated is not valid UTF-8, so the way for such texts is used by several threads too.
  for (int i = 0; i < 400; ++i)
    texts.push_back(CityKey(std::string(static_cast<std::size_t>(i % 90), "aBc\xc3\xa9"[i % 4]), "TX"));
  std::vector<std::string> expected(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i)
    order.SortKey(texts[i], expected[i]);
  // Each thread writes into a vector of its own, sized beforehand. The order and the texts are all
  // they share, so a wrong key points to state inside the order.
  std::vector<std::vector<std::string>> made(4, std::vector<std::string>(texts.size()));
  std::vector<std::thread> threads;
  for (std::vector<std::string> &keys : made)
    threads.emplace_back([&] {
      // Since 7 and 400 have no common factor, each round visits the 400 texts once, with a start
      // shifted by the round. The threads go through the same sequence and so tend to work on the
      // same texts at the same time.
      for (int round = 0; round < 20; ++round)
        for (std::size_t i = 0; i < texts.size(); ++i)
          order.SortKey(texts[(i * 7 + static_cast<std::size_t>(round)) % texts.size()],
                        keys[(i * 7 + static_cast<std::size_t>(round)) % texts.size()]);
    });
  for (std::thread &thread : threads)
    thread.join();
  for (const std::vector<std::string> &keys : made)
    EXPECT_EQ(keys, expected);
}

// The function takes a sign, the digits as one integer and the number of decimals: "-73.046388" is
// true, 73046388 and 6. It must round exactly as ConvertNumber does on the text, down to the sign
// of zero in "-0.000". The case with 27 decimals matters because 10^27 is the largest power of ten
// that a 64-bit significand holds exactly.
TEST(ShortDecimalValue, GivesConvertNumbersBits) {
  struct Case {
    const char *text;
    bool negative;
    std::uint64_t digits;
    unsigned decimals;
  } const cases[] = {
      {"0", false, 0, 0},
      {"-0.000", true, 0, 3},
      {"40.813078", false, 40813078, 6},
      {"-73.046388", true, 73046388, 6},
      {"0.1", false, 1, 1},
      {"-999999999", true, 999999999, 0},
      {"9.99999999", false, 999999999, 8},
      {"0.000000001", false, 1, 9},
      {"123456789012345678.9", false, 1234567890123456789, 1},
      {"0.000000000000000000000000001", false, 1, 27},
      {"5.", false, 5, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // Starts at 1, a value that none of the texts has, so that a conversion which leaves it
    // untouched is noticed.
    long double expected = 1;
    ASSERT_TRUE(ConvertNumber(c.text, expected));
    EXPECT_TRUE(SameBits(ShortDecimalValue(c.negative, c.digits, c.decimals), expected));
  }
  // Every decimal count with digits near the rounding edges.
  std::mt19937_64 random(7);
  for (unsigned decimals = 0; decimals <= kMaxShortDecimals; ++decimals) {
    for (int i = 0; i < 200; ++i) {
      // Shifts by 1 to 63 bits, so the digits range from 63-bit numbers down to 0 and 1, and
      // numbers of different lengths occur about equally often.
      const std::uint64_t digits = random() >> (1 + random() % 63);
      std::string text = std::to_string(digits);
      if (decimals > 0) {
        // Pads with zeros until one digit is left before the point. For digits 45 and four
        // decimals, three zeros give 00045 and the point makes it 0.0045. The condition avoids an
        // unsigned difference below zero when the text is long enough already.
        text.insert(0, std::string(decimals + 1 > text.size() ? decimals + 1 - text.size() : 0, '0'));
        text.insert(text.size() - decimals, ".");
      }
      long double expected = 1;
      ASSERT_TRUE(ConvertNumber(text, expected)) << text;
      EXPECT_TRUE(SameBits(ShortDecimalValue(false, digits, decimals), expected)) << text;
    }
  }
}

} // namespace
} // namespace zetrovan
