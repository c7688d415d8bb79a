#pragma once

// The visual audit's checks of what is not text: scroll-bar handles and
// controls laid over a video picture, scroll bars a pop-up did not need,
// controls that move when a message line appears, and the geometry the
// text checks share (tests/support/visual_audit.h).

#include <QImage>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QStringList>

#include <optional>

class QAbstractButton;
class QAction;
class QAbstractScrollArea;
class QScrollBar;
class QString;
class QWidget;

namespace parlowen::test {

// A scroll bar's handle as painted in its window: its colour, the colour
// around it (the bar and the surface beside it) and their contrast ratio.
struct HandleContrast {
    QRgb handle = 0;
    QRgb behind = 0;
    double ratio = 1.0;
};
// Nothing when the bar shows no handle (nothing to scroll, or hidden).
std::optional<HandleContrast> scrollBarHandleContrast(QScrollBar* bar);

namespace audit {

// What a button's or an action's text looks like to the measure: mnemonics
// (and a menu's shortcut part) removed.
QString plainButtonText(const QAbstractButton* button);
QString plainActionText(const QAction* action);

// Whether the scroll bar of `scroll` in `orientation` lets the learner
// bring back what its viewport cuts off in that direction.
bool scrollsTo(const QAbstractScrollArea* scroll, Qt::Orientation orientation);

// Where a button draws its icon, in its own coordinates (the style's
// layout, near enough: the ring around it takes up any offset).
QRect buttonIconRect(const QAbstractButton* button, const QString& text);

struct ControlContrast {
    QStringList problems;
    int checked = 0;
};

// Each shown scroll bar's handle against what is painted around it in
// `image` (the window as rendered, at `ratio` pixels per point), and each
// slider or icon button that lies over a video picture rendered over a white
// and over a black frame: every one must stand out by `minimum`.
ControlContrast controlContrast(QWidget* window, const QImage& image, qreal ratio, double minimum);

// Whether a widget stacked above `w` or one of its ancestors below `window`
// (a sheet's scrim, an overlay) covers `point`, in `window`'s coordinates.
bool isCovered(const QWidget* w, const QWidget* window, QPoint point);

// A vertical scroll bar shown in a pop-up or dialog whose whole content
// would fit on its screen: the window should have grown instead of hiding
// part of its text behind a scroll bar. A scroll area of fixed height (or
// inside a box of fixed height) scrolls by design and is left alone.
QStringList needlessScrollBars(QWidget* window);

} // namespace audit

// Where the buttons and fields of a window are, to compare before and after
// a message line appears.
struct ControlGeometry {
    QList<std::pair<QPointer<QWidget>, QRect>> controls;
};

// The shown buttons, fields and drop-downs of `window`, in window coordinates.
ControlGeometry recordControlGeometry(QWidget* window);
// One line per control of `before` that still shows and lies elsewhere now.
QStringList movedControls(const ControlGeometry& before, const ControlGeometry& after);

} // namespace parlowen::test
