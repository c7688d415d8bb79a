#pragma once

// How the video view comes to life: opening the media, the audio track, the
// volume and the saved speed, the start position and the cue list (the
// per-video working copy first, else the remembered subtitle track, embedded
// tracks extracted straight into the working copy). Works on MediaPlayer and
// the segment playback engine only, so it runs without any widget.

#include "domain/subtitle_cue.h"
#include "media/media_player.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace parlowen {

class EmbeddedSubtitleExtractor;
class FFmpegService;
class PreferencesStore;
class SegmentPlaybackEngine;
class SubtitleEditorService;

struct PlayerMediaLoaderDependencies {
    PreferencesStore* preferences = nullptr;              // required
    const SubtitleEditorService* subtitleStore = nullptr; // required: the working copies
    std::shared_ptr<EmbeddedSubtitleExtractor> extractor; // a default one when null
    // Decodes the media's first moments once it is open (a file cut off
    // after its header opens, yet plays nothing); the bundled ffmpeg when null.
    std::shared_ptr<FFmpegService> ffmpeg;
    // How long the start-up waits for the player's first track list.
    std::chrono::milliseconds trackListTimeout{5000};
    // How long opening the media may take before it counts as failed (a
    // file that never answers, such as a stalled network share).
    std::chrono::milliseconds openTimeout{15000};
};

class PlayerMediaLoader : public QObject {
    Q_OBJECT

public:
    // + the video's id: the id of the subtitle track chosen for that video.
    static inline const QString kSubtitleTrackKeyPrefix = QStringLiteral("subtitle_track_for_video_");
    static constexpr double kVolume = 100.0;

    using Dependencies = PlayerMediaLoaderDependencies;

    // The engine is not owned and must outlive the loader.
    explicit PlayerMediaLoader(SegmentPlaybackEngine& engine, Dependencies dependencies, QObject* parent = nullptr);
    ~PlayerMediaLoader() override;

    // The start-up on a freshly created player (not owned): open the video
    // without playing, audio track, subtitles off, volume, saved speed, start
    // position, the engine's subscriptions, the cue list, pause, and the
    // engine is initialised. Steps that may fail on their own are caught and
    // logged; any other failure ends the start-up and reaches the caller,
    // leaving the engine uninitialised.
    QCoro::Task<void> initialize(MediaPlayer* player, std::optional<std::chrono::microseconds> initialPosition);

    // Selects the engine's audio track matching the video's default-flagged
    // (else first) audio track, once the first track list has come (at most
    // trackListTimeout). Never throws.
    QCoro::Task<void> applyPreferredAudioTrack();
    // The speed stored under "playback_speed" when it is a number above 0,
    // else 1.0.
    double loadSavedPlaybackSpeed() const;
    // Loads the cue list and hands it to the engine and the page (an empty
    // list when there is none). Never throws.
    QCoro::Task<void> loadSubtitles();

    std::optional<QString> getSelectedSubtitleTrackId() const;
    // Remembers the track and loads the cues again (the working copy still
    // wins while it holds cues). Never throws.
    QCoro::Task<void> setSelectedSubtitleTrack(QString trackId);

    // The owner learnt a start position: taken (and sought at once once the
    // media is open) while the first seek has not happened.
    void updateInitialPosition(std::optional<std::chrono::microseconds> position);

    // What the player opens: the content URI when set, else the file path.
    QString mediaSource() const;
    // The first track list the player reported since initialize() began.
    const std::optional<QList<MediaTrack>>& firstTrackList() const { return m_firstTrackList; }
    // Why the media could not be opened; empty when it was (or is still opening).
    const QString& openError() const { return m_openError; }
    // The learner's text for a media that cannot be opened.
    static inline const QString kOpenFailedText = QStringLiteral("无法打开这个文件：它可能不是视频，或已损坏。");
    static inline const QString kOpenTimedOutText = QStringLiteral("打开视频超时，文件可能无法读取。");
    static inline const QString kUnplayableText = QStringLiteral("无法播放这个文件：它可能不完整，或已损坏。");

Q_SIGNALS:
    // Opening the media failed or took longer than openTimeout, or it opened
    // but its first moments decode to nothing: the reason for the learner
    // (the start-up still loads the cues).
    void openFailed(const QString& reason);
    // The working copy could not be read and was moved to `path`; the cues
    // come from the video's tracks instead.
    void workingCopySetAside(const QString& path);

private:
    QString subtitleTrackKey() const;
    // Reports openFailed when the open media's first frames do not decode.
    QCoro::Task<void> checkFirstFrames(QString source);
    PreferencesStore& preferences() const;
    // The cue list from the remembered track (steps after the working copy);
    // none when nothing could be read.
    QCoro::Task<std::optional<QList<SubtitleCue>>> loadFromTrack();

    SegmentPlaybackEngine& m_engine;
    Dependencies m_dependencies;
    QPointer<MediaPlayer> m_player;
    std::optional<std::chrono::microseconds> m_initialPosition;
    // The start-up has handed the start position to the engine.
    bool m_startPositionTaken = false;
    std::optional<QList<MediaTrack>> m_firstTrackList;
    QString m_openError;
};

} // namespace parlowen
