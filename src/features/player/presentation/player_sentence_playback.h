#pragma once

#include "features/player/application/player_session.h"
#include "features/player/application/segment_playback_engine.h"
#include "domain/subtitle_cue.h"
#include "media/media_player.h" // the engine's inline accessors need the complete type

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace parlowen {

// What the player page's sentence playback works with. Not owned.
struct PlayerSentencePlaybackDependencies {
    PlayerSession* session = nullptr;
    // The video view's engine while there is one.
    std::function<SegmentPlaybackEngine*()> engine;
    // Where the learner's taps are reported (nothing when empty).
    SegmentPlaybackEngine::TrackAction trackAction;
};

// Plays the player page's sentences: the current one at a chosen speed, in
// a loop or once, a cue a list or the panel previews, and the speed cycle.
class PlayerSentencePlayback : public QObject {
    Q_OBJECT
public:
    PlayerSentencePlayback(PlayerSentencePlaybackDependencies dependencies, QObject* parent);

    QCoro::Task<void> playCue(SubtitleCue cue, SentencePlaybackPolicy policy,
                              std::optional<double> speed = std::nullopt, bool exactBounds = false);
    double resolveSpeed(SentencePlaybackSpeedPreset preset) const;
    void playCurrent(SentencePlaybackPolicy policy, SentencePlaybackSpeedPreset preset);
    void playCurrentNormal();
    void playCurrentQuarter();
    void playCurrentFast();
    void playPreview(const SubtitleCue& cue, bool exactBounds = false);
    void stopPreview();
    // What a list or the panel awaits; nothing once the playback has gone.
    static QCoro::Task<void> previewFrom(QPointer<PlayerSentencePlayback> self, SubtitleCue cue, bool exactBounds);
    static QCoro::Task<void> stopPreviewFrom(QPointer<PlayerSentencePlayback> self);
    void cycleSpeed();
    double currentSpeed() const;
    void track(const QString& name, const AnalyticsParameters& parameters = {}) const;

Q_SIGNALS:
    // The speed cycle has ended (or there was no engine to cycle).
    void speedCycled();

private:
    QCoro::Task<void> cycleAndReport(QPointer<SegmentPlaybackEngine> target);

    PlayerSession* m_session = nullptr;
    std::function<SegmentPlaybackEngine*()> m_engine;
    SegmentPlaybackEngine::TrackAction m_trackAction;
};

} // namespace parlowen
