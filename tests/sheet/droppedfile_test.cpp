// Tests of telling a zip-code database from a city list by its first lines.
#include <gtest/gtest.h>

#include <string>

#include "sheet/droppedfile.h"
#include "support/tempdir.h"

namespace zetrovan {
namespace {

// With times at 0 the result is an empty string.
std::string Repeat(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i)
    out += text;
  return out;
}

TEST(ClassifyDroppedFile, ALineWithTheDatabaseLayoutMakesADatabase) {
  struct Case {
    const char *name;
    // Blank and comment lines do not use up the lines looked at, but they have a limit of their
    // own, so a file of nothing but blank lines still ends as a city list. For the first field,
    // 544 and 9950 pass as zip codes and 99 does not; 99501-1234 passes and 99501-12 does not.
    std::string bytes;
    DroppedFileKind kind;
  } const cases[] = {
      {"city list", "Dallas,TX\r\nholtsville, ny\r\n", DroppedFileKind::kCityList},
      {"coordinates file", "Dallas,TX, 32.784,-96.802\r\n", DroppedFileKind::kCityList},
      {"empty", "", DroppedFileKind::kCityList},
      {"database",
       "\"zip\",\"latitude\",\"longitude\",\"city\",\"state\",\"county\",\"type\"\r\n"
       "\"00501\",\"40.813078\",\"-73.046388\",\"HOLTSVILLE\",\"NY\",\"SUFFOLK\",\"STANDARD\"\r\n",
       DroppedFileKind::kZipDatabase},
      {"database of PO boxes, unquoted", "99501,61.2,-149.9,BOXVILLE,AK,X,PO BOX\n", DroppedFileKind::kZipDatabase},
      {"seven fields but no zip code first", "Dallas,TX,a,b,c,d,e\n", DroppedFileKind::kCityList},
      {"zip codes that lost their leading zeros", "544,40.8,-73.0,HOLTSVILLE,NY,SUFFOLK,STANDARD\r\n",
       DroppedFileKind::kZipDatabase},
      {"a four-digit zip code", "9950,61.2,-149.9,BOXVILLE,AK,X,STANDARD\n", DroppedFileKind::kZipDatabase},
      {"a two-digit first field", "99,61.2,-149.9,BOXVILLE,AK,X,STANDARD\n", DroppedFileKind::kCityList},
      {"ZIP+4 codes", "\"99501-1234\",\"61.2\",\"-149.9\",\"ANCHORAGE\",\"AK\",\"X\",\"STANDARD\"\n",
       DroppedFileKind::kZipDatabase},
      {"a broken ZIP+4 code", "99501-12,61.2,-149.9,ANCHORAGE,AK,X,STANDARD\n", DroppedFileKind::kCityList},
      {"a GeoNames dump", "US\t99553\tAkutan\tAlaska\tAK\tAleutians East\t013\t\t\t54.143\t-165.7854\t1\n",
       DroppedFileKind::kZipDatabase},
      {"tab-separated cities", "Dallas\tTX\nAustin\tTX\n", DroppedFileKind::kCityList},
      {"a database after more comment and blank lines than lines looked at",
       std::string(kDroppedFileProbeLines, '\n') + Repeat("# exported\r\n; by hand\r\n  // note\r\n", 30) +
           "99501,61.2,-149.9,BOXVILLE,AK,X,STANDARD\n",
       DroppedFileKind::kZipDatabase},
      {"a database line after the city lines looked at",
       Repeat("Dallas,TX\n", kDroppedFileProbeLines) + "99501,61.2,-149.9,BOXVILLE,AK,X,STANDARD\n",
       DroppedFileKind::kCityList},
      {"only blank lines, more than are passed over", std::string(kDroppedFileMaxSkippedLines + 5, '\n'),
       DroppedFileKind::kCityList},
  };
  testing::TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes the same file name in the one directory, so the bytes of the case before
    // are replaced, and each gets a reader that starts at the top.
    LineReader file(dir.Write("dropped", c.bytes));
    EXPECT_EQ(ClassifyDroppedFile(file), c.kind);
    std::string_view line;
    // The classifier must leave the reader closed, also when it decides before the end of the
    // file. In the case with a database line after the city lines, a reader left open could still
    // hand out a line here.
    EXPECT_FALSE(file.ReadLine(line)) << "the file is not closed";
  }
}

TEST(ClassifyDroppedFile, TellsRealFilesApart) {
  // The names below are appended with their own leading slash, so this is the directory without
  // one at its end.
  const std::string data = ZETROVAN_TEST_DATA;
  struct Case {
    std::string path;
    DroppedFileKind kind;
  } const cases[] = {
      {ZETROVAN_BUNDLED_DB, DroppedFileKind::kZipDatabase},
      {data + "/geonames-US.txt", DroppedFileKind::kZipDatabase},
      {data + "/geonames-US.zipcodes.csv", DroppedFileKind::kZipDatabase},
      {data + "/small-citylist.txt", DroppedFileKind::kCityList},
      {data + "/small-citylist.coordinates.txt", DroppedFileKind::kCityList},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    // Classifying uses the reader up, as the test above checks, so each path needs a new one.
    LineReader file(c.path);
    EXPECT_EQ(ClassifyDroppedFile(file), c.kind);
  }
}

} // namespace
} // namespace zetrovan
