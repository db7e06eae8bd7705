// The phases of a load, in order: each takes what the phases before it made and returns what it makes.
//
// docs/loader.md has the table of the phases, the words they use and where
// the rules of exactness are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zipdb/interning.h"
#include "zipdb/keyorder.h"
#include "zipdb/lineacceptance.h"
#include "zipdb/loaddetails.h"
#include "zipdb/loadoptions.h"
#include "zipdb/namekeys.h"
#include "zipdb/progresssink.h"
#include "zipdb/rawarray.h"
#include "zipdb/recordstore.h"
#include "zipdb/workerpool.h"
#include "zipdb/zipdatabase.h"

namespace zetrovan {
class LineReader;
}

namespace zetrovan::detail {

/// The most threads a load runs on: far more than the cores of machines it
/// meets, and few enough for the ranking's 16-bit bucket numbers (ranking.cpp
/// asserts it).
inline constexpr unsigned kMaxThreads = 256;

/// The workers of a load with `options`: its Threads, the machine's
/// hardware concurrency for 0, at most kMaxThreads.
unsigned LoadThreads(const LoadOptions &options);

/// One KeyOrder for each worker of `pool`, clones of `order`.
std::vector<KeyOrder> OrdersForWorkers(const WorkerPool &pool, const KeyOrder &order);

/// Hands the memory that the phases before freed back to the system: the
/// workers' allocations stay in per-thread heaps otherwise, and would count
/// on top of what the next phase allocates. One worker allocates from the
/// one heap, where the next phase reuses what was freed: trimming it would
/// only have that phase fault the same pages in again.
void ReturnFreeMemory(const WorkerPool &pool);

// --- Reading, and parsing the chunks read (reading.cpp, lineacceptance.cpp)

/// A run of records of one chunk, whose name ids are those of one worker.
struct ChunkSpan {
  std::size_t Begin;
  std::size_t End;
  unsigned Worker;
};

/// What reading leaves: the accepted lines in reading order, each with the
/// name id that its worker's parser gave it, and the parsers with their names.
struct ReadLines {
  RecordStore Records;
  std::vector<ZipLocation> Irregular;                             // the locations of kIrregular records
  std::vector<ChunkSpan> Spans;                                   // in order, all records covered
  std::vector<ChunkParser> Parsers;                               // by worker
  std::vector<std::pair<unsigned, std::uint32_t>> OtherTypeNames; // (worker, id in its OtherNames)

  /// Fills Records and Irregular beside the phases that need neither,
  /// once reading is done; their sizes are set before. It takes the parts
  /// of CopyParts one after another.
  BackgroundTask Copy;
  std::shared_ptr<SharedParts> CopyParts;

  /// Waits until the records and irregular locations are filled, the
  /// workers of `pool` taking the parts of the copy still left.
  void AwaitRecords(WorkerPool &pool) {
    if (CopyParts != nullptr)
      pool.Run(pool.size(), [&](std::size_t, unsigned) { CopyParts->Take(); });
    Copy.Wait();
    CopyParts.reset();
  }
  /// Frees the records and irregular locations, once the walk is done with them.
  void ReleaseRecords() {
    Copy.Wait();
    Records.Release();
    Irregular = {};
  }
};

/// Reads `file` to its end, in pieces at offsets where it allows that and in
/// batches from the front otherwise, and parses what is read on all workers.
/// The records of pieces may still be copying: AwaitRecords before reading
/// them.
ReadLines ReadAcceptedLines(LineReader &file, WorkerPool &pool, const LoadOptions &options);

// --- Joining the workers' names (interning.cpp)

/// Records [Begin, End) hold name ids of one worker's set, whose names
/// follow Offset others among the joined names.
struct NameSpan {
  std::size_t Begin;
  std::size_t End;
  std::uint32_t Offset;
};

/// One name id space for all workers: each worker's names follow those of
/// the workers before. A name that several workers met has an id from each,
/// all with the one key. The records keep their workers' ids, and the spans
/// say whose they are.
struct NamedLines {
  JoinedTexts Names; // City NUL StateId by joined name id
  std::vector<NameSpan> Spans;
};

/// Takes the parsers' names, each parser's listed on a worker; `read` keeps
/// its records.
NamedLines JoinNames(WorkerPool &pool, ReadLines &read);

/// The accepted lines in reading order, as the phases after reading see them.
struct AcceptedLines {
  const ZipRecord *Records = nullptr;
  std::size_t Count = 0;
  const std::vector<ZipLocation> *Irregular = nullptr;  // the locations of kIrregular records
  const std::vector<std::string_view> *Names = nullptr; // City NUL StateId by joined name id
  const std::vector<NameSpan> *Spans = nullptr;         // in order, all records covered

  static AcceptedLines Of(ReadLines &read, const NamedLines &named) {
    return {read.Records.data(), read.Records.size(), &read.Irregular, &named.Names.Texts, &named.Spans};
  }
};

/// The sort keys of the city keys of the lines of other types than
/// STANDARD, ascending and distinct (sortkeys.cpp).
std::vector<std::string> NonStandardSortKeys(WorkerPool &pool, std::vector<KeyOrder> &orders, ReadLines &read);

/// Of those, the sort keys of the lines whose names no entry of `index` has
/// byte for byte, once the index is made (sortkeys.cpp). A key that no entry
/// compares equal to is among them exactly when it is among all: the key of
/// an entry's name compares equal to the entry's.
std::vector<std::string> NonStandardSortKeysOutsideIndex(WorkerPool &pool, std::vector<KeyOrder> &orders,
                                                         ReadLines &read, const CityIndex &index);

// --- Naming keys: KeysOfNames (namekeys.h)

// --- Ranking the keys (ranking.cpp)

/// Each name's rank: the rank of its key's ICU sort key among the sort keys
/// of all keys, equal sort keys sharing one.
struct KeyRanks {
  RawArray<std::uint32_t> NameRank;
  std::uint32_t Ranks = 0;
  /// By rank, 1 where several keys share it (case variants) and 0 where it
  /// has one; empty where no rank is shared.
  RawArray<std::uint8_t> Shared;
};

/// The sort keys of the keys, by key number, as the ranking made them.
struct KeySortKeys {
  std::vector<std::string_view> ByKey;
  std::vector<std::string> Bytes; // where they are
};

/// With `kept`, the sort keys are left there instead of being freed.
KeyRanks RankKeys(WorkerPool &pool, std::vector<KeyOrder> &orders, const NameKeys &keys, KeySortKeys *kept = nullptr);

/// Sorts `texts` (compared bytewise) and gives each its rank: equal texts
/// share one. Returns the number of ranks.
std::uint32_t RankTexts(WorkerPool &pool, const std::vector<std::string_view> &texts, std::vector<std::uint32_t> &rank);

// --- Ordering the lines (ordering.cpp)

/// The accepted lines in the order in which the walk takes them: by rank,
/// and within a rank in reverse reading order; each record with its
/// joined name id.
struct LineOrder {
  RawArray<ZipRecord> Walk;
  RawArray<std::size_t> RankStart; // by rank and one more: its first line in the walk
  std::uint32_t Ranks = 0;
  RawArray<std::uint8_t> Shared; // KeyRanks::Shared

  std::size_t size() const { return Walk.size(); }
};

/// Copies the records of `lines` into walking order, and with `members`
/// whose MemberLines are sized for the lines, each line's number there in
/// the same order. The pages of read's records go back to the system as
/// they are copied, and the records are freed (their irregular locations
/// are kept).
LineOrder OrderLines(WorkerPool &pool, ReadLines &read, const AcceptedLines &lines, KeyRanks ranks,
                     LoadDetails *members);

// --- Walking the groups (walking.cpp)

/// The sink's reports of the walk: i * 100 / count at every step i where that
/// value changes, up to step count.
class WalkProgress {
public:
  WalkProgress(ProgressSink &sink, std::size_t count) : sink_(sink), count_(count) {}

  /// Reports every step up to `done`.
  void ReachStep(std::size_t done);
  /// Reports the last step, which finishes the last group.
  void Finish() { ReachStep(count_); }

private:
  ProgressSink &sink_;
  std::size_t count_;
  std::size_t next_ = 0;
};

/// A run of byte-identical keys in the walk, and the mean of its lines: 48
/// bytes. Lines are counted in 32 bits, as the runs' ends number them.
struct Group {
  std::uint32_t Key;
  std::uint32_t Name;  // of its first line, the last one read
  std::uint32_t Start; // in the walk
  std::uint32_t Count;
  long double Lat;
  long double Long;
};

/// The groups of one unit in key order. A deque grows a block at a time:
/// no room is left unused and no group is copied as it grows, which a
/// vector's doubling would cost on a file of a city a line.
using UnitGroups = std::deque<Group>;

/// The groups in key order, in units of whole ranks.
struct WalkedGroups {
  std::vector<UnitGroups> Units;
  std::size_t Lines = 0;
};

/// Walks the lines in their order, on units of whole ranks at once; fills
/// the members' locations of `members`, when sized for the lines, and
/// reports from the calling thread. Frees `order` and `keys`.
/// With `spreads`, the spread of each group's lines around its mean, the
/// outliers counted beyond `outlierKm`, in the order of the groups the walk
/// gives, as each group ends.
WalkedGroups WalkGroups(WorkerPool &pool, const AcceptedLines &lines, LineOrder order, NameKeys keys,
                        LoadDetails *members, WalkProgress &progress, std::vector<GroupSpread> *spreads = nullptr,
                        long double outlierKm = 0);

/// The sort keys of the index entries that `walked` will be formatted into,
/// in index order: each group's key's (ranking.cpp).
IndexSortKeys SortKeysOfGroups(WorkerPool &pool, const WalkedGroups &walked, const KeySortKeys &keys);

// --- Formatting the index and the list (formatting.cpp)

/// One index entry and complete-list line per group (no lines without
/// `wantList`), and the members' starts in `members` when given; each
/// unit's groups are freed once formatted.
FormattedIndex FormatIndex(WorkerPool &pool, WalkedGroups walked, const std::vector<std::string_view> &names,
                           LoadDetails *members, bool handBack = true, bool wantList = true);

} // namespace zetrovan::detail
