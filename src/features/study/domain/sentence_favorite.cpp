/*
 * Builds what the current-sentence panel stores for a favorite: the key that matches a star to an
 * existing favorite, the compact JSON extra of word, grammar and sentence favorites, and the new
 * Favorite record. favoriteKey truncates the start to whole milliseconds, and newPanelFavorite
 * stores the start at that precision. A key made from a cue start therefore matches the key of the
 * saved favorite.
 */
#include "features/study/domain/sentence_favorite.h"

#include "core/utils/duration.h"
#include "core/utils/json.h"

#include <utility>

namespace parlowen {

namespace {

Json textList(const std::optional<QStringList>& items)
{
    // No list becomes JSON null; an empty list stays [].
    if (!items)
        return nullptr;
    Json list = Json::array();
    for (const QString& item : *items)
        list.push_back(json::toStdString(item));
    return list;
}

void addSourceVideo(Json& extra, const std::optional<Video>& video)
{
    if (!video)
        return;
    // The file name is written whenever the video is known, even when empty; the title only when
    // it is not empty.
    extra["source_video_file_name"] = json::toStdString(video->fileName);
    if (!video->title.isEmpty())
        extra["source_video_title"] = json::toStdString(video->title);
}

QString textOf(const Json& object)
{
    return QString::fromUtf8(dumpCompact(object));
}

} // namespace

QString favoriteKey(const QString& videoId, std::chrono::microseconds startTime, const QString& type,
                    const QString& content)
{
    // Video "v1" at 1,234,567 µs, type "word", content "run" gives "v1|1234|word|run".
    return videoId + u'|' + QString::number(toWholeMilliseconds(startTime)) + u'|' + type + u'|' + content;
}

QString favoriteKey(const Favorite& favorite)
{
    return favoriteKey(favorite.videoId, favorite.startTime, favorite.type, favorite.content);
}

FavoriteKeyMap favoriteKeyMap(const QList<Favorite>& favorites)
{
    FavoriteKeyMap map;
    for (const Favorite& favorite : favorites)
        map.insert(favoriteKey(favorite), favorite);
    return map;
}

QString wordFavoriteExtra(const WordLookupResult& result, const std::optional<QString>& sourceSentence,
                          const std::optional<Video>& video)
{
    Json extra = Json::object();
    extra["meaning"] = json::toStdString(result.meaning);
    extra["examples"] = textList(result.examples);
    extra["synonyms"] = textList(result.synonyms);
    extra["antonyms"] = textList(result.antonyms);
    // Without a cue the key is still written, as null.
    extra["source_sentence"] = sourceSentence ? Json(json::toStdString(*sourceSentence)) : Json(nullptr);
    addSourceVideo(extra, video);
    return textOf(extra);
}

QString grammarFavoriteExtra(const QString& analysis, const std::optional<Video>& video)
{
    Json extra = Json::object();
    extra["analysis"] = json::toStdString(analysis);
    addSourceVideo(extra, video);
    return textOf(extra);
}

std::optional<QString> sentenceFavoriteExtra(const std::optional<QString>& translation,
                                             const std::optional<Video>& video)
{
    Json extra = Json::object();
    const QString trimmed = translation ? translation->trimmed() : QString();
    if (!trimmed.isEmpty())
        extra["translation"] = json::toStdString(trimmed);
    addSourceVideo(extra, video);
    // Without a translation and a video nothing is stored, rather than an empty object.
    if (extra.empty())
        return std::nullopt;
    return textOf(extra);
}

Favorite newPanelFavorite(const QString& videoId, std::chrono::microseconds start, const QString& type,
                          const QString& content, std::optional<QString> extra)
{
    // One clock reading serves both stamps, so the created and updated times are equal.
    const IsoDateTime now = IsoDateTime::nowLocal();
    Favorite favorite;
    favorite.id = Favorite::newId();
    favorite.videoId = videoId;
    // Dropping the sub-millisecond part keeps this start consistent with favoriteKey.
    favorite.startTime = fromMilliseconds(toWholeMilliseconds(start));
    favorite.type = type;
    favorite.content = content;
    favorite.extra = std::move(extra);
    favorite.createdAt = now;
    favorite.updatedAt = now;
    return favorite;
}

} // namespace parlowen
