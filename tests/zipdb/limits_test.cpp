// Tests of the loader under the machine's limits: few threads to be had, a file far larger than its lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "support/childprocess.h"
#include "support/tempdir.h"
#include "textio/linereader.h"
#include "zipdb/keyorder.h"
#include "zipdb/workerpool.h"
#include "zipdb/zipdatabase.h"

namespace zetrovan {
namespace {

namespace fs = std::filesystem;
using testing::RunInChild;
using testing::TempDir;

class Quiet : public ProgressSink {
public:
  void Report(int) override {}
};

/// 100 lines of 50 cities, two zip codes each.
std::string HundredLines() {
  std::string bytes;
  for (int i = 0; i < 100; ++i) {
    const std::string city = "CITY " + std::to_string(i % 50);
    bytes += "\"" + std::to_string(10000 + i) + "\",\"40." + std::to_string(i) + "\",\"-73.5\",\"" + city +
             "\",\"NY\",\"X\",\"STANDARD\"\r\n";
  }
  return bytes;
}

/// The complete list of the database in `file`, its lines one after another, loaded on `threads`.
std::string ListOf(const fs::path &file, unsigned threads) {
  LineReader reader(file);
  Quiet quiet;
  LoadOptions options;
  options.Threads = threads;
  const ZipDatabase database = LoadZipDatabase(reader, KeyOrder("en_US"), quiet, options);
  std::string lines;
  for (const CompleteListItem &item : database.List())
    lines.append(item.Line).append("\n");
  return lines;
}

TEST(Limits, FewerThreadsThanAskedForStillLoad) {
  // The user may start no more processes or threads than it has: the pool
  // goes on with the calling thread alone. Root is not held to the limit,
  // so as root the child gives it up first.
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const fs::path file = dir.Write("db.csv", HundredLines());
  ::chmod(file.c_str(), 0644);
  const std::string expected = ListOf(file, 1);
  ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 50);
  const std::string result = RunInChild(
      [&] {
        const rlimit none{1, 1};
        if (::setrlimit(RLIMIT_NPROC, &none) != 0)
          return std::string("<no limit>");
        std::string report;
        {
          detail::WorkerPool pool(8);
          std::vector<int> seen(100, 0);
          pool.Run(seen.size(), [&](std::size_t item, unsigned) { ++seen[item]; });
          report += "workers " + std::to_string(pool.size()) + ", items " +
                    std::to_string(std::count(seen.begin(), seen.end(), 1)) + "; ";
        }
        return report + (ListOf(file, 8) == expected ? "same list" : "another list");
      },
      /*unprivileged=*/true);
  EXPECT_EQ(result, "workers 1, items 100; same list");
}

TEST(Limits, AFileWithHolesIsReservedByWhatItHolds) {
  // 100 lines, a Ctrl-Z, then a hole of 8 TiB: the store is not reserved
  // for the lines the file's size could hold.
  TempDir dir;
  const fs::path file = dir.Write("db.csv", HundredLines() + "\x1a");
  const fs::path plain = dir.Write("plain.csv", HundredLines());
  if (::truncate(file.c_str(), off_t{8} << 40) != 0)
    GTEST_SKIP() << "no file of 8 TiB with holes on this file system";
  std::string list;
  EXPECT_NO_THROW(list = ListOf(file, 4));
  EXPECT_EQ(list, ListOf(plain, 4));
}

} // namespace
} // namespace zetrovan
