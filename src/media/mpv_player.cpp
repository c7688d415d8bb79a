#include "media/mpv_player.h"

#include "core/async/signal_wait.h"
#include "core/errors/app_error.h"
#include "core/logging/log_categories.h"
#include "media/mpv_library.h"
#include "media/mpv_track_list.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QDebug>
#include <QPointer>
#include <QSet>

#include <QCoroSignal>

#include <algorithm>
#include <cmath>
#include <thread>

namespace parlowen {

using std::chrono::microseconds;

namespace {

const MpvApi& api()
{
    return MpvLibrary::ensureLoaded();
}

enum Observed : quint64 {
    kTimePos = 1,
    kDuration,
    kPause,
    kEofReached,
    kTrackList,
    kSpeed,
    kAudioPts,
    kCurrentAo,
};

microseconds fromSeconds(double seconds)
{
    return microseconds(std::llround(seconds * 1e6));
}

QByteArray secondsText(microseconds value)
{
    return QByteArray::number(double(value.count()) / 1e6, 'f', 6);
}

QString errorText(int error)
{
    return QString::fromUtf8(api().error_string(error));
}

// The sound outputs libmpv tries on this system, in its own order, SDL's left
// out; a name this libmpv lacks would be logged as an error on every start.
#if defined(Q_OS_WIN)
constexpr const char* kSoundOutputs = "wasapi";
#elif defined(Q_OS_MACOS)
constexpr const char* kSoundOutputs = "coreaudio";
#else
constexpr const char* kSoundOutputs = "pipewire,pulse,alsa,jack";
#endif

} // namespace

// Awaits the reply to one asynchronous request.
class MpvPlayer::Reply {
public:
    explicit Reply(std::shared_ptr<Pending> pending)
        : m_pending(std::move(pending))
    {}
    bool await_ready() const noexcept { return m_pending->done; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { m_pending->waiter = waiter; }
    std::shared_ptr<Pending> await_resume() noexcept { return m_pending; }

private:
    std::shared_ptr<Pending> m_pending;
};

const QList<MpvPlayer::Option>& MpvPlayer::standardOptions()
{
    static const QList<Option> options{
        {"idle", "yes"},
        {"pause", "yes"},
        {"keep-open", "yes"},
        {"audio-display", "no"},
        {"network-timeout", "5"},
        {"scale", "bilinear"},
        {"dscale", "bilinear"},
        {"dither", "no"},
        {"cache", "yes"},
        {"cache-on-disk", "yes"},
        {"hr-seek", "yes"},
        {"hr-seek-framedrop", "no"},
        {"correct-downscaling", "no"},
        {"linear-downscaling", "no"},
        {"sigmoid-upscaling", "no"},
        {"hdr-compute-peak", "no"},
        {"subs-fallback", "yes"},
        {"subs-with-matching-audio", "yes"},
        {"osc", "no"},
        {"osd-level", "0"},
        {"demuxer-max-bytes", "67108864"},
        {"demuxer-max-back-bytes", "67108864"},
        {"vo", "null"},
        // libmpv's own order of outputs, without SDL's: with no device of its
        // own SDL may open ALSA's null device (AUDIODEV=null), whose threads
        // spin and never let libmpv shut down, so closing hung.
        {"ao", kSoundOutputs},
        // Without a sound device that opens, mpv would fail a file of sound
        // alone and drop the sound of a video; on the null output both play
        // on time, silent ("current-ao" tells).
        {"audio-fallback-to-null", "yes"},
        {"sub-ass", "no"},
        {"sub-visibility", "no"},
        {"secondary-sub-visibility", "no"},
    };
    return options;
}

MpvPlayer::MpvPlayer(MpvPlayerConfig config, QObject* parent)
    : MediaPlayer(parent)
{
    m_clock.start();
    const MpvApi& mpv = api();
    m_handle = mpv.create();
    if (!m_handle)
        throw AppError(QStringLiteral("The media engine could not be created."));

    auto fail = [&](const QString& message) {
        mpv.terminate_destroy(m_handle);
        m_handle = nullptr;
        throw AppError(message);
    };
    auto apply = [&](const QByteArray& name, const QByteArray& value) {
        const int error = mpv.set_option_string(m_handle, name.constData(), value.constData());
        if (error == MPV_ERROR_OPTION_NOT_FOUND) {
            // Newer option names (for example "subs-fallback") are absent from
            // older libmpv releases; the rest of the set still applies.
            static QSet<QByteArray> reported;
            if (!reported.contains(name)) {
                reported.insert(name);
                qCDebug(lcMedia).noquote() << "[MpvPlayer] option not supported by this libmpv:" << name;
            }
            return;
        }
        if (error < 0)
            fail(QStringLiteral("The media engine refused the option %1=%2: %3")
                     .arg(QString::fromLatin1(name), QString::fromLatin1(value), errorText(error)));
    };

    apply("vid", "no");
    for (const auto& [name, value] : standardOptions())
        apply(name, value);
    if (!config.audioOutput)
        apply("ao", "null");
    if (config.decodeVideo)
        apply("vid", "auto");
    for (const auto& [name, value] : std::as_const(config.extraOptions))
        apply(name, value);
    // libmpv 0.35 has no default folder for "cache-on-disk" and complains on
    // every open without one; later releases use the user's cache folder.
    const QString cacheDir = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cacheDir.isEmpty() && QDir().mkpath(cacheDir + QStringLiteral("/mpv")))
        apply("cache-dir", QFile::encodeName(cacheDir + QStringLiteral("/mpv")));

    const int initError = mpv.initialize(m_handle);
    if (initError < 0)
        fail(QStringLiteral("The media engine could not start: %1").arg(errorText(initError)));

    mpv.request_log_messages(m_handle, kLogLevel);
    mpv.observe_property(m_handle, kTimePos, "time-pos", MPV_FORMAT_DOUBLE);
    mpv.observe_property(m_handle, kDuration, "duration", MPV_FORMAT_DOUBLE);
    mpv.observe_property(m_handle, kPause, "pause", MPV_FORMAT_FLAG);
    mpv.observe_property(m_handle, kEofReached, "eof-reached", MPV_FORMAT_FLAG);
    mpv.observe_property(m_handle, kTrackList, "track-list", MPV_FORMAT_NODE);
    mpv.observe_property(m_handle, kSpeed, "speed", MPV_FORMAT_DOUBLE);
    mpv.observe_property(m_handle, kAudioPts, "audio-pts", MPV_FORMAT_DOUBLE);
    mpv.observe_property(m_handle, kCurrentAo, "current-ao", MPV_FORMAT_STRING);
    m_soundWanted = readStringProperty("ao") != QLatin1String("null");
    mpv.set_wakeup_callback(m_handle, &MpvPlayer::wakeup, this);
    // 0.35 has "ab-loop-count"; older releases loop without end anyway.
    m_segmentEnd = std::make_unique<MpvSegmentEnd>(
        [this](const char* name, const QByteArray& value) { fireAndForget(name, value); },
        !readStringProperty("ab-loop-count").isEmpty());
}

MpvPlayer::~MpvPlayer()
{
    if (!m_handle)
        return;
    Q_EMIT closing();
    const MpvApi& mpv = api();
    // No wakeup runs after this returns, so none can reach a deleted object.
    mpv.set_wakeup_callback(m_handle, nullptr, nullptr);
    if (m_shutdownInBackground) {
        std::thread([handle = m_handle, destroy = mpv.terminate_destroy] { destroy(handle); }).detach();
    } else {
        mpv.terminate_destroy(m_handle);
    }
    m_handle = nullptr;

    // Whoever still waits gets a failure, later and from the event loop, so
    // no coroutine runs inside this destructor.
    QList<std::shared_ptr<Pending>> waiting = m_pending.values();
    waiting += m_opening.values();
    m_pending.clear();
    m_opening.clear();
    for (const auto& pending : std::as_const(waiting)) {
        if (pending->done)
            continue;
        pending->done = true;
        pending->error = MPV_ERROR_UNINITIALIZED;
        pending->reason = QStringLiteral("the player was closed");
        if (const auto waiter = std::exchange(pending->waiter, {}))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
}

void MpvPlayer::wakeup(void* self)
{
    // Called on one of mpv's threads.
    auto* player = static_cast<MpvPlayer*>(self);
    if (!player->m_drainQueued.exchange(true))
        QMetaObject::invokeMethod(player, &MpvPlayer::drainEvents, Qt::QueuedConnection);
}

void MpvPlayer::drainEvents()
{
    m_drainQueued = false;
    if (m_draining) {
        // A slot ran a nested event loop; the outer drain still holds an
        // event, so finish it first and come back.
        if (!m_drainQueued.exchange(true))
            QMetaObject::invokeMethod(this, &MpvPlayer::drainEvents, Qt::QueuedConnection);
        return;
    }
    QPointer<MpvPlayer> self(this);
    m_draining = true;
    while (m_handle) {
        const mpv_event* event = api().wait_event(m_handle, 0);
        if (!event || event->event_id == MPV_EVENT_NONE)
            break;
        if (!handleEvent(*event) || !self)
            return;
    }
    m_draining = false;
}

bool MpvPlayer::handleEvent(const mpv_event& event)
{
    QPointer<MpvPlayer> self(this);
    switch (event.event_id) {
    case MPV_EVENT_COMMAND_REPLY:
    case MPV_EVENT_SET_PROPERTY_REPLY: {
        const auto pending = m_pending.take(event.reply_userdata);
        if (!pending)
            break;
        if (event.event_id == MPV_EVENT_COMMAND_REPLY && event.error >= 0) {
            const auto* reply = static_cast<const mpv_event_command*>(event.data);
            pending->playlistEntryId = nodeInt(reply->result, "playlist_entry_id", -1);
        }
        complete(pending, event.error);
        break;
    }
    case MPV_EVENT_PROPERTY_CHANGE:
        handlePropertyChange(event);
        break;
    case MPV_EVENT_START_FILE:
        m_currentEntryId = static_cast<const mpv_event_start_file*>(event.data)->playlist_entry_id;
        break;
    case MPV_EVENT_FILE_LOADED:
        m_loaded = true;
        finishOpen(m_currentEntryId, 0, {});
        if (!self)
            return false;
        updatePlaying();
        if (!self)
            return false;
        Q_EMIT fileLoaded();
        break;
    case MPV_EVENT_END_FILE: {
        const auto* end = static_cast<const mpv_event_end_file*>(event.data);
        const qint64 entryId = end->playlist_entry_id;
        const bool failed = end->reason == MPV_END_FILE_REASON_ERROR;
        const QString reason = failed ? errorText(end->error) : QStringLiteral("stopped before it was loaded");
        const bool reachedEnd = end->reason == MPV_END_FILE_REASON_EOF;
        if (entryId == m_currentEntryId)
            m_loaded = false;
        finishOpen(entryId, failed ? end->error : MPV_ERROR_GENERIC, reason);
        if (!self)
            return false;
        updatePlaying();
        if (!self)
            return false;
        if (failed)
            Q_EMIT loadFailed(reason);
        else if (reachedEnd)
            Q_EMIT endOfFile();
        break;
    }
    case MPV_EVENT_SEEK:
        // Positions may jump now; a held end position is void.
        m_heldPosition.reset();
        m_advancingFrom.reset();
        if (m_segmentEnd->loopTurnBegins())
            Q_EMIT segmentLooping();
        break;
    case MPV_EVENT_PLAYBACK_RESTART:
        m_segmentEnd->loopTurnRestarts();
        Q_EMIT seekCompleted();
        break;
    case MPV_EVENT_LOG_MESSAGE: {
        const auto* message = static_cast<const mpv_event_log_message*>(event.data);
        qCWarning(lcMedia).noquote() << QStringLiteral("[mpv] %1: %2")
                                            .arg(QString::fromUtf8(message->prefix),
                                                 QString::fromUtf8(message->text).trimmed());
        break;
    }
    default:
        break;
    }
    return !self.isNull();
}

void MpvPlayer::handlePropertyChange(const mpv_event& event)
{
    const auto* property = static_cast<const mpv_event_property*>(event.data);
    switch (event.reply_userdata) {
    case kTimePos: {
        if (property->format != MPV_FORMAT_DOUBLE)
            return;
        bool turnEnded = false;
        const std::optional<microseconds> heard = m_segmentEnd->throughLoopTurn(
            fromSeconds(*static_cast<const double*>(property->data)), &turnEnded);
        if (!heard)
            return;
        const microseconds position = *heard;
        // mpv moves time-pos to the end of the media as soon as the last
        // audio has been handed to the output, while the output still plays
        // its buffer (up to a few hundred ms), and sets eof-reached with it.
        // Such a position is held back until playback really comes to rest
        // at the end.
        if (!m_paused && (m_eofReached || jumpsToTheEnd(position))) {
            m_heldPosition = position;
            return;
        }
        m_heldPosition.reset();
        m_position = position;
        m_advancingFrom = position;
        m_positionNs = m_clock.nsecsElapsed();
        QPointer<MpvPlayer> self(this);
        Q_EMIT positionChanged(position);
        if (turnEnded && self)
            Q_EMIT segmentLooped();
        return;
    }
    case kDuration: {
        const microseconds duration = property->format == MPV_FORMAT_DOUBLE
            ? fromSeconds(*static_cast<const double*>(property->data))
            : microseconds(0);
        if (duration == m_duration)
            return;
        m_duration = duration;
        Q_EMIT durationChanged(duration);
        return;
    }
    case kPause: {
        if (property->format != MPV_FORMAT_FLAG)
            return;
        m_paused = *static_cast<const int*>(property->data) != 0;
        if (!m_paused)
            m_positionNs = m_clock.nsecsElapsed(); // playback advances from here
        QPointer<MpvPlayer> self(this);
        updatePlaying();
        if (self)
            signalEndIfResting();
        return;
    }
    case kEofReached: {
        const bool reached = property->format == MPV_FORMAT_FLAG && *static_cast<const int*>(property->data);
        if (reached == m_eofReached)
            return;
        m_eofReached = reached;
        if (!reached) {
            m_endSignalled = false;
            m_heldPosition.reset();
            return;
        }
        signalEndIfResting();
        return;
    }
    case kTrackList: {
        if (property->format != MPV_FORMAT_NODE)
            return;
        QList<MediaTrack> tracks = parseTrackList(*static_cast<const mpv_node*>(property->data));
        if (tracks == m_tracks)
            return;
        m_tracks = std::move(tracks);
        Q_EMIT trackListChanged(m_tracks);
        return;
    }
    case kAudioPts: {
        // Unavailable without audio, and at the end of the file.
        if (property->format != MPV_FORMAT_DOUBLE || m_paused)
            return;
        bool turnEnded = false;
        const std::optional<microseconds> heard = m_segmentEnd->throughLoopTurn(
            fromSeconds(*static_cast<const double*>(property->data)), &turnEnded);
        if (!heard)
            return;
        QPointer<MpvPlayer> self(this);
        Q_EMIT outputPositionChanged(*heard);
        if (turnEnded && self)
            Q_EMIT segmentLooped();
        return;
    }
    case kCurrentAo:
        if (property->format == MPV_FORMAT_STRING)
            onAudioOutput(QString::fromUtf8(*static_cast<const char* const*>(property->data)));
        return;
    case kSpeed: {
        if (property->format != MPV_FORMAT_DOUBLE)
            return;
        m_rate = *static_cast<const double*>(property->data);
        Q_EMIT rateChanged(m_rate);
        return;
    }
    default:
        return;
    }
}

bool MpvPlayer::jumpsToTheEnd(microseconds position) const
{
    // A segment end of mpv's own is an end of the media like the real one.
    microseconds end = m_duration;
    if (const auto once = m_segmentEnd->onceEnd(); once && (end <= microseconds(0) || *once < end))
        end = *once;
    if (!m_advancingFrom || end <= microseconds(0) || position < end - std::chrono::milliseconds(50))
        return false;
    // Where playback can be by now, from the last position and the speed.
    const double elapsedUs = double(m_clock.nsecsElapsed() - m_positionNs) / 1000.0;
    const microseconds reachable = *m_advancingFrom + microseconds(std::llround(elapsedUs * m_rate));
    return position - reachable > std::chrono::milliseconds(40);
}

void MpvPlayer::onAudioOutput(const QString& output)
{
    // "null" where a real output was asked for: no device could be opened.
    if (!m_soundWanted || m_soundDeviceMissing || output != QLatin1String("null"))
        return;
    m_soundDeviceMissing = true;
    qCWarning(lcMedia).noquote() << "[MpvPlayer] no sound device could be opened; playing without sound";
    Q_EMIT noSoundDevice();
}

void MpvPlayer::updatePlaying()
{
    const bool playing = m_loaded && !m_paused;
    if (playing == m_playing)
        return;
    m_playing = playing;
    Q_EMIT playingChanged(playing);
}

void MpvPlayer::signalEndIfResting()
{
    // With "keep-open" mpv pauses at the end of the file instead of closing it.
    if (!m_eofReached || !m_paused || m_endSignalled)
        return;
    m_endSignalled = true;
    QPointer<MpvPlayer> self(this);
    if (const auto held = std::exchange(m_heldPosition, std::nullopt)) {
        m_position = *held;
        Q_EMIT positionChanged(*held);
        if (!self)
            return;
    }
    // With an "end" of ours mpv comes to rest there as at the end of the file.
    if (m_segmentEnd->onceEnd())
        Q_EMIT segmentEndReached();
    else
        Q_EMIT endOfFile();
}

void MpvPlayer::complete(const std::shared_ptr<Pending>& pending, int error)
{
    pending->done = true;
    pending->error = error;
    if (error < 0 && !pending->waiter && !pending->what.isEmpty())
        qCWarning(lcMedia).noquote()
            << QStringLiteral("[MpvPlayer] %1 failed: %2").arg(pending->what, errorText(error));
    if (const auto waiter = std::exchange(pending->waiter, {}))
        waiter.resume();
}

void MpvPlayer::finishOpen(qint64 entryId, int error, const QString& reason)
{
    const auto pending = m_opening.take(entryId);
    if (!pending)
        return;
    pending->reason = reason;
    complete(pending, error);
}

MpvPlayer::Reply MpvPlayer::command(QList<QByteArray> arguments)
{
    auto pending = std::make_shared<Pending>();
    if (!m_handle) {
        pending->done = true;
        pending->error = MPV_ERROR_UNINITIALIZED;
        return Reply(pending);
    }
    QList<const char*> argv;
    for (const QByteArray& argument : std::as_const(arguments))
        argv.append(argument.constData());
    argv.append(nullptr);
    const QByteArray& name = arguments.first();
    if (name == "seek" || name == "frame-back-step" || name == "frame-step")
        m_segmentEnd->noteOwnSeek();
    const quint64 id = m_nextReplyId++;
    const int error = api().command_async(m_handle, id, argv.data());
    if (error < 0) {
        pending->done = true;
        pending->error = error;
    } else {
        m_pending.insert(id, pending);
    }
    return Reply(pending);
}

MpvPlayer::Reply MpvPlayer::setProperty(const char* name, const QByteArray& value)
{
    auto pending = std::make_shared<Pending>();
    if (!m_handle) {
        pending->done = true;
        pending->error = MPV_ERROR_UNINITIALIZED;
        return Reply(pending);
    }
    const quint64 id = m_nextReplyId++;
    const char* text = value.constData();
    // mpv copies the value before returning.
    const int error = api().set_property_async(m_handle, id, name, MPV_FORMAT_STRING, &text);
    if (error < 0) {
        pending->done = true;
        pending->error = error;
    } else {
        m_pending.insert(id, pending);
    }
    return Reply(pending);
}

void MpvPlayer::fireAndForget(const char* name, const QByteArray& value)
{
    Reply reply = setProperty(name, value);
    const auto pending = reply.await_resume();
    pending->what = QStringLiteral("setting %1 to %2").arg(QLatin1String(name), QString::fromUtf8(value));
    if (pending->done && pending->error < 0)
        qCWarning(lcMedia).noquote()
            << QStringLiteral("[MpvPlayer] %1 failed: %2").arg(pending->what, errorText(pending->error));
}

// The awaiters below are named: g++ 12 destroys a temporary awaiter twice.

QCoro::Task<void> MpvPlayer::runCommand(QList<QByteArray> arguments, QString what)
{
    Reply reply = command(std::move(arguments));
    const auto result = co_await reply;
    // On failure `this` may be gone (a closed player fails its waiters).
    if (result->error < 0)
        throw AppError(QStringLiteral("%1 failed: %2").arg(what, errorText(result->error)));
}

QCoro::Task<void> MpvPlayer::runSetProperty(const char* name, QByteArray value, QString what)
{
    Reply reply = setProperty(name, value);
    const auto result = co_await reply;
    if (result->error < 0)
        throw AppError(QStringLiteral("%1 failed: %2").arg(what, errorText(result->error)));
}

QCoro::Task<void> MpvPlayer::open(QString source)
{
    // Opened paused whatever the previous file left behind; "end" and the
    // loop points would apply to the new file too.
    fireAndForget("pause", "yes");
    m_segmentEnd->clear();
    // (Built apart from the co_await: g++ 12 cannot take string literals in a
    // braced list there.)
    QList<QByteArray> arguments;
    arguments << QByteArrayLiteral("loadfile") << source.toUtf8() << QByteArrayLiteral("replace");
    Reply loading = command(std::move(arguments));
    const auto loaded = co_await loading;
    if (loaded->error < 0)
        throw AppError(QStringLiteral("Opening %1 failed: %2").arg(source, errorText(loaded->error)));
    // The reply comes before mpv starts on the entry, so the entry's
    // file-loaded or end-file is still ahead.
    auto opening = std::make_shared<Pending>();
    m_opening.insert(loaded->playlistEntryId, opening);
    Reply loadedOrFailed(opening);
    const auto result = co_await loadedOrFailed;
    if (result->error < 0)
        throw AppError(QStringLiteral("Opening %1 failed: %2").arg(source, result->reason));
}

QCoro::Task<void> MpvPlayer::play()
{
    return runSetProperty("pause", "no", QStringLiteral("Play"));
}

QCoro::Task<void> MpvPlayer::pause()
{
    return runSetProperty("pause", "yes", QStringLiteral("Pause"));
}

QCoro::Task<void> MpvPlayer::seek(microseconds position)
{
    ++m_seekSerial;
    return runCommand({"seek", secondsText(position), "absolute+exact"}, QStringLiteral("Seek"));
}

QCoro::Task<void> MpvPlayer::seekToFrameAt(microseconds position)
{
    using namespace std::chrono_literals;
    // An exact seek shows the first frame whose time is at most 5 ms before
    // the target (mpv's hr-seek tolerance); frames before it are skipped.
    // Aiming one frame minus that tolerance early skips everything up to
    // the frame before the one on screen at `position`, and no more.
    constexpr microseconds kHrSeekTolerance = 5ms;
    const std::optional<double> fps = readDoubleProperty("container-fps"); // none without a decoded video track
    if (!fps || !(*fps > 0)) {
        auto plain = seek(position);
        co_await std::move(plain);
        co_return;
    }
    const microseconds frame(std::llround(1e6 / *fps));
    const microseconds target = std::clamp(position - frame + kHrSeekTolerance + 1us, microseconds(0), position);
    QPointer<MpvPlayer> self(this);
    // Listen before seeking: the landing can be reported before the seek
    // command's own answer is handled.
    auto landed = signalOnce(this, &MediaPlayer::seekCompleted, std::chrono::milliseconds(2000));
    auto seeking = seek(target);
    co_await std::move(seeking);
    if (!self)
        co_return;
    // A variable frame rate can still leave a later frame on screen: then
    // step back one frame, unless something else has moved playback since.
    const quint64 serial = m_seekSerial;
    co_await std::move(landed);
    if (!self || serial != m_seekSerial || !m_paused)
        co_return;
    const std::optional<double> shown = readDoubleProperty("time-pos"); // the frame's time once video shows
    if (!shown || fromSeconds(*shown) <= position)
        co_return;
    ++m_seekSerial;
    auto back = runCommand({"frame-back-step"}, QStringLiteral("Stepping back a frame"));
    co_await std::move(back);
}

QCoro::Task<void> MpvPlayer::setRate(double rate)
{
    return runSetProperty("speed", QByteArray::number(rate, 'f', 6), QStringLiteral("Setting the speed"));
}

QCoro::Task<void> MpvPlayer::setVolume(double volume)
{
    return runSetProperty("volume", QByteArray::number(volume, 'f', 3), QStringLiteral("Setting the volume"));
}

QCoro::Task<void> MpvPlayer::setAudioTrack(QString id)
{
    auto choosing = runSetProperty("aid", id.toUtf8(), QStringLiteral("Choosing audio track %1").arg(id));
    co_await std::move(choosing);
    // Playback started after an audio track change made while paused can
    // stall for good on a busy machine (the clock stands still, the core is
    // not idle); an exact seek to where playback stands resynchronises it.
    if (!m_loaded || !m_paused || id == QLatin1String("no"))
        co_return;
    const std::optional<double> here = readDoubleProperty("time-pos");
    if (!here)
        co_return;
    auto resync = runCommand({"seek", QByteArray::number(*here, 'f', 6), "absolute+exact"},
                             QStringLiteral("Resynchronising after the audio track change"));
    co_await std::move(resync);
}

QCoro::Task<void> MpvPlayer::setSubtitleTrack(QString id)
{
    return runSetProperty("sid", id.toUtf8(), QStringLiteral("Choosing subtitle track %1").arg(id));
}

QCoro::Task<void> MpvPlayer::stop()
{
    return runCommand({"stop"}, QStringLiteral("Stop"));
}

std::optional<double> MpvPlayer::readDoubleProperty(const char* name) const
{
    double value = 0;
    if (!m_handle || api().get_property(m_handle, name, MPV_FORMAT_DOUBLE, &value) < 0)
        return std::nullopt;
    return value;
}

QString MpvPlayer::readStringProperty(const char* name) const
{
    if (!m_handle)
        return {};
    char* text = api().get_property_string(m_handle, name);
    if (!text)
        return {};
    const QString value = QString::fromUtf8(text);
    api().free(text);
    return value;
}

MediaAudioState MpvPlayer::audioState() const
{
    MediaAudioState state;
    state.trackId = readStringProperty("aid");
    state.volume = readDoubleProperty("volume");
    const QString mute = readStringProperty("mute");
    if (!mute.isEmpty())
        state.muted = mute == QLatin1String("yes");
    state.output = readStringProperty("current-ao");
    state.device = readStringProperty("audio-device");
    return state;
}

std::optional<microseconds> MpvPlayer::audioOutputPosition() const
{
    const auto seconds = readDoubleProperty("audio-pts");
    if (!seconds)
        return std::nullopt;
    return fromSeconds(*seconds);
}

bool MpvPlayer::setSegmentEnd(microseconds start, microseconds end, bool loop)
{
    if (!handle() || end <= start)
        return false;
    m_segmentEnd->set(start, end, loop);
    return true;
}

void MpvPlayer::clearSegmentEnd()
{
    m_segmentEnd->clear();
}

void MpvPlayer::setVideoOutput(bool enabled)
{
    if (enabled == m_videoOutput)
        return;
    m_videoOutput = enabled;
    if (enabled) {
        fireAndForget("vo", "libmpv");
        fireAndForget("vid", "auto");
    } else {
        fireAndForget("vid", "no");
        fireAndForget("vo", "null");
    }
}

} // namespace parlowen
