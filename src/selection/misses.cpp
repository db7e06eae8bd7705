// Explaining misses: tables of the index by state and by city, filled once.
#include "selection/misses.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "model/text.h"
#include "selection/cityname.h"
#include "zipdb/workerpool.h"

namespace zetrovan {
namespace {

struct StateName {
  std::string_view Name, Id;
};
constexpr StateName kStateNames[] = {
    {"ALABAMA", "AL"},
    {"ALASKA", "AK"},
    {"ARIZONA", "AZ"},
    {"ARKANSAS", "AR"},
    {"CALIFORNIA", "CA"},
    {"COLORADO", "CO"},
    {"CONNECTICUT", "CT"},
    {"DELAWARE", "DE"},
    {"FLORIDA", "FL"},
    {"GEORGIA", "GA"},
    {"HAWAII", "HI"},
    {"IDAHO", "ID"},
    {"ILLINOIS", "IL"},
    {"INDIANA", "IN"},
    {"IOWA", "IA"},
    {"KANSAS", "KS"},
    {"KENTUCKY", "KY"},
    {"LOUISIANA", "LA"},
    {"MAINE", "ME"},
    {"MARYLAND", "MD"},
    {"MASSACHUSETTS", "MA"},
    {"MICHIGAN", "MI"},
    {"MINNESOTA", "MN"},
    {"MISSISSIPPI", "MS"},
    {"MISSOURI", "MO"},
    {"MONTANA", "MT"},
    {"NEBRASKA", "NE"},
    {"NEVADA", "NV"},
    {"NEW HAMPSHIRE", "NH"},
    {"NEW JERSEY", "NJ"},
    {"NEW MEXICO", "NM"},
    {"NEW YORK", "NY"},
    {"NORTH CAROLINA", "NC"},
    {"NORTH DAKOTA", "ND"},
    {"OHIO", "OH"},
    {"OKLAHOMA", "OK"},
    {"OREGON", "OR"},
    {"PENNSYLVANIA", "PA"},
    {"RHODE ISLAND", "RI"},
    {"SOUTH CAROLINA", "SC"},
    {"SOUTH DAKOTA", "SD"},
    {"TENNESSEE", "TN"},
    {"TEXAS", "TX"},
    {"UTAH", "UT"},
    {"VERMONT", "VT"},
    {"VIRGINIA", "VA"},
    {"WASHINGTON", "WA"},
    {"WEST VIRGINIA", "WV"},
    {"WISCONSIN", "WI"},
    {"WYOMING", "WY"},
    {"DISTRICT OF COLUMBIA", "DC"},
    {"PUERTO RICO", "PR"},
    {"GUAM", "GU"},
    {"AMERICAN SAMOA", "AS"},
    {"VIRGIN ISLANDS", "VI"},
    {"NORTHERN MARIANA ISLANDS", "MP"},
};

bool HasControlByte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

/// `text` trimmed, in ASCII upper case, each run of blanks one blank.
std::string UpperWords(std::string_view text) {
  std::string out;
  bool blank = false;
  for (const char c : Trim(text)) {
    if (c == ' ' || c == '\t') {
      blank = true;
      continue;
    }
    if (blank)
      out += ' ';
    blank = false;
    out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

/// "Texas" for "TEXAS": the first letter of each word kept upper case, "of" lower.
std::string TitleCase(std::string_view upper) {
  std::string out(upper);
  bool first = true;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == ' ') {
      first = true;
      continue;
    }
    if (!first)
      out[i] = AsciiLower(out[i]);
    first = false;
  }
  if (const std::size_t of = out.find(" Of "); of != std::string::npos)
    out[of + 1] = 'o';
  return out;
}

/// A city of one state with its name in normalised form and that form's
/// sketch, made when the state is first asked for.
struct Candidate {
  std::u32string Name;
  NameSketch Sketch;
  const CityIndexEntry *Entry = nullptr;
};

Candidate CandidateOf(const CityIndexEntry *entry) {
  std::u32string name = NormalizeCityName(entry->City());
  const NameSketch sketch = SketchOf(name);
  return {std::move(name), sketch, entry};
}

struct StateCities {
  std::vector<const CityIndexEntry *> Entries; // in key order
  std::once_flag Made;                         // of Candidates
  std::vector<Candidate> Candidates;           // empty until first needed
};

using EntryGroups = std::unordered_map<std::string, std::vector<const CityIndexEntry *>>;

/// The entries of `index` grouped by the sort key of the text `field` gives,
/// each group in index order. The texts are grouped by their bytes first, so
/// that each spelling's sort key is made once.
template <typename Field>
void GroupBySortKey(const CityIndex &index, const KeyOrder &order, Field field,
                    const std::function<std::vector<const CityIndexEntry *> &(std::string &&)> &group) {
  std::unordered_map<std::string_view, std::vector<const CityIndexEntry *>> bySpelling;
  for (const CityIndexEntry &entry : index)
    bySpelling[field(entry)].push_back(&entry);
  std::string key;
  std::vector<std::vector<const CityIndexEntry *> *> merged;
  for (auto &[spelling, entries] : bySpelling) {
    order.SortKey(Trim(spelling), key);
    std::vector<const CityIndexEntry *> &into = group(std::string(key));
    if (!into.empty())
      merged.push_back(&into);
    into.insert(into.end(), entries.begin(), entries.end());
  }
  // Spellings that compare equal met in one group: back into index order.
  for (std::vector<const CityIndexEntry *> *entries : merged)
    std::sort(entries->begin(), entries->end());
}

} // namespace

struct MissExplainer::Tables {
  Tables(const CityIndex &index, const KeyOrder &order, const LoadDetails *details)
      : Index(index), Order(order), Details(details) {}

  const CityIndex &Index;
  const KeyOrder &Order;
  const LoadDetails *Details;
  // Both keyed by the sort key of the trimmed text, so that texts comparing
  // equal meet. ByCity is made when a miss first needs it, in shards by the
  // hash of the sort key, so that each shard can be filled by a thread of its own.
  std::unordered_map<std::string, StateCities> ByState;
  std::once_flag ByCityMade;
  std::vector<EntryGroups> ByCity;
  // The explanations given, keyed by CacheKey.
  std::mutex ExplainedLock;
  std::unordered_map<std::string, MissExplanation> Explained;

  /// City and state id in one text that tells every pair apart.
  static std::string CacheKey(const TCityObj &city) {
    std::string key = std::to_string(city.City.size());
    key += ':';
    key += city.City;
    key += city.StateId;
    return key;
  }

  /// The entries of the index grouped by the sort key of their trimmed
  /// city name, each group in index order: the sort keys made on `threads`
  /// threads, then each shard filled by one thread going through the whole
  /// index in order.
  void MakeCitiesByName(const KeyOrder &order, unsigned threads) {
    const std::size_t count = Index.size();
    // A thread per 8192 cities at most: a thread's start costs about what
    // a few thousand sort keys do.
    threads = static_cast<unsigned>(std::clamp<std::size_t>(count / 8192, 1, std::clamp(threads, 1u, 256u)));
    std::vector<std::string> keys(count);
    std::vector<std::size_t> hashes(count);
    ByCity.assign(threads, {});
    const auto makeKeys = [&](std::size_t begin, std::size_t end, const KeyOrder &with) {
      std::string key;
      for (std::size_t i = begin; i < end; ++i) {
        with.SortKey(Trim(Index[i].City()), key);
        hashes[i] = std::hash<std::string>{}(key);
        keys[i] = key;
      }
    };
    const auto fillShard = [&](std::size_t shard) {
      EntryGroups &groups = ByCity[shard];
      for (std::size_t i = 0; i < count; ++i)
        if (hashes[i] % ByCity.size() == shard)
          groups[std::move(keys[i])].push_back(&Index[i]);
    };
    if (threads == 1) {
      makeKeys(0, count, order);
      fillShard(0);
      return;
    }
    const WorkerOrders orders(order, threads);
    detail::WorkerPool pool(threads);
    pool.RunRanges(count,
                   [&](std::size_t begin, std::size_t end, unsigned worker) { makeKeys(begin, end, orders[worker]); });
    pool.Run(ByCity.size(), [&](std::size_t shard, unsigned) { fillShard(shard); });
  }

  /// The group of the city name whose sort key is `cityKey`, or none.
  const std::vector<const CityIndexEntry *> *CitiesNamed(const std::string &cityKey, const KeyOrder &order) {
    std::call_once(ByCityMade, [&] { MakeCitiesByName(order, 1); });
    const EntryGroups &shard = ByCity[std::hash<std::string>{}(cityKey) % ByCity.size()];
    const auto named = shard.find(cityKey);
    return named == shard.end() ? nullptr : &named->second;
  }

  static const std::vector<Candidate> &CandidatesOf(StateCities &state) {
    std::call_once(state.Made, [&] {
      state.Candidates.reserve(state.Entries.size());
      for (const CityIndexEntry *entry : state.Entries)
        state.Candidates.push_back(CandidateOf(entry));
    });
    return state.Candidates;
  }

  static std::vector<std::string> Suggest(StateCities &state, std::string_view city) {
    const std::u32string wanted = NormalizeCityName(city);
    const NameSketch wantedSketch = SketchOf(wanted);
    const std::size_t limit = SimilarityLimit(wanted.size());
    struct Scored {
      std::size_t Distance;
      const CityIndexEntry *Entry;
    };
    // Ascending by distance, ties in key order; at most kMaxSuggestions, names distinct.
    std::vector<Scored> best;
    std::vector<std::size_t> row;
    for (const Candidate &candidate : CandidatesOf(state)) {
      std::size_t bound = limit;
      if (best.size() == kMaxSuggestions) {
        // Only a strictly closer city can still enter a full list.
        if (best.back().Distance == 0)
          break;
        bound = std::min(limit, best.back().Distance - 1);
      }
      // A city whose distance cannot be within the bound is passed over as
      // the full computation would pass it over, only sooner.
      if (EditDistanceLowerBound(wantedSketch, candidate.Sketch) > bound)
        continue;
      const std::size_t distance = EditDistance(wanted, candidate.Name, bound, row);
      if (distance > bound)
        continue;
      const std::string_view name = candidate.Entry->City();
      const auto same =
          std::find_if(best.begin(), best.end(), [&](const Scored &scored) { return scored.Entry->City() == name; });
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
      names.emplace_back(scored.Entry->City());
    return names;
  }

  MissExplanation Explain(const TCityObj &city, const KeyOrder &order) {
    MissExplanation explanation;
    std::string stateKey;
    order.SortKey(Trim(city.StateId), stateKey);
    const auto state = ByState.find(stateKey);
    if (Details != nullptr && Details->HasNonStandardLines(order, CityKey(city.City, city.StateId))) {
      explanation.Reason = MissReason::kOnlyNonStandard;
    } else if (state == ByState.end()) {
      explanation.Reason = MissReason::kUnknownState;
      if (const std::string_view id = StateIdOfName(city.StateId); !id.empty())
        explanation.StateHint = std::string(id) + " is " + TitleCase(UpperWords(city.StateId));
    } else if (!HasControlByte(Trim(city.City))) {
      // A control byte (a NUL, say) is ignored by the key order, so a name
      // that holds one would meet the city without it in other states; as it
      // is, it is no city's name.
      std::string cityKey;
      order.SortKey(Trim(city.City), cityKey);
      if (const std::vector<const CityIndexEntry *> *named = CitiesNamed(cityKey, order)) {
        std::string otherKey;
        for (const CityIndexEntry *entry : *named) {
          const std::string_view other = entry->StateId();
          order.SortKey(Trim(other), otherKey);
          if (otherKey != stateKey && std::find(explanation.OtherStates.begin(), explanation.OtherStates.end(),
                                                other) == explanation.OtherStates.end())
            explanation.OtherStates.emplace_back(other);
        }
        if (!explanation.OtherStates.empty())
          explanation.Reason = MissReason::kNotInThisState;
      }
    }
    // A longer name is no city's; comparing it would only cost time.
    if (state != ByState.end() && Trim(city.City).size() <= kMaxSuggestedNameBytes)
      explanation.Suggestions = Suggest(state->second, city.City);
    return explanation;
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

std::string_view StateIdOfName(std::string_view name) {
  const std::string upper = UpperWords(name);
  for (const StateName &state : kStateNames)
    if (state.Name == upper)
      return state.Id;
  return {};
}

std::string MissReasonDescription(const MissExplanation &explanation) {
  std::string text(MissReasonText(explanation.Reason));
  if (explanation.Reason == MissReason::kNotInThisState)
    text += " (" + Join(explanation.OtherStates, ", ") + ")";
  if (!explanation.StateHint.empty())
    text += "; " + explanation.StateHint;
  return text;
}

std::string DescribeMiss(const MissExplanation &explanation) {
  std::string text = MissReasonDescription(explanation);
  if (!explanation.Suggestions.empty())
    text += "; similar: " + Join(explanation.Suggestions, ", ");
  if (explanation.StyleWouldMatch)
    text += " (--match style would match it)";
  return text;
}

MissExplainer::MissExplainer(const CityIndex &index, const KeyOrder &order, const LoadDetails *details)
    : tables_(std::make_unique<Tables>(index, order, details)) {
  GroupBySortKey(
      index, order, [](const CityIndexEntry &entry) -> std::string_view { return entry.StateId(); },
      [&](std::string &&key) -> std::vector<const CityIndexEntry *> & {
        return tables_->ByState[std::move(key)].Entries;
      });
}

MissExplainer::~MissExplainer() = default;

MissExplanation MissExplainer::Explain(const TCityObj &city) const {
  std::string cacheKey = Tables::CacheKey(city);
  {
    const std::lock_guard<std::mutex> lock(tables_->ExplainedLock);
    if (const auto cached = tables_->Explained.find(cacheKey); cached != tables_->Explained.end())
      return cached->second;
  }
  MissExplanation explanation = tables_->Explain(city, tables_->Order);
  const std::lock_guard<std::mutex> lock(tables_->ExplainedLock);
  // Bounded, so that a long list of distinct misses does not keep them all.
  if (tables_->Explained.size() >= kMaxCachedExplanations)
    tables_->Explained.clear();
  tables_->Explained.emplace(std::move(cacheKey), explanation);
  return explanation;
}

void MissExplainer::PrepareForMisses(const std::vector<TCityObj> &misses, unsigned threads) const {
  if (threads == 0)
    threads = std::max(1u, std::thread::hardware_concurrency());
  std::call_once(tables_->ByCityMade, [&] { tables_->MakeCitiesByName(tables_->Order, threads); });
  // The candidates of the states of the misses not made yet, each state's
  // cut into runs of cities, all runs on all threads.
  std::vector<StateCities *> states;
  std::string stateKey;
  for (const TCityObj &city : misses) {
    tables_->Order.SortKey(Trim(city.StateId), stateKey);
    if (const auto state = tables_->ByState.find(stateKey); state != tables_->ByState.end())
      std::call_once(state->second.Made, [&] {
        state->second.Candidates.resize(state->second.Entries.size());
        states.push_back(&state->second);
      });
  }
  constexpr std::size_t kRun = 2048;
  std::vector<std::pair<StateCities *, std::size_t>> runs;
  for (StateCities *state : states)
    for (std::size_t begin = 0; begin < state->Entries.size(); begin += kRun)
      runs.emplace_back(state, begin);
  const auto makeRun = [&](std::size_t run, unsigned) {
    StateCities &state = *runs[run].first;
    const std::size_t end = std::min(state.Entries.size(), runs[run].second + kRun);
    for (std::size_t i = runs[run].second; i < end; ++i)
      state.Candidates[i] = CandidateOf(state.Entries[i]);
  };
  threads = static_cast<unsigned>(std::clamp<std::size_t>(runs.size(), 1, std::clamp(threads, 1u, 256u)));
  if (threads == 1) {
    for (std::size_t run = 0; run < runs.size(); ++run)
      makeRun(run, 0);
  } else {
    detail::WorkerPool pool(threads);
    pool.Run(runs.size(), makeRun);
  }
}

MissExplanation MissExplainer::Explain(const TCityObj &city, const KeyOrder &order) const {
  return tables_->Explain(city, order);
}

} // namespace zetrovan
