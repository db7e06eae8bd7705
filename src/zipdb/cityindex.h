// The averaged cities of a load: the index in key order and the complete list that shows it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/cityobj.h"
#include "zipdb/unwritten.h"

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

static_assert(std::is_trivially_copyable_v<CityIndexEntry>);

/// Index entries in a vector whose elements the loader writes on its
/// workers: sized at once, they are left unwritten until then.
using CityEntries = std::vector<CityIndexEntry, UnwrittenAllocator<CityIndexEntry>>;

/// The averaged city records in ascending key order, and the texts their
/// entries view. It is moved, never copied implicitly (Copy makes a copy
/// with texts of its own); moving it keeps the texts where they are.
class CityIndex {
public:
  using const_iterator = CityEntries::const_iterator;

  CityIndex() = default;
  /// Entries that were made by `texts`, in ascending key order, every one
  /// of them written.
  CityIndex(CityTexts texts, CityEntries entries) : texts_(std::move(texts)), entries_(std::move(entries)) {}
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
  CityEntries entries_;
};

/// One line of the complete list and the index entry it shows.
struct CompleteListItem {
  std::string_view Line;
  const CityIndexEntry *Entry = nullptr;
};

/// The lines of the complete list, one per index entry and in the same
/// order, with the bytes they view. The lines are written one after another
/// in parts, one or a few per unit of the load, each followed by a line
/// feed, so that a part is written out as it stands; each line is known by
/// where it ends in its part: 4 bytes a line. The entries are the index's of the same
/// database, which the list views as a span of that index's entries; the
/// list can be moved with that database but never copied, so that no list
/// outlives the texts and entries it shows.
class CompleteList {
public:
  /// The lines of one part: their bytes end to end, each line followed by
  /// a line feed, and each line's end in them (where its line feed is).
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
    CompleteListItem operator*() const { return list_->Item(part_, line_); }
    Iterator &operator++() {
      ++line_;
      // Into the next part where this one ends: no search of the parts.
      if (part_ + 1 < list_->partFirst_.size() && line_ == list_->partFirst_[part_ + 1])
        ++part_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator was = *this;
      ++*this;
      return was;
    }
    friend bool operator==(const Iterator &a, const Iterator &b) { return a.list_ == b.list_ && a.line_ == b.line_; }

  private:
    friend class CompleteList;
    Iterator(const CompleteList *list, std::size_t line, std::size_t part) : list_(list), line_(line), part_(part) {}
    const CompleteList *list_ = nullptr;
    std::size_t line_ = 0;
    std::size_t part_ = 0; // the part that holds line_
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
  /// The lines in parts: part p's lines, each followed by a line feed, in
  /// order; parts() of them in all.
  std::size_t parts() const { return bytes_.size(); }
  std::string_view PartText(std::size_t p) const { return {bytes_[p].data(), bytes_[p].size()}; }
  Iterator begin() const { return {this, 0, 0}; }
  Iterator end() const { return {this, size(), partFirst_.empty() ? 0 : partFirst_.size() - 1}; }

private:
  /// Line `i` and its entry, `part` being the part that holds it.
  CompleteListItem Item(std::size_t part, std::size_t i) const {
    const std::size_t begin = i == partFirst_[part] ? 0 : ends_[i - 1] + 1;
    return {std::string_view(bytes_[part].data() + begin, ends_[i] - begin), &entries_[i]};
  }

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
