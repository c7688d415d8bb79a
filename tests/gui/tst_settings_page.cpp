// The settings page over the real preference services, the real session on a
// loopback server and the real preferences file: every card's choice and
// what is stored, the account deletion with its countdown, the storage
// buttons, the legal pages and the look in both themes.
#include "core/async/task.h"
#include "core/config/build_identity_service.h"
#include "core/di/core_providers.h"
#include "core/navigation/route_names.h"
#include "core/preferences/language_preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "features/auth/application/session_notifier.h"
#include "features/auth/data/session_repository.h"
#include "features/compliance/domain/legal_document_page_args.h"
#include "features/settings/application/theme_mode_notifier.h"
#include "features/settings/presentation/settings_page.h"
#include "features/settings/presentation/settings_user_card.h"
#include "features/settings/presentation/settings_widgets.h"
#include "features/settings/settings_feature.h"
#include "features/settings/settings_providers.h"
#include "shared/navigation/navigator.h"
#include "shared/widgets/account_deletion_dialog.h"
#include "shared/widgets/busy_button.h"
#include "shared/widgets/circular_progress_indicator.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "support/animations.h"
#include "support/event_loop.h"
#include "support/library_page_harness.h"
#include "support/library_test_env.h"
#include "support/scoped_env.h"
#include "support/combo_popup_probe.h"
#include "support/visual_audit.h"
#include "support/wheel.h"
#include "support/page_on_navigator.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <qcorotimer.h>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::FakeServer;
using test::Response;

namespace {

// One snack bar as the overlay reported it: its text, and the duration the overlay held for it
// when the shown signal fired. Tests compare the duration against 2000 ms for cleaning and 3000 ms
// for deletion.
struct Snack {
    QString text;
    std::chrono::milliseconds duration;
};

} // namespace

// Each private slot is a test run in a fresh environment built by init and torn down by cleanup,
// once per data row for the data-driven ones. Tests open the page through openPage and then read
// the page, the preferences store, the session and the recorded callback calls.
class TstSettingsPage : public QObject {
    Q_OBJECT

    std::unique_ptr<test::LibraryTestEnv> m_env;
    // Points PARLOWEN_LEGAL_HOST at the loopback server for the whole test, so the legal buttons
    // build URLs on 127.0.0.1. It is released in cleanup before the environment that owns the
    // server.
    std::unique_ptr<test::ScopedEnv> m_legalHost;
    // Window and navigator holding the page; each openPage call replaces it with a new host of the
    // requested size.
    std::unique_ptr<test::PageOnNavigator> m_host;
    // Overlay owned by the host; the pointer is only meaningful while m_host lives.
    SnackBarOverlay* m_snacks = nullptr;
    // Every snack shown since init, in order. Tests that expect silence check that it stays empty.
    QList<Snack> m_shown;
    // Page on the settings route after openPage; cleared in cleanup. Tests where the page may be
    // destroyed hold it through a QPointer instead.
    SettingsPage* m_page = nullptr;

    // What the page's callbacks were asked to do.
    int m_resets = 0;
    // Invalid until the factory-reset callback finishes; then it times how long the page waits
    // before asking to exit.
    QElapsedTimer m_resetEnded;
    // Each code passed to exitApplication, in call order.
    QList<int> m_exitCodes;
    // Milliseconds from the reset's end to the exit call, or -1 when exit was asked for without a
    // finished reset.
    qint64 m_exitDelayMs = -1;
    // The session state handed to each openSupportMail call, so the test can compare it with the
    // live session.
    QList<SessionState> m_mails;

    // The same store the page reads and writes, so tests seed values before openPage and inspect
    // them after a click.
    PreferencesStore& prefs() { return m_env->providers->read(preferencesStoreProvider); }
    SessionNotifier& session() { return m_env->session(); }

    // The page as its route shows it, with the test's services behind the
    // callbacks the composition root hands in; `overHome`: pushed over the
    // library, as the application opens it.
    void openPage(QSize size = {800, 700}, bool overHome = false)
    {
        // Starts from the dependencies the providers would give the real page, then swaps out four
        // callbacks that the test must observe or time.
        SettingsPageDependencies deps = settingsPageDependenciesFrom(*m_env->providers);
        // Sleeps 300 ms so the busy state can be seen between the click and the result, then
        // reports 3. The snack "已清理缓存：3 项" is built from that count.
        deps.cleanCaches = []() -> QCoro::Task<int> {
            auto cleaning = QCoro::sleepFor(300ms);
            co_await std::move(cleaning);
            co_return 3;
        };
        // A 50 ms reset that counts itself and starts m_resetEnded when done. The exit delay is
        // measured from this moment, not from the click.
        deps.factoryReset = [this]() -> QCoro::Task<void> {
            auto clearing = QCoro::sleepFor(50ms);
            co_await std::move(clearing);
            ++m_resets;
            m_resetEnded.start();
        };
        // Records the code instead of quitting, and how long after the reset's end the call came.
        // With no finished reset the delay stays -1.
        deps.exitApplication = [this](int code) {
            m_exitCodes << code;
            m_exitDelayMs = m_resetEnded.isValid() ? m_resetEnded.elapsed() : -1;
        };
        // Records the state and finishes at once, so no mail client is involved.
        deps.openSupportMail = [this](QWidget*, SessionState state) -> QCoro::Task<void> {
            m_mails << state;
            co_return;
        };
        // A new host per call. The route factory below captures deps by value, so each
        // SettingsPage it builds gets its own copy of the callbacks.
        m_host = std::make_unique<test::PageOnNavigator>(size);
        m_host->route(routes::settings, [deps](const RouteSettings&) { return new SettingsPage(deps); });
        // Connected before show, so no snack raised while the page opens is missed.
        m_snacks = m_host->snackBars(0.001);
        connect(m_snacks, &SnackBarOverlay::snackBarShown, this, [this](const QString& text) {
            // The duration is read inside the signal, while the overlay still reports this snack
            // as its current one.
            m_shown << Snack{text, m_snacks->currentDuration()};
        });
        // Over home, the library is the first route and settings is pushed on top of it. This
        // gives the deletion test a stack to collapse down to the login route alone.
        m_host->show(overHome ? routes::videoLibrary : routes::settings);
        if (overHome) {
            // The push is a task; QTRY waits until the navigator's current page is the settings
            // page.
            spawn(u"test"_s, m_host->navigator()->pushNamed(routes::settings));
            QTRY_VERIFY(qobject_cast<SettingsPage*>(m_host->currentPage()));
        }
        // Both paths end with the settings route on top, so the current page is the one under
        // test.
        m_page = qobject_cast<SettingsPage*>(m_host->currentPage());
        QVERIFY(m_page);
        QVERIFY(m_host->exposed());
    }

    // Looks in the whole subtree of the page by object name. It warns and returns null when
    // nothing matches, so the caller's check or dereference fails at the point of use.
    template <typename T = QPushButton>
    T* child(const QString& name)
    {
        T* found = m_page->findChild<T*>(name);
        if (!found)
            qWarning() << "no child" << name;
        return found;
    }

    // Matches either the visible label or the object name and returns the first hit in
    // findChildren order. Object names such as slowSpeed_0.75x pick one group's button exactly.
    QRadioButton* radio(const QString& textOrName)
    {
        for (QRadioButton* button : m_page->findChildren<QRadioButton*>()) {
            if (button->text() == textOrName || button->objectName() == textOrName)
                return button;
        }
        qWarning() << "no option" << textOrName;
        return nullptr;
    }

    // setCurrentIndex alone emits currentIndexChanged but not activated, which Qt only sends for a
    // user's pick. Emitting activated by hand makes the change look like a choice from the list.
    void choose(QComboBox* box, const QString& code)
    {
        const int index = box->findData(code);
        // findData gives -1 for a code not in the list; the check stops before setting a bogus
        // index.
        QVERIFY(index >= 0);
        box->setCurrentIndex(index);
        Q_EMIT box->activated(index);
    }

    // Texts only, so a whole sequence of snacks compares against one QStringList.
    QStringList snackTexts() const
    {
        QStringList out;
        for (const Snack& snack : m_shown)
            out << snack.text;
        return out;
    }

    QWidget* shownDialog(const QString& name) { return test::findShown<QDialog>(name); }

private slots:
    // Order matters: the environment must exist first, because the legal host variable is taken
    // from its server's base URL. The counters reset here because each data row reuses the same
    // test object.
    void init()
    {
        m_env = std::make_unique<test::LibraryTestEnv>();
        m_legalHost = std::make_unique<test::ScopedEnv>("PARLOWEN_LEGAL_HOST", m_env->server->baseUrl().toUtf8());
        m_resets = 0;
        m_resetEnded.invalidate();
        m_exitCodes.clear();
        m_exitDelayMs = -1;
        m_mails.clear();
        m_shown.clear();
    }

    // Closes the page and any dialogs while the environment's services still exist, then drops the
    // legal host and the environment. Finally it restores the light theme, since several tests
    // switch the whole application to dark.
    void cleanup()
    {
        test::closePageAndWindows(m_host);
        m_page = nullptr;
        m_legalHost.reset();
        m_env.reset();
        test::applyAppTheme(false);
    }

    // Each row names a radio by label, the preference key its click must write, and the value
    // expected there. Speeds are stored as doubles, every other choice as a string.
    void eachChoiceIsAppliedAndStored_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("dark theme") << u"深色"_s << u"pw_theme_mode"_s << QVariant(u"dark"_s);
        QTest::newRow("light theme") << u"浅色"_s << u"pw_theme_mode"_s << QVariant(u"light"_s);
        QTest::newRow("keep every cue") << u"保留所有字幕"_s << u"subtitle_non_speech_filter_mode"_s
                                        << QVariant(u"none"_s);
        QTest::newRow("square brackets") << u"过滤 [ ] 提示"_s << u"subtitle_non_speech_filter_mode"_s
                                         << QVariant(u"square"_s);
        QTest::newRow("both brackets") << u"过滤 [ ] 与 ( ) 提示"_s << u"subtitle_non_speech_filter_mode"_s
                                       << QVariant(u"square_round"_s);
        QTest::newRow("slow 0.75x") << u"0.75x"_s << u"player_slow_play_speed"_s << QVariant(0.75);
        QTest::newRow("fast 1.25x") << u"1.25x"_s << u"player_fast_play_speed"_s << QVariant(1.25);
        QTest::newRow("fast 2.0x") << u"2.0x"_s << u"player_fast_play_speed"_s << QVariant(2.0);
    }
    // One click on the named option must check it and store its value, with no snack.
    void eachChoiceIsAppliedAndStored()
    {
        QFETCH(QString, option);
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        openPage();
        QRadioButton* button = radio(option);
        QVERIFY(button);
        // Clicks 8 px in from the left edge at mid-height rather than at the button's centre.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
        QVERIFY(button->isChecked());
        // The expected value's type picks the store getter: 0.75 goes through getDouble, "dark"
        // through getString.
        if (stored.typeId() == QMetaType::Double)
            QCOMPARE(prefs().getDouble(key), std::optional<double>(stored.toDouble()));
        else
            QCOMPARE(prefs().getString(key), std::optional<QString>(stored.toString()));
        // The theme choice must also reach the shared theme notifier, not only the stored key.
        if (key == u"pw_theme_mode"_s) {
            const ThemeMode held = m_env->providers->read(themeModeNotifierProvider).state();
            QCOMPARE(held, stored.toString() == u"dark"_s ? ThemeMode::dark : ThemeMode::light);
        }
        // Picking a fast speed must leave the slow group alone. The slow group stays on 0.5x and
        // its key is never written, so a default is shown without being stored.
        if (option == u"2.0x"_s) {
            // The slow choice is left as it was.
            QVERIFY(radio(u"slowSpeed_0.5x"_s)->isChecked());
            QVERIFY(!radio(u"slowSpeed_0.75x"_s)->isChecked());
            QVERIFY(!prefs().contains(u"player_slow_play_speed"_s));
            QCOMPARE(m_page->fastSpeed(), 2.0);
        }
        QVERIFY(m_shown.isEmpty());
    }

    // Whole values keep one decimal (2.0 gives "2.0x") while others keep their own digits (0.75
    // gives "0.75x"). These strings are the radio labels the other tests click.
    void speedLabels()
    {
        QCOMPARE(speedOptionLabel(0.5), u"0.5x"_s);
        QCOMPARE(speedOptionLabel(0.75), u"0.75x"_s);
        QCOMPARE(speedOptionLabel(1.25), u"1.25x"_s);
        QCOMPARE(speedOptionLabel(1.5), u"1.5x"_s);
        QCOMPARE(speedOptionLabel(2.0), u"2.0x"_s);
    }

    // Values written before the page opens must come back as its initial selections. No theme key
    // is set, so the system-following option is the one checked.
    void storedChoicesAreShown()
    {
        prefs().setString(u"subtitle_non_speech_filter_mode"_s, u"square"_s);
        prefs().setDouble(u"player_slow_play_speed"_s, 0.75);
        prefs().setDouble(u"player_fast_play_speed"_s, 2.0);
        prefs().setString(LanguagePreferencesService::kNativeLanguageKey, u"zh"_s);
        prefs().setString(LanguagePreferencesService::kTargetLanguageKey, u"en"_s);
        openPage();
        QVERIFY(radio(u"过滤 [ ] 提示"_s)->isChecked());
        QVERIFY(radio(u"slowSpeed_0.75x"_s)->isChecked());
        QVERIFY(radio(u"fastSpeed_2.0x"_s)->isChecked());
        QVERIFY(radio(u"跟随系统"_s)->isChecked());
        // Each list item reads "Name (code)", and the summary joins the two names with an arrow.
        QCOMPARE(child<QComboBox>(u"nativeLanguageBox"_s)->currentText(), u"Chinese (zh)"_s);
        QCOMPARE(child<QComboBox>(u"targetLanguageBox"_s)->currentText(), u"English (en)"_s);
        QVERIFY(child<QWidget>(u"languageSummary"_s)->isVisible());
        QCOMPARE(child<QLabel>(u"languageSummaryText"_s)->text(), u"Chinese → English"_s);
    }

    // The page keeps a half-chosen pair in memory but writes both keys only once native and target
    // are both set. The summary appears only at that point.
    void aLanguagePairIsStoredOnlyWhenWhole()
    {
        openPage();
        auto* native = child<QComboBox>(u"nativeLanguageBox"_s);
        auto* target = child<QComboBox>(u"targetLanguageBox"_s);
        // Ten languages, zh first and ru last; nothing is selected until the user picks, so the
        // placeholders show.
        QCOMPARE(native->count(), 10);
        QCOMPARE(native->itemText(0), u"Chinese (zh)"_s);
        QCOMPARE(native->itemText(9), u"Russian (ru)"_s);
        QCOMPARE(native->currentIndex(), -1);
        QCOMPARE(native->placeholderText(), u"请选择母语"_s);
        QCOMPARE(target->placeholderText(), u"请选择目标语言"_s);

        // After native alone: ja is held by the page, neither key is stored, and the summary stays
        // hidden.
        choose(native, u"ja"_s);
        QCOMPARE(m_page->nativeCode(), std::optional<QString>(u"ja"_s));
        QVERIFY(!prefs().contains(LanguagePreferencesService::kNativeLanguageKey));
        QVERIFY(!prefs().contains(LanguagePreferencesService::kTargetLanguageKey));
        QVERIFY(!child<QWidget>(u"languageSummary"_s)->isVisible());

        // Choosing the target completes the pair: both keys are written together and the summary
        // reads "Japanese → German".
        choose(target, u"de"_s);
        QCOMPARE(prefs().getString(LanguagePreferencesService::kNativeLanguageKey), std::optional<QString>(u"ja"_s));
        QCOMPARE(prefs().getString(LanguagePreferencesService::kTargetLanguageKey), std::optional<QString>(u"de"_s));
        QVERIFY(child<QWidget>(u"languageSummary"_s)->isVisible());
        QCOMPARE(child<QLabel>(u"languageSummaryText"_s)->text(), u"Japanese → German"_s);
    }

    // A stored native code outside the list shows as no selection. Completing the pair keeps the
    // stored code, and the summary falls back to the raw code, so "xx" gives "xx → English".
    void anUnknownNativeCodeShowsTheHint()
    {
        prefs().setString(LanguagePreferencesService::kNativeLanguageKey, u"xx"_s);
        openPage();
        auto* native = child<QComboBox>(u"nativeLanguageBox"_s);
        QCOMPARE(native->currentIndex(), -1);
        QVERIFY(native->currentText().isEmpty());
        QVERIFY(!child<QWidget>(u"languageSummary"_s)->isVisible());

        // Only the target is chosen here; the native key keeps "xx" because nothing in the list
        // replaced it.
        choose(child<QComboBox>(u"targetLanguageBox"_s), u"en"_s);
        QCOMPARE(prefs().getString(LanguagePreferencesService::kNativeLanguageKey), std::optional<QString>(u"xx"_s));
        QCOMPARE(prefs().getString(LanguagePreferencesService::kTargetLanguageKey), std::optional<QString>(u"en"_s));
        QCOMPARE(native->currentIndex(), -1);
        QCOMPARE(child<QLabel>(u"languageSummaryText"_s)->text(), u"xx → English"_s);
    }

    // Scrolling the page with the pointer over a language list scrolls the
    // page and leaves the list and the stored pair as they were, also when
    // the list has the focus (it was chosen from a moment ago).
    void theWheelOverALanguageListScrollsThePage_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<bool>("focused");
        QTest::newRow("母语") << u"nativeLanguageBox"_s << false;
        QTest::newRow("目标语言") << u"targetLanguageBox"_s << false;
        QTest::newRow("母语, focused") << u"nativeLanguageBox"_s << true;
        QTest::newRow("目标语言, focused") << u"targetLanguageBox"_s << true;
    }
    // Both keys are preset, so each list shows a current item that a wheel event would change if
    // the list took it.
    void theWheelOverALanguageListScrollsThePage()
    {
        QFETCH(QString, list);
        QFETCH(bool, focused);
        prefs().setString(LanguagePreferencesService::kNativeLanguageKey, u"ja"_s);
        prefs().setString(LanguagePreferencesService::kTargetLanguageKey, u"en"_s);
        // Short enough that the column scrolls.
        openPage({800, 420});
        auto* box = child<QComboBox>(list);
        auto* scroll = child<QScrollArea>(u"settingsScroll"_s);
        QVERIFY(box && scroll);
        // The text shown before any wheel event; every later check compares against it.
        const QString shown = box->currentText();
        QVERIFY(!shown.isEmpty());
        QScrollBar* bar = scroll->verticalScrollBar();
        // A maximum above zero proves the 420 px window really leaves something to scroll.
        QVERIFY(bar->maximum() > 0);
        // Brings the list into view and lets the layout settle, so the synthetic wheel event lands
        // on the list itself.
        scroll->ensureWidgetVisible(box);
        QVERIFY(test::drainEventLoop());
        (focused ? box : static_cast<QWidget*>(scroll))->setFocus(Qt::MouseFocusReason);
        // Focus can arrive after an event-loop pass, hence QTRY rather than a direct compare.
        QTRY_COMPARE(box->hasFocus(), focused);

        // Down, then back up, each time over the list where it is now; the
        // choice is checked after each notch (back up would undo a change).
        const auto unchanged = [&] {
            // QVERIFY and QCOMPARE inside the lambda return only from the lambda. That is why each
            // call is followed by a currentTestFailed check.
            QVERIFY(test::drainEventLoop());
            QCOMPARE(box->currentText(), shown);
            QCOMPARE(prefs().getString(LanguagePreferencesService::kNativeLanguageKey),
                     std::optional<QString>(u"ja"_s));
            QCOMPARE(prefs().getString(LanguagePreferencesService::kTargetLanguageKey),
                     std::optional<QString>(u"en"_s));
            QCOMPARE(m_page->nativeCode(), std::optional<QString>(u"ja"_s));
            QCOMPARE(m_page->targetCode(), std::optional<QString>(u"en"_s));
        };
        // The bar must not already be at its maximum, or a downward notch could not move it.
        const int top = bar->value();
        QVERIFY(top < bar->maximum());
        // A delta of -1 is a notch downward: the page's bar value must rise above where it
        // started.
        QVERIFY(test::wheelOver(box, -1));
        QTRY_VERIFY(bar->value() > top);
        unchanged();
        if (QTest::currentTestFailed())
            return;
        const int scrolled = bar->value();
        // After the first notch the list's centre must still lie inside the viewport, so the
        // upward notch is again delivered over the list.
        QVERIFY(QRect(QPoint(0, 0), scroll->viewport()->size())
                    .contains(box->mapTo(scroll->viewport(), box->rect().center())));
        // A delta of +1 scrolls back up. It also checks that the list did not take this notch,
        // which could otherwise hide a change made by the first one.
        QVERIFY(test::wheelOver(box, 1));
        QTRY_VERIFY(bar->value() < scrolled);
        unchanged();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(m_shown.isEmpty());
    }

    // The page reacts to session and theme changes made elsewhere, without being reopened.
    void thePageFollowsTheThemeAndTheSession()
    {
        openPage();
        // Signed out, there is no account to delete, so the button starts disabled.
        auto* deleteButton = child(u"deleteAccountButton"_s);
        QVERIFY(!deleteButton->isEnabled());
        // Signed out, the button does nothing.
        deleteButton->click();
        // QAbstractButton::click does nothing on a disabled button, so no deletion dialog may
        // exist.
        QVERIFY(!m_page->userCard()->deletionDialog());

        m_env->signIn("tok-1");
        QVERIFY(deleteButton->isEnabled());

        // Setting dark through the notifier must move the theme radio off the system-following
        // option.
        m_env->providers->read(themeModeNotifierProvider).setDark();
        QVERIFY(radio(u"深色"_s)->isChecked());
        QVERIFY(!radio(u"跟随系统"_s)->isChecked());
    }

    // The confirm button stays disabled while the count runs and shows the seconds left.
    // Cancelling sends nothing and keeps the session.
    void theDeletionCountdownHoldsTheConfirmButton()
    {
        m_env->signIn("tok-1");
        openPage();
        child(u"deleteAccountButton"_s)->click();
        auto* dialog = qobject_cast<AccountDeletionDialog*>(m_page->userCard()->deletionDialog());
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        QCOMPARE(dialog->title(), u"注销账号"_s);
        // The count starts at 10, both in the button text and in the countdown line.
        QCOMPARE(dialog->confirmButton()->text(), u"确认注销 (10)"_s);
        QVERIFY(!dialog->confirmButton()->isEnabled());
        auto* line = dialog->findChild<QLabel*>(u"countdownLine"_s);
        QCOMPARE(line->text(), u"请仔细阅读上述内容。确认按钮将在 10 秒后可用。"_s);
        // A second later the count moves and the button still refuses.
        QTRY_COMPARE_WITH_TIMEOUT(dialog->secondsLeft(), 9, 2000);
        QCOMPARE(dialog->confirmButton()->text(), u"确认注销 (9)"_s);
        // A real mouse click on the still-disabled button must leave the dialog open.
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        QVERIFY(dialog->isVisible());

        dialog->cancelButton()->click();
        QTRY_VERIFY(!m_page->userCard()->deletionDialog());
        m_env->roundTrip(); // what the app had sent has arrived
        QVERIFY(m_env->server->requests(u"POST"_s, SessionRepository::kDeletePath).isEmpty());
        // Cancel leaves the user signed in, the page idle, and no snack shown.
        QVERIFY(session().state().isSignedIn());
        QVERIFY(!m_page->isBusy());
        QVERIFY(m_shown.isEmpty());
    }

    void deletingTheAccount_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("snack");
        QTest::addColumn<bool>("toLogin");
        // On success the page shows a success snack and goes to login. On a 500 with a detail, the
        // detail is appended to the failure text, so "Not now" gives "注销失败: Not now".
        QTest::newRow("deleted") << 200 << QByteArray("{}") << u"账号已成功注销"_s << true;
        QTest::newRow("refused with a reason")
            << 500 << QByteArray(R"({"detail":"Not now"})") << u"注销失败: Not now"_s << false;
    }
    // The server answers after 300 ms, which leaves time to see the busy button while the request
    // runs. The page opens over the library so the test can check that the whole stack is
    // replaced.
    void deletingTheAccount()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, snack);
        QFETCH(bool, toLogin);
        m_env->signIn("tok-1");
        m_env->server->on(u"POST"_s, SessionRepository::kDeletePath,
                          Response::text(body, status, "application/json").withDelay(300));
        openPage({800, 700}, true);
        auto* deleteButton = child<BusyButton>(u"deleteAccountButton"_s);
        QVERIFY(deleteButton);
        deleteButton->click();
        auto* dialog = qobject_cast<AccountDeletionDialog*>(m_page->userCard()->deletionDialog());
        QVERIFY(dialog);
        // A 5 ms tick runs the ten-step countdown out in a fraction of a second instead of ten
        // seconds.
        dialog->setTickInterval(5ms);
        QTRY_VERIFY(dialog->confirmButton()->isEnabled());
        // With the count done, the number leaves the button text and the countdown line hides.
        QCOMPARE(dialog->confirmButton()->text(), u"确认注销"_s);
        QVERIFY(!dialog->findChild<QLabel*>(u"countdownLine"_s)->isVisible());
        // A successful deletion destroys the page, so it is tracked through a QPointer that
        // becomes null.
        QPointer<SettingsPage> page(m_page);
        dialog->confirmButton()->click();
        QTRY_VERIFY(page->isBusy());
        // The dialog is gone; the button shows that the request runs.
        QTRY_VERIFY(!page->userCard()->deletionDialog());
        QVERIFY(deleteButton->isBusy());
        QVERIFY(deleteButton->ring()->isVisible());
        QTRY_COMPARE(snackTexts(), QStringList{snack});
        // Success and failure snacks both last 3000 ms, and exactly one POST reaches the server.
        QCOMPARE(m_shown.first().duration, 3000ms);
        QCOMPARE(m_env->server->requests(u"POST"_s, SessionRepository::kDeletePath).size(), 1);
        if (toLogin) {
            // The account is gone, and so is every screen reached through it:
            // the sign-in page is the only route left, nothing to go back to.
            QTRY_COMPARE(m_host->navigator()->routeNames(), QStringList{routes::login});
            QVERIFY(!session().state().user);
            QVERIFY(!m_host->navigator()->canPop());
            // The settings page itself is destroyed along with the rest of the old stack.
            QTRY_VERIFY(!page);
        } else {
            // On failure the page stays on top, idle, with the delete button usable again and the
            // session unchanged.
            QVERIFY(page);
            QVERIFY(!page->isBusy());
            QVERIFY(!deleteButton->isBusy());
            QVERIFY(deleteButton->isEnabled());
            QVERIFY(session().state().isSignedIn());
            QCOMPARE(m_host->currentPage(), page.data());
        }
    }

    // The deletion's answer is lost: the account itself is asked for before
    // anything is said. Gone, it is what an answered deletion does; still
    // there, the deletion failed; not known either, the page says so.
    void aDeletionWithoutAnAnswerIsShown_data()
    {
        QTest::addColumn<int>("meStatus"); // what "me/" answers afterwards; 0: nothing
        QTest::addColumn<QString>("snack");
        QTest::addColumn<bool>("toLogin");
        QTest::newRow("gone") << 401 << u"账号已成功注销"_s << true;
        // The reason part is empty here, so the row is matched by prefix only.
        QTest::newRow("still there") << 200 << u"注销失败: "_s << false;
        QTest::newRow("not known") << 0 << u"网络中断，无法确认账号是否已删除，请稍后重试"_s << false;
    }
    // The POST handler registers the answer for the account request at the moment the deletion
    // arrives, then drops the deletion's own answer. Only the follow-up lookup can decide the
    // outcome.
    void aDeletionWithoutAnAnswerIsShown()
    {
        QFETCH(int, meStatus);
        QFETCH(QString, snack);
        QFETCH(bool, toLogin);
        m_env->signIn("tok-1");
        test::FakeServer* server = m_env->server.get();
        server->on(u"POST"_s, SessionRepository::kDeletePath, [server, meStatus](const test::RecordedRequest&) {
            // The same token the test signed in with, so a 200 on the account request means the
            // account still exists.
            const nlohmann::ordered_json account{{"token", "tok-1"}, {"user", {{"id", 7}, {"username", "ann"}}}};
            // 0 drops the account request too; 200 returns the account; any other status returns
            // an error detail with that status, which is 401 in the "gone" row.
            server->on(u"GET"_s, SessionRepository::kMePath,
                       meStatus == 0         ? Response::dropped()
                           : meStatus == 200 ? Response::json(account)
                                             : Response::json({{"detail", "Invalid token."}}, meStatus));
            return Response::dropped();
        });
        openPage();
        QPointer<SettingsPage> page(m_page);
        child(u"deleteAccountButton"_s)->click();
        auto* dialog = qobject_cast<AccountDeletionDialog*>(m_page->userCard()->deletionDialog());
        dialog->setTickInterval(5ms);
        QTRY_VERIFY(dialog->confirmButton()->isEnabled());
        dialog->confirmButton()->click();
        // Exactly one snack, compared by prefix because the failure text can carry more after the
        // colon.
        QTRY_COMPARE(m_shown.size(), 1);
        QVERIFY2(m_shown.first().text.startsWith(snack), qPrintable(m_shown.first().text));
        if (toLogin) {
            QTRY_COMPARE(m_host->navigator()->routeNames(), QStringList{routes::login});
            QVERIFY(!session().state().user);
        } else {
            QTRY_VERIFY(!page->isBusy());
            // After a failure, the storage button being enabled again shows the page released its
            // busy state for every button.
            QVERIFY(child(u"factoryResetButton"_s)->isEnabled());
            QVERIFY(session().state().isSignedIn());
        }
    }

    // The busy state is set synchronously on the click, before the 300 ms cleaning ends. Both
    // storage buttons stay disabled until the count comes back.
    void cleaningTheCachesHoldsBothStorageButtons()
    {
        openPage();
        auto* clean = child(u"cleanCachesButton"_s);
        auto* reset = child(u"factoryResetButton"_s);
        QVERIFY(clean->isEnabled() && reset->isEnabled());
        clean->click();
        QVERIFY(m_page->isBusy());
        QVERIFY(!clean->isEnabled());
        QVERIFY(!reset->isEnabled());
        QTRY_COMPARE(snackTexts(), QStringList{u"已清理缓存：3 项"_s});
        QCOMPARE(m_shown.first().duration, 2000ms);
        QVERIFY(!m_page->isBusy());
        QVERIFY(clean->isEnabled() && reset->isEnabled());
    }

    void factoryReset_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("confirmed") << u"confirmButton"_s;
        QTest::newRow("cancelled") << u"cancelButton"_s;
    }
    // Cancelling does nothing at all. Confirming runs the reset callback once and then asks to
    // exit with code 0, no sooner than 199 ms after the reset ended.
    void factoryReset()
    {
        QFETCH(QString, answer);
        openPage();
        child(u"factoryResetButton"_s)->click();
        QWidget* dialog = nullptr;
        QTRY_VERIFY((dialog = shownDialog(u"factoryResetDialog"_s)));
        QCOMPARE(qobject_cast<CompactAlertDialog*>(dialog)->title(), u"还原出厂设置"_s);
        QVERIFY(dialog->findChild<QLabel*>(u"dialogContentText"_s)->text().contains(u"此操作将清空所有本地数据"_s));
        dialog->findChild<QPushButton*>(answer)->click();
        if (answer == u"cancelButton"_s) {
            // Drains pending events first, so a reset queued by mistake would have run before the
            // counts are checked.
            QVERIFY(test::drainEventLoop());
            QCOMPARE(m_resets, 0);
            QVERIFY(m_exitCodes.isEmpty());
            QVERIFY(!m_page->isBusy());
            return;
        }
        // The 50 ms reset may end before the first poll, so either seeing the busy state or an
        // already finished reset counts.
        QTRY_VERIFY(m_page->isBusy() || m_resets == 1);
        QTRY_COMPARE(m_resets, 1);
        QTRY_COMPARE(m_exitCodes, QList<int>{0});
        // The delay is measured from the reset's end, not from the click, so the 50 ms of clearing
        // is not part of it.
        QVERIFY2(m_exitDelayMs >= 199, qPrintable(QString::number(m_exitDelayMs)));
        QVERIFY(!m_page->isBusy());
    }

    // Which buttons are enabled is decided by whether their callback is set, not by the signed-in
    // state.
    void emptyCallbacksLeaveTheirButtonsDisabled()
    {
        // The application's own services enable the storage buttons...
        SettingsPageDependencies deps = settingsPageDependenciesFrom(*m_env->providers);
        {
            // Scoped so this first page is destroyed before the second one is built from the same
            // deps.
            SettingsPage wired(deps);
            wired.show();
            for (const QString& name : {u"cleanCachesButton"_s, u"factoryResetButton"_s})
                QVERIFY2(wired.findChild<QPushButton*>(name)->isEnabled(), qPrintable(name));
        }
        // ...and without them the buttons stay off.
        deps.cleanCaches = {};
        deps.factoryReset = {};
        deps.openSupportMail = {};
        SettingsPage page(deps);
        page.show();
        for (const QString& name : {u"cleanCachesButton"_s, u"factoryResetButton"_s, u"supportButton"_s})
            QVERIFY2(!page.findChild<QPushButton*>(name)->isEnabled(), qPrintable(name));
        QVERIFY(page.findChild<QPushButton*>(u"termsButton"_s)->isEnabled());
    }

    void legalPagesAndSupport_data()
    {
        QTest::addColumn<QByteArray>("flavor");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("path");
        QTest::newRow("terms") << QByteArray("official") << u"termsButton"_s << u"Terms of Use"_s << u"/l/agreement/"_s;
        QTest::newRow("privacy") << QByteArray("official") << u"privacyButton"_s << u"Privacy Policy"_s
                                 << u"/l/privacy/"_s;
        QTest::newRow("china terms") << QByteArray("china") << u"termsButton"_s << u"服务条款"_s
                                     << u"/l/agreement_zh/"_s;
        // Written as "China" on purpose: the flavor is compared without case, as the lowercasing
        // in the test shows.
        QTest::newRow("china privacy") << QByteArray("China") << u"privacyButton"_s << u"隐私政策"_s
                                       << u"/l/privacy_zh/"_s;
    }
    // The build identity is read from the environment variables, so the service is reset after
    // they are set. The legal URL must be built on the loopback host chosen in init.
    void legalPagesAndSupport()
    {
        QFETCH(QByteArray, flavor);
        QFETCH(QString, button);
        QFETCH(QString, title);
        QFETCH(QString, path);
        const bool china = flavor.toLower() == "china";
        test::ScopedEnv flavorEnv("PARLOWEN_BUILD_FLAVOR", flavor);
        test::ScopedEnv company("PARLOWEN_COMPANY_NAME", "禾风科技");
        test::ScopedEnv number("PARLOWEN_REGISTRATION_NUMBER", "ICP备00000000号");
        BuildIdentityService::resetForTests();
        m_env->signIn("tok-1");
        openPage();
        // The flavor decides the page's China mode, the legal page titles, and whether the company
        // line is shown.
        QCOMPARE(m_page->isChinaFlavor(), china);
        auto* legal = child(button);
        QCOMPARE(legal->text(), title);
        auto* companyLine = child<QLabel>(u"companyLine"_s);
        QCOMPARE(companyLine->isVisible(), china);
        if (china)
            QCOMPARE(companyLine->text(), u"禾风科技 · ICP备00000000号"_s);

        legal->click();
        // The legal button pushes the legal route with typed arguments: its title, plus the path
        // joined to the server's base URL.
        QTRY_COMPARE(m_host->navigator()->currentRoute()->name, routes::legalDocument);
        const QVariant arguments = m_host->navigator()->currentRoute()->arguments;
        QCOMPARE(arguments.metaType(), QMetaType::fromType<LegalDocumentPageArgs>());
        const auto args = arguments.value<LegalDocumentPageArgs>();
        QCOMPARE(args.title, title);
        QCOMPARE(args.url, QUrl(m_env->server->baseUrl() + path));
        QCOMPARE(args.url.host(), u"127.0.0.1"_s);
        // Back to settings, so the support and user info buttons below are on the current page.
        m_host->navigator()->pop();

        child(u"supportButton"_s)->click();
        QTRY_COMPARE(m_mails.size(), 1);
        // The support mail receives the session state as it is at the click.
        QCOMPARE(m_mails.first(), session().state());
        child(u"userInfoButton"_s)->click();
        QTRY_COMPARE(m_host->navigator()->currentRoute()->name, routes::userInfo);
    }

    void theColumnKeepsItsWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("margin");
        // The card's left offset in the viewport per window width: 180 px at 1000, 40 px at 720,
        // 16 px at 400.
        QTest::newRow("wide") << 1000 << 180;
        QTest::newRow("just narrow") << 720 << 40;
        QTest::newRow("narrow") << 400 << 16;
    }
    void theColumnKeepsItsWidth()
    {
        QFETCH(int, width);
        QFETCH(int, margin);
        openPage({width, 700});
        auto* scroll = m_page->findChild<QScrollArea*>(u"settingsScroll"_s);
        // No scroll bar takes part of the width in this measure.
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Waits for layout and animations to stop, so positions are final before they are
        // measured.
        QVERIFY(test::waitUntilSettled(m_host->navigator(), std::chrono::seconds(5)));
        auto* card = child<QWidget>(u"languageCard"_s);
        QCOMPARE(card->mapTo(scroll->viewport(), QPoint(0, 0)).x(), margin);
        QVERIFY(card->width() <= SettingsPage::kColumnMaxWidth);
        const QWidget* user = child<QWidget>(u"userCard"_s);
        const QWidget* help = child<QWidget>(u"helpCard"_s);
        // Checks that the vertical gap between the user card and the help card is 24 px.
        QCOMPARE(help->y() - (user->y() + user->height()), 24);
    }

    // The lists of 母语 and 目标语言 read at 4.5:1 in both themes, each row at
    // rest and under the pointer.
    void languageListsAreReadable_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("box");
        for (bool dark : {false, true}) {
            for (const char* box : {"nativeLanguageBox", "targetLanguageBox"})
                QTest::addRow("%s, %s", dark ? "dark" : "light", box) << dark << QString::fromLatin1(box);
        }
    }
    // The theme is applied before the page opens, and the pair is preset so each list has a
    // current row. The popup is audited at a 4.5:1 minimum contrast.
    void languageListsAreReadable()
    {
        QFETCH(bool, dark);
        QFETCH(QString, box);
        test::applyAppTheme(dark);
        prefs().setString(LanguagePreferencesService::kNativeLanguageKey, u"zh"_s);
        prefs().setString(LanguagePreferencesService::kTargetLanguageKey, u"en"_s);
        openPage();
        auto* combo = child<QComboBox>(box);
        QVERIFY(combo && combo->count() > 1);
        const test::VisualAuditReport report = test::auditComboPopup(combo, {.minimumContrast = 4.5});
        // Saves the failing report under this prefix so the failure can be inspected.
        report.saveIfFailed(u"settings_language_list_"_s);
        QVERIFY2(report.passed(), qPrintable(report.describe()));
    }

    void visualAudit_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QByteArray>("flavor");
        QTest::addColumn<int>("width");
        for (bool dark : {false, true}) {
            // Each theme is checked twice: official flavor at 800 px, and China flavor at 420 px
            // with the company line shown in a narrow window.
            QTest::addRow("%s", dark ? "dark" : "light") << dark << QByteArray("official") << 800;
            QTest::addRow("%s, china, narrow", dark ? "dark" : "light") << dark << QByteArray("china") << 420;
        }
    }
    // Audits the whole page, then each of its two dialogs, in the row's theme and flavor.
    void visualAudit()
    {
        QFETCH(bool, dark);
        QFETCH(QByteArray, flavor);
        QFETCH(int, width);
        test::applyAppTheme(dark);
        test::ScopedEnv flavorEnv("PARLOWEN_BUILD_FLAVOR", flavor);
        test::ScopedEnv company("PARLOWEN_COMPANY_NAME", "禾风科技");
        test::ScopedEnv number("PARLOWEN_REGISTRATION_NUMBER", "ICP备00000000号");
        BuildIdentityService::resetForTests();
        prefs().setString(LanguagePreferencesService::kNativeLanguageKey, u"zh"_s);
        prefs().setString(LanguagePreferencesService::kTargetLanguageKey, u"en"_s);
        m_env->signIn("tok-1");
        // Tall enough that every card is in view (taller than the screen).
        openPage({width, 2400});
        QVERIFY(test::waitForAnimations());
        test::VisualAuditReport report = test::auditWindow(m_host->navigator(), {.checkPlacement = false});
        if (!report.passed()) {
            // The data tag is turned into a file name by replacing every run of non-alphanumerics
            // with one underscore: "dark, china, narrow" becomes "dark_china_narrow".
            QString name = QString::fromUtf8(QTest::currentDataTag());
            name.replace(QRegularExpression(u"[^A-Za-z0-9]+"_s), u"_"_s);
            report.save(QDir::tempPath(), u"settings_page_"_s + name);
        }
        QVERIFY2(report.passed(), qPrintable(report.describe()));

        // The two dialogs of the page, in the same look.
        child(u"deleteAccountButton"_s)->click();
        // Waits for the dialog to exist and to be visible; creation alone is not enough to audit
        // it.
        QTRY_VERIFY(m_page->userCard()->deletionDialog() && m_page->userCard()->deletionDialog()->isVisible());
        QVERIFY(test::waitForAnimations());
        report = test::auditShownWindows({.checkPlacement = false});
        QVERIFY2(report.passed(), qPrintable(report.describe()));
        // Each dialog is cancelled before the next opens, so each audit sees only one dialog.
        qobject_cast<AccountDeletionDialog*>(m_page->userCard()->deletionDialog())->cancelButton()->click();
        QTRY_VERIFY(!m_page->userCard()->deletionDialog());

        child(u"factoryResetButton"_s)->click();
        QTRY_VERIFY(shownDialog(u"factoryResetDialog"_s));
        QVERIFY(test::waitForAnimations());
        report = test::auditShownWindows({.checkPlacement = false});
        QVERIFY2(report.passed(), qPrintable(report.describe()));
        // Cancel closes the last dialog before cleanup closes the rest of the windows.
        shownDialog(u"factoryResetDialog"_s)->findChild<QPushButton*>(u"cancelButton"_s)->click();
    }
};

// Builds the application object and runs every private slot, with init and cleanup around each
// test and data row.
QTEST_MAIN(TstSettingsPage)
#include "tst_settings_page.moc"
