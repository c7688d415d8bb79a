// The shared widget kit: snack bars, sheets, drawer, rail, buttons, layout,
// badges, avatars, blurred text, the compact dialog frame and the typed /
// Markdown answer text. Also saves screenshots of a demo window into the
// build folder (screenshots/) for a look by eye.

#include "shared/theme/app_theme.h"
#include "shared/theme/material_colors.h"
#include "shared/navigation/navigator.h"
#include "core/errors/app_error.h"
#include "shared/widgets/animated_ellipsis.h"
#include "shared/widgets/badge.h"
#include "shared/widgets/blurred_text.h"
#include "shared/widgets/bottom_sheet.h"
#include "shared/widgets/busy_button.h"
#include "shared/widgets/circular_progress_indicator.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/drawer.h"
#include "shared/widgets/floating_action_button.h"
#include "shared/widgets/flow_layout.h"
#include "shared/widgets/markdown_document.h"
#include "shared/widgets/navigation_rail.h"
#include "shared/widgets/round_avatar.h"
#include "shared/widgets/scrim.h"
#include "shared/widgets/selectable_text_view.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "shared/widgets/switch.h"
#include "shared/widgets/typewriter_markdown_text.h"
#include "shared/widgets/typewriter_text.h"
#include "shared/widgets/wheel_passes_to_page.h"
#include "support/animations.h"
#include "support/await_task.h"
#include "support/event_loop.h"
#include "support/fake_server.h"
#include "support/temp_home.h"
#include "support/visual_audit.h"
#include "support/wheel.h"
#include "support/theme_rows.h"

#include <QAbstractTextDocumentLayout>
#include <QComboBox>
#include <QApplication>
#include <QBuffer>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextList>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

using namespace parlowen;
using parlowen::test::collect;
using parlowen::test::Outcome;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Records each route change as a readable line plus the route's kind, in two parallel lists that
// stay the same length because every push and pop appends to both. The tests compare these strings
// exactly.
struct RecordingObserver : RouteObserver {
    QStringList events;
    QList<RouteInfo::Kind> kinds;
    void didPush(const RouteInfo& route, const RouteInfo* previous) override
    {
        // A null previous route is written as "-", so a push onto an empty stack still gives one
        // comparable string.
        events << QStringLiteral("push %1 over %2").arg(route.name, previous ? previous->name : QStringLiteral("-"));
        kinds << route.kind;
    }
    void didPop(const RouteInfo& route, const RouteInfo* previous) override
    {
        events << QStringLiteral("pop %1 to %2").arg(route.name, previous ? previous->name : QStringLiteral("-"));
        kinds << route.kind;
    }
};

// Counts paint events of a widget, to tell "after the frame" from "during".
class PaintCounter : public QObject {
public:
    // Counts every Paint event that reaches the widget. Tests compare the counter's value at a
    // callback against an earlier value to prove a frame was drawn first. The counter only
    // observes: it neither owns the widget nor removes the filter itself.
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // The base QObject::eventFilter returns false, so each paint still reaches the widget and
        // drawing is unchanged by the count.
        return QObject::eventFilter(watched, event);
    }
};

// Records what the remote-resource gate let through.
class CountingDocument : public MarkdownDocument {
public:
    // Every URL whose scheme starts with "http", so both http and https, that the base document
    // was asked to load, whether or not anything came back.
    QList<QUrl> remoteAsked;
    // Of the http(s) requests, how many the base returned as a valid QVariant. The remote-resource
    // test expects zero.
    int remoteLoaded = 0;
    // Valid loads for any other scheme, such as a data: URL or a local file. The remote-resource
    // test expects exactly one, from the embedded picture.
    int localLoaded = 0;

protected:
    QVariant loadResource(int type, const QUrl& name) override
    {
        // The base class decides first and its result is returned unchanged, so the override only
        // observes. The gate being measured stays MarkdownDocument's own.
        const QVariant result = MarkdownDocument::loadResource(type, name);
        if (name.scheme().startsWith(QLatin1String("http"))) {
            remoteAsked << name;
            if (result.isValid())
                ++remoteLoaded;
        } else if (result.isValid()) {
            ++localLoaded;
        }
        return result;
    }
};

// Resolves "../screenshots" against the build-time test binary folder, creates it if needed, and
// returns the cleaned path. For example, a binary folder of /b/tests gives /b/screenshots. mkpath
// also succeeds when the folder already exists, so repeated runs overwrite the same files.
QString screenshotDir()
{
    const QString dir = QDir(QStringLiteral(PARLOWEN_TEST_BIN_DIR)).absoluteFilePath(QStringLiteral("../screenshots"));
    QDir().mkpath(dir);
    return QDir::cleanPath(dir);
}

// A plain monochrome glyph for the demo: 0 a plus, 1 a square, 2 a circle, 3 a gear-ish ring.
QIcon glyph(int shape)
{
    // A 24×24 transparent pixmap drawn in black. The plus is two 3-px bars, 16 px long, crossing
    // at 12, the centre, since 10.5 + 1.5 = 12. Any shape number other than 0–2 falls to the
    // default stroked ring.
    QPixmap pm(24, 24);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    switch (shape) {
    case 0:
        p.drawRect(QRectF(10.5, 4, 3, 16));
        p.drawRect(QRectF(4, 10.5, 16, 3));
        break;
    case 1:
        p.drawRoundedRect(QRectF(4, 5, 16, 14), 2, 2);
        break;
    case 2:
        p.drawEllipse(QRectF(4, 4, 16, 16));
        break;
    default:
        p.setPen(QPen(Qt::black, 3));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(6, 6, 12, 12));
        break;
    }
    p.end();
    return QIcon(pm);
}

// Widget-local coordinates, which is what the QTest mouse helpers expect for their position
// argument.
QPoint centerOf(const QWidget* w)
{
    return w->rect().center();
}

} // namespace

// Stands in for the desktop's URL opener: nothing may reach it.
class UrlOpenRecorder : public QObject {
    Q_OBJECT
public:
    // Every URL the desktop services handed to this object. The link test expects it to stay
    // empty. openUrl is a declared slot because QDesktopServices::setUrlHandler invokes the
    // handler by its method name.
    QList<QUrl> opened;
public Q_SLOTS:
    void openUrl(const QUrl& url) { opened << url; }
};

// The Qt Test harness for the shared widget kit. Each private slot is one test, a *_data slot
// feeds its rows, and init/cleanup run around every test function.
class TestWidgetKit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Saves the application palette once, before any test, so cleanup can undo theme rows that
    // replace it app-wide.
    void initTestCase() { m_palette = QApplication::palette(); }

    // Each test function, and each data row, gets a fresh temporary home that is dropped again in
    // cleanup.
    void init() { m_home = std::make_unique<test::TempHome>(); }

    // Clears the app stylesheet and restores the saved palette, so a dark-theme row cannot change
    // how a later test paints. Then the temporary home is deleted.
    void cleanup()
    {
        qApp->setStyleSheet(QString());
        QApplication::setPalette(m_palette);
        m_home.reset();
    }

    // ---- snack bars -------------------------------------------------------

    void snackBarsShowOneAtATimeInOrder()
    {
        // The page is shown before the overlay is created, so the overlay has a visible target
        // whose size it can follow.
        QWidget page;
        page.resize(480, 320);
        page.show();
        SnackBarOverlay snacks(&page);
        // Scaling shortens both waits. The second bar's 2000 ms becomes 100 ms, which is where the
        // >= 200 and >= 100 checks below come from.
        snacks.setTimeScale(0.05); // the 4 s default lasts 200 ms

        QStringList events;
        QElapsedTimer clock;
        clock.start();
        QHash<QString, qint64> at;
        // Keys each timestamp by event and text, so the time a bar stayed up is its "closed" stamp
        // minus its "shown" stamp.
        connect(&snacks, &SnackBarOverlay::snackBarShown, this, [&](const QString& text) {
            events << QStringLiteral("shown ") + text;
            at[QStringLiteral("shown ") + text] = clock.elapsed();
        });
        connect(&snacks, &SnackBarOverlay::snackBarClosed, this,
                [&](const QString& text, SnackBarOverlay::ClosedReason reason) {
                    events << QStringLiteral("closed %1 %2").arg(text).arg(int(reason));
                    at[QStringLiteral("closed ") + text] = clock.elapsed();
                });

        // The first bar shows immediately and the second waits in the queue, hence a queued count
        // of 1. currentDuration reports the requested 4000 ms, not the scaled 200 ms.
        snacks.showSnackBar(QStringLiteral("已导入 3 个视频"));
        snacks.showSnackBar(QStringLiteral("第二条"), 2000ms);
        QVERIFY(snacks.isVisible());
        QCOMPARE(snacks.currentText(), QStringLiteral("已导入 3 个视频"));
        QCOMPARE(snacks.currentDuration(), 4000ms);
        QCOMPARE(snacks.queuedCount(), 1);

        // Each stays its whole (scaled) time: measured from its own signals
        // once both have closed, so a stalled event loop cannot fail it.
        QTRY_COMPARE_WITH_TIMEOUT(events.size(), 4, 3000);
        // The close reason is formatted as its integer value, to match the "%1" in the expected
        // event strings.
        const int timeout = int(SnackBarOverlay::ClosedReason::Timeout);
        QCOMPARE(events,
                 QStringList({QStringLiteral("shown 已导入 3 个视频"),
                              QStringLiteral("closed 已导入 3 个视频 %1").arg(timeout), QStringLiteral("shown 第二条"),
                              QStringLiteral("closed 第二条 %1").arg(timeout)}));
        // 4000 ms × 0.05 = 200 ms for the first bar, and 2000 ms × 0.05 = 100 ms for the second.
        // Each must have stayed at least that long between its own signals.
        QVERIFY(at[QStringLiteral("closed 已导入 3 个视频")] - at[QStringLiteral("shown 已导入 3 个视频")] >= 200);
        QVERIFY(at[QStringLiteral("closed 第二条")] - at[QStringLiteral("shown 第二条")] >= 100);
        QVERIFY(!snacks.isShowing());
        QVERIFY(!snacks.isVisible());
    }

    void snackBarSitsAtTheBottomOfItsTarget()
    {
        QWidget page;
        page.resize(480, 320);
        page.show();
        SnackBarOverlay snacks(&page);
        // A time scale of 0 turns any duration into an immediate timer. The bar stays up only
        // until the event loop next runs, so the checks below must not yield to it.
        snacks.setTimeScale(0);
        snacks.showSnackBar(QStringLiteral("已保存"), 10s);
        // Timer 0 with scale 0: read the geometry before the event loop runs.
        QVERIFY(snacks.isVisible());
        // With a 320-px page, the bar's bottom must lie in rows 301–319: inside the page and close
        // to its lower edge. It must also be centred horizontally.
        QVERIFY(snacks.geometry().bottom() < page.height());
        QVERIFY(snacks.geometry().bottom() > page.height() - 20);
        QCOMPARE(snacks.geometry().center().x(), page.rect().center().x());
        // No action text was given, so no action button may show.
        QVERIFY(!snacks.actionButton()->isVisible());
    }

    // The message keeps the bar's text colour in both themes, also inside a
    // page whose own sheet colours its labels (the bar is light in the dark
    // theme, so a page's light label colour would hide the message).
    void snackBarMessageReadsOnItsBar_data() { test::addThemeRows(); }

    // The theme is applied app-wide and the page's stylesheet colours every QLabel with onSurface.
    // The test then searches the painted message area for at least one pixel close to the theme's
    // surface colour, which the test takes as the bar's text colour.
    void snackBarMessageReadsOnItsBar()
    {
        QFETCH(bool, dark);
        const ThemeData theme = dark ? AppTheme::darkTheme() : AppTheme::lightTheme();
        AppTheme::applyToApplication(theme);
        QWidget page;
        page.setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(theme.colors.onSurface.name()));
        page.resize(480, 320);
        page.show();
        SnackBarOverlay snacks(&page);
        snacks.setTimeScale(0);
        snacks.showSnackBar(QStringLiteral("日志已清除。"), 10s);
        // The first QLabel child of the bar is taken as the message label.
        auto* message = snacks.findChild<QLabel*>();
        QVERIFY(message);
        // The bar as painted, where the message sits: some pixels of the
        // glyphs come close to the bar's text colour.
        const QImage shot = snacks.grab(message->geometry()).toImage();
        // A pixel counts as a match when the absolute R, G and B differences add up to less than
        // 60. Antialiased glyph edges blend with the bar, so only some pixels come near the target
        // colour, and one is enough.
        const QColor want = theme.colors.surface;
        bool found = false;
        for (int y = 0; y < shot.height() && !found; ++y) {
            for (int x = 0; x < shot.width() && !found; ++x) {
                const QColor c = shot.pixelColor(x, y);
                found = std::abs(c.red() - want.red()) + std::abs(c.green() - want.green())
                        + std::abs(c.blue() - want.blue())
                    < 60;
            }
        }
        QVERIFY(found);
    }

    void snackBarActionRunsItsCallback()
    {
        QWidget page;
        page.resize(480, 320);
        page.show();
        SnackBarOverlay snacks(&page);
        // 60 s × 0.01 = 600 ms per bar: long enough for the clicks and checks below to run while
        // the first bar is still current.
        snacks.setTimeScale(0.01);
        int undone = 0;
        QSignalSpy closed(&snacks, &SnackBarOverlay::snackBarClosed);
        QSignalSpy shown(&snacks, &SnackBarOverlay::snackBarShown);
        snacks.showSnackBar(QStringLiteral("已删除"), 60s, QStringLiteral("撤销"), [&] { ++undone; });
        snacks.showSnackBar(QStringLiteral("下一条"), 60s);
        QVERIFY(snacks.actionButton()->isVisible());
        QCOMPARE(snacks.actionButton()->text(), QStringLiteral("撤销"));

        // The click runs the callback and closes the bar with the Action reason. The second click,
        // made before the next bar appears, must not run the callback again, so undone stays at 1.
        QTest::mouseClick(snacks.actionButton(), Qt::LeftButton);
        QTest::mouseClick(snacks.actionButton(), Qt::LeftButton); // a second click does nothing more
        QCOMPARE(undone, 1);
        // Closing and showing the next bar happen through the event loop, hence QTRY.
        QTRY_COMPARE(closed.size(), 1);
        QCOMPARE(closed.first().at(0).toString(), QStringLiteral("已删除"));
        QCOMPARE(closed.first().at(1).value<SnackBarOverlay::ClosedReason>(), SnackBarOverlay::ClosedReason::Action);
        QTRY_COMPARE(shown.size(), 2);
        QCOMPARE(snacks.currentText(), QStringLiteral("下一条"));
        QVERIFY(!snacks.actionButton()->isVisible());
    }

    void snackBarHideAndClear()
    {
        QWidget page;
        page.resize(480, 320);
        page.show();
        SnackBarOverlay snacks(&page);
        // Scale 0 with 60 s waits: each timer would fire on the next event-loop turn, but
        // hideCurrent and clearAll are checked synchronously before that happens.
        snacks.setTimeScale(0);
        QSignalSpy closed(&snacks, &SnackBarOverlay::snackBarClosed);
        QSignalSpy shown(&snacks, &SnackBarOverlay::snackBarShown);
        snacks.showSnackBar(QStringLiteral("一"), 60s);
        snacks.showSnackBar(QStringLiteral("二"), 60s);
        snacks.showSnackBar(QStringLiteral("三"), 60s);
        // hideCurrent emits snackBarClosed at once with reason Hidden and promotes the next queued
        // bar in the same call, so "二" is current immediately.
        snacks.hideCurrent();
        QCOMPARE(closed.size(), 1);
        QCOMPARE(closed.last().at(1).value<SnackBarOverlay::ClosedReason>(), SnackBarOverlay::ClosedReason::Hidden);
        QCOMPARE(snacks.currentText(), QStringLiteral("二"));
        // clearAll closes the shown bar with reason Cleared and drops the queued "三". Only one
        // more closed signal comes, so the count goes from 1 to 2, not 3.
        snacks.clearAll();
        QCOMPARE(closed.size(), 2);
        QCOMPARE(closed.last().at(0).toString(), QStringLiteral("二"));
        QCOMPARE(closed.last().at(1).value<SnackBarOverlay::ClosedReason>(), SnackBarOverlay::ClosedReason::Cleared);
        QVERIFY(!snacks.isShowing());
        // The next one shows at once: "三" was dropped unseen.
        snacks.showSnackBar(QStringLiteral("四"), 60s);
        // Three bars have been shown in all: "一", "二" and "四". "三" never produced a shown signal.
        QTRY_COMPARE(shown.size(), 3);
        QCOMPARE(shown.last().first().toString(), QStringLiteral("四"));
    }

    // A tagged message takes away the shown and waiting ones of its tag and
    // leaves the others in their order.
    void snackBarDismissTagged()
    {
        QWidget page;
        page.resize(480, 320);
        page.show();
        SnackBarOverlay snacks(&page);
        snacks.setTimeScale(0);
        QSignalSpy shown(&snacks, &SnackBarOverlay::snackBarShown);
        const QString tag = QStringLiteral("merge");
        // The designated initializers fill the request struct. untilDismissed keeps "失败" up with
        // no timer, so only dismissTagged can remove it here.
        snacks.showSnackBar({.text = QStringLiteral("失败"), .duration = SnackBarOverlay::untilDismissed, .tag = tag});
        snacks.showSnackBar({.text = QStringLiteral("别的"), .duration = 60s});
        snacks.showSnackBar({.text = QStringLiteral("又失败"), .duration = 60s, .tag = tag});
        // One call removes the shown tagged bar and the queued tagged one. The untagged "别的" is
        // promoted at once, and the queue ends empty.
        snacks.dismissTagged(tag);
        QCOMPARE(snacks.currentText(), QStringLiteral("别的"));
        QCOMPARE(snacks.queuedCount(), 0);
        snacks.dismissTagged(tag); // not the untagged one shown now
        QCOMPARE(snacks.currentText(), QStringLiteral("别的"));
        // Two shown signals in all, for "失败" and "别的". The queued tagged bar was removed without
        // ever being shown.
        QCOMPARE(shown.size(), 2);
    }

    // of() only looks for an existing overlay, walking up from a widget. ensureFor creates one on
    // the top-level window when none is found, and returns the same one afterwards.
    void snackBarOverlayLookup()
    {
        QWidget window;
        auto* page = new QWidget(&window);
        auto* inner = new QWidget(page);
        auto* leaf = new QLabel(inner);
        QWidget stranger;

        QCOMPARE(SnackBarOverlay::of(leaf), nullptr);
        // The new overlay targets the top-level window, not the leaf's immediate parent, so every
        // widget in the window shares it.
        SnackBarOverlay* created = SnackBarOverlay::ensureFor(leaf);
        QVERIFY(created);
        QCOMPARE(created->target(), &window);
        QCOMPARE(SnackBarOverlay::of(leaf), created);
        QCOMPARE(SnackBarOverlay::ensureFor(leaf), created);

        // An overlay on a closer ancestor takes priority for widgets beneath it. The window itself
        // still resolves to the window-level overlay.
        auto* pageOverlay = new SnackBarOverlay(page);
        QCOMPARE(SnackBarOverlay::of(leaf), pageOverlay); // the nearest one wins
        QCOMPARE(SnackBarOverlay::of(&window), created);
        QCOMPARE(SnackBarOverlay::of(&stranger), nullptr);

        // A dialog finds its parent window's overlay.
        QDialog dialog(&window);
        // The dialog is a separate top-level, yet the lookup goes through its parent window and
        // finds that window's overlay.
        auto* inDialog = new QLabel(&dialog);
        QCOMPARE(SnackBarOverlay::of(inDialog), created);
    }

    // ---- bottom sheet -----------------------------------------------------

    void bottomSheetIsReportedAsSheetRoute()
    {
        QWidget window;
        window.resize(640, 480);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The route factory builds a label for any route name, so "/home" and any later name both
        // resolve.
        Navigator navigator([](const RouteSettings& s) -> std::optional<Route> {
            return Route{s, [] { return new QLabel(QStringLiteral("首页")); }};
        });
        layout->addWidget(&navigator);
        navigator.setInitialRoute(QStringLiteral("/home"));
        RecordingObserver observer;
        navigator.addObserver(&observer);
        window.show();

        // The sheet is created without a parent. Once it is shown through the navigator, the
        // navigator deletes it after the pop, which the QPointer guard confirms by turning null.
        auto* sheet = new BottomSheet;
        sheet->setAnimationDurations(0, 0);
        auto* content = new QLabel(QStringLiteral("选择字幕轨道"));
        content->setFixedHeight(160);
        sheet->setContentWidget(content);
        QPointer<BottomSheet> guard(sheet);

        Outcome<int> outcome;
        // showThrough pushes the sheet as a Sheet-kind route. collect records the task's finish
        // into the outcome's done flag and value.
        collect(sheet->showThrough(&navigator, RouteSettings{QStringLiteral("/track-sheet"), {}}), &outcome);

        QCOMPARE(observer.events, QStringList({QStringLiteral("push /track-sheet over /home")}));
        QCOMPARE(observer.kinds.first(), RouteInfo::Kind::Sheet);
        QVERIFY(sheet->isVisible());
        QVERIFY(!sheet->isWindow()); // an overlay inside the window
        QCOMPARE(sheet->parentWidget(), &window);
        QCOMPARE(sheet->geometry(), window.rect());
        QCOMPARE(sheet->panel()->geometry().bottom(), window.height() - 1);
        // The panel is exactly 24 px taller than the content's fixed 160 px. With a 480-px window,
        // its bottom row is 479.
        QCOMPARE(sheet->panel()->height(), 24 + 160);

        // At (10, 10) the click lands well above a 184-px panel, on the scrim. This rejects the
        // sheet, and the navigator reports the pop.
        QTest::mouseClick(sheet->scrim(), Qt::LeftButton, {}, QPoint(10, 10));
        QTRY_VERIFY(outcome.done);
        QCOMPARE(outcome.value, std::optional<int>(QDialog::Rejected));
        QCOMPARE(observer.events.last(), QStringLiteral("pop /track-sheet to /home"));
        QCOMPARE(observer.kinds.last(), RouteInfo::Kind::Sheet);
        QTRY_VERIFY(!guard); // the navigator deletes it
    }

    // Each row gives a gesture and whether the sheet closes, with which result. A non-dismissible
    // sheet ignores the scrim, Escape and dragging, but still closes through its own accept
    // button.
    void bottomSheetDismissal_data()
    {
        QTest::addColumn<bool>("dismissible");
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<int>("result");

        QTest::newRow("scrim click") << true << "scrim" << true << int(QDialog::Rejected);
        QTest::newRow("escape") << true << "escape" << true << int(QDialog::Rejected);
        QTest::newRow("long drag") << true << "drag 120" << true << int(QDialog::Rejected);
        QTest::newRow("short drag springs back") << true << "drag 30" << false << 0;
        QTest::newRow("click on the sheet itself") << true << "panel" << false << 0;
        QTest::newRow("not dismissible: scrim") << false << "scrim" << false << 0;
        QTest::newRow("not dismissible: escape") << false << "escape" << false << 0;
        QTest::newRow("not dismissible: drag") << false << "drag 120" << false << 0;
        QTest::newRow("not dismissible: own button") << false << "button" << true << int(QDialog::Accepted);
    }

    void bottomSheetDismissal()
    {
        QFETCH(bool, dismissible);
        QFETCH(QString, gesture);
        QFETCH(bool, closes);
        QFETCH(int, result);

        QWidget window;
        window.resize(640, 480);
        window.show();
        BottomSheet sheet(&window);
        sheet.setAnimationDurations(0, 0);
        sheet.setDismissible(dismissible);
        auto* content = new QWidget;
        auto* contentLayout = new QVBoxLayout(content);
        auto* ok = new QPushButton(QStringLiteral("确定"));
        contentLayout->addWidget(new QLabel(QStringLiteral("内容")));
        contentLayout->addWidget(ok);
        content->setFixedHeight(200);
        connect(ok, &QPushButton::clicked, &sheet, &QDialog::accept);
        sheet.setContentWidget(content);
        QSignalSpy finished(&sheet, &QDialog::finished);
        sheet.open();
        QVERIFY(sheet.isVisible());
        const QRect restingPanel = sheet.panel()->geometry();

        if (gesture == QLatin1String("scrim")) {
            QTest::mouseClick(sheet.scrim(), Qt::LeftButton, {}, QPoint(5, 5));
        } else if (gesture == QLatin1String("escape")) {
            QTest::keyClick(&sheet, Qt::Key_Escape);
        } else if (gesture == QLatin1String("panel")) {
            QTest::mouseClick(sheet.panel(), Qt::LeftButton, {}, QPoint(5, 40));
        } else if (gesture == QLatin1String("button")) {
            QTest::mouseClick(ok, Qt::LeftButton);
        } else if (gesture.startsWith(QLatin1String("drag"))) {
            // The number after "drag" is the downward distance in pixels. For example, "drag 120"
            // gives dy = 120.
            const int dy = gesture.section(QLatin1Char(' '), 1).toInt();
            QWidget* panel = sheet.panel();
            // The press starts 30 px into the panel. The pointer moves halfway, then the full
            // distance, then releases. In the rows, 120 px dismisses and 30 px springs back.
            const QPoint start(panel->width() / 2, 30);
            QTest::mousePress(panel, Qt::LeftButton, {}, start);
            QTest::mouseMove(panel, start + QPoint(0, dy / 2));
            QTest::mouseMove(panel, start + QPoint(0, dy));
            QTest::mouseRelease(panel, Qt::LeftButton, {}, start + QPoint(0, dy));
        }

        if (closes) {
            QTRY_COMPARE(finished.size(), 1);
            QCOMPARE(finished.first().first().toInt(), result);
            QVERIFY(!sheet.isVisible());
        } else {
            // After a springback or an ignored gesture, the sheet must have settled back into
            // exactly its resting geometry.
            QVERIFY(test::waitForAnimations(&sheet)); // back at rest
            QCOMPARE(finished.size(), 0);
            QVERIFY(sheet.isVisible());
            QCOMPARE(sheet.panel()->geometry(), restingPanel);
        }
    }

    void bottomSheetFollowsTheWindowAndKeepsFocusInside()
    {
        QWidget window;
        window.resize(640, 480);
        auto* outside = new QPushButton(QStringLiteral("外面"), &window);
        window.show();
        window.activateWindow();
        // The window must be active for setFocus to take effect, so the later check that focus
        // comes back is meaningful.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        outside->setFocus();
        QVERIFY(outside->hasFocus());
        BottomSheet sheet(&window);
        sheet.setAnimationDurations(0, 0);
        auto* content = new QWidget;
        auto* l = new QHBoxLayout(content);
        auto* a = new QPushButton(QStringLiteral("甲"));
        auto* b = new QPushButton(QStringLiteral("乙"));
        l->addWidget(a);
        l->addWidget(b);
        sheet.setContentWidget(content);
        sheet.open();
        // Opening moves focus into the sheet, onto one of its two buttons.
        QVERIFY(a->hasFocus() || b->hasFocus());
        // Four Tabs over two buttons wrap around at least once. If focus ever escaped to "外面" or
        // elsewhere, the ancestor check would fail.
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QVERIFY(sheet.isAncestorOf(QApplication::focusWidget()));
        }
        // The sheet keeps covering the resized window. Its panel stops at maxWidth, centred, with
        // its bottom on row 699 of the 700-px window.
        window.resize(1000, 700);
        QCOMPARE(sheet.geometry(), window.rect());
        QCOMPARE(sheet.panel()->width(), BottomSheet::maxWidth);
        QCOMPARE(sheet.panel()->geometry().center().x(), window.rect().center().x());
        QCOMPARE(sheet.panel()->geometry().bottom(), 699);
        sheet.accept();
        // Closing the sheet returns focus to the widget that had it before opening.
        QTRY_VERIFY(outside->hasFocus()); // focus goes back where it was
    }

    // ---- drawer, rail, floating button --------------------------------------

    void drawerOpensAndCloses_data()
    {
        // Each row gives the drawer's edge and how it is closed. Only the left drawer is closed
        // with Escape.
        QTest::addColumn<int>("edge");
        QTest::addColumn<QString>("closeBy");
        QTest::newRow("left, scrim") << int(Qt::LeftEdge) << "scrim";
        QTest::newRow("left, escape") << int(Qt::LeftEdge) << "escape";
        QTest::newRow("right, scrim") << int(Qt::RightEdge) << "scrim";
    }

    void drawerOpensAndCloses()
    {
        QFETCH(int, edge);
        QFETCH(QString, closeBy);
        QWidget page;
        page.resize(800, 500);
        page.show();
        // With an animation duration of 0, opening and closing complete synchronously, so the
        // checks below need no waiting.
        Drawer drawer(&page, Qt::Edge(edge));
        drawer.setAnimationDuration(0);
        drawer.setContentWidget(new QLabel(QStringLiteral("菜单")));
        QSignalSpy changed(&drawer, &Drawer::openChanged);
        QVERIFY(!drawer.isVisible());

        drawer.openDrawer();
        QVERIFY(drawer.isOpen());
        QVERIFY(drawer.isVisible());
        QCOMPARE(drawer.geometry(), page.rect());
        // The panel spans the full 500-px height, is at least defaultWidth wide, and sits flush
        // with its edge: left 0, or right 799 in the 800-px page.
        const QRect panel = drawer.panel()->geometry();
        QCOMPARE(panel.height(), 500);
        QVERIFY(panel.width() >= Drawer::defaultWidth);
        if (edge == Qt::LeftEdge)
            QCOMPARE(panel.left(), 0);
        else
            QCOMPARE(panel.right(), 799);

        if (closeBy == QLatin1String("scrim")) {
            // The click goes to the far side of the page, away from the panel: x = 780 for a left
            // drawer and x = 20 for a right one.
            const QPoint away = edge == Qt::LeftEdge ? QPoint(780, 250) : QPoint(20, 250);
            QTest::mouseClick(drawer.scrim(), Qt::LeftButton, {}, away);
        } else {
            QTest::keyClick(&drawer, Qt::Key_Escape);
        }
        QVERIFY(!drawer.isOpen());
        QVERIFY(!drawer.isVisible());
        // One openChanged signal for opening and one for closing.
        QCOMPARE(changed.size(), 2);
    }

    void navigationRailSelects()
    {
        NavigationRail rail;
        rail.addDestination(QIcon(), QStringLiteral("视频库"));
        rail.addDestination(QIcon(), QStringLiteral("收藏"));
        rail.addDestination(QIcon(), QStringLiteral("设置"));
        rail.setCurrentIndex(0);
        // Sized to its own hint, the rail must be exactly railWidth wide.
        rail.resize(rail.sizeHint());
        rail.show();
        QCOMPARE(rail.width(), NavigationRail::railWidth);
        QSignalSpy selected(&rail, &NavigationRail::destinationSelected);
        QSignalSpy changed(&rail, &NavigationRail::currentIndexChanged);

        // A click on the second destination's rectangle selects it and emits destinationSelected
        // with index 1.
        QTest::mouseClick(&rail, Qt::LeftButton, {}, rail.destinationRect(1).center());
        QCOMPARE(rail.currentIndex(), 1);
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first().first().toInt(), 1);

        rail.setFocus();
        QTest::keyClick(&rail, Qt::Key_Down);
        QCOMPARE(rail.currentIndex(), 1); // moving focus selects nothing yet
        QTest::keyClick(&rail, Qt::Key_Return);
        QCOMPARE(rail.currentIndex(), 2);
        QCOMPARE(selected.size(), 2);

        rail.setCurrentIndex(0); // from code: changes, but is not a user's choice
        // Three index changes in all: the click to 1, Return to 2, and this call back to 0. Only
        // the first two count as user selections.
        QCOMPARE(changed.size(), 3);
        QCOMPARE(selected.size(), 2);
        // A click in the empty space below the last destination changes nothing.
        QTest::mouseClick(&rail, Qt::LeftButton, {}, QPoint(40, rail.height() - 2)); // below the destinations
        QCOMPARE(rail.currentIndex(), 0);
    }

    void floatingActionButton()
    {
        FloatingActionButton fab(QIcon(), QStringLiteral("导入视频"));
        fab.resize(fab.sizeHint());
        fab.show();
        // The regular button's shape is 56×56. The widget itself may be larger, to leave room for
        // its shadow.
        QCOMPARE(fab.shapeRect().size(), QSizeF(56, 56));
        QSignalSpy clicked(&fab, &QAbstractButton::clicked);
        QTest::mouseClick(&fab, Qt::LeftButton, {}, centerOf(&fab));
        QCOMPARE(clicked.size(), 1);
        // The point (1, 1) is inside the widget but outside the circle, so the click is ignored.
        // Hit-testing follows the drawn shape.
        QTest::mouseClick(&fab, Qt::LeftButton, {}, QPoint(1, 1)); // in the shadow, outside the circle
        QCOMPARE(clicked.size(), 1);
        fab.setFocus();
        QTest::keyClick(&fab, Qt::Key_Return);
        // The Return key counts as a click, possibly delivered later, hence QTRY.
        QTRY_COMPARE(clicked.size(), 2);

        const int regular = fab.sizeHint().width();
        fab.setExtended(true);
        QCOMPARE(fab.shapeRect().height(), 48);
        QVERIFY(fab.sizeHint().width() > regular);
        fab.setExtended(false);
        fab.setSize(FloatingActionButton::Size::Small);
        // Extended mode is 48 px tall and wider than regular. Turning it off and choosing Small
        // gives a size hint exactly 16 px narrower than regular.
        QCOMPARE(fab.sizeHint().width(), regular - 16);
    }

    void busyButtonShowsTheRingAndTakesNoClicks()
    {
        BusyButton button(QStringLiteral("登录"));
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        // The idle size hint is captured before busy mode. The busy button must report the same
        // hint, so a layout around it does not shift.
        const QSize idle = button.sizeHint();
        QSignalSpy clicked(&button, &QAbstractButton::clicked);
        button.setBusy(true);
        // While busy, the visible text is empty, the ring shows and the button is disabled.
        // label() still holds the original text, which is restored when busy mode ends.
        QVERIFY(button.text().isEmpty());
        QVERIFY(button.ring()->isVisible());
        QVERIFY(!button.isEnabled());
        QCOMPARE(button.sizeHint(), idle); // the form does not jump
        QCOMPARE(button.label(), QStringLiteral("登录"));
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicked.size(), 0);
        button.setBusy(false);
        QCOMPARE(button.text(), QStringLiteral("登录"));
        QVERIFY(!button.ring()->isVisible());
        QVERIFY(button.isEnabled());
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicked.size(), 1);
        // Disabled for another reason, it stays disabled after a busy spell.
        button.setEnabledWhenIdle(false);
        button.setBusy(true);
        button.setBusy(false);
        QVERIFY(!button.isEnabled());
    }

    void busyRingReadsOnItsButton_data()
    {
        // Two themes times four button styles make eight rows. An empty tone means the buttonTone
        // property is not set at all.
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("tone");
        for (const bool dark : {false, true}) {
            const char* theme = dark ? "dark" : "light";
            QTest::addRow("%s filled", theme) << dark << QStringLiteral("filled") << QString();
            QTest::addRow("%s outlined", theme) << dark << QStringLiteral("outlined") << QString();
            QTest::addRow("%s outlined error", theme) << dark << QStringLiteral("outlined") << QStringLiteral("error");
            QTest::addRow("%s text", theme) << dark << QStringLiteral("text") << QString();
        }
    }

    // The ring stands in for the label while the button is disabled: it must
    // read on the disabled fill the style gives, in both themes.
    void busyRingReadsOnItsButton()
    {
        // The ring's colour must reach a contrast ratio of at least 3.0 against the button's
        // disabled fill, sampled from the painted window. The failure message prints both colours
        // and the ratio.
        QFETCH(bool, dark);
        QFETCH(QString, role);
        QFETCH(QString, tone);
        test::applyAppTheme(dark);
        QWidget window;
        window.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&window);
        auto* button = new BusyButton(QStringLiteral("登录"), &window);
        button->setProperty("buttonRole", role);
        if (!tone.isEmpty())
            button->setProperty("buttonTone", tone);
        button->setMinimumSize(240, 44);
        layout->addWidget(button);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        button->setBusy(true);
        // Through the window: an outlined or text button is see-through.
        const QImage shot = window.grab(button->geometry()).toImage();
        // Beside the ring, away from the rounded corners.
        const QColor fill = shot.pixelColor(shot.width() / 4, shot.height() / 2);
        // The pixel sampled as the fill sits a quarter of the way across and halfway down, for
        // example (60, 22) on a 240×44 button.
        const QColor ring = button->ring()->color();
        QVERIFY2(contrastRatio(ring, fill) >= 3.0,
                 qPrintable(QStringLiteral("ring %1 on %2: %3:1")
                                .arg(ring.name(), fill.name())
                                .arg(contrastRatio(ring, fill), 0, 'f', 2)));
    }

    // ---- switch ----------------------------------------------------------

    void switchToggles_data()
    {
        // Each row gives an input, whether the switch is enabled, and whether that input must
        // toggle it. The X key and disabled switches must not.
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("toggles");
        QTest::newRow("click") << "click" << true << true;
        QTest::newRow("space") << "space" << true << true;
        QTest::newRow("return") << "return" << true << true;
        QTest::newRow("other key") << "x" << true << false;
        QTest::newRow("disabled click") << "click" << false << false;
        QTest::newRow("disabled space") << "space" << false << false;
    }

    void switchToggles()
    {
        QFETCH(QString, input);
        QFETCH(bool, enabled);
        QFETCH(bool, toggles);
        QWidget window;
        auto* sw = new Switch(&window);
        // A 30-ms slide, short enough for QTRY to see the thumb arrive at either end.
        sw->setAnimationDuration(30);
        sw->setEnabled(enabled);
        window.show();
        sw->setFocus();
        // StrongFocus lets the switch take focus from both Tab and clicks, which the keyboard rows
        // rely on.
        QCOMPARE(sw->focusPolicy(), Qt::StrongFocus);
        QSignalSpy toggled(sw, &QAbstractButton::toggled);

        if (input == QLatin1String("click"))
            QTest::mouseClick(sw, Qt::LeftButton, {}, centerOf(sw));
        else if (input == QLatin1String("space"))
            QTest::keyClick(sw, Qt::Key_Space);
        else if (input == QLatin1String("return"))
            QTest::keyClick(sw, Qt::Key_Return);
        else
            QTest::keyClick(sw, Qt::Key_X);

        // The checked state changes synchronously with the input, while the thumb position follows
        // through the animation.
        QCOMPARE(sw->isChecked(), toggles);
        QCOMPARE(toggled.size(), toggles ? 1 : 0);
        if (toggles) {
            QCOMPARE(toggled.first().first().toBool(), true);
            // The thumb slides to 1.0 when checked, and a second click slides it back to 0.0.
            // Without a toggle it never moves from 0.0.
            QTRY_COMPARE(sw->thumbPosition(), 1.0); // the thumb slides over
            QTest::mouseClick(sw, Qt::LeftButton, {}, centerOf(sw));
            QVERIFY(!sw->isChecked());
            QTRY_COMPARE(sw->thumbPosition(), 0.0);
        } else {
            QCOMPARE(sw->thumbPosition(), 0.0);
        }
    }

    // ---- flow layout ---------------------------------------------------------

    void flowLayoutWraps_data()
    {
        // Each row gives a layout width, the expected top-left of each of five items, and the
        // height heightForWidth must return for that width.
        QTest::addColumn<int>("width");
        QTest::addColumn<QList<QPoint>>("positions");
        QTest::addColumn<int>("height");
        // Five 60 x 20 items, 10 apart across, 6 apart down.
        QTest::newRow("three fit exactly") << 200 << QList<QPoint>{{0, 0}, {70, 0}, {140, 0}, {0, 26}, {70, 26}} << 46;
        // 199 px is one short of 60+10+60+10+60 = 200, so only two items fit per row. Rows start
        // at y = 0, 26 and 52 (20 + 6 apart), for a height of 52 + 20 = 72.
        QTest::newRow("one pixel short") << 199 << QList<QPoint>{{0, 0}, {70, 0}, {0, 26}, {70, 26}, {0, 52}} << 72;
        // All five items need 5×60 + 4×10 = 340 px, which fits in 400, so there is one row 20 px
        // high.
        QTest::newRow("all in a row") << 400 << QList<QPoint>{{0, 0}, {70, 0}, {140, 0}, {210, 0}, {280, 0}} << 20;
        // Narrower than an item, each item takes its own row: five rows, 4×26 + 20 = 124.
        QTest::newRow("narrower than an item")
            << 40 << QList<QPoint>{{0, 0}, {0, 26}, {0, 52}, {0, 78}, {0, 104}} << 124;
    }

    void flowLayoutWraps()
    {
        QFETCH(int, width);
        QFETCH(QList<QPoint>, positions);
        QFETCH(int, height);
        QWidget container;
        // Horizontal spacing 10 and vertical spacing 6. The chips are never shown, so the layout
        // is checked purely by arithmetic.
        auto* flow = new FlowLayout(&container, 10, 6);
        QList<QWidget*> items;
        for (int i = 0; i < 5; ++i) {
            auto* chip = new QLabel(QStringLiteral("标签%1").arg(i));
            chip->setFixedSize(60, 20);
            flow->addWidget(chip);
            items << chip;
        }
        // The height is checked first. The layout is then given exactly that height, and each item
        // must land at its expected top-left with its fixed 60×20 size.
        QCOMPARE(flow->heightForWidth(width), height);
        flow->setGeometry(QRect(0, 0, width, height));
        for (int i = 0; i < 5; ++i)
            QCOMPARE(items[i]->geometry(), QRect(positions[i], QSize(60, 20)));
    }

    void flowLayoutSkipsHiddenItemsAndKeepsMargins()
    {
        QWidget container;
        auto* flow = new FlowLayout(&container, 10, 6);
        // Margins of 5 left and right and 7 top and bottom: the single row's height is 7 + 20 + 7
        // = 34.
        flow->setContentsMargins(5, 7, 5, 7);
        QList<QWidget*> items;
        for (int i = 0; i < 3; ++i) {
            auto* chip = new QLabel(QString::number(i), &container);
            chip->setFixedSize(60, 20);
            flow->addWidget(chip);
            items << chip;
        }
        // The hidden middle item takes no room, so item 2 moves up to x = 5 + 60 + 10 = 75. The
        // layout still counts it, giving 3.
        items[1]->hide();
        QCOMPARE(flow->heightForWidth(140), 7 + 20 + 7);
        flow->setGeometry(QRect(0, 0, 140, 34));
        QCOMPARE(items[0]->pos(), QPoint(5, 7));
        QCOMPARE(items[2]->pos(), QPoint(75, 7));
        QCOMPARE(flow->count(), 3);
        // takeAt hands the layout item to the caller, who deletes it. Deleting the item leaves the
        // label itself in place as a child of the container.
        delete flow->takeAt(1);
        QCOMPARE(flow->count(), 2);
    }

    // ---- badge and avatar ----------------------------------------------------

    void badgeShowsDotOrCount_data()
    {
        // Each row gives an action, with its argument after a space, and the resulting visibility,
        // text and dot state. Counts above 99 show as "99+".
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("dot");
        QTest::newRow("count") << "count 5" << true << "5" << false;
        QTest::newRow("at the maximum") << "count 99" << true << "99" << false;
        QTest::newRow("over the maximum") << "count 120" << true << "99+" << false;
        QTest::newRow("zero hides") << "count 0" << false << "" << false;
        QTest::newRow("dot") << "dot" << true << "" << true;
        QTest::newRow("label") << "label 新" << true << "新" << false;
        QTest::newRow("cleared") << "clear" << false << "" << false;
    }

    void badgeShowsDotOrCount()
    {
        QFETCH(QString, action);
        QFETCH(bool, visible);
        QFETCH(QString, text);
        QFETCH(bool, dot);
        QWidget window;
        window.resize(200, 120);
        auto* button = new QPushButton(QStringLiteral("消息"), &window);
        button->setGeometry(50, 40, 80, 32);
        auto* badge = new Badge(button);
        window.show();
        // The badge starts at count 3, so the hiding rows prove that a shown badge is hidden, not
        // that a new one simply stays hidden.
        badge->setCount(3);

        const QString verb = action.section(QLatin1Char(' '), 0, 0);
        const QString arg = action.section(QLatin1Char(' '), 1);
        if (verb == QLatin1String("count"))
            badge->setCount(arg.toInt());
        else if (verb == QLatin1String("dot"))
            badge->showDot();
        else if (verb == QLatin1String("label"))
            badge->setLabel(arg);
        else
            badge->clear();

        QCOMPARE(badge->isVisible(), visible);
        QCOMPARE(badge->text(), text);
        QCOMPARE(badge->isDot(), dot);
        // The badge is a child of the button's parent, not of the button, so it can extend past
        // the button's corner without being clipped.
        QCOMPARE(badge->parentWidget(), &window); // a sibling, so it may overhang
        if (!visible)
            return;
        if (dot) {
            QCOMPARE(badge->size(), QSize(Badge::dotSize, Badge::dotSize));
            // A dot is dotSize square, with its top-right corner on the button's top-right corner.
            QCOMPARE(badge->geometry().topRight(), button->geometry().topRight());
        } else {
            // A count badge is countHeight tall and at least as wide as it is tall. It overlaps
            // the button and rises above the button's top edge.
            QCOMPARE(badge->height(), Badge::countHeight);
            QVERIFY(badge->width() >= Badge::countHeight);
            QVERIFY(badge->geometry().intersects(button->geometry()));
            QVERIFY(badge->geometry().top() < button->geometry().top()); // over the corner
        }
        // Moving and hiding the button are followed by the badge: it moves with the button and
        // hides with it.
        button->move(10, 60); // follows its target
        QVERIFY(badge->geometry().intersects(button->geometry()));
        button->hide();
        QVERIFY(!badge->isVisible());
    }

    void avatarInitials_data()
    {
        // Each row gives a name and the initials initialsFor must give. Words are split on any run
        // of spaces, and the first and last words give one letter each.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::newRow("two words") << "Ada Lovelace"
                                   << "AL";
        QTest::newRow("three words") << "grace brewster hopper"
                                     << "GH";
        QTest::newRow("one word") << "linus"
                                  << "L";
        QTest::newRow("chinese") << "小明"
                                 << "小";
        QTest::newRow("extra spaces") << "  Ada   Lovelace  "
                                      << "AL";
        // A single character outside the basic plane stays whole as the initial and is not split
        // into halves.
        QTest::newRow("outside the basic plane") << QString::fromUtf8("\xF0\x9D\x90\x80"
                                                                      "bc")
                                                 << QString::fromUtf8("\xF0\x9D\x90\x80");
        QTest::newRow("empty") << ""
                               << "";
    }

    void avatarInitials()
    {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        QCOMPARE(RoundAvatar::initialsFor(name), initials);
    }

    void avatarIsRound()
    {
        RoundAvatar avatar;
        avatar.setDiameter(40);
        avatar.setName(QStringLiteral("小明"));
        QCOMPARE(avatar.size(), QSize(40, 40));
        QCOMPARE(avatar.initials(), QStringLiteral("小"));
        // colorFor depends only on the name, so the same name always gets the same background.
        QCOMPARE(RoundAvatar::colorFor(QStringLiteral("小明")), avatar.backgroundColor()); // stable per name

        // Renders the avatar into a transparent 40×40 image, so pixels outside the circle keep
        // alpha 0.
        auto render = [&avatar] {
            QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            avatar.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            return image;
        };
        QImage initials = render();
        QCOMPARE(qAlpha(initials.pixel(1, 1)), 0); // outside the circle
        // (20, 3) is near the top of the circle and inside it, so it shows the plain background
        // behind the initials.
        QCOMPARE(QColor(initials.pixel(20, 3)).rgb(), avatar.backgroundColor().rgb());

        // A 2:1 picture in a round avatar. A pixel at (20, 1), just under the top edge, is still
        // green, so the picture is scaled to cover the circle, not fitted inside it.
        QImage picture(100, 50, QImage::Format_RGB32);
        picture.fill(QColor(0, 200, 0));
        avatar.setImage(picture);
        QImage withPicture = render();
        QCOMPARE(qAlpha(withPicture.pixel(1, 1)), 0);
        QCOMPARE(qAlpha(withPicture.pixel(38, 38)), 0);
        QCOMPARE(QColor(withPicture.pixel(20, 20)).rgb(), QColor(0, 200, 0).rgb());
        QCOMPARE(QColor(withPicture.pixel(20, 1)).rgb(), QColor(0, 200, 0).rgb()); // the picture fills the circle

        // A failed load returns false and also clears the green picture set before, so image()
        // becomes null.
        QVERIFY(!avatar.setImageFile(m_home->root() + QStringLiteral("/missing.png")));
        QVERIFY(avatar.image().isNull());
    }

    // The blurred text drawn at a lower opacity is fainter; revealed it is
    // drawn whole again.
    void blurredTextFadesAtItsOpacity()
    {
        // Thick strokes, lightly blurred: their middle stays dark.
        BlurredText blurred(QStringLiteral("WM"));
        // A bold 48-px font with a blur radius of 2 keeps the middle of the strokes dark, so the
        // darkest grey value is a stable measure of opacity.
        QFont font = blurred.label()->font();
        font.setPixelSize(48);
        font.setBold(true);
        blurred.label()->setFont(font);
        blurred.setBlurRadius(2);
        blurred.resize(160, 70);
        QPalette colors = blurred.palette();
        colors.setColor(QPalette::Window, Qt::white);
        colors.setColor(QPalette::WindowText, Qt::black);
        blurred.setPalette(colors);
        blurred.setAutoFillBackground(true);
        blurred.show();
        QVERIFY(QTest::qWaitForWindowExposed(&blurred));
        // Returns the lowest grey value (0 = black) over the whole painted widget.
        const auto darkest = [&blurred] {
            const QImage shot = blurred.grab().toImage();
            int least = 255;
            for (int y = 0; y < shot.height(); ++y) {
                for (int x = 0; x < shot.width(); ++x)
                    least = std::min(least, qGray(shot.pixel(x, y)));
            }
            return least;
        };
        QCOMPARE(blurred.blurOpacity(), 1.0);
        const int whole = darkest();
        blurred.setBlurOpacity(0.5);
        QCOMPARE(blurred.blurOpacity(), 0.5);
        const int faded = darkest();
        // At half opacity, the darkest pixel must be more than 40 grey levels lighter than at full
        // opacity. Revealing must make it darker again.
        QVERIFY2(faded > whole + 40, qPrintable(QStringLiteral("%1 / %2").arg(whole).arg(faded)));
        blurred.setRevealed(true);
        QVERIFY(darkest() < faded);
    }

    // A drop-down, spin box or slider on a scrolling page: the wheel over it
    // scrolls the page and leaves its value, focused or not.
    void theWheelOverAControlScrollsThePage_data()
    {
        // Three control kinds, each focused and unfocused: six rows.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("focused");
        for (const QString& kind : {QStringLiteral("combo"), QStringLiteral("spin"), QStringLiteral("slider")}) {
            QTest::addRow("%s", qPrintable(kind)) << kind << false;
            QTest::addRow("%s, focused", qPrintable(kind)) << kind << true;
        }
    }
    void theWheelOverAControlScrollsThePage()
    {
        QFETCH(QString, kind);
        QFETCH(bool, focused);
        QScrollArea page;
        page.resize(300, 200);
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        // 60 px of space above the control and 800 below make the 200-px page scrollable, while
        // the control stays visible when scrolled back to the top.
        layout->addSpacing(60);
        QWidget* control = nullptr;
        // Reads whichever value the chosen control holds, so each row compares it in the same way.
        std::function<int()> value;
        if (kind == QStringLiteral("combo")) {
            auto* combo = new QComboBox;
            combo->addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
            combo->setCurrentIndex(1);
            control = combo;
            value = [combo] { return combo->currentIndex(); };
        } else if (kind == QStringLiteral("spin")) {
            auto* spin = new QSpinBox;
            spin->setRange(0, 10);
            spin->setValue(5);
            control = spin;
            value = [spin] { return spin->value(); };
        } else {
            auto* slider = new QSlider(Qt::Horizontal);
            slider->setRange(0, 10);
            slider->setValue(5);
            control = slider;
            value = [slider] { return slider->value(); };
        }
        layout->addWidget(control);
        layout->addSpacing(800);
        page.setWidget(column);
        // Installs the behaviour under test: wheel events over the control are meant to scroll the
        // page and leave the control's value alone.
        passWheelToPage(control);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // Showing the page focuses its first control; unfocused, the page
        // holds the focus.
        (focused ? control : static_cast<QWidget*>(&page))->setFocus(Qt::MouseFocusReason);
        // Focus changes may only take effect after events are delivered, hence QTRY.
        QTRY_COMPARE(control->hasFocus(), focused);
        const int before = value();
        QScrollBar* bar = page.verticalScrollBar();
        QCOMPARE(bar->value(), 0);

        // Each way, the value is checked after each notch: down and back up
        // would bring a changed value back.
        QVERIFY(test::wheelOver(control, -1));
        // A notch of −1 scrolls the page down, so the scroll bar leaves 0. The control's value
        // must not have changed.
        QTRY_VERIFY(bar->value() > 0);
        QCOMPARE(value(), before);
        const int scrolled = bar->value();
        QVERIFY(test::wheelOver(control, 1));
        QTRY_VERIFY(bar->value() < scrolled);
        // Any late wheel handling runs before the value is read a second time.
        QVERIFY(test::drainEventLoop());
        QCOMPARE(value(), before);
        // A wheel does not take the focus to it either.
        QCOMPARE(control->hasFocus(), focused);
    }

    void blurredTextReveals()
    {
        BlurredText blurred(QStringLiteral("答案：猫"));
        blurred.resize(200, 40);
        blurred.show();
        QSignalSpy revealed(&blurred, &BlurredText::revealedChanged);
        QVERIFY(!blurred.isRevealed());
        // While blurred, the label's blur effect is on and the accessible name is empty. Revealing
        // turns the effect off and makes the accessible name the full text.
        QVERIFY(blurred.label()->graphicsEffect()->isEnabled());
        QVERIFY(blurred.accessibleName().isEmpty());

        QTest::mouseClick(&blurred, Qt::LeftButton, {}, centerOf(&blurred));
        QVERIFY(blurred.isRevealed());
        QVERIFY(!blurred.label()->graphicsEffect()->isEnabled());
        QCOMPARE(blurred.accessibleName(), QStringLiteral("答案：猫"));
        // Space toggles back to blurred. One click and one key press give two revealedChanged
        // signals.
        QTest::keyClick(&blurred, Qt::Key_Space);
        QVERIFY(!blurred.isRevealed());
        QCOMPARE(revealed.size(), 2);

        // With reveal-on-click off, clicks are ignored, but setRevealed still reveals the text
        // from code.
        blurred.setRevealOnClick(false);
        QTest::mouseClick(&blurred, Qt::LeftButton, {}, centerOf(&blurred));
        QVERIFY(!blurred.isRevealed());
        blurred.setRevealed(true);
        QVERIFY(blurred.isRevealed());
    }

    // ---- compact dialog ------------------------------------------------------

    void compactDialogInsets_data()
    {
        // Each row gives a title, possibly empty, and whether the caller overrides the content
        // insets.
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("customPadding");
        QTest::newRow("default insets") << "删除视频" << false;
        QTest::newRow("caller's content insets") << "删除视频" << true;
        QTest::newRow("no title") << "" << false;
    }

    void compactDialogInsets()
    {
        QFETCH(QString, title);
        QFETCH(bool, customPadding);
        CompactAlertDialog dialog;
        dialog.setTitle(title);
        QLabel* text = dialog.setContentText(QStringLiteral("确定要删除这个视频吗？"));
        if (customPadding)
            dialog.setContentPadding(QMargins(0, 12, 0, 0));
        dialog.addAction(QStringLiteral("取消"), QDialog::Rejected);
        QPushButton* confirm = dialog.addAction(QStringLiteral("删除"), QDialog::Accepted);
        dialog.show();

        // Fixed insets: the title area uses 24/8/24/4 and the actions 24/4/24/8. The content
        // defaults to 24/4/24/4 unless the caller sets its own.
        QCOMPARE(dialog.titleArea()->layout()->contentsMargins(), QMargins(24, 8, 24, 4));
        QCOMPARE(dialog.actionsArea()->layout()->contentsMargins(), QMargins(24, 4, 24, 8));
        const QMargins content = customPadding ? QMargins(0, 12, 0, 0) : QMargins(24, 4, 24, 4);
        QCOMPARE(dialog.contentPadding(), content);

        // Where things land in the dialog.
        int top = 0;
        // With a title, content starts on the row below the title area. Without one, the title
        // area is hidden and content starts at 0.
        if (!title.isEmpty()) {
            QCOMPARE(dialog.titleLabel()->mapTo(&dialog, QPoint(0, 0)), QPoint(24, 8));
            top = dialog.titleArea()->geometry().bottom() + 1;
        } else {
            QVERIFY(!dialog.titleArea()->isVisible());
        }
        // For example, with default insets and no title the text's top-left is (24, 4). With a
        // title it moves down to the title's bottom + 1 + 4.
        QCOMPARE(text->mapTo(&dialog, QPoint(0, 0)), QPoint(content.left(), top + content.top()));
        const QRect button(confirm->mapTo(&dialog, QPoint(0, 0)), confirm->size());
        // The confirming button sits 24 px in from the right edge and 8 px up from the bottom,
        // matching the action area's insets.
        QCOMPARE(button.right(), dialog.width() - 1 - 24);
        QCOMPARE(button.bottom(), dialog.height() - 1 - 8);
        QVERIFY(dialog.width() >= CompactAlertDialog::minimumDialogWidth);
        // A scroll area only appears after setScrollable(true).
        QCOMPARE(dialog.findChild<QScrollArea*>(), nullptr); // no scrolling unless asked

        QTest::mouseClick(confirm, Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
    }

    void compactDialogScrollsOnlyWhenAsked()
    {
        QWidget window;
        window.resize(600, 400);
        window.show();
        auto* dialog = new CompactAlertDialog(QStringLiteral("详情"), new QLabel(QStringLiteral("很长的内容")),
                                              &window);
        // Scrollable mode wraps the content in a QScrollArea. Turning it off puts the content
        // straight back into the content area.
        dialog->setScrollable(true);
        auto* area = dialog->findChild<QScrollArea*>();
        QVERIFY(area);
        QCOMPARE(area->widget(), dialog->content());
        dialog->setScrollable(false);
        QCOMPARE(dialog->content()->parentWidget(), dialog->contentArea());

        dialog->open();
        // open() with a parent window adds a scrim as a child of that window, covering its whole
        // rect.
        QVERIFY(dialog->scrim());
        QCOMPARE(dialog->scrim()->parentWidget(), &window); // the window behind is dimmed
        QCOMPARE(dialog->scrim()->geometry(), window.rect());
        QTest::keyClick(dialog, Qt::Key_Escape);
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        // The scrim goes away after the event loop runs, not during the reject, hence QTRY.
        QTRY_COMPARE(window.findChild<Scrim*>(), nullptr);
        delete dialog;
    }

    // Return presses the confirming action, the last one, also from a text
    // field; a destructive confirmation leaves Return to "取消"; a disabled
    // confirmation takes no Return; an action reached with Tab takes it.
    void compactDialogReturnPressesThePrimaryAction_data()
    {
        // Each row gives the dialog's shape and its expected finish code. −1 means the dialog must
        // stay open and emit nothing.
        QTest::addColumn<QString>("shape");
        QTest::addColumn<int>("result"); // -1: the dialog stays open
        QTest::newRow("question") << u"question"_s << int(QDialog::Accepted);
        QTest::newRow("from a text field") << u"field"_s << int(QDialog::Accepted);
        QTest::newRow("three actions") << u"three"_s << 7;
        QTest::newRow("destructive confirmation") << u"destructive"_s << int(QDialog::Rejected);
        QTest::newRow("confirmation disabled") << u"disabled"_s << -1;
        QTest::newRow("取消 has the focus") << u"cancel focused"_s << int(QDialog::Rejected);
    }
    void compactDialogReturnPressesThePrimaryAction()
    {
        QFETCH(QString, shape);
        QFETCH(int, result);
        QWidget window;
        window.resize(600, 400);
        window.show();
        auto* dialog = new CompactAlertDialog(&window);
        dialog->setTitle(u"确认"_s);
        QLineEdit* field = nullptr;
        // These two shapes put a line edit in the dialog, so Return arrives from a text field.
        if (shape == u"field"_s || shape == u"disabled"_s) {
            field = new QLineEdit;
            dialog->setContent(field);
        } else {
            dialog->setContentText(u"确定吗？"_s);
        }
        QPushButton* cancel = dialog->addAction(u"取消"_s, QDialog::Rejected);
        if (shape == u"three"_s)
            dialog->addAction(u"稍后"_s, 6);
        // With three actions, the last one is added with code 7, and Return must finish with 7.
        // Return picks the last action added, not whichever one is Accepted.
        QPushButton* confirm = dialog->addAction(u"确定"_s, shape == u"three"_s ? 7 : int(QDialog::Accepted));
        if (shape == u"destructive"_s)
            confirm->setProperty("buttonTone", u"error"_s); // the error tone marks it
        if (shape == u"disabled"_s)
            confirm->setEnabled(false);
        QSignalSpy finished(dialog, &QDialog::finished);
        dialog->open();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        if (field) {
            field->setFocus();
            // Text is typed first, so Return reaches a field that already holds input.
            QTest::keyClicks(field, u"abc"_s);
            QTest::keyClick(field, Qt::Key_Return);
        } else if (shape == u"cancel focused"_s) {
            cancel->setFocus();
            QCOMPARE(dialog->focusWidget(), cancel);
            QTest::keyClick(cancel, Qt::Key_Return);
        } else {
            QTest::keyClick(dialog, Qt::Key_Return);
        }
        if (result < 0) {
            // When the dialog must stay open, pending events are processed first, so a late finish
            // would still be caught.
            QVERIFY(test::drainEventLoop());
            QCOMPARE(finished.size(), 0);
            QVERIFY(dialog->isVisible());
        } else {
            QTRY_COMPARE(finished.size(), 1);
            QCOMPARE(finished.first().first().toInt(), result);
        }
        delete dialog;
    }

    // ---- typed text ----------------------------------------------------------

    void typewriterRevealsProgressivelyAndCompletes()
    {
        // Mixed Chinese and Latin text, long enough that partial reveals can be sampled at a 2-ms
        // tick.
        const QString answer = QStringLiteral("你好，世界！This is typed out one unit at a time.");
        TypewriterText::TextSource source{std::optional<QString>(answer)};
        TypewriterText::EnabledSource enabled(true);
        TypewriterText typewriter(&source, &enabled);
        // The default tick is 12 ms.
        QCOMPARE(typewriter.tick(), 12ms);
        typewriter.setTick(2ms);
        int calls = 0;
        typewriter.setOnCompleted([&] { ++calls; });
        typewriter.resize(400, 100);
        typewriter.show();

        QList<int> samples;
        bool ellipsisWhileTyping = true;
        QElapsedTimer guard;
        guard.start();
        // Samples about every 4 ms until typing completes, with a 5 s cap so a stall ends the loop
        // instead of hanging it.
        while (!typewriter.isCompleted() && guard.elapsed() < 5000) {
            samples << typewriter.revealedLength();
            if (typewriter.revealedLength() < answer.size())
                ellipsisWhileTyping = ellipsisWhileTyping && typewriter.isEllipsisShown()
                    && typewriter.ellipsis()->isVisible();
            // The view's plain text always begins with the revealed part, so nothing is shown
            // before it has been typed.
            QVERIFY(typewriter.view()->toPlainText().startsWith(typewriter.revealedText()));
            QTest::qWait(4); // samples the typing as it goes
        }
        QVERIFY(typewriter.isCompleted());
        // Sorted samples mean the revealed length never went backwards.
        QVERIFY(std::is_sorted(samples.begin(), samples.end()));
        const auto partial = std::count_if(samples.begin(), samples.end(),
                                           [&](int n) { return n > 0 && n < answer.size(); });
        QVERIFY2(partial >= 3, "the text should show partly before it shows whole");
        QVERIFY(ellipsisWhileTyping);

        QTRY_COMPARE(calls, 1);
        QCOMPARE(typewriter.revealedText(), answer);
        QCOMPARE(typewriter.view()->toPlainText(), answer);
        QVERIFY(!typewriter.ellipsis()->isVisible());
        QVERIFY(!typewriter.isTyping());
        // After events are drained the callback has still run only once, so completion fires a
        // single time.
        QVERIFY(test::drainEventLoop());
        QCOMPARE(calls, 1);
    }

    void typewriterTextChanges()
    {
        // A 26-letter text at a 15-ms tick is slow enough to catch part-way, after at least 3
        // letters.
        TypewriterText::TextSource source{std::optional<QString>(QStringLiteral("abcdefghijklmnopqrstuvwxyz"))};
        TypewriterText::EnabledSource enabled(true);
        TypewriterText typewriter(&source, &enabled);
        typewriter.setTick(15ms);
        int calls = 0;
        typewriter.setOnCompleted([&] { ++calls; });
        typewriter.show();

        QTRY_VERIFY(typewriter.revealedLength() >= 3);
        const int reached = typewriter.revealedLength();
        // Growing from the shown text: typing goes on from where it was.
        source.set(QStringLiteral("abcdefghijklmnopqrstuvwxyz0123"));
        // The new text extends the old one, so the revealed length is kept and typing continues.
        QVERIFY(typewriter.revealedLength() >= reached);
        QVERIFY(typewriter.isTyping());
        // Any other text starts again.
        source.set(QStringLiteral("另一个回答"));
        // A text that is not an extension resets the reveal to 0 at once.
        QCOMPARE(typewriter.revealedLength(), 0);
        typewriter.setTick(1ms);
        QTRY_COMPARE(calls, 1);

        // Grows after completion: typed on, no second call.
        source.set(QStringLiteral("另一个回答，还有更多"));
        // Growing a completed text restarts typing for the added part, but the completion callback
        // does not run again.
        QVERIFY(typewriter.isTyping());
        QTRY_COMPARE(typewriter.revealedText(), QStringLiteral("另一个回答，还有更多"));
        QTRY_VERIFY(!typewriter.isTyping());
        QVERIFY(test::drainEventLoop());
        QCOMPARE(calls, 1);

        // A new text completes again; nothing in between clears everything.
        source.set(std::nullopt);
        // Clearing the text to nothing resets everything, so the next text completes anew and
        // brings the callback count to 2.
        QCOMPARE(typewriter.revealedLength(), 0);
        QVERIFY(!typewriter.isCompleted());
        QVERIFY(typewriter.isEllipsisShown());
        source.set(QStringLiteral("第三个"));
        QTRY_COMPARE(calls, 2);
    }

    void typewriterWithoutTextShowsTheEllipsis()
    {
        // A default TextSource holds no text, so shownText() is an empty optional.
        TypewriterText::TextSource source;
        TypewriterText::EnabledSource enabled(true);
        TypewriterText typewriter(&source, &enabled);
        typewriter.resize(300, 60);
        typewriter.show();
        QVERIFY(!typewriter.shownText());
        QCOMPARE(typewriter.revealedText(), QString());
        QVERIFY(typewriter.ellipsis()->isVisible());
        QVERIFY(!typewriter.isTyping());
        // Even without text the view reports a positive height, so the layout keeps a line for the
        // ellipsis.
        QVERIFY(typewriter.view()->heightForWidth(300) > 0); // an empty line, not nothing
    }

    void typewriterDisabledShowsAllAndCompletesAfterTheFrame_data()
    {
        // One row starts disabled. The other disables typing after it has begun and been painted
        // at least once.
        QTest::addColumn<bool>("fromStart");
        QTest::newRow("disabled from the start") << true;
        QTest::newRow("disabled while typing") << false;
    }

    void typewriterDisabledShowsAllAndCompletesAfterTheFrame()
    {
        QFETCH(bool, fromStart);
        const QString answer = QStringLiteral("整段文字立即显示。");
        TypewriterText::TextSource source{std::optional<QString>(answer)};
        TypewriterText::EnabledSource enabled(!fromStart);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        window.resize(300, 80);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        auto* typewriter = new TypewriterText(&source, &enabled);
        // A 1000-ms tick makes typing so slow that any full reveal in this test must come from
        // disabling it.
        typewriter->setTick(1000ms);
        // The counter watches the view's viewport, where the text's paint events arrive.
        PaintCounter counter(typewriter->view()->viewport());
        int calls = 0;
        int paintsAtCall = -1;
        typewriter->setOnCompleted([&] {
            ++calls;
            paintsAtCall = counter.paints;
        });
        layout->addWidget(typewriter);
        typewriter->show();

        int paintsBefore = 0;
        if (!fromStart) {
            // The text is typing and has been painted at least once. paintsBefore records that
            // count, so a later paint can be told apart from it.
            QTRY_VERIFY(typewriter->isTyping() && counter.paints > 0);
            QVERIFY(typewriter->revealedLength() < answer.size());
            paintsBefore = counter.paints;
            enabled.set(false);
        }
        // Disabling shows the whole text and marks it completed synchronously, but the callback
        // waits. When it runs, the paint count must be higher than before, so a frame with the
        // whole text came first.
        QCOMPARE(typewriter->revealedText(), answer); // whole at once
        QVERIFY(typewriter->isCompleted());
        QCOMPARE(calls, 0); // not inside this frame
        QTRY_COMPARE(calls, 1);
        QVERIFY(paintsAtCall > paintsBefore); // the text was drawn first
        QVERIFY(test::drainEventLoop());
        QCOMPARE(calls, 1);
    }

    void ellipsisCycles()
    {
        AnimatedEllipsis ellipsis;
        // The default step is 400 ms. The dot count starts at 0 with empty text.
        QCOMPARE(ellipsis.step(), 400ms);
        QCOMPARE(ellipsis.dotCount(), 0);
        QCOMPARE(ellipsis.text(), QString());
        QStringList seen;
        connect(&ellipsis, &AnimatedEllipsis::dotCountChanged, this, [&] { seen << ellipsis.text(); });
        ellipsis.setStep(5ms);
        QTRY_VERIFY(seen.size() >= 5);
        // The dots cycle through four states, one, two, three, none, and repeat, so the fifth
        // change shows one dot again.
        QCOMPARE(seen.mid(0, 5), QStringList({".", "..", "...", "", "."}));
    }

    // ---- Markdown answer -------------------------------------------------

    void markdownTextRendersAfterTyping()
    {
        // While typing, the raw Markdown is shown in the typewriter view. After completion that
        // view is replaced by a rendered Markdown view.
        TypewriterText::TextSource source{
            std::optional<QString>(QStringLiteral("## 语法\n\n- **主语**：我\n- 谓语：吃"))};
        TypewriterText::EnabledSource enabled(true);
        TypewriterMarkdownText text(&source, &enabled);
        text.setTick(1ms);
        text.resize(400, 200);
        text.show();
        QVERIFY(text.typewriter());
        QVERIFY(!text.markdownView());
        // The || allows for fewer than 3 revealed characters, when "## " cannot be a prefix yet.
        QVERIFY(text.typewriter()->view()->toPlainText().startsWith(QStringLiteral("## ")) // raw marks while typing
                || text.typewriter()->revealedLength() < 3);

        QTRY_VERIFY(text.isTypingComplete());
        QVERIFY(text.markdownView());
        QVERIFY(!text.typewriter());
        const QString rendered = text.markdownDocument()->toPlainText();
        QVERIFY(rendered.contains(QStringLiteral("语法")));
        QVERIFY(!rendered.contains(QStringLiteral("##")));
        QVERIFY(!rendered.contains(QStringLiteral("**")));

        // Replaced without passing through nothing: rendered at once.
        source.set(QStringLiteral("*新的*回答"));
        // A new text arriving straight after a completed one is rendered at once. The emphasis
        // marks vanish, giving "新的回答".
        QVERIFY(text.markdownView());
        QCOMPARE(text.markdownDocument()->toPlainText(), QStringLiteral("新的回答"));

        // Through nothing: the next answer is typed again.
        source.set(std::nullopt);
        // Passing through no text brings the typewriter back with its ellipsis, so the next text
        // is typed again.
        QVERIFY(!text.isTypingComplete());
        QVERIFY(text.typewriter());
        QVERIFY(!text.markdownView());
        QVERIFY(text.typewriter()->isEllipsisShown());
        source.set(QStringLiteral("第三个回答"));
        QVERIFY(text.typewriter());
        QTRY_VERIFY(text.isTypingComplete());
        QCOMPARE(text.markdownDocument()->toPlainText(), QStringLiteral("第三个回答"));

        // An empty text shows the typing view even when complete.
        source.set(QString());
        // An empty string counts as complete, yet the typewriter view stays.
        QVERIFY(text.typewriter());
        QVERIFY(text.isTypingComplete());
    }

    void markdownLineBreaks_data()
    {
        // Each row gives the Markdown, whether single line breaks are kept, and the expected plain
        // text.
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<bool>("keep");
        QTest::addColumn<QString>("plain");
        // With keep off, a single newline joins the two lines with a space. With keep on, it stays
        // a break.
        QTest::newRow("joined") << "第一行\n第二行" << false << "第一行 第二行";
        QTest::newRow("kept") << "第一行\n第二行" << true << "第一行\n第二行";
        QTest::newRow("paragraphs either way") << "甲\n\n乙" << true << "甲\n乙";
        QTest::newRow("code untouched") << "```\nx = 1\ny = 2\n```" << true << "x = 1\ny = 2";
        QTest::newRow("list items") << "- 一\n- 二" << true << "一\n二";
        // A CRLF line ending yields a single break, the same as LF.
        QTest::newRow("windows line ends") << "a\r\nb" << true << "a\nb";
    }

    void markdownLineBreaks()
    {
        QFETCH(QString, markdown);
        QFETCH(bool, keep);
        QFETCH(QString, plain);
        MarkdownDocument doc;
        doc.setMarkdownText(markdown, keep);
        QString text = doc.toPlainText().trimmed();
        // Kept breaks may appear as line separators. Replacing them with '\n' lets both forms
        // match the expected text.
        text.replace(QChar::LineSeparator, QLatin1Char('\n'));
        QCOMPARE(text, plain);
    }

    // Lines under a list item stay in that item: the list keeps its own
    // numbering, whatever the lines start with.
    void markdownLinesStayInTheirListItem_data()
    {
        // Each row gives Markdown and the text of every block that belongs to a list, with each
        // block's internal breaks shown as "|".
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QStringList>("items"); // each list item's text, lines joined by "|"
        // Bullet lines under a numbered meaning stay inside that item. The bold heading before the
        // list and the paragraph after the blank line are not list blocks.
        QTest::newRow("meanings with examples")
            << u"**释义**\n1. 跑，奔跑\n• She runs every day.\n• 她每天跑步。\n2. 经营\n• He runs a shop.\n\n后记"_s
            << QStringList{u"跑，奔跑|• She runs every day.|• 她每天跑步。"_s, u"经营|• He runs a shop."_s};
        // Two trailing spaces and a trailing backslash both make a kept break, and an unindented
        // line continues the item.
        QTest::newRow("bullets, lines kept with trailing spaces")
            << u"- 甲  \n  第二行\\\n第三行\n- 乙"_s << QStringList{u"甲|第二行|第三行"_s, u"乙"_s};
        QTest::newRow("a nested list stays nested")
            << u"1. 甲\n   - 子一\n   - 子二\n2. 乙"_s << QStringList{u"甲"_s, u"子一"_s, u"子二"_s, u"乙"_s};
        // A heading ends the list item: neither the heading nor the body text after it is a list
        // block.
        QTest::newRow("a heading ends the item") << u"1. 甲\n## 标题\n正文"_s << QStringList{u"甲"_s};
        // The fenced code after an item becomes a code block outside the list, so only "甲" counts
        // as a list block.
        QTest::newRow("a fence in an item stays code") << u"1. 甲\n```\nx = 1\n```"_s << QStringList{u"甲"_s};
    }
    void markdownLinesStayInTheirListItem()
    {
        QFETCH(QString, markdown);
        QFETCH(QStringList, items);
        MarkdownDocument doc;
        doc.setMarkdownText(markdown, true);
        QStringList shown;
        QList<int> numbers;
        // Walks every block and keeps only those inside a QTextList, with each one's item number
        // within its own list.
        for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
            if (QTextList* list = block.textList()) {
                QString text = block.text();
                text.replace(QChar::LineSeparator, u'|');
                shown << text;
                numbers << list->itemNumber(block);
            }
        }
        QCOMPARE(shown, items);
        // Each item is numbered after the one before it in its own list.
        if (items.size() == 2)
            QCOMPARE(numbers, (QList<int>{0, 1}));
    }

    void markdownNeverLoadsRemoteResources()
    {
        // The fake server answers any method and path with "x". Any request that reached it would
        // show up in requests().
        test::FakeServer server;
        QVERIFY(server.start());
        server.on(QStringLiteral("*"), QStringLiteral("/*"), test::Response::text("x"));
        const QString localPath = m_home->root() + QStringLiteral("/local.png");
        QImage local(8, 8, QImage::Format_RGB32);
        local.fill(Qt::red);
        QVERIFY(local.save(localPath));

        // An application-wide provider that would fetch anything it is asked.
        int providerAsked = 0;
        // An app-wide provider that counts calls and returns the local image. Any fallback to it
        // would show up as a call.
        QTextDocument::setDefaultResourceProvider([&](const QUrl&) {
            ++providerAsked;
            return QVariant(local);
        });

        QByteArray png;
        {
            // The same red image is encoded as PNG in memory. Its base64 form becomes the embedded
            // data: picture.
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            QVERIFY(local.save(&buffer, "PNG"));
        }
        // Four pictures: remote, absolute local file, relative name and embedded data, followed by
        // body text.
        const QString markdown =
            QStringLiteral("# 图片\n\n![远程](%1)\n\n![本地](%2)\n\n![相对](pic.png)\n\n![内嵌](%3)\n\n正文")
                .arg(server.url(QStringLiteral("/remote.png")).toString(), QUrl::fromLocalFile(localPath).toString(),
                     QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()));
        TypewriterText::TextSource source{std::optional<QString>(markdown)};
        // With typing disabled, the Markdown is rendered straight away.
        TypewriterText::EnabledSource enabled(false);
        CountingDocument* document = nullptr;
        TypewriterMarkdownText text(&source, &enabled);
        // The factory lets the test keep a pointer to the CountingDocument the text builds, and
        // check it against markdownDocument().
        text.setDocumentFactory([&] { return document = new CountingDocument; });
        text.resize(400, 300);
        text.show();
        QTRY_VERIFY(text.isTypingComplete());
        QVERIFY(document);
        QCOMPARE(text.markdownDocument(), document);
        text.grab(); // lay out and paint every image
        QVERIFY(test::drainEventLoop());

        // The global provider is removed before the checks, so a failing comparison below cannot
        // leave it installed for later tests.
        QTextDocument::setDefaultResourceProvider(nullptr);
        QVERIFY(!document->remoteAsked.isEmpty()); // the layout did ask ...
        QCOMPARE(document->remoteLoaded, 0);       // ... and got nothing
        // Only the data: picture loads. The absolute file and the relative name both come back
        // empty, and the provider and server are never asked.
        QCOMPARE(document->localLoaded, 1);        // only the embedded picture shows: no file is read
        QCOMPARE(providerAsked, 0);
        QVERIFY(server.requests().isEmpty());

        // Only the data: URL counts as inline. http(s), ftp, qrc and file URLs do not.
        QVERIFY(!MarkdownDocument::isInlineResource(QUrl(QStringLiteral("https://example.invalid/a.png"))));
        QVERIFY(!MarkdownDocument::isInlineResource(QUrl(QStringLiteral("ftp://example.invalid/a.png"))));
        QVERIFY(!MarkdownDocument::isInlineResource(QUrl(QStringLiteral("qrc:/a.png"))));
        QVERIFY(!MarkdownDocument::isInlineResource(QUrl::fromLocalFile(localPath)));
        QVERIFY(MarkdownDocument::isInlineResource(QUrl(QStringLiteral("data:image/png;base64,AAAA"))));
    }

    void markdownLinksOnlySignal()
    {
        UrlOpenRecorder recorder;
        // Both web schemes are routed to the recorder, so any attempt to open the link in a
        // browser would show up in opened.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "openUrl");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "openUrl");

        TypewriterText::TextSource source{
            std::optional<QString>(QStringLiteral("请看[官方网站](https://example.invalid/help)了解更多。"))};
        TypewriterText::EnabledSource enabled(false);
        TypewriterMarkdownText text(&source, &enabled);
        QSignalSpy links(&text, &TypewriterMarkdownText::linkActivated);
        text.resize(400, 100);
        text.show();
        QVERIFY(QTest::qWaitForWindowExposed(&text));
        QTRY_VERIFY(text.markdownView());
        SelectableTextView* view = text.markdownView();

        // Find the link's text and click its middle.
        QTextDocument* doc = view->document();
        int start = -1;
        int end = -1;
        // Finds the anchor fragment's start and end in the document. If there are several anchors,
        // the last one found wins.
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                if (it.fragment().charFormat().isAnchor()) {
                    start = it.fragment().position();
                    end = start + it.fragment().length();
                }
            }
        }
        QVERIFY(start >= 0);
        QTextCursor cursor(doc);
        cursor.setPosition(start);
        const QRect from = view->cursorRect(cursor);
        cursor.setPosition(end);
        const QRect to = view->cursorRect(cursor);
        // The click point is halfway between the link's first and last cursor positions, on the
        // first line's centre row. This assumes the link text stays on one line.
        const QPoint middle((from.left() + to.left()) / 2, from.center().y());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, middle);

        // The click emits linkActivated once with the link's URL, and the URL is not handed to the
        // desktop opener.
        QCOMPARE(links.size(), 1);
        QCOMPARE(links.first().first().toUrl(), QUrl(QStringLiteral("https://example.invalid/help")));
        QVERIFY(test::drainEventLoop());
        QVERIFY(recorder.opened.isEmpty());
        QVERIFY(doc->toPlainText().contains(QStringLiteral("官方网站"))); // nothing navigated away

        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }

    // ---- screenshots -----------------------------------------------------

    void screenshots_data() { test::addThemeRows(); }

    // Builds one demo window with the kit's widgets and saves PNGs of it to the screenshots
    // folder: the window itself, then with a sheet, a drawer and a compact dialog. Each is saved
    // once per theme.
    void screenshots()
    {
        QFETCH(bool, dark);
        test::applyAppTheme(dark);

        QWidget window;
        window.setAutoFillBackground(true);
        window.resize(900, 620);
        auto* outer = new QHBoxLayout(&window);
        outer->setContentsMargins(0, 0, 0, 0);
        auto* rail = new NavigationRail;
        auto* fab = new FloatingActionButton(glyph(0), QStringLiteral("导入"));
        // The floating button goes above the rail's destinations, and the second destination is
        // marked current.
        rail->setLeadingWidget(fab);
        rail->addDestination(glyph(1), QStringLiteral("视频库"));
        rail->addDestination(glyph(2), QStringLiteral("收藏"));
        rail->addDestination(glyph(3), QStringLiteral("设置"));
        rail->setCurrentIndex(1);
        outer->addWidget(rail);

        auto* page = new QWidget;
        auto* col = new QVBoxLayout(page);
        col->setContentsMargins(24, 16, 24, 16);
        col->setSpacing(12);
        auto* header = new QHBoxLayout;
        auto* avatar = new RoundAvatar;
        avatar->setName(QStringLiteral("小明"));
        auto* avatar2 = new RoundAvatar;
        avatar2->setName(QStringLiteral("Ada Lovelace"));
        auto* inbox = new QPushButton(QStringLiteral("消息"));
        header->addWidget(avatar);
        header->addWidget(avatar2);
        header->addSpacing(16);
        header->addWidget(inbox);
        header->addStretch();
        auto* sw = new Switch;
        sw->setChecked(true);
        header->addWidget(new QLabel(QStringLiteral("自动播放")));
        header->addWidget(sw);
        auto* sw2 = new Switch;
        header->addWidget(sw2);
        col->addLayout(header);

        auto* chips = new QWidget;
        auto* flow = new FlowLayout(chips, 8, 8);
        for (const QString& tag : {QStringLiteral("日语"), QStringLiteral("英语 English"), QStringLiteral("字幕"),
                                   QStringLiteral("听力练习"), QStringLiteral("收藏夹"), QStringLiteral("生词本"),
                                   QStringLiteral("语法分析"), QStringLiteral("每日一句")}) {
            auto* chip = new QLabel(tag);
            chip->setStyleSheet(QStringLiteral("QLabel { border: 1px solid palette(mid); border-radius: 14px;"
                                               " padding: 4px 12px; }"));
            flow->addWidget(chip);
        }
        col->addWidget(chips);

        col->addWidget(new QLabel(QStringLiteral("翻译（点击显示）：")));
        auto* blurred = new BlurredText(QStringLiteral("我昨天在图书馆看了一本很有意思的书。"));
        col->addWidget(blurred);
        auto* revealed = new BlurredText(QStringLiteral("已显示：今天天气很好。"));
        revealed->setRevealed(true);
        col->addWidget(revealed);

        TypewriterText::TextSource typingSource(
            std::optional<QString>(QStringLiteral("这是一个正在逐字显示的回答，后面跟着动画省略号")));
        TypewriterText::EnabledSource on(true);
        auto* typing = new TypewriterText(&typingSource, &on);
        // A 1000-s tick freezes the typing text so it stays mid-way in the screenshot.
        typing->setTick(1000s);
        col->addWidget(typing);

        TypewriterText::TextSource mdSource{std::optional<QString>(QStringLiteral(
            "### 语法分析\n\n- **主语**：我\n- **谓语**：喜欢\n\n这句话的意思是“我喜欢学习语言”。`code`"))};
        TypewriterText::EnabledSource off(false);
        // With typing disabled, the Markdown answer renders at once.
        auto* markdown = new TypewriterMarkdownText(&mdSource, &off);
        col->addWidget(markdown);
        col->addStretch();
        auto* fabRow = new QHBoxLayout;
        fabRow->addStretch();
        auto* extended = new FloatingActionButton(glyph(0), QStringLiteral("添加视频"));
        extended->setExtended(true);
        fabRow->addWidget(extended);
        col->addLayout(fabRow);
        outer->addWidget(page, 1);

        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Badges are attached after the window is shown. The 120 count shows as "99+", and the
        // avatar gets a dot.
        auto* badge = new Badge(inbox);
        badge->setCount(120);
        auto* dot = new Badge(avatar2);
        dot->showDot();
        QTRY_VERIFY(markdown->isTypingComplete());
        // Put the typing text mid-way: a longer text that starts with it keeps its place.
        typing->setTick(1ms);
        // Typing runs briefly at a 1-ms tick until at least 12 characters show, then freezes
        // again.
        QTRY_VERIFY(typing->revealedLength() >= 12);
        typing->setTick(1000s);

        SnackBarOverlay* snack = SnackBarOverlay::ensureFor(page);
        snack->showSnackBar(QStringLiteral("已导入 3 个视频"), 60s, QStringLiteral("撤销"), [] {});
        QVERIFY(test::waitForAnimations(snack));
        // The shot waits until the snack bar has finished animating and the ellipsis shows three
        // dots, so each run saves the same frame.
        QTRY_VERIFY(typing->ellipsis()->dotCount() == 3);
        const QString dir = screenshotDir();
        const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");
        QVERIFY(window.grab().save(dir + QStringLiteral("/widget_kit_%1.png").arg(suffix)));
        // Scale 0 with clearAll removes the bar immediately, so it does not appear in the later
        // shots.
        snack->setTimeScale(0);
        snack->clearAll();

        // The sheet and the drawer over the same window.
        auto* sheet = new BottomSheet(&window);
        // Zero durations open the sheet at once. waitForAnimations still lets anything pending
        // settle before the grab.
        sheet->setAnimationDurations(0, 0);
        auto* sheetContent = new QWidget;
        auto* sheetLayout = new QVBoxLayout(sheetContent);
        sheetLayout->setContentsMargins(24, 0, 24, 24);
        sheetLayout->addWidget(new QLabel(QStringLiteral("选择音轨")));
        sheetLayout->addWidget(new QLabel(QStringLiteral("日语 (AAC)")));
        sheetLayout->addWidget(new QLabel(QStringLiteral("英语 English (AAC)")));
        sheet->setContentWidget(sheetContent);
        sheet->open();
        QVERIFY(test::waitForAnimations(sheet));
        QVERIFY(window.grab().save(dir + QStringLiteral("/widget_kit_sheet_%1.png").arg(suffix)));
        sheet->accept();

        Drawer drawer(&window);
        drawer.setAnimationDuration(0);
        auto* menu = new QWidget;
        auto* menuLayout = new QVBoxLayout(menu);
        menuLayout->addWidget(new QLabel(QStringLiteral("菜单")));
        menuLayout->addWidget(new QLabel(QStringLiteral("设置")));
        menuLayout->addStretch();
        drawer.setContentWidget(menu);
        drawer.openDrawer();
        QVERIFY(test::waitForAnimations(&drawer));
        QVERIFY(window.grab().save(dir + QStringLiteral("/widget_kit_drawer_%1.png").arg(suffix)));
        drawer.closeDrawer();

        // The dialog is saved twice: once on its own, and once in the window grab that shows the
        // scrim behind it.
        CompactAlertDialog dialog(&window);
        dialog.setTitle(QStringLiteral("删除视频"));
        dialog.setContentText(QStringLiteral("确定要删除“示例视频”吗？此操作无法撤销。"));
        dialog.addAction(QStringLiteral("取消"), QDialog::Rejected);
        dialog.addAction(QStringLiteral("删除"), QDialog::Accepted);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(test::waitForAnimations(&window));
        QVERIFY(dialog.grab().save(dir + QStringLiteral("/compact_dialog_%1.png").arg(suffix)));
        QVERIFY(window.grab().save(dir + QStringLiteral("/compact_dialog_scrim_%1.png").arg(suffix)));
        dialog.reject();
    }

private:
    // Recreated for every test by init and dropped by cleanup. The avatar and remote-resource
    // tests write their files under it.
    std::unique_ptr<test::TempHome> m_home;
    // The application palette as it was before any test ran, restored in cleanup.
    QPalette m_palette;
};

// Creates the application object and runs each private slot as a test. The .moc include below is
// needed because Q_OBJECT classes are declared in this .cpp file.
QTEST_MAIN(TestWidgetKit)
#include "tst_widget_kit.moc"
