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
  /// With kUnknownState, when the state was written as a name: its id and
  /// the name, as in "TX is Texas".
  std::string StateHint;
  /// Set by a caller that matches exactly when matching by style
  /// (CityMatcher) would find one group.
  bool StyleWouldMatch = false;
};

/// The reason of a miss as the reports write it: the reason's text, for a
/// city found in other states those states, as in "not in this state (TX,
/// OK)", and the state hint: "unknown state; TX is Texas".
std::string MissReasonDescription(const MissExplanation &explanation);

/// The whole explanation in one line, as messages give it: the reason's
/// description, "; similar: " and the suggestions, then " (--match style
/// would match it)" where that is so.
std::string DescribeMiss(const MissExplanation &explanation);

/// The state id of a U.S. state, district or territory written out as a
/// name ("Texas", "new york", "District of Columbia"; ASCII case and extra
/// blanks ignored), or "" for any other text.
std::string_view StateIdOfName(std::string_view name);

/// Explains the misses of city lookups in one index. Comparisons of cities
/// and state ids follow the key order, as the lookup does.
class MissExplainer {
public:
  static constexpr std::size_t kMaxSuggestions = 3;
  /// The longest name, in bytes without the blanks at either end, for which
  /// similar cities are looked for; no city name is nearly that long.
  static constexpr std::size_t kMaxSuggestedNameBytes = 64;
  /// The explanations kept for cities asked for again; the cache starts
  /// afresh when full.
  static constexpr std::size_t kMaxCachedExplanations = std::size_t{1} << 16;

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
  /// stored explanation while it is in the cache (kMaxCachedExplanations).
  /// Uses the explainer's key order, so it is not safe to call from several
  /// threads at once.
  MissExplanation Explain(const TCityObj &city) const;

  /// The same explanation as Explain(city), without the cache, comparing
  /// with `order` (a clone of the explainer's, KeyOrder::Clone): safe to
  /// call from several threads at once, each with an order of its own.
  /// The tables of a state are made by the first call that needs them.
  MissExplanation Explain(const TCityObj &city, const KeyOrder &order) const;

  /// Makes the tables that explanations of `misses` need (by city name, and
  /// the candidates of their states), on up to `threads` threads (0: one a
  /// core), those not made yet; otherwise the first explanation that needs
  /// one makes it on its own thread. Changes no explanation. Not safe to
  /// call while another thread explains.
  void PrepareForMisses(const std::vector<TCityObj> &misses, unsigned threads) const;

private:
  struct Tables;
  std::unique_ptr<Tables> tables_;
};

} // namespace zetrovan
