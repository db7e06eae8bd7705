// Checking that a statement fails with a FileError of a given message.
#pragma once

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>

#include "textio/fileerror.h"

namespace zetrovan::testing {

/// The FileError that `run` throws; nothing when it throws none. Other
/// exceptions pass through.
template <class Run>
std::optional<FileError> CatchFileError(Run &&run) {
  try {
    run();
  } catch (const FileError &error) {
    return error;
  }
  return std::nullopt;
}

/// The message of the FileError that `run` throws, or "" when it throws none.
template <class Run>
std::string FileErrorMessageOf(Run &&run) {
  const std::optional<FileError> error = CatchFileError(run);
  return error ? error->what() : "";
}

/// Whether `run` throws a FileError with the message `message`.
template <class Run>
::testing::AssertionResult ThrowsFileError(Run &&run, std::string_view message) {
  const std::optional<FileError> error = CatchFileError(run);
  if (!error)
    return ::testing::AssertionFailure() << "no FileError, where \"" << message << "\" was expected";
  if (error->what() != message)
    return ::testing::AssertionFailure() << "FileError \"" << error->what() << "\", where \"" << message
                                         << "\" was expected";
  return ::testing::AssertionSuccess();
}

} // namespace zetrovan::testing

/// Expects `statement` to throw a FileError whose message is `message`.
#define EXPECT_FILE_ERROR(statement, message)                                                                          \
  EXPECT_TRUE(::zetrovan::testing::ThrowsFileError([&] { statement; }, (message))) << "from " #statement
