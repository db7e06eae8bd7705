// The lines of a zip-code database by zip code: what each says and what the loader makes of it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dbtools/linecheck.h"
#include "textio/linereader.h"
#include "zipdb/loadoptions.h"

namespace zetrovan {

/// One line of the database with a zip code in its first field.
struct ZipLine {
  std::string Zip;
  std::uint64_t LineNumber = 0; ///< From 1.
  /// Accepted, or the first of the loader's tests that rejects the line.
  LineVerdict Verdict = LineVerdict::kAccepted;
  std::string City;    ///< Field 3, empty when missing.
  std::string StateId; ///< Field 4.
  std::string Type;    ///< Field 6.
  /// Whether fields 1 and 2 convert to numbers, whatever the other tests say;
  /// Lat and Long are then their values.
  bool HasPoint = false;
  long double Lat = 0;
  long double Long = 0;

  friend bool operator==(const ZipLine &, const ZipLine &) = default;
};

/// Reads `file` to its end and closes it; returns, in the order of the file,
/// every line whose first field is a zip code for which `wanted` is true
/// (every line with a first field when `wanted` is empty). The fields are
/// split and tested as the loader does, so an accepted line is one the load
/// averaged into its city. The lines are tested on `threads` threads (0:
/// one per processor; `wanted` is then called from all of them at once),
/// with the same result for every count. A read failure throws FileError.
std::vector<ZipLine> ReadZipLines(LineReader &file, const std::function<bool(std::string_view zip)> &wanted = {},
                                  unsigned threads = 1);

/// What ReadZipLines returns for a text, gathered from the chunks that a
/// load of that text shows its observer: the lines are tested on the load's
/// own workers while their bytes are in those workers' caches, and the text
/// is read once. Give it as LoadOptions::Observer, then Take the lines.
class ZipLineGatherer : public ChunkObserver {
public:
  /// `wanted` as for ReadZipLines, called from the load's workers at once.
  explicit ZipLineGatherer(std::function<bool(std::string_view zip)> wanted);

  void Start(unsigned workers) override;
  void Chunk(const ObservedChunk &chunk, unsigned worker) override;

  enum class Order {
    kText,  ///< in the order of the text
    kByZip, ///< by zip code, then in the order of the text
  };
  /// After the load: the lines, numbered as the line reader numbers them.
  std::vector<ZipLine> Take(Order order = Order::kText);

private:
  struct ChunkLines {
    std::uint64_t sequence = 0;
    std::uint64_t count = 0; ///< lines of the chunk, wanted or not
    bool endsText = false;
    std::vector<ZipLine> lines; ///< numbered within the chunk
  };
  struct alignas(64) Worker {
    std::vector<ChunkLines> chunks;
    std::vector<std::string_view> fields;
    std::string scratch;
  };

  std::function<bool(std::string_view)> wanted_;
  std::vector<Worker> workers_;
};

} // namespace zetrovan
