// A city name in code points with its accents split off, for the name comparisons that ignore them.
#pragma once

#include <string>
#include <string_view>

namespace zetrovan {

/// How the letters of a name are mapped before it is decomposed.
enum class NameCase { kFolded, kUpper };

/// `city` decoded (UTF-8 when valid, Windows-1252 otherwise), its letter case
/// mapped as `mapping` says, then in canonical decomposition (NFD), so that
/// every accent is a combining mark of its own that a caller can drop. The
/// case goes first, so that no mark a case mapping adds survives undecomposed.
/// Without ICU's decomposition data the text stays as mapped.
std::u32string DecomposedName(std::string_view city, NameCase mapping);

} // namespace zetrovan
