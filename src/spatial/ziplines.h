// The lines of a zip-code database by zip code: what each says and what the loader makes of it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dbtools/linecheck.h"
#include "spatial/zipcodeset.h"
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

/// The zip codes of a list, in the order of the list.
struct ZipCodeList {
  std::vector<std::string_view> codes; ///< views of `kept`
  std::vector<std::unique_ptr<std::string>> kept;
};

/// The zip codes of a list, one a line as LineReader delivers them: each
/// trimmed, empty lines left out, a UTF-8 byte order mark before the first
/// line too. Reads `file` to its end and closes it; the lines are cut on
/// `threads` threads (0: one per processor), with the same result for every
/// count. A read failure throws FileError.
ZipCodeList ReadZipCodes(LineReader &file, unsigned threads = 1);

/// The lines that a ZipLineGatherer of a ZipCodeSet gathered, by the ids of
/// their zip codes.
class ZipLinesByCode {
public:
  /// The lines of the zip code of id `id` (ZipCodeSet::kNone included), in
  /// the order of the text.
  std::span<const ZipLine *const> Of(std::uint32_t id) const {
    if (id >= ids_)
      return {};
    return std::span<const ZipLine *const>(lines_).subspan(starts_[id], starts_[id + 1] - starts_[id]);
  }
  /// Every line gathered.
  std::size_t size() const { return lines_.size(); }

private:
  friend class ZipLineGatherer;
  std::uint32_t ids_ = 0;
  std::vector<std::vector<ZipLine>> kept_; // the lines, where they were gathered
  std::vector<const ZipLine *> lines_;
  std::vector<std::size_t> starts_; // of each id's lines in lines_, and the end
};

/// What ReadZipLines returns for a text, gathered from the chunks that a
/// load of that text shows its observer: the lines are tested on the load's
/// own workers while their bytes are in those workers' caches, and the text
/// is read once. Give it as LoadOptions::Observer, then Take the lines.
class ZipLineGatherer : public ChunkObserver {
public:
  /// `wanted` as for ReadZipLines, called from the load's workers at once.
  explicit ZipLineGatherer(std::function<bool(std::string_view zip)> wanted);
  /// The lines of the zip codes of `codes`, which must outlive the
  /// gatherer, each with its zip code's id; Take them ByCode.
  explicit ZipLineGatherer(const ZipCodeSet &codes);

  void Start(unsigned workers) override;
  void Chunk(const ObservedChunk &chunk, unsigned worker) override;

  enum class Order {
    kText,  ///< in the order of the text
    kByZip, ///< by zip code, then in the order of the text
  };
  /// After the load: the lines, numbered as the line reader numbers them.
  std::vector<ZipLine> Take(Order order = Order::kText);
  /// After the load of a gatherer of a ZipCodeSet: the lines by their zip
  /// codes' ids, put in order on `threads` threads (0: one per processor).
  ZipLinesByCode TakeByCode(unsigned threads);

private:
  struct ChunkLines {
    std::uint64_t sequence = 0;
    std::uint64_t count = 0; ///< lines of the chunk, wanted or not
    std::uint64_t base = 0;  ///< the number in the text of the chunk's first line
    bool endsText = false;
    std::vector<ZipLine> lines;     ///< numbered within the chunk, until the lines are taken
    std::vector<std::uint32_t> ids; ///< of the lines' zip codes, with a ZipCodeSet
  };
  struct alignas(64) Worker {
    std::vector<ChunkLines> chunks;
    std::vector<std::string_view> fields;
    std::string scratch;
    /// A chunk's lines wanted, each where it stands in the chunk or in `copies`.
    struct Found {
      std::uint32_t id = 0;
      bool copied = false;
      std::uint64_t number = 0;
      std::size_t offset = 0, size = 0;
    };
    std::vector<Found> found;
    std::string copies;
  };

  /// The chunks shown, in the order of the text up to the one that ends
  /// it, each with its base; `count` chunks' lines in all.
  std::vector<ChunkLines *> NumberedChunks(std::size_t &count);

  std::function<bool(std::string_view)> wanted_;
  const ZipCodeSet *codes_ = nullptr;
  std::vector<Worker> workers_;
};

} // namespace zetrovan
