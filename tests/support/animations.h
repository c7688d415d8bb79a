#pragma once

// Waits on the widgets' own animations instead of a guessed time: a slide or
// a fade is a QAbstractAnimation owned by the widget that moves.

#include <QAbstractAnimation>
#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include "support/visual_audit.h"

#include <chrono>

namespace parlowen::test {

// Whether a finite animation (a slide, a fade, a shake) runs under `root`, or
// under any top-level widget when `root` is null. Endless ones (spinners)
// never end, so they do not count.
inline bool animationRunning(const QObject* root = nullptr)
{
    const auto runs = [](const QObject* owner) {
        for (const QAbstractAnimation* a : owner->findChildren<QAbstractAnimation*>()) {
            if (a->state() == QAbstractAnimation::Running && a->loopCount() >= 0)
                return true;
        }
        return false;
    };
    if (root)
        return runs(root);
    for (const QWidget* top : QApplication::topLevelWidgets()) {
        if (runs(top))
            return true;
    }
    return false;
}

// Spins the event loop until no finite animation runs under `root` (see
// animationRunning); what was just asked for has started by then, since the
// posted events run first. A screenshot or a geometry check taken after it
// sees where things come to rest.
[[nodiscard]] inline bool waitForAnimations(const QObject* root = nullptr, int timeoutMs = 10000)
{
    const QPointer<const QObject> guard(root);
    QCoreApplication::processEvents();
    return QTest::qWaitFor([&] { return (root && !guard) || !animationRunning(guard.data()); }, timeoutMs);
}

// Every finite animation ends, then `window` (every shown window when null)
// stops moving: a screenshot or a click sees where things stay.
[[nodiscard]] inline bool waitForRest(QWidget* window = nullptr)
{
    return waitForAnimations() && waitUntilSettled(window, std::chrono::seconds(5));
}

} // namespace parlowen::test
