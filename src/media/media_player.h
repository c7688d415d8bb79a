#pragma once

// What the player screens need of a media player. MpvPlayer is the real one;
// tests script their own.

#include <QCoroTask>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

namespace parlowen {

struct MediaTrack {
    enum class Type { Video, Audio, Subtitle };

    Type type = Type::Audio;
    QString id; // the engine's number of the track within its type, as text
    QString title;
    QString language;
    QString codec;
    bool selected = false;
    bool isDefault = false;
    bool external = false;

    bool operator==(const MediaTrack&) const = default;
};

// What the player does with sound at this moment, for diagnostics.
struct MediaAudioState {
    QString trackId;              // the audio track playing; "no": none; empty: unknown
    std::optional<double> volume; // 0 to 100
    std::optional<bool> muted;
    QString output; // the sound output in use ("pulse", "null"); empty: none yet
    QString device; // the output device asked for ("auto")
};

// All signals and command completions arrive on the player's thread, in the
// order the engine produced them. Commands fail with AppError.
class MediaPlayer : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~MediaPlayer() override = default;

    // Opens a file or address in place of the current one without starting
    // playback. Completes when the media is loaded; fails when it cannot be.
    virtual QCoro::Task<void> open(QString source) = 0;
    virtual QCoro::Task<void> play() = 0;
    virtual QCoro::Task<void> pause() = 0;
    // A precise seek to an absolute position.
    virtual QCoro::Task<void> seek(std::chrono::microseconds position) = 0;
    // A precise seek that leaves the picture on the frame playback shows at
    // `position`: the last frame starting at or before it. (An exact seek
    // shows the first frame from about its target on, which for a target
    // inside a frame is the next one.) Playback may rest up to a frame before
    // `position`. Players without pictures just seek.
    virtual QCoro::Task<void> seekToFrameAt(std::chrono::microseconds position);
    // The speeds every player takes (libmpv's own bounds); another fails.
    static constexpr double kMinRate = 0.01;
    static constexpr double kMaxRate = 100.0;
    static bool acceptsRate(double rate) { return rate >= kMinRate && rate <= kMaxRate; }
    virtual QCoro::Task<void> setRate(double rate) = 0;
    // 0 to 100.
    virtual QCoro::Task<void> setVolume(double volume) = 0;
    // A track id of trackList(), or "no" to switch that kind off.
    virtual QCoro::Task<void> setAudioTrack(QString id) = 0;
    virtual QCoro::Task<void> setSubtitleTrack(QString id) = 0;

    // The last reported values.
    virtual bool isPlaying() const = 0;
    virtual std::chrono::microseconds position() const = 0;
    virtual std::chrono::microseconds duration() const = 0;
    virtual double rate() const = 0;
    virtual QList<MediaTrack> trackList() const = 0;
    // The sound as the player has it now. Players that cannot read more
    // give the selected audio track of trackList() only.
    virtual MediaAudioState audioState() const;
    // No sound device could be opened: playback runs on a silent output
    // instead, so positions, cue ends and loops still work (noSoundDevice).
    virtual bool soundDeviceMissing() const { return false; }

    // ---- Segment ends kept by the media engine itself -------------------------
    // Playback of the current file ends at `end` without waiting for its
    // owner: with `loop` it goes back to `start` each time it gets there
    // (segmentLooping, then segmentLooped), else it comes to rest at `end`
    // (segmentEndReached). The engine cuts the sound there itself, so the end
    // does not depend on a timer of ours waking in time. Set it once
    // playback is headed into the segment (after the seek to its start was
    // sent); it lasts until cleared or another file opens. False when the
    // player cannot do this (the default): its owner ends segments itself.
    virtual bool setSegmentEnd(std::chrono::microseconds start, std::chrono::microseconds end, bool loop);
    // Playback runs past any segment end again (also before a seek away).
    virtual void clearSegmentEnd();

Q_SIGNALS:
    void playingChanged(bool playing);
    void positionChanged(std::chrono::microseconds position);
    // Where the sound (and the picture) really are, when the player knows
    // better than position(): mpv reports as position the frame it has just
    // queued for display, one or two frames ahead of the one on screen.
    // Reported while audio plays, about as often as the position.
    void outputPositionChanged(std::chrono::microseconds position);
    void durationChanged(std::chrono::microseconds duration);
    // soundDeviceMissing() became true; once per player.
    void noSoundDevice();
    void rateChanged(double rate);
    void trackListChanged(const QList<parlowen::MediaTrack>& tracks);
    void fileLoaded();
    // Playback came to rest at the end of the media (the file stays open).
    void endOfFile();
    // Playback runs again after a seek, i.e. positions advance from the target.
    void seekCompleted();
    // The segment end of setSegmentEnd: playback came to rest there (the
    // file stays open, the end stays set)...
    void segmentEndReached();
    // ...or, looping, the engine began going back to the start (sound of
    // the segment's last moments may still be playing)...
    void segmentLooping();
    // ...and playback now runs from the start again.
    void segmentLooped();
};

// One log line on the player's sound (track, volume, mute, output, device,
// state), what a learner is told to look for when nothing is heard;
// "Audio Diagnosis: Player is null" without a player.
QString audioDiagnosis(const MediaPlayer* player);

} // namespace parlowen

Q_DECLARE_METATYPE(parlowen::MediaTrack)
