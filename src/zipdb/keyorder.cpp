// The order of city keys, on ICU collation.
#include "zipdb/keyorder.h"

#include <cstdlib>
#include <stdexcept>
#include <unicode/ucol.h>

#include "model/localesetting.h"
#include "model/text.h"
#include "zipdb/workerpool.h"

namespace zetrovan {

// Clones serve threads side by side: each is kept on cache lines of its own.
struct alignas(detail::kCacheLineBytes) KeyOrder::Collator {
  UCollator *collator = nullptr;
  ~Collator() {
    if (collator != nullptr)
      ucol_close(collator);
  }
};

std::string CollationLocaleName(const char *lcAll, const char *lcCollate, const char *lang) {
  std::string name(FirstLocaleSetting(lcAll, lcCollate, lang));
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX")
    return "en_US";
  return name;
}

KeyOrder KeyOrder::ForUserLocale() {
  return KeyOrder(CollationLocaleName(std::getenv("LC_ALL"), std::getenv("LC_COLLATE"), std::getenv("LANG")));
}

KeyOrder::KeyOrder(const std::string &localeName) : collator_(std::make_unique<Collator>()), localeName_(localeName) {
  UErrorCode status = U_ZERO_ERROR;
  collator_->collator = ucol_open(localeName_.c_str(), &status);
  if (U_FAILURE(status))
    throw std::runtime_error("No collation for locale " + localeName_);
  // Letter case is a tertiary difference; a locale that turns on the case
  // level would make it count again.
  ucol_setAttribute(collator_->collator, UCOL_CASE_LEVEL, UCOL_OFF, &status);
  ucol_setStrength(collator_->collator, UCOL_SECONDARY);
  if (U_FAILURE(status))
    throw std::runtime_error("No collation for locale " + localeName_);
}

KeyOrder::KeyOrder(std::unique_ptr<Collator> collator, std::string localeName)
    : collator_(std::move(collator)), localeName_(std::move(localeName)) {}

KeyOrder KeyOrder::Clone() const {
  auto copy = std::make_unique<Collator>();
  UErrorCode status = U_ZERO_ERROR;
  copy->collator = ucol_clone(collator_->collator, &status);
  if (U_FAILURE(status))
    throw std::runtime_error("No collation for locale " + localeName_);
  return KeyOrder(std::move(copy), localeName_);
}

KeyOrder::~KeyOrder() = default;
KeyOrder::KeyOrder(KeyOrder &&) noexcept = default;
KeyOrder &KeyOrder::operator=(KeyOrder &&) noexcept = default;

int KeyOrder::Compare(std::string_view a, std::string_view b) const {
  const std::u16string ua = DecodeText(a);
  const std::u16string ub = DecodeText(b);
  return ucol_strcoll(collator_->collator, ua.data(), static_cast<int32_t>(ua.size()), ub.data(),
                      static_cast<int32_t>(ub.size()));
}

void KeyOrder::SortKey(std::string_view text, std::string &key) const {
  // The decoded text, in a buffer of the calling thread's own: one order
  // serves any number of threads at once, as ICU's collators do in their
  // const calls, and the buffer keeps its room from one key to the next.
  thread_local std::u16string u;
  DecodeTextInto(text, u);
  if (key.size() < 64)
    key.resize(64);
  for (;;) {
    const int32_t needed = ucol_getSortKey(collator_->collator, u.data(), static_cast<int32_t>(u.size()),
                                           reinterpret_cast<uint8_t *>(key.data()), static_cast<int32_t>(key.size()));
    if (needed <= static_cast<int32_t>(key.size())) {
      // The length includes the terminating zero, which every key has.
      key.resize(needed > 0 ? static_cast<std::size_t>(needed - 1) : 0);
      return;
    }
    key.resize(static_cast<std::size_t>(needed));
  }
}

} // namespace zetrovan
