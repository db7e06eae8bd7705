// The companion on a synthetic database of ten million lines: it must finish
// with a peak memory below twice the file's size.
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/tempdir.h"

namespace zetrovan {
namespace {

using testing::TempDir;

struct Finished {
  int status = -1;
  long peakKilobytes = 0;
};

/// Runs `program` with `arguments`, standard output to `output`, and returns
/// its exit status and peak resident memory.
Finished RunMeasured(const char *program, std::vector<std::string> arguments, const std::string &output) {
  std::vector<char *> argv{const_cast<char *>(program)};
  for (std::string &argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::execv(program, argv.data());
    ::_exit(127);
  }
  Finished finished;
  int status = 0;
  struct rusage usage {};
  if (child > 0 && ::wait4(child, &status, 0, &usage) == child) {
    finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    finished.peakKilobytes = usage.ru_maxrss;
  }
  return finished;
}

std::size_t CountLines(const std::filesystem::path &file) {
  std::size_t lines = 0;
  FILE *in = std::fopen(file.c_str(), "rb");
  char buffer[1 << 16];
  for (std::size_t n; in != nullptr && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
    lines += static_cast<std::size_t>(std::count(buffer, buffer + n, '\n'));
  if (in != nullptr)
    std::fclose(in);
  return lines;
}

TEST(Scale, TenMillionLinesWithinTwiceTheFileSize) {
  TempDir dir;
  const auto database = dir / "db.csv";
  const Finished generated = RunMeasured(ZETROVAN_GEN_DB, {"10000000", database.string()}, (dir / "gen").string());
  ASSERT_EQ(generated.status, 0);
  const auto fileBytes = std::filesystem::file_size(database);
  const Finished loaded = RunMeasured(ZETROVAN_CLI, {"cities", database.string()}, (dir / "cities.txt").string());
  ASSERT_EQ(loaded.status, 0);
  const double peakBytes = static_cast<double>(loaded.peakKilobytes) * 1024;
  RecordProperty("file_bytes", std::to_string(fileBytes));
  RecordProperty("peak_bytes", std::to_string(static_cast<long long>(peakBytes)));
  EXPECT_LT(peakBytes, 2.0 * static_cast<double>(fileBytes));
  // The generator makes one city per 8 lines, at most 400,000 of them.
  EXPECT_EQ(CountLines(dir / "cities.txt"), 400000u);
}

} // namespace
} // namespace zetrovan
