// Fuzz target: the line reader on arbitrary file bytes, against the line rules applied byte by byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "oracles.h"
#include "scratchfile.h"
#include "textio/linereader.h"

using namespace zetrovan;
using namespace zetrovan::fuzz;

namespace {

/// Reads every line, asking AtEnd before each read when `askAtEnd`, else
/// reading until ReadLine answers false, and checks each against `expected`.
void ReadAndCompare(LineReader &reader, const std::vector<std::string> &expected, bool askAtEnd) {
  std::size_t count = 0;
  std::string_view line;
  for (;;) {
    if (askAtEnd) {
      const bool atEnd = reader.AtEnd();
      FUZZ_CHECK(atEnd == (count == expected.size()), "AtEnd " + std::to_string(atEnd) + " after " +
                                                          std::to_string(count) + " of " +
                                                          std::to_string(expected.size()) + " lines");
      if (atEnd)
        break;
      FUZZ_CHECK(reader.ReadLine(line), "ReadLine false although AtEnd was false, line " + std::to_string(count));
    } else if (!reader.ReadLine(line)) {
      break;
    }
    FUZZ_CHECK(count < expected.size(), "extra line " + Escaped(line));
    FUZZ_CHECK(line == expected[count],
               "line " + std::to_string(count) + ": read " + Escaped(line) + ", expected " + Escaped(expected[count]));
    ++count;
  }
  FUZZ_CHECK(count == expected.size(),
             "read " + std::to_string(count) + " lines, expected " + std::to_string(expected.size()));
  // The end stays the end.
  FUZZ_CHECK(!reader.ReadLine(line), "a line after the end");
  FUZZ_CHECK(reader.AtEnd(), "AtEnd false after the end");
}

static_assert(kMaxLineBytes == kReferenceMaxLineBytes);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  const std::filesystem::path path = WriteScratchFile("lines.txt", bytes);
  const std::vector<std::string> expected = ReferenceLines(bytes);
  const std::uint64_t hash = InputHash(bytes);

  const int descriptorsBefore = OpenDescriptorCount();
  {
    ShortReadFileOps ops(ReadSizeSeed(bytes));
    LineReader reader(path, ops);
    ReadAndCompare(reader, expected, (hash >> 8) & 1);
    // Closing is optional once the end is reached; the destructor closes too.
    if ((hash >> 9) & 1) {
      reader.Close();
      reader.Close();
      FUZZ_CHECK(reader.AtEnd(), "AtEnd false after Close");
    }
  }
  FUZZ_CHECK(OpenDescriptorCount() == descriptorsBefore, "a file descriptor was left open");

  // Closing before the end: nothing more is read and nothing stays open.
  // Each reader takes a large buffer, so this runs for a quarter of the inputs.
  if ((hash >> 10) % 4 == 0) {
    LineReader reader(path);
    std::string_view line;
    if (!expected.empty()) {
      FUZZ_CHECK(reader.ReadLine(line) && line == expected[0], "first line differs on a second read");
    }
    reader.Close();
    FUZZ_CHECK(!reader.ReadLine(line), "a line after Close");
  }
  FUZZ_CHECK(OpenDescriptorCount() == descriptorsBefore, "a file descriptor was left open after an early Close");

  // The input behind a first line of nearly the longest length, so that its
  // first bytes decide whether that line is kept or read as an empty line.
  // A file of a megabyte per input is slow, so this runs for an eighth of them.
  if ((hash >> 11) % 8 == 0) {
    const std::size_t shortBy = (hash >> 14) % 8;
    const std::string longBytes =
        std::string(kMaxLineBytes - shortBy, (hash >> 17) & 1 ? '\r' : 'x') + std::string(bytes);
    const std::filesystem::path longPath = WriteScratchFile("long.txt", longBytes);
    ShortReadFileOps ops(ReadSizeSeed(bytes));
    LineReader reader(longPath, ops);
    ReadAndCompare(reader, ReferenceLines(longBytes), (hash >> 18) & 1);
  }
  return 0;
}
