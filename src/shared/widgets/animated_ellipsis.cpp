/*
 * A fixed-size widget whose timer, started at construction, calls advance each step: the dot count
 * cycles 1, 2, 3, 0, the widget repaints and dotCountChanged reports the count. Painting draws
 * text() at the font's ascent, and sizeHint reserves the width of three dots.
 */
#include "shared/widgets/animated_ellipsis.h"

#include <QPainter>
#include <QTimer>

namespace parlowen {

AnimatedEllipsis::AnimatedEllipsis(QWidget* parent)
    : QWidget(parent)
    , m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("animatedEllipsis"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_timer->setInterval(defaultStep);
    connect(m_timer, &QTimer::timeout, this, &AnimatedEllipsis::advance);
    m_timer->start();
}

void AnimatedEllipsis::setStep(std::chrono::milliseconds step)
{
    // Starting with an interval also restarts a running timer, so the next step comes a full new
    // interval later.
    m_timer->start(step);
}

std::chrono::milliseconds AnimatedEllipsis::step() const
{
    return m_timer->intervalAsDuration();
}

void AnimatedEllipsis::setTextStyle(const QFont& font, const QColor& color)
{
    setFont(font);
    m_color = color;
    // sizeHint follows the font, so layouts must query it again.
    updateGeometry();
    update();
}

void AnimatedEllipsis::advance()
{
    m_count = (m_count + 1) % 4;
    update();
    Q_EMIT dotCountChanged(m_count);
}

int AnimatedEllipsis::baseline() const
{
    return QFontMetrics(font()).ascent();
}

QSize AnimatedEllipsis::sizeHint() const
{
    const QFontMetrics fm(font());
    return QSize(fm.horizontalAdvance(QStringLiteral("...")), fm.height());
}

void AnimatedEllipsis::paintEvent(QPaintEvent*)
{
    if (m_count == 0)
        return;
    QPainter p(this);
    p.setFont(font());
    p.setPen(m_color.isValid() ? m_color : palette().color(foregroundRole()));
    p.drawText(QPointF(0, baseline()), text());
}

} // namespace parlowen
