// The top-level window under a real window manager (openbox on a private
// Xvfb): closing the real executable's window from the player page, and
// minimising the first video opened after start-up.
//
// Both go the user's way to the player: a library with one video (a
// MediaFixtures clip with a subtitle file), its row clicked.

#include "app/navigation/navigator.h"
#include "app/parlowen_app.h"
#include "app/providers/providers.h"
#include "app/start_up.h"
#include "core/services/app_log_service.h"
#include "features/library/data/video_repository_impl.h"
#include "features/library/presentation/video_library_page.h"
#include "features/library/presentation/video_list_item.h"
#include "features/player/presentation/player_page.h"
#include "features/player/presentation/video_player_component.h"
#include "host_api/host_interface.h"
#include "media/mpv_player.h"
#include "support/await_task.h"
#include "support/media_fixtures.h"
#include "support/service_sandbox.h"
#include "support/window_manager_session.h"
#include "support/xvfb_display.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QVBoxLayout>

#include <clocale>
#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::MediaFixtures;

namespace {

const QString kVideoId = u"lesson-1"_s;
constexpr auto kFirstCueStart = 500ms;

QString hostExecutable() { return QStringLiteral(PARLOWEN_TEST_BIN_DIR "/parlowen"); }

// The clip and its subtitles stored as a library entry of the anonymous
// space, through the application's own repository.
void storeLessonVideo(const QString& folder)
{
    QVERIFY(QDir().mkpath(folder));
    const QString clip = folder + u"/lesson.mp4"_s;
    QVERIFY(QFile::copy(MediaFixtures::videoWithAudioMp4(), clip));
    const QString srt = folder + u"/lesson.srt"_s;
    QFile file(srt);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("1\n00:00:00,500 --> 00:00:01,500\nFirst line\n\n2\n00:00:02,000 --> 00:00:03,000\nSecond line\n\n");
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
    video.subtitleTracks = {SubtitleTrack{.id = srt, .language = u"en"_s, .filePath = srt}};
    Providers providers;
    test::awaitTask(providers.read(videoRepositoryProvider).saveVideo(video));
}

std::optional<std::chrono::microseconds> storedPosition()
{
    Providers providers;
    const std::optional<Video> video =
        test::awaitTask(providers.read(videoRepositoryProvider).getVideoById(kVideoId));
    return video ? video->lastPlayedPosition : std::nullopt;
}

QString readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TstWindowManagerSession : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        std::setlocale(LC_NUMERIC, "C");
        if (!test::openGlDisplayAvailable())
            QSKIP("no Xvfb with openbox here");
        QVERIFY(!MediaFixtures::videoWithAudioMp4().isEmpty());
    }

    void init() { m_sandbox = std::make_unique<test::ServiceSandbox>(); }
    void cleanup() { m_sandbox.reset(); }

    // The window manager's close while the player page shows: the pages go
    // first with their last writes, then the services; the process exits 0
    // and the position is in SQLite.
    void closingTheWindowFromThePlayerSavesTheProgress()
    {
        storeLessonVideo(m_sandbox->home().root() + u"/clips"_s);
        QVERIFY(!storedPosition());
        AppLogService::instance().setLoggingEnabled(true);
        const QString logFile = AppLogService::instance().getLogFilePath();

        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        process.start(hostExecutable(), {});
        QVERIFY(process.waitForStarted(10000));
        const QString window = test::findClientWindow(u"parlowen"_s);
        QVERIFY(!window.isEmpty());
        // The library has had time to load its one row.
        QTRY_VERIFY_WITH_TIMEOUT(readAll(logFile).contains(u"isChinaFlavor"_s), 15000);
        QTest::qWait(1500);

        // The one row of the list, a third of the way across, below the app bar.
        QVERIFY(test::xdotool({u"mousemove"_s, u"--window"_s, window, u"400"_s, u"110"_s}));
        QVERIFY(test::xdotool({u"click"_s, u"1"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(readAll(logFile).contains(u">>> Loaded resume position from DB"_s), 15000);
        QTest::qWait(1500); // the engine starts and loads the cues

        const QString playerWindow = test::findClientWindow(u"parlowen"_s);
        QVERIFY(test::xdotool({u"windowactivate"_s, u"--sync"_s, playerWindow}));
        QVERIFY(test::xdotool({u"key"_s, u"alt+F4"_s}));
        QVERIFY2(process.waitForFinished(20000), "the process did not end after the window closed");
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(storedPosition(), std::optional<std::chrono::microseconds>(kFirstCueStart));
    }

private:
    std::unique_ptr<test::ServiceSandbox> m_sandbox;
};

int main(int argc, char** argv)
{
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
