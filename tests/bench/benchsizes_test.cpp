// Tests of the benchmarks' choice of database sizes: --sizes=, ZETROVAN_BENCH_SIZES and the defaults.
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

/// The result of TakeBenchSizes on `arguments` (after the program's name) with
/// ZETROVAN_BENCH_SIZES set to `environment` or unset: the sizes or the
/// error's message, and the arguments left for Google Benchmark.
struct Taken {
  std::vector<std::uint64_t> sizes;
  std::string error;
  std::vector<std::string> left;
};

Taken Take(std::vector<std::string> arguments, const char *environment) {
  if (environment != nullptr)
    ::setenv("ZETROVAN_BENCH_SIZES", environment, 1);
  else
    ::unsetenv("ZETROVAN_BENCH_SIZES");
  arguments.insert(arguments.begin(), "zetrovan-bench");
  std::vector<char *> argv;
  for (std::string &argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(arguments.size());
  Taken taken;
  try {
    taken.sizes = TakeBenchSizes(argc, argv.data(), "42000,1000000");
  } catch (const std::invalid_argument &error) {
    taken.error = error.what();
  }
  EXPECT_EQ(argv[argc], nullptr);
  for (int i = 1; i < argc; ++i)
    taken.left.emplace_back(argv[i]);
  ::unsetenv("ZETROVAN_BENCH_SIZES");
  return taken;
}

TEST(BenchSizes, ComeFromTheLastOptionThenTheEnvironmentThenTheDefaults) {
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
  for (const char *list : {"", "0", "1,,2", ",1", "1,,", "12x", "-3", " 5", "1.5", "18446744073709551616"}) {
    SCOPED_TRACE(list);
    const Taken argument = Take({"--sizes=" + std::string(list), "--benchmark_filter=x"}, nullptr);
    EXPECT_EQ(argument.error, "sizes must be line counts separated by commas, not \"" + std::string(list) + "\"");
    EXPECT_EQ(argument.left, std::vector<std::string>{"--benchmark_filter=x"});
    if (*list != '\0') { // an empty variable counts as unset
      EXPECT_EQ(Take({}, list).error, argument.error);
    }
  }
}

} // namespace
} // namespace zetrovan::bench
