// Reading a city list file and looking its cities up in the city index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "model/cityobj.h"
#include "selection/selectedlist.h"
#include "textio/fields.h"
#include "textio/linereader.h"
#include "zipdb/cityindex.h"
#include "zipdb/indexsortkeys.h"
#include "zipdb/keyorder.h"

namespace zetrovan {

/// Splits `line` into `fields`; with at least 2 fields sets City to field 0
/// and StateId to field 1. With fewer, rejects and leaves `record` untouched.
bool ParseCityRecord(std::string_view line, FieldList &fields, TCityObj &record);

/// Bisection over `index` in its order with `order`; returns the first entry
/// comparing equal to `key` that the bisection meets, or nullptr.
const CityIndexEntry *FindCity(const CityIndex &index, const KeyOrder &order, std::string_view key);

/// The position in `index` of the entry that FindCity gives, or none.
std::optional<std::size_t> FindCityPosition(const CityIndex &index, const KeyOrder &order, std::string_view key);

/// Lookups in one index that give exactly FindCityPosition's answers, made
/// faster for many lookups: with the ICU sort key of every entry's key
/// (IndexSortKeys, whose bytes compare as the order compares), a lookup
/// makes its key's sort key and takes the same steps of the same bisection,
/// comparing bytes. Each distinct sort key's answer is kept in a hash table,
/// so that a lookup takes one probe instead; and each entry's key, byte for
/// byte, in a second one with the answer of its sort key, so that a key
/// spelt as an entry's needs no sort key at all. Without sort keys (few
/// lookups expected and none given) it is FindCityPosition itself. The
/// index, order and sort keys given must outlive it.
class CityLookup {
public:
  /// The sort keys are taken from `sortKeys` when it holds those of `index`
  /// in `order` (a load's LoadDetails::SortKeys); otherwise they are made,
  /// on `threads` threads (0: the machine's hardware concurrency), when
  /// `expectedLookups` makes it worth their cost: from 1/64 as many lookups
  /// as the index has entries. So are the tables, in either case.
  CityLookup(const CityIndex &index, const KeyOrder &order, std::size_t expectedLookups, unsigned threads = 0,
             const IndexSortKeys *sortKeys = nullptr);
  CityLookup(const CityLookup &) = delete;
  CityLookup &operator=(const CityLookup &) = delete;

  const CityIndex &index() const { return index_; }
  const KeyOrder &order() const { return order_; }
  /// Whether the lookups compare sort keys.
  bool HasSortKeys() const { return sortKeys_ != nullptr || index_.empty(); }
  /// Whether the lookups probe the tables of answers.
  bool HasTable() const { return !bySortKey_.Slots.empty(); }
  /// Whether the sort keys are those given, not made here.
  bool TookSortKeys() const { return sortKeys_ != nullptr && sortKeys_ != &own_; }

  /// FindCityPosition(index(), order(), key), comparing with `order` (the
  /// lookup's own or its clone, KeyOrder::Clone) and making the sort key in
  /// `scratch` where it needs one: safe on several threads at once, each
  /// with its own order and scratch.
  std::optional<std::size_t> Find(std::string_view key, const KeyOrder &order, std::string &scratch) const;

  /// Find, and whether `scratch` holds the key's sort key afterwards (it
  /// does not where the key was spelt as an entry's).
  std::optional<std::size_t> Find(std::string_view key, const KeyOrder &order, std::string &scratch,
                                  bool &madeSortKey) const;

  /// The most keys that FindSpelt takes at once.
  static constexpr std::size_t kBatch = 16;

  /// For each of `count` (at most kBatch) keys that is spelt byte for byte
  /// as an entry's, what Find gives for it; none for the others, which Find
  /// then settles. The table's memory for all of them is fetched at once.
  void FindSpelt(const std::string_view *keys, std::size_t count, std::optional<std::size_t> *found) const;

private:
  /// The bisection over the sort keys.
  std::optional<std::size_t> BisectSortKeys(std::string_view wanted) const;

  /// Open addressing by a text's hash, in parts by the hash's top bits, each
  /// part a power of two of slots of its own, so that the parts are filled
  /// on several threads at once.
  template <class Slot>
  struct Table {
    std::vector<Slot> Slots;
    std::vector<std::size_t> Start; // of each part, and the end of the last
    unsigned Bits = 0;              // a hash's part: its top Bits bits
  };
  // A sort key's slot: its hash's tag and 1 + the position the bisection
  // gives for it; 0 for an empty slot.
  struct SortKeySlot {
    std::uint32_t Tag;
    std::uint32_t Answer;
  };
  // An entry's key's slot: the key's bytes (none for an empty slot), its
  // hash's tag and the position the bisection gives for its sort key.
  struct KeySlot {
    const char *Key;
    std::uint32_t Bytes;
    std::uint32_t Tag;
    std::uint32_t Answer;
  };

  const CityIndex &index_;
  const KeyOrder &order_;
  IndexSortKeys own_;                       // when made here
  const IndexSortKeys *sortKeys_ = nullptr; // own_ or those given; none for FindCityPosition
  Table<SortKeySlot> bySortKey_;
  Table<KeySlot> byKey_;
};

/// A city of the list that the index does not hold.
struct CityNotFound {
  std::size_t LineNumber;   ///< Counting every line of the file from 1.
  std::size_t ListPosition; ///< The position in the list of the entry appended for it.
  TCityObj Record;
};

/// What ReadCityList found for the entries it appended.
struct CityListLookups {
  /// One per entry appended, in list order: the position in the index of the
  /// entry that FindCity gives for its city, or none when not found.
  std::vector<std::optional<std::size_t>> IndexPositions;
  /// The entries appended whose city was not found, in list order.
  std::vector<CityNotFound> NotFound;
};

/// The UTF-8 byte-order mark, EF BB BF.
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

/// Why ParseCityRecord rejects `line` (trimmed), for a message: "no comma
/// between city and state" (naming a ';', tab or '|' that stands where the
/// comma should), "a quote that is never closed takes in the comma", "a city
/// or a state is missing"; "" for a line of nothing but blanks and commas.
std::string WhyCityLineSkipped(std::string_view line);

/// The lines of a city list one at a time, as ReadCityList takes them: each
/// trimmed, a UTF-8 byte-order mark at the very start of the file skipped,
/// and parsed with ParseCityRecord.
class CityListLines {
public:
  explicit CityListLines(LineReader &file) : file_(file) {}

  /// Reads the next line; false at the end, where the file is closed.
  /// Failures throw FileError.
  bool Next();

  /// Next without the parsing: line() and lineNumber() only, for a reader
  /// that parses the lines elsewhere (ParseCityRecord).
  bool NextLine();

  std::size_t lineNumber() const { return lineNumber_; } ///< Counting every line from 1.
  std::string_view line() const { return line_; }        ///< Trimmed.
  bool accepted() const { return accepted_; }
  /// City and StateId of an accepted line, 0 and 0 for the coordinates.
  const TCityObj &record() const { return record_; }

private:
  LineReader &file_;
  FieldList fields_;
  std::size_t lineNumber_ = 0;
  std::string_view line_;
  bool accepted_ = false;
  TCityObj record_;
};

/// Reads `file` to its end and closes it: each line trimmed and parsed, its
/// city looked up (coordinates copied when found, 0 and 0 otherwise) and
/// appended to `list`, found or not. A UTF-8 byte-order mark at the very start
/// of the file is skipped; anywhere else those bytes belong to the line.
/// Returns where each city appended was found, and the cities not found. On a
/// read failure the entries appended so far stay and FileError is thrown.
/// The lines are read first; their cities are then looked up on `threads`
/// threads (0: the machine's hardware concurrency) in chunks, and appended in
/// the file's order. The result is the same for every thread count.
/// `sortKeys`, when given, are handed to the lookup (CityLookup).
CityListLookups ReadCityList(LineReader &file, const CityIndex &index, const KeyOrder &order, SelectedList &list,
                             unsigned threads = 0, const IndexSortKeys *sortKeys = nullptr);

} // namespace zetrovan
