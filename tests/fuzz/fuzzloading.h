// Loading a fuzzed database file, checked against the literal slow loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "oracles.h"
#include "scratchfile.h"
#include "support/referenceloader.h"
#include "textio/linereader.h"
#include "zipdb/keyorder.h"
#include "zipdb/zipdatabase.h"

namespace zetrovan::fuzz {

/// The key order of the tests: that of the U.S. locale, made once.
inline const KeyOrder &FuzzKeyOrder() {
  static const KeyOrder order("en_US");
  return order;
}

inline bool SameBits(long double a, long double b) { return std::memcmp(&a, &b, 10) == 0; }

/// A progress bar that remembers every position it was moved to.
class RecordingProgress : public ProgressSink {
public:
  explicit RecordingProgress(int start) : position_(start) {}
  int Position() const override { return position_; }
  void Advance(int steps) override {
    FUZZ_CHECK(steps > 0, "progress advanced by " + std::to_string(steps));
    position_ += steps;
    positions_.push_back(position_);
  }
  const std::vector<int> &positions() const { return positions_; }

private:
  int position_;
  std::vector<int> positions_;
};

/// Loads `bytes` as a database into `index` and `list` (through short reads
/// chosen from the input) and checks the result against the slow loader:
/// the same keys, records bit for bit, lines, list references and progress.
inline void LoadAndCheck(std::string_view bytes, std::string_view fileName, CityIndex &index, CompleteList &list) {
  const std::filesystem::path path = WriteScratchFile(fileName, bytes);
  const std::uint64_t hash = InputHash(bytes);
  // Mostly from 0, sometimes from a bar that an earlier step already moved.
  const int start = (hash >> 16) % 8 == 0 ? static_cast<int>((hash >> 24) % 101) : 0;

  const int descriptorsBefore = OpenDescriptorCount();
  RecordingProgress progress(start);
  {
    ShortReadFileOps ops(ReadSizeSeed(bytes));
    LineReader reader(path, ops);
    LoadZipDatabase(reader, FuzzKeyOrder(), index, list, progress);
    std::string_view line;
    FUZZ_CHECK(!reader.ReadLine(line), "the loader did not read the file to its end");
  }
  FUZZ_CHECK(OpenDescriptorCount() == descriptorsBefore, "the load left a file descriptor open");

  const testing::ReferenceResult expected = testing::ReferenceLoad(ReferenceLines(bytes), FuzzKeyOrder());
  FUZZ_CHECK(index.size() == expected.keys.size(), "the index has " + std::to_string(index.size()) +
                                                       " entries, the slow loader " +
                                                       std::to_string(expected.keys.size()));
  FUZZ_CHECK(list.size() == index.size(), "the complete list and the index differ in length");
  for (std::size_t i = 0; i < index.size(); ++i) {
    const std::string where = "entry " + std::to_string(i) + " " + Escaped(index[i].Key);
    FUZZ_CHECK(index[i].Key == expected.keys[i], where + ": the slow loader has " + Escaped(expected.keys[i]));
    const TZipObj &got = index[i].Record;
    const TZipObj &want = expected.records[i];
    FUZZ_CHECK(got.City == want.City && got.StateId == want.StateId && got.Zip.empty(),
               where + ": city " + Escaped(got.City) + " state " + Escaped(got.StateId) + ", the slow loader " +
                   Escaped(want.City) + " " + Escaped(want.StateId));
    FUZZ_CHECK(SameBits(got.Lat, want.Lat) && SameBits(got.Long, want.Long), where + ": the means differ in their bits");
    FUZZ_CHECK(list[i].Line == expected.lines[i], where + ": line " + Escaped(list[i].Line) + ", the slow loader " +
                                                      Escaped(expected.lines[i]));
    FUZZ_CHECK(list[i].Record == &index[i].Record, where + ": the complete list refers to another record");
  }

  // The bar moves up through the slow loader's positions above its start.
  std::vector<int> positions;
  for (const int p : expected.progress)
    if (p > start && (positions.empty() || p > positions.back()))
      positions.push_back(p);
  FUZZ_CHECK(progress.positions() == positions, "the progress bar moved " + std::to_string(progress.positions().size()) +
                                                    " times, the slow loader " + std::to_string(positions.size()));
  if (!index.empty())
    FUZZ_CHECK(progress.Position() == 100, "the progress ends at " + std::to_string(progress.Position()));
  else
    FUZZ_CHECK(progress.Position() == start, "progress moved although nothing was accepted");
}

} // namespace zetrovan::fuzz
