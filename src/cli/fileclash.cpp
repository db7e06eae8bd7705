// Refusing an output that is one of the inputs.
#include "cli/fileclash.h"

#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "cli/options.h"
#include "cli/streams.h"

namespace zetrovan::cli {
namespace {

using Identity = std::pair<dev_t, ino_t>;

/// The device and inode of the regular file `file` names (standard input or
/// output for "-"); none for a missing file, a pipe, a terminal or a device,
/// which reading and writing cannot both consume.
std::optional<Identity> RegularFileIdentity(const NamedFile &file, bool output) {
  struct stat status {};
  // "-" has no path to look up, so the descriptor is asked: with "< list.csv" it gives the
  // identity of list.csv itself. stat follows symbolic links, so a link and its target compare
  // equal.
  const int result = IsStandardStream(file.path) ? ::fstat(output ? STDOUT_FILENO : STDIN_FILENO, &status)
                                                 : ::stat(file.path.c_str(), &status);
  // An output that does not exist yet fails here and so clashes with nothing.
  if (result != 0 || !S_ISREG(status.st_mode))
    return std::nullopt;
  return Identity(status.st_dev, status.st_ino);
}

std::string Described(const NamedFile &file, bool output) {
  if (IsStandardStream(file.path))
    return std::string(file.role) + " " + std::string(output ? kStandardOutputName : kStandardInputName);
  return std::string(file.role) + " '" + file.path + "'";
}

// Always throws, so the first clash found ends the check.
void Refuse(const NamedFile &output, const NamedFile &input, std::string_view why) {
  throw UsageError{Described(output, true) + " is the same file as " + Described(input, false) + std::string(why)};
}

} // namespace

void RefuseOutputsOverInputs(const std::vector<NamedFile> &databases, const std::vector<NamedFile> &others,
                             const std::vector<NamedFile> &outputs, std::string_view mayReplace) {
  for (const NamedFile &output : outputs) {
    const std::optional<Identity> written = RegularFileIdentity(output, true);
    // Two empty optionals compare equal: without this, an output yet to be created would match an
    // input that is missing or a pipe.
    if (!written)
      continue;
    for (const NamedFile &database : databases)
      if (RegularFileIdentity(database, false) == written)
        Refuse(output, database, ": a database is never written");
    // Comes after the databases, so the exemption never covers one of them. Standard output is not
    // exempt: with mayReplace "OUTPUT" and path "-", a redirection into the list is still refused
    // below.
    if (!mayReplace.empty() && output.role == mayReplace && !IsStandardStream(output.path))
      continue;
    for (const NamedFile &input : others)
      if (RegularFileIdentity(input, false) == written)
        Refuse(output, input, ": writing it would destroy what is still to be read");
  }
}

void RefuseInPlaceOverInputs(const std::vector<NamedFile> &inputs, const NamedFile &output, bool replacesWhole) {
  if (replacesWhole)
    return;
  const std::optional<Identity> written = RegularFileIdentity(output, true);
  // As above, an empty identity must not reach the comparison, where it would equal that of an
  // input without one.
  if (!written)
    return;
  for (const NamedFile &input : inputs)
    if (RegularFileIdentity(input, false) == written)
      Refuse(
          output, input,
          ": it would be written in place (its folder takes no temporary file), destroying what is still to be read");
}

} // namespace zetrovan::cli
