#pragma once

// What the favorites page shows of a favorite beyond its text: the per-type
// details decoded from `extra`.

#include "features/study/domain/favorite.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace parlowen {

struct FavoriteDetails {
    enum class Kind { word, grammar, sentence };
    Kind kind = Kind::sentence;

    // word: the meaning (Markdown; for an `extra` that is not a JSON object,
    // that whole text), its source sentence and lists (text elements only).
    std::optional<QString> meaning;
    std::optional<QString> sourceSentence;
    QStringList examples;
    QStringList synonyms;
    QStringList antonyms;
    // grammar: the trimmed analysis (Markdown), empty when there is none.
    QString analysis;
    // anything else: the trimmed translation (Markdown), empty when none.
    QString translation;
};

FavoriteDetails decodeFavoriteDetails(const Favorite& favorite);

// "单词", "语法", else "句子".
QString favoriteTypeLabel(const QString& type);

} // namespace parlowen
