// The import dialog's content in both themes: it lies on the dialog's own
// surface like every dialog's content, and its texts keep the dialog's
// padding from the edge of the colour they are painted on.

#include "features/library/library_feature.h"
#include "features/library/presentation/video_import_dialog.h"
#include "shared/theme/app_theme.h"
#include "shared/theme/material_colors.h"
#include "support/library_test_env.h"
#include "support/visual_audit.h"
#include "support/theme_rows.h"

#include <QImage>
#include <QLabel>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;

namespace {

int difference(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                     std::abs(qAlpha(a) - qAlpha(b))});
}

} // namespace

class TstImportDialogPanel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { test::applyAppTheme(false); }

    void textKeepsItsPaddingOnTheDialogSurface_data() { test::addThemeRows(); }
    void textKeepsItsPaddingOnTheDialogSurface()
    {
        QFETCH(bool, dark);
        test::applyAppTheme(dark);
        test::LibraryTestEnv env;
        QWidget window;
        window.resize(900, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        VideoImportDialog dialog(videoImportDependenciesFrom(*env.providers), &window);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* intro = dialog.findChild<QLabel*>(u"introText"_s);
        QVERIFY(intro);
        QTRY_VERIFY(intro->isVisible() && intro->width() > 0);

        const QImage shot = dialog.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(shot.size(), dialog.size()); // one device pixel per pixel offscreen
        const QRect label(intro->mapTo(&dialog, QPoint(0, 0)), intro->size());
        const QRgb panel = shot.pixel(label.topLeft());

        // The colour around the text is the dialog's surface of the theme.
        const QColor surface = elevatedSurface(dialog.palette(), 24);
        QVERIFY2(difference(panel, surface.rgba()) <= 2,
                 qPrintable(QColor(panel).name() + u" is not the dialog's "_s + surface.name()));
        const AppColorScheme& colors = (dark ? AppTheme::darkTheme() : AppTheme::lightTheme()).colors;
        QVERIFY(dark ? QColor(panel).lightness() < 80 : QColor(panel).lightness() > 230);
        QVERIFY(contrastRatio(colors.onSurface, QColor(panel)) >= 4.5);

        // The text's painted pixels, and a row of the label without any.
        int firstText = shot.width();
        int lastText = -1;
        int emptyRow = -1;
        for (int y = label.top(); y <= label.bottom(); ++y) {
            bool any = false;
            for (int x = label.left(); x <= label.right(); ++x) {
                if (difference(shot.pixel(x, y), panel) > 60) {
                    any = true;
                    firstText = std::min(firstText, x);
                    lastText = std::max(lastText, x);
                }
            }
            if (!any && emptyRow < 0)
                emptyRow = y;
        }
        QVERIFY(lastText >= firstText);
        QVERIFY(emptyRow >= 0);

        // Where the panel's colour ends on either side of the text.
        int left = label.left();
        while (left > 0 && difference(shot.pixel(left - 1, emptyRow), panel) <= 6)
            --left;
        int right = label.right();
        while (right < shot.width() - 1 && difference(shot.pixel(right + 1, emptyRow), panel) <= 6)
            ++right;
        // The dialog's padding, less its outline and a little antialiasing.
        const int padding = CompactAlertDialog::defaultContentPadding.left() - 4;
        QVERIFY2(firstText - left >= padding,
                 qPrintable(u"the text starts %1 px from the panel's left edge"_s.arg(firstText - left)));
        QVERIFY2(right - lastText >= padding,
                 qPrintable(u"the text ends %1 px from the panel's right edge"_s.arg(right - lastText)));
    }
};

QTEST_MAIN(TstImportDialogPanel)
#include "tst_import_dialog_panel.moc"
