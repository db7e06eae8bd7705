// The controls that act as buttons, the green boxes and the link: the keys that press them and what assistive tools
// see.
#pragma once

class QKeyEvent;

namespace zetrovan {

/// Whether `event` presses a control that acts as a button: Enter, Return
/// or Space, with no modifier but Shift or the keypad's. Auto-repeats count
/// too, as they do for a push button.
bool isPressKey(const QKeyEvent &event);

/// Makes assistive tools (AT-SPI through Qt's bridge) see every MemoBox made
/// a button as a push button, and every LinkLabel as a link, each with a
/// press action that reports its clicked(). Their names and descriptions are
/// the widgets' accessible ones; a link without a name is named by its text.
/// Other widgets keep Qt's own interfaces. Safe to call more than once.
void installPressableAccessibility();

} // namespace zetrovan
