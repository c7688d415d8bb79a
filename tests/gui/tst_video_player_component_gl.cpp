// The video view with its OpenGL picture: the frames show, letterboxed in
// the 16:9 frame, under the overlay.
//
// QOpenGLWidget does not work on the offscreen platform, so this test starts
// an Xvfb of its own and uses the xcb platform on it (never a real display).
// With PARLOWEN_SCREENSHOT_DIR set it leaves player_component.png there.

#include "core/preferences/preferences_store.h"
#include "features/player/presentation/mpv_video_widget.h"
#include "features/player/presentation/video_player_component.h"
#include "media/mpv_player.h"
#include "support/animations.h"
#include "support/media_fixtures.h"
#include "support/service_sandbox.h"
#include "support/silent_media_player.h"
#include "support/xvfb_display.h"
#include "support/subtitle_store.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <clocale>
#include <memory>

using namespace std::chrono_literals;
using parlowen::MpvPlayer;
using parlowen::MpvPlayerConfig;
using parlowen::MpvVideoWidget;
using parlowen::SubtitleTrack;
using parlowen::Video;
using parlowen::VideoPlayerComponent;
using parlowen::VideoPlayerComponentDependencies;
using parlowen::test::MediaFixtures;
using parlowen::test::ServiceSandbox;

namespace {

bool isReddish(QRgb pixel)
{
    return qRed(pixel) > 180 && qGreen(pixel) < 80 && qBlue(pixel) < 80;
}

bool isBlack(QRgb pixel)
{
    return qRed(pixel) < 16 && qGreen(pixel) < 16 && qBlue(pixel) < 16;
}

std::unique_ptr<parlowen::MediaPlayer> silentMpvPlayer(const MpvPlayerConfig& config)
{
    MpvPlayerConfig silent = config;
    silent.audioOutput = false;
    return std::make_unique<MpvPlayer>(silent);
}

// A window holding a non-headless view of the clip.
struct Rig {
    ServiceSandbox sandbox;
    QWidget window;
    VideoPlayerComponent* view = nullptr;

    explicit Rig(const QString& media, parlowen::VideoPlayerFactory playerFactory = silentMpvPlayer)
    {
        Video video;
        video.id = QStringLiteral("v1");
        video.filePath = media;
        video.subtitleTracks = {SubtitleTrack{.id = "srt", .language = "en", .filePath = MediaFixtures::englishSrt()}};
        VideoPlayerComponentDependencies dependencies{
            .preferences = &parlowen::PreferencesStore::instance(),
            .subtitleStore = &parlowen::test::subtitleStore(),
            .trackAction = [](auto&&...) {},
            .extractor = nullptr,
            .headless = false,
            .controlsHideInterval = 60000ms,
            .trackListTimeout = 1000ms,
            .playerFactory = std::move(playerFactory),
        };
        window.resize(960, 540);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new VideoPlayerComponent(video, false, std::nullopt, {}, dependencies);
        layout->addWidget(view);
    }

    bool start()
    {
        QSignalSpy initialized(view, &VideoPlayerComponent::initialized);
        window.show();
        // Counted, not waited for: the start-up may end while the window
        // is being exposed, and a spy's wait() sees only later signals.
        return QTest::qWaitForWindowExposed(&window)
            && QTest::qWaitFor([&initialized] { return !initialized.isEmpty(); }, 10000);
    }

    MpvVideoWidget* picture() const { return view->findChild<MpvVideoWidget*>(QStringLiteral("picture")); }
};

} // namespace

class TstVideoPlayerComponentGl : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        std::setlocale(LC_NUMERIC, "C");
        if (!parlowen::test::openGlDisplayAvailable())
            QSKIP("no X server with OpenGL (Xvfb) here");
        QVERIFY(!MediaFixtures::solidColorVideo("red").isEmpty());
        QVERIFY(!MediaFixtures::videoWithAudioMp4().isEmpty());
    }

    void showsThePictureLetterboxed()
    {
        Rig rig(MediaFixtures::solidColorVideo("red"));
        QVERIFY(rig.start());
        MpvVideoWidget* picture = rig.picture();
        QVERIFY(picture);
        QTRY_VERIFY_WITH_TIMEOUT(picture->framesDrawn() > 0, 5000);
        QVERIFY(rig.view->controlsVisible());

        // A 4:3 clip in the 16:9 frame: black bars left and right.
        QImage shot;
        QTRY_VERIFY_WITH_TIMEOUT(isReddish((shot = rig.window.grab().toImage()).pixel(480, 270)), 5000);
        QVERIFY(isBlack(shot.pixel(40, 270)));
        QVERIFY(isBlack(shot.pixel(919, 270)));
        QVERIFY(isReddish(shot.pixel(140, 270)));
        // The overlay is drawn over the picture: the back button's white arrow.
        const QRgb arrow = shot.pixel(16 + 22 - 4, 16 + 22);
        QVERIFY2(qRed(arrow) > 200 && qGreen(arrow) > 200 && qBlue(arrow) > 200,
                 qPrintable(QString::number(arrow, 16)));
    }

    // The factory hands out the media player interface: a player other than
    // libmpv's has no frames to show, so the view starts up without a picture
    // and drives the player it was given.
    void playerOfAnotherKindStartsWithoutPicture()
    {
        QPointer<parlowen::test::SilentMediaPlayer> made;
        Rig rig(MediaFixtures::solidColorVideo("red"), [&made](const MpvPlayerConfig&) {
            auto player = std::make_unique<parlowen::test::SilentMediaPlayer>();
            made = player.get();
            return player;
        });
        QVERIFY(rig.start());
        QVERIFY(made);
        QCOMPARE(rig.view->player(), made.data());
        QVERIFY(!rig.picture());
        QVERIFY(rig.view->engine()->isInitialized());
        QVERIFY(rig.view->openError().isEmpty());
    }

    void screenshot()
    {
        const QString folder = qEnvironmentVariable("PARLOWEN_SCREENSHOT_DIR");
        if (folder.isEmpty())
            QSKIP("PARLOWEN_SCREENSHOT_DIR is not set");
        Rig rig(MediaFixtures::videoWithAudioMp4());
        QVERIFY(rig.start());
        QTRY_VERIFY_WITH_TIMEOUT(rig.picture()->framesDrawn() > 0, 5000);
        QVERIFY(parlowen::test::waitForRest(&rig.window));
        QVERIFY(rig.window.grab().save(QDir(folder).filePath(QStringLiteral("player_component.png"))));
    }
};

PARLOWEN_XVFB_TEST_MAIN(TstVideoPlayerComponentGl)

#include "tst_video_player_component_gl.moc"
