// A list model of 8-bit display lines.
#include "app/linelistmodel.h"

#include <algorithm>
#include <optional>

#include "app/apptext.h"
#include "model/text.h"

namespace zetrovan {
namespace {

/// Whether `line` begins with the ASCII text `prefix` (lower case), ignoring
/// case; nullopt when the bytes to compare are not all ASCII.
std::optional<bool> startsWithAscii(std::string_view line, const QByteArray &prefix) {
  const std::size_t length = static_cast<std::size_t>(prefix.size());
  for (std::size_t i = 0; i < length && i < line.size(); ++i) {
    if (static_cast<unsigned char>(line[i]) >= 0x80)
      return std::nullopt;
    if (AsciiLower(line[i]) != prefix[static_cast<qsizetype>(i)])
      return false;
  }
  return line.size() >= length;
}

} // namespace

int LineListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : rows_; }

QVariant LineListModel::data(const QModelIndex &index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rows_)
    return {};
  return displayText(lineAt(index.row()));
}

int LineListModel::firstRowStartingWith(const QString &prefix) const {
  if (prefix.isEmpty())
    return -1;
  // Type-ahead scans from the top on every key, so plain ASCII lines (nearly
  // all of them) are compared as bytes; only the rest are decoded.
  const bool asciiPrefix = std::all_of(prefix.begin(), prefix.end(), [](QChar c) { return c.unicode() < 0x80; });
  const QByteArray lowerPrefix = prefix.toLower().toLatin1();
  for (int row = 0; row < rows_; ++row) {
    const std::string_view line = lineAt(row);
    if (asciiPrefix) {
      if (const std::optional<bool> match = startsWithAscii(line, lowerPrefix)) {
        if (*match)
          return row;
        continue;
      }
    }
    if (displayText(line).startsWith(prefix, Qt::CaseInsensitive))
      return row;
  }
  return -1;
}

} // namespace zetrovan
