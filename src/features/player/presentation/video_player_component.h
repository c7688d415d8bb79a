#pragma once

// The video view of the player page: the picture, the overlay controls and
// the gestures on the picture, around one segment playback engine. It opens
// the media itself when first shown and loads the cue list (working copy
// first); every action ends in the engine or in a signal to the page.

#include "features/library/domain/video.h"
#include "features/player/application/segment_playback_engine.h"

#include <QCoroTask>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

namespace parlowen {

class EmbeddedSubtitleExtractor;
class MediaPlayer;
class PreferencesStore;

struct VideoPlayerComponentDependencies {
    PreferencesStore* preferences = nullptr;              // the process-wide store when null
    SegmentPlaybackEngine::TrackAction trackAction;       // the analytics service when empty
    std::shared_ptr<EmbeddedSubtitleExtractor> extractor; // a default one when null
    // No GL picture: the player renders nowhere (vo=null). For tests and for
    // platforms without OpenGL; everything else behaves the same.
    bool headless = false;
    // How long the overlay stays up after the last interaction.
    std::chrono::milliseconds controlsHideInterval{3000};
    // How long the start-up waits for the media engine's first track list.
    std::chrono::milliseconds trackListTimeout{5000};
};

class VideoPlayerComponent : public QWidget {
    Q_OBJECT

public:
    VideoPlayerComponent(Video video, bool isLooping, std::optional<std::chrono::microseconds> initialPosition,
                         SegmentPlaybackCallbacks callbacks, VideoPlayerComponentDependencies dependencies = {},
                         QWidget* parent = nullptr);
    ~VideoPlayerComponent() override;

    // Always there; its commands do nothing until it is initialised.
    SegmentPlaybackEngine* engine() const;
    // Null until the start-up has created it.
    MediaPlayer* player() const;

    // The page's loop switch changed.
    void setLooping(bool looping);
    // The page learnt a start position after the component was built.
    void setInitialPosition(std::optional<std::chrono::microseconds> position);
    // Icon and tooltip of the full-screen button.
    void setFullscreen(bool isFullscreen);

    std::optional<QString> getSelectedSubtitleTrackId() const;
    QCoro::Task<void> setSelectedSubtitleTrack(QString trackId);

    bool controlsVisible() const;
    // 1 -> "1", 0.75 -> "0.8", 1.25 -> "1.3": one decimal, half up.
    static QString formatSpeedLabel(double speed);

Q_SIGNALS:
    void backRequested();
    void settingsRequested();
    void fullscreenToggleRequested();
    // The start-up sequence completed (the engine is initialised).
    void initialized();
};

} // namespace parlowen
