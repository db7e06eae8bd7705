// The link label: a label that reports a left click.
#pragma once

#include <QLabel>

namespace zetrovan {

/// A label with a hand cursor that reports clicked() when the left mouse
/// button is pressed and released on it.
class LinkLabel : public QLabel {
  Q_OBJECT
public:
  explicit LinkLabel(const QString &text, QWidget *parent = nullptr);

signals:
  void clicked();

protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

private:
  bool pressed_ = false;
};

} // namespace zetrovan
