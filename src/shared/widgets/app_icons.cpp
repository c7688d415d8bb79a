/*
 * Paints one-colour vector icons and turns them into pixmaps and QIcons, and paints the
 * application mark. fillIcon is the one painting step: it maps the 24-unit grid onto a target
 * rectangle and fills the path in a single colour. paintAppIcon draws straight onto a caller's
 * painter. appIconPixmap renders into a transparent pixmap and keeps it in QPixmapCache, and both
 * appIcon overloads build QIcons from those pixmaps at ratios 1 and 2. The mark is separate: a
 * filled rounded square with a centred glyph.
 */
#include "shared/widgets/app_icons.h"

#include <QPainter>
#include <QPalette>
#include <QPixmapCache>
#include <QtMath>

namespace parlowen {

namespace {

// Scales the grid path into target: a 48 x 48 target gives a factor of 2 on each axis, so grid
// point (12, 12) lands at the target's top-left plus (24, 24). save and restore leave the caller's
// pen, brush and transform as they were.
void fillIcon(QPainter& painter, const QRectF& target, const QPainterPath& path, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.translate(target.topLeft());
    painter.scale(target.width() / kAppIconGrid, target.height() / kAppIconGrid);
    painter.drawPath(path);
    painter.restore();
}

} // namespace

void paintAppIcon(QPainter& painter, const QRectF& target, AppIcon icon, const QColor& color)
{
    // The path is chosen for the target's width, the size actually drawn, so any size-dependent
    // line weight matches it; the target's height plays no part in that choice.
    fillIcon(painter, target, appIconPath(icon, target.width()), color);
}

QPixmap appIconPixmap(AppIcon icon, const QColor& color, int size, qreal devicePixelRatio)
{
    // Widgets paint their icons again on every palette change, and those
    // come in bursts while a window is built and themed: each look is
    // painted once.
    const QString key = QStringLiteral("parlowen-icon:%1:%2:%3:%4")
                            .arg(int(icon))
                            .arg(quint64(color.rgba64()))
                            .arg(size)
                            .arg(devicePixelRatio);
    QPixmap pixmap;
    // The key holds icon, exact colour, size and ratio, so a hit is always the same picture.
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    // Sized in device pixels and rounded up: size 24 at ratio 1.5 gives 36, and size 13 at ratio
    // 1.25 gives 16.25, so 17.
    const int side = qCeil(size * devicePixelRatio);
    pixmap = QPixmap(side, side);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        // Painted over the whole device-pixel square, while the path is still chosen for the
        // logical size, so line weights match paintAppIcon at that logical size.
        fillIcon(painter, QRectF(0, 0, side, side), appIconPath(icon, size), color);
    }
    // Set only after painting, so the painter above worked in raw device pixels.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QIcon appIcon(AppIcon icon, const QColor& color, int size)
{
    QIcon result;
    // Both densities go into one icon, and QIcon picks the pixmap that suits the screen.
    result.addPixmap(appIconPixmap(icon, color, size, 1.0));
    result.addPixmap(appIconPixmap(icon, color, size, 2.0));
    return result;
}

QIcon appIcon(AppIcon icon, const QColor& color, const QColor& disabledColor, int size)
{
    QIcon result = appIcon(icon, color, size);
    // Explicit Disabled pixmaps replace the greyed version QIcon would otherwise derive.
    result.addPixmap(appIconPixmap(icon, disabledColor, size, 1.0), QIcon::Disabled);
    result.addPixmap(appIconPixmap(icon, disabledColor, size, 2.0), QIcon::Disabled);
    return result;
}

QColor appIconColor(const QPalette& palette)
{
    QColor color = palette.color(QPalette::WindowText);
    // Text colour at 72 % opacity: fully opaque text becomes alpha of about 184 out of 255.
    color.setAlphaF(0.72);
    return color;
}

void paintApplicationMark(QPainter& painter, const QRectF& box, const QColor& fill, const QColor& ink, qreal radius,
                          int glyphPixels, QFont::Weight weight)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, radius, radius);
    QFont font = painter.font();
    font.setPixelSize(glyphPixels);
    font.setWeight(weight);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(box, Qt::AlignCenter, QStringLiteral("禾"));
    painter.restore();
}

QPixmap applicationMarkPixmap(int side, qreal devicePixelRatio, const QColor& fill, qreal radius, int glyphPixels)
{
    // QSize times the ratio rounds each side, so side 20 at ratio 1.5 gives 30 device pixels.
    // setDevicePixelRatio then lets the painter work in logical units, which makes the box side x
    // side.
    QPixmap pixmap(QSize(side, side) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintApplicationMark(painter, QRectF(0, 0, side, side), fill, Qt::white, radius, glyphPixels, QFont::Bold);
    return pixmap;
}

} // namespace parlowen
