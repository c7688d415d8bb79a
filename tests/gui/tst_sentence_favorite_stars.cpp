// The favorite stars of the word look-up popup and the translation and
// grammar dialogs, offscreen in the application's own style, over a real
// SQLite file: what each star shows, what a press writes, the login gate
// and failures.
#include "core/logging/app_log_service.h"
#include "core/navigation/route_names.h"
#include "features/player/presentation/current_sentence_panel.h"
#include "features/player/presentation/sentence_ai_dialog.h"
#include "features/player/presentation/sentence_favorite_stars.h"
#include "features/player/presentation/sentence_study_controller.h"
#include "features/player/presentation/sentence_study_checks.h"
#include "features/player/presentation/word_lookup_popup.h"
#include "shared/navigation/navigator.h"
#include "shared/widgets/markdown_document.h"
#include "shared/widgets/scrim.h"
#include "shared/widgets/selectable_text_view.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "shared/widgets/typewriter_markdown_text.h"
#include "support/event_loop.h"
#include "support/sentence_favorites_env.h"
#include "support/visual_audit.h"
#include "support/page_on_navigator.h"
#include "support/theme_rows.h"

#include <QApplication>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::awaitTask;

namespace {

// The three stars under test: the word look-up popup, the grammar-analysis dialog and the
// translation dialog. Data rows carry them as int.
enum Kind { WordStar, GrammarStar, SentenceStar };

// The id comes from the start time in microseconds, and the cue ends 2 s after it starts. For
// 83'500'250 µs the id is "cue_83500250", and the stored start is 83'500 ms.
SubtitleCue cueAt(std::chrono::microseconds start, const QString& text = u"I run\nfast."_s)
{
    SubtitleCue cue;
    cue.id = u"cue_%1"_s.arg(start.count());
    cue.startTime = start;
    cue.endTime = start + 2s;
    cue.text = text;
    return cue;
}

} // namespace

// init starts the environment with video v1, shows a panel on its own navigator page and builds
// the checks and stars over it. cleanup tears these down in reverse.
class TstSentenceFavoriteStars : public QObject {
    Q_OBJECT

    test::SentenceFavoritesEnv m_env;
    std::unique_ptr<test::PageOnNavigator> m_host;
    QPointer<CurrentSentencePanel> m_panel;
    std::unique_ptr<SentenceStudyChecks> m_checks;
    std::unique_ptr<SentenceFavoriteStars> m_stars;
    // Read by the login check on every press. An empty string counts as signed out, as
    // signedOutPressGoesToLogin relies on.
    std::optional<QString> m_token;
    QString m_videoId;
    // The stars read m_videoId and m_cue through lambdas, so after a test changes m_cue, refresh()
    // moves the star to the new cue.
    std::optional<SubtitleCue> m_cue;
    // Every text passed to showMessage, in order. Tests compare it to the expected snack texts.
    QStringList m_snacks;

    // A stand-in for the current-sentence panel on a page of its own
    // navigator, so the login gate has somewhere to go.
    void showPanel()
    {
        m_host = std::make_unique<test::PageOnNavigator>(QSize(640, 480));
        m_host->route(u"/host"_s, [this](const RouteSettings&) {
            auto* page = new QWidget;
            auto* column = new QVBoxLayout(page);
            CurrentSentencePanelInputs inputs;
            inputs.cue = m_cue;
            inputs.videoId = m_videoId;
            inputs.allCues = {*m_cue};
            m_panel = new CurrentSentencePanel(inputs, {}, page);
            column->addWidget(m_panel);
            return page;
        });
        m_host->show(u"/host"_s);
        QVERIFY(m_host->exposed());
        QVERIFY(m_panel);
        // Built only once the panel exists. It sees the token through a lambda, so later changes
        // to m_token apply.
        m_checks = std::make_unique<SentenceStudyChecks>(
            m_panel, SentenceStudyCheckDependencies{[this] { return m_token; }, {}});
    }

    // Every dependency reads the fixture's fields when called, not when built. showMessage both
    // records the text and shows it on the panel's snack bar.
    void makeStars()
    {
        SentenceFavoriteStarsDependencies deps;
        deps.favorites = m_env.favorites.get();
        deps.videos = m_env.videos.get();
        deps.keys = m_env.keys.get();
        deps.ensureLoggedIn = [this] { return m_checks->ensureLoggedIn(SentenceStudyChecks::Action::Favorite); };
        deps.showMessage = [this](const QString& text) {
            m_snacks << text;
            SnackBarOverlay::ensureFor(m_panel)->showSnackBar(text, SnackBarOverlay::defaultDuration);
        };
        deps.isPanelShown = [this] { return m_panel && m_panel->isVisible(); };
        deps.videoId = [this] { return m_videoId; };
        deps.currentCue = [this] { return m_cue; };
        m_stars = std::make_unique<SentenceFavoriteStars>(std::move(deps));
    }

    // The popup or dialog of `kind` with its star, shown over the page.
    QWidget* openView(Kind kind)
    {
        // The word popup pops up over the navigator at (40, 40), while both AI dialogs are
        // parented to the current page.
        if (kind == WordStar) {
            WordLookupDependencies deps;
            deps.favoriteStar = [this](WordLookupPopup* popup) { return m_stars->wordStar(popup); };
            auto* popup = new WordLookupPopup(deps, u"run"_s, std::nullopt, m_host->navigator());
            popup->popUpAt(m_host->navigator(), QPoint(40, 40));
            return popup;
        }
        SentenceAiDependencies deps;
        deps.favoriteStar = [this](SentenceAiDialog* dialog) { return m_stars->sentenceAiStar(dialog); };
        auto* dialog = new SentenceAiDialog(kind == GrammarStar ? SentenceAiKind::GrammarAnalysis
                                                                : SentenceAiKind::Translation,
                                            deps, u"I run fast."_s, m_host->currentPage());
        dialog->show();
        return dialog;
    }

    // Found by its object name, so this is the star the view itself built.
    static QToolButton* starOf(QWidget* view) { return view->findChild<QToolButton*>(u"favoriteStar"_s); }

    // The view holds what its star needs (true) or an answer it may not keep.
    static void setAnswer(Kind kind, QWidget* view, bool usable)
    {
        // For the word star, "unusable" means no result at all, so nothing is shown.
        if (kind == WordStar) {
            if (usable)
                static_cast<WordLookupPopup*>(view)->showResult(test::runLookupResult(true));
            return;
        }
        auto* dialog = static_cast<SentenceAiDialog*>(view);
        // For the dialogs, an unusable answer is a failure text for grammar and a blank
        // translation, which is only whitespace.
        if (usable)
            dialog->showAnswer(kind == GrammarStar ? u"**主语** I"_s : u"我跑得快。"_s, true);
        else if (kind == GrammarStar)
            dialog->showFailureText(u"分析失败或无结果（AI_UNKNOWN）"_s);
        else
            dialog->showAnswer(u"  \n"_s, true);
    }

private slots:
    void initTestCase() { test::applyAppTheme(false); }

    void init()
    {
        // Each test starts signed in, on video v1, with a cue at 83.5 s and no snacks.
        QVERIFY(m_env.start());
        m_token = u"tok"_s;
        m_videoId = u"v1"_s;
        m_cue = cueAt(83'500'250us);
        m_snacks.clear();
        m_env.addVideo(u"v1"_s, u"lesson.mp4"_s, u"第一课"_s);
        showPanel();
        makeStars();
    }

    void cleanup()
    {
        // Every visible top-level window except the navigator is closed, and events are drained so
        // the closes finish. Only then are the stars, checks, host and environment destroyed, in
        // that order.
        const QWidget* navigator = m_host ? m_host->navigator() : nullptr;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && top != navigator)
                top->close();
        }
        QVERIFY(test::drainEventLoop());
        m_stars.reset();
        m_checks.reset();
        m_host.reset();
        m_env.stop();
    }

    // Each kind has its own tooltips for the empty and filled star and its own snacks for adding
    // and removing.
    void starTogglesItsFavorite_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("emptyTip");
        QTest::addColumn<QString>("filledTip");
        QTest::addColumn<QString>("added");
        QTest::addColumn<QString>("removed");
        QTest::newRow("word") << int(WordStar) << u"word"_s << u"run"_s << u"收藏该单词"_s << u"取消收藏该单词"_s
                              << u"已收藏单词: run"_s << u"已取消收藏单词: run"_s;
        QTest::newRow("grammar") << int(GrammarStar) << u"grammar"_s << u"I run fast."_s << u"收藏语法分析"_s
                                 << u"取消收藏语法分析"_s << u"已收藏本句的语法分析"_s << u"已取消收藏本句的语法分析"_s;
        QTest::newRow("sentence") << int(SentenceStar) << u"sentence"_s << u"I run fast."_s << u"收藏当前句子译文"_s
                                  << u"取消收藏当前句子"_s << u"已收藏当前句子译文"_s << u"已取消收藏当前句子"_s;
    }

    void starTogglesItsFavorite()
    {
        QFETCH(int, kind);
        QFETCH(QString, type);
        QFETCH(QString, content);
        QFETCH(QString, emptyTip);
        QFETCH(QString, filledTip);
        QFETCH(QString, added);
        QFETCH(QString, removed);
        QPointer<QWidget> view = openView(Kind(kind));
        QToolButton* star = starOf(view);
        QVERIFY(star);
        // Waits until v1's favorite keys are no longer loading before the first tooltip check.
        QTRY_VERIFY(!m_env.keys->isLoading(u"v1"_s));
        QCOMPARE(star->toolTip(), emptyTip);
        // The sentence star stays disabled until a translation is shown, while the word and
        // grammar stars start enabled.
        QCOMPARE(star->isEnabled(), kind != SentenceStar); // no translation yet

        // Before a usable answer (no result, a failure text, a blank
        // translation) a press keeps nothing.
        setAnswer(Kind(kind), view, false);
        QCOMPARE(star->isEnabled(), kind != SentenceStar);
        star->click();
        QVERIFY(test::drainEventLoop());
        // A press before a usable answer writes no row and shows no snack.
        QVERIFY(m_env.rows().isEmpty());
        QVERIFY(m_snacks.isEmpty());

        setAnswer(Kind(kind), view, true);
        QVERIFY(star->isEnabled());
        star->click();
        QTRY_COMPARE(m_snacks, QStringList{added});
        QTRY_COMPARE(star->toolTip(), filledTip);
        QList<QVariantList> rows = m_env.rows();
        QCOMPARE(rows.size(), 1);
        // Columns 1 to 4 of the row: video id, start in ms (83'500'250 µs gives 83'500, the
        // remainder dropped), type and content.
        QCOMPARE(rows.first().mid(1, 4), (QVariantList{u"v1"_s, qint64(83'500), type, content}));

        if (kind == SentenceStar) {
            // A filled star stays usable whatever the dialog shows now.
            static_cast<SentenceAiDialog*>(view.data())->showFailureText(u"翻译失败或无结果（AI_UNKNOWN）"_s);
            QVERIFY(star->isEnabled());
        }
        star->click();
        QTRY_COMPARE(m_snacks, (QStringList{added, removed}));
        QTRY_COMPARE(star->toolTip(), emptyTip);
        QVERIFY(m_env.rows().isEmpty());
        // After removal the star is back to its starting tooltip and enabled state. The snack bar
        // used the default 4000 ms duration.
        QCOMPARE(star->isEnabled(), kind != SentenceStar);
        QCOMPARE(SnackBarOverlay::of(m_panel)->currentDuration(), 4000ms);
    }

    void signedOutPressGoesToLogin_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("word") << int(WordStar);
        QTest::newRow("grammar") << int(GrammarStar);
        QTest::newRow("sentence") << int(SentenceStar);
    }

    void signedOutPressGoesToLogin()
    {
        QFETCH(int, kind);
        // An empty token makes ensureLoggedIn refuse the press, even though the answer is usable.
        m_token = u""_s;
        QPointer<QWidget> view = openView(Kind(kind));
        setAnswer(Kind(kind), view, true);
        starOf(view)->click();
        // The login snack shows on the current page's overlay, not through showMessage, and the
        // navigator then moves to the login route.
        SnackBarOverlay* snacks = SnackBarOverlay::of(m_host->currentPage());
        QVERIFY(snacks);
        QCOMPARE(snacks->currentText(), u"收藏需要登录，请先登录"_s);
        QTRY_COMPARE(m_host->navigator()->currentRoute()->name, routes::login);
        QVERIFY(test::drainEventLoop());
        QVERIFY(m_env.rows().isEmpty());
        QVERIFY(m_snacks.isEmpty());
    }

    // Favorites are per cue. The same word at 90 s is a second row, and switching back shows the
    // first one filled again.
    void starFollowsTheCueAndOutlivesARestart()
    {
        QPointer<QWidget> popup = openView(WordStar);
        setAnswer(WordStar, popup, true);
        QToolButton* star = starOf(popup);
        star->click();
        QTRY_COMPARE(star->toolTip(), u"取消收藏该单词"_s);

        // The same word in another cue is another favorite.
        m_cue = cueAt(90s);
        // refresh() makes the stars read the changed m_cue. The tooltip is checked at once,
        // without waiting.
        m_stars->refresh();
        QCOMPARE(star->toolTip(), u"收藏该单词"_s);
        star->click();
        QTRY_COMPARE(star->toolTip(), u"取消收藏该单词"_s);
        QCOMPARE(m_env.rows().size(), 2);
        m_cue = cueAt(83'500'250us);
        m_stars->refresh();
        QTRY_COMPARE(star->toolTip(), u"取消收藏该单词"_s);
        popup->close();
        QTRY_VERIFY(!popup);
        // Once the popup is destroyed, no watcher of v1's keys may remain.
        QTRY_COMPARE(m_env.keys->watcherCount(u"v1"_s), 0);

        // Everything over the same file again: the star is still filled.
        m_stars.reset();
        m_env.restart();
        makeStars();
        popup = openView(WordStar);
        QTRY_COMPARE(starOf(popup)->toolTip(), u"取消收藏该单词"_s);
        QCOMPARE(m_env.rows().size(), 2);
    }

    void failureLeavesTheStar()
    {
        QPointer<QWidget> popup = openView(WordStar);
        setAnswer(WordStar, popup, true);
        QToolButton* star = starOf(popup);
        star->click();
        QTRY_COMPARE(star->toolTip(), u"取消收藏该单词"_s);
        // With the favorites table broken, the removal fails. The failure snack shows and the star
        // keeps its filled tooltip.
        m_env.breakFavoritesTable();
        star->click();
        QTRY_COMPARE(m_snacks.last(), u"取消收藏失败，请稍后再试"_s);
        QVERIFY(test::drainEventLoop());
        QCOMPARE(star->toolTip(), u"取消收藏该单词"_s);
    }

    // The stars as the panel's flows build them into the dialog they open,
    // over the real sentence service answering from loopback.
    void translationStarThroughThePanelFlows()
    {
        // The loopback server answers every chat completion on the AI proxy path with this
        // translation.
        m_env.server().onChatCompletion(test::kAiProxyPath, [](const auto&) { return u"我跑得快。"_s; });
        SentenceStudyControllerDependencies deps;
        deps.checks = {[this] { return m_token; }, {}};
        deps.sentenceAi = m_env.ai.sentences.get();
        deps.trackAction = [](const QString&) {};
        deps.sentenceAiStar = [this](SentenceAiDialog* dialog) { return m_stars->sentenceAiStar(dialog); };
        // The controller is parented to the panel and builds its dialog's star through
        // sentenceAiStar, as the panel's flows do.
        auto* flows = new SentenceStudyController(m_panel, deps);

        // Waits for the flow to open the dialog. The star becomes enabled only once the served
        // translation is shown.
        awaitTask(flows->showSentenceAi(SentenceAiKind::Translation));
        QPointer<SentenceAiDialog> dialog = flows->sentenceAiDialog();
        QVERIFY(dialog);
        QToolButton* star = starOf(dialog);
        QVERIFY(star);
        QTRY_VERIFY(star->isEnabled());
        star->click();
        QTRY_COMPARE(star->toolTip(), u"取消收藏当前句子"_s);
        QCOMPARE(m_snacks, QStringList{u"已收藏当前句子译文"_s});
        const QList<QVariantList> rows = m_env.rows();
        QCOMPARE(rows.size(), 1);
        // Columns 3 and 4 hold type and content, and column 6 holds the extra JSON. That JSON
        // carries the translation and v1's file name and title as added in init.
        QCOMPARE(rows.first().mid(3, 2), (QVariantList{u"sentence"_s, u"I run fast."_s}));
        QCOMPARE(
            rows.first().at(6).toString(),
            uR"({"translation":"我跑得快。","source_video_file_name":"lesson.mp4","source_video_title":"第一课"})"_s);
        dialog->close();
    }

    // One row per theme, light and dark, each giving the dark flag.
    void visualAudit_data() { test::addThemeRows(); }

    void visualAudit()
    {
        QFETCH(bool, dark);
        test::applyAppTheme(dark);
        QPointer<QWidget> dialog = openView(SentenceStar);
        setAnswer(SentenceStar, dialog, true);
        starOf(dialog)->click();
        QTRY_COMPARE(starOf(dialog)->toolTip(), u"取消收藏当前句子"_s);
        test::VisualAuditReport report = test::auditWindow(dialog);
        QVERIFY2(report.passed(), qPrintable(report.describe()));
        dialog->close();
        QPointer<QWidget> popup = openView(WordStar);
        setAnswer(WordStar, popup, true);
        // The popup's answer types out over time, so the audit waits until typing is complete
        // before it captures.
        QTRY_VERIFY(static_cast<WordLookupPopup*>(popup.data())->answerView()->isTypingComplete());
        report = test::auditWindow(popup);
        QVERIFY2(report.passed(), qPrintable(report.describe()));
        popup->close();
        // Restores the light theme that the other tests expect.
        test::applyAppTheme(false);
    }
};

QTEST_MAIN(TstSentenceFavoriteStars)
#include "tst_sentence_favorite_stars.moc"
