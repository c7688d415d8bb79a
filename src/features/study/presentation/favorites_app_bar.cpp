/*
 * Shows the favorites pages' app bar and turns the learner's choices into signals.
 * splitFavoritesActions decides from the window width which action keys sit in the bar; the rest
 * go into the overflow menu together with the sort modes and the view toggle. updateActions
 * rebuilds the bar's buttons only when the number of bar keys or the edit mode changed, and
 * rebuilds the overflow menu on each call. Menu choices are sent queued, after the menu is done
 * with its action.
 */
#include "features/study/presentation/favorites_app_bar.h"

#include "shared/theme/material_colors.h"
#include "shared/widgets/app_bar_button.h"
#include "shared/widgets/app_icons.h"
#include "shared/widgets/menu_placement.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

namespace parlowen {

namespace {

struct ActionLook {
    QString label;
    AppIcon icon;
};

// Any key that is not test, edit or archive gets the refresh label and icon.
ActionLook lookOf(const QString& key)
{
    if (key == FavoritesActionKeys::test)
        return {QStringLiteral("测试模式"), AppIcon::Quiz};
    if (key == FavoritesActionKeys::edit)
        return {QStringLiteral("编辑"), AppIcon::Edit};
    if (key == FavoritesActionKeys::archive)
        return {QStringLiteral("归档"), AppIcon::Archive};
    return {QStringLiteral("刷新"), AppIcon::Refresh};
}

QString selectAllText(bool allSelected)
{
    return allSelected ? QStringLiteral("清空选择") : QStringLiteral("全选");
}

} // namespace

// The actions box comes before the overflow button, and the menu opens aligned to the button's
// end.
FavoritesAppBar::FavoritesAppBar(bool archived, const QString& title, QWidget* parent)
    : PageAppBar(title, parent, {.back = PageAppBar::Back::WhenPoppable, .elideTitle = true})
    , m_archived(archived)
{
    titleLabel()->setObjectName(QStringLiteral("title"));
    m_actionsBox = new QWidget(this);
    m_actionsBox->setObjectName(QStringLiteral("appBarActions"));
    m_actionsLayout = new QHBoxLayout(m_actionsBox);
    m_actionsLayout->setContentsMargins(0, 0, 0, 0);
    m_actionsLayout->setSpacing(0);
    addAction(m_actionsBox);
    m_overflowButton = addIconAction(QStringLiteral("overflowButton"), kMoreTooltip,
                                     [](const QColor& color) { return appIcon(AppIcon::MoreVert, color); });
    m_overflowMenu = new QMenu(m_overflowButton);
    m_overflowMenu->setObjectName(QStringLiteral("overflowMenu"));
    openMenuAlignedToEnd(m_overflowButton, m_overflowMenu);
    connect(m_overflowMenu, &QMenu::triggered, this, [this](QAction* action) {
        // After the menu has finished with its action: the choice rebuilds it.
        const QString value = action->data().toString();
        // Entries without data, such as the disabled sort header, send nothing.
        if (!value.isEmpty())
            QMetaObject::invokeMethod(
                this, [this, value] { Q_EMIT menuValueChosen(value); }, Qt::QueuedConnection);
    });
    followPalette(this, [this] {
        // -1 never equals a real count, so the next updateActions always rebuilds the buttons with
        // icons in the new colours.
        m_builtSplitCount = -1; // icons of the actions follow the palette too
        updateActions();
    });
}

void FavoritesAppBar::setState(const FavoritesBarState& state)
{
    m_state = state;
    updateActions();
}

// The split follows the top-level window's width rather than the bar's own; without a window it
// uses the bar's width.
int FavoritesAppBar::windowWidth() const
{
    const QWidget* top = window();
    return top ? top->width() : width();
}

// The buttons are rebuilt when the count of bar keys or the edit mode differs from what was built.
// Example: the window narrows and the split drops from three bar keys to two, so the buttons are
// rebuilt and the third key moves to the menu. Otherwise only the select-all text is refreshed in
// edit mode. The overflow button is hidden in edit mode.
void FavoritesAppBar::updateActions()
{
    const FavoritesActionSplit split = splitFavoritesActions(m_archived, windowWidth());
    const int count = int(split.inBar.size());
    if (count != m_builtSplitCount || m_state.editMode != m_builtEditMode) {
        m_barKeys = split.inBar;
        m_builtSplitCount = count;
        m_builtEditMode = m_state.editMode;
        rebuildActionButtons();
    } else if (m_state.editMode) {
        // Only the select-all label follows the selection.
        if (auto* all = m_actionsBox->findChild<QToolButton*>(QStringLiteral("selectAllButton")))
            all->setText(selectAllText(m_state.allSelected));
    }
    m_overflowButton->setVisible(!m_state.editMode);
    rebuildOverflowMenu();
}

// Widgets are removed with deleteLater, so a button whose click led here is not destroyed while
// its own signal is still running.
void FavoritesAppBar::rebuildActionButtons()
{
    while (QLayoutItem* item = m_actionsLayout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    if (m_state.editMode) {
        auto addText = [this](const char* name, const QString& text, void (FavoritesAppBar::*request)()) {
            auto* button = new QToolButton(m_actionsBox);
            button->setObjectName(QString::fromLatin1(name));
            button->setText(text);
            button->setToolButtonStyle(Qt::ToolButtonTextOnly);
            button->setAutoRaise(true);
            button->setMinimumHeight(40);
            connect(button, &QToolButton::clicked, this, request);
            m_actionsLayout->addWidget(button);
        };
        // On the archive page the batch action reads as unarchiving.
        addText("batchArchiveButton", m_archived ? QStringLiteral("取消归档选中") : QStringLiteral("归档选中"),
                &FavoritesAppBar::batchArchiveRequested);
        addText("batchDeleteButton", QStringLiteral("删除选中"), &FavoritesAppBar::batchDeleteRequested);
        addText("selectAllButton", selectAllText(m_state.allSelected), &FavoritesAppBar::selectAllRequested);
        addText("doneButton", QStringLiteral("完成"), &FavoritesAppBar::editDoneRequested);
        return;
    }
    const QColor color = iconColor();
    for (const QString& key : m_barKeys) {
        const ActionLook look = lookOf(key);
        QToolButton* button = appBarButton(key + QStringLiteral("Action"), look.label, m_actionsBox);
        button->setIcon(appIcon(look.icon, color));
        connect(button, &QToolButton::clicked, this, [this, key] { Q_EMIT actionChosen(key); });
        m_actionsLayout->addWidget(button);
    }
}

// The menu is cleared and filled again: actions not in the bar, then a separator only if any were
// added, then the disabled "排序方式" header, the sort entries with the current mode checked, and the
// view toggle, whose text names the view it switches to.
void FavoritesAppBar::rebuildOverflowMenu()
{
    m_overflowMenu->clear();
    const QStringList keys = favoritesActionKeys(m_archived);
    // The menu opens over the page, not over the bar: the page's colours.
    const QColor color = appIconColor(parentWidget() ? parentWidget()->palette() : palette());
    bool anyAction = false;
    for (const QString& key : keys) {
        if (m_barKeys.contains(key))
            continue;
        const ActionLook look = lookOf(key);
        QAction* action = m_overflowMenu->addAction(appIcon(look.icon, color), look.label);
        action->setData(key);
        anyAction = true;
    }
    if (anyAction)
        m_overflowMenu->addSeparator();
    QAction* header = m_overflowMenu->addAction(QStringLiteral("排序方式"));
    header->setEnabled(false);
    for (const FavoritesSortEntry& entry : favoritesSortEntries()) {
        QAction* action = m_overflowMenu->addAction(entry.label);
        action->setData(entry.value);
        action->setCheckable(true);
        action->setChecked(entry.mode == m_state.sortMode);
    }
    m_overflowMenu->addSeparator();
    QAction* toggle = m_overflowMenu->addAction(m_state.detailedList ? QStringLiteral("切换为简单列表")
                                                                     : QStringLiteral("切换为详细列表"));
    toggle->setData(kToggleView);
}

} // namespace parlowen
