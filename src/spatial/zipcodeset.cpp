// The zip codes asked for: a bitmap of each length's numbers, or tables behind a filter.
#include "spatial/zipcodeset.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <thread>

#include "zipdb/workerpool.h"

namespace zetrovan {
namespace {

/// Bits the bitmap may take a text, beyond a floor that any list of five-digit zip codes stays under.
constexpr std::uint64_t kBitmapBitsPerText = 32;
constexpr std::uint64_t kBitmapFloorBits = std::uint64_t{1} << 20;

// Ten to the 17th lies below 2^57, so the value of 17 digits never reaches the count stored above
// it.
constexpr unsigned kDigitsShift = 57;

/// The digits' value and their count above it (bits 57 up), never 0; 0 for
/// a text that is not 1 to 17 digits.
std::uint64_t NumberKey(std::string_view text) {
  if (text.empty() || text.size() > ZipCodeSet::kMostDigits)
    return 0;
  std::uint64_t value = 0;
  for (const char c : text) {
    // A character below '0' wraps to a large unsigned value ('/' gives 255), so the one comparison
    // turns away both sides of the digits.
    const auto digit = static_cast<unsigned char>(c - '0');
    if (digit > 9)
      return 0;
    value = value * 10 + digit;
  }
  // The count keeps leading zeros apart: "00501" gives 501 with count 5, "501" gives 501 with
  // count 3. It is at least 1, so even "0" has a key other than 0.
  return value | std::uint64_t{text.size()} << kDigitsShift;
}

// Each step can be undone, so two different keys never share a hash. The low bits pick the slot,
// bits 20 to 31 the filter bits and bits 40 up the filter word.
std::uint64_t HashNumber(std::uint64_t number) {
  number ^= number >> 33;
  number *= 0xff51afd7ed558ccdull;
  number ^= number >> 33;
  number *= 0xc4ceb9fe1a85ec53ull;
  return number ^ (number >> 33);
}

// The two bits may fall on the same place, leaving a single one to test.
std::uint64_t FilterBits(std::uint64_t hash) {
  return std::uint64_t{1} << ((hash >> 20) & 63) | std::uint64_t{1} << ((hash >> 26) & 63);
}

} // namespace

/// Eight bytes at a time, each word mixed in by a multiply, then the bits
/// folded so that the low ones that pick a slot depend on every byte.
std::uint64_t HashText(std::string_view text) {
  constexpr std::uint64_t kMultiplier = 0xbf58476d1ce4e5b9ull;
  // Seeding with the length separates texts that differ only by trailing zero bytes, which the
  // padded last word would otherwise make equal.
  std::uint64_t hash = 0x9e3779b97f4a7c15ull ^ text.size();
  const auto mix = [&](std::uint64_t word) {
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 31;
  };
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, 8);
    mix(word);
  }
  if (at < text.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, text.size() - at);
    mix(word);
  }
  hash ^= hash >> 29;
  hash *= 0x94d049bb133111ebull;
  return hash ^ (hash >> 32);
}

// Picks one of three forms: a bitmap when all texts are numbers in dense enough ranges, a table of
// keys for other numbers, a table of texts otherwise. Ids are ranks in the bitmap but slot
// positions in the tables.
ZipCodeSet::ZipCodeSet(const std::vector<std::string_view> &texts, unsigned threads) {
  detail::WorkerPool pool(threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : threads);
  std::vector<std::uint64_t> numbers(texts.size());
  // Each range's lowest and highest number, found on all workers: a worker's own, then the least and most.
  std::vector<std::array<Range, kMostDigits + 1>> seen(pool.size());
  std::atomic<bool> allNumbers{true};
  pool.RunRanges(texts.size(), [&](std::size_t begin, std::size_t end, unsigned worker) {
    std::array<Range, kMostDigits + 1> &mine = seen[worker];
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint64_t number = numbers[i] = NumberKey(texts[i]);
      if (number == 0) {
        allNumbers.store(false, std::memory_order_relaxed);
        continue;
      }
      Range &range = mine[number >> kDigitsShift];
      const std::uint64_t value = number & ((std::uint64_t{1} << kDigitsShift) - 1);
      // An empty range is one with low above high, so the first value sets both ends.
      if (range.low > range.high) {
        range.low = range.high = value;
      } else {
        range.low = std::min(range.low, value);
        range.high = std::max(range.high, value);
      }
    }
  });
  if (allNumbers.load()) {
    std::uint64_t bits = 0;
    for (unsigned digits = 1; digits <= kMostDigits; ++digits) {
      Range &range = ranges_[digits];
      for (const auto &mine : seen) {
        const Range &other = mine[digits];
        if (other.low > other.high)
          continue;
        if (range.low > range.high) {
          range.low = other.low, range.high = other.high;
        } else {
          range.low = std::min(range.low, other.low);
          range.high = std::max(range.high, other.high);
        }
      }
      if (range.low <= range.high) {
        // The ranges lie end to end in one bit array: five-digit numbers from 501 to 99950 take
        // 99450 bits, and the next length starts right after them.
        range.first = bits;
        bits += range.high - range.low + 1;
      }
    }
    // The floor decides up to 32768 texts; 100000 texts allow 3200000 bits.
    if (bits <= std::max(kBitmapFloorBits, kBitmapBitsPerText * texts.size())) {
      kind_ = Kind::kBitmap;
      // The extra word holds the remainder of the division, and gives an empty list one word too.
      bits_.resize(bits / 64 + 1);
      pool.RunRanges(texts.size(), [&](std::size_t begin, std::size_t end, unsigned) {
        for (std::size_t i = begin; i < end; ++i) {
          const Range &range = ranges_[numbers[i] >> kDigitsShift];
          const std::uint64_t bit = range.first + (numbers[i] & ((std::uint64_t{1} << kDigitsShift) - 1)) - range.low;
          // Numbers of different workers can share a word, so the or must be atomic; a duplicate
          // sets its bit again without effect.
          std::atomic_ref(bits_[bit / 64]).fetch_or(std::uint64_t{1} << (bit % 64), std::memory_order_relaxed);
        }
      });
      // The set bits in all earlier words, so that FindKey gets a rank from one word's count.
      before_.resize(bits_.size());
      std::uint32_t count = 0;
      for (std::size_t word = 0; word < bits_.size(); ++word) {
        before_[word] = count;
        count += static_cast<std::uint32_t>(std::popcount(bits_[word]));
      }
      ids_ = count;
      return;
    }
  }
  // A power of two at least twice the number of texts, so masks can replace remainders and a probe
  // always meets an empty slot. 100 texts give 256 slots and 16 filter words.
  std::size_t size = 16;
  while (size < 2 * texts.size())
    size *= 2;
  mask_ = size - 1;
  ids_ = static_cast<std::uint32_t>(size);
  // 8 bits a text in words of 64: size / 2 texts at most, size * 4 bits.
  filter_.resize(size / 16);
  filterMask_ = filter_.size() - 1;
  if (allNumbers.load()) {
    kind_ = Kind::kNumbers;
    // Filled by all workers at once: a slot is taken by an exchange from 0, a filter word by an or.
    numbers_.resize(size);
    pool.RunRanges(texts.size(), [&](std::size_t begin, std::size_t end, unsigned) {
      for (std::size_t t = begin; t < end; ++t) {
        const std::uint64_t number = numbers[t];
        const std::uint64_t hash = HashNumber(number);
        std::atomic_ref(filter_[(hash >> 40) & filterMask_]).fetch_or(FilterBits(hash), std::memory_order_relaxed);
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
          std::uint64_t held = 0;
          // A failed exchange loads the slot's key into held: the same number ends the search as a
          // duplicate, another one moves on. Taken slots never change, but which key gets which
          // slot can depend on the workers' timing.
          if (std::atomic_ref(numbers_[i]).compare_exchange_strong(held, number, std::memory_order_relaxed) ||
              held == number)
            break;
        }
      }
    });
    return;
  }
  kind_ = Kind::kTexts;
  slots_.resize(size);
  // The slots keep the addresses of the vector's own elements, hence the reference; the vector
  // must stay in place as long as the set is searched.
  for (const std::string_view &text : texts) {
    const std::uint64_t hash = HashText(text);
    filter_[(hash >> 40) & filterMask_] |= FilterBits(hash);
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      Slot &slot = slots_[i];
      if (slot.text == nullptr) {
        slot = {hash, &text};
        break;
      }
      if (slot.hash == hash && *slot.text == text)
        break;
    }
  }
}

std::uint32_t ZipCodeSet::Find(std::string_view text) const {
  if (kind_ == Kind::kTexts)
    return FindText(text);
  const std::uint64_t key = NumberKey(text);
  return key == 0 ? kNone : FindKey(key);
}

// The value must be below 10 to the digits: a key has its count right above the value, and the
// text form writes only the last digits.
std::uint32_t ZipCodeSet::FindNumber(std::uint64_t value, unsigned digits) const {
  if (digits == 0 || digits > kMostDigits)
    return kNone;
  if (kind_ != Kind::kTexts)
    return FindKey(value | std::uint64_t{digits} << kDigitsShift);
  char text[kMostDigits];
  // Written from the last digit back, which fills in leading zeros: 501 with 5 digits becomes
  // "00501".
  for (unsigned i = digits; i-- > 0; value /= 10)
    text[i] = static_cast<char>('0' + value % 10);
  return FindText(std::string_view(text, digits));
}

std::uint32_t ZipCodeSet::FindKey(std::uint64_t key) const {
  if (kind_ == Kind::kBitmap) {
    const Range &range = ranges_[key >> kDigitsShift];
    const std::uint64_t value = key & ((std::uint64_t{1} << kDigitsShift) - 1);
    // Also turns away everything for a length with no numbers, as its low is above its high.
    if (value < range.low || value > range.high)
      return kNone;
    const std::uint64_t bit = range.first + (value - range.low);
    const std::uint64_t word = bits_[bit / 64];
    const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
    if ((word & mask) == 0)
      return kNone;
    // The rank among the set bits: with 7 before the word, bit 4 of binary 10110 has two set bits
    // below it and gets id 9.
    return before_[bit / 64] + static_cast<std::uint32_t>(std::popcount(word & (mask - 1)));
  }
  const std::uint64_t hash = HashNumber(key);
  // The filter may pass a number that is absent but never stops one that is held, so the probe
  // below still decides.
  if (!InFilter(hash))
    return kNone;
  for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
    if (numbers_[i] == key)
      return static_cast<std::uint32_t>(i);
    if (numbers_[i] == 0)
      return kNone;
  }
}

std::uint32_t ZipCodeSet::FindText(std::string_view text) const {
  const std::uint64_t hash = HashText(text);
  if (!InFilter(hash))
    return kNone;
  for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
    const Slot &slot = slots_[i];
    if (slot.text == nullptr)
      return kNone;
    // Comparing hashes first spares most text comparisons; equal hashes alone do not prove equal
    // texts.
    if (slot.hash == hash && *slot.text == text)
      return static_cast<std::uint32_t>(i);
  }
}

bool ZipCodeSet::InFilter(std::uint64_t hash) const {
  const std::uint64_t bits = FilterBits(hash);
  return (filter_[(hash >> 40) & filterMask_] & bits) == bits;
}

} // namespace zetrovan
