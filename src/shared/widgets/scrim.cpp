/*
 * Provides a translucent layer that covers its parent and follows the parent's size through an
 * event filter. It swallows wheel and mouse input and reports a completed left click. Free helpers
 * for overlays sit alongside it: one cycles keyboard focus inside a container, one swaps the
 * single content widget of a layout, and one animates a caller-owned progress value towards a
 * target.
 */
#include "shared/widgets/scrim.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

#include <algorithm>

namespace parlowen {

Scrim::Scrim(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("scrim"));
    if (parent) {
        parent->installEventFilter(this);
        // Starts at the parent's full rect; the event filter keeps it matched on later resizes.
        setGeometry(parent->rect());
    }
}

void Scrim::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void Scrim::setOpacity(qreal opacity)
{
    m_opacity = std::clamp(opacity, 0.0, 1.0);
    update();
}

bool Scrim::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void Scrim::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QColor c = m_color;
    // The opacity scales the colour's own alpha, so a colour with alpha 128 at opacity 0.5 paints
    // with about 64.
    c.setAlphaF(c.alphaF() * float(m_opacity));
    p.fillRect(rect(), c);
}

void Scrim::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void Scrim::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // A click needs both the press and the release with the left button, and the release inside
    // the scrim; dragging out before releasing cancels it.
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (click)
        Q_EMIT clicked();
}

void Scrim::wheelEvent(QWheelEvent* event)
{
    // The page underneath must not scroll while it is covered.
    event->accept();
}

bool moveFocusWithin(QWidget* container, bool next)
{
    auto takesTabFocus = [container](QWidget* w) {
        return w && container->isAncestorOf(w) && w->isVisibleTo(container) && w->isEnabled()
            && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy();
    };
    QWidget* start = container->focusWidget();
    // Without focus inside the container, the walk starts from the container itself.
    if (!start || !container->isAncestorOf(start))
        start = container;
    QWidget* w = start;
    // The chain is a ring through the whole window; one lap finds every candidate.
    do {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (takesTabFocus(w)) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    } while (w && w != start);
    return false;
}

bool replaceOverlayContent(QVBoxLayout* layout, QWidget*& current, QWidget* content, int stretch)
{
    if (current == content)
        return false;
    if (current) {
        layout->removeWidget(current);
        current->deleteLater();
    }
    current = content;
    if (content)
        layout->addWidget(content, stretch);
    return true;
}

void animateOverlayProgress(QVariantAnimation* animation, QObject* context, qreal& progress, qreal target, int fullMs,
                            QEasingCurve curve, const std::function<void()>& relayout, std::function<void()> done)
{
    // Drops the finished handler of any earlier run, so an animation that has been replaced never
    // calls an old done callback.
    QObject::disconnect(animation, &QVariantAnimation::finished, context, nullptr);
    animation->stop();
    // Duration scales with the distance left: fullMs 300 from progress 0.25 to 1 gives 225 ms.
    // With no distance left, the value is set and relayout and done run at once.
    const int duration = int(std::lround(fullMs * std::abs(target - progress)));
    if (duration <= 0) {
        progress = target;
        relayout();
        if (done)
            done();
        return;
    }
    animation->setStartValue(progress);
    animation->setEndValue(target);
    animation->setDuration(duration);
    animation->setEasingCurve(curve);
    if (done)
        QObject::connect(
            animation, &QVariantAnimation::finished, context, [done = std::move(done)] { done(); },
            Qt::SingleShotConnection);
    animation->start();
}

} // namespace parlowen
