// Arrays of plain values whose elements are all written before they are read.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>

namespace zetrovan::detail {

/// A fixed number of plain values, left as the allocator gives them: the
/// load's arrays of one element a line, a run or a name are filled by the
/// workers in parallel, and zeroing them first would cost the calling
/// thread alone a pass over all of their pages.
template <class T>
class RawArray {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);

public:
  RawArray() = default;
  explicit RawArray(std::size_t size) : values_(std::make_unique_for_overwrite<T[]>(size)), size_(size) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T &operator[](std::size_t i) { return values_[i]; }
  const T &operator[](std::size_t i) const { return values_[i]; }
  T *begin() { return values_.get(); }
  T *end() { return values_.get() + size_; }
  const T *begin() const { return values_.get(); }
  const T *end() const { return values_.get() + size_; }

private:
  std::unique_ptr<T[]> values_;
  std::size_t size_ = 0;
};

} // namespace zetrovan::detail
