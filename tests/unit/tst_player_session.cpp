/*
 * Tests PlayerSession's static nearest-cue search and how a session picks its current cue and
 * context window when cues are loaded or edited. threeCues gives cues a, b and c with gaps between
 * them and texts A, B and C, so that ids and texts can be told apart in the checks.
 */
#include "features/player/application/player_session.h"

#include <QTest>

using namespace parlowen;
using std::chrono::microseconds;
using namespace std::chrono_literals;

namespace {

// Cues a [1 s, 2 s], b [3 s, 4 s], c [6 s, 7 s].
QList<SubtitleCue> threeCues()
{
    QList<SubtitleCue> cues;
    struct Bounds {
        QString id;
        microseconds start;
        microseconds end;
    };
    const Bounds bounds[] = {{.id = QStringLiteral("a"), .start = 1s, .end = 2s},
                             {.id = QStringLiteral("b"), .start = 3s, .end = 4s},
                             {.id = QStringLiteral("c"), .start = 6s, .end = 7s}};
    for (const Bounds& b : bounds) {
        SubtitleCue cue;
        cue.id = b.id;
        // The upper-cased id as text lets a check tell an edited text such as B2 from a match by
        // id.
        cue.text = b.id.toUpper();
        cue.startTime = b.start;
        cue.endTime = b.end;
        cues << cue;
    }
    return cues;
}

} // namespace

class TestPlayerSession : public QObject {
    Q_OBJECT

private slots:
    void findNearestCueIndex_data()
    {
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("expected");

        // Positions are in microseconds. 0 lies before a, so it gets index 0, and 9 s lies after
        // c, so it gets index 2.
        QTest::newRow("before every cue") << 0LL << 0LL;
        QTest::newRow("on a start") << 3'000'000LL << 1LL;
        QTest::newRow("on an end") << 4'000'000LL << 1LL;
        // 4.5 s is 0.5 s after b ends and 1.5 s before c starts, so b (index 1) wins. 5.6 s is 1.6
        // s after b and 0.4 s before c, so c (index 2) wins.
        QTest::newRow("in a gap, closer to the earlier") << 4'500'000LL << 1LL;
        QTest::newRow("in a gap, closer to the later") << 5'600'000LL << 2LL;
        // 2.5 s is 0.5 s from both a's end and b's start; the tie goes to the earlier cue.
        QTest::newRow("halfway: the earlier") << 2'500'000LL << 0LL;
        QTest::newRow("after every cue") << 9'000'000LL << 2LL;
    }

    void findNearestCueIndex()
    {
        QFETCH(qint64, position);
        QTEST(qint64(PlayerSession::findNearestCueIndex(threeCues(), microseconds(position))), "expected");
        // An empty list gives -1 for every position.
        QCOMPARE(PlayerSession::findNearestCueIndex({}, microseconds(position)), qsizetype(-1));
    }

    // An edited list keeps the current cue by id, else takes the one at (or
    // nearest) the position; the context window follows it.
    void editedCuesKeepTheCurrentCue()
    {
        // 3.5 s lies inside b, so loading the cues makes b current.
        PlayerSession session(Video{}, microseconds(3'500'000), PlayerSessionDependencies{});
        session.takeLoadedCues(threeCues());
        QCOMPARE(session.currentCue()->id, QStringLiteral("b"));
        QCOMPARE(session.contextWindow(), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));

        QList<SubtitleCue> edited = threeCues();
        edited[1].text = QStringLiteral("B2");
        // The ids are unchanged, so b stays current by id and now carries the edited text.
        session.takeEditedCues(edited);
        QCOMPARE(session.currentCue()->text, QStringLiteral("B2"));

        edited.removeAt(1);
        session.setPosition(microseconds(5'000'000));
        // Cues are now a [1, 2] and c [6, 7]; 5 s is 3 s after a and 1 s before c, so c is chosen,
        // at index 1 of the shortened list.
        session.takeEditedCues(edited);
        QCOMPARE(session.currentCue()->id, QStringLiteral("c"));
        QCOMPARE(session.currentCueIndex(), 1);

        session.takeEditedCues({});
        QVERIFY(!session.currentCue());
        QCOMPARE(session.currentCueIndex(), -1);
        QVERIFY(session.contextWindow().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPlayerSession)
#include "tst_player_session.moc"
