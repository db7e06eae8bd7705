// The settings file: a profile file of sections and key=value lines.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zetrovan {

/// Longest value that a read returns; longer values are cut.
inline constexpr std::size_t kMaxProfileValue = 2047;

/// A settings file in the Windows profile syntax ("[Files]", then
/// "InFile=C:\data\zip.csv"; backslashes are ordinary characters). Opening
/// touches no file; each write goes to the file when it is made.
class ProfileFile {
public:
  explicit ProfileFile(std::filesystem::path path);

  /// The stored value, or `defaultValue` when the file, section or key is
  /// missing. Section and key names ignore ASCII letter case. Never fails.
  std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;

  /// Stores `value`, creating the file, section and key as needed; other
  /// sections, keys and comments stay. Throws FileError with "Unable to write
  /// to <path>" when the file cannot be written or the value holds a line break.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);

  /// Ends the use of the settings; nothing is pending, since writes are immediate.
  void Release();

  const std::filesystem::path &path() const { return path_; }

private:
  std::filesystem::path path_;
};

} // namespace zetrovan
