#pragma once

// Grabs of the whole X screen for the Xvfb tests (dialogs and popups are
// windows of their own).

#include <QDir>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QString>
#include <QWidget>

#include <algorithm>

namespace parlowen::test {

// The screen `window` is on, kept as `name` in PARLOWEN_SCREENSHOT_DIR when
// that is set.
inline QImage screenShot(QWidget* window, const QString& name)
{
    const QImage image = window->screen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    const QString folder = qEnvironmentVariable("PARLOWEN_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        image.save(QDir(folder).filePath(name));
    return image;
}

// How often each colour stands in `area` (every other pixel of every other
// row).
inline QHash<QRgb, int> colourCounts(const QImage& image, const QRect& area)
{
    QHash<QRgb, int> counts;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); y += 2) {
        for (int x = inside.left(); x <= inside.right(); x += 2)
            ++counts[image.pixel(x, y)];
    }
    return counts;
}

// Content, not an empty or single-coloured area: many colours, and a good
// share of the pixels away from the most common one.
inline bool showsContent(const QImage& image, const QRect& area)
{
    const QHash<QRgb, int> counts = colourCounts(image, area);
    int total = 0;
    int most = 0;
    for (int count : std::as_const(counts)) {
        total += count;
        most = std::max(most, count);
    }
    return total > 0 && counts.size() >= 8 && (total - most) * 200 >= total;
}

// Where `widget` is on the screen.
inline QRect onScreen(const QWidget* widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

} // namespace parlowen::test
