/*
 * Draws the LAN screens' own icons as single-colour line drawings, with coordinates laid out on a
 * 24-unit grid. Both public functions pass the same drawing routine to the shared gridIconPixmap
 * or gridIcon helper, which supplies the painter at the requested size. lanIconPixmap also passes
 * a device pixel ratio, while lanIcon leaves that choice to gridIcon. Adding an icon needs both an
 * enum value and a case in paintIcon.
 */
#include "features/lan_share/presentation/lan_share_icons.h"

#include "shared/widgets/app_icons.h"

#include <QPainter>

namespace parlowen {

namespace {

void paintIcon(QPainter& p, LanIcon icon, const QColor& color)
{
    // Every icon starts with a 2-unit stroke, round caps and joins, and no fill; only the cases
    // that need a filled shape change the brush or pen.
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (icon) {
    case LanIcon::Close:
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    case LanIcon::Done:
        p.drawPolyline(QPolygonF({QPointF(5, 12.5), QPointF(10, 17.5), QPointF(19.5, 7)}));
        break;
    case LanIcon::CheckCircle:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawPolyline(QPolygonF({QPointF(8, 12.5), QPointF(11, 15.5), QPointF(16.5, 9.5)}));
        break;
    // A clock face with a top button and a hand, crossed out by a corner-to-corner slash.
    case LanIcon::TimerOff:
        p.drawEllipse(QPointF(12, 13.5), 7.5, 7.5);
        p.drawLine(QPointF(9.5, 2.5), QPointF(14.5, 2.5));
        p.drawLine(QPointF(12, 13.5), QPointF(12, 9));
        p.drawLine(QPointF(3, 3), QPointF(21, 21));
        break;
    case LanIcon::Cancel:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(9, 9), QPointF(15, 15));
        p.drawLine(QPointF(15, 9), QPointF(9, 15));
        break;
    case LanIcon::Devices:
        p.drawRoundedRect(QRectF(2.5, 5, 13, 10), 1.5, 1.5);
        p.drawLine(QPointF(5, 19), QPointF(13, 19));
        p.drawRoundedRect(QRectF(17, 8, 5, 11), 1.2, 1.2);
        break;
    // A nine-dot keypad: filled dots of radius 1.9 at x 6, 12 and 18 and y 4, 10 and 16, plus one
    // more dot at (12, 21) below the middle column.
    case LanIcon::Dialpad: {
        // The dots are filled with no outline, so the pen is removed and the brush takes the
        // colour.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 3; ++column)
                p.drawEllipse(QPointF(6 + column * 6, 4 + row * 6), 1.9, 1.9);
        }
        p.drawEllipse(QPointF(12, 21), 1.9, 1.9);
        break;
    }
    case LanIcon::Copy:
        p.drawRoundedRect(QRectF(8, 8, 12, 13), 1.5, 1.5);
        p.drawPolyline(QPolygonF({QPointF(16, 4.5), QPointF(4, 4.5), QPointF(4, 17)}));
        break;
    case LanIcon::Paste:
        p.drawRoundedRect(QRectF(5, 4.5, 14, 17), 1.5, 1.5);
        p.drawRoundedRect(QRectF(9, 2.5, 6, 4), 1, 1);
        p.drawLine(QPointF(8.5, 12), QPointF(15.5, 12));
        p.drawLine(QPointF(8.5, 16), QPointF(13.5, 16));
        break;
    case LanIcon::Login:
        p.drawPolyline(QPolygonF({QPointF(14, 4), QPointF(19.5, 4), QPointF(19.5, 20), QPointF(14, 20)}));
        p.drawLine(QPointF(3.5, 12), QPointF(14, 12));
        p.drawPolyline(QPolygonF({QPointF(10, 8), QPointF(14, 12), QPointF(10, 16)}));
        break;
    // A framed picture with a corner stroke behind it; the play triangle is drawn last because it
    // switches to fill-only painting.
    case LanIcon::VideoLibrary:
        p.drawRoundedRect(QRectF(7, 3, 14, 14), 1.5, 1.5);
        p.drawPolyline(QPolygonF({QPointF(3, 7), QPointF(3, 21), QPointF(17, 21)}));
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygonF({QPointF(12, 7), QPointF(17, 10), QPointF(12, 13)}));
        break;
    }
}

} // namespace

QPixmap lanIconPixmap(LanIcon icon, const QColor& color, int size, qreal devicePixelRatio)
{
    // The icon and colour are captured by reference and read when the helper invokes the drawing
    // callback.
    return gridIconPixmap(size, devicePixelRatio, [&](QPainter& painter) { paintIcon(painter, icon, color); });
}

QIcon lanIcon(LanIcon icon, const QColor& color, int size)
{
    return gridIcon(size, [&](QPainter& painter) { paintIcon(painter, icon, color); });
}

} // namespace parlowen
