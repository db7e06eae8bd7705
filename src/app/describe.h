// What assistive tools are told of a control.
#pragma once

#include <QString>
#include <QWidget>

namespace zetrovan {

/// Gives `widget` the accessible `name` (kept as it is when null, for a
/// control that its own text names) and `description`, both UTF-8.
inline void describe(QWidget *widget, const char *name, const char *description) {
  if (name)
    widget->setAccessibleName(QString::fromUtf8(name));
  widget->setAccessibleDescription(QString::fromUtf8(description));
}

} // namespace zetrovan
