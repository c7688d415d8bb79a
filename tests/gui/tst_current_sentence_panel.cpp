// The current-sentence panel on its own, offscreen in the application's own
// style: header controls, word presses, hide-text and reveal, editing the
// current cue, the two checks before its study flows and how it looks.
#include "core/logging/app_log_service.h"
#include "core/navigation/route_names.h"
#include "core/preferences/preferences_store.h"
#include "core/storage/secure_store.h"
#include "features/player/presentation/current_sentence_panel.h"
#include "features/player/presentation/sentence_study_checks.h"
#include "features/study/data/open_ai_config_service.h"
#include "shared/navigation/navigator.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/scrim.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "shared/widgets/switch.h"
#include "support/animations.h"
#include "support/blur_probe.h"
#include "support/event_loop.h"
#include "support/service_sandbox.h"
#include "support/sentence_panel_probe.h"
#include "support/visual_audit.h"
#include "support/page_on_navigator.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::makeLessonCue;
using test::makeLessonCues;
using test::tokenLabel;

namespace {

// What the panel's callbacks were called with.
struct Calls {
    // Each no-argument callback adds its own tag, in the order it was called. Inputs add "normal",
    // "slow", "fast" and "speed", and the panel's actions add "translate", "grammar" and "test".
    // Tests compare the whole list, so one click must add exactly one entry.
    QStringList names;
    // Each value passed to onLoopChanged, in order. headerState expects {true} after the first
    // click and {true, false} once the inputs say the loop is already on.
    QList<bool> loopValues;
    QList<bool> hideTextValues;
    // Each word press as the word text and the point the panel reported. wordPress checks that the
    // point is global, not local to the label.
    QList<std::pair<QString, QPoint>> words;
    // Each full cue list handed to onSubtitlesUpdated. editCurrentCue waits on this list's size to
    // know that a save has come through.
    QList<QList<SubtitleCue>> updates;
    // Each cue sent to onPreviewCue, paired with its exact flag.
    QList<std::pair<SubtitleCue, bool>> previews;
    // Names passed to the dependencies' trackAction, one per tracked user action.
    QStringList events;
};

} // namespace

// Lets QTest::addColumn and QFETCH store SentenceStudyChecks::Action in loginGate's data table.
Q_DECLARE_METATYPE(parlowen::SentenceStudyChecks::Action)

class TstCurrentSentencePanel : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ServiceSandbox> m_sandbox;
    // Built in init on PreferencesStore::instance(), and m_config is then built on it. cleanup
    // resets them in the reverse order.
    std::unique_ptr<SecureStoreImpl> m_store;
    std::unique_ptr<OpenAiConfigService> m_config;
    std::unique_ptr<test::PageOnNavigator> m_host;
    // A QPointer becomes null when the page that owns the panel is destroyed, so a panel left over
    // from a closed host cannot be reached through it.
    QPointer<CurrentSentencePanel> m_panel;
    Calls m_calls;
    // Copied into the panel when show() builds it. Any test that changes it, as editCurrentCue
    // does with showEditPage, must do so before calling show().
    CurrentSentencePanelDependencies m_dependencies;

    // Builds inputs for video "v1" with the given cue and cue list, and points every callback at
    // m_calls. The asynchronous callbacks record and then co_return at once, so awaiting them
    // never stalls.
    CurrentSentencePanelInputs inputs(std::optional<SubtitleCue> cue, QList<SubtitleCue> all)
    {
        CurrentSentencePanelInputs in;
        in.cue = std::move(cue);
        in.videoId = u"v1"_s;
        in.video.id = u"v1"_s;
        in.video.title = u"Lesson"_s;
        in.allCues = std::move(all);
        in.onLoopChanged = [this](bool on) { m_calls.loopValues << on; };
        in.onPlayNormal = [this] { m_calls.names << u"normal"_s; };
        in.onPlaySlow = [this] { m_calls.names << u"slow"_s; };
        in.onPlayFast = [this] { m_calls.names << u"fast"_s; };
        in.onCycleSpeed = [this] { m_calls.names << u"speed"_s; };
        in.onHideTextChanged = [this](bool on) { m_calls.hideTextValues << on; };
        // Records the list and finishes at once. The panel's edit flow awaits this before it shows
        // its confirmation snack.
        in.onSubtitlesUpdated = [this](QList<SubtitleCue> cues) -> QCoro::Task<void> {
            m_calls.updates << cues;
            co_return;
        };
        // Records the cue together with the exact flag. editCurrentCue checks that its times come
        // from the edit page's preview range.
        in.onPreviewCue = [this](SubtitleCue c, bool exact) -> QCoro::Task<void> {
            m_calls.previews.append({c, exact});
            co_return;
        };
        // Does nothing. editCurrentCue only checks that a stop-preview callback reaches the edit
        // page's arguments.
        in.onStopPreview = []() -> QCoro::Task<void> { co_return; };
        return in;
    }

    // The panel on a page of its own navigator (so pushes land somewhere),
    // in a window of `size`.
    CurrentSentencePanel* show(CurrentSentencePanelInputs in, QSize size = {480, 420})
    {
        // Held in a shared_ptr captured by value, so the inputs live as long as the route factory
        // that builds the page.
        auto shared = std::make_shared<CurrentSentencePanelInputs>(std::move(in));
        // A new host for each call, which drops the previous window along with its page and panel.
        m_host = std::make_unique<test::PageOnNavigator>(size);
        m_host->route(u"/host"_s, [this, shared](const RouteSettings&) {
            auto* page = new QWidget;
            auto* column = new QVBoxLayout(page);
            // The panel gets the inputs and the dependencies as they are at the moment the route
            // builds the page.
            m_panel = new CurrentSentencePanel(*shared, m_dependencies, page);
            // Actions are set apart from the inputs, which is why their tags land in m_calls.names
            // next to the input callbacks' tags.
            m_panel->setActions({
                .onWordPressed =
                    [this](const QString& w, QPoint p) {
                        m_calls.words.append({w, p});
                    },
                .onTranslate = [this] { m_calls.names << u"translate"_s; },
                .onGrammar = [this] { m_calls.names << u"grammar"_s; },
                .onTestMode = [this] { m_calls.names << u"test"_s; },
            });
            column->addWidget(m_panel);
            // The stretch takes the spare height, so the panel keeps the height its layout asks
            // for instead of filling the page.
            column->addStretch(1);
            return page;
        });
        m_host->show(u"/host"_s);
        // Only a warning: QVERIFY returns void, so it cannot be used in a helper that returns a
        // pointer. A test that goes on with a bad window fails on its own checks.
        if (!m_host->exposed())
            qWarning("window not exposed");
        if (!test::waitForRest(m_host->navigator()))
            qWarning("window not settled");
        // Set by the route factory while the page is built, or null if the route never ran.
        return m_panel;
    }

    // The navigator's top route, which the gate tests poll to see whether a push or pop has
    // happened.
    QString routeName() const { return m_host->topRoute(); }

private slots:
    // Every test starts in the light theme; visualAudit switches to dark and back.
    void initTestCase() { test::applyAppTheme(false); }

    void init()
    {
        // Each test gets a fresh sandbox, which cleanup destroys last, after everything built on
        // it.
        m_sandbox = std::make_unique<test::ServiceSandbox>(&AppLogService::resetForTests);
        m_store = std::make_unique<SecureStoreImpl>(PreferencesStore::instance());
        m_config = std::make_unique<OpenAiConfigService>(*m_store);
        // Clears what the previous test recorded and any showEditPage it installed, so nothing
        // leaks from one test into the next.
        m_calls = {};
        m_dependencies = {};
        m_dependencies.trackAction = [this](const QString& name) { m_calls.events << name; };
    }

    void cleanup()
    {
        // The window and panel close before the config, store and sandbox go, the reverse of their
        // creation.
        test::closePageAndWindows(m_host);
        m_config.reset();
        m_store.reset();
        m_sandbox.reset();
    }

    // Each row gives a button's object name, the tooltip it should carry (a null QString means no
    // tooltip check) and the tag that one click must record.
    void headerButtons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("toolTip");
        QTest::addColumn<QString>("call");
        QTest::newRow("normal") << u"playNormalButton"_s << u"正常速度播放当前句子"_s << u"normal"_s;
        QTest::newRow("slow") << u"playSlowButton"_s << u"慢速播放当前句子"_s << u"slow"_s;
        QTest::newRow("fast") << u"playFastButton"_s << u"快速播放当前句子"_s << u"fast"_s;
        QTest::newRow("speed") << u"speedButton"_s << QString() << u"speed"_s;
        QTest::newRow("translate") << u"translateButton"_s << QString() << u"translate"_s;
        QTest::newRow("grammar") << u"grammarButton"_s << QString() << u"grammar"_s;
        QTest::newRow("test mode") << u"testModeButton"_s << QString() << u"test"_s;
    }
    void headerButtons()
    {
        QFETCH(QString, button);
        QFETCH(QString, toolTip);
        QFETCH(QString, call);
        CurrentSentencePanel* panel = show(inputs(makeLessonCue(1), makeLessonCues(3)));
        auto* b = panel->findChild<QAbstractButton*>(button);
        QVERIFY(b);
        QVERIFY(b->isVisible());
        // isNull tells QString() apart from an empty string, so only rows that name a tooltip
        // compare it.
        if (!toolTip.isNull())
            QCOMPARE(b->toolTip(), toolTip);
        QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(m_calls.names, QStringList{call});
    }

    void headerState()
    {
        CurrentSentencePanelInputs in = inputs(makeLessonCue(1), makeLessonCues(3));
        // 0.75 reads "0.75x" here and 2.0 reads "2.0x" further down, so the label keeps at least
        // one decimal.
        in.playbackSpeed = 0.75;
        CurrentSentencePanel* panel = show(in);
        auto* speed = panel->findChild<QToolButton*>(u"speedButton"_s);
        QCOMPARE(speed->text(), u"0.75x"_s);
        // The title stays hidden until showTitle is set.
        QVERIFY(!panel->findChild<QLabel*>(u"sentenceTitle"_s)->isVisible());
        auto* loop = panel->findChild<QToolButton*>(u"loopButton"_s);
        QCOMPARE(loop->toolTip(), u"开启单句循环"_s);
        // The panel is not looping, so the click asks for true. Once isLooping is set the same
        // click asks for false: the panel reports the opposite of its input.
        QTest::mouseClick(loop, Qt::LeftButton);
        QCOMPARE(m_calls.loopValues, QList<bool>{true});
        auto* edit = panel->findChild<QToolButton*>(u"editSubtitleButton"_s);
        QCOMPARE(edit->toolTip(), u"编辑字幕"_s);
        QVERIFY(edit->isEnabled());

        in.isLooping = true;
        in.playbackSpeed = 2.0;
        in.showTitle = true;
        // The same panel updates in place, so the speed and loop button pointers taken above still
        // point at live widgets.
        panel->setInputs(in);
        QCOMPARE(loop->toolTip(), u"关闭单句循环"_s);
        QCOMPARE(speed->text(), u"2.0x"_s);
        QVERIFY(panel->findChild<QLabel*>(u"sentenceTitle"_s)->isVisible());
        QCOMPARE(panel->findChild<QLabel*>(u"sentenceTitle"_s)->text(), u"当前句子"_s);
        QTest::mouseClick(loop, Qt::LeftButton);
        QCOMPARE(m_calls.loopValues, (QList<bool>{true, false}));

        // The hide-text switch asks the owner for the opposite.
        auto* hideLabel = panel->findChild<QLabel*>(u"hideTextLabel"_s);
        QCOMPARE(hideLabel->text(), u"隐藏字幕文字"_s);
        QTest::mouseClick(panel->findChild<Switch*>(u"hideTextSwitch"_s), Qt::LeftButton);
        QCOMPARE(m_calls.hideTextValues, QList<bool>{true});
        // The switch does not flip by itself. It follows hideText only once setInputs delivers it.
        QVERIFY(!panel->findChild<Switch*>(u"hideTextSwitch"_s)->isChecked()); // until the owner says so
        in.hideText = true;
        panel->setInputs(in);
        QCOMPARE(hideLabel->text(), u"显示字幕文字"_s);
        QVERIFY(panel->findChild<Switch*>(u"hideTextSwitch"_s)->isChecked());
    }

    // Editing is enabled only when there is both a cue and a non-empty cue list. Dropping either
    // one disables the edit button.
    void withoutCue_data()
    {
        QTest::addColumn<bool>("hasCue");
        QTest::addColumn<int>("cueCount");
        QTest::addColumn<bool>("editEnabled");
        QTest::newRow("no cue") << false << 3 << false;
        QTest::newRow("no cue list") << true << 0 << false;
        QTest::newRow("cue and list") << true << 3 << true;
    }
    void withoutCue()
    {
        QFETCH(bool, hasCue);
        QFETCH(int, cueCount);
        QFETCH(bool, editEnabled);
        std::optional<SubtitleCue> cue;
        if (hasCue)
            cue = makeLessonCue(1, u"Hello,\n world!"_s);
        // A 900×500 window puts the panel in landscape, where the time range shows.
        CurrentSentencePanel* panel = show(inputs(cue, makeLessonCues(cueCount)), {900, 500});
        QVERIFY(panel->isLandscape());
        QCOMPARE(panel->findChild<QToolButton*>(u"editSubtitleButton"_s)->isEnabled(), editEnabled);
        auto* time = panel->findChild<QLabel*>(u"timeRangeLabel"_s);
        QVERIFY(time->isVisible());
        if (hasCue) {
            QCOMPARE(panel->sentenceText(), u"Hello, world!"_s);
            QCOMPARE(time->text(), u"00:03 - 00:05"_s);
            QVERIFY(!tokenLabel(panel, u"暂无字幕内容"_s));
        } else {
            // Without a cue both ends of the range show as dashes.
            QCOMPARE(time->text(), u"--:--:-- - --:--:--"_s);
            QLabel* empty = tokenLabel(panel, u"暂无字幕内容"_s);
            QVERIFY(empty && empty->isVisible());
            QTest::mouseClick(empty, Qt::LeftButton);
            // Clicking the placeholder text reports no word press.
            QVERIFY(m_calls.words.isEmpty());
            // Nothing happens without a cue, even when asked.
            auto edit = panel->editCurrentCue();
            QVERIFY(m_calls.events.isEmpty());
        }
        // Portrait shows no time range.
        m_host->navigator()->resize(480, 800);
        QTRY_VERIFY(!panel->isLandscape());
        QVERIFY(!time->isVisible());
    }

    void wordPress()
    {
        CurrentSentencePanel* panel = show(inputs(makeLessonCue(1, u"Hello, world!"_s), makeLessonCues(3)));
        // Words, punctuation and spaces become separate tokens. "Hello, world!" gives five: Hello,
        // comma, space, world, !.
        QCOMPARE(panel->tokens(), (QStringList{u"Hello"_s, u","_s, u" "_s, u"world"_s, u"!"_s}));
        QLabel* world = tokenLabel(panel, u"world"_s);
        QVERIFY(world && world->isVisible());
        // An underline marks a word that can be looked up; punctuation gets none.
        QVERIFY(world->font().underline());
        QVERIFY(!tokenLabel(panel, u","_s)->font().underline());
        // A press, not a full click, delivers the word. The reported point is the press position
        // mapped to global coordinates, here (3,3) of the label.
        QTest::mousePress(world, Qt::LeftButton, {}, QPoint(3, 3));
        QCOMPARE(m_calls.words.size(), 1);
        QCOMPARE(m_calls.words[0].first, u"world"_s);
        QCOMPARE(m_calls.words[0].second, world->mapToGlobal(QPoint(3, 3)));
        // Releases the press so that the next click starts clean.
        QTest::mouseRelease(world, Qt::LeftButton, {}, QPoint(3, 3));
        // Punctuation is plain text.
        QTest::mouseClick(tokenLabel(panel, u"!"_s), Qt::LeftButton);
        // The count stays at one: the "!" token reports nothing.
        QCOMPARE(m_calls.words.size(), 1);
    }

    // The hidden sentence is blurred like a Gaussian of sigma 4: measured on
    // a line drawn in the sentence's place.
    void theHiddenSentenceIsABlurOfFour()
    {
        CurrentSentencePanelInputs in = inputs(makeLessonCue(1, u"Hello, world!"_s), makeLessonCues(3));
        in.hideText = true;
        CurrentSentencePanel* panel = show(in);
        QVERIFY(panel->isSentenceBlurred());
        const double sigma = test::measuredBlurSigma(panel->findChild<QWidget*>(u"sentence"_s), 4);
        // Accepts up to 10% either side of sigma 4, that is 3.6 to 4.4.
        QVERIFY2(sigma >= 3.6 && sigma <= 4.4, qPrintable(u"measured sigma %1"_s.arg(sigma)));
    }

    void hideTextAndReveal()
    {
        CurrentSentencePanelInputs in = inputs(makeLessonCue(1, u"Hello, world!"_s), makeLessonCues(3));
        in.hideText = true;
        CurrentSentencePanel* panel = show(in);
        QVERIFY(panel->isSentenceBlurred());
        QWidget* sentence = panel->findChild<QWidget*>(u"sentence"_s);
        auto* card = panel->findChild<QFrame*>(u"sentenceCard"_s);

        // The blurred sentence cannot be looked up; the tap reveals it.
        QTest::mouseClick(tokenLabel(panel, u"world"_s), Qt::LeftButton, {}, QPoint(3, 3));
        QVERIFY(m_calls.words.isEmpty());
        QVERIFY(panel->isTextRevealed());
        QVERIFY(!panel->isSentenceBlurred());

        // Revealed: words react; the sentence's own free space does nothing.
        QTest::mousePress(tokenLabel(panel, u"Hello"_s), Qt::LeftButton, {}, QPoint(3, 3));
        QTest::mouseRelease(tokenLabel(panel, u"Hello"_s), Qt::LeftButton, {}, QPoint(3, 3));
        QCOMPARE(m_calls.words.size(), 1);
        // A click near the top-right corner of the sentence, away from its words, leaves the
        // reveal as it is.
        QTest::mouseClick(sentence, Qt::LeftButton, {}, QPoint(sentence->width() - 2, 2));
        QVERIFY(panel->isTextRevealed());

        // The card's free space flips it: hidden, then revealed again.
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(4, 4));
        QVERIFY(!panel->isTextRevealed());
        QVERIFY(panel->isSentenceBlurred());
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(4, 4));
        QVERIFY(panel->isTextRevealed());

        // Same cue again: stays revealed; the next cue starts hidden.
        panel->setInputs(in);
        QVERIFY(panel->isTextRevealed());
        // Cue 2 has a different id, so the panel hides the text again.
        in.cue = makeLessonCue(2);
        panel->setInputs(in);
        QVERIFY(!panel->isTextRevealed());
        QVERIFY(panel->isSentenceBlurred());
        // No cue counts as an id of its own.
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(4, 4));
        QVERIFY(panel->isTextRevealed());
        // Going from cue 2 to no cue is also a change of id, so the reveal is dropped.
        in.cue.reset();
        panel->setInputs(in);
        QVERIFY(!panel->isTextRevealed());

        // Leaving hide-text mode forgets the reveal; outside it taps change nothing.
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(4, 4));
        QVERIFY(panel->isTextRevealed());
        // Turning hide-text off clears the reveal, and card taps then leave it cleared.
        in.hideText = false;
        panel->setInputs(in);
        QVERIFY(!panel->isTextRevealed());
        QVERIFY(!panel->isSentenceBlurred());
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(4, 4));
        QVERIFY(!panel->isTextRevealed());
    }

    // Each row gives a study action and the snack message its login check shows.
    void loginGate_data()
    {
        QTest::addColumn<SentenceStudyChecks::Action>("action");
        QTest::addColumn<QString>("message");
        QTest::newRow("word") << SentenceStudyChecks::Action::WordLookup << u"查单词需要登录，请先登录"_s;
        QTest::newRow("translation") << SentenceStudyChecks::Action::Translation << u"翻译需要登录，请先登录"_s;
        QTest::newRow("grammar") << SentenceStudyChecks::Action::Grammar << u"语法分析需要登录，请先登录"_s;
        QTest::newRow("favorite") << SentenceStudyChecks::Action::Favorite << u"收藏需要登录，请先登录"_s;
    }
    void loginGate()
    {
        QFETCH(SentenceStudyChecks::Action, action);
        QFETCH(QString, message);
        CurrentSentencePanel* panel = show(inputs(makeLessonCue(1), makeLessonCues(3)));
        std::optional<QString> token = u""_s;
        // The token getter reads `token` by reference, so setting it below changes the gate's
        // answer without building a new gate.
        SentenceStudyChecks gates(panel, {[&] { return token; }, [this] { return m_config.get(); }});
        QVERIFY(!gates.ensureLoggedIn(action));
        SnackBarOverlay* snacks = SnackBarOverlay::of(m_host->currentPage());
        QVERIFY(snacks);
        QCOMPARE(snacks->currentText(), message);
        // The login message stays up for four seconds.
        QCOMPARE(snacks->currentDuration(), 4000ms);
        // A failed check also pushes the login route; QTRY waits for the push to land.
        QTRY_COMPARE(routeName(), routes::login);

        token = u"t-1"_s;
        m_host->navigator()->pop();
        QTRY_COMPARE(routeName(), u"/host"_s);
        // With a token the check passes and pushes nothing, so the navigator stays at depth one.
        QVERIFY(gates.ensureLoggedIn(action));
        QCOMPARE(m_host->navigator()->depth(), 1);
    }

    // Each row gives the proxy setting, the API key, the button to press in the prompt (empty when
    // no prompt should appear), the expected result and the route to end on.
    void openAiGate_data()
    {
        QTest::addColumn<bool>("proxy");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("answer"); // the dialog's button, empty: no dialog
        QTest::addColumn<bool>("passed");
        QTest::addColumn<QString>("route");
        QTest::newRow("proxy") << true << QString() << QString() << true << u"/host"_s;
        QTest::newRow("own key") << false << u"sk-1"_s << QString() << true << u"/host"_s;
        QTest::newRow("no key, to settings")
            << false << QString() << u"goToSettingsButton"_s << false << u"/settings"_s;
        QTest::newRow("no key, later") << false << QString() << u"laterButton"_s << false << u"/host"_s;
    }
    void openAiGate()
    {
        QFETCH(bool, proxy);
        QFETCH(QString, key);
        QFETCH(QString, answer);
        QFETCH(bool, passed);
        QFETCH(QString, route);
        m_config->setUseServerProxy(proxy);
        if (!key.isEmpty()) {
            m_config->setApiKey(key);
            m_config->setApiBaseUrl(u"https://127.0.0.1:9/v1"_s);
        }
        CurrentSentencePanel* panel = show(inputs(makeLessonCue(1), makeLessonCues(3)));
        // The token getter always answers, so only the OpenAI configuration decides the outcome.
        const SentenceStudyChecks gates(
            panel, {[] { return std::optional<QString>(u"t-1"_s); }, [this] { return m_config.get(); }});
        std::optional<bool> result;
        // The coroutine writes the awaited answer into `result`. While a prompt waits for a
        // button, `result` stays empty, which the test checks before clicking.
        auto run = [](const SentenceStudyChecks& g, std::optional<bool>* out) -> QCoro::Task<void> {
            auto check = g.ensureOpenAiConfiguredOrPrompt();
            *out = co_await check;
        };
        // Kept in `task` so the check keeps running while the test polls.
        auto task = run(gates, &result);
        if (!answer.isEmpty()) {
            CompactAlertDialog* dialog = nullptr;
            // The dialog is looked up by object name on the panel's window, and QTRY waits until
            // it is shown.
            QTRY_VERIFY((dialog = panel->window()->findChild<CompactAlertDialog*>(u"openAiNotConfiguredDialog"_s))
                        && dialog->isVisible());
            QCOMPARE(dialog->title(), u"OpenAI 未配置"_s);
            QVERIFY(dialog->findChild<QLabel*>() != nullptr);
            bool textShown = false;
            // Every label is scanned because the message label is found only by its text.
            for (QLabel* label : dialog->findChildren<QLabel*>())
                textShown = textShown
                    || label->text() == u"请在“设置”中配置 OpenAI 的 API Base URL 与 API Key，然后再试。"_s;
            QVERIFY(textShown);
            QCOMPARE(dialog->findChild<QPushButton*>(u"laterButton"_s)->text(), u"稍后"_s);
            QCOMPARE(dialog->findChild<QPushButton*>(u"goToSettingsButton"_s)->text(), u"去设置"_s);
            QVERIFY(!result);
            QTest::mouseClick(dialog->findChild<QPushButton*>(answer), Qt::LeftButton);
        }
        QTRY_VERIFY(result.has_value());
        QCOMPARE(*result, passed);
        // "Go to settings" ends on /settings, while "later" and the passing rows stay on /host.
        QTRY_COMPARE(routeName(), route);
    }

    void editCurrentCue()
    {
        // When false, the fake edit page closes without a result.
        bool saved = true;
        QList<SubtitleEditPageArgs> opened;
        // The fake edit page records its arguments and asks for a preview of 5.1–5.9 s with the
        // exact flag set. Unless `saved` is false, it returns the same cue ending 300 ms later
        // with the text "Edited.".
        m_dependencies.showEditPage =
            [&](QWidget*, SubtitleEditPageArgs args) -> QCoro::Task<std::optional<SubtitleBoundaryEditResult>> {
            opened << args;
            auto preview = args.onPreviewRange(5'100ms, 5'900ms, true);
            co_await preview;
            if (!saved)
                co_return std::nullopt;
            SubtitleBoundaryEditResult result;
            result.editedCueId = args.cue.id;
            result.cues = {args.cue.copyWith({.endTime = args.cue.endTime + 300ms, .text = u"Edited."_s})};
            co_return result;
        };
        const QList<SubtitleCue> cues = makeLessonCues(4);
        // The third of four cues, so both a previous cue and a next cue exist.
        CurrentSentencePanel* panel = show(inputs(cues[2], cues));
        QTest::mouseClick(panel->findChild<QToolButton*>(u"editSubtitleButton"_s), Qt::LeftButton);
        QTRY_COMPARE(m_calls.updates.size(), 1);
        QCOMPARE(m_calls.events, QStringList{u"player_edit_current_subtitle"_s});
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened[0].cue, cues[2]);
        QCOMPARE(opened[0].previousCue, cues[1]);
        QCOMPARE(opened[0].nextCue, cues[3]);
        QCOMPARE(opened[0].video.id, u"v1"_s);
        QVERIFY(!opened[0].readOnlyText);
        QVERIFY(!opened[0].blurTextContent);
        QVERIFY(opened[0].onStopPreview);
        QCOMPARE(m_calls.previews.size(), 1);
        // The preview reaches onPreviewCue as the current cue with its times replaced by the
        // requested range and its text kept.
        QCOMPARE(m_calls.previews[0].first.startTime, std::chrono::microseconds(5'100ms));
        QCOMPARE(m_calls.previews[0].first.endTime, std::chrono::microseconds(5'900ms));
        QCOMPARE(m_calls.previews[0].first.text, cues[2].text);
        QVERIFY(m_calls.previews[0].second);
        const QList<SubtitleCue>& updated = m_calls.updates[0];
        // The whole list comes back with four cues, only index 2 changed: new text and an end time
        // 300 ms later.
        QCOMPARE(updated.size(), 4);
        QCOMPARE(updated[2].text, u"Edited."_s);
        QCOMPARE(updated[2].endTime, cues[2].endTime + 300ms);
        QCOMPARE(updated[1], cues[1]);
        // A snack confirms the update.
        QCOMPARE(SnackBarOverlay::of(panel)->currentText(), u"字幕已更新"_s);

        // Closed without a result: nothing changes. A cue not in the list: nothing opens.
        saved = false;
        QTest::mouseClick(panel->findChild<QToolButton*>(u"editSubtitleButton"_s), Qt::LeftButton);
        QTRY_COMPARE(opened.size(), 2);
        // Lets the unsaved edit finish before checking that no second update arrived.
        QVERIFY(test::drainEventLoop());
        QCOMPARE(m_calls.updates.size(), 1);
        panel->setInputs(inputs(makeLessonCue(9), cues));
        QTest::mouseClick(panel->findChild<QToolButton*>(u"editSubtitleButton"_s), Qt::LeftButton);
        QVERIFY(test::drainEventLoop());
        QCOMPARE(opened.size(), 2);
        // Two events: one for each edit that opened a page. Cue 9 is not among the four cues, so
        // the last click records no event and opens nothing.
        QCOMPARE(m_calls.events.size(), 2);
    }

    // Both themes in portrait and in landscape, plus a no-cue row per theme in landscape: six rows
    // in all.
    void visualAudit_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("landscape");
        for (bool dark : {false, true}) {
            for (bool landscape : {false, true}) {
                QTest::addRow("%s, %s", dark ? "dark" : "light", landscape ? "landscape" : "portrait")
                    << dark << landscape;
            }
            QTest::addRow("%s, no cue", dark ? "dark" : "light") << dark << true;
        }
    }
    void visualAudit()
    {
        QFETCH(bool, dark);
        QFETCH(bool, landscape);
        test::applyAppTheme(dark);
        // The no-cue rows have no column of their own and are recognised by their tag.
        const bool noCue = QByteArray(QTest::currentDataTag()).contains("no cue");
        CurrentSentencePanelInputs in = noCue ? inputs(std::nullopt, {}) : inputs(makeLessonCue(1), makeLessonCues(3));
        in.showTitle = landscape;
        in.isLooping = true;
        CurrentSentencePanel* panel = show(in, landscape ? QSize(900, 500) : QSize(480, 800));
        QCOMPARE(panel->isLandscape(), landscape);
        // Waits for animations to end so the audit sees the final look.
        QVERIFY(test::waitForAnimations());
        const test::VisualAuditReport report = test::auditWindow(m_host->navigator());
        if (!report.passed()) {
            QString name = QString::fromUtf8(QTest::currentDataTag());
            name.replace(QRegularExpression(u"[^A-Za-z0-9]+"_s), u"_"_s);
            // The report is saved next to the test binary under ../visual_audit. Its name comes
            // from the tag, with each run of other characters turned into "_": "dark, no cue"
            // becomes "sentence_panel_dark_no_cue".
            report.save(QDir(QStringLiteral(PARLOWEN_TEST_BIN_DIR)).absoluteFilePath(u"../visual_audit"_s),
                        u"sentence_panel_"_s + name);
        }
        // The light theme is restored before QVERIFY2, which returns on failure and would skip the
        // restore.
        test::applyAppTheme(false);
        QVERIFY2(report.passed(), qPrintable(report.describe()));
    }

    // A bounded height: the card takes what is left and the sentence scrolls.
    void boundedHeightScrolls()
    {
        QString longText;
        // Sixty words ("word0 " to "word59 "), far more than a panel 220 pixels high can show.
        for (int i = 0; i < 60; ++i)
            longText += u"word%1 "_s.arg(i);
        CurrentSentencePanel* panel = show(inputs(makeLessonCue(1, longText), makeLessonCues(3)));
        panel->setFixedHeight(220);
        QVERIFY(test::waitForRest(m_host->navigator()));
        auto* scroll = panel->findChild<QWidget*>(u"sentenceScroll"_s);
        // The scroll area is shorter than the sentence inside it, so the sentence has to scroll.
        QVERIFY(scroll->height() < panel->findChild<QWidget*>(u"sentence"_s)->height());
        QVERIFY(panel->findChild<QFrame*>(u"sentenceCard"_s)->geometry().bottom() <= panel->height());
    }
};

// Builds the QApplication and runs the private slots as test functions.
QTEST_MAIN(TstCurrentSentencePanel)
#include "tst_current_sentence_panel.moc"
