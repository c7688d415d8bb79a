/*
 * Plays one stretch of a video's sound per request on a MediaPlayer made on first use. A play
 * request takes a token from m_requests, then runs prepare (openSource, openLocation,
 * waitForReady, setRate) and startSegment (pause, wait, seek, hand the end to the engine, play,
 * arm the stop timer). After each await it re-checks its QPointer and token. Once playing, the
 * player's position, seek, rate and end signals feed m_schedule and onPosition. Whichever end
 * fires first (engine end, schedule, a position past the end, or the stop timer) goes through
 * stopFor, which stops only if that token is still the newest.
 */
#include "playback/audio_snippet_player.h"

#include "core/async/signal_wait.h"
#include "core/async/task.h"
#include "core/errors/app_error.h"
#include "core/errors/uncaught_error.h"
#include "core/logging/log_categories.h"
#include "media/media_player.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QPointer>

#include <cmath>
#include <utility>

namespace parlowen {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

namespace {

// Passed to guarded and spawn, and begins each operation's error log line.
const QString kSource = QStringLiteral("AudioSnippetPlayer");

// Anything without a scheme separator counts as a file path and gets the existence check in
// openLocation, while a content URI goes to the player unchecked.
bool isLocalPath(const QString& location)
{
    return !location.contains(QStringLiteral("://"));
}

} // namespace

AudioSnippetPlayer::AudioSnippetPlayer(PlayerFactory createPlayer, QObject* parent)
    : QObject(parent)
    , m_createPlayer(std::move(createPlayer))
{
    // Single shot: each scheduleStop restarts it with a fresh delay instead of letting an old one
    // run on.
    m_stopTimer.setSingleShot(true);
    connect(&m_stopTimer, &QTimer::timeout, this, [this] {
        guarded(kSource, [this] {
            // The token saved at arming keeps a timer from an older request from stopping a newer
            // one.
            if (isNewest(m_stopTimerToken))
                stopFor(m_stopTimerToken);
        });
    });
    // Routed through guarded with kSource, like every slot of the player connected in
    // ensurePlayer.
    connect(&m_schedule, &SegmentEndSchedule::due, this, [this] { guarded(kSource, [this] { onEndDue(); }); });
}

AudioSnippetPlayer::~AudioSnippetPlayer() = default;

// For example, the tags for playFromBounds give "AudioSnippetPlayer.playFromBounds: primary open
// failed: " and "AudioSnippetPlayer.playFromBounds error: ".
AudioSnippetPlayer::LogLines AudioSnippetPlayer::logLines(const QString& openingTag, const QString& operation)
{
    return {
        openingTag + QStringLiteral(": primary open failed: "),
        openingTag + QStringLiteral(": secondary open failed: "),
        kSource + QLatin1Char('.') + operation + QStringLiteral(" error: "),
    };
}

const AudioSnippetPlayer::LogLines& AudioSnippetPlayer::fromBoundsLines()
{
    // Built once on first call; returning a static lets the coroutines hold the reference across
    // their suspensions.
    static const LogLines lines = logLines(QStringLiteral("AudioSnippetPlayer.playFromBounds"),
                                           QStringLiteral("playFromBounds"));
    return lines;
}

// Its opening lines begin with bare kSource ("AudioSnippetPlayer: primary open failed: "), while
// errors read "AudioSnippetPlayer.playFavorite error: ".
const AudioSnippetPlayer::LogLines& AudioSnippetPlayer::favoriteLines()
{
    // (The opening lines of favorites name no operation.)
    static const LogLines lines = logLines(kSource, QStringLiteral("playFavorite"));
    return lines;
}

std::optional<milliseconds> AudioSnippetPlayer::stopTimerDelay(microseconds from, microseconds end, double rate)
{
    // Both ends are truncated to whole milliseconds before subtracting. Example: from 1,000,400 µs
    // to 2,500,900 µs gives 2500 − 1000 = 1500 ms.
    const qint64 remainingMs = std::chrono::duration_cast<milliseconds>(end).count()
        - std::chrono::duration_cast<milliseconds>(from).count();
    if (remainingMs <= 0)
        return std::nullopt;
    // A zero or negative rate counts as normal speed, the same rule prepare applies to m_rate.
    const double effectiveRate = rate > 0 ? rate : 1.0;
    // 1500 ms at rate 1.5 gives 1000 ms, plus 180 ms slack = 1180 ms. A single remaining
    // millisecond at rate 2 rounds up to 1, never 0.
    const qint64 wait = std::max<qint64>(1, qint64(std::ceil(double(remainingMs) / effectiveRate)));
    return milliseconds(wait) + kStopTimerSlack;
}

// ---- Play requests ------------------------------------------------------------------

QCoro::Task<void> AudioSnippetPlayer::playFromBounds(Video video, microseconds start, microseconds end, double rate)
{
    // The player may be destroyed while this coroutine waits, so members are touched only after
    // self is checked.
    QPointer<AudioSnippetPlayer> self(this);
    // Taken before the first await, so any older request still waiting finds itself stale at its
    // next check.
    const qint64 token = ++m_requests;
    m_lastError.clear();
    const LogLines& lines = fromBoundsLines();
    try {
        auto preparing = prepare(std::move(video), rate, token, lines);
        const bool prepared = co_await std::move(preparing);
        // False means the failure was already reported or a newer request took over; either way
        // this one ends silently.
        if (!prepared || !self)
            co_return;
        m_segmentStart = start;
        m_segmentEnd = end;
        // Example: an end of 2,000,000 µs stops at 2,080,000 µs.
        m_effectiveEnd = end + kEndMargin;
        auto starting = startSegment(token);
        co_await std::move(starting);
    } catch (const std::exception& error) {
        if (self)
            fail(lines, formatErrorText(error));
    }
}

QCoro::Task<void> AudioSnippetPlayer::playResolved(Video video, BoundsSource resolve, double rate)
{
    QPointer<AudioSnippetPlayer> self(this);
    const qint64 token = ++m_requests;
    m_lastError.clear();
    const LogLines& lines = favoriteLines();
    try {
        auto preparing = prepare(std::move(video), rate, token, lines);
        const bool prepared = co_await std::move(preparing);
        if (!prepared || !self)
            co_return;
        // Resolved only after the source is open and the rate set, so the bounds source may read
        // files the opening needs.
        auto resolving = resolve();
        const SnippetBounds bounds = co_await std::move(resolving);
        // The resolve call awaited, so the token is checked again before the bounds are written.
        if (!self || !isNewest(token))
            co_return;
        m_segmentStart = bounds.start;
        m_segmentEnd = bounds.end;
        // The given effective end is taken as is; kEndMargin is not added here.
        m_effectiveEnd = bounds.effectiveEnd;
        auto starting = startSegment(token);
        co_await std::move(starting);
    } catch (const std::exception& error) {
        if (self)
            fail(lines, formatErrorText(error));
    }
}

QCoro::Task<bool> AudioSnippetPlayer::prepare(Video video, double rate, qint64 token, const LogLines& lines)
{
    QPointer<AudioSnippetPlayer> self(this);
    auto opening = openSource(std::move(video), token, lines);
    const bool opened = co_await std::move(opening);
    // An opening another request finished still fails this one if its token is stale.
    if (!opened || !self || !isNewest(token))
        co_return false;
    m_rate = rate > 0 ? rate : 1.0;
    auto setting = m_player->setRate(m_rate);
    co_await std::move(setting);
    // setRate awaited too, so a newer request during it still wins.
    co_return self&& isNewest(token);
}

void AudioSnippetPlayer::fail(const LogLines& lines, const QString& error)
{
    // The error prefix names the operation, so the log tells which kind of request failed.
    qCWarning(lcPlayer).noquote() << lines.error + error;
    m_lastError = error;
    Q_EMIT failed(error);
}

QCoro::Task<bool> AudioSnippetPlayer::startSegment(qint64 token)
{
    QPointer<AudioSnippetPlayer> self(this);
    // Held separately because dispose may reset m_player during any await below.
    QPointer<MediaPlayer> player = m_player.get();
    // An end still set would hold the seek below at the old end.
    releaseEngineEnd();
    // Paused before moving, and awaited before the token is checked.
    auto pausing = player->pause();
    co_await std::move(pausing);
    if (!self || !player || !isNewest(token))
        co_return false;
    // Positions are heard for this token from now on, but m_segmentLive stays false until this
    // request's seek lands (seekCompleted).
    m_positionToken = token;
    m_segmentLive = false;
    // The source may still be opening when this request joined another request's opening that
    // timed out.
    if (m_opening) {
        auto waiting = waitForReady();
        co_await std::move(waiting);
        if (!self || !player || !isNewest(token))
            co_return false;
    }
    // Positions count again once this seek has landed.
    const microseconds start = *m_segmentStart;
    // Told before seeking so the schedule can ignore positions still reported from the old place.
    m_schedule.beginSeek(start);
    auto seeking = player->seek(start);
    // The seek is on its way: the end applies from the segment start on.
    // libmpv then stops the sound at the end itself, where playback really
    // is, however late our timers wake on a busy machine.
    const microseconds end = *endTarget();
    // m_engineEnd keeps whether the player took the end; an empty or inverted segment leaves it to
    // the timers.
    if (m_precise && start < end)
        m_engineEnd = player->setSegmentEnd(start, end, false);
    co_await std::move(seeking);
    if (!self || !player || !isNewest(token))
        co_return false;
    auto playing = player->play();
    co_await std::move(playing);
    if (!self || !isNewest(token))
        co_return false;
    // Ends the snippet should no position report come.
    scheduleStop(token, std::nullopt);
    co_return true;
}

// ---- Opening ----------------------------------------------------------------------------

void AudioSnippetPlayer::ensurePlayer()
{
    // Made once; dispose resets it, so the request after a disposal builds a new player.
    if (m_player)
        return;
    m_player = m_createPlayer();
    MediaPlayer* player = m_player.get();
    // The schedule starts from the new player's own rate, not one left from a disposed player.
    m_schedule.resetRate(player->rate());
    // Wraps each handler in guarded and forwards the signal's arguments; the by-reference capture
    // is used only within that synchronous call.
    auto slot = [this](auto body) { return [this, body](auto... args) { guarded(kSource, [&] { body(args...); }); }; };
    connect(player, &MediaPlayer::playingChanged, this, slot([this](bool playing) {
                m_schedule.setPlaying(playing);
                armPreciseEnd();
            }));
    connect(player, &MediaPlayer::positionChanged, this, slot([this](microseconds position) {
                m_schedule.observePosition(position);
                onPosition(position);
            }));
    connect(player, &MediaPlayer::outputPositionChanged, this, slot([this](microseconds position) {
                m_schedule.observeOutputPosition(position);
                armPreciseEnd();
            }));
    connect(player, &MediaPlayer::seekCompleted, this, slot([this] {
                // The segment goes live only when the landed seek is the one beginSeek recorded
                // and a request listens.
                if (m_schedule.seekLanded() && m_positionToken)
                    m_segmentLive = true;
                armPreciseEnd();
            }));
    connect(player, &MediaPlayer::segmentEndReached, this, slot([this] {
                // Ignored once releaseEngineEnd has taken the end back, so a late engine end
                // cannot stop the next snippet.
                if (m_engineEnd && m_positionToken && isNewest(*m_positionToken))
                    stopFor(*m_positionToken);
            }));
    connect(player, &MediaPlayer::rateChanged, this, slot([this](double rate) {
                m_schedule.setRate(rate);
                armPreciseEnd();
            }));
}

QCoro::Task<bool> AudioSnippetPlayer::openSource(Video video, qint64 token, const LogLines& lines)
{
    QPointer<AudioSnippetPlayer> self(this);
    // The storage key decides whether this is the source already open.
    const QString key = video.storageKey();
    ensurePlayer();

    // Waits up to 6 s (3 × 2000 ms); should the opening still run after that, the check below
    // skips reopening and the result is false.
    if (m_opening && key == m_openedSource) {
        // Another request is opening this very source: wait for it rather
        // than open it twice.
        auto settled = signalOnce(this, &AudioSnippetPlayer::openingSettled, 3 * kReadinessWait);
        co_await std::move(settled);
        if (!self || !isNewest(token))
            co_return false;
    }

    // A source whose opening failed or was cut short is opened again rather
    // than left unplayable.
    if (key != m_openedSource || (!m_ready && !m_opening)) {
        const quint64 opening = ++m_openings;
        m_openedSource = key;
        m_ready = false;
        m_opening = true;
        const QString uri = video.contentUri;
        // The content URI is tried first and the file path is the fallback; with no URI the file
        // path is the only try.
        const QString primary = uri.isEmpty() ? video.filePath : uri;
        QString failure;
        bool opened = false;
        try {
            auto attempt = openLocation(primary);
            co_await std::move(attempt);
            opened = true;
        } catch (const std::exception& error) {
            failure = formatErrorText(error);
            qCWarning(lcPlayer).noquote() << lines.primaryFailed + failure;
        }
        if (!self)
            co_return false;
        // The second try happens only when the first was the URI, a distinct file path exists, and
        // no disposal removed the player.
        if (!opened && !uri.isEmpty() && !video.filePath.isEmpty() && m_player) {
            try {
                auto attempt = openLocation(video.filePath);
                co_await std::move(attempt);
                opened = true;
            } catch (const std::exception& error) {
                failure = formatErrorText(error);
                qCWarning(lcPlayer).noquote() << lines.secondaryFailed + failure;
            }
            if (!self)
                co_return false;
        }
        // Without a media there is nothing to wait for.
        bool ready = false;
        if (opened) {
            auto waiting = waitForReady();
            ready = co_await std::move(waiting);
            if (!self)
                co_return false;
        }
        // A newer opening (another video, or a disposal) owns the state now.
        if (opening == m_openings) {
            m_ready = opened && ready;
            m_opening = false;
            Q_EMIT openingSettled();
        }
        if (!opened) {
            // Only the newest request reports the failure; older ones end silently.
            if (isNewest(token))
                fail(lines, failure);
            co_return false;
        }
    }
    // An already ready source arrives here directly; a joined opening that failed to become ready
    // gives false without a log line.
    co_return m_ready&& m_player&& isNewest(token);
}

QCoro::Task<void> AudioSnippetPlayer::openLocation(QString location)
{
    // The media engine's own words for a missing file are vague ("loading
    // failed"); the learner is told what is wrong.
    if (location.isEmpty() || (isLocalPath(location) && !QFileInfo::exists(location)))
        throw AppError(QStringLiteral("File not found: ") + location);
    QPointer<MediaPlayer> player = m_player.get();
    if (!player)
        throw AppError(QStringLiteral("The snippet player was closed"));
    auto opening = player->open(location);
    co_await std::move(opening);
}

QCoro::Task<bool> AudioSnippetPlayer::waitForReady()
{
    QPointer<AudioSnippetPlayer> self(this);
    QPointer<MediaPlayer> player = m_player.get();
    if (!player)
        co_return false;
    // A duration already known means ready, without the settle delay.
    if (player->duration() > 0us)
        co_return true;
    // The media becomes playable once it reports its length; a media that
    // never does still gets its chance after the wait.
    QDeadlineTimer deadline(kReadinessWait);
    // Each wait is capped at the deadline's remainder (at least 1 ms). The loop ends on a
    // duration, a lost player or the deadline, and the media is still treated as ready afterwards.
    while (player && player->duration() <= 0us && !deadline.hasExpired()) {
        auto arrival = signalOnce(player.data(), &MediaPlayer::durationChanged,
                                  milliseconds(std::max<qint64>(1, deadline.remainingTime())));
        co_await std::move(arrival);
        if (!self)
            co_return false;
    }
    if (!player)
        co_return false;
    auto settling = QCoro::sleepFor(kSettleDelay);
    co_await std::move(settling);
    co_return self&& player;
}

// ---- Stopping -----------------------------------------------------------------------------

QCoro::Task<void> AudioSnippetPlayer::stop(std::optional<qint64> requestToken)
{
    // With a token, only that request if still newest is stopped; without, whatever plays is
    // stopped.
    if (requestToken && !isNewest(*requestToken))
        co_return;
    // Bumping invalidates every play request in flight, including the one being stopped.
    ++m_requests;
    m_stopTimer.stop();
    m_schedule.cancel();
    // Everything of the snippet goes before the pause is awaited, so a
    // request made meanwhile keeps its own.
    m_positionToken.reset();
    m_segmentLive = false;
    clearSegment();
    releaseEngineEnd();
    QPointer<MediaPlayer> player = m_player.get();
    if (!player)
        co_return;
    try {
        auto pausing = player->pause();
        co_await std::move(pausing);
    } catch (const std::exception& error) {
        qCDebug(lcPlayer).noquote() << QStringLiteral("AudioSnippetPlayer: pause failed: ") + formatErrorText(error);
    }
}

void AudioSnippetPlayer::stopFor(qint64 token)
{
    // Signal handlers and timers cannot await, so stop runs as a spawned task bound to the token.
    spawn(kSource, stop(token));
}

void AudioSnippetPlayer::dispose()
{
    // Both counters are bumped: pending requests and any running opening lose the right to write
    // state.
    ++m_requests;
    ++m_openings;
    m_stopTimer.stop();
    m_schedule.cancel();
    m_schedule.setPlaying(false);
    m_positionToken.reset();
    m_segmentLive = false;
    // Cleared without clearSegmentEnd, since the player is destroyed right after.
    m_engineEnd = false;
    // Whoever still waits on the player hears of its end from the event loop.
    m_player.reset();
    m_ready = false;
    m_opening = false;
    m_openedSource.clear();
    clearSegment();
}

void AudioSnippetPlayer::releaseEngineEnd()
{
    // The player is told only when it actually held the end, and the flag is cleared either way.
    if (std::exchange(m_engineEnd, false) && m_player)
        m_player->clearSegmentEnd();
}

void AudioSnippetPlayer::clearSegment()
{
    m_segmentStart.reset();
    m_segmentEnd.reset();
    m_effectiveEnd.reset();
}

std::optional<microseconds> AudioSnippetPlayer::endTarget() const
{
    // Both are set together in the play paths; the plain end serves only when the effective one is
    // missing.
    return m_effectiveEnd ? m_effectiveEnd : m_segmentEnd;
}

// ---- The end of a snippet ---------------------------------------------------------------

void AudioSnippetPlayer::onPosition(microseconds position)
{
    if (!m_positionToken || !isNewest(*m_positionToken))
        return;
    // Positions from before the snippet's seek say nothing about it (the old
    // place may lie past the new end).
    if (!m_segmentLive || m_schedule.seekInFlight() || m_schedule.isLeftOverFromBeforeSeek(position))
        return;
    const std::optional<microseconds> end = endTarget();
    if (!end)
        return;
    const qint64 token = *m_positionToken;
    // Each live position re-times the stop timer from where playback is.
    scheduleStop(token, position);
    // At or past the end, it stops at once instead of waiting for a timer.
    if (position >= *end) {
        stopFor(token);
        return;
    }
    armPreciseEnd();
}

void AudioSnippetPlayer::scheduleStop(qint64 token, std::optional<microseconds> position)
{
    if (!isNewest(token))
        return;
    // Stopped first, so an empty or inverted segment leaves no timer running.
    m_stopTimer.stop();
    const std::optional<microseconds> end = endTarget();
    if (!m_segmentStart || !end || !(*m_segmentStart < *end))
        return;
    // A position before the start, such as one from the old place, counts from the start. Example:
    // 2,050,000 µs toward 2,080,000 µs at rate 1 gives 30 + 180 = 210 ms.
    const microseconds from = position && *position >= *m_segmentStart ? *position : *m_segmentStart;
    const std::optional<milliseconds> delay = stopTimerDelay(from, *end, m_rate);
    // No delay means the end is reached in whole milliseconds, so it stops now.
    if (!delay) {
        stopFor(token);
        return;
    }
    m_stopTimerToken = token;
    m_stopTimer.start(*delay);
}

void AudioSnippetPlayer::armPreciseEnd()
{
    const std::optional<microseconds> end = endTarget();
    // Any missing condition cancels the schedule, so an end armed for an earlier state cannot
    // fire.
    if (!m_precise || !m_positionToken || !isNewest(*m_positionToken) || !m_segmentLive || !end) {
        m_schedule.cancel();
        return;
    }
    m_schedule.arm(*end);
}

void AudioSnippetPlayer::onEndDue()
{
    const std::optional<microseconds> end = endTarget();
    // A paused player is left alone; the next playingChanged re-arms.
    if (!m_precise || !m_positionToken || !isNewest(*m_positionToken) || !m_segmentLive || !end
        || !m_schedule.isPlaying())
        return;
    // With libmpv keeping the end, the clock never ends the snippet before
    // the player has said playback got there: a starved media engine falls
    // behind the clock and would be cut short. Its next position or its own
    // end acts then.
    if (m_engineEnd && m_schedule.reportedPosition() < *end)
        return;
    if (!m_schedule.reached(*end)) {
        // Woken early (the estimate moved): wait for the rest.
        m_schedule.arm(*end);
        return;
    }
    // Noted before the stop is spawned.
    m_schedule.noteEndCommand();
    stopFor(*m_positionToken);
}

} // namespace parlowen
