#include "shared/widgets/app_icons.h"

#include <QPainter>
#include <QPixmapCache>
#include <QPainterPathStroker>
#include <QPalette>
#include <QPolygonF>
#include <QtMath>

#include <cmath>

namespace parlowen {

namespace {

constexpr qreal kGrid = 24.0;
constexpr qreal kStroke = 2.0;

QPainterPath polygonPath(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    path.addPolygon(QPolygonF(QList<QPointF>(points)));
    path.closeSubpath();
    return path;
}

QPainterPath polylinePath(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    path.addPolygon(QPolygonF(QList<QPointF>(points)));
    return path;
}

// A line drawing turned into a fillable outline, so that every icon is one
// filled shape and line icons share one stroke weight.
QPainterPath stroked(const QPainterPath& lines, qreal width = kStroke)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    QPainterPath outline = stroker.createStroke(lines);
    outline.setFillRule(Qt::WindingFill);
    return outline;
}

QPainterPath dot(QPointF centre, qreal radius = 1.25)
{
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    return path;
}

// Eight teeth around a ring, with a round hole.
QPainterPath gearPath()
{
    constexpr int kTeeth = 8;
    constexpr qreal kOuter = 10.0;
    constexpr qreal kInner = 7.4;
    constexpr qreal kToothHalf = 0.26; // radians at the tip
    constexpr qreal kBaseHalf = 0.36;  // radians at the root
    QPolygonF outline;
    for (int i = 0; i < kTeeth; ++i) {
        const qreal centre = 2 * M_PI * i / kTeeth;
        const qreal gapEnd = centre + 2 * M_PI / kTeeth - kBaseHalf;
        outline << QPointF(12 + kInner * std::cos(centre - kBaseHalf), 12 + kInner * std::sin(centre - kBaseHalf))
                << QPointF(12 + kOuter * std::cos(centre - kToothHalf), 12 + kOuter * std::sin(centre - kToothHalf))
                << QPointF(12 + kOuter * std::cos(centre + kToothHalf), 12 + kOuter * std::sin(centre + kToothHalf))
                << QPointF(12 + kInner * std::cos(centre + kBaseHalf), 12 + kInner * std::sin(centre + kBaseHalf));
        // The rim between two teeth.
        for (int step = 1; step < 4; ++step) {
            const qreal angle = centre + kBaseHalf + (gapEnd - centre - kBaseHalf) * step / 4;
            outline << QPointF(12 + kInner * std::cos(angle), 12 + kInner * std::sin(angle));
        }
    }
    QPainterPath path;
    path.addPolygon(outline);
    path.closeSubpath();
    path.addEllipse(QPointF(12, 12), 3.3, 3.3);
    path.setFillRule(Qt::OddEvenFill);
    return path;
}

// A tray with an arrow going up out of it or down into it.
QPainterPath trayArrowPath(bool up)
{
    QPainterPath lines = polylinePath({{4, 15}, {4, 20}, {20, 20}, {20, 15}});
    lines.addPath(polylinePath({{12, 4}, {12, 15}}));
    if (up)
        lines.addPath(polylinePath({{7.5, 8.5}, {12, 4}, {16.5, 8.5}}));
    else
        lines.addPath(polylinePath({{7.5, 10.5}, {12, 15}, {16.5, 10.5}}));
    return stroked(lines);
}

// One finder square of a QR code at (x, y): a ring with a dot in it.
void addFinder(QPainterPath& lines, QPainterPath& solid, qreal x, qreal y)
{
    lines.addRect(QRectF(x, y, 6, 6));
    solid.addRect(QRectF(x + 2, y + 2, 2, 2));
}

// An eye: the lids meeting at both corners, the pupil in the middle.
QPainterPath eyeLines()
{
    QPainterPath lines;
    lines.moveTo(2, 12);
    lines.quadTo(12, 2, 22, 12);
    lines.quadTo(12, 22, 2, 12);
    lines.addEllipse(QPointF(12, 12), 3.5, 3.5);
    return lines;
}

} // namespace

const QList<AppIcon>& allAppIcons()
{
    static const QList<AppIcon> icons{
        AppIcon::Play,         AppIcon::Pause,         AppIcon::Back,
        AppIcon::Settings,     AppIcon::Fullscreen,    AppIcon::VideoScreen,
        AppIcon::Subtitles,    AppIcon::Info,          AppIcon::QrCode,
        AppIcon::FolderOpen,   AppIcon::Delete,        AppIcon::File,
        AppIcon::Video,        AppIcon::Edit,          AppIcon::Export,
        AppIcon::Download,     AppIcon::Refresh,       AppIcon::Person,
        AppIcon::Star,         AppIcon::Quiz,          AppIcon::SettingsOutline,
        AppIcon::Add,          AppIcon::Menu,          AppIcon::MoreVert,
        AppIcon::YoutubeBadge, AppIcon::Error,         AppIcon::Swap,
        AppIcon::Visibility,   AppIcon::VisibilityOff, AppIcon::Link,
        AppIcon::Sparkle,      AppIcon::Language,      AppIcon::Speaker,
        AppIcon::PlaySlow,     AppIcon::PlayFast,      AppIcon::Clear,
    };
    return icons;
}

QPainterPath appIconPath(AppIcon icon)
{
    QPainterPath path;
    switch (icon) {
    case AppIcon::Play:
        path = polygonPath({{8, 5}, {19, 12}, {8, 19}});
        break;
    case AppIcon::Pause:
        path.addRect(QRectF(6, 5, 4, 14));
        path.addRect(QRectF(14, 5, 4, 14));
        break;
    case AppIcon::Back:
        path = polygonPath(
            {{20, 11}, {7.83, 11}, {13.42, 5.41}, {12, 4}, {4, 12}, {12, 20}, {13.41, 18.59}, {7.83, 13}, {20, 13}});
        break;
    case AppIcon::Settings:
        path = gearPath();
        break;
    case AppIcon::Fullscreen:
        // Four corners pointing outwards.
        path.addPath(polygonPath({{5, 5}, {10, 5}, {10, 7}, {7, 7}, {7, 10}, {5, 10}}));
        path.addPath(polygonPath({{14, 5}, {19, 5}, {19, 10}, {17, 10}, {17, 7}, {14, 7}}));
        path.addPath(polygonPath({{5, 14}, {7, 14}, {7, 17}, {10, 17}, {10, 19}, {5, 19}}));
        path.addPath(polygonPath({{17, 14}, {19, 14}, {19, 19}, {14, 19}, {14, 17}, {17, 17}}));
        break;
    case AppIcon::VideoScreen: {
        // A screen on a stand, with a play mark.
        QPainterPath screen;
        screen.addRoundedRect(QRectF(2, 3, 20, 14), 1.5, 1.5);
        screen.addRect(QRectF(4, 5, 16, 10));
        screen.setFillRule(Qt::OddEvenFill);
        path.addPath(screen);
        path.addRect(QRectF(8, 19, 8, 2));
        path.addPath(polygonPath({{10, 7.5}, {15, 10}, {10, 12.5}}));
        break;
    }
    case AppIcon::Subtitles: {
        // A screen with two lines of text at its foot.
        path.addRoundedRect(QRectF(2, 4, 20, 16), 2, 2);
        path.addRect(QRectF(4, 6, 16, 12));
        path.setFillRule(Qt::OddEvenFill);
        QPainterPath lines;
        lines.addRect(QRectF(6, 10.5, 4, 2));
        lines.addRect(QRectF(11.5, 10.5, 6.5, 2));
        lines.addRect(QRectF(6, 14, 8, 2));
        lines.addRect(QRectF(15.5, 14, 2.5, 2));
        path.addPath(lines);
        break;
    }
    case AppIcon::Info: {
        QPainterPath lines;
        lines.addEllipse(QPointF(12, 12), 9, 9);
        lines.addPath(polylinePath({{12, 11}, {12, 16.5}}));
        path = stroked(lines);
        path.addPath(dot({12, 7.75}));
        break;
    }
    case AppIcon::QrCode: {
        QPainterPath lines;
        QPainterPath solid;
        addFinder(lines, solid, 4, 4);
        addFinder(lines, solid, 14, 4);
        addFinder(lines, solid, 4, 14);
        // A few modules in the fourth corner.
        solid.addRect(QRectF(13, 13, 3, 3));
        solid.addRect(QRectF(18, 13, 3, 3));
        solid.addRect(QRectF(15.5, 15.5, 3, 3));
        solid.addRect(QRectF(13, 18, 3, 3));
        solid.addRect(QRectF(18, 18, 3, 3));
        path = stroked(lines);
        path.addPath(solid);
        break;
    }
    case AppIcon::FolderOpen: {
        // The folder's back with its tab, and the open front leaning out.
        QPainterPath lines = polylinePath({{3, 19}, {3, 5}, {9, 5}, {11, 7}, {18, 7}, {18, 10}});
        lines.addPath(polygonPath({{3, 19}, {6, 10}, {21.5, 10}, {18.5, 19}}));
        path = stroked(lines);
        break;
    }
    case AppIcon::Delete: {
        QPainterPath lines = polylinePath({{4, 7}, {20, 7}});
        lines.addPath(polylinePath({{9, 7}, {9, 4}, {15, 4}, {15, 7}}));
        lines.addPath(polylinePath({{6, 7}, {7, 20}, {17, 20}, {18, 7}}));
        lines.addPath(polylinePath({{10, 11}, {10, 16}}));
        lines.addPath(polylinePath({{14, 11}, {14, 16}}));
        path = stroked(lines);
        break;
    }
    case AppIcon::File: {
        // A sheet with a folded corner.
        QPainterPath lines = polygonPath({{6, 3}, {14, 3}, {19, 8}, {19, 21}, {6, 21}});
        lines.addPath(polylinePath({{14, 3}, {14, 8}, {19, 8}}));
        path = stroked(lines);
        break;
    }
    case AppIcon::Video: {
        // A film frame with a play mark.
        QPainterPath frame;
        frame.addRoundedRect(QRectF(3, 5, 18, 14), 2.5, 2.5);
        path = stroked(frame);
        path.addPath(polygonPath({{10, 8.75}, {15.25, 12}, {10, 15.25}}));
        break;
    }
    case AppIcon::Edit: {
        // A pencil leaning to the right.
        QPainterPath lines = polygonPath({{4, 20}, {4.5, 16}, {15.5, 5}, {19, 8.5}, {8, 19.5}});
        lines.addPath(polylinePath({{13, 7.5}, {16.5, 11}}));
        path = stroked(lines);
        break;
    }
    case AppIcon::Export:
        path = trayArrowPath(true);
        break;
    case AppIcon::Download:
        path = trayArrowPath(false);
        break;
    case AppIcon::Refresh: {
        // Most of a circle, its open end carrying an arrow head.
        const QRectF circle(4.5, 4.5, 15, 15);
        QPainterPath arc;
        arc.arcMoveTo(circle, 40);
        arc.arcTo(circle, 40, 290);
        path = stroked(arc);
        path.addPath(polygonPath({{20, 4}, {20, 10.5}, {13.5, 10.5}}));
        break;
    }
    case AppIcon::Person: {
        QPainterPath lines;
        lines.addEllipse(QPointF(12, 8), 3.75, 3.75);
        lines.moveTo(5, 20);
        lines.lineTo(5, 19);
        lines.cubicTo(5, 16, 8.5, 14, 12, 14);
        lines.cubicTo(15.5, 14, 19, 16, 19, 19);
        lines.lineTo(19, 20);
        lines.closeSubpath();
        path = stroked(lines);
        break;
    }
    case AppIcon::Star: {
        QPolygonF star;
        for (int i = 0; i < 10; ++i) {
            const qreal radius = i % 2 == 0 ? 9.5 : 4.25;
            const qreal angle = -M_PI / 2 + i * M_PI / 5;
            star << QPointF(12 + radius * std::cos(angle), 12.75 + radius * std::sin(angle));
        }
        QPainterPath lines;
        lines.addPolygon(star);
        lines.closeSubpath();
        path = stroked(lines);
        break;
    }
    case AppIcon::Quiz: {
        // A question mark in a rounded square.
        QPainterPath lines;
        lines.addRoundedRect(QRectF(4, 4, 16, 16), 3, 3);
        lines.moveTo(9.75, 9.75);
        lines.cubicTo(9.75, 8.4, 10.8, 7.5, 12, 7.5);
        lines.cubicTo(13.3, 7.5, 14.25, 8.4, 14.25, 9.6);
        lines.cubicTo(14.25, 11.2, 12, 11.4, 12, 13.25);
        path = stroked(lines);
        path.addPath(dot({12, 16.25}));
        break;
    }
    case AppIcon::SettingsOutline: {
        // The overlay's gear as a line drawing, a little smaller so the
        // stroke stays on the grid.
        QTransform shrink;
        shrink.translate(12, 12);
        shrink.scale(0.9, 0.9);
        shrink.translate(-12, -12);
        path = stroked(shrink.map(gearPath()));
        break;
    }
    case AppIcon::Add: {
        QPainterPath lines = polylinePath({{12, 5}, {12, 19}});
        lines.addPath(polylinePath({{5, 12}, {19, 12}}));
        path = stroked(lines);
        break;
    }
    case AppIcon::Menu: {
        QPainterPath lines = polylinePath({{4, 6}, {20, 6}});
        lines.addPath(polylinePath({{4, 12}, {20, 12}}));
        lines.addPath(polylinePath({{4, 18}, {20, 18}}));
        path = stroked(lines);
        break;
    }
    case AppIcon::MoreVert:
        path.addPath(dot({12, 5.5}, 2));
        path.addPath(dot({12, 12}, 2));
        path.addPath(dot({12, 18.5}, 2));
        break;
    case AppIcon::Swap: {
        // Two arrows passing each other: right above, left below.
        QPainterPath lines = polylinePath({{4, 8}, {19, 8}});
        lines.addPath(polylinePath({{15, 4}, {19, 8}, {15, 12}}));
        lines.addPath(polylinePath({{20, 16}, {5, 16}}));
        lines.addPath(polylinePath({{9, 12}, {5, 16}, {9, 20}}));
        path = stroked(lines);
        break;
    }
    case AppIcon::Visibility:
        path = stroked(eyeLines());
        break;
    case AppIcon::VisibilityOff: {
        QPainterPath lines = eyeLines();
        lines.addPath(polylinePath({{4, 4}, {20, 20}}));
        path = stroked(lines);
        break;
    }
    case AppIcon::Link: {
        QPainterPath lines;
        lines.addRoundedRect(QRectF(2, 8, 10, 8), 4, 4);
        lines.addRoundedRect(QRectF(12, 8, 10, 8), 4, 4);
        lines.addPath(polylinePath({{8, 12}, {16, 12}}));
        path = stroked(lines);
        break;
    }
    case AppIcon::Sparkle: {
        // A large four-pointed star and a small one above it.
        const auto star = [](QPointF c, qreal r) {
            const qreal w = r * 0.28;
            return polygonPath({{c.x(), c.y() - r},
                                {c.x() + w, c.y() - w},
                                {c.x() + r, c.y()},
                                {c.x() + w, c.y() + w},
                                {c.x(), c.y() + r},
                                {c.x() - w, c.y() + w},
                                {c.x() - r, c.y()},
                                {c.x() - w, c.y() - w}});
        };
        path.addPath(star({10, 14}, 8));
        path.addPath(star({18.5, 5.5}, 3.5));
        break;
    }
    case AppIcon::Language: {
        // The globe: its outline, one meridian pair and two parallels.
        QPainterPath lines;
        lines.addEllipse(QPointF(12, 12), 9, 9);
        lines.addEllipse(QPointF(12, 12), 4, 9);
        lines.addPath(polylinePath({{3.5, 9}, {20.5, 9}}));
        lines.addPath(polylinePath({{3.5, 15}, {20.5, 15}}));
        path = stroked(lines);
        break;
    }
    case AppIcon::Speaker: {
        // The speaker's body and cone, and one sound wave.
        path = polygonPath({{3, 9}, {7, 9}, {12, 4.5}, {12, 19.5}, {7, 15}, {3, 15}});
        QPainterPath wave;
        wave.arcMoveTo(QRectF(9, 6, 10, 12), -50);
        wave.arcTo(QRectF(9, 6, 10, 12), -50, 100);
        path.addPath(stroked(wave));
        path.setFillRule(Qt::WindingFill);
        break;
    }
    case AppIcon::PlaySlow:
        path = polygonPath({{4, 6}, {13, 12}, {4, 18}});
        path.addPath(dot({16.5, 15.5}, 1.5));
        path.addPath(dot({20.5, 15.5}, 1.5));
        break;
    case AppIcon::PlayFast:
        path = polygonPath({{3, 6}, {12, 12}, {3, 18}});
        path.addPath(polygonPath({{12, 6}, {21, 12}, {12, 18}}));
        path.setFillRule(Qt::WindingFill);
        break;
    case AppIcon::YoutubeBadge:
        // A rounded red-box style badge with the play mark cut out.
        path.addRoundedRect(QRectF(2, 5, 20, 14), 4, 4);
        path.addPath(polygonPath({{10, 8.75}, {15.5, 12}, {10, 15.25}}));
        path.setFillRule(Qt::OddEvenFill);
        break;
    case AppIcon::Clear: {
        QPainterPath disc;
        disc.addEllipse(QPointF(12, 12), 10, 10);
        QPainterPath cross = polylinePath({{8.5, 8.5}, {15.5, 15.5}});
        cross.addPath(polylinePath({{15.5, 8.5}, {8.5, 15.5}}));
        path = disc.subtracted(stroked(cross).simplified());
        break;
    }
    case AppIcon::Error:
        // A disc with an exclamation mark cut out.
        path.addEllipse(QPointF(12, 12), 10, 10);
        path.addRoundedRect(QRectF(11, 6.5, 2, 7.5), 1, 1);
        path.addEllipse(QPointF(12, 16.75), 1.25, 1.25);
        path.setFillRule(Qt::OddEvenFill);
        break;
    }
    return path;
}

void paintAppIcon(QPainter& painter, const QRectF& target, AppIcon icon, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.translate(target.topLeft());
    painter.scale(target.width() / kGrid, target.height() / kGrid);
    painter.drawPath(appIconPath(icon));
    painter.restore();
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
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    const int side = qCeil(size * devicePixelRatio);
    pixmap = QPixmap(side, side);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        paintAppIcon(painter, QRectF(0, 0, side, side), icon, color);
    }
    pixmap.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QIcon appIcon(AppIcon icon, const QColor& color, int size)
{
    QIcon result;
    result.addPixmap(appIconPixmap(icon, color, size, 1.0));
    result.addPixmap(appIconPixmap(icon, color, size, 2.0));
    return result;
}

QColor appIconColor(const QPalette& palette)
{
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.72);
    return color;
}

QPixmap archiveIconPixmap(bool unarchive, const QColor& color, int size, qreal devicePixelRatio)
{
    QPainterPath lines;
    lines.addRect(QRectF(3, 4, 18, 4));
    lines.addPath(polylinePath({{5, 8}, {5, 20}, {19, 20}, {19, 8}}));
    lines.addPath(polylinePath({{12, 10.5}, {12, 17.5}}));
    if (unarchive)
        lines.addPath(polylinePath({{9, 13.5}, {12, 10.5}, {15, 13.5}}));
    else
        lines.addPath(polylinePath({{9, 14.5}, {12, 17.5}, {15, 14.5}}));
    const QPainterPath path = stroked(lines);
    return gridIconPixmap(size, devicePixelRatio, [&](QPainter& painter) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(path);
    });
}

QPixmap gridIconPixmap(int size, qreal devicePixelRatio, const std::function<void(QPainter&)>& paint)
{
    const int side = qCeil(size * devicePixelRatio);
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(side / kGrid, side / kGrid);
        paint(painter);
    }
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon gridIcon(int size, const std::function<void(QPainter&)>& paint)
{
    QIcon result;
    result.addPixmap(gridIconPixmap(size, 1.0, paint));
    result.addPixmap(gridIconPixmap(size, 2.0, paint));
    return result;
}

QPixmap applicationMarkPixmap(int side, qreal devicePixelRatio, const QColor& fill, qreal radius, int glyphPixels)
{
    QPixmap pixmap(QSize(side, side) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(0, 0, side, side), radius, radius);
    QFont font = painter.font();
    font.setPixelSize(glyphPixels);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(0, 0, side, side), Qt::AlignCenter, QStringLiteral("禾"));
    return pixmap;
}

} // namespace parlowen
