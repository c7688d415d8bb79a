#pragma once

// For widget tests' cleanup: closing what a case left shown.

#include "shared/navigation/navigator.h"
#include "support/event_loop.h"

#include <QApplication>
#include <QPointer>
#include <QTest>

#include <memory>

namespace parlowen::test {

// Closes every shown window and lets the closing finish (deferred deletes,
// what the pages queue on their way out), so that a case's world can go.
inline void closeShownWindows()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible())
            top->close();
    }
    if (!drainEventLoop()) // closed windows finish closing before their world goes
        qWarning("event loop not drained");
}

// Closes every other shown window (popups and dialogs the case left open),
// then the navigator with its pages, and lets the closing finish.
inline void closeNavigatorAndWindows(std::unique_ptr<Navigator>& navigator)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top != navigator.get())
            top->close();
    }
    navigator.reset();
    (void)drainEventLoop(); // what the pages queued on their way out runs
}

} // namespace parlowen::test
