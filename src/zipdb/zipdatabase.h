// Loading the zip-code database: grouping by city and averaging each group.
#pragma once

#include <cstddef>
#include <span>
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
/// load fills it at once, and moving it keeps the records where they are, so
/// the complete list can refer to them.
using CityIndex = std::vector<CityIndexEntry>;

/// One line of the complete list and the averaged record it shows, owned by
/// the CityIndex that the same load filled; a load's lines view the texts of
/// the ZipDatabase it fills.
struct CompleteListItem {
  std::string_view Line;
  const TZipObj *Record = nullptr;
};

using CompleteList = std::vector<CompleteListItem>;

/// Where the loader reports its progress, in percent.
class ProgressSink {
public:
  virtual ~ProgressSink() = default;
  /// The load has reached `percent` (0 to 100). Calls come with rising
  /// values, only from the thread that called the load; a sink that already
  /// stands higher stays where it is.
  virtual void Report(int percent) = 0;
};

/// The type a zip code must have to be used.
inline constexpr std::string_view kStandardType = "STANDARD";

/// Splits `line` into `fields` and fills `record` when the line is usable: at
/// least 7 fields, field 6 exactly "STANDARD", city (3) and state (4) not
/// empty, latitude (1) and longitude (2) numbers. A rejected line leaves
/// `record` untouched; `fields` holds the split either way.
bool ParseZipRecord(std::string_view line, FieldList &fields, TZipObj &record);

/// "CITY, ST (lat,long)": city and state texts taken back from the key, the
/// coordinates with 3 decimals in 6 characters each.
std::string CompleteListLine(std::string_view key, const TCityObj &record);
/// Appends CompleteListLine(key, record) to `line`.
void AppendCompleteListLine(std::string &line, std::string_view key, const TCityObj &record);

/// The location of one accepted zip-code line.
struct ZipLocation {
  long double Lat = 0;
  long double Long = 0;
};

/// What a load gathers besides the index when asked for it (LoadOptions).
struct LoadDetails {
  /// With WantMembers: the locations of the lines of every index entry, in
  /// the order in which they were summed; entry e has those from
  /// MemberStarts[e] up to MemberStarts[e + 1].
  std::vector<ZipLocation> Members;
  std::vector<std::size_t> MemberStarts;

  /// With WantNonStandardKeys: the sort keys (KeyOrder::SortKey) of the city
  /// keys of lines that pass every test but the type one, ascending and
  /// distinct. A key is here whether or not the city also has STANDARD lines.
  std::vector<std::string> NonStandardSortKeys;

  /// The lines averaged into index entry `entry`; empty without WantMembers.
  std::span<const ZipLocation> MembersOf(std::size_t entry) const;

  /// Whether a line of another type than STANDARD had a key comparing equal
  /// to `key`.
  bool HasNonStandardLines(const KeyOrder &order, std::string_view key) const;
};

/// How a load runs and what it gathers.
struct LoadOptions {
  /// Threads that read, parse, order and format; 0 for the machine's
  /// hardware concurrency, more than 256 count as 256. 1 does everything on
  /// the calling thread. The result is the same for every count.
  unsigned Threads = 0;
  /// The bytes a thread reads and parses at a time (at least 64 where the
  /// file is read at offsets); 0 for the default. A line is never cut
  /// between chunks, whatever their size; small sizes are for tests.
  std::size_t ChunkBytes = 0;
  /// Gather LoadDetails::Members.
  bool WantMembers = false;
  /// Gather LoadDetails::NonStandardSortKeys.
  bool WantNonStandardKeys = false;
};

/// The result of one load: the index, the complete list (whose records are
/// the index's), the key order that sorted them, and the details asked for.
/// Moving it keeps the records and texts where they are, so the list's
/// references and the views of its lines stay valid.
struct ZipDatabase {
  explicit ZipDatabase(KeyOrder order) : Order(std::move(order)) {}

  CityIndex Index;
  CompleteList List;
  KeyOrder Order;
  LoadDetails Details;
  /// The bytes of the list's lines.
  std::vector<std::vector<char>> ListBytes;
};

/// Reads `file` to its end and closes it; returns one averaged record per
/// city group in key order, in the index and in the complete list, and a
/// copy of `order`. Lines with keys that compare equal stand in reverse order
/// of reading; a group is a run of byte-identical keys, its City and StateId
/// those of its last line read and its coordinates the plain means over its
/// lines, summed from +0 in that order. Unusable lines, lines over
/// kMaxLineBytes among them, are skipped silently. Progress goes to
/// `progress` as Report(i * 100 / n) for the steps i = 0 to n of the walk
/// over the n ordered lines, each value once; nothing when no line is
/// accepted. A read failure throws FileError.
ZipDatabase LoadZipDatabase(LineReader &file, const KeyOrder &order, ProgressSink &progress,
                            const LoadOptions &options = {});

/// Lets the heaps of the load's workers grow in large steps (64 MiB of
/// address space, touched only as used) instead of a page or so at a time:
/// each step changes the process's memory map, which stops the page faults
/// of every other thread meanwhile; and has blocks of up to 512 MiB come
/// from the heaps rather than from maps of their own, so that memory one
/// phase of a load frees is reused by the next instead of being faulted in
/// afresh. Changes nothing a program sees but its speed and when freed
/// memory goes back to the system; call it once, early in main(), in
/// programs that load databases.
void PrepareAllocatorForLoading();

} // namespace zetrovan
