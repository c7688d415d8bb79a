// The cue edit page in a narrow (portrait) window: every control fits the
// page's width, nothing needs a sideways scroll, and the page stays legible.

#include "features/subtitles/presentation/subtitle_edit_dialog.h"
#include "support/offline_cue_edit_page.h"
#include "support/sentence_panel_probe.h"
#include "support/temp_home.h"
#include "support/visual_audit.h"
#include "support/theme_rows.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;

// Checks the cue edit page opened narrow, where the long middle cue of three lesson cues has to
// wrap. openAt builds a fresh page at a given width and 800 px high. It waits until the page is
// exposed, its waveform has loaded and it has settled. The width case runs five widths, with and
// without a split, and needs no sideways scroll range and every visible control inside the page.
// The other cases resize the page to move the nudges below the time and back, and audit the narrow
// page in both themes. init gives each case a temporary home; cleanup removes the page, then the
// theme, then the home.
class TestSubtitleEditNarrow : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempHome> m_home;
    std::unique_ptr<SubtitleEditDialog> m_page;

    // Returns null when the window is never exposed or the waveform is still loading after 20 s,
    // so callers QVERIFY the result. Assigning m_page destroys any page an earlier call left
    // behind.
    SubtitleEditDialog* openAt(int width)
    {
        m_page = std::make_unique<SubtitleEditDialog>(test::offlineCueEditArgs(
            test::makeLessonCue(0, u"前一句。"_s),
            test::makeLessonCue(1,
                                u"This is a rather long sentence of the lesson that has to wrap in a narrow window."_s),
            test::makeLessonCue(2, u"后一句。"_s)));
        m_page->resize(width, 800);
        m_page->show();
        if (!QTest::qWaitForWindowExposed(m_page.get()))
            return nullptr;
        if (!QTest::qWaitFor([this] { return !m_page->isLoadingWaveform(); }, 20'000))
            return nullptr;
        test::waitUntilSettled(m_page.get());
        return m_page.get();
    }

private slots:
    void init() { m_home = std::make_unique<test::TempHome>(); }

    void cleanup()
    {
        // The page goes first, while the temporary home it was opened in still exists. The theme
        // goes back to light so a dark audit row does not carry into the next case.
        m_page.reset();
        test::applyAppTheme(false);
        m_home.reset();
    }

    // Ten rows named like "480" and "480 split": each width once plain and once after a split.
    void controlsFitTheWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("split");
        for (bool split : {false, true}) {
            for (int w : {480, 499, 600, 659, 800})
                QTest::addRow("%d%s", w, split ? " split" : "") << w << split;
        }
    }

    void controlsFitTheWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, split);
        SubtitleEditDialog* page = openAt(width);
        QVERIFY(page);
        if (split) {
            // The split's middle row and its two text parts must fit as well.
            QTest::mouseClick(page->textEdit()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
            // The click at (4, 4) gives the editor focus. The cursor is then set to character
            // offset 10 before the split button is pressed.
            QTextCursor cursor = page->textEdit()->textCursor();
            cursor.setPosition(10);
            page->textEdit()->setTextCursor(cursor);
            page->splitButton()->click();
            QTRY_VERIFY(page->isSplitMode());
            test::waitUntilSettled(page);
        }
        QCOMPARE(page->width(), width);

        auto* scroll = page->findChild<QScrollArea*>(u"editBody"_s);
        QVERIFY(scroll);
        QVERIFY2(
            scroll->widget()->width() <= scroll->viewport()->width(),
            qPrintable(
                u"body %1 wider than its view %2"_s.arg(scroll->widget()->width()).arg(scroll->viewport()->width())));
        QCOMPARE(scroll->horizontalScrollBar()->maximum(), 0);

        int checked = 0;
        const QRect pageRect = page->rect();
        // Only buttons, labels, plain text editors and waveform panels are checked, and only those
        // visible within the page and in its own window. Popups and hidden parts are skipped.
        for (QWidget* w : page->findChildren<QWidget*>()) {
            const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w)
                || qobject_cast<QPlainTextEdit*>(w) || w->inherits("SubtitleWaveformPanel");
            if (!control || !w->isVisibleTo(page) || w->window() != page)
                continue;
            // QRect::right() is left + width - 1, so a control ending exactly on the page's last
            // pixel still passes.
            const QRect r(w->mapTo(page, QPoint(0, 0)), w->size());
            QVERIFY2(r.left() >= pageRect.left() && r.right() <= pageRect.right(),
                     qPrintable(u"%1 at x %2..%3 outside the page's 0..%4"_s.arg(test::describeWidget(w))
                                    .arg(r.left())
                                    .arg(r.right())
                                    .arg(pageRect.right())));
            ++checked;
        }
        // Needing more than 15 checked controls keeps the loop from passing when it finds nothing.
        QVERIFY(checked > 15);
    }

    // A window made narrow and wide again gets its one-line rows back.
    void resizing_movesTheNudgesBelowAndBack()
    {
        SubtitleEditDialog* page = openAt(480);
        QVERIFY(page);
        QLabel* time = page->timeLabel(0);
        auto* nudge = page->findChild<QPushButton*>(u"nudge0_50"_s);
        QVERIFY(nudge);
        // Tops are in page coordinates. A nudge whose top is at or below the time label's bottom
        // sits on a row of its own. Overlapping vertical ranges, as checked at 800 px, mean the
        // two share one row.
        const auto top = [page](QWidget* w) { return w->mapTo(page, QPoint(0, 0)).y(); };
        QTRY_VERIFY(top(nudge) >= top(time) + time->height());
        page->resize(800, 800);
        QTRY_VERIFY(top(nudge) < top(time) + time->height() && top(nudge) + nudge->height() > top(time));
        page->resize(480, 800);
        QTRY_VERIFY(top(nudge) >= top(time) + time->height());
    }

    void narrowPagePassesTheAudit_data() { test::addThemeRows(); }

    void narrowPagePassesTheAudit()
    {
        QFETCH(bool, dark);
        // The theme is applied before the page is built. The report is saved under the
        // cue_edit_narrow_ prefix only when it fails.
        test::applyAppTheme(dark);
        SubtitleEditDialog* page = openAt(480);
        QVERIFY(page);
        const test::VisualAuditReport report = test::auditWindow(page);
        report.saveIfFailed(u"cue_edit_narrow_"_s);
        QVERIFY2(report.passed(), qPrintable(report.describe()));
    }
};

QTEST_MAIN(TestSubtitleEditNarrow)
#include "tst_subtitle_edit_narrow.moc"
