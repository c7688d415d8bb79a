#pragma once

// Which audio and subtitle streams a video file holds, as far as the import
// can use them, and the import's default choices among them.

#include "media/media_player.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace parlowen {

class MpvPlayer;

struct DetectedAudioTrackInfo {
    QString id;
    QString language; // null: none
    QString title;    // null: none
    bool isDefault = false;

    bool operator==(const DetectedAudioTrackInfo&) const = default;
};

struct DetectedSubtitleTrackInfo {
    QString id;
    QString language; // null: none
    QString title;    // null: none
    QString codec;    // null: none

    bool operator==(const DetectedSubtitleTrackInfo&) const = default;
};

struct ProbedTracks {
    QList<DetectedAudioTrackInfo> audioTracks;       // never empty: the synthetic track stands in
    QList<DetectedSubtitleTrackInfo> subtitleTracks; // the usable ones only

    bool operator==(const ProbedTracks&) const = default;
};

class MediaTrackProbe {
public:
    using PlayerFactory = std::function<std::unique_ptr<MediaPlayer>()>;

    static constexpr std::chrono::milliseconds kTimeout{10000};

    // Stands in when the engine reports no real audio track.
    static DetectedAudioTrackInfo syntheticAudioTrack();

    // The player a probe uses unless told otherwise: mpv without sound
    // output, opened paused, so probing never makes a sound.
    static std::unique_ptr<MpvPlayer> createSilentPlayer();

    // `factory` defaults to createSilentPlayer.
    explicit MediaTrackProbe(PlayerFactory factory = {}, std::chrono::milliseconds timeout = kTimeout);

    // Opens the file in a fresh player (paused, no sound) and waits for its
    // first track list. None when the file cannot be opened or no list comes
    // in time; the player is released on every path.
    QCoro::Task<std::optional<ProbedTracks>> probe(QString path) const;

    // The usable streams of an engine track list, in report order; subtitle
    // files the engine loaded from beside the media are left out.
    static ProbedTracks fromTrackList(const QList<MediaTrack>& tracks);

    static bool containsEnglishMarker(const QString& text);
    static bool isSupportedEmbeddedSubtitleCodec(const QString& codec);
    static std::optional<QString> computeDefaultEmbeddedSubtitleId(const QList<DetectedSubtitleTrackInfo>& tracks);
    // The first track flagged default, else the first track; null for none.
    static QString defaultAudioTrackId(const QList<DetectedAudioTrackInfo>& tracks);
    // A stored choice that names no kept track falls back to the default;
    // a stored "none" (nullopt inside) stays.
    static std::optional<QString> resolveSubtitleChoice(const std::optional<std::optional<QString>>& stored,
                                                        const QList<DetectedSubtitleTrackInfo>& tracks);

    static QString formatAudioTrackLabel(const DetectedAudioTrackInfo& track);
    static QString formatSubtitleTrackLabel(const DetectedSubtitleTrackInfo& track);

private:
    PlayerFactory m_factory;
    std::chrono::milliseconds m_timeout;
};

} // namespace parlowen
