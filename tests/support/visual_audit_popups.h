#pragma once

// The visual audit's own helpers for what opens over a window: drop-down
// lists, button menus, and where windows lie (tests/support/visual_audit.h).

#include <QStringList>

#include <functional>

class QWidget;

namespace parlowen::test::audit {

// The controls of `window` that open a list or a menu of their own: shown,
// enabled combo boxes with entries, and buttons with a menu.
QList<QWidget*> popupOpeners(QWidget* window);

// Opens the list or menu of `opener` as a click does, calls `inspect` with
// its window while it shows, and closes it again without choosing anything.
// False when it did not show.
bool withPopupOpen(QWidget* opener, const std::function<void(QWidget* popup)>& inspect);

// What is wrong with where `window` lies: off its screen's available area
// and, for a button's menu (`opener` a button), outside the button's window.
QStringList placementProblems(const QWidget* window, const QWidget* opener = nullptr);

} // namespace parlowen::test::audit
