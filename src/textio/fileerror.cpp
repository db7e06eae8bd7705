// The program's file error codes and their messages.
#include "textio/fileerror.h"

#include <cerrno>
#include <system_error>

namespace zetrovan {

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
    std::error_code ec;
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
    return 0;
  }
}

} // namespace zetrovan
