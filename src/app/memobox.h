// A multi-line text box that also serves as a button: it reports a left-button release inside it.
#pragma once

#include <QPlainTextEdit>
#include <QStringList>

namespace zetrovan {

/// An editable plain text box (what is typed is never read) with fixed lines
/// and no scroll bars. It reports clicked() when the left mouse button is
/// released inside its text area. With a soft bevel it has no border but a
/// two-pixel bevel on its right and bottom edges.
class MemoBox : public QPlainTextEdit {
  Q_OBJECT
public:
  enum class Edge { Border, SoftBevel };

  MemoBox(const QStringList &lines, Edge edge, QWidget *parent = nullptr);

  /// The lines as shown, joined by line breaks.
  static QString joinLines(const QStringList &lines);

signals:
  void clicked();

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  bool event(QEvent *event) override;

private:
  Edge edge_;
};

} // namespace zetrovan
