#include "features/player/application/segment_playback_engine.h"

#include "features/player/application/cue_navigation.h"
#include "core/logging/log_categories.h"
#include "core/async/task.h"
#include "core/errors/app_error.h"
#include "core/errors/uncaught_error.h"
#include "playback/segment_end.h"
#include "features/subtitles/application/subtitle_service.h"
#include "media/media_player.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace parlowen {

using std::chrono::microseconds;
using namespace std::chrono_literals;

namespace {

const QString kSource = QStringLiteral("SegmentPlaybackEngine");

QCoro::Task<void> logFailure(QCoro::Task<void> command, QString what)
{
    try {
        co_await std::move(command);
    } catch (const std::exception& error) {
        qCDebug(lcPlayer).noquote()
            << QStringLiteral("[SegmentPlaybackEngine] %1 failed: %2").arg(what, formatErrorText(error));
    }
}

} // namespace

SegmentPlaybackEngine::SegmentPlaybackEngine(Video video, bool isLooping, SegmentPlaybackCallbacks callbacks,
                                             Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_video(std::move(video))
    , m_callbacks(std::move(callbacks))
    , m_dependencies(std::move(dependencies))
    , m_isLooping(isLooping)
    , m_speed(
          *m_dependencies.preferences, m_dependencies.trackAction, [this] { return m_player.data(); },
          [this] { rebuild(); })
    , m_ends(m_schedule, [this] { return endingSegment(); })
{
    connect(&m_ends, &SegmentEndControl::due, this, [this](microseconds estimate, bool atMediaEnd) {
        guarded(kSource, [&] {
            m_currentPosition = estimate;
            onPositionStream(estimate, atMediaEnd ? EndCause::EndOfMedia : EndCause::Scheduled);
        });
    });
    connect(&m_ends, &SegmentEndControl::engineEndReached, this,
            [this] { guarded(kSource, [this] { onSegmentEndReached(); }); });
    connect(&m_ends, &SegmentEndControl::engineLooping, this,
            [this] { guarded(kSource, [this] { onSegmentLooping(); }); });
    connect(&m_ends, &SegmentEndControl::engineLooped, this, [this] {
        guarded(kSource, [this] {
            if (!m_holding)
                m_seekCheck.stop();
            m_ends.arm();
        });
    });
    m_seekCheck.setSingleShot(true);
    m_seekCheck.setInterval(kHoldCheckDelay);
    connect(&m_seekCheck, &QTimer::timeout, this, [this] { guarded(kSource, [this] { checkSeek(); }); });
}

SegmentPlaybackEngine::~SegmentPlaybackEngine() = default;

// ---- Start-up -----------------------------------------------------------------

void SegmentPlaybackEngine::attachPlayer(MediaPlayer* player)
{
    m_ends.setPlayer(player);
    if (m_player)
        disconnect(m_player, nullptr, this, nullptr);
    m_player = player;
    if (!player)
        return;
    m_schedule.resetRate(player->rate());
    auto slot = [this](auto body) { return [this, body](auto... args) { guarded(kSource, [&] { body(args...); }); }; };
    connect(player, &MediaPlayer::playingChanged, this, slot([this](bool playing) { onPlayingState(playing); }));
    connect(player, &MediaPlayer::durationChanged, this, slot([this](microseconds d) { onDuration(d); }));
    connect(player, &MediaPlayer::positionChanged, this, slot([this](microseconds p) { onPosition(p); }));
    connect(player, &MediaPlayer::outputPositionChanged, this, slot([this](microseconds p) { onOutputPosition(p); }));
    connect(player, &MediaPlayer::endOfFile, this, slot([this] { onEndOfFile(); }));
    connect(player, &MediaPlayer::seekCompleted, this, slot([this] { onSeekCompleted(); }));
    connect(player, &MediaPlayer::rateChanged, this, slot([this](double rate) { onRateChanged(rate); }));
}

void SegmentPlaybackEngine::markInitialized()
{
    m_isInitialized = true;
    rebuild();
}

void SegmentPlaybackEngine::setLoadedCues(QList<SubtitleCue> cues)
{
    m_cues = std::move(cues);
    if (m_callbacks.onSubtitlesLoaded)
        m_callbacks.onSubtitlesLoaded(m_cues);
}

void SegmentPlaybackEngine::reportSubtitlesLoaded(const QList<SubtitleCue>& cues)
{
    if (m_callbacks.onSubtitlesLoaded)
        m_callbacks.onSubtitlesLoaded(cues);
}

void SegmentPlaybackEngine::setPreferredInitialPosition(std::optional<microseconds> position)
{
    m_preferredInitialPosition = position;
}

void SegmentPlaybackEngine::tryApplyInitialSeek()
{
    // One attempt at a time: they would all seek to the same place.
    if (!m_player || m_disposed || m_initialSeekApplied || m_initialSeekRunning || !m_preferredInitialPosition)
        return;
    spawn(kSource, applyInitialSeek(*m_preferredInitialPosition));
}

QCoro::Task<void> SegmentPlaybackEngine::applyInitialSeek(microseconds position)
{
    QPointer<SegmentPlaybackEngine> self(this);
    QPointer<MediaPlayer> player = m_player;
    m_initialSeekRunning = true;
    try {
        m_schedule.beginSeek(position);
        co_await player->seek(position);
        if (player)
            co_await player->pause();
        if (self) {
            m_initialSeekApplied = true;
            // Cues that came while the seek was under way were handed over
            // without a lookup, and the paused player reports no more positions.
            updateCurrentSubtitle(position);
        }
    } catch (const std::exception& error) {
        qCDebug(lcPlayer).noquote() << QStringLiteral("Initial seek failed: ") + formatErrorText(error);
    }
    if (self)
        m_initialSeekRunning = false;
}

// ---- Engine events ----------------------------------------------------------------

void SegmentPlaybackEngine::onPlayingState(bool playing)
{
    if (m_disposed)
        return;
    m_schedule.setPlaying(playing);
    QPointer<SegmentPlaybackEngine> self(this);
    rebuild();
    if (!self)
        return;
    if (m_callbacks.onPlayingChanged) {
        try {
            m_callbacks.onPlayingChanged(playing);
        } catch (...) {}
        if (!self)
            return;
    }
    tryApplyInitialSeek();
}

void SegmentPlaybackEngine::onDuration(microseconds duration)
{
    if (m_disposed)
        return;
    m_duration = duration;
    QPointer<SegmentPlaybackEngine> self(this);
    rebuild();
    if (self)
        tryApplyInitialSeek();
}

void SegmentPlaybackEngine::onPosition(microseconds position)
{
    if (m_disposed)
        return;
    m_currentPosition = position;
    m_schedule.observePosition(position);
    QPointer<SegmentPlaybackEngine> self(this);
    onPositionStream(position);
    if (self)
        tryApplyInitialSeek();
}

void SegmentPlaybackEngine::onOutputPosition(microseconds position)
{
    if (m_disposed)
        return;
    m_schedule.observeOutputPosition(position);
    m_ends.arm();
}

void SegmentPlaybackEngine::onEndOfFile()
{
    if (m_disposed || !hasSegment() || !m_segmentLive)
        return;
    // Playback rests at the end of the media before the segment's end came:
    // a last cue whose tail runs past the end would otherwise never loop or
    // hold.
    onPositionStream(m_currentPosition, EndCause::EndOfMedia);
}

void SegmentPlaybackEngine::onSeekCompleted()
{
    if (m_disposed)
        return;
    if (m_schedule.seekLanded() && std::exchange(m_segmentSeekPending, false))
        m_segmentLive = true;
    m_ends.arm();
}

void SegmentPlaybackEngine::onRateChanged(double rate)
{
    if (m_disposed)
        return;
    m_schedule.setRate(rate);
    m_ends.update();
}

// ---- Where playback is ----------------------------------------------------------

void SegmentPlaybackEngine::onPositionStream(microseconds position, EndCause cause)
{
    QPointer<SegmentPlaybackEngine> self(this);

    // 1. In a segment the cue stays current through its tail.
    microseconds tracking = position;
    if (m_segmentStart && m_segmentEnd && m_currentCue)
        tracking = std::min(position, std::max(*m_segmentEnd - 1ms, *m_segmentStart));

    // 2. The segment's end. With video the reported position runs ahead of
    // what is heard; when the player reports the output's position, that one
    // decides (the schedule acts in time). When the media engine keeps the
    // end, only reported positions stand in for it, never the clock.
    const microseconds reached = m_ends.precise() && !m_ends.engineKeepsEnd() && m_schedule.usesOutputClock()
            && !m_schedule.seekInFlight() && m_schedule.isPlaying()
        ? m_schedule.estimatedPosition()
        : position;
    // When the media engine keeps the end, positions only stand in for it
    // when it fails to report.
    const bool ends = cause != EndCause::None
        || (hasSegment() && !m_ends.turning() && reached >= m_ends.fallbackEnd(m_effectiveEnd.value_or(*m_segmentEnd))
            && !m_schedule.isLeftOverFromBeforeSeek(position));
    if (hasSegment() && m_segmentLive && ends) {
        if (m_playOnce) {
            m_holding = true;
            const microseconds hold = std::max(*m_segmentEnd - kHoldBeforeEnd, 0us);
            m_schedule.noteEndCommand();
            issuePause();
            // The segment (and the media engine's end) goes before the hold
            // seek: mpv would otherwise rest at its end again.
            clearSegment();
            m_playOnce = false;
            m_currentPosition = hold;
            issueHoldSeek(hold);
            m_holdTarget = hold;
            m_seekRetries = 0;
            m_seekCheck.start();
        } else if (loopInForce()) {
            m_ends.seekingBack();
            issueSeek(*m_segmentStart);
            // The end goes back to the media engine behind the seek.
            m_ends.sync();
            // At the end of the media the player rests paused ("keep-open"),
            // and so it does at an end it keeps.
            if (cause == EndCause::EndOfMedia || cause == EndCause::EngineEnd)
                issuePlay();
        } else {
            clearSegment();
        }
        if (!self)
            return;
    }

    // 3. The current cue.
    updateCurrentSubtitle(std::max(tracking, 0us));
    if (!self)
        return;
    // 4. The page hears of every position, as reported.
    if (m_callbacks.onPositionChanged) {
        m_callbacks.onPositionChanged(position);
        if (!self)
            return;
    }
    // 5. Redraw.
    rebuild();
}

void SegmentPlaybackEngine::updateCurrentSubtitle(microseconds position)
{
    const std::optional<SubtitleCue> cue = SubtitleService::getCurrentCue(m_cues, position);
    // Gaps and the tail inside a segment keep the cue.
    if (!cue && m_segmentStart)
        return;
    if (m_holding && m_currentCue)
        return;
    // The same cue (an edited one with the same id is a new cue).
    if (cue.has_value() == m_currentCue.has_value() && (!cue || *cue == *m_currentCue))
        return;
    m_currentCue = cue;
    QPointer<SegmentPlaybackEngine> self(this);
    rebuild();
    if (self && m_callbacks.onSubtitleChanged)
        m_callbacks.onSubtitleChanged(cue);
}

// ---- Segment ends -------------------------------------------------------------------
//
// SegmentEndControl ends the segment on time (the media engine's end, the
// schedule as the fallback); the engine decides what the end does.

std::optional<SegmentEndControl::Segment> SegmentPlaybackEngine::endingSegment() const
{
    if (m_disposed || !m_player || !hasSegment())
        return std::nullopt;
    return SegmentEndControl::Segment{.start = *m_segmentStart,
                                      .end = m_effectiveEnd.value_or(*m_segmentEnd),
                                      .mediaDuration = m_duration,
                                      .playOnce = m_playOnce,
                                      .loop = loopInForce(),
                                      .live = m_segmentLive,
                                      .seekSent = m_segmentSeekSent};
}

void SegmentPlaybackEngine::checkSeek()
{
    if (m_disposed || !m_player)
        return;
    // The media engine's loop never said it got back to the start.
    if (m_ends.abandonTurn())
        return;
    if (m_holding) {
        if (m_schedule.isPlaying())
            return;
        const microseconds off = m_player->position() - m_holdTarget;
        // The hold rests up to a frame before its point, never after it: on
        // a busy machine a seek made as libmpv comes to rest at its own end
        // has been seen to land a few ms past its target.
        if ((off < -kHoldTolerance || off > 1ms) && m_seekRetries < kHoldRetries) {
            ++m_seekRetries;
            qCDebug(lcPlayer).noquote()
                << QStringLiteral(
                       "[SegmentPlaybackEngine] hold seek did not land (at %1 us, hold %2 us); seeking again")
                       .arg(m_player->position().count())
                       .arg(m_holdTarget.count());
            issueHoldSeek(m_holdTarget);
            m_seekCheck.start();
        }
        return;
    }
    if (!hasSegment() || !m_segmentSeekPending)
        return;
    // The seek of a played cue never reported back. When playback is inside
    // the segment anyway it may end there; otherwise ask again, and in the
    // end let positions decide rather than play on for ever.
    const bool inside = m_currentPosition >= *m_segmentStart - kHoldTolerance
        && m_currentPosition < m_effectiveEnd.value_or(*m_segmentEnd);
    if (!inside && m_seekRetries < kHoldRetries) {
        ++m_seekRetries;
        qCDebug(lcPlayer).noquote()
            << QStringLiteral(
                   "[SegmentPlaybackEngine] cue seek did not report back (at %1 us, cue start %2 us); seeking again")
                   .arg(m_currentPosition.count())
                   .arg(m_segmentStart->count());
        issueSeek(*m_segmentStart);
        m_seekCheck.start();
        return;
    }
    m_segmentSeekPending = false;
    m_segmentLive = true;
    if (m_schedule.seekInFlight()) {
        m_schedule.abandonSeek();
        m_schedule.anchor(m_currentPosition);
    }
    m_ends.arm();
}

void SegmentPlaybackEngine::onSegmentEndReached()
{
    if (m_disposed || !hasSegment())
        return;
    // Only playback from the segment's start gets there: the end went to the
    // media engine after the seek.
    m_segmentLive = true;
    m_segmentSeekPending = false;
    onPositionStream(m_currentPosition, EndCause::EngineEnd);
}

void SegmentPlaybackEngine::onSegmentLooping()
{
    m_segmentLive = true;
    m_segmentSeekPending = false;
    // Should the turn never report, the fallback takes over again.
    m_seekRetries = 0;
    m_seekCheck.start();
}

microseconds SegmentPlaybackEngine::computeEffectiveEnd(const SubtitleCue& cue, bool exactBounds) const
{
    if (exactBounds)
        return cue.endTime;
    const qsizetype index = cueIndexById(m_cues, cue.id);
    const bool hasNext = index >= 0 && index + 1 < m_cues.size();
    return segmentEffectiveEnd(cue, hasNext ? &m_cues[index + 1] : nullptr);
}

// ---- Operations -------------------------------------------------------------------

bool SegmentPlaybackEngine::canCommand() const
{
    return m_player && m_isInitialized && !m_disposed;
}

void SegmentPlaybackEngine::clearSegment()
{
    m_segmentStart.reset();
    m_segmentEnd.reset();
    m_effectiveEnd.reset();
    m_loopOverride.reset();
    m_segmentLive = false;
    m_segmentSeekPending = false;
    m_segmentSeekSent = false;
    m_ends.release();
}

QCoro::Task<void> SegmentPlaybackEngine::playCue(SubtitleCue cue, std::optional<bool> loopOverride, bool playOnce,
                                                 PlayCueOptions options)
{
    if (!canCommand())
        co_return;
    QPointer<SegmentPlaybackEngine> self(this);
    QPointer<MediaPlayer> player = m_player;
    const quint64 request = ++m_request;
    m_holding = false;
    clearSegment();
    m_segmentStart = cue.startTime;
    m_segmentEnd = cue.endTime;
    m_effectiveEnd = computeEffectiveEnd(cue, options.exactBounds);
    m_playOnce = playOnce;
    m_loopOverride = loopOverride;
    m_schedule.cancel();
    if (options.speed) {
        m_speed.setSpeed(*options.speed);
        co_await player->setRate(*options.speed);
        if (!self || !player || request != m_request)
            co_return;
    }
    m_schedule.beginSeek(cue.startTime);
    m_segmentSeekPending = true;
    m_seekRetries = 0;
    m_seekCheck.start();
    co_await player->seek(cue.startTime);
    if (!self || !player || request != m_request)
        co_return;
    m_segmentSeekSent = true;
    m_ends.sync();
    co_await player->play();
}

QCoro::Task<void> SegmentPlaybackEngine::seekToTime(microseconds position)
{
    if (!canCommand())
        co_return;
    QPointer<SegmentPlaybackEngine> self(this);
    QPointer<MediaPlayer> player = m_player;
    ++m_request;
    clearSegment();
    m_playOnce = false;
    m_holding = false;
    const bool wasPlaying = m_schedule.isPlaying();
    try {
        m_schedule.beginSeek(position);
        co_await player->seek(position);
    } catch (const std::exception& error) {
        qCDebug(lcPlayer).noquote() << QStringLiteral("Seek failed: ") + formatErrorText(error);
        if (self)
            m_schedule.abandonSeek();
    }
    if (!self)
        co_return;
    m_currentPosition = position;
    updateCurrentSubtitle(position);
    if (!self)
        co_return;
    if (m_callbacks.onPositionChanged) {
        m_callbacks.onPositionChanged(position);
        if (!self)
            co_return;
    }
    rebuild();
    if (self && wasPlaying)
        issuePlay();
}

QCoro::Task<void> SegmentPlaybackEngine::play()
{
    if (!canCommand())
        co_return;
    QPointer<SegmentPlaybackEngine> self(this);
    m_holding = false;
    rebuild();
    if (!self || !m_player)
        co_return;
    co_await m_player->play();
}

QCoro::Task<void> SegmentPlaybackEngine::pause()
{
    if (!canCommand())
        co_return;
    co_await m_player->pause();
}

QCoro::Task<void> SegmentPlaybackEngine::togglePauseResume()
{
    if (!canCommand())
        co_return;
    if (m_schedule.isPlaying())
        co_await pause();
    else
        co_await play();
}

void SegmentPlaybackEngine::setLooping(bool looping)
{
    applySentenceLooping(looping);
}

void SegmentPlaybackEngine::applySentenceLooping(bool looping)
{
    m_isLooping = looping;
    m_holding = false;
    if (looping) {
        const std::optional<SubtitleCue> cue = m_currentCue ? m_currentCue
                                                            : SubtitleService::getCurrentCue(m_cues, m_currentPosition);
        if (cue) {
            // Armed only: the loop acts when playback reaches the end.
            m_segmentStart = cue->startTime;
            m_segmentEnd = cue->endTime;
            m_effectiveEnd = computeEffectiveEnd(*cue, false);
            m_playOnce = false;
            m_loopOverride.reset();
            // No seek: playback is already where the loop acts.
            m_segmentLive = true;
            m_segmentSeekPending = false;
        }
    } else {
        m_loopOverride = false;
        // The running segment ends in a hold.
        if (m_segmentStart)
            m_playOnce = true;
    }
    rebuild();
}

void SegmentPlaybackEngine::updateSubtitles(QList<SubtitleCue> cues)
{
    m_cues = std::move(cues);
    QPointer<SegmentPlaybackEngine> self(this);
    updateCurrentSubtitle(m_currentPosition);
    if (self)
        rebuild();
}

bool SegmentPlaybackEngine::diagnoseAudio() const
{
    qCDebug(lcPlayer).noquote() << audioDiagnosis(m_player);
    return m_player && m_player->soundDeviceMissing();
}

// ---- Jumps ---------------------------------------------------------------------

QCoro::Task<void> SegmentPlaybackEngine::jumpToCueStart(SubtitleCue cue)
{
    if (!canCommand())
        co_return;
    QPointer<SegmentPlaybackEngine> self(this);
    QPointer<MediaPlayer> player = m_player;
    const bool wasPlaying = m_schedule.isPlaying();
    ++m_request;
    m_segmentStart.reset();
    m_segmentEnd.reset();
    m_effectiveEnd.reset();
    m_segmentLive = false;
    m_segmentSeekPending = false;
    m_segmentSeekSent = false;
    m_ends.release();
    m_playOnce = false;
    m_holding = false;
    try {
        m_schedule.beginSeek(cue.startTime);
        co_await player->seek(cue.startTime);
    } catch (const std::exception& error) {
        qCDebug(lcPlayer).noquote() << QStringLiteral("Jump seek failed: ") + formatErrorText(error);
        if (self)
            m_schedule.abandonSeek();
    }
    if (!self)
        co_return;
    m_currentPosition = cue.startTime;
    if (m_callbacks.onPositionChanged) {
        m_callbacks.onPositionChanged(cue.startTime);
        if (!self)
            co_return;
    }
    if (m_callbacks.onSubtitleChanged) {
        m_callbacks.onSubtitleChanged(cue);
        if (!self)
            co_return;
    }
    m_currentCue = cue;
    rebuild();
    if (!self || !player)
        co_return;
    if (wasPlaying)
        co_await player->play();
    else
        co_await player->pause();
}

QCoro::Task<void> SegmentPlaybackEngine::jumpToNextCue()
{
    if (const auto cue = findNextCue())
        co_await jumpToCueStart(*cue);
}

QCoro::Task<void> SegmentPlaybackEngine::jumpToPreviousCue()
{
    if (const auto cue = findPreviousCue())
        co_await jumpToCueStart(*cue);
}

std::optional<SubtitleCue> SegmentPlaybackEngine::findNextCue() const
{
    return nextCueFrom(m_cues, m_currentCue, m_currentPosition);
}

std::optional<SubtitleCue> SegmentPlaybackEngine::findPreviousCue() const
{
    return previousCueFrom(m_cues, m_currentCue, m_currentPosition);
}

// ---- Misc ---------------------------------------------------------------------------

microseconds SegmentPlaybackEngine::effectiveTotalDuration() const
{
    if (m_duration > 0us)
        return m_duration;
    if (m_video.duration > 0us)
        return m_video.duration;
    if (!m_cues.isEmpty())
        return m_cues.last().endTime;
    return 0us;
}

void SegmentPlaybackEngine::dispose()
{
    if (m_disposed)
        return;
    m_ends.dispose();
    m_disposed = true;
    m_seekCheck.stop();
    if (const std::optional<double> speed = m_speed.dispose(); speed && m_player)
        spawn(kSource, logFailure(m_player->setRate(*speed), QStringLiteral("Restoring the speed")));
    if (m_player)
        disconnect(m_player, nullptr, this, nullptr);
}

void SegmentPlaybackEngine::issueSeek(microseconds position)
{
    if (!m_player)
        return;
    m_schedule.beginSeek(position);
    spawn(kSource, logFailure(m_player->seek(position), QStringLiteral("Seek")));
}

void SegmentPlaybackEngine::issueHoldSeek(microseconds position)
{
    if (!m_player)
        return;
    // The picture rests on the frame shown at the hold point, not on the
    // next cue's first frame.
    m_schedule.beginSeek(position);
    spawn(kSource, logFailure(m_player->seekToFrameAt(position), QStringLiteral("Seek")));
}

void SegmentPlaybackEngine::issuePause()
{
    if (m_player)
        spawn(kSource, logFailure(m_player->pause(), QStringLiteral("Pause")));
}

void SegmentPlaybackEngine::issuePlay()
{
    if (m_player)
        spawn(kSource, logFailure(m_player->play(), QStringLiteral("Play")));
}

void SegmentPlaybackEngine::rebuild()
{
    m_ends.update();
    Q_EMIT changed();
}

} // namespace parlowen
