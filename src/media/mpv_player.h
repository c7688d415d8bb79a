#pragma once

// The libmpv player behind every screen that plays media.

#include "media/media_player.h"
#include "media/mpv_segment_end.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

struct mpv_handle;
struct mpv_event;
struct mpv_node;

namespace parlowen {

class MpvRenderContext;

struct MpvPlayerConfig {
    // Without it the player decodes audio but gives it to no device
    // ("ao" "null"): duration probes and tests.
    bool audioOutput = true;
    // Decode video without a view ("vid" "auto", "vo" "null"): probes of
    // files without audio, and tests. A video view turns decoding on itself.
    bool decodeVideo = false;
    // Further options, applied last (measurements tune the null output).
    QList<std::pair<QByteArray, QByteArray>> extraOptions = {};
};

// One mpv instance driven from the thread that created it. libmpv reports on
// its own threads; its wakeup callback only queues a drain of the event
// queue onto this object's thread, so every signal and every command
// completion arrives here, in order.
//
// The player is created without video ("vid" "no", "vo" "null"); a video
// view (MpvRenderContext) turns decoding and output on. It starts paused,
// keeps the file open at its end and seeks precisely.
class MpvPlayer final : public MediaPlayer {
    Q_OBJECT

public:
    using Option = std::pair<QByteArray, QByteArray>;

    // The option set every player gets, in the order it is applied, after
    // "vid" "no". Options this libmpv does not know are skipped.
    static const QList<Option>& standardOptions();
    // mpv log messages at this level and above reach the application log.
    static constexpr const char* kLogLevel = "error";

    // Loads libmpv when needed. Throws AppError when the library is missing
    // or mpv refuses to start (the locale must be "C" for numbers).
    explicit MpvPlayer(MpvPlayerConfig config = {}, QObject* parent = nullptr);
    ~MpvPlayer() override;

    QCoro::Task<void> open(QString source) override;
    QCoro::Task<void> play() override;
    QCoro::Task<void> pause() override;
    QCoro::Task<void> seek(std::chrono::microseconds position) override;
    QCoro::Task<void> seekToFrameAt(std::chrono::microseconds position) override;
    QCoro::Task<void> setRate(double rate) override;
    QCoro::Task<void> setVolume(double volume) override;
    QCoro::Task<void> setAudioTrack(QString id) override;
    QCoro::Task<void> setSubtitleTrack(QString id) override;
    // Stops playback and unloads the media.
    QCoro::Task<void> stop();

    bool isPlaying() const override { return m_playing; }
    std::chrono::microseconds position() const override { return m_position; }
    std::chrono::microseconds duration() const override { return m_duration; }
    double rate() const override { return m_rate; }
    QList<MediaTrack> trackList() const override { return m_tracks; }
    // Read from the engine at the call ("aid", "volume", "mute",
    // "current-ao", "audio-device").
    MediaAudioState audioState() const override;
    bool soundDeviceMissing() const override { return m_soundDeviceMissing; }
    bool setSegmentEnd(std::chrono::microseconds start, std::chrono::microseconds end, bool loop) override;
    void clearSegmentEnd() override;
    bool isVideoOutputEnabled() const { return m_videoOutput; }

    // When this player is destroyed, libmpv shuts down on a thread of its
    // own instead of blocking this one: for an engine that may be stuck
    // (a probe that ran out of time on a source that never answers).
    void setShutdownInBackground(bool inBackground) { m_shutdownInBackground = inBackground; }

    // Synchronous reads of the engine's present values, for diagnostics and
    // measurements; none when the property is unavailable.
    std::optional<double> readDoubleProperty(const char* name) const;
    QString readStringProperty(const char* name) const;
    // Where the audio output is at this instant ("audio-pts"); unlike
    // position() it does not wait for the next position report.
    std::optional<std::chrono::microseconds> audioOutputPosition() const;

Q_SIGNALS:
    // The media of an open() could not be loaded; the text is mpv's reason.
    void loadFailed(const QString& reason);
    // Emitted first thing in the destructor while the engine still runs: a
    // video view frees its render context here (libmpv requires that order).
    void closing();

private:
    friend class MpvRenderContext;

    struct Pending {
        bool done = false;
        int error = 0;
        qint64 playlistEntryId = -1;
        QString reason; // why it failed, when mpv says more than the error code
        QString what;   // the command, for failures nobody waits for
        std::coroutine_handle<> waiter;
    };
    class Reply;

    mpv_handle* handle() const { return m_handle; }
    static void wakeup(void* self);
    void drainEvents();
    // Returns false when the player was deleted while handling the event.
    bool handleEvent(const mpv_event& event);
    void handlePropertyChange(const mpv_event& event);
    void finishOpen(qint64 entryId, int error, const QString& reason);
    void complete(const std::shared_ptr<Pending>& pending, int error);

    Reply command(QList<QByteArray> arguments);
    Reply setProperty(const char* name, const QByteArray& value);
    QCoro::Task<void> runCommand(QList<QByteArray> arguments, QString what);
    QCoro::Task<void> runSetProperty(const char* name, QByteArray value, QString what);

    void fireAndForget(const char* name, const QByteArray& value);
    void setVideoOutput(bool enabled);
    void updatePlaying();
    bool jumpsToTheEnd(std::chrono::microseconds position) const;
    void signalEndIfResting();
    void onAudioOutput(const QString& output);

    mpv_handle* m_handle = nullptr;
    std::atomic_bool m_drainQueued{false};
    quint64 m_nextReplyId = 1;
    QHash<quint64, std::shared_ptr<Pending>> m_pending;
    // open() calls by playlist entry, completed by file-loaded or end-file.
    QHash<qint64, std::shared_ptr<Pending>> m_opening;
    qint64 m_currentEntryId = -1;

    bool m_draining = false;
    bool m_loaded = false;
    bool m_playing = false;
    bool m_paused = true;
    bool m_eofReached = false;
    bool m_endSignalled = false;
    std::optional<std::chrono::microseconds> m_heldPosition;
    QElapsedTimer m_clock;
    // The last position reported while playback runs (none after a seek) and
    // when it came, on m_clock.
    std::optional<std::chrono::microseconds> m_advancingFrom;
    qint64 m_positionNs = 0;
    std::chrono::microseconds m_position{0};
    std::chrono::microseconds m_duration{0};
    double m_rate = 1.0;
    // Counts seeks, so a seek's follow-up can tell it has been overtaken.
    quint64 m_seekSerial = 0;
    QList<MediaTrack> m_tracks;
    bool m_videoOutput = false;
    // A sound output was asked for (not "null"), and mpv fell back to the
    // null one since none could be opened.
    bool m_soundWanted = false;
    bool m_soundDeviceMissing = false;

    // The segment end mpv keeps (created with the engine).
    std::unique_ptr<MpvSegmentEnd> m_segmentEnd;
    bool m_shutdownInBackground = false;
};

} // namespace parlowen
