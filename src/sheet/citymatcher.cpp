// Matching a city and state: the key lookup, the style step, and the reasons of misses.
#include "sheet/citymatcher.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "model/cityobj.h"
#include "model/text.h"
#include "sheet/styleform.h"
#include "zipdb/workerpool.h"

namespace zetrovan {
namespace {

// Finds the index position of a city's group by key and, in style mode, by a looser form of the
// name, and words the reason when neither gives exactly one group. Match takes the whole path: key
// lookup, then MatchByStyle, then ExplainMiss. MatchMissesByStyle runs the style step alone over a
// list whose key lookups are already done. The lookup tables and the explainer are built on first
// use inside const methods and kept, so the index must stay unchanged while a matcher uses it.
std::string UpperState(std::string_view state) {
  std::string upper(Trim(state));
  for (char &c : upper)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

// Serves both the filling of Styles and the lookup in it, so the letter case and outer blanks of a
// state cannot part the two.
std::string StyleKey(std::string_view state, std::string_view form) {
  std::string key = UpperState(state);
  key += '\n'; // no state id holds one after trimming
  key += form;
  return key;
}

} // namespace

struct CityMatcher::Tables {
  std::unordered_set<std::string> States; // UpperState of every group
  bool CitiesBuilt = false;
  // By the sort key of the trimmed city: the state ids it has, each once.
  std::unordered_map<std::string, std::vector<std::string>> StatesOfCity;
  bool StylesBuilt = false;
  // By StyleKey, in shards by the key's hash, each filled by a thread of its
  // own: the positions of the groups with that form in that state, in index
  // order.
  std::vector<std::unordered_map<std::string, std::vector<std::size_t>>> Styles;

  const std::unordered_map<std::string, std::vector<std::size_t>> &ShardOf(std::size_t hash) const {
    return Styles[hash % Styles.size()];
  }
};

CityMatcher::CityMatcher(const CityIndex &index, const KeyOrder &order, const LoadDetails *details, MatchMode mode)
    : index_(index), order_(order), details_(details), mode_(mode) {}

// Defined here because unique_ptr can delete a Tables only where the type is complete.
CityMatcher::~CityMatcher() = default;

CityMatcher::Tables &CityMatcher::tables() const {
  if (!tables_) {
    tables_ = std::make_unique<Tables>();
    for (const CityIndexEntry &entry : index_)
      tables_->States.insert(UpperState(entry.StateId()));
  }
  return *tables_;
}

bool CityMatcher::HasState(std::string_view state) const { return tables().States.contains(UpperState(state)); }

MissExplanation CityMatcher::ExplainMissFully(std::string_view city, std::string_view state) const {
  if (!explainer_)
    explainer_ = std::make_unique<MissExplainer>(index_, order_, details_);
  TCityObj record;
  record.City = Trim(city);
  record.StateId = Trim(state);
  MissExplanation miss = explainer_->Explain(record);
  // Matching exactly, say where the style step would have found the city.
  if (mode_ == MatchMode::kExact && hintStyle_)
    miss.StyleWouldMatch = MatchByStyle(record.City, record.StateId).Status == MatchStatus::kFoundByStyle;
  return miss;
}

std::vector<MissExplanation> CityMatcher::ExplainMissesFully(const std::vector<TCityObj> &misses,
                                                             unsigned threads) const {
  if (!explainer_)
    explainer_ = std::make_unique<MissExplainer>(index_, order_, details_);
  const bool hint = mode_ == MatchMode::kExact && hintStyle_;
  // Each city spelt byte for byte the same is explained once, and once only
  // while the explanations of earlier calls are kept.
  std::vector<TCityObj> distinct;
  std::vector<std::string> distinctKeys;
  std::vector<const MissExplanation *> known(misses.size(), nullptr);
  std::vector<std::size_t> explanationOf(misses.size());
  std::unordered_map<std::string, std::size_t> seen;
  std::string key;
  for (std::size_t m = 0; m < misses.size(); ++m) {
    TCityObj record;
    record.City = Trim(misses[m].City);
    record.StateId = Trim(misses[m].StateId);
    key = std::to_string(record.City.size()) + ':' + record.City + record.StateId;
    if (const auto kept = explained_.find(key); kept != explained_.end()) {
      known[m] = &kept->second;
      continue;
    }
    const auto [at, added] = seen.emplace(key, distinct.size());
    if (added) {
      distinct.push_back(std::move(record));
      distinctKeys.push_back(key);
    }
    explanationOf[m] = at->second;
  }
  std::vector<MissExplanation> explained(distinct.size());
  if (threads == 0)
    threads = std::max(1u, std::thread::hardware_concurrency());
  // The tables on all threads, rather than each on the first worker that
  // needs it while the others wait.
  if (!distinct.empty()) {
    explainer_->PrepareForMisses(distinct, threads);
    if (hint)
      MakeStyleTables();
  }
  // Matching exactly, say where the style step would have found the city.
  const auto explain = [&](std::size_t d, const KeyOrder &order) {
    explained[d] = explainer_->Explain(distinct[d], order);
    if (hint)
      explained[d].StyleWouldMatch =
          MatchByStyle(distinct[d].City, distinct[d].StateId).Status == MatchStatus::kFoundByStyle;
  };
  // A thread per 64 distinct cities at most: a thread's start costs about
  // what a few explanations do.
  threads = static_cast<unsigned>(std::clamp<std::size_t>(distinct.size() / 64, 1, std::min(threads, 256u)));
  if (threads == 1) {
    for (std::size_t d = 0; d < distinct.size(); ++d)
      explain(d, order_);
  } else {
    const WorkerOrders orders(order_, threads);
    detail::WorkerPool pool(threads);
    pool.Run(distinct.size(), [&](std::size_t d, unsigned worker) { explain(d, orders[worker]); });
  }
  std::vector<MissExplanation> explanations;
  explanations.reserve(misses.size());
  for (std::size_t m = 0; m < misses.size(); ++m)
    explanations.push_back(known[m] != nullptr ? *known[m] : explained[explanationOf[m]]);
  // Bounded, so that a long list of distinct misses does not keep them all.
  if (explained_.size() + distinct.size() > MissExplainer::kMaxCachedExplanations)
    explained_.clear();
  for (std::size_t d = 0; d < distinct.size() && explained_.size() < MissExplainer::kMaxCachedExplanations; ++d)
    explained_.emplace(std::move(distinctKeys[d]), std::move(explained[d]));
  return explanations;
}

std::string CityMatcher::ExplainMiss(std::string_view city, std::string_view state) const {
  return DescribeMiss(ExplainMissFully(city, state));
}

void CityMatcher::MakeStyleTables() const {
  Tables &tables = this->tables();
  if (!tables.StylesBuilt) {
    // The style forms of all groups on all threads, then each shard of the
    // table filled in index order by one thread.
    const unsigned threads = static_cast<unsigned>(
        std::clamp<std::size_t>(index_.size() / 4096, 1, std::max(1u, std::thread::hardware_concurrency())));
    std::vector<std::string> keys(index_.size());
    std::vector<std::size_t> hashes(index_.size());
    const std::hash<std::string> hash;
    tables.Styles.resize(threads);
    const auto form = [&](std::size_t begin, std::size_t end, unsigned) {
      for (std::size_t i = begin; i < end; ++i) {
        keys[i] = StyleKey(index_[i].StateId(), MakeStyleForm(index_[i].City()).Form);
        hashes[i] = hash(keys[i]);
      }
    };
    const auto fill = [&](std::size_t shard, unsigned) {
      auto &styles = tables.Styles[shard];
      for (std::size_t i = 0; i < index_.size(); ++i)
        if (hashes[i] % threads == shard)
          styles[std::move(keys[i])].push_back(i);
    };
    if (threads == 1) {
      form(0, index_.size(), 0);
      fill(0, 0);
    } else {
      detail::WorkerPool pool(threads);
      pool.RunRanges(index_.size(), form);
      pool.Run(threads, fill);
    }
    tables.StylesBuilt = true;
  }
}

CityMatch CityMatcher::MatchByStyle(std::string_view city, std::string_view state) const {
  MakeStyleTables();
  const Tables &tables = *tables_;
  CityMatch match;
  match.Status = MatchStatus::kNotFound;
  const StyleForm typed = MakeStyleForm(Trim(city));
  if (typed.Form.empty())
    return match;
  const std::string key = StyleKey(state, typed.Form);
  const auto &styles = tables.ShardOf(std::hash<std::string>{}(key));
  const auto groups = styles.find(key);
  if (groups == styles.end())
    return match;
  if (groups->second.size() > 1) {
    match.Status = MatchStatus::kAmbiguous;
    std::vector<std::string> names;
    for (const std::size_t position : groups->second)
      names.emplace_back(index_[position].City());
    match.Detail = std::to_string(names.size()) + " cities by style (" + Join(names, ", ") + ")";
    return match;
  }
  match.Status = MatchStatus::kFoundByStyle;
  match.IndexPosition = groups->second.front();
  match.Detail = DescribeStyleMatch(typed, MakeStyleForm(index_[groups->second.front()].City()));
  return match;
}

CityMatch CityMatcher::Match(std::string_view city, std::string_view state) const {
  city = Trim(city);
  state = Trim(state);
  CityMatch match;
  if (city.empty())
    return match; // kEmpty
  if (state.empty()) {
    Tables &tables = this->tables();
    if (!tables.CitiesBuilt) {
      std::string key;
      for (const CityIndexEntry &entry : index_) {
        order_.SortKey(Trim(entry.City()), key);
        std::vector<std::string> &states = tables.StatesOfCity[key];
        if (std::find(states.begin(), states.end(), entry.StateId()) == states.end())
          states.emplace_back(entry.StateId());
      }
      tables.CitiesBuilt = true;
    }
    std::string key;
    order_.SortKey(city, key);
    const auto named = tables.StatesOfCity.find(key);
    match.Status = MatchStatus::kNotFound;
    match.Detail = "no state";
    if (named == tables.StatesOfCity.end())
      return match;
    if (named->second.size() > 1) {
      match.Status = MatchStatus::kAmbiguous;
      match.Detail = "in " + std::to_string(named->second.size()) + " states (" + Join(named->second, ", ") + ")";
      return match;
    }
    match.Detail += " (" + named->second.front() + ")";
    return match;
  }
  match.IndexPosition = FindCityPosition(index_, order_, CityKey(city, state));
  if (match.IndexPosition) {
    match.Status = MatchStatus::kFound;
    return match;
  }
  if (mode_ == MatchMode::kStyle) {
    CityMatch styled = MatchByStyle(city, state);
    if (styled.Status != MatchStatus::kNotFound)
      return styled;
  }
  match.Status = MatchStatus::kNotFound;
  match.Detail = ExplainMiss(city, state);
  return match;
}

std::vector<CityMatch> CityMatcher::MatchAll(const std::vector<std::pair<std::string_view, std::string_view>> &queries,
                                             unsigned threads) const {
  std::vector<CityMatch> matches(queries.size());
  // The keys of the queries with a city and a state, to be looked up.
  std::vector<std::size_t> keyed;
  for (std::size_t q = 0; q < queries.size(); ++q) {
    const std::string_view city = Trim(queries[q].first);
    const std::string_view state = Trim(queries[q].second);
    if (city.empty() || state.empty())
      matches[q] = Match(city, state); // kEmpty, or what the city alone says
    else
      keyed.push_back(q);
  }
  // The sort keys of the index are made once enough lookups are asked for.
  lookupsAsked_ += keyed.size();
  // With the load's sort keys, the table comes once enough are asked for.
  if (!lookup_ || !lookup_->HasSortKeys() || (lookup_->TookSortKeys() && !lookup_->HasTable()))
    lookup_ = std::make_unique<CityLookup>(index_, order_, lookupsAsked_, threads,
                                           details_ != nullptr ? &details_->SortKeys : nullptr);
  if (threads == 0)
    threads = std::max(1u, std::thread::hardware_concurrency());
  const unsigned lookupThreads =
      static_cast<unsigned>(std::clamp<std::size_t>(keyed.size() / 2048, 1, std::min(threads, 256u)));
  if (lookupThreads > 1 && (!lookupPool_ || lookupPool_->size() != lookupThreads)) {
    lookupPool_ = std::make_unique<detail::WorkerPool>(lookupThreads);
    lookupOrders_ = std::make_unique<WorkerOrders>(order_, lookupThreads);
  }
  // The keys taken a few at a time, so that the lookups' fetches from
  // memory overlap.
  const auto find = [&](std::size_t begin, std::size_t end, unsigned worker) {
    const KeyOrder &order = lookupThreads > 1 ? (*lookupOrders_)[worker] : order_;
    constexpr std::size_t kBatch = CityLookup::kBatch;
    std::string scratch;
    std::array<std::string, kBatch> keys;
    std::array<std::string_view, kBatch> views;
    std::array<std::optional<std::size_t>, kBatch> spelt;
    for (std::size_t first = begin; first < end; first += kBatch) {
      const std::size_t count = std::min(kBatch, end - first);
      for (std::size_t k = 0; k < count; ++k) {
        const std::size_t q = keyed[first + k];
        AssignCityKey(keys[k], Trim(queries[q].first), Trim(queries[q].second));
        views[k] = keys[k];
      }
      lookup_->FindSpelt(views.data(), count, spelt.data());
      for (std::size_t k = 0; k < count; ++k)
        matches[keyed[first + k]].IndexPosition = spelt[k] ? spelt[k] : lookup_->Find(keys[k], order, scratch);
    }
  };
  if (lookupThreads == 1)
    find(0, keyed.size(), 0);
  else
    lookupPool_->RunRanges(keyed.size(), find);
  // As Match goes on after the lookup: the style step here, the
  // explanations of what is left on all threads.
  std::vector<TCityObj> misses;
  std::vector<std::size_t> missed;
  for (const std::size_t q : keyed) {
    CityMatch &match = matches[q];
    if (match.IndexPosition) {
      match.Status = MatchStatus::kFound;
      continue;
    }
    if (mode_ == MatchMode::kStyle) {
      CityMatch styled = MatchByStyle(Trim(queries[q].first), Trim(queries[q].second));
      if (styled.Status != MatchStatus::kNotFound) {
        match = std::move(styled);
        continue;
      }
    }
    match.Status = MatchStatus::kNotFound;
    TCityObj &miss = misses.emplace_back();
    miss.City = Trim(queries[q].first);
    miss.StateId = Trim(queries[q].second);
    missed.push_back(q);
  }
  if (misses.empty())
    return matches; // the explainer's tables wait for the first miss
  const std::vector<MissExplanation> explanations = ExplainMissesFully(misses, threads);
  for (std::size_t m = 0; m < missed.size(); ++m)
    matches[missed[m]].Detail = DescribeMiss(explanations[m]);
  return matches;
}

std::vector<StyleMatchNote> MatchMissesByStyle(const CityMatcher &matcher, SelectedList &list,
                                               CityListLookups &lookups) {
  std::vector<StyleMatchNote> notes;
  std::vector<CityNotFound> stillMissing;
  for (CityNotFound &miss : lookups.NotFound) {
    const CityMatch match = matcher.MatchByStyle(miss.Record.City, miss.Record.StateId);
    if (match.Status != MatchStatus::kFoundByStyle) {
      stillMissing.push_back(std::move(miss));
      continue;
    }
    notes.push_back({miss.LineNumber, miss.ListPosition, *match.IndexPosition, match.Detail});
    lookups.IndexPositions[miss.ListPosition] = match.IndexPosition;
  }
  lookups.NotFound = std::move(stillMissing);
  if (notes.empty())
    return notes;
  // The entries keep their texts and get the group's coordinates; the list
  // makes an entry's line only when it is appended, so it is made again.
  SelectedList matched;
  auto note = notes.begin();
  for (std::size_t i = 0; i < list.size(); ++i) {
    TCityObj record = list[i].Record;
    if (note != notes.end() && note->ListPosition == i) {
      const CityIndexEntry &group = matcher.index()[note->IndexPosition];
      record.Lat = group.Lat();
      record.Long = group.Long();
      ++note;
    }
    matched.AddSelectedCity(record);
  }
  list = std::move(matched);
  return notes;
}

} // namespace zetrovan
