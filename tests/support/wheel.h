#pragma once

// The mouse wheel as the window system delivers it: a spontaneous event to
// the top-level window, which hands it to the widget under the pointer; Qt
// then offers what that widget does not take to its parents. A wheel event
// sent straight to a widget is never passed on.

#include <QApplication>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>

namespace parlowen::test {

// One notch (`notches` < 0: towards the user, the page goes down) at the
// centre of `target`. False when `target` has no window on screen.
[[nodiscard]] inline bool wheelOver(QWidget* target, int notches)
{
    QWidget* top = target ? target->window() : nullptr;
    QWindow* window = top ? top->windowHandle() : nullptr;
    if (!window)
        return false;
    const QPoint centre = target->rect().center();
    const QPointF inWindow = target->mapTo(top, centre);
    QWheelEvent event(inWindow, target->mapToGlobal(QPointF(centre)), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    // QCoreApplication::sendEvent would clear the spontaneous mark.
    qApp->notify(window, &event);
    return true;
}

} // namespace parlowen::test
