// Texts stored once each: per-thread sets while lines are read, joined after.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zetrovan::detail {

/// A fast hash of a text, eight bytes at a time.
inline std::uint64_t HashText(std::string_view text) {
  constexpr std::uint64_t kFirst = 0x9E3779B97F4A7C15u;
  constexpr std::uint64_t kSecond = 0xBF58476D1CE4E5B9u;
  std::uint64_t hash = kFirst ^ text.size();
  const char *p = text.data();
  std::size_t left = text.size();
  for (; left >= 8; p += 8, left -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    hash = (hash ^ word) * kSecond;
    hash ^= hash >> 31;
  }
  if (left > 0) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, left);
    hash = (hash ^ word) * kSecond;
  }
  hash ^= hash >> 29;
  hash *= kFirst;
  return hash ^ (hash >> 32);
}

/// Texts stored end to end in one buffer, numbered from 0 in the order
/// added, each with its hash; a text may be added more than once.
class TextList {
public:
  void Add(std::string_view text, std::uint64_t hash) {
    bytes_.append(text);
    ends_.push_back(bytes_.size());
    hashes_.push_back(hash);
  }
  void Reserve(std::size_t texts, std::size_t bytes) {
    bytes_.reserve(bytes);
    ends_.reserve(texts);
    hashes_.reserve(texts);
  }

  std::string_view operator[](std::uint32_t id) const {
    const std::size_t begin = id == 0 ? 0 : ends_[id - 1];
    return std::string_view(bytes_).substr(begin, ends_[id] - begin);
  }
  std::uint64_t Hash(std::uint32_t id) const { return hashes_[id]; }
  std::size_t size() const { return ends_.size(); }

  /// Asks the processor for where text `id` starts and ends.
  void PrefetchEnds(std::uint32_t id) const {
    __builtin_prefetch(&ends_[id]);
    if (id > 0)
      __builtin_prefetch(&ends_[id - 1]);
  }
  /// Asks the processor for the first bytes of text `id`.
  void PrefetchBytes(std::uint32_t id) const { __builtin_prefetch(bytes_.data() + (id == 0 ? 0 : ends_[id - 1])); }

private:
  std::string bytes_;
  std::vector<std::size_t> ends_;
  std::vector<std::uint64_t> hashes_;
};

/// Distinct texts in a TextList, with an open-addressing table over their
/// hashes.
class TextSet {
public:
  /// The id of `text`, whose hash is `hash`; a new text gets the next id.
  std::uint32_t Intern(std::string_view text, std::uint64_t hash) {
    if ((texts_.size() + 1) * 2 > slots_.size())
      Grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot &slot = slots_[i];
      if (slot.id == kEmpty) {
        slot = {CheckOf(hash), static_cast<std::uint32_t>(texts_.size())};
        texts_.Add(text, hash);
        return slot.id;
      }
      if (slot.check == CheckOf(hash) && texts_[slot.id] == text)
        return slot.id;
    }
  }
  std::uint32_t Intern(std::string_view text) { return Intern(text, HashText(text)); }

  /// Room for `texts` texts of `bytes` in all, so that interning up to
  /// that many grows nothing.
  void Reserve(std::size_t texts, std::size_t bytes) {
    texts_.Reserve(texts, bytes);
    std::size_t slots = 1024;
    while (slots < (texts + 1) * 2)
      slots *= 2;
    if (slots > slots_.size())
      Rehash(slots);
  }

  std::string_view operator[](std::uint32_t id) const { return texts_[id]; }
  std::uint64_t Hash(std::uint32_t id) const { return texts_.Hash(id); }
  std::size_t size() const { return texts_.size(); }

  /// Asks the processor for the slot where a text of this hash is looked up
  /// first, ahead of its Intern.
  void Prefetch(std::uint64_t hash) const {
    if (!slots_.empty())
      __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }
  /// Asks for the ends of the text that `hash` most likely finds: the
  /// slots where it is looked up first should be at hand by then (Prefetch
  /// a while before).
  void PrefetchEnds(std::uint64_t hash) const {
    if (const Slot *slot = LikelySlot(hash))
      texts_.PrefetchEnds(slot->id);
  }
  /// The same for the text's first bytes, once its ends are at hand.
  void PrefetchBytes(std::uint64_t hash) const {
    if (const Slot *slot = LikelySlot(hash))
      texts_.PrefetchBytes(slot->id);
  }
  /// Drops the table; the texts stay readable.
  void EndInterning() { slots_ = {}; }
  /// Drops the table and hands over the texts.
  TextList TakeTexts() {
    slots_ = {};
    return std::move(texts_);
  }

private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  // A slot keeps the high half of its text's hash (the low half chose the
  // slot), enough to pass over nearly every other text without reading it,
  // in eight bytes with the id, so that more of the table stays in the
  // caches.
  struct Slot {
    std::uint32_t check = 0;
    std::uint32_t id = kEmpty;
  };
  static std::uint32_t CheckOf(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

  /// The slot among the first few where `hash` is looked up that holds a
  /// text whose check matches, if any: those usually share a cache line.
  const Slot *LikelySlot(std::uint64_t hash) const {
    if (slots_.empty())
      return nullptr;
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    for (int probe = 0; probe < 4; ++probe, i = (i + 1) & mask) {
      const Slot &slot = slots_[i];
      if (slot.id == kEmpty)
        return nullptr;
      if (slot.check == CheckOf(hash))
        return &slot;
    }
    return nullptr;
  }

  void Grow() { Rehash(std::max<std::size_t>(1024, slots_.size() * 2)); }

  void Rehash(std::size_t slots) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(slots, Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot &slot : old) {
      if (slot.id == kEmpty)
        continue;
      std::size_t i = texts_.Hash(slot.id) & mask;
      while (slots_[i].id != kEmpty)
        i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  TextList texts_;
  std::vector<Slot> slots_;
};

/// Sets joined end to end, not merged: text `id` of set s is Texts[Offsets[s]
/// + id], so a text in several sets has an id from each. Parts holds the
/// sets, their tables dropped.
struct JoinedTexts {
  std::vector<TextSet> Parts;
  std::vector<std::string_view> Texts;
  std::vector<std::uint32_t> Offsets;
};

JoinedTexts JoinTextSets(std::vector<TextSet> sets);

} // namespace zetrovan::detail
