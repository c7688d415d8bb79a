/*
 * Measures the look of controls that carry no text of their own, in a window already rendered to
 * an image or rendered here. controlContrast first gathers the window's video surfaces, then sends
 * each shown scroll bar through checkScrollBar and measureHandle, which sample the grabbed image,
 * and renders each icon-only button or slider lying over a surface onto a white and a black frame.
 * needlessScrollBars compares a dialog's or pop-up's hidden scroll range with the room left on its
 * screen. recordControlGeometry is taken before a change and movedControls compares it with a
 * second record taken after.
 */
#include "support/visual_audit_controls.h"

#include "support/painted_contrast.h"
#include "support/visual_audit.h"

#include <QAbstractButton>
#include <QAction>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QComboBox>
#include <QHash>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextEdit>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace parlowen::test {

namespace {

// Counts each pixel colour inside `px`, clipped to the image, skipping pixels in `hole`. Alpha is
// forced to opaque so that equal colours with different alpha count as one.
QRgb commonest(const QImage& image, const QRect& px, const QRect& hole = {})
{
    QHash<QRgb, int> counts;
    const QRect area = px.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            // A default `hole` is a null rect, which contains no point, so nothing is left out.
            if (!hole.contains(x, y))
                ++counts[line[x] | 0xFF000000u];
        }
    }
    return mostCommonColour(counts);
}

// In sight as a whole: not cut by a scrolled or clipped ancestor, not
// outside the window, not under something stacked above it.
bool whollyShown(const QWidget* w, const QWidget* window)
{
    // Intersects the widget's rect with each ancestor's rect up to the window. For example, a 100
    // px tall child at y = 80 in a 150 px viewport keeps only 70 px, so it differs from `whole`.
    QRect visible(w->mapTo(window, QPoint(0, 0)), w->size());
    const QRect whole = visible;
    for (const QWidget* a = w->parentWidget(); a; a = a->parentWidget()) {
        visible &= QRect(a->mapTo(window, QPoint(0, 0)), a->size());
        if (a == window)
            break;
    }
    // Only the centre point is tested for being covered by a widget stacked above.
    return visible == whole && !whole.isEmpty() && !audit::isCovered(w, window, w->mapTo(window, w->rect().center()));
}

// Fills in the option the bar would paint with, so that the style's subControlRect returns the
// handle where the style actually draws it.
QStyleOptionSlider scrollBarOption(const QScrollBar* bar)
{
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_All;
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.upsideDown = bar->invertedAppearance();
    if (bar->orientation() == Qt::Horizontal)
        option.state |= QStyle::State_Horizontal;
    return option;
}

} // namespace

// The handle's own colour (along its middle, away from a rounded end)
// against the commonest colour of the bar and the strip of surface beside
// it, the handle left out.
static std::optional<HandleContrast> measureHandle(QScrollBar* bar, QWidget* window, const QImage& image, qreal ratio)
{
    // A bar with no range shows no handle. A bar cut off or covered would sample the wrong pixels.
    if (bar->maximum() <= bar->minimum() || !whollyShown(bar, window))
        return std::nullopt;
    const QStyleOptionSlider option = scrollBarOption(bar);
    const QRect handle = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    // A handle under 4 px either way leaves no core to sample.
    if (handle.width() < 4 || handle.height() < 4)
        return std::nullopt;
    const bool vertical = bar->orientation() == Qt::Vertical;
    // Converts bar coordinates to window coordinates and then to image pixels. At ratio 2, a rect
    // at (10,20) of 8 x 30 becomes (20,40) of 16 x 60.
    const auto toPixels = [&](const QRect& r) {
        const QRect inWindow(bar->mapTo(window, r.topLeft()), r.size());
        return QRect((QPointF(inWindow.topLeft()) * ratio).toPoint(), inWindow.size() * ratio);
    };
    const QPoint mid = handle.center();
    // A 3-wide strip along the handle's middle, 6 px in from each end, keeps rounded ends and edge
    // antialiasing out of the sample.
    const QRect core = vertical ? QRect(mid.x() - 1, handle.top() + 6, 3, std::max(1, handle.height() - 12))
                                : QRect(handle.left() + 6, mid.y() - 1, std::max(1, handle.width() - 12), 3);
    // Widens the bar by 4 px on its left or top side to take in the surface beside it. The
    // handle's pixels are passed as the hole.
    const QRect around = vertical ? bar->rect().adjusted(-4, 0, 0, 0) : bar->rect().adjusted(0, -4, 0, 0);
    HandleContrast found;
    found.handle = commonest(image, toPixels(core));
    found.behind = commonest(image, toPixels(around), toPixels(handle));
    found.ratio = contrastRatio(found.handle, found.behind);
    return found;
}

std::optional<HandleContrast> scrollBarHandleContrast(QScrollBar* bar)
{
    QWidget* window = bar->window();
    // Grabs a fresh image of the whole window on each call. RGB32 lets the scan lines be read as
    // QRgb.
    const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    return measureHandle(bar, window, image, image.devicePixelRatio());
}

namespace {

void checkScrollBar(QScrollBar* bar, QWidget* window, const QImage& image, qreal ratio, double minimum,
                    audit::ControlContrast& result)
{
    const std::optional<HandleContrast> found = measureHandle(bar, window, image, ratio);
    if (!found)
        return;
    // Counted only when a handle was actually measured.
    ++result.checked;
    if (found->ratio < minimum) {
        result.problems << describeWidget(bar)
                + QStringLiteral(": scroll-bar handle contrast %1 < %2 (handle %3 on %4)")
                      .arg(found->ratio, 0, 'f', 2)
                      .arg(minimum, 0, 'f', 1)
                      .arg(QColor(found->handle).name(), QColor(found->behind).name());
    }
}

// The player's picture (or a test's stand-in for one, marked "auditVideoSurface").
bool isVideoSurface(const QWidget* w)
{
    // Matched by class name, so the video classes need not be linked into the test support.
    return w->inherits("QOpenGLWidget") || w->inherits("parlowen::VideoPlayerComponent")
        || w->property("auditVideoSurface").toBool();
}

// A control drawn without text of its own: a slider, or a button showing
// only an icon (the player's progress bar is a slider of its own kind).
bool isNonTextControl(const QWidget* w)
{
    // A scroll bar is also a QAbstractSlider; it has its own handle check, so it is excluded
    // first.
    if (qobject_cast<const QScrollBar*>(w))
        return false;
    if (qobject_cast<const QAbstractSlider*>(w) || w->inherits("parlowen::PlayerProgressSlider"))
        return true;
    // A button whose text is only spaces counts as icon-only.
    if (const auto* button = qobject_cast<const QAbstractButton*>(w))
        return button->text().trimmed().isEmpty();
    return false;
}

// Whether `w` lies over a video picture: inside a video surface, or over
// one stacked below it in the same window.
bool overVideo(const QWidget* w, const QList<QWidget*>& surfaces, const QWidget* window)
{
    const QRect mine(w->mapTo(window, QPoint(0, 0)), w->size());
    for (const QWidget* surface : surfaces) {
        if (surface->isAncestorOf(w))
            return true;
        // A container holding the surface is not over the video; its own controls are tested on
        // their own.
        if (w->isAncestorOf(surface))
            continue;
        // Any overlap of the two rects counts as over the video.
        if (QRect(surface->mapTo(window, QPoint(0, 0)), surface->size()).intersects(mine))
            return true;
    }
    return false;
}

// `w` and its children painted over a plain frame of `frame`, nothing else
// behind them: the strongest tenth of the pixels that differ from the frame.
double contrastOverFrame(QWidget* w, QRgb frame)
{
    QImage image(w->size(), QImage::Format_RGB32);
    image.fill(frame);
    // Drawn without DrawWindowBackground, so the frame shows wherever the widget paints nothing.
    w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    QList<double> ratios;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const double r = contrastRatio(frame, line[x] | 0xFF000000u);
            // Pixels within 1.1 of the frame count as the frame itself, for example faint
            // antialiasing.
            if (r >= 1.1)
                ratios << r;
        }
    }
    // Fewer than three differing pixels means the control is effectively invisible on this frame.
    if (ratios.size() < 3)
        return 1.0;
    std::sort(ratios.begin(), ratios.end(), std::greater<>());
    // Takes the 90th-percentile ratio. With 50 pixels it takes index 5, the sixth strongest, so a
    // few stray pixels cannot pass the control alone.
    return ratios[ratios.size() / 10];
}

} // namespace

namespace audit {

bool isCovered(const QWidget* w, const QWidget* window, QPoint point)
{
    // Walks up from `w`. At each level, siblings after `x` in the child order paint above it.
    // Separate windows are skipped because they are not part of this window's image.
    for (const QWidget* x = w; x && x != window; x = x->parentWidget()) {
        const QWidget* parent = x->parentWidget();
        if (!parent)
            break;
        const QObjectList& siblings = parent->children();
        // indexOf takes a non-const QObject pointer, hence the cast.
        for (qsizetype i = siblings.indexOf(const_cast<QWidget*>(x)) + 1; i < siblings.size(); ++i) {
            const auto* s = qobject_cast<const QWidget*>(siblings[i]);
            if (s && !s->isWindow() && s->isVisible()
                && QRect(s->mapTo(window, QPoint(0, 0)), s->size()).contains(point))
                return true;
        }
    }
    return false;
}

// What the widget's text looks like to the measure: mnemonics removed.
QString plainButtonText(const QAbstractButton* button)
{
    QString text = button->text();
    // Removes each & not followed by another: "&Save" becomes "Save", and "&&" becomes a literal
    // "&".
    text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    return text;
}

// What a plain action or button shows: mnemonics and a menu's shortcut part
// removed.
QString plainActionText(const QAction* action)
{
    // Keeps the part before the tab, so "Open\tCtrl+O" gives "Open".
    QString text = action->text().section(u'\t', 0, 0);
    text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    return text;
}

// Whether the scroll bar of `scroll` in `orientation` lets the learner
// bring back what its viewport cuts off in that direction.
bool scrollsTo(const QAbstractScrollArea* scroll, Qt::Orientation orientation)
{
    const bool across = orientation == Qt::Horizontal;
    const Qt::ScrollBarPolicy policy = across ? scroll->horizontalScrollBarPolicy() : scroll->verticalScrollBarPolicy();
    const QScrollBar* bar = across ? scroll->horizontalScrollBar() : scroll->verticalScrollBar();
    // With AlwaysOff the bar never appears even when it has range, so the cut-off part cannot be
    // reached.
    return policy != Qt::ScrollBarAlwaysOff && bar && bar->maximum() > bar->minimum();
}

// Where a button draws its icon, in its own coordinates (the style's
// layout, near enough: the ring around it takes up any offset).
QRect buttonIconRect(const QAbstractButton* button, const QString& text)
{
    // The icon's drawn size never exceeds the button.
    const QSize size = button->icon().actualSize(button->iconSize()).boundedTo(button->size());
    const QRect r = button->rect();
    const auto* tool = qobject_cast<const QToolButton*>(button);
    const Qt::ToolButtonStyle style = tool ? tool->toolButtonStyle() : Qt::ToolButtonTextBesideIcon;
    if (text.isEmpty() || style == Qt::ToolButtonIconOnly)
        return QStyle::alignedRect(button->layoutDirection(), Qt::AlignCenter, size, r);
    if (style == Qt::ToolButtonTextUnderIcon)
        return QRect(r.center().x() - size.width() / 2, r.top() + 3, size.width(), size.height());
    const int y = r.center().y() - size.height() / 2;
    if (tool)
        return QRect(r.left() + 4, y, size.width(), size.height());
    // A push button centres its icon, a 4 px gap and its text as one group. For example, a 16 px
    // icon with 60 px of text in a 120-wide button gives a group of 80, so x = 59 - 40 = 19.
    const int group = size.width() + 4 + button->fontMetrics().horizontalAdvance(text);
    return QRect(std::max(0, r.center().x() - group / 2), y, size.width(), size.height());
}

ControlContrast controlContrast(QWidget* window, const QImage& image, qreal ratio, double minimum)
{
    ControlContrast result;
    // findChildren also returns widgets in child windows, so each loop keeps only those whose
    // window is this one.
    const QList<QWidget*> widgets = window->findChildren<QWidget*>();
    QList<QWidget*> surfaces;
    // A window that is itself a video surface puts every overlay control over the video.
    if (isVideoSurface(window))
        surfaces << window;
    for (QWidget* w : widgets) {
        if (w->window() == window && w->isVisible() && isVideoSurface(w))
            surfaces << w;
    }
    for (QWidget* w : widgets) {
        // Disabled controls are exempt from the contrast rule.
        if (w->window() != window || !w->isVisible() || !w->isEnabled() || w->width() <= 0 || w->height() <= 0)
            continue;
        if (auto* bar = qobject_cast<QScrollBar*>(w)) {
            checkScrollBar(bar, window, image, ratio, minimum, result);
            continue;
        }
        if (surfaces.isEmpty() || !isNonTextControl(w) || !overVideo(w, surfaces, window) || !whollyShown(w, window))
            continue;
        for (const QRgb frame : {qRgb(255, 255, 255), qRgb(0, 0, 0)}) {
            // Each frame counts as a separate check, so one control adds two.
            ++result.checked;
            const double found = contrastOverFrame(w, frame);
            if (found < minimum) {
                result.problems << describeWidget(w)
                        + QStringLiteral(": contrast %1 < %2 over a %3 video frame")
                              .arg(found, 0, 'f', 2)
                              .arg(minimum, 0, 'f', 1)
                              .arg(frame == qRgb(0, 0, 0) ? QStringLiteral("black") : QStringLiteral("white"));
            }
        }
    }
    return result;
}

QStringList needlessScrollBars(QWidget* window)
{
    QStringList problems;
    const Qt::WindowType type = window->windowType();
    // Only dialogs, pop-ups, tools and sheets are expected to grow to fit their content.
    if (type != Qt::Dialog && type != Qt::Popup && type != Qt::Tool && type != Qt::Sheet)
        return problems;
    const QScreen* screen = window->screen();
    if (!screen)
        return problems;
    // The height the window could still grow on its screen. An available height of 1040 with a 700
    // px frame leaves 340.
    const int room = screen->availableGeometry().height() - window->frameGeometry().height();
    for (QAbstractScrollArea* area : window->findChildren<QAbstractScrollArea*>()) {
        const QScrollBar* bar = area->verticalScrollBar();
        if (area->window() != window || !area->isVisible() || !bar->isVisible() || bar->maximum() <= bar->minimum())
            continue;
        // A box the design gives a fixed height (a grid of profiles, a
        // picker's list) scrolls on purpose; a pop-up that sized itself too
        // small does not.
        bool fixedBox = false;
        // Checks the area itself and each ancestor below the window for equal minimum and maximum
        // height.
        for (const QWidget* w = area; w && w != window && !fixedBox; w = w->parentWidget())
            fixedBox = w->minimumHeight() == w->maximumHeight();
        if (fixedBox)
            continue;
        // How much taller the content is than what shows.
        int hidden = bar->maximum() - bar->minimum();
        // In ScrollPerItem mode the bar's range counts rows, so it is turned into pixels. For
        // example, 5 rows of 24 px give 120.
        if (const auto* view = qobject_cast<const QAbstractItemView*>(area);
            view && view->verticalScrollMode() == QAbstractItemView::ScrollPerItem)
            hidden *= std::max(1, view->sizeHintForRow(0));
        // Hidden content that fits in the spare room means the window could have shown all of it.
        if (hidden <= room) {
            problems << describeWidget(area)
                    + QStringLiteral(": a scroll bar hides %1 px of content, yet the window could grow by %2 px")
                          .arg(hidden)
                          .arg(room);
        }
    }
    return problems;
}

} // namespace audit

ControlGeometry recordControlGeometry(QWidget* window)
{
    ControlGeometry geometry;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->window() != window || !w->isVisible())
            continue;
        if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w)
            || qobject_cast<QTextEdit*>(w))
            geometry.controls.append({QPointer<QWidget>(w), QRect(w->mapTo(window, QPoint(0, 0)), w->size())});
    }
    return geometry;
}

QStringList movedControls(const ControlGeometry& before, const ControlGeometry& after)
{
    QStringList moved;
    // Controls destroyed or hidden since the first record are skipped.
    for (const auto& [widget, was] : before.controls) {
        if (!widget || !widget->isVisible())
            continue;
        const auto now = std::ranges::find_if(after.controls, [&](const auto& entry) { return entry.first == widget; });
        // Controls missing from `after`, and controls that stayed put, are not reported.
        if (now == after.controls.end() || now->second == was)
            continue;
        moved << describeWidget(widget)
                + QStringLiteral(": moved from %1,%2 %3 x %4 to %5,%6 %7 x %8")
                      .arg(was.x())
                      .arg(was.y())
                      .arg(was.width())
                      .arg(was.height())
                      .arg(now->second.x())
                      .arg(now->second.y())
                      .arg(now->second.width())
                      .arg(now->second.height());
    }
    return moved;
}

} // namespace parlowen::test
