// Tests of the key order, the zip-code line parser and the database loader.
#include <cmath>
#include <cstring>
#include <numbers>
#include <set>
#include <gtest/gtest.h>
#include <random>

#include "support/faultyfileops.h"
#include "support/referenceloader.h"
#include "support/tempdir.h"
#include "textio/fileerror.h"
#include "textio/linereader.h"
#include "zipdb/keyorder.h"
#include "model/distance.h"
#include "zipdb/zipdatabase.h"

namespace zetrovan {
namespace {

using testing::TempDir;

TEST(KeyOrder, LocaleNameFromTheEnvironment) {
  struct Case {
    const char *lcAll, *lcCollate, *lang, *name;
  } const cases[] = {
      {nullptr, nullptr, nullptr, "en_US"},   {"", "", "", "en_US"},
      {"C", nullptr, "de_DE.UTF-8", "en_US"}, {nullptr, "C.UTF-8", nullptr, "en_US"},
      {"C.utf8", nullptr, nullptr, "en_US"},  {"POSIX", nullptr, nullptr, "en_US"},
      {nullptr, nullptr, "de_DE.UTF-8", "de_DE"}, {"", "sv_SE.ISO-8859-1", "de_DE", "sv_SE"},
      {"fr_CA@euro", nullptr, nullptr, "fr_CA"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CollationLocaleName(c.lcAll, c.lcCollate, c.lang), c.name);
  }
}

TEST(KeyOrder, IgnoresCaseAndAgreesWithSortKeys) {
  const KeyOrder order("en_US");
  EXPECT_EQ(order.Compare(CityKey("Dallas", "TX"), CityKey("DALLAS", "TX")), 0);
  EXPECT_LT(order.Compare(CityKey("DALLAS", "TX"), CityKey("DALLAS", "TY")), 0);
  EXPECT_LT(order.Compare(CityKey("abbeville", "AL"), CityKey("ABERDEEN", "SD")), 0);
  EXPECT_NE(order.Compare("CAFE", "CAF\xc3\x89"), 0); // accents still count
  // Windows-1252 and UTF-8 spellings of the same name are the same text.
  EXPECT_EQ(order.Compare("CA\xd1ON", "CA\xc3\x91ON"), 0);
  const std::vector<std::string> texts = {
      CityKey("Dallas", "TX"), CityKey("DALLAS", "TX"), CityKey("DALLAS ", "TX"), CityKey("DAL LAS", "TX"),
      CityKey("ZURICH", "ND"), "", " ", "A\x01", "a", "\xff\xfe", "CA\xd1ON", "CA\xc3\x91ON", "\x80",
  };
  for (const std::string &a : texts) {
    for (const std::string &b : texts) {
      std::string ka, kb;
      order.SortKey(a, ka);
      order.SortKey(b, kb);
      const int bySortKey = ka < kb ? -1 : (ka == kb ? 0 : 1);
      const int byCompare = order.Compare(a, b);
      EXPECT_EQ(bySortKey, (byCompare > 0) - (byCompare < 0)) << a << " vs " << b;
    }
  }
}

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
  FieldList fields;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TZipObj record;
    EXPECT_EQ(ParseZipRecord(c.line, fields, record), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(record, TZipObj{});
    }
  }
  TZipObj record;
  ASSERT_TRUE(ParseZipRecord(R"("00501"," 40.5","-73.25","HOLTSVILLE","NY","X","STANDARD")", fields, record));
  EXPECT_EQ(record.Zip, "00501");
  EXPECT_EQ(record.City, "HOLTSVILLE");
  EXPECT_EQ(record.StateId, "NY");
  EXPECT_EQ(record.Lat, 40.5L);
  EXPECT_EQ(record.Long, -73.25L);
}

/// A progress bar that records every position it is moved to.
class RecordingProgress : public ProgressSink {
public:
  int Position() const override { return position; }
  void Advance(int steps) override {
    EXPECT_GT(steps, 0);
    position += steps;
    positions.push_back(position);
  }
  int position = 0;
  std::vector<int> positions;
};

struct Loaded {
  CityIndex index;
  CompleteList list;
  RecordingProgress progress;
};

std::string ZipLine(const std::string &city, const std::string &state, const std::string &lat,
                    const std::string &lon, const std::string &type = "STANDARD") {
  return "\"0\",\"" + lat + "\",\"" + lon + "\",\"" + city + "\",\"" + state + "\",\"X\",\"" + type + "\"";
}

void Load(const std::vector<std::string> &lines, Loaded &out, const KeyOrder &order = KeyOrder("en_US"),
          LoadDetails *details = nullptr) {
  TempDir dir;
  std::string bytes;
  for (const std::string &line : lines)
    bytes += line + "\r\n";
  LineReader file(dir.Write("db.csv", bytes));
  if (details)
    LoadZipDatabase(file, order, out.index, out.list, out.progress, *details);
  else
    LoadZipDatabase(file, order, out.index, out.list, out.progress);
}

std::vector<std::string> Lines(const CompleteList &list) {
  std::vector<std::string> lines;
  for (const auto &item : list)
    lines.push_back(item.Line);
  return lines;
}

TEST(LoadZipDatabase, CaseVariantsReadABAGiveThreeGroups) {
  Loaded loaded;
  Load({ZipLine("Springfield", "IL", "1", "1"), ZipLine("SPRINGFIELD", "IL", "2", "2"),
        ZipLine("Springfield", "IL", "3", "3")},
       loaded);
  // Sorted run: third line, second line, first line; three groups.
  EXPECT_EQ(Lines(loaded.list), (std::vector<std::string>{"Springfield, IL ( 3.000, 3.000)",
                                                          "SPRINGFIELD, IL ( 2.000, 2.000)",
                                                          "Springfield, IL ( 1.000, 1.000)"}));
  ASSERT_EQ(loaded.index.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(loaded.list[i].Record, &loaded.index[i].Record);
}

TEST(LoadZipDatabase, GroupsAveragesAndOrders) {
  Loaded loaded;
  Load({ZipLine("HOLTSVILLE", "NY", "40.813078", "-73.046388"), "not a zip line",
        ZipLine("ALBANY", "NY", "42.5", "-73.5"), ZipLine("HOLTSVILLE", "NY", "40.813223", "-73.049288"),
        ZipLine("HOLTSVILLE", "NY", "40.9", "-73.1", "PO BOX"), ZipLine("albany", "GA", "31.5", "-84.1"),
        ZipLine("HOLTSVILLE ", "NY", "41", "-74")},
       loaded);
  EXPECT_EQ(Lines(loaded.list),
            (std::vector<std::string>{"albany, GA (31.500,-84.100)", "ALBANY, NY (42.500,-73.500)",
                                      "HOLTSVILLE, NY (40.875,-73.365)"}));
  const TZipObj &holtsville = loaded.index[2].Record;
  // The group takes City from its last line read, the one with the blank.
  EXPECT_EQ(holtsville.City, "HOLTSVILLE ");
  EXPECT_EQ(holtsville.Zip, "");
  // Summed in sorted order (last line read first), then divided.
  const long double lat = ((41.0L + 40.813223L) + 40.813078L) / 3;
  EXPECT_EQ(holtsville.Lat, lat);
  EXPECT_EQ(loaded.index[2].Key, CityKey("HOLTSVILLE", "NY"));
}

TEST(LoadZipDatabase, LongCityShowsItsCharacters33And34AsState) {
  Loaded loaded;
  Load({ZipLine("ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGH", "TX", "1.5", "2.5")}, loaded);
  ASSERT_EQ(loaded.list.size(), 1u);
  EXPECT_EQ(loaded.list[0].Line, "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF, GH ( 1.500, 2.500)");
  EXPECT_EQ(loaded.index[0].Key.size(), 36u);
}

TEST(LoadZipDatabase, NothingAcceptedGivesNothing) {
  Loaded loaded;
  Load({"zip,lat,long,city,state,county,type", ZipLine("A", "B", "x", "1")}, loaded);
  EXPECT_TRUE(loaded.index.empty());
  EXPECT_TRUE(loaded.list.empty());
  EXPECT_TRUE(loaded.progress.positions.empty());
}

TEST(LoadZipDatabase, LinesOverTheLineLimitAreSkipped) {
  // Two usable lines, padded in the unused county field to the longest line
  // that is read and to one byte more; the CR of each line's CR LF counts.
  const auto padded = [](const std::string &city, std::size_t length) {
    std::string line = ZipLine(city, "NY", "1", "2");
    line.insert(line.find("\"X\"") + 1, length - line.size(), 'x');
    return line;
  };
  Loaded loaded;
  Load({ZipLine("SHORT", "NY", "3", "4"), padded("LONGEST", kMaxLineBytes - 1), padded("TOO LONG", kMaxLineBytes)},
       loaded);
  EXPECT_EQ(Lines(loaded.list), (std::vector<std::string>{"LONGEST, NY ( 1.000, 2.000)", "SHORT, NY ( 3.000, 4.000)"}));
}

TEST(LoadZipDatabase, ProgressNeverMovesBackAndEndsAt100) {
  for (int count : {1, 3, 7, 250}) {
    SCOPED_TRACE(count);
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i)
      lines.push_back(ZipLine("CITY" + std::to_string(i % 5), "ST", "1", "2"));
    Loaded loaded;
    loaded.progress.position = 0;
    Load(lines, loaded);
    ASSERT_FALSE(loaded.progress.positions.empty());
    EXPECT_TRUE(std::is_sorted(loaded.progress.positions.begin(), loaded.progress.positions.end()));
    EXPECT_EQ(loaded.progress.positions.back(), 100);
  }
}

TEST(LoadZipDatabase, ReadFailureAppendsNothingAndClosesTheFile) {
  TempDir dir;
  std::string bytes;
  while (bytes.size() < (3u << 20))
    bytes += ZipLine("HOLTSVILLE", "NY", "40.8", "-73.0") + "\r\n";
  const auto file = dir.Write("db.csv", bytes);
  testing::FaultyFileOps ops;
  ops.readsBeforeFailure = 2;
  Loaded loaded;
  {
    LineReader reader(file, ops);
    EXPECT_THROW(LoadZipDatabase(reader, KeyOrder("en_US"), loaded.index, loaded.list, loaded.progress),
                 FileError);
  }
  EXPECT_TRUE(loaded.index.empty());
  EXPECT_TRUE(loaded.list.empty());
  EXPECT_EQ(ops.openCount, ops.closeCount);
}

TEST(LoadZipDatabase, SameResultAsBisectionInsertion) {
  // Random small databases full of case variants, trailing blanks and
  // rejected lines, compared with the literal algorithm bit for bit.
  const char *cities[] = {"Dallas", "DALLAS", "dallas", "DALLAS ", "Dal las", "ALBANY", "Albany", "ABE",
                          "CA\xd1ON", "CA\xc3\x91ON", "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ"};
  const char *states[] = {"TX", "tx", "NY", "Z", "ZZ"};
  const char *numbers[] = {"1", "-73.046388", "40.813078", ".", "1e-4950", "5.", "x", "1 "};
  const char *types[] = {"STANDARD", "STANDARD", "STANDARD", "UNIQUE"};
  std::mt19937 random(12345);
  const KeyOrder order("en_US");
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> lines;
    const int count = static_cast<int>(random() % 60);
    for (int i = 0; i < count; ++i)
      lines.push_back(ZipLine(cities[random() % std::size(cities)], states[random() % std::size(states)],
                              numbers[random() % std::size(numbers)], numbers[random() % std::size(numbers)],
                              types[random() % std::size(types)]));
    const testing::ReferenceResult expected = testing::ReferenceLoad(lines, order);
    Loaded loaded;
    Load(lines, loaded, order);
    ASSERT_EQ(loaded.index.size(), expected.records.size());
    for (std::size_t i = 0; i < expected.records.size(); ++i) {
      EXPECT_EQ(loaded.index[i].Key, expected.keys[i]);
      EXPECT_EQ(loaded.index[i].Record.City, expected.records[i].City);
      EXPECT_EQ(loaded.index[i].Record.StateId, expected.records[i].StateId);
      EXPECT_EQ(std::memcmp(&loaded.index[i].Record.Lat, &expected.records[i].Lat, 10), 0);
      EXPECT_EQ(std::memcmp(&loaded.index[i].Record.Long, &expected.records[i].Long, 10), 0);
      EXPECT_EQ(loaded.list[i].Line, expected.lines[i]);
    }
    EXPECT_EQ(loaded.progress.position, expected.progress.empty() ? 0 : expected.progress.back());
  }
}

TEST(LoadDetails, ProvenanceOfTwoZipCitiesByHand) {
  Loaded loaded;
  LoadDetails details;
  details.WantProvenance = true;
  Load({ZipLine("NORTHSOUTH", "PA", "40", "-75"), ZipLine("NORTHSOUTH", "PA", "41", "-75"),
        ZipLine("EASTWEST", "EQ", "0", "0"), ZipLine("EASTWEST", "EQ", "0", "2"), ZipLine("ALONE", "NY", "42", "-73")},
       loaded, KeyOrder("en_US"), &details);
  ASSERT_EQ(details.Provenance.size(), 3u);
  // Index order: ALONE, EASTWEST, NORTHSOUTH. Half a degree of a meridian from
  // the mean 40.5 is R * pi / 360; one degree of the equator is R * pi / 180.
  const long double pi = std::numbers::pi_v<long double>;
  EXPECT_EQ(details.Provenance[0].ZipCount, 1u);
  EXPECT_EQ(details.Provenance[0].MaxDistanceKm, 0.0L);
  EXPECT_EQ(details.Provenance[1].ZipCount, 2u);
  EXPECT_NEAR(static_cast<double>(details.Provenance[1].MaxDistanceKm), 6371.0088 * pi / 180, 1e-9); // 111.195 km
  EXPECT_EQ(details.Provenance[2].ZipCount, 2u);
  EXPECT_NEAR(static_cast<double>(details.Provenance[2].MaxDistanceKm), 6371.0088 * pi / 360, 1e-9); // 55.597 km
}

TEST(LoadDetails, NonStandardKeysAreThoseOfUsableLinesOfOtherTypes) {
  Loaded loaded;
  LoadDetails details;
  details.WantNonStandardKeys = true;
  const KeyOrder order("en_US");
  Load({ZipLine("BOXVILLE", "AK", "55.3", "-131.6", "PO BOX"), ZipLine("Boxville", "AK", "55.4", "-131.7", "PO BOX"),
        ZipLine("JUNKTOWN", "AK", "north", "-131.7", "PO BOX"), ZipLine("", "AK", "1", "1", "PO BOX"),
        ZipLine("JUNEAU", "AK", "58.3", "-134.4", "UNIQUE"), ZipLine("JUNEAU", "AK", "58.3", "-134.4"),
        ZipLine("HOLTSVILLE", "NY", "40.8", "-73.0", "standard")},
       loaded, order, &details);
  // Case variants compare equal and share one sort key.
  EXPECT_EQ(details.NonStandardSortKeys.size(), 3u);
  EXPECT_TRUE(details.HasNonStandardLines(order, CityKey("boxville", "ak")));
  EXPECT_TRUE(details.HasNonStandardLines(order, CityKey("JUNEAU", "AK")));
  EXPECT_TRUE(details.HasNonStandardLines(order, CityKey("HOLTSVILLE", "NY")));
  EXPECT_FALSE(details.HasNonStandardLines(order, CityKey("JUNKTOWN", "AK"))); // its latitude is no number
  EXPECT_FALSE(details.HasNonStandardLines(order, CityKey("BOXVILLE", "NY")));
  EXPECT_EQ(loaded.index.size(), 1u);
  EXPECT_TRUE(details.Provenance.empty()); // not asked for
}

TEST(LoadDetails, AgreeWithALiteralReadingAndLeaveTheLoadAsItIs) {
  const char *cities[] = {"Dallas", "DALLAS", "dallas", "DALLAS ", "ALBANY", "CA\xd1ON", "CA\xc3\x91ON"};
  const char *states[] = {"TX", "tx", "NY"};
  const char *numbers[] = {"1", "-73.046388", "40.813078", "-179.5", "179.5", "89.9", "x", "1e4000"};
  const char *types[] = {"STANDARD", "STANDARD", "UNIQUE", "PO BOX"};
  std::mt19937 random(2024);
  const KeyOrder order("en_US");
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> lines;
    const int count = static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i)
      lines.push_back(ZipLine(cities[random() % std::size(cities)], states[random() % std::size(states)],
                              numbers[random() % std::size(numbers)], numbers[random() % std::size(numbers)],
                              types[random() % std::size(types)]));
    Loaded plain, detailed;
    LoadDetails details;
    details.WantProvenance = details.WantNonStandardKeys = true;
    Load(lines, plain, order);
    Load(lines, detailed, order, &details);
    ASSERT_EQ(Lines(detailed.list), Lines(plain.list));
    EXPECT_EQ(detailed.progress.positions, plain.progress.positions);
    ASSERT_EQ(details.Provenance.size(), plain.index.size());

    // Groups are runs of byte-identical keys in sorted order, so one key can
    // make several groups; the reference knows each group's lines.
    const testing::ReferenceResult reference = testing::ReferenceLoad(lines, order);
    ASSERT_EQ(reference.members.size(), plain.index.size());
    for (std::size_t e = 0; e < plain.index.size(); ++e) {
      const TZipObj &mean = plain.index[e].Record;
      long double farthest = 0;
      for (const TZipObj &zip : reference.members[e])
        farthest = std::max(farthest, GreatCircleDistanceKm(zip.Lat, zip.Long, mean.Lat, mean.Long));
      EXPECT_EQ(details.Provenance[e].ZipCount, reference.members[e].size()) << plain.index[e].Key;
      EXPECT_EQ(details.Provenance[e].MaxDistanceKm, farthest) << plain.index[e].Key;
    }
    std::set<std::string> otherTypeSortKeys;
    FieldList fields;
    for (const std::string &line : lines) {
      const std::size_t typeAt = line.rfind(",\"") + 2;
      TZipObj zip;
      if (line.compare(typeAt, std::string::npos, "STANDARD\"") != 0 &&
          ParseZipRecord(line.substr(0, typeAt) + "STANDARD\"", fields, zip)) {
        std::string sortKey;
        order.SortKey(CityKey(zip.City, zip.StateId), sortKey);
        otherTypeSortKeys.insert(sortKey);
      }
    }
    EXPECT_EQ(details.NonStandardSortKeys,
              std::vector<std::string>(otherTypeSortKeys.begin(), otherTypeSortKeys.end()));
  }
}

} // namespace
} // namespace zetrovan
