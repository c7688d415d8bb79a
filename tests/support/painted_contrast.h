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

// How many pixels of `area` of `shot` have each colour.
inline QHash<QRgb, int> colourCounts(const QImage& shot, const QRect& area)
{
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[shot.pixel(x, y)];
    }
    return counts;
}

// The colour most pixels have (the surface under a text or an icon).
inline QRgb mostCommonColour(const QHash<QRgb, int>& counts)
{
    QRgb colour = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            colour = it.key();
        }
    }
    return colour;
}

// The strongest contrast in `shot`: the colour most of it has (the surface)
// against the pixel that stands out most from it (an icon's or a text's ink).
inline double strongestContrastIn(const QImage& shot)
{
    const QHash<QRgb, int> counts = colourCounts(shot, shot.rect());
    const QRgb background = mostCommonColour(counts);
    double best = 1.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, contrastRatio(background, it.key()));
    return best;
}

// The same for `widget`'s area of its window.
inline double strongestContrastIn(QWidget* widget)
{
    return strongestContrastIn(paintedArea(widget));
}

} // namespace parlowen::test
