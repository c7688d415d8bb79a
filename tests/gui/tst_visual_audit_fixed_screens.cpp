// Screens whose layout had to change before the visual audit could pass on
// them, in the light and the dark theme with the application's own style:
// the player at the narrowest portrait widths with a current sentence that
// wraps, the word pop-up showing a long failure, and the sign-in and
// registration forms, whose buttons must hold still when the error line
// appears (tests/support/visual_audit.h, visual_audit_controls.h).
#include "app/placeholder_page.h"
#include "core/preferences/preferences_store.h"
#include "features/accounts/presentation/login_page.h"
#include "features/accounts/presentation/register_page.h"
#include "features/accounts/presentation/terms_row.h"
#include "features/player/presentation/current_sentence_panel.h"
#include "features/player/presentation/player_page.h"
#include "features/player/presentation/word_lookup_popup.h"
#include "shared/widgets/busy_button.h"
#include "shared/widgets/markdown_document.h"
#include "shared/widgets/selectable_text_view.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "shared/widgets/typewriter_markdown_text.h"
#include "support/account_pages_harness.h"
#include "support/ai_services_rig.h"
#include "support/animations.h"
#include "support/library_test_env.h"
#include "support/navigator_teardown.h"
#include "support/player_page_rig.h"
#include "support/sentence_panel_probe.h"
#include "support/subtitle_store.h"
#include "support/visual_audit.h"
#include "support/visual_audit_controls.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QTest>

#include <clocale>
#include <memory>
#include <set>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::Response;

namespace {

// Sentences of two and of three lines at the narrowest portrait widths.
const QString kTwoLines = u"Excuse me, could you tell me where the nearest train station is from here, please?"_s;
const QString kThreeLines =
    u"Excuse me, could you please tell me where the nearest train station is from here, and which bus I should "
    "take to get there?"_s;

// The audit of every shown window and of each pop-up that stays until it is
// closed; a failed one leaves its pictures in the temporary folder.
test::VisualAuditReport auditEverythingShown()
{
    test::VisualAuditReport report = test::auditShownWindowsAndPopups();
    report.saveIfFailed(u"fixed_"_s);
    return report;
}

} // namespace

class TstVisualAuditFixedScreens : public QObject {
    Q_OBJECT

    // One row's world, released in cleanup() in reverse order of making.
    std::unique_ptr<test::LibraryTestEnv> m_env;
    std::unique_ptr<PreferencesStore> m_preferences;
    std::unique_ptr<PlayerPage> m_player;
    std::unique_ptr<test::AiServicesRig> m_ai;
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<test::AccountPagesHarness> m_accounts;

    PlayerPage& showPlayer(QSize size, const QList<SubtitleCue>& cues, int current)
    {
        m_env = std::make_unique<test::LibraryTestEnv>();
        m_preferences = std::make_unique<PreferencesStore>(m_env->home.root() + u"/prefs.json"_s);
        m_player = test::showPlayerPage(m_preferences.get(), size);
        m_player->onSubtitlesLoaded(cues);
        m_player->onSubtitleChanged(cues.at(current));
        return *m_player;
    }

    // The sign-in or registration form with a name and password typed in.
    template <typename Page>
    Page* openAccountForm(const QString& route, const QString& submitPath, const char* error,
                          AccountTextField* (Page::*nameField)() const)
    {
        m_accounts = std::make_unique<test::AccountPagesHarness>();
        m_accounts->server().on(u"POST"_s, submitPath, test::refusal(error));
        Page* page = m_accounts->open<Page>(route);
        if (!page)
            return nullptr;
        test::typeInto((page->*nameField)(), u"ann2026"_s);
        test::typeInto(page->passwordField(), u"secret1"_s);
        if (TermsRow* terms = page->termsRow())
            terms->checkBox()->setChecked(true);
        return page;
    }

    // Submitted and refused: the error shows, no control has moved, and the
    // window passes the audit.
    void submitAndAudit(AccountFormPage* page)
    {
        QWidget* window = page->window();
        QVERIFY(test::waitUntilSettled(window));
        QVERIFY(!page->errorLabel()->isVisible());
        const test::ControlGeometry before = test::recordControlGeometry(window);
        page->submitButton()->click();
        QTRY_VERIFY(page->errorLabel()->isVisible() && page->submitButton()->isEnabled());
        QVERIFY(test::waitUntilSettled(window));
        const QStringList moved = test::movedControls(before, test::recordControlGeometry(window));
        QVERIFY2(moved.isEmpty(), qPrintable(moved.join(u'\n')));
        const test::VisualAuditReport report = auditEverythingShown();
        QVERIFY2(report.passed(), qPrintable(report.describe()));
    }

private slots:
    void initTestCase() { std::setlocale(LC_NUMERIC, "C"); }

    void cleanup()
    {
        m_accounts.reset();
        test::closeShownWindows();
        m_window.reset();
        m_player.reset();
        if (m_ai)
            m_ai->stop();
        m_ai.reset();
        m_preferences.reset();
        m_env.reset();
        test::applyAppTheme(false);
    }

    void playerWithWrappedSentence_data()
    {
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<int>("lines"); // at least
        QTest::addColumn<QString>("lastWord");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("openedAt"); // the width the window opened at
        QTest::addColumn<bool>("dark");
        for (int lines : {2, 3}) {
            const QString sentence = lines == 2 ? kTwoLines : kThreeLines;
            const QString last = lines == 2 ? u"please"_s : u"there"_s;
            for (int width : {480, 490, 499}) {
                for (int openedAt : {width, 540}) {
                    const QByteArray opened = openedAt == width ? QByteArray() : " narrowed from 540";
                    for (bool dark : {false, true}) {
                        QTest::addRow("%d lines, %d px%s, %s", lines, width, opened.constData(),
                                      dark ? "dark" : "light")
                            << sentence << lines << last << width << openedAt << dark;
                    }
                }
            }
        }
    }

    // The narrowest portrait windows with a current sentence that wraps, whether
    // the window opened at that width or was narrowed to it: the sentence shows
    // whole in its card and the page passes the audit.
    void playerWithWrappedSentence()
    {
        QFETCH(QString, sentence);
        QFETCH(int, lines);
        QFETCH(QString, lastWord);
        QFETCH(int, width);
        QFETCH(int, openedAt);
        QFETCH(bool, dark);
        test::applyAppTheme(dark);
        PlayerPage& page = showPlayer({openedAt, 860}, {test::makeLessonCue(0, sentence)}, 0);
        CurrentSentencePanel* panel = page.sentencePanel();
        QLabel* first = nullptr;
        QTRY_VERIFY((first = test::tokenLabel(panel, u"Excuse"_s)) && first->isVisible());
        if (openedAt != width) {
            QVERIFY(test::waitForRest(&page));
            page.resize(width, 860);
        }
        QVERIFY(test::waitForRest(&page));
        QCOMPARE(page.layoutMode(), PlayerLayoutMode::portrait);
        std::set<int> tops;
        for (QLabel* word : panel->findChild<QWidget*>(u"sentence"_s)->findChildren<QLabel*>())
            tops.insert(word->mapTo(panel, QPoint(0, 0)).y());
        QVERIFY2(int(tops.size()) >= lines, qPrintable(u"%1 lines"_s.arg(tops.size())));
        const QString problem = test::sentenceNotShownWhole(panel, {u"Excuse"_s, u"station"_s, lastWord});
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        const test::VisualAuditReport report = auditEverythingShown();
        QVERIFY2(report.passed(), qPrintable(report.describe()));
    }

    void wordPopupWithLongFailure_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("dark");
        for (const QSize size : {QSize(480, 900), QSize(1280, 720)}) {
            const char* at = size.width() == 480 ? "portrait 480" : "desktop";
            QTest::addRow("%s, light", at) << size << false;
            QTest::addRow("%s, dark", at) << size << true;
        }
    }

    // A 200 answer whose body is not JSON: the failure's code is long and
    // must wrap in the pop-up, whole, with no scroll bar.
    void wordPopupWithLongFailure()
    {
        QFETCH(QSize, size);
        QFETCH(bool, dark);
        test::applyAppTheme(dark);
        m_ai = std::make_unique<test::AiServicesRig>();
        QVERIFY(m_ai->start());
        m_ai->server().on(u"POST"_s, test::kAiProxyPath, Response::text("<html>proxy error</html>", 200, "text/html"));
        m_window = std::make_unique<PlaceholderPage>(u"/player"_s, u"第一课：在咖啡馆点咖啡"_s);
        m_window->resize(size);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        WordLookupDependencies deps{.lookup = m_ai->words.get(),
                                    .tts = m_ai->tts.get(),
                                    .urlLauncher = nullptr,
                                    .showSnackBar = [](const QString&) {},
                                    .favoriteStar = {}};
        QPointer<WordLookupPopup> popup = openWordLookup(
            deps,
            {u"lesson"_s, {u"This is sentence number 1 of the lesson."_s}, u"English"_s, u"Chinese"_s, u"en-US"_s},
            m_window.get(), QPoint(size.width() / 2, size.height() / 3));
        QVERIFY(popup);
        const QString failure = u"未查询到释义（AI_CLIENT_INVALID_JSON）"_s;
        QTRY_COMPARE_WITH_TIMEOUT(popup->answerText().value(), std::optional(failure), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(popup && popup->answerView()->isTypingComplete(), 10000);
        QVERIFY(test::waitUntilSettled(popup, std::chrono::seconds(5)));
        const test::VisualAuditReport report = auditEverythingShown();
        QVERIFY(report.popupsChecked + report.textsChecked > 0);
        QVERIFY2(report.passed(), qPrintable(report.describe()));
    }

    void accountFormErrors_data()
    {
        QTest::addColumn<bool>("registration");
        QTest::addColumn<bool>("dark");
        QTest::newRow("sign-in, wrong password, light") << false << false;
        QTest::newRow("sign-in, wrong password, dark") << false << true;
        QTest::newRow("registration refused, light") << true << false;
        QTest::newRow("registration refused, dark") << true << true;
    }

    void accountFormErrors()
    {
        QFETCH(bool, registration);
        QFETCH(bool, dark);
        test::applyAppTheme(dark);
        if (registration) {
            RegisterPage* page = openAccountForm<RegisterPage>(routes::registerAccount,
                                                               SessionRepository::kRegisterUsernamePath,
                                                               "用户名已被注册", &RegisterPage::usernameField);
            QVERIFY(page);
            submitAndAudit(page);
        } else {
            LoginPage* page = openAccountForm<LoginPage>(routes::login, SessionRepository::kLoginUsernamePath,
                                                         "用户名或密码错误", &LoginPage::accountField);
            QVERIFY(page);
            submitAndAudit(page);
        }
    }
};

QTEST_MAIN(TstVisualAuditFixedScreens)
#include "tst_visual_audit_fixed_screens.moc"