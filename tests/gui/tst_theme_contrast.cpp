// The theme's colours as a person sees them, in both themes: the rows of the
// list a combo box opens, texts in the theme's roles on the surfaces they lie
// on, the borders of text fields and the keyboard focus of the app bar's
// buttons. Everything is measured on rendered pixels.
#include "shared/theme/app_theme.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/app_icons.h"
#include "shared/widgets/page_app_bar.h"
#include "support/combo_popup_probe.h"
#include "support/painted_contrast.h"
#include "support/visual_audit.h"
#include "support/theme_rows.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace parlowen;
using namespace Qt::StringLiterals;

namespace {

// A window painted in one surface colour of the theme.
class Surface : public QWidget {
public:
    // The kind string picks the fill colour. Any kind other than "sheet", "dialog" or "tinted",
    // including "page", paints the plain Window colour. The 360 by 200 size is only a starting
    // size: textRoles shrinks it, and a layout can resize it.
    explicit Surface(const QString& kind)
        : m_kind(kind)
    {
        resize(360, 200);
    }

    // Reads the current palette on each call, so it follows the theme applied before the window
    // was built. Sheets and dialogs use elevatedSurface at levels 16 and 24. "tinted" lays the
    // Highlight colour at 12 % opacity over Window. textKeepsOneWeightInBothThemes also uses this
    // colour as the measured background, so painting and measuring cannot drift apart.
    QColor fill() const
    {
        const QPalette& p = palette();
        if (m_kind == u"sheet"_s)
            return elevatedSurface(p, 16);
        if (m_kind == u"dialog"_s)
            return elevatedSurface(p, 24);
        if (m_kind == u"tinted"_s) // a selected card, a summary
            return alphaBlend(withAlpha(p.color(QPalette::Highlight), 0.12), p.color(QPalette::Window));
        return p.color(QPalette::Window);
    }

protected:
    // Fills the whole rectangle with fill(), so every grabbed pixel not covered by a child is
    // exactly the surface colour the measurements compare against.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), fill()); }

private:
    QString m_kind;
};

// The 4.5:1 minimum handed to both text audits. fieldBorders and the focus-ring test use their own
// 3:1 threshold inline.
const test::VisualAuditOptions kTextContrast{.minimumContrast = 4.5};

// Builds the failure message: the ratio to two decimals and both colours in QColor::name() form.
// For example, 2.81 with ink #9e9e9e on #ffffff gives "2.81 (#9e9e9e on #ffffff)".
QString contrastNote(double ratio, QRgb ink, QRgb background)
{
    return u"%1 (%2 on %3)"_s.arg(ratio, 0, 'f', 2).arg(QColor(ink).name(), QColor(background).name());
}

} // namespace

class TstThemeContrast : public QObject {
    Q_OBJECT

private slots:
    // Closes every top-level widget, including an open combo list, so nothing from one row is
    // grabbed or audited in the next. It then puts the light theme back, because each row applies
    // the theme it needs.
    void cleanup()
    {
        for (QWidget* top : QApplication::topLevelWidgets())
            top->close();
        test::applyAppTheme(false);
    }

    // Every row of an open list reads at 4.5:1: at rest, under the pointer
    // (selected) and disabled.
    void comboListRows_data() { test::addThemeRows(); }
    // The window uses the "dialog" surface, so the list is checked over an elevated background in
    // both themes.
    void comboListRows()
    {
        QFETCH(bool, dark);
        test::applyAppTheme(dark);
        Surface window(u"dialog"_s);
        // The combo box is parented to the stack window and the model to the combo box, so both go
        // when the window leaves scope at the end of the row.
        auto* combo = new QComboBox(&window);
        combo->setObjectName(u"choice"_s);
        auto* model = new QStandardItemModel(combo);
        for (const QString& text : {u"中文（简体）"_s, u"English"_s, u"日本語（不可用）"_s, u"Deutsch"_s})
            model->appendRow(new QStandardItem(text));
        // Row 2 is disabled so the disabled text colour is among the rows the popup audit
        // measures.
        model->item(2)->setEnabled(false);
        combo->setModel(model);
        combo->setGeometry(20, 20, 240, 36);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // auditComboPopup receives the combo box and the 4.5:1 options. On failure, saveIfFailed
        // is given a "combo_list_" prefix for what it saves.
        const test::VisualAuditReport report = test::auditComboPopup(combo, kTextContrast);
        report.saveIfFailed(u"combo_list_"_s);
        QVERIFY2(report.passed(), qPrintable(report.describe()));
        // Four rows, then three more states of the list.
        QCOMPARE(report.textsChecked, 4 * 3);
    }

    // Texts in the theme's roles on each surface they are drawn on.
    void textRoles_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("surface");
        QTest::addColumn<QString>("role");
        // 2 themes × 4 surfaces × 8 roles make 64 combinations. The skip below drops the two
        // tinted/success pairs, leaving 62 rows.
        for (const bool dark : {false, true}) {
            for (const char* surface : {"page", "sheet", "dialog", "tinted"}) {
                for (const char* role : {"secondary", "error", "primary", "success", "textButton", "errorButton",
                                         "sheetEntryError", "placeholder"}) {
                    // Success lines (green 800 / 300) lie on plain surfaces only.
                    if (qstrcmp(surface, "tinted") == 0 && qstrcmp(role, "success") == 0)
                        continue;
                    QTest::addRow("%s, %s, %s", dark ? "dark" : "light", surface, role)
                        << dark << QString::fromLatin1(surface) << QString::fromLatin1(role);
                }
            }
        }
    }
    // Builds one widget per role. The placeholder role uses an empty QLineEdit. Both button roles
    // use a QPushButton tagged buttonRole "text", and the error button is also tagged buttonTone
    // "error". The sheet entry is an error-role label inside a button tagged sheetEntry. Every
    // other role is a QLabel carrying the role name as its textRole property.
    void textRoles()
    {
        QFETCH(bool, dark);
        QFETCH(QString, surface);
        QFETCH(QString, role);
        test::applyAppTheme(dark);
        Surface window(surface);
        // Shrinks the stack window to 240 by 100, the area the whole-window audit then grabs.
        window.resize(240, 100);
        auto* column = new QVBoxLayout(&window);
        const QString sample = u"示例文字 Sample text"_s;
        if (role == u"placeholder"_s) {
            auto* edit = new QLineEdit(&window);
            edit->setPlaceholderText(sample);
            column->addWidget(edit);
        } else if (role == u"textButton"_s || role == u"errorButton"_s) {
            auto* button = new QPushButton(sample, &window);
            button->setProperty("buttonRole", u"text"_s);
            if (role == u"errorButton"_s)
                button->setProperty("buttonTone", u"error"_s);
            column->addWidget(button);
        } else if (role == u"sheetEntryError"_s) {
            // A sheet's destructive entry ("删除").
            auto* entry = new QPushButton(&window);
            entry->setProperty("sheetEntry", true);
            auto* row = new QVBoxLayout(entry);
            auto* title = new QLabel(u"删除"_s, entry);
            title->setProperty("textRole", u"error"_s);
            row->addWidget(title);
            column->addWidget(entry);
        } else {
            auto* label = new QLabel(sample, &window);
            label->setProperty("textRole", role);
            column->addWidget(label);
        }
        // The stretch keeps the single widget at the top at its own height instead of spreading it
        // over the window.
        column->addStretch(1);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        const test::VisualAuditReport report = test::auditWindow(&window, kTextContrast);
        report.saveIfFailed(u"text_role_"_s);
        QVERIFY2(report.passed(), qPrintable(report.describe()));
    }

    // A text field's border stands out from the surface around it (3:1).
    void fieldBorders_data()
    {
        // 2 themes × 2 surfaces × 2 field kinds × focused or not make 16 rows.
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("surface");
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("focused");
        for (const bool dark : {false, true}) {
            for (const char* surface : {"page", "dialog"}) {
                for (const char* field : {"lineEdit", "spinBox"}) {
                    for (const bool focused : {false, true}) {
                        QTest::addRow("%s, %s, %s%s", dark ? "dark" : "light", surface, field,
                                      focused ? ", focused" : "")
                            << dark << QString::fromLatin1(surface) << QString::fromLatin1(field) << focused;
                    }
                }
            }
        }
    }
    void fieldBorders()
    {
        QFETCH(bool, dark);
        QFETCH(QString, surface);
        QFETCH(QString, field);
        QFETCH(bool, focused);
        test::applyAppTheme(dark);
        Surface window(surface);
        // Both field kinds are handled through QWidget from here on. Only geometry, focus policy
        // and focus are touched.
        QWidget* edit = field == u"spinBox"_s ? static_cast<QWidget*>(new QSpinBox(&window))
                                              : static_cast<QWidget*>(new QLineEdit(&window));
        edit->setGeometry(40, 40, 220, 36);
        // With NoFocus the unfocused rows cannot pick up focus when the window is activated, so
        // their border is measured at rest.
        if (!focused)
            edit->setFocusPolicy(Qt::NoFocus);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The window must be active before setFocus leaves the field with hasFocus() true. The
        // unfocused rows activate it as well, so both cases are drawn as an active window.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        if (focused) {
            edit->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY(edit->hasFocus());
        }

        // Converting to RGB32 makes pixel() return opaque colours. The grab is in device pixels,
        // so every logical coordinate below is multiplied by devicePixelRatio.
        const QImage shot = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const qreal ratio = shot.devicePixelRatio();
        // The vertical middle of the field: top 40 plus half of its height 36 is 58 logical
        // pixels, which is 116 at a ratio of 2.
        const int y = int((40 + 18) * ratio);
        // Sampled at x = 30, ten logical pixels left of the field's edge at 40, so this is pure
        // surface.
        const QRgb outside = shot.pixel(int(30 * ratio), y);
        // The strongest pixel of the left edge, where the border is drawn.
        double best = 1.0;
        QRgb border = outside;
        // Scans logical x 39 to 42, straddling the field's left edge. At a ratio of 2 that is
        // device columns 78 to 84.
        for (int x = int(39 * ratio); x <= int(42 * ratio); ++x) {
            const double r = test::contrastRatio(shot.pixel(x, y), outside);
            if (r > best) {
                best = r;
                border = shot.pixel(x, y);
            }
        }
        QVERIFY2(best >= 3.0, qPrintable(contrastNote(best, border, outside)));
    }

    // A text weighs the same in both themes: the ink it lays down, as a
    // share of the way from the surface to the text colour, is the same on
    // the light page as on the dark one, for Chinese (outline fonts) and
    // Latin text alike.
    void textKeepsOneWeightInBothThemes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pixelSize");
        const QString chinese = u"快速地用脚移动，比走路快。她每天早上上班前沿着河边跑步"_s;
        const QString latin = u"to move swiftly on foot so that both feet leave the ground"_s;
        for (const int size : {14, 16, 20}) {
            QTest::addRow("Chinese, %d px", size) << chinese << size;
            QTest::addRow("Latin, %d px", size) << latin << size;
        }
    }
    void textKeepsOneWeightInBothThemes()
    {
        QFETCH(QString, text);
        QFETCH(int, pixelSize);
        // Weights the sRGB channels 0.2126, 0.7152 and 0.0722 as stored, 0 to 255, without
        // linearising. Only differences and ratios of these values are used.
        const auto luma = [](QRgb c) { return 0.2126 * qRed(c) + 0.7152 * qGreen(c) + 0.0722 * qBlue(c); };
        // Index 0 collects the light theme's ink and index 1 the dark theme's.
        double ink[2] = {};
        for (const bool dark : {false, true}) {
            test::applyAppTheme(dark);
            Surface window(u"page"_s);
            auto* label = new QLabel(text, &window);
            QFont font = label->font();
            font.setPixelSize(pixelSize);
            label->setFont(font);
            // adjustSize fits the label to the text at the new pixel size. The window then gets a
            // 10-pixel margin on every side.
            label->adjustSize();
            label->move(10, 10);
            window.resize(label->width() + 20, label->height() + 20);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            const QImage shot = test::paintedArea(label);
            const double surface = luma(window.fill().rgb());
            const double textColour = luma(label->palette().color(QPalette::WindowText).rgb());
            double sum = 0;
            for (int y = 0; y < shot.height(); ++y) {
                for (int x = 0; x < shot.width(); ++x)
                    sum += (luma(shot.pixel(x, y)) - surface) / (textColour - surface);
            }
            ink[dark ? 1 : 0] = sum;
        }
        // The light sum must be positive before it serves as the divisor below.
        QVERIFY(ink[0] > 0);
        const double ratio = ink[1] / ink[0];
        // The dark ink must stay within 7 % of the light ink. Light 1000 and dark 950 give 0.950
        // and pass; dark 920 gives 0.920 and fails.
        QVERIFY2(ratio > 0.93 && ratio < 1.07, qPrintable(u"dark/light ink %1"_s.arg(ratio, 0, 'f', 3)));
    }

    // Tab onto an app bar's button draws a ring (3:1 against what was there).
    void appBarButtonShowsKeyboardFocus_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("primaryBar");
        for (const bool dark : {false, true}) {
            QTest::addRow("%s, primary bar", dark ? "dark" : "light") << dark << true;
            QTest::addRow("%s, page bar", dark ? "dark" : "light") << dark << false;
        }
    }
    void appBarButtonShowsKeyboardFocus()
    {
        QFETCH(bool, dark);
        QFETCH(bool, primaryBar);
        test::applyAppTheme(dark);
        Surface window(u"page"_s);
        auto* column = new QVBoxLayout(&window);
        PageAppBar::Look look;
        // The primary bar and the page bar have different surfaces, so each row checks the ring
        // against a different background.
        look.surface = primaryBar ? PageAppBar::Surface::Primary : PageAppBar::Surface::Page;
        auto* bar = new PageAppBar(u"标题"_s, &window, look);
        // The icon factory receives the colour the bar wants the icon in, so the icon is drawn in
        // the bar's own colour.
        QToolButton* more = bar->addIconAction(u"moreButton"_s, u"更多"_s,
                                               [](const QColor& color) { return appIcon(AppIcon::MoreVert, color); });
        column->addWidget(bar);
        column->addStretch(1);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        // Captured only after the window is active, so "before" differs from "after" by focus
        // alone. TabFocusReason is the keyboard case the ring is meant for.
        const QImage before = test::paintedArea(more);
        more->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(more->hasFocus());
        const QImage after = test::paintedArea(more);
        // Both images must be the same size for the pixel-by-pixel comparison below.
        QCOMPARE(after.size(), before.size());
        int ring = 0;
        for (int y = 0; y < after.height(); ++y) {
            for (int x = 0; x < after.width(); ++x) {
                // Counts the pixels whose colour changed by at least 3:1 when focus arrived, which
                // is the drawn ring.
                if (test::contrastRatio(before.pixel(x, y), after.pixel(x, y)) >= 3.0)
                    ++ring;
            }
        }
        // A ring around the 40 px button is well over 60 pixels.
        QVERIFY2(ring >= 60, qPrintable(QString::number(ring)));
    }
};

QTEST_MAIN(TstThemeContrast)
#include "tst_theme_contrast.moc"
