// Loading the zip-code database: grouping by city and averaging each group.
#pragma once

#include <utility>

#include "zipdb/cityindex.h"
#include "zipdb/keyorder.h"
#include "zipdb/loaddetails.h"
#include "zipdb/loadoptions.h"
#include "zipdb/progresssink.h"

namespace zetrovan {

class LineReader;

namespace detail {
/// What the last phase of a load makes: the index and the list that shows it.
struct FormattedIndex {
  CityIndex Index;
  CompleteList List; // its entries are the index's
};
} // namespace detail

/// The result of one load: the index, the complete list (whose entries are
/// the index's), the key order that sorted them, and the details asked for.
/// It keeps its parts consistent: they are read through its accessors,
/// released only as a whole where one views another, and it is moved,
/// never copied. Moving it keeps the entries and texts where they are.
class ZipDatabase {
public:
  /// An empty database in `order`.
  explicit ZipDatabase(KeyOrder order) : order_(std::move(order)) {}
  /// A database of `index`, which must be in ascending key order as a load
  /// leaves it, with its complete list formatted from it.
  ZipDatabase(KeyOrder order, CityIndex index, LoadDetails details = {});
  ZipDatabase(const ZipDatabase &) = delete;
  ZipDatabase &operator=(const ZipDatabase &) = delete;
  ZipDatabase(ZipDatabase &&) noexcept = default;
  ZipDatabase &operator=(ZipDatabase &&) noexcept = default;
  ~ZipDatabase() = default;

  const CityIndex &Index() const { return index_; }
  const CompleteList &List() const { return list_; }
  const KeyOrder &Order() const { return order_; }
  const LoadDetails &Details() const { return details_; }

  /// Frees the complete list and the bytes of its lines; the index stays.
  void ReleaseList() { list_ = {}; }
  /// Frees the members of the details (LoadDetails::Members and their starts).
  void ReleaseMembers();
  /// Hands over the details; the database keeps none.
  LoadDetails TakeDetails() { return std::exchange(details_, {}); }
  /// Frees everything but the order: the database is empty.
  void Clear();

private:
  friend ZipDatabase LoadZipDatabase(LineReader &, const KeyOrder &, ProgressSink &, const LoadOptions &);
  ZipDatabase(KeyOrder order, detail::FormattedIndex formatted, LoadDetails details)
      : index_(std::move(formatted.Index)), list_(std::move(formatted.List)), order_(std::move(order)),
        details_(std::move(details)) {}

  CityIndex index_; // before the list, which views its entries
  CompleteList list_;
  KeyOrder order_;
  LoadDetails details_;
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

} // namespace zetrovan
