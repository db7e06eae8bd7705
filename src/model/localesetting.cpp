// Which of the locale variables of the environment names the user's locale for one category.
#include "model/localesetting.h"

#include <cstdlib>

namespace zetrovan {

std::string_view FirstLocaleSetting(const char *lcAll, const char *lcCategory, const char *lang) {
  for (const char *value : {lcAll, lcCategory, lang}) {
    if (value != nullptr && *value != '\0')
      return value;
  }
  return {};
}

std::string UserLocaleSetting(const char *categoryVariable) {
  return std::string(FirstLocaleSetting(std::getenv("LC_ALL"), std::getenv(categoryVariable), std::getenv("LANG")));
}

} // namespace zetrovan
