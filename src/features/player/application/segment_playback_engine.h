#pragma once

// The sentence player's playback logic: plays a video one subtitle cue at a
// time. The video view (VideoPlayerComponent) owns one engine and draws its
// state; the engine itself knows no widgets and drives the media engine only
// through MediaPlayer, so tests can script the player.

#include "domain/subtitle_cue.h"
#include "domain/video.h"
#include "features/player/application/playback_speed_control.h"
#include "features/player/application/segment_end_control.h"
#include "playback/segment_end.h"
#include "playback/segment_end_schedule.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace parlowen {

class MediaPlayer;
class PreferencesStore;

// The page's callbacks.
struct SegmentPlaybackCallbacks {
    std::function<void(const std::optional<SubtitleCue>& cue)> onSubtitleChanged;
    std::function<void(std::chrono::microseconds position)> onPositionChanged;
    std::function<void(const QList<SubtitleCue>& cues)> onSubtitlesLoaded;
    std::function<void(bool playing)> onPlayingChanged;
};

struct PlayCueOptions {
    // A rate for this and later playback (not stored).
    std::optional<double> speed;
    // End the segment at the cue end, without the tail.
    bool exactBounds = false;
};

class SegmentPlaybackEngine : public QObject {
    Q_OBJECT

public:
    // The segment ends this long after its cue...
    static constexpr std::chrono::microseconds kSegmentTail = parlowen::kSegmentTail;
    // ...but this long before the next cue when that comes first...
    static constexpr std::chrono::microseconds kNextCueGap = parlowen::kNextCueGap;
    // ...and a play-once segment rests this long before its cue end.
    static constexpr std::chrono::microseconds kHoldBeforeEnd{1'000};
    // A hold is checked this long after its seek, and sought again (at most
    // twice) when the player rests past it or further than a video frame
    // before it. A
    // played cue whose seek never reported back is checked the same way.
    static constexpr std::chrono::milliseconds kHoldCheckDelay{700};
    static constexpr std::chrono::microseconds kHoldTolerance{45'000};
    static constexpr int kHoldRetries = 2;
    // Scheduled ends are issued at most this much early for the media
    // engine's latency.
    static constexpr std::chrono::microseconds kMaxCommandLead = SegmentEndSchedule::kMaxCommandLead;

    static inline const QString& kPlaybackSpeedKey = PlaybackSpeedControl::kPlaybackSpeedKey;
    static inline const QString& kBoostStartEvent = PlaybackSpeedControl::kBoostStartEvent;
    static inline const QString& kBoostEndEvent = PlaybackSpeedControl::kBoostEndEvent;
    static const QList<double>& speedPresets() { return PlaybackSpeedControl::speedPresets(); }

    using TrackAction = PlaybackSpeedControl::TrackAction;
    struct Dependencies {
        PreferencesStore* preferences = nullptr; // required
        TrackAction trackAction;                 // nothing is reported when empty
    };

    SegmentPlaybackEngine(Video video, bool isLooping, SegmentPlaybackCallbacks callbacks, Dependencies dependencies,
                          QObject* parent = nullptr);
    ~SegmentPlaybackEngine() override;

    // ---- Start-up (driven by the media opening) ----------------------------
    // Subscribes to the player's playing state, position, duration and end
    // events. The player is not owned.
    void attachPlayer(MediaPlayer* player);
    MediaPlayer* player() const { return m_player; }
    // The start-up has completed; playback commands are ignored until then.
    void markInitialized();
    // Makes `cues` the engine's list and tells the page.
    void setLoadedCues(QList<SubtitleCue> cues);
    // Tells the page about a load that leaves the engine's list as it was.
    void reportSubtitlesLoaded(const QList<SubtitleCue>& cues);
    void setPreferredInitialPosition(std::optional<std::chrono::microseconds> position);
    // Seeks to the preferred start position once (retried on the next event
    // after a failure).
    void tryApplyInitialSeek();

    // ---- Operations of the page and the controls ---------------------------
    QCoro::Task<void> playCue(SubtitleCue cue, std::optional<bool> loopOverride, bool playOnce,
                              PlayCueOptions options = {});
    // Free seek: ends any segment.
    QCoro::Task<void> seekToTime(std::chrono::microseconds position);
    QCoro::Task<void> play();
    QCoro::Task<void> pause();
    QCoro::Task<void> togglePauseResume();
    void setLooping(bool looping);
    // Replaces the cue list after edits.
    void updateSubtitles(QList<SubtitleCue> cues);
    QCoro::Task<void> cyclePlaybackSpeed() { return m_speed.cycle(); }
    // Writes the player's audio state (track, volume, mute, output) to the
    // log; "Audio Diagnosis: Player is null" when there is no player. True
    // when the player found no sound device (it plays without sound).
    bool diagnoseAudio() const;

    QCoro::Task<void> jumpToCueStart(SubtitleCue cue);
    QCoro::Task<void> jumpToNextCue();
    QCoro::Task<void> jumpToPreviousCue();
    std::optional<SubtitleCue> findNextCue() const;
    std::optional<SubtitleCue> findPreviousCue() const;

    // The speed boost of a long press on the left (slow) or right (fast) side.
    QCoro::Task<void> handleLongPressStart(bool leftSide) { return m_speed.startBoost(leftSide); }
    QCoro::Task<void> restoreLongPressSpeed() { return m_speed.endBoost(); }

    // For the progress slider: the reported duration, else the video's, else
    // the end of the last cue.
    std::chrono::microseconds effectiveTotalDuration() const;
    std::chrono::microseconds computeEffectiveEnd(const SubtitleCue& cue, bool exactBounds) const;

    // The component goes away: restores a boosted speed and stops handling
    // events. The player itself belongs to the component.
    void dispose();

    // Segment ends are normally scheduled from the last position and the
    // rate, so playback stops or loops at the effective end even though
    // positions arrive only every 40-100 ms. Off, the engine acts on position
    // events alone (kept for measurements).
    void setPreciseEndTiming(bool precise) { m_ends.setPrecise(precise); }
    bool preciseEndTiming() const { return m_ends.precise(); }
    // How early scheduled ends are issued for the media engine's latency.
    std::chrono::microseconds commandLatency() const { return m_schedule.commandLatency(); }
    // The schedule of segment ends (its due() tells when it woke).
    const SegmentEndSchedule& endSchedule() const { return m_schedule; }

    // ---- State --------------------------------------------------------------
    const Video& video() const { return m_video; }
    bool isPlaying() const { return m_schedule.isPlaying(); }
    bool isInitialized() const { return m_isInitialized; }
    std::chrono::microseconds currentPosition() const { return m_currentPosition; }
    std::chrono::microseconds duration() const { return m_duration; }
    double playbackSpeed() const { return m_speed.speed(); }
    void setPlaybackSpeed(double speed) { m_speed.setSpeed(speed); }
    double aspectRatio() const { return m_aspectRatio; }
    bool initialSeekApplied() const { return m_initialSeekApplied; }
    std::optional<std::chrono::microseconds> preferredInitialPosition() const { return m_preferredInitialPosition; }
    const QList<SubtitleCue>& cues() const { return m_cues; }
    const std::optional<SubtitleCue>& currentCue() const { return m_currentCue; }
    bool isLooping() const { return m_isLooping; }
    std::optional<std::chrono::microseconds> segmentStart() const { return m_segmentStart; }
    std::optional<std::chrono::microseconds> segmentEnd() const { return m_segmentEnd; }
    std::optional<std::chrono::microseconds> effectiveEnd() const { return m_effectiveEnd; }
    std::optional<bool> loopOverride() const { return m_loopOverride; }
    bool playOnce() const { return m_playOnce; }
    bool holding() const { return m_holding; }
    bool longPressActive() const { return m_speed.longPressActive(); }
    std::optional<double> speedBeforeLongPress() const { return m_speed.speedBeforeLongPress(); }
    std::optional<double> longPressTargetSpeed() const { return m_speed.longPressTargetSpeed(); }
    bool showSpeedBadge() const { return m_speed.showSpeedBadge(); }

Q_SIGNALS:
    // The state changed: the view redraws.
    void changed();

private:
    bool hasSegment() const { return m_segmentStart && m_segmentEnd; }
    bool loopInForce() const { return m_loopOverride.value_or(m_isLooping); }
    void clearSegment();
    bool canCommand() const;

    void onPlayingState(bool playing);
    void onDuration(std::chrono::microseconds duration);
    void onPosition(std::chrono::microseconds position);
    void onOutputPosition(std::chrono::microseconds position);
    void onEndOfFile();
    void onSeekCompleted();
    void onRateChanged(double rate);
    void onSegmentEndReached();
    void onSegmentLooping();
    // Why a segment ends besides a reported position at or past its end.
    // EndOfMedia and EngineEnd find playback at rest.
    enum class EndCause { None, Scheduled, EndOfMedia, EngineEnd };
    // The position handler.
    void onPositionStream(std::chrono::microseconds position, EndCause cause = EndCause::None);
    QCoro::Task<void> applyInitialSeek(std::chrono::microseconds position);
    void updateCurrentSubtitle(std::chrono::microseconds position);
    void applySentenceLooping(bool looping);

    // Commands issued without waiting: failures are logged.
    void issueSeek(std::chrono::microseconds position);
    void issueHoldSeek(std::chrono::microseconds position);
    void issuePause();
    void issuePlay();
    void rebuild();

    // The segment its end control works on.
    std::optional<SegmentEndControl::Segment> endingSegment() const;
    void checkSeek();

    Video m_video;
    SegmentPlaybackCallbacks m_callbacks;
    Dependencies m_dependencies;
    QPointer<MediaPlayer> m_player;
    bool m_disposed = false;

    bool m_isInitialized = false;
    std::chrono::microseconds m_currentPosition{0};
    std::chrono::microseconds m_duration{0};
    double m_aspectRatio = 16.0 / 9.0;
    bool m_initialSeekApplied = false;
    bool m_initialSeekRunning = false;
    std::optional<std::chrono::microseconds> m_preferredInitialPosition;
    QList<SubtitleCue> m_cues;
    std::optional<SubtitleCue> m_currentCue;
    bool m_isLooping = false;
    std::optional<std::chrono::microseconds> m_segmentStart;
    std::optional<std::chrono::microseconds> m_segmentEnd;
    std::optional<std::chrono::microseconds> m_effectiveEnd;
    std::optional<bool> m_loopOverride;
    bool m_playOnce = false;
    bool m_holding = false;
    PlaybackSpeedControl m_speed;

    // A segment from playCue may end only once its own seek has taken effect:
    // positions from before it (the old position re-sent on a rate change, a
    // schedule still running from there, a position while the seek is under
    // way) lie anywhere, also past the new end.
    bool m_segmentLive = false;
    bool m_segmentSeekPending = false;
    // Bumped by every playCue, free seek and jump: an older playCue that is
    // still waiting for the player must not seek or play any more.
    quint64 m_request = 0;

    // Where playback is between position reports, and the timer of the
    // scheduled end.
    SegmentEndSchedule m_schedule;
    SegmentEndControl m_ends;
    // Checks that a hold seek landed (the media engine can drop a seek made
    // right after a pause on a busy machine, leaving playback short of the
    // hold point), and that the seek of a played cue reported back.
    QTimer m_seekCheck;
    std::chrono::microseconds m_holdTarget{0};
    int m_seekRetries = 0;
    // The seek to the segment's start was sent.
    bool m_segmentSeekSent = false;
};

} // namespace parlowen
