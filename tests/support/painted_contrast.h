#pragma once

#include "support/visual_audit.h"

#include <QHash>
#include <QImage>
#include <QWidget>

#include <algorithm>

namespace parlowen::test {

// `widget`'s area of its window as painted (the surfaces under it included).
inline QImage paintedArea(QWidget* widget)
{
    QWidget* window = widget->window();
    return window->grab(QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()))
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The strongest contrast inside `widget`'s area of its window: the colour
// most of the area has (the surface) against the pixel that stands out most
// from it (an icon's ink).
inline double strongestContrastIn(QWidget* widget)
{
    const QImage shot = paintedArea(widget);
    QHash<QRgb, int> counts;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x)
            ++counts[shot.pixel(x, y)];
    }
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    double best = 1.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, contrastRatio(background, it.key()));
    return best;
}

} // namespace parlowen::test
