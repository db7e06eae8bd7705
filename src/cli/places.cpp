// Places of the spatial commands: the operands' kinds, the database's zip lines and city index, distances as text.
#include "cli/places.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>

#include "cli/reports.h"
#include "cli/streams.h"
#include "model/text.h"
#include "selection/citylist.h"
#include "selection/misses.h"
#include "spatial/geodesic.h"
#include "zipdb/number.h"
#include "zipdb/workerpool.h"

namespace zetrovan::cli {
namespace {

// An empty text is false here, so a blank operand is not taken for a zip code. A sign, hyphen or
// inner blank also fails: "12345-6789" goes on to the other kinds in KindOfPlace.
bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// The first eight bytes of `text`, the first the highest, zeros after its
/// end: numbers in the order of the texts, equal for texts that agree that far.
std::uint64_t OrderingPrefix(std::string_view text) {
  // "123" becomes 0x3132330000000000. The cast to unsigned char keeps bytes above 0x7F from being
  // sign-extended over the bytes already shifted in, and matches the order in which string_view
  // compares.
  std::uint64_t prefix = 0;
  for (std::size_t i = 0; i < 8; ++i)
    prefix = prefix << 8 | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
  return prefix;
}

/// The cities' means as points, item i being index entry i.
std::vector<GeoPoint> CityPoints(const CityIndex &index) {
  // Positions have to stay those of the index, because an answer from the point index is used as a
  // city entry.
  std::vector<GeoPoint> points(index.size());
  for (std::size_t i = 0; i < index.size(); ++i)
    points[i] = {static_cast<double>(index[i].Lat()), static_cast<double>(index[i].Long())};
  return points;
}

} // namespace

// Decides by form alone, without the database: digits are a zip code, two numbers around a single
// comma are a point, and the rest is a city, even an empty text. So "40.7,-74" is a point, while
// "Paris,TX" and "1,2,3" are cities. Whether a city is well formed is left to FindPlace. `point`
// is written only once both numbers have been read.
PlaceKind KindOfPlace(std::string_view operand, GeoPoint &point) {
  const std::string_view trimmed = Trim(operand);
  if (AllDigits(trimmed))
    return PlaceKind::kZip;
  const std::size_t comma = trimmed.find(',');
  if (comma == std::string_view::npos || trimmed.find(',', comma + 1) != std::string_view::npos)
    return PlaceKind::kCity;
  long double lat = 0, lon = 0;
  if (!ConvertNumber(Trim(trimmed.substr(0, comma)), lat) || !ConvertNumber(Trim(trimmed.substr(comma + 1)), lon))
    return PlaceKind::kCity;
  point = {static_cast<double>(lat), static_cast<double>(lon)};
  // Two numbers that cannot be placed are an error and not a city, so "95,10" is refused here
  // instead of being looked up by name.
  if (!IsPlaceable(point.Lat, point.Long))
    throw UsageError{"'" + std::string(operand) + "' is no point: the latitude goes from -90 to 90"};
  return PlaceKind::kPoint;
}

// Returns the half-open range of positions in zipLines whose zip code equals `zip`; both ends are
// equal when there is none. The binary searches need zipLines in zip order, as LoadPlaces takes
// them.
std::pair<std::size_t, std::size_t> PlaceDatabase::LinesOf(std::string_view zip) const {
  // The lines whose zip codes share the prefix first, then the texts among them.
  auto first = zipLines.begin(), last = zipLines.end();
  // The prefixes are usable only with one for each line. Otherwise the search below runs over all
  // the lines, with the same result.
  if (zipPrefixes.size() == zipLines.size()) {
    const auto [low, high] = std::equal_range(zipPrefixes.begin(), zipPrefixes.end(), OrderingPrefix(zip));
    first = zipLines.begin() + (low - zipPrefixes.begin());
    last = zipLines.begin() + (high - zipPrefixes.begin());
  }
  // The second search is needed because a prefix covers eight bytes only: "12345-6700" and
  // "12345-6789" both have the prefix of "12345-67".
  const auto [begin, end] = std::equal_range(first, last, zip, [](const auto &a, const auto &b) {
    // equal_range calls the comparison both as (line, zip) and as (zip, line), so the type of the
    // first argument tells which side is the line.
    if constexpr (std::is_same_v<std::decay_t<decltype(a)>, ZipLine>)
      return std::string_view(a.Zip) < b;
    else
      return a < std::string_view(b.Zip);
  });
  return {static_cast<std::size_t>(begin - zipLines.begin()), static_cast<std::size_t>(end - zipLines.begin())};
}

// The first accepted line with a placeable point wins at once; failing that, the first line of any
// verdict that has one. Null means that the zip code is absent or that none of its lines has a
// usable point. The pointer goes into zipLines and holds only as long as that vector is unchanged.
const ZipLine *PlaceDatabase::PointLineOf(std::string_view zip) const {
  const auto [begin, end] = LinesOf(zip);
  const ZipLine *withPoint = nullptr;
  for (std::size_t i = begin; i < end; ++i) {
    const ZipLine &line = zipLines[i];
    if (line.Verdict == LineVerdict::kAccepted &&
        IsPlaceable(static_cast<double>(line.Lat), static_cast<double>(line.Long)))
      return &line;
    if (!withPoint && line.HasPoint && IsPlaceable(static_cast<double>(line.Lat), static_cast<double>(line.Long)))
      withPoint = &line;
  }
  return withPoint;
}

PlaceDatabase LoadPlaces(const std::string &path, Database &database,
                         const std::function<bool(std::string_view)> &wanted, bool indexCities) {
  PlaceDatabase places{database, IsStandardStream(path) ? std::string(kStandardInputName) : path, {}, {}, {}};
  // With no `wanted` no zip lines are gathered, so every zip lookup on the result finds nothing.
  if (!wanted) {
    Load(path, database);
  } else {
    // The lines of the zip codes asked for are gathered from the load's own reading, on its workers.
    database.options.WantMembers = database.options.WantMembers || database.wantProvenance;
    ZipLineGatherer gatherer(wanted);
    // The gatherer lives on this stack frame while the options belong to the caller, so the
    // pointer is reset on both ways out, including when Load throws.
    database.options.Observer = &gatherer;
    try {
      Load(path, database);
    } catch (...) {
      database.options.Observer = nullptr;
      throw;
    }
    database.options.Observer = nullptr;
    // LinesOf searches by halves and depends on this order.
    places.zipLines = gatherer.Take(ZipLineGatherer::Order::kByZip);
    // Prefix i belongs to line i; LinesOf carries positions over from one vector to the other.
    places.zipPrefixes.resize(places.zipLines.size());
    for (std::size_t i = 0; i < places.zipLines.size(); ++i)
      places.zipPrefixes[i] = OrderingPrefix(places.zipLines[i].Zip);
  }
  // Has to follow Load, since the points come from the loaded index.
  if (indexCities)
    places.cities = PointIndex(CityPoints(database.loaded.Index()), database.options.Threads);
  return places;
}

// Resolves an operand to a point and a name for the output. What cannot be read as a place is a
// UsageError; a well-formed place that the database lacks or cannot locate is PlaceNotFound.
// CityEntry is set for cities only.
Place FindPlace(const std::string &operand, const PlaceDatabase &database) {
  Place place;
  place.Kind = KindOfPlace(operand, place.Point);
  const std::string trimmed(Trim(operand));
  switch (place.Kind) {
  case PlaceKind::kPoint:
    // Only the name is rounded to three decimals; the point keeps the precision it was read with.
    place.Name = FormatDegrees(place.Point.Lat, 3) + "," + FormatDegrees(place.Point.Long, 3);
    return place;
  case PlaceKind::kZip: {
    const ZipLine *line = database.PointLineOf(trimmed);
    if (!line) {
      // Searched again only on failure, to tell an unknown zip code from one whose lines have no
      // usable point.
      const auto [begin, end] = database.LinesOf(trimmed);
      throw PlaceNotFound{"zip " + trimmed + ": " +
                          (begin == end ? "no such zip code in " + database.name
                                        : "no line of it in " + database.name + " has a point")};
    }
    place.Point = {static_cast<double>(line->Lat), static_cast<double>(line->Long)};
    place.Name = "zip " + trimmed;
    return place;
  }
  case PlaceKind::kCity:
    break;
  }
  // The last comma separates the state, so "A,B,TX" is city "A,B" in state "TX". Without a comma
  // the state stays empty and the operand is refused below.
  const std::size_t comma = trimmed.rfind(',');
  const std::string city(
      Trim(std::string_view(trimmed).substr(0, comma == std::string::npos ? trimmed.size() : comma)));
  const std::string state(comma == std::string::npos ? "" : Trim(std::string_view(trimmed).substr(comma + 1)));
  if (city.empty() || state.empty())
    throw UsageError{"'" + operand + "' is no place: LAT,LONG, \"CITY,ST\" or a zip code"};
  const CityIndex &index = database.db().Index();
  const std::optional<std::size_t> entry = FindCityPosition(index, database.db().Order(), CityKey(city, state));
  if (!entry) {
    // The explainer is built only after a miss, so a city that is found does not pay for it.
    const MissExplainer explainer(index, database.db().Order(), &database.db().Details());
    TCityObj record;
    record.City = city;
    record.StateId = state;
    const MissExplanation miss = explainer.Explain(record);
    throw PlaceNotFound{city + ", " + state + ": not found: " + DescribeMiss(miss)};
  }
  place.CityEntry = entry;
  const CityIndexEntry &record = index[*entry];
  place.Point = {static_cast<double>(record.Lat()), static_cast<double>(record.Long())};
  // The name is spelled as in the index, not as typed.
  place.Name = CityName(database, *entry);
  if (!IsPlaceable(place.Point.Lat, place.Point.Long))
    throw PlaceNotFound{place.Name + ": its mean cannot be placed on the Earth"};
  return place;
}

std::string CityName(const PlaceDatabase &database, std::size_t entry) {
  const CityIndexEntry &record = database.db().Index()[entry];
  std::string name(record.City());
  name += ", ";
  name += record.StateId();
  return name;
}

void AppendDistance(std::string &out, double km, bool miles, int decimals) {
  const double value = miles ? km / kKilometresPerMile : km;
  // Handled apart so that the sign of a NaN never shows.
  if (std::isnan(value)) {
    out += "nan";
    return;
  }
  std::array<char, 64> buffer{};
  const auto [end, error] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
  // If the number does not fit the buffer, nothing is appended.
  out.append(buffer.data(), error == std::errc() ? end : buffer.data());
}

// Writes scaled / 10^decimals exactly, filling the buffer from its end: the decimals, the point,
// the whole part, then the sign. For -1234567 with 3 decimals it puts down "67", "5", ".", "34",
// "12" and "-", giving "-1234.567". For 5 with 3 decimals the spent value goes on yielding zeros:
// "0.005".
void AppendFixed(std::string &out, std::int64_t scaled, int decimals) {
  // Two digits at a time from a table of the hundred pairs.
  static constexpr auto kPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
      pairs[2 * i] = static_cast<char>('0' + i / 10);
      pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
  }();
  // Nothing checks this size: the decimals, the point, the whole part and a sign have to fit in 48
  // characters.
  std::array<char, 48> buffer;
  char *end = buffer.data() + buffer.size();
  char *at = end;
  const bool negative = scaled < 0;
  // Subtracting as unsigned gives the right magnitude even for the smallest int64, whose signed
  // negation would overflow.
  std::uint64_t value = negative ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
  int i = 0;
  for (; i + 2 <= decimals; i += 2) {
    at -= 2;
    std::memcpy(at, &kPairs[2 * (value % 100)], 2);
    value /= 100;
  }
  if (i < decimals) {
    *--at = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  if (decimals > 0)
    *--at = '.';
  while (value >= 100) {
    at -= 2;
    std::memcpy(at, &kPairs[2 * (value % 100)], 2);
    value /= 100;
  }
  // One or two digits are left. The single-digit branch also writes the "0" before the point when
  // the whole part is zero.
  if (value >= 10) {
    at -= 2;
    std::memcpy(at, &kPairs[2 * value], 2);
  } else {
    *--at = static_cast<char>('0' + value);
  }
  if (negative)
    *--at = '-';
  out.append(at, end);
}

// 123 becomes "12.3" and -5 becomes "-0.5".
void AppendTenths(std::string &out, std::int64_t tenths) { AppendFixed(out, tenths, 1); }

std::string FormatDistance(double km, bool miles, int decimals) {
  std::string out;
  AppendDistance(out, km, miles, decimals);
  return out;
}

std::string FormatBearing(double bearing, bool text) {
  // A missing bearing is a dash in text output and an empty field otherwise.
  if (std::isnan(bearing))
    return text ? "-" : "";
  std::array<char, 32> buffer{};
  const auto [end, error] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), bearing, std::chars_format::fixed, 1);
  return std::string(buffer.data(), error == std::errc() ? end : buffer.data());
}

std::string FormatDegrees(long double value, int decimals) {
  std::string text;
  AppendDegrees(text, value, decimals);
  return text;
}

void AppendDegrees(std::string &out, long double value, int decimals) {
  // The value scaled by 10^decimals, rounded to an integer and written by AppendFixed, where the
  // scaled value lies far enough from a half that the error of its scaling cannot put it on the
  // other side: below 2^31 that error is at most half a unit in the last place, under 2^-22.
  // Anything else, ties among them, goes to the exact conversion.
  constexpr double kPowers[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  constexpr double kLargest = 2147483648.0;
  constexpr double kMargin = 1e-6;
  // Both ways below start from this double, so they round the same number.
  const double rounded = static_cast<double>(value);
  if (decimals >= 0 && decimals < static_cast<int>(std::size(kPowers)) && std::isfinite(value)) {
    const double scaled = std::fabs(rounded) * kPowers[decimals];
    if (scaled < kLargest) {
      const auto whole = static_cast<std::int64_t>(scaled);
      const double fraction = scaled - static_cast<double>(whole); // exact
      // For -73.98765 with 3 decimals, scaled is about 73987.65 and the fraction 0.65, so the
      // digits are 73988 and the text "-73.988". 0.0625 scales to 62.5, a tie, and is left to
      // to_chars.
      if (std::fabs(fraction - 0.5) > kMargin) {
        const std::int64_t digits = whole + (fraction > 0.5 ? 1 : 0);
        // No "-0.000" for a coordinate that rounds to nothing.
        AppendFixed(out, rounded < 0 ? -digits : digits, decimals);
        return;
      }
    }
  }
  if (!std::isfinite(value)) {
    out += std::isnan(value) ? "nan" : value < 0 ? "-inf" : "inf";
    return;
  }
  // The largest double has 309 digits before the point, so with sign and point there is room for
  // up to 89 decimals.
  std::array<char, 400> buffer{};
  const auto [end, error] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), rounded, std::chars_format::fixed, decimals);
  const std::string_view text(buffer.data(), error == std::errc() ? static_cast<std::size_t>(end - buffer.data()) : 0);
  // No "-0.000" for a coordinate that rounds to nothing.
  out += text.find_first_not_of("-0.") == std::string_view::npos && !text.empty() && text[0] == '-' ? text.substr(1)
                                                                                                    : text;
}

std::string_view UnitName(bool miles) { return miles ? "miles" : "km"; }

} // namespace zetrovan::cli

namespace zetrovan::cli {

// Items of one task share a text, so `make` has to append and not assign. It is called from
// several threads at once, and only `text` is the call's own.
void WriteMadeInParallel(Output &out, std::size_t count, unsigned threads, std::size_t perTask,
                         const std::function<void(std::size_t item, std::string &text)> &make) {
  WriteRangesMadeInParallel(out, count, threads, perTask, [&](std::size_t begin, std::size_t end, std::string &text) {
    for (std::size_t item = begin; item < end; ++item)
      make(item, text);
  });
}

// Splits the items into tasks of perTask and the tasks into blocks, and writes the texts in item
// order whichever worker finishes first. `make` gets an empty text and a half-open range, and has
// to bear concurrent calls. With a pool of 4 and perTask 100, a block is 16 tasks or 1600 items,
// so 2500 items make blocks of 16 and 9 tasks.
void WriteRangesMadeInParallel(Output &out, std::size_t count, unsigned threads, std::size_t perTask,
                               const std::function<void(std::size_t begin, std::size_t end, std::string &text)> &make) {
  // hardware_concurrency may return 0 when the number is unknown.
  if (threads == 0)
    threads = std::max(1u, std::thread::hardware_concurrency());
  // perTask is a divisor below.
  perTask = std::max<std::size_t>(perTask, 1);
  // No more threads than tasks, plus one for the writing: 250 items at 100 a task are 3 tasks and
  // at most 4 threads.
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, (count + perTask - 1) / perTask + 1));
  detail::WorkerPool pool(std::max(threads, 1u));
  // Two blocks of texts: the calling thread writes the one made last while the other workers make
  // the next, then joins them.
  const std::size_t perBlockTasks = std::size_t{pool.size()} * 4;
  std::vector<std::string> texts[2] = {std::vector<std::string>(perBlockTasks),
                                       std::vector<std::string>(perBlockTasks)};
  std::size_t written = 0; // tasks of the last block made, not yet written
  // Reads `written` when called, so during a run it still sees the count of the block before, and
  // 0 during the first.
  const auto writeLast = [&](const std::vector<std::string> &last) {
    for (std::size_t task = 0; task < written; ++task)
      out.Write(last[task]);
  };
  const std::size_t perBlock = perBlockTasks * perTask;
  int current = 0;
  for (std::size_t block = 0; block < count; block += perBlock) {
    const std::size_t tasks = (std::min(perBlock, count - block) + perTask - 1) / perTask;
    std::vector<std::string> &made = texts[current];
    pool.Run(
        tasks,
        [&](std::size_t task, unsigned) {
          // Made in a text of the worker's own, then put in its place: texts side by side in the
          // array share cache lines, which every append would take from the other workers.
          std::string text;
          // Takes over the string of an earlier block, so its capacity is used again; clear drops
          // the old text, which has been written by then.
          text.swap(made[task]);
          text.clear();
          const std::size_t begin = block + task * perTask;
          make(begin, std::min(count, begin + perTask), text);
          made[task].swap(text);
        },
        [&] { writeLast(texts[1 - current]); });
    // Set only after the run, because the writing inside it still needs the former count.
    written = tasks;
    current = 1 - current;
  }
  // Each run writes the block before its own, so the last one is still due here. With no items
  // `written` is 0 and nothing is written.
  writeLast(texts[1 - current]);
}

} // namespace zetrovan::cli
