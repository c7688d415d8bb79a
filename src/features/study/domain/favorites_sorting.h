#pragma once

// The favorites page's pure rules: the order of its rows, its selection and
// which app-bar actions fit beside the title at a window width.

#include "core/utils/iso_date_time.h"
#include "features/study/domain/favorite.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace parlowen {

enum class FavoritesSortMode { newestFirst, oldestFirst, byVideo, random };

// One sort entry of the page's overflow menu.
struct FavoritesSortEntry {
    QString value;
    QString label;
    FavoritesSortMode mode;
};

// The four entries in menu order.
const QList<FavoritesSortEntry>& favoritesSortEntries();
// The mode of a menu value ("sort_time_desc", ...); nothing for other values.
std::optional<FavoritesSortMode> favoritesSortModeFor(const QString& menuValue);

// `updatedAt`, else `createdAt`, else the epoch in local time.
IsoDateTime favoriteSortDate(const Favorite& favorite);

// A seed for the random order: the time in microseconds since the epoch,
// masked to 31 bits.
qint64 favoritesRandomSeed(std::chrono::system_clock::time_point now);

// A sorted copy. newestFirst / oldestFirst by sort date; byVideo by video id
// (code units), then newest first, then id; random: a shuffle whose order
// depends only on the seed (a fresh seed from the clock when none is given).
QList<Favorite> applyFavoritesSorting(QList<Favorite> favorites, FavoritesSortMode mode,
                                      std::optional<qint64> seed = std::nullopt);

// True when something is selected and the selection is as large as the
// visible list.
bool allFavoritesSelected(const QStringList& visibleIds, const QSet<QString>& selectedIds);
// "全选" / "清空选择": nothing visible leaves the selection; a selection as
// large as the visible list is cleared; else it becomes the visible ids.
QSet<QString> toggledFavoritesSelection(const QStringList& visibleIds, const QSet<QString>& selectedIds);

// The keys of the page's app-bar actions outside edit mode, in order:
// "test", "edit", "archive" (favorites page only), "refresh".
struct FavoritesActionKeys {
    static inline const QString test = QStringLiteral("test");
    static inline const QString edit = QStringLiteral("edit");
    static inline const QString archive = QStringLiteral("archive");
    static inline const QString refresh = QStringLiteral("refresh");
};
QStringList favoritesActionKeys(bool archivePage);

// How many actions sit in the app bar at window width `width`: 1 below 320,
// 2 below 360, 3 below 400, else 4, never more than `actionCount`.
int favoritesAppBarActionCount(int width, int actionCount);

struct FavoritesActionSplit {
    QStringList inBar;      // shown as icon buttons
    QStringList inOverflow; // at the top of the overflow menu
};
FavoritesActionSplit splitFavoritesActions(bool archivePage, int width);

} // namespace parlowen
