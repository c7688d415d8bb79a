/*
 * Builds the small styled pieces of the import dialog's file rows: dimmed caption labels, a
 * file-name label, painted line icons and button styles. glyphPixmap draws every icon with a
 * QPainter at the caller's device pixel ratio, and leadingIcon and removeButton wrap it in a
 * tinted label or a round tool button. mutedColor supplies the one dimmed text colour used by both
 * mutedLabel and removeButton, taken from the palette it is given. Each factory creates its widget
 * with the given parent, which then owns it and deletes it with itself.
 */
#include "features/library/presentation/video_import_looks.h"

#include "shared/theme/material_colors.h"
#include "shared/widgets/elided_label.h"

#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QToolButton>

#include <algorithm>

namespace parlowen::import_dialog {

// Takes the scheme's onSurface colour for this palette and lowers its alpha to 0.6, so the dimmed
// text follows the light or dark theme of whatever palette is passed.
QColor mutedColor(const QPalette& palette)
{
    return withAlpha(colorSchemeFor(palette).onSurface, 0.6);
}

QLabel* mutedLabel(const QString& text, QWidget* parent, int pixelSize)
{
    auto* label = new QLabel(text, parent);
    // Plain text, so a caption holding characters like "<" is shown as typed instead of being
    // parsed as rich text.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    // The colour is derived from the label's own palette, which it has from its parent, so the
    // label dims relative to the theme it actually sits in.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, mutedColor(palette));
    label->setPalette(palette);
    return label;
}

// The file's base name on one line; the whole path as its tooltip.
QLabel* fileNameLabel(const QString& path, const QString& objectName, QWidget* parent)
{
    auto* name = new ElidedLabel(QFileInfo(path).fileName(), parent);
    name->setObjectName(objectName);
    name->setToolTip(path);
    QFont font = name->font();
    font.setPixelSize(14);
    name->setFont(font);
    return name;
}

// Small line icons in the style of Material's outlined set.
QPixmap glyphPixmap(Glyph glyph, int size, const QColor& color, qreal ratio)
{
    // The pixmap is sized in device pixels and then told its ratio: size 22 at ratio 2 gives a 44
    // by 44 buffer that lays out as 22 logical pixels, so every coordinate below is in logical
    // units.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // Transparent fill, so only the strokes show over the tinted square or button behind the icon.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // Every coordinate is a fraction of s, so the glyph scales with size; the pen scales too but
    // never thins below 1.5, e.g. 22 / 14 is about 1.57, while 18 / 14 is about 1.29 and is raised
    // to 1.5.
    QPen pen(color, std::max(1.5, s / 14));
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    switch (glyph) {
    case Glyph::Video: {
        const QRectF frame(s * 0.12, s * 0.2, s * 0.76, s * 0.6);
        p.drawRoundedRect(frame, s * 0.08, s * 0.08);
        QPainterPath play;
        play.moveTo(s * 0.42, s * 0.37);
        play.lineTo(s * 0.64, s * 0.5);
        play.lineTo(s * 0.42, s * 0.63);
        play.closeSubpath();
        // The brush is set only after the frame is stroked, so the rounded frame stays an outline
        // and only the play triangle is filled.
        p.setBrush(color);
        p.drawPath(play);
        break;
    }
    case Glyph::Audio: {
        // The stem and flag are drawn with no brush; the brush is set just before the note head so
        // only the ellipse is filled.
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(s * 0.58, s * 0.7), QPointF(s * 0.58, s * 0.16));
        p.drawLine(QPointF(s * 0.58, s * 0.16), QPointF(s * 0.8, s * 0.28));
        p.setBrush(color);
        p.drawEllipse(QPointF(s * 0.45, s * 0.7), s * 0.13, s * 0.11);
        break;
    }
    case Glyph::Subtitles: {
        // The same frame as the video glyph, with two rows of short and long dashes standing for
        // lines of text; the painter is fresh here, so nothing is filled.
        p.drawRoundedRect(QRectF(s * 0.12, s * 0.2, s * 0.76, s * 0.6), s * 0.08, s * 0.08);
        p.drawLine(QPointF(s * 0.26, s * 0.5), QPointF(s * 0.38, s * 0.5));
        p.drawLine(QPointF(s * 0.48, s * 0.5), QPointF(s * 0.74, s * 0.5));
        p.drawLine(QPointF(s * 0.26, s * 0.64), QPointF(s * 0.56, s * 0.64));
        p.drawLine(QPointF(s * 0.66, s * 0.64), QPointF(s * 0.74, s * 0.64));
        break;
    }
    case Glyph::Close:
        // Two diagonals make an X kept within the middle 44% of the square, from 0.28 to 0.72 of
        // s.
        p.drawLine(QPointF(s * 0.28, s * 0.28), QPointF(s * 0.72, s * 0.72));
        p.drawLine(QPointF(s * 0.72, s * 0.28), QPointF(s * 0.28, s * 0.72));
        break;
    }
    return pixmap;
}

// The media kind's icon on a tinted rounded square.
QLabel* leadingIcon(Glyph glyph, QWidget* parent)
{
    auto* icon = new QLabel(parent);
    icon->setObjectName(QStringLiteral("fileIcon"));
    // The parent is dereferenced for its highlight colour and pixel ratio, so it must not be null.
    const QColor primary = parent->palette().color(QPalette::Highlight);
    icon->setPixmap(glyphPixmap(glyph, 22, primary, parent->devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    icon->setFixedSize(36, 36);
    // The square is the highlight colour at alpha 28 of 255, about 11%, behind the full-strength
    // glyph: 36 px square, 8 px corners, around a 22 px icon.
    icon->setStyleSheet(QStringLiteral("QLabel { background: rgba(%1, %2, %3, 28); border-radius: 8px; }")
                            .arg(primary.red())
                            .arg(primary.green())
                            .arg(primary.blue()));
    return icon;
}

QToolButton* removeButton(const QString& objectName, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    // The icon is drawn once at the parent's current muted colour and pixel ratio, 18 px to match
    // the icon size set next.
    button->setIcon(QIcon(glyphPixmap(Glyph::Close, 18, mutedColor(parent->palette()), parent->devicePixelRatioF())));
    button->setIconSize(QSize(18, 18));
    button->setToolTip(QStringLiteral("移除文件"));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    // A 32 px button with a 16 px radius turns the hover background into a circle.
    button->setFixedSize(32, 32);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 16px; }"
                                         "QToolButton:hover { background: rgba(127, 127, 127, 36); }"));
    return button;
}

void styleAsRaisedButton(QPushButton* button)
{
    button->setCursor(Qt::PointingHandCursor);
    // Filled with the highlight colour and its matching text colour; hover keeps the same fill,
    // and disabled turns it into translucent grey with the palette's mid colour for the text.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: palette(highlight); color: palette(highlighted-text); border: none;"
                       " border-radius: 4px; padding: 8px 20px; min-height: 20px; font-size: 14px; font-weight: 600; }"
                       "QPushButton:hover { background: palette(highlight); }"
                       "QPushButton:disabled { background: rgba(127, 127, 127, 50); color: palette(mid); }"));
}

} // namespace parlowen::import_dialog
