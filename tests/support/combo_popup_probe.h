#pragma once

#include "support/painted_contrast.h"
#include "support/visual_audit.h"

#include <QAbstractItemView>
#include <QColor>
#include <QComboBox>
#include <QHash>
#include <QTest>

#include <algorithm>

namespace parlowen::test {

namespace detail {

// The visible part of each row of the open list of `combo`, measured as the
// visual audit measures a text: the colour most of the row has against the
// rendered pixel that stands out most from it.
inline void measureComboRows(QComboBox* combo, const QString& state, const VisualAuditOptions& options,
                             VisualAuditReport& report)
{
    QAbstractItemView* view = combo->view();
    QWidget* popup = view->window();
    const QImage shot = popup->grab().toImage().convertToFormat(QImage::Format_RGB32);
    report.images << shot;
    const qreal ratio = shot.devicePixelRatio();
    QWidget* viewport = view->viewport();
    for (int row = 0; row < combo->count(); ++row) {
        const QModelIndex index = combo->model()->index(row, combo->modelColumn(), combo->rootModelIndex());
        const QRect rect = view->visualRect(index) & viewport->rect();
        // Only rows in sight (a long list scrolls).
        if (rect.height() < view->visualRect(index).height() || rect.isEmpty())
            continue;
        const QRect px = QRect(viewport->mapTo(popup, rect.topLeft()) * ratio, rect.size() * ratio) & shot.rect();
        const QHash<QRgb, int> counts = colourCounts(shot, px);
        const QRgb background = mostCommonColour(counts);
        double best = 1.0;
        QRgb ink = background;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            if (const double r = contrastRatio(background, it.key()); r > best) {
                best = r;
                ink = it.key();
            }
        }
        ++report.textsChecked;
        if (best < options.minimumContrast) {
            report.problems << QStringLiteral("%1: row %2 \"%3\": contrast %4 (text %5 on %6)")
                                   .arg(state)
                                   .arg(row)
                                   .arg(index.data().toString())
                                   .arg(best, 0, 'f', 2)
                                   .arg(QColor(ink).name(), QColor(background).name());
        }
    }
}

} // namespace detail

// Opens the list of `combo` as a click does and measures every row in sight,
// disabled ones included: once with the current row selected, and once with
// each other enabled row under the pointer (hovering a row selects it).
// Closes the list again.
inline VisualAuditReport auditComboPopup(QComboBox* combo, const VisualAuditOptions& options = {})
{
    VisualAuditReport report;
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    QWidget* popup = view->window();
    if (!QTest::qWaitFor([&] { return popup->isVisible(); }, 5000)) {
        report.problems << QStringLiteral("the list of %1 did not open").arg(combo->objectName());
        return report;
    }
    detail::measureComboRows(combo, QStringLiteral("current row selected"), options, report);
    const QModelIndex current = view->currentIndex();
    for (int row = 0; row < combo->count(); ++row) {
        const QModelIndex index = combo->model()->index(row, combo->modelColumn(), combo->rootModelIndex());
        if (index == current || !(index.flags() & Qt::ItemIsEnabled))
            continue;
        view->scrollTo(index);
        QTest::mouseMove(view->viewport(), view->visualRect(index).center());
        view->setCurrentIndex(index);
        detail::measureComboRows(combo, QStringLiteral("row %1 under the pointer").arg(row), options, report);
    }
    combo->hidePopup();
    return report;
}

} // namespace parlowen::test
