// Texts between the core's 8-bit strings and the window: display text, paths, titles, messages.
#pragma once

#include <QString>
#include <exception>
#include <string>
#include <string_view>

namespace zetrovan {

/// `text` for display: decoded as UTF-8 when it is valid UTF-8, otherwise
/// byte by byte as Windows-1252.
QString displayText(std::string_view text);

/// The bytes of a file name that came from a dialog, as the file calls and
/// the settings file take them.
std::string localPath(const QString &fileName);

/// A stored path (bytes) as a dialog shows it.
QString displayPath(std::string_view path);

/// The application title for the executable at `executablePath`: its file
/// name without the folder, cut at its first ".", with every character after
/// the first in lower case; the first character stays as it is. A name that
/// begins with "." gives an empty title.
QString applicationTitle(const QString &executablePath);

/// The message an error box shows for `error`: "Out of memory" for a failed
/// allocation (std::bad_alloc and what derives from it), whose own text names
/// only the exception; otherwise the error's own message.
std::string errorMessage(const std::exception &error);

/// `message` with a full stop appended when its last byte, taken as unsigned,
/// is greater than "."; an empty message stays empty.
std::string withFullStop(std::string message);

} // namespace zetrovan
