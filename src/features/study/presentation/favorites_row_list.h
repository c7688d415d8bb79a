#pragma once

#include "features/study/domain/favorite.h"
#include "features/study/domain/favorites_sorting.h"

#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QSet>
#include <QStringList>

#include <optional>

namespace parlowen {

class FavoriteRow;

// The favorites page's list ("favoritesList"): the listing sorted by the
// chosen mode as simple rows or detailed cards, the rows opened into cards,
// and edit mode with its selection. What the learner asks of a favorite goes
// to the page.
class FavoritesRowList : public QScrollArea {
    Q_OBJECT
public:
    explicit FavoritesRowList(bool archivePage, QWidget* parent = nullptr);

    // Shows `listing` in the chosen order. An empty one shows no ids (the
    // page shows its message instead).
    void showListing(QList<Favorite> listing);

    bool isEditMode() const { return m_editMode; }
    bool isDetailedList() const { return m_detailedList; }
    FavoritesSortMode sortMode() const { return m_sortMode; }
    std::optional<qint64> randomSeed() const { return m_randomSeed; }
    const QStringList& visibleIds() const { return m_visibleIds; }
    const QSet<QString>& selectedIds() const { return m_selectedIds; }
    const QSet<QString>& expandedIds() const { return m_expandedIds; }
    bool allSelected() const;
    // The row or card of a shown favorite.
    FavoriteRow* rowFor(const QString& id) const;
    QList<FavoriteRow*> rows() const;

    void toggleDetailedList();
    // The random mode draws a new seed each time it is chosen.
    void sortBy(FavoritesSortMode mode);
    // Leaving edit mode clears the selection.
    void setEditMode(bool on);
    void toggleEditMode() { setEditMode(!m_editMode); }
    void toggleSelectAll();
    void setSelected(const QString& id, bool selected);

Q_SIGNALS:
    // Edit mode, the selection or the shown ids changed.
    void stateChanged();
    void openRequested(const Favorite& favorite);
    void playRequested(const Favorite& favorite, double speed);
    void playFastRequested(const Favorite& favorite);
    void speakRequested(const Favorite& favorite);
    void longPressed(const Favorite& favorite);

private:
    void rebuild();
    FavoriteRow* makeRow(const Favorite& favorite);
    void onRowTapped(const QString& id);

    bool m_archivePage;
    QList<Favorite> m_listing;
    bool m_detailedList = false;
    bool m_editMode = false;
    FavoritesSortMode m_sortMode = FavoritesSortMode::newestFirst;
    std::optional<qint64> m_randomSeed;
    QSet<QString> m_selectedIds;
    QSet<QString> m_expandedIds;
    QStringList m_visibleIds;
    QList<QPointer<FavoriteRow>> m_rows;
};

} // namespace parlowen
