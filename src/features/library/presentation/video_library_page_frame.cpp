/*
 * Builds the page's frame and keeps it in step with the window size: the elided title, plus a
 * slide-out drawer in portrait or a navigation rail in landscape. Landscape windows lower than
 * kRailMinimumHeight get a scrolling column of tool buttons instead of the rail. updateFrame works
 * out orientation and rail form on each call, and calls buildMenus only when one of them changed
 * and the page has a real size. buildMenus then removes the menu of the other orientation. Every
 * entry of every menu form leads to handleMenuSelection, which turns an entry index into a route
 * push or a spawned task. The new-version red dots follow m_newVersionNotice through
 * updateMenuDots. Leaving goes through a confirmation dialog before the route is popped or the
 * window closed.
 */
#include "features/library/presentation/video_library_page.h"

#include "core/async/task.h"
#include "core/navigation/route_names.h"
#include "shared/navigation/navigator.h"
#include "shared/navigation/push_route.h"
#include "shared/theme/app_theme.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/app_icons.h"
#include "shared/widgets/bottom_sheet.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/scrim.h"
#include "shared/widgets/drawer.h"
#include "features/library/presentation/library_dialogs.h"
#include "shared/widgets/navigation_rail.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

// The page's frame: the title, the drawer (portrait) or the rail (landscape)
// with the app's destinations, and leaving the page.

namespace parlowen {

namespace {

// The tag that every spawn in this file passes along with its task.
const QString kSource = QStringLiteral("VideoLibraryPage");

// The labels of the destinations; the drawer names the group in full.
QString menuLabel(int index, bool drawer)
{
    // Indexed by entry number, so this order must match the order of LibraryMenu::Entry; value()
    // gives an empty string for an index past the end instead of failing.
    static const QStringList labels{QStringLiteral("用户信息"), QStringLiteral("收藏"),   QStringLiteral("测试"),
                                    QStringLiteral("设置"),     QStringLiteral("讨论群"), QStringLiteral("关于")};
    // Only the drawer asks for the longer group label; the rail and the short-window column pass
    // drawer=false and keep the short one.
    if (drawer && index == VideoLibraryPage::communityGroupEntry)
        return QStringLiteral("官方讨论群");
    return labels.value(index);
}

// Every menu loop below builds this many entries, which holds only while aboutEntry is the last
// entry and the entries count up from 0.
constexpr int kMenuEntryCount = VideoLibraryPage::aboutEntry + 1;

// A red dot: 8 logical pixels across, on an icon's top-right corner.
const QColor kRedDot(0xF4, 0x43, 0x36);
// Used both for the dot painted into icons and for the drawer's dot widget, whose border radius is
// half of this (4 px) so it shows as a circle.
constexpr int kRedDotSize = 8;

// Two people (the discussion group) on the 24 grid, filled like the app's icons.
QPainterPath groupIconPath()
{
    QPainterPath path;
    // With winding fill, overlapping heads and bodies add up instead of cancelling where they
    // overlap; simplified() then merges them into one outline.
    path.setFillRule(Qt::WindingFill);
    path.addEllipse(QPointF(9, 8), 3.5, 3.5);
    path.addRoundedRect(QRectF(2, 13.5, 14, 6.5), 3, 3);
    path.addEllipse(QPointF(16.5, 8.5), 3, 3);
    path.addRoundedRect(QRectF(14, 14, 8, 6), 2.5, 2.5);
    return path.simplified();
}

// The app's icon of each destination but the group (person, star, quiz, gear, -, info).
AppIcon menuAppIcon(int index)
{
    // The fifth slot is never drawn: menuPixmap and the drawer paint the group entry themselves,
    // and Person only keeps the later indices in place.
    static const AppIcon icons[]{AppIcon::Person,          AppIcon::Star,   AppIcon::Quiz,
                                 AppIcon::SettingsOutline, AppIcon::Person, AppIcon::Info};
    // The clamp keeps the array read in range; for example -1 gives the first icon and 9 gives the
    // last.
    return icons[std::clamp(index, 0, kMenuEntryCount - 1)];
}

QPixmap menuPixmap(int index, const QColor& color, qreal dpr)
{
    if (index != VideoLibraryPage::communityGroupEntry)
        return appIconPixmap(menuAppIcon(index), color, 24, dpr);
    // Sized in device pixels (48 x 48 at the 2.0 ratio menuIcon uses) with the ratio set, so
    // painting still uses the 24-unit grid of groupIconPath; the transparent fill clears the new
    // pixmap's undefined contents.
    QPixmap pixmap(QSize(24, 24) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(groupIconPath(), color);
    return pixmap;
}

// `pixmap` (24 x 24) with the red dot over its top-right corner when `dot`.
QPixmap withRedDot(QPixmap pixmap, bool dot)
{
    if (!dot)
        return pixmap;
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kRedDot);
    // The box starts at x = 16 (24 - 8), y = 0, which covers the 8 x 8 top-right corner in logical
    // pixels, because the painter follows the pixmap's device pixel ratio.
    painter.drawEllipse(QRectF(24 - kRedDotSize, 0, kRedDotSize, kRedDotSize));
    return pixmap;
}

QIcon menuIcon(int index, const QColor& color, bool dot = false)
{
    // Always rendered at ratio 2.0, so each icon is a 48-pixel image shown at 24.
    return QIcon(withRedDot(menuPixmap(index, color, 2.0), dot));
}

// The drawer's "关于" title with the dot 8 pixels after its text; the dot
// shows while the entry's notice is unread.
QWidget* addTitleDot(QPushButton* entry)
{
    // Relies on the entry's title label having the object name entryTitle; when none is found, the
    // holder gets only the dot and the title stays where it was.
    auto* title = entry->findChild<QLabel*>(QStringLiteral("entryTitle"));
    auto* holder = new QWidget(entry);
    // Taps over the title and the dot still reach the entry button underneath.
    holder->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // Searches the nested layouts of the title's parent for the one that holds the title, and puts
    // the holder in its slot; replaceWidget hands back the old layout item, which is then deleted.
    if (QLayout* texts = title ? title->parentWidget()->layout() : nullptr) {
        // The title sits in the entry's text column.
        for (QLayout* inner : texts->findChildren<QLayout*>()) {
            if (inner->indexOf(title) >= 0) {
                delete inner->replaceWidget(title, holder);
                break;
            }
        }
        // Moved into the holder and placed first in the row, so the dot follows it after the
        // 8-pixel spacing.
        title->setParent(holder);
        row->addWidget(title);
    }
    auto* dot = new QWidget(holder);
    dot->setObjectName(QStringLiteral("aboutEntryDot"));
    dot->setFixedSize(kRedDotSize, kRedDotSize);
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: %2px;").arg(kRedDot.name()).arg(kRedDotSize / 2));
    row->addWidget(dot, 0, Qt::AlignVCenter);
    // The stretch keeps the dot right after the text instead of pushing it to the far end of the
    // row.
    row->addStretch(1);
    // Returned so updateMenuDots can show or hide the dot later.
    return dot;
}

} // namespace

AppColorScheme VideoLibraryPage::themeColors(const QWidget* widget)
{
    return colorSchemeFor(QApplication::palette(widget));
}

// ---- frame ---------------------------------------------------------------------------

void VideoLibraryPage::updateFrame()
{
    const QSize size = window() ? window()->size() : this->size();
    const bool landscape = isLandscape(size);
    const bool shortRail = size.height() < kRailMinimumHeight;
    // Rebuild on the first build, on an orientation flip, or, in landscape only, when the height
    // crosses kRailMinimumHeight. For example, a 1000 x 600 window shrunk to 1000 x 500 switches
    // to the scrolling column, while a portrait window that shrinks keeps its drawer.
    const bool changed = !m_frameBuilt || landscape != m_landscape || (landscape && shortRail != m_shortRail);
    m_landscape = landscape;
    m_shortRail = shortRail;
    m_titleText = titleFor(size);
    m_title->setToolTip(m_titleText);
    m_menuButton->setToolTip(m_landscape ? QStringLiteral("切换侧边栏") : QStringLiteral("打开抽屉"));
    // The avatar's place after the title exists in landscape only.
    m_appBarProfileSlot->setVisible(m_landscape);
    // For example, at width 800 with 48-wide buttons and a 40-wide avatar slot, the title gets 800
    // - 4 - 8 - 48 - 48 - 16 - 40 = 636 pixels before it is elided.
    const int slot = m_landscape ? m_appBarProfileSlot->sizeHint().width() : 0;
    // The bar's width less its margins, buttons and the avatar's place.
    const int available = qMax(
        0, width() - 4 - 8 - m_menuButton->sizeHint().width() - m_settingsButton->sizeHint().width() - 16 - slot);
    m_title->setText(m_title->fontMetrics().elidedText(m_titleText, Qt::ElideRight, available));
    if (m_drawerHeader)
        m_drawerHeader->setText(m_titleText); // the title rule holds in the drawer too
    // A page neither placed in a window nor sized (just made) has no real
    // size yet: its menus are built once it has one, not twice.
    const bool placed = window() != this || testAttribute(Qt::WA_Resized);
    if (changed && placed) {
        // Set only when the menus are really built, so an unplaced first call leaves `changed`
        // true for the next call.
        m_frameBuilt = true;
        buildMenus();
        updateProfileViews(); // the new drawer's header or the app bar's avatar
    }
}

void VideoLibraryPage::buildMenus()
{
    // Drawer and rail exist only in their own orientation.
    if (m_landscape) {
        // deleteLater removes the drawer once control returns to the event loop, not in the middle
        // of the current call.
        if (m_drawer) {
            m_drawer->deleteLater();
            m_drawer = nullptr;
        }
        buildRail();
        m_railHolder->show();
        m_railDivider->show();
        return;
    }
    removeRail();
    m_railHolder->hide();
    m_railDivider->hide();
    // An existing drawer is kept as it is; a new one is made only after a landscape phase deleted
    // the old one.
    if (m_drawer)
        return;
    m_drawer = new Drawer(this);
    m_drawer->setObjectName(QStringLiteral("libraryDrawer"));
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("drawerContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(0);
    // The header: the brand title, or the signed-in account's shown profile.
    buildDrawerHeader(content);
    for (int i = 0; i < kMenuEntryCount; ++i) {
        QPushButton* entry = nullptr;
        if (i == communityGroupEntry) {
            // The group entry has no app icon, so its label starts empty; the followPalette
            // callback paints the two-person icon in the palette's icon colour, at the label's own
            // device pixel ratio.
            entry = makeSheetEntry(QIcon(), menuLabel(i, true), {}, QColor(), content);
            auto* icon = entry->findChild<QLabel*>(QStringLiteral("entryIcon"));
            followPalette(icon, [icon] {
                icon->setPixmap(menuPixmap(communityGroupEntry, appIconColor(QApplication::palette(icon)),
                                           icon->devicePixelRatioF()));
            });
        } else {
            entry = makeSheetEntry(menuAppIcon(i), menuLabel(i, true), {}, SheetEntryTone::normal, content);
        }
        entry->setObjectName(QStringLiteral("drawerEntry%1").arg(i));
        if (i == aboutEntry)
            m_drawerAboutDot = addTitleDot(entry);
        if (i == userInfoEntry)
            addProfileSwitchButton(entry);
        // The drawer is closed first, then the entry's action runs with the index captured by
        // value.
        connect(entry, &QPushButton::clicked, this, [this, i] {
            if (m_drawer)
                m_drawer->closeDrawer();
            handleMenuSelection(i);
        });
        column->addWidget(entry);
    }
    // Now that the about dot widget exists, its visibility and the menu button's dot are set from
    // the current notice state.
    updateMenuDots();
    column->addStretch(1);
    m_drawer->setContentWidget(content);
}

void VideoLibraryPage::removeRail()
{
    // Only one of the two forms exists at a time, but either may; each is hidden at once even
    // though its deletion waits for the event loop.
    for (QWidget* old : {static_cast<QWidget*>(m_rail), m_railFallback}) {
        if (old) {
            old->hide();
            old->deleteLater();
        }
    }
    m_rail = nullptr;
    m_railFallback = nullptr;
}

// A fingerprint of everything the rail shows: both colours, short form, extension, about dot,
// selection and device pixel ratio. refreshRail compares it with the fingerprint stored at the
// last build.
QString VideoLibraryPage::railLook() const
{
    const AppColorScheme colors = themeColors(this);
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
        .arg(colors.onSurface.name(QColor::HexArgb), colors.primary.name(QColor::HexArgb))
        .arg(m_shortRail)
        .arg(m_isRailExtended)
        .arg(m_newVersionNotice.showAboutEntryDot)
        .arg(m_railSelectedIndex)
        .arg(devicePixelRatioF());
}

void VideoLibraryPage::refreshRail()
{
    // Palette changes come in bursts while the window is built and themed;
    // the rail's icons are painted again only when what they show changed.
    if ((m_rail || m_railFallback) && railLook() == m_builtRailLook)
        return;
    // Also builds when neither rail form exists yet, whatever the stored fingerprint says.
    buildRail();
}

void VideoLibraryPage::buildRail()
{
    removeRail();
    // Stored before building, so the next refreshRail with the same look skips the rebuild.
    m_builtRailLook = railLook();
    const AppColorScheme colors = themeColors(this);
    if (m_shortRail) {
        buildRailFallback();
        return;
    }
    m_rail = new NavigationRail(m_railHolder);
    m_rail->setObjectName(QStringLiteral("navigationRail"));
    for (int i = 0; i < kMenuEntryCount; ++i) {
        const bool dot = i == aboutEntry && m_newVersionNotice.showAboutEntryDot;
        // Collapsed: icons only. Opaque: the rail fades them itself, and an
        // icon faded already would fade twice (2.9:1).
        m_rail->addDestination(menuIcon(i, colors.onSurface), m_isRailExtended ? menuLabel(i, false) : QString(),
                               menuIcon(i, colors.primary));
        // The badge carries the about entry's dot; every other destination gets false, which
        // clears any earlier badge.
        m_rail->setBadge(i, dot);
    }
    m_rail->setProperty("aboutEntryDot", m_newVersionNotice.showAboutEntryDot);
    // A rebuilt rail starts again from the remembered selection.
    m_rail->setCurrentIndex(m_railSelectedIndex);
    connect(m_rail, &NavigationRail::destinationSelected, this, [this](int index) {
        // Remembered so that the next rebuild, for example after a palette change, keeps the
        // selection.
        m_railSelectedIndex = index;
        handleMenuSelection(index);
    });
    m_railHolder->layout()->addWidget(m_rail);
}

void VideoLibraryPage::buildRailFallback()
{
    // Short windows: a scrolling column of the same destinations.
    const AppColorScheme colors = themeColors(this);
    // Unselected entries use the on-surface colour at 64% alpha for both icon and text.
    const QColor muted = withAlpha(colors.onSurface, 0.64);
    auto* scroll = new QScrollArea(m_railHolder);
    scroll->setObjectName(QStringLiteral("railFallback"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // 240 pixels with labels, 96 with icons only.
    scroll->setFixedWidth(m_isRailExtended ? 240 : 96);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: palette(base); }"));
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(8, 12, 8, 12);
    layout->setSpacing(8);
    for (int i = 0; i < kMenuEntryCount; ++i) {
        const QString label = menuLabel(i, false);
        const bool selected = i == m_railSelectedIndex;
        QColor tint = colors.primary;
        // The selected entry's background is the primary colour at 12% alpha.
        tint.setAlphaF(0.12);
        auto* button = new QToolButton(column);
        button->setObjectName(QStringLiteral("railEntry%1").arg(i));
        const bool dot = i == aboutEntry && m_newVersionNotice.showAboutEntryDot;
        button->setIcon(menuIcon(i, selected ? colors.primary : muted, dot));
        button->setProperty("redDot", dot);
        button->setIconSize(QSize(24, 24));
        button->setAutoRaise(true);
        button->setCheckable(true);
        button->setChecked(selected);
        if (m_isRailExtended) {
            button->setText(label);
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            button->setFixedHeight(48);
        } else {
            button->setToolTip(label);
            button->setToolButtonStyle(Qt::ToolButtonIconOnly);
            button->setFixedSize(56, 56);
        }
        button->setStyleSheet(
            QStringLiteral("QToolButton { border: none; border-radius: 16px; padding: 0 12px;"
                           " text-align: left; color: %1; background: %2; }")
                .arg(selected ? palette().color(QPalette::ButtonText).name() : muted.name(QColor::HexArgb),
                     selected ? tint.name(QColor::HexArgb) : QStringLiteral("transparent")));
        // The tapped button's rebuild takes effect later, because removeRail uses deleteLater; the
        // new column then shows the new selection before the entry's action runs.
        connect(button, &QToolButton::clicked, this, [this, i] {
            m_railSelectedIndex = i;
            buildRail();
            handleMenuSelection(i);
        });
        layout->addWidget(button, 0, m_isRailExtended ? Qt::Alignment() : Qt::AlignHCenter);
    }
    layout->addStretch(1);
    scroll->setWidget(column);
    m_railFallback = scroll;
    m_railHolder->layout()->addWidget(scroll);
}

void VideoLibraryPage::updateMenuDots()
{
    const bool menuDot = m_newVersionNotice.showDrawerButtonDot;
    // The menu icon is drawn in the theme's on-primary colour, with the dot while the drawer
    // button's notice is unread.
    m_menuButton->setIcon(
        QIcon(withRedDot(appIconPixmap(AppIcon::Menu, themeColors(m_menuButton).onPrimary, 24, 2.0), menuDot)));
    m_menuButton->setProperty("redDot", menuDot);
    // Only set when a drawer has been built; in landscape this widget does not exist.
    if (m_drawerAboutDot)
        m_drawerAboutDot->setVisible(m_newVersionNotice.showAboutEntryDot);
    // The rail's icons carry the about entry's dot.
    if (m_frameBuilt && m_landscape)
        refreshRail();
}

void VideoLibraryPage::onMenuPressed()
{
    // The menu acts whether or not the marker could be stored.
    markNewVersionEntryRead(NewVersionEntry::drawerButton);
    // In landscape the menu button toggles the rail's labels by rebuilding it; in portrait it
    // opens the drawer, if one exists.
    if (m_landscape) {
        m_isRailExtended = !m_isRailExtended;
        buildRail();
    } else if (m_drawer) {
        m_drawer->openDrawer();
    }
}

void VideoLibraryPage::handleMenuSelection(int index)
{
    // An index with no case does nothing.
    switch (index) {
    case userInfoEntry:
        // The user-info entry goes through the page's own navigator and does nothing when none is
        // found; the push runs as a spawned task.
        if (Navigator* navigator = Navigator::of(this))
            spawn(kSource, navigator->pushNamed(routes::userInfo));
        break;
    case favoritesEntry:
        pushRouteFrom(this, routes::favorites);
        break;
    case favoritesTestEntry:
        pushRouteFrom(this, routes::favoritesTest);
        break;
    case settingsEntry:
        pushRouteFrom(this, routes::settings);
        break;
    case communityGroupEntry:
        spawn(kSource, openCommunityGroup());
        break;
    case aboutEntry:
        spawn(kSource, openAboutEntry());
        break;
    default:
        break;
    }
}

// ---- leaving -----------------------------------------------------------------------------

QCoro::Task<bool> VideoLibraryPage::showExitConfirmationDialog()
{
    auto* dialog = makeQuestionDialog(this, QStringLiteral("exitConfirmationDialog"), QStringLiteral("退出应用"),
                                      QStringLiteral("确定要退出吗？"), QStringLiteral("退出"),
                                      QStringLiteral("exitButton"));
    RouteSettings settings{kExitConfirmationRoute, {}};
    // Shown under kExitConfirmationRoute; any result other than Accepted, including a dismissed
    // dialog, means stay.
    const int answer = co_await showLibraryRoute(this, dialog, std::move(settings));
    co_return answer == QDialog::Accepted;
}

QCoro::Task<void> VideoLibraryPage::handleBackRequest()
{
    // The page may be destroyed while the dialog is awaited; the guard then ends the task without
    // touching it.
    QPointer<VideoLibraryPage> self(this);
    const bool leave = co_await showExitConfirmationDialog();
    if (!leave || !self)
        co_return;
    Navigator* navigator = Navigator::of(this);
    // Pops the home route when a route lies below it; otherwise the whole window is closed.
    if (navigator && navigator->canPop())
        navigator->pop();
    else
        window()->close();
}

// F5 reloads; the back key (or Alt+Left) goes back like the rail's back.
void VideoLibraryPage::keyPressEvent(QKeyEvent* event)
{
    // Only a bare F5 reloads; F5 with any modifier falls through to the base handler.
    if (event->key() == Qt::Key_F5 && event->modifiers() == Qt::NoModifier) {
        spawn(kSource, refresh());
        event->accept();
        return;
    }
    const bool back = event->key() == Qt::Key_Back
        || (event->key() == Qt::Key_Left && event->modifiers() == Qt::AltModifier);
    if (back) {
        spawn(kSource, handleBackRequest());
        event->accept();
        return;
    }
    // Keys not handled here go to QWidget's default handling.
    QWidget::keyPressEvent(event);
}

} // namespace parlowen
