// An allocator for the load's large vectors, whose elements its workers write.
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace zetrovan {

/// An allocator that leaves an element made without a value as the memory
/// gives it, so that a vector sized at once is not written twice: the
/// loader sizes such vectors on its calling thread and has its workers
/// write every element, which zeroing them first would cost the calling
/// thread alone a pass over all of their pages. Elements made from a value
/// are made as std::allocator makes them. Only for trivially copyable
/// elements, whose every element is written before it is read.
template <class T>
struct UnwrittenAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnwrittenAllocator<U>;
  };
  UnwrittenAllocator() = default;
  template <class U>
  UnwrittenAllocator(const UnwrittenAllocator<U> &) noexcept {}

  template <class U>
  void construct(U *) noexcept {
    static_assert(std::is_trivially_copyable_v<U>);
  }
  template <class U, class... Args>
  void construct(U *at, Args &&...args) {
    ::new (static_cast<void *>(at)) U(std::forward<Args>(args)...);
  }
};

} // namespace zetrovan
