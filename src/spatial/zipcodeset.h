// The zip codes asked for, as a set that a load asks once per line of its database.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace zetrovan {

/// A 64-bit hash of `text`, eight bytes at a time, whose low bits depend on
/// every byte (they pick a table's slot).
std::uint64_t HashText(std::string_view text);

/// The distinct texts of a list, each with a number of its own (its id),
/// asked from all of a load's workers at once, once per line of the
/// database. Zip codes are texts, not numbers: "01" and "1" are two.
///
/// When every text is a number of 1 to 17 digits and the numbers of each
/// length lie close enough together, the set is a bitmap over each length's
/// range with the bits before each word counted ahead: a question is one bit,
/// and a member's id the count of the bits before it. A database in the
/// order of its zip codes asks neighbouring bits, and real zip codes (five
/// digits) need 12 KiB. Otherwise a filter of 8 bits a text, small enough
/// for a processor's own cache, answers most questions, and open addressing
/// over a table of twice the texts the rest: a slot is a number and its
/// count of digits in one word, or a hash and a text; a member's id is its
/// slot.
class ZipCodeSet {
public:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  /// The most digits a text can have to be taken as a number.
  static constexpr unsigned kMostDigits = 17;

  /// The set of `texts`, which must outlive it, built on `threads` threads
  /// (0: one per processor).
  ZipCodeSet(const std::vector<std::string_view> &texts, unsigned threads);

  /// The id of `text`: the same for equal texts, another for every other
  /// text of the set, always below Ids(); kNone for a text not in the set.
  std::uint32_t Find(std::string_view text) const;
  /// Find for the text of `digits` digits (1 to kMostDigits, leading zeros
  /// included) whose value is `value`.
  std::uint32_t FindNumber(std::uint64_t value, unsigned digits) const;
  bool Contains(std::string_view text) const { return Find(text) != kNone; }
  bool operator()(std::string_view text) const { return Contains(text); }

  /// Every id is below this.
  std::uint32_t Ids() const { return ids_; }

private:
  enum class Kind { kBitmap, kNumbers, kTexts };
  struct Slot {
    std::uint64_t hash = 0;
    const std::string_view *text = nullptr;
  };
  /// A length's numbers: [low, high], from bit `first` of the bitmap.
  struct Range {
    std::uint64_t low = 1, high = 0;
    std::uint64_t first = 0;
  };

  std::uint32_t FindKey(std::uint64_t key) const;
  std::uint32_t FindText(std::string_view text) const;
  bool InFilter(std::uint64_t hash) const;

  Kind kind_ = Kind::kTexts;
  std::uint32_t ids_ = 0;
  // The bitmap: a length's range, its words, and the bits set before each word.
  Range ranges_[kMostDigits + 1];
  std::vector<std::uint64_t> bits_;
  std::vector<std::uint32_t> before_;
  // The tables: numbers or texts, behind the filter.
  std::vector<std::uint64_t> numbers_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::vector<std::uint64_t> filter_;
  std::uint64_t filterMask_ = 0;
};

} // namespace zetrovan
