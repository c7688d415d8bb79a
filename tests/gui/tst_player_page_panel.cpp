// The current-sentence panel on the player page, offscreen in the
// application's own style: it sits in the page's slot and follows the page,
// and its study flows run behind their checks over the real AI services and
// a real HTTP server on loopback. The video view runs headless on a path
// that does not exist: the panel needs no playback.
#include "core/logging/app_log_service.h"
#include "core/navigation/route_names.h"
#include "core/network/api_client.h"
#include "core/preferences/language_preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "playback/tts_service.h"
#include "features/player/presentation/listening_restore_page.h"
#include "features/player/presentation/player_page.h"
#include "features/player/presentation/sentence_ai_dialog.h"
#include "features/player/presentation/test_mode_dialog.h"
#include "features/player/presentation/word_lookup_popup.h"
#include "features/study/application/sentence_ai_service.h"
#include "features/study/application/token_bucket_rate_limiter.h"
#include "features/study/application/word_lookup_service.h"
#include "features/study/data/open_ai_config_service.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "shared/navigation/navigator.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/scrim.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "shared/widgets/markdown_document.h"
#include "shared/widgets/selectable_text_view.h"
#include "shared/widgets/switch.h"
#include "shared/widgets/typewriter_markdown_text.h"
#include "support/animations.h"
#include "support/await_task.h"
#include "support/event_loop.h"
#include "support/sentence_favorites_env.h"
#include "support/player_page_rig.h"
#include "support/recording_speech.h"
#include "support/sentence_panel_probe.h"
#include "support/visual_audit.h"
#include "support/subtitle_store.h"
#include "support/page_on_navigator.h"

#include <QApplication>
#include <QDir>
#include <QSet>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::makeLessonCue;
using test::makeLessonCues;
using test::Response;
using test::tokenLabel;

namespace {

// The shown message bar, in any window, that says `text`.
SnackBarOverlay* shownMessageBar(const QString& text)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        for (SnackBarOverlay* snacks : top->findChildren<SnackBarOverlay*>()) {
            if (snacks->isVisible() && snacks->currentText() == text)
                return snacks;
        }
    }
    return nullptr;
}

const QString kProxyPath = test::kAiProxyPath;

// The text of every chat request's messages, joined.
QString chatText(const test::RecordedRequest& request)
{
    // Parsing with a null callback and exceptions turned off means a body that is not JSON yields
    // a discarded value, so `is_object()` is false and the function returns an empty string
    // instead of throwing.
    const auto body = nlohmann::ordered_json::parse(request.body.toStdString(), nullptr, false);
    QString text;
    if (body.is_object() && body.contains("messages"))
        for (const auto& message : body["messages"])
            text += QString::fromStdString(message.value("content", std::string())) + u'\n';
    return text;
}

// Chooses which of the panel's three study flows `start()` triggers and which view `opened()`
// looks up; it is also a data column in several tests.
enum class Flow { Word, Translation, Grammar };

} // namespace

// Registers `Flow` with the meta-type system, which `QTest::addColumn<Flow>` and `QFETCH(Flow,
// ...)` need to carry it through data rows.
Q_DECLARE_METATYPE(Flow)

class TstPlayerPagePanel : public QObject {
    Q_OBJECT

    test::SentenceFavoritesEnv m_env;
    // Rebuilt in `init()` and reset in `cleanup()` only after the page is closed, because
    // `dependencies()` hands its raw pointer both to the page and to the study controller.
    std::unique_ptr<LanguagePreferencesService> m_languages;
    // Owns the navigator window that hosts the page. Each `showPage` call replaces it, and
    // `cleanup()` closes it.
    std::unique_ptr<test::PageOnNavigator> m_host;
    // A guarded pointer, so it turns null once the navigator's page object is deleted instead of
    // dangling.
    QPointer<PlayerPage> m_page;
    // The session token the study checks see; `std::nullopt` means signed out. It is read through
    // a lambda on every check, so a test can sign out after the page is built (as the star-press
    // test does).
    std::optional<QString> m_token;
    // Names passed to `trackAction`, in the order they were sent. The analytics parameters are
    // dropped.
    QStringList m_events;
    // Texts announced by the page's own snack bar. Only the page's overlay is connected, so bars
    // shown inside a popup or dialog do not land here, which `aiStarConfirmsInTheDialog` relies
    // on.
    QStringList m_snacks;
    // What the listening-restore page calls to edit a cue. It is empty unless a test sets it, and
    // it is copied into the dependencies when the page is built, so it has to be set before
    // `showPage`.
    ListeningRestoreDependencies::ShowEditPage m_restoreEditPage;

    // Builds the page's dependencies from the fixture's fields. The lambdas capture `this`, so the
    // token, the AI config and the event list are read at call time, not frozen at construction.
    PlayerPageDependencies dependencies()
    {
        PlayerPageDependencies d;
        d.preferences = &PreferencesStore::instance();
        d.subtitleStore = &test::subtitleStore();
        d.languagePreferences = m_languages.get();
        d.trackAction = [this](const QString& name, const AnalyticsParameters&) { m_events << name; };
        d.createComponent = test::silentComponentFactory(&PreferencesStore::instance(), true, 300ms);
        SentenceStudyControllerDependencies& study = d.sentenceStudy;
        // A lambda rather than a stored value, so a change to `m_token` takes effect on the next
        // flow without rebuilding the page.
        study.checks.sessionToken = [this] { return m_token; };
        // The config is reached through this lambda each time, so a change made to
        // `m_env.ai.config` before a flow starts is what the check sees.
        study.checks.openAiConfig = [this]() -> const OpenAiConfigService* { return m_env.ai.config.get(); };
        study.wordLookup = m_env.ai.words.get();
        study.sentenceAi = m_env.ai.sentences.get();
        study.tts = m_env.ai.tts.get();
        study.languages = m_languages.get();
        study.favorites = m_env.favorites.get();
        study.favoriteKeys = m_env.keys.get();
        study.videos = m_env.videos.get();
        // A copy of the member taken now; assigning `m_restoreEditPage` after the page exists
        // would not reach it.
        study.restore.showEditPage = m_restoreEditPage;
        return d;
    }

    // The page as the only route of a navigator (so pushes land somewhere),
    // with `cues` loaded and `current` as the current cue.
    PlayerPage& showPage(QList<SubtitleCue> cues, std::optional<int> current, QSize size = {480, 900})
    {
        // A fresh navigator at `size` each call, replacing any earlier host.
        m_host = std::make_unique<test::PageOnNavigator>(size);
        // The route's factory runs when the navigator shows "/host". It builds the page, keeps it
        // in `m_page`, and hands the raw pointer to the navigator.
        m_host->route(u"/host"_s, [this](const RouteSettings&) {
            Video video;
            video.id = u"v1"_s;
            video.title = u"Lesson"_s;
            video.filePath = u"/nonexistent/lesson.mp4"_s;
            m_page = new PlayerPage(video, std::nullopt, dependencies());
            return m_page.data();
        });
        m_host->show(u"/host"_s);
        // A window that is not exposed is only logged: the test goes on and its own checks decide.
        if (!m_host->exposed())
            qWarning("window not exposed");
        // The page's overlay, created if missing. Its `snackBarShown` signal feeds `m_snacks`, so
        // this has to happen before any flow can announce something.
        auto* snacks = SnackBarOverlay::ensureFor(m_page);
        snacks->setTimeScale(0.01);
        connect(snacks, &SnackBarOverlay::snackBarShown, this, [this](const QString& text) { m_snacks << text; });
        // Cues are loaded before any current cue is set. With `current` empty the panel has no
        // sentence, which the placeholder test uses.
        m_page->onSubtitlesLoaded(cues);
        // `current` indexes `cues` and must be in range. For example, 6 with `makeLessonCues(12)`
        // selects "This is sentence number 6 of the lesson.".
        if (current)
            m_page->onSubtitleChanged(cues.at(*current));
        return *m_page;
    }

    // The name of the top route, e.g. "/host" while the page is on top, or the login route once a
    // check sends the learner there.
    QString routeName() const { return m_host->topRoute(); }

    // Drives a flow the way a learner would: the word flow taps the "lesson" token, the others
    // click the panel's buttons. A failing `QVERIFY` here only returns from this helper, and the
    // calling test carries on.
    void start(Flow flow)
    {
        CurrentSentencePanel* panel = m_page->sentencePanel();
        switch (flow) {
        case Flow::Word: {
            QLabel* word = tokenLabel(panel, u"lesson"_s);
            QVERIFY(word);
            // New tokens show once the event loop has run.
            QTRY_VERIFY(word->isVisible());
            // A separate press and release at a point inside the label's top-left corner make the
            // tap on the word.
            QTest::mousePress(word, Qt::LeftButton, {}, QPoint(3, 3));
            QTest::mouseRelease(word, Qt::LeftButton, {}, QPoint(3, 3));
            break;
        }
        case Flow::Translation:
            // A plain button click is enough here; unlike the token, the button needs no wait for
            // the event loop to show it.
            panel->findChild<QPushButton*>(u"translateButton"_s)->click();
            break;
        case Flow::Grammar:
            panel->findChild<QPushButton*>(u"grammarButton"_s)->click();
            break;
        }
    }

    // The popup or dialog the flow opened.
    QWidget* opened(Flow flow) const
    {
        // Returns null when no view is open, which the negative tests check and the others wait on
        // with `QTRY_VERIFY`.
        SentenceStudyController* flows = m_page->sentenceStudy();
        // The cast gives both branches of the conditional the same `QWidget*` type. Translation
        // and grammar share the one sentence AI dialog.
        return flow == Flow::Word ? static_cast<QWidget*>(flows->wordPopup()) : flows->sentenceAiDialog();
    }

private slots:
    // Light theme for the whole run. `visualAudit` switches per row and restores it.
    void initTestCase() { test::applyAppTheme(false); }

    // Runs before each test function and each data row, so every row starts with a fresh
    // environment, a signed-in token and empty records. If the environment cannot start, the test
    // stops here.
    void init()
    {
        QVERIFY(m_env.start());
        AppLogService::resetForTests();
        m_languages = std::make_unique<LanguagePreferencesService>(PreferencesStore::instance());
        // Signed in by default; the signed-out tests clear it before showing the page.
        m_token = u"t-1"_s;
        m_events.clear();
        m_snacks.clear();
        // No edit page by default; only the test-mode edit test supplies one.
        m_restoreEditPage = {};
    }

    // Close the page and its windows first, then drop the languages service and stop the
    // environment. The page holds raw pointers to both, so the reverse order would leave it
    // pointing at freed objects.
    void cleanup()
    {
        test::closePageAndWindows(m_host);
        m_languages.reset();
        m_env.stop();
    }

    void panelFollowsThePage()
    {
        // Twelve cues with index 6 as the current one, so the context window has four full cues on
        // each side.
        PlayerPage& page = showPage(makeLessonCues(12), 6);
        CurrentSentencePanel* panel = page.sentencePanel();
        QVERIFY(panel && panel->isVisible());
        // The panel is reparented into the page's slot rather than living in its own window.
        QCOMPARE(panel->parentWidget(), page.sentencePanelSlot());
        QCOMPARE(panel->sentenceText(), u"This is sentence number 6 of the lesson."_s);
        QCOMPARE(panel->inputs().videoId, u"v1"_s);
        QCOMPARE(panel->inputs().allCues, makeLessonCues(12));
        // Four cues on either side.
        QCOMPARE(panel->inputs().contextSentences.size(), 9);
        QCOMPARE(panel->inputs().contextSentences, page.buildContextWindow());
        // The 480x900 portrait window shows no title; landscape turns it on further down.
        QVERIFY(!panel->inputs().showTitle);

        // The next cue from the engine reaches the panel.
        page.onSubtitleChanged(makeLessonCue(7));
        QCOMPARE(panel->sentenceText(), u"This is sentence number 7 of the lesson."_s);

        // The loop button and the hide-text switch change the page.
        const bool looping = page.isSentenceLooping();
        // The test reads the loop state before clicking, so it holds whichever state the page
        // starts in.
        panel->findChild<QToolButton*>(u"loopButton"_s)->click();
        QCOMPARE(page.isSentenceLooping(), !looping);
        QCOMPARE(panel->inputs().isLooping, !looping);
        // The first `Switch` under the panel is taken to be the hide-text switch. After the click,
        // the page, the panel's inputs and the blur all agree.
        panel->findChild<Switch*>()->click();
        QVERIFY(page.isTextHidden());
        QVERIFY(panel->inputs().hideText);
        QVERIFY(panel->isSentenceBlurred());

        // An edit from the panel becomes the page's list.
        QList<SubtitleCue> edited = makeLessonCues(12);
        edited[7].text = u"Edited."_s;
        // The callback's result is kept in `update` for the rest of the test. The page's list is
        // compared under `QTRY`, so the update may land after the call returns.
        auto update = panel->inputs().onSubtitlesUpdated(edited);
        QTRY_COMPARE(page.subtitleCues(), edited);
        QCOMPARE(panel->inputs().allCues, edited);

        // Landscape titles the panel and gives it the room under the video.
        m_host->navigator()->resize(1280, 720);
        QTRY_COMPARE(page.layoutMode(), PlayerLayoutMode::landscape);
        QTRY_VERIFY(panel->inputs().showTitle);
        QCOMPARE(panel->geometry().size(), page.sentencePanelSlot()->size());
        QCOMPARE(page.sentencePanelSlot()->geometry(), page.layoutGeometry().panel.toRect());
        // Back to the portrait size; the title goes away again.
        m_host->navigator()->resize(480, 900);
        QTRY_VERIFY(!panel->inputs().showTitle);
    }

    void visualAudit_data()
    {
        // Each row gives a theme and a window size. `visualAudit` builds the page at that size in
        // that theme.
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QSize>("size");
        QTest::newRow("light portrait") << false << QSize(480, 900);
        QTest::newRow("light landscape") << false << QSize(1280, 720);
        QTest::newRow("dark portrait") << true << QSize(480, 900);
        QTest::newRow("dark landscape") << true << QSize(1280, 720);
        // Small windows: the panel drops the time and the switch's label
        // rather than cut a text.
        QTest::newRow("light small landscape") << false << QSize(660, 520);
        QTest::newRow("dark small landscape") << true << QSize(660, 480);
        // Despite its width, this row is named as a portrait layout.
        QTest::newRow("light wide but low: portrait") << false << QSize(600, 480);
    }

    void visualAudit()
    {
        QFETCH(bool, dark);
        QFETCH(QSize, size);
        // The theme is applied before the page is built, so the page is created in it.
        test::applyAppTheme(dark);
        PlayerPage& page = showPage(makeLessonCues(12), 3, size);
        // Waits for running animations to end, so the audit sees the settled window rather than a
        // frame mid-slide.
        QVERIFY(test::waitForAnimations());
        const test::VisualAuditReport report = test::auditWindow(m_host->navigator());
        // A report is saved only on failure, under "../visual_audit" beside the test binary. The
        // data tag becomes part of the file name with spaces replaced, e.g. "light portrait" gives
        // "player_page_panel_light_portrait".
        if (!report.passed()) {
            QString name = QString::fromUtf8(QTest::currentDataTag());
            name.replace(u' ', u'_');
            report.save(QDir(QStringLiteral(PARLOWEN_TEST_BIN_DIR)).absoluteFilePath(u"../visual_audit"_s),
                        u"player_page_panel_"_s + name);
        }
        // The sentence itself is drawn: its region holds more than one colour.
        const QImage sentence = page.sentencePanel()->findChild<QWidget*>(u"sentence"_s)->grab().toImage();
        QSet<QRgb> colours;
        // Every second pixel in both directions, so about a quarter of the image is sampled.
        for (int y = 0; y < sentence.height(); y += 2)
            for (int x = 0; x < sentence.width(); x += 2)
                colours.insert(sentence.pixel(x, y));
        // The light theme is restored before the checks below. A failing `QVERIFY` returns at once
        // and would otherwise leave the dark theme for the following tests.
        test::applyAppTheme(false);
        QVERIFY2(report.passed(), qPrintable(report.describe()));
        // More than two distinct colours are required: a region holding only a background and one
        // flat colour, two in all, fails.
        QVERIFY(colours.size() > 2);
    }

    // A mark stays on the line of the word before it, however narrow.
    void marksWrapWithTheirWord_data()
    {
        QTest::addColumn<int>("width");
        // Five rows, from 300 to 480 pixels wide, all 1000 high.
        for (int width : {300, 340, 380, 420, 480})
            QTest::addRow("%d", width) << width;
    }

    void marksWrapWithTheirWord()
    {
        QFETCH(int, width);
        const QString text = u"Honestly, the sky was so blue, truly lovely. (Really!) \u201cYes,\u201d she said."_s;
        PlayerPage& page = showPage({makeLessonCue(0, text)}, 0, QSize(width, 1000));
        CurrentSentencePanel* panel = page.sentencePanel();
        QLabel* first = nullptr;
        // The assignment inside the condition keeps the label for later and waits until it exists
        // and is shown.
        QTRY_VERIFY((first = tokenLabel(panel, u"Honestly"_s)) && first->isVisible());
        // Waits up to 5 s for the window to stop changing, so the label positions measured below
        // are final.
        QVERIFY(test::waitUntilSettled(panel->window(), std::chrono::seconds(5)));
        // Each entry is the whole text of one label as the panel splits the sentence. "!)" and
        // ",”" each appear as a single label.
        const QStringList marks{u","_s, u"."_s, u"("_s, u"!)"_s, u"\u201c"_s, u",\u201d"_s};
        // The label's top edge in panel coordinates; labels on the same line share it.
        const auto top = [&](QLabel* label) { return label->mapTo(panel, QPoint(0, 0)).y(); };
        for (const QString& mark : marks) {
            for (QLabel* label : panel->findChildren<QLabel*>()) {
                // Only labels whose text is exactly this mark are checked.
                if (label->text() != mark)
                    continue;
                // The mark's parent is the piece that keeps it with a word. The piece must hold at
                // least the mark and one word, and every label in it must start at the same
                // height, i.e. sit on one line.
                const QWidget* piece = label->parentWidget();
                const auto words = piece->findChildren<QLabel*>();
                QVERIFY2(words.size() >= 2, qPrintable(mark));
                for (QLabel* other : words)
                    QCOMPARE(top(other), top(label));
            }
        }
    }

    // The narrowest portrait windows: a sentence that wraps shows whole, with
    // the whole footer row under it in the card, whether the window opened
    // at that width or was narrowed to it.
    void wrappedSentenceShowsWholeInNarrowPortrait_data()
    {
        QTest::addColumn<QSize>("size");
        // For the narrowed rows this differs from the row's width: the window opens at 540 and is
        // then resized.
        QTest::addColumn<int>("openedAt"); // the width the window opened at
        // Two heights. Each gets five widths opened at that width plus two rows narrowed from 540,
        // which makes 14 rows.
        for (int height : {900, 480}) {
            for (int width : {480, 490, 499, 500, 540})
                QTest::addRow("%dx%d", width, height) << QSize(width, height) << width;
            QTest::addRow("540 to 480x%d", height) << QSize(480, height) << 540;
            QTest::addRow("540 to 499x%d", height) << QSize(499, height) << 540;
        }
    }

    void wrappedSentenceShowsWholeInNarrowPortrait()
    {
        QFETCH(QSize, size);
        QFETCH(int, openedAt);
        const QString text = u"Excuse me, could you tell me where the nearest train station is from here, please?"_s;
        // Opens at `openedAt`, not the row's width, so the narrowed rows start wide.
        PlayerPage& page = showPage({makeLessonCue(0, text)}, 0, QSize(openedAt, size.height()));
        CurrentSentencePanel* panel = page.sentencePanel();
        QLabel* first = nullptr;
        QTRY_VERIFY((first = tokenLabel(panel, u"Excuse"_s)) && first->isVisible());
        // For narrowed rows the page settles at 540 first, so the resize hits an already laid-out
        // page.
        if (openedAt != size.width()) {
            QVERIFY(test::waitForRest(m_host->navigator()));
            m_host->navigator()->resize(size);
        }
        QVERIFY(test::waitForRest(m_host->navigator()));
        // Every width in these rows, 480 to 540, must stay in portrait.
        QCOMPARE(page.layoutMode(), PlayerLayoutMode::portrait);

        // Every word is drawn, on at least two lines, inside what the card
        // shows of the sentence; the footer row is whole in the card under it.
        const QString problem = test::sentenceNotShownWhole(panel, {u"Excuse"_s, u"station"_s, u"please"_s});
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // The first word starts above "please", which proves the sentence wrapped onto at least
        // two lines.
        QVERIFY(first->mapTo(panel, QPoint(0, 0)).y() < tokenLabel(panel, u"please"_s)->mapTo(panel, QPoint(0, 0)).y());
    }

    // A video opens: the page is laid out before the first cue comes, and
    // the play state follows the cue in the same turn of the event loop
    // (the page lays itself out again before the cue's words are shown).
    // The sentence takes its room in the narrow layout all the same.
    void sentenceArrivingAfterTheFirstLayoutShows_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("text");
        const QString oneLine = u"Where is the station?"_s;
        const QString threeLines = u"Excuse me, could you tell me where the nearest train station is from here, "
                                   "and whether the last train home has already gone, please?"_s;
        // Two sizes times two texts make four rows.
        for (const QSize size : {QSize(480, 900), QSize(640, 900)}) {
            QTest::addRow("%dx%d, one line", size.width(), size.height()) << size << oneLine;
            QTest::addRow("%dx%d, three lines", size.width(), size.height()) << size << threeLines;
        }
    }

    void sentenceArrivingAfterTheFirstLayoutShows()
    {
        QFETCH(QSize, size);
        QFETCH(QString, text);
        const QList<SubtitleCue> cues{makeLessonCue(0, text), makeLessonCue(1)};
        // No current cue yet, so the page is laid out with an empty panel first.
        PlayerPage& page = showPage(cues, std::nullopt, size);
        QVERIFY(test::waitForRest(m_host->navigator()));
        QCOMPARE(page.layoutMode(), PlayerLayoutMode::portrait);

        // The cue and the play state change in the same turn, with no event loop run between them,
        // as when a video opens.
        page.onSubtitleChanged(cues.first());
        page.setPlaying(true);
        CurrentSentencePanel* panel = page.sentencePanel();
        // Split on spaces, so the first entry is the first token label's text: "Where" or
        // "Excuse".
        const QStringList words = text.split(u' ');
        QLabel* first = nullptr;
        QTRY_VERIFY((first = tokenLabel(panel, words.first())) && first->isVisible());
        QVERIFY(test::waitForRest(m_host->navigator()));
        // The last piece loses its '?', so "station?" becomes "station" and "please?" becomes
        // "please", the words looked up as tokens.
        QString last = words.last();
        last.remove(u'?');
        const QString problem = test::sentenceNotShownWhole(panel, {words.first(), last});
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void hideTextLeavesThePlaceholderClear()
    {
        // No current cue, so the panel shows its placeholder.
        PlayerPage& page = showPage(makeLessonCues(3), std::nullopt);
        page.setTextHidden(true);
        CurrentSentencePanel* panel = page.sentencePanel();
        // The placeholder label exists and is not blurred even though hide-text is on.
        QVERIFY(panel->findChild<QLabel*>(u"noSubtitleLabel"_s));
        QVERIFY(!panel->isSentenceBlurred());
        // Once a cue arrives, the hidden text is blurred.
        page.onSubtitleChanged(makeLessonCue(1));
        QVERIFY(panel->isSentenceBlurred());
    }

    void signedOutLearnerIsSentToLogin_data()
    {
        QTest::addColumn<Flow>("flow");
        QTest::addColumn<QString>("message");
        // Each row pairs a flow with the exact message expected on the page when it is started
        // signed out.
        QTest::newRow("word") << Flow::Word << u"查单词需要登录，请先登录"_s;
        QTest::newRow("translation") << Flow::Translation << u"翻译需要登录，请先登录"_s;
        QTest::newRow("grammar") << Flow::Grammar << u"语法分析需要登录，请先登录"_s;
    }

    void signedOutLearnerIsSentToLogin()
    {
        QFETCH(Flow, flow);
        QFETCH(QString, message);
        // Signed out before the page is built; the token lambda returns nothing to every check.
        m_token = std::nullopt;
        showPage(makeLessonCues(3), 1);
        start(flow);
        // The check sends the learner to the login route.
        QTRY_COMPARE(routeName(), routes::login);
        // Exactly one snack bar, the flow's own message.
        QCOMPARE(m_snacks, QStringList{message});
        // The event loop is drained so that any late request or speech call would have happened
        // before the counts below.
        QVERIFY(test::drainEventLoop());
        QCOMPARE(m_env.ai.server().requestCount(), 0);
        QVERIFY(m_env.ai.speech->calls.isEmpty());
        QVERIFY(!opened(flow));
        // The word-lookup event is absent for every row, so the word row shows that no analytics
        // were sent before the check.
        QVERIFY(!m_events.contains(u"player_word_lookup"_s));
    }

    void withoutAiSettingsNothingIsSent_data()
    {
        QTest::addColumn<Flow>("flow");
        QTest::newRow("word") << Flow::Word;
        QTest::newRow("translation") << Flow::Translation;
        QTest::newRow("grammar") << Flow::Grammar;
    }

    void withoutAiSettingsNothingIsSent()
    {
        QFETCH(Flow, flow);
        // The test's AI config stops using the server proxy. The flow then shows the
        // not-configured dialog instead of sending anything.
        m_env.ai.config->setUseServerProxy(false);
        PlayerPage& page = showPage(makeLessonCues(3), 1);
        start(flow);
        CompactAlertDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = page.window()->findChild<CompactAlertDialog*>(u"openAiNotConfiguredDialog"_s))
                    && dialog->isVisible());
        QCOMPARE(dialog->title(), u"OpenAI 未配置"_s);
        // "laterButton" dismisses the dialog without leaving the page.
        QTest::mouseClick(dialog->findChild<QPushButton*>(u"laterButton"_s), Qt::LeftButton);
        QVERIFY(test::drainEventLoop());
        QCOMPARE(m_env.ai.server().requestCount(), 0);
        QVERIFY(m_env.ai.speech->calls.isEmpty());
        QVERIFY(!opened(flow));
        // The learner stays on "/host"; nothing was pushed.
        QCOMPARE(routeName(), u"/host"_s);
    }

    void flowsShowTheServersAnswer_data()
    {
        QTest::addColumn<Flow>("flow");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("answer");
        // Each row pairs a flow with the analytics event it must send once and the answer the fake
        // server returns.
        QTest::newRow("word") << Flow::Word << u"player_word_lookup"_s << u"a course of study"_s;
        QTest::newRow("translation") << Flow::Translation << u"player_sentence_translation"_s << u"本课第一句。"_s;
        QTest::newRow("grammar") << Flow::Grammar << u"player_grammar_analysis"_s << u"主谓结构。"_s;
    }

    void flowsShowTheServersAnswer()
    {
        QFETCH(Flow, flow);
        QFETCH(QString, event);
        QFETCH(QString, answer);
        // Every chat completion on the proxy path is answered with the row's text.
        m_env.ai.server().onChatCompletion(kProxyPath, [answer](const auto&) { return answer; });
        // Twelve cues with the current at index 6, as in `panelFollowsThePage`.
        showPage(makeLessonCues(12), 6);
        start(flow);
        QPointer<QWidget> view;
        QTRY_VERIFY((view = opened(flow)) && view->isVisible());
        // At least one request has reached the server before the request is inspected.
        QVERIFY(m_env.ai.server().waitForRequests(1));
        QCOMPARE(m_events.count(event), 1);
        // The request carries the context around the current cue and the
        // default languages.
        const QString sent = chatText(m_env.ai.server().lastRequest());
        // Worked example: current 6, four on each side, so sentences 2 and 10 are in the prompt
        // and 11 is not.
        QVERIFY2(sent.contains(u"This is sentence number 2 of the lesson."_s)
                     && sent.contains(u"This is sentence number 10 of the lesson."_s),
                 qPrintable(sent));
        QVERIFY2(!sent.contains(u"This is sentence number 11 of the lesson."_s), qPrintable(sent));
        QVERIFY2(sent.contains(u"English"_s) && sent.contains(u"Chinese"_s), qPrintable(sent));
        if (flow == Flow::Word) {
            auto* popup = qobject_cast<WordLookupPopup*>(view);
            QCOMPARE(popup->word(), u"lesson"_s);
            QTRY_COMPARE(popup->answerText().value(), std::optional(answer));
            // Spoken at once at the default rate; the video's language is unknown.
            QCOMPARE(m_env.ai.speech->calls.count(u"speak:lesson"_s), 1);
            QVERIFY(m_env.ai.speech->calls.contains(u"rate:0.45"_s));
        } else {
            auto* dialog = qobject_cast<SentenceAiDialog*>(view);
            QCOMPARE(dialog->sentence(), u"This is sentence number 6 of the lesson."_s);
            QTRY_COMPARE(dialog->answerText().value(), std::optional(answer));
        }
        // A successful flow puts no message on the page.
        QVERIFY(m_snacks.isEmpty());
    }

    // A signed-out press of the popup's star: the popup makes way for the
    // login screen and nothing is written.
    void signedOutStarPressLeadsToLogin()
    {
        // Chat requests are answered with a fixed text so the popup gets a result.
        m_env.ai.server().onChatCompletion(kProxyPath, [](const auto&) { return u"a course of study"_s; });
        showPage(makeLessonCues(3), 1);
        start(Flow::Word);
        QPointer<QWidget> view;
        QTRY_VERIFY((view = opened(Flow::Word)) && view->isVisible());
        auto* star = view->findChild<QToolButton*>(u"favoriteStar"_s);
        QVERIFY(star);
        // The press waits for the lookup result, so the star is pressed on a finished popup.
        QTRY_VERIFY(qobject_cast<WordLookupPopup*>(view.data())->result().has_value());
        // Signing out only now means the lookup itself ran signed in. The star's check reads this
        // change through the token lambda at press time.
        m_token = std::nullopt;
        QTest::mouseClick(star, Qt::LeftButton);
        QTRY_COMPARE(routeName(), routes::login);
        // The guarded pointer goes null once the popup has been deleted.
        QTRY_VERIFY(!view);
        QVERIFY(m_snacks.contains(u"收藏需要登录，请先登录"_s));
        // No favourite row has been written.
        QVERIFY(m_env.rows().isEmpty());
    }

    // The popup's star confirms over the popup: the message is in the
    // topmost window (the open popup) and lies inside it, not in the page
    // under the popup.
    void wordStarConfirmsAboveThePopup()
    {
        m_env.ai.server().onChatCompletion(kProxyPath, [](const auto&) { return u"a course of study"_s; });
        // A short 480x560 window, so the popup and its message must share little room.
        showPage(makeLessonCues(3), 1, {480, 560});
        start(Flow::Word);
        QPointer<QWidget> view;
        QTRY_VERIFY((view = opened(Flow::Word)) && view->isVisible());
        auto* popup = qobject_cast<WordLookupPopup*>(view.data());
        QTRY_VERIFY(popup->result().has_value());
        auto* star = popup->findChild<QToolButton*>(u"favoriteStar"_s);
        QVERIFY(star);
        QTest::mouseClick(star, Qt::LeftButton);

        const QString text = u"已收藏单词: lesson"_s;
        SnackBarOverlay* shown = nullptr;
        // The bar is searched in every window because it is expected in the popup, not the page.
        QTRY_VERIFY((shown = shownMessageBar(text)));
        // The press wrote exactly one favourite row.
        QCOMPARE(m_env.rows().size(), 1);
        QVERIFY(view && popup->isVisible());
        // The popup is the topmost window while it is open; the message is in it.
        QCOMPARE(QApplication::activePopupWidget(), popup);
        QWidget* window = shown->window();
        QCOMPARE(window, static_cast<QWidget*>(popup));
        // Once it has slid in, the whole bar lies inside the popup.
        const auto barRect = [shown] { return QRect(shown->mapToGlobal(QPoint(0, 0)), shown->size()); };
        // Under `QTRY`, because the bar only lies fully inside the popup once its slide has ended.
        // The message prints both rectangles.
        QTRY_VERIFY2(popup->geometry().contains(barRect()),
                     qPrintable(u"bar %1,%2 %3x%4 in popup %5,%6 %7x%8"_s.arg(barRect().x())
                                    .arg(barRect().y())
                                    .arg(barRect().width())
                                    .arg(barRect().height())
                                    .arg(popup->x())
                                    .arg(popup->y())
                                    .arg(popup->width())
                                    .arg(popup->height())));
        const QRect bar = barRect();
        // No part of the bar is clipped by its parents.
        QVERIFY(shown->visibleRegion() == QRegion(shown->rect()));
        // Made room for: the answer stays readable beside it.
        QWidget* answer = popup->answerView();
        // The answer area and the bar do not overlap.
        QVERIFY(!QRect(answer->mapToGlobal(QPoint(0, 0)), answer->size()).intersects(bar));
        // Any other visible popup window must stay clear of the bar, so nothing covers the
        // message.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top != window && top->isVisible() && top->windowType() == Qt::Popup)
                QVERIFY2(!top->frameGeometry().intersects(bar), qPrintable(top->objectName()));
        }
    }

    // The AI dialogs lie over the page: what their stars confirm shows in
    // the dialog, at its foot below "关闭", not in the page under it.
    void aiStarConfirmsInTheDialog_data()
    {
        QTest::addColumn<Flow>("flow");
        QTest::addColumn<QString>("text");
        QTest::newRow("grammar") << Flow::Grammar << u"已收藏本句的语法分析"_s;
        QTest::newRow("translation") << Flow::Translation << u"已收藏当前句子译文"_s;
    }

    void aiStarConfirmsInTheDialog()
    {
        QFETCH(Flow, flow);
        QFETCH(QString, text);
        // A Markdown answer, so the dialog renders formatted text.
        m_env.ai.server().onChatCompletion(kProxyPath, [](const auto&) { return u"**主语** This"_s; });
        showPage(makeLessonCues(3), 1, {480, 700});
        start(flow);
        QPointer<SentenceAiDialog> dialog;
        QTRY_VERIFY((dialog = qobject_cast<SentenceAiDialog*>(opened(flow))) && dialog->isVisible());
        // Waits for the service's answer before looking for the star.
        QTRY_VERIFY(dialog->serviceAnswer().has_value());
        auto* star = dialog->findChild<QToolButton*>(u"favoriteStar"_s);
        QVERIFY(star);
        // The star is pressed only once it is enabled, after the answer has arrived.
        QTRY_VERIFY(star->isEnabled());
        QTest::mouseClick(star, Qt::LeftButton);

        SnackBarOverlay* shown = nullptr;
        QTRY_VERIFY((shown = shownMessageBar(text)));
        QCOMPARE(m_env.rows().size(), 1);
        // The text is absent from the page's records because only the page's overlay feeds
        // `m_snacks`, so the bar was shown somewhere else.
        QVERIFY(!m_snacks.contains(text));
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(shown->window(), static_cast<QWidget*>(dialog.data()));
        const auto barRect = [shown] { return QRect(shown->mapToGlobal(QPoint(0, 0)), shown->size()); };
        QTRY_VERIFY2(dialog->geometry().contains(barRect()),
                     qPrintable(u"bar %1,%2 %3x%4 in dialog %5,%6 %7x%8"_s.arg(barRect().x())
                                    .arg(barRect().y())
                                    .arg(barRect().width())
                                    .arg(barRect().height())
                                    .arg(dialog->x())
                                    .arg(dialog->y())
                                    .arg(dialog->width())
                                    .arg(dialog->height())));
        QVERIFY(shown->visibleRegion() == QRegion(shown->rect()));
        // Made room for: the answer and the buttons stay whole beside it.
        const QRect bar = barRect();
        // Both the close button and the answer view stay clear of the bar and wholly visible.
        for (QWidget* w : {static_cast<QWidget*>(dialog->closeButton()), static_cast<QWidget*>(dialog->answerView())}) {
            QVERIFY(!QRect(w->mapToGlobal(QPoint(0, 0)), w->size()).intersects(bar));
            QVERIFY(w->visibleRegion() == QRegion(w->rect()));
        }
        // And the dialog stays on the screen with it.
        QVERIFY(dialog->screen()->availableGeometry().contains(dialog->frameGeometry()));
    }

    void failureAndQuotaRefusal_data()
    {
        QTest::addColumn<Flow>("flow");
        QTest::addColumn<bool>("quota");
        QTest::addColumn<QString>("text");
        // Failure rows expect the flow's error text with the HTTP code. Quota rows all expect the
        // server's detail text as is.
        QTest::newRow("word failure") << Flow::Word << false << u"未查询到释义（AI_HTTP_500）"_s;
        QTest::newRow("translation failure") << Flow::Translation << false << u"翻译失败或无结果（AI_HTTP_500）"_s;
        QTest::newRow("grammar failure") << Flow::Grammar << false << u"分析失败或无结果（AI_HTTP_500）"_s;
        QTest::newRow("word quota") << Flow::Word << true << u"今日已达上限"_s;
        QTest::newRow("translation quota") << Flow::Translation << true << u"今日已达上限"_s;
        QTest::newRow("grammar quota") << Flow::Grammar << true << u"今日已达上限"_s;
    }

    void failureAndQuotaRefusal()
    {
        QFETCH(Flow, flow);
        QFETCH(bool, quota);
        QFETCH(QString, text);
        // A 429 carrying the quota error type, delayed so the view opens before the refusal comes
        // back.
        if (quota)
            m_env.ai.server().on(
                u"POST"_s, kProxyPath,
                Response::json({{"error_type", "AI_QUOTA_DAILY_REACHED"}, {"detail", "今日已达上限"}}, 429)
                    .withDelay(100));
        else
            m_env.ai.server().on(u"POST"_s, kProxyPath, Response::json({{"detail", "boom"}}, 500));
        PlayerPage& page = showPage(makeLessonCues(3), 1);
        start(flow);
        QPointer<QWidget> view;
        QTRY_VERIFY((view = opened(flow)) && view->isVisible());
        // The quota case returns early; its checks differ from the failure case.
        if (quota) {
            // The refusal closes the view and is told on the page, for 4 s.
            QTRY_VERIFY(!view);
            QTRY_COMPARE(m_snacks, QStringList{text});
            // The refusal stays on the page for 4000 ms.
            QCOMPARE(SnackBarOverlay::of(m_page)->currentDuration(), 4000ms);
            QVERIFY(page.isVisible());
            return;
        }
        // Reads the shown answer from whichever view the flow opened, the word popup or the
        // sentence AI dialog.
        const auto answer = [&]() -> std::optional<QString> {
            if (auto* popup = qobject_cast<WordLookupPopup*>(view.data()))
                return popup->answerText().value();
            return qobject_cast<SentenceAiDialog*>(view.data())->answerText().value();
        };
        // The failure is shown as the view's answer text.
        QTRY_COMPARE(answer(), std::optional(text));
        // After a failure the view stays open and the page shows no message.
        QVERIFY(view->isVisible());
        QVERIFY(m_snacks.isEmpty());
    }

    // A failure shows whole in the word popup, at the narrowest portrait
    // width and on a desktop: a code that has no break of its own wraps
    // inside the popup, which grows to the wrapped text, with nothing cut
    // and nothing to scroll. The popup opens below the tapped word's line
    // and leaves its underline in sight.
    void wordFailuresShowWholeBelowTheTappedLine_data()
    {
        // Picks how the fake server responds below. Each row pairs it with a size and the exact
        // text the popup must show.
        QTest::addColumn<QString>("answer"); // "not json", "500", "traced 500", "silent"
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("text");
        const QString traced = u"未查询到释义（AI_HTTP_500/req7f3a9c2e5b1d4e8f9a6b2c4d8e1f0a3b0042）"_s;
        // Four answer kinds times two sizes make eight rows.
        for (const QSize size : {QSize(480, 900), QSize(1280, 720)}) {
            const char* at = size.width() == 480 ? "portrait 480" : "desktop";
            // A 200 answer with an HTML body yields the invalid-JSON code.
            QTest::addRow("200 not JSON, %s", at)
                << u"not json"_s << size << u"未查询到释义（AI_CLIENT_INVALID_JSON）"_s;
            QTest::addRow("500, %s", at) << u"500"_s << size << u"未查询到释义（AI_HTTP_500）"_s;
            QTest::addRow("500 with a long trace, %s", at) << u"traced 500"_s << size << traced;
            QTest::addRow("no answer, %s", at) << u"silent"_s << size << u"未查询到释义（AI_CLIENT_TIMEOUT）"_s;
        }
    }

    void wordFailuresShowWholeBelowTheTappedLine()
    {
        QFETCH(QString, answer);
        QFETCH(QSize, size);
        QFETCH(QString, text);
        test::FakeServer& server = m_env.ai.server();
        if (answer == u"not json")
            server.on(u"POST"_s, kProxyPath, Response::text("<html>proxy error</html>", 200, "text/html"));
        else if (answer == u"500")
            server.on(u"POST"_s, kProxyPath, Response::json({{"detail", "boom"}}, 500));
        else if (answer == u"traced 500")
            server.on(u"POST"_s, kProxyPath,
                      Response::json({{"detail", "boom"}}, 500)
                          .withHeader("x-parlowen-ai-trace", "req7f3a9c2e5b1d4e8f9a6b2c4d8e1f0a3b0042"));
        else {
            // With word attempts limited by 200 ms and the server holding every answer, the lookup
            // ends in the timeout code the row expects.
            m_env.ai.limitWordAttempts(200ms);
            server.holdAnswers();
        }
        showPage(makeLessonCues(3), 1, size);
        CurrentSentencePanel* panel = m_page->sentencePanel();
        QLabel* word = nullptr;
        QTRY_VERIFY((word = tokenLabel(panel, u"lesson"_s)) && word->isVisible());
        // Waits until the window settles before tapping, so the word's screen position used below
        // is final.
        QVERIFY(test::waitUntilSettled(m_host->navigator(), std::chrono::seconds(5)));
        start(Flow::Word);
        QPointer<WordLookupPopup> popup;
        QTRY_VERIFY((popup = m_page->sentenceStudy()->wordPopup()) && popup->isVisible());
        // Ten-second timeouts leave room for the silent row's attempts to run out.
        QTRY_COMPARE_WITH_TIMEOUT(popup->answerText().value(), std::optional(text), 10000);
        // Waits for the typewriter to finish, so the measurements see the full text.
        QTRY_VERIFY_WITH_TIMEOUT(popup->answerView()->isTypingComplete(), 10000);
        QVERIFY(test::waitUntilSettled(popup, std::chrono::seconds(5)));

        SelectableTextView* view = popup->answerView()->markdownView();
        QVERIFY(view && view->isVisible());
        QCOMPARE(view->document()->toPlainText().trimmed(), text);
        // Wrapped inside the view: no line runs past its right edge.
        QVERIFY2(
            view->document()->size().width() <= view->viewport()->width() + 0.5,
            qPrintable(
                u"text %1 px wide in %2 px"_s.arg(view->document()->size().width()).arg(view->viewport()->width())));
        // A view shorter than its height for its own width would cut lines.
        QVERIFY2(view->height() >= view->heightForWidth(view->width()),
                 qPrintable(u"text cut: %1 of %2 px"_s.arg(view->height()).arg(view->heightForWidth(view->width()))));
        QCOMPARE(view->visibleRegion(), QRegion(view->rect()));
        QVERIFY(popup->rect().contains(QRect(view->mapTo(popup, QPoint(0, 0)), view->size())));
        // A scroll bar may exist, but it is either hidden or has nothing to scroll.
        for (const QScrollBar* bar : popup->findChildren<QScrollBar*>())
            QVERIFY2(!bar->isVisible() || bar->maximum() == 0, "the failure text scrolls");

        // Below the tapped word's line, its underline uncovered; on the screen.
        const QRect wordOnScreen(word->mapToGlobal(QPoint(0, 0)), word->size());
        // The popup's top lies below the word's bottom edge, so the word's underline stays in
        // sight.
        QVERIFY2(popup->geometry().top() > wordOnScreen.bottom(),
                 qPrintable(u"popup top %1, word %2..%3"_s.arg(popup->geometry().top())
                                .arg(wordOnScreen.top())
                                .arg(wordOnScreen.bottom())));
        QVERIFY(m_host->navigator()->screen()->availableGeometry().contains(popup->frameGeometry()));
        // Held answers are released at the end of the silent row.
        if (answer == u"silent")
            server.releaseAnswers();
    }

    // A connection that closes before the answer: every attempt sends its
    // POST once, since the server may have taken (and counted) it, so one
    // tap asks at most three times; a connection that heals is answered.
    void aDroppedConnectionIsAskedAtMostThreeTimes_data()
    {
        QTest::addColumn<Flow>("flow");
        QTest::addColumn<bool>("heals");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("posts");
        QTest::newRow("word") << Flow::Word << false << u"未查询到释义（AI_CLIENT_NETWORK）"_s << 3;
        QTest::newRow("translation") << Flow::Translation << false << u"翻译失败或无结果（AI_CLIENT_NETWORK）"_s << 3;
        QTest::newRow("grammar") << Flow::Grammar << false << u"分析失败或无结果（AI_CLIENT_NETWORK）"_s << 3;
        // Healed row: the first POST is dropped and the second answered, so two posts are
        // expected.
        QTest::newRow("word, healed") << Flow::Word << true << u"a course of study"_s << 2;
    }
    void aDroppedConnectionIsAskedAtMostThreeTimes()
    {
        QFETCH(Flow, flow);
        QFETCH(bool, heals);
        QFETCH(QString, text);
        QFETCH(int, posts);
        test::FakeServer& server = m_env.ai.server();
        // The sequence answers the first POST with a dropped connection and the next with a chat
        // completion carrying the row's text.
        if (heals)
            server.onSequence(u"POST"_s, kProxyPath,
                              {Response::dropped(), Response::json(test::FakeServer::chatCompletionBody(text))});
        else
            server.on(u"POST"_s, kProxyPath, Response::dropped());
        showPage(makeLessonCues(3), 1);
        start(flow);
        QPointer<QWidget> view;
        QTRY_VERIFY((view = opened(flow)) && view->isVisible());
        const auto answer = [&]() -> std::optional<QString> {
            if (auto* popup = qobject_cast<WordLookupPopup*>(view.data()))
                return popup->answerText().value();
            return qobject_cast<SentenceAiDialog*>(view.data())->answerText().value();
        };
        QTRY_COMPARE(answer(), std::optional(text));
        // Waits until the server has finished with every request before counting them.
        QVERIFY(server.waitForAnswers());
        // Worked example: dropped every time gives 3 posts; dropped once, then answered, gives 2.
        QCOMPARE(server.requests(u"POST"_s, kProxyPath).size(), posts);
    }

    void blankSentenceStartsNothing()
    {
        // The current cue's text is only spaces and a newline.
        showPage({makeLessonCue(0, u"  \n "_s), makeLessonCue(1)}, 0);
        start(Flow::Translation);
        start(Flow::Grammar);
        QVERIFY(test::drainEventLoop());
        // Translation and grammar share one dialog, so this single check covers both starts.
        QVERIFY(!opened(Flow::Translation));
        QCOMPARE(m_env.ai.server().requestCount(), 0);
        QVERIFY(!m_events.contains(u"player_sentence_translation"_s));
        QVERIFY(!m_events.contains(u"player_grammar_analysis"_s));
    }

    void testModeChecks_data()
    {
        QTest::addColumn<QList<SubtitleCue>>("cues");
        QTest::addColumn<QStringList>("messages");
        // Each row pairs a cue list with the exact messages pressing the test-mode button must
        // produce; the testable row expects none.
        QTest::newRow("no cues") << QList<SubtitleCue>() << QStringList{u"当前素材暂无字幕，无法进入测试模式"_s};
        QTest::newRow("nothing testable")
            << QList<SubtitleCue>{makeLessonCue(0, u"Hi there"_s), makeLessonCue(1, u"Go!"_s)}
            << QStringList{u"当前素材暂无可用于测试的句子"_s};
        QTest::newRow("testable") << makeLessonCues(3) << QStringList();
    }

    void testModeChecks()
    {
        QFETCH(QList<SubtitleCue>, cues);
        QFETCH(QStringList, messages);
        // The first cue is current unless the list is empty, in which case there is none.
        PlayerPage& page = showPage(cues, cues.isEmpty() ? std::nullopt : std::optional(0));
        page.sentencePanel()->findChild<QPushButton*>(u"testModeButton"_s)->click();
        QVERIFY(test::drainEventLoop());
        // Compared as a whole list under `QTRY`, so an extra or repeated message fails.
        QTRY_COMPARE(m_snacks, messages);
    }

    // The test mode opens the listening-restore page over the player; a
    // timing edited there reaches the player and its working copy, signed out.
    void testModeEditReachesThePlayer()
    {
        // Signed out: the edit and its storage must still go through.
        m_token.reset();
        // The stub edit page returns only the edited cue, with its end 300 ms later, and names it
        // as the edited one.
        m_restoreEditPage = [](QWidget*,
                               SubtitleEditPageArgs args) -> QCoro::Task<std::optional<SubtitleBoundaryEditResult>> {
            SubtitleBoundaryEditResult result;
            result.editedCueId = args.cue.id;
            result.cues = {args.cue.copyWith({.endTime = args.cue.endTime + 300ms})};
            co_return result;
        };
        const QList<SubtitleCue> cues = makeLessonCues(3);
        // Three cues with index 1 current.
        PlayerPage& page = showPage(cues, 1);
        page.sentencePanel()->findChild<QPushButton*>(u"testModeButton"_s)->click();
        // The test-mode dialog exists once the button's handler has run.
        QTRY_VERIFY(page.sentenceStudy()->testModeDialog());
        QVERIFY(test::waitForAnimations());
        QVERIFY(test::waitUntilSettled(page.sentenceStudy()->testModeDialog()->window(), std::chrono::seconds(5)));
        QPushButton* fromCurrent = nullptr;
        // The button is found by its accessible name; if several match, the last one wins.
        for (QPushButton* b : page.sentenceStudy()->testModeDialog()->findChildren<QPushButton*>()) {
            if (b->accessibleName() == u"逐句测试（当前句子开始）"_s)
                fromCurrent = b;
        }
        QVERIFY(fromCurrent);
        fromCurrent->click();
        // The listening-restore page has been pushed over the player.
        QTRY_COMPARE(routeName(), u"/listening-restore"_s);
        auto* restore = qobject_cast<ListeningRestorePage*>(m_host->currentPage());
        QVERIFY(restore);
        // Starting from the current cue, index 1 of three, the title counts 1 of 2.
        QCOMPARE(restore->titleText(), u"1 / 2"_s);
        restore->findChild<QToolButton*>(u"editSubtitleButton"_s)->click();
        // The player's own list now has cue 1 ending 300 ms later.
        QTRY_COMPARE(page.subtitleCues()[1].endTime, cues[1].endTime + 300ms);
        // The stored custom subtitle holds all three cues with cue 1 shifted, so the single-cue
        // result was merged into the full list before saving.
        QTRY_VERIFY([&] {
            const auto stored = test::awaitTask(test::subtitleStore().loadCustomSubtitle(page.video().storageKey()));
            return stored && stored->size() == 3 && (*stored)[1].endTime == cues[1].endTime + 300ms;
        }());
        QVERIFY(m_events.contains(u"player_edit_current_subtitle"_s));

        // Escape asks to leave and opens the leave dialog; its exit button confirms.
        QTest::keyClick(restore, Qt::Key_Escape);
        QTRY_VERIFY(restore->leaveDialog());
        for (QPushButton* b : restore->leaveDialog()->findChildren<QPushButton*>()) {
            if (b->text() == u"退出"_s)
                b->click();
        }
        // Back on "/host" with the panel shown again.
        QTRY_COMPARE(routeName(), u"/host"_s);
        QVERIFY(page.sentencePanel()->isVisible());
    }
};

// `QTEST_MAIN` creates the application and runs every private slot. The .moc include is needed
// because the `Q_OBJECT` class is declared in this .cpp file.
QTEST_MAIN(TstPlayerPagePanel)
#include "tst_player_page_panel.moc"
