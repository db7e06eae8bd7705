// The one error type of the program: a failed file or settings operation.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace zetrovan {

/// The program's own codes for the file failures that have a message of
/// their own. They are not errno values, and some coincide with errno values
/// that mean something else: EIO is 5, which here is "File access denied".
enum FileErrorCode : int {
  kFileNotFound = 2,
  kInvalidFilename = 3,
  kTooManyOpenFiles = 4,
  kFileAccessDenied = 5,
  kFileInUse = 32, ///< another program is writing the file ("I/O error 32")
  kDiskFull = 101,
};

/// How FromErrno words a failure. The window shows the program's own texts
/// ("Invalid filename", "I/O error 5"); the companion says more of what
/// happened: "No such folder" for a missing folder or a path through a file,
/// "Is a folder", and the system's words after "I/O error N".
enum class FileMessageStyle {
  kProgram,
  kDetailed,
};

/// The style of FromErrno's messages from now on, for the whole process;
/// kProgram until this is called. Set once, before any thread starts.
void SetFileMessageStyle(FileMessageStyle style);
FileMessageStyle CurrentFileMessageStyle();

/// The message of file error code `code`: "File not found" for 2 and so on,
/// "I/O error N" for a code without a message of its own.
std::string FileErrorMessage(int code);

/// The file error code for an `errno` value from an operation on `path`, or
/// 0 when the program has no code for it. ENOENT is "Invalid filename" when
/// the folder of `path` does not exist.
int FileErrorCodeFromErrno(int error, const std::filesystem::path &path);

/// A failure that ends the operation in progress; what() is the message shown.
class FileError : public std::runtime_error {
public:
  /// The failure with file error code `code`, and its message.
  explicit FileError(int code) : std::runtime_error(FileErrorMessage(code)), code_(code) {}
  /// A failure with a message of its own; `code` is the file error code of
  /// the failure it tells of, or 0.
  FileError(int code, const std::string &message) : std::runtime_error(message), code_(code) {}

  /// The file error code of the failure; 0 when it has none: an errno that
  /// the program has no code for, or a failure that has only a message.
  int code() const { return code_; }

  /// The error for `errno` value `error` from an operation on `path`. An
  /// errno without a file error code is "I/O error <errno>", with code() 0.
  /// That message is made here rather than by FileErrorMessage, because the
  /// errno values overlap the program's codes: FileErrorMessage(EIO) would
  /// read "File access denied". The wording follows the message style.
  static FileError FromErrno(int error, const std::filesystem::path &path);

  /// The error for a file that another program holds locked for writing
  /// and does not give up: "I/O error 32", with code() kFileInUse.
  static FileError InUse();

private:
  int code_;
};

} // namespace zetrovan
