// Fuzz target: the field splitter on arbitrary lines, both forms against the splitting rules applied literally.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "oracles.h"
#include "textio/fields.h"

using namespace zetrovan;
using namespace zetrovan::fuzz;

// ReferenceSplit sets the yardstick for SplitFields, and the fields that pass then serve as the
// yardstick for SplitFieldViews and FirstFieldView, so the order of the checks matters.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char *>(data), size);
  const std::vector<std::string> expected = ReferenceSplit(line);

  // Leftovers of an earlier line must go.
  FieldList fields = {"left", "over"};
  const std::size_t count = SplitFields(line, fields);
  FUZZ_CHECK(count == expected.size(), "SplitFields counted " + std::to_string(count) + ", expected " +
                                           std::to_string(expected.size()) + " in " + Escaped(line));
  FUZZ_CHECK(fields.size() == count,
             "SplitFields returned " + std::to_string(count) + " but holds " + std::to_string(fields.size()));
  // Both sizes are compared with count first, because this loop indexes both lists up to it.
  for (std::size_t i = 0; i < count; ++i)
    FUZZ_CHECK(fields[i] == expected[i], "field " + std::to_string(i) + " is " + Escaped(fields[i]) + ", expected " +
                                             Escaped(expected[i]) + " in " + Escaped(line));

  // Three stale entries make the call shrink the list for a line of one field and grow it for one
  // of five.
  std::vector<std::string_view> views(3, "stale");
  // The second round passes in the list the first one filled, so refilling must give the same
  // result.
  for (int round = 0; round < 2; ++round) {
    const std::size_t viewCount = SplitFieldViews(line, views);
    FUZZ_CHECK(viewCount == count && views.size() == count,
               "SplitFieldViews counted " + std::to_string(viewCount) + ", SplitFields " + std::to_string(count));
    for (std::size_t i = 0; i < count; ++i) {
      FUZZ_CHECK(views[i] == fields[i],
                 "view " + std::to_string(i) + " is " + Escaped(views[i]) + ", field " + Escaped(fields[i]));
      // Equal text alone would not reveal a view into a copy. In a 5-byte line, a view of the last
      // 2 bytes runs from offset 3 to 5, the allowed end. Empty views may point anywhere.
      if (!views[i].empty())
        FUZZ_CHECK(views[i].data() >= line.data() && views[i].data() + views[i].size() <= line.data() + line.size(),
                   "view " + std::to_string(i) + " does not lie in the line");
    }
  }
  std::string_view first;
  const bool hasFirst = FirstFieldView(line, first);
  FUZZ_CHECK(hasFirst == (count != 0), "FirstFieldView found a field in a line of " + std::to_string(count));
  // fields[0] exists here, since hasFirst was just matched against a non-zero count.
  if (hasFirst)
    FUZZ_CHECK(first == fields[0], "first field is " + Escaped(first) + ", expected " + Escaped(fields[0]));
  return 0;
}
