/*
 * Lets the visual audit wait until windows stop moving and typing, extends the shown-window audit
 * to visible popups, and opens each drop-down list or button menu so a caller can inspect it and
 * check where it lies. waitUntilSettled compares successive geometry snapshots, taken by
 * geometries() over one window or every shown non-tooltip top-level, and isTyping holds the wait
 * back while text is still being revealed. withPopupOpen settles a combo box's popup before
 * inspecting it. For a button's menu it inspects from a polling timer instead, because the button
 * blocks in the menu's own loop. placementProblems reports a frame off the screen's free area or
 * outside its button's window.
 */
#include "support/visual_audit_popups.h"

#include "support/visual_audit.h"

#include "shared/widgets/markdown_document.h"
#include "shared/widgets/selectable_text_view.h"
#include "shared/widgets/typewriter_markdown_text.h"
#include "shared/widgets/typewriter_text.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace parlowen::test {

namespace {

// True while a visible TypewriterText has shown text that is not fully revealed or not marked
// complete, or while a visible TypewriterMarkdownText with shown text has not finished typing.
bool isTyping(const QWidget* root)
{
    for (const TypewriterText* t : root->findChildren<TypewriterText*>()) {
        // No text yet means an answer is awaited, which no wait here brings.
        if (t->isVisible() && t->shownText() && (t->revealedLength() < t->shownText()->size() || !t->isCompleted()))
            return true;
    }
    for (const TypewriterMarkdownText* t : root->findChildren<TypewriterMarkdownText*>()) {
        const TypewriterText* typing = t->typewriter();
        if (t->isVisible() && typing && typing->shownText() && !t->isTypingComplete())
            return true;
    }
    return false;
}

// Where every shown widget of the windows lies: equal twice in a row when
// nothing grows, slides or moves any more.
QList<QRect> geometries(const QList<QWidget*>& windows)
{
    QList<QRect> all;
    for (const QWidget* window : windows) {
        if (!window->isVisible())
            continue;
        all << window->geometry();
        // Children are placed relative to the window, so a child carried along by a sliding parent
        // still changes the snapshot; showing or hiding a child changes the list's length and
        // breaks equality.
        for (const QWidget* w : window->findChildren<QWidget*>()) {
            if (w->isVisible())
                all << QRect(w->mapTo(window, QPoint(0, 0)), w->size());
        }
    }
    return all;
}

// Tooltips are left out, so one appearing or vanishing under the pointer does not count as motion.
QList<QWidget*> shownWindows()
{
    QList<QWidget*> windows;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->windowType() != Qt::ToolTip)
            windows << top;
    }
    return windows;
}

} // namespace

// Each round first flushes posted layout requests, so pending layouts are applied before
// measuring. If the watched window is destroyed, it returns true because nothing is left to wait
// for; a null window means all shown windows are watched. Snapshots A, B, B, B give counts 0, 0,
// 1, 2, so the call returns in the fourth round. It returns false if the deadline passes first.
bool waitUntilSettled(QWidget* window, std::chrono::milliseconds limit)
{
    const QPointer<QWidget> guard(window);
    const QDeadlineTimer deadline(limit);
    QList<QRect> last;
    int stable = 0;
    while (!deadline.hasExpired()) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        if (window && !guard)
            return true;
        const QList<QWidget*> windows = window ? QList<QWidget*>{window} : shownWindows();
        bool typing = false;
        for (const QWidget* w : windows)
            typing = typing || isTyping(w);
        const QList<QRect> now = geometries(windows);
        // Any typing resets the count, however still the geometry is.
        stable = !typing && now == last ? stable + 1 : 0;
        if (stable >= 2)
            return true;
        last = now;
        QTest::qWait(10); // "at rest" is measured over real time
    }
    return false;
}

// Starts from the report on shown windows, then adds the problems, images and text count of every
// visible Qt::Popup top-level.
VisualAuditReport auditShownWindowsAndPopups()
{
    VisualAuditReport report = auditShownWindows();
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->windowType() == Qt::Popup) {
            const VisualAuditReport popup = auditWindow(top);
            report.problems << popup.problems;
            report.textsChecked += popup.textsChecked;
            report.images << popup.images;
        }
    }
    return report;
}

namespace audit {

QList<QWidget*> popupOpeners(QWidget* window)
{
    QList<QWidget*> openers;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // Only widgets whose own window is `window` count, so controls in other top-levels
        // parented to it are skipped; an empty combo box has no list to open.
        if (w->window() != window || !w->isVisible() || !w->isEnabled())
            continue;
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            if (combo->count() > 0)
                openers << combo;
        } else if (auto* tool = qobject_cast<QToolButton*>(w); tool && tool->menu()) {
            openers << tool;
        } else if (auto* push = qobject_cast<QPushButton*>(w); push && push->menu()) {
            openers << push;
        }
    }
    return openers;
}

// A combo box gets 3 s to show its popup and is false if it never shows or is destroyed. The popup
// then gets up to 3 s to settle and is inspected only if still visible; true is returned even when
// it hid meanwhile. A button without a menu is false.
bool withPopupOpen(QWidget* opener, const std::function<void(QWidget* popup)>& inspect)
{
    if (auto* combo = qobject_cast<QComboBox*>(opener)) {
        combo->showPopup();
        const QPointer<QWidget> popup = combo->view()->window();
        if (!popup || !QTest::qWaitFor([&] { return !popup || popup->isVisible(); }, 3000) || !popup)
            return false;
        waitUntilSettled(popup, std::chrono::seconds(3));
        if (popup && popup->isVisible())
            inspect(popup);
        combo->hidePopup();
        (void)QTest::qWaitFor([&] { return !popup || !popup->isVisible(); }, 1000);
        return true;
    }
    QMenu* found = nullptr;
    if (auto* tool = qobject_cast<QToolButton*>(opener))
        found = tool->menu();
    else if (auto* push = qobject_cast<QPushButton*>(opener))
        found = push->menu();
    const QPointer<QMenu> menu = found;
    if (!menu)
        return false;
    bool seen = false;
    // The button runs the menu in an event loop of its own: look from a timer.
    QTimer poll;
    poll.setInterval(5);
    // Fires every 5 ms inside showMenu's loop. The first time the menu shows, the timer stops,
    // flushes layouts, inspects, and closes the menu, which ends that loop.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!menu || !menu->isVisible())
            return;
        poll.stop();
        seen = true;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        inspect(menu);
        if (menu)
            menu->close();
    });
    poll.start();
    if (auto* tool = qobject_cast<QToolButton*>(opener))
        tool->showMenu();
    else if (auto* push = qobject_cast<QPushButton*>(opener))
        push->showMenu();
    (void)QTest::qWaitFor([&] { return seen; }, 3000);
    poll.stop();
    if (menu && menu->isVisible())
        menu->close();
    return seen;
}

QStringList placementProblems(const QWidget* window, const QWidget* opener)
{
    QStringList problems;
    const auto describe = [](const QRect& r) {
        return QStringLiteral("%1,%2 %3 x %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    // The frame includes decorations. For example, a 200 x 300 menu at 1200,600 on a 1280 x 800
    // free area reaches x 1399 and is reported as "1200,600 200 x 300".
    const QRect frame = window->frameGeometry();
    if (const QScreen* screen = window->screen()) {
        const QRect available = screen->availableGeometry();
        if (!available.contains(frame)) {
            problems << QStringLiteral("lies partly off the screen (at %1, the screen's free area %2)")
                            .arg(describe(frame), describe(available));
        }
    }
    // Only menus are held to their button's window, and only when the button is not inside the
    // menu itself; the window's rectangle is its size without frame, in global coordinates.
    if (qobject_cast<const QMenu*>(window) && opener && opener->window() != window) {
        const QWidget* home = opener->window();
        const QRect inside(home->mapToGlobal(QPoint(0, 0)), home->size());
        if (!inside.contains(frame)) {
            problems << QStringLiteral("reaches past its button's window (at %1, the window at %2)")
                            .arg(describe(frame), describe(inside));
        }
    }
    return problems;
}

} // namespace audit

} // namespace parlowen::test
