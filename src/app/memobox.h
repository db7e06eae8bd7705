// A multi-line text box that also serves as a button: it reports a left-button release inside it.
#pragma once

#include <QPlainTextEdit>
#include <QStringList>

namespace zetrovan {

/// An editable plain text box (what is typed is never read) with fixed lines
/// and no scroll bars. It reports clicked() when the left mouse button is
/// released inside its text area. With a soft bevel it has no border but a
/// two-pixel bevel on its right and bottom edges.
///
/// A box made a button with setButton() is one for the keyboard and for
/// assistive tools too: Enter, Return or Space (with no modifier but Shift or
/// the keypad's) report clicked() instead of being typed, and its accessible
/// interface is a push button whose press action reports clicked(). Every
/// other key is typed as in any text box.
class MemoBox : public QPlainTextEdit {
  Q_OBJECT
public:
  enum class Edge { Border, SoftBevel };

  MemoBox(const QStringList &lines, Edge edge, QWidget *parent = nullptr);

  /// The lines as shown, joined by line breaks.
  static QString joinLines(const QStringList &lines);

  void setButton(bool button);
  bool isButton() const { return button_; }

signals:
  void clicked();

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  bool event(QEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;

private:
  Edge edge_;
  bool button_ = false;
};

} // namespace zetrovan
