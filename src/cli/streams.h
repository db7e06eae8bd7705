// The companion's inputs and outputs: files or the standard streams ("-"), with messages that name them.
#pragma once

#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "textio/fileerror.h"
#include "textio/filewriter.h"
#include "textio/linereader.h"

namespace zetrovan::cli {

/// How messages name standard input and output.
inline constexpr std::string_view kStandardInputName = "(standard input)";
inline constexpr std::string_view kStandardOutputName = "(standard output)";

/// Whether an operand stands for standard input or output: "-".
inline bool IsStandardStream(const std::string &path) { return path == "-"; }

/// Puts /dev/null on each of descriptors 0 to 2 that is closed, so that no
/// file the program opens later takes its place and gets what was meant for
/// standard output or error, and notes which of input and output were closed
/// for RequireStandardInput and RequireStandardOutput. A standard error
/// left non-blocking gets a stdio stream that waits while it is full.
/// Called once, first thing in main(); without /dev/null a closed
/// descriptor stays closed.
void ReserveStandardDescriptors();

/// Throws a FileError "standard input is closed" when it was closed at the start.
void RequireStandardInput();

/// Throws a FileError "standard output is closed" when it was closed at the start.
void RequireStandardOutput();

/// Runs `action`; a FileError or a lack of memory on the way becomes a
/// FileError whose message names `name`, as in "list.txt: File not found".
template <class Action>
void NamingFile(std::string_view name, Action &&action) {
  try {
    action();
  } catch (const FileError &error) {
    throw FileError(error.code(), std::string(name) + ": " + error.what());
  } catch (const std::bad_alloc &) {
    throw FileError(0, std::string(name) + ": Out of memory");
  }
}

/// Writes `bytes` to standard output, waiting while a non-blocking standard
/// output is full. Failures name standard output; one that writes nothing
/// without an error number is taken for a full disk.
void WriteStandardOutput(std::string_view bytes);

/// One output of the companion, a file or standard output ("-"), written a
/// piece at a time. A file is replaced only once Close() succeeds; what goes
/// to standard output is written in blocks as it comes. Every failure is a
/// FileError naming the output.
class Output {
public:
  explicit Output(const std::string &path);

  void Write(std::string_view bytes);
  void Close();

  /// Whether the output is a file that Close() replaces as a whole; false for
  /// standard output and for a file written directly (FileWriter).
  bool replacesWhole() const { return file_ && file_->replacesWhole(); }

private:
  static constexpr std::size_t kBlock = 1 << 16;

  void Flush();

  std::string name_;
  std::optional<FileWriter> file_;
  std::string buffer_;
};

/// Writes `bytes` to `path` (replacing it only once complete) or to standard output.
void WriteOutput(const std::string &path, std::string_view bytes);

/// Opens `path` for reading into `reader`, standard input for "-"; returns
/// the name that messages give it. A standard input closed at the start is
/// a FileError.
std::string OpenInput(const std::string &path, std::optional<LineReader> &reader);

/// Whether two outputs would end in one file, the second replacing the
/// first: the same text, the same path once resolved, or one existing file
/// under two names ("-" standing for whatever standard output is).
bool SameOutput(const std::string &a, const std::string &b);

} // namespace zetrovan::cli
