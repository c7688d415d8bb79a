#pragma once

// What the player page knows about the video it plays and what it decides
// from that: the cue list and the current cue, the loop switch and the
// hidden-text switch, where playback starts, the speed of a sentence preset,
// and the learner's progress (the start of the current cue as the video's
// last played position). No widgets: the page shows this state and forwards
// what the learner does.

#include "domain/video.h"
#include "features/player/application/screen_wake_lock.h"
#include "domain/subtitle_cue.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace parlowen {

class LanguagePreferencesService;
class PendingWrites;
class PlaybackSpeedPreferencesService;
class PreferencesStore;
class SubtitleEditorService;
class VideoRepository;

enum class SentencePlaybackPolicy {
    respectLoopSetting, // loop when the loop switch is on, else play once and hold
    playOnce,           // always play once and hold
};

enum class SentencePlaybackSpeedPreset { normal, slow, fast };

struct PlayerSessionDependencies {
    VideoRepository* videoRepository = nullptr;                  // progress is not kept without one
    PendingWrites* pendingWrites = nullptr;                      // the exit write runs untracked when null
    LanguagePreferencesService* languagePreferences = nullptr;   // required
    PlaybackSpeedPreferencesService* speedPreferences = nullptr; // required
    PreferencesStore* preferences = nullptr;                     // required: the loop switch
    ScreenWakeLock* screenWake = nullptr;                        // none: the display may sleep during playback
    const SubtitleEditorService* subtitleStore = nullptr;        // required to save edits
};

class PlayerSession {
public:
    static inline const QString kLoopEnabledKey = QStringLiteral("player_sentence_loop_enabled");

    PlayerSession(Video video, std::optional<std::chrono::microseconds> initialPosition,
                  PlayerSessionDependencies dependencies);

    const Video& video() const { return m_video; }
    std::optional<std::chrono::microseconds> initialPosition() const { return m_initialPosition; }
    const QList<SubtitleCue>& cues() const { return m_cues; }
    const std::optional<SubtitleCue>& currentCue() const { return m_currentCue; }
    std::chrono::microseconds position() const { return m_position; }
    std::optional<std::chrono::microseconds> resumePosition() const { return m_resumePosition; }
    std::optional<std::chrono::microseconds> lastSavedStart() const { return m_lastSavedStart; }
    std::optional<QString> speechLocale() const { return m_speechLocale; }
    bool isLooping() const { return m_looping; }
    bool isTextHidden() const { return m_hideText; }
    bool isPlaying() const { return m_playing; }
    bool isFullscreen() const { return m_fullscreen; }
    bool startSeekDone() const { return m_startSeekDone; }

    // Where playback starts: the position asked for, else the stored one.
    std::optional<std::chrono::microseconds> startPosition() const;

    void setPosition(std::chrono::microseconds position) { m_position = position; }
    void setCurrentCue(std::optional<SubtitleCue> cue) { m_currentCue = std::move(cue); }
    void setTextHidden(bool hidden) { m_hideText = hidden; }
    // Playing holds the display awake; a pause, a hold at a cue's end, the end
    // of the media and the session's end let it sleep again.
    void setPlaying(bool playing);
    void setFullscreen(bool fullscreen) { m_fullscreen = fullscreen; }
    void markStartSeekDone() { m_startSeekDone = true; }

    // ---- Opening ------------------------------------------------------------------
    // The stored loop switch; unreadable: off.
    void loadSentenceLooping();
    // The speech locale of the video's target language; a failure reaches
    // the caller.
    void loadSpeechLocale();
    // The position read back from the library (logged).
    void takeResumePosition(std::optional<std::chrono::microseconds> position);
    // The cue list as the video view loaded it: the current cue is the one at
    // the start position, when there is one.
    void takeLoadedCues(const QList<SubtitleCue>& cues);

    // ---- Cues -----------------------------------------------------------------------
    // The start of the cue the video view moved to becomes the saved
    // progress (once per start).
    void saveCueProgress(const SubtitleCue& cue);
    // The cue at a row of the list; none out of range.
    std::optional<SubtitleCue> cueAt(int index) const;
    // A tapped cue becomes current (logged with the loop switch).
    void selectTappedCue(const SubtitleCue& cue);
    // An edited list: the current cue is kept by id, else the one at (or
    // nearest) the position.
    void takeEditedCues(const QList<SubtitleCue>& cues);
    // The current cue's row, else the one nearest the position; -1 without cues.
    int currentCueIndex() const;
    // The texts of the current cue and up to four cues on either side.
    QStringList contextWindow() const;
    std::optional<SubtitleCue> resolveCurrentCueAfterUpdate(const QList<SubtitleCue>& cues,
                                                            const std::optional<SubtitleCue>& previous) const;

    // ---- Playback decisions -----------------------------------------------------
    void setLooping(bool looping) { m_looping = looping; }
    // Keeps the loop switch for the next opening; a failed write is logged.
    void storeLooping() const;
    bool loopsUnder(SentencePlaybackPolicy policy) const;
    double playbackSpeed(SentencePlaybackSpeedPreset preset) const;

    // ---- Progress ---------------------------------------------------------------------
    // Writes `position` as the last played one (best effort, not awaited).
    void saveProgress(std::chrono::microseconds position);
    // On leaving: the start of the current (or nearest) cue, tracked by the
    // pending writes so a shutdown waits for it.
    void saveProgressOnExit();
    // An edit the page itself must keep: written to the video's working copy.
    QCoro::Task<void> saveEditedCues(QList<SubtitleCue> cues) const;

    // ---- Rules ------------------------------------------------------------------------
    // The cue containing `position` (both ends inclusive), else the one
    // closest to it, the earliest on ties; -1 for an empty list.
    static qsizetype findNearestCueIndex(const QList<SubtitleCue>& cues, std::chrono::microseconds position);
    static std::optional<SubtitleCue> findNearestCueForPosition(const QList<SubtitleCue>& cues,
                                                                std::chrono::microseconds position);
    // Hours, minutes, seconds and six decimals: 0:01:05.250000.
    static QString formatDurationText(std::chrono::microseconds duration);

private:
    PreferencesStore& preferences() const;

    Video m_video;
    std::optional<std::chrono::microseconds> m_initialPosition;
    PlayerSessionDependencies m_dependencies;

    QList<SubtitleCue> m_cues;
    std::optional<SubtitleCue> m_currentCue;
    std::chrono::microseconds m_position{0};
    std::optional<std::chrono::microseconds> m_resumePosition;
    std::optional<std::chrono::microseconds> m_lastSavedStart;
    std::optional<QString> m_speechLocale;
    bool m_looping = false;
    bool m_hideText = false;
    bool m_playing = false;
    bool m_fullscreen = false;
    bool m_startSeekDone = false;
    ScreenWakeLock::Hold m_wakeHold;
};

} // namespace parlowen
