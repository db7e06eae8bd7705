// Fuzz target: the explanation of misses, the edit distance and its lower bound, against a full scan and the table.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzzcities.h"
#include "fuzzloading.h"
#include "model/text.h"
#include "selection/cityname.h"
#include "selection/misses.h"
#include "support/editdistance.h"

using namespace zetrovan;
using namespace zetrovan::fuzz;
using zetrovan::testing::FullEditDistance;

namespace {

// Names count as equal in the scan when these keys are equal, not when their raw texts are.
std::string SortKeyOf(std::string_view text) {
  std::string key;
  FuzzKeyOrder().SortKey(Trim(text), key);
  return key;
}

/// What the explanation must be, by looking at every entry.
MissExplanation ByFullScan(const CityIndex &index, const TCityObj &city) {
  MissExplanation expected;
  const std::string state = SortKeyOf(city.StateId);
  const std::string name = SortKeyOf(city.City);
  bool stateKnown = false;
  for (const CityIndexEntry &entry : index)
    stateKnown = stateKnown || SortKeyOf(entry.StateId()) == state;
  if (!stateKnown) {
    expected.Reason = MissReason::kUnknownState;
    return expected;
  }
  // A name that holds a control byte is no city's name in any state: the key
  // order would ignore the byte and meet the city without it.
  const std::string_view trimmed = Trim(city.City);
  const bool hasControl =
      std::any_of(trimmed.begin(), trimmed.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  for (const CityIndexEntry &entry : index) {
    const std::string other(entry.StateId());
    if (!hasControl && SortKeyOf(entry.City()) == name && SortKeyOf(other) != state &&
        std::find(expected.OtherStates.begin(), expected.OtherStates.end(), other) == expected.OtherStates.end())
      expected.OtherStates.push_back(other);
  }
  if (!expected.OtherStates.empty())
    expected.Reason = MissReason::kNotInThisState;
  // No similar cities for a name longer than any city's.
  if (Trim(city.City).size() > MissExplainer::kMaxSuggestedNameBytes)
    return expected;
  const std::u32string wanted = NormalizeCityName(city.City);
  std::vector<std::pair<std::size_t, std::string>> scored; // stable: index order within a distance
  for (const CityIndexEntry &entry : index) {
    if (SortKeyOf(entry.StateId()) != state)
      continue;
    const std::size_t distance = FullEditDistance(wanted, NormalizeCityName(entry.City()));
    if (distance <= SimilarityLimit(wanted.size()))
      scored.emplace_back(distance, std::string(entry.City()));
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  for (const auto &[distance, suggestion] : scored) {
    if (expected.Suggestions.size() == MissExplainer::kMaxSuggestions)
      break;
    if (std::find(expected.Suggestions.begin(), expected.Suggestions.end(), suggestion) == expected.Suggestions.end())
      expected.Suggestions.push_back(suggestion);
  }
  return expected;
}

} // namespace

/// The input is "city,state" lines; the first half makes the index, every
/// line is then explained.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const FuzzCities read = ReadFuzzCities(data, size);
  const std::vector<TCityObj> &cities = read.Cities;
  const CityIndex &index = read.Index;

  const MissExplainer explainer(index, FuzzKeyOrder());
  for (std::size_t i = 0; i < cities.size(); ++i) {
    const TCityObj &city = cities[i];
    const MissExplanation got = explainer.Explain(city);
    const MissExplanation want = ByFullScan(index, city);
    // Without the cache, with an order of the caller's: the same.
    const MissExplanation uncached = explainer.Explain(city, FuzzKeyOrder());
    FUZZ_CHECK(uncached.Reason == got.Reason && uncached.OtherStates == got.OtherStates &&
                   uncached.Suggestions == got.Suggestions,
               "line " + std::to_string(i + 1) + ": the explanation differs without the cache");
    const std::string where = "line " + std::to_string(i + 1) + " " + Escaped(city.City) + "," + Escaped(city.StateId);
    FUZZ_CHECK(got.Reason == want.Reason, where + ": reason " + std::string(MissReasonText(got.Reason)) +
                                              ", the full scan " + std::string(MissReasonText(want.Reason)));
    FUZZ_CHECK(got.OtherStates == want.OtherStates, where + ": other states differ");
    FUZZ_CHECK(got.Suggestions == want.Suggestions,
               where + ": " + std::to_string(got.Suggestions.size()) + " suggestions, the full scan " +
                   std::to_string(want.Suggestions.size()) +
                   (got.Suggestions.empty() ? "" : ", first " + Escaped(got.Suggestions.front())));
    if (i > 0) {
      // The bounded distance against the whole table, for names of neighbouring lines.
      const std::u32string a = NormalizeCityName(cities[i - 1].City), b = NormalizeCityName(city.City);
      const std::size_t full = FullEditDistance(a, b);
      const std::size_t limit = (data[i % size] % 8);
      const std::size_t bounded = EditDistance(a, b, limit);
      FUZZ_CHECK(full <= limit ? bounded == full : bounded > limit, where + ": distance " + std::to_string(bounded) +
                                                                        " with limit " + std::to_string(limit) +
                                                                        ", the full table " + std::to_string(full));
      // The bound that lets the suggestions pass a city over unmeasured.
      const std::size_t lower = EditDistanceLowerBound(SketchOf(a), SketchOf(b));
      FUZZ_CHECK(lower <= full,
                 where + ": lower bound " + std::to_string(lower) + " above the distance " + std::to_string(full));
    }
  }
  return 0;
}
