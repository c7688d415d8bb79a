#pragma once

#include <QMenu>
#include <QPointer>
#include <QRect>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace parlowen::test {

// Opens the menu of `button` as a click does and closes it again; returns
// where it showed, in the coordinates of the button's window (empty when it
// did not show).
inline QRect openedMenuBox(QToolButton* button)
{
    QPointer<QMenu> menu = button->menu();
    if (!menu)
        return {};
    QWidget* window = button->window();
    QRect box;
    // The button may open the menu in a loop of its own: look from a timer.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!menu || !menu->isVisible())
            return;
        box = QRect(window->mapFromGlobal(menu->geometry().topLeft()), menu->size());
        poll.stop();
        menu->close();
    });
    poll.start();
    QTest::mouseClick(button, Qt::LeftButton);
    // An empty box tells the caller the menu never opened.
    (void)QTest::qWaitFor([&] { return !box.isNull(); }, 3000);
    poll.stop();
    if (menu && menu->isVisible())
        menu->close();
    return box;
}

} // namespace parlowen::test
