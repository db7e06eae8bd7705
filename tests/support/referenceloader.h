// A deliberately literal, slow loader for cross-checking the real one:
// bisection insertion into one array, then the walk with its sentinel.
#pragma once

#include <string>
#include <vector>

#include "model/cityobj.h"
#include "textio/fields.h"
#include "zipdb/cityindex.h"
#include "zipdb/keyorder.h"
#include "zipdb/zipline.h"

namespace zetrovan::testing {

struct ReferenceResult {
  std::vector<std::string> keys;
  std::vector<TZipObj> records;
  std::vector<std::string> lines;
  std::vector<int> progress;                 // the position after each step
  std::vector<std::vector<TZipObj>> members; // the lines of each group, in sorted order
};

/// Loads `lines` the slow way: O(n^2), for small inputs only.
inline ReferenceResult ReferenceLoad(const std::vector<std::string> &lines, const KeyOrder &order) {
  struct Entry {
    std::string key;
    TZipObj record;
  };
  std::vector<Entry> zipList;
  FieldList fields;
  for (const std::string &line : lines) {
    TZipObj record;
    if (!ParseZipRecord(line, fields, record))
      continue;
    std::string key = CityKey(record.City, record.StateId);
    // First position whose key does not compare less than the new key.
    std::size_t low = 0, high = zipList.size();
    while (low < high) {
      const std::size_t mid = (low + high) / 2;
      if (order.Compare(zipList[mid].key, key) < 0)
        low = mid + 1;
      else
        high = mid;
    }
    zipList.insert(zipList.begin() + static_cast<std::ptrdiff_t>(low), Entry{key, record});
  }
  ReferenceResult result;
  if (zipList.empty())
    return result;
  const std::size_t count = zipList.size();
  const std::string sentinel(34, 'Z');
  std::string groupKey;
  TZipObj group;
  std::vector<TZipObj> members;
  std::size_t n = 0;
  int position = 0;
  for (std::size_t i = 0; i <= count; ++i) {
    const bool last = i == count;
    const std::string &currentKey = last ? sentinel : zipList[i].key;
    if (last || currentKey != groupKey) {
      if (n > 0) {
        group.Lat = group.Lat / n;
        group.Long = group.Long / n;
        result.keys.push_back(groupKey);
        result.records.push_back(group);
        CityIndex one;
        one.Add(group.City, group.StateId, group.Lat, group.Long);
        result.lines.push_back(CompleteListLine(one[0]));
        result.members.push_back(std::move(members));
        members.clear();
        n = 0;
      }
      if (!last) {
        group = TZipObj{};
        group.City = zipList[i].record.City;
        group.StateId = zipList[i].record.StateId;
        groupKey = currentKey;
      }
    }
    const int p = static_cast<int>(i * 100 / count);
    if (position < p)
      position = p;
    result.progress.push_back(position);
    if (!last) {
      group.Lat += zipList[i].record.Lat;
      group.Long += zipList[i].record.Long;
      members.push_back(zipList[i].record);
      ++n;
    }
  }
  return result;
}

} // namespace zetrovan::testing
