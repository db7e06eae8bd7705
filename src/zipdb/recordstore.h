// The accepted lines of a load in one block, in reading order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <sys/mman.h>

#include "zipdb/lineacceptance.h"

namespace zetrovan::detail {

/// Records gathered by one worker at a time, in pages of their own that go
/// back to the system as soon as they are released: a reader's records
/// until they are copied into the store. Pages never written cost nothing,
/// so the first reservation may be generous; it grows by moving its pages.
class MappedRecords {
public:
  MappedRecords() = default;
  MappedRecords(const MappedRecords &) = delete;
  MappedRecords &operator=(const MappedRecords &) = delete;
  MappedRecords(MappedRecords &&other) noexcept { *this = std::move(other); }
  MappedRecords &operator=(MappedRecords &&other) noexcept {
    if (this != &other) {
      Release();
      records_ = std::exchange(other.records_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  ~MappedRecords() { Release(); }

  /// Room for `count` records in all.
  void Reserve(std::size_t count) {
    if (count <= capacity_)
      return;
    const std::size_t bytes = PageBytes(count);
    void *at = records_ == nullptr
                   ? ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                   : ::mremap(records_, PageBytes(capacity_), bytes, MREMAP_MAYMOVE);
    if (at == MAP_FAILED)
      throw std::bad_alloc();
    records_ = static_cast<ZipRecord *>(at);
    capacity_ = bytes / sizeof(ZipRecord);
  }
  /// Room for `count` more records at the end; returns where they go.
  ZipRecord *Extend(std::size_t count) {
    if (size_ + count > capacity_)
      Reserve(std::max(size_ + count, capacity_ * 2));
    ZipRecord *at = records_ + size_;
    size_ += count;
    return at;
  }
  ZipRecord *data() { return records_; }
  const ZipRecord *data() const { return records_; }
  std::size_t size() const { return size_; }
  /// Keeps the first `count` records (at most the capacity): those after
  /// the size are left as the pages have them, zeros where never written.
  void Resize(std::size_t count) {
    Reserve(count);
    size_ = count;
  }

  /// Gives the pages that lie wholly within records [begin, end) back to
  /// the system: they read as zeros after.
  void Discard(std::size_t begin, std::size_t end) {
    const auto from = RoundUp(reinterpret_cast<std::uintptr_t>(records_ + begin), kPageBytes);
    const auto to = reinterpret_cast<std::uintptr_t>(records_ + end) & ~(kPageBytes - 1);
    if (from < to)
      ::madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED);
  }
  void Release() {
    if (records_ != nullptr)
      ::munmap(records_, PageBytes(capacity_));
    records_ = nullptr;
    size_ = capacity_ = 0;
  }

  /// Records a page holds: Discard frees whole pages of ranges cut at
  /// multiples of it.
  static constexpr std::size_t kPageRecords = 4096 / sizeof(ZipRecord);

private:
  static constexpr std::uintptr_t kPageBytes = 4096;
  static std::uintptr_t RoundUp(std::uintptr_t at, std::uintptr_t step) { return (at + step - 1) & ~(step - 1); }
  static std::size_t PageBytes(std::size_t count) {
    return static_cast<std::size_t>(RoundUp(std::max<std::size_t>(count, 1) * sizeof(ZipRecord), kPageBytes));
  }

  ZipRecord *records_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

/// The accepted lines of all chunks, in reading order.
class RecordStore {
public:
  void Reserve(std::size_t count) {
    if (count <= capacity_)
      return;
    // Not initialised: every record used is written, and pages never
    // touched cost nothing.
    auto bigger = std::make_unique_for_overwrite<ZipRecord[]>(count);
    if (size_ > 0)
      std::memcpy(bigger.get(), records_.get(), size_ * sizeof(ZipRecord));
    records_ = std::move(bigger);
    capacity_ = count;
    filled_ = size_;
  }
  /// Room for `count` more records at the end; returns where they go.
  ZipRecord *Extend(std::size_t count) {
    if (count == 0)
      return nullptr;
    if (size_ + count > capacity_)
      Reserve(std::max(size_ + count, capacity_ * 2));
    ZipRecord *at = records_.get() + size_;
    size_ += count;
    return at;
  }
  ZipRecord *data() { return records_ != nullptr ? records_.get() : mapped_.data(); }
  std::size_t size() const { return size_; }
  /// Gives the pages that lie wholly within records [begin, end) back to
  /// the system, once no record there is read again: they read as zeros after.
  void Discard(std::size_t begin, std::size_t end) {
    ZipRecord *records = data();
    const auto from = RoundUp(reinterpret_cast<std::uintptr_t>(records + begin), kPageBytes);
    const auto to = reinterpret_cast<std::uintptr_t>(records + end) & ~(kPageBytes - 1);
    if (from < to)
      ::madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED);
  }
  void Release() {
    records_.reset();
    mapped_.Release();
    size_ = capacity_ = filled_ = 0;
    fills_.clear();
  }

  /// Makes an empty store of `count` records whose first ones are those of
  /// `first`, its pages taken over as they stand instead of copied: the
  /// records after them are to be written by the caller. Reserve, Extend
  /// and PlanFill are not for such a store.
  void TakeOver(MappedRecords first, std::size_t count) {
    Release();
    mapped_ = std::move(first);
    mapped_.Resize(count);
    size_ = count;
  }

  /// Plans to map in the pages of the records up to `count` (at most the
  /// capacity) before they are first written. Workers copying chunks into
  /// neighbouring places would each fault their pages in, contending for
  /// the lock of the page table that maps them all; instead each piece of
  /// the plan, within one page table's span, is filled by one worker at
  /// once (FillPiece), and the copies find their pages made.
  void PlanFill(std::size_t count) {
    fills_.clear();
    count = std::min(count, capacity_);
    if (count <= filled_)
      return;
    // Whole pages inside the store only: the first and last may be shared
    // with other memory, and are left to the writes.
    const auto begin = RoundUp(reinterpret_cast<std::uintptr_t>(records_.get() + filled_), kPageBytes);
    const auto end = reinterpret_cast<std::uintptr_t>(records_.get() + count) & ~(kPageBytes - 1);
    for (std::uintptr_t from = begin; from < end;) {
      const std::uintptr_t to = std::min(end, RoundUp(from + 1, kPageTableSpan));
      fills_.emplace_back(from, to - from);
      from = to;
    }
    filled_ = count;
  }
  std::size_t FillPieces() const { return fills_.size(); }
  void FillPiece(std::size_t piece) const {
#if defined(MADV_POPULATE_WRITE)
    // A system without the call leaves the pages to the writes.
    ::madvise(reinterpret_cast<void *>(fills_[piece].first), fills_[piece].second, MADV_POPULATE_WRITE);
#else
    (void)piece;
#endif
  }

private:
  static constexpr std::uintptr_t kPageBytes = 4096;
  /// The memory that one page table maps on amd64.
  static constexpr std::uintptr_t kPageTableSpan = std::uintptr_t{2} << 20;
  static std::uintptr_t RoundUp(std::uintptr_t at, std::uintptr_t step) { return (at + step - 1) & ~(step - 1); }

  std::unique_ptr<ZipRecord[]> records_;
  MappedRecords mapped_; // the records instead, when taken over
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t filled_ = 0; // records whose pages are mapped in or planned
  std::vector<std::pair<std::uintptr_t, std::size_t>> fills_;
};

} // namespace zetrovan::detail
