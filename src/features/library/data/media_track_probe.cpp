/*
 * Opens a video file in a throwaway player to learn its audio and subtitle streams, and picks the
 * import's default tracks among them. probe races three things: the player's first non-empty
 * trackListChanged signal, the outcome of the open itself, and a time limit. Both the signal path
 * and the open path emit the same finished signal of a local ProbeWaiter. A shared settled flag
 * separates the failure that releasing the player causes from a real one. fromTrackList filters
 * the engine's list, and the static helpers choose defaults and build the labels shown to the
 * learner.
 */
#include "features/library/data/media_track_probe.h"

#include "core/async/signal_wait.h"
#include "core/async/task.h"
#include "media/mpv_player.h"
#include "core/logging/log_categories.h"

#include <QCoroSignal>
#include <QPointer>
#include <QRegularExpression>

namespace parlowen {

namespace {

// "auto" and "no" are selection values rather than streams, so fromTrackList drops them.
bool isPseudoTrack(const QString& id)
{
    return id == QLatin1String("auto") || id == QLatin1String("no");
}

QString orUnknown(const QString& language)
{
    return language.isEmpty() ? QStringLiteral("未知") : language;
}

// Reports the end of the probe's wait: the first non-empty track list or a
// failed open, whichever comes first.
class ProbeWaiter : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void finished(bool ok);
};

// `settled` is set once the probe has its answer: releasing the player then
// fails a still pending open, which is no failure of the probe.
QCoro::Task<void> openAndReport(MediaPlayer* player, QString path, QPointer<ProbeWaiter> waiter,
                                std::shared_ptr<bool> settled)
{
    try {
        co_await player->open(path);
        // A successful open reports only when the list is already filled. With an empty list, the
        // wait goes on until the trackListChanged handler fires or the limit passes.
        if (waiter && !player->trackList().isEmpty())
            Q_EMIT waiter->finished(true);
    } catch (const std::exception& e) {
        // Once the probe has its answer, this failure comes from the player being released. It is
        // dropped without touching the player.
        if (*settled)
            co_return;
        // mpv may refuse to play a file whose streams it did list.
        if (waiter && !player->trackList().isEmpty()) {
            Q_EMIT waiter->finished(true);
            co_return;
        }
        qCDebug(lcLibrary).noquote() << QStringLiteral("Track analysis failed for ") + path + QStringLiteral(": ")
                + QString::fromUtf8(e.what());
        // waiter is a QPointer, so nothing is emitted once probe has returned and its ProbeWaiter
        // is gone.
        if (waiter)
            Q_EMIT waiter->finished(false);
    }
}

} // namespace

DetectedAudioTrackInfo MediaTrackProbe::syntheticAudioTrack()
{
    return {QStringLiteral("auto"), QStringLiteral("und"), QStringLiteral("默认"), true};
}

MediaTrackProbe::MediaTrackProbe(PlayerFactory factory, std::chrono::milliseconds timeout)
    : m_factory(std::move(factory))
    , m_timeout(timeout)
{
    if (!m_factory)
        m_factory = [] { return std::unique_ptr<MediaPlayer>(createSilentPlayer()); };
}

std::unique_ptr<MpvPlayer> MediaTrackProbe::createSilentPlayer()
{
    // MpvPlayer::open never starts playback; "ao" "null" keeps even a
    // mistaken play() silent. Video is decoded so that a file without sound
    // still opens.
    return std::make_unique<MpvPlayer>(MpvPlayerConfig{.audioOutput = false, .decodeVideo = true});
}

QCoro::Task<std::optional<ProbedTracks>> MediaTrackProbe::probe(QString path) const
{
    std::unique_ptr<MediaPlayer> player;
    try {
        // A factory that throws ends the probe with none, just like a file that cannot be opened.
        player = m_factory();
    } catch (const std::exception& e) {
        qCDebug(lcLibrary).noquote() << QStringLiteral("Track analysis failed for ") + path + QStringLiteral(": ")
                + QString::fromUtf8(e.what());
        co_return std::nullopt;
    }
    ProbeWaiter waiter;
    QList<MediaTrack> tracks;
    QObject::connect(player.get(), &MediaPlayer::trackListChanged, &waiter,
                     [&waiter, &tracks](const QList<MediaTrack>& list) {
                         // Only the first non-empty list is kept. Later updates that arrive before
                         // the disconnect are ignored.
                         if (list.isEmpty() || !tracks.isEmpty())
                             return;
                         tracks = list;
                         Q_EMIT waiter.finished(true);
                     });
    const auto settled = std::make_shared<bool>(false);
    auto opening = openAndReport(player.get(), path, QPointer<ProbeWaiter>(&waiter), settled);
    std::optional<bool> outcome;
    // The QCoro task starts running at once, so the handler may already have filled tracks. That
    // signal will not come again, so the wait is skipped.
    if (tracks.isEmpty()) {
        auto finishing = signalOnce(&waiter, &ProbeWaiter::finished, m_timeout);
        // An empty optional means the limit passed; otherwise it holds the emitted bool.
        outcome = co_await std::move(finishing);
    } else
        outcome = true;
    *settled = true;
    // After this, releasing the player can no longer reach the handler, which captures the local
    // waiter and tracks.
    QObject::disconnect(player.get(), nullptr, &waiter, nullptr);
    // When finished(true) came from the open path rather than from the signal, tracks is still
    // empty and is read from the player now.
    if (tracks.isEmpty() && outcome.value_or(false))
        tracks = player->trackList();
    // The open may still be pending: releasing the player ends it.
    player.reset();
    if (!outcome)
        qCDebug(lcLibrary).noquote() << QStringLiteral("Track analysis gave no track list within the limit for ")
                + path;
    // The result is none for a timeout, for a failed open (false), or for a list that stayed
    // empty.
    if (!outcome.value_or(false) || tracks.isEmpty())
        co_return std::nullopt;
    co_return fromTrackList(tracks);
}

ProbedTracks MediaTrackProbe::fromTrackList(const QList<MediaTrack>& tracks)
{
    ProbedTracks result;
    for (const MediaTrack& track : tracks) {
        if (isPseudoTrack(track.id))
            continue;
        if (track.type == MediaTrack::Type::Audio) {
            result.audioTracks.append({track.id, track.language, track.title, false});
        } else if (track.type == MediaTrack::Type::Subtitle) {
            // mpv also lists subtitle files lying beside the media (same
            // name); they are not streams of the file and cannot be
            // extracted from it. The import matches such files itself.
            if (track.external)
                continue;
            qCDebug(lcLibrary).noquote() << QStringLiteral("Track detect -> subtitle id=") + track.id
                    + QStringLiteral(" codec=") + track.codec + QStringLiteral(" lang=") + track.language
                    + QStringLiteral(" title=") + track.title;
            // This is logged before the codec filter, so unsupported streams still appear in the
            // debug log.
            if (isSupportedEmbeddedSubtitleCodec(track.codec))
                result.subtitleTracks.append({track.id, track.language, track.title, track.codec});
        }
    }
    // A list without any audio entry gets the synthetic "auto" track, flagged default, so
    // defaultAudioTrackId always finds one.
    if (result.audioTracks.isEmpty())
        result.audioTracks.append(syntheticAudioTrack());
    return result;
}

bool MediaTrackProbe::containsEnglishMarker(const QString& text)
{
    if (text.isNull())
        return false;
    // Case and surrounding spaces are ignored: " en-US " becomes "en-us" and matches the "en-"
    // prefix.
    const QString value = text.toLower().trimmed();
    if (value.isEmpty())
        return false;
    static const QStringList markers{QStringLiteral("en"), QStringLiteral("eng"), QStringLiteral("english")};
    if (markers.contains(value) || value.startsWith(QLatin1String("en-")) || value.startsWith(QLatin1String("eng-")))
        return true;
    static const QRegularExpression separators(QStringLiteral("[\\s\\-_/.,]"));
    // The text is split on spaces and punctuation and each piece is checked. "English (SDH)" gives
    // the piece "english" and matches, while "Chicken" yields no piece equal to "en".
    const QStringList pieces = value.split(separators);
    for (const QString& piece : pieces) {
        if (markers.contains(piece))
            return true;
    }
    return false;
}

bool MediaTrackProbe::isSupportedEmbeddedSubtitleCodec(const QString& codec)
{
    if (codec.isEmpty())
        return false;
    const QString value = codec.toLower();
    // Substring checks catch longer codec names that contain subrip or webvtt. The short names
    // must match whole, so "ass" passes but "hdmv_pgs_subtitle" does not.
    if (value.contains(QLatin1String("subrip")) || value.contains(QLatin1String("webvtt")))
        return true;
    static const QStringList names{QStringLiteral("srt"), QStringLiteral("vtt"), QStringLiteral("ass"),
                                   QStringLiteral("ssa"), QStringLiteral("lrc")};
    return names.contains(value);
}

std::optional<QString> MediaTrackProbe::computeDefaultEmbeddedSubtitleId(const QList<DetectedSubtitleTrackInfo>& tracks)
{
    if (tracks.isEmpty())
        return std::nullopt;
    // A single track is the default whatever its language. Among several, the first whose language
    // or title looks English wins, else the first one.
    if (tracks.size() == 1)
        return tracks.first().id;
    for (const DetectedSubtitleTrackInfo& track : tracks) {
        if (containsEnglishMarker(track.language) || containsEnglishMarker(track.title))
            return track.id;
    }
    return tracks.first().id;
}

QString MediaTrackProbe::defaultAudioTrackId(const QList<DetectedAudioTrackInfo>& tracks)
{
    for (const DetectedAudioTrackInfo& track : tracks) {
        if (track.isDefault)
            return track.id;
    }
    // The result is null only for an empty list. fromTrackList never produces one, since it adds
    // the synthetic track.
    return tracks.isEmpty() ? QString() : tracks.first().id;
}

std::optional<QString> MediaTrackProbe::resolveSubtitleChoice(const std::optional<std::optional<QString>>& stored,
                                                              const QList<DetectedSubtitleTrackInfo>& tracks)
{
    // An absent outer value means no choice was ever saved, so the default applies.
    if (!stored)
        return computeDefaultEmbeddedSubtitleId(tracks);
    if (!*stored)
        return std::nullopt;
    for (const DetectedSubtitleTrackInfo& track : tracks) {
        // A saved id that is no longer listed falls back to the default, for example one the codec
        // filter now drops.
        if (track.id == **stored)
            return track.id;
    }
    return computeDefaultEmbeddedSubtitleId(tracks);
}

QString MediaTrackProbe::formatAudioTrackLabel(const DetectedAudioTrackInfo& track)
{
    // A missing language shows orUnknown's placeholder. With language "jpn" and title
    // "Commentary", the parts are joined by " · " after the audio prefix.
    QString label = QStringLiteral("音轨 · ") + orUnknown(track.language);
    if (!track.title.isEmpty())
        label += QStringLiteral(" · ") + track.title;
    return label;
}

QString MediaTrackProbe::formatSubtitleTrackLabel(const DetectedSubtitleTrackInfo& track)
{
    QString label = QStringLiteral("字幕 · ") + orUnknown(track.language);
    // The codec is shown upper-cased, so "subrip" appears as "SUBRIP" between the language and any
    // title.
    if (!track.codec.isEmpty())
        label += QStringLiteral(" · ") + track.codec.toUpper();
    if (!track.title.isEmpty())
        label += QStringLiteral(" · ") + track.title;
    return label;
}

} // namespace parlowen

#include "media_track_probe.moc"
