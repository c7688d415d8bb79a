/*
 * Shows a dot or short text over the top-right corner of a target widget, and an event filter on
 * that target keeps it in place. Each setter updates m_active, m_count and m_text and then calls
 * reposition, which decides visibility, size and position in one place. The badge lives in the
 * target's parent when the target has one, so it can overhang the target. stackOverTarget keeps it
 * directly above the target in that parent's stacking order.
 */
#include "shared/widgets/badge.h"

#include "shared/theme/material_colors.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>

namespace parlowen {

Badge::Badge(QWidget* target)
    : QWidget(nullptr)
{
    setObjectName(QStringLiteral("badge"));
    // Clicks pass through to whatever lies beneath the badge.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setTarget(target);
    hide();
}

void Badge::setTarget(QWidget* target)
{
    // The same target needs nothing redone; a null target detaches the badge.
    if (m_target == target)
        return;
    if (m_target)
        m_target->removeEventFilter(this);
    m_target = target;
    if (target) {
        // A sibling of the target may overhang its corner; a top-level target
        // can only hold the badge inside itself.
        setParent(target->parentWidget() ? target->parentWidget() : target);
        target->installEventFilter(this);
        stackOverTarget();
    }
    // Runs for a null target too, and then reposition hides the badge.
    reposition();
}

void Badge::showDot()
{
    m_active = true;
    m_count = 0;
    m_text.clear();
    reposition();
}

void Badge::setCount(int count)
{
    if (count <= 0) {
        clear();
        return;
    }
    m_active = true;
    m_count = count;
    // The text is capped while the count is not: 150 with the default maximum reads "99+", and
    // m_count still holds 150.
    m_text = count > m_maxCount ? QString::number(m_maxCount) + QLatin1Char('+') : QString::number(count);
    reposition();
}

void Badge::setMaxCount(int max)
{
    // Clamped to at least 1, then the text is rebuilt for the current count: a count of 150 read
    // as "99+" reads "150" once the maximum is raised to 200.
    m_maxCount = std::max(1, max);
    if (m_count > 0)
        setCount(m_count);
}

void Badge::setLabel(const QString& label)
{
    // An empty label falls back to a plain dot.
    if (label.isEmpty()) {
        showDot();
        return;
    }
    m_active = true;
    m_count = 0;
    m_text = label;
    reposition();
}

void Badge::clear()
{
    m_active = false;
    m_count = 0;
    m_text.clear();
    reposition();
}

QFont Badge::badgeFont() const
{
    QFont f = font();
    f.setPixelSize(11);
    f.setWeight(QFont::Medium);
    return f;
}

QSize Badge::sizeHint() const
{
    if (m_text.isEmpty())
        return QSize(dotSize, dotSize);
    const int textWidth = QFontMetrics(badgeFont()).horizontalAdvance(m_text);
    // A pill never narrower than it is tall: text 20 px wide gives 28 x 16, and a single 7 px
    // digit gives 16 x 16, a circle.
    return QSize(std::max(countHeight, textWidth + 8), countHeight);
}

void Badge::reposition()
{
    const bool visible = m_active && m_target && m_target->isVisible();
    if (!visible) {
        hide();
        return;
    }
    const QSize s = sizeHint();
    QRect target = m_target->geometry();
    // As the target's child, the badge works in the target's own coordinates, not the target's
    // geometry within its parent.
    if (parentWidget() == m_target.data())
        target = m_target->rect();
    QPoint topLeft;
    if (m_text.isEmpty()) {
        // A target spanning x 0 to 99 puts the 6 px dot at x 94 to 99.
        topLeft = QPoint(target.right() + 1 - s.width(), target.top()); // inside the corner
    } else {
        // Overhang the corner: starts 8 px inside the right edge, 4 px above the top.
        topLeft = QPoint(target.right() + 1 - 8, target.top() - 4);
        if (parentWidget()) {
            // Clamped so the overhang stays inside the parent at its right and top edges; for a
            // top-level target the badge is then held inside it.
            topLeft.setX(std::min(topLeft.x(), parentWidget()->width() - s.width()));
            topLeft.setY(std::max(topLeft.y(), 0));
        }
    }
    setGeometry(QRect(topLeft, s));
    show();
    update();
}

bool Badge::eventFilter(QObject* watched, QEvent* event)
{
    // Only the target's events count, and none of them is consumed.
    if (watched == m_target) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            reposition();
            break;
        case QEvent::ZOrderChange:
            stackOverTarget();
            break;
        case QEvent::ParentChange: {
            // m_target is cleared first so that setTarget does not return early as for the same
            // target; the badge then moves into the target's new parent.
            QWidget* t = m_target;
            m_target = nullptr;
            setTarget(t);
            break;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Badge::stackOverTarget()
{
    // Directly above the target, not above everything: overlays that come
    // later (sheets, scrims) must still cover the badge.
    if (!m_target || m_restacking)
        return;
    // Nothing to restack, because a child is always drawn over its parent.
    if (parentWidget() == m_target.data())
        return; // a child is always above its parent
    // Restacking sends the target a ZOrderChange, which the filter turns back into this call; the
    // flag breaks that loop. Putting the badge under the target and then the target under the
    // badge leaves the badge exactly one step above it.
    m_restacking = true;
    stackUnder(m_target);
    m_target->stackUnder(this);
    m_restacking = false;
}

void Badge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorScheme c = colorSchemeFor(palette());
    p.setPen(Qt::NoPen);
    p.setBrush(c.error);
    const QRectF r = rect();
    // A radius of half the height makes a 16 px badge a pill and a 6 px dot a circle.
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    if (!m_text.isEmpty()) {
        p.setFont(badgeFont());
        p.setPen(c.onError);
        p.drawText(r, Qt::AlignCenter, m_text);
    }
}

} // namespace parlowen
