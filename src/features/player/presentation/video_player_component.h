#pragma once

// The video view of the player page: the picture, the overlay controls and
// the gestures on the picture, around one segment playback engine. It opens
// the media itself when first shown and loads the cue list (working copy
// first); every action ends in the engine or in a signal to the page.

#include "domain/video.h"
#include "features/player/application/segment_playback_engine.h"

#include <QCoroTask>
#include <QPointF>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QVariantAnimation;
class QWindow;

namespace parlowen {

class EmbeddedSubtitleExtractor;
class MediaPlayer;
class PlayerMediaLoader;
class PreferencesStore;
class SubtitleEditorService;
struct MpvPlayerConfig;

// Makes the media player at the start-up.
using VideoPlayerFactory = std::function<std::unique_ptr<MediaPlayer>(const MpvPlayerConfig& config)>;

struct VideoPlayerComponentDependencies {
    PreferencesStore* preferences = nullptr;              // required
    const SubtitleEditorService* subtitleStore = nullptr; // required: the working copies
    SegmentPlaybackEngine::TrackAction trackAction;       // empty: nothing is reported
    std::shared_ptr<EmbeddedSubtitleExtractor> extractor; // a default one when null
    // No GL picture: the player renders nowhere (vo=null). For tests and for
    // platforms without OpenGL; everything else behaves the same.
    bool headless = false;
    // How long the overlay stays up after the last interaction...
    std::chrono::milliseconds controlsHideInterval{3000};
    // ...and how long it then takes to fade out (0: it goes at once). Its
    // controls take clicks until they are gone.
    std::chrono::milliseconds controlsFadeDuration{300};
    // How long the start-up waits for the media engine's first track list.
    std::chrono::milliseconds trackListTimeout{5000};
    // The media player's maker (an MpvPlayer with the given configuration
    // when empty; tests give one without sound output). The picture shows
    // an MpvPlayer's frames: a player of another kind plays without one.
    VideoPlayerFactory playerFactory;
};

class VideoPlayerComponent : public QWidget {
    Q_OBJECT

public:
    // What the learner is told when no sound device could be opened (once,
    // noSoundDevice), and after an audio diagnosis otherwise.
    static inline const QString kNoSoundDeviceText = QStringLiteral("未检测到音频输出设备，将静音播放");
    static inline const QString kAudioDiagnosisText = QStringLiteral("音频诊断已执行，请查看控制台日志");

    VideoPlayerComponent(Video video, bool isLooping, std::optional<std::chrono::microseconds> initialPosition,
                         SegmentPlaybackCallbacks callbacks, VideoPlayerComponentDependencies dependencies,
                         QWidget* parent = nullptr);
    ~VideoPlayerComponent() override;

    // Always there; its commands do nothing until it is initialised.
    SegmentPlaybackEngine* engine() const;
    // Null until the start-up has created it.
    MediaPlayer* player() const;
    // Writes the engine's audio diagnosis to the log; gives what the learner
    // is told: that there is no sound device, when so.
    QString diagnoseAudio() const;

    // The page's loop switch changed.
    void setLooping(bool looping);
    // The page learnt a start position after the component was built.
    void setInitialPosition(std::optional<std::chrono::microseconds> position);
    // Icon and tooltip of the full-screen button.
    void setFullscreen(bool isFullscreen);

    std::optional<QString> getSelectedSubtitleTrackId() const;
    QCoro::Task<void> setSelectedSubtitleTrack(QString trackId);

    // The overlay is up (also while it fades out).
    bool controlsVisible() const;
    // The overlay's wait is over and it is fading out.
    bool controlsFading() const;
    // 1 -> "1", 0.75 -> "0.8", 1.25 -> "1.3": one decimal, half up.
    static QString formatSpeedLabel(double speed);

    using PlayerFactory = VideoPlayerFactory;

    // The start-up and cue loading behind the view.
    PlayerMediaLoader* mediaLoader() const;
    // The overlay's automatic hiding is pending.
    bool hideTimerActive() const;
    // How long until it hides by itself; negative when it will not.
    std::chrono::milliseconds hideTimerRemaining() const;
    bool isDraggingSlider() const;
    // The slider's value (milliseconds) while it is dragged.
    std::optional<double> sliderDragValue() const;
    // The long-press badge's text ("1.5x"); empty while it is not shown.
    QString speedBadgeText() const;
    // Why the media could not be opened (shown in place of the picture,
    // with a way back); empty when it opened.
    QString openError() const { return m_openError; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

Q_SIGNALS:
    void backRequested();
    void settingsRequested();
    void fullscreenToggleRequested();
    // The start-up sequence completed (the engine is initialised).
    void initialized();
    // The subtitle working copy could not be read and was moved to `path`.
    void workingCopySetAside(const QString& path);
    // No sound device could be opened: the media plays without sound. Once
    // (one player per component, which tells it once).
    void noSoundDevice();

private:
    struct Parts;

    void buildParts();
    void createPlayer();
    void beginStartUp();
    QCoro::Task<void> runStartUp();
    // Restarts the overlay's automatic hiding (only while it is shown).
    void resetControlsAutoHide();
    // Brings the overlay up at full strength (stopping a fade) and restarts
    // its wait.
    void showControls();
    void onHideTimer();
    void setControlsOpacity(qreal opacity);
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The pointer rests on one of the shown overlay controls, wherever it
    // came from: told by where the window last saw it, since a control shown
    // under a still pointer may never hear that the pointer entered it.
    bool pointerOnControl() const;
    void notePointer(QEvent* event);
    void onTap();
    void onDoubleTap(QPointF position);
    void trackAction(const QString& name, const AnalyticsParameters& parameters) const;
    bool isLoading() const;
    // Brings the view in line with the engine and the controls' state.
    void rebuild();
    void layoutParts();
    void placeBadge();
    void watchBackground();
    void pauseForBackground();

    VideoPlayerComponentDependencies m_dependencies;
    bool m_headless = false; // no GL picture (asked for, or unavailable here)
    bool m_isLooping = false;
    std::optional<std::chrono::microseconds> m_initialPosition;
    std::unique_ptr<SegmentPlaybackEngine> m_engine;
    std::unique_ptr<PlayerMediaLoader> m_loader;
    std::unique_ptr<MediaPlayer> m_player;
    std::unique_ptr<Parts> m_parts;

    QString m_openError; // why the media could not be opened, for the learner
    bool m_startUpBegun = false;
    bool m_startUpRunning = false;
    bool m_videoOutputReady = false;
    bool m_controlsVisible = true;
    QTimer m_hideTimer;
    QVariantAnimation* m_fade = nullptr; // the overlay's fade-out, 1 -> 0
    bool m_isDraggingSlider = false;
    std::optional<double> m_sliderDragValue;
    bool m_isFullscreen = false;
    bool m_watchingApplication = false;
    QPointer<QWindow> m_watchedWindow;
    // Where the pointer is on the screen, as the watched window last saw it;
    // empty while it is outside the window.
    std::optional<QPointF> m_pointer;
};

} // namespace parlowen
