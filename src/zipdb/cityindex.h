// The averaged cities of a load: the index in key order and the complete list that shows it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/cityobj.h"

namespace zetrovan {

/// A long double kept in the bytes that hold its value, without the padding
/// of its type: the 80-bit extended format of x86 fills 10 of its 16 bytes.
/// Value() gives back the value bit for bit.
class PackedLongDouble {
public:
  PackedLongDouble() = default;
  explicit PackedLongDouble(long double value) { std::memcpy(bytes_.data(), &value, kBytes); }
  long double Value() const {
    long double value = 0;
    std::memcpy(&value, bytes_.data(), kBytes);
    return value;
  }

private:
  static constexpr std::size_t kBytes = std::numeric_limits<long double>::digits == 64 ? 10 : sizeof(long double);
  std::array<unsigned char, kBytes> bytes_{}; // +0
};

/// One city of the index: its key, the city and state id it was made of,
/// and the mean coordinates of its group, bit for bit as averaged.
///
/// An entry holds no text of its own. It views its key in the CityTexts
/// that made it, and the city and state id are the key's first and last
/// bytes (the key is the city, blanks up to 32 characters, then the state id
/// right-justified in 2). So an entry is valid while the CityTexts or the
/// CityIndex holding those bytes lives, as a std::string_view is valid while
/// its string lives; entries can be copied freely within that time.
class CityIndexEntry {
public:
  /// The entry of an empty city and state id at 0,0 (its key is blanks).
  CityIndexEntry();

  /// CityKey(City(), StateId()), byte for byte.
  std::string_view Key() const { return {key_, KeyBytes()}; }
  /// As read, case and blanks kept.
  std::string_view City() const { return {key_, cityBytes_}; }
  /// As read; never normalised.
  std::string_view StateId() const { return {key_ + KeyBytes() - stateBytes_, stateBytes_}; }
  long double Lat() const { return lat_.Value(); }
  long double Long() const { return long_.Value(); }

  /// A record of its own with the entry's texts and coordinates (Zip empty).
  TZipObj Record() const;

private:
  friend class CityTexts;
  CityIndexEntry(const char *key, std::uint32_t cityBytes, std::uint32_t stateBytes, long double lat, long double lon)
      : key_(key), cityBytes_(cityBytes), stateBytes_(stateBytes), lat_(lat), long_(lon) {}

  std::size_t KeyBytes() const {
    return (cityBytes_ < kKeyCityWidth ? kKeyCityWidth : cityBytes_) +
           (stateBytes_ < kKeyStateWidth ? kKeyStateWidth : stateBytes_);
  }

  const char *key_;             // the key's first byte, in the bytes of a CityTexts
  std::uint32_t cityBytes_ = 0; // lines, and so names, are far shorter than 4 GiB
  std::uint32_t stateBytes_ = 0;
  PackedLongDouble lat_;
  PackedLongDouble long_;
};
static_assert(std::numeric_limits<long double>::digits != 64 || sizeof(CityIndexEntry) == 40,
              "an entry of extended-precision means takes 40 bytes");

/// Whether `entry` lies at exactly 0,0 (see IsAtZero of a record).
inline bool IsAtZero(const CityIndexEntry &entry) { return entry.Lat() == 0 && entry.Long() == 0; }

/// The bytes of the keys that index entries view, written end to end in
/// blocks. A block never moves or grows past the room it was made with, and
/// moving a CityTexts keeps its blocks where they are, so the entries it made
/// stay valid for as long as it lives, wherever it is moved to.
class CityTexts {
public:
  CityTexts() = default;
  CityTexts(const CityTexts &) = delete;
  CityTexts &operator=(const CityTexts &) = delete;
  CityTexts(CityTexts &&) noexcept = default;
  CityTexts &operator=(CityTexts &&) noexcept = default;

  /// The bytes of the key of `city` and `stateId` (CityKey's size).
  static std::size_t KeyBytes(std::string_view city, std::string_view stateId);

  /// Makes room for `bytes` more bytes of keys in one block, so that keys
  /// of that many bytes in all are written without a block of their own.
  void Reserve(std::size_t bytes);
  /// Writes the key of `city` and `stateId` and returns the entry that views it.
  CityIndexEntry Add(std::string_view city, std::string_view stateId, long double lat, long double lon);
  /// Takes over the blocks of `other`: the entries it made now live as long as this one.
  void Adopt(CityTexts &&other);

private:
  std::vector<std::vector<char>> blocks_; // the last one is written into
};

/// The averaged city records in ascending key order, and the texts their
/// entries view. It is moved, never copied implicitly (Copy makes a copy
/// with texts of its own); moving it keeps the texts where they are.
class CityIndex {
public:
  using const_iterator = std::vector<CityIndexEntry>::const_iterator;

  CityIndex() = default;
  /// Entries that were made by `texts`, in ascending key order.
  CityIndex(CityTexts texts, std::vector<CityIndexEntry> entries)
      : texts_(std::move(texts)), entries_(std::move(entries)) {}
  CityIndex(const CityIndex &) = delete;
  CityIndex &operator=(const CityIndex &) = delete;
  CityIndex(CityIndex &&) noexcept = default;
  CityIndex &operator=(CityIndex &&) noexcept = default;

  /// The same cities with texts of their own.
  CityIndex Copy() const;
  /// Appends a city; the caller keeps the index in ascending key order.
  void Add(std::string_view city, std::string_view stateId, long double lat, long double lon);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const CityIndexEntry &operator[](std::size_t i) const { return entries_[i]; }
  const CityIndexEntry &front() const { return entries_.front(); }
  const CityIndexEntry &back() const { return entries_.back(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  /// All entries; they stay where they are when the index is moved.
  std::span<const CityIndexEntry> Entries() const { return entries_; }

private:
  CityTexts texts_; // the bytes every entry views
  std::vector<CityIndexEntry> entries_;
};

/// One line of the complete list and the index entry it shows.
struct CompleteListItem {
  std::string_view Line;
  const CityIndexEntry *Entry = nullptr;
};

/// The lines of the complete list, one per index entry and in the same
/// order, with the bytes they view. The lines are written end to end in
/// parts, one or a few per unit of the load, and each is known by where it
/// ends in its part: 4 bytes a line. The entries are the index's of the same
/// database, which the list views as a span of that index's entries; the
/// list can be moved with that database but never copied, so that no list
/// outlives the texts and entries it shows.
class CompleteList {
public:
  /// The lines of one part: their bytes end to end, and each line's end in them.
  struct Part {
    std::vector<char> Bytes;
    std::vector<std::uint32_t> Ends;
  };

  class Iterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = CompleteListItem;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = CompleteListItem;

    Iterator() = default;
    CompleteListItem operator*() const { return (*list_)[line_]; }
    Iterator &operator++() {
      ++line_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator was = *this;
      ++line_;
      return was;
    }
    friend bool operator==(const Iterator &, const Iterator &) = default;

  private:
    friend class CompleteList;
    Iterator(const CompleteList *list, std::size_t line) : list_(list), line_(line) {}
    const CompleteList *list_ = nullptr;
    std::size_t line_ = 0;
  };

  CompleteList() = default;
  /// The lines of `parts` in order, line i showing entries[i]; as many lines as entries.
  CompleteList(std::vector<Part> parts, std::span<const CityIndexEntry> entries);
  CompleteList(const CompleteList &) = delete;
  CompleteList &operator=(const CompleteList &) = delete;
  CompleteList(CompleteList &&) noexcept = default;
  CompleteList &operator=(CompleteList &&) noexcept = default;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  /// Line `i` and its entry, 0 <= i < size().
  CompleteListItem operator[](std::size_t i) const;
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }

private:
  std::vector<std::vector<char>> bytes_; // a part's lines end to end
  std::vector<std::size_t> partFirst_;   // the first line of each part
  std::vector<std::uint32_t> ends_;      // each line's end in its part's bytes
  std::span<const CityIndexEntry> entries_;
};

/// "CITY, ST (lat,long)": city and state texts taken back from the key, the
/// coordinates with 3 decimals in 6 characters each.
std::string CompleteListLine(const CityIndexEntry &entry);
/// Appends CompleteListLine(entry) to `line`.
void AppendCompleteListLine(std::string &line, const CityIndexEntry &entry);

} // namespace zetrovan
