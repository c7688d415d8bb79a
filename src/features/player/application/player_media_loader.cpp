#include "features/player/application/player_media_loader.h"

#include "core/logging/log_categories.h"
#include "core/async/task.h"
#include "core/errors/app_error.h"
#include "core/process/ffmpeg_service.h"
#include "core/process/media_decode_check.h"
#include "features/subtitles/application/embedded_subtitle_extractor.h"
#include "core/preferences/preferences_store.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "features/subtitles/application/subtitle_service.h"
#include "features/player/application/segment_playback_engine.h"

#include <QCoroSignal>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>

#if defined(__GLIBC__)
#include <execinfo.h>

#include <cstdlib>
#endif

namespace parlowen {

using std::chrono::microseconds;

namespace {

// The calling thread's stack, one frame a line, for the log.
QString currentStack()
{
#if defined(__GLIBC__)
    void* frames[48];
    const int count = ::backtrace(frames, int(std::size(frames)));
    char** symbols = ::backtrace_symbols(frames, count);
    if (!symbols)
        return {};
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << QString::fromLocal8Bit(symbols[i]);
    std::free(symbols);
    return lines.join(QLatin1Char('\n'));
#else
    return {};
#endif
}

// Ends a wait for the player's next track list: the list, or nothing once the
// time is up. Lives in the waiting coroutine's frame, so the wait ends even
// when the player goes away meanwhile.
class TrackListWaiter : public QObject {
    Q_OBJECT

public:
    TrackListWaiter(MediaPlayer* player, std::chrono::milliseconds timeout)
    {
        connect(player, &MediaPlayer::trackListChanged, this,
                [this](const QList<MediaTrack>& tracks) { Q_EMIT finished(tracks); });
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { Q_EMIT finished(std::nullopt); });
        m_timer.start(timeout);
    }

Q_SIGNALS:
    void finished(const std::optional<QList<parlowen::MediaTrack>>& tracks);

private:
    QTimer m_timer;
};

struct OpenOutcome {
    bool opened = false;
    bool timedOut = false;
    QString failure; // the player's reason when it refused the media
};

// Ends a wait for an open: the player's answer, or a time-out once the time
// is up. An answer after the time-out finds the waiter gone and changes
// nothing.
class OpenWaiter : public QObject {
    Q_OBJECT

public:
    explicit OpenWaiter(std::chrono::milliseconds timeout)
    {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this,
                [this] { answer(OpenOutcome{.opened = false, .timedOut = true, .failure = {}}); });
        m_timer.start(timeout);
    }
    void answer(const OpenOutcome& outcome)
    {
        if (m_outcome)
            return;
        m_timer.stop();
        m_outcome = outcome;
        Q_EMIT finished();
    }
    const std::optional<OpenOutcome>& outcome() const { return m_outcome; }

Q_SIGNALS:
    void finished();

private:
    QTimer m_timer;
    std::optional<OpenOutcome> m_outcome;
};

QCoro::Task<void> reportOpen(MediaPlayer* player, QString source, QPointer<OpenWaiter> waiter)
{
    OpenOutcome outcome{.opened = true, .timedOut = false, .failure = {}};
    try {
        auto opening = player->open(std::move(source));
        co_await std::move(opening);
    } catch (const std::exception& error) {
        outcome = OpenOutcome{.failure = formatErrorText(error)};
    }
    if (waiter)
        waiter->answer(outcome);
}

// Opens the media within `timeout`. After a time-out the open goes on
// unheeded (the player fails it when it goes away).
QCoro::Task<OpenOutcome> openWithin(MediaPlayer* player, QString source, std::chrono::milliseconds timeout)
{
    OpenWaiter waiter(timeout);
    spawn(QStringLiteral("PlayerMediaLoader"), reportOpen(player, std::move(source), QPointer<OpenWaiter>(&waiter)));
    if (!waiter.outcome())
        co_await qCoro(&waiter, &OpenWaiter::finished);
    OpenOutcome outcome = *waiter.outcome();
    co_return outcome;
}

} // namespace

PlayerMediaLoader::PlayerMediaLoader(SegmentPlaybackEngine& engine, Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_engine(engine)
    , m_dependencies(std::move(dependencies))
{
    Q_ASSERT(m_dependencies.preferences);
    if (!m_dependencies.extractor)
        m_dependencies.extractor = std::make_shared<EmbeddedSubtitleExtractor>();
    if (!m_dependencies.ffmpeg)
        m_dependencies.ffmpeg = std::shared_ptr<FFmpegService>(FFmpegService::create());
}

PlayerMediaLoader::~PlayerMediaLoader() = default;

namespace {

// Awaits a start-up command; true when the start-up goes on. A player closed
// under a pending command fails it: the view is gone then, and the start-up
// ends quietly instead of reporting an error nobody can see.
QCoro::Task<bool> startUpGoesOn(QCoro::Task<void> command, QObject* ownerObject, QObject* playerObject)
{
    QPointer<QObject> owner(ownerObject);
    QPointer<QObject> player(playerObject);
    try {
        co_await std::move(command);
    } catch (const std::exception&) {
        if (!owner || !player)
            co_return false;
        throw;
    }
    co_return owner&& player;
}

} // namespace

QCoro::Task<void> PlayerMediaLoader::checkFirstFrames(QString source)
{
    QPointer<PlayerMediaLoader> self(this);
    auto checking = firstFramesDecode(m_dependencies.ffmpeg, source, m_dependencies.openTimeout);
    const std::optional<bool> decodes = co_await std::move(checking);
    if (!self || decodes != false || !m_openError.isEmpty() || source != mediaSource())
        co_return;
    qCDebug(lcPlayer).noquote() << QStringLiteral("The media opened but no frame decodes: ") + source;
    m_openError = kUnplayableText;
    Q_EMIT openFailed(m_openError);
}

QString PlayerMediaLoader::mediaSource() const
{
    return m_engine.video().storageKey();
}

QCoro::Task<void> PlayerMediaLoader::initialize(MediaPlayer* player, std::optional<microseconds> initialPosition)
{
    QPointer<PlayerMediaLoader> self(this);
    QPointer<MediaPlayer> guard(player);
    m_player = player;
    m_initialPosition = initialPosition;
    m_firstTrackList.reset();
    // The first list may come before the open completes.
    connect(player, &MediaPlayer::trackListChanged, this, [this](const QList<MediaTrack>& tracks) {
        if (!m_firstTrackList)
            m_firstTrackList = tracks;
    });
    // The engine listens from before the open: the player reports the
    // duration once, while loading, and the engine needs it.
    m_engine.attachPlayer(player);

    // A failed open leaves the player without media; the cue list is still
    // worth having, and the view tells the learner why there is no picture.
    m_openError.clear();
    auto opening = openWithin(player, mediaSource(), m_dependencies.openTimeout);
    const OpenOutcome opened = co_await std::move(opening);
    if (!self || !guard)
        co_return;
    if (!opened.opened) {
        qCDebug(lcPlayer).noquote() << QStringLiteral("Failed to open the media: ")
                + (opened.timedOut ? QStringLiteral("no answer within the time limit") : opened.failure);
        m_openError = opened.timedOut ? kOpenTimedOutText : kOpenFailedText;
        Q_EMIT openFailed(m_openError);
        if (!self || !guard)
            co_return;
    } else {
        // Beside the start-up: the cues and the first seek need not wait.
        spawn(QStringLiteral("PlayerMediaLoader"), checkFirstFrames(mediaSource()));
    }

    auto audioTrack = applyPreferredAudioTrack();
    co_await std::move(audioTrack);
    if (!self || !guard)
        co_return;

    // Subtitles are shown by the page, never by the picture.
    try {
        auto subtitlesOff = player->setSubtitleTrack(QStringLiteral("no"));
        co_await std::move(subtitlesOff);
    } catch (const std::exception& error) {
        qCDebug(lcPlayer).noquote() << QStringLiteral("Failed to disable subtitle tracks: ") + formatErrorText(error);
    }
    if (!self || !guard)
        co_return;

    auto volume = startUpGoesOn(player->setVolume(kVolume), this, player);
    if (!co_await std::move(volume))
        co_return;

    const double speed = loadSavedPlaybackSpeed();
    m_engine.setPlaybackSpeed(speed);
    auto rate = startUpGoesOn(player->setRate(speed), this, player);
    if (!co_await std::move(rate))
        co_return;

    m_engine.setPreferredInitialPosition(m_initialPosition ? m_initialPosition : m_engine.video().lastPlayedPosition);
    m_startPositionTaken = true;
    // Further playing-state, position and duration events try it again.
    m_engine.tryApplyInitialSeek();

    auto loading = loadSubtitles();
    co_await std::move(loading);
    if (!self || !guard)
        co_return;

    auto pausing = startUpGoesOn(player->pause(), this, player);
    if (!co_await std::move(pausing))
        co_return;

    m_engine.markInitialized();
}

QCoro::Task<void> PlayerMediaLoader::applyPreferredAudioTrack()
{
    const QList<AudioTrack> audioTracks = m_engine.video().audioTracks;
    QPointer<MediaPlayer> player = m_player;
    if (audioTracks.isEmpty() || !player)
        co_return;
    QPointer<PlayerMediaLoader> self(this);
    AudioTrack preferred = audioTracks.first();
    for (const AudioTrack& track : audioTracks) {
        if (track.isDefault) {
            preferred = track;
            break;
        }
    }

    std::optional<QList<MediaTrack>> tracks = m_firstTrackList;
    if (!tracks) {
        TrackListWaiter waiter(player, m_dependencies.trackListTimeout);
        tracks = co_await qCoro(&waiter, &TrackListWaiter::finished);
    }
    // Without a list in time the player keeps its own choice.
    if (!self || !player || !tracks)
        co_return;

    try {
        QList<MediaTrack> audio;
        for (const MediaTrack& track : *tracks) {
            if (track.type == MediaTrack::Type::Audio)
                audio << track;
        }
        if (audio.isEmpty())
            throw AppError(QStringLiteral("the player lists no audio track"));
        MediaTrack chosen = audio.first();
        for (const MediaTrack& track : audio) {
            if (track.id == preferred.id) {
                chosen = track;
                break;
            }
        }
        try {
            auto selecting = player->setAudioTrack(chosen.id);
            co_await std::move(selecting);
            qCDebug(lcPlayer).noquote() << QStringLiteral("Applied preferred audio track by id: ") + chosen.id;
        } catch (const std::exception& error) {
            qCDebug(lcPlayer).noquote() << QStringLiteral("Failed to set audio track by id: ") + formatErrorText(error);
        }
    } catch (const std::exception& error) {
        qCDebug(lcPlayer).noquote() << QStringLiteral("Error applying preferred audio track: ")
                + formatErrorText(error);
    }
}

double PlayerMediaLoader::loadSavedPlaybackSpeed() const
{
    try {
        const std::optional<double> stored = preferences().getDouble(SegmentPlaybackEngine::kPlaybackSpeedKey);
        if (stored && *stored > 0)
            return *stored;
    } catch (...) {
        // An unreadable store plays at the normal speed.
    }
    return 1.0;
}

QCoro::Task<void> PlayerMediaLoader::loadSubtitles()
{
    QPointer<PlayerMediaLoader> self(this);
    const Video video = m_engine.video();
    const QString key = video.storageKey();

    auto readingCopy = m_dependencies.subtitleStore->readCustomSubtitle(key);
    const SubtitleEditorService::CustomSubtitleRead read = co_await std::move(readingCopy);
    if (!self)
        co_return;
    if (!read.setAsidePath.isEmpty()) {
        Q_EMIT workingCopySetAside(read.setAsidePath);
        if (!self)
            co_return;
    }
    const std::optional<QList<SubtitleCue>>& workingCopy = read.cues;
    QList<SubtitleCue> cues;
    bool loaded = false;
    if (workingCopy && !workingCopy->isEmpty()) {
        cues = *workingCopy;
        loaded = true;
    } else if (video.subtitleTracks.isEmpty()) {
        qCDebug(lcPlayer).noquote() << QStringLiteral("No subtitle tracks found, returning empty list");
    } else {
        std::optional<QList<SubtitleCue>> fromTrack;
        try {
            auto reading = loadFromTrack();
            fromTrack = co_await std::move(reading);
        } catch (const std::exception& error) {
            qCDebug(lcPlayer).noquote() << QStringLiteral("Failed to load original subtitles: ")
                    + formatErrorText(error);
            qCDebug(lcPlayer).noquote() << QStringLiteral("Stack trace: ") + currentStack();
        }
        if (!self)
            co_return;
        if (fromTrack) {
            cues = *fromTrack;
            loaded = true;
        }
    }

    if (!loaded) {
        // The engine keeps the list it has.
        m_engine.reportSubtitlesLoaded({});
        co_return;
    }
    m_engine.setLoadedCues(cues);
    if (!self)
        co_return;
    // Positions reported before the list came found no cue. Until the start
    // position is reached the player's position means nothing yet (often 0),
    // and tracking there would make the first cue current for a moment.
    if (m_engine.initialSeekApplied() || !m_engine.preferredInitialPosition())
        m_engine.updateSubtitles(cues);
}

QCoro::Task<std::optional<QList<SubtitleCue>>> PlayerMediaLoader::loadFromTrack()
{
    // Only copies are used after the first wait: the loader may be gone by then.
    const Video video = m_engine.video();
    const QString key = video.storageKey();
    const std::shared_ptr<EmbeddedSubtitleExtractor> extractor = m_dependencies.extractor;
    const SubtitleEditorService store = *m_dependencies.subtitleStore;

    const std::optional<QString> remembered = preferences().getString(subtitleTrackKey());
    std::optional<SubtitleTrack> track;
    if (remembered) {
        for (const SubtitleTrack& candidate : video.subtitleTracks) {
            if (candidate.id == *remembered) {
                track = candidate;
                break;
            }
        }
    }
    if (!track) {
        for (const SubtitleTrack& candidate : video.subtitleTracks) {
            if (!candidate.filePath.isEmpty()) {
                track = candidate;
                break;
            }
        }
    }
    if (!track)
        track = video.subtitleTracks.first();

    const QString videoFile = video.filePath.isEmpty() ? key : video.filePath;
    QString subtitleFile = track->filePath;
    if (subtitleFile.isEmpty()) {
        // An embedded track becomes the working copy directly.
        auto locating = store.getCustomSubtitlePathForVideo(key);
        subtitleFile = co_await std::move(locating);
        try {
            auto extracting = extractor->extractToSrt(videoFile, subtitleFile, track->id);
            const bool extracted = co_await std::move(extracting);
            if (!extracted) {
                qCDebug(lcPlayer).noquote() << QStringLiteral("Failed to extract embedded subtitle.");
                subtitleFile.clear();
            }
        } catch (const std::exception& error) {
            qCDebug(lcPlayer).noquote() << QStringLiteral("Exception during embedded subtitle extraction: ")
                    + formatErrorText(error);
            subtitleFile.clear();
        }
    }
    if (subtitleFile.isEmpty())
        co_return std::nullopt;

    if (!QFileInfo::exists(subtitleFile))
        qCDebug(lcPlayer).noquote() << QStringLiteral("ERROR: Original subtitle file does not exist: ") + subtitleFile;
    auto parsing = SubtitleService::parseSubtitleFile(subtitleFile);
    const QList<SubtitleCue> cues = co_await std::move(parsing);
    if (cues.isEmpty())
        qCDebug(lcPlayer).noquote() << QStringLiteral("WARNING: Parsed original subtitle list is empty!");
    try {
        auto saving = store.saveCustomSubtitle(key, cues);
        co_await std::move(saving);
    } catch (const std::exception& error) {
        qCDebug(lcPlayer).noquote() << QStringLiteral("Failed to auto-generate custom SRT: ") + formatErrorText(error);
    }
    // The list as the working copy holds it: a source with repeated block
    // numbers would otherwise hand on cues sharing one id, and deleting one
    // would delete them all.
    co_return SubtitleEditorService::storedCues(cues);
}

std::optional<QString> PlayerMediaLoader::getSelectedSubtitleTrackId() const
{
    try {
        return preferences().getString(subtitleTrackKey());
    } catch (...) {
        return std::nullopt;
    }
}

QCoro::Task<void> PlayerMediaLoader::setSelectedSubtitleTrack(QString trackId)
{
    try {
        preferences().setString(subtitleTrackKey(), trackId);
        auto loading = loadSubtitles();
        co_await std::move(loading);
    } catch (const std::exception& error) {
        qCDebug(lcPlayer).noquote() << QStringLiteral("Failed to set selected subtitle track: ")
                + formatErrorText(error);
    }
}

void PlayerMediaLoader::updateInitialPosition(std::optional<microseconds> position)
{
    if (!position || m_engine.initialSeekApplied())
        return;
    m_initialPosition = position;
    // Before the media is open the start-up takes it on its own.
    if (!m_startPositionTaken)
        return;
    m_engine.setPreferredInitialPosition(position);
    m_engine.tryApplyInitialSeek();
}

QString PlayerMediaLoader::subtitleTrackKey() const
{
    return kSubtitleTrackKeyPrefix + m_engine.video().id;
}

PreferencesStore& PlayerMediaLoader::preferences() const
{
    return *m_dependencies.preferences;
}

} // namespace parlowen

#include "player_media_loader.moc"
