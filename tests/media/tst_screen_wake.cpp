// The display stays awake while the player page plays, and only then: the
// real page (headless video view, libmpv without sound) over the real D-Bus
// inhibitor and a stand-in org.freedesktop.ScreenSaver on a private session
// bus. CTest runs this program under dbus-run-session; it refuses to run on
// any other bus.
#include "features/player/application/screen_wake_lock.h"
#include "features/player/presentation/player_page.h"
#include "features/player/presentation/video_player_component.h"
#include "platform/platform_providers.h"
#include "core/preferences/preferences_store.h"
#include "features/player/player_providers.h"
#include "platform/dbus_screen_saver_inhibitor.h"
#include "support/await_task.h"
#include "support/fake_screen_saver.h"
#include "support/log_capture.h"
#include "support/media_fixtures.h"
#include "support/player_page_rig.h"
#include "support/service_sandbox.h"
#include "support/subtitle_store.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QSignalSpy>
#include <QTest>

#include <clocale>
#include <cstdio>
#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using std::chrono::microseconds;
using test::FakeScreenSaver;
using test::MediaFixtures;

namespace {

// A wait for the real player (to start, to move on, to stop) may be long on
// a busy machine.
constexpr int kPlayerWait = 15000;
// Set by the test's CTest command inside dbus-run-session.
constexpr char kPrivateBusMarker[] = "PARLOWEN_PRIVATE_SESSION_BUS";

const QString kInhibit = u"Inhibit"_s;
QString unInhibit(uint cookie)
{
    return u"UnInhibit %1"_s.arg(cookie);
}

} // namespace

class TstScreenWake : public QObject {
    Q_OBJECT

    QString m_busAddress;
    std::unique_ptr<test::ServiceSandbox> m_sandbox;
    std::unique_ptr<PreferencesStore> m_preferences;
    std::unique_ptr<FakeScreenSaver> m_fake;
    std::unique_ptr<DBusScreenSaverInhibitor> m_inhibitor;
    std::unique_ptr<ScreenWakeLock> m_lock;
    std::unique_ptr<PlayerPage> m_page;

    // The private bus for this case (the sandbox's home clears it), and the
    // stand-in serving on it.
    void useBusWithService()
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_busAddress.toUtf8());
        m_fake = std::make_unique<FakeScreenSaver>(m_busAddress);
        QVERIFY2(m_fake->start(), qPrintable(m_fake->why()));
    }

    // Every call the inhibitor sent so far has reached the stand-in: the bus
    // keeps one connection's messages in order, so once a call sent after
    // them is answered, they were handled.
    void settle()
    {
        QDBusMessage ping = QDBusMessage::createMethodCall(DBusScreenSaverInhibitor::kService,
                                                           DBusScreenSaverInhibitor::kPath,
                                                           DBusScreenSaverInhibitor::kInterface, u"GetActive"_s);
        QDBusPendingCall answer = QDBusConnection::sessionBus().asyncCall(ping);
        QTRY_VERIFY_WITH_TIMEOUT(answer.isFinished(), kPlayerWait);
    }

    // The page as the app shows it, with the scope's wake lock: its video
    // view starts up by itself (headless, silent) on the clip and its cues.
    // The stand-in service on the bus and the player page shown over it;
    // false (the test has failed) when either could not be made.
    bool showPageWithService()
    {
        useBusWithService();
        if (!QTest::currentTestFailed())
            showPage();
        return !QTest::currentTestFailed();
    }

    void showPage()
    {
        Video video;
        video.id = u"v1"_s;
        video.title = u"Clip"_s;
        video.fileName = u"clip.mp4"_s;
        video.filePath = MediaFixtures::videoWithAudioMp4();
        video.subtitleTracks = {
            SubtitleTrack{.id = u"en"_s, .language = u"en"_s, .filePath = MediaFixtures::englishSrt()}};
        PlayerPageDependencies d;
        d.preferences = m_preferences.get();
        d.subtitleStore = &test::subtitleStore();
        d.trackAction = [](const QString&, const AnalyticsParameters&) {};
        d.createComponent = test::silentComponentFactory(m_preferences.get(), true, 500ms);
        d.screenWake = m_lock.get();
        m_page = std::make_unique<PlayerPage>(video, std::nullopt, d);
        m_page->setAttribute(Qt::WA_DontShowOnScreen);
        m_page->resize(420, 820);
        QSignalSpy initialized(m_page->component(), &VideoPlayerComponent::initialized);
        m_page->show();
        QVERIFY(initialized.wait(kPlayerWait));
        QTRY_COMPARE_WITH_TIMEOUT(m_page->subtitleCues().size(), 3, kPlayerWait);
    }

    // The overlay's play / pause button, as the learner presses it.
    void pressPlayPause()
    {
        auto* button = m_page->component()->findChild<QAbstractButton*>(u"playPauseButton"_s);
        QVERIFY(button);
        button->click();
    }

    void play()
    {
        QVERIFY(!m_page->isPlaying());
        pressPlayPause();
        QTRY_VERIFY_WITH_TIMEOUT(m_page->isPlaying(), kPlayerWait);
    }

    void pause()
    {
        QVERIFY(m_page->isPlaying());
        pressPlayPause();
        QTRY_VERIFY_WITH_TIMEOUT(!m_page->isPlaying(), kPlayerWait);
    }

    SegmentPlaybackEngine& engine() { return *m_page->component()->engine(); }

private slots:
    void initTestCase()
    {
        std::setlocale(LC_NUMERIC, "C");
        m_busAddress = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
        QVERIFY(!m_busAddress.isEmpty());
        QVERIFY(!MediaFixtures::videoWithAudioMp4().isEmpty());
        QVERIFY(!MediaFixtures::englishSrt().isEmpty());
    }

    void init()
    {
        m_sandbox = std::make_unique<test::ServiceSandbox>();
        m_preferences = std::make_unique<PreferencesStore>(m_sandbox->home().root() + u"/prefs.json"_s);
        m_inhibitor = std::make_unique<DBusScreenSaverInhibitor>(u"禾风听"_s);
        m_lock = std::make_unique<ScreenWakeLock>(*m_inhibitor);
    }

    void cleanup()
    {
        m_page.reset();
        m_lock.reset();
        m_inhibitor.reset();
        if (m_fake)
            m_fake->answerHeld();
        m_fake.reset();
        m_preferences.reset();
        m_sandbox.reset();
    }

    // The platform piece alone: one Inhibit however often it is asked, and
    // exactly its cookie handed back; the lock asks it once for many holds.
    void oneInhibitionForManyHolds()
    {
        useBusWithService();
        if (QTest::currentTestFailed())
            return;
        m_inhibitor->inhibit(ScreenWakeLock::kReason);
        m_inhibitor->inhibit(ScreenWakeLock::kReason);
        QTRY_COMPARE_WITH_TIMEOUT(m_inhibitor->cookie(), std::optional<uint>(1), kPlayerWait);
        settle();
        QCOMPARE(m_fake->calls(), QStringList{kInhibit});
        QCOMPARE(m_fake->lastApplicationName(), u"禾风听"_s);
        QCOMPARE(m_fake->lastReason(), u"正在播放视频"_s);
        m_inhibitor->uninhibit();
        m_inhibitor->uninhibit();
        settle();
        QCOMPARE(m_fake->calls(), (QStringList{kInhibit, unInhibit(1)}));
        QVERIFY(!m_inhibitor->cookie());

        ScreenWakeLock::Hold first = m_lock->hold();
        ScreenWakeLock::Hold second = m_lock->hold();
        QTRY_COMPARE_WITH_TIMEOUT(m_inhibitor->cookie(), std::optional<uint>(2), kPlayerWait);
        first.reset();
        settle();
        QCOMPARE(m_fake->active(), QSet<uint>{2});
        second.reset();
        settle();
        QCOMPARE(m_fake->calls(), (QStringList{kInhibit, unInhibit(1), kInhibit, unInhibit(2)}));
        QCOMPARE(m_lock->holdCount(), 0);
    }

    // On the way out the scope's wake lock, as the application's recipes
    // make it, lifts what is still held; a hold outliving it does nothing.
    void scopeEndLiftsTheInhibition()
    {
        useBusWithService();
        if (QTest::currentTestFailed())
            return;
        Providers providers;
        ScreenWakeLock::Hold held = providers.read(screenWakeLockProvider).hold();
        auto* inhibitor = dynamic_cast<DBusScreenSaverInhibitor*>(&providers.read(screenSaverInhibitorProvider));
        QVERIFY(inhibitor);
        QTRY_COMPARE_WITH_TIMEOUT(inhibitor->cookie(), std::optional<uint>(1), kPlayerWait);
        QCOMPARE(m_fake->lastApplicationName(), u"禾风听"_s);
        providers.disposeAll();
        held.reset();
        settle();
        QCOMPARE(m_fake->calls(), (QStringList{kInhibit, unInhibit(1)}));
    }

    // Play, pause, play, pause: one Inhibit per play, however many positions
    // and cue changes come in between, and each pause hands back its cookie.
    void inhibitedOnlyWhilePlaying()
    {
        if (!showPageWithService())
            return;
        settle();
        QCOMPARE(m_fake->calls(), QStringList{});

        play();
        QTRY_COMPARE_WITH_TIMEOUT(m_inhibitor->cookie(), std::optional<uint>(1), kPlayerWait);
        // Well into the clip: the first cue came and went, the second came.
        QTRY_VERIFY_WITH_TIMEOUT(m_page->currentSubtitle() && m_page->currentSubtitle()->text == u"Second line"_s,
                                 kPlayerWait);
        settle();
        QCOMPARE(m_fake->calls(), QStringList{kInhibit});

        pause();
        settle();
        QCOMPARE(m_fake->calls(), (QStringList{kInhibit, unInhibit(1)}));
        QVERIFY(m_fake->active().isEmpty());

        play();
        QTRY_COMPARE_WITH_TIMEOUT(m_inhibitor->cookie(), std::optional<uint>(2), kPlayerWait);
        pause();
        settle();
        QCOMPARE(m_fake->calls(), (QStringList{kInhibit, unInhibit(1), kInhibit, unInhibit(2)}));
        QVERIFY(m_fake->active().isEmpty());
    }

    // Every way playback ends lifts the inhibition, exactly once.
    void liftedWhenPlaybackEnds_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::newRow("paused") << u"play"_s << u"pause"_s;
        QTest::newRow("held at the end of a cue played once") << u"tapCue"_s << u"wait"_s;
        QTest::newRow("end of the media") << u"playNearEnd"_s << u"wait"_s;
        QTest::newRow("page closed while playing") << u"play"_s << u"closePage"_s;
        QTest::newRow("services released while playing") << u"play"_s << u"dispose"_s;
    }

    void liftedWhenPlaybackEnds()
    {
        QFETCH(QString, start);
        QFETCH(QString, end);
        if (!showPageWithService())
            return;

        if (start == u"play"_s) {
            play();
        } else if (start == u"tapCue"_s) {
            // The loop switch is off: the cue plays once, then holds.
            QVERIFY(!m_page->isSentenceLooping());
            m_page->onSubtitleItemTap(0);
            QTRY_VERIFY_WITH_TIMEOUT(m_page->isPlaying(), kPlayerWait);
        } else {
            auto seek = engine().seekToTime(4600ms);
            test::awaitTask(std::move(seek));
            play();
        }
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(m_inhibitor->cookie(), std::optional<uint>(1), kPlayerWait);

        if (end == u"pause"_s) {
            pause();
        } else if (end == u"wait"_s) {
            QTRY_VERIFY_WITH_TIMEOUT(!m_page->isPlaying(), kPlayerWait);
        } else if (end == u"closePage"_s) {
            m_page.reset();
        } else {
            m_lock->dispose();
        }
        if (QTest::currentTestFailed())
            return;
        settle();
        QCOMPARE(m_fake->calls(), (QStringList{kInhibit, unInhibit(1)}));
        QVERIFY(m_fake->active().isEmpty());
        QVERIFY(!m_inhibitor->cookie());

        // Whatever is left goes as on the way out: nothing more is sent.
        m_page.reset();
        m_lock.reset();
        m_inhibitor.reset();
        settle();
        QCOMPARE(m_fake->calls(), (QStringList{kInhibit, unInhibit(1)}));
    }

    // A desktop that answers late: a cookie that arrives after playback
    // stopped, the page closed or the services went is handed back at once;
    // one that arrives while playing again is kept.
    void lateCookie_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("kept");
        QTest::newRow("paused before the answer") << u"pause"_s << false;
        QTest::newRow("paused and played again before the answer") << u"pausePlay"_s << true;
        QTest::newRow("page closed before the answer") << u"closePage"_s << false;
        QTest::newRow("everything gone before the answer") << u"shutDown"_s << false;
    }

    void lateCookie()
    {
        QFETCH(QString, meanwhile);
        QFETCH(bool, kept);
        if (!showPageWithService())
            return;
        m_fake->holdAnswers(true);
        play();
        QTRY_COMPARE_WITH_TIMEOUT(m_fake->heldAnswers(), 1, kPlayerWait);

        if (meanwhile == u"pause"_s) {
            pause();
        } else if (meanwhile == u"pausePlay"_s) {
            pause();
            play();
        } else if (meanwhile == u"closePage"_s) {
            m_page.reset();
        } else {
            // The order of the application's shutdown: the pages, then the
            // services.
            m_page.reset();
            m_lock.reset();
            m_inhibitor.reset();
        }
        if (QTest::currentTestFailed())
            return;
        m_fake->answerHeld();

        const QStringList expected = kept ? QStringList{kInhibit} : QStringList{kInhibit, unInhibit(1)};
        QTRY_COMPARE_WITH_TIMEOUT(m_fake->calls(), expected, kPlayerWait);
        if (m_inhibitor)
            QTRY_COMPARE_WITH_TIMEOUT(m_inhibitor->cookie(), kept ? std::optional<uint>(1) : std::nullopt, kPlayerWait);
        settle();
        QCOMPARE(m_fake->calls(), expected);
        QCOMPARE(m_fake->active().isEmpty(), !kept);
        if (!kept)
            return;
        pause();
        settle();
        QCOMPARE(m_fake->calls(), (QStringList{kInhibit, unInhibit(1)}));
    }

    // Without the service, or without any session bus, the video plays and
    // pauses as ever; only the log says why the display keeps its timers.
    void playsWithoutTheService_data()
    {
        QTest::addColumn<bool>("bus");
        QTest::addColumn<QString>("logged");
        QTest::newRow("no service on the bus") << true << u"[ScreenSaver] Inhibit failed"_s;
        QTest::newRow("no session bus") << false << u"[ScreenSaver] no session bus"_s;
    }

    void playsWithoutTheService()
    {
        QFETCH(bool, bus);
        QFETCH(QString, logged);
        if (bus)
            qputenv("DBUS_SESSION_BUS_ADDRESS", m_busAddress.toUtf8());
        test::LogCapture log;
        showPage();
        if (QTest::currentTestFailed())
            return;
        play();
        QTRY_VERIFY_WITH_TIMEOUT(m_page->currentPosition() > 1000ms, kPlayerWait);
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(logged), kPlayerWait);
        pause();
        play();
        pause();
        QVERIFY(!m_inhibitor->cookie());
        QCOMPARE(m_lock->holdCount(), 0);
    }
};

// Only ever on a private bus: a run outside CTest's dbus-run-session would
// talk to the desktop's own screensaver.
int main(int argc, char** argv)
{
    if (qEnvironmentVariable(kPrivateBusMarker) != u"1"_s || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        std::fprintf(stderr,
                     "SKIPPED: needs a private session bus: run it through ctest, or as "
                     "dbus-run-session -- env %s=1 %s\n",
                     kPrivateBusMarker, argv[0]);
        return 77;
    }
    QApplication app(argc, argv);
    TstScreenWake test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screen_wake.moc"
