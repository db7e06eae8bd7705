// The keys that press the green boxes and the link, and their accessible interfaces.
#include "app/pressable.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPointer>
#include <functional>
#include <utility>

#include "app/linklabel.h"
#include "app/memobox.h"

namespace zetrovan {
namespace {

/// A widget that assistive tools can press: its role, and a press action
/// before the actions every widget has.
class PressableAccessible : public QAccessibleWidget {
public:
  PressableAccessible(QWidget *widget, QAccessible::Role role, std::function<void()> press)
      : QAccessibleWidget(widget, role), press_(std::move(press)) {}

  QString text(QAccessible::Text kind) const override {
    QString text = QAccessibleWidget::text(kind);
    if (kind == QAccessible::Name && text.isEmpty())
      if (const auto *label = qobject_cast<const QLabel *>(widget()))
        text = label->text();
    return text;
  }

  QStringList actionNames() const override { return QStringList(pressAction()) + QAccessibleWidget::actionNames(); }

  void doAction(const QString &action) override {
    if (action == pressAction()) {
      press_();
      return;
    }
    QAccessibleWidget::doAction(action);
  }

private:
  std::function<void()> press_;
};

QAccessibleInterface *pressableFactory(const QString &, QObject *object) {
  // Asked for the most derived class first, so these win over Qt's
  // interfaces for QPlainTextEdit and QLabel.
  if (auto *memo = qobject_cast<MemoBox *>(object); memo && memo->isButton())
    return new PressableAccessible(memo, QAccessible::Button, [memo = QPointer<MemoBox>(memo)] {
      if (memo)
        emit memo->clicked();
    });
  if (auto *link = qobject_cast<LinkLabel *>(object))
    return new PressableAccessible(link, QAccessible::Link, [link = QPointer<LinkLabel>(link)] {
      if (link)
        emit link->clicked();
    });
  return nullptr;
}

} // namespace

bool isPressKey(const QKeyEvent &event) {
  if (event.modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))
    return false;
  const int key = event.key();
  return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
}

void installPressableAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(pressableFactory);
    return true;
  }();
  (void)installed;
}

} // namespace zetrovan
