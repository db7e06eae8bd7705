// Loading a fuzzed database file, checked against the literal slow loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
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

/// A progress bar that remembers every report and every position it was
/// moved to; it never moves back.
class RecordingProgress : public ProgressSink {
public:
  explicit RecordingProgress(int start) : position_(start) {}
  void Report(int percent) override {
    FUZZ_CHECK(percent >= 0 && percent <= 100, "progress reported " + std::to_string(percent));
    FUZZ_CHECK(reports_.empty() || percent > reports_.back(),
               "progress reported " + std::to_string(percent) + " after " + std::to_string(reports_.back()));
    reports_.push_back(percent);
    if (percent > position_) {
      position_ = percent;
      positions_.push_back(position_);
    }
  }
  int Position() const { return position_; }
  const std::vector<int> &positions() const { return positions_; }

private:
  int position_;
  std::vector<int> reports_;
  std::vector<int> positions_;
};

/// The ways one input is loaded: on one thread with the default chunks, and
/// on two and on many threads with chunks of a few bytes chosen from the
/// input, so that lines, CR LF pairs and quotes straddle chunk borders.
inline std::vector<LoadOptions> ThreadingsFor(std::string_view bytes) {
  const std::uint64_t hash = InputHash(bytes);
  std::vector<LoadOptions> threadings(3);
  threadings[0].Threads = 1;
  threadings[1].Threads = 2;
  threadings[1].ChunkBytes = 1 + (hash >> 8) % 64;
  threadings[2].Threads = 8;
  threadings[2].ChunkBytes = 1 + (hash >> 20) % 9;
  return threadings;
}

/// Loads `bytes` as a database with `options` (through short reads chosen
/// from the input) and checks the result against the slow loader: the same
/// keys, records bit for bit, lines, list references and progress.
inline ZipDatabase LoadAndCheck(std::string_view bytes, std::string_view fileName, const LoadOptions &options) {
  const std::filesystem::path path = WriteScratchFile(fileName, bytes);
  const std::uint64_t hash = InputHash(bytes);
  const std::string how =
      " (" + std::to_string(options.Threads) + " threads, chunks of " + std::to_string(options.ChunkBytes) + " bytes)";
  // Mostly from 0, sometimes from a bar that an earlier step already moved.
  const int start = (hash >> 16) % 8 == 0 ? static_cast<int>((hash >> 24) % 101) : 0;

  const int descriptorsBefore = OpenDescriptorCount();
  RecordingProgress progress(start);
  std::optional<ZipDatabase> loaded;
  {
    ShortReadFileOps ops(ReadSizeSeed(bytes));
    LineReader reader(path, ops);
    loaded.emplace(LoadZipDatabase(reader, FuzzKeyOrder(), progress, options));
    std::string_view line;
    FUZZ_CHECK(!reader.ReadLine(line), "the loader did not read the file to its end" + how);
  }
  FUZZ_CHECK(OpenDescriptorCount() == descriptorsBefore, "the load left a file descriptor open" + how);
  const CityIndex &index = loaded->Index();
  const CompleteList &list = loaded->List();

  const testing::ReferenceResult expected = testing::ReferenceLoad(ReferenceLines(bytes), FuzzKeyOrder());
  FUZZ_CHECK(index.size() == expected.keys.size(), "the index has " + std::to_string(index.size()) +
                                                       " entries, the slow loader " +
                                                       std::to_string(expected.keys.size()) + how);
  FUZZ_CHECK(list.size() == index.size(), "the complete list and the index differ in length" + how);
  for (std::size_t i = 0; i < index.size(); ++i) {
    const std::string where = "entry " + std::to_string(i) + " " + Escaped(index[i].Key()) + how;
    FUZZ_CHECK(index[i].Key() == expected.keys[i], where + ": the slow loader has " + Escaped(expected.keys[i]));
    const TZipObj got = index[i].Record();
    const TZipObj &want = expected.records[i];
    FUZZ_CHECK(got.City == want.City && got.StateId == want.StateId && got.Zip.empty(),
               where + ": city " + Escaped(got.City) + " state " + Escaped(got.StateId) + ", the slow loader " +
                   Escaped(want.City) + " " + Escaped(want.StateId));
    FUZZ_CHECK(SameBits(got.Lat, want.Lat) && SameBits(got.Long, want.Long),
               where + ": the means differ in their bits");
    FUZZ_CHECK(list[i].Line == expected.lines[i],
               where + ": line " + Escaped(list[i].Line) + ", the slow loader " + Escaped(expected.lines[i]));
    FUZZ_CHECK(list[i].Entry == &index[i], where + ": the complete list refers to another entry");
  }

  // The bar moves up through the slow loader's positions above its start.
  std::vector<int> positions;
  for (const int p : expected.progress)
    if (p > start && (positions.empty() || p > positions.back()))
      positions.push_back(p);
  FUZZ_CHECK(progress.positions() == positions,
             "the progress bar moved " + std::to_string(progress.positions().size()) + " times, the slow loader " +
                 std::to_string(positions.size()) + how);
  if (!index.empty())
    FUZZ_CHECK(progress.Position() == 100, "the progress ends at " + std::to_string(progress.Position()) + how);
  else
    FUZZ_CHECK(progress.Position() == start, "progress moved although nothing was accepted" + how);
  return std::move(*loaded);
}

} // namespace zetrovan::fuzz
