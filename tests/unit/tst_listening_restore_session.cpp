// The choices of the test-mode dialog, the sessions they build and the rules
// of one listening-restore session (placing, moving, grading, counting).
#include "features/player/domain/listening_restore_quiz.h"
#include "features/player/domain/listening_restore_session.h"

#include <QSet>
#include <QTest>

using namespace parlowen;
using namespace Qt::StringLiterals;
using Sessions = ListeningRestoreSessions;

namespace {

// Every draw takes the last place: lists keep their order.
const ListeningRestoreService::RandomSource keepOrder = [](qsizetype bound) { return bound - 1; };

// Cue i reads "Sentence number i here" (testable) unless listed as short.
QList<SubtitleCue> cues(int count, const QSet<int>& shortOnes = {})
{
    QList<SubtitleCue> list;
    for (int i = 0; i < count; ++i) {
        SubtitleCue cue;
        cue.id = QStringLiteral("cue_%1").arg(i);
        // Cue i spans 3i to 3i+2 seconds, so cue 2 runs from 6 s to 8 s, and each cue ends one
        // second before the next one starts.
        cue.startTime = std::chrono::seconds(i * 3);
        cue.endTime = std::chrono::seconds(i * 3 + 2);
        // With shortOnes {1, 5}, cues 1 and 5 get the two-word text and every other cue gets the
        // four-word sentence.
        cue.text = shortOnes.contains(i) ? QStringLiteral("Oh, %1").arg(i)
                                         : QStringLiteral("Sentence number %1 here").arg(i);
        list << cue;
    }
    return list;
}

// Keeps list order, so a comparison checks both which cues a session holds and the sequence they
// come in.
QStringList ids(const QList<SubtitleCue>& list)
{
    QStringList result;
    for (const SubtitleCue& cue : list)
        result << cue.id;
    return result;
}

// Reduces the answer entries to their words so a test can compare the current answer with a plain
// string list.
QStringList words(const QList<AnswerEntry>& answer)
{
    QStringList result;
    for (const AnswerEntry& entry : answer)
        result << entry.word;
    return result;
}

// Places the bank tile of each word, in order.
void place(ListeningRestoreQuiz& quiz, const QStringList& sequence)
{
    for (const QString& word : sequence) {
        // Read again for each word, because the bank belongs to the quiz's current question.
        const QStringList& bank = quiz.question().wordBank;
        for (qsizetype i = 0; i < bank.size(); ++i) {
            // Skips used tiles, so a repeated word takes the next free copy; a word with no free
            // tile is quietly left out.
            if (bank[i] == word && !quiz.isBankTileUsed(i)) {
                quiz.toggleBankWord(i);
                // Stops at the first match so each word places exactly one tile.
                break;
            }
        }
    }
}

} // namespace

// Each slot builds its own cues and quiz, so no slot depends on the state another slot leaves
// behind.
class TestListeningRestoreSession : public QObject {
    Q_OBJECT

private slots:
    // Rows cover the thresholds. With 1 or 2 testable cues only the current and start choices
    // appear. With 3 to 19 one random choice is added, and it draws every cue. At 20 that choice
    // is replaced by fixed draws of 10 and 20.
    void options_data()
    {
        QTest::addColumn<int>("testable");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QStringList>("subtitles");
        const QString current = Sessions::kFromCurrentTitle;
        const QString start = Sessions::kFromStartTitle;
        QTest::newRow("1") << 1 << QStringList{current, start} << QStringList{QString(), u"共 1 句"_s};
        QTest::newRow("2") << 2 << QStringList{current, start} << QStringList{QString(), u"共 2 句"_s};
        QTest::newRow("3") << 3 << QStringList{current, start, u"随机测试"_s}
                           << QStringList{QString(), u"共 3 句"_s, u"随机抽取全部 3 句"_s};
        QTest::newRow("19") << 19 << QStringList{current, start, u"随机测试"_s}
                            << QStringList{QString(), u"共 19 句"_s, u"随机抽取全部 19 句"_s};
        // At 20 the two random choices carry no subtitle; only the start choice names the count.
        QTest::newRow("20") << 20 << QStringList{current, start, u"随机抽 10 句测试"_s, u"随机抽 20 句测试"_s}
                            << QStringList{QString(), u"共 20 句"_s, QString(), QString()};
    }
    void options()
    {
        QFETCH(int, testable);
        QFETCH(QStringList, titles);
        QFETCH(QStringList, subtitles);
        QStringList gotTitles;
        QStringList gotSubtitles;
        // Titles and subtitles are gathered in the order options returns them, so the comparison
        // also checks the order of the choices.
        for (const TestModeOption& option : Sessions::options(testable)) {
            gotTitles << option.title;
            gotSubtitles << option.subtitle;
        }
        QCOMPARE(gotTitles, titles);
        QCOMPARE(gotSubtitles, subtitles);
    }

    // A session starts at the current cue, or at the first testable cue after it, and runs through
    // the testable cues that follow.
    void fromCurrent_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("fellBack");
        // Cues 0..5; 1 and 5 are too short.
        QTest::newRow("testable current first")
            << u"cue_2"_s << QStringList{u"cue_2"_s, u"cue_3"_s, u"cue_4"_s} << false;
        // Cue 1 is not testable, so the session starts at cue 2, the next testable one.
        QTest::newRow("untestable current") << u"cue_1"_s << QStringList{u"cue_2"_s, u"cue_3"_s, u"cue_4"_s} << false;
        // No testable cue comes after cue 5, so the session takes all testable cues from the start
        // and reports that it fell back.
        QTest::newRow("after the last testable")
            << u"cue_5"_s << QStringList{u"cue_0"_s, u"cue_2"_s, u"cue_3"_s, u"cue_4"_s} << true;
        // Without a current cue the whole testable list is used, but this does not count as a
        // fallback.
        QTest::newRow("no current") << QString() << QStringList{u"cue_0"_s, u"cue_2"_s, u"cue_3"_s, u"cue_4"_s}
                                    << false;
        // An id matching no cue behaves like having no current cue: full list, no fallback flag.
        QTest::newRow("unknown id") << u"gone"_s << QStringList{u"cue_0"_s, u"cue_2"_s, u"cue_3"_s, u"cue_4"_s}
                                    << false;
    }
    void fromCurrent()
    {
        QFETCH(QString, current);
        QFETCH(QStringList, expected);
        QFETCH(bool, fellBack);
        const QList<SubtitleCue> all = cues(6, {1, 5});
        // For these six cues the testable indices are 0, 2, 3 and 4.
        const QList<qsizetype> testable = ListeningRestoreService::getTestableIndices(all);
        // A null string in a data row means no current cue and becomes std::nullopt.
        const std::optional<QString> id = current.isNull() ? std::nullopt : std::optional(current);
        // Under keepOrder, the expected lists can be written in cue order.
        const TestModeSession session = Sessions::build(TestModeChoice::fromCurrent, all, testable, id, keepOrder);
        QCOMPARE(ids(session.cues), expected);
        QCOMPARE(session.fellBackToStart, fellBack);
    }

    void draws_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("size");
        QTest::newRow("from start") << int(TestModeChoice::fromStart) << 25 << 25;
        QTest::newRow("random all") << int(TestModeChoice::randomAll) << 7 << 7;
        QTest::newRow("random 10") << int(TestModeChoice::random10) << 25 << 10;
        QTest::newRow("random 20") << int(TestModeChoice::random20) << 25 << 20;
    }
    void draws()
    {
        QFETCH(int, choice);
        QFETCH(int, count);
        QFETCH(int, size);
        // With count 25 there are 26 cues; cue_25 is short, so the testable cues are cue_0 through
        // cue_24.
        const QList<SubtitleCue> all = cues(count + 1, {count}); // the last one is not testable
        const QList<qsizetype> testable = ListeningRestoreService::getTestableIndices(all);
        // A fixed sequence of draws: deterministic, and not the identity.
        int n = 0;
        // The k-th call returns 7k modulo the bound it is given, so the first call returns 0 and
        // with bound 25 the next calls return 7 and then 14.
        auto random = [&n](qsizetype bound) { return qsizetype((n++ * 7) % bound); };
        const TestModeSession session = Sessions::build(TestModeChoice(choice), all, testable, std::nullopt, random);
        const QStringList drawn = ids(session.cues);
        QCOMPARE(drawn.size(), size);
        // The set collapses repeated ids, so a smaller size would mean a cue was drawn twice.
        QCOMPARE(QSet<QString>(drawn.begin(), drawn.end()).size(), size); // without repetition
        // The short last cue must never be drawn.
        QVERIFY(!drawn.contains(all.last().id));
        // From start keeps cue order. The random choices must differ from the first size cues
        // taken in order.
        if (TestModeChoice(choice) == TestModeChoice::fromStart)
            QCOMPARE(drawn, ids(all.mid(0, count)));
        else
            QVERIFY(drawn != ids(all.mid(0, size)));
    }

    // f the dragged entry, t the insertion point: t == f or f + 1 is no move.
    void reorder_data()
    {
        // The rows start from the placed answer She sells sea shells.
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<bool>("moved");
        QTest::addColumn<QStringList>("expected");
        const QStringList same{u"She"_s, u"sells"_s, u"sea"_s, u"shells"_s};
        QTest::newRow("onto itself") << 1 << 1 << false << same;
        // Inserting before entry 2 puts entry 1 back where it already stands, so nothing moves and
        // false is returned.
        QTest::newRow("left half of the next") << 1 << 2 << false << same;
        // Index 4 is one past the last entry, so She moves to the end.
        QTest::newRow("first to the end") << 0 << 4 << true << QStringList{u"sells"_s, u"sea"_s, u"shells"_s, u"She"_s};
        QTest::newRow("last to the front")
            << 3 << 0 << true << QStringList{u"shells"_s, u"She"_s, u"sells"_s, u"sea"_s};
        // The target counts positions before removal: moving 0 to 2 puts She just before sea.
        QTest::newRow("forward by one") << 0 << 2 << true << QStringList{u"sells"_s, u"She"_s, u"sea"_s, u"shells"_s};
        // An insertion point of 9, beyond the four entries, is treated as the end.
        QTest::newRow("past the end clamps")
            << 1 << 9 << true << QStringList{u"She"_s, u"sea"_s, u"shells"_s, u"sells"_s};
    }
    void reorder()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(bool, moved);
        QFETCH(QStringList, expected);
        SubtitleCue cue;
        cue.id = u"a"_s;
        cue.text = u"She sells sea shells"_s;
        // One cue serves as both the full list and the session. Under keepOrder the bank holds its
        // four words in text order.
        ListeningRestoreQuiz quiz({cue}, {cue}, keepOrder);
        place(quiz, {u"She"_s, u"sells"_s, u"sea"_s, u"shells"_s});
        // reorderWord returns whether the order actually changed.
        QCOMPARE(quiz.reorderWord(from, to), moved);
        QCOMPARE(words(quiz.answer()), expected);
    }

    void placingAndGrading()
    {
        SubtitleCue cue;
        cue.id = u"a"_s;
        cue.text = u"She sells sea shells"_s;
        ListeningRestoreQuiz quiz({cue}, {cue}, keepOrder);
        // Nothing is placed yet, so the answer cannot be submitted.
        QVERIFY(!quiz.canSubmit());
        // Tile 0 is She and tile 2 is sea, because the bank keeps the words in text order.
        quiz.toggleBankWord(0);
        quiz.toggleBankWord(2);
        QCOMPARE(words(quiz.answer()), (QStringList{u"She"_s, u"sea"_s}));
        quiz.toggleBankWord(0); // a used tile gives its entry back
        QCOMPARE(words(quiz.answer()), QStringList{u"sea"_s});
        // Tile 2 (sea) is already in the answer, so inserting it again is refused.
        QVERIFY(!quiz.insertWordFromBank(2, 0)); // used: refused
        // The answer becomes She sea. Two of the four words are absent, so missingCount is 2.
        QVERIFY(quiz.insertWordFromBank(0, 0));
        QVERIFY(quiz.submit());
        QCOMPARE(quiz.result()->message, ListeningRestoreService::kOrderAndMissingMessage);
        QCOMPARE(quiz.result()->missingCount, 2);
        // Removing sea leaves She. Placing the rest then gives the full sentence for a second
        // submission.
        QVERIFY(quiz.removeLastWord()); // a change forgets the result
        QVERIFY(!quiz.result());
        place(quiz, {u"sells"_s, u"sea"_s, u"shells"_s});
        QVERIFY(quiz.submit());
        // The correct answer came on the second submission, so attempts records 2 and firstTry
        // stays 0.
        QVERIFY(quiz.isSolved());
        QVERIFY(!quiz.toggleBankWord(0)); // solved: locked
        QVERIFY(!quiz.removeWord(0));
        QCOMPARE(quiz.attempts(), QList<int>{2});
        QCOMPARE(quiz.summary().firstTry, 0);
        QCOMPARE(quiz.summary().correct, 1);
    }

    void summaryAndEdits()
    {
        const QList<SubtitleCue> all = cues(3);
        ListeningRestoreQuiz quiz(all, all, keepOrder);
        // Places the current question's expected tokens and submits them, which gives a correct
        // answer.
        auto answerRight = [&] {
            place(quiz, quiz.question().answerTokens);
            QVERIFY(quiz.submit());
        };
        answerRight(); // question 1: first try
        // advanceOrFinish returns false while another question remains.
        QVERIFY(!quiz.advanceOrFinish());
        // A single tile is a wrong answer, but the failed submission still counts as an attempt
        // for question 2.
        quiz.toggleBankWord(0); // question 2: wrong, then right
        quiz.submit();
        QVERIFY(!quiz.isSolved());
        quiz.removeLastWord();
        answerRight();
        // An edit keeps the counters, reloads the question unsolved.
        QList<SubtitleCue> edited = all;
        // The edit under test moves the end of question 2's cue, which is the current question.
        edited[1].endTime += std::chrono::milliseconds(500);
        quiz.applyEditedCues(edited);
        QVERIFY(!quiz.isSolved());
        QVERIFY(quiz.answer().isEmpty());
        QCOMPARE(quiz.currentCue().endTime, edited[1].endTime);
        // The counters survive the edit: question 1 took one attempt, question 2 took two, and
        // question 3 took none.
        QCOMPARE(quiz.attempts(), (QList<int>{1, 2, 0}));
        QVERIFY(!quiz.advanceOrFinish());
        // Advancing from the last question finishes the quiz and returns true, even though
        // question 3 was never answered.
        QVERIFY(quiz.advanceOrFinish()); // question 3 skipped
        const ListeningRestoreSummary summary = quiz.summary();
        QCOMPARE(summary.total, 3);
        // Questions 1 and 2 count as answered and correct despite the edit. The average is (1 + 2)
        // / 2 = 1.5.
        QCOMPARE(summary.answered, 2);
        QCOMPARE(summary.firstTry, 1);
        QCOMPARE(summary.correct, 2);
        QCOMPARE(summary.averageAttempts(), std::optional(1.5));
        // complete() is false because question 3 has no answer.
        QVERIFY(!summary.complete());
        // restart returns to question 0 and clears the counters, so no average remains.
        quiz.restart();
        QCOMPARE(quiz.currentIndex(), 0);
        QCOMPARE(quiz.summary().answered, 0);
        QVERIFY(!quiz.summary().averageAttempts());
    }

    void missingCueLeavesTheQuestion()
    {
        const QList<SubtitleCue> all = cues(2);
        QList<SubtitleCue> session = all;
        // The session's second cue now has an id that is absent from the full list.
        session[1].id = u"elsewhere"_s;
        ListeningRestoreQuiz quiz(all, session, keepOrder);
        // Advancing to a cue that is not in the full list fails. The quiz stays on question 0,
        // which still has a position.
        QVERIFY(!quiz.advanceOrFinish());
        QCOMPARE(quiz.currentIndex(), 0);
        QVERIFY(quiz.currentCuePosition().has_value());
    }
};

// Runs the slots without creating an application object.
QTEST_APPLESS_MAIN(TestListeningRestoreSession)
#include "tst_listening_restore_session.moc"
