// Which of the locale variables of the environment names the user's locale for one category.
#pragma once

#include <string>
#include <string_view>

namespace zetrovan {

/// The first of `lcAll`, `lcCategory` and `lang` that is neither null nor
/// empty, as the C library chooses a category's locale; empty when none is.
/// The text is returned as given: encoding and modifier are not removed.
std::string_view FirstLocaleSetting(const char *lcAll, const char *lcCategory, const char *lang);

/// FirstLocaleSetting of the environment's LC_ALL, `categoryVariable` (for
/// example "LC_NUMERIC") and LANG; empty when none of them is set.
std::string UserLocaleSetting(const char *categoryVariable);

} // namespace zetrovan
