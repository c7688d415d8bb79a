#pragma once

#include "shared/theme/app_theme.h"

#include <QColor>
#include <QPalette>

#include <functional>

class QPainter;
class QRectF;
class QWidget;

namespace parlowen {

// The colour scheme behind a widget's palette. The palette carries primary
// (Highlight), surface (Base), background (Window) and error (BrightText);
// the roles QPalette has no slot for (secondary, on-error) come from the
// application theme of the same brightness, so widgets follow theme switches.
AppColorScheme colorSchemeFor(const QPalette& palette);
bool isDarkPalette(const QPalette& palette);

QColor withAlpha(QColor color, qreal alpha);
// WCAG 2 contrast ratio of two opaque colours (1 to 21).
qreal contrastRatio(const QColor& a, const QColor& b);
// `ink` itself when it stands out from `background` by `minimum` (WCAG
// ratio), else `ink` moved towards black or white (away from the
// background) just far enough to do so.
QColor legibleOn(const QColor& ink, const QColor& background, qreal minimum = 4.5);
// The ratio small coloured text is given, above the 4.5:1 it must keep: at
// 12-14 px the thin strokes of Chinese text never reach the full colour.
inline constexpr qreal kSmallTextContrast = 5.0;
// `over` drawn with its own alpha onto the opaque `under`.
QColor alphaBlend(const QColor& over, const QColor& under);

// A soft drop shadow under a rounded shape, roughly Material's elevation
// (in dp): blurrier and further down as the elevation grows.
void paintElevationShadow(QPainter& painter, const QRectF& shape, qreal radius, int elevation);
// Room a widget keeps around its shape so the shadow is not clipped.
int shadowMargin(int elevation);

// Focus reached by Tab, Backtab or a shortcut: the only focus Material shows.
inline bool isKeyboardFocusReason(Qt::FocusReason reason)
{
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

// The colour of a surface raised to `elevation`: on dark palettes Material
// lightens raised surfaces so they stand out from what lies below.
QColor elevatedSurface(const QPalette& palette, int elevation);

// Runs `apply` now and again whenever `widget`'s palette changes (a theme
// switch), for what is painted once from palette colours: icons, pixmaps.
// `apply` must not set style sheets on `widget` (that changes the palette).
void followPalette(QWidget* widget, std::function<void()> apply);

} // namespace parlowen
