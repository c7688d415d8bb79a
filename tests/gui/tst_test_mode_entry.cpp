// "测试模式" of the current-sentence panel: the checks, the dialog's choices,
// the session it builds and the listening-restore page it opens.
#include "core/logging/app_log_service.h"
#include "features/player/presentation/current_sentence_panel.h"
#include "features/player/presentation/listening_restore_page.h"
#include "features/player/presentation/sentence_study_controller.h"
#include "features/player/presentation/test_mode_dialog.h"
#include "shared/navigation/navigator.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "support/event_loop.h"
#include "support/animations.h"
#include "support/recording_snippet_playback.h"
#include "support/sentence_panel_probe.h"
#include "support/service_sandbox.h"
#include "support/visual_audit.h"
#include "support/page_on_navigator.h"
#include "support/theme_rows.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::makeLessonCue;
using test::makeLessonCues;

Q_DECLARE_METATYPE(parlowen::TestModeChoice)

class TstTestModeEntry : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ServiceSandbox> m_sandbox;
    // Owns the navigator window that hosts the panel page; each show() call replaces it, and
    // cleanup() closes it.
    std::unique_ptr<test::PageOnNavigator> m_host;
    // QPointer becomes null once the hosted page is destroyed, so a stale panel or controller is
    // never dereferenced silently.
    QPointer<CurrentSentencePanel> m_panel;
    QPointer<SentenceStudyController> m_sentenceStudy;
    // Collects the text of every snack bar shown over the panel, in the order shown, so sessions
    // can compare the whole sequence.
    QStringList m_snacks;
    QList<QList<SubtitleCue>> m_updates;
    // Handed to the controller through deps.snippetPlayback, so any snippet the restore page plays
    // is recorded here rather than played.
    test::RecordingSnippetPlayback m_playback;

    // Builds the panel's inputs, registers a /host route that creates the panel together with its
    // SentenceStudyController, and shows that route. Each test function calls it once, after
    // init().
    void show(std::optional<SubtitleCue> cue, QList<SubtitleCue> all)
    {
        CurrentSentencePanelInputs in;
        in.cue = std::move(cue);
        in.video.id = u"v1"_s;
        in.videoId = u"v1"_s;
        in.allCues = std::move(all);
        // Records each cue list the panel reports and finishes at once, so nothing waits on a real
        // save.
        in.onSubtitlesUpdated = [this](QList<SubtitleCue> cues) -> QCoro::Task<void> {
            m_updates << cues;
            co_return;
        };
        m_host = std::make_unique<test::PageOnNavigator>(QSize(480, 700));
        m_host->route(u"/host"_s, [this, in](const RouteSettings&) {
            auto* page = new QWidget;
            auto* column = new QVBoxLayout(page);
            m_panel = new CurrentSentencePanel(in, {}, page);
            column->addWidget(m_panel);
            SentenceStudyControllerDependencies deps;
            deps.trackAction = [](const QString&) {};
            // Always returns the highest index, so random draws are deterministic: a bound of 5
            // gives 4.
            deps.restore.random = [](qsizetype bound) { return bound - 1; };
            deps.snippetPlayback = [this]() -> SnippetPlayback* { return &m_playback; };
            m_sentenceStudy = new SentenceStudyController(m_panel, deps);
            m_panel->setActions(m_sentenceStudy->actions());
            return page;
        });
        m_host->show(u"/host"_s);
        QVERIFY(m_host->exposed());
        // The snack listener is connected only after the page is shown, so it catches the snacks
        // raised by later clicks in the test.
        SnackBarOverlay* snacks = SnackBarOverlay::ensureFor(m_panel);
        snacks->setTimeScale(0);
        connect(snacks, &SnackBarOverlay::snackBarShown, this, [this](const QString& text) { m_snacks << text; });
    }

    // Clicks the same button a user would, found by its object name inside the panel.
    void pressTestMode() { m_panel->findChild<QPushButton*>(u"testModeButton"_s)->click(); }

    // Returns null while the current page is not a restore page, which lets
    // QTRY_VERIFY(restorePage()) wait for the navigation.
    ListeningRestorePage* restorePage() const { return qobject_cast<ListeningRestorePage*>(m_host->currentPage()); }

    // Reduces cues to their ids, in order, so a failed QCOMPARE prints readable lists.
    static QStringList ids(const QList<SubtitleCue>& cues)
    {
        QStringList result;
        for (const SubtitleCue& cue : cues)
            result << cue.id;
        return result;
    }

private slots:
    void initTestCase() { test::applyAppTheme(false); }

    void init()
    {
        // A fresh sandbox is built for every test function, with the log service's reset hook
        // passed in.
        m_sandbox = std::make_unique<test::ServiceSandbox>(&AppLogService::resetForTests);
        m_snacks.clear();
        m_updates.clear();
        // Resetting the recorder makes each data row's play count start at zero.
        m_playback = {};
    }

    void cleanup()
    {
        // The window is closed before the sandbox is reset, so widgets are torn down while the
        // sandboxed services still exist.
        test::closePageAndWindows(m_host);
        m_sandbox.reset();
    }

    // Each row gives the number of testable cues and the choices the dialog must offer. 2 offers
    // only fromCurrent and fromStart, 3 through 19 add randomAll, and 20 swaps randomAll for
    // random10 and random20.
    void choices_data()
    {
        QTest::addColumn<int>("testable");
        QTest::addColumn<QList<TestModeChoice>>("offered");
        using C = TestModeChoice;
        QTest::newRow("2") << 2 << QList<C>{C::fromCurrent, C::fromStart};
        QTest::newRow("3") << 3 << QList<C>{C::fromCurrent, C::fromStart, C::randomAll};
        QTest::newRow("19") << 19 << QList<C>{C::fromCurrent, C::fromStart, C::randomAll};
        QTest::newRow("20") << 20 << QList<C>{C::fromCurrent, C::fromStart, C::random10, C::random20};
    }
    void choices()
    {
        QFETCH(int, testable);
        QFETCH(QList<TestModeChoice>, offered);
        QList<SubtitleCue> cues = makeLessonCues(testable);
        // One extra "Too short" cue is appended, so the list holds testable + 1 cues, yet the
        // offered choices must follow the testable count alone.
        cues << makeLessonCue(testable, u"Too short"_s);
        show(cues[0], cues);
        pressTestMode();
        QTRY_VERIFY(m_sentenceStudy->testModeDialog());
        TestModeDialog* dialog = m_sentenceStudy->testModeDialog();
        QCOMPARE(dialog->title(), u"测试模式"_s);
        QCOMPARE(dialog->offered(), offered);
        // Cancelling opens nothing.
        for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
            if (b->text() == u"取消"_s)
                b->click();
        }
        QTRY_VERIFY(!m_sentenceStudy->testModeDialog());
        QVERIFY(test::drainEventLoop());
        // Depth 1 means only the host page is on the stack, so cancelling pushed no restore page.
        QCOMPARE(m_host->navigator()->depth(), 1);
    }

    // Each row gives the index of the current cue, the chosen option, the expected session ids and
    // the expected snacks.
    void sessions_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<TestModeChoice>("choice");
        QTest::addColumn<QStringList>("session");
        QTest::addColumn<QStringList>("snacks");
        // Cues 0..4, the last one too short.
        const QStringList all{u"cue_0"_s, u"cue_1"_s, u"cue_2"_s, u"cue_3"_s};
        QTest::newRow("from the current cue")
            << 2 << TestModeChoice::fromCurrent << QStringList{u"cue_2"_s, u"cue_3"_s} << QStringList();
        // Index 4 is the too-short cue, which lies after the last testable one, so fromCurrent
        // falls back to the whole testable list and raises a snack.
        QTest::newRow("after the last testable")
            << 4 << TestModeChoice::fromCurrent << all << QStringList{u"当前句子之后无可测句子，从头开始"_s};
        // fromStart ignores the current index of 2.
        QTest::newRow("from the start") << 2 << TestModeChoice::fromStart << all << QStringList();
    }
    void sessions()
    {
        QFETCH(int, current);
        QFETCH(TestModeChoice, choice);
        QFETCH(QStringList, session);
        QFETCH(QStringList, snacks);
        QList<SubtitleCue> cues = makeLessonCues(4);
        cues << makeLessonCue(4, u"Too short"_s);
        show(cues[current], cues);
        pressTestMode();
        QTRY_VERIFY(m_sentenceStudy->testModeDialog());
        m_sentenceStudy->testModeDialog()->optionButton(choice)->click();
        QTRY_VERIFY(restorePage());
        QCOMPARE(ids(restorePage()->quiz().sessionCues()), session);
        // The quiz still sees all five cues, including cue_4, even though no session contains it.
        QCOMPARE(restorePage()->quiz().allCues().size(), 5);
        QCOMPARE(m_snacks, snacks);
        // The page plays through the snippet player the flows read when it opened.
        QTest::keyClick(restorePage(), Qt::Key_Space);
        QCOMPARE(m_playback.plays.size(), 1);
        // Exactly one play, starting at the current cue's start time, shows that Space went
        // through the recorder the controller was given.
        QCOMPARE(m_playback.plays[0].start, restorePage()->quiz().currentCue().startTime);
        // Edits reach the panel's owner; closing the page comes back to the panel.
        auto* page = restorePage();
        QTest::keyClick(page, Qt::Key_Escape);
        QTRY_VERIFY(page->leaveDialog());
        for (QPushButton* b : page->leaveDialog()->findChildren<QPushButton*>()) {
            if (b->text() == u"退出"_s)
                b->click();
        }
        // Choosing 退出 pops the restore page, which leaves the host panel alone on the stack.
        QTRY_COMPARE(m_host->navigator()->depth(), 1);
    }

    // The theme rows supply the dark column fetched below.
    void dialogLooks_data() { test::addThemeRows(); }
    void dialogLooks()
    {
        QFETCH(bool, dark);
        test::applyAppTheme(dark);
        const QList<SubtitleCue> cues = makeLessonCues(20);
        show(cues[0], cues);
        pressTestMode();
        QTRY_VERIFY(m_sentenceStudy->testModeDialog());
        // Waiting for animations lets the audit inspect the dialog in its settled state.
        QVERIFY(test::waitForAnimations());
        const test::VisualAuditReport report = test::auditShownWindows();
        // The theme is restored before QVERIFY2, because a failing QVERIFY2 returns from the
        // function and would otherwise leave the dark theme applied.
        test::applyAppTheme(false);
        QVERIFY2(report.passed(), qPrintable(report.describe()));
    }
};

// QTEST_MAIN creates the QApplication and runs every private slot, including each data row.
QTEST_MAIN(TstTestModeEntry)
#include "tst_test_mode_entry.moc"
