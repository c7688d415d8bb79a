/*
 * Builds the small styled pieces of the import dialog's file rows: dimmed caption labels, a
 * file-name label, media icons on tinted squares, a round remove button and a filled button style.
 * Icons come from the shared app icon set through appIcon and appIconPixmap, drawn in the
 * palette's highlight or muted colour. mutedColor gives mutedLabel and removeButton the same
 * dimmed text colour, and every widget is created with the given parent, which owns it.
 */
#include "features/library/presentation/video_import_widgets.h"

#include "shared/theme/material_colors.h"
#include "shared/widgets/elided_label.h"

#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QToolButton>

#include <algorithm>

namespace parlowen::import_dialog {

// The scheme's onSurface colour for this palette with its alpha lowered to 0.6, so dimmed text
// follows the light or dark theme.
QColor mutedColor(const QPalette& palette)
{
    return withAlpha(colorSchemeFor(palette).onSurface, 0.6);
}

QLabel* mutedLabel(const QString& text, QWidget* parent, int pixelSize)
{
    // Plain text format, so captions are never parsed as rich text; the dimmed colour is taken
    // from the label's own inherited palette.
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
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

// The parent is dereferenced for its highlight colour and device pixel ratio, so it must not be
// null.
QLabel* leadingIcon(AppIcon glyph, QWidget* parent)
{
    auto* icon = new QLabel(parent);
    icon->setObjectName(QStringLiteral("fileIcon"));
    const QColor primary = parent->palette().color(QPalette::Highlight);
    // A 22 px icon in the highlight colour, drawn at the parent's current pixel ratio, centred in
    // a 36 px square.
    icon->setPixmap(appIconPixmap(glyph, primary, 22, parent->devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    icon->setFixedSize(36, 36);
    // Highlight colour at alpha 28 of 255, about 11%, as the square's background, with 8 px
    // corners.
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
    // An 18 px close icon in the parent's muted colour.
    button->setIcon(appIcon(AppIcon::Close, mutedColor(parent->palette()), 18));
    button->setIconSize(QSize(18, 18));
    button->setToolTip(QStringLiteral("移除文件"));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    // With the 16 px radius, a 32 px button gets a circular hover background.
    button->setFixedSize(32, 32);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 16px; }"
                                         "QToolButton:hover { background: rgba(127, 127, 127, 36); }"));
    return button;
}

// Highlight fill with its matching text colour; hover keeps the fill, and disabled shows
// translucent grey with mid-coloured text.
void styleAsRaisedButton(QPushButton* button)
{
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: palette(highlight); color: palette(highlighted-text); border: none;"
                       " border-radius: 4px; padding: 8px 20px; min-height: 20px; font-size: 14px; font-weight: 600; }"
                       "QPushButton:hover { background: palette(highlight); }"
                       "QPushButton:disabled { background: rgba(127, 127, 127, 50); color: palette(mid); }"));
}

} // namespace parlowen::import_dialog
