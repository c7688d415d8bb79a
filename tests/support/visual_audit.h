#pragma once

// The visual audit: a screen as a person sees it, in the application's own
// look. Every shown window is rendered; every visible widget that shows text
// (labels, buttons, line and text edits with their text or placeholder, the
// rows of item views) must stand out from what is painted behind it
// (WCAG contrast ratio of the rendered pixels >= 3), must not be cut off,
// and the window must not be blank. Screens are audited in both themes.

#include <QImage>
#include <QString>
#include <QStringList>

class QWidget;

namespace parlowen::test {

// Gives the whole application the light or dark look, through the same call
// the root view makes.
void applyAppTheme(bool dark);

// WCAG 2 contrast ratio of two opaque colours (1 to 21).
double contrastRatio(QRgb a, QRgb b);

struct VisualAuditReport {
    // One line per fault: the widget, its text and what is wrong.
    QStringList problems;
    // Texts (widgets and item rows) measured.
    int textsChecked = 0;
    // What was rendered, one image per window.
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
    double minimumContrast = 3.0;
};

// Audits `window` (a top-level widget) as it is painted now.
VisualAuditReport auditWindow(QWidget* window, const VisualAuditOptions& options = {});
// Audits every visible top-level window of the application (the main
// window, and dialogs that are windows of their own).
VisualAuditReport auditShownWindows(const VisualAuditOptions& options = {});

} // namespace parlowen::test
