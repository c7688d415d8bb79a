#include "support/visual_audit.h"

#include "shared/theme/app_theme.h"
#include "shared/widgets/elided_label.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include <cmath>

namespace parlowen::test {

void applyAppTheme(bool dark)
{
    AppTheme::applyToApplication(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
}

namespace {

double channel(int value)
{
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(QRgb rgb)
{
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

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

QString shown(const QString& text)
{
    QString one = text.simplified();
    if (one.size() > 40)
        one = one.left(39) + u'…';
    return u'"' + one + u'"';
}

// What the widget's text looks like to the measure: mnemonics removed.
QString plainButtonText(const QAbstractButton* button)
{
    QString text = button->text();
    text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    return text;
}

class Auditor {
public:
    Auditor(QWidget* window, const VisualAuditOptions& options, VisualAuditReport& report)
        : m_window(window)
        , m_options(options)
        , m_report(report)
    {
        m_image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        m_ratio = m_image.devicePixelRatio();
        report.images << m_image;
    }

    void run()
    {
        checkNotBlank();
        const QList<QWidget*> widgets = m_window->findChildren<QWidget*>();
        for (QWidget* w : widgets) {
            if (w->window() != m_window || !w->isVisible() || w->width() <= 0 || w->height() <= 0)
                continue;
            // Disabled controls are not held to the contrast rule.
            if (!w->isEnabled())
                continue;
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
        }
    }

private:
    void problem(const QWidget* w, const QString& text, const QString& what)
    {
        m_report.problems << describeWidget(w) + u' ' + shown(text) + QStringLiteral(": ") + what;
    }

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
        if (total == 0 || most > total * 0.995)
            m_report.problems << describeWidget(m_window) + QStringLiteral(": the window is blank");
    }

    // The part of `rect` (in `w`'s coordinates) that the window shows, in
    // window coordinates; empty when an ancestor scrolls part of it away or
    // a widget stacked above hides it.
    QRect visiblePart(const QWidget* w, const QRect& rect, bool* clippedByParent) const
    {
        *clippedByParent = false;
        QRect inWindow(w->mapTo(m_window, rect.topLeft()), rect.size());
        QRect visible = inWindow;
        bool scrolled = false;
        for (const QWidget* a = w->parentWidget(); a && a != m_window->parentWidget(); a = a->parentWidget()) {
            const QRect area(a->mapTo(m_window, QPoint(0, 0)), a->size());
            const QRect before = visible;
            visible &= area;
            if (visible != before && qobject_cast<const QAbstractScrollArea*>(a->parentWidget()))
                scrolled = true;
            if (a == m_window)
                break;
        }
        if (visible != inWindow) {
            if (scrolled)
                return {};
            *clippedByParent = true;
        }
        if (visible.isEmpty() || isCovered(w, visible))
            return {};
        return visible;
    }

    bool isCovered(const QWidget* w, const QRect& inWindow) const
    {
        const QPoint centre = inWindow.center();
        for (const QWidget* x = w; x && x != m_window; x = x->parentWidget()) {
            const QWidget* parent = x->parentWidget();
            if (!parent)
                break;
            const QObjectList& siblings = parent->children();
            for (qsizetype i = siblings.indexOf(const_cast<QWidget*>(x)) + 1; i < siblings.size(); ++i) {
                const auto* s = qobject_cast<const QWidget*>(siblings[i]);
                if (!s || s->isWindow() || !s->isVisible())
                    continue;
                if (QRect(s->mapTo(m_window, QPoint(0, 0)), s->size()).contains(centre))
                    return true;
            }
        }
        return false;
    }

    // Background = the colour most of the area has; text = the rendered
    // pixel that stands out most from it.
    void checkContrast(const QWidget* w, const QString& text, const QRect& inWindow)
    {
        const QRect px = QRect(QPointF(inWindow.topLeft()).toPoint() * m_ratio, inWindow.size() * m_ratio)
                             .intersected(m_image.rect());
        if (px.isEmpty())
            return;
        QHash<QRgb, int> counts;
        for (int y = px.top(); y <= px.bottom(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(m_image.constScanLine(y));
            for (int x = px.left(); x <= px.right(); ++x)
                ++counts[line[x] | 0xFF000000u];
        }
        QRgb background = 0;
        int most = -1;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            if (it.value() > most) {
                most = it.value();
                background = it.key();
            }
        }
        double best = 1.0;
        QRgb ink = background;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            const double ratio = contrastRatio(background, it.key());
            if (ratio > best) {
                best = ratio;
                ink = it.key();
            }
        }
        ++m_report.textsChecked;
        if (best < m_options.minimumContrast) {
            problem(w, text,
                    QStringLiteral("contrast %1 (text %2 on %3)")
                        .arg(best, 0, 'f', 2)
                        .arg(QColor(ink).name(), QColor(background).name()));
        }
    }

    void checkLabel(QLabel* label)
    {
        const QString text = label->text();
        if (text.trimmed().isEmpty() || !label->pixmap().isNull() || label->movie())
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
        const QRect drawn = QStyle::alignedRect(label->layoutDirection(), label->alignment(), used, contents);
        const QRect measured = visiblePart(label, drawn, &clipped);
        if (clipped || needed.height() > label->height() + 1
            || (!label->wordWrap() && !elidedByDesign && needed.width() > label->width() + 1)) {
            problem(label, text,
                    QStringLiteral("clipped (needs %1 x %2, has %3 x %4%5)")
                        .arg(needed.width())
                        .arg(needed.height())
                        .arg(label->width())
                        .arg(label->height())
                        .arg(clipped ? QStringLiteral(", cut by its parent") : QString()));
        }
        checkContrast(label, text, measured.isEmpty() ? area : measured);
    }

    void checkButton(QAbstractButton* button)
    {
        const QString text = plainButtonText(button);
        if (text.trimmed().isEmpty())
            return;
        auto* tool = qobject_cast<QToolButton*>(button);
        const bool hasIcon = !button->icon().isNull();
        if (tool && hasIcon && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
            return; // the text is not shown
        bool clipped = false;
        const QRect area = visiblePart(button, button->rect(), &clipped);
        if (area.isEmpty())
            return;
        const QSize hint = button->sizeHint();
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
        if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button)) {
            textRect.setLeft(std::min(textRect.right(), button->iconSize().width() + 8));
        } else if (hasIcon) {
            const int icon = button->iconSize().width();
            if (tool && tool->toolButtonStyle() == Qt::ToolButtonTextUnderIcon) {
                textRect.setTop(std::min(textRect.bottom(), textRect.top() + button->iconSize().height()));
            } else if (tool) {
                textRect.setLeft(std::min(textRect.right(), textRect.left() + icon + 8));
            } else {
                const int group = icon + 4 + textWidth;
                textRect.setLeft(std::clamp(textRect.center().x() - group / 2 + icon + 2, 0, textRect.right()));
            }
        }
        const QRect measured = visiblePart(button, textRect, &clipped);
        checkContrast(button, text, measured.isEmpty() ? area : measured);
    }

    void checkLineEdit(QLineEdit* edit)
    {
        const QString text = edit->text().isEmpty() ? edit->placeholderText() : edit->text();
        if (text.trimmed().isEmpty() || edit->echoMode() != QLineEdit::Normal)
            return;
        const QMargins margins = edit->textMargins();
        bool clipped = false;
        const QRect area = visiblePart(edit, edit->contentsRect().marginsRemoved(margins), &clipped);
        if (!area.isEmpty())
            checkContrast(edit, text, area);
    }

    void checkTextArea(QAbstractScrollArea* edit, const QString& plain, const QString& placeholder)
    {
        const QString text = plain.isEmpty() ? placeholder : plain;
        if (text.trimmed().isEmpty())
            return;
        QWidget* viewport = edit->viewport();
        bool clipped = false;
        const QRect area = visiblePart(viewport, viewport->rect(), &clipped);
        if (!area.isEmpty())
            checkContrast(edit, text, area);
    }

    void checkCombo(QComboBox* combo)
    {
        const QString text = combo->currentText();
        if (text.trimmed().isEmpty())
            return;
        bool clipped = false;
        const QRect area = visiblePart(combo, combo->rect().adjusted(0, 0, -24, 0), &clipped);
        if (!area.isEmpty())
            checkContrast(combo, text, area);
    }

    void checkItemView(QAbstractItemView* view)
    {
        const QAbstractItemModel* model = view->model();
        QWidget* viewport = view->viewport();
        if (!model || !viewport->isVisible())
            return;
        const int rows = model->rowCount(view->rootIndex());
        const int columns = model->columnCount(view->rootIndex());
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                const QModelIndex index = model->index(row, column, view->rootIndex());
                const QString text = index.data(Qt::DisplayRole).toString();
                const QRect rect = view->visualRect(index);
                // Only rows wholly in sight: a row cut by the edge shows a sliver.
                if (text.trimmed().isEmpty() || !rect.isValid() || !viewport->rect().contains(rect))
                    continue;
                bool clipped = false;
                const QRect area = visiblePart(viewport, rect, &clipped);
                if (!area.isEmpty())
                    checkContrast(view, text, area);
            }
        }
    }

    QWidget* m_window;
    const VisualAuditOptions& m_options;
    VisualAuditReport& m_report;
    QImage m_image;
    qreal m_ratio = 1.0;
};

} // namespace

double contrastRatio(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QString VisualAuditReport::describe() const
{
    QString out = QStringLiteral("%1 texts checked").arg(textsChecked);
    if (textsChecked == 0)
        out += QStringLiteral(" (no text found)");
    for (const QString& line : problems)
        out += QStringLiteral("\n  ") + line;
    return out;
}

void VisualAuditReport::save(const QString& folder, const QString& name) const
{
    QDir().mkpath(folder);
    for (qsizetype i = 0; i < images.size(); ++i) {
        const QString suffix = i == 0 ? QString() : QStringLiteral("_%1").arg(i);
        images[i].save(QDir(folder).absoluteFilePath(name + suffix + QStringLiteral(".png")));
    }
}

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

void VisualAuditReport::saveIfFailed(const QString& prefix, const QString& what) const
{
    QString name = QString::fromUtf8(QTest::currentDataTag());
    if (!what.isEmpty())
        name += QStringLiteral("_") + what;
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("_"));
    keep(prefix + name);
}

VisualAuditReport auditWindow(QWidget* window, const VisualAuditOptions& options)
{
    VisualAuditReport report;
    Auditor(window, options, report).run();
    return report;
}

VisualAuditReport auditShownWindows(const VisualAuditOptions& options)
{
    VisualAuditReport report;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // Tool tips and menus come and go with the pointer.
        if (!top->isVisible() || top->windowType() == Qt::ToolTip || top->windowType() == Qt::Popup)
            continue;
        Auditor(top, options, report).run();
    }
    return report;
}

} // namespace parlowen::test
