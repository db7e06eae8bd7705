// The program's file error codes and their messages.
#include "textio/fileerror.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace zetrovan {
namespace {

// Relaxed order is enough for the loads and stores of this flag, since no other data is published
// through it.
std::atomic<FileMessageStyle> messageStyle{FileMessageStyle::kProgram};

/// The system's own words for `error`, in English whatever the locale.
std::string SystemWords(int error) {
  // The GNU call returns null for a number it does not know, and building a std::string from null
  // is undefined, hence the fallback.
  const char *words = ::strerrordesc_np(error);
  return words != nullptr ? words : "unknown error";
}

} // namespace

void SetFileMessageStyle(FileMessageStyle style) { messageStyle.store(style, std::memory_order_relaxed); }

FileMessageStyle CurrentFileMessageStyle() { return messageStyle.load(std::memory_order_relaxed); }

std::string FileErrorMessage(int code) {
  switch (code) {
  case kFileNotFound:
    return "File not found";
  case kInvalidFilename:
    return "Invalid filename";
  case kTooManyOpenFiles:
    return "Too many open files";
  case kFileAccessDenied:
    return "File access denied";
  case kDiskFull:
    return "Disk full";
  case kFileInUse:
    return "I/O error 32";
  default:
    return "I/O error " + std::to_string(code);
  }
}

int FileErrorCodeFromErrno(int error, const std::filesystem::path &path) {
  switch (error) {
  case ENOENT: {
    // A path whose folder is missing is an invalid file name; only a missing
    // file in an existing folder is "File not found".
    const std::filesystem::path folder = path.parent_path();
    // With `ec` the check cannot throw; a folder that cannot be examined counts as missing, giving
    // kInvalidFilename.
    std::error_code ec;
    // A bare name such as "a.txt" has an empty parent, meaning the current folder, so it goes
    // straight to kFileNotFound.
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec))
      return kInvalidFilename;
    return kFileNotFound;
  }
  case ENOTDIR:
  case ENAMETOOLONG:
  case EINVAL:
    return kInvalidFilename;
  case EMFILE:
  case ENFILE:
    return kTooManyOpenFiles;
  case EACCES:
  case EPERM:
  case EISDIR:
  case EROFS:
    return kFileAccessDenied;
  case ENOSPC:
  case EDQUOT:
    return kDiskFull;
  default:
    // No FileErrorCode is 0, so FromErrno can take 0 as "no code".
    return 0;
  }
}

FileError FileError::FromErrno(int error, const std::filesystem::path &path) {
  const int code = FileErrorCodeFromErrno(error, path);
  if (CurrentFileMessageStyle() == FileMessageStyle::kDetailed) {
    // The code alone would not do: ENAMETOOLONG and EINVAL also give kInvalidFilename, and they
    // keep the text "Invalid filename".
    if ((code == kInvalidFilename && error == ENOENT) || error == ENOTDIR)
      return FileError(code, "No such folder");
    if (error == EISDIR)
      return FileError(code, "Is a folder");
    // EIO (5) has no code, so it reads "I/O error 5 (Input/output error)".
    if (code == 0)
      return FileError(0, "I/O error " + std::to_string(error) + " (" + SystemWords(error) + ")");
  }
  // Only kProgram gets here with code 0, as kDetailed has returned above.
  if (code == 0)
    return FileError(0, "I/O error " + std::to_string(error));
  return FileError(code);
}

FileError FileError::InUse() {
  if (CurrentFileMessageStyle() == FileMessageStyle::kDetailed)
    return FileError(kFileInUse, FileErrorMessage(kFileInUse) + " (another program is writing the file)");
  return FileError(kFileInUse);
}

} // namespace zetrovan
