#pragma once

// The visual audit: a screen as a person sees it, in the application's own
// look. Every shown window is rendered once it has settled (typed texts
// finished, layouts still); every visible widget that shows text (labels,
// buttons, line and text edits with their text or placeholder, the rows of
// item views) must stand out from what is painted behind it (WCAG contrast
// ratio of the rendered pixels >= 4.5, >= 3 for large text), must not be cut
// off, and the window must not be blank. Icons, pictures of labels and badges
// must stand out from what is around them (>= 3) unless marked decorative
// (the dynamic property "auditDecorative" on the widget or an ancestor:
// illustrations, avatars, QR codes). Scroll-bar handles must stand out from
// what is around them, and sliders and icon buttons over a video picture
// from a white and a black frame (>= 3); a pop-up or dialog must not show a
// scroll bar where its whole content would fit on the screen
// (visual_audit_controls.h, which also records where controls lie, to see
// that a message line moves none of them). Every drop-down list and button menu of
// the window is opened and its rows audited the same way. Windows must lie
// on the available area of their screen, and a button's menu inside the
// button's window. Screens are audited in both themes.

#include <QImage>
#include <QString>
#include <QStringList>

#include <chrono>

class QFont;
class QWidget;

namespace parlowen::test {

// Gives the whole application the light or dark look, through the same call
// the root view makes.
void applyAppTheme(bool dark);

// WCAG 2 contrast ratio of two opaque colours (1 to 21).
double contrastRatio(QRgb a, QRgb b);
// The class, object name and nearest named parent, as audit problems name a widget.
QString describeWidget(const QWidget* w);

// WCAG's large text: at least 18 pt, or 14 pt and bold.
bool isLargeText(const QFont& font);

struct VisualAuditReport {
    // One line per fault: the widget, its text and what is wrong.
    QStringList problems;
    // Texts (widgets and item rows) measured.
    int textsChecked = 0;
    // Icons, pictures and badges measured.
    int marksChecked = 0;
    // Drop-down lists and menus opened and audited.
    int popupsChecked = 0;
    // What was rendered, one image per window (pop-ups included).
    QList<QImage> images;

    bool passed() const { return problems.isEmpty() && textsChecked > 0; }
    QString describe() const;
    // Writes the images as `<folder>/<name>[_n].png` (for a look at a fault).
    void save(const QString& folder, const QString& name) const;
    // Saves as `name` for a look: always into PARLOWEN_SCREENSHOT_DIR when
    // that is set, else on a fault only, into the build's visual_audit folder.
    void keep(const QString& name) const;
    // keep() named `<prefix><data tag>[_<what>]`, the tag and `what` reduced
    // to letters and digits.
    void saveIfFailed(const QString& prefix, const QString& what = QString()) const;
};

struct VisualAuditOptions {
    // Normal text (WCAG AA).
    double minimumContrast = 4.5;
    // Large text (isLargeText).
    double largeTextContrast = 3.0;
    // Icons, pictures and badges.
    double iconContrast = 3.0;
    // Opens each drop-down list and button menu of an audited window and
    // audits its rows; off for a test that cannot afford the time or must
    // keep the focus where it is.
    bool openPopups = true;
    // Windows on their screen's available area, button menus inside their
    // button's window.
    bool checkPlacement = true;
    // Waits for waitUntilSettled() before rendering.
    bool settle = true;
};

// Waits until every typed text (TypewriterText, TypewriterMarkdownText) that
// has its text has typed all of it, and the geometry of `window` (every
// shown top-level window when null) and of its widgets has stopped changing:
// a pop-up that grows with its answer is audited at its full size. Gives up
// quietly after `limit`; returns whether it settled.
bool waitUntilSettled(QWidget* window = nullptr, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Audits `window` (a top-level widget) once it has settled.
VisualAuditReport auditWindow(QWidget* window, const VisualAuditOptions& options = {});
// Audits every visible top-level window of the application (the main
// window, and dialogs that are windows of their own).
VisualAuditReport auditShownWindows(const VisualAuditOptions& options = {});
// auditShownWindows(), and each shown pop-up that stays until it is closed
// (the word pop-up) audited as a window of its own.
VisualAuditReport auditShownWindowsAndPopups();

} // namespace parlowen::test
