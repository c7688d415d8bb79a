#pragma once

#include "features/study/domain/favorites_sorting.h"
#include "shared/widgets/page_app_bar.h"

#include <QStringList>

class QHBoxLayout;
class QMenu;
class QToolButton;

namespace parlowen {

// What the favorites app bar shows of the list.
struct FavoritesBarState {
    bool editMode = false;
    // Every shown favorite is selected: select-all reads "清空选择".
    bool allSelected = false;
    FavoritesSortMode sortMode = FavoritesSortMode::newestFirst;
    bool detailedList = false;
};

// The app bar of the favorites pages: the title, the actions that fit the
// window's width beside it and the overflow menu ("更多") with the rest, the
// sort modes and the view toggle; in edit mode the selection's actions
// instead. It reports the learner's choices; the page carries them out.
class FavoritesAppBar : public PageAppBar {
    Q_OBJECT
public:
    static inline const QString kMoreTooltip = QStringLiteral("更多");
    // The overflow menu's value of the view toggle.
    static inline const QString kToggleView = QStringLiteral("toggle_view");

    FavoritesAppBar(bool archived, const QString& title, QWidget* parent);

    // The icon actions (keys) outside edit mode, in order.
    QStringList actionKeys() const { return m_barKeys; }
    // The overflow menu as built now.
    QMenu* overflowMenu() const { return m_overflowMenu; }

    void setState(const FavoritesBarState& state);
    // Fits the actions to the window's width again.
    void updateActions();

Q_SIGNALS:
    // An entry of the overflow menu: kToggleView, a sort value or an action
    // key; sent once the menu has finished with it.
    void menuValueChosen(const QString& value);
    // An icon action of the bar (its key).
    void actionChosen(const QString& key);
    void batchArchiveRequested();
    void batchDeleteRequested();
    void selectAllRequested();
    void editDoneRequested();

private:
    void rebuildActionButtons();
    void rebuildOverflowMenu();
    int windowWidth() const;

    bool m_archived;
    FavoritesBarState m_state;
    QWidget* m_actionsBox = nullptr;
    QHBoxLayout* m_actionsLayout = nullptr;
    QToolButton* m_overflowButton = nullptr;
    QMenu* m_overflowMenu = nullptr;
    QStringList m_barKeys;
    int m_builtSplitCount = -1;
    bool m_builtEditMode = false;
};

} // namespace parlowen
