#pragma once

#include <QApplication>
#include <QColor>
#include <QContextMenuEvent>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>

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

// The application's menu rows: as tall as the one-line entries of its
// sheets, in a panel with room above and below them.
inline constexpr int kAppMenuRowHeight = 52;
inline constexpr int kAppMenuPadding = 8;

// Right-clicks `target` at `pos` (its own coordinates) and returns the menu
// that opens, shown; null when none does. A text field's menu belongs to its
// viewport's owner: pass the viewport of a scroll area.
inline QMenu* openContextMenu(QWidget* target, QPoint pos)
{
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, target->mapToGlobal(pos));
    QCoreApplication::sendEvent(target, &event);
    QMenu* menu = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu && menu->isVisible();
        },
        3000);
    return menu && menu->isVisible() ? menu : nullptr;
}

// What keeps the shown `menu` from the application's menu look: rows of
// kAppMenuRowHeight, kAppMenuPadding above the first and below the last,
// an edge that stands out 3:1 from the surface, every text (disabled rows
// too) 4.5:1 on its row.
inline QStringList appMenuProblems(QMenu* menu)
{
    QStringList problems;
    const QImage shot = menu->grab().toImage();
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const auto contrast = [&](const QColor& a, const QColor& b) {
        const double la = luminance(a);
        const double lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    QRect rows;
    for (QAction* action : menu->actions()) {
        if (!action->isVisible() || action->isSeparator())
            continue;
        const QRect row = menu->actionGeometry(action);
        rows |= row;
        const QString name = action->text().remove(u'&');
        if (std::abs(row.height() - kAppMenuRowHeight) > 1)
            problems << QStringLiteral("%1: row %2 px high").arg(name).arg(row.height());
        // The text: the pixel standing out most from the row's own fill.
        const QColor fill = shot.pixelColor(row.right() - 2, row.top() + 2);
        double strongest = 1.0;
        for (int y = row.top(); y <= row.bottom(); ++y)
            for (int x = row.left() + 4; x < row.right() - 4; ++x)
                strongest = std::max(strongest, contrast(shot.pixelColor(x, y), fill));
        if (strongest < 4.5)
            problems << QStringLiteral("%1%2: text %3:1 on its row")
                            .arg(name, action->isEnabled() ? QString() : QStringLiteral(" (disabled)"))
                            .arg(strongest, 0, 'f', 2);
    }
    if (rows.isEmpty())
        return problems << QStringLiteral("no rows");
    if (rows.top() < kAppMenuPadding + 1)
        problems << QStringLiteral("%1 px above the first row").arg(rows.top());
    if (menu->height() - 1 - rows.bottom() < kAppMenuPadding + 1)
        problems << QStringLiteral("%1 px below the last row").arg(menu->height() - 1 - rows.bottom());
    const QColor surface = shot.pixelColor(shot.width() / 2, 3);
    const QColor edge = shot.pixelColor(0, shot.height() / 2);
    if (contrast(edge, surface) < 3.0)
        problems << QStringLiteral("edge %1 on %2").arg(edge.name(), surface.name());
    return problems;
}

} // namespace parlowen::test
