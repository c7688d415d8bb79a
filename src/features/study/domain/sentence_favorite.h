#pragma once

// The favorites the current-sentence panel keeps: the key that tells a star
// whether its favorite exists, and the records of new word, grammar and
// sentence favorites with their `extra` details.

#include "domain/video.h"
#include "features/study/domain/ai_results.h"
#include "features/study/domain/favorite.h"

#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

namespace parlowen {

// Favorite key -> favorite, of one video.
using FavoriteKeyMap = QHash<QString, Favorite>;

// "<video id>|<start in whole milliseconds, truncated>|<type>|<content>".
QString favoriteKey(const QString& videoId, std::chrono::microseconds startTime, const QString& type,
                    const QString& content);
QString favoriteKey(const Favorite& favorite);

// Each favorite under its own key; of two with the same key the later wins.
FavoriteKeyMap favoriteKeyMap(const QList<Favorite>& favorites);

// Where the panel stood when a star was pressed.
struct FavoriteSpot {
    QString videoId;
    std::chrono::microseconds cueStart{0}; // zero without a current cue
    std::optional<QString> sentence{};     // the current cue's single-line text; none without a cue
};

// The `extra` JSON texts, keys in this order. The source video's file name
// is written when the video was found, its title when it is also not empty.
//   word: meaning, examples, synonyms, antonyms (null when the look-up gave
//   none), source_sentence (null without a cue), source video fields;
//   grammar: analysis (as shown), source video fields;
//   sentence: translation (trimmed, only when not blank), source video
//   fields; nothing at all when that leaves the object empty.
QString wordFavoriteExtra(const WordLookupResult& result, const std::optional<QString>& sourceSentence,
                          const std::optional<Video>& video);
QString grammarFavoriteExtra(const QString& analysis, const std::optional<Video>& video);
std::optional<QString> sentenceFavoriteExtra(const std::optional<QString>& translation,
                                             const std::optional<Video>& video);

// A favorite made now at `start` (kept in whole milliseconds): a fresh id,
// no note, not archived, created and updated at the current local time.
Favorite newPanelFavorite(const QString& videoId, std::chrono::microseconds start, const QString& type,
                          const QString& content, std::optional<QString> extra);

} // namespace parlowen
