#pragma once

// What a graded card of the favorites test shows under its buttons: the
// stored details of the favorite, decoded from its type and extra text.

#include "features/study/domain/favorite.h"

#include <QList>
#include <QString>

namespace parlowen {

struct FavoritesTestDetailSection {
    QString heading;
    QString text;
    // The text is Markdown (a meaning, an analysis, a translation).
    bool markdown = false;

    bool operator==(const FavoritesTestDetailSection&) const = default;
};

// The sections in display order; empty when the favorite has no details:
//   word      "原句:" source sentence, "释义:" meaning (Markdown),
//             "例句:" one "• example" line per text example
//   grammar   "语法分析" the analysis (Markdown)
//   sentence  "译文" the trimmed translation (Markdown)
// Other types have none.
QList<FavoritesTestDetailSection> favoritesTestDetails(const Favorite& favorite);

// The analysis of a grammar favorite: the trimmed "analysis" text of a JSON
// object, else the whole trimmed extra text when it is not an object (plain
// text included); empty for no text.
QString grammarAnalysisText(const std::optional<QString>& extra);

} // namespace parlowen
