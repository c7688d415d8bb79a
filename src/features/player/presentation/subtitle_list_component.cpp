/*
 * Shows the host's subtitle cues as a painted list with a header (title, auto-scroll, edit mode,
 * menu, close) and, in edit mode, a bar for selecting, merging and deleting cues. The rows come
 * from effectiveCues(): the host's list from setSettings, or a local copy once an edit made here
 * has been applied. Each change goes through refresh, which pushes the cues and the row flags into
 * the model and updates the header and bar. Edits go through applyEdit, which tells the host,
 * saves the copy and adopts it unless the host has passed a newer list. Keeping the current cue in
 * view is left to SubtitleListScroller, and starting in edit mode waits until the list has been
 * aligned on the current cue.
 */
#include "features/player/presentation/subtitle_list_component.h"

#include "core/logging/log_categories.h"
#include "core/utils/duration.h"
#include "shared/navigation/navigator.h"
#include "core/async/task.h"
#include "core/errors/app_error.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "features/player/presentation/subtitle_cue_list_item.h"
#include "features/player/presentation/subtitle_cue_list_model.h"
#include "shared/widgets/app_icons.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/menu_placement.h"
#include "shared/widgets/scrim.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/snack_bar_overlay.h"

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace parlowen {

namespace {

const QString kSource = QStringLiteral("SubtitleListComponent");
const QString kTitle = QStringLiteral("字幕列表");
const QString kPadAction = QStringLiteral("pad_cue_endings");
const QString kInfoAction = QStringLiteral("info");
constexpr int kIconSize = 20; // the header's buttons

} // namespace

// --- construction ----------------------------------------------------------------------

SubtitleListComponent::SubtitleListComponent(SubtitleListSettings settings, SubtitleListDependencies dependencies,
                                             QWidget* parent)
    : QWidget(parent)
    , m_settings(std::move(settings))
    , m_dependencies(std::move(dependencies))
{
    // Host-supplied dependencies may leave the edit page unset; the default page is used then.
    setObjectName(QStringLiteral("subtitleList"));
    if (!m_dependencies.showEditPage)
        m_dependencies.showEditPage = &showSubtitleEditPage;

    // Without allowEditing the flag is taken at once. With it, edit mode is held back as deferred
    // until the first frame has aligned the list on the current cue (see onFirstFrame).
    m_isEditMode = m_settings.startInEditMode;
    if (m_settings.startInEditMode && m_settings.allowEditing) {
        m_isEditMode = false;
        m_deferredEditMode = true;
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("subtitleListHeader"));
    buildHeader(header);
    layout->addWidget(header);

    m_body = new QStackedWidget(this);
    m_list = new QListView(m_body);
    m_list->setObjectName(QStringLiteral("cueList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setFocusPolicy(Qt::NoFocus);
    // Rows differ in height because the cue text wraps.
    m_list->setUniformItemSizes(false);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setMouseTracking(true);
    // The cards are surfaces; the list behind them takes the page's colour.
    m_list->viewport()->setBackgroundRole(QPalette::Window);
    m_model = new SubtitleCueListModel(m_list);
    // The delegate reports every painted row to the scroller, which uses this to know which rows
    // have been laid out; the check covers paints before m_scroller is created two lines below.
    m_delegate = new SubtitleCueListItem(m_list, [this](int row) {
        if (m_scroller)
            m_scroller->notePainted(row);
    });
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    m_scroller = new SubtitleListScroller(
        m_list, m_model, [this] { return int(effectiveCues().size()); }, this);
    connect(m_delegate, &SubtitleCueListItem::tapped, this, [this](int row) {
        guarded(kSource, [&] {
            // In edit mode a tap toggles the cue's selection by id; the row is checked against the
            // current list because the signal carries only a row number.
            if (m_isEditMode) {
                if (row < effectiveCues().size())
                    onSubtitleSelect(effectiveCues()[row].id);
            } else {
                onSubtitleTap(row);
            }
        });
    });
    connect(m_delegate, &SubtitleCueListItem::editRequested, this,
            [this](int row) { guarded(kSource, [&] { onSubtitleEdit(row); }); });
    connect(m_delegate, &SubtitleCueListItem::deleteRequested, this,
            [this](int row) { guarded(kSource, [&] { onSubtitleDelete(row); }); });
    // Watched so that width changes re-measure the wrapping rows at once (see eventFilter).
    m_list->viewport()->installEventFilter(this);
    m_body->addWidget(m_list);
    // Index 1 of the stack is the empty state; refresh switches to it when there are no cues.
    m_body->addWidget(buildEmptyState());
    layout->addWidget(m_body, 1);

    m_editBar = buildEditBar();
    layout->addWidget(m_editBar);

    // Loads the initial cues into the model and sets the flags, header and bar.
    refresh(true);
}

SubtitleListComponent::~SubtitleListComponent() = default;

void SubtitleListComponent::buildHeader(QWidget* header)
{
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 4, 4, 4);
    row->setSpacing(2);

    auto* title = new QToolButton(header);
    title->setObjectName(QStringLiteral("titleButton"));
    title->setText(kTitle);
    title->setAutoRaise(true);
    QFont titleFont = title->font();
    titleFont.setPixelSize(16);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setCursor(Qt::PointingHandCursor);
    // The title and the close button both call the same host hook.
    connect(title, &QToolButton::clicked, this, [this] {
        // A copy: the host may hand over new settings from inside the call.
        if (const auto headerTap = m_settings.onHeaderTap)
            guarded(kSource, [&] { headerTap(); });
    });
    row->addWidget(title);
    row->addStretch(1);

    // Buttons are added to the row in creation order, so the header reads auto-scroll, edit mode,
    // menu, close.
    auto makeButton = [&](const char* name) {
        auto* button = new QToolButton(header);
        button->setObjectName(QString::fromLatin1(name));
        button->setAutoRaise(true);
        button->setIconSize(QSize(kIconSize, kIconSize));
        button->setFixedSize(36, 36);
        row->addWidget(button);
        return button;
    };
    m_autoScrollButton = makeButton("autoScrollButton");
    connect(m_autoScrollButton, &QToolButton::clicked, this, [this] { guarded(kSource, [&] { toggleAutoScroll(); }); });
    m_editModeButton = makeButton("editModeButton");
    connect(m_editModeButton, &QToolButton::clicked, this, [this] { guarded(kSource, [&] { toggleEditMode(); }); });

    m_menuButton = makeButton("menuButton");
    // Hides the drop-down arrow that a tool button with a menu would otherwise draw.
    m_menuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    auto* menu = new QMenu(m_menuButton);
    menu->setObjectName(QStringLiteral("subtitleListMenu"));
    // Each action carries a key in its data; the triggered handler below matches on these keys,
    // not on the visible text.
    menu->addAction(QStringLiteral("补齐句尾停顿"))->setData(kPadAction);
    menu->addAction(QStringLiteral("字幕信息"))->setData(kInfoAction);
    connect(menu, &QMenu::triggered, this, [this](QAction* action) {
        guarded(kSource, [&] {
            if (action->data().toString() == kPadAction)
                padCueEndings();
            else if (action->data().toString() == kInfoAction)
                showStatistics();
        });
    });
    // In the landscape column the header ends at the window's right edge.
    openMenuAlignedToEnd(m_menuButton, menu);

    m_closeButton = makeButton("closeButton");
    m_closeButton->setToolTip(QStringLiteral("收起"));
    connect(m_closeButton, &QToolButton::clicked, this, [this] {
        // A copy: the host may hand over new settings from inside the call.
        if (const auto headerTap = m_settings.onHeaderTap)
            guarded(kSource, [&] { headerTap(); });
    });
}

namespace {

// The empty list's message: in a low list it keeps the button and drops
// the hint, then the title, rather than squeeze them.
class EmptyState : public QWidget {
public:
    using QWidget::QWidget;
    QWidget* title = nullptr;
    QLabel* hint = nullptr;
    QWidget* button = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // The cast relies on buildEmptyState having given this widget a QVBoxLayout.
        const auto* column = static_cast<QVBoxLayout*>(layout());
        // Resizes before buildEmptyState has set the three pointers do nothing.
        if (!column || !title || !hint || !button)
            return;
        const QMargins margins = column->contentsMargins();
        const int buttonHeight = button->sizeHint().height();
        const int titleHeight = title->sizeHint().height() + column->spacing();
        // The hint is measured at the column's inner width, the width it gets as a full-width
        // item.
        const int hintHeight = hint->heightForWidth(width() - margins.left() - margins.right()) + column->spacing();
        // Space left after the margins and the button; the title needs its height plus one
        // spacing, and the hint also needs its wrapped height. Example: height 120, margins 8+8,
        // button 32 gives room 72; a title of 22+8 fits (72 >= 30), but a hint of 40+8 does not
        // (72 < 78), so only the hint is hidden.
        const int room = height() - margins.top() - margins.bottom() - buttonHeight;
        title->setVisible(room >= titleHeight);
        hint->setVisible(room >= titleHeight + hintHeight);
    }
};

} // namespace

QWidget* SubtitleListComponent::buildEmptyState()
{
    auto* empty = new EmptyState(this);
    empty->setObjectName(QStringLiteral("emptyState"));
    auto* column = new QVBoxLayout(empty);
    column->setContentsMargins(24, 8, 24, 8);
    column->setSpacing(8);
    // Spare height is split 1:2 between this stretch and the one at the end, so the message sits
    // above the middle.
    column->addStretch(1);
    auto* title = new QLabel(QStringLiteral("暂无字幕数据"), empty);
    title->setObjectName(QStringLiteral("emptyTitle"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(16);
    title->setFont(titleFont);
    auto* hint = new QLabel(QStringLiteral("加入官方学习群，大家帮你找学习资源"), empty);
    hint->setObjectName(QStringLiteral("emptyHint"));
    hint->setWordWrap(true);
    title->setProperty("textRole", QStringLiteral("secondary"));
    hint->setProperty("textRole", QStringLiteral("secondary"));
    auto* group = new QPushButton(QStringLiteral("加群获取学习资源"), empty);
    group->setObjectName(QStringLiteral("groupButton"));
    group->setCursor(Qt::PointingHandCursor);
    connect(group, &QPushButton::clicked, this, [this] {
        if (m_settings.onOpenGroupDialog)
            guarded(kSource, [&] { m_settings.onOpenGroupDialog(); });
    });
    // The hint wraps: it takes the column's whole width (an aligned item
    // gets only its one-line width and loses the wrapped lines) and centres
    // its lines itself.
    empty->title = title;
    empty->hint = hint;
    empty->button = group;
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addWidget(hint);
    column->addWidget(group, 0, Qt::AlignHCenter);
    hint->setAlignment(Qt::AlignCenter);
    column->addStretch(2);
    return empty;
}

QWidget* SubtitleListComponent::buildEditBar()
{
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("editBar"));
    // A plain QWidget paints a style-sheet background only with this attribute set.
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(
        QStringLiteral("QWidget#editBar { background: palette(base); border-top: 1px solid palette(midlight); }"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(8);
    m_selectionLabel = new QLabel(bar);
    m_selectionLabel->setObjectName(QStringLiteral("selectionLabel"));
    row->addWidget(m_selectionLabel);
    row->addStretch(1);
    auto* clear = new QPushButton(QStringLiteral("清空"), bar);
    clear->setObjectName(QStringLiteral("clearButton"));
    connect(clear, &QPushButton::clicked, this, [this] { guarded(kSource, [&] { clearSelection(); }); });
    m_mergeButton = new QPushButton(QStringLiteral("合并"), bar);
    m_mergeButton->setObjectName(QStringLiteral("mergeButton"));
    connect(m_mergeButton, &QPushButton::clicked, this,
            [this] { guarded(kSource, [&] { mergeSelectedSubtitles(); }); });
    m_deleteButton = new QPushButton(QStringLiteral("删除"), bar);
    m_deleteButton->setObjectName(QStringLiteral("deleteButton"));
    CompactAlertDialog::styleAsDangerTextButton(m_deleteButton);
    connect(m_deleteButton, &QPushButton::clicked, this,
            [this] { guarded(kSource, [&] { deleteSelectedSubtitles(); }); });
    CompactAlertDialog::styleAsTextButton(clear);
    CompactAlertDialog::styleAsTextButton(m_mergeButton);
    for (QPushButton* b : {clear, m_mergeButton, m_deleteButton})
        row->addWidget(b);
    return bar;
}

// --- state -------------------------------------------------------------------------------

const QList<SubtitleCue>& SubtitleListComponent::effectiveCues() const
{
    // The local copy, once set, wins until setSettings receives a different list from the host.
    return m_localCues ? *m_localCues : m_settings.cues;
}

void SubtitleListComponent::refresh(bool cuesChanged)
{
    logEmptyList();
    if (cuesChanged)
        m_model->setCues(effectiveCues());
    // Without a current cue no row is marked as playing.
    const int current = m_settings.hasCurrentCue ? m_settings.currentIndex : -1;
    m_model->setFlags(current, m_isEditMode, m_selectedIds, m_settings.hideText);
    m_body->setCurrentIndex(effectiveCues().isEmpty() ? 1 : 0);
    updateHeaderAndBar();
}

void SubtitleListComponent::updateHeaderAndBar()
{
    const AppColorScheme colors = colorSchemeFor(palette());
    const QColor muted = withAlpha(colors.onSurface, 0.7);
    m_autoScrollButton->setIcon(
        appIcon(AppIcon::AutoScroll, m_autoScroll ? colors.primary : withAlpha(muted, 0.45), kIconSize));
    m_autoScrollButton->setToolTip(m_autoScroll ? QStringLiteral("关闭自动滚动") : QStringLiteral("开启自动滚动"));
    m_editModeButton->setIcon(
        appIcon(m_isEditMode ? AppIcon::Check : AppIcon::Checklist, m_isEditMode ? colors.primary : muted, kIconSize));
    m_editModeButton->setToolTip(m_isEditMode ? QStringLiteral("退出编辑模式") : QStringLiteral("编辑模式"));
    m_menuButton->setIcon(appIcon(AppIcon::MoreVert, muted, kIconSize));
    m_closeButton->setIcon(appIcon(AppIcon::ExpandMore, muted, kIconSize));
    // The close button only appears in lists that allow editing.
    m_closeButton->setVisible(m_settings.allowEditing && m_settings.showCloseButton);

    const qsizetype n = m_selectedIds.size();
    m_editBar->setVisible(m_settings.allowEditing && m_isEditMode);
    m_selectionLabel->setText(QStringLiteral("已选择 ") + QString::number(n) + QStringLiteral(" 句"));
    // Merging needs at least two selected cues, deleting at least one.
    m_mergeButton->setEnabled(n >= 2);
    m_deleteButton->setEnabled(n >= 1);
}

QString SubtitleListComponent::cueIdAt(int index) const
{
    const QList<SubtitleCue>& cues = effectiveCues();
    // Out of range, including -1, gives a null string, which callers treat as "no cue".
    return index >= 0 && index < cues.size() ? cues[index].id : QString();
}

void SubtitleListComponent::setSettings(SubtitleListSettings settings)
{
    // The list follows the current cue, not its index: an edit elsewhere in
    // the list moves the index but must not move the list.
    const QString previousCueId = m_settings.hasCurrentCue ? cueIdAt(m_settings.currentIndex) : QString();
    // Measured before the settings are swapped, so it is the old current row's position on screen.
    const std::optional<int> previousTop = m_scroller->rowTopInView(m_settings.currentIndex);
    const SubtitleListSettings previous = std::exchange(m_settings, std::move(settings));
    // Host cues are compared by value, so an identical list passed again is not treated as a
    // change.
    const bool cuesChanged = m_settings.cues != previous.cues;
    if (cuesChanged) {
        // A list from the page is at least as new as the list's own copy
        // (the page also receives every edit made here).
        m_scroller->forgetRows();
        m_localCues.reset();
        ++m_hostCuesGeneration;
    }
    refresh(cuesChanged);

    const QString currentCueId = m_settings.hasCurrentCue ? cueIdAt(m_settings.currentIndex) : QString();
    // Both ids must be non-empty and equal; two missing ids never count as the same cue.
    const bool sameCue = !currentCueId.isEmpty() && currentCueId == previousCueId;
    // The same cue in a changed list keeps its pixel position instead of scrolling, and the
    // scroller takes it as already aligned.
    if (sameCue && cuesChanged && previousTop) {
        // Same cue in an edited list: it stays where the learner sees it.
        m_scroller->keepRowAt(m_settings.currentIndex, *previousTop);
        m_scroller->takeAsAligned(m_settings.currentIndex);
    } else if (!sameCue && (m_settings.currentIndex != previous.currentIndex || currentCueId != previousCueId)
               && m_settings.currentIndex >= 0 && m_autoScroll && !m_scroller->isAligning()) {
        scrollToCurrentSubtitle();
    }

    const bool bothNow = m_settings.allowEditing && m_settings.startInEditMode;
    const bool bothBefore = previous.allowEditing && previous.startInEditMode;
    // Only when editing and starting in edit mode have both just become true, and no deferred
    // start is pending: edit mode is switched off and re-entered after alignment.
    if (bothNow && !m_deferredEditMode && !bothBefore) {
        m_isEditMode = false;
        m_deferredEditMode = true;
        refresh(false);
        // With no current cue there is nothing to align, so edit mode is entered at once;
        // otherwise alignment starts with a fresh attempt count.
        afterNextFrame([this] {
            if (m_settings.currentIndex == -1)
                activateDeferredEditModeIfNeeded();
            else
                startDeferredEditModeAlignment(true);
        });
    }
}

void SubtitleListComponent::trackAction(const QString& name, const AnalyticsParameters& parameters) const
{
    if (m_dependencies.trackAction)
        m_dependencies.trackAction(name, parameters);
}

void SubtitleListComponent::afterNextFrame(std::function<void()> step)
{
    // Runs once the posted layout and paint work has been done.
    QTimer::singleShot(0, this, [this, step = std::move(step)] { guarded(kSource, step); });
}

void SubtitleListComponent::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The header's icons are painted in the theme's colours.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) && m_deleteButton)
        updateHeaderAndBar();
}

void SubtitleListComponent::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    logEmptyList();
    // The first show waits a frame for layout before aligning; later shows force a re-alignment
    // when auto-scroll is on.
    if (!m_firstFrameSeen) {
        m_firstFrameSeen = true;
        afterNextFrame([this] { onFirstFrame(); });
        return;
    }
    // Shown again (a sheet reopened): rows that had no geometry while hidden
    // have it now.
    if (m_autoScroll && m_settings.currentIndex >= 0)
        afterNextFrame([this] { scrollToCurrentSubtitle(true); });
}

bool SubtitleListComponent::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list->viewport() && event->type() == QEvent::Resize) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        // Only width changes alter the text wrapping and so the row heights.
        if (resize->size().width() != resize->oldSize().width())
            guarded(kSource, [&] { onListWidthChanged(); });
    }
    // The event is passed on, so the viewport still handles its resize.
    return QWidget::eventFilter(watched, event);
}

void SubtitleListComponent::onListWidthChanged()
{
    // Row heights follow the width (the text wraps): measure them again now
    // rather than after the view's own delay, and keep the current row where
    // the last alignment put it.
    m_list->doItemsLayout();
    if (m_autoScroll)
        m_scroller->keepAligned(m_settings.currentIndex);
}

void SubtitleListComponent::onFirstFrame()
{
    // With a current cue, a deferred edit mode aligns first and enters edit mode afterwards;
    // without one it is entered straight away.
    if (m_settings.currentIndex >= 0) {
        if (m_deferredEditMode)
            startDeferredEditModeAlignment();
        else
            scrollToCurrentSubtitle();
    } else if (m_deferredEditMode) {
        activateDeferredEditModeIfNeeded();
    }
}

// --- header actions -----------------------------------------------------------------

void SubtitleListComponent::toggleEditMode()
{
    const bool next = !m_isEditMode;
    trackAction(QStringLiteral("player_subtitle_edit_mode_toggle"), {{QStringLiteral("next_state"), next}});
    // When editing is not allowed, the request goes to the host and the list stays out of edit
    // mode, also cancelling any deferred start; entering edit mode then rests on the settings the
    // host passes back.
    if (next && !m_settings.allowEditing) {
        if (const auto requestEditMode = m_settings.onRequestEditMode)
            guarded(kSource, [&] { requestEditMode(true); });
        m_isEditMode = false;
        m_selectedIds.clear();
        m_deferredEditMode = false;
        m_deferredAlignmentInProgress = false;
    } else {
        m_isEditMode = next;
        // Leaving edit mode drops the selection and cancels a pending deferred start, so a late
        // alignment callback cannot switch edit mode back on.
        if (!next) {
            m_selectedIds.clear();
            m_deferredEditMode = false;
            m_deferredAlignmentInProgress = false;
        }
    }
    refresh(false);
}

void SubtitleListComponent::toggleAutoScroll()
{
    m_autoScroll = !m_autoScroll;
    // Turning auto-scroll on resets the scroller and forces an immediate alignment on the current
    // cue.
    if (m_autoScroll)
        m_scroller->reset();
    updateHeaderAndBar();
    if (m_autoScroll && m_settings.currentIndex >= 0)
        scrollToCurrentSubtitle(true);
}

void SubtitleListComponent::clearSelection()
{
    m_selectedIds.clear();
    refresh(false);
}

void SubtitleListComponent::onSubtitleTap(int index)
{
    // A copy: the host hands over new settings from inside the call.
    if (const auto itemTap = m_settings.onItemTap)
        guarded(kSource, [&] { itemTap(index); });
}

void SubtitleListComponent::onSubtitleSelect(const QString& id)
{
    // Toggles: an id already selected is removed, otherwise appended, so the list keeps tap order,
    // which merging and deleting receive.
    if (!m_selectedIds.removeOne(id))
        m_selectedIds.append(id);
    refresh(false);
}

// --- edits ----------------------------------------------------------------------------------

void SubtitleListComponent::showSnackBar(const QString& text)
{
    SnackBarOverlay::ensureFor(this)->showSnackBar(text);
}

void SubtitleListComponent::onSubtitleDelete(int index)
{
    const QList<SubtitleCue>& cues = effectiveCues();
    if (index < 0 || index >= cues.size())
        return;
    const QString id = cues[index].id;
    trackAction(QStringLiteral("player_subtitle_item_delete"), {{QStringLiteral("cue_id"), id}});
    // The confirmation runs as a detached task; nothing is deleted unless it is accepted.
    spawn(kSource, showDeleteConfirmation({id}));
}

void SubtitleListComponent::deleteSelectedSubtitles()
{
    if (m_selectedIds.isEmpty())
        return;
    trackAction(QStringLiteral("player_subtitle_delete"),
                {{QStringLiteral("selected_count"), int(m_selectedIds.size())}});
    // The whole selection is passed by value, so later taps do not change what the dialog deletes.
    spawn(kSource, showDeleteConfirmation(m_selectedIds));
}

QCoro::Task<void> SubtitleListComponent::showDeleteConfirmation(QStringList ids)
{
    // The dialog may outlive the component; the pointer is checked after the wait before anything
    // is touched.
    QPointer<SubtitleListComponent> self(this);
    auto* dialog = new CompactAlertDialog(window());
    dialog->setObjectName(QStringLiteral("deleteConfirmation"));
    dialog->setTitle(QStringLiteral("确认删除"));
    dialog->setContentText(QStringLiteral("确定要删除 ") + QString::number(ids.size()) + QStringLiteral(" 句字幕吗？"));
    dialog->addAction(QStringLiteral("取消"), QDialog::Rejected)->setObjectName(QStringLiteral("cancelButton"));
    QPushButton* confirm = dialog->addAction(QStringLiteral("删除"), QDialog::Accepted);
    confirm->setObjectName(QStringLiteral("confirmDeleteButton"));
    CompactAlertDialog::styleAsDangerTextButton(confirm);
    auto shown = Navigator::showDialogFrom(this, dialog);
    const int result = co_await shown;
    // Cancelling, or the component being destroyed while the dialog is open, ends here without
    // deleting.
    if (!self || result != QDialog::Accepted)
        co_return;
    auto deletion = performDelete(ids);
    co_await deletion;
}

QCoro::Task<void> SubtitleListComponent::performDelete(QStringList ids)
{
    QList<SubtitleCue> cues = effectiveCues();
    // Deletes one id at a time on a copy; the count in the message is the number of ids requested.
    for (const QString& id : ids)
        cues = SubtitleEditorService::deleteCue(cues, id);
    const QString message = QStringLiteral("已删除 ") + QString::number(ids.size()) + QStringLiteral(" 句字幕");
    // Deletion clears the selection, since the selected ids no longer exist.
    auto tail = applyEdit(std::move(cues), message, true);
    co_await tail;
}

void SubtitleListComponent::mergeSelectedSubtitles()
{
    if (m_selectedIds.size() < 2)
        return;
    trackAction(QStringLiteral("player_subtitle_merge"),
                {{QStringLiteral("selected_count"), int(m_selectedIds.size())}});
    QList<SubtitleCue> merged = SubtitleEditorService::mergeCues(effectiveCues(), m_selectedIds);
    spawn(kSource, applyEdit(std::move(merged), QStringLiteral("字幕已合并"), true));
}

int SubtitleListComponent::countCueEndingChanges(const QList<SubtitleCue>& before, const QList<SubtitleCue>& after)
{
    // Lists of different lengths are compared only over the shorter one, position by position.
    const qsizetype n = std::min(before.size(), after.size());
    int count = 0;
    for (qsizetype i = 0; i < n; ++i)
        count += before[i].endTime != after[i].endTime ? 1 : 0;
    return count;
}

void SubtitleListComponent::padCueEndings()
{
    const QList<SubtitleCue> cues = effectiveCues();
    if (cues.isEmpty())
        return;
    QList<SubtitleCue> padded = SubtitleEditorService::extendCueEndings(cues);
    const int changed = countCueEndingChanges(cues, padded);
    // When no ending moved, only a message is shown and nothing is applied or saved.
    if (changed == 0) {
        showSnackBar(QStringLiteral("没有可补齐的句尾停顿"));
        return;
    }
    const QString message = QStringLiteral("已为 ") + QString::number(changed) + QStringLiteral(" 句字幕补齐句尾停顿");
    // Padding keeps the selection, since every cue still exists.
    spawn(kSource, applyEdit(std::move(padded), message, false));
}

void SubtitleListComponent::showStatistics()
{
    // The statistics are computed from the host's list in m_settings.cues.
    const SubtitleEditorService::SubtitleStats stats = SubtitleEditorService::getSubtitleStats(m_settings.cues);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const QStringList lines{
        QStringLiteral("总句数: ") + QString::number(stats.totalCues),
        QStringLiteral("总时长: ") + formatDuration(stats.totalDuration),
        QStringLiteral("平均时长: ") + formatDuration(stats.averageDuration),
        QStringLiteral("合并句数: ") + QString::number(stats.mergedCues),
    };
    for (const QString& line : lines) {
        auto* label = new QLabel(line, content);
        label->setObjectName(QStringLiteral("statisticsLine"));
        column->addWidget(label);
    }
    auto* dialog = new CompactAlertDialog(QStringLiteral("字幕信息"), content, window());
    dialog->setObjectName(QStringLiteral("statisticsDialog"));
    dialog->setScrollable(true);
    dialog->addAction(QStringLiteral("关闭"), QDialog::Accepted)
        ->setObjectName(QStringLiteral("closeStatisticsButton"));
    const QScreen* screen = this->screen();
    // The dialog is at most 60% of the screen's available height, e.g. 600 px on a 1000 px screen,
    // or 480 px without a screen.
    const int maxHeight = screen ? int(screen->availableGeometry().height() * 0.6) : 480;
    dialog->setMaximumSize(420, maxHeight);
    // The lambda takes its values as parameters, not captures: parameters are copied into the
    // coroutine frame, while captures of this temporary lambda would dangle once it returns.
    spawn(kSource, [](QWidget* context, QDialog* d) -> QCoro::Task<void> {
        auto shown = Navigator::showDialogFrom(context, d);
        co_await shown;
    }(this, dialog));
}

void SubtitleListComponent::onSubtitleEdit(int index)
{
    if (index < 0 || index >= effectiveCues().size())
        return;
    trackAction(QStringLiteral("player_subtitle_cue_edit"), {{QStringLiteral("cue_index"), index}});
    // The host is asked for edit mode before the edit page opens.
    if (const auto requestEditMode = m_settings.onRequestEditMode)
        guarded(kSource, [&] { requestEditMode(true); });
    spawn(kSource, editCue(index));
}

QCoro::Task<void> SubtitleListComponent::editCue(int index)
{
    QPointer<SubtitleListComponent> self(this);
    // A copy: the page is awaited, and the list may change while it is open.
    const QList<SubtitleCue> cues = effectiveCues();
    SubtitleEditPageArgs args;
    args.cue = cues[index];
    // The neighbours go to the page only where they exist: none before the first cue, none after
    // the last.
    if (index > 0)
        args.previousCue = cues[index - 1];
    if (index + 1 < cues.size())
        args.nextCue = cues[index + 1];
    args.video = m_settings.video;
    args.readOnlyText = false;
    args.blurTextContent = false;
    args.onStopPreview = m_settings.onStopPreview;
    const SubtitleCue cue = cues[index];
    // Captures the cue by value and the component weakly; each preview plays the cue with the
    // page's new start and end.
    args.onPreviewRange = [self, cue](std::chrono::microseconds start, std::chrono::microseconds end,
                                      bool) -> QCoro::Task<void> {
        if (!self)
            co_return;
        auto preview = self->previewCue(cue.copyWith({.startTime = start, .endTime = end}));
        co_await preview;
    };
    auto page = m_dependencies.showEditPage(this, std::move(args));
    // No result means the page closed without saving a change.
    const std::optional<SubtitleBoundaryEditResult> result = co_await page;
    if (!self || !result)
        co_return;
    // The result is applied to the list as it is now, not to the copy taken before opening the
    // page.
    QList<SubtitleCue> updated = result->applyToList(self->effectiveCues());
    // With saysSaved set, the "updated and saved" message only appears when the save succeeded.
    auto tail = self->applyEdit(std::move(updated), QStringLiteral("字幕已更新并自动保存"), false, true);
    co_await tail;
}

QCoro::Task<void> SubtitleListComponent::previewCue(SubtitleCue cue)
{
    if (!m_settings.onPreviewCue)
        co_return;
    auto preview = m_settings.onPreviewCue(std::move(cue), true);
    co_await preview;
}

QCoro::Task<void> SubtitleListComponent::applyEdit(QList<SubtitleCue> cues, QString message, bool clearsSelection,
                                                   bool saysSaved)
{
    QPointer<SubtitleListComponent> self(this);
    // The generation taken now tells, after the save, whether the host has passed a new list
    // meanwhile.
    const quint64 generation = m_hostCuesGeneration;
    const QString key = m_settings.video.storageKey();
    // The host is told first and not awaited; its update runs as its own task.
    if (m_settings.onSubtitlesUpdated) {
        auto update = m_settings.onSubtitlesUpdated(cues);
        spawn(kSource, std::move(update));
    }
    // Saved even when the page's update closed the list, and whether or not
    // anyone is signed in: the working copy is the learner's own.
    auto save = autoSave(self, m_dependencies.subtitleStore, key, cues);
    const bool saved = co_await std::move(save);
    if (!self)
        co_return;
    // A list the page passed meanwhile that differs from this one is newer.
    if (m_hostCuesGeneration == generation || m_settings.cues == cues) {
        const bool changed = effectiveCues() != cues; // not when the page passed it back already
        // Anchor id and position are read before the copy replaces the list, so the current row
        // can be put back at its old position.
        const QString anchorId = cueIdAt(m_settings.currentIndex);
        const std::optional<int> anchorTop = m_scroller->rowTopInView(m_settings.currentIndex);
        m_localCues = cues;
        if (clearsSelection)
            m_selectedIds.clear();
        refresh(changed);
        if (changed && anchorTop && !anchorId.isEmpty() && anchorId == cueIdAt(m_settings.currentIndex))
            m_scroller->keepRowAt(m_settings.currentIndex, *anchorTop);
    } else if (clearsSelection) {
        m_selectedIds.clear();
        refresh(false);
    }
    // A failed save suppresses only messages that claim the edit was saved.
    if (saved || !saysSaved)
        showSnackBar(message);
}

QCoro::Task<bool> SubtitleListComponent::autoSave(QPointer<SubtitleListComponent> self,
                                                  const SubtitleEditorService* store, QString key,
                                                  QList<SubtitleCue> cues)
{
    // A null string means no failure was caught.
    QString failure;
    try {
        // A missing store is reported like any other save failure.
        if (!store)
            throw AppError(QStringLiteral("no subtitle store"));
        // Started before the first wait: the store is not needed after it.
        auto save = store->saveCustomSubtitle(key, std::move(cues));
        co_await save;
    } catch (const std::exception& error) {
        failure = formatErrorText(error);
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    // Messages go to the component only while it still exists.
    if (self) {
        if (failure.isNull())
            self->showSnackBar(QStringLiteral("已自动保存字幕"));
        else
            self->showSnackBar(QStringLiteral("自动保存失败: ") + failure);
    }
    // True only when the save finished without an exception.
    co_return failure.isNull();
}

// --- alignment on the current cue (see SubtitleListScroller) ------------------------------

bool SubtitleListComponent::scrollToCurrentSubtitle(bool force, std::function<void()> onAligned)
{
    const QList<SubtitleCue>& cues = effectiveCues();
    // Returns false when there is nothing to align: no cues, auto-scroll off without force, or no
    // current cue in range; the deferred edit-mode start retries on false.
    if (cues.isEmpty() || (!force && !m_autoScroll))
        return false;
    // The view's scroll bar exists from the start: nothing to wait for.
    const int index = m_settings.currentIndex;
    if (index < 0 || index >= cues.size())
        return false;
    // The scroller's result says whether alignment started; onAligned is handed to it.
    return m_scroller->alignTo(index, force, std::move(onAligned));
}

// --- deferred edit mode ---------------------------------------------------------------------

void SubtitleListComponent::startDeferredEditModeAlignment(bool resetAttempt)
{
    // Guards against overlapping attempts and against running after the deferred start was
    // cancelled.
    if (!m_deferredEditMode || m_deferredAlignmentInProgress)
        return;
    m_deferredAlignmentInProgress = true;
    if (resetAttempt)
        m_deferredAlignmentAttempts = 0;
    QPointer<SubtitleListComponent> self(this);
    // When the alignment finishes, edit mode is entered; the weak pointer covers the component
    // being destroyed first.
    const bool started = scrollToCurrentSubtitle(true, [self] {
        if (!self)
            return;
        self->m_deferredAlignmentInProgress = false;
        self->activateDeferredEditModeIfNeeded();
    });
    // A started alignment resets the count, so only consecutive failures to start count toward the
    // limit.
    if (started) {
        m_deferredAlignmentAttempts = 0;
    } else {
        m_deferredAlignmentInProgress = false;
        retryDeferredEditModeAlignment();
    }
}

void SubtitleListComponent::retryDeferredEditModeAlignment()
{
    if (!m_deferredEditMode)
        return;
    // Each failed start retries one frame later, up to kMaxDeferredAlignmentAttempts; after that
    // edit mode is entered without alignment.
    if (m_deferredAlignmentAttempts < kMaxDeferredAlignmentAttempts) {
        ++m_deferredAlignmentAttempts;
        afterNextFrame([this] {
            if (m_deferredEditMode)
                startDeferredEditModeAlignment();
        });
    } else {
        activateDeferredEditModeIfNeeded();
    }
}

void SubtitleListComponent::activateDeferredEditModeIfNeeded()
{
    // Runs at most once per deferred start, since it clears the deferred flag and resets the
    // alignment state.
    if (!m_deferredEditMode)
        return;
    m_isEditMode = true;
    m_deferredEditMode = false;
    m_deferredAlignmentInProgress = false;
    m_deferredAlignmentAttempts = 0;
    refresh(false);
}

} // namespace parlowen
