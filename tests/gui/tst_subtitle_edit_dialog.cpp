// The cue edit page driven offscreen: text and split, time rows with nudges,
// drags and links, previews, the debounced waveform reload and the result.
// The waveform comes from the real service over a scripted ffmpeg that writes
// a prepared picture; one case renders a fixture clip with the real tool and
// keeps a screenshot (build/screenshots/cue_edit_page.png).

#include "shared/theme/app_theme.h"
#include "shared/navigation/navigator.h"
#include "features/subtitles/application/subtitle_waveform_service.h"
#include "features/subtitles/presentation/subtitle_edit_dialog.h"
#include "features/subtitles/presentation/subtitle_waveform_timeline.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "support/animations.h"
#include "support/event_loop.h"
#include "support/await_task.h"
#include "support/media_fixtures.h"
#include "support/menu_probe.h"
#include "support/temp_home.h"
#include "support/visual_audit.h"
#include "support/theme_rows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QGraphicsBlurEffect>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

// Marks "absent" in the tables. A neighbour start of kNone makes optionalCue return no cue. An
// expected split of kNone means the dialog has no split point. An expected neighbour time of kNone
// means that neighbour is missing. No row uses −1 ms as a real time.
constexpr qint64 kNone = -1;

// Turns whole milliseconds into the microsecond durations that cues and the dialog use. For
// example, ms(10'545) is 10'545'000 µs.
constexpr microseconds ms(qint64 milliseconds)
{
    return microseconds(milliseconds * 1000);
}
// Integer division drops the sub-millisecond rest instead of rounding, so 10'545'999 µs reads as
// 10'545. Every expected time in the tables is compared through this truncation.
qint64 toMs(microseconds t)
{
    return t.count() / 1000;
}

// Builds a cue with a fixed index of 7 and a fixed creation time. The split and save tests can
// then check that both halves keep the index, and that the first half keeps the original creation
// time (compared against a second makeCue call).
SubtitleCue makeCue(const QString& id, qint64 startMs, qint64 endMs, const QString& text = {})
{
    SubtitleCue cue;
    cue.id = id;
    cue.startTime = ms(startMs);
    cue.endTime = ms(endMs);
    cue.text = text;
    cue.index = 7;
    cue.createdAt = IsoDateTime::local(2024, 5, 6, 7, 8, 9);
    return cue;
}

// Turns a table row's neighbour columns into an optional neighbour. A start of kNone gives no cue
// at all, and the end is then ignored. Otherwise the cue's text is its id, so ("p", 9'000, 9'970)
// gives cue "p" with text "p".
std::optional<SubtitleCue> optionalCue(const QString& id, qint64 startMs, qint64 endMs)
{
    if (startMs == kNone)
        return std::nullopt;
    return makeCue(id, startMs, endMs, id);
}

// Writes a prepared 900x96 picture where ffmpeg would write its output, after
// an optional delay, or fails like a clip without audio.
class FakeFFmpeg : public FFmpegService {
public:
    // Stands in for the tool behind SubtitleWaveformService. Each call is logged first, then the
    // optional delay is awaited, then the call counts as answered and either fails or paints the
    // picture. Because logging comes before the delay, calls.size() counts runs started and
    // answered counts runs finished. That is how the close-while-loading test tells a run in
    // flight from one whose result came back.
    QCoro::Task<FFmpegResult> execute(QStringList arguments) override
    {
        calls.append(arguments);
        // Only a positive delay starts a sleep timer. With the default zero, the result is
        // produced straight after logging.
        if (delay > milliseconds(0)) {
            auto wait = QCoro::sleepFor(delay);
            co_await std::move(wait);
        }
        // Counted after the delay, so a test polling answered knows the result has been handed
        // back, not merely requested.
        ++answered;
        // Fails with exit code 1 and the message the class comment attributes to a clip without
        // audio. The waveform tests expect the dialog to fall back to its message and keep the
        // nudges working.
        if (fail)
            co_return FFmpegResult{1, {}, QStringLiteral("Stream specifier ':a:0' matches no streams.")};
        // The picture uses the service's own width and height constants. A transparent canvas with
        // one opaque blue band from row 30 to 65 is what the timeline loads before hasImage()
        // reports true.
        QImage image(SubtitleWaveformService::kImageWidth, SubtitleWaveformService::kImageHeight,
                     QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.fillRect(QRect(0, 30, image.width(), 36), QColor(0x4E, 0x7C, 0xFF));
        painter.end();
        // Assumes the service passes its output file as the last argument. The PNG is written
        // there, and the service picks up the waveform from that path.
        image.save(arguments.last(), "PNG");
        co_return FFmpegResult{0, {}, {}};
    }

    // Holds one argument list per call, in call order. Tests compare its size with the loads they
    // expect: 1 on opening, 2 after a reload, 0 without a media path.
    QList<QStringList> calls;
    int answered = 0;
    // When set before opening, every run fails.
    bool fail = false;
    // How long each run waits before answering. It holds the page in its loading state, or lets a
    // test close the page before the answer.
    milliseconds delay{0};
};

// One onPreviewRange call as the dialog made it, converted to whole milliseconds. exactBounds is
// passed through unchanged, so tests can check the dialog asks for the exact bounds.
struct PreviewCall {
    qint64 startMs;
    qint64 endMs;
    bool exactBounds;
};

} // namespace

// Each test function, and each data row, gets a fresh temporary home and fake tool from init(),
// opens pages through open() or builds its own, and cleanup() tears them down. The preview
// recorders are members written by callbacks that args() builds, so they live as long as this
// object.
class TestSubtitleEditDialog : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempHome> m_home;
    // Shared with every SubtitleWaveformService that args() builds. A test sets fail or delay
    // before opening and reads calls and answered afterwards.
    std::shared_ptr<FakeFFmpeg> m_ffmpeg;
    // Owns the page opened by open(). Reassigning it on a second open() destroys the earlier page.
    std::unique_ptr<SubtitleEditDialog> m_dialog;
    // Filled by the onPreviewRange callback and cleared in init(), so every row starts counting
    // from zero.
    QList<PreviewCall> m_previews;
    // Counts onStopPreview calls and is reset in init(). Tests compare it with the number of stops
    // the dialog should have made itself.
    int m_stops = 0;

    // A 60 s video with a fixed id. The path decides whether the waveform service runs: the "no
    // media" row passes an empty path and sees no tool call.
    Video video(const QString& path = QStringLiteral("/media/clip.mp4")) const
    {
        Video v;
        v.id = QStringLiteral("v1");
        v.filePath = path;
        v.duration = ms(60'000);
        return v;
    }

    // Gathers what a page needs: the cue and its optional neighbours, the video, preview callbacks
    // that only record, and a new waveform service over the shared fake. The callbacks capture
    // this, so a page built from these args must not outlive the test object.
    SubtitleEditPageArgs args(const SubtitleCue& cue, const std::optional<SubtitleCue>& previous = std::nullopt,
                              const std::optional<SubtitleCue>& next = std::nullopt)
    {
        SubtitleEditPageArgs a;
        a.cue = cue;
        a.previousCue = previous;
        a.nextCue = next;
        a.video = video();
        // Returns at once without playing anything. The dialog still counts the range as playing,
        // which lets tests read previewingSegment() straight after the click.
        a.onPreviewRange = [this](microseconds start, microseconds end, bool exactBounds) -> QCoro::Task<void> {
            m_previews.append({toMs(start), toMs(end), exactBounds});
            co_return;
        };
        // Only records the stop. Nothing is actually playing.
        a.onStopPreview = [this]() -> QCoro::Task<void> {
            ++m_stops;
            co_return;
        };
        // A new service per page, but always over m_ffmpeg, so calls accumulate across the pages
        // of one row.
        a.waveformService = std::make_shared<SubtitleWaveformService>(m_ffmpeg);
        return a;
    }

    // Shows the page and, unless told not to, polls until the waveform is no longer loading, up to
    // QTest::qWaitFor's default 5 s. A timeout only warns, so the test carries on and fails on its
    // own checks. Passing false lets a test see the loading state, or close the page before the
    // result arrives. The snack bar overlay's time scale is set to 0 for every page opened here.
    SubtitleEditDialog* open(SubtitleEditPageArgs a, bool waitForWaveform = true)
    {
        m_dialog = std::make_unique<SubtitleEditDialog>(std::move(a));
        m_dialog->snackBarOverlay()->setTimeScale(0);
        m_dialog->show();
        if (waitForWaveform && !QTest::qWaitFor([this] { return !m_dialog->isLoadingWaveform(); }))
            qWarning("the waveform did not load in time");
        return m_dialog.get();
    }

    // Opens with the default video and waits for the waveform. Most tests start here.
    SubtitleEditDialog* openCue(const SubtitleCue& cue, const std::optional<SubtitleCue>& previous = std::nullopt,
                                const std::optional<SubtitleCue>& next = std::nullopt)
    {
        return open(args(cue, previous, next));
    }

    // A click into the field, then the caret (or selection) where wanted.
    static void placeCursor(SubtitleEditDialog* dialog, int position, int anchor = -1)
    {
        // The click at the field's top-left comes first; then the caret is set explicitly, so the
        // final position does not depend on where the click landed. With an anchor, the cursor
        // starts there and moves to position while keeping it, so (8, 2) selects offsets 2 to 8.
        // The "no cursor" and "before the first character" rows both leave the caret at offset 0
        // and differ only in whether this helper ran, yet they get different messages.
        QTest::mouseClick(dialog->textEdit()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
        QTextCursor cursor = dialog->textEdit()->textCursor();
        cursor.setPosition(anchor < 0 ? position : anchor);
        if (anchor >= 0)
            cursor.setPosition(position, QTextCursor::KeepAnchor);
        dialog->textEdit()->setTextCursor(cursor);
    }

    // "Hello world", split after "Hello " when asked.
    SubtitleEditDialog* openHelloWorld(qint64 start = 10'000, qint64 end = 11'000, bool split = true)
    {
        // Offset 6 lies just after "Hello " in the 11-unit text. With the default 10–11 s cue, the
        // split point is 10'000 + round(1'000 × 6 / 11) = 10'545 ms. clamps and validation pass
        // split = false to get the same cue without split mode.
        SubtitleEditDialog* dialog = openCue(
            makeCue(QStringLiteral("cue_5"), start, end, QStringLiteral("Hello world")));
        if (split) {
            placeCursor(dialog, 6);
            dialog->enterSplitMode();
        }
        return dialog;
    }

    // The page's "放弃修改？" question while it shows.
    static CompactAlertDialog* findQuestion()
    {
        // Searches every top-level widget; only a visible one named discardEditsQuestion counts.
        // The same call therefore serves QTRY both in waiting for the question to appear and,
        // after an answer, for it to go.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<CompactAlertDialog*>(w);
            if (d && d->objectName() == u"discardEditsQuestion"_s && d->isVisible())
                return d;
        }
        return nullptr;
    }

    // Maps an action name from a data table to a dialog call. Nudges take a signed step in
    // milliseconds (a delta). Drags take an absolute time, converted to microseconds. "none"
    // changes nothing, and any other name fails the test.
    void apply(SubtitleEditDialog* dialog, const QString& action, qint64 value)
    {
        if (action == QLatin1String("nudgeStart"))
            dialog->nudgeStart(int(value));
        else if (action == QLatin1String("nudgeEnd"))
            dialog->nudgeEnd(int(value));
        else if (action == QLatin1String("nudgeMiddle"))
            dialog->nudgeMiddle(int(value));
        else if (action == QLatin1String("dragStart"))
            dialog->applyDraggedStart(ms(value));
        else if (action == QLatin1String("dragEnd"))
            dialog->applyDraggedEnd(ms(value));
        else if (action == QLatin1String("dragMiddle"))
            dialog->applyDraggedMiddle(ms(value));
        else if (action != QLatin1String("none"))
            QFAIL(qPrintable(QStringLiteral("unknown action ") + action));
    }

private slots:
    // Qt runs this before every test function and every data row. Each row starts with a new
    // temporary home, a fake tool with no calls, no recorded previews and no stops.
    void init()
    {
        m_home = std::make_unique<test::TempHome>();
        m_ffmpeg = std::make_shared<FakeFFmpeg>();
        m_previews.clear();
        m_stops = 0;
    }

    // The page goes first, then the fake tool and the temporary home. m_dialog may already be
    // empty when a test built its page another way.
    void cleanup()
    {
        m_dialog.reset();
        m_ffmpeg.reset();
        m_home.reset();
    }

    // ---- formatting and opening ----------------------------------------------

    void formatDuration_data()
    {
        // The second row is 723'045'999 µs. Its extra 999 µs are dropped, not rounded, giving
        // 12:03.045. The third row is 4'323'045 ms, over an hour, which adds the hours field in
        // front.
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("00:00.000");
        QTest::newRow("below an hour") << (12 * 60'000 + 3'045) * qint64(1000) + 999 << QStringLiteral("12:03.045");
        QTest::newRow("an hour and more")
            << (3'600'000 + 12 * 60'000 + 3'045) * qint64(1000) << QStringLiteral("01:12:03.045");
    }

    // QTEST compares the formatted text with the current row's "text" column.
    void formatDuration()
    {
        QFETCH(qint64, micros);
        QTEST(SubtitleEditDialog::formatDuration(microseconds(micros)), "text");
    }

    // A 10–11 s cue without neighbours gets the window 8.8–12.2 s, which is 1.2 s on either side.
    // The first load is generation 1 and takes exactly one tool run. Time labels 0 and 2 show
    // start and end; label 1 is used for the split point in split mode.
    void opening_showsWaveformOfTheWindow()
    {
        SubtitleEditDialog* dialog = openCue(makeCue(QStringLiteral("cue_1"), 10'000, 11'000, QStringLiteral("Hi")));
        QVERIFY(dialog->waveformData().has_value());
        QCOMPARE(toMs(dialog->waveformData()->windowStart), 8'800);
        QCOMPARE(toMs(dialog->waveformData()->windowEnd), 12'200);
        QCOMPARE(dialog->waveformGeneration(), 1);
        QCOMPARE(m_ffmpeg->calls.size(), 1);
        auto* stack = dialog->findChild<QStackedWidget*>();
        QCOMPARE(stack->currentWidget(), dialog->timeline());
        QVERIFY(dialog->timeline()->hasImage());
        QCOMPARE(dialog->timeline()->cue(), dialog->currentCue());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("编辑字幕"));
        QCOMPARE(dialog->timeLabel(0)->text(), QStringLiteral("00:10.000"));
        QCOMPARE(dialog->timeLabel(2)->text(), QStringLiteral("00:11.000"));
        QCOMPARE(dialog->textEdit()->toPlainText(), QStringLiteral("Hi"));
        QVERIFY(dialog->saveButton()->isEnabled());
        QVERIFY(!dialog->validationLabel()->isVisibleTo(dialog));
    }

    // The 200 ms delay keeps the run open, and open() is told not to wait. So right after show()
    // the stack shows the loading page with its label. Once the result arrives, the stack switches
    // to the timeline.
    void opening_showsLoadingWhileTheWaveformIsMade()
    {
        m_ffmpeg->delay = milliseconds(200);
        SubtitleEditDialog* dialog = open(args(makeCue(QStringLiteral("c"), 10'000, 11'000)), false);
        QVERIFY(dialog->isLoadingWaveform());
        auto* stack = dialog->findChild<QStackedWidget*>();
        QVERIFY(stack->currentWidget()->findChild<QLabel*>()->text() == QStringLiteral("正在生成波形时间轴..."));
        QTRY_VERIFY(!dialog->isLoadingWaveform());
        QCOMPARE(stack->currentWidget(), dialog->timeline());
    }

    // Two ways to end up without a waveform: a tool run that fails (one call logged), and an empty
    // media path, for which no run starts at all. Both must end in the same message.
    void waveformUnavailable_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("fail");
        QTest::addColumn<int>("runs");
        QTest::newRow("ffmpeg fails") << QStringLiteral("/media/silent.mp4") << true << 1;
        QTest::newRow("no media") << QString() << false << 0;
    }

    // Whichever way the waveform is missing, the stack shows the message label instead of the
    // timeline.
    void waveformUnavailable()
    {
        QFETCH(QString, path);
        QFETCH(bool, fail);
        m_ffmpeg->fail = fail;
        SubtitleEditPageArgs a = args(makeCue(QStringLiteral("c"), 10'000, 11'000));
        a.video = video(path);
        SubtitleEditDialog* dialog = open(std::move(a));
        QTEST(int(m_ffmpeg->calls.size()), "runs");
        QVERIFY(!dialog->waveformData());
        const QString message = QStringLiteral("波形暂不可用，仍可使用步进按钮调整时间");
        QCOMPARE(dialog->waveformMessage(), std::optional<QString>(message));
        QCOMPARE(dialog->waveformMessageLabel()->text(), message);
        QCOMPARE(dialog->findChild<QStackedWidget*>()->currentWidget(), dialog->waveformMessageLabel());

        // The nudges keep working, and no reload is asked for.
        dialog->nudgeEnd(250);
        // The end moves from 11'000 by 250 to 11'250 ms, even without a waveform.
        QCOMPARE(toMs(dialog->currentCue().endTime), 11'250);
        QVERIFY(!dialog->isWaveformRefreshPending());
    }

    // ---- splitting ---------------------------------------------------------------

    void split_helloWorldAtOffsetSix()
    {
        SubtitleEditDialog* dialog = openHelloWorld();
        QVERIFY(dialog->isSplitMode());
        QCOMPARE(toMs(*dialog->splitPoint()), 10'545); // round(1000 x 6 / 11)
        QCOMPARE(dialog->firstPartEdit()->toPlainText(), QStringLiteral("Hello "));
        QCOMPARE(dialog->secondPartEdit()->toPlainText(), QStringLiteral("world"));
        QVERIFY(!dialog->textEdit()->isVisibleTo(dialog));
        QVERIFY(dialog->timeLabel(1)->isVisibleTo(dialog));
        QCOMPARE(dialog->timeLabel(1)->text(), QStringLiteral("00:10.545"));
        QVERIFY(dialog->timeline()->showsMiddleHandle());
        QVERIFY(!dialog->validationError());

        // Saving a split cue gives two cues. The first keeps the original id, index and creation
        // time and ends at the split point. The second starts there and ends at the old end. The
        // first part "Hello " is trimmed to "Hello".
        dialog->handleSave();
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        const auto& result = dialog->editResult();
        QVERIFY(result.has_value());
        QCOMPARE(result->editedCueId, QStringLiteral("cue_5"));
        QCOMPARE(result->cues.size(), 2);
        const SubtitleCue& first = result->cues[0];
        const SubtitleCue& second = result->cues[1];
        QCOMPARE(first.id, QStringLiteral("cue_5"));
        QCOMPARE(first.text, QStringLiteral("Hello"));
        QCOMPARE(toMs(first.startTime), 10'000);
        QCOMPARE(toMs(first.endTime), 10'545);
        QCOMPARE(first.index, 7);
        QCOMPARE(first.createdAt, makeCue({}, 0, 0).createdAt);
        QVERIFY(first.updatedAt.has_value());
        // The new cue's id is "split_" followed by the save instant in microseconds since the
        // epoch. That same instant is both halves' updatedAt and the new cue's createdAt.
        QVERIFY(second.id.startsWith(QStringLiteral("split_")));
        QCOMPARE(second.id, QStringLiteral("split_%1").arg(first.updatedAt->microsecondsSinceEpoch()));
        QCOMPARE(second.text, QStringLiteral("world"));
        QCOMPARE(toMs(second.startTime), 10'545);
        QCOMPARE(toMs(second.endTime), 11'000);
        QCOMPARE(second.index, 7);
        QVERIFY(!second.isMerged);
        QCOMPARE(second.createdAt, first.updatedAt);
        QCOMPARE(second.updatedAt, first.updatedAt);
    }

    void splitRefused_data()
    {
        QTest::addColumn<qint64>("endMs");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("position"); // -1: no cursor placed
        QTest::addColumn<int>("anchor");   // -1: collapsed
        QTest::addColumn<QString>("message");

        const QString hello = QStringLiteral("Hello world");
        QTest::newRow("90 ms cue") << qint64(10'090) << hello << 6 << -1
                                   << QStringLiteral("当前字幕时长不足 100ms，无法分句");
        QTest::newRow("no cursor") << qint64(11'000) << hello << -1 << -1
                                   << QStringLiteral("请先把光标放到要分句的位置");
        QTest::newRow("selection") << qint64(11'000) << hello << 8 << 2
                                   << QStringLiteral("分句仅支持折叠光标，不支持选区");
        QTest::newRow("before the first character")
            << qint64(11'000) << hello << 0 << -1 << QStringLiteral("光标位于句首或句尾，无法分句");
        QTest::newRow("after the last character")
            << qint64(11'000) << hello << 11 << -1 << QStringLiteral("光标位于句首或句尾，无法分句");
        QTest::newRow("blank second part")
            << qint64(11'000) << QStringLiteral("Hello  ") << 6 << -1 << QStringLiteral("分句后的两句内容都不能为空");
        QTest::newRow("blank first part (BOM)") << qint64(11'000) << QStringLiteral(" \uFEFFHello") << 2 << -1
                                                << QStringLiteral("分句后的两句内容都不能为空");
    }

    // Exactly one snack bar is shown, with the row's message as its first argument. The page stays
    // as it was: no split mode, no split point, no part editors, and the text untouched.
    void splitRefused()
    {
        QFETCH(qint64, endMs);
        QFETCH(QString, text);
        QFETCH(int, position);
        QFETCH(int, anchor);
        SubtitleEditDialog* dialog = openCue(makeCue(QStringLiteral("c"), 10'000, endMs, text));
        if (position >= 0)
            placeCursor(dialog, position, anchor);
        QSignalSpy shown(dialog->snackBarOverlay(), &SnackBarOverlay::snackBarShown);
        dialog->enterSplitMode();
        QCOMPARE(shown.size(), 1);
        QTEST(shown.first().first().toString(), "message");
        QVERIFY(!dialog->isSplitMode());
        QVERIFY(!dialog->splitPoint());
        QVERIFY(!dialog->firstPartEdit());
        QCOMPARE(dialog->textEdit()->toPlainText(), text);
    }

    void split_keepsLineBreaksAndNoBreakSpaces()
    {
        const QString text = QStringLiteral("Hello\u00A0you\nthere");
        SubtitleEditDialog* dialog = openCue(makeCue(QStringLiteral("c"), 0, 1'500, text));
        placeCursor(dialog, 10); // after the line break
        dialog->enterSplitMode();
        QVERIFY(dialog->isSplitMode());
        QCOMPARE(toMs(*dialog->splitPoint()), 1'000); // round(1500 x 10 / 15)
        dialog->handleSave();
        QCOMPARE(dialog->editResult()->cues[0].text, QStringLiteral("Hello\u00A0you"));
        QCOMPARE(dialog->editResult()->cues[1].text, QStringLiteral("there"));
    }

    // Offsets are counted in UTF-16 units, so the proportion is 2 of 4 rather than 1 of 3
    // characters: 1'000 × 2 / 4 = 500 ms.
    void split_usesUtf16Offsets()
    {
        // "😀" is two UTF-16 units: the cursor after it is at offset 2 of 4.
        SubtitleEditDialog* dialog = openCue(makeCue(QStringLiteral("c"), 0, 1'000, QStringLiteral("😀ab")));
        placeCursor(dialog, 2);
        dialog->enterSplitMode();
        QVERIFY(dialog->isSplitMode());
        QCOMPARE(toMs(*dialog->splitPoint()), 500);
        QCOMPARE(dialog->secondPartEdit()->toPlainText(), QStringLiteral("ab"));
    }

    // ---- clamps of nudges and drags --------------------------------------------------

    void clamps_data()
    {
        // Each row opens the "Hello world" cue, optionally split, applies one action, and states
        // the start, end and split point that must follow. In these rows, start and end stay at
        // least 1 ms apart and inside the waveform window. In split mode, each outer edge also
        // stays 50 ms from the split point.
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("end");
        QTest::addColumn<bool>("split"); // "Hello world" split after "Hello " (10.545 s for 10-11 s)
        QTest::addColumn<QString>("action");
        QTest::addColumn<qint64>("value");
        QTest::addColumn<qint64>("expectedStart");
        QTest::addColumn<qint64>("expectedEnd");
        QTest::addColumn<qint64>("expectedSplit");

        // Without neighbours the waveform window is start - 1.2 s .. end + 1.2 s.
        QTest::newRow("nudge start") << qint64(10'000) << qint64(11'000) << false << "nudgeStart" << qint64(-250)
                                     << qint64(9'750) << qint64(11'000) << kNone;
        // 100 − 250 would be −150 ms, so the start stops at 0.
        QTest::newRow("nudge start below zero") << qint64(100) << qint64(1'000) << false << "nudgeStart" << qint64(-250)
                                                << qint64(0) << qint64(1'000) << kNone;
        // 10'000 + 50 = 10'050 would pass the end at 10'040, so the start stops 1 ms short of it,
        // at 10'039.
        QTest::newRow("nudge start past the end") << qint64(10'000) << qint64(10'040) << false << "nudgeStart"
                                                  << qint64(50) << qint64(10'039) << qint64(10'040) << kNone;
        // 10'040 − 50 = 9'990 would fall before the start, so the end stops at start + 1 = 10'001.
        QTest::newRow("nudge end before the start") << qint64(10'000) << qint64(10'040) << false << "nudgeEnd"
                                                    << qint64(-50) << qint64(10'000) << qint64(10'001) << kNone;
        QTest::newRow("nudge end") << qint64(10'000) << qint64(11'000) << false << "nudgeEnd" << qint64(50)
                                   << qint64(10'000) << qint64(11'050) << kNone;
        // A drag to 5'000 ms lands before the window's 8'800 and is held at the window's start.
        QTest::newRow("drag start before the window") << qint64(10'000) << qint64(11'000) << false << "dragStart"
                                                      << qint64(5'000) << qint64(8'800) << qint64(11'000) << kNone;
        // A drag to 12'000 passes the 11'000 end and is held 1 ms below it.
        QTest::newRow("drag start past the end") << qint64(10'000) << qint64(11'000) << false << "dragStart"
                                                 << qint64(12'000) << qint64(10'999) << qint64(11'000) << kNone;
        // A drag to 20'000 is held at the window's end, 11'000 + 1'200 = 12'200.
        QTest::newRow("drag end after the window") << qint64(10'000) << qint64(11'000) << false << "dragEnd"
                                                   << qint64(20'000) << qint64(10'000) << qint64(12'200) << kNone;
        // Dragging the end to 9'000 stops it at start + 1 = 10'001.
        QTest::newRow("drag end before the start") << qint64(10'000) << qint64(11'000) << false << "dragEnd"
                                                   << qint64(9'000) << qint64(10'000) << qint64(10'001) << kNone;
        // 500 − 1'200 would put the window start at −700 ms. It is floored at 0, so a drag to −300
        // gives 0.
        QTest::newRow("window floored at zero") << qint64(500) << qint64(2'000) << false << "dragStart" << qint64(-300)
                                                << qint64(0) << qint64(2'000) << kNone;
        // Without split mode the middle step is ignored and nothing moves.
        QTest::newRow("nudge middle ignored outside split")
            << qint64(10'000) << qint64(11'000) << false << "nudgeMiddle" << qint64(50) << qint64(10'000)
            << qint64(11'000) << kNone;

        // Opening in split mode only sets the point, at the 10'545 ms computed in openHelloWorld.
        QTest::newRow("split: opened") << qint64(10'000) << qint64(11'000) << true << "none" << qint64(0)
                                       << qint64(10'000) << qint64(11'000) << qint64(10'545);
        // The start is dragged to 10'600 but stops at 10'545 − 50 = 10'495.
        QTest::newRow("split: start stops 50 ms before the split point")
            << qint64(10'000) << qint64(11'000) << true << "dragStart" << qint64(10'600) << qint64(10'495)
            << qint64(11'000) << qint64(10'545);
        // 11'000 − 500 = 10'500 is too close to the point, so the end stops at 10'545 + 50 =
        // 10'595.
        QTest::newRow("split: end stops 50 ms after the split point")
            << qint64(10'000) << qint64(11'000) << true << "nudgeEnd" << qint64(-500) << qint64(10'000)
            << qint64(10'595) << qint64(10'545);
        // 10'545 + 500 = 11'045 would pass the end, so the point stops at 11'000 − 50 = 10'950.
        QTest::newRow("split: middle stops 50 ms before the end")
            << qint64(10'000) << qint64(11'000) << true << "nudgeMiddle" << qint64(500) << qint64(10'000)
            << qint64(11'000) << qint64(10'950);
        // 10'545 − 500 = 10'045 is too near the start, so the point stops at 10'000 + 50 = 10'050.
        QTest::newRow("split: middle stops 50 ms after the start")
            << qint64(10'000) << qint64(11'000) << true << "nudgeMiddle" << qint64(-500) << qint64(10'000)
            << qint64(11'000) << qint64(10'050);
        // A drag to 2'000 ms is below every bound, so the point stops at the lowest allowed value,
        // start + 50 = 10'050.
        QTest::newRow("split: middle dragged out of the window")
            << qint64(10'000) << qint64(11'000) << true << "dragMiddle" << qint64(2'000) << qint64(10'000)
            << qint64(11'000) << qint64(10'050);
        // 10'700 lies within 10'050..10'950 and is taken as it is.
        QTest::newRow("split: middle dragged") << qint64(10'000) << qint64(11'000) << true << "dragMiddle"
                                               << qint64(10'700) << qint64(10'000) << qint64(11'000) << qint64(10'700);
        // The start moves to 10'250, still 295 ms below the point, which stays at 10'545.
        QTest::newRow("split: point follows a later start")
            << qint64(10'000) << qint64(11'000) << true << "nudgeStart" << qint64(250) << qint64(10'250)
            << qint64(11'000) << qint64(10'545);
    }

    // After every action, the start and end labels show the current times through formatDuration.
    // No validation error appears, since the clamps keep the cue valid.
    void clamps()
    {
        QFETCH(qint64, start);
        QFETCH(qint64, end);
        QFETCH(bool, split);
        QFETCH(QString, action);
        QFETCH(qint64, value);
        SubtitleEditDialog* dialog = openHelloWorld(start, end, split);
        QCOMPARE(dialog->isSplitMode(), split);
        apply(dialog, action, value);
        QTEST(toMs(dialog->currentCue().startTime), "expectedStart");
        QTEST(toMs(dialog->currentCue().endTime), "expectedEnd");
        QTEST(dialog->splitPoint() ? toMs(*dialog->splitPoint()) : kNone, "expectedSplit");
        QVERIFY(!dialog->validationError());
        QCOMPARE(dialog->timeLabel(0)->text(), SubtitleEditDialog::formatDuration(dialog->currentCue().startTime));
        QCOMPARE(dialog->timeLabel(2)->text(), SubtitleEditDialog::formatDuration(dialog->currentCue().endTime));
    }

    void validation_data()
    {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("end");
        QTest::addColumn<bool>("split");
        QTest::addColumn<QString>("firstPart");  // typed over the first part in split mode
        QTest::addColumn<QString>("secondPart"); // typed over the second part
        QTest::addColumn<QString>("message");    // empty: valid

        QTest::newRow("valid") << qint64(10'000) << qint64(11'000) << false << QString() << QString() << QString();
        QTest::newRow("negative time") << qint64(-100) << qint64(1'000) << false << QString() << QString()
                                       << QStringLiteral("时间不能为负数");
        QTest::newRow("end not after start") << qint64(1'000) << qint64(1'000) << false << QString() << QString()
                                             << QStringLiteral("结束时间必须晚于开始时间");
        QTest::newRow("split valid") << qint64(10'000) << qint64(11'000) << true << QStringLiteral("Hi")
                                     << QStringLiteral("there") << QString();
        QTest::newRow("first part emptied") << qint64(10'000) << qint64(11'000) << true << QString()
                                            << QStringLiteral("world") << QStringLiteral("分句后的两句内容都不能为空");
        QTest::newRow("second part blank")
            << qint64(10'000) << qint64(11'000) << true << QStringLiteral("Hello") << QStringLiteral(" \u3000 ")
            << QStringLiteral("分句后的两句内容都不能为空");
    }

    // The error text, the save button's state and the label's visibility all follow one rule: the
    // button is enabled and the label hidden exactly when the message is empty. A save click then
    // either closes the page with a result or leaves it open with none.
    void validation()
    {
        QFETCH(qint64, start);
        QFETCH(qint64, end);
        QFETCH(bool, split);
        QFETCH(QString, firstPart);
        QFETCH(QString, secondPart);
        QFETCH(QString, message);
        SubtitleEditDialog* dialog = openHelloWorld(start, end, split);
        if (split) {
            dialog->firstPartEdit()->setPlainText(firstPart);
            dialog->secondPartEdit()->setPlainText(secondPart);
        }
        QCOMPARE(dialog->validationError().value_or(QString()), message);
        QCOMPARE(dialog->saveButton()->isEnabled(), message.isEmpty());
        QCOMPARE(dialog->validationLabel()->isVisibleTo(dialog), !message.isEmpty());
        QCOMPARE(dialog->validationLabel()->text(), message);

        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        QCOMPARE(dialog->editResult().has_value(), message.isEmpty());
        QCOMPARE(dialog->isVisible(), !message.isEmpty());
        if (split && !message.isEmpty()) {
            dialog->handleSave(); // Ctrl+S too stays on the page
            QVERIFY(!dialog->editResult());
            QVERIFY(dialog->isVisible());
        }
    }

    // ---- links -----------------------------------------------------------------

    void links_data()
    {
        // The neighbour columns give a previous and a next cue, kNone for none. An edge is linked
        // on opening when its gap to the neighbour is under 50 ms. A linked edge drags its
        // neighbour along, 1 ms apart, and stops where the neighbour would be left with less than
        // 1 ms. Detaching opens a 50 ms gap by moving the cue's own edge.
        QTest::addColumn<qint64>("previousStart");
        QTest::addColumn<qint64>("previousEnd");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("end");
        QTest::addColumn<qint64>("nextStart");
        QTest::addColumn<qint64>("nextEnd");
        QTest::addColumn<QString>("action");
        QTest::addColumn<qint64>("value");
        QTest::addColumn<qint64>("expectedStart");
        QTest::addColumn<qint64>("expectedEnd");
        QTest::addColumn<qint64>("expectedPreviousEnd");
        QTest::addColumn<qint64>("expectedNextStart");
        QTest::addColumn<bool>("startLinked");
        QTest::addColumn<bool>("endLinked");

        // The previous cue ends 30 ms before the start: linked on opening.
        QTest::newRow("linked start moves the previous end")
            << qint64(9'000) << qint64(9'970) << qint64(10'000) << qint64(11'000) << kNone << kNone << "nudgeStart"
            << qint64(-250) << qint64(9'750) << qint64(11'000) << qint64(9'749) << kNone << true << false;
        // 10'000 − 250 = 9'750 would leave the previous cue, which starts at 9'800, ending before
        // it starts. The start stops at 9'802, with the previous end at 9'801.
        QTest::newRow("linked start stops 2 ms into the previous cue")
            << qint64(9'800) << qint64(9'970) << qint64(10'000) << qint64(11'000) << kNone << kNone << "nudgeStart"
            << qint64(-250) << qint64(9'802) << qint64(11'000) << qint64(9'801) << kNone << true << false;
        // The previous end at 9'700 is 300 ms away, so nothing is linked. After the step the gap
        // is 9'750 − 9'700 = 50 ms, which is not under 50, so it stays unlinked.
        QTest::newRow("unlinked previous stays")
            << qint64(9'000) << qint64(9'700) << qint64(10'000) << qint64(11'000) << kNone << kNone << "nudgeStart"
            << qint64(-250) << qint64(9'750) << qint64(11'000) << qint64(9'700) << kNone << false << false;
        // A drag to 9'720 ms leaves 20 ms to the previous end, which links it, and the previous
        // end snaps to 9'719.
        QTest::newRow("an edge brought within 50 ms links")
            << qint64(9'000) << qint64(9'700) << qint64(10'000) << qint64(11'000) << kNone << kNone << "dragStart"
            << qint64(9'720) << qint64(9'720) << qint64(11'000) << qint64(9'719) << kNone << true << false;
        // The next start is 1 ms after the end, so they are linked. The end moves to 11'250 and
        // the next start follows to 11'251.
        QTest::newRow("linked end moves the next start")
            << kNone << kNone << qint64(10'000) << qint64(11'000) << qint64(11'001) << qint64(12'000) << "nudgeEnd"
            << qint64(250) << qint64(10'000) << qint64(11'250) << kNone << qint64(11'251) << false << true;
        // The next cue ends at 11'100, so the end stops at 11'098 and the next cue keeps
        // 11'099..11'100.
        QTest::newRow("linked end stops 2 ms before the next end")
            << kNone << kNone << qint64(10'000) << qint64(11'000) << qint64(11'001) << qint64(11'100) << "nudgeEnd"
            << qint64(250) << qint64(10'000) << qint64(11'098) << kNone << qint64(11'099) << false << true;
        // Detaching moves the start 50 ms later, to 10'050, and leaves the previous end at 9'970.
        QTest::newRow("detach start") << qint64(9'000) << qint64(9'970) << qint64(10'000) << qint64(11'000) << kNone
                                      << kNone << "detachStart" << qint64(0) << qint64(10'050) << qint64(11'000)
                                      << qint64(9'970) << kNone << false << false;
        // Detaching the end moves it 50 ms earlier, to 10'950. The next start stays at 11'001.
        QTest::newRow("detach end") << kNone << kNone << qint64(10'000) << qint64(11'000) << qint64(11'001)
                                    << qint64(12'000) << "detachEnd" << qint64(0) << qint64(10'000) << qint64(10'950)
                                    << kNone << qint64(11'001) << false << false;
    }

    void links()
    {
        QFETCH(qint64, previousStart);
        QFETCH(qint64, previousEnd);
        QFETCH(qint64, start);
        QFETCH(qint64, end);
        QFETCH(qint64, nextStart);
        QFETCH(qint64, nextEnd);
        QFETCH(QString, action);
        QFETCH(qint64, value);
        QFETCH(bool, startLinked);
        QFETCH(bool, endLinked);
        SubtitleEditDialog* dialog = openCue(makeCue(QStringLiteral("c"), start, end),
                                             optionalCue(QStringLiteral("p"), previousStart, previousEnd),
                                             optionalCue(QStringLiteral("n"), nextStart, nextEnd));
        // The expected link state on opening is worked out here from the gap rule: 10'000 − 9'970
        // = 30 links, while 10'000 − 9'700 = 300 does not.
        QCOMPARE(dialog->hasStartLink(), previousStart != kNone && start - previousEnd < 50);
        QCOMPARE(dialog->hasEndLink(), nextStart != kNone && nextStart - end < 50);

        QSignalSpy shown(dialog->snackBarOverlay(), &SnackBarOverlay::snackBarShown);
        if (action == QLatin1String("detachStart"))
            QTest::mouseClick(dialog->startLinkButton(), Qt::LeftButton);
        else if (action == QLatin1String("detachEnd"))
            QTest::mouseClick(dialog->endLinkButton(), Qt::LeftButton);
        else
            apply(dialog, action, value);
        // Neither moving a linked edge nor detaching one with room to spare raises a snack bar.
        // Only a refused detach does.
        QCOMPARE(shown.size(), 0);

        QTEST(toMs(dialog->currentCue().startTime), "expectedStart");
        QTEST(toMs(dialog->currentCue().endTime), "expectedEnd");
        QTEST(dialog->previousCue() ? toMs(dialog->previousCue()->endTime) : kNone, "expectedPreviousEnd");
        QTEST(dialog->nextCue() ? toMs(dialog->nextCue()->startTime) : kNone, "expectedNextStart");
        QCOMPARE(dialog->hasStartLink(), startLinked);
        QCOMPARE(dialog->hasEndLink(), endLinked);
        // A link button is enabled only while its edge is linked, and its tooltip follows the same
        // state.
        QCOMPARE(dialog->startLinkButton()->isEnabled(), startLinked);
        QCOMPARE(dialog->endLinkButton()->isEnabled(), endLinked);
        QCOMPARE(dialog->startLinkButton()->toolTip(),
                 startLinked ? QStringLiteral("已吸附上一句，点击断开") : QStringLiteral("未吸附上一句"));
        QCOMPARE(dialog->endLinkButton()->toolTip(),
                 endLinked ? QStringLiteral("已吸附下一句，点击断开") : QStringLiteral("未吸附下一句"));
        // The timeline shows the neighbours as they are now.
        QCOMPARE(dialog->timeline()->cue(), dialog->currentCue());
    }

    void detachedLink_relinksWithin50ms()
    {
        SubtitleEditDialog* dialog = openCue(makeCue(QStringLiteral("c"), 10'000, 11'000),
                                             makeCue(QStringLiteral("p"), 9'000, 9'970));
        // Detaching moves the start 50 ms later, to 10'050, so the gap to 9'970 becomes 80 ms.
        dialog->detachStartLink();
        QVERIFY(!dialog->hasStartLink());
        dialog->nudgeStart(-50); // 10.000: 30 ms from the previous end again
        QVERIFY(dialog->hasStartLink());
        // Relinking snaps the previous end to 1 ms before the start, 10'000 − 1.
        QCOMPARE(toMs(dialog->previousCue()->endTime), 9'999);
    }

    void detachRefused_data()
    {
        QTest::addColumn<bool>("atStart");
        QTest::addColumn<QString>("message");
        QTest::newRow("start") << true << QStringLiteral("当前句子时长不足，无法断开开始吸附");
        QTest::newRow("end") << false << QStringLiteral("当前句子时长不足，无法断开结束吸附");
    }

    void detachRefused()
    {
        // A 40 ms cue 1 ms from its neighbour cannot open a 50 ms gap.
        QFETCH(bool, atStart);
        const SubtitleCue cue = makeCue(QStringLiteral("c"), 10'000, 10'040);
        SubtitleEditDialog* dialog = atStart ? openCue(cue, makeCue(QStringLiteral("p"), 9'000, 9'999))
                                             : openCue(cue, std::nullopt, makeCue(QStringLiteral("n"), 10'041, 11'000));
        QSignalSpy shown(dialog->snackBarOverlay(), &SnackBarOverlay::snackBarShown);
        // Detaching would move the start to 10'050 or the end to 9'990, past the other edge of the
        // 40 ms cue. It is refused with one snack bar, and the cue and its link stay exactly as
        // they were opened.
        atStart ? dialog->detachStartLink() : dialog->detachEndLink();
        QCOMPARE(shown.size(), 1);
        QTEST(shown.first().first().toString(), "message");
        QCOMPARE(dialog->currentCue(), cue);
        QVERIFY(atStart ? dialog->hasStartLink() : dialog->hasEndLink());
    }

    void nudgeButtons_areWired()
    {
        SubtitleEditDialog* dialog = openCue(makeCue(QStringLiteral("c"), 10'000, 11'000));
        // The buttons are found by object name: "nudge", the time label's index, "_", then the
        // step. nudge0_-250 moves the start to 9'750 and nudge2_50 moves the end to 11'050. The
        // middle row's buttons exist but stay hidden outside split mode, and without a previous
        // cue the start link button is disabled.
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("nudge0_-250")), Qt::LeftButton);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("nudge2_50")), Qt::LeftButton);
        QCOMPARE(toMs(dialog->currentCue().startTime), 9'750);
        QCOMPARE(toMs(dialog->currentCue().endTime), 11'050);
        QCOMPARE(dialog->timeLabel(0)->text(), QStringLiteral("00:09.750"));
        QVERIFY(!dialog->findChild<QPushButton*>(QStringLiteral("nudge1_50"))->isVisibleTo(dialog));
        QVERIFY(!dialog->startLinkButton()->isEnabled());
        QCOMPARE(dialog->startLinkButton()->toolTip(), QStringLiteral("未吸附上一句"));
    }

    void timelineDrag_movesTheEnd()
    {
        // The window is 8.8..12.2 s; 30 px to the right from the handle.
        SubtitleEditDialog* dialog = openCue(makeCue(QStringLiteral("c"), 10'000, 11'000));
        // The page is widened and its layout processed, so the timeline is more than 300 px wide
        // before the handle's position is read.
        dialog->resize(1100, 700);
        QApplication::processEvents();
        SubtitleWaveformTimeline* timeline = dialog->timeline();
        const double width = timeline->width();
        QVERIFY(width > 300);
        const double x = timeline->handlePosition(SubtitleWaveformTimeline::Handle::End);
        const QPoint from(qRound(x), timeline->height() / 2);
        QTest::mousePress(timeline, Qt::LeftButton, Qt::NoModifier, from);
        // The move event is built by hand so that its buttons carry the held left button, as in a
        // real drag. The timeline sees a press at the handle, a move 30 px to the right, and a
        // release there.
        QMouseEvent move(QEvent::MouseMove, QPointF(from) + QPointF(30, 0),
                         timeline->mapToGlobal(QPointF(from) + QPointF(30, 0)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(timeline, &move);
        QTest::mouseRelease(timeline, Qt::LeftButton, Qt::NoModifier, from + QPoint(30, 0));
        // The 3'400 ms window maps linearly onto the width. For a 1'000 px timeline with the
        // handle at 647 px, the end would become 8'800 + round(3'400 × 677 / 1'000) = 8'800 +
        // 2'302 = 11'102 ms.
        const qint64 expected = 8'800 + qRound64(3400.0 * (x + 30) / width);
        QCOMPARE(toMs(dialog->currentCue().endTime), expected);
    }

    // ---- previews ----------------------------------------------------------------

    void preview_playsExactBoundsAndStopsOnSecondPress()
    {
        SubtitleEditDialog* dialog = openCue(makeCue(QStringLiteral("c"), 10'000, 11'000));
        QCOMPARE(dialog->previewButton()->text(), QStringLiteral("试听"));
        // The whole cue plays with exact bounds, and previewingSegment() reports −1 for it; split
        // parts report 0 or 1. The button's text changes while it plays.
        QTest::mouseClick(dialog->previewButton(), Qt::LeftButton);
        QTRY_COMPARE(m_previews.size(), 1);
        QCOMPARE(m_previews[0].startMs, 10'000);
        QCOMPARE(m_previews[0].endMs, 11'000);
        QVERIFY(m_previews[0].exactBounds);
        QCOMPARE(dialog->previewingSegment(), std::optional<int>(-1));
        QCOMPARE(dialog->previewButton()->text(), QStringLiteral("暂停试听"));

        // A second press ends the preview through onStopPreview instead of asking for a new range.
        QTest::mouseClick(dialog->previewButton(), Qt::LeftButton);
        QTRY_COMPARE(m_stops, 1);
        QCOMPARE(m_previews.size(), 1);
        QVERIFY(!dialog->previewingSegment());
        QCOMPARE(dialog->previewButton()->text(), QStringLiteral("试听"));
    }

    void preview_resetsAfterItsLengthPlus120ms()
    {
        // A 200 ms cue resets its preview state by itself after 200 + 120 = 320 ms. The elapsed
        // time is checked against that, and no stop callback is involved.
        SubtitleEditDialog* dialog = openCue(makeCue(QStringLiteral("c"), 10'000, 10'200));
        QElapsedTimer clock;
        clock.start();
        test::awaitTask(dialog->handlePreview());
        QCOMPARE(dialog->previewingSegment(), std::optional<int>(-1));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->previewingSegment(), 10000);
        // On failure the message carries the measured milliseconds.
        QVERIFY2(clock.elapsed() >= 320, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(dialog->previewButton()->text(), QStringLiteral("试听"));
        QCOMPARE(m_stops, 0);
    }

    void preview_invalidRangeShowsTheErrorAndPlaysNothing()
    {
        // A start equal to the end fails validation, so the preview is refused before any range is
        // asked for, and the error shows instead.
        SubtitleEditDialog* dialog = openCue(makeCue(QStringLiteral("c"), 10'000, 10'000));
        test::awaitTask(dialog->handlePreview());
        QVERIFY(m_previews.isEmpty());
        QCOMPARE(dialog->validationError(), std::optional<QString>(QStringLiteral("结束时间必须晚于开始时间")));
        QVERIFY(!dialog->previewingSegment());
    }

    void preview_splitParts()
    {
        SubtitleEditDialog* dialog = openHelloWorld();
        // Part 1 is the second half, 10'545..11'000 ms. Only its button shows the playing text.
        QTest::mouseClick(dialog->partPreviewButton(1), Qt::LeftButton);
        QTRY_COMPARE(m_previews.size(), 1);
        QCOMPARE(m_previews[0].startMs, 10'545);
        QCOMPARE(m_previews[0].endMs, 11'000);
        QVERIFY(m_previews[0].exactBounds);
        QCOMPARE(dialog->previewingSegment(), std::optional<int>(1));
        QCOMPARE(dialog->partPreviewButton(1)->text(), QStringLiteral("暂停试听"));
        QCOMPARE(dialog->partPreviewButton(0)->text(), QStringLiteral("试听"));

        // The other part plays at once (no stop in between).
        test::awaitTask(dialog->handlePreviewSegment(0));
        // Part 0 is the first half, 10'000..10'545 ms, played right away after part 1.
        QCOMPARE(m_previews.size(), 2);
        QCOMPARE(m_previews[1].startMs, 10'000);
        QCOMPARE(m_previews[1].endMs, 10'545);
        QCOMPARE(dialog->previewingSegment(), std::optional<int>(0));
        QCOMPARE(m_stops, 0);
        // Pressing the part that is playing stops it: one stop, and no segment left.
        test::awaitTask(dialog->handlePreviewSegment(0));
        QCOMPARE(m_stops, 1);
        QVERIFY(!dialog->previewingSegment());
    }

    void closingWhilePreviewing_stopsThePreview()
    {
        SubtitleEditDialog* dialog = openCue(makeCue(QStringLiteral("c"), 10'000, 11'000));
        test::awaitTask(dialog->handlePreview());
        // Rejecting the page while a preview plays stops it exactly once, and leaves no result.
        dialog->reject();
        QCOMPARE(m_stops, 1);
        QVERIFY(!dialog->editResult());
    }

    // ---- waveform reload ---------------------------------------------------------

    void waveformReload_isDebounced()
    {
        // Each tool run waits 30 ms before answering.
        m_ffmpeg->delay = milliseconds(30);
        SubtitleEditDialog* dialog = openCue(makeCue(QStringLiteral("c"), 10'000, 11'000));
        QCOMPARE(dialog->waveformGeneration(), 1);

        // Inside the shown window (8.8..12.2 s): nothing to reload.
        dialog->nudgeStart(250);
        // The start goes to 10'250 and back to 10'000, both within the 8'800..12'200 window.
        dialog->nudgeStart(-250);
        QVERIFY(!dialog->isWaveformRefreshPending());

        // Four quick steps past the window's end: one reload 120 ms after the last.
        for (int i = 0; i < 4; ++i) {
            dialog->nudgeEnd(250);
            QVERIFY(test::drainEventLoop(1)); // the step is handled before the next one
        }
        // After four steps the end is 11'000 + 4 × 250 = 12'000 ms. A reload is pending but has
        // not run yet, so the generation is still 1.
        QVERIFY(dialog->isWaveformRefreshPending());
        QCOMPARE(dialog->waveformGeneration(), 1);
        QTRY_COMPARE(dialog->waveformGeneration(), 2);
        // The old picture stays while the new one is made.
        QVERIFY(!dialog->isLoadingWaveform());
        QCOMPARE(dialog->findChild<QStackedWidget*>()->currentWidget(), dialog->timeline());
        // The new window ends 1.2 s after the new end: 12'000 + 1'200 = 13'200.
        QTRY_COMPARE(toMs(dialog->waveformData()->windowEnd), 12'000 + 1'200);
        QVERIFY(!dialog->isWaveformRefreshPending()); // no later reload is on its way
        QVERIFY(test::drainEventLoop());
        QCOMPARE(dialog->waveformGeneration(), 2);
        // Four steps caused one extra tool run, two in all, and the timeline shows the data the
        // dialog holds.
        QCOMPARE(m_ffmpeg->calls.size(), 2);
        QCOMPARE(dialog->timeline()->data(), *dialog->waveformData());
    }

    void waveformResult_afterClosingIsDropped()
    {
        m_ffmpeg->delay = milliseconds(100);
        // open() is told not to wait, so the page is closed while the 100 ms run is still
        // sleeping.
        SubtitleEditDialog* dialog = open(args(makeCue(QStringLiteral("c"), 10'000, 11'000)), false);
        dialog->reject();
        QTRY_COMPARE(m_ffmpeg->answered, 1);
        QVERIFY(test::drainEventLoop()); // the dialog had its turn with the result
        // The run finished, but its result was not kept: there is no second run and no waveform
        // data on the closed page.
        QCOMPARE(m_ffmpeg->calls.size(), 1);
        QVERIFY(!dialog->waveformData());
    }

    // ---- saving and closing -----------------------------------------------------------

    void save_stampsNeighboursAndTrimsText()
    {
        // The previous cue ends 10 ms before the start, so the start is linked. The next cue
        // starts 1'000 ms after the end, so the end is not.
        const SubtitleCue previous = makeCue(QStringLiteral("p"), 9'000, 9'990);
        const SubtitleCue next = makeCue(QStringLiteral("n"), 12'000, 13'000);
        SubtitleEditDialog* dialog = openCue(makeCue(QStringLiteral("c"), 10'000, 11'000, QStringLiteral("old")),
                                             previous, next);
        dialog->textEdit()->setPlainText(QStringLiteral("  new text\n"));
        dialog->nudgeStart(-250);
        // Ctrl+S reaches the page only while its window is active, so the test activates it and
        // waits before pressing.
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        QTest::keyClick(dialog, Qt::Key_S, Qt::ControlModifier);
        QTRY_VERIFY(dialog->editResult().has_value());
        const SubtitleBoundaryEditResult& result = *dialog->editResult();
        QCOMPARE(result.cues.size(), 1);
        // Editable text is trimmed on save: "  new text\n" becomes "new text".
        QCOMPARE(result.cues[0].text, QStringLiteral("new text"));
        QCOMPARE(toMs(result.cues[0].startTime), 9'750);
        QCOMPARE(result.cues[0].id, QStringLiteral("c"));
        // The policy flags match the link state of each edge on saving.
        QVERIFY(result.policy.allowPreviousLinkage);
        QVERIFY(!result.policy.allowNextLinkage);
        // The linked previous end followed the start to 9'750 − 1 and carries the same updatedAt
        // stamp as the edited cue.
        QCOMPARE(toMs(result.previous->endTime), 9'749);
        QCOMPARE(result.previous->updatedAt, result.cues[0].updatedAt);
        QCOMPARE(result.next->updatedAt, result.cues[0].updatedAt); // stamped though unchanged
        QCOMPARE(result.next->startTime, next.startTime);
        QVERIFY(result.cues[0].updatedAt.has_value());
    }

    // The text field's right-click menu has the application's menu rows,
    // its disabled entries readable too, in both themes.
    void textFieldMenu_data() { test::addThemeRows(); }
    void textFieldMenu()
    {
        QFETCH(bool, dark);
        // Switches the theme for the row. The guard switches back to light on every way out,
        // including a failed check, so later tests do not run in the dark theme.
        test::applyAppTheme(dark);
        const auto lightAgain = qScopeGuard([] { test::applyAppTheme(false); });
        SubtitleEditDialog* dialog = openHelloWorld(10'000, 11'000, false);
        placeCursor(dialog, 5, 0);
        QWidget* viewport = dialog->textEdit()->viewport();
        QMenu* menu = test::openContextMenu(viewport, QPoint(8, 8));
        QVERIFY2(menu, "no menu opened");
        // The guard closes the menu on every way out of the function.
        const auto close = qScopeGuard([menu] { menu->close(); });
        // appMenuProblems lists every menu row that does not follow the application's menu look;
        // the list must be empty.
        QVERIFY(menu->actions().size() >= 6);
        const QStringList problems = test::appMenuProblems(menu);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u"; "_s)));
    }

    void readOnlyText_keepsTheText()
    {
        const QString text = QStringLiteral("  Keep  me \n");
        SubtitleEditPageArgs a = args(makeCue(QStringLiteral("c"), 10'000, 11'000, text));
        a.readOnlyText = true;
        SubtitleEditDialog* dialog = open(std::move(a));
        QVERIFY(dialog->textEdit()->isReadOnly());
        // Typing into the read-only field changes nothing.
        QTest::keyClicks(dialog->textEdit(), QStringLiteral("typed"));
        QCOMPARE(dialog->textEdit()->toPlainText(), text);
        // Splitting stays available even though the text cannot be edited.
        QVERIFY(dialog->splitButton()->isEnabled());
        dialog->nudgeEnd(50);
        dialog->handleSave();
        // The text comes back verbatim, spaces and line break included, unlike the trimmed
        // editable text; only the nudged end changes, to 11'050.
        QVERIFY(dialog->editResult().has_value());
        QCOMPARE(dialog->editResult()->cues[0].text, text);
        QCOMPARE(toMs(dialog->editResult()->cues[0].endTime), 11'050);
    }

    void blurTextContent_hidesTheTextAndDisablesSplit()
    {
        SubtitleEditPageArgs a = args(makeCue(QStringLiteral("c"), 10'000, 11'000, QStringLiteral("Hello world")));
        a.readOnlyText = true;
        a.blurTextContent = true;
        SubtitleEditDialog* dialog = open(std::move(a));
        QVERIFY(!dialog->splitButton()->isEnabled());
        // The field is blurred through a graphics effect on its viewport, and it takes neither
        // focus nor text interaction.
        QVERIFY(qobject_cast<QGraphicsBlurEffect*>(dialog->textEdit()->viewport()->graphicsEffect()));
        QCOMPARE(dialog->textEdit()->textInteractionFlags(), Qt::NoTextInteraction);
        QCOMPARE(dialog->textEdit()->focusPolicy(), Qt::NoFocus);

        QSignalSpy shown(dialog->snackBarOverlay(), &SnackBarOverlay::snackBarShown);
        placeCursor(dialog, 6);
        // With blurred text the split request is ignored silently, unlike the refusals in
        // splitRefused, which each raise a snack bar.
        dialog->enterSplitMode();
        QVERIFY(!dialog->isSplitMode());
        QCOMPARE(shown.size(), 0);
        dialog->nudgeStart(50);
        dialog->handleSave();
        // The blurred text is saved unchanged next to the nudged start.
        QCOMPARE(dialog->editResult()->cues[0].text, QStringLiteral("Hello world"));
    }

    // Three ways to close without saving. Each must end showSubtitleEditPage with no result.
    void showPage_closingGivesNone_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("取消") << QStringLiteral("cancel");
        QTest::newRow("close control") << QStringLiteral("close");
        QTest::newRow("Escape") << QStringLiteral("escape");
    }

    void showPage_closingGivesNone()
    {
        QFETCH(QString, how);
        QWidget window;
        window.resize(1000, 700);
        window.show();
        bool done = false;
        std::optional<SubtitleBoundaryEditResult> result;
        // The coroutine runs until its co_await, so by the next line the page exists as a child of
        // the window and covers its geometry. done turns true only once the awaited page has
        // finished.
        auto run = [&]() -> QCoro::Task<void> {
            auto pageArgs = args(makeCue(QStringLiteral("c"), 10'000, 11'000));
            auto page = showSubtitleEditPage(&window, std::move(pageArgs));
            result = co_await std::move(page);
            done = true;
        };
        auto task = run();
        auto* dialog = window.findChild<SubtitleEditDialog*>();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->geometry(), window.geometry());
        QTRY_VERIFY(!dialog->isLoadingWaveform());
        // An edit is made first. Each of the three ways still finishes the page with no result and
        // without waiting for an answer.
        dialog->nudgeEnd(50);
        if (how == QLatin1String("cancel"))
            QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        else if (how == QLatin1String("close"))
            QTest::mouseClick(dialog->findChild<QToolButton*>(QStringLiteral("closeButton")), Qt::LeftButton);
        else
            QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(done);
        QVERIFY(!result.has_value());
    }

    void showPage_windowClosedGivesNone()
    {
        auto window = std::make_unique<QWidget>();
        window->resize(1000, 700);
        window->show();
        bool done = false;
        // The result starts out holding a value, so the final check shows the page replaced it
        // with nothing.
        std::optional<SubtitleBoundaryEditResult> result = SubtitleBoundaryEditResult{};
        auto run = [&]() -> QCoro::Task<void> {
            auto pageArgs = args(makeCue(QStringLiteral("c"), 10'000, 11'000));
            auto page = showSubtitleEditPage(window.get(), std::move(pageArgs));
            result = co_await std::move(page);
            done = true;
        };
        auto task = run();
        auto* dialog = window->findChild<SubtitleEditDialog*>();
        QVERIFY(dialog);
        test::awaitTask(dialog->handlePreview());
        // Destroying the window takes the page with it. The awaiter still completes with no
        // result, and the preview marked as playing is stopped once.
        window.reset();
        QTRY_VERIFY(done);
        QVERIFY(!result.has_value());
        QCOMPARE(m_stops, 1); // the marked preview is stopped
    }

    // Closing the window the page covers: without edits the window closes;
    // with edits the page asks first, and "取消" (or Return) keeps page and
    // edits while "放弃修改" closes both. (The window manager's own requests,
    // its title bar's close and Alt+F4 on the page, are tried under openbox in
    // tst_window_manager_session.)
    void closingTheWindow_data()
    {
        QTest::addColumn<bool>("edited");
        QTest::addColumn<QString>("answer");
        QTest::newRow("no edits") << false << QString();
        QTest::newRow("edits, 取消") << true << u"cancel"_s;
        QTest::newRow("edits, Return") << true << u"return"_s;
        QTest::newRow("edits, 放弃修改") << true << u"discard"_s;
    }

    void closingTheWindow()
    {
        QFETCH(bool, edited);
        QFETCH(QString, answer);
        QWidget window;
        window.resize(1000, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        bool done = false;
        std::optional<SubtitleBoundaryEditResult> result;
        auto run = [&]() -> QCoro::Task<void> {
            auto pageArgs = args(makeCue(u"c"_s, 10'000, 11'000, u"text"_s));
            auto page = showSubtitleEditPage(&window, std::move(pageArgs));
            result = co_await std::move(page);
            done = true;
        };
        auto task = run();
        QPointer<SubtitleEditDialog> dialog = window.findChild<SubtitleEditDialog*>();
        QVERIFY(dialog);
        // However the case ends, the page's awaiter finishes before its locals go.
        const auto finish = qScopeGuard([&] {
            if (dialog)
                dialog->reject();
            (void)QTest::qWaitFor([&] { return done; });
        });
        QTRY_VERIFY(!dialog->isLoadingWaveform());
        if (edited)
            dialog->nudgeEnd(50);

        // The close event goes straight to the window, so only its acceptance is decided here and
        // nothing is hidden yet. The page refuses it when there are edits and lets it through
        // otherwise.
        QCloseEvent close;
        QApplication::sendEvent(&window, &close);
        QCOMPARE(close.isAccepted(), !edited);
        // Without edits the window is then really closed, and no question is shown.
        if (!edited)
            window.close();
        if (!edited) {
            QTRY_VERIFY(!window.isVisible());
            QVERIFY(!findQuestion());
            return;
        }

        // The question is parented to the page. While it shows, both the window and the page stay
        // visible.
        CompactAlertDialog* question = nullptr;
        QTRY_VERIFY((question = findQuestion()) != nullptr);
        QCOMPARE(question->title(), u"放弃修改？"_s);
        QCOMPARE(question->parentWidget(), dialog.data());
        QVERIFY(window.isVisible());
        QVERIFY(dialog->isVisible());
        // Return answers the same way as the cancel button.
        if (answer == u"return"_s)
            QTest::keyClick(question, Qt::Key_Return);
        else
            question->findChild<QPushButton*>(answer == u"discard"_s ? u"discardButton"_s : u"cancelButton"_s)->click();
        QTRY_VERIFY(!findQuestion());
        // Discarding finishes the page with no result and closes the window as well.
        if (answer == u"discard"_s) {
            QTRY_VERIFY(done);
            QVERIFY(!result.has_value());
            QTRY_VERIFY(!window.isVisible());
            return;
        }
        // After cancelling, the page keeps its edit (11'000 + 50 = 11'050 ms) and the awaiter has
        // not finished.
        QVERIFY(test::drainEventLoop());
        QVERIFY(window.isVisible());
        QVERIFY(dialog && dialog->isVisible());
        QVERIFY(!done);
        QCOMPARE(toMs(dialog->currentCue().endTime), 11'050);
        // Asked again on the next close; saving still works afterwards.
        QCloseEvent again;
        QApplication::sendEvent(&window, &again);
        QVERIFY(!again.isAccepted());
        QTRY_VERIFY((question = findQuestion()) != nullptr);
        question->findChild<QPushButton*>(u"cancelButton"_s)->click();
        QTRY_VERIFY(!findQuestion());
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(done);
        QVERIFY(result.has_value());
        QCOMPARE(toMs(result->cues[0].endTime), 11'050);
    }

    void showPage_savingGivesTheResult_data()
    {
        QTest::addColumn<bool>("viaNavigator");
        QTest::newRow("plain window") << false;
        QTest::newRow("page of a navigator") << true;
    }

    void showPage_savingGivesTheResult()
    {
        QFETCH(bool, viaNavigator);
        // Records route pushes and pops with the route kind as a number, to show whether the page
        // registers with a navigator.
        struct Observer : RouteObserver {
            QStringList events;
            void didPush(const RouteInfo& route, const RouteInfo*) override
            {
                events << QStringLiteral("push %1").arg(int(route.kind));
            }
            void didPop(const RouteInfo& route, const RouteInfo*) override
            {
                events << QStringLiteral("pop %1").arg(int(route.kind));
            }
        } observer;

        QWidget window;
        window.resize(1000, 700);
        QWidget* context = &window;
        if (viaNavigator) {
            auto* layout = new QVBoxLayout(&window);
            // The navigator's builder makes a plain widget for any route, which is enough to have
            // a current page to open from.
            auto* navigator = new Navigator(
                [](const RouteSettings& settings) -> std::optional<Route> {
                    return Route{settings, [] { return new QWidget; }};
                },
                &window);
            layout->addWidget(navigator);
            navigator->setInitialRoute(QStringLiteral("/player"));
            navigator->addObserver(&observer);
            // The page is opened from the navigator's current page, yet it still covers the whole
            // window.
            context = navigator->currentPage();
        }
        window.show();
        bool done = false;
        std::optional<SubtitleBoundaryEditResult> result;
        auto run = [&]() -> QCoro::Task<void> {
            auto pageArgs = args(makeCue(QStringLiteral("c"), 10'000, 11'000, QStringLiteral("x")));
            auto page = showSubtitleEditPage(context, std::move(pageArgs));
            result = co_await std::move(page);
            done = true;
        };
        auto task = run();
        QPointer<SubtitleEditDialog> dialog = window.findChild<SubtitleEditDialog*>();
        QVERIFY(dialog);
        // Either flag counts as modal: the dialog's own modal state or a window modality other
        // than none.
        QVERIFY(dialog->isModal() || dialog->windowModality() != Qt::NonModal);
        QCOMPARE(dialog->geometry(), window.geometry());
        dialog->nudgeEnd(250);
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(done);
        QVERIFY(result.has_value());
        QCOMPARE(toMs(result->cues[0].endTime), 11'250);
        QTRY_VERIFY(!dialog); // released after closing
        const QString dialogKind = QString::number(int(RouteInfo::Kind::Dialog));
        // Under a navigator the page is pushed and popped as a Dialog route. Without one, no route
        // event happens.
        const QStringList expected = viaNavigator
            ? QStringList{QStringLiteral("push ") + dialogKind, QStringLiteral("pop ") + dialogKind}
            : QStringList();
        QCOMPARE(observer.events, expected);
    }

    // ---- a look by eye -------------------------------------------------------------

    void screenshot_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("split");
        QTest::addColumn<QString>("file");
        QTest::newRow("light") << false << false << QStringLiteral("cue_edit_page.png");
        QTest::newRow("light, split") << false << true << QStringLiteral("cue_edit_page_split.png");
        QTest::newRow("dark") << true << false << QStringLiteral("cue_edit_page_dark.png");
    }

    void screenshot()
    {
        QFETCH(bool, dark);
        QFETCH(bool, split);
        QFETCH(QString, file);
        // A fixture clip with tone changes. The real tool from the test binary directory renders
        // it, so the loading wait is 20 s.
        const QString clip = test::MediaFixtures::toneChanges();
        QVERIFY(!clip.isEmpty());
        test::applyAppTheme(dark);

        QWidget window;
        window.setWindowTitle(QStringLiteral("parlowen"));
        window.setGeometry(0, 0, 1280, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // Silence, 440 Hz from 1 s, 880 Hz from 2 s, silence from 3 s, 660 Hz from 4 s.
        SubtitleEditPageArgs a = args(
            makeCue(QStringLiteral("cue_2"), 2'000, 3'000, QStringLiteral("今天我们去公园散步吧。")),
            makeCue(QStringLiteral("cue_1"), 1'000, 1'980), makeCue(QStringLiteral("cue_3"), 3'300, 4'600));
        // The clip is 5 s long. The previous cue ends 20 ms before the edited one and the next
        // starts 300 ms after it, so the start is linked and the end is not.
        a.video = video(clip);
        a.video.duration = ms(5'000);
        a.waveformService = std::make_shared<SubtitleWaveformService>(
            std::make_shared<FFmpegServiceImpl>(QStringLiteral(PARLOWEN_TEST_BIN_DIR)));
        auto* dialog = new SubtitleEditDialog(std::move(a), &window);
        // The page is deleted when it is closed at the end of the case.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isLoadingWaveform(), 20'000);
        QVERIFY2(dialog->waveformData().has_value(), "the real tool made no waveform");
        QVERIFY(dialog->timeline()->hasImage());
        // Offset 5 of the 11-unit text gives a split point of 2'000 + round(1'000 × 5 / 11) =
        // 2'455 ms.
        if (split) {
            placeCursor(dialog, 5);
            dialog->enterSplitMode();
            QVERIFY(dialog->isSplitMode());
        } else {
            placeCursor(dialog, 5);
        }
        QVERIFY(test::waitForRest(dialog));

        QImage shot;
        QScreen* screen = dialog->screen();
        // On xcb the whole screen is grabbed, so the window around the page shows too. On other
        // platforms, or when that grab is empty, the page renders itself.
        if (QGuiApplication::platformName() == QLatin1String("xcb") && screen)
            shot = screen->grabWindow(0).toImage(); // what is on the (virtual) screen
        if (shot.isNull())
            shot = dialog->grab().toImage();
        // The file goes to ../screenshots next to the test binary directory, which is created if
        // missing.
        const QString dir =
            QDir(QStringLiteral(PARLOWEN_TEST_BIN_DIR)).absoluteFilePath(QStringLiteral("../screenshots"));
        QDir().mkpath(dir);
        QVERIFY(shot.save(QDir(dir).filePath(file)));
        dialog->close();
        // The theme is undone by clearing the application's style sheet and palette.
        qApp->setStyleSheet(QString());
        QApplication::setPalette(QPalette());
    }
};

// QTEST_MAIN supplies main(). It creates the application object and runs every private slot,
// calling init() and cleanup() around each test.
QTEST_MAIN(TestSubtitleEditDialog)
#include "tst_subtitle_edit_dialog.moc"
