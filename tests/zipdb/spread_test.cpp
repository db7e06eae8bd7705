// Tests of the spread of city groups: the largest distance to the mean and the outliers, in double
// where that changes nothing, against the same in long double.
#include "zipdb/spread.h"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "model/distance.h"
#include "zipdb/keyorder.h"
#include "zipdb/zipdatabase.h"

namespace zetrovan {
namespace {

/// A distance as the reports print it: one decimal of its double.
std::string Printed(long double km) {
  if (std::isnan(km))
    return "nan";
  std::array<char, 64> buffer{};
  const auto [end, error] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), static_cast<double>(km), std::chars_format::fixed, 1);
  return error == std::errc() ? std::string(buffer.data(), end) : "inf";
}

/// What the spread is when every distance is computed in long double.
GroupSpread Reference(const std::vector<ZipLocation> &members, const TCityObj &mean, long double outlierKm) {
  GroupSpread spread;
  spread.ZipCount = members.size();
  bool nan = false;
  for (const ZipLocation &zip : members) {
    const long double km = GreatCircleDistanceKm(zip.Lat, zip.Long, mean.Lat, mean.Long);
    spread.Outliers += !(km <= outlierKm);
    if (std::isnan(km) && !nan)
      spread.MaxDistanceKm = km;
    nan = nan || std::isnan(km);
    if (!nan)
      spread.MaxDistanceKm = std::max(spread.MaxDistanceKm, km);
  }
  return spread;
}

void ExpectSameAsReference(const std::vector<ZipLocation> &members, const TCityObj &mean, long double outlierKm) {
  const GroupSpread got = SpreadOf(members, {mean.Lat, mean.Long}, outlierKm);
  const GroupSpread want = Reference(members, mean, outlierKm);
  EXPECT_EQ(got.ZipCount, want.ZipCount);
  EXPECT_EQ(Printed(got.MaxDistanceKm), Printed(want.MaxDistanceKm));
  EXPECT_EQ(got.Outliers, want.Outliers);
  if (std::isfinite(want.MaxDistanceKm)) {
    EXPECT_NEAR(static_cast<double>(got.MaxDistanceKm), static_cast<double>(want.MaxDistanceKm), 1e-6);
  }
}

/// A member north of `mean` whose long double distance to it is as close to
/// `km` as bisection over its latitude gets, from below or from above.
ZipLocation MemberAt(const TCityObj &mean, long double km, bool above) {
  long double low = mean.Lat, high = mean.Lat + 1;
  for (int step = 0; step < 200; ++step) {
    const long double middle = (low + high) / 2;
    if (GreatCircleDistanceKm(middle, mean.Long + 0.001L, mean.Lat, mean.Long) < km)
      low = middle;
    else
      high = middle;
  }
  return {above ? high : low, mean.Long + 0.001L};
}

TEST(SpreadOf, PrintsAndCountsAsLongDoubleAtTheEdgesOfTheirRounding) {
  // Largest distances just beside the points where one decimal changes, and
  // outlier distances equal to a member's distance, or a hair beside it:
  // there double and long double part, and the long double answer counts.
  for (const long double target : {0.05L, 1.25L, 10.35L, 49.95L, 123.45L, 1000.05L}) {
    for (const bool above : {false, true}) {
      for (const TCityObj &mean : {TCityObj{"A", "KS", 38.123456789L, -97.5L}, TCityObj{"B", "AK", 64.9L, -147.1L},
                                   TCityObj{"C", "HI", -0.000001L, 179.9999L}}) {
        SCOPED_TRACE(testing::Message() << static_cast<double>(target) << (above ? " above " : " below ") << mean.City);
        const ZipLocation far = MemberAt(mean, target, above);
        const std::vector<ZipLocation> members = {{mean.Lat, mean.Long}, far, MemberAt(mean, target / 2, above)};
        const long double exact = GreatCircleDistanceKm(far.Lat, far.Long, mean.Lat, mean.Long);
        for (const long double outlierKm :
             {exact, std::nextafter(exact, 0.0L), std::nextafter(exact, 1e9L), target, 50.0L})
          ExpectSameAsReference(members, mean, outlierKm);
      }
    }
  }
}

TEST(SpreadOf, TakesLongDoubleWhereDoubleCannotHoldTheGroup) {
  const long double inf = std::numeric_limits<long double>::infinity();
  const long double nan = std::numeric_limits<long double>::quiet_NaN();
  const TCityObj here{"A", "KS", 40, -75};
  const struct {
    const char *what;
    std::vector<ZipLocation> members;
    TCityObj mean;
  } cases[] = {
      {"no members", {}, here},
      {"one on the mean", {{40, -75}}, here},
      {"beyond a double's range", {{1e4000L, 0}, {1e4000L, 0}}, TCityObj{"B", "KS", inf, 0}},
      {"far beyond the degrees", {{40, -75}, {1e300L, 7}}, here},
      {"a mean that is not a number", {{40, -75}, {41, -75}}, TCityObj{"C", "KS", nan, -75}},
      {"a member that is not a number", {{40, -75}, {nan, -75}, {45, -75}}, here},
      {"nearly antipodal", {{-40, 105}, {-39.9L, 105}}, here},
      {"a whole meridian", {{40, -75}, {-90, 0}}, here},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    for (const long double outlierKm : {0.0L, 50.0L, 19000.0L, inf})
      ExpectSameAsReference(c.members, c.mean, outlierKm);
  }
}

TEST(SpreadsOfEntries, GivesEachEntrysSpreadOnEveryThreadCount) {
  // Enough groups for several threads; each has a few members around it.
  CityIndex index;
  LoadDetails details;
  details.MemberStarts.push_back(0);
  for (int e = 0; e < 20000; ++e) {
    const long double lat = 25 + (e % 2000) * 0.01L;
    const long double lon = -120 + (e % 977) * 0.05L;
    index.Add(std::to_string(e), "", lat, lon);
    for (int m = 0; m < e % 5; ++m)
      details.Members.push_back({lat + m * 0.037L, lon - m * 0.011L});
    details.MemberStarts.push_back(details.Members.size());
  }
  const ZipDatabase database(KeyOrder("en_US"), std::move(index), std::move(details));
  for (const unsigned threads : {1u, 3u, 0u}) {
    SCOPED_TRACE(threads);
    const std::vector<GroupSpread> spreads = SpreadsOfEntries(database, 3, threads);
    ASSERT_EQ(spreads.size(), database.Index().size());
    for (std::size_t e = 0; e < spreads.size(); ++e) {
      const GroupSpread want =
          SpreadOf(database.Details().MembersOf(e), {database.Index()[e].Lat(), database.Index()[e].Long()}, 3);
      ASSERT_EQ(spreads[e].ZipCount, want.ZipCount) << e;
      ASSERT_EQ(spreads[e].MaxDistanceKm, want.MaxDistanceKm) << e;
      ASSERT_EQ(spreads[e].Outliers, want.Outliers) << e;
    }
  }
}

} // namespace
} // namespace zetrovan
