/*
 * Reports a zero width in both size hints, so layouts can shrink the label freely, and paints the
 * text on one line, elided at the right to fit the contents rect.
 */
#include "shared/widgets/elided_label.h"

#include <QPainter>

namespace parlowen {

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
}

QSize ElidedLabel::sizeHint() const
{
    return {0, QLabel::sizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    const QRect box = contentsRect();
    p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideRight, box.width()));
}

} // namespace parlowen
