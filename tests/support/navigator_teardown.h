#pragma once

// For widget tests' cleanup: closing what a case left shown, and showing
// screens on a Navigator of their own.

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

// A shown navigator whose one page, under `route`, is an empty widget (put
// in `page`) for dialogs to open over; the caller waits for it to be exposed.
inline std::unique_ptr<Navigator> showBlankPage(const QString& route, QPointer<QWidget>& page)
{
    auto navigator = std::make_unique<Navigator>([&page](const RouteSettings& settings) -> std::optional<Route> {
        return Route{settings, [&page] {
                         page = new QWidget;
                         return page.data();
                     }};
    });
    navigator->setInitialRoute(route);
    navigator->resize(640, 760);
    navigator->show();
    return navigator;
}

} // namespace parlowen::test
