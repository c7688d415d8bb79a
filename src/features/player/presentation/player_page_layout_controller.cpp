/*
 * Re-places the player page's parts each time apply() runs. It measures the sentence-panel slot at
 * its portrait width and passes that height, with the page size, to PlayerPageLayout::compute. It
 * then moves the video view, the slot, the lists, the column divider and the floating button to
 * the resulting rects. Each subtitle list is created the first time its mode shows and is
 * afterwards only hidden, so updateLists() reaches both lists. A layout request from the slot runs
 * apply() again through the event filter.
 */
#include "features/player/presentation/player_page_layout_controller.h"

#include "core/errors/uncaught_error.h"
#include "features/player/presentation/player_page_dialogs.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/floating_action_button.h"

#include <QEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace parlowen {

namespace {

const QString kSource = QStringLiteral("PlayerPage");

} // namespace

// Parenting the controller to the page ties its lifetime to the page's. The divider and the
// floating button start hidden, and nothing is placed until apply() runs.
PlayerPageLayoutController::PlayerPageLayoutController(QWidget* page, QWidget* videoView, ListSettingsFor settingsFor,
                                                       SubtitleListDependencies listDependencies,
                                                       std::function<void()> onFloatingButton)
    : QObject(page)
    , m_page(page)
    , m_settingsFor(std::move(settingsFor))
    , m_listDependencies(std::move(listDependencies))
    , m_videoView(videoView)
{
    m_sentencePanelSlot = new QWidget(page);
    m_sentencePanelSlot->setObjectName(QStringLiteral("sentencePanelSlot"));
    auto* panelLayout = new QVBoxLayout(m_sentencePanelSlot);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);
    // A panel in the slot that asks for a new height then re-lays out the whole page (see
    // eventFilter).
    m_sentencePanelSlot->installEventFilter(this);

    m_columnDivider = new QWidget(page);
    m_columnDivider->setObjectName(QStringLiteral("subtitleColumnDivider"));
    m_columnDivider->setAutoFillBackground(true);
    m_columnDivider->hide();

    m_floatingListButton = new FloatingActionButton(playerChoiceIcon(PlayerChoiceRow::Leading::Subtitles, Qt::black),
                                                    QString(), page);
    m_floatingListButton->setObjectName(QStringLiteral("floatingSubtitleButton"));
    m_floatingListButton->setSize(FloatingActionButton::Size::Small);
    m_floatingListButton->setToolTip(QStringLiteral("字幕列表"));
    m_floatingListButton->hide();
    connect(m_floatingListButton, &QAbstractButton::clicked, this,
            [onFloatingButton = std::move(onFloatingButton)] { guarded(kSource, [&] { onFloatingButton(); }); });
}

QAbstractButton* PlayerPageLayoutController::floatingButton() const
{
    return m_floatingListButton;
}

bool PlayerPageLayoutController::eventFilter(QObject* watched, QEvent* event)
{
    // The panel in its slot asks for another height: the portrait layout
    // gives the list what is left.
    if (watched == m_sentencePanelSlot && event->type() == QEvent::LayoutRequest)
        apply();
    // The base result is false, so the slot still processes its own layout request after apply().
    return QObject::eventFilter(watched, event);
}

int PlayerPageLayoutController::panelPreferredHeight(int width) const
{
    // Until the panel is placed in its slot, the slot keeps the room a panel
    // of a few lines takes.
    constexpr int kPlaceholderHeight = 160;
    QLayout* layout = m_sentencePanelSlot->layout();
    // With no layout, or an empty one, no panel has been added yet, so the placeholder height is
    // used.
    if (!layout || layout->isEmpty())
        return kPlaceholderHeight;
    // A panel whose height depends on its width, such as wrapping text, is measured at the width
    // it will get. Otherwise the height of its size hint is used.
    return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
}

void PlayerPageLayoutController::apply()
{
    const int panelWidth = std::max(0, m_page->width() - 2 * int(PlayerPageLayout::kPortraitPanelMargin));
    m_geometry = PlayerPageLayout::compute(QSizeF(m_page->size()), m_fullscreen, panelPreferredHeight(panelWidth));
    const bool portrait = m_geometry.mode == PlayerLayoutMode::portrait;
    const bool landscape = m_geometry.mode == PlayerLayoutMode::landscape;

    if (m_videoView)
        m_videoView->setGeometry(m_geometry.video.toRect());
    // In fullscreen the slot is hidden, and its geometry is set to the empty default rect.
    m_sentencePanelSlot->setVisible(m_geometry.mode != PlayerLayoutMode::fullscreen);
    m_sentencePanelSlot->setGeometry(m_geometry.panel.toRect());

    const bool showInline = portrait && !m_geometry.inlineListHidden;
    // Each list is created only when its mode first shows. After that it is kept and merely
    // hidden, so it survives switching between layouts.
    if (showInline && !m_inlineList)
        m_inlineList = makeList(PlayerListSpot::inlinePortrait);
    if (m_inlineList) {
        m_inlineList->setGeometry(m_geometry.list.toRect());
        m_inlineList->setVisible(showInline);
    }
    if (landscape && !m_columnList)
        m_columnList = makeList(PlayerListSpot::landscapeColumn);
    if (m_columnList) {
        // A faint line on the column's left.
        const QRect column = m_geometry.list.toRect();
        // The divider takes the column's first pixel and the list takes the rest; a column at x
        // 600 puts the divider at 600 and the list at 601.
        m_columnDivider->setGeometry(column.x(), column.y(), 1, column.height());
        m_columnList->setGeometry(column.adjusted(1, 0, 0, 0));
        m_columnList->setVisible(landscape);
        m_columnDivider->setVisible(landscape);
        QPalette line = m_columnDivider->palette();
        // The colour is recomputed on every apply from the page palette's onSurface at 12% alpha,
        // so a palette change shows at the next layout.
        line.setColor(QPalette::Window, withAlpha(colorSchemeFor(m_page->palette()).onSurface, 0.12));
        m_columnDivider->setPalette(line);
    }

    const bool hidden = portrait && m_geometry.inlineListHidden;
    m_inlineListHidden = hidden;
    m_floatingListButton->setVisible(hidden);
    if (hidden) {
        const QSize button = m_floatingListButton->sizeHint();
        // The shape sits 12 px inside the video's corner; the widget keeps
        // shadow room around it.
        const QRectF shape = m_floatingListButton->shapeRect();
        const double inset = PlayerPageLayout::kFloatingButtonInset;
        const QPointF corner = m_geometry.video.bottomRight() - QPointF(inset, inset);
        // The bottom-right of the button's shape, not of the widget, is aligned 12 px inside the
        // video's corner. The widget is shifted back by the shape's right and bottom offsets, and
        // its shadow margin extends past that point.
        const QPointF topLeft = corner - QPointF(shape.right(), shape.bottom());
        m_floatingListButton->setGeometry(QRect(topLeft.toPoint(), button));
        m_floatingListButton->raise();
    }
}

SubtitleListComponent* PlayerPageLayoutController::makeList(PlayerListSpot spot)
{
    auto* list = new SubtitleListComponent(m_settingsFor(spot), m_listDependencies, m_page);
    list->setObjectName(spot == PlayerListSpot::inlinePortrait ? QStringLiteral("inlineSubtitleList")
                                                               : QStringLiteral("columnSubtitleList"));
    // Above the video view, below the floating button.
    list->stackUnder(m_floatingListButton);
    return list;
}

void PlayerPageLayoutController::updateLists()
{
    // Each list asks settingsFor for its own spot, so the inline list and the column list can get
    // different settings.
    if (m_inlineList)
        m_inlineList->setSettings(m_settingsFor(PlayerListSpot::inlinePortrait));
    if (m_columnList)
        m_columnList->setSettings(m_settingsFor(PlayerListSpot::landscapeColumn));
}

} // namespace parlowen
