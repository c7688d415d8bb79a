/*
 * Covers its target as an overlay child and slides a panel in from one edge over a scrim.
 * openDrawer sizes the drawer to the target, saves the focused widget, shows it and animates
 * m_progress up to 1. closeDrawer animates m_progress down to 0, then hides the drawer and gives
 * focus back. relayout turns m_progress into the panel's x offset and the scrim's opacity, so each
 * animation step and each resize goes through it. An event filter on the target keeps the drawer's
 * geometry equal to the target's rect.
 */
#include "shared/widgets/drawer.h"

#include "shared/theme/material_colors.h"
#include "shared/widgets/scrim.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>
#include <algorithm>

namespace parlowen {

namespace {

// Width of the shadow strip: the panel is kShadow px wider than the drawer width, and the layout
// margin on that side keeps content off the strip.
constexpr int kShadow = 8;

// The surface plus a shadow strip on its inner edge, kept inside the
// widget so the scrim does not paint over it.
class DrawerPanel : public QWidget {
public:
    DrawerPanel(Qt::Edge edge, QWidget* parent)
        : QWidget(parent)
        , m_edge(edge)
    {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const bool left = m_edge == Qt::LeftEdge;
        // A left drawer has its inner edge on the right, so the surface leaves the rightmost
        // kShadow px for the strip, and the reverse for a right drawer.
        const QRect surface = left ? rect().adjusted(0, 0, -kShadow, 0) : rect().adjusted(kShadow, 0, 0, 0);
        p.fillRect(surface, elevatedSurface(palette(), 16));
        const QRect strip = left ? QRect(surface.right() + 1, 0, kShadow, height()) : QRect(0, 0, kShadow, height());
        // The gradient runs from the surface edge outward, from alpha 60 to fully transparent.
        QLinearGradient g(left ? strip.topLeft() : strip.topRight(), left ? strip.topRight() : strip.topLeft());
        g.setColorAt(0, QColor(0, 0, 0, 60));
        g.setColorAt(1, QColor(0, 0, 0, 0));
        p.fillRect(strip, g);
    }

private:
    Qt::Edge m_edge;
};

} // namespace

Drawer::Drawer(QWidget* target, Qt::Edge edge)
    : QWidget(target)
    , m_target(target)
    , m_edge(edge == Qt::RightEdge ? Qt::RightEdge : Qt::LeftEdge)
    , m_scrim(new Scrim(this))
    , m_panel(new DrawerPanel(m_edge, this))
    , m_animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("drawer"));
    setFocusPolicy(Qt::StrongFocus);
    m_panel->setObjectName(QStringLiteral("drawerPanel"));
    m_panelLayout = new QVBoxLayout(m_panel);
    m_panelLayout->setSpacing(0);
    // The margin sits on the shadow side, so content never covers the strip DrawerPanel paints.
    m_panelLayout->setContentsMargins(m_edge == Qt::LeftEdge ? 0 : kShadow, 0, m_edge == Qt::LeftEdge ? kShadow : 0, 0);
    connect(m_scrim, &Scrim::clicked, this, &Drawer::closeDrawer);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_progress = v.toReal();
        relayout();
    });
    // The filter lets the drawer follow the target's resizes and child additions.
    if (target)
        target->installEventFilter(this);
    hide();
}

void Drawer::setContentWidget(QWidget* content)
{
    replaceOverlayContent(m_panelLayout, m_content, content);
}

void Drawer::setDrawerWidth(int width)
{
    m_width = std::max(0, width);
    relayout();
}

void Drawer::openDrawer()
{
    if (m_open)
        return;
    m_open = true;
    if (m_target) {
        setGeometry(m_target->rect());
        // Focus is captured before the drawer takes focus, so closing can hand it back.
        m_previousFocus = m_target->window()->focusWidget();
    }
    show();
    raise();
    relayout();
    // If the panel has nothing focusable, the drawer takes focus itself, so Escape still reaches
    // keyPressEvent.
    if (!moveFocusWithin(m_panel, true))
        setFocus(Qt::PopupFocusReason);
    Q_EMIT openChanged(true);
    animateTo(1, {});
}

void Drawer::closeDrawer()
{
    if (!m_open)
        return;
    m_open = false;
    Q_EMIT openChanged(false);
    // The callback runs after the animation, so it checks that the drawer still exists and was not
    // reopened meanwhile before hiding it.
    QPointer<Drawer> self(this);
    animateTo(0, [self] {
        if (!self || self->m_open)
            return;
        self->hide();
        if (self->m_previousFocus)
            self->m_previousFocus->setFocus(Qt::OtherFocusReason);
    });
}

void Drawer::toggleDrawer()
{
    m_open ? closeDrawer() : openDrawer();
}

void Drawer::animateTo(qreal target, std::function<void()> done)
{
    animateOverlayProgress(
        m_animation, this, m_progress, target, m_durationMs, QEasingCurve::OutCubic, [this] { relayout(); },
        std::move(done));
}

void Drawer::relayout()
{
    // The width is capped at the drawer's width minus 56, plus the shadow. With 304 on an 800 px
    // target this gives 304 + 8 = 312; on a 300 px target it gives 244 + 8 = 252.
    const int width = std::max(0, std::min(m_width, this->width() - 56)) + kShadow;
    // At progress 0.5 and width 312, hidden = 156: a left panel sits at x = -156, and a right one
    // sits 156 px past its open position.
    const int hidden = int(std::lround((1 - m_progress) * width));
    const int x = m_edge == Qt::LeftEdge ? -hidden : this->width() - width + hidden;
    m_panel->setGeometry(x, 0, width, height());
    m_scrim->setOpacity(m_progress);
}

void Drawer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

bool Drawer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_target) {
        // The drawer tracks the target's size even while closed, so opening needs no extra sizing.
        if (event->type() == QEvent::Resize)
            setGeometry(m_target->rect());
        else if (event->type() == QEvent::ChildAdded && isVisible())
            raise();
    }
    return QWidget::eventFilter(watched, event);
}

void Drawer::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        closeDrawer();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool Drawer::focusNextPrevChild(bool next)
{
    // Returning true after moving focus inside the panel keeps Tab from leaving the drawer.
    moveFocusWithin(m_panel, next);
    return true;
}

} // namespace parlowen
