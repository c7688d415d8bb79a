/*
 * Table-driven tests for the cue edit rules: clamping a typed or dragged start, end or split
 * point, proposing a split at a text cursor position, checking a split, and building the two cues
 * a split produces. Rows give times in microseconds, and helpers turn the kNone sentinel into
 * absent optionals, so one table covers cases with and without a split point or waveform window.
 * The expected values show the rules: a start and end stay at least 1 ms apart, and each part of a
 * split is at least 50 ms long.
 */
#include "features/subtitles/domain/cue_edit_rules.h"

#include <QTest>

#include <limits>

using namespace parlowen;
using std::chrono::microseconds;

// Registers the optional problem type so it can be a QTest data column and be compared by QTEST.
Q_DECLARE_METATYPE(std::optional<cue_edit::SplitProblem>)

namespace {

// Times in the tables are microseconds; kNone marks an absent time or window.
constexpr qint64 kNone = std::numeric_limits<qint64>::min();

// Every cue gets the same id "c1"; only its times and text vary between rows.
SubtitleCue makeCue(qint64 start, qint64 end, const QString& text = QStringLiteral("text"))
{
    SubtitleCue cue;
    cue.id = QStringLiteral("c1");
    cue.startTime = microseconds(start);
    cue.endTime = microseconds(end);
    cue.text = text;
    return cue;
}

std::optional<microseconds> optionalTime(qint64 value)
{
    if (value == kNone)
        return std::nullopt;
    return microseconds(value);
}

// The window's end is ignored when its start is kNone, which is why rows without a window put 0 in
// that column.
std::optional<cue_edit::TimeWindow> optionalWindow(qint64 start, qint64 end)
{
    if (start == kNone)
        return std::nullopt;
    return cue_edit::TimeWindow{microseconds(start), microseconds(end)};
}

} // namespace

class TestCueEditRules : public QObject {
    Q_OBJECT

private slots:
    // Every clamp of the page: the edge or split point asked for, with or
    // without a split point and a waveform window.
    void clamps_data()
    {
        // Picks the clamp function a row exercises; "split" and "dragSplit" take no split point,
        // so their splitPoint column is always kNone.
        QTest::addColumn<QString>("rule"); // start, end, split, dragStart, dragEnd, dragSplit
        QTest::addColumn<qint64>("cueStart");
        QTest::addColumn<qint64>("cueEnd");
        QTest::addColumn<qint64>("splitPoint");
        QTest::addColumn<qint64>("windowStart");
        QTest::addColumn<qint64>("windowEnd");
        QTest::addColumn<qint64>("asked");
        QTest::addColumn<qint64>("expected");

        QTest::newRow("start free") << "start" << 1'000'000LL << 3'000'000LL << kNone << kNone << 0LL << 800'000LL
                                    << 800'000LL;
        // The start may not reach the end: an asked 3'500'000 is held at 3'000'000 minus 1 ms,
        // giving 2'999'000.
        QTest::newRow("start 1 ms before the end")
            << "start" << 1'000'000LL << 3'000'000LL << kNone << kNone << 0LL << 3'500'000LL << 2'999'000LL;
        // With a split at 2'000'000, the start is held one 50 ms part before it: 1'990'000 becomes
        // 1'950'000.
        QTest::newRow("start a part before the split")
            << "start" << 1'000'000LL << 3'000'000LL << 2'000'000LL << kNone << 0LL << 1'990'000LL << 1'950'000LL;
        QTest::newRow("start never below zero")
            << "start" << 0LL << 3'000'000LL << kNone << kNone << 0LL << -250'000LL << 0LL;
        QTest::newRow("end free") << "end" << 1'000'000LL << 3'000'000LL << kNone << kNone << 0LL << 3'250'000LL
                                  << 3'250'000LL;
        QTest::newRow("end 1 ms after the start")
            << "end" << 1'000'000LL << 3'000'000LL << kNone << kNone << 0LL << 500'000LL << 1'001'000LL;
        // Mirror of the start case: the end stays 50 ms after the split, so 2'010'000 becomes
        // 2'050'000.
        QTest::newRow("end a part after the split")
            << "end" << 1'000'000LL << 3'000'000LL << 2'000'000LL << kNone << 0LL << 2'010'000LL << 2'050'000LL;
        QTest::newRow("split inside") << "split" << 1'000'000LL << 3'000'000LL << kNone << kNone << 0LL << 2'000'000LL
                                      << 2'000'000LL;
        QTest::newRow("split a part after the start")
            << "split" << 1'000'000LL << 3'000'000LL << kNone << kNone << 0LL << 1'000'000LL << 1'050'000LL;
        QTest::newRow("split a part before the end")
            << "split" << 1'000'000LL << 3'000'000LL << kNone << kNone << 0LL << 2'990'000LL << 2'950'000LL;
        // The cue is 80 ms long, so the upper bound (1'030'000) falls below the lower bound
        // (1'050'000); the lower bound wins, so it is applied last.
        QTest::newRow("split in a cue too short for two parts")
            << "split" << 1'000'000LL << 1'080'000LL << kNone << kNone << 0LL << 1'060'000LL << 1'050'000LL;
        QTest::newRow("dragged start kept in the window")
            << "dragStart" << 1'000'000LL << 3'000'000LL << kNone << 500'000LL << 4'000'000LL << 100'000LL << 500'000LL;
        QTest::newRow("dragged start without a window")
            << "dragStart" << 1'000'000LL << 3'000'000LL << kNone << kNone << 0LL << 100'000LL << 100'000LL;
        // The end is kept 1 ms past the window's start: an asked 3'100'000 becomes 3'201'000,
        // which also clears the 1 ms floor after the cue's start.
        QTest::newRow("dragged end 1 ms inside the window's start")
            << "dragEnd" << 1'000'000LL << 3'000'000LL << kNone << 3'200'000LL << 4'000'000LL << 3'100'000LL
            << 3'201'000LL;
        QTest::newRow("dragged end kept in the window") << "dragEnd" << 1'000'000LL << 3'000'000LL << kNone << 500'000LL
                                                        << 3'500'000LL << 5'000'000LL << 3'500'000LL;
        // The window first caps 3'500'000 at 2'980'000; the 50 ms rule against the end at
        // 3'000'000 then lowers it to 2'950'000.
        QTest::newRow("dragged split kept in the window, then a part from the end")
            << "dragSplit" << 1'000'000LL << 3'000'000LL << kNone << 500'000LL << 2'980'000LL << 3'500'000LL
            << 2'950'000LL;
    }

    void clamps()
    {
        QFETCH(QString, rule);
        QFETCH(qint64, cueStart);
        QFETCH(qint64, cueEnd);
        QFETCH(qint64, splitPoint);
        QFETCH(qint64, windowStart);
        QFETCH(qint64, windowEnd);
        QFETCH(qint64, asked);
        QFETCH(qint64, expected);
        const SubtitleCue cue = makeCue(cueStart, cueEnd);
        const auto split = optionalTime(splitPoint);
        const auto window = optionalWindow(windowStart, windowEnd);
        const microseconds t(asked);
        // Starting at -1 makes a row whose rule names no known function fail the comparison
        // instead of passing silently.
        microseconds result{-1};
        if (rule == u"start")
            result = cue_edit::clampStart(t, cue, split);
        else if (rule == u"end")
            result = cue_edit::clampEnd(t, cue, split);
        else if (rule == u"split")
            result = cue_edit::clampSplitPoint(t, cue);
        else if (rule == u"dragStart")
            result = cue_edit::clampDraggedStart(t, cue, split, window);
        else if (rule == u"dragEnd")
            result = cue_edit::clampDraggedEnd(t, cue, split, window);
        else if (rule == u"dragSplit")
            result = cue_edit::clampDraggedSplitPoint(t, cue, window);
        QCOMPARE(result.count(), expected);
    }

    // Where a split at a text position falls, or why there is none.
    void proposeSplit_data()
    {
        QTest::addColumn<qint64>("cueStart");
        QTest::addColumn<qint64>("cueEnd");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<std::optional<cue_edit::SplitProblem>>("problem");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<qint64>("splitPoint");

        const std::optional<cue_edit::SplitProblem> none;
        // The split point is proportional to the cursor's share of the text: 2 of 4 characters in
        // a 2 s cue lands at 1'000'000 + 1'000'000.
        QTest::newRow("middle") << 1'000'000LL << 3'000'000LL << "abcd" << 2LL << none << "ab"
                                << "cd" << 2'000'000LL;
        // One third of 1'001'500 µs is 333'833.33 µs, or 333.83 ms, which rounds to the whole 334
        // ms.
        QTest::newRow("rounded half away from zero, in whole ms") << 0LL << 1'001'500LL << "abc" << 1LL << none << "a"
                                                                  << "bc" << 334'000LL;
        // 1/20 of 200 ms would split at 1'010'000, but that is raised to start + 50 ms, 1'050'000.
        QTest::newRow("kept a part from the start")
            << 1'000'000LL << 1'200'000LL << "abcdefghijklmnopqrst" << 1LL << none << "a"
            << "bcdefghijklmnopqrst" << 1'050'000LL;
        // A 99 ms cue cannot hold two 50 ms parts, so no split is proposed whatever the cursor
        // position.
        QTest::newRow("cue too short") << 1'000'000LL << 1'099'000LL << "abcd" << 2LL
                                       << std::optional(cue_edit::SplitProblem::cueTooShort) << ""
                                       << "" << 0LL;
        QTest::newRow("at the start") << 1'000'000LL << 3'000'000LL << "abcd" << 0LL
                                      << std::optional(cue_edit::SplitProblem::cursorAtEdge) << ""
                                      << "" << 0LL;
        QTest::newRow("at the end") << 1'000'000LL << 3'000'000LL << "abcd" << 4LL
                                    << std::optional(cue_edit::SplitProblem::cursorAtEdge) << ""
                                    << "" << 0LL;
        // The second part "  " holds only spaces, so it counts as empty and the split is refused.
        QTest::newRow("blank part") << 1'000'000LL << 3'000'000LL << "ab  " << 2LL
                                    << std::optional(cue_edit::SplitProblem::emptyPart) << ""
                                    << "" << 0LL;
    }

    void proposeSplit()
    {
        QFETCH(qint64, cueStart);
        QFETCH(qint64, cueEnd);
        QFETCH(QString, text);
        QFETCH(qint64, position);
        // The cue's text and the text to split are passed separately; here they are the same
        // string.
        const cue_edit::SplitAttempt attempt = cue_edit::proposeSplit(makeCue(cueStart, cueEnd, text), text, position);
        // When a problem is reported the proposal is not checked, so the failing rows leave it
        // blank.
        QTEST(attempt.problem, "problem");
        if (attempt.problem)
            return;
        QTEST(attempt.proposal.first, "first");
        QTEST(attempt.proposal.second, "second");
        QTEST(qint64(attempt.proposal.splitPoint.count()), "splitPoint");
    }

    void checkSplit_data()
    {
        QTest::addColumn<qint64>("splitPoint");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<std::optional<cue_edit::SplitProblem>>("problem");

        // Every row checks against a cue from 1'000'000 to 3'000'000, so each part needs its split
        // point at 1'050'000 or later and 2'950'000 or earlier.
        QTest::newRow("fine") << 2'000'000LL << "a"
                              << "b" << std::optional<cue_edit::SplitProblem>();
        QTest::newRow("exactly a part each side") << 1'050'000LL << "a"
                                                  << "b" << std::optional<cue_edit::SplitProblem>();
        QTest::newRow("no point") << kNone << "a"
                                  << "b" << std::optional(cue_edit::SplitProblem::pointInvalid);
        // One microsecond short of a 50 ms first part is enough to reject the split.
        QTest::newRow("first part too short") << 1'049'999LL << "a"
                                              << "b" << std::optional(cue_edit::SplitProblem::partTooShort);
        QTest::newRow("second part too short") << 2'960'000LL << "a"
                                               << "b" << std::optional(cue_edit::SplitProblem::partTooShort);
        // Text made only of whitespace counts as an empty part.
        QTest::newRow("blank text") << 2'000'000LL << " \n"
                                    << "b" << std::optional(cue_edit::SplitProblem::emptyPart);
    }

    void checkSplit()
    {
        QFETCH(qint64, splitPoint);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QTEST(cue_edit::checkSplit(makeCue(1'000'000, 3'000'000), optionalTime(splitPoint), first, second), "problem");
    }

    // The first cue keeps the original's id, index and createdAt but takes its times from the
    // edited copy, whose own id "other" is ignored. Both texts are trimmed, merge flags and
    // mergedFrom are cleared, and updatedAt becomes now. The second cue's id is "split_" followed
    // by now in microseconds since epoch, and both its dates are now.
    void splitCues()
    {
        SubtitleCue original = makeCue(1'000'000, 3'000'000, QStringLiteral("ab"));
        original.index = 7;
        original.createdAt = IsoDateTime::fromMsSinceEpoch(1'000);
        original.isMerged = true;
        original.mergedFrom = {QStringLiteral("x"), QStringLiteral("y")};
        SubtitleCue edited = original;
        edited.id = QStringLiteral("other");
        edited.startTime = microseconds(900'000);
        edited.endTime = microseconds(3'100'000);
        const IsoDateTime now = IsoDateTime::fromMicrosecondsSinceEpoch(1'700'000'000'123'456);

        const QList<SubtitleCue> cues = cue_edit::splitCues(original, edited, microseconds(2'000'000),
                                                            QStringLiteral(" a "), QStringLiteral("b\n"), now);
        QCOMPARE(cues.size(), 2);
        const SubtitleCue& first = cues.at(0);
        QCOMPARE(first.id, original.id);
        QCOMPARE(first.startTime, microseconds(900'000));
        QCOMPARE(first.endTime, microseconds(2'000'000));
        QCOMPARE(first.text, QStringLiteral("a"));
        QCOMPARE(first.index, 7);
        QVERIFY(!first.isMerged);
        QVERIFY(first.mergedFrom.isEmpty());
        QCOMPARE(first.createdAt, original.createdAt);
        QCOMPARE(first.updatedAt, std::optional(now));
        const SubtitleCue& second = cues.at(1);
        QCOMPARE(second.id, QStringLiteral("split_1700000000123456"));
        QCOMPARE(second.startTime, microseconds(2'000'000));
        QCOMPARE(second.endTime, microseconds(3'100'000));
        QCOMPARE(second.text, QStringLiteral("b"));
        QCOMPARE(second.index, 7);
        QVERIFY(!second.isMerged);
        QCOMPARE(second.createdAt, std::optional(now));
        QCOMPARE(second.updatedAt, std::optional(now));
    }
};

QTEST_GUILESS_MAIN(TestCueEditRules)
#include "tst_cue_edit_rules.moc"
