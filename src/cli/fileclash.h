// Refusing an output that is one of the inputs, before a byte of either is read or written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zetrovan::cli {

/// An operand or option that names a file, as messages name it ("DATABASE",
/// "--report"), and its path ("-" for standard input or output).
struct NamedFile {
  std::string_view role;
  std::string path;
};

/// Throws a UsageError when an output is the same file as an input, compared
/// by device and inode (standard input and output through their descriptors),
/// so that writing one would destroy or feed the other: "OUTPUT 'x' is the
/// DATABASE". Only regular files are compared. `databases` are never to be
/// written; an output over one of the `others` is refused too unless its
/// role is `mayReplace` (the output a command replaces as a whole, which
/// RefuseInPlaceOverInputs checks once it is open).
void RefuseOutputsOverInputs(const std::vector<NamedFile> &databases, const std::vector<NamedFile> &others,
                             const std::vector<NamedFile> &outputs, std::string_view mayReplace = {});

/// For the output that RefuseOutputsOverInputs let through: throws a
/// UsageError when it is one of `inputs` and will be written directly, not
/// replaced as a whole (`replacesWhole`), as where its folder lets no
/// temporary file be made.
void RefuseInPlaceOverInputs(const std::vector<NamedFile> &inputs, const NamedFile &output, bool replacesWhole);

} // namespace zetrovan::cli
