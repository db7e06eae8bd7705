// A folder and files rewritten for every fuzz input, short reads and a count of open descriptors.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>

#include "oracles.h"
#include "support/tempdir.h"
#include "textio/fileops.h"

namespace zetrovan::fuzz {

/// A folder of this process under the temporary folder, removed at exit.
inline const std::filesystem::path &ScratchFolder() {
  // Never destroyed, so that the clean-up at exit can still name it.
  static const std::filesystem::path *const folder = [] {
    std::filesystem::path made = testing::MakeTemporaryFolder("zetrovan-fuzz-");
    if (made.empty())
      Fail("ScratchFolder", "mkdtemp failed");
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(ScratchFolder(), ec);
    });
    return new std::filesystem::path(std::move(made));
  }();
  return *folder;
}

/// Replaces the file `name` in the scratch folder by `bytes`; returns its path.
inline std::filesystem::path WriteScratchFile(std::string_view name, std::string_view bytes) {
  const std::filesystem::path path = ScratchFolder() / name;
  if (!testing::WriteFile(path, bytes))
    Fail("WriteScratchFile", "cannot write " + path.string());
  return path;
}

/// The number of file descriptors this process has open.
inline int OpenDescriptorCount() {
  DIR *dir = ::opendir("/proc/self/fd");
  if (dir == nullptr)
    Fail("OpenDescriptorCount", "cannot list /proc/self/fd");
  int count = 0;
  while (const dirent *entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.')
      ++count;
  }
  ::closedir(dir);
  return count - 1; // the listing's own descriptor
}

/// A hash of the input, so that choices made for it (such as the read sizes)
/// are the same every time the input is run again.
inline std::uint64_t InputHash(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : bytes)
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return hash;
}

/// The real file calls, except that a read returns at most a few bytes, as a
/// pipe or a slow device may: lines then span many refills of the reader.
/// The sizes cycle through a pattern taken from `seed`; seed 0 leaves reads whole.
class ShortReadFileOps : public FileOps {
public:
  explicit ShortReadFileOps(std::uint64_t seed) : seed_(seed), state_(seed) {}

  ssize_t Read(int fd, void *buffer, size_t size) override {
    if (seed_ != 0) {
      state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
      // Sizes spread evenly over their binary magnitudes, 1 to 4096 bytes.
      const std::size_t bits = (state_ >> 59) % 13;
      const std::size_t limit = (std::size_t{1} << bits) + ((state_ >> 20) & ((std::size_t{1} << bits) - 1));
      if (size > limit)
        size = limit;
    }
    return FileOps::Read(fd, buffer, size);
  }

  /// Seeds with their second bit set also let readers read at offsets, the
  /// sizes then taken from the offset, so that threads reading at once get
  /// them alike; the others keep every read on Read.
  bool ReadsAtOffsets() const override { return (seed_ >> 1) % 2 == 1; }
  ssize_t ReadAt(int fd, void *buffer, size_t size, off_t offset) override {
    std::uint64_t state =
        (seed_ ^ static_cast<std::uint64_t>(offset)) * 6364136223846793005ull + 1442695040888963407ull;
    state ^= state >> 29;
    state *= 0xbf58476d1ce4e5b9ull;
    const std::size_t bits = (state >> 59) % 13;
    const std::size_t limit = (std::size_t{1} << bits) + ((state >> 20) & ((std::size_t{1} << bits) - 1));
    return FileOps::ReadAt(fd, buffer, std::min(size, limit), offset);
  }

private:
  std::uint64_t seed_;
  std::uint64_t state_;
};

/// Read sizes for an input: whole reads for a quarter of the inputs, short
/// reads from the input's hash for the rest.
inline std::uint64_t ReadSizeSeed(std::string_view bytes) {
  const std::uint64_t hash = InputHash(bytes);
  return hash % 4 == 0 ? 0 : (hash | 1);
}

} // namespace zetrovan::fuzz
