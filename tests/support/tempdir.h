// A temporary folder for one test, removed with everything in it afterwards, and whole-file reads and writes.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace zetrovan::testing {

/// Makes a new folder under the temporary folder, named `prefix` followed by
/// six random characters; an empty path when it cannot be made.
inline std::filesystem::path MakeTemporaryFolder(std::string_view prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return {};
  return pattern;
}

/// Replaces the file `file` by `bytes`; false when it cannot be written.
inline bool WriteFile(const std::filesystem::path &file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

/// The whole content of a file, or "<missing>".
inline std::string ReadAll(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TempDir {
public:
  TempDir() : path_(MakeTemporaryFolder("zetrovan-test-")) {
    if (path_.empty())
      throw std::runtime_error("mkdtemp failed");
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::filesystem::path &path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  /// Writes `bytes` to the file `name` in the folder and returns its path;
  /// throws when the file cannot be written.
  std::filesystem::path Write(std::string_view name, std::string_view bytes) const {
    const std::filesystem::path file = path_ / name;
    if (!WriteFile(file, bytes))
      throw std::runtime_error("cannot write " + file.string());
    return file;
  }

  /// The names of the entries in the folder, sorted.
  std::string Listing() const { return ListingOf(path_); }

  /// The names of the entries in `folder`, sorted, each followed by ";".
  static std::string ListingOf(const std::filesystem::path &folder) {
    std::string names;
    std::vector<std::string> all;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
      all.push_back(entry.path().filename().string());
    std::sort(all.begin(), all.end());
    for (const auto &name : all)
      names += name + ";";
    return names;
  }

private:
  std::filesystem::path path_;
};

} // namespace zetrovan::testing
