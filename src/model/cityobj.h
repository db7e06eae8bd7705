// The record classes of the program: a city location and one zip code's location.
#pragma once

#include <string>
#include <string_view>

namespace zetrovan {

/// A city and state with a location in decimal degrees. A new record has empty
/// texts and 0 for both coordinates; coordinates keep extended precision.
struct TCityObj {
  std::string StateId;  ///< As read from a file; never normalised.
  std::string City;     ///< As read, case and inner blanks kept.
  long double Lat = 0;  ///< North positive.
  long double Long = 0; ///< East positive.

  /// Copies City, StateId, Lat and Long from `source`, coordinates bit for bit.
  void CopyFrom(const TCityObj &source);

  friend bool operator==(const TCityObj &, const TCityObj &) = default;
};

/// Whether `record` lies at exactly 0,0, the place a city not found is
/// written at: a group there has no location the database can vouch for.
inline bool IsAtZero(const TCityObj &record) { return record.Lat == 0 && record.Long == 0; }

/// One zip code of the database; also the averaged record of a city (Zip empty).
struct TZipObj : TCityObj {
  std::string Zip;

  friend bool operator==(const TZipObj &, const TZipObj &) = default;
};

/// Width of the city part of a key; the state id follows in 2 characters.
inline constexpr std::size_t kKeyCityWidth = 32;
inline constexpr std::size_t kKeyStateWidth = 2;

/// The city left-justified in 32 characters followed by the state id
/// right-justified in 2. Neither part is cut, so a longer city or state id
/// makes a longer key.
std::string CityKey(std::string_view city, std::string_view stateId);

/// Writes the key of `city` and `stateId` into `key`, reusing its storage.
void AssignCityKey(std::string &key, std::string_view city, std::string_view stateId);

} // namespace zetrovan
