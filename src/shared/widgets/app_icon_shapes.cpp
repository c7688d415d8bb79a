// The shapes of the icon set, on its grid.
#include "shared/widgets/app_icons.h"

#include <QPainterPathStroker>
#include <QPolygonF>
#include <QTransform>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace parlowen {

namespace {

// Stroke width in grid units, and the least width lineWidth ever returns.
constexpr qreal kStroke = 2.0;

// Closed, so the shape is meant to be filled as it stands; polylinePath below stays open and is
// only useful once passed through stroked.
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
    // Nonzero filling keeps the parts of the outline that overlap, such as the two crossing bars
    // of Close, filled; odd-even filling would leave a hole where they cross.
    outline.setFillRule(Qt::WindingFill);
    return outline;
}

// A dot is filled, not stroked, so its size stays fixed when lineWidth grows at small sizes;
// Storage passes w / 2 to keep its dot as wide as the line.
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
    // Each tooth adds four points: the root at kInner, two tips at kOuter, the root again. Tooth i
    // is centred at i × 45°, so the gap from one tooth's root to the next is 0.785 − 2 × 0.36 ≈
    // 0.065 rad of rim.
    for (int i = 0; i < kTeeth; ++i) {
        const qreal centre = 2 * M_PI * i / kTeeth;
        const qreal gapEnd = centre + 2 * M_PI / kTeeth - kBaseHalf;
        outline << QPointF(12 + kInner * std::cos(centre - kBaseHalf), 12 + kInner * std::sin(centre - kBaseHalf))
                << QPointF(12 + kOuter * std::cos(centre - kToothHalf), 12 + kOuter * std::sin(centre - kToothHalf))
                << QPointF(12 + kOuter * std::cos(centre + kToothHalf), 12 + kOuter * std::sin(centre + kToothHalf))
                << QPointF(12 + kInner * std::cos(centre + kBaseHalf), 12 + kInner * std::sin(centre + kBaseHalf));
        // The rim between two teeth.
        for (int step = 1; step < 4; ++step) {
            // Points at a quarter, a half and three quarters of that rim gap, all on the inner
            // radius.
            const qreal angle = centre + kBaseHalf + (gapEnd - centre - kBaseHalf) * step / 4;
            outline << QPointF(12 + kInner * std::cos(angle), 12 + kInner * std::sin(angle));
        }
    }
    QPainterPath path;
    path.addPolygon(outline);
    path.closeSubpath();
    // With odd-even filling this circle of radius 3.3 is covered twice, by the gear and by itself,
    // and so stays empty as the hole.
    path.addEllipse(QPointF(12, 12), 3.3, 3.3);
    path.setFillRule(Qt::OddEvenFill);
    return path;
}

// A tray with an arrow going up out of it or down into it.
QPainterPath trayArrowPath(bool up, qreal width)
{
    // The tray is open at the top; the shaft runs from y 4 to y 15, the head sits at its top end
    // for up and at the tray end for down.
    QPainterPath lines = polylinePath({{4, 15}, {4, 20}, {20, 20}, {20, 15}});
    lines.addPath(polylinePath({{12, 4}, {12, 15}}));
    if (up)
        lines.addPath(polylinePath({{7.5, 8.5}, {12, 4}, {16.5, 8.5}}));
    else
        lines.addPath(polylinePath({{7.5, 10.5}, {12, 15}, {16.5, 10.5}}));
    return stroked(lines, width);
}

// One finder square of a QR code at (x, y): a ring with a dot in it.
void addFinder(QPainterPath& lines, QPainterPath& solid, qreal x, qreal y)
{
    // The ring is stroked by the caller and straddles the 6-unit square; the 2-unit solid square
    // in its centre stays clear of it.
    lines.addRect(QRectF(x, y, 6, 6));
    solid.addRect(QRectF(x + 2, y + 2, 2, 2));
}

// An eye: the lids meeting at both corners, the pupil in the middle.
QPainterPath eyeLines()
{
    QPainterPath lines;
    // Two quadratic curves from corner to corner, one bulging up and one down, make the lids; the
    // pupil is a closed circle. Visibility and VisibilityOff share this drawing.
    lines.moveTo(2, 12);
    lines.quadTo(12, 2, 22, 12);
    lines.quadTo(12, 22, 2, 12);
    lines.addEllipse(QPointF(12, 12), 3.5, 3.5);
    return lines;
}

// A speaker's body and cone.
QPainterPath speakerPath()
{
    // Filled, not stroked, so callers that add stroked waves set nonzero filling again on the
    // result.
    return polygonPath({{3, 9}, {7, 9}, {12, 4.5}, {12, 19.5}, {7, 15}, {3, 15}});
}

// A padlock's body and its shackle, shut or open (stopping short on the right).
QPainterPath lockPath(bool open, qreal width)
{
    // The shackle climbs the left leg, arcs from 180° clockwise over the top of an 8 × 8 square to
    // 0°, then comes down the right leg to y 10 where the body starts when shut, or only to y 7
    // when open.
    QPainterPath shackle;
    shackle.moveTo(8, 10);
    shackle.lineTo(8, 7);
    shackle.arcTo(QRectF(8, 3, 8, 8), 180, -180);
    shackle.lineTo(16, open ? 7 : 10);
    QPainterPath body;
    body.addRoundedRect(QRectF(5, 10, 14, 11), 2, 2);
    // The union merges the stroked shackle and the body into one outline, so their overlap is not
    // counted twice.
    return stroked(shackle, width).united(body);
}

// A five-pointed star's outline.
QPainterPath starLines()
{
    QPolygonF star;
    // Ten points 36° apart alternate between radius 9.5 and 4.25, starting straight up. With the
    // centre at y 12.75 the top tip lands at y 3.25 and the lower tips at about y 20.4.
    for (int i = 0; i < 10; ++i) {
        const qreal radius = i % 2 == 0 ? 9.5 : 4.25;
        const qreal angle = -M_PI / 2 + i * M_PI / 5;
        star << QPointF(12 + radius * std::cos(angle), 12.75 + radius * std::sin(angle));
    }
    QPainterPath lines;
    lines.addPolygon(star);
    lines.closeSubpath();
    return lines;
}

// The stroke on the grid for a drawing `size` pixels wide: thin lines blur
// away at small sizes.
qreal lineWidth(qreal size)
{
    // A drawing size pixels wide maps kAppIconGrid units onto size pixels, so 1.5 × kAppIconGrid /
    // size is the width that paints 1.5 pixels. At half the grid size that is 3 units; at 0.75 ×
    // kAppIconGrid or larger kStroke wins. A size of zero or below falls back to kStroke.
    constexpr qreal kThinnest = 1.5;
    return size > 0 ? std::max(kStroke, kThinnest * kAppIconGrid / size) : kStroke;
}

} // namespace

const QList<AppIcon>& allAppIcons()
{
    // The enumerators run without gaps; Unarchive is the last.
    static const QList<AppIcon> icons = [] {
        QList<AppIcon> all;
        for (int i = int(AppIcon::Play); i <= int(AppIcon::Unarchive); ++i)
            all.append(AppIcon(i));
        return all;
    }();
    return icons;
}

QPainterPath appIconPath(AppIcon icon, qreal size)
{
    // Only icons built through line follow the size; filled shapes, and Speed with its fixed
    // widths, are the same at every size.
    const qreal w = lineWidth(size);
    const auto line = [w](const QPainterPath& lines) { return stroked(lines, w); };
    QPainterPath path;
    // An icon with no case below is returned as an empty path.
    switch (icon) {
    case AppIcon::Play:
        path = polygonPath({{8, 5}, {19, 12}, {8, 19}});
        break;
    case AppIcon::Pause:
        path.addRect(QRectF(6, 5, 4, 14));
        path.addRect(QRectF(14, 5, 4, 14));
        break;
    case AppIcon::Back:
        // The arrow is one filled polygon, so it does not thicken at small sizes.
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
        // The inner rectangle is cut out of the rounded one by odd-even filling, leaving a 2-unit
        // frame; the play mark lies inside the hole and is covered three times, so it shows, and
        // the stand lies below the frame.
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
        // Circle and stem are stroked; the dot is filled afterwards so it keeps radius 1.25 while
        // the lines grow.
        lines.addEllipse(QPointF(12, 12), 9, 9);
        lines.addPath(polylinePath({{12, 11}, {12, 16.5}}));
        path = line(lines);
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
        path = line(lines);
        path.addPath(solid);
        break;
    }
    case AppIcon::FolderOpen: {
        // The folder's back with its tab, and the open front leaning out.
        QPainterPath lines = polylinePath({{3, 19}, {3, 5}, {9, 5}, {11, 7}, {18, 7}, {18, 10}});
        lines.addPath(polygonPath({{3, 19}, {6, 10}, {21.5, 10}, {18.5, 19}}));
        path = line(lines);
        break;
    }
    case AppIcon::Delete: {
        // Lid line, handle, the can's sides and bottom, then two ribs inside.
        QPainterPath lines = polylinePath({{4, 7}, {20, 7}});
        lines.addPath(polylinePath({{9, 7}, {9, 4}, {15, 4}, {15, 7}}));
        lines.addPath(polylinePath({{6, 7}, {7, 20}, {17, 20}, {18, 7}}));
        lines.addPath(polylinePath({{10, 11}, {10, 16}}));
        lines.addPath(polylinePath({{14, 11}, {14, 16}}));
        path = line(lines);
        break;
    }
    case AppIcon::File: {
        // A sheet with a folded corner.
        QPainterPath lines = polygonPath({{6, 3}, {14, 3}, {19, 8}, {19, 21}, {6, 21}});
        lines.addPath(polylinePath({{14, 3}, {14, 8}, {19, 8}}));
        path = line(lines);
        break;
    }
    case AppIcon::Video: {
        // A film frame with a play mark.
        QPainterPath frame;
        // The frame is stroked and the play mark filled inside its hole; under nonzero filling the
        // mark stays solid.
        frame.addRoundedRect(QRectF(3, 5, 18, 14), 2.5, 2.5);
        path = line(frame);
        path.addPath(polygonPath({{10, 8.75}, {15.25, 12}, {10, 15.25}}));
        break;
    }
    case AppIcon::Edit: {
        // A pencil leaning to the right.
        QPainterPath lines = polygonPath({{4, 20}, {4.5, 16}, {15.5, 5}, {19, 8.5}, {8, 19.5}});
        lines.addPath(polylinePath({{13, 7.5}, {16.5, 11}}));
        path = line(lines);
        break;
    }
    case AppIcon::Export:
        path = trayArrowPath(true, w);
        break;
    case AppIcon::Download:
        path = trayArrowPath(false, w);
        break;
    case AppIcon::Refresh: {
        // Most of a circle, its open end carrying an arrow head.
        const QRectF circle(4.5, 4.5, 15, 15);
        QPainterPath arc;
        arc.arcMoveTo(circle, 40);
        arc.arcTo(circle, 40, 290);
        path = line(arc);
        path.addPath(polygonPath({{20, 4}, {20, 10.5}, {13.5, 10.5}}));
        break;
    }
    case AppIcon::Person: {
        QPainterPath lines;
        // A head circle and a closed shoulder shape whose flat foot runs along y 20.
        lines.addEllipse(QPointF(12, 8), 3.75, 3.75);
        lines.moveTo(5, 20);
        lines.lineTo(5, 19);
        lines.cubicTo(5, 16, 8.5, 14, 12, 14);
        lines.cubicTo(15.5, 14, 19, 16, 19, 19);
        lines.lineTo(19, 20);
        lines.closeSubpath();
        path = line(lines);
        break;
    }
    case AppIcon::Star:
        path = line(starLines());
        break;
    case AppIcon::Quiz: {
        // A question mark in a rounded square.
        QPainterPath lines;
        // The hook starts at (9.75, 9.75), rounds over the top and ends at (12, 13.25); the filled
        // dot below keeps its size at every stroke width.
        lines.addRoundedRect(QRectF(4, 4, 16, 16), 3, 3);
        lines.moveTo(9.75, 9.75);
        lines.cubicTo(9.75, 8.4, 10.8, 7.5, 12, 7.5);
        lines.cubicTo(13.3, 7.5, 14.25, 8.4, 14.25, 9.6);
        lines.cubicTo(14.25, 11.2, 12, 11.4, 12, 13.25);
        path = line(lines);
        path.addPath(dot({12, 16.25}));
        break;
    }
    case AppIcon::SettingsOutline: {
        // The overlay's gear as a line drawing, a little smaller so the
        // stroke stays on the grid.
        QTransform shrink;
        // Applied in reverse order, these map a point p to 12 + 0.9 × (p − 12): a tooth tip at
        // radius 10 moves to 9, and with a stroke of 2 its outer edge reaches radius 10 again. The
        // hole's circle is stroked too.
        shrink.translate(12, 12);
        shrink.scale(0.9, 0.9);
        shrink.translate(-12, -12);
        path = line(shrink.map(gearPath()));
        break;
    }
    case AppIcon::Add: {
        QPainterPath lines = polylinePath({{12, 5}, {12, 19}});
        lines.addPath(polylinePath({{5, 12}, {19, 12}}));
        path = line(lines);
        break;
    }
    case AppIcon::Menu: {
        QPainterPath lines = polylinePath({{4, 6}, {20, 6}});
        lines.addPath(polylinePath({{4, 12}, {20, 12}}));
        lines.addPath(polylinePath({{4, 18}, {20, 18}}));
        path = line(lines);
        break;
    }
    case AppIcon::MoreVert:
        // Three filled dots of radius 2, 6.5 units apart.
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
        path = line(lines);
        break;
    }
    case AppIcon::Visibility:
        path = line(eyeLines());
        break;
    case AppIcon::VisibilityOff: {
        QPainterPath lines = eyeLines();
        // The slash from corner to corner crosses the lids and pupil; nonzero filling keeps the
        // crossings solid.
        lines.addPath(polylinePath({{4, 4}, {20, 20}}));
        path = line(lines);
        break;
    }
    case AppIcon::Link: {
        QPainterPath lines;
        // The two rounded boxes touch at x 12; the bar from 8 to 16 spans the join.
        lines.addRoundedRect(QRectF(2, 8, 10, 8), 4, 4);
        lines.addRoundedRect(QRectF(12, 8, 10, 8), 4, 4);
        lines.addPath(polylinePath({{8, 12}, {16, 12}}));
        path = line(lines);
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
        // The narrow ellipse gives both meridians. At y 9 the outline spans x 3.51 to 20.49, so
        // the parallels end on it.
        lines.addEllipse(QPointF(12, 12), 9, 9);
        lines.addEllipse(QPointF(12, 12), 4, 9);
        lines.addPath(polylinePath({{3.5, 9}, {20.5, 9}}));
        lines.addPath(polylinePath({{3.5, 15}, {20.5, 15}}));
        path = line(lines);
        break;
    }
    case AppIcon::Speaker: {
        // The speaker's body and cone, and one sound wave.
        path = speakerPath();
        QPainterPath wave;
        // The part of an ellipse centred at (14, 12) from −50° to +50°, its right side, clear of
        // the cone that ends at x 12.
        wave.arcMoveTo(QRectF(9, 6, 10, 12), -50);
        wave.arcTo(QRectF(9, 6, 10, 12), -50, 100);
        path.addPath(line(wave));
        // The stroked outline needs nonzero filling, and addPath keeps the receiving path's rule,
        // so it is set here on the whole path.
        path.setFillRule(Qt::WindingFill);
        break;
    }
    case AppIcon::PlaySlow:
        // A smaller play triangle with two filled dots to its lower right.
        path = polygonPath({{4, 6}, {13, 12}, {4, 18}});
        path.addPath(dot({16.5, 15.5}, 1.5));
        path.addPath(dot({20.5, 15.5}, 1.5));
        break;
    case AppIcon::PlayFast:
        path = polygonPath({{3, 6}, {12, 12}, {3, 18}});
        path.addPath(polygonPath({{12, 6}, {21, 12}, {12, 18}}));
        // The triangles meet at (12, 12); nonzero filling is set as for the other multi-part
        // shapes.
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
        // simplified merges the two bars' outlines into one before they are cut from the disc,
        // leaving a cross-shaped hole.
        path = disc.subtracted(line(cross).simplified());
        break;
    }
    case AppIcon::Close: {
        // Two strokes corner to corner; their crossing relies on stroked's nonzero rule.
        QPainterPath lines = polylinePath({{6, 6}, {18, 18}});
        lines.addPath(polylinePath({{18, 6}, {6, 18}}));
        path = line(lines);
        break;
    }
    case AppIcon::ArrowForward: {
        // A shaft and an open head at its right end.
        QPainterPath lines = polylinePath({{4, 12}, {19, 12}});
        lines.addPath(polylinePath({{13, 6}, {19, 12}, {13, 18}}));
        path = line(lines);
        break;
    }
    case AppIcon::StarFilled: {
        // The line star's outer edge, filled.
        QPolygonF outer;
        // Stroking the star gives an outer and an inner contour; the widest one is the outer edge,
        // so filling it gives a solid star as large as the line star with its stroke. outer starts
        // empty, width zero, so the first polygon replaces it.
        for (const QPolygonF& edge : line(starLines()).simplified().toSubpathPolygons()) {
            if (edge.boundingRect().width() > outer.boundingRect().width())
                outer = edge;
        }
        path.addPolygon(outer);
        path.closeSubpath();
        break;
    }
    case AppIcon::Trophy:
        // The cup's outline runs along its flat top, down the right side into the bowl's curve,
        // down the stem, round the base and back up the left side.
        path.moveTo(7, 3);
        path.lineTo(17, 3);
        path.lineTo(17, 10);
        path.cubicTo(17, 13.5, 14.5, 15, 13, 15.3);
        path.lineTo(13, 18);
        path.lineTo(16, 18);
        path.lineTo(16, 21);
        path.lineTo(8, 21);
        path.lineTo(8, 18);
        path.lineTo(11, 18);
        path.lineTo(11, 15.3);
        path.cubicTo(9.5, 15, 7, 13.5, 7, 10);
        path.closeSubpath();
        path.addRect(3, 4, 4, 2);
        path.addRect(3, 4, 2, 5);
        path.addRect(17, 4, 4, 2);
        path.addRect(19, 4, 2, 5);
        path.setFillRule(Qt::WindingFill); // the handles' bars overlap
        break;
    case AppIcon::Clock: {
        QPainterPath lines;
        lines.addEllipse(QPointF(12, 12), 9, 9);
        // From the centre, one hand points up and one down to the right.
        lines.addPath(polylinePath({{12, 6.75}, {12, 12}, {15.75, 14.25}}));
        path = line(lines);
        break;
    }
    case AppIcon::Loop: {
        // Over the top to the right, back along the bottom to the left.
        QPainterPath lines;
        // Over the top left to right, then clockwise round a half-ellipse on the right to (17,
        // 17). moveTo begins the bottom run as a new subpath, which goes right to left and
        // clockwise round a half-ellipse on the left back to (7, 7). The heads point right at (18,
        // 7) and left at (6, 17).
        lines.moveTo(7, 7);
        lines.lineTo(17, 7);
        lines.arcTo(QRectF(14, 7, 6, 10), 90, -180);
        lines.moveTo(17, 17);
        lines.lineTo(7, 17);
        lines.arcTo(QRectF(4, 7, 6, 10), 270, -180);
        lines.addPath(polylinePath({{14, 4}, {18, 7}, {14, 10}}));
        lines.addPath(polylinePath({{10, 14}, {6, 17}, {10, 20}}));
        path = line(lines);
        break;
    }
    case AppIcon::ChainLinked: {
        QPainterPath lines;
        // Two rounded boxes 10.8 wide that overlap between x 10.8 and 13.2.
        lines.addRoundedRect(QRectF(2.4, 8.4, 10.8, 7.2), 3.6, 3.6);
        lines.addRoundedRect(QRectF(10.8, 8.4, 10.8, 7.2), 3.6, 3.6);
        path = line(lines);
        break;
    }
    case AppIcon::ChainBroken: {
        QPainterPath lines;
        // The boxes are shorter and leave a gap from x 10.2 to 13.8, marked by ticks above and
        // below.
        lines.addRoundedRect(QRectF(1.8, 8.4, 8.4, 7.2), 3.6, 3.6);
        lines.addRoundedRect(QRectF(13.8, 8.4, 8.4, 7.2), 3.6, 3.6);
        lines.addPath(polylinePath({{12, 3.6}, {12, 6}}));
        lines.addPath(polylinePath({{12, 18}, {12, 20.4}}));
        path = line(lines);
        break;
    }
    case AppIcon::AutoScroll: {
        // The horizontal line with an arrow coming down to it from above and one coming up from
        // below, both heads pointing at it.
        QPainterPath lines = polylinePath({{3.36, 12}, {20.64, 12}});
        lines.addPath(polylinePath({{12, 2.4}, {12, 8.64}}));
        lines.addPath(polylinePath({{8.64, 5.76}, {12, 8.64}, {15.36, 5.76}}));
        lines.addPath(polylinePath({{12, 21.6}, {12, 15.36}}));
        lines.addPath(polylinePath({{8.64, 18.24}, {12, 15.36}, {15.36, 18.24}}));
        path = line(lines);
        break;
    }
    case AppIcon::Checklist: {
        // Two rows of tick and line, then a third row with a line only.
        QPainterPath lines = polylinePath({{2.4, 6.24}, {4.32, 8.16}, {7.68, 4.32}});
        lines.addPath(polylinePath({{10.56, 6.24}, {21.6, 6.24}}));
        lines.addPath(polylinePath({{2.4, 13.44}, {4.32, 15.36}, {7.68, 11.52}}));
        lines.addPath(polylinePath({{10.56, 13.44}, {21.6, 13.44}}));
        lines.addPath(polylinePath({{10.56, 20.16}, {21.6, 20.16}}));
        path = line(lines);
        break;
    }
    case AppIcon::Check:
        // A single open tick, stroked.
        path = line(polylinePath({{5, 12.5}, {10, 17.5}, {19.5, 7}}));
        break;
    case AppIcon::CheckCircle: {
        QPainterPath lines;
        lines.addEllipse(QPointF(12, 12), 9, 9);
        // The tick sits in a circle of radius 9.
        lines.addPath(polylinePath({{8, 12.5}, {11, 15.5}, {16.5, 9.5}}));
        path = line(lines);
        break;
    }
    case AppIcon::ExpandMore:
        // An open chevron pointing down.
        path = line(polylinePath({{5.28, 9.12}, {12, 15.84}, {18.72, 9.12}}));
        break;
    case AppIcon::SubtitlesOutline: {
        QPainterPath lines;
        // The frame is stroked, not cut out as in Subtitles, with three text lines inside.
        lines.addRoundedRect(QRectF(3, 5, 18, 14), 2, 2);
        lines.addPath(polylinePath({{6.5, 12}, {9.5, 12}}));
        lines.addPath(polylinePath({{12, 12}, {17.5, 12}}));
        lines.addPath(polylinePath({{6.5, 15.5}, {14, 15.5}}));
        path = line(lines);
        break;
    }
    case AppIcon::Storage: {
        QPainterPath lines;
        // A box split in two by a line across its middle.
        lines.addRoundedRect(QRectF(3, 4.5, 18, 15), 2.25, 2.25);
        lines.addPath(polylinePath({{3, 12}, {21, 12}}));
        path = line(lines);
        // Radius w / 2 makes the dot exactly as wide as the lines at any size.
        path.addPath(dot({17.25, 15.75}, w / 2));
        break;
    }
    case AppIcon::MusicNote: {
        QPainterPath head;
        // The head is stroked with the stem and flag, then united with its filled shape so it is
        // solid.
        head.addEllipse(QRectF(4.5, 15, 6.75, 5.25));
        QPainterPath lines = head;
        lines.addPath(polylinePath({{11.25, 17.25}, {11.25, 3.75}, {18.75, 6.75}}));
        path = line(lines).united(head);
        break;
    }
    case AppIcon::VolumeUp: {
        QPainterPath waves;
        // Two arcs from −60° to +60°, centred at (14, 12) and (15, 12), the second wider and
        // taller.
        waves.arcMoveTo(QRectF(11, 8, 6, 8), -60);
        waves.arcTo(QRectF(11, 8, 6, 8), -60, 120);
        waves.arcMoveTo(QRectF(10, 5, 10, 14), -60);
        waves.arcTo(QRectF(10, 5, 10, 14), -60, 120);
        path = speakerPath();
        path.addPath(line(waves));
        path.setFillRule(Qt::WindingFill);
        break;
    }
    case AppIcon::TextField: {
        QPainterPath lines;
        // A box holding a T (bar at y 9.5, stem at x 10) and a cursor line at x 16.
        lines.addRoundedRect(QRectF(3, 6, 18, 12), 2, 2);
        lines.addPath(polylinePath({{7, 9.5}, {13, 9.5}}));
        lines.addPath(polylinePath({{10, 9.5}, {10, 15}}));
        lines.addPath(polylinePath({{16, 9}, {16, 15}}));
        path = line(lines);
        break;
    }
    case AppIcon::Head: {
        QPainterPath lines;
        // An open profile facing right: the neck, the back of the skull, nose and chin, ending at
        // y 21; the circle sits inside the head.
        lines.moveTo(9, 21);
        lines.lineTo(9, 17);
        lines.cubicTo(5, 15, 4, 10, 6.5, 6.5);
        lines.cubicTo(9.5, 2.5, 17, 2.5, 18.5, 8);
        lines.lineTo(20, 12.5);
        lines.lineTo(18, 12.5);
        lines.lineTo(18, 16);
        lines.cubicTo(18, 17, 17, 17.5, 16, 17.5);
        lines.lineTo(15, 17.5);
        lines.lineTo(15, 21);
        lines.addEllipse(QPointF(12, 10), 2.2, 2.2);
        path = line(lines);
        break;
    }
    case AppIcon::Lock:
    case AppIcon::LockOpen:
        // Both cases share lockPath, which takes the stroke width directly.
        path = lockPath(icon == AppIcon::LockOpen, w);
        break;
    case AppIcon::MailRead: {
        // A closed envelope with its flap pointing up, and the inner V where the flap folds.
        QPainterPath lines = polygonPath({{3, 10}, {12, 4}, {21, 10}, {21, 20}, {3, 20}});
        lines.addPath(polylinePath({{3, 10}, {12, 15.5}, {21, 10}}));
        path = line(lines);
        break;
    }
    case AppIcon::Copy: {
        // A front sheet as a rounded box and the back sheet as an open corner behind it.
        QPainterPath lines;
        lines.addRoundedRect(QRectF(8, 8, 12, 13), 1.5, 1.5);
        lines.addPath(polylinePath({{16, 4.5}, {4, 4.5}, {4, 17}}));
        path = line(lines);
        break;
    }
    case AppIcon::Paste: {
        // A board with its clip overlapping the top edge, and two text lines.
        QPainterPath lines;
        lines.addRoundedRect(QRectF(5, 4.5, 14, 17), 1.5, 1.5);
        lines.addRoundedRect(QRectF(9, 2.5, 6, 4), 1, 1);
        lines.addPath(polylinePath({{8.5, 12}, {15.5, 12}}));
        lines.addPath(polylinePath({{8.5, 16}, {13.5, 16}}));
        path = line(lines);
        break;
    }
    case AppIcon::OpenInNew: {
        // An open box whose top right corner is left open for the arrow running out of it.
        QPainterPath lines = polylinePath({{11, 4}, {4, 4}, {4, 20}, {20, 20}, {20, 13}});
        lines.addPath(polylinePath({{11, 13}, {20, 4}}));
        lines.addPath(polylinePath({{14, 4}, {20, 4}, {20, 10}}));
        path = line(lines);
        break;
    }
    case AppIcon::Group: {
        // Each person is a head and a rounded body; the bodies overlap between x 14 and 16.
        // Nonzero filling is set before the shapes are added, and simplified merges them into one
        // outline.
        QPainterPath people;
        people.setFillRule(Qt::WindingFill);
        people.addEllipse(QPointF(9, 8), 3.5, 3.5);
        people.addRoundedRect(QRectF(2, 13.5, 14, 6.5), 3, 3);
        people.addEllipse(QPointF(16.5, 8.5), 3, 3);
        people.addRoundedRect(QRectF(14, 14, 8, 6), 2.5, 2.5);
        path = people.simplified();
        break;
    }
    case AppIcon::Speed: {
        QPainterPath ring;
        ring.arcMoveTo(QRectF(2, 4, 20, 20), -30);
        // From −30° counter-clockwise through 240° to 210°, leaving the bottom 120° open. The
        // needle runs from the centre (12, 14) to the upper right.
        ring.arcTo(QRectF(2, 4, 20, 20), -30, 240);
        path.addPath(stroked(ring, 2.2));
        path.addPath(stroked(polylinePath({{12, 14}, {17.5, 8.5}}), 2.4));
        path.addEllipse(QPointF(12, 14), 2.2, 2.2);
        path.setFillRule(Qt::WindingFill);
        break;
    }
    case AppIcon::AudioTrack:
        // Three text bars, then a note whose stem, flag and oval head overlap; nonzero filling
        // keeps those overlaps solid.
        path.addRect(QRectF(3, 5, 11, 2));
        path.addRect(QRectF(3, 9, 11, 2));
        path.addRect(QRectF(3, 13, 7, 2));
        path.addRect(QRectF(17, 5, 2, 11));
        path.addRect(QRectF(17, 5, 4, 2));
        path.addEllipse(QPointF(15.5, 16.5), 3, 2.6);
        path.setFillRule(Qt::WindingFill);
        break;
    case AppIcon::Cancel: {
        QPainterPath lines;
        lines.addEllipse(QPointF(12, 12), 9, 9);
        lines.addPath(polylinePath({{9, 9}, {15, 15}}));
        lines.addPath(polylinePath({{15, 9}, {9, 15}}));
        path = line(lines);
        break;
    }
    case AppIcon::TimerOff: {
        QPainterPath lines;
        // The face is centred at (12, 13.5), below the button bar at y 2.5; the slash runs corner
        // to corner.
        lines.addEllipse(QPointF(12, 13.5), 7.5, 7.5);
        lines.addPath(polylinePath({{9.5, 2.5}, {14.5, 2.5}}));
        lines.addPath(polylinePath({{12, 13.5}, {12, 9}}));
        lines.addPath(polylinePath({{3, 3}, {21, 21}}));
        path = line(lines);
        break;
    }
    case AppIcon::Devices: {
        QPainterPath lines;
        // A screen, a base line under it, and a phone to its right.
        lines.addRoundedRect(QRectF(2.5, 5, 13, 10), 1.5, 1.5);
        lines.addPath(polylinePath({{5, 19}, {13, 19}}));
        lines.addRoundedRect(QRectF(17, 8, 5, 11), 1.2, 1.2);
        path = line(lines);
        break;
    }
    case AppIcon::Dialpad:
        // Dots at x 6, 12, 18 and y 4, 10, 16 give the 3 × 3 keys; the tenth dot at (12, 21) sits
        // below the middle column.
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 3; ++column)
                path.addPath(dot({6.0 + column * 6, 4.0 + row * 6}, 1.9));
        }
        path.addPath(dot({12, 21}, 1.9));
        break;
    case AppIcon::Login: {
        // A door frame open on its left, and an arrow coming into it from the left.
        QPainterPath lines = polylinePath({{14, 4}, {19.5, 4}, {19.5, 20}, {14, 20}});
        lines.addPath(polylinePath({{3.5, 12}, {14, 12}}));
        lines.addPath(polylinePath({{10, 8}, {14, 12}, {10, 16}}));
        path = line(lines);
        break;
    }
    case AppIcon::VideoLibrary: {
        QPainterPath lines;
        // A front frame, an open corner for the sheets behind, and a filled play mark inside the
        // front frame.
        lines.addRoundedRect(QRectF(7, 3, 14, 14), 1.5, 1.5);
        lines.addPath(polylinePath({{3, 7}, {3, 21}, {17, 21}}));
        path = line(lines);
        path.addPath(polygonPath({{12, 7}, {17, 10}, {12, 13}}));
        break;
    }
    case AppIcon::Archive:
    case AppIcon::Unarchive: {
        QPainterPath lines;
        // A lid, a box under it and a shaft; the head is at the top for Unarchive and at the
        // bottom for Archive.
        lines.addRect(QRectF(3, 4, 18, 4));
        lines.addPath(polylinePath({{5, 8}, {5, 20}, {19, 20}, {19, 8}}));
        lines.addPath(polylinePath({{12, 10.5}, {12, 17.5}}));
        if (icon == AppIcon::Unarchive)
            lines.addPath(polylinePath({{9, 13.5}, {12, 10.5}, {15, 13.5}}));
        else
            lines.addPath(polylinePath({{9, 14.5}, {12, 17.5}, {15, 14.5}}));
        path = line(lines);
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

} // namespace parlowen
