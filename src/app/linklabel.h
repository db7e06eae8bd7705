// The link label: a label that reports a left click, or Enter or Space while it has the focus.
#pragma once

#include <QLabel>

namespace zetrovan {

/// A label with a hand cursor that reports clicked() when the left mouse
/// button is pressed and released on it, and when Enter, Return or Space is
/// pressed while it has the focus. Tab gives it the focus, a click does not;
/// a focus frame around its text shows it.
class LinkLabel : public QLabel {
  Q_OBJECT
public:
  explicit LinkLabel(const QString &text, QWidget *parent = nullptr);

signals:
  void clicked();

protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

private:
  bool pressed_ = false;
};

} // namespace zetrovan
