#pragma once

#include "domain/video.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace parlowen {

// Decides by file names alone which subtitle files belong to a media file
// and guesses each one's language. Never opens a file; holds no state.
class SubtitleMatcher {
public:
    // Language tags removed from base names before they are compared, in
    // this order (the order decides what is left: "movie.zh-cn" -> "movie.cn").
    static const QStringList kCleaningTokens;
    // Language codes with the name tokens that select them, tested in order.
    static const QList<std::pair<QString, QStringList>> kLanguageTokens;
    static inline const QString kDefaultLanguage = QStringLiteral("en");

    // The tracks of the subtitle files that match the media file, in the
    // given order. A display name that is not blank replaces the media
    // file's own name (content addresses have no useful one).
    QList<SubtitleTrack> matchSubtitlesToVideo(const QString& mediaPath, const QStringList& subtitlePaths,
                                               const QString& displayName = {}) const;

    // The name up to its last "."; kept whole without a "." or when the only
    // "." is the first character.
    static QString baseName(const QString& fileName);
    // Percent-decoded as a URI component (UTF-8); nothing when malformed.
    static std::optional<QString> decodeUriComponent(const QString& text);
    // Lower-cased, language tags after a separator removed, separator runs
    // made one ".".
    static QString cleanFileName(const QString& baseName);
    // Equal cleaned names, the media name plus a separator as the start of
    // the subtitle name, or the same season and episode numbers.
    static bool isSubtitleForVideo(const QString& mediaBaseName, const QString& subtitleBaseName);
    // (season, episode) from "S01E02"-like or "1x02"-like parts.
    static std::optional<std::pair<int, int>> seasonEpisode(const QString& cleanedName);
    // The language code the subtitle's full file name names, "en" by default.
    static QString extractLanguageFromFileName(const QString& fileName);
};

} // namespace parlowen
