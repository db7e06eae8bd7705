// City records and the city key.
#include "model/cityobj.h"

namespace zetrovan {

// On a TZipObj this leaves Zip unchanged.
void TCityObj::CopyFrom(const TCityObj &source) {
  City = source.City;
  StateId = source.StateId;
  Lat = source.Lat;
  Long = source.Long;
}

// `stateId` must not view `key`'s own storage, which is overwritten before it is read.
void AssignCityKey(std::string &key, std::string_view city, std::string_view stateId) {
  key.assign(city);
  if (key.size() < kKeyCityWidth)
    key.append(kKeyCityWidth - key.size(), ' ');
  // "Portland" gets 24 blanks, so "ME" starts at offset 32; a one-letter id starts at 33.
  if (stateId.size() < kKeyStateWidth)
    key.append(kKeyStateWidth - stateId.size(), ' ');
  key.append(stateId);
}

std::string CityKey(std::string_view city, std::string_view stateId) {
  std::string key;
  AssignCityKey(key, city, stateId);
  return key;
}

} // namespace zetrovan
