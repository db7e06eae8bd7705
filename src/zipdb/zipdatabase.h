// Loading the zip-code database: grouping by city and averaging each group.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "model/cityobj.h"
#include "textio/fields.h"
#include "textio/linereader.h"
#include "zipdb/keyorder.h"

namespace zetrovan {

/// One city of the index: its key and its averaged record (Zip empty).
struct CityIndexEntry {
  std::string Key;
  TZipObj Record;
};

/// The averaged city records in ascending key order. The index owns them; a
/// deque keeps their addresses stable while entries are appended, so the
/// complete list can refer to them.
using CityIndex = std::deque<CityIndexEntry>;

/// One line of the complete list and the averaged record it shows, owned by
/// the CityIndex that the same load filled.
struct CompleteListItem {
  std::string Line;
  const TZipObj *Record = nullptr;
};

using CompleteList = std::vector<CompleteListItem>;

/// Where the loader reports its progress, in percent (0 to 100).
class ProgressSink {
public:
  virtual ~ProgressSink() = default;
  virtual int Position() const = 0;
  virtual void Advance(int steps) = 0;
};

/// The type a zip code must have to be used.
inline constexpr std::string_view kStandardType = "STANDARD";

/// Splits `line` into `fields` and fills `record` when the line is usable: at
/// least 7 fields, field 6 exactly "STANDARD", city (3) and state (4) not
/// empty, latitude (1) and longitude (2) numbers. A rejected line leaves
/// `record` empty.
bool ParseZipRecord(std::string_view line, FieldList &fields, TZipObj &record);

/// "CITY, ST (lat,long)": city and state texts taken back from the key, the
/// coordinates with 3 decimals in 6 characters each.
std::string CompleteListLine(std::string_view key, const TCityObj &record);

/// Reads `file` to its end and closes it, then appends one averaged record per
/// city group to `index` and its line to `list`, in key order. Lines with keys
/// that compare equal stand in reverse order of reading; a group is a run of
/// byte-identical keys, its City and StateId those of its last line read and
/// its coordinates the plain means over its lines. Unusable lines are skipped
/// silently. Progress goes from the sink's position up to 100 and never back.
/// A read failure throws FileError before anything is appended.
void LoadZipDatabase(LineReader &file, const KeyOrder &order, CityIndex &index, CompleteList &list,
                     ProgressSink &progress);

/// What one city group of a load rests on.
struct CityProvenance {
  std::size_t ZipCount = 0;      ///< The STANDARD lines averaged.
  long double MaxDistanceKm = 0; ///< The largest great-circle distance from one of them to the mean.
};

/// What a load can gather besides the index, for reports on the result. Each
/// part is gathered only when asked for, so a plain load pays nothing.
struct LoadDetails {
  bool WantProvenance = false;
  bool WantNonStandardKeys = false;

  /// With WantProvenance: one per entry the load appends to the index, in
  /// the same order.
  std::vector<CityProvenance> Provenance;

  /// With WantNonStandardKeys: the sort keys (KeyOrder::SortKey) of the city
  /// keys of lines that pass every test but the type one, ascending and
  /// distinct. A key is here whether or not the city also has STANDARD lines.
  std::vector<std::string> NonStandardSortKeys;

  /// Whether a line of another type than STANDARD had a key comparing equal
  /// to `key`.
  bool HasNonStandardLines(const KeyOrder &order, std::string_view key) const;
};

/// LoadZipDatabase that also gathers the parts of `details` asked for. The
/// index, list and progress are exactly those of the plain load.
void LoadZipDatabase(LineReader &file, const KeyOrder &order, CityIndex &index, CompleteList &list,
                     ProgressSink &progress, LoadDetails &details);

} // namespace zetrovan
