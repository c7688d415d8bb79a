// The listening-restore page offscreen in the application's own style: a
// whole session by mouse and keyboard, its summary, dragging words, leaving,
// editing the cue's timing, playback, and how the question and the summary
// look in both themes.
#include "core/async/task.h"
#include "core/logging/app_log_service.h"
#include "core/preferences/preferences_store.h"
#include "playback/playback_speed_preferences_service.h"
#include "features/player/presentation/listening_restore_page.h"
#include "features/player/presentation/restore_word_board.h"
#include "features/player/presentation/listening_restore_words.h"
#include "shared/navigation/navigator.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/scrim.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "support/animations.h"
#include "support/event_loop.h"
#include "support/recording_snippet_playback.h"
#include "support/sentence_panel_probe.h"
#include "support/service_sandbox.h"
#include "support/visual_audit.h"
#include "support/page_on_navigator.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::makeLessonCues;

namespace {

// Every draw takes the last place: the bank is the sentence in its order.
const ListeningRestoreService::RandomSource keepOrder = [](qsizetype bound) { return bound - 1; };

} // namespace

// Each test gets a new sandbox, speed service, recorder and dependency set in init(). open() then
// spawns the page on a host navigator of its own, and cleanup() tears it all down, so no state
// carries over from one test to the next.
class TstListeningRestorePage : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ServiceSandbox> m_sandbox;
    // open() replaces it, which destroys the host and navigator of any earlier call in the same
    // test.
    std::unique_ptr<test::PageOnNavigator> m_host;
    std::unique_ptr<PlaybackSpeedPreferencesService> m_speeds;
    // It records each snippet play (video, range, rate) and counts stops, so the tests can assert
    // on playback without any audio. init() resets it by assigning an empty value.
    test::RecordingSnippetPlayback m_playback;
    // It is filled in init(), and single tests may adjust it before open(). open() passes it to
    // the page by value, so changes made after open() do not reach the open page.
    ListeningRestoreDependencies m_dependencies;
    // Every cue list the page passes to onSubtitlesUpdated is kept here in order.
    QList<QList<SubtitleCue>> m_updates;
    // The names the page reports through trackAction are kept here.
    QStringList m_events;
    // It becomes true only when the page's task finishes while its navigator still exists.
    bool m_closed = false;

    // The page over a host page of its own navigator, asking `session` of `all`.
    ListeningRestorePage* open(QList<SubtitleCue> all, QList<SubtitleCue> session, QSize size = {480, 800})
    {
        m_host = std::make_unique<test::PageOnNavigator>(size);
        m_host->show(u"/host"_s);
        // An unexposed window only logs a warning, and the test still goes on.
        if (!m_host->exposed())
            qWarning("window not exposed");
        ListeningRestoreArgs args;
        args.video.id = u"v1"_s;
        args.allCues = std::move(all);
        args.sessionCues = std::move(session);
        // The callback records the list and finishes at once, so a page awaiting it never waits.
        args.onSubtitlesUpdated = [this](QList<SubtitleCue> cues) -> QCoro::Task<void> {
            m_updates << cues;
            co_return;
        };
        // Resetting it before spawning keeps a close from an earlier page out of this result.
        m_closed = false;
        // The lambda captures nothing and takes all it needs as parameters. A capturing lambda
        // coroutine would read its captures from a temporary that is destroyed once spawn() has
        // the task.
        auto opened = [](Navigator* navigator, bool* closed, QWidget* context, ListeningRestoreArgs a,
                         ListeningRestoreDependencies d) -> QCoro::Task<void> {
            // If the navigator is destroyed before the page finishes, for example during cleanup,
            // no close is reported.
            QPointer<Navigator> guard(navigator);
            auto page = openListeningRestorePage(context, std::move(a), std::move(d));
            // This resumes only when the page's task ends, that is, once the page has closed.
            co_await std::move(page);
            if (guard)
                *closed = true;
        };
        // The spawned task runs on the event loop, and m_dependencies is copied into its frame.
        spawn(u"test"_s,
              opened(m_host->navigator(), &m_closed, m_host->currentPage(), std::move(args), m_dependencies));
        // It returns null when the event loop does not settle. Callers that use the result check
        // it with QVERIFY.
        if (!test::drainEventLoop())
            return nullptr;
        // This is null if the current page is still the host or is some other type.
        return page();
    }

    // qobject_cast yields null while the host page, and not the restore page, is on top.
    ListeningRestorePage* page() const { return qobject_cast<ListeningRestorePage*>(m_host->currentPage()); }

    // Only visible chips with this object name are returned, in ascending index order. So
    // result[i] is the i-th word by index and not by creation order.
    QList<RestoreWordChip*> chips(const QString& name) const
    {
        QList<RestoreWordChip*> result;
        for (RestoreWordChip* chip : page()->findChildren<RestoreWordChip*>(name)) {
            if (chip->isVisible())
                result << chip;
        }
        std::sort(result.begin(), result.end(), [](auto* a, auto* b) { return a->index() < b->index(); });
        return result;
    }
    // Used tiles stay visible with their own tone, so the count does not shrink as words are
    // placed.
    QList<RestoreWordChip*> bank() const { return chips(u"bankTile"_s); }
    QList<RestoreWordChip*> answer() const { return chips(u"answerChip"_s); }
    QStringList answerWords() const
    {
        QStringList words;
        for (RestoreWordChip* chip : answer())
            words << chip->text();
        return words;
    }
    // It looks up any child by object name. The type defaults to QPushButton but is also used for
    // labels, tool buttons and plain widgets, and it is null when the name or type does not match.
    template <typename T = QPushButton>
    T* button(const QString& name) const
    {
        return page()->findChild<T*>(name);
    }
    // Going through QAbstractButton lets the same helper click both QPushButton and QToolButton.
    void click(const QString& name) const { QTest::mouseClick(button<QAbstractButton>(name), Qt::LeftButton); }
    // The key goes to the page itself, whichever widget holds focus.
    void key(int k) const { QTest::keyClick(page(), Qt::Key(k)); }
    // The index refers to the sorted visible bank. One event-loop round afterwards lets the page
    // update before the next lookup.
    void tapBank(int i) const
    {
        QTest::mouseClick(bank()[i], Qt::LeftButton);
        (void)test::drainEventLoop(1);
    }
    // With keepOrder the bank is in sentence order, so tapping every tile from 0 upward builds the
    // whole sentence.
    void tapAll() const
    {
        for (int i = 0; i < bank().size(); ++i)
            tapBank(i);
    }
    int visibleCount(const QString& name) const
    {
        int n = 0;
        for (QWidget* w : page()->findChildren<QWidget*>(name))
            n += w->isVisible() ? 1 : 0;
        return n;
    }
    // It matches value labels by their "statLabel" property and returns an empty string if none
    // has that label.
    QString stat(const QString& label) const
    {
        for (QLabel* value : page()->findChildren<QLabel*>(u"statValue"_s)) {
            if (value->property("statLabel").toString() == label)
                return value->text();
        }
        return {};
    }

    // Drags `chip` with the mouse and drops it on `target` at `pos` (in the target).
    void drag(QWidget* chip, QWidget* target, QPoint pos)
    {
        // Moving four pixels past startDragDistance makes the board treat this as a drag and not
        // as a tap.
        const QPoint start = chip->rect().center();
        QTest::mousePress(chip, Qt::LeftButton, {}, start);
        QTest::mouseMove(chip, start + QPoint(QApplication::startDragDistance() + 4, 0));
        // The target-local drop point is mapped through global coordinates into the chip's own
        // coordinates, because every QTest event is sent to the chip.
        const QPoint end = chip->mapFromGlobal(target->mapToGlobal(pos));
        QTest::mouseMove(chip, end);
        // The board must report a drag in progress before the release, or the release would count
        // as a plain click.
        QVERIFY(page()->board()->isDragging());
        QTest::mouseRelease(chip, Qt::LeftButton, {}, end);
        // One event-loop round applies the drop before the caller reads the answer.
        QVERIFY(test::drainEventLoop(1));
    }

private slots:
    void initTestCase() { test::applyAppTheme(false); }

    // AppLogService::resetForTests is handed to the sandbox. The speed service reads and writes
    // PreferencesStore::instance().
    void init()
    {
        m_sandbox = std::make_unique<test::ServiceSandbox>(&AppLogService::resetForTests);
        m_speeds = std::make_unique<PlaybackSpeedPreferencesService>(PreferencesStore::instance());
        m_playback = {};
        m_updates.clear();
        m_events.clear();
        m_dependencies = {};
        m_dependencies.snippetPlayback = &m_playback;
        m_dependencies.speeds = m_speeds.get();
        // With keepOrder every random draw returns bound - 1, so the expected word orders are
        // fixed.
        m_dependencies.random = keepOrder;
        m_dependencies.trackAction = [this](const QString& name) { m_events << name; };
    }

    // The page holds m_speeds through its dependencies, so it is closed before the service is
    // reset, and the sandbox goes last.
    void cleanup()
    {
        test::closePageAndWindows(m_host);
        m_speeds.reset();
        m_sandbox.reset();
    }

    // Right at the first try, wrong then right, skipped; then the summary.
    void wholeSession()
    {
        // Session cues 1 to 3 of the five make three questions, and cues 0 and 4 stay as
        // neighbours.
        const QList<SubtitleCue> cues = makeLessonCues(5);
        ListeningRestorePage* p = open(cues, cues.mid(1, 3));
        QVERIFY(p);
        QCOMPARE(button<QLabel>(u"title"_s)->text(), u"1 / 3"_s);
        QVERIFY(button<QLabel>(u"title"_s)->toolTip().contains(u"回车"_s)); // the keys
        QCOMPARE(button<QToolButton>(u"closeButton"_s)->toolTip(), u"退出测试"_s);
        QCOMPARE(button<QToolButton>(u"editSubtitleButton"_s)->toolTip(), u"编辑字幕"_s);
        QCOMPARE(button<QLabel>(u"answerHint"_s)->text(), u"从候选区拖词到这里"_s);
        QCOMPARE(button<QLabel>(u"bankHint"_s)->text(), u"可直接拖到答案区，也可点按增删"_s);
        QVERIFY(!button(u"submitButton"_s)->isEnabled());
        QVERIFY(button(u"skipButton"_s)->isVisible());

        // 1: the words in order, submitted with Enter.
        tapAll();
        // Tapping every tile in bank order rebuilds the cue's text joined by single spaces.
        QCOMPARE(answerWords().join(u' '), cues[1].text);
        QVERIFY(button(u"submitButton"_s)->isEnabled());
        key(Qt::Key_Return);
        for (RestoreWordChip* chip : answer())
            QCOMPARE(chip->tone(), WordTone::correct);
        QCOMPARE(visibleCount(u"missingSlot"_s), 0);
        QVERIFY(!button<QLabel>(u"resultMessage"_s)->isVisible());
        QVERIFY(!button(u"skipButton"_s)->isVisible());
        QVERIFY(!button(u"submitButton"_s)->isVisible());
        QCOMPARE(button(u"nextButton"_s)->text(), u"下一题"_s);
        // A tap after solving is ignored, so the answer keeps all eight words.
        tapBank(0); // solved: locked
        QCOMPARE(answer().size(), 8);
        // On a solved question Return moves to the next one and does not submit again.
        key(Qt::Key_Return);
        QCOMPARE(button<QLabel>(u"title"_s)->text(), u"2 / 3"_s);
        QVERIFY(answer().isEmpty());

        // 2: one word in the wrong place, graded, then corrected.
        tapBank(1);
        click(u"submitButton"_s);
        QCOMPARE(answer()[0]->tone(), WordTone::orderError);
        QCOMPARE(visibleCount(u"missingSlot"_s), 7);
        QCOMPARE(button<QLabel>(u"resultMessage"_s)->text(), u"顺序有点不对，而且还缺少一些词"_s);
        // Backspace removes the last chip and with it the grading, the message and the slots.
        key(Qt::Key_Backspace);
        QVERIFY(answer().isEmpty());
        QVERIFY(!button<QLabel>(u"resultMessage"_s)->isVisible());
        QCOMPARE(visibleCount(u"missingSlot"_s), 0);
        tapAll();
        key(Qt::Key_Return);
        QVERIFY(p->quiz().isSolved());
        click(u"nextButton"_s);

        // 3: skipped; the last question's button would read "查看结果".
        QCOMPARE(button<QLabel>(u"title"_s)->text(), u"3 / 3"_s);
        // Skipping the third question ends the session early, so the headline reads "练习中途结束" and
        // the incomplete marker shows.
        click(u"skipButton"_s);
        QVERIFY(button<QWidget>(u"summaryView"_s)->isVisible());
        QCOMPARE(button<QLabel>(u"summaryHeadline"_s)->text(), u"练习中途结束"_s);
        QVERIFY(button<QLabel>(u"summaryIncomplete"_s)->isVisible());
        QCOMPARE(button<QLabel>(u"summaryIncomplete"_s)->text(), u"（未完成）"_s);
        // The average is taken over answered questions: question 1 took 1 submission and question
        // 2 took 2, so (1 + 2) / 2 = 1.5. Only question 1 was right first time.
        QCOMPARE(stat(u"总题数"_s), u"3"_s);
        QCOMPARE(stat(u"答对题数"_s), u"2"_s);
        QCOMPARE(stat(u"已作答"_s), u"2"_s);
        QCOMPARE(stat(u"首次即对"_s), u"1"_s);
        QCOMPARE(stat(u"平均尝试次数"_s), u"1.5"_s);

        // Again: counters back to zero, question 1 anew; all right this time.
        click(u"againButton"_s);
        QCOMPARE(button<QLabel>(u"title"_s)->text(), u"1 / 3"_s);
        // Each pass taps all tiles, submits with Return and goes on with Return. On the third pass
        // the button reads "查看结果" instead of "下一题".
        for (int i = 0; i < 3; ++i) {
            tapAll();
            key(Qt::Key_Return);
            if (i == 2)
                QCOMPARE(button(u"nextButton"_s)->text(), u"查看结果"_s);
            key(Qt::Key_Return);
        }
        QCOMPARE(button<QLabel>(u"summaryHeadline"_s)->text(), u"练习完成！"_s);
        QVERIFY(!button<QLabel>(u"summaryIncomplete"_s)->isVisible());
        QCOMPARE(stat(u"首次即对"_s), u"3"_s);
        // Three questions, each solved in one submission, give 3 / 3 = 1.0.
        QCOMPARE(stat(u"平均尝试次数"_s), u"1.0"_s);
        click(u"doneButton"_s);
        // Closing ends the page's task, which sets m_closed. A depth of 1 means only the host page
        // remains.
        QTRY_VERIFY(m_closed);
        QCOMPARE(m_host->navigator()->depth(), 1);
        // Leaving the page stops snippet playback at least once.
        QVERIFY(m_playback.stops > 0);
    }

    // Tab reaches the bank tiles; Space on a tile places it, elsewhere it plays.
    void keyboard()
    {
        const QList<SubtitleCue> cues = makeLessonCues(3);
        ListeningRestorePage* p = open(cues, cues);
        // The page takes focus when it opens, so keys work without a click.
        QVERIFY(p->hasFocus());
        key(Qt::Key_Space);
        QCOMPARE(m_playback.plays.size(), 1);
        // Space on the page plays the current cue at the normal rate, 1.0.
        QCOMPARE(m_playback.plays[0].rate, 1.0);
        // A tapped tile leaves the keys with the page.
        tapBank(3);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(p));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(m_playback.plays.size(), 2);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
        QVERIFY(answerWords().isEmpty());
        // Tab moves focus to the first bank tile. From then on Space places the focused tile and
        // does not play, which is why the play count stays at 2.
        QTest::keyClick(p, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(bank()[0]));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(answerWords(), (QStringList{u"This"_s, u"is"_s}));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
        QCOMPARE(answerWords(), QStringList{u"This"_s});
        // Return submits the one-word answer and counts one attempt for question 1.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(p->quiz().attempts()[0], 1);
        QCOMPARE(m_playback.plays.size(), 2);
    }

    // Each row gives a button's object name, its label and the rate it should play at.
    void playback_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("rate");
        QTest::newRow("slow") << u"playSlowButton"_s << u"慢速"_s << 0.75;
        QTest::newRow("normal") << u"playNormalButton"_s << u"正常"_s << 1.0;
        QTest::newRow("fast") << u"playFastButton"_s << u"快速"_s << 1.25;
    }
    void playback()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(double, rate);
        // The slow and fast rates are set before open() so the page picks them up.
        m_speeds->setSlowPlaySpeed(0.75);
        m_speeds->setFastPlaySpeed(1.25);
        const QList<SubtitleCue> cues = makeLessonCues(4);
        // The first question is cues[2], so every play must use that cue's start and end.
        open(cues, {cues[2], cues[3]});
        QCOMPARE(button(name)->text(), text);
        click(name);
        tapAll();
        key(Qt::Key_Return);
        // A play after solving still goes through, so the total is one play before and one after.
        click(name); // also once solved
        QCOMPARE(m_playback.plays.size(), 2);
        for (const test::RecordingSnippetPlayback::Play& play : std::as_const(m_playback.plays)) {
            QCOMPARE(play.videoId, u"v1"_s);
            QCOMPARE(play.start, cues[2].startTime);
            QCOMPARE(play.end, cues[2].endTime);
            QCOMPARE(play.rate, rate);
        }
    }

    // Chips moved by the mouse: f the chip, onto chip t's left or right half.
    void chipDrag_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("onto");
        QTest::addColumn<bool>("rightHalf");
        QTest::addColumn<QStringList>("expected");
        const QStringList four{u"This"_s, u"is"_s, u"sentence"_s, u"number"_s};
        QTest::newRow("onto itself") << 1 << 1 << false << four;
        QTest::newRow("next chip's left half") << 1 << 2 << false << four;
        QTest::newRow("first onto the last's right half")
            << 0 << 3 << true << QStringList{u"is"_s, u"sentence"_s, u"number"_s, u"This"_s};
        QTest::newRow("last onto the first's left half")
            << 3 << 0 << false << QStringList{u"number"_s, u"This"_s, u"is"_s, u"sentence"_s};
    }
    void chipDrag()
    {
        QFETCH(int, from);
        QFETCH(int, onto);
        QFETCH(bool, rightHalf);
        QFETCH(QStringList, expected);
        const QList<SubtitleCue> cues = makeLessonCues(3);
        open(cues, cues);
        // Four taps give "This is sentence number". Return then grades this partial answer, so a
        // result exists before the drag.
        for (int i = 0; i < 4; ++i)
            tapBank(i);
        key(Qt::Key_Return); // a result that any change forgets
        QVERIFY(page()->quiz().result());
        RestoreWordChip* target = answer()[onto];
        // The drop point lies three pixels inside the target's left or right edge, at half its
        // height.
        drag(answer()[from], target, QPoint(rightHalf ? target->width() - 3 : 3, target->height() / 2));
        QCOMPARE(answerWords(), expected);
        // The grading survives only when the drag leaves the order as it was. Any real move clears
        // it.
        QCOMPARE(bool(page()->quiz().result()),
                 expected == QStringList({u"This"_s, u"is"_s, u"sentence"_s, u"number"_s}));
        QVERIFY(!page()->board()->isDragging());
    }

    // Bank tiles dragged in, answer chips dragged back out.
    void bankDrag()
    {
        const QList<SubtitleCue> cues = makeLessonCues(3);
        open(cues, cues);
        auto* answerBox = button<QWidget>(u"answerBox"_s);
        // A bank tile dropped in the middle of the empty answer box becomes the only chip.
        drag(bank()[2], answerBox, answerBox->rect().center());
        QCOMPARE(answerWords(), QStringList{u"sentence"_s});
        // A drop on a chip's left edge inserts before that chip. The next drag, on its right edge,
        // inserts after it.
        drag(bank()[0], answer()[0], QPoint(2, 10)); // before it
        QCOMPARE(answerWords(), (QStringList{u"This"_s, u"sentence"_s}));
        drag(bank()[1], answer()[0], QPoint(answer()[0]->width() - 2, 10)); // after it
        QCOMPARE(answerWords(), (QStringList{u"This"_s, u"is"_s, u"sentence"_s}));
        // Tile 1 is already in the answer, so placing it again is refused and returns false.
        QVERIFY(!page()->board()->dropBankTileOnAnswer(1, 0)); // used: refused
        auto* bankBox = button<QWidget>(u"bankBox"_s);
        // An answer chip dropped on the bank box is removed, and its tile turns back to the free
        // tone.
        drag(answer()[1], bankBox, QPoint(bankBox->width() - 4, bankBox->height() - 4));
        QCOMPARE(answerWords(), (QStringList{u"This"_s, u"sentence"_s}));
        QCOMPARE(bank()[1]->tone(), WordTone::bankFree);
        QCOMPARE(bank()[0]->tone(), WordTone::bankUsed);
        QCOMPARE(RestoreWordBoard::insertionPoint(4, 10, 0), 5); // no size yet: after it
    }

    // The confirmation text depends on whether anything has been submitted yet.
    void leave_data()
    {
        QTest::addColumn<int>("submissions");
        QTest::addColumn<QString>("text");
        QTest::newRow("before any submission") << 0 << u"确定要退出测试吗？"_s;
        QTest::newRow("after a submission") << 1 << u"已答 1 / 3 题，确定要退出吗？"_s;
    }
    void leave()
    {
        QFETCH(int, submissions);
        QFETCH(QString, text);
        const QList<SubtitleCue> cues = makeLessonCues(3);
        ListeningRestorePage* p = open(cues, cues);
        // One word and Return make exactly one submission.
        if (submissions > 0) {
            tapBank(0);
            key(Qt::Key_Return);
        }
        // Stay first, then leave.
        click(u"closeButton"_s);
        QTRY_VERIFY(p->leaveDialog());
        QCOMPARE(p->leaveDialog()->title(), u"退出测试"_s);
        QVERIFY(p->leaveDialog()->findChildren<QLabel*>().size() > 0);
        bool found = false;
        for (QLabel* label : p->leaveDialog()->findChildren<QLabel*>())
            found = found || label->text() == text;
        QVERIFY(found);
        // It finds a dialog action by its visible text and returns null if none matches.
        auto actionOf = [&](const QString& label) -> QPushButton* {
            for (QPushButton* b : p->leaveDialog()->findChildren<QPushButton*>()) {
                if (b->text() == label)
                    return b;
            }
            return nullptr;
        };
        QVERIFY(actionOf(u"继续练习"_s));
        actionOf(u"继续练习"_s)->click();
        // After staying, the same page remains current and no summary is shown.
        QTRY_VERIFY(!p->leaveDialog());
        QCOMPARE(page(), p);
        QVERIFY(!p->quiz().isShowingSummary());

        // Escape triggers the same confirmation as the close button.
        QTest::keyClick(p, Qt::Key_Escape); // the back action
        QTRY_VERIFY(p->leaveDialog());
        actionOf(u"退出"_s)->click();
        // With no submissions, leaving closes the page at once. After a submission it shows the
        // summary first, and a second Escape closes the page from there.
        if (submissions == 0) {
            QTRY_VERIFY(m_closed);
            QCOMPARE(m_host->navigator()->depth(), 1);
        } else {
            QTRY_VERIFY(p->quiz().isShowingSummary());
            QCOMPARE(page(), p);
            QCOMPARE(stat(u"已作答"_s), u"1"_s);
            QTest::keyClick(p, Qt::Key_Escape); // from the summary, back closes
            QTRY_VERIFY(m_closed);
        }
    }

    // The timing edited with the text hidden: counters kept, question anew.
    void editCue()
    {
        // The stub records its arguments, previews 5.1 s to 5.9 s through the page's callback, and
        // returns the cue with its end moved 300 ms later.
        QList<SubtitleEditPageArgs> opened;
        m_dependencies.showEditPage =
            [&](QWidget*, SubtitleEditPageArgs args) -> QCoro::Task<std::optional<SubtitleBoundaryEditResult>> {
            opened << args;
            auto preview = args.onPreviewRange(5'100ms, 5'900ms, true);
            co_await std::move(preview);
            SubtitleBoundaryEditResult result;
            result.editedCueId = args.cue.id;
            // Only the edited cue is returned, yet the update handed back carries all four cues.
            result.cues = {args.cue.copyWith({.endTime = args.cue.endTime + 300ms})};
            co_return result;
        };
        const QList<SubtitleCue> cues = makeLessonCues(4);
        ListeningRestorePage* p = open(cues, {cues[1], cues[2]});
        tapAll();
        key(Qt::Key_Return);
        QVERIFY(p->quiz().isSolved());
        click(u"editSubtitleButton"_s);
        // The page hands on the complete list once, with cue 1's end moved later.
        QTRY_COMPARE(m_updates.size(), 1);
        QCOMPARE(m_events, QStringList{u"player_edit_current_subtitle"_s});
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened[0].cue, cues[1]);
        QCOMPARE(opened[0].previousCue, cues[0]);
        QCOMPARE(opened[0].nextCue, cues[2]);
        QVERIFY(opened[0].readOnlyText);
        QVERIFY(opened[0].blurTextContent);
        // The preview is the only play so far, and it runs at rate 1.0 whatever speeds are set.
        QCOMPARE(m_playback.plays.size(), 1); // the range preview, at 1.0
        QCOMPARE(m_playback.plays[0].start, std::chrono::microseconds(5'100ms));
        QCOMPARE(m_playback.plays[0].rate, 1.0);
        QCOMPARE(m_updates[0].size(), 4);
        QCOMPARE(m_updates[0][1].endTime, cues[1].endTime + 300ms);
        // Reloaded unsolved with its counters; solving again counts once more.
        QVERIFY(!p->quiz().isSolved());
        QVERIFY(answer().isEmpty());
        QCOMPARE(p->quiz().attempts(), (QList<int>{1, 0}));
        QCOMPARE(p->quiz().currentCue().endTime, cues[1].endTime + 300ms);
        QCOMPARE(SnackBarOverlay::of(p)->currentText(), u"字幕已更新"_s);
        tapAll();
        key(Qt::Key_Return);
        QCOMPARE(p->quiz().summary().correct, 2);
        click(u"playNormalButton"_s);
        // Later playback uses the edited end time.
        QCOMPARE(m_playback.plays.last().end, cues[1].endTime + 300ms);
    }

    // The rows cover light and dark, each showing either a graded question or the summary.
    void visualAudit_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("summary");
        for (bool dark : {false, true}) {
            QTest::addRow("%s, question", dark ? "dark" : "light") << dark << false;
            QTest::addRow("%s, summary", dark ? "dark" : "light") << dark << true;
        }
    }
    void visualAudit()
    {
        QFETCH(bool, dark);
        QFETCH(bool, summary);
        // The theme is set before open() so the page is built in it.
        test::applyAppTheme(dark);
        const QList<SubtitleCue> cues = makeLessonCues(4);
        open(cues, cues.mid(0, 3));
        // For the summary: solve question 1, go on, submit one wrong word on question 2, then
        // leave through the dialog. This gives a summary of an unfinished session.
        if (summary) {
            tapAll();
            key(Qt::Key_Return);
            key(Qt::Key_Return);
            tapBank(1);
            key(Qt::Key_Return);
            key(Qt::Key_Escape);
            QTRY_VERIFY(page()->leaveDialog());
            for (QPushButton* b : page()->leaveDialog()->findChildren<QPushButton*>()) {
                if (b->text() == u"退出"_s)
                    b->click();
            }
            QTRY_VERIFY(page()->quiz().isShowingSummary());
        } else {
            // A graded answer with its slots and message, a used tile beside free ones.
            tapBank(1);
            tapBank(0);
            key(Qt::Key_Return);
        }
        // The audit runs only once animations have settled, so it sees the final look.
        QVERIFY(test::waitForAnimations());
        const test::VisualAuditReport report = test::auditWindow(m_host->navigator());
        // A failed audit is saved under visual_audit beside the test binary. Its name comes from
        // the data tag with each run of other characters turned into "_", so "dark, question"
        // becomes "dark_question".
        if (!report.passed()) {
            QString name = QString::fromUtf8(QTest::currentDataTag());
            name.replace(QRegularExpression(u"[^A-Za-z0-9]+"_s), u"_"_s);
            report.save(QDir(QStringLiteral(PARLOWEN_TEST_BIN_DIR)).absoluteFilePath(u"../visual_audit"_s),
                        u"listening_restore_"_s + name);
        }
        // The light theme is restored before QVERIFY2, because a failure returns from the function
        // and would otherwise leave later tests in dark.
        test::applyAppTheme(false);
        QVERIFY2(report.passed(), qPrintable(report.describe()));
    }
};

QTEST_MAIN(TstListeningRestorePage)
#include "tst_listening_restore_page.moc"
