/*
 * Builds and drives the home screen's menu: a Drawer of six entries in portrait, and in landscape
 * a NavigationRail or, in short windows, a scrolling column of tool buttons in its place. build()
 * picks the form by orientation and removes the other one. The rail is rebuilt whenever its look
 * string changes, and the fallback column is rebuilt on every tap. A new-version notice state,
 * loaded on the event loop's next turn after construction, drives red dots on the menu button and
 * the about entry; marking an entry read stores a marker and then clears that dot. Selections push
 * named routes or open the community group dialog or the about dialog, and the about dialog can
 * lead on to the log control centre.
 */
#include "features/library/presentation/library_menu.h"

#include "core/config/build_settings.h"
#include "core/errors/uncaught_error.h"
#include "core/logging/app_log_service.h"
#include "features/library/presentation/about_dialog.h"
#include "features/library/presentation/library_profile_views.h"
#include "features/library/presentation/log_control_center_page.h"
#include "platform/url_launcher.h"

#include "core/async/task.h"
#include "core/navigation/route_names.h"
#include "shared/navigation/navigator.h"
#include "shared/navigation/push_route.h"
#include "shared/theme/app_theme.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/app_icons.h"
#include "shared/widgets/bottom_sheet.h"
#include "shared/widgets/drawer.h"
#include "features/library/presentation/library_dialogs.h"
#include "shared/widgets/navigation_rail.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QLabel>
#include <QPushButton>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace parlowen {

namespace {

// Tag passed to spawn() and to the log for this menu's tasks and failures; the profile views use
// the same string.
const QString kSource = QStringLiteral("VideoLibraryPage");

// The labels of the destinations; the drawer names the group in full.
QString menuLabel(int index, bool drawer)
{
    // Indexed by Entry value. QStringList::value gives an empty string for an index outside 0..5
    // instead of failing.
    static const QStringList labels{QStringLiteral("用户信息"), QStringLiteral("收藏"),   QStringLiteral("测试"),
                                    QStringLiteral("设置"),     QStringLiteral("讨论群"), QStringLiteral("关于")};
    // Only the drawer's community entry takes the longer group label; the rail and the fallback
    // column keep the short one.
    if (drawer && index == LibraryMenu::communityGroupEntry)
        return QStringLiteral("官方讨论群");
    return labels.value(index);
}

// Six entries, from userInfoEntry (0) to aboutEntry (5). Every loop over the drawer, rail and
// fallback entries runs to this count.
constexpr int kMenuEntryCount = LibraryMenu::aboutEntry + 1;

// A red dot: 8 logical pixels across, on an icon's top-right corner.
const QColor kRedDot(0xF4, 0x43, 0x36);
// On a 24-pixel icon the dot spans x 16..24 and y 0..8.
constexpr int kRedDotSize = 8;

// The app's icon of each destination (person, star, quiz, gear, group, info).
AppIcon menuAppIcon(int index)
{
    // Listed in Entry order, so each index picks its own destination's icon.
    static const AppIcon icons[]{AppIcon::Person,          AppIcon::Star,  AppIcon::Quiz,
                                 AppIcon::SettingsOutline, AppIcon::Group, AppIcon::Info};
    // Out-of-range indices are clamped, so -1 gives Person and 9 gives Info, and the lookup never
    // reads past the array.
    return icons[std::clamp(index, 0, kMenuEntryCount - 1)];
}

// `pixmap` (24 x 24) with the red dot over its top-right corner when `dot`.
QPixmap withRedDot(QPixmap pixmap, bool dot)
{
    // The pixmap arrives by value, so without a dot the unchanged copy goes back to the caller.
    if (!dot)
        return pixmap;
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kRedDot);
    // The rectangle assumes a 24-unit canvas: x = 24 - 8 = 16, so the dot touches the top and
    // right edges.
    painter.drawEllipse(QRectF(24 - kRedDotSize, 0, kRedDotSize, kRedDotSize));
    return pixmap;
}

QIcon menuIcon(int index, const QColor& color, bool dot = false)
{
    return QIcon(withRedDot(appIconPixmap(menuAppIcon(index), color, 24, 2.0), dot));
}

// The drawer's "关于" title with the dot 8 pixels after its text; the dot
// shows while the entry's notice is unread.
QWidget* addTitleDot(QPushButton* entry)
{
    // The title label is found by its object name. When there is none, a holder and dot are still
    // created, but no layout places them.
    auto* title = entry->findChild<QLabel*>(QStringLiteral("entryTitle"));
    auto* holder = new QWidget(entry);
    holder->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The replaceWidget call has to go to the nested layout that actually holds the title. The
    // QLayoutItem it hands back belongs to the caller, so it is deleted here.
    if (QLayout* texts = title ? title->parentWidget()->layout() : nullptr) {
        // The title sits in the entry's text column.
        for (QLayout* inner : texts->findChildren<QLayout*>()) {
            if (inner->indexOf(title) >= 0) {
                delete inner->replaceWidget(title, holder);
                break;
            }
        }
        // The title moves under the holder so the row can lay out title and dot side by side. The
        // holder ignores the mouse, so clicks still reach the entry button.
        title->setParent(holder);
        row->addWidget(title);
    }
    auto* dot = new QWidget(holder);
    dot->setObjectName(QStringLiteral("aboutEntryDot"));
    dot->setFixedSize(kRedDotSize, kRedDotSize);
    // A radius of half the size (4px) turns the 8x8 square into a circle. updateMenuDots later
    // shows or hides it through m_drawerAboutDot.
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: %2px;").arg(kRedDot.name()).arg(kRedDotSize / 2));
    row->addWidget(dot, 0, Qt::AlignVCenter);
    row->addStretch(1);
    return dot;
}

// The theme's colours as the application palette gives them to `widget`.
AppColorScheme themeColors(const QWidget* widget)
{
    // Takes the application palette for this widget's class, not the widget's own palette.
    return colorSchemeFor(QApplication::palette(widget));
}

} // namespace

// Parented to the page, so it is deleted with it. The dependency pointers are only copied, never
// owned.
LibraryMenu::LibraryMenu(LibraryMenuDependencies dependencies, QWidget* page)
    : QObject(page)
    , m_page(page)
    , m_noticeService(dependencies.newVersionNotice)
    , m_log(dependencies.log)
    , m_showCommunityGroup(std::move(dependencies.showCommunityGroup))
    , m_urlLauncher(std::move(dependencies.urlLauncher))
    , m_clock(dependencies.clock)
    , m_menuButton(dependencies.menuButton)
    , m_railHolder(dependencies.railHolder)
    , m_railDivider(dependencies.railDivider)
    , m_profiles(dependencies.profiles)
{
    // Repainting on palette changes keeps the menu icon in the theme's onPrimary colour, with its
    // dot.
    followPalette(m_menuButton, [this] { updateMenuDots(); }); // the icon carries the drawer button's dot
    connect(m_menuButton, &QToolButton::clicked, this, [this] { onMenuPressed(); });
    // The rail's icons and tints are painted from the theme's colours.
    followPalette(m_railHolder, [this] {
        // Only a built landscape menu has a rail. Before build(), or in portrait, palette changes
        // do nothing here.
        if (m_built && m_landscape)
            refreshRail();
    });
    // The state loads later, so the dots start off and appear once the stored state arrives.
    restoreNewVersionNoticeState();
}

void LibraryMenu::build(bool landscape, bool shortRail, const QString& title)
{
    // m_built holds back palette-driven rail refreshes until the first build.
    m_built = true;
    m_landscape = landscape;
    m_shortRail = shortRail;
    // Drawer and rail exist only in their own orientation.
    if (m_landscape) {
        // Turning to landscape drops the drawer. deleteLater lets a drawer still handling its own
        // events finish first.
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
    // An existing drawer is reused as it is; `title` only reaches a drawer when one is first
    // built.
    if (!m_drawer)
        buildDrawer(title);
}

void LibraryMenu::buildDrawer(const QString& title)
{
    // The drawer is parented to the page. Its content is handed over with setContentWidget once
    // every entry exists.
    m_drawer = new Drawer(m_page);
    m_drawer->setObjectName(QStringLiteral("libraryDrawer"));
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("drawerContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(0);
    // The header: the brand title, or the signed-in account's shown profile.
    m_profiles->buildDrawerHeader(content, title);
    for (int i = 0; i < kMenuEntryCount; ++i) {
        // Drawer labels use the full group name. The entries are named drawerEntry0 to
        // drawerEntry5.
        QPushButton* entry = makeSheetEntry(menuAppIcon(i), menuLabel(i, true), {}, SheetEntryTone::normal, content);
        entry->setObjectName(QStringLiteral("drawerEntry%1").arg(i));
        if (i == aboutEntry)
            m_drawerAboutDot = addTitleDot(entry);
        if (i == userInfoEntry)
            m_profiles->addProfileSwitchButton(entry);
        // The index is captured by value. The drawer closes before the selection runs, so a pushed
        // route or dialog does not open behind it.
        connect(entry, &QPushButton::clicked, this, [this, i] {
            if (m_drawer)
                m_drawer->closeDrawer();
            handleMenuSelection(i);
        });
        column->addWidget(entry);
    }
    // Run once the about dot exists, so it matches the notice state already loaded.
    updateMenuDots();
    column->addStretch(1);
    m_drawer->setContentWidget(content);
}

void LibraryMenu::removeRail()
{
    // At most one of the two exists. Each is hidden at once and deleted on a later turn.
    for (QWidget* old : {static_cast<QWidget*>(m_rail), m_railFallback}) {
        if (old) {
            old->hide();
            old->deleteLater();
        }
    }
    // With both pointers null, refreshRail treats the next call as having no rail and builds one.
    m_rail = nullptr;
    m_railFallback = nullptr;
}

QString LibraryMenu::railLook() const
{
    const AppColorScheme colors = themeColors(m_page);
    // A fingerprint of everything the rail paints: the two colours, then short, extended, about
    // dot, selection and pixel ratio. For example it ends in "0 1 1 3 1.5", and equal strings mean
    // an identical rail.
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
        .arg(colors.onSurface.name(QColor::HexArgb), colors.primary.name(QColor::HexArgb))
        .arg(m_shortRail)
        .arg(m_isRailExtended)
        .arg(m_newVersionNotice.showAboutEntryDot)
        .arg(m_railSelectedIndex)
        .arg(m_page->devicePixelRatioF());
}

void LibraryMenu::refreshRail()
{
    // Palette changes come in bursts while the window is built and themed;
    // the rail's icons are painted again only when what they show changed.
    if ((m_rail || m_railFallback) && railLook() == m_builtRailLook)
        return;
    buildRail();
}

void LibraryMenu::buildRail()
{
    removeRail();
    // Recorded here for refreshRail's next comparison, whichever of the two forms is built below.
    m_builtRailLook = railLook();
    const AppColorScheme colors = themeColors(m_page);
    if (m_shortRail) {
        buildRailFallback();
        return;
    }
    m_rail = new NavigationRail(m_railHolder);
    m_rail->setObjectName(QStringLiteral("navigationRail"));
    for (int i = 0; i < kMenuEntryCount; ++i) {
        // Only the about entry ever carries a dot, and only while the notice asks for it.
        const bool dot = i == aboutEntry && m_newVersionNotice.showAboutEntryDot;
        // Collapsed: icons only. Opaque: the rail fades them itself, and an
        // icon faded already would fade twice (2.9:1).
        m_rail->addDestination(menuIcon(i, colors.onSurface), m_isRailExtended ? menuLabel(i, false) : QString(),
                               menuIcon(i, colors.primary));
        // On the real rail the dot is a badge, set by index, rather than painted into the icon.
        m_rail->setBadge(i, dot);
    }
    // The dot state is also kept as a property on the rail, as "redDot" is on the fallback buttons
    // and the menu button.
    m_rail->setProperty("aboutEntryDot", m_newVersionNotice.showAboutEntryDot);
    // The stored selection is restored, because every rebuild creates a fresh rail.
    m_rail->setCurrentIndex(m_railSelectedIndex);
    connect(m_rail, &NavigationRail::destinationSelected, this, [this](int index) {
        // Only the index is stored here, for the next rebuild; the rail is not rebuilt on this
        // tap.
        m_railSelectedIndex = index;
        handleMenuSelection(index);
    });
    // The rail holder must already have a layout.
    m_railHolder->layout()->addWidget(m_rail);
}

void LibraryMenu::buildRailFallback()
{
    // Short windows: a scrolling column of the same destinations.
    const AppColorScheme colors = themeColors(m_page);
    // Unselected icons and text use onSurface at 64% opacity.
    const QColor muted = withAlpha(colors.onSurface, 0.64);
    auto* scroll = new QScrollArea(m_railHolder);
    scroll->setObjectName(QStringLiteral("railFallback"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // 240 pixels wide when extended (icon and label), 96 when collapsed (icons only).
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
        // A selected entry's background is the primary colour at 12% opacity.
        tint.setAlphaF(0.12);
        auto* button = new QToolButton(column);
        button->setObjectName(QStringLiteral("railEntry%1").arg(i));
        const bool dot = i == aboutEntry && m_newVersionNotice.showAboutEntryDot;
        // Unlike the real rail, the dot is painted straight into this icon with withRedDot.
        button->setIcon(menuIcon(i, selected ? colors.primary : muted, dot));
        button->setProperty("redDot", dot);
        button->setIconSize(QSize(24, 24));
        button->setAutoRaise(true);
        button->setCheckable(true);
        button->setChecked(selected);
        // Extended entries fill the width at 48 pixels high. Collapsed ones are 56x56 squares with
        // the label as a tooltip.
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
                .arg(selected ? m_page->palette().color(QPalette::ButtonText).name() : muted.name(QColor::HexArgb),
                     selected ? tint.name(QColor::HexArgb) : QStringLiteral("transparent")));
        // Each tap rebuilds the whole column, so the checked state and tint move to the tapped
        // entry. The clicked button itself is only deleted later.
        connect(button, &QToolButton::clicked, this, [this, i] {
            m_railSelectedIndex = i;
            buildRail();
            handleMenuSelection(i);
        });
        // Collapsed buttons are centred in the 96-pixel column; extended ones stretch across it.
        layout->addWidget(button, 0, m_isRailExtended ? Qt::Alignment() : Qt::AlignHCenter);
    }
    layout->addStretch(1);
    scroll->setWidget(column);
    m_railFallback = scroll;
    m_railHolder->layout()->addWidget(scroll);
}

void LibraryMenu::updateMenuDots()
{
    const bool menuDot = m_newVersionNotice.showDrawerButtonDot;
    m_menuButton->setIcon(
        QIcon(withRedDot(appIconPixmap(AppIcon::Menu, themeColors(m_menuButton).onPrimary, 24, 2.0), menuDot)));
    m_menuButton->setProperty("redDot", menuDot);
    // m_drawerAboutDot is a QPointer, so it is null once the drawer and its dot are gone.
    if (m_drawerAboutDot)
        m_drawerAboutDot->setVisible(m_newVersionNotice.showAboutEntryDot);
    // The rail's icons carry the about entry's dot.
    if (m_built && m_landscape)
        refreshRail();
}

void LibraryMenu::onMenuPressed()
{
    // The menu acts whether or not the marker could be stored.
    markNewVersionEntryRead(NewVersionEntry::drawerButton);
    // In landscape the button toggles the rail between extended and collapsed. buildRail rebuilds
    // even when the look string has not changed.
    if (m_landscape) {
        m_isRailExtended = !m_isRailExtended;
        buildRail();
    } else if (m_drawer) {
        m_drawer->openDrawer();
    }
}

void LibraryMenu::handleMenuSelection(int index)
{
    switch (index) {
    case userInfoEntry:
        // User info is opened only from inside a navigator. Its push task is spawned, not awaited.
        if (Navigator* navigator = Navigator::of(m_page))
            spawn(kSource, navigator->pushNamed(routes::userInfo));
        break;
    case favoritesEntry:
        pushRouteFrom(m_page, routes::favorites);
        break;
    case favoritesTestEntry:
        pushRouteFrom(m_page, routes::favoritesTest);
        break;
    case settingsEntry:
        pushRouteFrom(m_page, routes::settings);
        break;
    case communityGroupEntry:
        spawn(kSource, openCommunityGroup());
        break;
    case aboutEntry:
        spawn(kSource, openAboutEntry());
        break;
    // Indices outside Entry are ignored.
    default:
        break;
    }
}

void LibraryMenu::logMenuFailure(const QString& what, std::exception_ptr error)
{
    // The text is the action followed by the exception's description. Without a log service it
    // goes to qWarning.
    const QString message = what + QStringLiteral(": ") + describeException(error);
    if (m_log)
        m_log->logError(message, kSource);
    else
        qWarning("%s", qPrintable(message));
}

void LibraryMenu::restoreNewVersionNoticeState()
{
    if (!m_noticeService)
        return;
    // Not awaited by the page's start: the dots appear once it has answered.
    QPointer<LibraryMenu> self(this);
    NewVersionNoticeService* service = m_noticeService;
    // The QPointer catches a menu deleted before the timer fires. The service pointer is copied so
    // the lambda does not reach it through the menu.
    QTimer::singleShot(0, this, [self, service] {
        if (!self)
            return;
        try {
            // loadState runs synchronously and may throw; on failure the current state, with no
            // dots, stays as it is.
            self->m_newVersionNotice = service->loadState();
        } catch (...) {
            // The page keeps what it holds: no dots.
            self->logMenuFailure(QStringLiteral("Loading the new-version notice failed"), std::current_exception());
            return;
        }
        self->updateMenuDots();
    });
}

bool LibraryMenu::markNewVersionEntryRead(NewVersionEntry entry)
{
    // Picks which of the two dots this entry owns.
    const bool drawer = entry == NewVersionEntry::drawerButton;
    const bool dotOn = drawer ? m_newVersionNotice.showDrawerButtonDot : m_newVersionNotice.showAboutEntryDot;
    // Nothing needs storing when there is no service, no new version, or the dot is already off.
    // This counts as success, so a dot's marker is stored only while that dot is on.
    if (!m_noticeService || !m_newVersionNotice.hasNewVersion || !dotOn)
        return true;
    try {
        m_noticeService->markEntryRead(entry, m_newVersionNotice.newestVersion);
    } catch (...) {
        logMenuFailure(QStringLiteral("Storing the new-version read marker failed"), std::current_exception());
        return false;
    }
    // Cleared only after the marker was stored. copyWith changes a single flag: with both dots on,
    // marking the about entry leaves the drawer dot on.
    m_newVersionNotice = drawer ? m_newVersionNotice.copyWith({.showDrawerButtonDot = false})
                                : m_newVersionNotice.copyWith({.showAboutEntryDot = false});
    updateMenuDots();
    return true;
}

QCoro::Task<void> LibraryMenu::openAboutEntry()
{
    // A marker that cannot be stored keeps the dot on; the dialog opens all
    // the same.
    markNewVersionEntryRead(NewVersionEntry::aboutEntry);
    auto shown = showAbout();
    co_await std::move(shown);
}

QCoro::Task<void> LibraryMenu::showAbout()
{
    QPointer<LibraryMenu> self(this);
    AboutDialog::Info info = AboutDialog::installedInfo();
    // A non-empty installed version from the notice replaces the built-in one in the dialog.
    if (!m_newVersionNotice.installedVersion.isEmpty())
        info.version = m_newVersionNotice.installedVersion;
    info.hasNewVersion = m_newVersionNotice.hasNewVersion;
    info.newestVersion = m_newVersionNotice.newestVersion;
    auto* dialog = new AboutDialog(info, *m_clock, m_page);
    // The launcher getter is copied by value, so the handler does not depend on the menu outliving
    // it.
    const LibraryHomeService::Get<UrlLauncher> launcher = m_urlLauncher;
    // The dialog is the connection's context, so this connection goes away with the dialog.
    connect(dialog, &AboutDialog::updateRequested, dialog, [launcher] {
        // A page that cannot be opened changes nothing.
        if (UrlLauncher* opener = launcher ? launcher() : nullptr)
            opener->launchExternal(QUrl(BuildSettings::productWebsite()));
    });
    // The log centre opens only after the event loop's next turn, and only if the menu still
    // exists.
    connect(dialog, &AboutDialog::logCenterRequested, this, [self] {
        // After the dialog has gone.
        QTimer::singleShot(0, self, [self] {
            if (self)
                spawn(kSource, self->openLogControlCenter());
        });
    });
    RouteSettings settings{kAboutRoute, {}};
    auto shown = showLibraryRoute(m_page, dialog, std::move(settings));
    co_await std::move(shown);
}

QCoro::Task<void> LibraryMenu::openLogControlCenter()
{
    Navigator* navigator = Navigator::of(m_page);
    // Only one log centre at a time. Without a log service or a navigator, nothing opens.
    if (m_isLogCenterOpen || !m_log || !navigator)
        co_return;
    QPointer<LibraryMenu> self(this);
    AppLogService* log = m_log;
    // Set before the push is awaited, so a second request during the push returns at once.
    m_isLogCenterOpen = true;
    Route route{RouteSettings{LogControlCenterPage::kRoute, {}},
                [log]() -> QWidget* { return new LogControlCenterPage(*log); }};
    std::exception_ptr failure;
    try {
        auto pushed = navigator->push(std::move(route));
        co_await std::move(pushed);
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared whether the page was closed or could not be shown.
    if (self)
        m_isLogCenterOpen = false;
    // The failure is rethrown only after the flag is reset, so the caller of this task still sees
    // it.
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> LibraryMenu::openCommunityGroup()
{
    if (!m_showCommunityGroup)
        co_return;
    // The std::function is copied into the coroutine frame before it is called.
    const auto show = m_showCommunityGroup;
    auto shown = show(m_page);
    co_await std::move(shown);
}

} // namespace parlowen
