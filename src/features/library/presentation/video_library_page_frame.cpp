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
#include <QKeyEvent>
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

const QString kSource = QStringLiteral("VideoLibraryPage");

// The destinations of the drawer and the rail, in order.
const QStringList& menuLabels()
{
    static const QStringList labels{QStringLiteral("用户信息"), QStringLiteral("收藏"), QStringLiteral("测试"),
                                    QStringLiteral("设置")};
    return labels;
}

// Line icons of the menu destinations (person, star, quiz, gear).
AppIcon menuAppIcon(int index)
{
    static const AppIcon icons[]{AppIcon::Person, AppIcon::Star, AppIcon::Quiz, AppIcon::SettingsOutline};
    return icons[std::clamp(index, 0, 3)];
}

QIcon menuIcon(int index, const QColor& color)
{
    return appIcon(menuAppIcon(index), color);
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
    const bool changed = !m_frameBuilt || landscape != m_landscape || (landscape && shortRail != m_shortRail);
    m_landscape = landscape;
    m_shortRail = shortRail;
    m_titleText = titleFor(size);
    m_title->setToolTip(m_titleText);
    m_menuButton->setToolTip(m_landscape ? QStringLiteral("切换侧边栏") : QStringLiteral("打开抽屉"));
    // The bar's width less its margins and buttons.
    const int available = qMax(
        0, width() - 4 - 8 - m_menuButton->sizeHint().width() - m_settingsButton->sizeHint().width() - 16);
    m_title->setText(m_title->fontMetrics().elidedText(m_titleText, Qt::ElideRight, available));
    if (m_drawerHeader)
        m_drawerHeader->setText(m_titleText); // the title rule holds in the drawer too
    if (changed) {
        m_frameBuilt = true;
        buildMenus();
    }
}

void VideoLibraryPage::buildMenus()
{
    // Drawer and rail exist only in their own orientation.
    if (m_landscape) {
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
    if (m_drawer)
        return;
    m_drawer = new Drawer(this);
    m_drawer->setObjectName(QStringLiteral("libraryDrawer"));
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("drawerContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(0);
    auto* header = new QLabel(m_titleText, content);
    header->setObjectName(QStringLiteral("drawerHeader"));
    header->setAlignment(Qt::AlignCenter);
    header->setMinimumHeight(140);
    header->setAutoFillBackground(true);
    QFont headerFont = header->font();
    headerFont.setPixelSize(24);
    header->setFont(headerFont);
    header->setProperty("surfaceRole", QStringLiteral("primary"));
    m_drawerHeader = header;
    column->addWidget(header);
    const QStringList& labels = menuLabels();
    for (int i = 0; i < labels.size(); ++i) {
        QPushButton* entry = makeSheetEntry(menuAppIcon(i), labels[i], {}, SheetEntryTone::normal, content);
        entry->setObjectName(QStringLiteral("drawerEntry%1").arg(i));
        connect(entry, &QPushButton::clicked, this, [this, i] {
            if (m_drawer)
                m_drawer->closeDrawer();
            handleMenuSelection(i);
        });
        column->addWidget(entry);
    }
    column->addStretch(1);
    m_drawer->setContentWidget(content);
}

void VideoLibraryPage::removeRail()
{
    for (QWidget* old : {static_cast<QWidget*>(m_rail), m_railFallback}) {
        if (old) {
            old->hide();
            old->deleteLater();
        }
    }
    m_rail = nullptr;
    m_railFallback = nullptr;
}

void VideoLibraryPage::buildRail()
{
    removeRail();
    const AppColorScheme colors = themeColors(this);
    const QColor muted = withAlpha(colors.onSurface, 0.64);
    const QStringList& labels = menuLabels();
    if (m_shortRail) {
        buildRailFallback();
        return;
    }
    m_rail = new NavigationRail(m_railHolder);
    m_rail->setObjectName(QStringLiteral("navigationRail"));
    for (int i = 0; i < labels.size(); ++i) {
        // Collapsed: icons only.
        m_rail->addDestination(menuIcon(i, muted), m_isRailExtended ? labels[i] : QString(),
                               menuIcon(i, colors.primary));
    }
    m_rail->setCurrentIndex(m_railSelectedIndex);
    connect(m_rail, &NavigationRail::destinationSelected, this, [this](int index) {
        m_railSelectedIndex = index;
        handleMenuSelection(index);
    });
    m_railHolder->layout()->addWidget(m_rail);
}

void VideoLibraryPage::buildRailFallback()
{
    // Short windows: a scrolling column of the same destinations.
    const AppColorScheme colors = themeColors(this);
    const QColor muted = withAlpha(colors.onSurface, 0.64);
    auto* scroll = new QScrollArea(m_railHolder);
    scroll->setObjectName(QStringLiteral("railFallback"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFixedWidth(m_isRailExtended ? 240 : 96);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: palette(base); }"));
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(8, 12, 8, 12);
    layout->setSpacing(8);
    const QStringList& labels = menuLabels();
    for (int i = 0; i < labels.size(); ++i) {
        const bool selected = i == m_railSelectedIndex;
        QColor tint = colors.primary;
        tint.setAlphaF(0.12);
        auto* button = new QToolButton(column);
        button->setObjectName(QStringLiteral("railEntry%1").arg(i));
        button->setIcon(menuIcon(i, selected ? colors.primary : muted));
        button->setIconSize(QSize(24, 24));
        button->setAutoRaise(true);
        button->setCheckable(true);
        button->setChecked(selected);
        if (m_isRailExtended) {
            button->setText(labels[i]);
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            button->setFixedHeight(48);
        } else {
            button->setToolTip(labels[i]);
            button->setToolButtonStyle(Qt::ToolButtonIconOnly);
            button->setFixedSize(56, 56);
        }
        button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 16px; padding: 0 12px;"
                                             " text-align: left; color: %1; background: %2; }")
                                  .arg(selected ? colors.primary.name() : muted.name(QColor::HexArgb),
                                       selected ? tint.name(QColor::HexArgb) : QStringLiteral("transparent")));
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

void VideoLibraryPage::onMenuPressed()
{
    if (m_landscape) {
        m_isRailExtended = !m_isRailExtended;
        buildRail();
    } else if (m_drawer) {
        m_drawer->openDrawer();
    }
}

void VideoLibraryPage::handleMenuSelection(int index)
{
    switch (index) {
    case 0:
        if (Navigator* navigator = Navigator::of(this))
            spawn(kSource, navigator->pushNamed(routes::userInfo));
        break;
    case 1:
        pushRouteFrom(this, routes::favorites);
        break;
    case 2:
        pushRouteFrom(this, routes::favoritesTest);
        break;
    case 3:
        pushRouteFrom(this, routes::settings);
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
    const int answer = co_await showLibraryRoute(this, dialog, std::move(settings));
    co_return answer == QDialog::Accepted;
}

QCoro::Task<void> VideoLibraryPage::handleBackRequest()
{
    QPointer<VideoLibraryPage> self(this);
    const bool leave = co_await showExitConfirmationDialog();
    if (!leave || !self)
        co_return;
    Navigator* navigator = Navigator::of(this);
    if (navigator && navigator->canPop())
        navigator->pop();
    else
        window()->close();
}

// F5 reloads; the back key (or Alt+Left) goes back like the rail's back.
void VideoLibraryPage::keyPressEvent(QKeyEvent* event)
{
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
    QWidget::keyPressEvent(event);
}

} // namespace parlowen
