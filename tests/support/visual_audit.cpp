/*
 * Audits rendered Qt windows for visual faults in a test: each window is grabbed into an RGB32
 * image, and text contrast, icon and mark contrast, clipping and controls cut off by their parents
 * are measured on that image's pixels, each failure becoming one text line in a VisualAuditReport.
 * auditWindow and auditShownWindows may first wait for the window to settle, then build one
 * Auditor per window and run it. Auditor::run walks the window's visible child widgets and sends
 * each to a check by its type; every check first finds the part shown with visiblePart, then reads
 * pixels. When openPopups is set, each list or menu the window opens is opened and audited by a
 * nested Auditor that writes to the same report. The report's describe, save, keep and
 * saveIfFailed turn its problems and grabbed images into test output.
 */
#include "support/visual_audit.h"

#include "support/painted_contrast.h"
#include "support/visual_audit_controls.h"
#include "support/visual_audit_popups.h"

#include "shared/theme/app_theme.h"
#include "shared/widgets/badge.h"
#include "shared/widgets/elided_label.h"
#include "shared/widgets/navigation_rail.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOption>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>

namespace parlowen::test {

// Applies the application's dark or light theme to the whole application, for instance with the
// bool of a test row's "dark" column.
void applyAppTheme(bool dark)
{
    AppTheme::applyToApplication(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
}

// Builds the name used in problem lines: the class name, then "#objectName" when one is set, then
// " in #name" for the nearest named ancestor only. For example, a named label inside a named
// header gives "QLabel#title in #header"; ancestors without a name are passed over.
QString describeWidget(const QWidget* w)
{
    QString name = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty())
        name += u'#' + w->objectName();
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        if (!p->objectName().isEmpty()) {
            name += QStringLiteral(" in #") + p->objectName();
            break;
        }
    }
    return name;
}

namespace {

// Linearises one 0 to 255 sRGB channel the way WCAG relative luminance does: small values scale
// linearly and the rest follow the 2.4 power curve, so 0 gives 0.0 and 255 gives 1.0.
double channel(int value)
{
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Relative luminance in 0..1, with green weighted most and alpha ignored: white gives 1.0 and
// black gives 0.0.
double luminance(QRgb rgb)
{
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

// Quotes a text for a problem line with its whitespace collapsed. A text longer than 40 characters
// is cut to 39 plus an ellipsis, so a 60-character label still prints as 40 characters inside the
// quotes.
QString shown(const QString& text)
{
    QString one = text.simplified();
    if (one.size() > 40)
        one = one.left(39) + u'…';
    return u'"' + one + u'"';
}

// True when the widget, or any ancestor up to and including its own window, has the
// "auditDecorative" property set true; such pictures and icons get no mark check. The walk stops
// at the window, so a property on an outer window does not reach a popup or dialog.
bool isDecorative(const QWidget* w)
{
    for (; w; w = w->parentWidget()) {
        if (w->property("auditDecorative").toBool())
            return true;
        if (w->isWindow())
            break;
    }
    return false;
}

// One audit pass over one window or popup. The image is grabbed in the constructor, so every check
// reads the window as it looked at that moment. The options and the report are held by reference
// and must outlive the Auditor; nested Auditors for popups add to the same report and counters.
class Auditor {
public:
    // `opener` is the control whose list or menu `window` is, if it is one.
    Auditor(QWidget* window, const VisualAuditOptions& options, VisualAuditReport& report, QWidget* opener = nullptr)
        : m_window(window)
        , m_opener(opener)
        , m_options(options)
        , m_report(report)
    {
        // RGB32 lets every scan line be read as QRgb values. The image is appended to
        // report.images at once, so the window's own image comes before the images of the popups
        // it opens, and save numbers them in that order.
        m_image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Maps window coordinates to image pixels in pixels(): at a ratio of 2, a 10 x 10 widget
        // rectangle covers 20 x 20 pixels.
        m_ratio = m_image.devicePixelRatio();
        report.images << m_image;
    }

    void run()
    {
        checkNotBlank();
        // Placement problems get the opener when this window is a popup, and each is prefixed with
        // the window's description.
        if (m_options.checkPlacement) {
            for (const QString& what : audit::placementProblems(m_window, m_opener))
                m_report.problems << describeWidget(m_window) + QStringLiteral(": ") + what;
        }
        // Problems and the mark count from the shared control checks are merged into this report
        // before the per-widget checks run.
        const audit::ControlContrast controls = audit::controlContrast(m_window, m_image, m_ratio,
                                                                       m_options.iconContrast);
        m_report.problems << controls.problems << audit::needlessScrollBars(m_window);
        m_report.marksChecked += controls.checked;
        // findChildren also returns widgets living in child windows; the window() test below keeps
        // only those drawn in this image, and drops hidden or zero-sized ones.
        const QList<QWidget*> widgets = m_window->findChildren<QWidget*>();
        for (QWidget* w : widgets) {
            if (w->window() != m_window || !w->isVisible() || w->width() <= 0 || w->height() <= 0)
                continue;
            // Runs before the enabled test, so a disabled control is still reported when its
            // parent cuts it off.
            checkNotCutOff(w);
            // Disabled controls are not held to the contrast rule.
            if (!w->isEnabled())
                continue;
            // Each widget gets at most one check, from the first type in this chain that it
            // matches.
            if (auto* view = qobject_cast<QAbstractItemView*>(w))
                checkItemView(view);
            else if (auto* label = qobject_cast<QLabel*>(w))
                checkLabel(label);
            else if (auto* button = qobject_cast<QAbstractButton*>(w))
                checkButton(button);
            else if (auto* edit = qobject_cast<QLineEdit*>(w))
                checkLineEdit(edit);
            else if (auto* edit = qobject_cast<QTextEdit*>(w))
                checkTextArea(edit, edit->toPlainText(), edit->placeholderText());
            else if (auto* edit = qobject_cast<QPlainTextEdit*>(w))
                checkTextArea(edit, edit->toPlainText(), edit->placeholderText());
            else if (auto* combo = qobject_cast<QComboBox*>(w))
                checkCombo(combo);
            else if (auto* badge = qobject_cast<Badge*>(w))
                checkBadge(badge);
            else if (auto* rail = qobject_cast<NavigationRail*>(w))
                checkRail(rail);
        }
        // A menu's entries are actions, not child widgets, so the loop above never sees them.
        if (auto* menu = qobject_cast<QMenu*>(m_window))
            checkMenu(menu);
        // Only a top-level pass opens popups: a nested pass has an opener set and openPopups
        // cleared, so popups are never opened from inside popups.
        if (m_options.openPopups && !m_opener)
            auditPopups();
    }

private:
    // Appends a line of the form `<widget> "<text>": <what>`.
    void problem(const QWidget* w, const QString& text, const QString& what)
    {
        m_report.problems << describeWidget(w) + u' ' + shown(text) + QStringLiteral(": ") + what;
    }

    // Each list and menu the window opens, audited as a window of its own
    // (the window itself was rendered before).
    void auditPopups()
    {
        // Finds the nearest QScrollArea between the opener and the window and saves its scroll
        // position. The scope guard puts that position back after each opener, including when the
        // loop continues early.
        for (QWidget* opener : audit::popupOpeners(m_window)) {
            // One scrolled out of sight is brought into it for the while.
            QScrollArea* scroller = nullptr;
            for (QWidget* a = opener->parentWidget(); a && a != m_window && !scroller; a = a->parentWidget())
                scroller = qobject_cast<QScrollArea*>(a);
            const QPoint scrolled = scroller
                ? QPoint(scroller->horizontalScrollBar()->value(), scroller->verticalScrollBar()->value())
                : QPoint();
            const auto restore = qScopeGuard([&] {
                if (scroller) {
                    scroller->horizontalScrollBar()->setValue(scrolled.x());
                    scroller->verticalScrollBar()->setValue(scrolled.y());
                }
            });
            // An opener scrolled wholly out of sight is scrolled into view, and pending layout
            // requests are processed so that its geometry is current before it is measured again.
            bool clipped = false;
            if (scroller && visiblePart(opener, opener->rect(), &clipped).isEmpty()) {
                scroller->ensureWidgetVisible(opener);
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            }
            // An opener that is still not visible (covered, or still outside the view) is skipped
            // without a problem.
            if (visiblePart(opener, opener->rect(), &clipped).isEmpty())
                continue;
            // withPopupOpen reports whether the list or menu appeared. Each popup that does appear
            // is counted and audited with openPopups off, with the opener passed in so placement,
            // blankness and row checks treat it as a popup.
            const bool shown = audit::withPopupOpen(opener, [&](QWidget* popup) {
                ++m_report.popupsChecked;
                VisualAuditOptions inner = m_options;
                inner.openPopups = false;
                Auditor(popup, inner, m_report, opener).run();
            });
            if (!shown)
                m_report.problems << describeWidget(opener) + QStringLiteral(": its list or menu did not open");
        }
    }

    // Counts every colour in the whole image. The window is reported blank when the image is empty
    // or one colour covers more than 99.5% of its pixels (99.9% for a popup). For a 400 x 300
    // window of 120000 pixels, one colour on more than 119400 pixels is blank.
    void checkNotBlank()
    {
        QHash<QRgb, int> counts;
        for (int y = 0; y < m_image.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(m_image.constScanLine(y));
            for (int x = 0; x < m_image.width(); ++x)
                ++counts[line[x] | 0xFF000000u];
        }
        int most = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            most = std::max(most, it.value());
        const qint64 total = qint64(m_image.width()) * m_image.height();
        // A menu or list may well be one colour but for its few rows.
        const double blank = m_opener ? 0.999 : 0.995;
        if (total == 0 || most > total * blank)
            m_report.problems << describeWidget(m_window) + QStringLiteral(": the window is blank");
    }

    // The part of `rect` (in `w`'s coordinates) that the window shows, in
    // window coordinates; empty when an ancestor scrolls part of it away or
    // a widget stacked above hides it. A scroll area's viewport that cuts it
    // in a direction it cannot scroll in cuts it as any other parent does.
    QRect visiblePart(const QWidget* w, const QRect& rect, bool* clippedByParent) const
    {
        *clippedByParent = false;
        // `rect` is moved into window coordinates, then intersected with the area of each ancestor
        // up to the window itself. Each time an ancestor trims it, the trim counts as scrolling
        // only when that ancestor's parent is a scroll area able to scroll in the trimmed
        // direction; any other trim is a cut.
        QRect inWindow(w->mapTo(m_window, rect.topLeft()), rect.size());
        QRect visible = inWindow;
        bool scrolled = false;
        bool cut = false;
        // The loop ends after the window, both by the stop condition and by the break below, so
        // parents outside the window never trim.
        for (const QWidget* a = w->parentWidget(); a && a != m_window->parentWidget(); a = a->parentWidget()) {
            const QRect area(a->mapTo(m_window, QPoint(0, 0)), a->size());
            const QRect before = visible;
            visible &= area;
            if (visible != before) {
                const auto* scroll = qobject_cast<const QAbstractScrollArea*>(a->parentWidget());
                // The trim direction comes from which edges of the rectangle lay outside the
                // ancestor's area before the intersection.
                const bool sideways = before.left() < area.left() || before.right() > area.right();
                const bool upDown = before.top() < area.top() || before.bottom() > area.bottom();
                if (!scroll || (sideways && !audit::scrollsTo(scroll, Qt::Horizontal))
                    || (upDown && !audit::scrollsTo(scroll, Qt::Vertical)))
                    cut = true;
                else
                    scrolled = true;
            }
            if (a == m_window)
                break;
        }
        // A rectangle trimmed only by scrolling returns empty even when part of it still shows, so
        // a widget half scrolled out of view is not judged at all. A real cut keeps the remaining
        // part and sets the flag.
        if (visible != inWindow) {
            if (scrolled && !cut)
                return {};
            *clippedByParent = cut;
        }
        // Only the centre of the visible part is tested for being covered by a widget stacked
        // above.
        if (visible.isEmpty() || audit::isCovered(w, m_window, visible.center()))
            return {};
        return visible;
    }

    // A control its parents cut off whole (or, disabled, in part): the
    // checks of enabled texts judge the part they show themselves.
    void checkNotCutOff(const QWidget* w)
    {
        // Counts as a control: any button, line edit, combo box or spin box, and a label that has
        // text or a pixmap.
        const auto* label = qobject_cast<const QLabel*>(w);
        const bool control = qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w)
            || qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w)
            || (label && (!label->text().trimmed().isEmpty() || !label->pixmap().isNull()));
        bool cut = false;
        // visiblePart runs before isEnabled is tested, so `cut` is always set for a control. A
        // report needs a real cut by a parent, plus either nothing left visible or a disabled
        // widget.
        if (!control || !(visiblePart(w, w->rect(), &cut).isEmpty() || !w->isEnabled()) || !cut)
            return;
        const auto* button = qobject_cast<const QAbstractButton*>(w);
        // The text in the message is the label's text or the button's plain text; other controls
        // print an empty quote.
        const QString text = label ? label->text() : button ? audit::plainButtonText(button) : QString();
        problem(w, text, QStringLiteral("cut off by its parent"));
    }

    // `inWindow` in the image's pixels.
    QRect pixels(const QRect& inWindow) const
    {
        // Scales the top-left corner and the size by the device pixel ratio, then clips the result
        // to the image. At a ratio of 1.5, a rectangle at 10,20 of 30 x 12 becomes 15,30 of 45 x
        // 18 pixels.
        return QRect(QPointF(inWindow.topLeft()).toPoint() * m_ratio, inWindow.size() * m_ratio)
            .intersected(m_image.rect());
    }

    // How often each colour occurs in `px`, leaving out `hole`.
    QHash<QRgb, int> colours(const QRect& px, const QRect& hole = {}) const
    {
        // Alpha is forced opaque so the same colour always shares one key. A default, null `hole`
        // contains no point, so nothing is left out.
        QHash<QRgb, int> counts;
        for (int y = px.top(); y <= px.bottom(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(m_image.constScanLine(y));
            for (int x = px.left(); x <= px.right(); ++x) {
                if (!hole.contains(x, y))
                    ++counts[line[x] | 0xFF000000u];
            }
        }
        return counts;
    }

    // Background = the colour most of the area has; text = the rendered
    // pixel that stands out most from it. Large text may stand out less.
    void checkContrast(const QWidget* w, const QString& text, const QRect& inWindow, const QFont& font)
    {
        // The count starts at 1.0 with the background as ink, so an area of one colour scores
        // 1.00. A single pixel of a strongly different colour anywhere in the area is enough to
        // decide the ratio.
        const QRect px = pixels(inWindow);
        if (px.isEmpty())
            return;
        const QHash<QRgb, int> counts = colours(px);
        const QRgb background = mostCommonColour(counts);
        double best = 1.0;
        QRgb ink = background;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            const double ratio = contrastRatio(background, it.key());
            if (ratio > best) {
                best = ratio;
                ink = it.key();
            }
        }
        // Every measured text is counted, whether it passes or not.
        ++m_report.textsChecked;
        const bool large = isLargeText(font);
        const double needed = large ? m_options.largeTextContrast : m_options.minimumContrast;
        // For example, #777777 text on white has a ratio of about 4.48, which fails a minimum of
        // 4.5.
        if (best < needed) {
            problem(w, text,
                    QStringLiteral("contrast %1 < %2%3 (text %4 on %5)")
                        .arg(best, 0, 'f', 2)
                        .arg(needed, 0, 'f', 1)
                        .arg(large ? QStringLiteral(" for large text") : QString())
                        .arg(QColor(ink).name(), QColor(background).name()));
        }
    }

    // An icon or other mark drawn in `inner` (window coordinates): its
    // colour (the strongest tenth of the pixels that differ from what is
    // around it, so the anti-aliased edges of thin lines do not count) against the commonest
    // colour of the ring `margin` wide around it, inside `within` when that
    // leaves a ring.
    void checkMark(const QWidget* w, const QString& what, const QRect& inner, const QRect& within = {})
    {
        // The ring around the mark is `margin` image pixels wide: 4 at a ratio of 1 and 6 at a
        // ratio of 1.5.
        const QRect innerPx = pixels(inner);
        if (innerPx.isEmpty())
            return;
        const int margin = int(std::ceil(4 * m_ratio));
        QRect outerPx = innerPx.adjusted(-margin, -margin, margin, margin).intersected(m_image.rect());
        // The ring is kept inside `within` only when what is left of it is at least a quarter of
        // the mark's area. A 20 x 20 mark (400 pixels) bounded to 22 x 22 keeps a ring of only 84
        // pixels; 84 x 4 = 336 < 400, so the unbounded ring is used.
        if (!within.isEmpty()) {
            const QRect bounded = outerPx.intersected(pixels(within));
            const qint64 ring = qint64(bounded.width()) * bounded.height() - qint64(innerPx.width()) * innerPx.height();
            if (ring * 4 >= qint64(innerPx.width()) * innerPx.height())
                outerPx = bounded;
        }
        QHash<QRgb, int> around = colours(outerPx, innerPx);
        // When the ring is empty (the mark fills all the room there is), the background is taken
        // from the mark's own pixels.
        if (around.isEmpty())
            around = colours(innerPx);
        const QRgb background = mostCommonColour(around);
        QList<double> ratios;
        for (int y = innerPx.top(); y <= innerPx.bottom(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(m_image.constScanLine(y));
            for (int x = innerPx.left(); x <= innerPx.right(); ++x) {
                const double ratio = contrastRatio(background, line[x] | 0xFF000000u);
                // Pixels within 1.1 of the background are treated as background and left out.
                if (ratio >= 1.1)
                    ratios << ratio;
            }
        }
        ++m_report.marksChecked;
        double ratio = 1.0;
        // With at least three differing pixels, the ratios are sorted from strongest and the one
        // at index size/10 is taken: for 50 pixels that is the sixth strongest. With fewer than
        // three, the ratio stays 1.0.
        if (ratios.size() >= 3) {
            std::sort(ratios.begin(), ratios.end(), std::greater<>());
            ratio = ratios[ratios.size() / 10];
        }
        if (ratio < m_options.iconContrast) {
            problem(w, what,
                    QStringLiteral("mark contrast %1 < %2 (on %3, at %4,%5 %6 x %7)")
                        .arg(ratio, 0, 'f', 2)
                        .arg(m_options.iconContrast, 0, 'f', 1)
                        .arg(QColor(background).name())
                        .arg(inner.x())
                        .arg(inner.y())
                        .arg(inner.width())
                        .arg(inner.height()));
        }
    }

    // Animated labels are skipped, labels with a pixmap get the picture check, and labels whose
    // text is blank are skipped.
    void checkLabel(QLabel* label)
    {
        if (label->movie())
            return;
        if (!label->pixmap().isNull()) {
            checkPicture(label);
            return;
        }
        const QString text = label->text();
        if (text.trimmed().isEmpty())
            return;
        const int m = label->margin();
        const QRect contents = label->contentsRect().adjusted(m, m, -m, -m);
        bool clipped = false;
        const QRect area = visiblePart(label, contents, &clipped);
        if (area.isEmpty())
            return;
        clipped = false; // judged below by where the text is drawn
        // The room the label's own layout asks for.
        const bool elidedByDesign = qobject_cast<ElidedLabel*>(label) || text.endsWith(u'…');
        // With word wrap, the height is the height needed at the current width. For plain text,
        // the width shrinks to the widest wrapped line plus both margins, measured in a box of
        // effectively unlimited height.
        QSize needed = label->sizeHint();
        if (label->wordWrap()) {
            needed = QSize(label->width(), label->heightForWidth(label->width()));
            if (!Qt::mightBeRichText(text) || label->textFormat() == Qt::PlainText) {
                // The widest wrapped line, not the whole width it may use.
                const QRect lines = label->fontMetrics().boundingRect(QRect(0, 0, contents.width(), 1 << 20),
                                                                      int(label->alignment()) | Qt::TextWordWrap, text);
                needed.setWidth(std::min(needed.width(), lines.width() + 2 * m));
            }
        }
        // Where the text is drawn.
        const QSize used(std::min(contents.width(), needed.width()), std::min(contents.height(), needed.height()));
        // The needed size, aligned within the contents as the label aligns its text, so contrast
        // is measured over the text and not the empty room beside it.
        const QRect drawn = QStyle::alignedRect(label->layoutDirection(), label->alignment(), used, contents);
        const QRect measured = visiblePart(label, drawn, &clipped);
        // A word too long for the line is cut at the side, wrapped or not.
        const int minimum = elidedByDesign ? 0 : label->minimumSizeHint().width();
        // Each size test allows one pixel. A label needing 120 pixels passes at 119 wide and fails
        // at 118; a message reports the larger of the hinted and minimum width.
        if (clipped || needed.height() > label->height() + 1 || minimum > label->width() + 1
            || (!label->wordWrap() && !elidedByDesign && needed.width() > label->width() + 1)) {
            if (minimum > needed.width())
                needed.setWidth(minimum);
            problem(label, text,
                    QStringLiteral("clipped (needs %1 x %2, has %3 x %4%5)")
                        .arg(needed.width())
                        .arg(needed.height())
                        .arg(label->width())
                        .arg(label->height())
                        .arg(clipped ? QStringLiteral(", cut by its parent") : QString()));
        }
        // Contrast is measured over the drawn text when any of it shows, otherwise over the whole
        // visible contents.
        checkContrast(label, text, measured.isEmpty() ? area : measured, label->font());
    }

    // A label's picture: an icon unless marked decorative.
    void checkPicture(QLabel* label)
    {
        // With scaled contents the picture fills the contents rectangle; otherwise its
        // device-independent size is aligned within it. The mark has no bounding `within`, so its
        // ring is taken from the image around it.
        if (isDecorative(label))
            return;
        const QRect contents = label->contentsRect();
        const QRect drawn = label->hasScaledContents()
            ? contents
            : QStyle::alignedRect(label->layoutDirection(), label->alignment(),
                                  label->pixmap().deviceIndependentSize().toSize(), contents);
        bool clipped = false;
        const QRect area = visiblePart(label, drawn, &clipped);
        if (!area.isEmpty())
            checkMark(label, label->toolTip().isEmpty() ? QStringLiteral("picture") : label->toolTip(), area);
    }

    // A check box's or radio button's box or ring, checked or not, against
    // the surface it lies on.
    void checkIndicator(QAbstractButton* button, const QString& text, const QRect& area)
    {
        // The style option is filled the way the button is painted, so subElementRect gives the
        // indicator rectangle for the current style and check state.
        const bool radio = qobject_cast<QRadioButton*>(button) != nullptr;
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        option.icon = button->icon();
        option.iconSize = button->iconSize();
        option.state |= button->isChecked() ? QStyle::State_On : QStyle::State_Off;
        const QRect mark = button->style()->subElementRect(
            radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &option, button);
        bool cut = false;
        const QRect shown = visiblePart(button, mark, &cut);
        if (shown.isEmpty())
            return;
        const QString kind = radio ? QStringLiteral("radio button") : QStringLiteral("check box");
        // The button's visible area bounds the ring, so the indicator is judged against the
        // surface it lies on.
        checkMark(button, (text.isEmpty() ? kind : text) + QStringLiteral(" (%1 indicator)").arg(kind), shown, area);
    }

    void checkButton(QAbstractButton* button)
    {
        // An icon counts unless the button is a check box or radio button or a text-only tool
        // button. Text counts unless it is blank or the button is an icon-only tool button that
        // has an icon.
        const QString text = audit::plainButtonText(button);
        auto* tool = qobject_cast<QToolButton*>(button);
        const bool indicator = qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button);
        const bool hasIcon = !button->icon().isNull() && !indicator
            && !(tool && tool->toolButtonStyle() == Qt::ToolButtonTextOnly);
        const bool textShown = !text.trimmed().isEmpty()
            && !(tool && hasIcon && tool->toolButtonStyle() == Qt::ToolButtonIconOnly);
        bool clipped = false;
        const QRect area = visiblePart(button, button->rect(), &clipped);
        if (area.isEmpty())
            return;
        if (indicator)
            checkIndicator(button, textShown ? text : QString(), area);
        if (hasIcon && !isDecorative(button)) {
            const QRect icon = audit::buttonIconRect(button, textShown ? text : QString());
            bool cut = false;
            const QRect shownIcon = visiblePart(button, icon, &cut);
            const QString what = textShown    ? text
                : button->toolTip().isEmpty() ? QStringLiteral("icon")
                                              : button->toolTip();
            if (!shownIcon.isEmpty())
                checkMark(button, what, shownIcon, area);
        }
        if (!textShown)
            return;
        const QSize hint = button->sizeHint();
        // The width is compared to the size hint, but the height only to one line of the font,
        // each with a one-pixel tolerance; the printed height is still the hint's.
        if (clipped || button->width() + 1 < hint.width() || button->height() + 1 < button->fontMetrics().height()) {
            problem(button, text,
                    QStringLiteral("clipped (needs %1 x %2, has %3 x %4)")
                        .arg(hint.width())
                        .arg(hint.height())
                        .arg(button->width())
                        .arg(button->height()));
        }
        // Leave the icon or the check mark out of the measure.
        QRect textRect = button->rect();
        const int textWidth = button->fontMetrics().horizontalAdvance(text);
        // For check boxes and radio buttons, the text is taken to start at iconSize().width() + 8.
        if (indicator) {
            textRect.setLeft(std::min(textRect.right(), button->iconSize().width() + 8));
        } else if (hasIcon) {
            const int icon = button->iconSize().width();
            if (tool && tool->toolButtonStyle() == Qt::ToolButtonTextUnderIcon) {
                textRect.setTop(std::min(textRect.bottom(), textRect.top() + button->iconSize().height()));
            } else if (tool) {
                textRect.setLeft(std::min(textRect.right(), textRect.left() + icon + 8));
            } else {
                // A push button's icon and text are taken as one centred group with 4 pixels
                // between them. For a button 200 wide with a 16-pixel icon and 60-pixel text, the
                // group is 80 wide, the centre is at 99, and the text starts at 99 - 40 + 16 + 2 =
                // 77.
                const int group = icon + 4 + textWidth;
                textRect.setLeft(std::clamp(textRect.center().x() - group / 2 + icon + 2, 0, textRect.right()));
            }
        }
        const QRect measured = visiblePart(button, textRect, &clipped);
        checkContrast(button, text, measured.isEmpty() ? area : measured, button->font());
    }

    void checkLineEdit(QLineEdit* edit)
    {
        // The placeholder is judged when the edit is empty. Edits whose echo mode is not Normal
        // are skipped, since the glyphs shown are not the text.
        const QString text = edit->text().isEmpty() ? edit->placeholderText() : edit->text();
        if (text.trimmed().isEmpty() || edit->echoMode() != QLineEdit::Normal)
            return;
        const QMargins margins = edit->textMargins();
        bool clipped = false;
        const QRect area = visiblePart(edit, edit->contentsRect().marginsRemoved(margins), &clipped);
        if (area.isEmpty())
            return;
        if (clipped)
            problem(edit, text, QStringLiteral("clipped (cut by its parent)"));
        checkContrast(edit, text, area, edit->font());
    }

    // Judges the viewport: the text is laid out there.
    void checkTextArea(QAbstractScrollArea* edit, const QString& plain, const QString& placeholder)
    {
        const QString text = plain.isEmpty() ? placeholder : plain;
        if (text.trimmed().isEmpty())
            return;
        QWidget* viewport = edit->viewport();
        bool clipped = false;
        const QRect area = visiblePart(viewport, viewport->rect(), &clipped);
        if (area.isEmpty())
            return;
        // A text without a scroll bar must have all the room it needs (an
        // answer typed into a pop-up that did not grow with it).
        const auto* rich = qobject_cast<const QTextEdit*>(edit);
        // Only a QTextEdit with its vertical scroll bar always off and real text gets a height
        // check; everything else has a needed height of 0 and fails only when cut by its parent.
        const int needed = rich && rich->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff && !plain.isEmpty()
            ? int(std::ceil(rich->document()->size().height()))
            : 0;
        if (clipped || needed > viewport->height() + 1) {
            problem(edit, text,
                    QStringLiteral("clipped (needs %1 high, has %2%3)")
                        .arg(needed)
                        .arg(viewport->height())
                        .arg(clipped ? QStringLiteral(", cut by its parent") : QString()));
        }
        checkContrast(edit, text, area, edit->font());
    }

    // Combos with blank current text are skipped.
    void checkCombo(QComboBox* combo)
    {
        const QString text = combo->currentText();
        if (text.trimmed().isEmpty())
            return;
        bool clipped = false;
        const QRect area = visiblePart(combo, combo->rect(), &clipped);
        if (area.isEmpty())
            return;
        if (clipped)
            problem(combo, text, QStringLiteral("clipped (cut by its parent)"));
        bool arrowCut = false;
        // Contrast leaves out the right 24 pixels, where the drop-down arrow is drawn.
        const QRect textArea = visiblePart(combo, combo->rect().adjusted(0, 0, -24, 0), &arrowCut);
        checkContrast(combo, text, textArea.isEmpty() ? area : textArea, combo->font());
    }

    // The badge against what is around it, and its count against the badge.
    void checkBadge(Badge* badge)
    {
        bool clipped = false;
        const QRect area = visiblePart(badge, badge->rect(), &clipped);
        if (area.isEmpty())
            return;
        // The badge as a whole is judged against its surroundings; its count is then judged
        // against the badge's commonest colour, which fills most of its area.
        checkMark(badge, badge->text().isEmpty() ? QStringLiteral("badge") : badge->text(), area);
        if (!badge->text().isEmpty()) {
            QFont font = badge->font();
            checkContrast(badge, badge->text(), area, font);
        }
    }

    // The rail paints its destinations itself: an icon in the indicator's
    // pill, the label under it (the rail's own layout).
    void checkRail(NavigationRail* rail)
    {
        // The label font is fixed at 12 pixels.
        QFont labelFont = rail->font();
        labelFont.setPixelSize(12);
        for (int i = 0; i < rail->count(); ++i) {
            const QRect r = rail->destinationRect(i);
            // The pill is 56 x 32, centred across the destination and 4 pixels below its top. The
            // icon is 24 x 24 in the pill's centre, and its ring is bounded by the pill.
            const QRect pill(r.center().x() - 28, r.top() + 4, 56, 32);
            const QRect icon(pill.center().x() - 12, pill.center().y() - 12, 24, 24);
            bool clipped = false;
            const QRect shownPill = visiblePart(rail, pill, &clipped);
            const QRect shownIcon = visiblePart(rail, icon, &clipped);
            const QString label = rail->label(i);
            if (!shownIcon.isEmpty())
                checkMark(rail, label.isEmpty() ? QStringLiteral("destination %1").arg(i) : label, shownIcon,
                          shownPill);
            // The label box starts 5 pixels below the pill, is 18 high and is inset 2 pixels on
            // each side.
            const QRect text = visiblePart(rail, QRect(r.left() + 2, pill.bottom() + 5, r.width() - 4, 18), &clipped);
            if (!label.trimmed().isEmpty() && !text.isEmpty())
                checkContrast(rail, label, text, labelFont);
        }
    }

    // A menu's own entries (entries that are widgets were audited as widgets).
    void checkMenu(QMenu* menu)
    {
        // If any action has an icon or is checkable, every entry's text is measured from past the
        // icon column.
        const QList<QAction*> actions = menu->actions();
        bool hasColumn = false;
        for (const QAction* action : actions)
            hasColumn = hasColumn || !action->icon().isNull() || action->isCheckable();
        // The column is the style's small icon size plus 12.
        const int column = menu->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, menu) + 12;
        for (QAction* action : actions) {
            // Hidden, separator and disabled entries are skipped, as are widget actions that have
            // a default widget.
            if (!action->isVisible() || action->isSeparator() || !action->isEnabled())
                continue;
            if (auto* widgetAction = qobject_cast<QWidgetAction*>(action);
                widgetAction && widgetAction->defaultWidget())
                continue;
            const QRect row = menu->actionGeometry(action);
            bool clipped = false;
            const QRect area = visiblePart(menu, row, &clipped);
            if (area.isEmpty())
                continue;
            const QString text = audit::plainActionText(action);
            if (!action->icon().isNull()) {
                // The icon is taken as a square of the row height or the column width, whichever
                // is smaller, 2 pixels from the row's left edge and centred vertically.
                const int side = std::min(row.height(), column);
                const QRect icon(row.left() + 2, row.top() + (row.height() - side) / 2, side, side);
                checkMark(menu, text, visiblePart(menu, icon, &clipped), area);
            }
            if (!text.trimmed().isEmpty()) {
                QRect textRow = row;
                if (hasColumn)
                    textRow.setLeft(std::min(row.right(), row.left() + column + 2));
                const QRect measured = visiblePart(menu, textRow, &clipped);
                // The action's own font is used when any of its attributes is set, otherwise the
                // menu's font.
                checkContrast(menu, text, measured.isEmpty() ? area : measured,
                              action->font().resolveMask() ? action->font() : menu->font());
            }
        }
    }

    void checkItemView(QAbstractItemView* view)
    {
        // Views without a model or with a hidden viewport are skipped.
        const QAbstractItemModel* model = view->model();
        QWidget* viewport = view->viewport();
        if (!model || !viewport->isVisible())
            return;
        const int rows = model->rowCount(view->rootIndex());
        const int columns = model->columnCount(view->rootIndex());
        // A list whose every row fails says so in a few lines.
        const qsizetype before = m_report.problems.size();
        // On return, more than three new problems are cut to the first two plus one summary line:
        // 10 problems become two lines and "and 8 more rows alike". The count covers every problem
        // this view added, contrast and clipping alike.
        const auto collapse = qScopeGuard([&] {
            const qsizetype found = m_report.problems.size() - before;
            if (found <= 3)
                return;
            m_report.problems.remove(before + 2, found - 2);
            m_report.problems << describeWidget(view) + QStringLiteral(": and %1 more rows alike").arg(found - 2);
        });
        // Every index under the root is visited, shown or not; visualRect rules out the ones not
        // shown.
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                const QModelIndex index = model->index(row, column, view->rootIndex());
                const QString text = index.data(Qt::DisplayRole).toString();
                // Only rows wholly in sight: a row cut by the edge shows a
                // sliver. A row may run past the right edge, which cuts
                // nothing but empty room.
                const QRect whole = view->visualRect(index);
                const QRect rect = whole.intersected(viewport->rect());
                if (text.trimmed().isEmpty() || !whole.isValid() || rect.top() != whole.top()
                    || rect.bottom() != whole.bottom() || rect.left() != whole.left())
                    continue;
                bool clipped = false;
                const QRect area = visiblePart(viewport, rect, &clipped);
                if (area.isEmpty())
                    continue;
                const QVariant fontData = index.data(Qt::FontRole);
                // A font given by the model's FontRole overrides the view's font.
                const QFont font = fontData.isValid() ? fontData.value<QFont>() : view->font();
                // The rows of a drop-down list keep to one line: one too
                // narrow for its text shows it cut.
                if (m_opener) {
                    const QSize hint = view->sizeHintForIndex(index);
                    if (hint.width() > rect.width() + 1 || hint.height() > rect.height() + 1) {
                        problem(view, text,
                                QStringLiteral("row clipped (needs %1 x %2, has %3 x %4)")
                                    .arg(hint.width())
                                    .arg(hint.height())
                                    .arg(rect.width())
                                    .arg(rect.height()));
                    }
                }
                checkContrast(view, text, area, font);
            }
        }
    }

    QWidget* m_window;
    QWidget* m_opener;
    const VisualAuditOptions& m_options;
    VisualAuditReport& m_report;
    QImage m_image;
    qreal m_ratio = 1.0;
};

} // namespace

bool isLargeText(const QFont& font)
{
    // Points as WCAG counts them: 1 pt = 4/3 CSS pixels.
    const double points = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 0.75;
    return points >= 18.0 || (points >= 14.0 && font.weight() >= QFont::Bold);
}

// The ratio is symmetric and runs from 1 to 21: white against black is 1.05 / 0.05 = 21.
double contrastRatio(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// One summary line of counts, then each problem on its own indented line.
QString VisualAuditReport::describe() const
{
    QString out = QStringLiteral("%1 texts, %2 marks, %3 lists and menus checked")
                      .arg(textsChecked)
                      .arg(marksChecked)
                      .arg(popupsChecked);
    if (textsChecked == 0)
        out += QStringLiteral(" (no text found)");
    for (const QString& line : problems)
        out += QStringLiteral("\n  ") + line;
    return out;
}

// The first image is saved as `name.png` and later ones as `name_1.png`, `name_2.png` and so on,
// in the order the Auditors grabbed them.
void VisualAuditReport::save(const QString& folder, const QString& name) const
{
    QDir().mkpath(folder);
    for (qsizetype i = 0; i < images.size(); ++i) {
        const QString suffix = i == 0 ? QString() : QStringLiteral("_%1").arg(i);
        images[i].save(QDir(folder).absoluteFilePath(name + suffix + QStringLiteral(".png")));
    }
}

// Images are saved only for a failed report, unless PARLOWEN_SCREENSHOT_DIR is set. When it is
// set, they are always saved in that folder; otherwise they go to visual_audit beside the test
// binaries' folder.
void VisualAuditReport::keep(const QString& name) const
{
    const bool asked = qEnvironmentVariableIsSet("PARLOWEN_SCREENSHOT_DIR");
    if (passed() && !asked)
        return;
    const QString folder = qEnvironmentVariable(
        "PARLOWEN_SCREENSHOT_DIR",
        QDir(QStringLiteral(PARLOWEN_TEST_BIN_DIR)).absoluteFilePath(QStringLiteral("../visual_audit")));
    save(folder, name);
}

// The name is the current data tag plus "_" and `what`. Each run of characters other than ASCII
// letters and digits becomes "_", so tag "dark" with "main window" gives "dark_main_window"; the
// prefix is not changed.
void VisualAuditReport::saveIfFailed(const QString& prefix, const QString& what) const
{
    QString name = QString::fromUtf8(QTest::currentDataTag());
    if (!what.isEmpty())
        name += QStringLiteral("_") + what;
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("_"));
    keep(prefix + name);
}

// With options.settle, waitUntilSettled runs for this window before the image is grabbed.
VisualAuditReport auditWindow(QWidget* window, const VisualAuditOptions& options)
{
    if (options.settle)
        waitUntilSettled(window);
    VisualAuditReport report;
    Auditor(window, options, report).run();
    return report;
}

// The top-level widgets are collected into QPointers first, since auditing opens popups. A window
// destroyed during the loop reads as null and is skipped, and tool tips and popups are not audited
// as windows of their own.
VisualAuditReport auditShownWindows(const VisualAuditOptions& options)
{
    if (options.settle)
        waitUntilSettled();
    VisualAuditReport report;
    QList<QPointer<QWidget>> tops;
    for (QWidget* top : QApplication::topLevelWidgets())
        tops << top;
    for (const QPointer<QWidget>& top : tops) {
        // Tool tips and menus come and go with the pointer (a window's own
        // lists and menus are opened from it).
        if (!top || !top->isVisible() || top->windowType() == Qt::ToolTip || top->windowType() == Qt::Popup)
            continue;
        Auditor(top, options, report).run();
    }
    return report;
}

} // namespace parlowen::test
