// Decimal number fields to long double: a short cut for short numbers, exact big integers otherwise.
#include "zipdb/number.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "zipdb/number_internal.h"

namespace zetrovan {
namespace {

static_assert(LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384 && LDBL_MIN_EXP == -16381,
              "the conversion is written for the 80-bit extended format");

__extension__ typedef unsigned __int128 Uint128;

using detail::BigInt;

constexpr int kSignificandBits = 64;
// Exponents E of a value in [2^E, 2^(E+1)).
constexpr std::int64_t kMinNormalExponent = -16382;
constexpr std::int64_t kMaxExponent = 16383;

// Every rounding boundary of the format (a representable value or a midpoint
// between two neighbours) has at most about 11,520 significant decimal digits,
// the longest being midpoints among the subnormals. Digits beyond this count
// can therefore only matter through whether any of them is non-zero.
constexpr std::size_t kMaxSignificantDigits = 12000;

// Decimal exponents of the leading digit outside this range are beyond
// LDBL_MAX (1.19e4932) or below half the smallest subnormal (1.82e-4951);
// the limits keep a margin so that the exact arithmetic decides near them.
constexpr std::int64_t kMaxLeadingExponent = 4933;
constexpr std::int64_t kMinLeadingExponent = -4953;

// Written exponents saturate here: anything that large is out of range
// whatever the digits, and the cap keeps all exponent sums far from overflow.
constexpr std::int64_t kExponentCap = 1'000'000'000'000'000;

// 10^27 = 5^27 * 2^27 with 5^27 < 2^64 is the largest power of ten that is
// exact in a 64-bit significand.
constexpr long double kPowersOfTen[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,
                                        1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L,
                                        1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};
constexpr std::int64_t kMaxExactPowerOfTen = 27;

/// The pieces of a field that has the shape of a number.
struct DecimalText {
  bool negative = false;
  std::string_view integerDigits;
  std::string_view fractionDigits;
  std::int64_t exponent = 0; // the written exponent, saturated
  // The significant digits as an integer while there are at most 19 of
  // them; a count of 20 means more.
  std::uint64_t shortDigits = 0;
  int shortCount = 0;
};

bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

/// Scans a run of digits from `p`, adding them to the short digits.
const char *ScanDigits(const char *p, const char *end, DecimalText &text) {
  // Locals, because the compiler must assume that the text aliases `text`.
  std::uint64_t digits = text.shortDigits;
  int count = text.shortCount;
  for (; p != end && IsDigit(*p); ++p) {
    if (count < 19) {
      digits = digits * 10 + static_cast<unsigned>(*p - '0');
      count += digits != 0; // leading zeros do not count
    } else {
      count = 20;
    }
  }
  text.shortDigits = digits;
  text.shortCount = count;
  return p;
}

/// Splits `field` into its pieces; false unless the whole field has the
/// shape of a number.
bool ParseDecimal(std::string_view field, DecimalText &text) {
  const char *p = field.data();
  const char *const end = p + field.size();
  while (p != end && *p == ' ')
    ++p;
  if (p != end && (*p == '+' || *p == '-')) {
    text.negative = *p == '-';
    ++p;
  }
  const char *const integerBegin = p;
  p = ScanDigits(p, end, text);
  text.integerDigits = std::string_view(integerBegin, static_cast<std::size_t>(p - integerBegin));
  bool hasPoint = false;
  if (p != end && *p == '.') {
    hasPoint = true;
    const char *const fractionBegin = ++p;
    p = ScanDigits(p, end, text);
    text.fractionDigits = std::string_view(fractionBegin, static_cast<std::size_t>(p - fractionBegin));
  }
  if (!hasPoint && text.integerDigits.empty())
    return false;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negativeExponent = false;
    if (p != end && (*p == '+' || *p == '-')) {
      negativeExponent = *p == '-';
      ++p;
    }
    const char *const exponentBegin = p;
    std::int64_t exponent = 0;
    for (; p != end && IsDigit(*p); ++p) {
      if (exponent < kExponentCap)
        exponent = exponent * 10 + (*p - '0');
    }
    if (p == exponentBegin)
      return false;
    text.exponent = negativeExponent ? -exponent : exponent;
  }
  return p == end;
}

void SetZero(bool negative, long double &value) { value = negative ? -0.0L : 0.0L; }

/// Converts numbers of at most 19 significant digits whose scale is a power
/// of ten exact in long double: the digits and the power are both exact, so
/// the one multiplication or division rounds once, to the nearest value.
/// False, leaving `value` alone, when the number is not of that kind.
bool ConvertShort(const DecimalText &text, long double &value) {
  if (text.shortCount > 19)
    return false;
  if (text.shortDigits == 0) {
    SetZero(text.negative, value);
    return true;
  }
  const std::int64_t scale = text.exponent - static_cast<std::int64_t>(text.fractionDigits.size());
  if (scale < -kMaxExactPowerOfTen || scale > kMaxExactPowerOfTen)
    return false;
  // Below 2^63 the signed conversion is exact too, and cheaper on the x87.
  const long double significand = text.shortDigits < (std::uint64_t{1} << 63)
                                      ? static_cast<long double>(static_cast<std::int64_t>(text.shortDigits))
                                      : static_cast<long double>(text.shortDigits);
  const long double result = scale >= 0 ? significand * kPowersOfTen[scale] : significand / kPowersOfTen[-scale];
  value = text.negative ? -result : result;
  return true;
}

/// Gathers significant digits into a BigInt, up to kMaxSignificantDigits, and
/// remembers whether any non-zero digit fell beyond that.
class DigitCollector {
public:
  void Add(std::string_view digits) {
    const std::size_t room = kMaxSignificantDigits - count_;
    if (digits.size() > room) {
      if (digits.find_first_not_of('0', room) != std::string_view::npos)
        dropped_ = true;
      digits = digits.substr(0, room);
    }
    for (const char c : digits) {
      chunk_ = chunk_ * 10 + static_cast<std::uint64_t>(c - '0');
      if (++chunkLength_ == 19)
        FlushChunk();
    }
    count_ += digits.size();
  }

  /// The digits as one integer; call once, after the last Add.
  BigInt &Finish() {
    FlushChunk();
    return value_;
  }

  std::size_t Count() const { return count_; }
  bool Dropped() const { return dropped_; }

private:
  void FlushChunk() {
    if (chunkLength_ == 0)
      return;
    std::uint64_t scale = 1;
    for (int i = 0; i < chunkLength_; ++i)
      scale *= 10;
    value_.MultiplyAdd(scale, chunk_);
    chunk_ = 0;
    chunkLength_ = 0;
  }

  BigInt value_;
  std::uint64_t chunk_ = 0;
  int chunkLength_ = 0;
  std::size_t count_ = 0;
  bool dropped_ = false;
};

/// Rounds numerator / denominator * 2^twos (plus an amount too small to reach
/// the next rounding boundary when `inexact`) to long double. False on overflow.
bool RoundQuotient(BigInt numerator, BigInt denominator, std::int64_t twos, bool inexact, bool negative,
                   long double &value) {
  // Scale so that the quotient lies in [2^65, 2^67): 64 significand bits, a
  // rounding bit and one more, with the remainder as the sticky part.
  const std::int64_t shift =
      66 - (static_cast<std::int64_t>(numerator.BitLength()) - static_cast<std::int64_t>(denominator.BitLength()));
  if (shift > 0)
    numerator.ShiftLeft(static_cast<std::size_t>(shift));
  else if (shift < 0)
    denominator.ShiftLeft(static_cast<std::size_t>(-shift));

  denominator.ShiftLeft(66);
  Uint128 quotient = 0;
  for (int bit = 66; bit >= 0; --bit) {
    if (Compare(numerator, denominator) >= 0) {
      numerator.Subtract(denominator);
      quotient |= Uint128(1) << bit;
    }
    denominator.ShiftRightOne();
  }
  inexact = inexact || !numerator.IsZero();

  const int bits = (quotient >> 66) != 0 ? 67 : 66;
  std::int64_t exponent = bits - 1 + twos - shift;
  int keep = kSignificandBits;
  if (exponent < kMinNormalExponent) {
    // Subnormal: the last significand bit sits at the fixed weight 2^-16445.
    const std::int64_t lost = kMinNormalExponent - exponent;
    if (lost > kSignificandBits) {
      // Below 2^-16446, half the smallest subnormal.
      SetZero(negative, value);
      return true;
    }
    keep = kSignificandBits - static_cast<int>(lost);
  }
  const int drop = bits - keep;
  Uint128 kept = quotient >> drop;
  const Uint128 rest = quotient & ((Uint128(1) << drop) - 1);
  const Uint128 half = Uint128(1) << (drop - 1);
  if (rest > half || (rest == half && (inexact || (kept & 1) != 0)))
    ++kept;
  if ((kept >> kSignificandBits) != 0) {
    kept >>= 1;
    ++exponent;
  }
  if (exponent > kMaxExponent)
    return false;
  if (kept == 0) {
    SetZero(negative, value);
    return true;
  }
  const long double magnitude =
      std::ldexp(static_cast<long double>(static_cast<std::uint64_t>(kept)), static_cast<int>(exponent + 1 - keep));
  value = negative ? -magnitude : magnitude;
  return true;
}

bool ConvertExactly(const DecimalText &text, long double &value) {
  // The decimal exponent of the first significant digit, and the digits from it on.
  std::int64_t leadingExponent = 0;
  std::string_view integerPart;
  std::string_view fractionPart = text.fractionDigits;
  if (const auto first = text.integerDigits.find_first_not_of('0'); first != std::string_view::npos) {
    integerPart = text.integerDigits.substr(first);
    leadingExponent = static_cast<std::int64_t>(integerPart.size()) - 1;
  } else {
    const auto firstInFraction = text.fractionDigits.find_first_not_of('0');
    if (firstInFraction == std::string_view::npos) {
      SetZero(text.negative, value);
      return true;
    }
    fractionPart = text.fractionDigits.substr(firstInFraction);
    leadingExponent = -static_cast<std::int64_t>(firstInFraction) - 1;
  }
  leadingExponent += text.exponent;
  if (leadingExponent > kMaxLeadingExponent)
    return false;
  if (leadingExponent < kMinLeadingExponent) {
    SetZero(text.negative, value);
    return true;
  }

  DigitCollector collector;
  collector.Add(integerPart);
  collector.Add(fractionPart);
  const std::int64_t lastExponent = leadingExponent - (static_cast<std::int64_t>(collector.Count()) - 1);
  BigInt &digits = collector.Finish();

  // digits * 10^lastExponent = digits * 5^lastExponent * 2^lastExponent.
  if (lastExponent >= 0)
    return RoundQuotient(digits * BigInt::PowerOfFive(lastExponent), BigInt(1), lastExponent, collector.Dropped(),
                         text.negative, value);
  return RoundQuotient(std::move(digits), BigInt::PowerOfFive(-lastExponent), lastExponent, collector.Dropped(),
                       text.negative, value);
}

} // namespace

bool ConvertNumber(std::string_view field, long double &value) {
  DecimalText text;
  if (!ParseDecimal(field, text))
    return false;
  return ConvertShort(text, value) || ConvertExactly(text, value);
}

namespace detail {

BigInt::BigInt(std::uint64_t value) {
  if (value != 0)
    limbs_.push_back(value);
}

BigInt BigInt::PowerOfFive(std::int64_t exponent) {
  constexpr std::uint64_t kFiveToThe27 = 7450580596923828125u; // the largest power of 5 below 2^64
  BigInt result(1);
  BigInt square(kFiveToThe27);
  for (std::int64_t chunks = exponent / 27; chunks != 0; chunks /= 2) {
    if (chunks % 2 != 0)
      result = result * square;
    if (chunks > 1)
      square = square * square;
  }
  std::uint64_t rest = 1;
  for (std::int64_t i = exponent % 27; i > 0; --i)
    rest *= 5;
  result.MultiplyAdd(rest, 0);
  return result;
}

std::size_t BigInt::BitLength() const {
  if (limbs_.empty())
    return 0;
  return (limbs_.size() - 1) * 64 + static_cast<std::size_t>(std::bit_width(limbs_.back()));
}

void BigInt::MultiplyAdd(std::uint64_t factor, std::uint64_t addend) {
  Uint128 carry = addend;
  for (std::uint64_t &limb : limbs_) {
    const Uint128 product = static_cast<Uint128>(limb) * factor + carry;
    limb = static_cast<std::uint64_t>(product);
    carry = product >> 64;
  }
  if (carry != 0)
    limbs_.push_back(static_cast<std::uint64_t>(carry));
  Trim();
}

void BigInt::ShiftLeft(std::size_t bits) {
  if (limbs_.empty())
    return;
  const unsigned bitShift = static_cast<unsigned>(bits % 64);
  if (bitShift != 0) {
    std::uint64_t carry = 0;
    for (std::uint64_t &limb : limbs_) {
      const std::uint64_t next = limb >> (64 - bitShift);
      limb = (limb << bitShift) | carry;
      carry = next;
    }
    if (carry != 0)
      limbs_.push_back(carry);
  }
  limbs_.insert(limbs_.begin(), bits / 64, 0);
}

void BigInt::ShiftRightOne() {
  for (std::size_t i = 0; i < limbs_.size(); ++i) {
    const std::uint64_t high = i + 1 < limbs_.size() ? limbs_[i + 1] << 63 : 0;
    limbs_[i] = (limbs_[i] >> 1) | high;
  }
  Trim();
}

void BigInt::Subtract(const BigInt &other) {
  std::uint64_t borrow = 0;
  for (std::size_t i = 0; i < limbs_.size(); ++i) {
    const Uint128 subtrahend = static_cast<Uint128>(i < other.limbs_.size() ? other.limbs_[i] : 0) + borrow;
    borrow = limbs_[i] < subtrahend ? 1 : 0;
    limbs_[i] = static_cast<std::uint64_t>(limbs_[i] - subtrahend);
    if (borrow == 0 && i + 1 >= other.limbs_.size())
      break;
  }
  Trim();
}

BigInt operator*(const BigInt &a, const BigInt &b) {
  BigInt product;
  if (a.IsZero() || b.IsZero())
    return product;
  product.limbs_.assign(a.limbs_.size() + b.limbs_.size(), 0);
  for (std::size_t i = 0; i < a.limbs_.size(); ++i) {
    std::uint64_t carry = 0;
    for (std::size_t j = 0; j < b.limbs_.size(); ++j) {
      const Uint128 t = static_cast<Uint128>(a.limbs_[i]) * b.limbs_[j] + product.limbs_[i + j] + carry;
      product.limbs_[i + j] = static_cast<std::uint64_t>(t);
      carry = static_cast<std::uint64_t>(t >> 64);
    }
    product.limbs_[i + b.limbs_.size()] = carry;
  }
  product.Trim();
  return product;
}

int Compare(const BigInt &a, const BigInt &b) {
  if (a.limbs_.size() != b.limbs_.size())
    return a.limbs_.size() < b.limbs_.size() ? -1 : 1;
  for (std::size_t i = a.limbs_.size(); i-- > 0;) {
    if (a.limbs_[i] != b.limbs_[i])
      return a.limbs_[i] < b.limbs_[i] ? -1 : 1;
  }
  return 0;
}

void BigInt::Trim() {
  while (!limbs_.empty() && limbs_.back() == 0)
    limbs_.pop_back();
}

bool ConvertNumberExactly(std::string_view field, long double &value) {
  DecimalText text;
  if (!ParseDecimal(field, text))
    return false;
  return ConvertExactly(text, value);
}

} // namespace detail
} // namespace zetrovan
