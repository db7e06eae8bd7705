// Reading a city list file and looking its cities up in the city index.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "model/cityobj.h"
#include "selection/selectedlist.h"
#include "textio/fields.h"
#include "textio/linereader.h"
#include "zipdb/cityindex.h"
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

/// Reads `file` to its end and closes it: each line trimmed and parsed, its
/// city looked up (coordinates copied when found, 0 and 0 otherwise) and
/// appended to `list`, found or not. A UTF-8 byte-order mark at the very start
/// of the file is skipped; anywhere else those bytes belong to the line.
/// Returns where each city appended was found, and the cities not found. On a
/// read failure the entries appended so far stay and FileError is thrown.
CityListLookups ReadCityList(LineReader &file, const CityIndex &index, const KeyOrder &order, SelectedList &list);

} // namespace zetrovan
