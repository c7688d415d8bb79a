// The video view's controls and gestures, headless (the real libmpv player
// without picture or sound) on the offscreen platform.

#include "features/subtitles/application/embedded_subtitle_extractor.h"
#include "playback/playback_speed_preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "features/player/application/player_media_loader.h"
#include "features/player/presentation/video_player_component.h"
#include "features/player/presentation/video_player_controls.h"
#include "media/mpv_player.h"
#include "support/animations.h"
#include "support/await_task.h"
#include "support/media_fixtures.h"
#include "support/service_sandbox.h"
#include "support/subtitle_store.h"
#include "support/visual_audit.h"
#include "support/visual_audit_controls.h"
#include "support/theme_rows.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QTimer>
#include <QWindow>
#include <QSignalSpy>
#include <QStyleHints>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <clocale>
#include <memory>

using namespace std::chrono_literals;
using parlowen::AnalyticsParameters;
using parlowen::MpvPlayer;
using parlowen::MpvPlayerConfig;
using parlowen::OverlayIconButton;
using parlowen::PlaybackSpeedPreferencesService;
using parlowen::PlayerGestureArea;
using parlowen::PlayerMediaLoader;
using parlowen::PlayerProgressSlider;
using parlowen::PreferencesStore;
using parlowen::SubtitleTrack;
using parlowen::Video;
using parlowen::VideoPlayerComponent;
using parlowen::VideoPlayerComponentDependencies;
using parlowen::test::MediaFixtures;
using parlowen::test::ServiceSandbox;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

struct Event {
    QString name;
    AnalyticsParameters parameters;
};

void await(QCoro::Task<void>&& task)
{
    parlowen::test::awaitTask(std::move(task));
}

// Spins until everything queued before the call has been delivered (a player
// fails its pending commands through queued calls when it goes).
bool deliverQueued()
{
    bool delivered = false;
    QMetaObject::invokeMethod(
        qApp, [&delivered] { delivered = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&delivered] { return delivered; }, 10000);
}

int doubleClickInterval()
{
    return QGuiApplication::styleHints()->mouseDoubleClickInterval();
}

// A shown, headless component on a clip with three cues (0.5-1.5 s,
// 2-3 s, 3.5-4.5 s).
struct Rig {
    ServiceSandbox sandbox;
    PreferencesStore store{sandbox.home().appData() + QStringLiteral("/preferences.json")};
    QList<Event> events;
    std::unique_ptr<VideoPlayerComponent> view;

    explicit Rig(milliseconds hideInterval = 3000ms, QString media = MediaFixtures::videoWithAudioMp4(),
                 bool withCues = true, parlowen::SegmentPlaybackCallbacks callbacks = {})
    {
        Video video;
        video.id = QStringLiteral("v1");
        video.filePath = media;
        if (withCues)
            video.subtitleTracks = {
                SubtitleTrack{.id = "srt", .language = "en", .filePath = MediaFixtures::englishSrt()}};
        VideoPlayerComponentDependencies dependencies{
            .preferences = &store,
            .subtitleStore = &parlowen::test::subtitleStore(),
            .trackAction =
                [this](const QString& name, const AnalyticsParameters& parameters) {
                    events.append({name, parameters});
                },
            .extractor = nullptr,
            .headless = true,
            .controlsHideInterval = hideInterval,
            .trackListTimeout = 300ms,
            .playerFactory =
                [](const MpvPlayerConfig& config) {
                    MpvPlayerConfig silent = config;
                    silent.audioOutput = false;
                    return std::make_unique<MpvPlayer>(silent);
                },
        };
        view = std::make_unique<VideoPlayerComponent>(video, false, std::nullopt, std::move(callbacks), dependencies);
        view->resize(640, 360);
    }

    // Shows the view and waits for its start-up.
    bool start()
    {
        QSignalSpy initialized(view.get(), &VideoPlayerComponent::initialized);
        view->show();
        // Counted, not waited for: the start-up may end while the window
        // is being exposed, and a spy's wait() sees only later signals.
        return QTest::qWaitForWindowExposed(view.get())
            && QTest::qWaitFor([&initialized] { return !initialized.isEmpty(); }, 10000);
    }

    template <typename T>
    T* part(const char* name) const
    {
        return view->findChild<T*>(QLatin1String(name));
    }
    PlayerGestureArea* gestures() const { return part<PlayerGestureArea>("gestureArea"); }
    PlayerProgressSlider* slider() const { return part<PlayerProgressSlider>("progressSlider"); }
    OverlayIconButton* button(const char* name) const { return part<OverlayIconButton>(name); }

    QStringList eventNames() const
    {
        QStringList names;
        for (const Event& event : events)
            names << event.name;
        return names;
    }
    QVariant parameter(const QString& event, const QString& name) const
    {
        for (const Event& recorded : events) {
            if (recorded.name != event)
                continue;
            for (const auto& [key, value] : recorded.parameters) {
                if (key == name)
                    return value;
            }
        }
        return {};
    }

    void tap(QPointF at) { QTest::mouseClick(gestures(), Qt::LeftButton, {}, at.toPoint()); }
    void doubleTap(QPoint at)
    {
        QTest::mouseClick(gestures(), Qt::LeftButton, {}, at);
        QTest::mouseClick(gestures(), Qt::LeftButton, {}, at);
    }
};

} // namespace

class TstVideoPlayerComponent : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        std::setlocale(LC_NUMERIC, "C");
        QVERIFY(!MediaFixtures::videoWithAudioMp4().isEmpty());
        QVERIFY(!MediaFixtures::englishSrt().isEmpty());
    }

    void speedLabel_data()
    {
        QTest::addColumn<double>("speed");
        QTest::addColumn<QString>("label");
        QTest::newRow("1") << 1.0 << "1";
        QTest::newRow("2.0") << 2.0 << "2";
        QTest::newRow("0.5") << 0.5 << "0.5";
        QTest::newRow("0.75 rounds half up") << 0.75 << "0.8";
        QTest::newRow("1.25 rounds half up") << 1.25 << "1.3";
        QTest::newRow("0.25 rounds half up") << 0.25 << "0.3";
        // Half up from the double's exact value, not from its shortest text.
        QTest::newRow("0.15 is held as 0.14999...: down") << 0.15 << "0.1";
        QTest::newRow("1.15 is held as 1.14999...: down") << 1.15 << "1.1";
        QTest::newRow("0.35 is held as 0.34999...: down") << 0.35 << "0.3";
        QTest::newRow("1.45 is held as 1.44999...: down") << 1.45 << "1.4";
        QTest::newRow("0.45 is held as 0.45000...1: up") << 0.45 << "0.5";
        QTest::newRow("1.05 is held as 1.05000...4: up") << 1.05 << "1.1";
        QTest::newRow("3.0 stored as a speed") << 3.0 << "3";
        QTest::newRow("1.24 rounds down") << 1.24 << "1.2";
        QTest::newRow("0.96 keeps its decimal") << 0.96 << "1.0";
        QTest::newRow("1.5") << 1.5 << "1.5";
    }

    void speedLabel()
    {
        QFETCH(double, speed);
        QFETCH(QString, label);
        QCOMPARE(VideoPlayerComponent::formatSpeedLabel(speed), label);
    }

    void loadingViewUntilTheStartUpCompletes()
    {
        Rig rig;
        QVERIFY(!rig.view->player());
        QVERIFY(rig.view->controlsVisible());
        rig.view->show();
        auto* loading = rig.part<QWidget>("loadingView");
        QVERIFY(loading && loading->isVisible());
        QVERIFY(!rig.gestures()->isVisible());
        QVERIFY(!rig.slider()->isVisible());

        QSignalSpy initialized(rig.view.get(), &VideoPlayerComponent::initialized);
        QVERIFY(initialized.wait(10000));
        QVERIFY(rig.view->engine()->isInitialized());
        QVERIFY(rig.view->player());
        QVERIFY(!loading->isVisible());
        QVERIFY(rig.gestures()->isVisible());
        QVERIFY(rig.slider()->isVisible());
        // The overlay's first wait starts with the start-up's end.
        QVERIFY(rig.view->hideTimerActive());
        QCOMPARE(rig.view->engine()->cues().size(), 3);
        QCOMPARE(rig.button("playPauseButton")->toolTip(), QStringLiteral("播放"));
        QCOMPARE(rig.button("fullscreenButton")->toolTip(), QStringLiteral("全屏"));
    }

    void controlsHideByThemselvesAndTapsToggleThem()
    {
        Rig rig(400ms);
        QVERIFY(rig.start());
        QVERIFY(rig.view->controlsVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!rig.view->controlsVisible(), 2000);
        QVERIFY(!rig.slider()->isVisible());
        QVERIFY(!rig.view->hideTimerActive());

        // A tap shows them, once no second tap can follow...
        rig.tap({100, 100});
        QVERIFY(!rig.view->controlsVisible());
        QTRY_VERIFY(rig.view->controlsVisible());
        QVERIFY(rig.slider()->isVisible());
        QVERIFY(rig.view->hideTimerActive());
        // ...and they go again after the wait.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.view->controlsVisible(), 2000);

        // A second tap while they are up hides them at once.
        Rig slow(5000ms);
        QVERIFY(slow.start());
        slow.tap({100, 100});
        QTRY_VERIFY(!slow.view->controlsVisible());
        QVERIFY(!slow.view->hideTimerActive());
        QTest::qWait(doubleClickInterval() + 50); // real time: the next tap is no double tap
        slow.tap({100, 100});
        QTRY_VERIFY(slow.view->controlsVisible());
        QVERIFY(slow.view->hideTimerActive());
        QTest::qWait(doubleClickInterval() + 50); // real time: the next tap is no double tap
        slow.tap({100, 100});
        QTRY_VERIFY(!slow.view->controlsVisible());
        QVERIFY(!slow.view->hideTimerActive());
    }

    void playButtonRestartsTheWaitOthersDoNot()
    {
        // The steps read the wait itself, not the clock; it is long enough
        // that no stall of a loaded machine outlasts it between two steps.
        const milliseconds wait = 5000ms;
        Rig rig(wait);
        QVERIFY(rig.start());
        QSignalSpy settings(rig.view.get(), &VideoPlayerComponent::settingsRequested);
        QSignalSpy back(rig.view.get(), &VideoPlayerComponent::backRequested);
        QSignalSpy fullscreen(rig.view.get(), &VideoPlayerComponent::fullscreenToggleRequested);
        const auto waitUnderWay = [&] {
            return rig.view->hideTimerActive() && rig.view->hideTimerRemaining() <= wait - 300ms;
        };

        QTRY_VERIFY(waitUnderWay());
        const milliseconds leftBeforeClicks = rig.view->hideTimerRemaining();
        QTest::mouseClick(rig.button("settingsButton"), Qt::LeftButton);
        QTest::mouseClick(rig.button("backButton"), Qt::LeftButton);
        QTest::mouseClick(rig.button("fullscreenButton"), Qt::LeftButton);
        QCOMPARE(settings.size(), 1);
        QCOMPARE(back.size(), 1);
        QCOMPARE(fullscreen.size(), 1);
        QCOMPARE(rig.eventNames(), QStringList({"player_overlay_settings_tapped", "player_overlay_fullscreen_tapped"}));
        QCOMPARE(rig.parameter("player_overlay_fullscreen_tapped", "is_fullscreen"), QVariant(false));
        // Their clicks did not restart the wait.
        QVERIFY(rig.view->hideTimerActive());
        QVERIFY(rig.view->hideTimerRemaining() <= leftBeforeClicks);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.view->controlsVisible(), 10000);

        rig.tap({100, 100});
        QTRY_VERIFY(rig.view->controlsVisible());
        QTRY_VERIFY(waitUnderWay());
        const milliseconds leftBeforePlay = rig.view->hideTimerRemaining();
        QTest::mouseClick(rig.button("playPauseButton"), Qt::LeftButton);
        QCOMPARE(rig.parameter("player_overlay_play_toggle", "was_playing"), QVariant(false));
        // The click started the wait anew: more of it is left than before.
        QVERIFY(rig.view->hideTimerActive());
        QVERIFY2(rig.view->hideTimerRemaining() > leftBeforePlay,
                 qPrintable(QStringLiteral("%1 ms left, %2 ms before the click")
                                .arg(rig.view->hideTimerRemaining().count())
                                .arg(leftBeforePlay.count())));
        QTRY_VERIFY(rig.view->engine()->isPlaying());
        QCOMPARE(rig.button("playPauseButton")->icon(), OverlayIconButton::Icon::Pause);
        QCOMPARE(rig.button("playPauseButton")->toolTip(), QStringLiteral("暂停"));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.view->controlsVisible(), 10000);

        rig.view->setFullscreen(true);
        QCOMPARE(rig.button("fullscreenButton")->toolTip(), QStringLiteral("跳转到视频"));
        QCOMPARE(rig.button("fullscreenButton")->icon(), OverlayIconButton::Icon::VideoScreen);
    }

    // A desktop pointer brings the overlay as a tap does: moving over the
    // picture shows it and starts its wait, so the first click on where Play
    // was plays. A click where a fully hidden control was, with no movement
    // before it, only brings the overlay.
    void pointerMovementShowsTheControls()
    {
        Rig rig(300ms);
        QVERIFY(rig.start());
        QWindow* window = rig.view->windowHandle();
        QVERIFY(window);
        OverlayIconButton* play = rig.button("playPauseButton");
        const QPoint playSpot = play->geometry().center();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.view->controlsVisible(), 5000);
        QVERIFY(parlowen::test::waitForAnimations(rig.view.get()));
        QVERIFY(!play->isVisible());

        // The pointer comes in and presses where Play was in one go: no
        // movement over the picture, so the click is a tap that shows the overlay.
        QTest::mouseClick(window, Qt::LeftButton, {}, playSpot);
        QTRY_VERIFY(rig.view->controlsVisible());
        QVERIFY(play->isVisible());
        QVERIFY(!rig.eventNames().contains("player_overlay_play_toggle"));

        // Off the control and still, the overlay goes after its wait.
        const QPoint rest(200, 150);
        QTest::mouseMove(window, rest);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.view->controlsVisible(), 5000);
        QVERIFY(parlowen::test::waitForAnimations(rig.view.get()));
        QVERIFY(!play->isVisible());
        QVERIFY(!rig.view->hideTimerActive());

        // A move over the picture brings it back and starts the wait.
        QTest::mouseMove(window, rest + QPoint(6, 4));
        QVERIFY(rig.view->controlsVisible());
        QVERIFY(play->isVisible());
        QVERIFY(rig.view->hideTimerActive());
        // The click that follows the move lands on Play.
        QTest::mouseClick(window, Qt::LeftButton, {}, playSpot);
        QCOMPARE(rig.eventNames().count("player_overlay_play_toggle"), 1);
        QTRY_VERIFY_WITH_TIMEOUT(rig.view->engine()->isPlaying(), 5000);
    }

    // However the pointer got onto a control, resting there keeps the overlay
    // up for the click: one jump from outside the picture, several moves, or a
    // press in one go that brought the overlay up under the still pointer.
    void aPointerRestingOnAControlKeepsTheControls_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("approach");
        for (const char* control : {"playPauseButton", "fullscreenButton", "backButton"}) {
            for (const char* approach : {"one jump", "several moves", "press in one go"})
                QTest::addRow("%s, %s", control, approach)
                    << QString::fromLatin1(control) << QString::fromLatin1(approach);
        }
    }
    void aPointerRestingOnAControlKeepsTheControls()
    {
        QFETCH(QString, control);
        QFETCH(QString, approach);
        Rig rig(300ms);
        // Away from where the window comes up.
        QCursor::setPos(QPoint(-1000, -1000));
        QVERIFY(rig.start());
        QSignalSpy back(rig.view.get(), &VideoPlayerComponent::backRequested);
        QSignalSpy fullscreen(rig.view.get(), &VideoPlayerComponent::fullscreenToggleRequested);
        auto* hideTimer = rig.view->findChild<QTimer*>(QStringLiteral("controlsHideTimer"));
        QVERIFY(hideTimer);
        OverlayIconButton* button = rig.button(control.toLatin1().constData());
        QVERIFY(button);
        const QPoint spot = button->geometry().center();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.view->controlsVisible(), 5000);
        QVERIFY(parlowen::test::waitForAnimations(rig.view.get()));
        QVERIFY(!button->isVisible());

        if (approach == QLatin1String("press in one go")) {
            // Only brings the overlay, under a pointer that then stays.
            QTest::mouseClick(rig.view->windowHandle(), Qt::LeftButton, {}, spot);
        } else {
            if (approach == QLatin1String("several moves")) {
                const QPoint start = rig.view->rect().center();
                for (int step = 0; step < 4; ++step)
                    QTest::mouseMove(rig.view.get(), start + (spot - start) * step / 4);
            }
            QTest::mouseMove(rig.view.get(), spot);
        }
        QTRY_VERIFY(rig.view->controlsVisible());
        QVERIFY(button->isVisible());
        QVERIFY(back.isEmpty() && fullscreen.isEmpty() && rig.events.isEmpty());

        // The wait runs out with the pointer still there: the overlay stays.
        QSignalSpy fired(hideTimer, &QTimer::timeout);
        QVERIFY(fired.wait(5000));
        QVERIFY(!rig.view->controlsFading());
        QVERIFY(rig.view->controlsVisible());
        QVERIFY(button->isVisible());
        QVERIFY(rig.view->hideTimerActive());

        // And the click acts.
        QTest::mouseClick(rig.view->windowHandle(), Qt::LeftButton, {}, spot);
        if (control == QLatin1String("playPauseButton")) {
            QCOMPARE(rig.eventNames().count("player_overlay_play_toggle"), 1);
            QTRY_VERIFY_WITH_TIMEOUT(rig.view->engine()->isPlaying(), 5000);
        } else if (control == QLatin1String("fullscreenButton")) {
            QCOMPARE(fullscreen.size(), 1);
        } else {
            QCOMPARE(back.size(), 1);
        }
        QCursor::setPos(QPoint(-1000, -1000));
    }

    // Full screen entered and left with the overlay's own button: the window
    // grows and shrinks under a still pointer, so the button moves away from
    // it without being left. A pointer then resting on the bare picture lets
    // the overlay go after its wait. On X11 the window manager may hold the
    // pointer while it shrinks the window, so the leave it causes is never
    // told and the pointer's return is told as a bare enter.
    void controlsHideAfterFullscreenToggledTwiceWithTheButton_data()
    {
        QTest::addColumn<bool>("resizedLater");
        QTest::addColumn<bool>("leaveUntold");
        QTest::newRow("window resized at once") << false << false;
        QTest::newRow("window resized later") << true << false;
        QTest::newRow("leave untold, back with an enter") << false << true;
    }
    void controlsHideAfterFullscreenToggledTwiceWithTheButton()
    {
        QFETCH(bool, resizedLater);
        QFETCH(bool, leaveUntold);
        Rig rig(300ms);
        QCursor::setPos(QPoint(-1000, -1000));
        QVERIFY(rig.start());
        QWindow* window = rig.view->windowHandle();
        QVERIFY(window);
        OverlayIconButton* fullscreen = rig.button("fullscreenButton");
        QVERIFY(fullscreen);
        // What the page and the window manager do with the request.
        connect(rig.view.get(), &VideoPlayerComponent::fullscreenToggleRequested, rig.view.get(), [&rig, resizedLater] {
            const bool entering = !rig.view->isFullScreen();
            rig.view->setFullscreen(entering);
            auto resize = [view = rig.view.get(), entering] {
                if (entering)
                    view->showFullScreen();
                else
                    view->showNormal();
            };
            if (resizedLater)
                QTimer::singleShot(0, rig.view.get(), resize);
            else
                resize();
        });
        // Entered with the overlay hidden: a move brings it, then the click.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.view->controlsVisible(), 5000);
        QVERIFY(parlowen::test::waitForAnimations(rig.view.get()));
        const QSize normal = rig.view->size();
        for (const bool entering : {true, false}) {
            const QPoint spot = fullscreen->geometry().center();
            QTest::mouseMove(window, spot - QPoint(8, 8));
            QTest::mouseMove(window, spot);
            QTRY_VERIFY(rig.view->controlsVisible() && !rig.view->controlsFading());
            QVERIFY(fullscreen->isVisible());
            QTest::mouseClick(window, Qt::LeftButton, {}, spot);
            QTRY_VERIFY(rig.view->isFullScreen() == entering);
            QTRY_VERIFY(entering ? rig.view->size() != normal : rig.view->size() == normal);
        }
        QCOMPARE(rig.events.size(), 2);

        // Onto the bare picture, away from every control, and still.
        const QPoint bare = rig.view->rect().center() + QPoint(0, 20);
        QVERIFY(!fullscreen->geometry().contains(bare));
        if (leaveUntold) {
            QEnterEvent enter{QPointF(bare), QPointF(bare), QPointF(window->mapToGlobal(bare))};
            QCoreApplication::sendEvent(window, &enter);
        }
        QTest::mouseMove(window, bare);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.view->controlsVisible(), 5000);
        QVERIFY(parlowen::test::waitForAnimations(rig.view.get()));
        QVERIFY(!fullscreen->isVisible());
        QCursor::setPos(QPoint(-1000, -1000));
    }

    // When the wait is over the overlay fades before it hides; a control
    // still drawn takes the click and brings the overlay back up.
    void aClickOnAFadingControlActs()
    {
        Rig rig(300ms);
        QVERIFY(rig.start());
        OverlayIconButton* play = rig.button("playPauseButton");
        QTRY_VERIFY_WITH_TIMEOUT(parlowen::test::animationRunning(rig.view.get()), 5000);
        QVERIFY(rig.view->controlsVisible());
        QVERIFY(play->isVisible());
        QTest::mouseClick(play, Qt::LeftButton);
        QCOMPARE(rig.parameter("player_overlay_play_toggle", "was_playing"), QVariant(false));
        QTRY_VERIFY_WITH_TIMEOUT(rig.view->engine()->isPlaying(), 5000);
        // Up again for a whole new wait: the fade is over.
        QVERIFY(rig.view->controlsVisible());
        QVERIFY(play->isVisible());
        QVERIFY(rig.view->hideTimerActive());
        QVERIFY(!parlowen::test::animationRunning(rig.view.get()));
        // Left alone, it fades and hides.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.view->controlsVisible(), 5000);
        QVERIFY(parlowen::test::waitForAnimations(rig.view.get()));
        QVERIFY(!play->isVisible());
    }

    void sliderDragSeeksOnRelease()
    {
        Rig rig(300ms);
        QVERIFY(rig.start());
        PlayerProgressSlider* slider = rig.slider();
        QTRY_COMPARE(slider->maximum(), 5000.0);
        QCOMPARE(slider->value(), 0.0);

        const int y = slider->height() / 2;
        QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(qRound(slider->positionOf(2000)), y));
        QVERIFY(rig.view->isDraggingSlider());
        QVERIFY(!rig.view->hideTimerActive());
        QVERIFY(qAbs(*rig.view->sliderDragValue() - 2000) < 20);
        QTest::mouseMove(slider, QPoint(qRound(slider->positionOf(3210)), y));
        const double dragValue = *rig.view->sliderDragValue();
        QVERIFY(qAbs(dragValue - 3210) < 20);
        // The slider shows the drag, not the playing position.
        QCOMPARE(slider->value(), dragValue);
        QCOMPARE(rig.view->engine()->currentPosition(), 0us);
        // However long the drag lasts, the overlay stays.
        QTest::qWait(600); // real time: a drag longer than the hide delay
        QVERIFY(rig.view->controlsVisible());

        QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(qRound(slider->positionOf(3210)), y));
        QVERIFY(!rig.view->isDraggingSlider());
        QVERIFY(!rig.view->sliderDragValue());
        QVERIFY(rig.view->hideTimerActive());
        const microseconds target = microseconds(qint64(dragValue) * 1000);
        QTRY_COMPARE(rig.view->engine()->currentPosition(), target);
        QTRY_COMPARE(rig.view->player()->position(), target);
        QCOMPARE(slider->value(), double(target.count()) / 1000.0);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.view->controlsVisible(), 2000);
    }

    void controlsStandOutFromAnyFrame_data() { parlowen::test::addThemeRows(); }

    // The progress bar and the buttons over the picture, half-way through
    // the clip, measured over a white and a black frame.
    void controlsStandOutFromAnyFrame()
    {
        QFETCH(bool, dark);
        parlowen::test::applyAppTheme(dark);
        Rig rig(60s);
        QVERIFY(rig.start());
        PlayerProgressSlider* slider = rig.slider();
        QTRY_COMPARE(slider->maximum(), 5000.0);
        await(rig.view->engine()->seekToTime(2500ms));
        QTRY_VERIFY(slider->value() > 2000);
        QVERIFY(rig.view->controlsVisible() && slider->isVisible());
        const QImage shot = rig.view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const auto found = parlowen::test::audit::controlContrast(rig.view.get(), shot, shot.devicePixelRatio(), 3.0);
        // The slider and the buttons, over two frames each.
        QVERIFY(found.checked >= 4);
        QVERIFY2(found.problems.isEmpty(), qPrintable(found.problems.join(u'\n')));
    }

    void sliderWithoutAnyDuration()
    {
        Rig rig(3000ms, QStringLiteral("/nonexistent/clip.mp4"), false);
        QVERIFY(rig.start());
        QCOMPARE(rig.view->engine()->effectiveTotalDuration(), 0us);
        QCOMPARE(rig.slider()->maximum(), 1.0);
        QCOMPARE(rig.slider()->value(), 0.0);
    }

    // A file that is not a playable video ends the spinner with the reason
    // and a way back, not with an empty picture.
    void mediaThatCannotBeOpenedShowsWhyAndTheWayBack_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("text") << QByteArray("1\n00:00:01,000 --> 00:00:02,000\nnot a video\n");
        QTest::newRow("zero bytes") << QByteArray();
        QFile mp4(MediaFixtures::videoWithAudioMp4());
        QVERIFY(mp4.open(QIODevice::ReadOnly));
        QTest::newRow("truncated MP4") << mp4.read(4000);
    }

    void mediaThatCannotBeOpenedShowsWhyAndTheWayBack()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("lesson.mp4"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
        file.close();
        Rig rig(3000ms, path);
        QElapsedTimer clock;
        clock.start();
        rig.view->show();
        auto* failed = rig.part<QWidget>("openFailedView");
        QVERIFY(failed);
        QTRY_VERIFY_WITH_TIMEOUT(failed->isVisible(), 10000);
        QVERIFY(clock.elapsed() < 10000);
        QCOMPARE(rig.view->openError(), PlayerMediaLoader::kOpenFailedText);
        QCOMPARE(rig.part<QLabel>("openFailedText")->text(), PlayerMediaLoader::kOpenFailedText);
        QVERIFY(!rig.part<QWidget>("loadingView")->isVisible());
        QVERIFY(!rig.gestures()->isVisible());
        // The cue list still loads, and the start-up ends.
        QTRY_VERIFY(rig.view->engine()->isInitialized());
        QCOMPARE(rig.view->engine()->cues().size(), 3);
        QVERIFY(failed->isVisible());
        QVERIFY(!rig.slider()->isVisible());

        QSignalSpy back(rig.view.get(), &VideoPlayerComponent::backRequested);
        QTest::mouseClick(rig.part<QPushButton>("openFailedBackButton"), Qt::LeftButton);
        QCOMPARE(back.size(), 1);
    }

    void doubleTapSides_data()
    {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<QString>("event");
        QTest::addColumn<qint64>("landingMs");
        QTest::newRow("right half: next cue") << 0.75 << "player_double_tap_next_cue" << qint64(3500);
        QTest::newRow("left half: previous cue") << 0.25 << "player_double_tap_previous_cue" << qint64(500);
        QTest::newRow("exact middle: previous cue") << 0.5 << "player_double_tap_previous_cue" << qint64(500);
    }

    void doubleTapSides()
    {
        QFETCH(double, fraction);
        QFETCH(QString, event);
        QFETCH(qint64, landingMs);
        Rig rig;
        QVERIFY(rig.start());
        await(rig.view->engine()->seekToTime(2500ms));
        QVERIFY(rig.view->engine()->currentCue());
        QCOMPARE(rig.view->engine()->currentCue()->startTime, microseconds(2000ms));
        const bool controlsBefore = rig.view->controlsVisible();

        const int width = rig.gestures()->width();
        QCOMPARE(width % 2, 0);
        rig.doubleTap(QPoint(int(width * fraction), 100));
        // With video the clock may settle on the first frame at or after the
        // cue start (one 25 fps frame at most).
        const microseconds landing(landingMs * 1000);
        QTRY_VERIFY(rig.view->engine()->currentPosition() >= landing
                    && rig.view->engine()->currentPosition() <= landing + 40ms);
        QCOMPARE(rig.eventNames(), QStringList{event});
        QCOMPARE(rig.parameter(event, "position_ms"), QVariant(qint64(2500)));
        QCOMPARE(rig.view->engine()->currentCue()->startTime, microseconds(landingMs * 1000));
        // No single tap came of it.
        // Real time: a single tap is known only once the double-tap interval is over.
        QTest::qWait(doubleClickInterval() + 100);
        QCOMPARE(rig.view->controlsVisible(), controlsBefore);
        QVERIFY(!rig.view->engine()->isPlaying());
    }

    void longPressBadge_data()
    {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<double>("storedSlow"); // 0: nothing stored
        QTest::addColumn<double>("storedFast");
        QTest::addColumn<QString>("badge");
        QTest::newRow("left, default slow") << 0.25 << 0.0 << 0.0 << "0.5x";
        QTest::newRow("left, slow 0.75") << 0.25 << 0.75 << 0.0 << "0.8x";
        QTest::newRow("right, default fast") << 0.75 << 0.0 << 0.0 << "1.5x";
        QTest::newRow("right, fast 1.25") << 0.75 << 0.0 << 1.25 << "1.3x";
        QTest::newRow("right, fast 2.0") << 0.75 << 0.0 << 2.0 << "2x";
        QTest::newRow("exact middle: fast") << 0.5 << 0.0 << 0.0 << "1.5x";
    }

    void longPressBadge()
    {
        QFETCH(double, fraction);
        QFETCH(double, storedSlow);
        QFETCH(double, storedFast);
        QFETCH(QString, badge);
        Rig rig;
        if (storedSlow > 0)
            rig.store.setDouble(PlaybackSpeedPreferencesService::kSlowPlaySpeedKey, storedSlow);
        if (storedFast > 0)
            rig.store.setDouble(PlaybackSpeedPreferencesService::kFastPlaySpeedKey, storedFast);
        QVERIFY(rig.start());
        QVERIFY(rig.view->speedBadgeText().isEmpty());

        const QPoint at(int(rig.gestures()->width() * fraction), 120);
        QTest::mousePress(rig.gestures(), Qt::LeftButton, {}, at);
        QTRY_COMPARE(rig.view->speedBadgeText(), badge);
        auto* badgeWidget = rig.part<QWidget>("speedBadge");
        QVERIFY(badgeWidget->testAttribute(Qt::WA_TransparentForMouseEvents));
        QTRY_VERIFY(rig.view->player()->rate() != 1.0);
        QCOMPARE(rig.eventNames(), QStringList{"player_long_press_boost_start"});
        QCOMPARE(rig.parameter("player_long_press_boost_start", "side"),
                 QVariant(fraction < 0.5 ? QStringLiteral("left") : QStringLiteral("right")));

        QTest::mouseRelease(rig.gestures(), Qt::LeftButton, {}, at);
        QTRY_VERIFY(rig.view->speedBadgeText().isEmpty());
        QTRY_COMPARE(rig.view->player()->rate(), 1.0);
        QCOMPARE(rig.view->engine()->playbackSpeed(), 1.0);
        QCOMPARE(rig.eventNames(), QStringList({"player_long_press_boost_start", "player_long_press_boost_end"}));
        // A long press is no tap.
        // Real time: a single tap is known only once the double-tap interval is over.
        QTest::qWait(doubleClickInterval() + 100);
        QVERIFY(rig.view->controlsVisible());
    }

    void destroyedWhileLoadingOrPlaying_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::newRow("loading") << false;
        QTest::newRow("playing") << true;
    }

    // ~QWidget hides the window the view watches after the view's own part is
    // gone, and the player fails its pending commands later: neither may
    // reach the view or its callbacks.
    void destroyedWhileLoadingOrPlaying()
    {
        QFETCH(bool, playing);
        bool destroying = false;
        int lateCalls = 0;
        const auto late = [&destroying, &lateCalls] {
            if (destroying)
                ++lateCalls;
        };
        parlowen::SegmentPlaybackCallbacks callbacks{
            .onSubtitleChanged = [late](const std::optional<parlowen::SubtitleCue>&) { late(); },
            .onPositionChanged = [late](microseconds) { late(); },
            .onSubtitlesLoaded = [late](const QList<parlowen::SubtitleCue>&) { late(); },
            .onPlayingChanged = [late](bool) { late(); },
        };
        Rig rig(3000ms, MediaFixtures::videoWithAudioMp4(), true, std::move(callbacks));
        if (playing) {
            QVERIFY(rig.start());
            await(rig.view->engine()->play());
            QTRY_VERIFY(rig.view->player()->isPlaying());
        } else {
            // The start-up begins inside show() and waits for the player.
            rig.view->show();
            QVERIFY(rig.view->player());
            QVERIFY(!rig.view->engine()->isInitialized());
        }

        QWidget* const widget = rig.view.get();
        QWindow* const handle = widget->windowHandle();
        QVERIFY(handle);
        // Reported before the visibility the view listens to; a view still
        // listening then is cut off here, so the test fails instead of
        // calling into it.
        bool hidden = false;
        bool stillListening = false;
        QObject::connect(handle, &QWindow::visibleChanged, handle, [&](bool visible) {
            if (visible || !destroying)
                return;
            hidden = true;
            if (QObject::disconnect(handle, &QWindow::visibilityChanged, widget, nullptr))
                stillListening = true;
        });
        destroying = true;
        rig.view.reset();
        QVERIFY(hidden);
        QVERIFY(!stillListening);
        QVERIFY(deliverQueued());
        QVERIFY(deliverQueued());
        QCOMPARE(lateCalls, 0);
    }

    void pausesWhenTheWindowIsMinimised()
    {
        Rig rig;
        QVERIFY(rig.start());
        await(rig.view->engine()->play());
        QTRY_VERIFY(rig.view->player()->isPlaying());
        rig.view->showMinimized();
        // Paused by the minimising, well before the 5 s clip ends by itself
        // (the position says so; the wait itself may be long on a busy machine).
        QTRY_VERIFY_WITH_TIMEOUT(!rig.view->player()->isPlaying(), 15000);
        QVERIFY(rig.view->player()->position() < 3s);
        rig.view->showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(rig.view.get()));
        // libmpv would report a resume later with nothing to await: a bounded look.
        QTest::qWait(300);
        QVERIFY(!rig.view->player()->isPlaying());
    }
};

QTEST_MAIN(TstVideoPlayerComponent)
#include "tst_video_player_component.moc"
