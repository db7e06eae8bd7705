// Texts between the core's 8-bit strings and the window.
#include "app/apptext.h"

#include <QFile>
#include <QFileInfo>
#include <new>

#include "model/text.h"

namespace zetrovan {

// Converts between the core's byte strings and Qt's strings, and shapes titles and messages for
// display. Display text goes through the core's own decoder, while file names use Qt's file-name
// encoding in both directions, so a path must not be sent through the display conversion. The
// functions keep no state between calls.
QString displayText(std::string_view text) {
  const std::u16string decoded = DecodeText(text);
  return QString::fromUtf16(decoded.data(), static_cast<qsizetype>(decoded.size()));
}

std::string localPath(const QString &fileName) {
  const QByteArray bytes = QFile::encodeName(fileName);
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString displayPath(std::string_view path) {
  return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

QString applicationTitle(const QString &executablePath) {
  QString name = QFileInfo(executablePath).fileName();
  // For "/opt/ZETROVAN.EXE" the dot is at 8, which leaves "ZETROVAN" and gives "Zetrovan". Without
  // a dot the whole name is kept.
  const qsizetype dot = name.indexOf(u'.');
  if (dot >= 0)
    name.truncate(dot);
  if (name.isEmpty())
    return name;
  return name.left(1) + name.mid(1).toLower();
}

std::string errorMessage(const std::exception &error) {
  if (dynamic_cast<const std::bad_alloc *>(&error) != nullptr)
    return "Out of memory";
  return error.what();
}

std::string withFullStop(std::string message) {
  // Letters, digits and "?" lie above "." and get a stop; "!" and ")" lie below it and do not. The
  // cast keeps bytes from 0x80 up, such as the end of a UTF-8 letter, from comparing as negative
  // where char is signed.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.'))
    message += '.';
  return message;
}

} // namespace zetrovan
