/*
 * Builds and refreshes the page's app bar: a PageAppBar with the title, a box of action buttons
 * and an overflow menu. updateAppBar asks splitFavoritesActions which action keys fit at the
 * window's width, and rebuilds the buttons only when that count or edit mode has changed. The
 * overflow menu is rebuilt on each update with the keys that did not fit, the sort modes and the
 * view toggle. In edit mode the box holds the batch archive, batch delete, select-all and done
 * buttons instead, and the overflow button is hidden. Menu choices are queued back through
 * chooseMenuValue, which sets the view or sort mode or runs an action.
 */
#include "features/study/presentation/favorites_page.h"

#include "core/async/task.h"
#include "core/navigation/route_names.h"
#include "features/study/presentation/favorites_page_rows.h"
#include "shared/navigation/push_route.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/app_bar_button.h"
#include "shared/widgets/app_icons.h"
#include "shared/widgets/menu_placement.h"
#include "shared/widgets/page_app_bar.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QResizeEvent>
#include <QShowEvent>
#include <QToolButton>

#include <chrono>

// The app bar: the title, the actions that fit the window's width beside it
// and the overflow menu with the rest, the sort modes and the view toggle;
// in edit mode the selection actions instead.

namespace parlowen {

namespace {

const QString kSource = QStringLiteral("FavoritesPage");
// Menu value of the view toggle; chooseMenuValue checks it before the sort values.
const QString kToggleView = QStringLiteral("toggle_view");

struct ActionLook {
    QString label;
    AppIcon icon;
};

// Any key not matched above, refresh included, gets the refresh label and icon.
ActionLook lookOf(const QString& key)
{
    if (key == FavoritesActionKeys::test)
        return {QStringLiteral("测试模式"), AppIcon::Quiz};
    if (key == FavoritesActionKeys::edit)
        return {QStringLiteral("编辑"), AppIcon::Edit};
    if (key == FavoritesActionKeys::archive)
        return {QStringLiteral("归档"), AppIcon::Download};
    return {QStringLiteral("刷新"), AppIcon::Refresh};
}

} // namespace

void FavoritesPage::buildAppBar()
{
    m_appBar = new PageAppBar(titleText(), this, {.back = PageAppBar::Back::WhenPoppable, .elideTitle = true});
    m_title = m_appBar->titleLabel();
    m_title->setObjectName(QStringLiteral("title"));
    m_actionsBox = new QWidget(m_appBar);
    m_actionsBox->setObjectName(QStringLiteral("appBarActions"));
    m_actionsLayout = new QHBoxLayout(m_actionsBox);
    m_actionsLayout->setContentsMargins(0, 0, 0, 0);
    m_actionsLayout->setSpacing(0);
    m_appBar->addAction(m_actionsBox);
    m_overflowButton = m_appBar->addIconAction(QStringLiteral("overflowButton"), kMoreTooltip,
                                               [](const QColor& color) { return appIcon(AppIcon::MoreVert, color); });
    m_overflowMenu = new QMenu(m_overflowButton);
    m_overflowMenu->setObjectName(QStringLiteral("overflowMenu"));
    openMenuAlignedToEnd(m_overflowButton, m_overflowMenu);
    connect(m_overflowMenu, &QMenu::triggered, this, [this](QAction* action) {
        // After the menu has finished with its action: the choice rebuilds it.
        const QString value = action->data().toString();
        // Entries without data, such as the disabled sort header, are ignored.
        if (!value.isEmpty())
            QMetaObject::invokeMethod(
                this, [this, value] { chooseMenuValue(value); }, Qt::QueuedConnection);
    });
    // Setting the built count to -1, which no real count equals, forces the next update to rebuild
    // the buttons with new icons.
    followPalette(m_appBar, [this] {
        m_builtSplitCount = -1; // icons of the actions follow the palette too
        updateAppBar();
    });
}

int FavoritesPage::windowWidth() const
{
    // The top-level window's width, not the page's, decides the split.
    const QWidget* top = window();
    return top ? top->width() : width();
}

void FavoritesPage::updateAppBar()
{
    // Before buildAppBar has made the layout, an update does nothing.
    if (!m_actionsLayout)
        return;
    const FavoritesActionSplit split = splitFavoritesActions(m_archived, windowWidth());
    const int count = int(split.inBar.size());
    // Buttons are rebuilt only when the number that fit changes or edit mode flips. For example,
    // widening from 2 to 3 fitting keys rebuilds them; a resize that keeps 2 does not.
    if (count != m_builtSplitCount || m_editMode != m_builtEditMode) {
        m_barKeys = split.inBar;
        m_builtSplitCount = count;
        m_builtEditMode = m_editMode;
        rebuildActionButtons();
    } else if (m_editMode) {
        // Only the select-all label follows the selection.
        if (auto* all = m_actionsBox->findChild<QToolButton*>(QStringLiteral("selectAllButton")))
            all->setText(allFavoritesSelected(m_visibleIds, m_selectedIds) ? QStringLiteral("清空选择")
                                                                           : QStringLiteral("全选"));
    }
    m_overflowButton->setVisible(!m_editMode);
    // The overflow menu is rebuilt on every update, so it follows the bar keys, the sort mode and
    // the view.
    rebuildOverflowMenu();
}

void FavoritesPage::rebuildActionButtons()
{
    // Old buttons are deleted with deleteLater, as the click that led here may come from one of
    // them.
    while (QLayoutItem* item = m_actionsLayout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    // Edit mode shows text-only buttons for the selection instead of the action keys.
    if (m_editMode) {
        auto addText = [this](const char* name, const QString& text, std::function<void()> onClick) {
            auto* button = new QToolButton(m_actionsBox);
            button->setObjectName(QString::fromLatin1(name));
            button->setText(text);
            button->setToolButtonStyle(Qt::ToolButtonTextOnly);
            button->setAutoRaise(true);
            button->setMinimumHeight(40);
            connect(button, &QToolButton::clicked, this, std::move(onClick));
            m_actionsLayout->addWidget(button);
        };
        addText("batchArchiveButton", m_archived ? QStringLiteral("取消归档选中") : QStringLiteral("归档选中"),
                [this] { spawn(kSource, performBatchArchiveToggle()); });
        addText("batchDeleteButton", QStringLiteral("删除选中"), [this] { spawn(kSource, performBatchDelete()); });
        addText("selectAllButton",
                allFavoritesSelected(m_visibleIds, m_selectedIds) ? QStringLiteral("清空选择") : QStringLiteral("全选"),
                [this] { toggleSelectAll(); });
        addText("doneButton", QStringLiteral("完成"), [this] { toggleEditMode(); });
        return;
    }
    const QColor color = m_appBar->iconColor();
    // Only the keys that fit get buttons, each named after its key with "Action" added.
    for (const QString& key : m_barKeys) {
        const ActionLook look = lookOf(key);
        QToolButton* button = appBarButton(key + QStringLiteral("Action"), look.label, m_actionsBox);
        button->setIcon(appIcon(look.icon, color));
        connect(button, &QToolButton::clicked, this, [this, key] { runAction(key); });
        m_actionsLayout->addWidget(button);
    }
}

void FavoritesPage::rebuildOverflowMenu()
{
    m_overflowMenu->clear();
    const QStringList keys = favoritesActionKeys(m_archived);
    const QColor color = appIconColor(palette());
    bool anyAction = false;
    for (const QString& key : keys) {
        // Keys already in the bar are left out of the menu.
        if (m_barKeys.contains(key))
            continue;
        const ActionLook look = lookOf(key);
        QAction* action = m_overflowMenu->addAction(appIcon(look.icon, color), look.label);
        action->setData(key);
        anyAction = true;
    }
    // The separator follows only when at least one action went into the menu.
    if (anyAction)
        m_overflowMenu->addSeparator();
    QAction* header = m_overflowMenu->addAction(QStringLiteral("排序方式"));
    // The header is disabled and carries no data, so choosing it does nothing.
    header->setEnabled(false);
    for (const FavoritesSortEntry& entry : favoritesSortEntries()) {
        QAction* action = m_overflowMenu->addAction(entry.label);
        action->setData(entry.value);
        action->setCheckable(true);
        // Only the current sort mode is checked.
        action->setChecked(entry.mode == m_sortMode);
    }
    m_overflowMenu->addSeparator();
    QAction* toggle = m_overflowMenu->addAction(m_detailedList ? QStringLiteral("切换为简单列表")
                                                               : QStringLiteral("切换为详细列表"));
    toggle->setData(kToggleView);
}

// ---- choices --------------------------------------------------------------------------

void FavoritesPage::chooseMenuValue(const QString& value)
{
    if (value == kToggleView) {
        m_detailedList = !m_detailedList;
        rebuild();
        return;
    }
    if (const std::optional<FavoritesSortMode> mode = favoritesSortModeFor(value)) {
        m_sortMode = *mode;
        // Each sort choice drops the random seed; random takes a new seed from the current time,
        // so choosing random again shuffles again.
        m_randomSeed.reset();
        if (*mode == FavoritesSortMode::random)
            m_randomSeed = favoritesRandomSeed(std::chrono::system_clock::now());
        rebuild();
        return;
    }
    runAction(value);
}

void FavoritesPage::runAction(const QString& key)
{
    // Test and archive push their routes directly; archive does nothing on the archive page.
    if (key == FavoritesActionKeys::test)
        pushRouteFrom(this, routes::favoritesTest);
    else if (key == FavoritesActionKeys::edit)
        toggleEditMode();
    else if (key == FavoritesActionKeys::archive && !m_archived)
        pushRouteFrom(this, routes::archives);
    else if (key == FavoritesActionKeys::refresh)
        spawn(kSource, refresh());
    // Any other key is the placeholder: nothing.
}

void FavoritesPage::toggleEditMode()
{
    m_editMode = !m_editMode;
    // Leaving edit mode drops the selection.
    if (!m_editMode)
        m_selectedIds.clear();
    rebuild();
}

void FavoritesPage::toggleSelectAll()
{
    // With no visible rows, select-all does nothing.
    if (m_visibleIds.isEmpty())
        return;
    // toggledFavoritesSelection computes the new selection, and each row is then marked from it.
    m_selectedIds = toggledFavoritesSelection(m_visibleIds, m_selectedIds);
    for (FavoriteRow* row : rows())
        row->setSelected(m_selectedIds.contains(row->favorite().id));
    updateAppBar();
}

void FavoritesPage::setSelected(const QString& id, bool selected)
{
    if (selected)
        m_selectedIds.insert(id);
    else
        m_selectedIds.remove(id);
    // A row not shown is left alone, but its id is still added to or removed from the selection.
    if (FavoriteRow* row = rowFor(id))
        row->setSelected(selected);
    updateAppBar();
}

// ---- window changes -------------------------------------------------------------------

void FavoritesPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Resizing and showing recompute which actions fit the window's width.
    updateAppBar();
}

void FavoritesPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateAppBar();
}

} // namespace parlowen
