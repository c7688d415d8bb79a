#pragma once

// For widget tests that show their screens on a Navigator of their own.

#include "shared/navigation/navigator.h"

#include <QApplication>
#include <QTest>

#include <memory>

namespace parlowen::test {

// Closes every other shown window (popups and dialogs the case left open),
// then the navigator with its pages, and lets the closing finish.
inline void closeNavigatorAndWindows(std::unique_ptr<Navigator>& navigator)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top != navigator.get())
            top->close();
    }
    navigator.reset();
    QTest::qWait(20);
}

} // namespace parlowen::test
