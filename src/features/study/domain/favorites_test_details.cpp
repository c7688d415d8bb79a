/*
 * Builds the titled sections the favorites test shows under a favorite, from its type and extra.
 * Words need extra to parse as a JSON object. Grammar takes the "analysis" member of an object, or
 * else the whole text. Sentences read "translation" from an object. Blank or missing parts add no
 * section, and a type that is none of the three gets no sections at all.
 */
#include "features/study/domain/favorites_test_details.h"

namespace parlowen {

namespace {

// A member that is text with something besides blanks; empty otherwise.
QString nonBlankText(const Json& object, std::string_view key)
{
    const Json* value = json::findMember(object, key);
    if (!value || !value->is_string())
        return {};
    const QString text = json::toQString(value->get<std::string>());
    // Blankness is judged on the trimmed text, but the text comes back untrimmed.
    return text.trimmed().isEmpty() ? QString() : text;
}

QList<FavoritesTestDetailSection> wordDetails(const Json& extra)
{
    const QString sourceSentence = nonBlankText(extra, "source_sentence");
    const QString meaning = nonBlankText(extra, "meaning");
    const Json* examples = json::findMember(extra, "examples");
    // An empty array adds no example section. An array holding no strings still adds the section,
    // with empty text.
    const bool hasExamples = examples && examples->is_array() && !examples->empty();
    QList<FavoritesTestDetailSection> sections;
    if (!sourceSentence.isEmpty())
        sections.append({QStringLiteral("原句:"), sourceSentence, false});
    if (!meaning.isEmpty())
        sections.append({QStringLiteral("释义:"), meaning, true});
    if (hasExamples) {
        QStringList lines;
        for (const Json& example : *examples) {
            if (example.is_string())
                lines.append(QStringLiteral("• ") + json::toQString(example.get<std::string>()));
        }
        sections.append({QStringLiteral("例句:"), lines.join(QLatin1Char('\n')), false});
    }
    return sections;
}

} // namespace

QString grammarAnalysisText(const std::optional<QString>& extra)
{
    if (!extra || extra->trimmed().isEmpty())
        return {};
    // An object without a string "analysis" gives empty text, even when extra holds other members.
    if (const std::optional<Json> object = json::parseObject(extra->toUtf8())) {
        const Json* analysis = json::findMember(*object, "analysis");
        if (!analysis || !analysis->is_string())
            return {};
        return json::toQString(analysis->get<std::string>()).trimmed();
    }
    // Valid JSON of another kind and plain text alike are the analysis.
    return extra->trimmed();
}

QList<FavoritesTestDetailSection> favoritesTestDetails(const Favorite& favorite)
{
    if (favorite.type == FavoriteType::word) {
        const std::optional<Json> extra = tryParseExtra(favorite.extra);
        return extra ? wordDetails(*extra) : QList<FavoritesTestDetailSection>{};
    }
    if (favorite.type == FavoriteType::grammar) {
        const QString analysis = grammarAnalysisText(favorite.extra);
        if (analysis.isEmpty())
            return {};
        return {{QStringLiteral("语法分析"), analysis, true}};
    }
    if (favorite.type == FavoriteType::sentence) {
        const std::optional<Json> extra = tryParseExtra(favorite.extra);
        const QString translation = extra ? nonBlankText(*extra, "translation") : QString();
        if (translation.isEmpty())
            return {};
        // Trimmed here because nonBlankText returns the text untrimmed.
        return {{QStringLiteral("译文"), translation.trimmed(), true}};
    }
    return {};
}

} // namespace parlowen
