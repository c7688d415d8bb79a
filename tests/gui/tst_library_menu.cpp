// The home screen's menu beyond the pages: the discussion group and the about
// entries of the drawer and the rail, the new-version dots with their read
// markers, the about dialog with its five quick taps, the log control centre
// and the discussion group's dialog, over the real services of a fresh home.
#include "core/config/init_data.h"
#include "core/di/core_providers.h"
#include "core/logging/app_log_service.h"
#include "core/preferences/preferences_store.h"
#include "core/storage/secure_store.h"
#include "core/async/task.h"
#include "core/utils/clock.h"
#include "features/library/presentation/about_dialog.h"
#include "features/library/presentation/log_control_center_page.h"
#include "features/library/application/community_group.h"
#include "features/library/application/new_version_notice_service.h"
#include "features/library/presentation/community_group_dialog.h"
#include "features/settings/settings_providers.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/drawer.h"
#include "shared/widgets/navigation_rail.h"
#include "shared/widgets/qr_code_view.h"
#include "shared/widgets/switch.h"
#include "support/library_page_harness.h"
#include "support/animations.h"
#include "support/await_task.h"
#include "support/event_loop.h"
#include "support/library_test_env.h"
#include "support/navigator_teardown.h"
#include "support/scoped_env.h"
#include "support/visual_audit.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A Clock whose time moves only when advance is called, so the about dialog measures tap gaps
// against steps the test chooses rather than against real time.
class ManualClock final : public Clock {
public:
    // Reading the time never moves it, so any number of reads between two advance calls see the
    // same instant.
    TimePoint now() const override { return m_now; }
    void advance(std::chrono::milliseconds by) { m_now += by; }

private:
    // A fixed starting instant; only the differences between readings matter to the tap window, so
    // each test starts from the same point.
    TimePoint m_now = std::chrono::system_clock::time_point(1700000000s);
};

// Red pixels (the dot) in a grab of `widget`.
int redPixels(QWidget* widget)
{
    // The grab is converted to RGB32 so pixelColor reads plain channels whatever format the grab
    // comes back in.
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // A pixel counts as red when red is above 200 and both green and blue are below 110:
            // (230, 60, 60) counts, (230, 120, 60) does not, so edge pixels blended with the
            // background mostly fall outside.
            if (c.red() > 200 && c.green() < 110 && c.blue() < 110)
                ++count;
        }
    }
    // Callers treat more than 12 such pixels as a painted dot and 0 as no dot at all.
    return count;
}

// A fake program on PATH that exits with `exitCode` after `sleepSeconds`.
void installProgram(const QString& folder, const QString& name, int exitCode, double sleepSeconds = 0)
{
    // mkpath also makes missing parent folders and succeeds when the folder already exists.
    QDir().mkpath(folder);
    QFile script(folder + u'/' + name);
    // On failure QVERIFY returns from this helper only; the test is marked failed, but the caller
    // keeps running.
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The script sleeps, writes a line to stderr and exits with the given code; for example, 3 and
    // 0.3 give "/bin/sleep 0.3" and "exit 3". sleep is called by absolute path because the test's
    // PATH holds only the fake folder.
    script.write(u"#!/bin/sh\n/bin/sleep %1\necho 'no file manager here' >&2\nexit %2\n"_s.arg(sleepSeconds)
                     .arg(exitCode)
                     .toUtf8());
    script.close();
    // Without ExeOwner the shell would not run the script when it is looked up on PATH.
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace

// QTest runs init before and cleanup after every test function and every data row, so each row
// gets a fresh environment, a reset log service and a fixed version text.
class TstLibraryMenu : public QObject {
    Q_OBJECT

    std::unique_ptr<test::LibraryTestEnv> m_env;
    // The about dialog's clock; declared before the page, so it outlives it.
    ManualClock m_clock;
    // Holds the shown page together with its navigator, the record of pushed routes, the fake
    // launcher and the snack texts; each show call replaces it.
    std::unique_ptr<test::ShownLibrary> m_shown;
    // Sets an environment variable for as long as it lives and restores it when reset.
    std::unique_ptr<test::ScopedEnv> m_version;

    // The server configuration as an earlier start cached it (JSON written
    // with ' for ").
    void cacheConfig(QByteArray json)
    {
        // Every single quote becomes a double quote, so {'newest_version':'1.4.0'} turns into
        // valid JSON; a value that itself contains an apostrophe cannot be written this way.
        json.replace('\'', '"');
        // The tests call this before show, so the page made there finds the cached configuration
        // in the secure store.
        m_env->providers->read(secureStoreProvider).write(SecureStoreKeys::initDataRawJson, QString::fromUtf8(json));
    }

    // Assigning m_shown destroys any earlier shown library first, and m_clock is handed in so the
    // about dialog reads the manual clock.
    VideoLibraryPage* show(QSize size)
    {
        m_shown = test::showLibrary(*m_env, size, true, std::nullopt, &m_clock);
        return m_shown->page;
    }

    // Opens the drawer and clicks entry `index`.
    void clickDrawerEntry(int index)
    {
        // Pages at rail sizes have no drawer, so this fails the test there.
        Drawer* drawer = m_shown->page->drawer();
        QVERIFY(drawer);
        // With a zero duration, opening and closing take effect at once, so the entry can be
        // clicked without waiting for a slide.
        drawer->setAnimationDuration(0);
        drawer->openDrawer();
        // Entries are found by object name, "drawerEntry" followed by the index.
        QTest::mouseClick(drawer->findChild<QAbstractButton*>(u"drawerEntry%1"_s.arg(index)), Qt::LeftButton);
    }

    void clickRailEntry(int index)
    {
        VideoLibraryPage* page = m_shown->page;
        // A wide page shows either a NavigationRail, clicked at the centre of the entry's
        // destination rectangle, or a fallback made of tool buttons named "railEntry" followed by
        // the index.
        if (NavigationRail* rail = page->rail()) {
            QTest::mouseClick(rail, Qt::LeftButton, {}, rail->destinationRect(index).center());
            return;
        }
        // With neither a rail nor a fallback the test fails here.
        QVERIFY(page->railFallback());
        QTest::mouseClick(page->railFallback()->findChild<QToolButton*>(u"railEntry%1"_s.arg(index)), Qt::LeftButton);
    }

    // Only usable at sizes that show a drawer; it waits up to 5 s for the dialog and returns null
    // on a timeout, so callers check the result with QVERIFY.
    AboutDialog* openAboutFromDrawer()
    {
        clickDrawerEntry(VideoLibraryPage::aboutEntry);
        AboutDialog* dialog = nullptr;
        // The predicate stores each lookup in dialog, so the pointer found by the last poll is the
        // one returned.
        return QTest::qWaitFor([&] { return (dialog = test::findShown<AboutDialog>()); }, 5000) ? dialog : nullptr;
    }

    // The log centre on the navigator, as the about dialog's taps open it.
    LogControlCenterPage* pushLogCentre()
    {
        // The pointer is captured by value, so the route's builder holds no reference to a local
        // variable.
        AppLogService* log = &AppLogService::instance();
        // The route has an empty argument set, and its builder makes the page only when the
        // navigator calls it.
        Route route{{LogControlCenterPage::kRoute, {}}, [log]() -> QWidget* { return new LogControlCenterPage(*log); }};
        // push returns a task; spawn starts it without waiting, and the wait below watches the
        // navigator instead.
        spawn(u"test"_s, m_shown->navigator->push(std::move(route)));
        LogControlCenterPage* centre = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                centre = qobject_cast<LogControlCenterPage*>(m_shown->navigator->currentPage());
                // Waiting for loading to finish as well ensures the switch and the path shown
                // already reflect the log service's state.
                return centre && !centre->isLoading();
            },
            5000);
        return shown ? centre : nullptr;
    }

    static QString logText()
    {
        // Flushing first puts buffered entries into the file before it is read; callers that poll
        // get a fresh read and flush on every try.
        AppLogService::instance().flush();
        return QString::fromUtf8(test::LibraryTestEnv::readFile(AppLogService::instance().getLogFilePath()));
    }

private slots:
    void init()
    {
        // A new environment for every test function and row, so stored preferences and cached
        // configuration never carry over.
        m_env = std::make_unique<test::LibraryTestEnv>();
        AppLogService::resetForTests();
        // The about dialog shows "1.3.9+139" as "1.3.9 (139)", and new-version checks compare the
        // server's newest version against 1.3.9.
        m_version = std::make_unique<test::ScopedEnv>("PARLOWEN_VERSION_TEXT", "1.3.9+139");
    }

    void cleanup()
    {
        // m_shown is null when a test never called show.
        if (m_shown)
            test::closeNavigatorAndWindows(m_shown->navigator);
        // The order follows what each step still uses: windows close while the page exists, and
        // the page is released before the environment its services came from.
        m_shown.reset();
        AppRouter::setProviders(nullptr);
        AppLogService::resetForTests();
        m_env.reset();
        // Resetting this restores PARLOWEN_VERSION_TEXT to what it was before init.
        m_version.reset();
    }

    // ---- drawer and rail ------------------------------------------------------------

    void entriesLeadToTheGroupAndAbout_data()
    {
        // Each row gives a window size, the entry index, the route the entry must push and the
        // label it must carry.
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("entry");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("label");
        const int group = VideoLibraryPage::communityGroupEntry;
        const int about = VideoLibraryPage::aboutEntry;
        const QString groupRoute = u"/video-library/official-group"_s;
        const QString aboutRoute = u"/video-library/about"_s;
        // 500x800 is the drawer layout, where the group entry has its long label; the rail rows
        // expect the shorter "讨论群".
        QTest::newRow("drawer: group") << QSize(500, 800) << group << groupRoute << u"官方讨论群"_s;
        QTest::newRow("drawer: about") << QSize(500, 800) << about << aboutRoute << u"关于"_s;
        QTest::newRow("rail: group") << QSize(900, 600) << group << groupRoute << u"讨论群"_s;
        QTest::newRow("rail: about") << QSize(900, 600) << about << aboutRoute << u"关于"_s;
        // 900x500 is the short case; the test below accepts either the rail or its fallback there.
        QTest::newRow("short rail: group") << QSize(900, 500) << group << groupRoute << u"讨论群"_s;
        QTest::newRow("short rail: about") << QSize(900, 500) << about << aboutRoute << u"关于"_s;
    }

    void entriesLeadToTheGroupAndAbout()
    {
        QFETCH(QSize, size);
        QFETCH(int, entry);
        QFETCH(QString, route);
        QFETCH(QString, label);
        // The page picks a drawer or a rail from the size, and the test follows whichever is
        // present.
        VideoLibraryPage* page = show(size);
        QVERIFY(page);
        if (page->drawer()) {
            auto* button = page->drawer()->findChild<QAbstractButton*>(u"drawerEntry%1"_s.arg(entry));
            QCOMPARE(button->accessibleName(), label);
            clickDrawerEntry(entry);
            // Clicking an entry also closes the drawer.
            QVERIFY(!page->drawer()->isOpen());
        } else {
            if (page->rail()) {
                // The rail carries six destinations, the group and about entries among them.
                QCOMPARE(page->rail()->count(), 6);
                QCOMPARE(page->rail()->label(entry), label);
            } else {
                QCOMPARE(page->railFallback()->findChild<QToolButton*>(u"railEntry%1"_s.arg(entry))->text(), label);
            }
            clickRailEntry(entry);
            // QTRY waits, because the selection may move after the click returns.
            QTRY_COMPARE(page->railSelectedIndex(), entry);
        }
        // Waits until the entry's route has been pushed, since opening the dialog may finish
        // later.
        QTRY_VERIFY(m_shown->routes->names().contains(route));
        const RouteInfo shown = m_shown->routes->pushed.last();
        QCOMPARE(shown.name, route);
        // Both entries open dialogs rather than pages.
        QCOMPARE(shown.kind, RouteInfo::Kind::Dialog);
        auto* dialog = test::findShown<CompactAlertDialog>();
        QVERIFY(dialog);
        QCOMPARE(dialog->title(), entry == VideoLibraryPage::aboutEntry ? u"禾风听 | Parlowen"_s : u"官方讨论群"_s);
        if (entry == VideoLibraryPage::communityGroupEntry) {
            // Its route carries the group number.
            QCOMPARE(shown.arguments.toString(), InitData::defaultQgConfigs()["id"].get<std::string>().c_str());
        }
        // After the dialog is rejected, a depth of 1 shows that only the library page is left on
        // the navigator.
        dialog->reject();
        QTRY_VERIFY(!test::findShown<CompactAlertDialog>());
        QCOMPARE(m_shown->navigator->depth(), 1);
    }

    // ---- red dots -------------------------------------------------------------------------

    void dotsFollowTheReadMarkers()
    {
        // 1.4.0 is newer than the running 1.3.9, so both the menu button and the drawer's about
        // entry get a dot.
        cacheConfig("{'newest_version':'1.4.0'}");
        VideoLibraryPage* page = show({500, 800});
        QTRY_VERIFY(page->newVersionNotice().hasNewVersion);
        auto* menu = page->findChild<QToolButton*>(u"menuButton"_s);
        QVERIFY(menu->property("redDot").toBool());
        // More than 12 red pixels means the dot is actually painted, not only flagged by the
        // property.
        QVERIFY(redPixels(menu) > 12);
        QWidget* aboutDot = page->drawer()->findChild<QWidget*>(u"aboutEntryDot"_s);
        QVERIFY(aboutDot && !aboutDot->isHidden());
        // The drawer's dot is a separate 8 by 8 widget, shown or hidden rather than painted into
        // the entry.
        QCOMPARE(aboutDot->size(), QSize(8, 8));

        // The menu button clears its own dot only, for good.
        QTest::mouseClick(menu, Qt::LeftButton);
        QVERIFY(!menu->property("redDot").toBool());
        QCOMPARE(redPixels(menu), 0);
        // The about entry's dot stays: each entry has its own read marker.
        QVERIFY(page->newVersionNotice().showAboutEntryDot);
        PreferencesStore& store = m_env->providers->read(preferencesStoreProvider);
        // The marker stores the newest version that was seen, here "1.4.0", and a dot shows again
        // only for a different, newer version.
        QCOMPARE(store.getString(NewVersionNoticeService::readMarkerKey(NewVersionEntry::drawerButton)), u"1.4.0"_s);
        QVERIFY(!store.contains(NewVersionNoticeService::readMarkerKey(NewVersionEntry::aboutEntry)));
        page->drawer()->closeDrawer();

        // After a restart only the about entry's dot remains; the rail's
        // about entry clears it.
        test::closeNavigatorAndWindows(m_shown->navigator);
        // The restart keeps the stored preferences, so the drawer button's marker survives into
        // the next page.
        m_env->restart();
        page = show({900, 600});
        QTRY_VERIFY(page->newVersionNotice().hasNewVersion);
        // Its marker equals the newest version 1.4.0, so the menu button stays without a dot.
        QVERIFY(!page->findChild<QToolButton*>(u"menuButton"_s)->property("redDot").toBool());
        QVERIFY(page->newVersionNotice().showAboutEntryDot);
        QTRY_VERIFY(page->rail() && page->rail()->property("aboutEntryDot").toBool());
        // Opening about from the rail writes the about entry's marker the same way the drawer
        // does.
        clickRailEntry(VideoLibraryPage::aboutEntry);
        AboutDialog* about = nullptr;
        QTRY_VERIFY((about = test::findShown<AboutDialog>()));
        QVERIFY(!page->newVersionNotice().showAboutEntryDot);
        QTRY_VERIFY(page->rail() && !page->rail()->property("aboutEntryDot").toBool());
        about->reject();

        // Both stay off after another restart, until a newer version comes.
        test::closeNavigatorAndWindows(m_shown->navigator);
        m_env->restart();
        page = show({500, 800});
        // The notice still reports a newer version; only the dots are off, because both markers
        // hold 1.4.0.
        QTRY_VERIFY(page->newVersionNotice().hasNewVersion);
        QVERIFY(!page->newVersionNotice().showDrawerButtonDot);
        QVERIFY(!page->newVersionNotice().showAboutEntryDot);
        QVERIFY(page->drawer()->findChild<QWidget*>(u"aboutEntryDot"_s)->isHidden());
        test::closeNavigatorAndWindows(m_shown->navigator);
        m_env->restart();
        // Cached after the restart and before show, 1.5.0 is above both stored markers, so both
        // dots come back.
        cacheConfig("{'newest_version':'1.5.0'}");
        page = show({500, 800});
        QTRY_VERIFY(page->newVersionNotice().showDrawerButtonDot);
        QVERIFY(page->newVersionNotice().showAboutEntryDot);
    }

    // The rail's about dot stays red whatever state the entry is in, in
    // both themes (the rail tints its icons in the entry's colour).
    void railDotStaysRed_data()
    {
        // Six rows, light and dark each with the entry at rest, hovered and selected, named like
        // "dark, hovered".
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("state");
        for (const bool dark : {false, true}) {
            for (const char* state : {"at rest", "hovered", "selected"})
                QTest::addRow("%s, %s", dark ? "dark" : "light", state) << dark << QString::fromLatin1(state);
        }
    }
    void railDotStaysRed()
    {
        QFETCH(bool, dark);
        QFETCH(QString, state);
        // The guard switches back to the light theme even when a failed check returns early.
        const auto restore = qScopeGuard([] { test::applyAppTheme(false); });
        test::applyAppTheme(dark);
        cacheConfig("{'newest_version':'1.4.0'}");
        VideoLibraryPage* page = show({900, 600});
        QTRY_VERIFY(page->rail() && page->rail()->property("aboutEntryDot").toBool());
        NavigationRail* rail = page->rail();
        const int entry = VideoLibraryPage::aboutEntry;
        // Only the about entry's rectangle is grabbed and counted, so red from other entries
        // cannot count.
        const QRect box = rail->destinationRect(entry);
        // Hovering moves the mouse over the entry, selecting sets the current index, and at rest
        // nothing is done.
        if (state == u"hovered"_s)
            QTest::mouseMove(rail, box.center());
        else if (state == u"selected"_s)
            rail->setCurrentIndex(entry);
        // repaint paints at once, so the grab below shows the hover or selection state just set.
        rail->repaint();
        // The same red threshold as redPixels, applied to the grabbed rectangle only.
        const QImage shot = rail->grab(box).toImage().convertToFormat(QImage::Format_RGB32);
        int red = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (c.red() > 200 && c.green() < 110 && c.blue() < 110)
                    ++red;
            }
        }
        // On failure the message gives the red count found.
        QVERIFY2(red > 12, qPrintable(QString::number(red)));
    }

    // The rail's icons are painted in the theme's colours: a theme switch
    // paints them again; a palette change that keeps those colours (they
    // come in bursts while the window is built) leaves the rail as it is.
    void railFollowsTheTheme()
    {
        // The test starts from the light theme and the guard returns to it afterwards.
        const auto restore = qScopeGuard([] { test::applyAppTheme(false); });
        test::applyAppTheme(false);
        VideoLibraryPage* page = show({900, 600});
        QTRY_VERIFY(page->rail());
        // A QPointer becomes null when the old rail is deleted, so a new rail made at the same
        // address cannot pass for the old one.
        const QPointer<NavigationRail> light = page->rail();
        // A PaletteChange event with no change of colours, sent to the rail's holder; the page
        // must keep the same rail object.
        QEvent same(QEvent::PaletteChange);
        QCoreApplication::sendEvent(page->findChild<QWidget*>(u"railHolder"_s), &same);
        QCOMPARE(page->rail(), light.data());

        // A real theme switch makes the page build a new rail, which QTRY waits for.
        test::applyAppTheme(true);
        QTRY_VERIFY(page->rail() && page->rail() != light.data());
    }

    void noNewerVersionNoDots()
    {
        // The newest version equals the running 1.3.9, so no version counts as newer.
        cacheConfig("{'newest_version':'1.3.9'}");
        VideoLibraryPage* page = show({500, 800});
        // Without this wait, the checks below could pass only because the configuration had not
        // been read yet.
        QTRY_COMPARE(page->newVersionNotice().newestVersion, u"1.3.9"_s); // the notice was read
        QVERIFY(!page->newVersionNotice().hasNewVersion);
        auto* menu = page->findChild<QToolButton*>(u"menuButton"_s);
        QVERIFY(!menu->property("redDot").toBool());
        QCOMPARE(redPixels(menu), 0);
        QVERIFY(page->drawer()->findChild<QWidget*>(u"aboutEntryDot"_s)->isHidden());
        AboutDialog* about = openAboutFromDrawer();
        QVERIFY(about);
        // Without a newer version, the dialog has neither the newest-version line nor the update
        // button.
        QVERIFY(!about->newestVersionLine());
        QVERIFY(!about->updateButton());
        // The version text "1.3.9+139" is shown with its build number in parentheses.
        QCOMPARE(about->versionLine()->text(), u"版本: 1.3.9 (139)"_s);
    }

    // A read marker that cannot be stored: the dialog opens all the same,
    // the dot stays and the failure is in the log.
    void aFailingMarkerWriteStillOpensTheAboutDialog()
    {
        // Logging is turned on so that the marker's write failure reaches the log file.
        AppLogService::instance().setLoggingEnabled(true);
        // The page's preferences in a file of their own (set before any
        // service is made from them).
        const QString prefs = m_env->home.root() + u"/prefs/preferences.json"_s;
        // The overriding store keeps its preferences in a file under the test's home, so the test
        // can block that file's path later.
        m_env->providers->overrideWithValue(preferencesStoreProvider, std::make_shared<PreferencesStore>(prefs));
        cacheConfig("{'newest_version':'2.0.0'}");
        VideoLibraryPage* page = show({500, 800});
        // The dot is waited for before the path is blocked, so the store still works while the
        // page starts.
        QTRY_VERIFY(page->newVersionNotice().showAboutEntryDot);
        // A folder where the file should be: no write can replace it.
        QVERIFY(QDir().mkpath(prefs));
        AboutDialog* about = openAboutFromDrawer();
        QVERIFY(about);
        // The dialog shows the newest version even though the marker could not be stored.
        QCOMPARE(about->newestVersionLine()->text(), u"最新版本: 2.0.0"_s);
        // The notice and the drawer's dot both stay on, because no marker was stored.
        QVERIFY(page->newVersionNotice().showAboutEntryDot);
        QVERIFY(!page->drawer()->findChild<QWidget*>(u"aboutEntryDot"_s)->isHidden());
        // QTRY polls because the error may reach the file after the dialog opens; logText flushes
        // on each try.
        QTRY_VERIFY(logText().contains(u"[ERROR] [VideoLibraryPage] Storing the new-version read marker failed"_s));
    }

    // ---- about dialog -----------------------------------------------------------------------

    void aboutDialogShowsTheVersionsAndOffersTheUpdate()
    {
        // "v1.10" is expected to count as newer than 1.3.9, so the comparison must treat 10 as a
        // number above 3 rather than as text, and must accept the leading v.
        cacheConfig("{'newest_version':'v1.10'}");
        VideoLibraryPage* page = show({500, 800});
        QTRY_VERIFY(page->newVersionNotice().hasNewVersion);
        AboutDialog* about = openAboutFromDrawer();
        QVERIFY(about);
        QCOMPARE(about->versionLine()->text(), u"版本: 1.3.9 (139)"_s);
        // The newest version is shown as the server gave it, with its v.
        QCOMPARE(about->newestVersionLine()->text(), u"最新版本: v1.10"_s);
        QVERIFY(about->findChild<QLabel*>(u"descriptionLine"_s)->text() == u"一款学习外语的字幕辅助工具。"_s);
        QStringList buttons;
        // findChildren lists the buttons in creation order, so the update button comes before
        // close.
        for (QPushButton* button : about->actionsArea()->findChildren<QPushButton*>())
            buttons << button->text();
        QCOMPARE(buttons, (QStringList{u"前往更新"_s, u"关闭"_s}));
        // A launcher that refuses: the dialog stays open, nothing is shown.
        m_shown->launcher->accept = false;
        QTest::mouseClick(about->updateButton(), Qt::LeftButton);
        // One attempt is made, with an https address.
        QCOMPARE(m_shown->launcher->urls.size(), 1);
        QCOMPARE(m_shown->launcher->urls.first().scheme(), u"https"_s);
        QVERIFY(about->isVisible());
        // A refused launch leaves the dialog open and shows no snack.
        QVERIFY(m_shown->snackTexts().isEmpty());
    }

    void fiveQuickTapsOpenTheLogCentreOnce_data()
    {
        // Each list holds the gaps before the second and later taps; the first tap comes at the
        // clock's starting time.
        QTest::addColumn<QList<int>>("gapsMs"); // before each tap after the first
        QTest::addColumn<bool>("opens");
        // Taps at 0, 500, 1000, 1500 and 2000 ms all fall within 3 s.
        QTest::newRow("five within 3 s") << QList<int>{500, 500, 500, 500} << true;
        // The fifth tap lands at exactly 3000 ms (1000+1000+500+500), so the window includes its
        // end.
        QTest::newRow("fifth at exactly 3 s") << QList<int>{1000, 1000, 500, 500} << true;
        // The fifth tap lands at 3001 ms, just outside the window.
        QTest::newRow("fifth just after 3 s") << QList<int>{1000, 1000, 500, 501} << false;
        // Taps at 0, 100, 200 and 300 ms, then at 3500, 3600, 3700 and 3800 ms: any five taps in a
        // row span 3500 ms, so nothing opens.
        QTest::newRow("four, a pause, four") << QList<int>{100, 100, 100, 3200, 100, 100, 100} << false;
        // The five taps from 3500 to 3900 ms fit within the window on their own.
        QTest::newRow("four, a pause, five") << QList<int>{100, 100, 100, 3200, 100, 100, 100, 100} << true;
    }

    void fiveQuickTapsOpenTheLogCentreOnce()
    {
        QFETCH(QList<int>, gapsMs);
        QFETCH(bool, opens);
        VideoLibraryPage* page = show({500, 800});
        AboutDialog* about = openAboutFromDrawer();
        QVERIFY(about);
        // The same clock that show handed to the page, so advancing it moves the dialog's time.
        ManualClock& clock = m_clock;
        // The dialog may close and be deleted after the fifth tap, so the guard stops later taps
        // from reaching a freed widget.
        QPointer<AboutDialog> guard(about);
        QTest::mouseClick(about->versionLine(), Qt::LeftButton);
        for (int gap : gapsMs) {
            clock.advance(std::chrono::milliseconds(gap));
            if (guard)
                QTest::mouseClick(about->versionLine(), Qt::LeftButton, {}, QPoint(2, 2));
        }
        if (!opens) {
            // Draining the event loop first means an opening that was already queued would have
            // happened before the checks below.
            QVERIFY(test::drainEventLoop());
            QVERIFY(guard && guard->isVisible());
            QVERIFY(!page->isLogCenterOpen());
            return;
        }
        // The dialog counts as gone whether it was deleted or only hidden.
        QTRY_VERIFY(!guard || !guard->isVisible());
        QTRY_VERIFY(qobject_cast<LogControlCenterPage*>(m_shown->navigator->currentPage()));
        QVERIFY(page->isLogCenterOpen());
        // Exactly one log centre sits on top of the library.
        QCOMPARE(m_shown->navigator->routeNames(), (QStringList{routes::videoLibrary, LogControlCenterPage::kRoute}));
        // A second attempt while it is open is ignored.
        test::awaitTask(page->openLogControlCenter());
        QCOMPARE(m_shown->navigator->depth(), 2);
        // Closed, it can be opened again.
        m_shown->navigator->pop();
        // The flag is cleared only after the pop has taken effect, hence QTRY.
        QTRY_VERIFY(!page->isLogCenterOpen());
    }

    // Real clicks as fast as a person: the taps' sixth does nothing more.
    void quickClicksOnTheVersionLine()
    {
        // The clock is never advanced here, so all the taps fall at one instant and well within
        // the window.
        VideoLibraryPage* page = show({500, 800});
        AboutDialog* about = openAboutFromDrawer();
        QVERIFY(about);
        // The spy counts how often the dialog asks for the log centre.
        QSignalSpy requested(about, &AboutDialog::logCenterRequested);
        for (int i = 0; i < 5; ++i)
            QTest::mouseClick(about->versionLine(), Qt::LeftButton, {}, about->versionLine()->rect().center());
        QCOMPARE(requested.size(), 1);
        QPointer<AboutDialog> guard(about);
        // The sixth tap goes straight to tapVersionLine, guarded because the dialog may already be
        // deleted.
        if (guard)
            guard->tapVersionLine();
        QCOMPARE(requested.size(), 1);
        QTRY_VERIFY(qobject_cast<LogControlCenterPage*>(m_shown->navigator->currentPage()));
        // The route record shows that the log centre was pushed once in all.
        QCOMPARE(m_shown->routes->names().count(LogControlCenterPage::kRoute), 1);
        QVERIFY(page->isLogCenterOpen());
    }

    // ---- log control centre -----------------------------------------------------------------

    void logCentreSwitchesPathAndClears()
    {
        // Each test starts with a reset log service and a new home, so the log file does not exist
        // yet.
        show({500, 800});
        AppLogService& log = AppLogService::instance();
        const QString path = log.getLogFilePath();
        QVERIFY(!QFile::exists(path));
        LogControlCenterPage* centre = pushLogCentre();
        QVERIFY(centre);
        QCOMPARE(centre->logFilePath(), path);
        // The path is shown in a widget's plainText property.
        QCOMPARE(centre->findChild<QWidget*>(u"logFilePath"_s)->property("plainText").toString(), path);
        auto* status = centre->findChild<QLabel*>(u"loggingStatus"_s);
        QCOMPARE(status->text(), u"当前状态：关闭"_s);
        QVERIFY(!centre->loggingSwitch()->isChecked());

        // On: the file is made, with its first line.
        QTest::mouseClick(centre->loggingSwitch(), Qt::LeftButton);
        // Right after the click the centre is busy and all three controls are disabled until the
        // switch has finished.
        QVERIFY(centre->isBusy());
        QVERIFY(!centre->loggingSwitch()->isEnabled() && !centre->clearButton()->isEnabled()
                && !centre->openFolderButton()->isEnabled());
        QTRY_VERIFY(!centre->isBusy());
        QVERIFY(centre->loggingSwitch()->isChecked());
        QCOMPARE(status->text(), u"当前状态：开启"_s);
        QTRY_COMPARE(m_shown->snackTexts().last(), u"写日志已开启。"_s);
        QVERIFY(log.isLoggingEnabled());
        // Switching on writes a first INFO line under LogCenter into the new file.
        QVERIFY(logText().contains(u"[INFO] [LogCenter] Logging enabled."_s));

        // Cancelling the clear changes nothing and says nothing.
        const int snacks = m_shown->snackTexts().size();
        QTest::mouseClick(centre->clearButton(), Qt::LeftButton);
        CompactAlertDialog* confirm = nullptr;
        QTRY_VERIFY((confirm = test::findShown<CompactAlertDialog>(u"confirmClearLogsDialog"_s)));
        // The confirmation is pushed as a route of its own, kConfirmClearRoute.
        QCOMPARE(m_shown->routes->names().last(), LogControlCenterPage::kConfirmClearRoute);
        QCOMPARE(confirm->title(), u"清除日志"_s);
        QTest::mouseClick(confirm->findChild<QPushButton*>(u"cancelButton"_s), Qt::LeftButton);
        QTRY_VERIFY(!test::findShown<CompactAlertDialog>(u"confirmClearLogsDialog"_s));
        // Draining lets any late snack arrive before the count is compared.
        QVERIFY(test::drainEventLoop());
        QCOMPARE(m_shown->snackTexts().size(), snacks);
        QVERIFY(!logText().isEmpty());

        // Confirmed: emptied, not deleted.
        QTest::mouseClick(centre->clearButton(), Qt::LeftButton);
        QTRY_VERIFY((confirm = test::findShown<CompactAlertDialog>(u"confirmClearLogsDialog"_s)));
        QTest::mouseClick(confirm->findChild<QPushButton*>(u"confirmButton"_s), Qt::LeftButton);
        QTRY_COMPARE(m_shown->snackTexts().last(), u"日志已清除。"_s);
        QTRY_VERIFY(!centre->isBusy());
        QVERIFY(QFile::exists(path));
        // The clear leaves the file in place with a size of 0.
        QCOMPARE(QFileInfo(path).size(), 0);

        // Off: the file stays as it is.
        log.logInfo(u"kept"_s, u"Test"_s);
        log.flush();
        QTest::mouseClick(centre->loggingSwitch(), Qt::LeftButton);
        QTRY_COMPARE(m_shown->snackTexts().last(), u"写日志已关闭。"_s);
        QVERIFY(!centre->loggingSwitch()->isChecked());
        QCOMPARE(status->text(), u"当前状态：关闭"_s);
        QVERIFY(!log.isLoggingEnabled());
        // Switching off leaves the file's content in place, including the entry written just
        // before.
        QVERIFY(logText().contains(u"kept"_s));
    }

    void logCentreOpensTheFolder_data()
    {
        // Each row gives the fake file manager's exit code and the snack expected after it exits.
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("snack");
        QTest::newRow("file manager opens") << 0 << u"已打开日志目录。"_s;
        QTest::newRow("file manager fails") << 3 << u"打开日志目录失败。"_s;
    }

    void logCentreOpensTheFolder()
    {
        QFETCH(int, exitCode);
        QFETCH(QString, snack);
        // The fake xdg-open is installed in a folder under the test's home.
        const QString bin = m_env->home.root() + u"/fakebin"_s;
        // It sleeps 0.3 s, so the busy state can be seen before it exits.
        installProgram(bin, u"xdg-open"_s, exitCode, 0.3);
        // PATH holds only the fake folder until the end of this function, so the fake is the
        // xdg-open that runs.
        const test::ScopedEnv path("PATH", bin.toLocal8Bit());
        AppLogService& log = AppLogService::instance();
        // Logging is on so that a failed open is written to the log.
        log.setLoggingEnabled(true);
        show({500, 800});
        LogControlCenterPage* centre = pushLogCentre();
        QVERIFY(centre);
        QTest::mouseClick(centre->openFolderButton(), Qt::LeftButton);
        // While the file manager starts, nothing else can be started.
        QVERIFY(centre->isBusy());
        QVERIFY(!centre->loggingSwitch()->isEnabled() && !centre->openFolderButton()->isEnabled()
                && !centre->clearButton()->isEnabled());
        // The longer timeout covers the program's start and its 0.3 s sleep.
        QTRY_VERIFY_WITH_TIMEOUT(!centre->isBusy(), 10000);
        QCOMPARE(m_shown->snackTexts().last(), snack);
        QVERIFY(centre->openFolderButton()->isEnabled());
        // An ERROR line under LogControlCenter appears only when the program exits with a nonzero
        // code.
        QCOMPARE(logText().contains(u"[ERROR] [LogControlCenter]"_s), exitCode != 0);
    }

    // ---- community group -------------------------------------------------------------------

    void communityGroupDialog_data()
    {
        // Each row gives the cached configuration, the number to show and copy, whether a QR code
        // is drawn, and the address the join button must open.
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("number");
        QTest::addColumn<bool>("hasQrCode");
        QTest::addColumn<QString>("opened"); // empty: "无法打开链接"
        const QByteArray builtIn = "{}";
        const QString builtInId = QString::fromStdString(InitData::defaultQgConfigs()["id"].get<std::string>());
        const QString builtInWeb = QString::fromStdString(InitData::defaultQgConfigs()["webUrl"].get<std::string>());
        // Without qg_configs the built-in group from InitData's defaults is used: its id, a QR
        // code and its web address.
        QTest::newRow("no group: the built-in one") << builtIn << builtInId << true << builtInWeb;
        // A text where a map is expected falls back to the built-in group just as a missing entry
        // does.
        QTest::newRow("a text instead of a map") << QByteArray("{'qg_configs':'x'}") << builtInId << true << builtInWeb;
        QTest::newRow("server group") << QByteArray("{'qg_configs':{'id':'123456789','qr_code_str':'https://"
                                                    "join.example/qr?k=a','webUrl':'https://join.example/w?k=b'}}")
                                      << u"123456789"_s << true << u"https://join.example/w?k=b"_s;
        // A numeric id is shown as text; with no QR text and no web address there is no code and
        // nothing to open.
        QTest::newRow("only a numeric id")
            << QByteArray("{'qg_configs':{'id':987654321}}") << u"987654321"_s << false << QString();
        // Addresses with schemes other than http or https are refused with the "无法打开链接" snack,
        // even when an id and a QR text are given.
        QTest::newRow("javascript join address")
            << QByteArray("{'qg_configs':{'id':'1','qr_code_str':'q','webUrl':'javascript:alert(1)'}}") << u"1"_s
            << true << QString();
        QTest::newRow("file join address")
            << QByteArray("{'qg_configs':{'id':'1','qr_code_str':'q','webUrl':'file:///etc/passwd'}}") << u"1"_s << true
            << QString();
        QTest::newRow("app scheme join address")
            << QByteArray("{'qg_configs':{'id':'1','qr_code_str':'q','webUrl':'mqqapi://card/show_pslcard'}}") << u"1"_s
            << true << QString();
    }

    void communityGroupDialog()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, number);
        QFETCH(bool, hasQrCode);
        QFETCH(QString, opened);
        // The configuration is cached before show, so the page reads it when it starts.
        cacheConfig(config);
        show({500, 800});
        clickDrawerEntry(VideoLibraryPage::communityGroupEntry);
        CommunityGroupDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = test::findShown<CommunityGroupDialog>()));
        QCOMPARE(m_shown->routes->pushed.last().name, CommunityGroupDialog::kLibraryRoute);
        // The route's arguments carry the group number.
        QCOMPARE(m_shown->routes->pushed.last().arguments.toString(), number);
        QCOMPARE(dialog->findChild<QLabel*>(u"groupNumber"_s)->text(), number);
        QCOMPARE(dialog->findChild<QLabel*>(u"joinHint"_s)->text(), u"扫码或点击下方按钮加入讨论群"_s);

        // The number to the clipboard.
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(dialog->numberChip(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), number);
        QTRY_COMPARE(m_shown->snackTexts().last(), u"已复制群号："_s + number);

        // The QR code: finder patterns in three corners, drawn black on white.
        QrCodeView* qr = dialog->qrCode();
        // moduleCount is above 0 only when a code was made.
        QCOMPARE(qr->moduleCount() > 0, hasQrCode);
        // The card keeps 200 by 200 whether or not a code is drawn.
        QCOMPARE(dialog->findChild<QWidget*>(u"qrCard"_s)->size(), QSize(200, 200));
        if (hasQrCode) {
            const int n = qr->moduleCount();
            // Finder patterns are 7 by 7 squares at the top-left, top-right and bottom-left; for n
            // = 25 they start at (0, 0), (18, 0) and (0, 18). Each has a dark outer ring at (x, y)
            // and (x+6, y+6), a light ring at (x+1, y+1) and a dark centre at (x+3, y+3).
            for (auto [x, y] : {std::pair{0, 0}, std::pair{n - 7, 0}, std::pair{0, n - 7}}) {
                QVERIFY(qr->isDark(x, y) && qr->isDark(x + 6, y + 6) && !qr->isDark(x + 1, y + 1)
                        && qr->isDark(x + 3, y + 3));
            }
            const QImage image = qr->grab().toImage().convertToFormat(QImage::Format_RGB32);
            int dark = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    dark += qGray(image.pixel(x, y)) < 60;
            // More than a fifth of the grabbed pixels must be near black (grey below 60), which
            // for a 200 by 200 grab means more than 8000.
            QVERIFY2(dark > image.width() * image.height() / 5, qPrintable(QString::number(dark)));
        }

        // The join button: web addresses only; the dialog stays open.
        const int before = m_shown->snackTexts().size();
        QTest::mouseClick(dialog->joinButton(), Qt::LeftButton);
        if (opened.isEmpty()) {
            // A refused address never reaches the launcher.
            QVERIFY(m_shown->launcher->urls.isEmpty());
            QTRY_COMPARE(m_shown->snackTexts().size(), before + 1);
            QCOMPARE(m_shown->snackTexts().last(), u"无法打开链接"_s);
        } else {
            // An allowed address is opened exactly once, as given.
            QCOMPARE(m_shown->launcher->urls, QList<QUrl>{QUrl(opened)});
        }
        // The dialog stays open after the join button in both cases.
        QVERIFY(dialog->isVisible());
        QTest::mouseClick(dialog->findChild<QPushButton*>(u"closeButton"_s), Qt::LeftButton);
        QTRY_VERIFY(!test::findShown<CommunityGroupDialog>());
    }

    // Hostile server data: a number of 2000 digits keeps the dialog usable
    // and is still copied whole; a QR text beyond what a code holds leaves
    // the code out.
    void anOverlongNumberIsShortenedButCopiedWhole()
    {
        // 2000 sevens serve as both the id and the QR text.
        const QByteArray digits(2000, '7');
        cacheConfig("{'qg_configs':{'id':'" + digits + "','qr_code_str':'" + digits + "'}}");
        show({500, 800});
        clickDrawerEntry(VideoLibraryPage::communityGroupEntry);
        CommunityGroupDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = test::findShown<CommunityGroupDialog>()));
        auto* number = dialog->findChild<QLabel*>(u"groupNumber"_s);
        // The label shows a shortened number below 100 characters, so the dialog keeps a width
        // under 600.
        QVERIFY(number->text().size() < 100);
        QVERIFY(dialog->width() < 600);
        QTest::mouseClick(dialog->numberChip(), Qt::LeftButton);
        // The copy uses the full number, not the shortened label.
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromLatin1(digits));
        // Too long for a QR code: the white area alone.
        QCOMPARE(dialog->qrCode()->moduleCount(), 0);
    }

    void joinAddressRule_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allowed");
        // Allowed addresses use http or https in any letter case and have a host.
        QTest::newRow("https") << u"https://qm.example/cgi-bin/qm/qr?k=abc&jump_from=webapi"_s << true;
        QTest::newRow("http, upper-case scheme") << u"HTTP://qm.example/x"_s << true;
        // Refused: blank text, an address without a host, a relative path and any other scheme.
        QTest::newRow("blank") << u"  "_s << false;
        QTest::newRow("no host") << u"https:///path"_s << false;
        QTest::newRow("relative") << u"/cgi-bin/qm/qr"_s << false;
        QTest::newRow("ftp") << u"ftp://qm.example/x"_s << false;
        QTest::newRow("data") << u"data:text/html,<script>1</script>"_s << false;
    }

    void joinAddressRule()
    {
        QFETCH(QString, address);
        QFETCH(bool, allowed);
        // joinUrlToOpen returns an empty optional for a refused address.
        QCOMPARE(joinUrlToOpen(address).has_value(), allowed);
    }

    // ---- visual audit -----------------------------------------------------------------------

    void screensAreReadableInBothThemes_data()
    {
        // Six rows named like "about dark": the about dialog, the group dialog and the log centre,
        // each in both themes.
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("screen");
        for (bool dark : {false, true}) {
            const QString theme = dark ? u"dark"_s : u"light"_s;
            for (const QString& screen : {u"about"_s, u"group"_s, u"logCentre"_s})
                QTest::newRow(qPrintable(screen + u' ' + theme)) << dark << screen;
        }
    }

    void screensAreReadableInBothThemes()
    {
        QFETCH(bool, dark);
        QFETCH(QString, screen);
        const auto restore = qScopeGuard([] { test::applyAppTheme(false); });
        test::applyAppTheme(dark);
        // A newer version makes the about dialog show its newest-version line and update button,
        // so the audit covers them as well.
        cacheConfig("{'newest_version':'1.4.0'}");
        // The about and group screens are reached through the drawer, so this size must show the
        // drawer.
        VideoLibraryPage* page = show({600, 800});
        QTRY_VERIFY(page->newVersionNotice().hasNewVersion);
        if (screen == u"about"_s) {
            QVERIFY(openAboutFromDrawer());
        } else if (screen == u"group"_s) {
            clickDrawerEntry(VideoLibraryPage::communityGroupEntry);
            QTRY_VERIFY(test::findShown<CommunityGroupDialog>());
        } else {
            QVERIFY(pushLogCentre());
        }
        QVERIFY(test::waitForAnimations()); // animations and the scrim settle
        const test::VisualAuditReport report = test::auditShownWindows();
        // The report is kept under a name such as "library_menu_group_dark".
        report.keep(u"library_menu_"_s + screen + (dark ? u"_dark"_s : u"_light"_s));
        // On failure the message gives the report's description.
        QVERIFY2(report.passed(), qPrintable(report.describe()));
    }
};

// QTEST_MAIN makes the application and runs every private slot in order; the moc include below is
// needed because a Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TstLibraryMenu)

#include "tst_library_menu.moc"
