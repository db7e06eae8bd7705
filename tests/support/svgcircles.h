// The circles of an SVG picture, read back with their fill colours.
#pragma once

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace zetrovan::testing {

struct SvgCircle {
  double x, y;
};

/// The circles of `svg` by the fill colour of the innermost element around each that names
/// one ("none" when none does). A parse error fails the test that asks.
inline std::map<std::string, std::vector<SvgCircle>> SvgCirclesByFill(const std::string &svg) {
  std::map<std::string, std::vector<SvgCircle>> circles;
  QXmlStreamReader reader(QByteArray::fromStdString(svg));
  std::vector<std::string> fills{"none"};
  while (!reader.atEnd()) {
    reader.readNext();
    if (reader.isStartElement()) {
      const auto fill = reader.attributes().value(QStringLiteral("fill"));
      fills.push_back(fill.isEmpty() ? fills.back() : fill.toString().toStdString());
      if (reader.name() == QStringLiteral("circle"))
        circles[fills.back()].push_back({reader.attributes().value(QStringLiteral("cx")).toDouble(),
                                         reader.attributes().value(QStringLiteral("cy")).toDouble()});
    } else if (reader.isEndElement()) {
      fills.pop_back();
    }
  }
  EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
  return circles;
}

} // namespace zetrovan::testing
