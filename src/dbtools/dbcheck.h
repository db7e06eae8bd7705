// The health check of a zip-code database: what its lines give and which points look wrong.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dbtools/linecheck.h"
#include "textio/linereader.h"
#include "zipdb/cityindex.h"
#include "zipdb/keyorder.h"
#include "zipdb/loaddetails.h"
#include "zipdb/loadoptions.h"
#include "zipdb/progresssink.h"
#include "zipdb/zipdatabase.h"

namespace zetrovan {

/// How many zip codes on one identical point make it a stand-in.
inline constexpr std::size_t kDefaultSharedPointZips = 10;
/// How far from its city's mean a zip code may lie, in km, before it is an outlier.
inline constexpr long double kDefaultOutlierKm = 50;
/// Coordinates written with fewer decimals than this are suspect (0.01° is about 1 km).
inline constexpr int kMinimumDecimals = 2;

struct CheckOptions {
  std::size_t SharedPointZips = kDefaultSharedPointZips; ///< At least 1.
  long double OutlierKm = kDefaultOutlierKm;
  /// Where the check reports how far its work after the load has come, if anywhere.
  ProgressSink *Progress = nullptr;
  /// Threads for the work after the load; 0 for the machine's hardware concurrency.
  unsigned Threads = 0;
};

/// What makes a point suspicious, in the order of the reports.
enum class FindingKind {
  kImpossible, ///< A latitude beyond ±90°, a longitude beyond ±180°, or one that is not finite.
  kAtZeroZero, ///< Exactly 0,0: the mark of a location nobody filled in.
  kWrongSignLongitude,
  kOutsideStateBox,
  kSharedPoint,
  kFarFromCityMean,
  kFewDecimals,
};

inline constexpr std::array kFindingKinds = {FindingKind::kImpossible,         FindingKind::kAtZeroZero,
                                             FindingKind::kWrongSignLongitude, FindingKind::kOutsideStateBox,
                                             FindingKind::kSharedPoint,        FindingKind::kFarFromCityMean,
                                             FindingKind::kFewDecimals};

/// "impossible coordinate", "at 0,0", "wrong-sign longitude", "outside state
/// box", "shared point", "far from city mean", "few decimals".
std::string_view FindingName(FindingKind kind);

/// One suspicious accepted line.
struct Finding {
  std::size_t Line = 0; ///< Counted from 1.
  FindingKind Kind = FindingKind::kWrongSignLongitude;
  std::string Zip, City, StateId;
  double Lat = 0, Long = 0;
  std::size_t SharedZips = 0; ///< kSharedPoint: the zip codes on this point.
  double DistanceKm = 0;      ///< kFarFromCityMean: from the mean of its city; NaN when it has none.
  int Decimals = 0;           ///< kFewDecimals: the fewer of the two coordinates'.

  bool operator==(const Finding &) const = default;
};

/// The counts of one database.
struct DatabaseCheck {
  std::size_t Lines = 0;
  std::size_t Accepted = 0;
  std::array<std::size_t, kRejections.size()> Rejected{}; ///< In the order of kRejections.
  std::size_t Cities = 0;                                 ///< The entries of the index.
  std::size_t States = 0;                                 ///< Distinct StateId texts of accepted lines.
  std::array<std::size_t, kFindingKinds.size()> FindingCounts{};
  /// Whether the file writes its coordinates without trailing zeros (40.7
  /// for 40.700): no decimal part of any accepted line ends in 0. Such a
  /// file's short coordinates say nothing about its precision.
  bool TrimsZeros = false;

  std::size_t RejectedLines() const;
  std::size_t Findings() const;

  bool operator==(const DatabaseCheck &) const = default;
};

/// The health check of a database, made in the pass of its load: the
/// load's workers show it each chunk of the text (ChunkObserver), and it
/// judges the lines there on the same workers; once the load is done, it
/// finds the shared points and the far zip codes on all threads.
///
/// What it finds: each accepted line belongs to the entry the loader put it
/// in (with several entries of one key, the one of its run); its distance
/// is taken from that entry's mean. A point is checked at double precision,
/// which keeps apart every two coordinates written with up to 15
/// significant digits; +0 and -0 are one point. An impossible or 0,0 point
/// gets that finding instead of the box's. A longitude has the wrong sign
/// when the point lies outside its state's boxes and would lie inside one
/// with the longitude negated, or, for a state without a box, when it is
/// above 0; such a point is not also outside its box. Too few decimals are a
/// finding only in a file that keeps its trailing zeros. Findings come by
/// line and then in the order of kFindingKinds.
class DatabaseChecker final : public ChunkObserver {
public:
  explicit DatabaseChecker(const CheckOptions &options);
  ~DatabaseChecker() override;
  DatabaseChecker(const DatabaseChecker &) = delete;
  DatabaseChecker &operator=(const DatabaseChecker &) = delete;

  /// Has a load with `load` show this check its text and gather the lines
  /// of each entry (LoadOptions::Observer, WantMemberLines).
  void Attach(LoadOptions &load);

  void Start(unsigned workers) override;
  void Chunk(const ObservedChunk &chunk, unsigned worker) override;

  /// The counts, once the load made with Attach's options has returned
  /// `loaded`, whose details the check takes; its index must stay as it is
  /// until the findings are reported. Throws std::logic_error when
  /// `loaded` is not that load's.
  DatabaseCheck Count(ZipDatabase &loaded);

  /// Every finding, after Count: format(finding, text) appends a finding's
  /// report to `text`, on several threads at once, each with a text of its
  /// own; write(text) gets the texts in the order of the findings, on the
  /// calling thread.
  void Report(const std::function<void(const Finding &, std::string &)> &format,
              const std::function<void(std::string_view)> &write);

  /// Every finding in order, after Count, one at a time on the calling thread.
  void ForEachFinding(const std::function<void(const Finding &)> &found);

private:
  struct State;
  std::unique_ptr<State> state_;
};

/// Loads `file` in `order` with `load` and checks it in the same pass:
/// `counted` gets the counts, then `found` every finding in order. Read
/// failures throw FileError.
DatabaseCheck CheckDatabase(LineReader &file, const KeyOrder &order, const CheckOptions &options, LoadOptions load,
                            const std::function<void(const DatabaseCheck &)> &counted,
                            const std::function<void(const Finding &)> &found);

/// The zip codes of `members` farther than `km` from `mean` (a NaN distance counts).
std::size_t CountOutliers(std::span<const ZipLocation> members, ZipLocation mean, long double km);

} // namespace zetrovan
