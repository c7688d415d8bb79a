// The player page with its OpenGL picture, in landscape and portrait: the
// picture, the list with the current row highlighted and the controls. The
// picture keeps its render context when the layout changes.
//
// QOpenGLWidget does not work on the offscreen platform, so this test starts
// an Xvfb of its own and uses the xcb platform on it (never a real display).
// With PARLOWEN_SCREENSHOT_DIR set it leaves player_landscape.png,
// player_portrait.png and player_settings_sheet.png there.

#include "core/preferences/preferences_store.h"
#include "features/player/presentation/mpv_video_widget.h"
#include "features/player/presentation/player_page.h"
#include "features/player/presentation/subtitle_cue_list_item.h"
#include "features/player/presentation/video_player_component.h"
#include "media/mpv_player.h"
#include "support/animations.h"
#include "support/event_loop.h"
#include "support/media_fixtures.h"
#include "support/player_page_rig.h"
#include "support/service_sandbox.h"
#include "support/xvfb_display.h"
#include "support/subtitle_store.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QListView>
#include <QSignalSpy>
#include <QTest>

#include <clocale>
#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using std::chrono::microseconds;
using test::MediaFixtures;

namespace {

bool isDark(QRgb pixel)
{
    return qRed(pixel) < 24 && qGreen(pixel) < 24 && qBlue(pixel) < 24;
}

void saveShot(QWidget& window, const QString& name)
{
    const QString folder = qEnvironmentVariable("PARLOWEN_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        QVERIFY(window.grab().save(QDir(folder).filePath(name)));
}

// The clip with its English subtitles.
Video subtitledClip()
{
    Video video;
    video.id = u"v1"_s;
    video.title = u"Clip"_s;
    video.filePath = MediaFixtures::videoWithAudioMp4();
    video.subtitleTracks = {SubtitleTrack{.id = u"en"_s, .language = u"en"_s, .filePath = MediaFixtures::englishSrt()}};
    return video;
}

// A silent video view with its OpenGL picture, whose overlay hides after `controlsHide`.
PlayerPageDependencies pageDependencies(PreferencesStore& preferences, std::chrono::milliseconds controlsHide)
{
    PlayerPageDependencies d;
    d.preferences = &preferences;
    d.subtitleStore = &test::subtitleStore();
    d.trackAction = [](const QString&, const AnalyticsParameters&) {};
    d.createComponent = test::silentComponentFactory(&preferences, false, 1000ms, controlsHide);
    return d;
}

// Shows the page in landscape and waits for its start-up and its cue list.
void showReady(PlayerPage& page)
{
    page.resize(1280, 720);
    QSignalSpy initialized(page.component(), &VideoPlayerComponent::initialized);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QVERIFY(initialized.wait(10000));
    QTRY_COMPARE(page.subtitleCues().size(), 3);
}

} // namespace

class TstPlayerPageGl : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        std::setlocale(LC_NUMERIC, "C");
        if (!test::openGlDisplayAvailable())
            QSKIP("no X server with OpenGL (Xvfb) here");
        QVERIFY(!MediaFixtures::videoWithAudioMp4().isEmpty());
        QVERIFY(!MediaFixtures::englishSrt().isEmpty());
    }

    void landscapeAndPortraitShowPictureListAndControls()
    {
        test::ServiceSandbox sandbox;
        PreferencesStore preferences(sandbox.home().root() + u"/prefs.json"_s);
        // The controls stay for the pictures.
        PlayerPage page(subtitledClip(), std::nullopt, pageDependencies(preferences, 60000ms));
        showReady(page);
        if (QTest::currentTestFailed())
            return;
        auto* picture = page.component()->findChild<MpvVideoWidget*>(u"picture"_s);
        QVERIFY(picture);
        QTRY_VERIFY_WITH_TIMEOUT(picture->framesDrawn() > 0, 5000);

        // Tap the second row: it plays once and rests on its last frame.
        SubtitleListComponent* list = page.columnSubtitleList();
        QListView* view = list->listView();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(1, 0)).center());
        QTRY_VERIFY_WITH_TIMEOUT(page.component()->engine()->holding(), 5000);
        QVERIFY(view->model()->index(1, 0).data(SubtitleCueListItem::IsCurrentRole).toBool());
        QVERIFY(page.component()->controlsVisible());
        QVERIFY(test::waitForRest(&page));

        QImage shot = page.grab().toImage();
        const QRect videoBox = page.component()->geometry();
        QCOMPARE(videoBox.size(), QSize(853, 480));
        QVERIFY(!isDark(shot.pixel(videoBox.center())));
        saveShot(page, u"player_landscape.png"_s);

        // Portrait: the same picture moves under the new layout.
        const quint64 framesBefore = picture->framesDrawn();
        page.resize(480, 800);
        QCOMPARE(page.layoutMode(), PlayerLayoutMode::portrait);
        QCOMPARE(page.component()->findChild<MpvVideoWidget*>(u"picture"_s), picture);
        QTRY_VERIFY_WITH_TIMEOUT(picture->framesDrawn() > framesBefore, 5000);
        QCOMPARE(picture->renderContextsCreated(), 1);
        SubtitleListComponent* inlineList = page.inlineSubtitleList();
        QVERIFY(inlineList && inlineList->isVisible());
        QVERIFY(test::waitForRest(&page));
        shot = page.grab().toImage();
        QCOMPARE(page.component()->geometry(), QRect(0, 0, 480, 270));
        QVERIFY(!isDark(shot.pixel(page.component()->geometry().center())));
        saveShot(page, u"player_portrait.png"_s);

        // The settings sheet over the portrait layout.
        page.showSettingsDialog();
        QVERIFY(page.settingsSheet());
        QTRY_COMPARE(page.settingsSheet()->panel()->geometry().bottom(), page.height() - 1);
        QCOMPARE(page.settingsSheet()->rows().size(), 4);
        saveShot(page, u"player_settings_sheet.png"_s);
    }

    void playButtonPlaysRightAfterOpening_data()
    {
        QTest::addColumn<qint64>("startMs");
        QTest::addColumn<bool>("overlayHid");
        QTest::newRow("from the start") << qint64(-1) << false;
        QTest::newRow("saved at 0 s") << qint64(0) << false;
        QTest::newRow("saved at 1.5 s") << qint64(1500) << false;
        QTest::newRow("saved at 1.5 s, overlay hid") << qint64(1500) << true;
    }

    // The first thing a learner may do: press play as soon as the page is
    // ready, before any cue was played. The click goes to the window, which
    // hands it to whatever is drawn there. The overlay also hides by itself
    // while paused: a click where the button was then only brings it back.
    void playButtonPlaysRightAfterOpening()
    {
        QFETCH(qint64, startMs);
        QFETCH(bool, overlayHid);
        const std::optional<microseconds> start = startMs >= 0
            ? std::optional<microseconds>(std::chrono::milliseconds(startMs))
            : std::nullopt;
        test::ServiceSandbox sandbox;
        PreferencesStore preferences(sandbox.home().root() + u"/prefs.json"_s);
        PlayerPage page(subtitledClip(), start, pageDependencies(preferences, overlayHid ? 1000ms : 60000ms));
        showReady(page);
        if (QTest::currentTestFailed())
            return;
        SegmentPlaybackEngine* engine = page.component()->engine();
        if (start)
            QTRY_VERIFY_WITH_TIMEOUT(engine->initialSeekApplied(), 5000);
        auto* picture = page.component()->findChild<MpvVideoWidget*>(u"picture"_s);
        QVERIFY(picture);
        QTRY_VERIFY_WITH_TIMEOUT(picture->framesDrawn() > 0, 5000);
        MediaPlayer* player = page.component()->player();
        // The start seek of the page comes a moment later; the click goes after it.
        if (start) {
            QTRY_VERIFY_WITH_TIMEOUT(page.startSeekDone(), 5000);
            QVERIFY(test::drainEventLoop());
            QTRY_VERIFY_WITH_TIMEOUT(qAbs((player->position() - *start).count()) < 100'000, 5000);
        }
        QVERIFY(!player->isPlaying());

        auto* button = page.component()->findChild<QAbstractButton*>(u"playPauseButton"_s);
        QVERIFY(button);
        QWindow* window = page.windowHandle();
        QVERIFY(window);
        const QPoint spot = button->mapTo(&page, button->rect().center());
        if (overlayHid) {
            // The pointer rests beside the picture (on a control it would keep the overlay).
            QTest::mouseMove(window, QPoint(page.width() - 20, page.height() - 20));
            QTRY_VERIFY_WITH_TIMEOUT(!page.component()->controlsVisible(), 3000);
            QVERIFY(!button->isVisible());
            QTest::mouseClick(window, Qt::LeftButton, {}, spot);
            QTRY_VERIFY(page.component()->controlsVisible());
            // Real time: a play the click would start comes within it; libmpv
            // reports nothing for a play that does not come.
            QTest::qWait(300);
            QVERIFY(!player->isPlaying());
            QCOMPARE(button->toolTip(), u"播放"_s);
        }
        QVERIFY(button->isVisible());
        const microseconds before = player->position();
        const quint64 framesBefore = picture->framesDrawn();
        QTest::mouseClick(window, Qt::LeftButton, {}, spot);
        QTRY_VERIFY_WITH_TIMEOUT(player->isPlaying(), 3000);
        QTRY_VERIFY(engine->isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(player->position() > before + 300ms, 3000);
        QTRY_VERIFY(picture->framesDrawn() > framesBefore + 3);

        // The same button pauses again.
        QTest::mouseClick(window, Qt::LeftButton, {}, spot);
        QTRY_VERIFY_WITH_TIMEOUT(!player->isPlaying(), 3000);
        QTRY_VERIFY(!engine->isPlaying());
    }

    void overlayControlsTakeClicksThroughTheWindow_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("back") << u"backButton"_s;
        QTest::newRow("settings") << u"settingsButton"_s;
        QTest::newRow("play") << u"playPauseButton"_s;
        QTest::newRow("full screen") << u"fullscreenButton"_s;
    }

    // A learner moves the pointer from the picture to a control, rests on
    // it, and clicks: all through the window, as a real pointer does. The
    // overlay's own wait is shorter than the way there; it must not take the
    // control away from under the pointer.
    void overlayControlsTakeClicksThroughTheWindow()
    {
        QFETCH(QString, button);
        test::ServiceSandbox sandbox;
        PreferencesStore preferences(sandbox.home().root() + u"/prefs.json"_s);
        PlayerPage page(subtitledClip(), std::nullopt, pageDependencies(preferences, 1000ms));
        showReady(page);
        if (QTest::currentTestFailed())
            return;
        VideoPlayerComponent* view = page.component();
        auto* picture = view->findChild<MpvVideoWidget*>(u"picture"_s);
        QVERIFY(picture);
        QTRY_VERIFY_WITH_TIMEOUT(picture->framesDrawn() > 0, 5000);
        auto* control = view->findChild<QAbstractButton*>(button);
        QVERIFY(control);
        QVERIFY(view->controlsVisible());
        QWindow* window = page.windowHandle();
        const QPoint spot = control->mapTo(&page, control->rect().center());

        // From the middle of the picture to the control, over 1.6 s.
        const QPoint from = view->mapTo(&page, view->rect().center());
        constexpr int kSteps = 16;
        for (int i = 0; i <= kSteps; ++i) {
            QTest::mouseMove(window, from + (spot - from) * i / kSteps);
            QTest::qWait(100); // real time: the way there takes longer than the overlay's wait
            QVERIFY2(view->controlsVisible(), qPrintable(QString::number(i)));
        }
        // Resting on it past the wait (real time on the overlay's timer).
        QTest::qWait(1500);
        QVERIFY(view->controlsVisible());
        QVERIFY(control->isVisible());
        QVERIFY(control->underMouse());
        QCOMPARE(QApplication::widgetAt(page.mapToGlobal(spot)), control);

        QSignalSpy back(view, &VideoPlayerComponent::backRequested);
        QSignalSpy settings(view, &VideoPlayerComponent::settingsRequested);
        QSignalSpy fullscreen(view, &VideoPlayerComponent::fullscreenToggleRequested);
        QTest::mouseClick(window, Qt::LeftButton, {}, spot);
        if (button == u"backButton"_s)
            QTRY_COMPARE(back.size(), 1);
        else if (button == u"settingsButton"_s)
            QTRY_COMPARE(settings.size(), 1);
        else if (button == u"fullscreenButton"_s)
            QTRY_COMPARE(fullscreen.size(), 1);
        else
            QTRY_VERIFY_WITH_TIMEOUT(view->player()->isPlaying(), 3000);

        // Away from the controls and still, the overlay goes after its wait.
        QTest::mouseMove(window, from);
        QTRY_VERIFY_WITH_TIMEOUT(!view->controlsVisible(), 3000);
    }
};

PARLOWEN_XVFB_TEST_MAIN(TstPlayerPageGl)

#include "tst_player_page_gl.moc"
