// Fuzz target: the style form of city names, idempotent, and a match by style only for one group alone.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzzcities.h"
#include "fuzzloading.h"
#include "model/text.h"
#include "sheet/citymatcher.h"
#include "sheet/styleform.h"

using namespace zetrovan;
using namespace zetrovan::fuzz;

namespace {

std::string UpperAscii(std::string_view text) {
  std::string upper(Trim(text));
  for (char &c : upper)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

} // namespace

/// The input is "city,state" lines; the first half makes the index, every
/// line is then matched by style.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const FuzzCities read = ReadFuzzCities(data, size);
  const std::vector<TCityObj> &cities = read.Cities;
  const CityIndex &index = read.Index;

  const CityMatcher matcher(index, FuzzKeyOrder(), nullptr, MatchMode::kStyle);
  for (std::size_t i = 0; i < cities.size(); ++i) {
    const TCityObj &city = cities[i];
    const std::string where = "line " + std::to_string(i + 1) + " " + Escaped(city.City) + "," + Escaped(city.StateId);
    const StyleForm style = MakeStyleForm(city.City);
    FUZZ_CHECK(MakeStyleForm(style.Form).Form == style.Form,
               where + ": form " + Escaped(style.Form) + " gives " + Escaped(MakeStyleForm(style.Form).Form));
    FUZZ_CHECK(IsValidUtf8(style.Form), where + ": the form is no UTF-8");
    FUZZ_CHECK(style.Form.find(' ') == std::string::npos, where + ": a blank in the form");

    // Every group of the state with the same form, by a full scan.
    const std::string form = MakeStyleForm(Trim(city.City)).Form;
    std::vector<std::size_t> same;
    for (std::size_t j = 0; j < index.size(); ++j)
      if (!form.empty() && UpperAscii(index[j].StateId()) == UpperAscii(city.StateId) &&
          MakeStyleForm(index[j].City()).Form == form)
        same.push_back(j);
    const CityMatch match = matcher.MatchByStyle(city.City, city.StateId);
    switch (match.Status) {
    case MatchStatus::kFoundByStyle:
      FUZZ_CHECK(same.size() == 1 && match.IndexPosition == same.front(),
                 where + ": found by style with " + std::to_string(same.size()) + " groups of its form");
      break;
    case MatchStatus::kAmbiguous:
      FUZZ_CHECK(same.size() > 1 && !match.IndexPosition, where + ": ambiguous with " + std::to_string(same.size()));
      break;
    case MatchStatus::kNotFound:
      FUZZ_CHECK(same.empty(), where + ": not found with " + std::to_string(same.size()) + " groups of its form");
      break;
    default:
      FUZZ_CHECK(false, where + ": a status the style step does not give");
    }
    // The whole match takes an exact hit first and the style step only after.
    const CityMatch full = matcher.Match(city.City, city.StateId);
    if (full.Status == MatchStatus::kFoundByStyle)
      FUZZ_CHECK(FindCity(index, FuzzKeyOrder(), CityKey(Trim(city.City), Trim(city.StateId))) == nullptr,
                 where + ": found by style though the key lookup finds it");
  }
  return 0;
}
