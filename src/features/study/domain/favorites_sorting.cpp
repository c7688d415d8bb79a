/*
 * Implements the favorites page's pure rules: the sort menu's entries and their modes, sorting and
 * seeded shuffling, the select-all toggle, and the split of app-bar actions between the bar and
 * the overflow menu by window width. The only state kept between calls is the static menu table.
 * splitFavoritesActions cuts the ordered list from favoritesActionKeys at the count from
 * favoritesAppBarActionCount, so the bar always takes the first keys.
 */
#include "features/study/domain/favorites_sorting.h"

#include <algorithm>
#include <random>

namespace parlowen {

const QList<FavoritesSortEntry>& favoritesSortEntries()
{
    // Built once on the first call; the returned reference stays valid for the life of the
    // process.
    static const QList<FavoritesSortEntry> entries{
        {QStringLiteral("sort_time_desc"), QStringLiteral("按添加时间（最新优先）"), FavoritesSortMode::newestFirst},
        {QStringLiteral("sort_time_asc"), QStringLiteral("按添加时间（最旧优先）"), FavoritesSortMode::oldestFirst},
        {QStringLiteral("sort_video"), QStringLiteral("按所属视频归类"), FavoritesSortMode::byVideo},
        {QStringLiteral("sort_random"), QStringLiteral("随机打散"), FavoritesSortMode::random},
    };
    return entries;
}

std::optional<FavoritesSortMode> favoritesSortModeFor(const QString& menuValue)
{
    for (const FavoritesSortEntry& entry : favoritesSortEntries()) {
        if (entry.value == menuValue)
            return entry.mode;
    }
    return std::nullopt;
}

IsoDateTime favoriteSortDate(const Favorite& favorite)
{
    if (favorite.updatedAt)
        return *favorite.updatedAt;
    if (favorite.createdAt)
        return *favorite.createdAt;
    // Favorites with neither date sort as the oldest.
    return IsoDateTime::local(1970);
}

qint64 favoritesRandomSeed(std::chrono::system_clock::time_point now)
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    // Keeping the low 31 bits makes the seed non-negative and lets it fit mt19937's seed type.
    return qint64(micros) & 0x7FFFFFFF;
}

namespace {

// Fisher-Yates over mt19937 with our own bounded draw, so the order of a
// seed does not depend on the standard library's distributions.
void shuffleWithSeed(QList<Favorite>& favorites, qint64 seed)
{
    std::mt19937 generator(static_cast<std::mt19937::result_type>(seed));
    // Walks from the last item down; lists of zero or one item are left as they are.
    for (qsizetype i = favorites.size() - 1; i > 0; --i) {
        const auto bound = static_cast<std::uint64_t>(i + 1);
        // The draw modulo i + 1 stands in for a standard distribution; with i = 4, a draw of 13
        // swaps item 4 with item 3.
        const auto j = static_cast<qsizetype>(std::uint64_t(generator()) % bound);
        favorites.swapItemsAt(i, j);
    }
}

} // namespace

QList<Favorite> applyFavoritesSorting(QList<Favorite> favorites, FavoritesSortMode mode, std::optional<qint64> seed)
{
    switch (mode) {
    case FavoritesSortMode::newestFirst:
        // The stable sort keeps the input order among favorites with equal dates.
        std::stable_sort(favorites.begin(), favorites.end(), [](const Favorite& a, const Favorite& b) {
            return favoriteSortDate(a) > favoriteSortDate(b);
        });
        break;
    case FavoritesSortMode::oldestFirst:
        std::stable_sort(favorites.begin(), favorites.end(), [](const Favorite& a, const Favorite& b) {
            return favoriteSortDate(a) < favoriteSortDate(b);
        });
        break;
    case FavoritesSortMode::byVideo:
        std::stable_sort(favorites.begin(), favorites.end(), [](const Favorite& a, const Favorite& b) {
            if (a.videoId != b.videoId)
                return a.videoId < b.videoId;
            // Within one video, newest first: order > 0 means a is later than b, so a comes first.
            const auto order = favoriteSortDate(a) <=> favoriteSortDate(b);
            if (order != 0)
                return order > 0;
            // The id breaks ties, so equal dates within a video do not depend on input order.
            return a.id < b.id;
        });
        break;
    case FavoritesSortMode::random:
        // A given seed always reproduces the same order for the same input list.
        shuffleWithSeed(favorites, seed.value_or(favoritesRandomSeed(std::chrono::system_clock::now())));
        break;
    }
    return favorites;
}

bool allFavoritesSelected(const QStringList& visibleIds, const QSet<QString>& selectedIds)
{
    // Only sizes are compared, not which ids are selected.
    return !visibleIds.isEmpty() && !selectedIds.isEmpty() && selectedIds.size() == visibleIds.size();
}

QSet<QString> toggledFavoritesSelection(const QStringList& visibleIds, const QSet<QString>& selectedIds)
{
    if (visibleIds.isEmpty())
        return selectedIds;
    if (selectedIds.size() == visibleIds.size())
        return {};
    // The selection becomes exactly the visible ids; selected ids that are no longer visible are
    // dropped.
    return QSet<QString>(visibleIds.begin(), visibleIds.end());
}

QStringList favoritesActionKeys(bool archivePage)
{
    QStringList keys{FavoritesActionKeys::test, FavoritesActionKeys::edit};
    if (!archivePage)
        keys << FavoritesActionKeys::archive;
    keys << FavoritesActionKeys::refresh;
    return keys;
}

int favoritesAppBarActionCount(int width, int actionCount)
{
    int n = 4;
    if (width < 320)
        n = 1;
    else if (width < 360)
        n = 2;
    else if (width < 400)
        n = 3;
    // With width 350 and 4 keys the result is 2; on the archive page (3 keys) at width 500 it is
    // 3. A negative actionCount gives 0.
    return std::max(0, std::min(n, actionCount));
}

FavoritesActionSplit splitFavoritesActions(bool archivePage, int width)
{
    const QStringList keys = favoritesActionKeys(archivePage);
    const int n = favoritesAppBarActionCount(width, int(keys.size()));
    // At width 300 on the favorites page, the bar holds "test" and the overflow holds "edit",
    // "archive" and "refresh".
    return {keys.mid(0, n), keys.mid(n)};
}

} // namespace parlowen
