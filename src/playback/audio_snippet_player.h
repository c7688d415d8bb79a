#pragma once

// Plays one short stretch of a video's sound on a media player of its own,
// without video output, so a snippet can play while no player screen exists
// (favorites, the listening-restore page). Created on the first request.
//
// Every request takes a new token; after each wait it re-checks that its
// token is still the newest and ends silently otherwise, so the newest
// request wins. Play requests never throw: a failure ends the request with
// a log line, lastError() and failed().
//
// The media engine keeps the end where it can (MediaPlayer::setSegmentEnd),
// so the sound stops where playback really is. The end is also scheduled
// from the last position and the rate (SegmentEndSchedule, as the sentence
// player does), acting on the clock only for players that cannot keep it;
// a stop timer from the segment's length and the rate ends the snippet
// should positions stop coming.

#include "playback/segment_end_schedule.h"
#include "playback/snippet_playback.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace parlowen {

class MediaPlayer;

// The stretch of a video one snippet plays.
struct SnippetBounds {
    std::chrono::microseconds start{0};
    std::chrono::microseconds end{0};
    // Where playback stops: a little after the end (see segmentEffectiveEnd).
    std::chrono::microseconds effectiveEnd{0};

    bool operator==(const SnippetBounds&) const = default;
};

class AudioSnippetPlayer : public QObject, public SnippetPlayback {
    Q_OBJECT

public:
    // Makes the player on the first request (one without video output).
    using PlayerFactory = std::function<std::unique_ptr<MediaPlayer>()>;

    // A snippet from bounds ends this long after its end.
    static constexpr std::chrono::microseconds kEndMargin{80'000};
    // The stop timer allows this much beyond the snippet's length.
    static constexpr std::chrono::milliseconds kStopTimerSlack{180};
    // An opened media is ready once it reports a duration, waited for at
    // most this long, then given a moment to settle.
    static constexpr std::chrono::milliseconds kReadinessWait{2000};
    static constexpr std::chrono::milliseconds kSettleDelay{50};

    explicit AudioSnippetPlayer(PlayerFactory createPlayer, QObject* parent = nullptr);
    ~AudioSnippetPlayer() override;

    QCoro::Task<void> playFromBounds(Video video, std::chrono::microseconds start, std::chrono::microseconds end,
                                     double rate) override;
    // Finds the stretch once the video's source is open (it may read files
    // first, such as the cues a saved sentence is played from).
    using BoundsSource = std::function<QCoro::Task<SnippetBounds>()>;
    // Plays the stretch `bounds` gives (its log lines name the operation
    // "playFavorite": saved sentences are what it plays).
    QCoro::Task<void> playResolved(Video video, BoundsSource bounds, double rate);
    QCoro::Task<void> stop(std::optional<qint64> requestToken = std::nullopt) override;
    // Releases the player; a later request makes a new one.
    void dispose();

    // The newest request's token (to stop only that one).
    qint64 latestRequest() const { return m_requests; }
    // Why the newest play request did not play; empty when it did.
    QString lastError() const { return m_lastError; }
    // The player, once made (diagnostics and tests).
    MediaPlayer* player() const { return m_player.get(); }
    // The stretch being played.
    std::optional<std::chrono::microseconds> segmentStart() const { return m_segmentStart; }
    std::optional<std::chrono::microseconds> effectiveEnd() const { return m_effectiveEnd; }

    // Ends are normally scheduled from the last position and the rate. Off,
    // snippets end on position events and the stop timer alone (kept for
    // measurements).
    void setPreciseEndTiming(bool precise) { m_precise = precise; }

    // The stop timer's delay for playback from `from` to `end` at `rate`:
    // the remaining whole milliseconds over the rate, rounded up, plus the
    // slack; nothing when the end is already reached.
    static std::optional<std::chrono::milliseconds> stopTimerDelay(std::chrono::microseconds from,
                                                                   std::chrono::microseconds end, double rate);

Q_SIGNALS:
    // A play request failed; the text says why (a missing file, a media the
    // player cannot open).
    void failed(const QString& message);
    // An opening of a source finished, ready or not.
    void openingSettled();

private:
    // The log lines of one play operation.
    struct LogLines {
        QString primaryFailed;
        QString secondaryFailed;
        QString error;
    };
    static LogLines logLines(const QString& openingTag, const QString& operation);
    static const LogLines& fromBoundsLines();
    static const LogLines& favoriteLines();

    bool isNewest(qint64 token) const { return token == m_requests; }
    // Throws when the player cannot be made (no libmpv).
    void ensurePlayer();
    // Opens the video's source and sets the rate; false when the request
    // ends there. Failures of the player reach the caller.
    QCoro::Task<bool> prepare(Video video, double rate, qint64 token, const LogLines& lines);
    QCoro::Task<bool> openSource(Video video, qint64 token, const LogLines& lines);
    QCoro::Task<void> openLocation(QString location);
    QCoro::Task<bool> waitForReady();
    // Pauses, listens to positions for the token, seeks to the segment start
    // and plays; false when a newer request took over.
    QCoro::Task<bool> startSegment(qint64 token);
    void fail(const LogLines& lines, const QString& error);

    void onPosition(std::chrono::microseconds position);
    void scheduleStop(qint64 token, std::optional<std::chrono::microseconds> position);
    void armPreciseEnd();
    void onEndDue();
    void stopFor(qint64 token);
    std::optional<std::chrono::microseconds> endTarget() const;
    void clearSegment();
    // Takes the end back from the media engine (before a seek elsewhere).
    void releaseEngineEnd();

    PlayerFactory m_createPlayer;
    std::unique_ptr<MediaPlayer> m_player;
    // The request whose positions the listener serves (none: not listening).
    std::optional<qint64> m_positionToken;
    // Its seek has landed: positions tell where the snippet is.
    bool m_segmentLive = false;
    QTimer m_stopTimer;
    qint64 m_stopTimerToken = 0;
    SegmentEndSchedule m_schedule;
    bool m_precise = true;
    // The media engine keeps the segment's end (MediaPlayer::setSegmentEnd).
    bool m_engineEnd = false;

    std::optional<std::chrono::microseconds> m_segmentStart;
    std::optional<std::chrono::microseconds> m_segmentEnd;
    std::optional<std::chrono::microseconds> m_effectiveEnd;
    bool m_ready = false;
    QString m_openedSource;
    double m_rate = 1.0;
    bool m_opening = false;
    // Bumped by each opening: only the newest writes whether the source is ready.
    quint64 m_openings = 0;
    qint64 m_requests = 0;
    QString m_lastError;
};

} // namespace parlowen
