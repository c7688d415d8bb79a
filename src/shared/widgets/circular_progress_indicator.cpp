/*
 * Draws an indeterminate spinner. A looping animation moves a phase from 0 to 1 every 1400 ms, and
 * each step repaints. paintEvent turns that phase into an arc's start angle and length. The
 * animation runs only between show and hide, so a hidden ring costs no timer ticks.
 */
#include "shared/widgets/circular_progress_indicator.h"

#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace parlowen {

CircularProgressIndicator::CircularProgressIndicator(int diameter, QWidget* parent)
    : QWidget(parent)
    , m_animation(new QVariantAnimation(this))
    , m_diameter(diameter)
{
    setObjectName(QStringLiteral("circularProgress"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The stroke scales with the diameter but never drops below 1.5 px: a diameter of 18 gives
    // 2.25, and a diameter of 8 gives 1.5.
    m_strokeWidth = std::max(1.5, diameter / 8.0);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(1400);
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_phase = value.toReal();
        update();
    });
}

void CircularProgressIndicator::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void CircularProgressIndicator::setStrokeWidth(qreal width)
{
    m_strokeWidth = width;
    update();
}

bool CircularProgressIndicator::isAnimating() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

void CircularProgressIndicator::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_animation->start();
}

void CircularProgressIndicator::hideEvent(QHideEvent* event)
{
    m_animation->stop();
    QWidget::hideEvent(event);
}

void CircularProgressIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen straddles the path, so the box shrinks by one stroke width to keep the round caps
    // inside the widget: 18 px with a 2.25 stroke gives a 15.75 px box.
    const qreal side = std::min(width(), height()) - m_strokeWidth;
    const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
    QPen pen(m_color.isValid() ? m_color : palette().color(QPalette::Highlight), m_strokeWidth);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // The arc grows and shrinks (between 30 and 270 degrees) while it turns.
    const qreal span = 30 + 240 * (0.5 - 0.5 * std::cos(m_phase * 2 * M_PI));
    const qreal start = -m_phase * 720;
    // Qt angles are in sixteenths of a degree, and negative values run clockwise. Each phase cycle
    // sweeps the start through two full turns.
    p.drawArc(box, int(start * 16), int(-span * 16));
}

} // namespace parlowen
