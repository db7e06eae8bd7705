// Explaining misses: tables of the index by state and by city, filled once.
#include "selection/misses.h"

#include <algorithm>
#include <unordered_map>

#include "model/text.h"
#include "selection/cityname.h"

namespace zetrovan {
namespace {

/// A city of one state with its name in normalised form, made when the state
/// is first asked for.
struct Candidate {
  std::u32string Name;
  const CityIndexEntry *Entry;
};

struct StateCities {
  std::vector<const CityIndexEntry *> Entries; // in key order
  std::vector<Candidate> Candidates;           // empty until first needed
};

} // namespace

struct MissExplainer::Tables {
  const KeyOrder &Order;
  const LoadDetails *Details;
  // Both keyed by the sort key of the trimmed text, so that texts comparing
  // equal meet.
  mutable std::unordered_map<std::string, StateCities> ByState;
  std::unordered_map<std::string, std::vector<const CityIndexEntry *>> ByCity;
  // The explanations given, keyed by CacheKey.
  mutable std::unordered_map<std::string, MissExplanation> Explained;

  /// City and state id in one text that tells every pair apart.
  static std::string CacheKey(const TCityObj &city) {
    std::string key = std::to_string(city.City.size());
    key += ':';
    key += city.City;
    key += city.StateId;
    return key;
  }

  std::string SortKey(std::string_view text) const {
    std::string key;
    Order.SortKey(Trim(text), key);
    return key;
  }

  const std::vector<Candidate> &CandidatesOf(StateCities &state) const {
    if (state.Candidates.empty()) {
      state.Candidates.reserve(state.Entries.size());
      for (const CityIndexEntry *entry : state.Entries)
        state.Candidates.push_back({NormalizeCityName(entry->Record.City), entry});
    }
    return state.Candidates;
  }

  std::vector<std::string> Suggest(StateCities &state, std::string_view city) const {
    const std::u32string wanted = NormalizeCityName(city);
    const std::size_t limit = SimilarityLimit(wanted.size());
    struct Scored {
      std::size_t Distance;
      const CityIndexEntry *Entry;
    };
    // Ascending by distance, ties in key order; at most kMaxSuggestions, names distinct.
    std::vector<Scored> best;
    for (const Candidate &candidate : CandidatesOf(state)) {
      std::size_t bound = limit;
      if (best.size() == kMaxSuggestions) {
        // Only a strictly closer city can still enter a full list.
        if (best.back().Distance == 0)
          break;
        bound = std::min(limit, best.back().Distance - 1);
      }
      const std::size_t distance = EditDistance(wanted, candidate.Name, bound);
      if (distance > bound)
        continue;
      const std::string &name = candidate.Entry->Record.City;
      const auto same = std::find_if(best.begin(), best.end(),
                                     [&](const Scored &scored) { return scored.Entry->Record.City == name; });
      if (same != best.end())
        continue; // a group spelt the same way as one already suggested
      const auto at = std::upper_bound(best.begin(), best.end(), distance,
                                       [](std::size_t d, const Scored &scored) { return d < scored.Distance; });
      best.insert(at, {distance, candidate.Entry});
      if (best.size() > kMaxSuggestions)
        best.pop_back();
    }
    std::vector<std::string> names;
    for (const Scored &scored : best)
      names.push_back(scored.Entry->Record.City);
    return names;
  }
};

std::string_view MissReasonText(MissReason reason) {
  switch (reason) {
  case MissReason::kOnlyNonStandard:
    return "only non-standard zip codes";
  case MissReason::kUnknownState:
    return "unknown state";
  case MissReason::kNotInThisState:
    return "not in this state";
  case MissReason::kUnknownCity:
    break;
  }
  return "unknown city";
}

MissExplainer::MissExplainer(const CityIndex &index, const KeyOrder &order, const LoadDetails *details)
    : tables_(new Tables{order, details, {}, {}, {}}) {
  for (const CityIndexEntry &entry : index) {
    tables_->ByState[tables_->SortKey(entry.Record.StateId)].Entries.push_back(&entry);
    tables_->ByCity[tables_->SortKey(entry.Record.City)].push_back(&entry);
  }
}

MissExplainer::~MissExplainer() = default;

MissExplanation MissExplainer::Explain(const TCityObj &city) const {
  std::string cacheKey = Tables::CacheKey(city);
  if (const auto cached = tables_->Explained.find(cacheKey); cached != tables_->Explained.end())
    return cached->second;
  MissExplanation explanation;
  const std::string stateKey = tables_->SortKey(city.StateId);
  const auto state = tables_->ByState.find(stateKey);
  if (tables_->Details != nullptr &&
      tables_->Details->HasNonStandardLines(tables_->Order, CityKey(city.City, city.StateId)))
    explanation.Reason = MissReason::kOnlyNonStandard;
  else if (state == tables_->ByState.end())
    explanation.Reason = MissReason::kUnknownState;
  else if (const auto named = tables_->ByCity.find(tables_->SortKey(city.City)); named != tables_->ByCity.end()) {
    for (const CityIndexEntry *entry : named->second) {
      const std::string &other = entry->Record.StateId;
      if (tables_->SortKey(other) != stateKey &&
          std::find(explanation.OtherStates.begin(), explanation.OtherStates.end(), other) ==
              explanation.OtherStates.end())
        explanation.OtherStates.push_back(other);
    }
    if (!explanation.OtherStates.empty())
      explanation.Reason = MissReason::kNotInThisState;
  }
  // A longer name is no city's; comparing it would only cost time.
  if (state != tables_->ByState.end() && Trim(city.City).size() <= kMaxSuggestedNameBytes)
    explanation.Suggestions = tables_->Suggest(state->second, city.City);
  tables_->Explained.emplace(std::move(cacheKey), explanation);
  return explanation;
}

} // namespace zetrovan
