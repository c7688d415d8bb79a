/*
 * Hosts video playback as one widget: a picture fitted to the media's aspect ratio, with a gesture
 * layer over it, an overlay of controls that hides itself, a loading view and an open-failure
 * view. A SegmentPlaybackEngine holds the playback state and a PlayerMediaLoader opens media into
 * it. The engine's changed signal and the loader's failure both lead to rebuild, which recomputes
 * the visibility and content of every part from that state. The player is created on the first
 * show, and start-up runs once the picture reports that its video output is ready, or at once when
 * there is no picture. A hide timer and a fade animation retire the controls, held back while the
 * pointer rests on one, and hiding or minimising the window pauses playback.
 */
#include "features/player/presentation/video_player_component.h"

#include "core/async/task.h"
#include "core/errors/uncaught_error.h"
#include "core/analytics/analytics_service.h"
#include "features/player/application/player_media_loader.h"
#include "features/player/presentation/mpv_video_widget.h"
#include "features/player/presentation/video_player_controls.h"
#include "media/mpv_player.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <QOpenGLContext>
#include <QResizeEvent>
#include <QVariantAnimation>
#include <QWindow>

#include <cmath>

namespace parlowen {

using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

const QString kSource = QStringLiteral("VideoPlayerComponent");

// Without a window system (the offscreen and minimal platforms) or without
// OpenGL the GL picture cannot be hosted: the view then plays without one
// instead of crashing on the first repaint.
bool pictureAvailable()
{
    // Probed once per process and cached in a function-local static, so every later call returns
    // the first result.
    static const bool available = [] {
        const QString platform = QGuiApplication::platformName();
        if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
            return false;
        // A throwaway context: if create() fails, no usable OpenGL is present.
        QOpenGLContext probe;
        return probe.create();
    }();
    return available;
}
const QString kPlayToggleEvent = QStringLiteral("player_overlay_play_toggle");
const QString kSettingsEvent = QStringLiteral("player_overlay_settings_tapped");
const QString kFullscreenEvent = QStringLiteral("player_overlay_fullscreen_tapped");
const QString kDoubleTapNextEvent = QStringLiteral("player_double_tap_next_cue");
const QString kDoubleTapPreviousEvent = QStringLiteral("player_double_tap_previous_cue");

// Pixel gaps: kEdge from the frame's edges to the controls, kSliderBottom from the frame's bottom
// to the slider, and kBadgeGap between the top buttons and the speed badge.
constexpr int kEdge = 16;
constexpr int kSliderBottom = 64;
constexpr int kBadgeGap = 8;

double toMilliseconds(microseconds value)
{
    return double(value.count()) / 1000.0;
}

// The largest rectangle of the given shape centred in `area`.
QRect fitted(const QRect& area, double aspectRatio)
{
    // An empty area, or a ratio of zero or less, leaves the area whole.
    if (area.isEmpty() || aspectRatio <= 0)
        return area;
    int width = area.width();
    // Full width is tried first. A 1000x800 area at 16/9 gives height lround(562.5)=563, which
    // fits. A 1000x500 area would need 563, so height becomes 500 and width lround(888.9)=889,
    // centred with (1000-889)/2=55 on each side.
    int height = int(std::lround(width / aspectRatio));
    if (height > area.height()) {
        height = area.height();
        width = int(std::lround(height * aspectRatio));
    }
    return {area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 2, width, height};
}

} // namespace

// The raw pointers are children of the view and are deleted with it. picture is a QPointer because
// it is created later, under pictureFrame, and only when a picture can be hosted, so it may stay
// null.
struct VideoPlayerComponent::Parts {
    QWidget* pictureFrame = nullptr;
    QPointer<MpvVideoWidget> picture;
    PlayerGestureArea* gestures = nullptr;
    PlayerProgressSlider* slider = nullptr;
    OverlayIconButton* playPause = nullptr;
    OverlayIconButton* back = nullptr;
    OverlayIconButton* settings = nullptr;
    OverlayIconButton* fullscreen = nullptr;
    SpeedBadge* badge = nullptr;
    PlayerLoadingView* loading = nullptr;
    // In place of the picture when the media cannot be opened: the reason
    // and the way back.
    QWidget* openFailed = nullptr;
    QLabel* openFailedText = nullptr;
};

VideoPlayerComponent::VideoPlayerComponent(Video video, bool isLooping, std::optional<microseconds> initialPosition,
                                           SegmentPlaybackCallbacks callbacks,
                                           VideoPlayerComponentDependencies dependencies, QWidget* parent)
    : QWidget(parent)
    , m_dependencies(std::move(dependencies))
    , m_headless(m_dependencies.headless || !pictureAvailable())
    , m_isLooping(isLooping)
    , m_initialPosition(initialPosition)
    , m_parts(std::make_unique<Parts>())
{
    // Black shows in the bars around the fitted picture frame.
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);

    // The engine is built before the loader, which is given a reference to it; the destructor
    // resets them in the reverse order.
    m_engine = std::make_unique<SegmentPlaybackEngine>(
        std::move(video), isLooping, std::move(callbacks),
        SegmentPlaybackEngine::Dependencies{.preferences = m_dependencies.preferences,
                                            .trackAction = m_dependencies.trackAction});
    m_loader = std::make_unique<PlayerMediaLoader>(
        *m_engine,
        PlayerMediaLoader::Dependencies{.preferences = m_dependencies.preferences,
                                        .subtitleStore = m_dependencies.subtitleStore,
                                        .extractor = m_dependencies.extractor,
                                        .trackListTimeout = m_dependencies.trackListTimeout});
    // Every engine change redraws the whole view through rebuild.
    connect(m_engine.get(), &SegmentPlaybackEngine::changed, this, [this] { rebuild(); });
    connect(m_loader.get(), &PlayerMediaLoader::workingCopySetAside, this, &VideoPlayerComponent::workingCopySetAside);
    // A non-empty reason makes rebuild show the failure view in place of both loading and
    // playback.
    connect(m_loader.get(), &PlayerMediaLoader::openFailed, this, [this](const QString& reason) {
        m_openError = reason;
        rebuild();
    });

    // Named and owned so that tests can watch it run out.
    m_hideTimer.setParent(this);
    m_hideTimer.setObjectName(QStringLiteral("controlsHideTimer"));
    m_hideTimer.setSingleShot(true);
    connect(&m_hideTimer, &QTimer::timeout, this, [this] { onHideTimer(); });
    m_fade = new QVariantAnimation(this);
    m_fade->setObjectName(QStringLiteral("controlsFade"));
    // The fade runs from full opacity to none; each step passes its value to setControlsOpacity.
    m_fade->setStartValue(1.0);
    m_fade->setEndValue(0.0);
    connect(m_fade, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setControlsOpacity(value.toReal()); });
    connect(m_fade, &QVariantAnimation::finished, this, [this] {
        // The controls are marked hidden and rebuilt first, so restoring full opacity afterwards
        // happens on controls that are no longer visible.
        m_controlsVisible = false;
        rebuild();
        // Drawn whole again the next time they show.
        setControlsOpacity(1.0);
    });

    // The parts must exist before rebuild, which reads every one of them.
    buildParts();
    rebuild();
}

VideoPlayerComponent::~VideoPlayerComponent()
{
    // Both are stopped first, so neither can fire into a view that is being torn down.
    m_hideTimer.stop();
    m_fade->stop();
    // The parts outlive this body (QWidget deletes them later); a press they
    // end on their way out must not reach the engine.
    for (QObject* part : children())
        disconnect(part, nullptr, this, nullptr);
    // The picture sits under pictureFrame rather than directly under this view, so the loop over
    // children() does not reach it.
    if (m_parts->picture)
        disconnect(m_parts->picture, nullptr, this, nullptr);
    // ~QWidget hides the window after this body, and the window and the
    // application outlive it: their reports must not reach a view that is by
    // then only a QWidget.
    if (m_watchedWindow) {
        disconnect(m_watchedWindow, nullptr, this, nullptr);
        m_watchedWindow->removeEventFilter(this);
    }
    disconnect(qGuiApp, nullptr, this, nullptr);
    // Gives a boosted speed back and stops listening; the player goes next
    // (the picture frees its render context on the player's way out).
    m_engine->dispose();
    m_player.reset();
    // The loader goes before the engine it holds a reference to.
    m_loader.reset();
    m_engine.reset();
}

void VideoPlayerComponent::buildParts()
{
    // Made bottom to top: picture, gestures, controls, badge, loading view.
    Parts& parts = *m_parts;
    parts.pictureFrame = new QWidget(this);
    parts.pictureFrame->setObjectName(QStringLiteral("pictureFrame"));
    // Presses pass through the frame; the gesture area laid over it takes the input.
    parts.pictureFrame->setAttribute(Qt::WA_TransparentForMouseEvents);

    parts.gestures = new PlayerGestureArea(this);
    parts.gestures->setObjectName(QStringLiteral("gestureArea"));
    // Taps and double taps run through guarded and long presses through spawn, all tagged with
    // kSource.
    connect(parts.gestures, &PlayerGestureArea::tapped, this, [this] { guarded(kSource, [this] { onTap(); }); });
    connect(parts.gestures, &PlayerGestureArea::doubleTapped, this,
            [this](QPointF position) { guarded(kSource, [&] { onDoubleTap(position); }); });
    connect(parts.gestures, &PlayerGestureArea::longPressStarted, this, [this](QPointF position) {
        // The area's width decides the side; the exact middle counts as right.
        const bool left = position.x() < m_parts->gestures->width() / 2.0;
        spawn(kSource, m_engine->handleLongPressStart(left));
    });
    connect(parts.gestures, &PlayerGestureArea::longPressEnded, this,
            [this] { spawn(kSource, m_engine->restoreLongPressSpeed()); });
    // A pointer moving over the picture brings the overlay up as a tap does,
    // and on its way to a control keeps it there.
    connect(parts.gestures, &PlayerGestureArea::pointerMoved, this, [this] { showControls(); });

    parts.slider = new PlayerProgressSlider(this);
    parts.slider->setObjectName(QStringLiteral("progressSlider"));
    connect(parts.slider, &PlayerProgressSlider::dragStarted, this, [this](double value) {
        // While dragging, the hide timer stops so the overlay stays up, and rebuild shows the drag
        // value instead of the playback position.
        m_hideTimer.stop();
        m_isDraggingSlider = true;
        m_sliderDragValue = value;
        rebuild();
    });
    connect(parts.slider, &PlayerProgressSlider::dragMoved, this, [this](double value) {
        m_sliderDragValue = value;
        rebuild();
    });
    connect(parts.slider, &PlayerProgressSlider::dragEnded, this, [this](double value) {
        // The slider works in milliseconds, cut to a whole number: 1234.9 becomes 1234 ms, which
        // is 1234000 µs.
        const auto target = microseconds(qint64(value) * 1000);
        spawn(kSource, m_engine->seekToTime(target));
        // The drag state is cleared only after the seek has started; the auto-hide that
        // dragStarted stopped then counts down again.
        m_isDraggingSlider = false;
        m_sliderDragValue.reset();
        rebuild();
        resetControlsAutoHide();
    });

    parts.playPause = new OverlayIconButton(OverlayIconButton::Icon::Play, 32, this);
    parts.playPause->setObjectName(QStringLiteral("playPauseButton"));
    connect(parts.playPause, &QAbstractButton::clicked, this, [this] {
        // was_playing is read before the toggle is started.
        trackAction(kPlayToggleEvent, {{QStringLiteral("was_playing"), m_engine->isPlaying()}});
        spawn(kSource, m_engine->togglePauseResume());
        resetControlsAutoHide();
    });

    parts.back = new OverlayIconButton(OverlayIconButton::Icon::Back, 28, this);
    parts.back->setObjectName(QStringLiteral("backButton"));
    connect(parts.back, &QAbstractButton::clicked, this, &VideoPlayerComponent::backRequested);

    parts.settings = new OverlayIconButton(OverlayIconButton::Icon::Settings, 28, this);
    parts.settings->setObjectName(QStringLiteral("settingsButton"));
    connect(parts.settings, &QAbstractButton::clicked, this, [this] {
        trackAction(kSettingsEvent, {});
        Q_EMIT settingsRequested();
    });

    parts.fullscreen = new OverlayIconButton(OverlayIconButton::Icon::Fullscreen, 28, this);
    parts.fullscreen->setObjectName(QStringLiteral("fullscreenButton"));
    connect(parts.fullscreen, &QAbstractButton::clicked, this, [this] {
        trackAction(kFullscreenEvent, {{QStringLiteral("is_fullscreen"), m_isFullscreen}});
        Q_EMIT fullscreenToggleRequested();
    });

    parts.badge = new SpeedBadge(this);
    parts.badge->setObjectName(QStringLiteral("speedBadge"));

    parts.loading = new PlayerLoadingView(this);
    parts.loading->setObjectName(QStringLiteral("loadingView"));

    parts.openFailed = new QWidget(this);
    parts.openFailed->setObjectName(QStringLiteral("openFailedView"));
    auto* failedLayout = new QVBoxLayout(parts.openFailed);
    failedLayout->addStretch();
    parts.openFailedText = new QLabel(parts.openFailed);
    parts.openFailedText->setObjectName(QStringLiteral("openFailedText"));
    parts.openFailedText->setTextFormat(Qt::PlainText);
    parts.openFailedText->setWordWrap(true);
    parts.openFailedText->setAlignment(Qt::AlignCenter);
    QPalette white = parts.openFailedText->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    parts.openFailedText->setPalette(white);
    failedLayout->addWidget(parts.openFailedText);
    auto* failedBack = new QPushButton(QStringLiteral("返回"), parts.openFailed);
    failedBack->setObjectName(QStringLiteral("openFailedBackButton"));
    connect(failedBack, &QAbstractButton::clicked, this, &VideoPlayerComponent::backRequested);
    failedLayout->addWidget(failedBack, 0, Qt::AlignHCenter);
    failedLayout->addStretch();
    // Stays hidden until rebuild sees an open error.
    parts.openFailed->hide();

    // A control still drawn, fading or not, takes the pointer: reaching it
    // or pressing it brings the overlay back, so the click lands.
    for (QWidget* control : {static_cast<QWidget*>(parts.slider), static_cast<QWidget*>(parts.playPause),
                             static_cast<QWidget*>(parts.back), static_cast<QWidget*>(parts.settings),
                             static_cast<QWidget*>(parts.fullscreen)})
        control->installEventFilter(this);
}

// ---- Public interface ---------------------------------------------------------------------

SegmentPlaybackEngine* VideoPlayerComponent::engine() const
{
    return m_engine.get();
}

QString VideoPlayerComponent::diagnoseAudio() const
{
    return m_engine->diagnoseAudio() ? kNoSoundDeviceText : kAudioDiagnosisText;
}

MediaPlayer* VideoPlayerComponent::player() const
{
    return m_player.get();
}

PlayerMediaLoader* VideoPlayerComponent::mediaLoader() const
{
    return m_loader.get();
}

void VideoPlayerComponent::setLooping(bool looping)
{
    // An unchanged value returns early, so the engine is not told twice.
    if (looping == m_isLooping)
        return;
    m_isLooping = looping;
    m_engine->setLooping(looping);
}

void VideoPlayerComponent::setInitialPosition(std::optional<microseconds> position)
{
    m_initialPosition = position;
    // Kept here for runStartUp, which gives it to the loader's initialize, and also passed to the
    // loader right away.
    m_loader->updateInitialPosition(position);
}

void VideoPlayerComponent::setFullscreen(bool isFullscreen)
{
    if (m_isFullscreen == isFullscreen)
        return;
    m_isFullscreen = isFullscreen;
    rebuild();
}

std::optional<QString> VideoPlayerComponent::getSelectedSubtitleTrackId() const
{
    return m_loader->getSelectedSubtitleTrackId();
}

QCoro::Task<void> VideoPlayerComponent::setSelectedSubtitleTrack(QString trackId)
{
    // The await can outlive the view; the QPointer turns null if the view is deleted in the
    // meantime, and rebuild is then skipped.
    QPointer<VideoPlayerComponent> self(this);
    auto choosing = m_loader->setSelectedSubtitleTrack(std::move(trackId));
    co_await std::move(choosing);
    if (self)
        rebuild();
}

bool VideoPlayerComponent::controlsVisible() const
{
    return m_controlsVisible;
}

bool VideoPlayerComponent::controlsFading() const
{
    return m_fade->state() == QAbstractAnimation::Running;
}

bool VideoPlayerComponent::hideTimerActive() const
{
    return m_hideTimer.isActive();
}

std::chrono::milliseconds VideoPlayerComponent::hideTimerRemaining() const
{
    return m_hideTimer.remainingTimeAsDuration();
}

QString VideoPlayerComponent::formatSpeedLabel(double speed)
{
    // NaN and the infinities are printed as QString::number formats them.
    if (!std::isfinite(speed))
        return QString::number(speed);
    // A whole speed has no decimals: 2.0 reads "2".
    if (speed == std::floor(speed))
        return QString::number(qint64(speed));
    // Half up from the value the double really holds: 0.15 is stored as
    // 0.1499999... and reads "0.1", 0.75 is exact and reads "0.8". The first
    // two decimals come from exact integer arithmetic on the mantissa, since
    // any floating-point product or decimal text would round first.
    int exponent = 0;
    // For 0.75, frexp gives fraction 0.75 with exponent 0, so mantissa is 0.75·2^53 and shift is
    // 53. Then hundredths = (mantissa·100)>>53 = 75, and tenths = 7 + 1 = 8, which reads "0.8".
    // For 1.25 the exponent is 1 and the shift 52, giving 125 and then 13, which reads "1.3".
    const double fraction = std::frexp(std::fabs(speed), &exponent);
    const auto mantissa = quint64(std::ldexp(fraction, 53)); // |speed| = mantissa / 2^shift
    const int shift = 53 - exponent;                         // > 0: the value is not whole
    // mantissa is below 2^53, so times 100 it stays below 2^60 and fits in 64 bits. A shift of 64
    // or more happens only below 2^-11; such speeds take 0 and read "0.0".
    const quint64 hundredths = shift < 64 ? (mantissa * 100) >> shift : 0;
    const quint64 tenths = hundredths / 10 + (hundredths % 10 >= 5 ? 1 : 0);
    const QString sign = speed < 0 ? QStringLiteral("-") : QString();
    // The whole part and one decimal come from the tenths: 13 gives "1" and "3", and the sign is
    // added separately, so -1.25 reads "-1.3".
    return sign + QString::number(tenths / 10) + QLatin1Char('.') + QString::number(tenths % 10);
}

// ---- Start-up -------------------------------------------------------------------------------

void VideoPlayerComponent::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Runs on every show, because the view may now be in another window; start-up runs only on the
    // first show.
    watchBackground();
    if (m_startUpBegun)
        return;
    m_startUpBegun = true;
    guarded(kSource, [this] { createPlayer(); });
}

void VideoPlayerComponent::createPlayer()
{
    const MpvPlayerConfig config{.audioOutput = true, .decodeVideo = m_headless};
    // The factory, when one is given, replaces the concrete mpv player.
    m_player = m_dependencies.playerFactory ? m_dependencies.playerFactory(config)
                                            : std::make_unique<MpvPlayer>(config);
    connect(m_player.get(), &MediaPlayer::noSoundDevice, this, &VideoPlayerComponent::noSoundDevice);
    // The picture is libmpv's render output: this is the one place that
    // needs the concrete player.
    auto* mpv = qobject_cast<MpvPlayer*>(m_player.get());
    // Any other MediaPlayer has no render output to host, so the view plays without a picture.
    if (!mpv)
        m_headless = true;
    if (m_headless) {
        // With no picture there is no video-output readiness to wait for, so start-up begins at
        // once.
        beginStartUp();
        return;
    }
    // Media is opened once the picture decodes for this view: without video
    // output mpv refuses files that have no sound.
    auto* picture = new MpvVideoWidget(mpv, m_parts->pictureFrame);
    picture->setObjectName(QStringLiteral("picture"));
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_parts->picture = picture;
    // Start-up waits for this signal, and isLoading keeps the loading view up until it arrives.
    connect(picture, &MpvVideoWidget::videoOutputReady, this, [this] {
        m_videoOutputReady = true;
        beginStartUp();
        rebuild();
    });
    // The picture is laid out before it is shown, so it takes the frame's size from the start.
    layoutParts();
    picture->show();
}

void VideoPlayerComponent::beginStartUp()
{
    // The picture reports readiness again after each move to another window.
    if (m_startUpRunning || m_engine->isInitialized())
        return;
    // Set before spawning, so a readiness report that arrives while start-up runs starts nothing
    // more.
    m_startUpRunning = true;
    spawn(kSource, runStartUp());
}

QCoro::Task<void> VideoPlayerComponent::runStartUp()
{
    QPointer<VideoPlayerComponent> self(this);
    auto starting = m_loader->initialize(m_player.get(), m_initialPosition);
    co_await std::move(starting);
    // Stops if the view is gone or the engine did not become initialized; initialized is then not
    // emitted.
    if (!self || !m_engine->isInitialized())
        co_return;
    rebuild();
    // The first auto-hide countdown starts only now that the controls can be drawn.
    resetControlsAutoHide();
    Q_EMIT initialized();
}

// ---- Controls ---------------------------------------------------------------------------------

void VideoPlayerComponent::resetControlsAutoHide()
{
    m_hideTimer.stop();
    // The timer only runs while the controls are shown; once they are hidden there is nothing left
    // to hide.
    if (m_controlsVisible)
        m_hideTimer.start(m_dependencies.controlsHideInterval);
}

void VideoPlayerComponent::showControls()
{
    // A fade in progress is cancelled and the controls are drawn whole again before anything else
    // happens.
    if (controlsFading()) {
        m_fade->stop();
        setControlsOpacity(1.0);
    }
    if (!m_controlsVisible) {
        m_controlsVisible = true;
        rebuild();
    }
    resetControlsAutoHide();
}

void VideoPlayerComponent::onHideTimer()
{
    // Not from under the pointer: a control it rests on stays to be clicked.
    if (pointerOnControl()) {
        resetControlsAutoHide();
        return;
    }
    // A fade duration of zero or less hides the controls at once, with no animation.
    if (m_dependencies.controlsFadeDuration.count() <= 0) {
        m_controlsVisible = false;
        rebuild();
        return;
    }
    m_fade->setDuration(int(m_dependencies.controlsFadeDuration.count()));
    m_fade->start();
}

void VideoPlayerComponent::setControlsOpacity(qreal opacity)
{
    Parts& parts = *m_parts;
    parts.slider->setOpacity(opacity);
    for (OverlayIconButton* button : {parts.playPause, parts.back, parts.settings, parts.fullscreen})
        button->setOpacity(opacity);
}

bool VideoPlayerComponent::eventFilter(QObject* watched, QEvent* event)
{
    // The watched window's events only record the pointer; none of them is consumed.
    if (watched == m_watchedWindow) {
        notePointer(event);
        return QWidget::eventFilter(watched, event);
    }
    // The rest are the overlay's controls.
    if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::Enter) && controlsFading())
        showControls();
    // The base result lets every event reach the control, so the press that brought the overlay
    // back still clicks it.
    return QWidget::eventFilter(watched, event);
}

bool VideoPlayerComponent::pointerOnControl() const
{
    const Parts& parts = *m_parts;
    for (const QWidget* control : {static_cast<QWidget*>(parts.slider), static_cast<QWidget*>(parts.playPause),
                                   static_cast<QWidget*>(parts.back), static_cast<QWidget*>(parts.settings),
                                   static_cast<QWidget*>(parts.fullscreen)}) {
        // A hidden control cannot keep the overlay up.
        if (!control->isVisible())
            continue;
        // Where the window last saw the pointer comes first: a control the
        // window moved away from a still pointer keeps its under-mouse mark
        // when the window's leave is never told.
        if (m_pointer ? QRectF(control->rect()).contains(control->mapFromGlobal(*m_pointer)) : control->underMouse())
            return true;
    }
    return false;
}

void VideoPlayerComponent::notePointer(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Enter:
        // Global positions, which pointerOnControl maps into each control.
        m_pointer = static_cast<QEnterEvent*>(event)->globalPosition();
        break;
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        m_pointer = static_cast<QMouseEvent*>(event)->globalPosition();
        break;
    case QEvent::Leave:
        // Leaving the window drops the position, so pointerOnControl falls back to each control's
        // underMouse.
        m_pointer.reset();
        break;
    default:
        break;
    }
}

void VideoPlayerComponent::onTap()
{
    // Going, they are still seen: the tap keeps them.
    if (controlsFading()) {
        showControls();
        return;
    }
    // Otherwise a tap toggles the controls: showing them starts the countdown, hiding them stops
    // it.
    m_controlsVisible = !m_controlsVisible;
    rebuild();
    if (m_controlsVisible)
        resetControlsAutoHide();
    else
        m_hideTimer.stop();
}

void VideoPlayerComponent::onDoubleTap(QPointF position)
{
    const int width = m_parts->gestures->width();
    // An area of zero width has not been laid out, so the double tap is ignored.
    if (width <= 0)
        return;
    const AnalyticsParameters parameters{
        {QStringLiteral("position_ms"), qint64(m_engine->currentPosition().count() / 1000)}};
    // Right of the exact middle jumps to the next cue; the middle itself and the left side jump to
    // the previous one. A long press does it the other way, counting the middle as right.
    if (position.x() > width / 2.0) {
        trackAction(kDoubleTapNextEvent, parameters);
        spawn(kSource, m_engine->jumpToNextCue());
    } else {
        trackAction(kDoubleTapPreviousEvent, parameters);
        spawn(kSource, m_engine->jumpToPreviousCue());
    }
}

void VideoPlayerComponent::trackAction(const QString& name, const AnalyticsParameters& parameters) const
{
    if (m_dependencies.trackAction)
        m_dependencies.trackAction(name, parameters);
}

// ---- Drawing -----------------------------------------------------------------------------------

bool VideoPlayerComponent::isLoading() const
{
    // Loading until the engine is initialized and the player exists, and, when a picture is
    // hosted, until its video output is ready.
    return !m_engine->isInitialized() || !m_player || (!m_headless && !m_videoOutputReady);
}

bool VideoPlayerComponent::isDraggingSlider() const
{
    return m_isDraggingSlider;
}

std::optional<double> VideoPlayerComponent::sliderDragValue() const
{
    return m_sliderDragValue;
}

void VideoPlayerComponent::rebuild()
{
    Parts& parts = *m_parts;
    // An open error wins over loading: the failure view shows even while start-up is unfinished.
    const bool failed = !m_openError.isEmpty();
    const bool loading = isLoading() && !failed;
    // The controls stay hidden under the loading and failure views, whatever m_controlsVisible
    // holds.
    const bool overlay = !loading && !failed && m_controlsVisible;
    parts.loading->setVisible(loading);
    parts.openFailedText->setText(m_openError);
    parts.openFailed->setVisible(failed);
    // Gestures are off while loading or failed, so a tap cannot toggle the controls then.
    parts.gestures->setVisible(!loading && !failed);
    for (QWidget* control : {static_cast<QWidget*>(parts.slider), static_cast<QWidget*>(parts.playPause),
                             static_cast<QWidget*>(parts.back), static_cast<QWidget*>(parts.settings),
                             static_cast<QWidget*>(parts.fullscreen)})
        control->setVisible(overlay);

    const bool playing = m_engine->isPlaying();
    parts.playPause->setIcon(playing ? OverlayIconButton::Icon::Pause : OverlayIconButton::Icon::Play);
    parts.playPause->setToolTip(playing ? QStringLiteral("暂停") : QStringLiteral("播放"));
    parts.fullscreen->setIcon(m_isFullscreen ? OverlayIconButton::Icon::VideoScreen
                                             : OverlayIconButton::Icon::Fullscreen);
    parts.fullscreen->setToolTip(m_isFullscreen ? QStringLiteral("跳转到视频") : QStringLiteral("全屏"));

    const double maximum = toMilliseconds(m_engine->effectiveTotalDuration());
    // During a drag the slider shows the drag value, so playback updates do not pull the thumb
    // back.
    const double value = m_isDraggingSlider && m_sliderDragValue ? *m_sliderDragValue
                                                                 : toMilliseconds(m_engine->currentPosition());
    parts.slider->setRangeAndValue(maximum, value);

    const std::optional<double> target = m_engine->longPressTargetSpeed();
    // The badge needs a target speed and the engine's permission, and never shows while loading.
    const bool badge = !loading && m_engine->showSpeedBadge() && target;
    if (badge) {
        const QString label = formatSpeedLabel(*target) + QLatin1Char('x');
        // The badge is placed again only when its text changes; placeBadge centres it by its size
        // hint.
        if (label != parts.badge->text()) {
            parts.badge->setText(label);
            placeBadge();
        }
    }
    parts.badge->setVisible(badge);
}

QString VideoPlayerComponent::speedBadgeText() const
{
    // isVisibleTo(this) judges the badge relative to this view, so its text is reported even while
    // the view itself is not shown.
    return m_parts->badge->isVisibleTo(this) ? m_parts->badge->text() : QString();
}

void VideoPlayerComponent::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutParts();
}

void VideoPlayerComponent::layoutParts()
{
    Parts& parts = *m_parts;
    const QRect area = rect();
    // Fitted to the engine's aspect ratio: a 16:9 frame in a 1000x800 view is 1000x563 at
    // y=(800-563)/2=118.
    const QRect frame = fitted(area, m_engine->aspectRatio());
    parts.pictureFrame->setGeometry(frame);
    if (parts.picture)
        parts.picture->setGeometry(QRect(QPoint(0, 0), frame.size()));
    parts.gestures->setGeometry(area);
    parts.loading->setGeometry(area);
    parts.openFailed->setGeometry(area);

    // The controls sit on the picture's frame, not on the whole view: where
    // the view is another shape than the frame (full screen, a low portrait
    // video area), a control at the view's edge would straddle the black bar.
    const int left = frame.left();
    const int top = frame.top();
    const int right = frame.left() + frame.width();
    const int bottom = frame.top() + frame.height();
    // The slider spans the frame less kEdge on each side, and its bottom sits kSliderBottom above
    // the frame's bottom.
    parts.slider->setGeometry(left + kEdge, bottom - kSliderBottom - PlayerProgressSlider::kHeight,
                              frame.width() - 2 * kEdge, PlayerProgressSlider::kHeight);
    const QSize play = parts.playPause->sizeHint();
    const QSize full = parts.fullscreen->sizeHint();
    // Play and fullscreen share one centre line: with the frame's bottom at 681 and a play hint 32
    // high, the line is 681-16-16=649.
    const int bottomLine = bottom - kEdge - play.height() / 2;
    parts.playPause->setGeometry(QRect(QPoint(left + kEdge, bottomLine - play.height() / 2), play));
    parts.fullscreen->setGeometry(QRect(QPoint(right - kEdge - full.width(), bottomLine - full.height() / 2), full));
    const QSize settings = parts.settings->sizeHint();
    parts.back->setGeometry(QRect(QPoint(left + kEdge, top + kEdge), parts.back->sizeHint()));
    parts.settings->setGeometry(QRect(QPoint(right - kEdge - settings.width(), top + kEdge), settings));
    // The badge comes last because it is placed from the frame and the back button set above.
    placeBadge();
}

void VideoPlayerComponent::placeBadge()
{
    // Centred, just below the line of the top buttons.
    const QRect frame = m_parts->pictureFrame->geometry();
    const QSize badge = m_parts->badge->sizeHint();
    const int top = frame.top() + kEdge + m_parts->back->sizeHint().height() + kBadgeGap;
    m_parts->badge->setGeometry(QRect(QPoint(frame.left() + (frame.width() - badge.width()) / 2, top), badge));
}

// ---- Background ---------------------------------------------------------------------------------

void VideoPlayerComponent::watchBackground()
{
    // The application signal is connected once per view, while the window can change as the view
    // moves.
    if (!m_watchingApplication) {
        m_watchingApplication = true;
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended)
                pauseForBackground();
        });
    }
    QWindow* handle = window() ? window()->windowHandle() : nullptr;
    // Nothing is watched before a native window exists, and the same window is not watched twice.
    if (!handle || handle == m_watchedWindow)
        return;
    if (m_watchedWindow) {
        // The previous window is released before the new one is watched.
        disconnect(m_watchedWindow, nullptr, this, nullptr);
        m_watchedWindow->removeEventFilter(this);
    }
    m_watchedWindow = handle;
    // The pointer position recorded for the old window means nothing in the new one.
    m_pointer.reset();
    // The pointer's place, for what stays under it.
    handle->installEventFilter(this);
    connect(handle, &QWindow::visibilityChanged, this, [this](QWindow::Visibility visibility) {
        if (visibility == QWindow::Minimized || visibility == QWindow::Hidden)
            pauseForBackground();
    });
}

void VideoPlayerComponent::pauseForBackground()
{
    // Playback stays paused when the window comes back.
    if (m_player && m_player->isPlaying())
        spawn(kSource, m_player->pause());
}

} // namespace parlowen
