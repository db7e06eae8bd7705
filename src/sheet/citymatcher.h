// Finding the city group of a city and state as a list writes them: exactly, or by style on request.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "selection/citylist.h"
#include "selection/misses.h"
#include "selection/selectedlist.h"
#include "zipdb/cityindex.h"
#include "zipdb/keyorder.h"
#include "zipdb/loaddetails.h"

namespace zetrovan {
namespace detail {
class WorkerPool;
}

enum class MatchMode {
  kExact, ///< The key lookup of the city list, and nothing else.
  kStyle, ///< When that misses, the style form (MakeStyleForm) of one group alone.
};

enum class MatchStatus { kFound, kFoundByStyle, kNotFound, kAmbiguous, kEmpty };

/// What the matcher says about one city and state.
struct CityMatch {
  MatchStatus Status = MatchStatus::kEmpty;
  /// With kFound and kFoundByStyle: the group's position in the index.
  std::optional<std::size_t> IndexPosition;
  /// With kFoundByStyle: the rules that matched (DescribeStyleMatch). With
  /// kNotFound: the reason and similar cities, as in "unknown city; similar:
  /// BURLINGTON". With kAmbiguous: why, as in "in 3 states (IL, MA, MO)" or
  /// "2 cities by style (LA PORTE, LAPORTE)".
  std::string Detail;
};

/// Matches cities against one index. The index, order and details must
/// outlive the matcher; not safe to use from several threads at once.
class CityMatcher {
public:
  /// `details`, when given, lets the reasons of misses tell cities of
  /// non-standard zip codes only (see MissExplainer).
  CityMatcher(const CityIndex &index, const KeyOrder &order, const LoadDetails *details, MatchMode mode);
  ~CityMatcher();
  CityMatcher(const CityMatcher &) = delete;
  CityMatcher &operator=(const CityMatcher &) = delete;

  /// The group of `city` in `state`, both trimmed first. A blank city is
  /// kEmpty. A blank state is kAmbiguous when the city is in several states
  /// and kNotFound ("no state", with the one state it is in) otherwise; no
  /// state is ever guessed. Otherwise the key lookup that city lists use;
  /// when it misses and the mode is kStyle, the one group of the state with
  /// the same style form (kFoundByStyle), kAmbiguous when several groups have
  /// it. Every other miss is kNotFound with the MissExplainer's reason and
  /// suggestions, which are never applied.
  CityMatch Match(std::string_view city, std::string_view state) const;

  /// Match of each (city, state) of `queries`, in their order: the same
  /// matches, with the lookups made by sort key and the misses explained on
  /// `threads` threads (0: the machine's hardware concurrency).
  std::vector<CityMatch> MatchAll(const std::vector<std::pair<std::string_view, std::string_view>> &queries,
                                  unsigned threads) const;

  /// The style step alone, for a city and state that the key lookup missed:
  /// kFoundByStyle, kAmbiguous, or kNotFound with an empty Detail. Safe on
  /// several threads at once after MakeStyleTables.
  CityMatch MatchByStyle(std::string_view city, std::string_view state) const;

  /// Makes the tables of the style step (on all threads), which otherwise
  /// the first MatchByStyle makes.
  void MakeStyleTables() const;

  /// Whether some group of the index has state id `state` (trimmed; letter
  /// case ignored).
  bool HasState(std::string_view state) const;

  /// Matching exactly, whether a miss says that the style step would find
  /// one group (MissExplanation::StyleWouldMatch); off until set, as only
  /// the companion can be asked to match by style.
  void SetHintStyleMatches(bool hint) { hintStyle_ = hint; }

  /// Why the key lookup misses `city` in `state` (MissExplainer), with
  /// StyleWouldMatch where SetHintStyleMatches asks for it.
  MissExplanation ExplainMissFully(std::string_view city, std::string_view state) const;

  /// ExplainMissFully of each city (City and StateId) of `misses`, in their
  /// order, the distinct ones explained on `threads` threads (0: the
  /// machine's hardware concurrency), each with a clone of the order. Up to
  /// MissExplainer::kMaxCachedExplanations explanations are kept for the
  /// next calls.
  std::vector<MissExplanation> ExplainMissesFully(const std::vector<TCityObj> &misses, unsigned threads) const;

  /// ExplainMissFully in one line (DescribeMiss): "unknown city; similar: A, B".
  std::string ExplainMiss(std::string_view city, std::string_view state) const;

  const CityIndex &index() const { return index_; }
  const LoadDetails *details() const { return details_; }

private:
  struct Tables;
  Tables &tables() const;

  const CityIndex &index_;
  const KeyOrder &order_;
  const LoadDetails *details_;
  MatchMode mode_;
  bool hintStyle_ = false;
  mutable std::unique_ptr<Tables> tables_;
  mutable std::unique_ptr<MissExplainer> explainer_;
  mutable std::unique_ptr<CityLookup> lookup_; // made by MatchAll
  // MatchAll's workers and their orders, kept from one call to the next.
  mutable std::unique_ptr<detail::WorkerPool> lookupPool_;
  mutable std::unique_ptr<WorkerOrders> lookupOrders_;
  // The explanations of ExplainMissesFully, by the city's length, city and state.
  mutable std::unordered_map<std::string, MissExplanation> explained_;
  mutable std::size_t lookupsAsked_ = 0;
};

/// A city of a list matched by style after the key lookup missed it.
struct StyleMatchNote {
  std::size_t LineNumber;
  std::size_t ListPosition;
  std::size_t IndexPosition;
  std::string Rules; ///< DescribeStyleMatch.
};

/// Looks the misses of a city list (ReadCityList) up by style: each that the
/// style step finds gets the group's coordinates in `list`, its position in
/// `lookups.IndexPositions`, and leaves `lookups.NotFound`. Returns those
/// found, in list order.
std::vector<StyleMatchNote> MatchMissesByStyle(const CityMatcher &matcher, SelectedList &list,
                                               CityListLookups &lookups);

} // namespace zetrovan
