/*
 * Tests the rules for editing a subtitle cue's start and end next to its neighbours. These cover
 * whether a boundary starts out linked to a neighbour, how a policy is copied with some flags
 * changed, and which time ranges are rejected. Edits are checked for clamping, for moving linked
 * neighbours along and for turning links on when a bound comes close. The last tests merge an edit
 * result back into the full cue list. Table rows give times in microseconds, built with `s` from
 * seconds, and use `kNone` for an absent cue or time.
 */
#include "features/subtitles/domain/subtitle_boundary_linkage.h"

#include <QTest>

#include <limits>

using namespace parlowen;
using std::chrono::microseconds;

namespace {

// Times in the tables are microseconds; kNone marks an absent cue or time.
constexpr qint64 kNone = std::numeric_limits<qint64>::min();
constexpr qint64 s(double seconds)
{
    return qint64(seconds * 1'000'000.0 + (seconds < 0 ? -0.5 : 0.5));
}

// A null text falls back to the id, so the default argument gives a cue whose text is its id; an
// empty but non-null text would be kept as it is.
SubtitleCue makeCue(const QString& id, qint64 start, qint64 end, const QString& text = {})
{
    SubtitleCue cue;
    cue.id = id;
    cue.startTime = microseconds(start);
    cue.endTime = microseconds(end);
    cue.text = text.isNull() ? id : text;
    return cue;
}

// Only the start decides absence; the end is ignored when the start is `kNone`.
std::optional<SubtitleCue> optionalCue(const QString& id, qint64 start, qint64 end)
{
    if (start == kNone)
        return std::nullopt;
    return makeCue(id, start, end);
}

std::optional<microseconds> optionalTime(qint64 value)
{
    if (value == kNone)
        return std::nullopt;
    return microseconds(value);
}

QStringList ids(const QList<SubtitleCue>& cues)
{
    QStringList result;
    for (const auto& cue : cues)
        result.append(cue.id);
    return result;
}

} // namespace

class TestBoundaryLinkage : public QObject {
    Q_OBJECT

private slots:
    // The gap from the previous end to 10 s and from 11 s to the next start must be under 50 ms to
    // link: 20 ms and 49.999 ms link, exactly 50 ms does not, and an overlap (a negative gap)
    // links too.
    void initialPolicy_data()
    {
        QTest::addColumn<qint64>("previousEnd");
        QTest::addColumn<qint64>("nextStart");
        QTest::addColumn<bool>("linkPrevious");
        QTest::addColumn<bool>("linkNext");

        // The cue runs from 10 s to 11 s.
        QTest::newRow("no neighbours") << kNone << kNone << false << false;
        QTest::newRow("gaps of 20 ms") << s(9.980) << s(11.020) << true << true;
        QTest::newRow("gaps 1 us under 50 ms") << s(9.950) + 1 << s(11.050) - 1 << true << true;
        QTest::newRow("gaps of exactly 50 ms") << s(9.950) << s(11.050) << false << false;
        QTest::newRow("gaps of 100 ms") << s(9.900) << s(11.100) << false << false;
        QTest::newRow("overlaps") << s(10.500) << s(10.500) << true << true;
        QTest::newRow("only a previous cue, linked") << s(9.999) << kNone << true << false;
        QTest::newRow("only a next cue, linked") << kNone << s(11.001) << false << true;
    }

    void initialPolicy()
    {
        QFETCH(qint64, previousEnd);
        QFETCH(qint64, nextStart);
        const SubtitleCue cue = makeCue(QStringLiteral("cue"), s(10), s(11));
        // Only the previous end and the next start vary per row; the far ends stay at 8 s and 13
        // s, and a `kNone` start makes that neighbour absent.
        const auto previous = optionalCue(QStringLiteral("previous"), previousEnd == kNone ? kNone : s(8), previousEnd);
        const auto next = optionalCue(QStringLiteral("next"), nextStart, nextStart == kNone ? kNone : s(13));

        // The next cue comes before the previous one in the argument list.
        const auto policy = SubtitleBoundaryLinkagePolicy::fromInitialCues(cue, next, previous);
        QTEST(policy.allowPreviousLinkage, "linkPrevious");
        QTEST(policy.allowNextLinkage, "linkNext");
    }

    void policyCopyWith()
    {
        const SubtitleBoundaryLinkagePolicy policy{.allowPreviousLinkage = true, .allowNextLinkage = true};
        QCOMPARE(policy.copyWith({.allowPreviousLinkage = false}),
                 (SubtitleBoundaryLinkagePolicy{.allowPreviousLinkage = false, .allowNextLinkage = true}));
        QCOMPARE(policy.copyWith({.allowNextLinkage = false}),
                 (SubtitleBoundaryLinkagePolicy{.allowPreviousLinkage = true, .allowNextLinkage = false}));
        // Fields left out of the argument keep their current value, so an empty argument returns
        // an equal policy.
        QCOMPARE(policy.copyWith({}), policy);
    }

    // The negative check comes before the order check: -5 to -10 gets the negative-time message,
    // not the ordering one. An end equal to the start fails, and 0 to 1 µs is the smallest usable
    // range.
    void validateCurrentRange_data()
    {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("end");
        QTest::addColumn<QString>("error");

        QTest::newRow("usable") << qint64(0) << qint64(1) << QString();
        QTest::newRow("negative start") << qint64(-1) << s(1) << QStringLiteral("时间不能为负数");
        QTest::newRow("negative end") << s(1) << qint64(-1) << QStringLiteral("时间不能为负数");
        QTest::newRow("negative and reversed") << qint64(-5) << qint64(-10) << QStringLiteral("时间不能为负数");
        QTest::newRow("empty") << s(2) << s(2) << QStringLiteral("结束时间必须晚于开始时间");
        QTest::newRow("reversed") << s(2) << s(2) - 1 << QStringLiteral("结束时间必须晚于开始时间");
    }

    void validateCurrentRange()
    {
        QFETCH(qint64, start);
        QFETCH(qint64, end);
        QFETCH(QString, error);
        const auto result = SubtitleBoundaryEditService::validateCurrentRange(microseconds(start), microseconds(end));
        // A null error string means none is expected, so the two comparisons together check both
        // that a message is there and what it says.
        QCOMPARE(result.value_or(QString()), error);
        QCOMPARE(result.has_value(), !error.isNull());
    }

    void applyCueBoundaryEdit_data()
    {
        QTest::addColumn<qint64>("cueStart");
        QTest::addColumn<qint64>("cueEnd");
        QTest::addColumn<qint64>("previousStart"); // kNone: no previous cue
        QTest::addColumn<qint64>("previousEnd");
        QTest::addColumn<qint64>("nextStart"); // kNone: no next cue
        QTest::addColumn<qint64>("nextEnd");
        QTest::addColumn<bool>("policyPrevious");
        QTest::addColumn<bool>("policyNext");
        QTest::addColumn<qint64>("newStart"); // kNone: not given
        QTest::addColumn<qint64>("newEnd");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("end");
        QTest::addColumn<qint64>("resultPreviousEnd");
        QTest::addColumn<qint64>("resultNextStart");
        QTest::addColumn<bool>("linkPrevious");
        QTest::addColumn<bool>("linkNext");

        // With the link on, the previous end follows to 1 ms before the new start: 9.5 s gives
        // 9.499 s.
        QTest::newRow("linked start moves the previous end along")
            << s(10) << s(11) << s(8) << s(9.980) << kNone << kNone << true << false << s(9.5) << kNone << s(9.5)
            << s(11) << s(9.499) << kNone << true << false;
        // The wanted 7 s is below the previous start of 8 s, so the start is clamped to 8 s + 2 ms
        // = 8.002 s and the previous end to 8.001 s.
        QTest::newRow("linked start stops 2 ms after the previous start")
            << s(10) << s(11) << s(8) << s(9.980) << kNone << kNone << true << false << s(7) << kNone << s(8.002)
            << s(11) << s(8.001) << kNone << true << false;
        QTest::newRow("unlinked start 60 ms away leaves the previous cue")
            << s(10) << s(11) << s(8) << s(9.9) << kNone << kNone << false << false << s(9.96) << kNone << s(9.96)
            << s(11) << s(9.9) << kNone << false << false;
        // 9.93 s is only 30 ms after the previous end of 9.9 s, under 50 ms, so the edit turns the
        // link on and pulls the previous end to 9.929 s; at 9.96 s (60 ms) the row above leaves it
        // alone.
        QTest::newRow("start 30 ms away links in the same edit")
            << s(10) << s(11) << s(8) << s(9.9) << kNone << kNone << false << false << s(9.93) << kNone << s(9.93)
            << s(11) << s(9.929) << kNone << true << false;
        QTest::newRow("start inside the previous cue links")
            << s(10) << s(11) << s(8) << s(9.9) << kNone << kNone << false << false << s(9.5) << kNone << s(9.5)
            << s(11) << s(9.499) << kNone << true << false;
        // The wanted 13 s is past the next end of 12 s, so the end is held 2 ms before it at
        // 11.998 s and the next start follows to 11.999 s.
        QTest::newRow("linked end stops 2 ms before the next end")
            << s(10) << s(11) << kNone << kNone << s(11.001) << s(12) << false << true << kNone << s(13) << s(10)
            << s(11.998) << kNone << s(11.999) << false << true;
        QTest::newRow("unlinked end moving away leaves the next cue")
            << s(10) << s(11) << kNone << kNone << s(12) << s(13) << false << false << kNone << s(11.5) << s(10)
            << s(11.5) << kNone << s(12) << false << false;
        QTest::newRow("no next cue: the end moves freely")
            << s(10) << s(11) << kNone << kNone << kNone << kNone << false << false << kNone << s(100000) << s(10)
            << s(100000) << kNone << kNone << false << false;
        // With no previous cue the only lower bound is zero.
        QTest::newRow("no previous cue: the start stops at 0")
            << s(10) << s(11) << kNone << kNone << kNone << kNone << false << false << s(-5) << kNone << qint64(0)
            << s(11) << kNone << kNone << false << false;
        // The end of 9 s is kept and the start of 10 s is pulled down to 1 ms before it, 8.999 s.
        QTest::newRow("wanted end before the start pulls the start down")
            << s(10) << s(11) << kNone << kNone << kNone << kNone << false << false << kNone << s(9) << s(8.999) << s(9)
            << kNone << kNone << false << false;
        // The lower bound for the start (previous start 10 s + 2 ms = 10.002 s) lies above the
        // upper bound for the end (next end 10.002 s - 2 ms = 10 s), and the result keeps both
        // bounds as they are, so the start ends up after the end.
        QTest::newRow("crossing bounds: lower bound start, upper bound end")
            << s(10) << s(10.001) << s(10) << s(10.001) << s(10) << s(10.002) << true << true << kNone << kNone
            << s(10.002) << s(10) << s(10.001) << s(10.001) << true << true;
        // With no new times, the 20 ms gaps on both sides still turn both links on and move the
        // neighbours to 1 ms from the cue: 9.999 s and 11.001 s.
        QTest::newRow("no change re-applies the links")
            << s(10) << s(11) << s(8) << s(9.98) << s(11.02) << s(12) << false << false << kNone << kNone << s(10)
            << s(11) << s(9.999) << s(11.001) << true << true;
        QTest::newRow("detached start moves 50 ms later and leaves the previous end")
            << s(10) << s(11) << s(8) << s(9.970) << kNone << kNone << false << false << s(10.050) << kNone << s(10.050)
            << s(11) << s(9.970) << kNone << false << false;
        QTest::newRow("linked start 250 ms earlier")
            << s(10) << s(11) << s(8) << s(9.970) << kNone << kNone << true << false << s(9.750) << kNone << s(9.750)
            << s(11) << s(9.749) << kNone << true << false;
        // The end moves to 10.001 s, 40 ms before the next start of 10.041 s, so the link turns on
        // and the next start is pulled to 10.002 s.
        QTest::newRow("short cue whose detached end stays too close re-links")
            << s(10) << s(10.040) << kNone << kNone << s(10.041) << s(11) << false << false << kNone << s(10.001)
            << s(10) << s(10.001) << kNone << s(10.002) << false << true;
        // The start of -5'000 µs is kept because it lies above the previous start + 2 ms (-8'000
        // µs), while the previous end, which would follow to -5'001 µs, is held at 0.
        QTest::newRow("previous end never below 0")
            << qint64(500) << s(1) << qint64(-10'000) << qint64(0) << kNone << kNone << true << false << qint64(-5'000)
            << kNone << qint64(-5'000) << s(1) << qint64(0) << kNone << true << false;
        // Sub-millisecond parts survive: a start of 9.500333 s puts the previous end at exactly
        // 9.499333 s, and an end of 11.500777 s puts the next start at 11.501777 s.
        QTest::newRow("microseconds are kept exactly")
            << s(10.000250) << s(11.000750) << s(8) << s(9.980125) << s(11.010001) << s(12) << true << true
            << s(9.500333) << s(11.500777) << s(9.500333) << s(11.500777) << s(9.499333) << s(11.501777) << true
            << true;
    }

    void applyCueBoundaryEdit()
    {
        QFETCH(qint64, cueStart);
        QFETCH(qint64, cueEnd);
        QFETCH(qint64, previousStart);
        QFETCH(qint64, previousEnd);
        QFETCH(qint64, nextStart);
        QFETCH(qint64, nextEnd);
        QFETCH(bool, policyPrevious);
        QFETCH(bool, policyNext);
        QFETCH(qint64, newStart);
        QFETCH(qint64, newEnd);
        QFETCH(qint64, resultPreviousEnd);
        QFETCH(qint64, resultNextStart);

        // Padded text, an index and an update time are set so the check below can show that the
        // edit leaves them unchanged.
        SubtitleCue cue = makeCue(QStringLiteral("cue"), cueStart, cueEnd, QStringLiteral(" Keep me "));
        cue.index = 7;
        cue.updatedAt = IsoDateTime::parse(QStringLiteral("2024-05-01T09:30:12.345"));
        const auto previous = optionalCue(QStringLiteral("previous"), previousStart, previousEnd);
        const auto next = optionalCue(QStringLiteral("next"), nextStart, nextEnd);

        // The next cue again comes before the previous one; a `kNone` column becomes an edit with
        // that bound not given.
        const auto result = SubtitleBoundaryEditService::applyCueBoundaryEdit(
            cue, {.allowPreviousLinkage = policyPrevious, .allowNextLinkage = policyNext}, next, previous,
            {.newStart = optionalTime(newStart), .newEnd = optionalTime(newEnd)});

        QCOMPARE(result.editedCueId, QStringLiteral("cue"));
        QCOMPARE(result.cues.size(), 1);
        QTEST(qint64(result.currentCue().startTime.count()), "start");
        QTEST(qint64(result.currentCue().endTime.count()), "end");
        // Everything but the bounds stays, the update time included.
        QCOMPARE(result.currentCue().copyWith({.startTime = cue.startTime, .endTime = cue.endTime}), cue);
        QTEST(result.policy.allowPreviousLinkage, "linkPrevious");
        QTEST(result.policy.allowNextLinkage, "linkNext");

        // A neighbour is present in the result only if it was given, and only its facing bound may
        // change.
        QCOMPARE(result.previous.has_value(), previous.has_value());
        if (previous) {
            QCOMPARE(qint64(result.previous->endTime.count()), resultPreviousEnd);
            QCOMPARE(result.previous->startTime, previous->startTime);
        }
        QCOMPARE(result.next.has_value(), next.has_value());
        if (next) {
            QCOMPARE(qint64(result.next->startTime.count()), resultNextStart);
            QCOMPARE(result.next->endTime, next->endTime);
        }
    }

    void crossingBoundsFailValidation()
    {
        // No policy and no edit are given; the neighbours overlap the cue, so the bounds cross as
        // in the crossing data row, and validation rejects the result with the ordering message.
        const auto result = SubtitleBoundaryEditService::applyCueBoundaryEdit(
            makeCue(QStringLiteral("cue"), s(10), s(10.001)), {}, makeCue(QStringLiteral("next"), s(10), s(10.002)),
            makeCue(QStringLiteral("previous"), s(10), s(10.001)));
        QCOMPARE(SubtitleBoundaryEditService::validateCurrentRange(result.currentCue().startTime,
                                                                   result.currentCue().endTime),
                 std::optional<QString>(QStringLiteral("结束时间必须晚于开始时间")));
    }

    void applyToList_data()
    {
        QTest::addColumn<QStringList>("editedIds"); // the replacement cues, all starting where named below
        QTest::addColumn<QString>("editedCueId");
        QTest::addColumn<QList<qint64>>("replacementStarts");
        QTest::addColumn<QString>("previousId");
        QTest::addColumn<QString>("nextId");
        QTest::addColumn<QStringList>("expectedIds");
        QTest::addColumn<QStringList>("expectedTexts");

        // The list: a 1-2 s, b 3-4 s, c 5-6 s, d 7-8 s.
        QTest::newRow("one cue with both neighbours")
            << QStringList{QStringLiteral("b")} << QStringLiteral("b") << QList<qint64>{s(3.5)} << QStringLiteral("a")
            << QStringLiteral("c") << QStringList{"a", "b", "c", "d"} << QStringList{"a'", "b'", "c'", "d"};
        // The edited cue `b` is replaced by both parts of the split, in their order, between `a`
        // and `c`.
        QTest::newRow("split inserts both parts in place")
            << QStringList{QStringLiteral("b"), QStringLiteral("split_1")} << QStringLiteral("b")
            << QList<qint64>{s(3), s(3.5)} << QStringLiteral("a") << QStringLiteral("c")
            << QStringList{"a", "b", "split_1", "c", "d"} << QStringList{"a'", "b'", "split_1'", "c'", "d"};
        // The edited cue now starts at 0.5 s, so the merged list puts it first.
        QTest::newRow("a moved cue is sorted by its start")
            << QStringList{QStringLiteral("d")} << QStringLiteral("d") << QList<qint64>{s(0.5)} << QString()
            << QString() << QStringList{"d", "a", "b", "c"} << QStringList{"d'", "a", "b", "c"};
        // An edited id that is not in the list adds nothing, the previous cue `b` is still
        // replaced by its id, and the next id that is not in the list is ignored.
        QTest::newRow("unknown edited id adds nothing; neighbours by id")
            << QStringList{QStringLiteral("x")} << QStringLiteral("x") << QList<qint64>{s(3.5)} << QStringLiteral("b")
            << QStringLiteral("missing") << QStringList{"a", "b", "c", "d"} << QStringList{"a", "b'", "c", "d"};
        // When both neighbours carry the same id, the copy given as the next cue replaces it.
        QTest::newRow("same id as previous and next: next wins")
            << QStringList{QStringLiteral("a")} << QStringLiteral("a") << QList<qint64>{s(1)} << QStringLiteral("c")
            << QStringLiteral("c") << QStringList{"a", "b", "c", "d"} << QStringList{"a'", "b", "c' (next)", "d"};
    }

    void applyToList()
    {
        QFETCH(QStringList, editedIds);
        QFETCH(QString, editedCueId);
        QFETCH(QList<qint64>, replacementStarts);
        QFETCH(QString, previousId);
        QFETCH(QString, nextId);

        const QList<SubtitleCue> list{makeCue("a", s(1), s(2)), makeCue("b", s(3), s(4)), makeCue("c", s(5), s(6)),
                                      makeCue("d", s(7), s(8))};
        const auto original = list;
        // An id that is not in the list gets 4.5 s, between `b` and `c`.
        const auto startOf = [&](const QString& id) -> qint64 {
            for (const auto& cue : list) {
                if (cue.id == id)
                    return cue.startTime.count();
            }
            return qint64(s(4.5));
        };

        SubtitleBoundaryEditResult result;
        result.editedCueId = editedCueId;
        for (qsizetype i = 0; i < editedIds.size(); ++i) {
            // Each replacement cue is 0.4 s long and has its id plus an apostrophe as text, so the
            // merged texts show which entries came from the result.
            result.cues.append(makeCue(editedIds[i], replacementStarts[i], replacementStarts[i] + s(0.4),
                                       editedIds[i] + QLatin1Char('\'')));
        }
        if (!previousId.isNull())
            result.previous = makeCue(previousId, startOf(previousId), startOf(previousId) + s(0.5), previousId + "'");
        if (!nextId.isNull()) {
            result.next = makeCue(nextId, startOf(nextId), startOf(nextId) + s(0.5),
                                  nextId == previousId ? nextId + "' (next)" : nextId + "'");
        }

        const auto applied = result.applyToList(list);
        QTEST(ids(applied), "expectedIds");
        QStringList texts;
        for (const auto& cue : applied)
            texts.append(cue.text);
        QTEST(texts, "expectedTexts");
        // The input list is left untouched; the merge returns a new list.
        QCOMPARE(list, original);
    }
};

QTEST_GUILESS_MAIN(TestBoundaryLinkage)
#include "tst_boundary_linkage.moc"
