#include "shared/widgets/page_app_bar.h"

#include "shared/navigation/navigator.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/app_bar_button.h"
#include "shared/widgets/app_icons.h"
#include "shared/widgets/elided_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace parlowen {

namespace {

// Round hover on the icon buttons, no menu arrow on those with a menu, and a
// text button (a page's 保存) in the bar's text colour.
const QString kPrimarySheet = QStringLiteral(
    "#appBar QToolButton { border: none; border-radius: 20px; }"
    "#appBar QToolButton:hover { background: rgba(255, 255, 255, 40); }"
    "#appBar QToolButton::menu-indicator { image: none; width: 0; }"
    "#appBar QPushButton { background: transparent; color: palette(highlighted-text); border: none;"
    " border-radius: 18px; padding: 6px 16px; min-height: 24px; }"
    "#appBar QPushButton:hover { background: rgba(255, 255, 255, 40); }"
    "#appBar QPushButton:pressed { background: rgba(255, 255, 255, 64); }");

// The end padding: to the title's text without actions, to the last button with them.
constexpr int kTextEnd = 16;
constexpr int kButtonEnd = 8;

} // namespace

PageAppBar::PageAppBar(const QString& title, QWidget* parent)
    : PageAppBar(title, parent, Look{})
{}

PageAppBar::PageAppBar(const QString& title, QWidget* parent, Look look)
    : PageAppBar(title, parent, look, {})
{}

PageAppBar::PageAppBar(const QString& title, QWidget* parent, Look look, std::function<void()> backAction)
    : QWidget(parent)
    , m_look(look)
    , m_backAction(std::move(backAction))
{
    setObjectName(QStringLiteral("appBar"));
    const bool primary = look.surface == Surface::Primary;
    const int edge = primary ? 0 : 4;
    if (primary) {
        setFixedHeight(56);
        // A QWidget subclass paints its style-sheet background only when asked.
        setAttribute(Qt::WA_StyledBackground, true);
        setAutoFillBackground(true);
        setProperty("surfaceRole", QStringLiteral("primary"));
        setStyleSheet(kPrimarySheet);
    }
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(4, edge, kTextEnd, edge);
    m_row->setSpacing(0);

    m_back = appBarButton(QStringLiteral("backButton"), QStringLiteral("返回"), this, look.buttonFocus);
    // Escape on the page does what the arrow does.
    Navigator::setBackControl(m_back);
    if (look.back == Back::WhenPoppable)
        m_back->hide(); // until shown on a navigator that can go back
    connect(m_back, &QToolButton::clicked, this, [this] {
        if (m_backAction) {
            m_backAction();
        } else if (Navigator* navigator = Navigator::of(this)) {
            navigator->pop();
        }
    });
    m_row->addWidget(m_back);
    m_icons.push_back({m_back, [](const QColor& color) { return appIcon(AppIcon::Back, color); }});

    m_title = look.elideTitle ? new ElidedLabel(title, this) : new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("titleLabel"));
    QFont font = m_title->font();
    font.setPixelSize(20);
    font.setWeight(QFont::Medium);
    m_title->setFont(font);
    m_title->setContentsMargins(12, 0, 12, 0);
    m_row->addWidget(m_title, 1);

    followPalette(this, [this] { applyIcons(); });
}

QColor PageAppBar::iconColor() const
{
    return m_look.surface == Surface::Primary ? colorSchemeFor(palette()).onPrimary : appIconColor(palette());
}

void PageAppBar::setBackLook(const QString& name, const QString& toolTip, IconFor icon)
{
    m_back->setObjectName(name);
    m_back->setToolTip(toolTip);
    m_back->setAccessibleName(toolTip);
    m_icons.front().icon = std::move(icon);
    m_back->setIcon(m_icons.front().icon(iconColor()));
}

QToolButton* PageAppBar::addIconAction(const QString& name, const QString& toolTip, IconFor icon)
{
    QToolButton* button = appBarButton(name, toolTip, this, m_look.buttonFocus);
    button->setIcon(icon(iconColor()));
    m_icons.push_back({button, std::move(icon)});
    addAction(button);
    return button;
}

void PageAppBar::addAction(QWidget* action)
{
    action->setParent(this);
    m_row->addWidget(action);
    QMargins margins = m_row->contentsMargins();
    margins.setRight(kButtonEnd);
    m_row->setContentsMargins(margins);
}

void PageAppBar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_look.back != Back::WhenPoppable)
        return;
    // A page being pushed is shown before the navigator counts it: look once
    // the push has finished.
    QMetaObject::invokeMethod(
        this,
        [this] {
            const Navigator* navigator = Navigator::of(this);
            m_back->setVisible(navigator && navigator->canPop());
        },
        Qt::QueuedConnection);
}

void PageAppBar::applyIcons()
{
    const QColor color = iconColor();
    for (const FollowingIcon& entry : m_icons)
        entry.button->setIcon(entry.icon(color));
}

} // namespace parlowen
