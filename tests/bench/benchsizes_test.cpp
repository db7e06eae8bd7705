// Tests of the benchmarks' options: the database sizes (--sizes=, ZETROVAN_BENCH_SIZES and the
// defaults), the thread count (--threads=) and the databases' shape (--shape=).
#include "dbgenerator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zetrovan::bench {
namespace {

/// The arguments of a benchmark's main() after the program's name.
class Argv {
public:
  // Lays the arguments out as main() gets them: the strings first, then one pointer to each, then
  // a null. Argv({"x"}) gives argc 2 and the pointers "zetrovan-bench", "x", null.
  explicit Argv(std::vector<std::string> arguments) : strings_(std::move(arguments)) {
    strings_.insert(strings_.begin(), "zetrovan-bench");
    // The pointers are taken only after the insert above, since growing the vector moves its
    // strings and would leave earlier pointers behind. For the same reason strings_ must not
    // change later, and a copied Argv would point into the strings of the first.
    for (std::string &argument : strings_)
      pointers_.push_back(argument.data());
    pointers_.push_back(nullptr);
    argc = static_cast<int>(strings_.size());
  }
  char **argv() { return pointers_.data(); }
  /// The arguments left after the program's name, argv[argc] null.
  std::vector<std::string> Left() const {
    // Whoever removes options has to move the closing null along with the rest, so it is looked
    // for at the new argc and not at the end of the vector.
    EXPECT_EQ(pointers_[static_cast<std::size_t>(argc)], nullptr);
    std::vector<std::string> left;
    for (int i = 1; i < argc; ++i)
      left.emplace_back(pointers_[static_cast<std::size_t>(i)]);
    return left;
  }

  // Public because the functions under test lower it as they take their options out; Left() then
  // reads only up to the lowered count.
  int argc;

private:
  std::vector<std::string> strings_;
  std::vector<char *> pointers_;
};

/// The result of TakeBenchSizes on `arguments` (after the program's name) with
/// ZETROVAN_BENCH_SIZES set to `environment` or unset: the sizes or the
/// error's message, and the arguments left for Google Benchmark.
struct Taken {
  std::vector<std::uint64_t> sizes;
  std::string error;
  std::vector<std::string> left;
};

Taken Take(std::vector<std::string> arguments, const char *environment) {
  // Both branches matter: a value inherited from the shell that runs the tests would otherwise
  // decide the cases meant for the defaults.
  if (environment != nullptr)
    ::setenv("ZETROVAN_BENCH_SIZES", environment, 1);
  else
    ::unsetenv("ZETROVAN_BENCH_SIZES");
  Argv argv(std::move(arguments));
  Taken taken;
  try {
    taken.sizes = TakeBenchSizes(argv.argc, argv.argv(), "42000,1000000");
  } catch (const std::invalid_argument &error) {
    taken.error = error.what();
  }
  // Read after the catch, so the remaining arguments are known for a refused list too.
  taken.left = argv.Left();
  ::unsetenv("ZETROVAN_BENCH_SIZES");
  return taken;
}

TEST(BenchSizes, ComeFromTheLastOptionThenTheEnvironmentThenTheDefaults) {
  // An expected list of sizes keeps the order given: "--sizes=6,1" yields 6 then 1, unsorted. When
  // the option is repeated the last one wins, yet every --sizes= is removed from what is left.
  const struct {
    std::vector<std::string> arguments;
    const char *environment;
    std::vector<std::uint64_t> sizes;
    std::vector<std::string> left;
  } cases[] = {
      {{}, nullptr, {42000, 1000000}, {}},
      {{}, "", {42000, 1000000}, {}}, // an empty variable counts as unset
      {{"--benchmark_filter=Load"}, "7,8", {7, 8}, {"--benchmark_filter=Load"}},
      {{"--sizes=5"}, "7,8", {5}, {}},
      {{"--sizes=5", "--threads=2", "--sizes=6,1", "x"}, nullptr, {6, 1}, {"--threads=2", "x"}},
      {{"--sizes=10000000,"}, nullptr, {10000000}, {}},      // one trailing comma
      {{"--sizes"}, nullptr, {42000, 1000000}, {"--sizes"}}, // not ours without "="
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments) + (c.environment ? std::string(" env ") + c.environment : ""));
    const Taken taken = Take(c.arguments, c.environment);
    EXPECT_EQ(taken.error, "");
    EXPECT_EQ(taken.sizes, c.sizes);
    EXPECT_EQ(taken.left, c.left);
  }
}

TEST(BenchSizes, AnythingButLineCountsIsRefusedWithTheList) {
  // One entry for each way to go wrong: nothing, zero, empty items, trailing letters, a sign, a
  // blank, a fraction, and 18446744073709551616, which is 2^64 and so one more than a 64-bit count
  // holds.
  for (const char *list : {"", "0", "1,,2", ",1", "1,,", "12x", "-3", " 5", "1.5", "18446744073709551616"}) {
    SCOPED_TRACE(list);
    const Taken argument = Take({"--sizes=" + std::string(list), "--benchmark_filter=x"}, nullptr);
    EXPECT_EQ(argument.error, "sizes must be line counts separated by commas, not \"" + std::string(list) + "\"");
    // The refused option is taken out all the same, and only the foreign one stays.
    EXPECT_EQ(argument.left, std::vector<std::string>{"--benchmark_filter=x"});
    if (*list != '\0') { // an empty variable counts as unset
      // The environment goes through the same check, so its message has to be the same text, with
      // no mention of where the list came from.
      EXPECT_EQ(Take({}, list).error, argument.error);
    }
  }
}

TEST(BenchThreads, ComeFromTheLastOptionOrTheFallback) {
  const struct {
    std::vector<std::string> arguments;
    unsigned threads;
    std::vector<std::string> left;
  } cases[] = {
      {{}, 7, {}},
      {{"--threads=3"}, 3, {}},
      {{"--threads=3", "--sizes=5", "--threads=16", "x"}, 16, {"--sizes=5", "x"}},
      {{"--threads"}, 7, {"--threads"}}, // not ours without "="
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    Argv argv(c.arguments);
    EXPECT_EQ(TakeBenchThreads(argv.argc, argv.argv(), 7), c.threads);
    EXPECT_EQ(argv.Left(), c.left);
  }
}

TEST(BenchThreads, AnythingButACountOfAtLeastOneIsRefused) {
  // 4294967296 is 2^32, one more than a 32-bit unsigned holds; it has to be refused and not wrap
  // round to 0.
  for (const char *count : {"", "0", "abc", "2x", "-1", " 2", "4294967296"}) {
    SCOPED_TRACE(count);
    Argv argv({"--threads=" + std::string(count)});
    try {
      TakeBenchThreads(argv.argc, argv.argv(), 7);
      // Reached only when nothing was thrown; without it a count that is accepted would pass
      // unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument &error) {
      EXPECT_EQ(std::string(error.what()), "--threads needs a thread count, not \"" + std::string(count) + "\"");
    }
  }
}

TEST(BenchShape, ComesFromTheLastOptionOrTheFallbackAndRefusesOtherNames) {
  const struct {
    std::vector<std::string> arguments;
    DatabaseShape shape;
    std::vector<std::string> left;
    std::string error;
  } cases[] = {
      {{}, DatabaseShape::kGrouped, {}, ""},
      {{"--shape=scattered"}, DatabaseShape::kScattered, {}, ""},
      {{"--shape=scattered", "--threads=2", "--shape=grouped"}, DatabaseShape::kGrouped, {"--threads=2"}, ""},
      {{"--shape"}, DatabaseShape::kGrouped, {"--shape"}, ""}, // not ours without "="
      {{"--shape=Scattered"}, DatabaseShape::kGrouped, {}, "--shape is grouped or scattered, not \"Scattered\""},
      {{"--shape="}, DatabaseShape::kGrouped, {}, "--shape is grouped or scattered, not \"\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    Argv argv(c.arguments);
    // Either path checks c.error: a call that returns needs it empty, a call that throws needs its
    // exact text. A case that expects an error therefore fails if none comes. What is left of the
    // arguments is compared only where the call returns.
    try {
      EXPECT_EQ(TakeBenchShape(argv.argc, argv.argv(), DatabaseShape::kGrouped), c.shape);
      EXPECT_EQ(c.error, "");
      EXPECT_EQ(argv.Left(), c.left);
    } catch (const std::invalid_argument &error) {
      EXPECT_EQ(std::string(error.what()), c.error);
    }
  }
}

} // namespace
} // namespace zetrovan::bench
