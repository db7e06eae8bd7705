// Why a city of a list is not in the city index, and which cities of its state come close.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/cityobj.h"
#include "zipdb/cityindex.h"
#include "zipdb/keyorder.h"
#include "zipdb/loaddetails.h"

namespace zetrovan {

/// Why a city was not found, in the order in which they are decided.
enum class MissReason {
  kOnlyNonStandard, ///< The database has lines for it, none of type STANDARD.
  kUnknownState,    ///< No city of the index has that state id.
  kNotInThisState,  ///< The city is in the index under other state ids.
  kUnknownCity,     ///< None of the above.
};

/// "only non-standard zip codes", "unknown state", "not in this state", "unknown city".
std::string_view MissReasonText(MissReason reason);

struct MissExplanation {
  MissReason Reason = MissReason::kUnknownCity;
  /// With kNotInThisState: the state ids the city has, as the index spells
  /// them, in key order and each once.
  std::vector<std::string> OtherStates;
  /// Up to three cities of the same state, as the index spells them, most
  /// similar first (see NormalizeCityName, EditDistance, SimilarityLimit);
  /// equally similar ones in key order. None for a city whose name is longer
  /// than MissExplainer::kMaxSuggestedNameBytes. Never applied to the list.
  std::vector<std::string> Suggestions;
};

/// Explains the misses of city lookups in one index. Comparisons of cities
/// and state ids follow the key order, as the lookup does.
class MissExplainer {
public:
  static constexpr std::size_t kMaxSuggestions = 3;
  /// The longest name, in bytes without the blanks at either end, for which
  /// similar cities are looked for; no city name is nearly that long.
  static constexpr std::size_t kMaxSuggestedNameBytes = 64;

  /// Indexes the cities by state and by name. `details`, when given, must
  /// hold the non-standard keys of the load that filled `index`; without it
  /// no miss gets kOnlyNonStandard. Both must outlive the explainer.
  MissExplainer(const CityIndex &index, const KeyOrder &order, const LoadDetails *details = nullptr);
  ~MissExplainer();
  MissExplainer(const MissExplainer &) = delete;
  MissExplainer &operator=(const MissExplainer &) = delete;

  /// Why `city` (its City and StateId) is not in the index. Meant for cities
  /// the lookup did not find; for one it finds, the answer is kUnknownCity or
  /// kOnlyNonStandard with the city itself among the suggestions. Fills a
  /// cache: a city asked for again, spelt byte for byte the same, gets the
  /// stored explanation, so the cache grows with the distinct cities asked
  /// for. Uses the explainer's key order, so it is not safe to call from
  /// several threads at once.
  MissExplanation Explain(const TCityObj &city) const;

  /// The same explanation as Explain(city), without the cache, comparing
  /// with `order` (a clone of the explainer's, KeyOrder::Clone): safe to
  /// call from several threads at once, each with an order of its own.
  /// The tables of a state are made by the first call that needs them.
  MissExplanation Explain(const TCityObj &city, const KeyOrder &order) const;

private:
  struct Tables;
  std::unique_ptr<Tables> tables_;
};

} // namespace zetrovan
