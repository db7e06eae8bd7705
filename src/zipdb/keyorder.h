// The order of city keys: a locale-aware comparison that ignores letter case.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zetrovan {

/// The ICU locale name for the user's collation settings, from the first
/// non-empty of LC_ALL, LC_COLLATE and LANG with encoding and modifier
/// removed ("de_DE.UTF-8@euro" gives "de_DE"). C, POSIX and an unset locale
/// give "en_US": ICU's POSIX locale would tell upper from lower case.
std::string CollationLocaleName(const char *lcAll, const char *lcCollate, const char *lang);

/// Compares whole keys, filling spaces included, with letter case ignored
/// (ICU secondary strength). Texts are decoded as UTF-8 when they are valid
/// UTF-8 and as Windows-1252 otherwise. Sort keys and Compare agree. The
/// const calls are safe on one order from several threads at once.
class KeyOrder {
public:
  /// The order of the user's locale (see CollationLocaleName).
  static KeyOrder ForUserLocale();

  /// The order of ICU locale `localeName`; throws std::runtime_error when ICU
  /// has no collator at all.
  explicit KeyOrder(const std::string &localeName);
  ~KeyOrder();
  KeyOrder(KeyOrder &&) noexcept;
  KeyOrder &operator=(KeyOrder &&) noexcept;

  /// A second order with the same collation and a collator of its own, for
  /// a thread that is to share no memory it writes with another's.
  KeyOrder Clone() const;

  /// Negative, zero or positive as `a` sorts before, with or after `b`.
  int Compare(std::string_view a, std::string_view b) const;

  /// The ICU sort key of `text` into `key`; comparing two sort keys bytewise
  /// gives the same answer as Compare on their texts.
  void SortKey(std::string_view text, std::string &key) const;

  const std::string &localeName() const { return localeName_; }

private:
  struct Collator;
  KeyOrder(std::unique_ptr<Collator> collator, std::string localeName);

  std::unique_ptr<Collator> collator_;
  std::string localeName_;
};

/// The orders of a worker pool's workers: worker 0, the calling thread, uses
/// the order it was given, every other worker a clone of its own.
class WorkerOrders {
public:
  WorkerOrders(const KeyOrder &order, unsigned workers) : order_(order) {
    for (unsigned w = 1; w < workers; ++w)
      clones_.push_back(order.Clone());
  }

  const KeyOrder &operator[](unsigned worker) const { return worker == 0 ? order_ : clones_[worker - 1]; }

private:
  const KeyOrder &order_;
  std::vector<KeyOrder> clones_;
};

} // namespace zetrovan
