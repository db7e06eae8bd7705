// The one error type of the program: a failed file or settings operation.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace zetrovan {

/// System error numbers that have a message of their own.
enum SystemError : int {
  kFileNotFound = 2,
  kInvalidFilename = 3,
  kTooManyOpenFiles = 4,
  kFileAccessDenied = 5,
  kDiskFull = 101,
};

/// The message of a system error number: "File not found" for 2 and so on,
/// "I/O error N" for a number without a message of its own.
std::string SystemErrorMessage(int code);

/// The system error number for an `errno` value from an operation on `path`,
/// or 0 when the system has no number of its own for it. ENOENT is "Invalid
/// filename" when the folder of `path` does not exist.
int SystemErrorFromErrno(int error, const std::filesystem::path &path);

/// A failure that ends the operation in progress; what() is the message shown.
class FileError : public std::runtime_error {
public:
  explicit FileError(int code) : std::runtime_error(SystemErrorMessage(code)), code_(code) {}
  FileError(int code, const std::string &message) : std::runtime_error(message), code_(code) {}

  /// The system error number; 0 for failures that have only a message.
  int code() const { return code_; }

  /// The error for `errno` value `error` from an operation on `path`; an
  /// errno without a system number of its own gives "I/O error <errno>".
  static FileError FromErrno(int error, const std::filesystem::path &path) {
    const int code = SystemErrorFromErrno(error, path);
    if (code == 0)
      return FileError(error, "I/O error " + std::to_string(error));
    return FileError(code);
  }

private:
  int code_;
};

} // namespace zetrovan
