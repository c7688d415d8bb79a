// The top-level window under a real window manager (openbox on a private
// Xvfb): closing the real executable's window from the player page,
// minimising the first video opened after start-up, closing the window
// while the cue edit page covers it with unsaved edits, and leaving the
// update dialog that blocks the real executable.
//
// Both go the user's way to the player: a library with one video (a
// MediaFixtures clip with a subtitle file), its row clicked.

#include "shared/navigation/navigator.h"
#include "app/parlowen_app.h"
#include "media/media_providers.h"
#include "features/library/library_providers.h"
#include "app/start_up.h"
#include "core/logging/app_log_service.h"
#include "features/library/data/video_repository_impl.h"
#include "features/library/presentation/video_library_page.h"
#include "features/library/presentation/video_list_item.h"
#include "features/player/presentation/player_page.h"
#include "features/player/presentation/video_player_component.h"
#include "features/subtitles/presentation/subtitle_edit_dialog.h"
#include "platform/widgets/blocked_close_requests.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "host_api/host_interface.h"
#include "host_api/method_channel.h"
#include "host_api/platform_service_registry.h"
#include "media/mpv_player.h"
#include "support/await_task.h"
#include "support/event_loop.h"
#include "support/fake_server.h"
#include "support/library_page_harness.h"
#include "support/media_fixtures.h"
#include "support/service_sandbox.h"
#include "support/window_manager_session.h"
#include "support/xvfb_display.h"

#include <QApplication>
#include <QGuiApplication>
#include <QFrame>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QVBoxLayout>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <xcb/xcb.h>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::MediaFixtures;

namespace {

const QString kVideoId = u"lesson-1"_s;
constexpr auto kCueStart = 4500ms;

QString hostExecutable()
{
    return QStringLiteral(PARLOWEN_TEST_BIN_DIR "/parlowen");
}

// The clip (with its subtitles when asked) stored as a library entry of the
// anonymous space, through the application's own repository.
void storeLessonVideo(const QString& folder, bool withSubtitles)
{
    QVERIFY(QDir().mkpath(folder));
    const QString clip = folder + u"/lesson.mp4"_s;
    QVERIFY(QFile::copy(MediaFixtures::videoWithAudioMp4(), clip));
    const QString srt = folder + u"/lesson.srt"_s;
    QFile file(srt);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // One cue late in the clip: playing up to the close reaches no cue, so
    // only the write on leaving (the nearest cue's start) stores a position.
    file.write("1\n00:00:04,500 --> 00:00:04,900\nLast line\n\n");
    file.close();

    Video video;
    video.id = kVideoId;
    video.title = u"lesson"_s;
    video.fileName = u"lesson.mp4"_s;
    video.filePath = clip;
    video.fileSize = QFileInfo(clip).size();
    video.duration = MediaFixtures::clipDuration;
    video.dataSpace = DataSpace::anon;
    video.createdAt = IsoDateTime::utc(2026, 1, 1, 10);
    if (withSubtitles)
        video.subtitleTracks = {SubtitleTrack{.id = srt, .language = u"en"_s, .filePath = srt}};
    Providers providers;
    test::awaitTask(providers.read(videoRepositoryProvider).saveVideo(video));
}

std::optional<std::chrono::microseconds> storedPosition()
{
    Providers providers;
    const std::optional<Video> video = test::awaitTask(providers.read(videoRepositoryProvider).getVideoById(kVideoId));
    return video ? video->lastPlayedPosition : std::nullopt;
}

QString readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Asks the window manager to close `window`, as its title bar's close button
// does (_NET_CLOSE_WINDOW to the root window; openbox then sends the window
// WM_DELETE_WINDOW).
void closeFromTheTitleBar(xcb_window_t window)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    QVERIFY(x11 && x11->connection());
    xcb_connection_t* connection = x11->connection();
    const char* name = "_NET_CLOSE_WINDOW";
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    QVERIFY(reply);
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = reply->atom;
    event.data.data32[0] = XCB_CURRENT_TIME;
    event.data.data32[1] = 2; // a request from a pager or the like
    std::free(reply);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
}

// The size of a window as xdotool reports it.
QSize windowSize(const QString& window)
{
    QProcess xdotool;
    xdotool.start(u"xdotool"_s, {u"getwindowgeometry"_s, u"--shell"_s, window});
    if (!xdotool.waitForFinished(10000))
        return {};
    QSize size;
    for (const QByteArray& line : xdotool.readAllStandardOutput().split('\n')) {
        if (line.startsWith("WIDTH="))
            size.setWidth(line.mid(6).toInt());
        else if (line.startsWith("HEIGHT="))
            size.setHeight(line.mid(7).toInt());
    }
    return size;
}

CompactAlertDialog* shownDiscardQuestion()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<CompactAlertDialog*>(w);
        if (dialog && dialog->objectName() == u"discardEditsQuestion"_s && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

} // namespace

// The run's own HOME, which the window manager must leave alone.
QString g_runHome;

class TstWindowManagerSession : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        std::setlocale(LC_NUMERIC, "C");
        if (!test::openGlDisplayAvailable())
            QSKIP("no Xvfb with openbox here");
        // openbox keeps its log in a home of its own, not in the run's.
        QVERIFY2(!QFileInfo::exists(g_runHome + QStringLiteral("/.cache/openbox")), qPrintable(g_runHome));
        QVERIFY(!MediaFixtures::videoWithAudioMp4().isEmpty());
    }

    void init() { m_sandbox = std::make_unique<test::ServiceSandbox>(); }
    void cleanup() { m_sandbox.reset(); }

    // The window manager's close while the player page shows: the pages go
    // first with their last writes, then the services; the process exits 0
    // and the position is in SQLite.
    void closingTheWindowFromThePlayerSavesTheProgress()
    {
        storeLessonVideo(m_sandbox->home().root() + u"/clips"_s, true);
        QVERIFY(!storedPosition());
        AppLogService::instance().setLoggingEnabled(true);
        const QString logFile = AppLogService::instance().getLogFilePath();

        QProcess process;
        // Standard error stays with the test: the start-up trace says there
        // when the library has loaded and painted its rows.
        process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"PARLOWEN_TRACE_STARTUP"_s, u"1"_s);
        process.setProcessEnvironment(environment);
        process.start(hostExecutable(), {});
        QVERIFY(process.waitForStarted(10000));
        const QString window = test::findClientWindow(u"parlowen"_s);
        QVERIFY(!window.isEmpty());
        QByteArray errorOutput;
        QTRY_VERIFY_WITH_TIMEOUT((errorOutput += process.readAllStandardError()).contains("parlowen: library shown"),
                                 60000);

        // The one row of the list, a third of the way across, below the app bar.
        QVERIFY(test::xdotool({u"mousemove"_s, u"--window"_s, window, u"400"_s, u"110"_s}));
        QVERIFY(test::xdotool({u"click"_s, u"1"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(readAll(logFile).contains(u">>> Loaded resume position from DB"_s), 15000);
        // The page has its cue list only once the engine has opened the clip
        // and read the subtitle file; a close before that has no position to
        // keep (a slow build takes seconds for it).
        QTRY_VERIFY_WITH_TIMEOUT(readAll(logFile).contains(u"[PlayerPage] Subtitles loaded: 1 cues"_s), 60000);

        const QString playerWindow = test::findClientWindow(u"parlowen"_s);
        QVERIFY(test::xdotool({u"windowactivate"_s, u"--sync"_s, playerWindow}));
        QVERIFY(test::xdotool({u"key"_s, u"alt+F4"_s}));
        QVERIFY2(process.waitForFinished(20000), "the process did not end after the window closed");
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        const auto stored = storedPosition();
        QVERIFY2(stored == std::optional<std::chrono::microseconds>(kCueStart),
                 qPrintable(u"stored %1 us; log:\n"_s.arg(stored ? stored->count() : -1) + readAll(logFile)));
    }

    // The first OpenGL picture of the run must not re-create the top-level
    // window: the background watch would stay on the old one, and the window
    // would go black while the new one comes up.
    void minimisingPausesTheFirstVideoAfterStartUp()
    {
        // No cues: nothing but the minimising pauses the clip.
        storeLessonVideo(m_sandbox->home().root() + u"/clips"_s, false);
        QWidget window; // stands in for the host's window, as the host sets it up
        window.setWindowTitle(u"parlowen"_s);
        window.resize(1280, 720);
        MethodChannelRegistry channels;
        PlatformServiceRegistry services;
        HostInterface host;
        host.window = &window;
        host.channels = &channels;
        host.platformServices = &services;
        auto startUp = std::make_unique<StartUp>(host);
        QCOMPARE(startUp->run(), kAppStarted);
        startUp->providers()->overrideWithValue(
            mediaPlayerFactoryProvider,
            std::make_shared<MediaPlayerFactory>(MediaPlayerFactory{[](const MpvPlayerConfig& config) {
                MpvPlayerConfig silent = config;
                silent.audioOutput = false;
                return std::make_unique<MpvPlayer>(silent);
            }}));
        if (!window.isVisible())
            window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString before = test::findClientWindow(u"parlowen"_s);
        QVERIFY(!before.isEmpty());

        auto* library = qobject_cast<VideoLibraryPage*>(startUp->rootView()->navigator()->currentPage());
        QVERIFY(library);
        QTRY_COMPARE_WITH_TIMEOUT(test::rowCount(library), 1, 10000);
        test::clickRow(library->videoList(), 0);
        PlayerPage* player = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((player = qobject_cast<PlayerPage*>(startUp->rootView()->navigator()->currentPage())),
                                 5000);
        SegmentPlaybackEngine* engine = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            player->component() && (engine = player->component()->engine()) && engine->isInitialized(), 15000);
        if (!engine->isPlaying())
            test::awaitTask(engine->play());
        QTRY_VERIFY_WITH_TIMEOUT(engine->isPlaying(), 5000);
        // Playing goes on while real time passes: a pause from the first
        // picture's window change would come within it.
        QTest::qWait(300);
        QVERIFY(engine->isPlaying());

        const QString current = test::findClientWindow(u"parlowen"_s);
        QVERIFY(test::xdotool({u"windowminimize"_s, u"--sync"_s, current}));
        QTRY_VERIFY_WITH_TIMEOUT(!engine->isPlaying(), 5000);
        // Paused it stays while real time passes (a play from the window's
        // next expose would come within it).
        QTest::qWait(300);
        QVERIFY(!engine->isPlaying());
        // The same native window as before the picture came.
        QCOMPARE(current, before);

        // Closing goes through the shutdown as from the window manager.
        window.close();
        QTRY_VERIFY_WITH_TIMEOUT(!startUp->rootView() && !window.isVisible(), 10000);
    }

    // The cue edit page is a modal dialog over the window: Qt alone drops
    // the title bar's close, and Alt+F4 reaches the page. Both ask about the
    // unsaved edits; cancelled, everything stays; confirmed, the window goes.
    void closingTheWindowOverTheCueEditPage_data()
    {
        QTest::addColumn<bool>("titleBar");
        QTest::addColumn<bool>("discard");
        QTest::newRow("title bar, 取消") << true << false;
        QTest::newRow("title bar, 放弃修改") << true << true;
        QTest::newRow("Alt+F4 on the page, 取消") << false << false;
        QTest::newRow("Alt+F4 on the page, 放弃修改") << false << true;
    }
    void closingTheWindowOverTheCueEditPage()
    {
        QFETCH(bool, titleBar);
        QFETCH(bool, discard);
        QWidget window;
        window.setWindowTitle(u"parlowen"_s);
        window.resize(1000, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        forwardBlockedCloseRequests(&window);
        SubtitleEditPageArgs args;
        args.cue.id = u"c"_s;
        args.cue.startTime = 10s;
        args.cue.endTime = 11s;
        args.cue.text = u"text"_s;
        args.video.id = u"v"_s;
        args.video.duration = 60s;
        bool done = false;
        auto run = [&]() -> QCoro::Task<void> {
            auto page = showSubtitleEditPage(&window, std::move(args));
            co_await std::move(page);
            done = true;
        };
        auto task = run();
        QPointer<SubtitleEditDialog> page = window.findChild<SubtitleEditDialog*>();
        QVERIFY(page);
        // However the case ends, the page's awaiter finishes before its locals go.
        const auto finish = qScopeGuard([&] {
            if (CompactAlertDialog* question = shownDiscardQuestion())
                question->reject();
            if (page)
                page->reject();
            (void)QTest::qWaitFor([&] { return done; });
        });
        QVERIFY(QTest::qWaitForWindowExposed(page));
        page->nudgeEnd(50);

        if (titleBar) {
            closeFromTheTitleBar(xcb_window_t(window.winId()));
        } else {
            QVERIFY(test::xdotool({u"windowactivate"_s, u"--sync"_s, QString::number(page->winId())}));
            QVERIFY(test::xdotool({u"key"_s, u"alt+F4"_s}));
        }
        CompactAlertDialog* question = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((question = shownDiscardQuestion()) != nullptr, 10000);
        QVERIFY(window.isVisible());
        QVERIFY(page->isVisible());
        question->findChild<QPushButton*>(discard ? u"discardButton"_s : u"cancelButton"_s)->click();
        if (discard) {
            QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 10000);
            return;
        }
        QTRY_VERIFY(!shownDiscardQuestion());
        QVERIFY(test::drainEventLoop()); // a close that went on anyway had its turn
        QVERIFY(window.isVisible());
        QVERIFY(page && page->isVisible());
        QCOMPARE(page->currentCue().endTime, std::chrono::microseconds(11'050'000));
    }

    // An open pop-up holds the keyboard, so the window manager never sees
    // Alt+F4 over it: the window closes all the same, as it does without one.
    void altF4OverAPopUpClosesTheWindow_data()
    {
        QTest::addColumn<bool>("menu");
        QTest::newRow("a pop-up frame (a word's answer)") << false;
        QTest::newRow("a menu") << true;
    }
    void altF4OverAPopUpClosesTheWindow()
    {
        QFETCH(bool, menu);
        QWidget window;
        window.setWindowTitle(u"parlowen"_s);
        window.resize(800, 600);
        auto* anchor = new QPushButton(u"词"_s, &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        forwardBlockedCloseRequests(&window);
        QVERIFY(test::xdotool({u"windowactivate"_s, u"--sync"_s, QString::number(window.winId())}));
        QPointer<QWidget> popup;
        if (menu) {
            auto* shown = new QMenu(anchor);
            shown->addAction(u"复制"_s);
            shown->popup(window.mapToGlobal(QPoint(40, 40)));
            popup = shown;
        } else {
            auto* shown = new QFrame(anchor, Qt::Popup);
            shown->resize(240, 120);
            shown->move(window.mapToGlobal(QPoint(40, 40)));
            shown->show();
            popup = shown;
        }
        QVERIFY(QTest::qWaitForWindowExposed(popup));
        QTRY_COMPARE(QApplication::activePopupWidget(), popup.data());
        QVERIFY(test::xdotool({u"key"_s, u"alt+F4"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 10000);
        QVERIFY(!popup || !popup->isVisible());
    }

    // The update dialog the server demands, in the real executable: Escape
    // and a click beside it leave it (the Exit after them would miss
    // otherwise); "Exit", the window's close button and Alt+F4 on the dialog
    // quit the application, which exits 0.
    void leavingTheUpdateDialog_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("Exit clicked") << u"click"_s;
        QTest::newRow("Tab, Return on Exit") << u"Tab Return"_s;
        QTest::newRow("the window's close button") << u"title bar"_s;
        QTest::newRow("Alt+F4 on the dialog") << u"alt+F4"_s;
    }
    void leavingTheUpdateDialog()
    {
        QFETCH(QString, way);
        test::FakeServer server;
        QVERIFY(server.start());
        server.on("GET", "/api/init/", test::Response::json({{"enable_force_update", true}}));
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"PARLOWEN_SERVER_BASE_URL"_s, server.baseUrl());
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        process.start(hostExecutable(), {});
        QVERIFY(process.waitForStarted(10000));
        const auto stop = qScopeGuard([&] {
            process.kill();
            process.waitForFinished(10000);
        });
        const QString dialog = test::findClientWindow(u"Update Required"_s, 30000);
        QVERIFY(!dialog.isEmpty());
        const QString window = test::findClientWindow(u"parlowen"_s);
        QVERIFY(!window.isEmpty());

        QVERIFY(test::xdotool({u"windowactivate"_s, u"--sync"_s, dialog}));
        QVERIFY(test::xdotool({u"key"_s, u"Escape"_s}));
        QVERIFY(test::xdotool({u"mousemove"_s, u"--window"_s, window, u"40"_s, u"400"_s}));
        QVERIFY(test::xdotool({u"click"_s, u"1"_s}));
        QVERIFY(test::xdotool({u"windowactivate"_s, u"--sync"_s, dialog}));
        if (way == u"click"_s) {
            // "Exit" is the last action, at the card's bottom right.
            const QSize size = windowSize(dialog);
            QVERIFY(size.isValid());
            const QMargins padding = CompactAlertDialog::actionsPadding;
            QVERIFY(test::xdotool({u"mousemove"_s, u"--window"_s, dialog,
                                   QString::number(size.width() - padding.right() - 20),
                                   QString::number(size.height() - padding.bottom() - 18)}));
            QVERIFY(test::xdotool({u"click"_s, u"1"_s}));
        } else if (way == u"title bar"_s) {
            closeFromTheTitleBar(xcb_window_t(window.toULong()));
        } else {
            QVERIFY(test::xdotool(QStringList{u"key"_s} + way.split(u' ')));
        }
        QTRY_VERIFY2_WITH_TIMEOUT(process.state() == QProcess::NotRunning, "the application did not quit", 30000);
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }

private:
    std::unique_ptr<test::ServiceSandbox> m_sandbox;
};

int main(int argc, char** argv)
{
    QTemporaryDir runHome(QDir::tempPath() + QStringLiteral("/parlowen-test-XXXXXX"));
    g_runHome = runHome.path();
    qputenv("HOME", QFile::encodeName(g_runHome));
    parlowen::test::startXvfbWithWindowManager();
    int result = 0;
    {
        QApplication app(argc, argv);
        TstWindowManagerSession test;
        QTEST_SET_MAIN_SOURCE_PATH
        result = QTest::qExec(&test, argc, argv);
    }
    parlowen::test::stopXvfbWithWindowManager();
    return result;
}

#include "tst_window_manager_session.moc"
