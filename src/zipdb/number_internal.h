// The exact decimal-to-binary conversion behind ConvertNumber, open to tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zetrovan::detail {

/// Same contract as ConvertNumber, but always takes the exact big-integer
/// route, never the short cut for short numbers with small exponents; tests
/// use it to check that short cut against it.
bool ConvertNumberExactly(std::string_view field, long double &value);

/// A non-negative integer of any size, with just the operations the exact
/// conversion needs.
class BigInt {
public:
  explicit BigInt(std::uint64_t value = 0);

  /// 5^exponent; exponent >= 0.
  static BigInt PowerOfFive(std::int64_t exponent);

  bool IsZero() const { return limbs_.empty(); }
  /// The number of bits up to the highest set one; 0 for zero.
  std::size_t BitLength() const;

  /// *this = *this * factor + addend.
  void MultiplyAdd(std::uint64_t factor, std::uint64_t addend);
  void ShiftLeft(std::size_t bits);
  void ShiftRightOne();
  /// *this -= other; requires *this >= other.
  void Subtract(const BigInt &other);

  friend BigInt operator*(const BigInt &a, const BigInt &b);
  /// -1, 0 or 1 as a is less than, equal to or greater than b.
  friend int Compare(const BigInt &a, const BigInt &b);

private:
  void Trim();

  std::vector<std::uint64_t> limbs_; // least significant first, no leading zero limbs
};

} // namespace zetrovan::detail
