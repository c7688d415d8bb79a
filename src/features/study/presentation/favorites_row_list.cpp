/*
 * Holds the favorites listing and rebuilds every row widget whenever the listing, sort, layout,
 * expansion or edit mode changes; a selection change alone updates the existing rows in place.
 * makeRow gives each row its options from the list's state and forwards the row's signals tagged
 * with its favorite. The shown order's ids in m_visibleIds are the basis for select-all and
 * allSelected. Selected and expanded ids are kept by id, so they survive rebuilds. stateChanged
 * follows each change the page may show.
 */
#include "features/study/presentation/favorites_row_list.h"

#include "features/study/presentation/favorite_row.h"

#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace parlowen {

FavoritesRowList::FavoritesRowList(bool archivePage, QWidget* parent)
    : QScrollArea(parent)
    , m_archivePage(archivePage)
{
    setObjectName(QStringLiteral("favoritesList"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void FavoritesRowList::showListing(QList<Favorite> listing)
{
    m_listing = std::move(listing);
    rebuild();
}

void FavoritesRowList::rebuild()
{
    // An empty listing clears the shown ids and reports the change without building rows.
    if (m_listing.isEmpty()) {
        m_visibleIds.clear();
        Q_EMIT stateChanged();
        return;
    }
    const QList<Favorite> sorted = applyFavoritesSorting(m_listing, m_sortMode, m_randomSeed);
    // The scroll position is kept across rebuilds. On the first build there is no widget yet, so
    // it is 0.
    const int scrolled = widget() ? verticalScrollBar()->value() : 0;
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("favoriteRows"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(8, 8, 8, 8);
    // Cards are spaced 8 apart; simple rows touch.
    layout->setSpacing(m_detailedList ? 8 : 0);
    m_rows.clear();
    m_visibleIds.clear();
    for (const Favorite& favorite : sorted) {
        m_visibleIds.append(favorite.id);
        FavoriteRow* row = makeRow(favorite);
        row->setParent(box);
        layout->addWidget(row);
        m_rows.append(row);
    }
    layout->addStretch(1);
    setWidget(box); // deletes the previous rows
    // Restored on a later turn of the event loop, after the new box has been laid out and the
    // scroll range updated.
    QTimer::singleShot(0, this, [this, scrolled] { verticalScrollBar()->setValue(scrolled); });
    Q_EMIT stateChanged();
}

FavoriteRow* FavoritesRowList::makeRow(const Favorite& favorite)
{
    FavoriteRowOptions options;
    // A row is a card when the whole list is detailed or when the learner opened that one.
    options.detailed = m_detailedList || m_expandedIds.contains(favorite.id);
    options.editMode = m_editMode;
    options.selected = m_selectedIds.contains(favorite.id);
    options.archivePage = m_archivePage;
    auto* row = new FavoriteRow(favorite, options);
    // Each lambda captures the id or the favorite by value, so a signal still names its own
    // favorite after the listing changes.
    const QString id = favorite.id;
    connect(row, &FavoriteRow::tapped, this, [this, id] { onRowTapped(id); });
    connect(row, &FavoriteRow::selectionToggled, this, [this, id](bool selected) { setSelected(id, selected); });
    connect(row, &FavoriteRow::longPressed, this, [this, favorite] { Q_EMIT longPressed(favorite); });
    connect(row, &FavoriteRow::playRequested, this,
            [this, favorite](double speed) { Q_EMIT playRequested(favorite, speed); });
    connect(row, &FavoriteRow::playFastRequested, this, [this, favorite] { Q_EMIT playFastRequested(favorite); });
    connect(row, &FavoriteRow::speakRequested, this, [this, favorite] { Q_EMIT speakRequested(favorite); });
    connect(row, &FavoriteRow::openRequested, this, [this, favorite] { Q_EMIT openRequested(favorite); });
    return row;
}

void FavoritesRowList::onRowTapped(const QString& id)
{
    // In edit mode a tap toggles the selection instead of opening or closing.
    if (m_editMode) {
        setSelected(id, !m_selectedIds.contains(id));
        return;
    }
    FavoriteRow* row = rowFor(id);
    if (!row)
        return;
    // Tap cycle: a simple row opens into a card. A card in the detailed list opens the favorite.
    // An opened card elsewhere closes back to a row.
    if (!row->isDetailed()) {
        m_expandedIds.insert(id);
        rebuild();
        return;
    }
    if (m_detailedList) {
        Q_EMIT openRequested(row->favorite());
        return;
    }
    m_expandedIds.remove(id);
    rebuild();
}

bool FavoritesRowList::allSelected() const
{
    return allFavoritesSelected(m_visibleIds, m_selectedIds);
}

FavoriteRow* FavoritesRowList::rowFor(const QString& id) const
{
    // The QPointer skips rows that have already been deleted.
    for (const QPointer<FavoriteRow>& row : m_rows) {
        if (row && row->favorite().id == id)
            return row;
    }
    return nullptr;
}

QList<FavoriteRow*> FavoritesRowList::rows() const
{
    QList<FavoriteRow*> out;
    for (const QPointer<FavoriteRow>& row : m_rows) {
        if (row)
            out << row.data();
    }
    return out;
}

// ---- the learner's choices ----------------------------------------------------------

void FavoritesRowList::toggleDetailedList()
{
    m_detailedList = !m_detailedList;
    rebuild();
}

void FavoritesRowList::sortBy(FavoritesSortMode mode)
{
    m_sortMode = mode;
    // Other modes drop the seed. Random draws a new one from the clock, so choosing random again
    // reshuffles.
    m_randomSeed.reset();
    if (mode == FavoritesSortMode::random)
        m_randomSeed = favoritesRandomSeed(std::chrono::system_clock::now());
    rebuild();
}

void FavoritesRowList::setEditMode(bool on)
{
    m_editMode = on;
    // The rebuild then makes rows in the mode's new state.
    if (!m_editMode)
        m_selectedIds.clear();
    rebuild();
}

void FavoritesRowList::toggleSelectAll()
{
    // With nothing shown there is nothing to toggle.
    if (m_visibleIds.isEmpty())
        return;
    m_selectedIds = toggledFavoritesSelection(m_visibleIds, m_selectedIds);
    // Rows are updated in place without a rebuild, so the scroll position stays.
    for (FavoriteRow* row : rows())
        row->setSelected(m_selectedIds.contains(row->favorite().id));
    Q_EMIT stateChanged();
}

void FavoritesRowList::setSelected(const QString& id, bool selected)
{
    if (selected)
        m_selectedIds.insert(id);
    else
        m_selectedIds.remove(id);
    // For an id that is not shown, only the set changes.
    if (FavoriteRow* row = rowFor(id))
        row->setSelected(selected);
    Q_EMIT stateChanged();
}

} // namespace parlowen
