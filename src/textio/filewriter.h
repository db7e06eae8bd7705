// Writing a file (settings, a city list, coordinates, GeoJSON), replacing the target only when complete.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "textio/fileops.h"

namespace zetrovan {

/// `path` with every symbolic link in it followed, one component at a time,
/// as FileWriter follows them: under the sticky-folder rule (a refused link
/// is a FileError "File access denied"), at most 40 links ("I/O error 40").
/// A part of the path that does not exist is kept as it is.
std::filesystem::path FollowedPath(const std::filesystem::path &path);

/// Writes a file, as lines each followed by CR LF or as bytes, into a
/// temporary file beside the target; Close() syncs it, renames it over the target and syncs the folder.
/// Until then the target is untouched, and a writer destroyed without a
/// successful Close() leaves no temporary file behind. The temporary is an
/// unnamed file where the file system has them (named only just before the
/// rename), so that even a killed process leaves nothing.
///
/// A replaced file keeps its permission bits, less setuid and setgid; a
/// process running as root also keeps its owner and group. A new file gets
/// 0666 less the umask. Other hard links to a replaced file keep the old
/// content.
///
/// A target that is a symbolic link is written through the link, as a
/// shell's `>` does: a dangling link gets its target created. A link that
/// the kernel's protected-symlinks rule would not let this process follow
/// (in a sticky, world-writable folder, owned neither by this user nor by
/// the folder's owner) is "File access denied"; a loop is "I/O error 40".
///
/// Some targets are written directly, with no temporary file and no rename:
/// an existing device, FIFO or socket (no sync; opening a FIFO waits for its
/// reader), what a link of /proc/self/fd leads to (as /dev/stdout does), a
/// regular file mounted over another, and an existing regular file in a
/// folder that does not let this process create files. A regular file
/// written directly is emptied only when the first bytes are written (or at
/// Close()), so a writer given up before that leaves it as it was; after
/// that a failure leaves it incomplete.
///
/// A folder is "File access denied". Every failure throws FileError.
class FileWriter {
public:
  /// How long a writer in place waits for another that holds the file.
  static constexpr std::chrono::milliseconds kLockWait{10000};

  explicit FileWriter(const std::filesystem::path &target, FileOps &ops = SystemFileOps(),
                      std::chrono::milliseconds lockWait = kLockWait);
  ~FileWriter();

  FileWriter(const FileWriter &) = delete;
  FileWriter &operator=(const FileWriter &) = delete;

  /// Writes `line` followed by CR LF.
  void WriteLine(std::string_view line);

  /// Writes `bytes` as they are, with no line end added.
  void Write(std::string_view bytes);

  /// Makes the file complete: flush, sync, close and rename over the target.
  void Close();

  /// The path given, before following any link.
  const std::filesystem::path &target() const { return target_; }

  /// Whether the target is replaced as a whole at Close() (a temporary file
  /// renamed over it), rather than written directly.
  bool replacesWhole() const { return kind_ == Kind::kReplace; }

private:
  enum class Kind {
    kReplace, // a temporary file renamed over the destination
    kInPlace, // a regular file written from its start
    kStream,  // a device, FIFO or socket
  };

  void PinFolder();
  bool OpenTemporary(bool exists, const struct stat &old);
  void OpenInPlace(bool throughLink);
  void OpenStream(const struct stat &info, bool throughLink);
  void SetOwnerAndMode(bool exists, const struct stat &old);
  void NameTemporary();
  void TruncateInPlace();
  void SyncFolder() noexcept;
  void Flush();
  void Discard() noexcept;

  FileOps &ops_;
  std::filesystem::path target_;
  std::filesystem::path destination_; // the target with its links followed
  std::filesystem::path folder_;      // its folder, as the writer reaches it
  std::filesystem::path placed_;      // the destination in folder_
  int folderFd_ = -1;                 // the folder, where folder_ is a path through it
  std::chrono::milliseconds lockWait_;
  Kind kind_ = Kind::kReplace;
  bool replacing_ = false; // the destination existed when the writer opened
  std::string temporary_;  // the temporary file's name, once it has one
  bool unnamed_ = false;   // fd_ is a file without a name yet
  bool truncatePending_ = false;
  int fd_ = -1;
  std::string buffer_;
};

} // namespace zetrovan
