/*
 * Decodes a favorite's extra into the details the favorites page shows, choosing which fields to
 * fill by the favorite's type. Extra is read as a JSON object when it parses as one. The helpers
 * give nothing or an empty list for a null object, a missing member or a member of the wrong kind,
 * so a malformed extra yields empty details rather than an error.
 */
#include "features/study/domain/favorite_details.h"

#include "core/utils/json.h"

namespace parlowen {

namespace {

std::optional<QString> textMember(const Json* object, std::string_view key)
{
    if (!object)
        return std::nullopt;
    const Json* value = json::findMember(*object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return json::toQString(value->get<std::string>());
}

QStringList textElements(const Json* object, std::string_view key)
{
    QStringList out;
    if (!object)
        return out;
    const Json* value = json::findMember(*object, key);
    if (!value || !value->is_array())
        return out;
    for (const Json& element : *value) {
        if (element.is_string())
            out << json::toQString(element.get<std::string>());
    }
    return out;
}

} // namespace

FavoriteDetails decodeFavoriteDetails(const Favorite& favorite)
{
    FavoriteDetails details;
    const std::optional<Json> parsed = tryParseExtra(favorite.extra);
    const Json* object = parsed ? &*parsed : nullptr;
    if (favorite.type == FavoriteType::word) {
        details.kind = FavoriteDetails::Kind::word;
        // When extra is not an object, its whole text becomes the meaning. The source sentence and
        // the lists then come out empty, because the helpers receive a null object.
        details.meaning = object ? textMember(object, "meaning") : favorite.extra;
        details.sourceSentence = textMember(object, "source_sentence");
        details.examples = textElements(object, "examples");
        details.synonyms = textElements(object, "synonyms");
        details.antonyms = textElements(object, "antonyms");
    } else if (favorite.type == FavoriteType::grammar) {
        details.kind = FavoriteDetails::Kind::grammar;
        if (object)
            details.analysis = textMember(object, "analysis").value_or(QString()).trimmed();
        else
            details.analysis = favorite.extra.value_or(QString()).trimmed();
    } else {
        details.kind = FavoriteDetails::Kind::sentence;
        // Any other type, unknown ones included, is treated as a sentence. Extra that is not a
        // JSON object gives an empty translation.
        details.translation = textMember(object, "translation").value_or(QString()).trimmed();
    }
    return details;
}

QString favoriteTypeLabel(const QString& type)
{
    if (type == FavoriteType::word)
        return QStringLiteral("单词");
    if (type == FavoriteType::grammar)
        return QStringLiteral("语法");
    return QStringLiteral("句子");
}

} // namespace parlowen
