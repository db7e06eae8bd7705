// Tests of telling a zip-code database from a city list by its first lines.
#include <gtest/gtest.h>

#include <string>

#include "sheet/droppedfile.h"
#include "support/tempdir.h"

namespace zetrovan {
namespace {

// The cases mark the edges of the layout: seven fields are not enough without a five-digit zip
// code in front, so both "Dallas" and "9950" leave a city list. In the last case
// kDroppedFileProbeLines empty lines push a valid database line just past the part that is
// examined.
TEST(ClassifyDroppedFile, ALineWithTheDatabaseLayoutMakesADatabase) {
  struct Case {
    const char *name;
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
      {"a four-digit zip code", "9950,61.2,-149.9,BOXVILLE,AK,X,STANDARD\n", DroppedFileKind::kCityList},
      {"a database line after the lines looked at",
       std::string(kDroppedFileProbeLines, '\n') + "99501,61.2,-149.9,BOXVILLE,AK,X,STANDARD\n",
       DroppedFileKind::kCityList},
  };
  testing::TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LineReader file(dir.Write("dropped", c.bytes));
    EXPECT_EQ(ClassifyDroppedFile(file), c.kind);
    std::string_view line;
    // The classifier takes the caller's reader and must leave it closed. The last case shows this
    // best: its database line lies beyond the lines examined, yet ReadLine must still return
    // false.
    EXPECT_FALSE(file.ReadLine(line)) << "the file is not closed";
  }
}

} // namespace
} // namespace zetrovan
