// The account page over the real session, profile services and preferences
// file, with a loopback server as the account server: the header and the
// security rows, setting a password, binding an e-mail address, deleting the
// account, logging out, the redirect when signed out, the profile shown as
// current, the profile strip and its actions, late answers, and the look in
// both themes.
#include "core/di/core_providers.h"
#include "infra/db/database_providers.h"
#include "core/navigation/route_names.h"
#include "core/preferences/profile_preferences_service.h"
#include "app/app_router.h"
#include "features/accounts/accounts_feature.h"
#include "features/accounts/accounts_providers.h"
#include "features/accounts/application/code_countdown.h"
#include "features/accounts/application/user_profiles.h"
#include "features/accounts/domain/profiles_repository.h"
#include "features/accounts/presentation/account_screen_dependencies.h"
#include "features/accounts/presentation/account_text_field.h"
#include "features/accounts/presentation/bind_email_dialog.h"
#include "features/accounts/presentation/delete_account_dialog.h"
#include "features/accounts/presentation/profile_avatar.h"
#include "features/accounts/presentation/profile_edit_page.h"
#include "features/accounts/presentation/profile_strip_card.h"
#include "features/accounts/presentation/user_info_page.h"
#include "features/library/presentation/anonymous_merge_dialog.h"
#include "features/study/study_feature.h"
#include "infra/db/database_service.h"
#include "shared/navigation/navigator.h"
#include "shared/widgets/busy_button.h"
#include "shared/widgets/scrim.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "support/animations.h"
#include "support/anonymous_merge_world.h"
#include "support/event_loop.h"
#include "support/library_page_harness.h"
#include "support/library_test_env.h"
#include "support/profiles_server.h"
#include "support/visual_audit.h"
#include "support/page_on_navigator.h"
#include "support/theme_rows.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::Response;
using Json = nlohmann::ordered_json;

namespace {

// A snack as recorded when it appeared. The duration is read from the overlay at that moment, so
// deletingTheAccount can check the 3000 ms it was given.
struct Snack {
    QString text;
    std::chrono::milliseconds duration;
};

// Counts the replacements of the top route (the redirect to "/login").
class ReplaceLog final : public RouteObserver {
public:
    // Records the new route's name for each replacement, or an empty string when there is none.
    // Pushes and pops are not seen here, so the tests can count the redirects to "/login" alone.
    void didReplace(const RouteInfo* added, const RouteInfo*) override { names << (added ? added->name : QString()); }
    QStringList names;
};

// A profile in the server's JSON shape. Status 1 is the default; aFrozenTileCannotBeChosen passes
// 2 for the tile it expects to be frozen.
Json profileJson(qint64 id, const QString& name, bool isDefault = false, int status = 1)
{
    return Json{{"id", id}, {"display_name", name.toStdString()}, {"status", status}, {"is_default", isDefault}};
}

// Wraps the profiles as {"profiles": [...]}. An empty list gives {"profiles": []}, which init
// installs so every opening gets an answer.
Json profilesOf(const QList<Json>& profiles)
{
    Json list = Json::array();
    for (const Json& p : profiles)
        list.push_back(p);
    return Json{{"profiles", list}};
}

// One press sent one request. A connection closed without an answer may be
// tried once more by the network layer itself.
bool oneSubmission(int requests, bool dropped)
{
    // One request always passes. Two requests pass only when the connection was dropped. For
    // example, (1, false) is true, (2, true) is true, (2, false) is false, and (0, either) is
    // false.
    return requests == 1 || (dropped && requests == 2);
}

// A request's JSON body in its compact form.
QString bodyOf(const test::RecordedRequest& request)
{
    // The tests compare this string exactly, so the key order and the compact spacing of dump()
    // are part of what they check.
    return QString::fromStdString(request.json().dump());
}

// Ids in the strip's own order, because the tests also check where the shown profile sits.
QList<qint64> tileIds(const ProfileStripCard* strip)
{
    QList<qint64> ids;
    for (const ProfileTile* tile : strip->tiles())
        ids << tile->profile().id;
    return ids;
}

} // namespace

class TstUserInfoPage : public QObject {
    Q_OBJECT

    std::unique_ptr<test::LibraryTestEnv> m_env;
    std::unique_ptr<test::PageOnNavigator> m_host;
    std::unique_ptr<ReplaceLog> m_replaced;
    SnackBarOverlay* m_snacks = nullptr;
    QList<Snack> m_shown;
    // A QPointer, so it becomes null when the page is deleted. The redirect and deletion tests
    // rely on this with !m_page.
    QPointer<UserInfoPage> m_page;
    // The editor's route shows the real editor instead of a label.
    bool m_realEditor = false;

    SessionNotifier& session() { return m_env->session(); }
    CurrentProfileId& current() { return m_env->current(); }
    // Read from the environment's provider container on each call, so it always refers to that
    // test's instance.
    ProfilePreferencesService& prefs() { return m_env->providers->read(profilePrefsServiceProvider); }
    test::FakeServer& server() { return *m_env->server; }

    // Signs in with the account object `user` (and "has_password" when given).
    void signInWith(Json user, std::optional<bool> hasPassword = std::nullopt, const char* token = "tok-1")
    {
        Json body{{"token", token}, {"user", user}};
        if (hasPassword)
            body["has_password"] = *hasPassword;
        server().on(u"POST"_s, SessionRepository::kLoginUsernamePath, Response::json(body));
        // The page's refreshes see the same account.
        server().on(u"GET"_s, SessionRepository::kMePath, Response::json(body));
        test::awaitTask(session().login(u"ann"_s, u"pw"_s));
        QVERIFY(session().state().isSignedIn());
    }
    void signIn(std::optional<bool> hasPassword = std::nullopt)
    {
        // The default account: id 7, user name "annabel".
        signInWith(Json{{"id", 7}, {"username", "annabel"}}, hasPassword);
    }

    void answerProfiles(const QList<Json>& profiles, int delayMs = 0)
    {
        // Tests call this again part-way through to change what the next list request is answered
        // with. The delay lets a request still be in flight when something else happens.
        server().on(u"GET"_s, ProfilesRepository::kProfilesPath,
                    Response::json(profilesOf(profiles)).withDelay(delayMs));
    }

    // The number of requests the loopback server has recorded for that method and path so far.
    int requestsTo(const QString& method, const QString& path) { return int(server().requests(method, path).size()); }

    // The merge offer as the composition root hands it to the account page.
    AccountsFeatureLinks mergeLinks() { return AccountsFeatureLinks{anonymousMergePromptFrom(*m_env->providers)}; }

    // The page as its route shows it, on a navigator of its own that shows
    // a placeholder page for every other route.
    void openPage(QSize size = {800, 900}, bool waitForWindow = true)
    {
        // The dependencies are built once and captured by value in both route builders, so the
        // page and the real editor work over the same providers.
        const AccountScreenDependencies deps = accountScreenDependenciesFrom(*m_env->providers, mergeLinks());
        m_host = std::make_unique<test::PageOnNavigator>(size);
        m_host->route(routes::userInfo, [deps](const RouteSettings&) { return new UserInfoPage(deps); });
        // m_realEditor must be set before openPage. Otherwise the editor route shows the
        // navigator's placeholder page.
        if (m_realEditor) {
            m_host->route(routes::profileEdit, [deps](const RouteSettings& settings) {
                return new ProfileEditPage(deps, ProfileEditPage::profileFromArgument(settings.arguments));
            });
        }
        // The observer is added before show(), so a redirect made while the page opens is already
        // logged. cleanup removes it before the host goes.
        m_replaced = std::make_unique<ReplaceLog>();
        m_host->navigator()->addObserver(m_replaced.get());
        m_snacks = m_host->snackBars(0.001);
        // Records every snack with the duration current when it appeared. m_shown is cleared only
        // in init, so it holds everything shown during one test.
        connect(m_snacks, &SnackBarOverlay::snackBarShown, this, [this](const QString& text) {
            m_shown << Snack{text, m_snacks->currentDuration()};
        });
        m_host->show(routes::userInfo);
        // The page is the navigator's current page right after show(). A failed cast fails the
        // test here.
        m_page = qobject_cast<UserInfoPage*>(m_host->currentPage());
        QVERIFY(m_page);
        // Only signedOutThePageRedirectsOnce passes false, because its page is replaced before any
        // waiting is useful.
        if (waitForWindow)
            QVERIFY(m_host->exposed());
    }

    void openLoadedPage(QSize size = {800, 900})
    {
        openPage(size);
        // Waits for the profile list to be shown, then for the refresh started at opening, so
        // tests that count "me/" requests start from a settled count.
        QTRY_COMPARE(m_page->body(), UserInfoPage::Body::content);
        // The quiet refresh of the opening has been answered.
        QTRY_VERIFY(requestsTo(u"GET"_s, SessionRepository::kMePath) >= 1 && !session().isRefreshing());
    }

    template <typename T = QPushButton>
    T* child(const QString& name, QObject* in = nullptr)
    {
        // Searches the page by default, or the given object. A missing name logs a warning and
        // returns null to the caller.
        QObject* root = in ? in : m_page.data();
        T* found = root ? root->findChild<T*>(name) : nullptr;
        if (!found)
            qWarning() << "no child" << name;
        return found;
    }

    QString label(const QString& name) { return child<QLabel>(name)->text(); }

    QStringList snackTexts() const
    {
        QStringList out;
        for (const Snack& snack : m_shown)
            out << snack.text;
        return out;
    }

    BindEmailDialog* openBindDialog()
    {
        // The lambda gives QTRY_VERIFY a void function to return from, since this helper returns a
        // pointer. On timeout the test is marked failed and the dialog found so far, possibly
        // null, is still returned.
        child(u"bindEmailButton"_s)->click();
        BindEmailDialog* dialog = nullptr;
        [&] { QTRY_VERIFY((dialog = m_page->bindEmailDialog()) && dialog->isVisible()); }();
        return dialog;
    }

    DeleteAccountDialog* openDeleteDialog()
    {
        child(u"deleteAccountButton"_s)->click();
        DeleteAccountDialog* dialog = nullptr;
        [&] { QTRY_VERIFY((dialog = m_page->deleteAccountDialog()) && dialog->isVisible()); }();
        return dialog;
    }

    // Runs the switcher's "删除" for `profile` and answers its confirmation.
    void deleteThroughSwitcher(const ProfileItem& profile, bool confirm)
    {
        // The deletion coroutine is kept in m_running so it outlives this call. The confirmation
        // is then found among the shown dialogs and answered by button text: "删除" to confirm, "取消"
        // to cancel.
        spawnTask(m_page->switcherCallbacks().onDelete(profile));
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = test::findShown<QDialog>()));
        QPushButton* answer = nullptr;
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            // If several buttons carry the same text, the last one found is clicked.
            if (button->text() == (confirm ? u"删除"_s : u"取消"_s))
                answer = button;
        }
        QVERIFY(answer);
        answer->click();
    }

    // Tasks stay alive until cleanup clears m_running, before the environment is reset.
    void spawnTask(QCoro::Task<void>&& task) { m_running.push_back(std::move(task)); }
    std::vector<QCoro::Task<void>> m_running;

private slots:
    void init()
    {
        // A new environment for each test, with an empty profile list as the default answer, so a
        // page opened without a list set by the test still loads.
        m_env = std::make_unique<test::LibraryTestEnv>();
        m_shown.clear();
        m_realEditor = false;
        answerProfiles({});
    }

    void cleanup()
    {
        // The observer is removed while the navigator still exists. The pages and windows are then
        // closed, the providers handed to AppRouter by theApplicationsRouteOffersTheMerge are
        // cleared, and the held tasks are dropped before the log and the environment go.
        if (m_host)
            m_host->navigator()->removeObserver(m_replaced.get());
        test::closePageAndWindows(m_host);
        AppRouter::setProviders(nullptr);
        m_running.clear();
        m_replaced.reset();
        m_env.reset();
        test::applyAppTheme(false);
    }

    // ---- header and security rows ------------------------------------------------

    void headerAndSecurityRows_data()
    {
        QTest::addColumn<QByteArray>("user");
        // -1 leaves has_password out of the answer. The first row shows that without the flag the
        // page reports the password as set.
        QTest::addColumn<int>("hasPassword"); // -1 absent, 0 false, 1 true
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("passwordTitle");
        QTest::addColumn<QString>("emailSubtitle");
        QTest::newRow("two letters, no flag")
            << QByteArray(R"({"id":7,"username":"ab"})") << -1 << u"a***b"_s << u"密码已设置"_s
            << u"用户名注册用户建议绑定邮箱，以便验证码登录和重置密码。"_s;
        QTest::newRow("six letters, e-mail") << QByteArray(R"({"id":7,"username":"abcdef","email":"abc@x.org"})") << 1
                                             << u"ab***f"_s << u"密码已设置"_s << u"当前邮箱：ab***c@x.org"_s;
        QTest::newRow("no user name, no password") << QByteArray(R"({"id":7,"email":"ab@x.org"})") << 0
                                                   << u"未命名用户"_s << u"未设置密码"_s << u"当前邮箱：a***@x.org"_s;
    }
    void headerAndSecurityRows()
    {
        QFETCH(QByteArray, user);
        QFETCH(int, hasPassword);
        QFETCH(QString, name);
        QFETCH(QString, passwordTitle);
        QFETCH(QString, emailSubtitle);
        // -1 becomes nullopt; 0 and 1 become false and true.
        signInWith(Json::parse(user.toStdString()),
                   hasPassword < 0 ? std::nullopt : std::optional<bool>(hasPassword == 1));
        openLoadedPage();
        QCOMPARE(label(u"userName"_s), name);
        QCOMPARE(label(u"passwordTitle"_s), passwordTitle);
        // Whether the password counts as set is read from the expected title. This decides whether
        // the set-password button should be visible.
        const bool set = passwordTitle == u"密码已设置"_s;
        QCOMPARE(child(u"setPasswordButton"_s)->isVisible(), !set);
        QVERIFY(!child<QWidget>(u"setPasswordForm"_s)->isVisible());
        QCOMPARE(label(u"emailSubtitle"_s), emailSubtitle);
        // Bound exactly when the expected subtitle names a current address. That flips the title,
        // hides the bind button and shows the note.
        const bool bound = emailSubtitle.startsWith(u"当前邮箱"_s);
        QCOMPARE(label(u"emailTitle"_s), bound ? u"邮箱已绑定"_s : u"未绑定邮箱"_s);
        QCOMPARE(child(u"bindEmailButton"_s)->isVisible(), !bound);
        QCOMPARE(child<QLabel>(u"emailNote"_s)->isVisible(), bound);
        QVERIFY(child(u"logoutButton"_s)->isEnabled());
        QCOMPARE(child(u"deleteAccountButton"_s)->text(), u"删除账号"_s);
    }

    // ---- setting a password ----------------------------------------------------------

    void passwordChecks_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("passwordError");
        QTest::addColumn<QString>("confirmationError");
        // The length check runs on trimmed text, so "  12345  " is still five characters. The
        // confirmation is compared with the password as typed, so "123456 " and "123456" differ.
        // Empty fields get their own messages, and no row sends anything.
        QTest::newRow("empty") << QString() << QString() << u"请输入密码"_s << u"请确认密码"_s;
        QTest::newRow("five characters") << u"12345"_s << u"12345"_s << u"密码至少6位"_s << QString();
        QTest::newRow("five between blanks") << u"  12345  "_s << u"  12345  "_s << u"密码至少6位"_s << QString();
        QTest::newRow("one character differs") << u"123456"_s << u"123457"_s << QString() << u"两次输入的密码不一致"_s;
        QTest::newRow("confirmation as typed") << u"123456 "_s << u"123456"_s << QString() << u"两次输入的密码不一致"_s;
    }
    void passwordChecks()
    {
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(QString, passwordError);
        QFETCH(QString, confirmationError);
        signIn(false);
        openLoadedPage();
        // The same button opens the form and then reads "收起". Clicking it again at the end closes
        // the form.
        child(u"setPasswordButton"_s)->click();
        QVERIFY(child<QWidget>(u"setPasswordForm"_s)->isVisible());
        QCOMPARE(child(u"setPasswordButton"_s)->text(), u"收起"_s);
        auto* field = child<AccountTextField>(u"newPasswordField"_s);
        auto* repeat = child<AccountTextField>(u"confirmPasswordField"_s);
        // Both fields start with their text hidden.
        QVERIFY(field->isObscured() && repeat->isObscured());
        field->setText(password);
        repeat->setText(confirmation);
        child(u"savePasswordButton"_s)->click();
        QCOMPARE(field->errorText(), passwordError);
        QCOMPARE(repeat->errorText(), confirmationError);
        m_env->roundTrip(); // what the app had sent has arrived
        QCOMPARE(requestsTo(u"POST"_s, SessionRepository::kSetInitialPasswordPath), 0);
        child(u"setPasswordButton"_s)->click();
        QVERIFY(!child<QWidget>(u"setPasswordForm"_s)->isVisible());
    }

    void savingThePassword_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<QString>("snack");
        QTest::addColumn<QString>("returnIn"); // the field Return is pressed in, "": the button
        // Status 0 is paired with a dropped connection. returnIn names the field Return is pressed
        // in, or is empty for the button.
        QTest::newRow("saved") << 200 << QByteArray("{}") << false << u"密码设置成功"_s << QString();
        QTest::newRow("refused with a reason")
            << 400 << QByteArray(R"({"detail":"密码太简单"})") << false << u"密码太简单"_s << QString();
        QTest::newRow("no answer") << 0 << QByteArray() << true << u"设置失败"_s << QString();
        QTest::newRow("Return in the confirmation")
            << 200 << QByteArray("{}") << false << u"密码设置成功"_s << u"confirmPasswordField"_s;
        QTest::newRow("Return in the new password, refused")
            << 400 << QByteArray(R"({"detail":"密码太简单"})") << false << u"密码太简单"_s << u"newPasswordField"_s;
    }
    void savingThePassword()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, dropped);
        QFETCH(QString, snack);
        QFETCH(QString, returnIn);
        signIn(false);
        // The 150 ms delay keeps the request running long enough to check the busy state and the
        // ignored second press.
        server().on(u"POST"_s, SessionRepository::kSetInitialPasswordPath,
                    dropped ? Response::dropped(150) : Response::text(body, status, "application/json").withDelay(150));
        openLoadedPage();
        // After a saved password the server says so.
        server().on(u"GET"_s, SessionRepository::kMePath,
                    Response::json(Json{
                        {"token", "tok-1"}, {"user", {{"id", 7}, {"username", "annabel"}}}, {"has_password", true}}));
        // Taken after opening, so only the refresh caused by saving is counted below.
        const int refreshesBefore = requestsTo(u"GET"_s, SessionRepository::kMePath);
        child(u"setPasswordButton"_s)->click();
        // Typed with blanks around it. The body checked below carries the trimmed "secret1".
        child<AccountTextField>(u"newPasswordField"_s)->setText(u"  secret1 "_s);
        child<AccountTextField>(u"confirmPasswordField"_s)->setText(u"  secret1 "_s);
        auto* save = child<BusyButton>(u"savePasswordButton"_s);
        QLineEdit* edit = returnIn.isEmpty() ? nullptr : child<AccountTextField>(returnIn)->lineEdit();
        // Presses the same way both times, either Return in the chosen field or a click on the
        // button.
        const auto press = [&] { edit ? QTest::keyClick(edit, Qt::Key_Return) : save->click(); };
        press();
        QVERIFY(save->isBusy());
        QVERIFY(!save->isEnabled());
        // A second press while the first runs sends nothing more.
        press();
        QTRY_COMPARE(snackTexts(), QStringList{snack});
        const QList<test::RecordedRequest> sent = server().requests(u"POST"_s,
                                                                    SessionRepository::kSetInitialPasswordPath);
        QVERIFY(oneSubmission(int(sent.size()), dropped));
        QCOMPARE(bodyOf(sent.first()), uR"({"new_password":"secret1"})"_s);
        QVERIFY(!save->isBusy());
        const bool saved = status == 200;
        if (saved) {
            // A saved password causes exactly one more "me/" request. Its answer, set above,
            // carries has_password true, and that is what turns the title to "密码已设置".
            QCOMPARE(requestsTo(u"GET"_s, SessionRepository::kMePath), refreshesBefore + 1);
            QCOMPARE(label(u"passwordTitle"_s), u"密码已设置"_s);
            QVERIFY(!child<QWidget>(u"setPasswordForm"_s)->isVisible());
            QVERIFY(child<AccountTextField>(u"newPasswordField"_s)->text().isEmpty());
            QVERIFY(child<AccountTextField>(u"confirmPasswordField"_s)->text().isEmpty());
        } else {
            // The form keeps what was typed.
            QVERIFY(child<QWidget>(u"setPasswordForm"_s)->isVisible());
            // Not trimmed: the failed save leaves the fields exactly as typed.
            QCOMPARE(child<AccountTextField>(u"newPasswordField"_s)->text(), u"  secret1 "_s);
            QCOMPARE(label(u"passwordTitle"_s), u"未设置密码"_s);
        }
    }

    // ---- binding an e-mail address ------------------------------------------------

    void askingForACodeStartsThePagesCountdown()
    {
        signIn();
        server().on(u"POST"_s, SessionRepository::kSendEmailVerificationPath, Response::json(Json::object()));
        openLoadedPage();
        BindEmailDialog* dialog = openBindDialog();
        QCOMPARE(dialog->title(), u"绑定邮箱"_s);
        // The send button belongs to the code field, while its checks read the e-mail field.
        QPushButton* send = dialog->codeField()->sendButton();
        QCOMPARE(send->text(), u"发送验证码"_s);
        // No address: only the address complains, and nothing is sent.
        send->click();
        QCOMPARE(dialog->emailField()->errorText(), u"请输入邮箱"_s);
        QCOMPARE(dialog->codeField()->errorText(), QString());
        dialog->emailField()->setText(u"ann@"_s);
        send->click();
        QCOMPARE(dialog->emailField()->errorText(), u"邮箱格式不正确"_s);
        m_env->roundTrip(); // what the app had sent has arrived
        QCOMPARE(requestsTo(u"POST"_s, SessionRepository::kSendEmailVerificationPath), 0);

        // Blanks around the address are trimmed in the body, which also carries the purpose
        // "bind".
        dialog->emailField()->setText(u"  ann@example.org "_s);
        send->click();
        QTRY_COMPARE(snackTexts(), QStringList{u"验证码已发送"_s});
        const QList<test::RecordedRequest> sent = server().requests(u"POST"_s,
                                                                    SessionRepository::kSendEmailVerificationPath);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(bodyOf(sent.first()), uR"({"email":"ann@example.org","purpose":"bind"})"_s);
        QCOMPARE(dialog->codeField()->errorText(), QString());
        // A successful send starts the page's 60-second wait and disables the button. The label
        // drops to "59s" within 2.5 seconds.
        QCOMPARE(send->text(), u"60s"_s);
        QVERIFY(!send->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(send->text(), u"59s"_s, 2500);

        // The wait belongs to the page: it goes on behind a closed dialog, and
        // a new dialog starts without it.
        dialog->cancelButton()->click();
        QTRY_VERIFY(!m_page->bindEmailDialog());
        // The countdown keeps running after the dialog has closed.
        QVERIFY(m_page->bindCountdown()->isRunning());
        dialog = openBindDialog();
        // Opening a new dialog leaves the countdown at 0, with the send button enabled and an
        // empty address.
        QCOMPARE(m_page->bindCountdown()->remaining(), 0);
        QCOMPARE(dialog->codeField()->sendButton()->text(), u"发送验证码"_s);
        QVERIFY(dialog->codeField()->sendButton()->isEnabled());
        QVERIFY(dialog->emailField()->text().isEmpty());
    }

    void aRefusedCodeRequestIsShown_data()
    {
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<QString>("snack");
        QTest::newRow("refused") << false << u"发送太频繁"_s;
        QTest::newRow("no answer") << true << u"发送失败"_s;
    }
    void aRefusedCodeRequestIsShown()
    {
        QFETCH(bool, dropped);
        QFETCH(QString, snack);
        signIn();
        // A 429 answer's "error" text becomes the snack. A dropped connection gives "发送失败".
        // Neither starts the countdown.
        server().on(u"POST"_s, SessionRepository::kSendEmailVerificationPath,
                    dropped ? Response::dropped() : Response::json(Json{{"error", "发送太频繁"}}, 429));
        openLoadedPage();
        BindEmailDialog* dialog = openBindDialog();
        dialog->emailField()->setText(u"ann@example.org"_s);
        dialog->codeField()->sendButton()->click();
        QTRY_COMPARE(snackTexts(), QStringList{snack});
        QCOMPARE(dialog->codeField()->sendButton()->text(), u"发送验证码"_s);
        QVERIFY(dialog->codeField()->sendButton()->isEnabled());
        QVERIFY(!m_page->bindCountdown()->isRunning());
    }

    void binding_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<QString>("snack");
        QTest::newRow("bound") << 200 << false << u"邮箱绑定成功"_s;
        QTest::newRow("wrong code") << 400 << false << u"验证码错误"_s;
        QTest::newRow("no answer") << 0 << true << u"绑定失败"_s;
    }
    void binding()
    {
        QFETCH(int, status);
        QFETCH(bool, dropped);
        QFETCH(QString, snack);
        signIn();
        // Only failures carry an "error" text, and the wrong-code snack shows it.
        const Json answer = status == 200 ? Json::object() : Json{{"error", "验证码错误"}};
        server().on(u"POST"_s, SessionRepository::kBindEmailPath,
                    dropped ? Response::dropped(150) : Response::json(answer, status).withDelay(150));
        openLoadedPage();
        // After binding, the refresh answers with the address, so the page can show it as bound.
        server().on(u"GET"_s, SessionRepository::kMePath,
                    Response::json(Json{{"token", "tok-1"},
                                        {"user", {{"id", 7}, {"username", "annabel"}, {"email", "ann@example.org"}}}}));
        BindEmailDialog* dialog = openBindDialog();
        // Guarded because a successful bind may delete the dialog before it is looked at again.
        QPointer<BindEmailDialog> guard(dialog);
        dialog->emailField()->setText(u" ann@example.org "_s);
        // "绑定" asks for the code.
        dialog->bindButton()->click();
        QCOMPARE(dialog->codeField()->errorText(), u"请输入验证码"_s);
        m_env->roundTrip(); // what the app had sent has arrived
        QCOMPARE(requestsTo(u"POST"_s, SessionRepository::kBindEmailPath), 0);

        // Blanks around the code, like those around the address, are trimmed in the body.
        dialog->codeField()->setText(u" 123456 "_s);
        dialog->bindButton()->click();
        QVERIFY(dialog->bindButton()->isBusy());
        // While binding runs, cancelling is disabled, and Escape leaves the dialog open.
        QVERIFY(!dialog->cancelButton()->isEnabled());
        // Neither a second press nor Escape does anything while it runs.
        dialog->bindButton()->click();
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(dialog->isVisible());
        QTRY_COMPARE(snackTexts(), QStringList{snack});
        const QList<test::RecordedRequest> sent = server().requests(u"POST"_s, SessionRepository::kBindEmailPath);
        QVERIFY(oneSubmission(int(sent.size()), dropped));
        QCOMPARE(bodyOf(sent.first()), uR"({"email":"ann@example.org","verification_code":"123456"})"_s);
        if (status == 200) {
            QTRY_VERIFY(!guard || !guard->isVisible());
            QCOMPARE(label(u"emailTitle"_s), u"邮箱已绑定"_s);
            QCOMPARE(label(u"emailSubtitle"_s), u"当前邮箱：an***n@example.org"_s);
        } else {
            QVERIFY(guard && guard->isVisible());
            QVERIFY(!dialog->bindButton()->isBusy());
            QVERIFY(dialog->cancelButton()->isEnabled());
            // After a failure the code stays as typed, blanks included.
            QCOMPARE(dialog->codeField()->text(), u" 123456 "_s);
        }
    }

    // ---- deleting the account -------------------------------------------------------

    void theDeletionDialogCountsDownTenSeconds()
    {
        signIn();
        openLoadedPage();
        DeleteAccountDialog* dialog = openDeleteDialog();
        QCOMPARE(dialog->title(), u"删除账号"_s);
        // The dialog opens at 10 with the button disabled and the warning line naming the seconds
        // left.
        QCOMPARE(dialog->confirmButton()->text(), u"确认删除 (10)"_s);
        QVERIFY(!dialog->confirmButton()->isEnabled());
        QCOMPARE(dialog->countdownLine()->text(), u"请仔细阅读上述内容。确认按钮将在 10 秒后可用。"_s);
        // Stepped by hand rather than waited for: every count from 10 down to 1.
        dialog->setTickInterval(24h);
        for (int left = 9; left >= 1; --left) {
            dialog->tick();
            QCOMPARE(dialog->confirmButton()->text(), u"确认删除 (%1)"_s.arg(left));
            QVERIFY(!dialog->confirmButton()->isEnabled());
            QCOMPARE(dialog->countdownLine()->text(), u"请仔细阅读上述内容。确认按钮将在 %1 秒后可用。"_s.arg(left));
            // Clicking the still-disabled button neither closes the dialog nor sends anything.
            dialog->confirmButton()->click();
            QVERIFY(dialog->isVisible());
        }
        // The tenth tick enables the button, drops the count from its text and hides the warning
        // line.
        dialog->tick();
        QCOMPARE(dialog->confirmButton()->text(), u"确认删除"_s);
        QVERIFY(dialog->confirmButton()->isEnabled());
        QVERIFY(!dialog->countdownLine()->isVisible());
        dialog->cancelButton()->click();
        QTRY_VERIFY(!m_page->deleteAccountDialog());
        m_env->roundTrip(); // what the app had sent has arrived
        QCOMPARE(requestsTo(u"POST"_s, SessionRepository::kDeletePath), 0);
        QVERIFY(session().state().isSignedIn());
    }

    void deletingTheAccount_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<QString>("snack");
        QTest::newRow("deleted") << 200 << QByteArray("{}") << false << u"账号已成功删除"_s;
        // The failure snack is "删除账号失败: " followed by the server's detail. With no answer there is
        // no detail, so the rows are checked by prefix only.
        QTest::newRow("refused") << 500 << QByteArray(R"({"detail":"Not now"})") << false << u"删除账号失败: Not now"_s;
        QTest::newRow("no answer") << 0 << QByteArray() << true << u"删除账号失败: "_s;
    }
    void deletingTheAccount()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, dropped);
        QFETCH(QString, snack);
        signIn();
        answerProfiles({profileJson(3, u"Amy"_s)});
        server().on(u"POST"_s, SessionRepository::kDeletePath,
                    dropped ? Response::dropped(150) : Response::text(body, status, "application/json").withDelay(150));
        // A current profile and a saved choice are set up so the test can see them cleared on
        // success and kept on failure.
        current().set(3);
        prefs().saveForUser(3, session().state().userMap());
        // Captured before the deletion, because a successful deletion clears the session's user.
        const std::optional<QVariantMap> user = session().state().userMap();
        openLoadedPage();
        DeleteAccountDialog* dialog = openDeleteDialog();
        // A 5 ms tick lets the 10-step countdown finish almost at once.
        dialog->setTickInterval(5ms);
        QTRY_VERIFY(dialog->confirmButton()->isEnabled());
        dialog->confirmButton()->click();
        // The page pointer is checked first, because on success the page goes away.
        QTRY_VERIFY(m_page && m_page->isDeletingAccount());
        QPushButton* button = child(u"deleteAccountButton"_s);
        QCOMPARE(button->text(), u"删除中..."_s);
        QVERIFY(!button->isEnabled());
        QTRY_COMPARE(m_shown.size(), 1);
        QVERIFY2(m_shown.first().text.startsWith(snack), qPrintable(m_shown.first().text));
        // The result snack, whether success or failure, is shown for 3000 ms.
        QCOMPARE(m_shown.first().duration, 3000ms);
        QVERIFY(oneSubmission(requestsTo(u"POST"_s, SessionRepository::kDeletePath), dropped));
        if (status == 200) {
            // On success the whole stack is replaced by the sign-in route, and the session, the
            // current profile and the saved choice are all cleared.
            QTRY_COMPARE(m_host->navigator()->routeNames(), QStringList{routes::login});
            QVERIFY(!session().state().isSignedIn());
            QCOMPARE(current().value(), std::nullopt);
            QCOMPARE(prefs().getForUser(user), std::nullopt);
            // The page went with the routes; its own redirect did not replace "/login" again.
            QVERIFY(test::drainEventLoop());
            QVERIFY(m_replaced->names.isEmpty());
        } else {
            QVERIFY(m_page);
            QTRY_VERIFY(!m_page->isDeletingAccount());
            QCOMPARE(button->text(), u"删除账号"_s);
            QVERIFY(button->isEnabled());
            QVERIFY(session().state().isSignedIn());
            QCOMPARE(current().value(), std::optional<qint64>(3));
            QCOMPARE(prefs().getForUser(user), std::optional<qint64>(3));
        }
    }

    // The deletion's answer is lost: the account itself is asked for before
    // anything is said. Gone (401 or 404), it is what a deletion that was
    // answered does; still there, the deletion failed; not known either,
    // the page says so and keeps the session.
    void aDeletionWhoseAnswerWasLost_data()
    {
        // 401 and 404 count as the account being gone. 200 means it still exists, and 0 gives no
        // answer at all.
        QTest::addColumn<int>("meStatus"); // what "me/" answers afterwards; 0: nothing
        QTest::addColumn<QString>("snack");
        QTest::newRow("gone, 401") << 401 << u"账号已成功删除"_s;
        QTest::newRow("gone, 404") << 404 << u"账号已成功删除"_s;
        QTest::newRow("still there") << 200 << u"删除账号失败: "_s;
        QTest::newRow("not known") << 0 << u"网络中断，无法确认账号是否已删除，请稍后重试"_s;
    }
    void aDeletionWhoseAnswerWasLost()
    {
        QFETCH(int, meStatus);
        QFETCH(QString, snack);
        signIn();
        answerProfiles({profileJson(3, u"Amy"_s)});
        current().set(3);
        prefs().saveForUser(3, session().state().userMap());
        const std::optional<QVariantMap> user = session().state().userMap();
        openLoadedPage();
        // The server acts on the deletion; its answer never comes.
        const Json account{{"token", "tok-1"}, {"user", {{"id", 7}, {"username", "annabel"}}}};
        // When the deletion arrives, the handler first sets what "me/" will answer, then drops the
        // connection. The page's follow-up check of the account therefore sees the outcome the row
        // chose.
        server().on(u"POST"_s, SessionRepository::kDeletePath, [this, meStatus, account](const test::RecordedRequest&) {
            server().on(u"GET"_s, SessionRepository::kMePath,
                        meStatus == 0         ? Response::dropped()
                            : meStatus == 200 ? Response::json(account)
                                              : Response::json({{"detail", "Invalid token."}}, meStatus));
            return Response::dropped();
        });
        // Counted before the deletion, so the check below proves the account was asked for after
        // it.
        const int refreshesBefore = requestsTo(u"GET"_s, SessionRepository::kMePath);
        DeleteAccountDialog* dialog = openDeleteDialog();
        dialog->setTickInterval(5ms);
        QTRY_VERIFY(dialog->confirmButton()->isEnabled());
        dialog->confirmButton()->click();
        QTRY_COMPARE(m_shown.size(), 1);
        QVERIFY2(m_shown.first().text.startsWith(snack), qPrintable(m_shown.first().text));
        QCOMPARE(m_shown.first().duration, 3000ms);
        QVERIFY(requestsTo(u"GET"_s, SessionRepository::kMePath) > refreshesBefore);
        // Gone is handled exactly like an answered deletion. In the other cases the page, the
        // session and the current profile all stay, and the stack still holds only the account
        // page.
        if (meStatus == 401 || meStatus == 404) {
            QTRY_COMPARE(m_host->navigator()->routeNames(), QStringList{routes::login});
            QVERIFY(!session().state().isSignedIn());
            QVERIFY(!session().state().user);
            QCOMPARE(current().value(), std::nullopt);
            QCOMPARE(prefs().getForUser(user), std::nullopt);
        } else {
            QVERIFY(m_page);
            QTRY_VERIFY(!m_page->isDeletingAccount());
            QVERIFY(session().state().isSignedIn());
            QCOMPARE(current().value(), std::optional<qint64>(3));
            QCOMPARE(m_host->navigator()->routeNames(), QStringList{routes::userInfo});
        }
        // The dropped deletion may have been tried twice by the network layer.
        QVERIFY(oneSubmission(requestsTo(u"POST"_s, SessionRepository::kDeletePath), true));
    }

    // ---- logout and the redirect ---------------------------------------------------

    void loggingOut_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("logged out") << 200;
        QTest::newRow("refused") << 500;
    }
    void loggingOut()
    {
        QFETCH(int, status);
        signIn();
        answerProfiles({profileJson(3, u"Amy"_s)});
        // The 100 ms delay makes the disabled button observable before the answer arrives.
        server().on(u"POST"_s, SessionRepository::kLogoutPath, Response::json(Json::object(), status).withDelay(100));
        current().set(3);
        const std::optional<QVariantMap> user = session().state().userMap();
        prefs().saveForUser(3, user);
        openLoadedPage();
        QPushButton* logout = child(u"logoutButton"_s);
        QCOMPARE(logout->text(), u"退出登录"_s);
        logout->click();
        QVERIFY(!logout->isEnabled()); // the session is busy
        if (status == 200) {
            // A successful logout shows the snack and clears both the current profile and the
            // saved choice.
            QTRY_COMPARE(snackTexts(), QStringList{u"已退出登录"_s});
            QCOMPARE(current().value(), std::nullopt);
            QCOMPARE(prefs().getForUser(user), std::nullopt);
            // Signed out, the page gives its place to the sign-in page, once.
            QTRY_COMPARE(m_host->navigator()->routeNames(), QStringList{routes::login});
            QVERIFY(test::drainEventLoop());
            QCOMPARE(m_replaced->names, QStringList{routes::login});
            QVERIFY(!m_page);
        } else {
            QTRY_VERIFY(logout->isEnabled());
            // A refused logout shows "Logout failed" in the error role on the page instead of a
            // snack, and keeps the profile, the saved choice and the route.
            QLabel* error = child<QLabel>(u"sessionError"_s);
            QVERIFY(error->isVisible());
            QCOMPARE(error->text(), u"Logout failed"_s);
            QCOMPARE(error->property("textRole").toString(), u"error"_s);
            QVERIFY(m_shown.isEmpty());
            QCOMPARE(current().value(), std::optional<qint64>(3));
            QCOMPARE(prefs().getForUser(user), std::optional<qint64>(3));
            QCOMPARE(m_host->navigator()->routeNames(), QStringList{routes::userInfo});
        }
    }

    void signedOutThePageRedirectsOnce()
    {
        // Nobody is signed in, so the page opens on its signed-out body. The window is not waited
        // for, because the page is about to be replaced.
        openPage({800, 900}, false);
        QCOMPARE(m_page->body(), UserInfoPage::Body::signedOut);
        QVERIFY(m_page->isRedirectScheduled());
        QVERIFY(!m_page->findChild<QWidget*>(u"contentView"_s)->isVisible());
        // The page shows itself again on every change; the redirect stays one.
        current().set(5);
        current().set(6);
        // Two changes to the current profile after scheduling still leave a single redirect
        // pending.
        QVERIFY(m_page->isRedirectScheduled());
        QTRY_COMPARE(m_host->navigator()->routeNames(), QStringList{routes::login});
        QVERIFY(test::drainEventLoop());
        QCOMPARE(m_replaced->names, QStringList{routes::login});
        QTRY_VERIFY(!m_page);
    }

    // ---- the profile shown as current ------------------------------------------

    void theShownProfile_data()
    {
        // Worked rules: a listed current profile stays shown. A missing one gives way to the
        // default (2), or to the first (4) when there is no default; that profile becomes current
        // and is saved. An empty list shows nothing and keeps 7. With nothing chosen, the default
        // is shown but neither made current nor saved.
        QTest::addColumn<QList<int>>("ids");
        QTest::addColumn<int>("defaultId");
        QTest::addColumn<int>("current"); // 0: none
        QTest::addColumn<int>("shown");   // 0: none
        QTest::addColumn<int>("currentAfter");
        QTest::addColumn<int>("saved"); // 0: nothing saved
        QTest::newRow("current listed") << QList<int>{1, 2, 3} << 2 << 3 << 3 << 3 << 0;
        QTest::newRow("current gone, default takes over") << QList<int>{1, 2, 3} << 2 << 7 << 2 << 2 << 2;
        QTest::newRow("current gone, no default: the first") << QList<int>{4, 5} << 0 << 7 << 4 << 4 << 4;
        QTest::newRow("current gone, empty list keeps it") << QList<int>{} << 0 << 7 << 0 << 7 << 0;
        QTest::newRow("none chosen: the default, not made current") << QList<int>{1, 2} << 2 << 0 << 2 << 0 << 0;
    }
    void theShownProfile()
    {
        QFETCH(QList<int>, ids);
        QFETCH(int, defaultId);
        QFETCH(int, current);
        QFETCH(int, shown);
        QFETCH(int, currentAfter);
        QFETCH(int, saved);
        signIn();
        QList<Json> profiles;
        // Each profile is named "P<id>", and only defaultId is flagged as default.
        for (int id : ids)
            profiles << profileJson(id, u"P%1"_s.arg(id), id == defaultId);
        answerProfiles(profiles);
        if (current)
            this->current().set(current);
        const std::optional<QVariantMap> user = session().state().userMap();
        openLoadedPage();
        // Maps the rows' 0 to nullopt.
        const auto optional = [](int id) { return id ? std::optional<qint64>(id) : std::nullopt; };
        QCOMPARE(m_page->shownProfileId(), optional(shown));
        QCOMPARE(this->current().value(), optional(currentAfter));
        QCOMPARE(prefs().getForUser(user), optional(saved));
        // The header's avatar has radius 32 and shows the same profile as shownProfileId.
        const ProfileAvatar* avatar = child<QFrame>(u"headerCard"_s)->findChild<ProfileAvatar*>();
        QVERIFY(avatar);
        QCOMPARE(avatar->radius(), 32);
        QCOMPARE(avatar->profile() ? std::optional<qint64>(avatar->profile()->id) : std::nullopt, optional(shown));
        // Managing is possible only when the list has profiles.
        QCOMPARE(m_page->profileStrip()->manageButton()->isEnabled(), !ids.isEmpty());
    }

    void theSavedChoiceIsRestoredOnOpening()
    {
        signIn();
        answerProfiles({profileJson(1, u"A"_s, true), profileJson(2, u"B"_s)});
        // Only the saved choice is set, not the current profile. The page restores 2 over the
        // default 1.
        prefs().saveForUser(2, session().state().userMap());
        QCOMPARE(current().value(), std::nullopt);
        openLoadedPage();
        QTRY_COMPARE(current().value(), std::optional<qint64>(2));
        QTRY_COMPARE(m_page->shownProfileId(), std::optional<qint64>(2));
        // The quiet refresh went out as well.
        QTRY_VERIFY(requestsTo(u"GET"_s, SessionRepository::kMePath) >= 1);
    }

    void aFailedListOffersARetry()
    {
        signIn();
        // The dropped list leaves the page on its failed body. The list answer is changed before
        // retrying, so the retry loads profile 1.
        server().on(u"GET"_s, ProfilesRepository::kProfilesPath, Response::dropped());
        openPage();
        QTRY_COMPARE(m_page->body(), UserInfoPage::Body::failed);
        QVERIFY(m_page->findChild<QLabel*>(u"errorText"_s)->isVisible());
        QVERIFY(!label(u"errorText"_s).isEmpty());
        QCOMPARE(child<QLabel>(u"errorText"_s)->property("textRole").toString(), u"error"_s);
        QPushButton* retry = child(u"retryButton"_s);
        QCOMPARE(retry->text(), u"重试"_s);
        answerProfiles({profileJson(1, u"A"_s)});
        retry->click();
        QTRY_COMPARE(m_page->body(), UserInfoPage::Body::content);
        QCOMPARE(tileIds(m_page->profileStrip()), (QList<qint64>{1}));
    }

    // ---- the profile strip ------------------------------------------------------------

    void theTileRow_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("current");
        QTest::addColumn<QList<qint64>>("tiles");
        QTest::addColumn<bool>("addTile");
        // Order and count from these rows: the shown profile comes first, then the rest in list
        // order. Five profiles give four tiles (3, 1, 2, 4), and the fifth is left out. The add
        // tile appears only with three or fewer. With no current profile, the default 1 is shown.
        QTest::newRow("five, the shown one third") << 5 << 3 << QList<qint64>{3, 1, 2, 4} << false;
        QTest::newRow("four") << 4 << 0 << QList<qint64>{1, 2, 3, 4} << false;
        QTest::newRow("three") << 3 << 2 << QList<qint64>{2, 1, 3} << true;
        QTest::newRow("none") << 0 << 0 << QList<qint64>{} << true;
    }
    void theTileRow()
    {
        QFETCH(int, count);
        QFETCH(int, current);
        QFETCH(QList<qint64>, tiles);
        QFETCH(bool, addTile);
        signIn();
        QList<Json> profiles;
        // Profile 1 is the default in every row, which is why only tile 1 carries a star.
        for (int id = 1; id <= count; ++id)
            profiles << profileJson(id, u"Profile %1"_s.arg(id), id == 1);
        answerProfiles(profiles);
        if (current)
            this->current().set(current);
        openLoadedPage();
        ProfileStripCard* strip = m_page->profileStrip();
        QCOMPARE(tileIds(strip), tiles);
        QCOMPARE(bool(strip->addTile()), addTile);
        if (addTile)
            QCOMPARE(strip->addTile()->findChild<QLabel*>()->text(), u"新增档案"_s);
        for (const ProfileTile* tile : strip->tiles()) {
            // Every tile has the fixed width, only the shown profile is selected, and only profile
            // 1 shows the default star.
            QCOMPARE(tile->width(), ProfileStripCard::kTileWidth);
            QCOMPARE(tile->isSelected(), tile->profile().id == m_page->shownProfileId());
            QCOMPARE(bool(tile->defaultStar()), tile->profile().id == 1);
        }
        QCOMPARE(strip->manageButton()->toolTip(), u"管理档案"_s);
    }

    void aNarrowStripScrolls()
    {
        signIn();
        answerProfiles(
            {profileJson(1, u"A"_s), profileJson(2, u"B"_s), profileJson(3, u"C"_s), profileJson(4, u"D"_s)});
        openLoadedPage({340, 900});
        QScrollArea* area = m_page->profileStrip()->tileArea();
        // Four 80-pixel tiles and three 12-pixel gaps make 356 pixels, wider than the 340-pixel
        // window, so the strip scrolls. At 800 pixels its maximum drops back to 0.
        QCOMPARE(area->widget()->width(), 4 * 80 + 3 * 12);
        QTRY_VERIFY(area->horizontalScrollBar()->maximum() > 0);
        QVERIFY(area->horizontalScrollBar()->isVisible());
        m_host->navigator()->resize(800, 900);
        QTRY_COMPARE(area->horizontalScrollBar()->maximum(), 0);
    }

    void aFrozenTileCannotBeChosen()
    {
        signIn();
        // Ben has status 2, the status that shows the frozen label.
        answerProfiles({profileJson(1, u"Amy"_s), profileJson(2, u"Ben"_s, false, 2)});
        current().set(1);
        openLoadedPage();
        ProfileTile* frozen = m_page->profileStrip()->tiles().at(1);
        QCOMPARE(frozen->profile().id, 2);
        QVERIFY(frozen->frozenLabel());
        QCOMPARE(frozen->frozenLabel()->text(), u"已冻结"_s);
        // Both a real mouse click and click() are tried. Neither changes the current profile or
        // shows a snack.
        QTest::mouseClick(frozen, Qt::LeftButton);
        frozen->click();
        QVERIFY(test::drainEventLoop());
        QCOMPARE(current().value(), std::optional<qint64>(1));
        QVERIFY(m_shown.isEmpty());
    }

    void choosingATile()
    {
        signIn();
        answerProfiles({profileJson(1, u"Amy"_s, true), profileJson(2, u"Ben"_s)});
        openLoadedPage();
        const std::optional<QVariantMap> user = session().state().userMap();
        // Counted after opening, so the check below proves that choosing a tile asked for the list
        // again.
        const int fetchesBefore = requestsTo(u"GET"_s, ProfilesRepository::kProfilesPath);
        ProfileTile* ben = m_page->profileStrip()->tiles().at(1);
        QCOMPARE(ben->profile().displayName, u"Ben"_s);
        QTest::mouseClick(ben, Qt::LeftButton);
        QTRY_COMPARE(snackTexts(), QStringList{u"已切换到档案：Ben"_s});
        QCOMPARE(current().value(), std::optional<qint64>(2));
        QCOMPARE(prefs().getForUser(user), std::optional<qint64>(2));
        QTRY_COMPARE(m_page->body(), UserInfoPage::Body::content);
        QVERIFY(requestsTo(u"GET"_s, ProfilesRepository::kProfilesPath) > fetchesBefore);
        // Once Ben is chosen, his tile moves to the front and is the selected one.
        QCOMPARE(tileIds(m_page->profileStrip()), (QList<qint64>{2, 1}));
        QVERIFY(m_page->profileStrip()->tiles().first()->isSelected());
    }

    // Opening the page and each action on a profile want the account's list
    // once; the page's own list and every other list of the account share
    // the one request. A deletion whose answer was lost looks in the list
    // asked after it ended, and that list is the one the page shows.
    void everyActionAsksForTheListOnce_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("opening") << u"open"_s;
        QTest::newRow("switch") << u"select"_s;
        QTest::newRow("delete another") << u"deleteOther"_s;
        QTest::newRow("delete the current one") << u"deleteCurrent"_s;
        QTest::newRow("delete another, answer lost") << u"deleteOtherLost"_s;
        QTest::newRow("delete the current one, answer lost") << u"deleteCurrentLost"_s;
    }
    void everyActionAsksForTheListOnce()
    {
        QFETCH(QString, action);
        signIn();
        answerProfiles({profileJson(1, u"Amy"_s, true), profileJson(2, u"Ben"_s)});
        current().set(2);
        const QString lists = ProfilesRepository::kProfilesPath;
        openLoadedPage();
        // The opening's requests are answered and counted before the baseline is taken.
        QVERIFY(server().waitForAnswers());
        QVERIFY(test::drainEventLoop());
        m_env->roundTrip();
        // For opening, the baseline is 0, so the one request is the opening's own.
        const int before = action == u"open"_s ? 0 : requestsTo(u"GET"_s, lists);
        if (action == u"select"_s) {
            ProfileTile* amy = nullptr;
            for (ProfileTile* tile : m_page->profileStrip()->tiles()) {
                if (tile->profile().id == 1)
                    amy = tile;
            }
            QVERIFY(amy);
            QTest::mouseClick(amy, Qt::LeftButton);
            QTRY_COMPARE(snackTexts(), QStringList{u"已切换到档案：Amy"_s});
        } else if (action != u"open"_s) {
            // The current profile is 2, so the "deleteCurrent" rows delete 2 and the others delete
            // 1.
            const qint64 victim = action.startsWith(u"deleteCurrent"_s) ? 2 : 1;
            // Deleted on the server; lost: the connection closes without the answer.
            const Response deleted = action.endsWith(u"Lost"_s) ? Response::dropped() : Response::json(Json::object());
            server().on(u"DELETE"_s, ProfilesRepository::profilePath(victim), deleted);
            // The list answered after the deletion no longer contains the deleted profile.
            answerProfiles({victim == 1 ? profileJson(2, u"Ben"_s) : profileJson(1, u"Amy"_s, true)});
            const QList<ProfileItem> shown = m_page->profiles();
            const auto it = std::find_if(shown.cbegin(), shown.cend(),
                                         [victim](const ProfileItem& p) { return p.id == victim; });
            QVERIFY(it != shown.cend());
            deleteThroughSwitcher(*it, true);
            QTRY_COMPARE(snackTexts(), QStringList{u"已删除档案"_s});
        }
        QTRY_COMPARE(m_page->body(), UserInfoPage::Body::content);
        QVERIFY(server().waitForAnswers());
        QVERIFY(test::drainEventLoop());
        m_env->roundTrip();
        // Exactly one list request per action, however many lists of the account were refreshed.
        QCOMPARE(requestsTo(u"GET"_s, lists), before + 1);
    }

    void theManageButtonOpensTheSwitcher()
    {
        signIn();
        answerProfiles({profileJson(1, u"Amy"_s, true), profileJson(2, u"Ben"_s)});
        current().set(2);
        openLoadedPage();
        QToolButton* manage = m_page->profileStrip()->manageButton();
        QVERIFY(manage->isEnabled());
        manage->click();
        QDialog* switcher = nullptr;
        // The switcher is found by its object name. Closing it leaves the current profile
        // unchanged.
        QTRY_VERIFY((switcher = test::findShown<QDialog>(u"profileSwitcherDialog"_s)));
        QCOMPARE(qobject_cast<CompactAlertDialog*>(switcher)->title(), u"选择档案"_s);
        child(u"closeButton"_s, switcher)->click();
        QTRY_VERIFY(!test::findShown<QDialog>(u"profileSwitcherDialog"_s));
        QCOMPARE(current().value(), std::optional<qint64>(2));
    }

    void deletingAProfile_data()
    {
        QTest::addColumn<bool>("theCurrentOne");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("snack");
        QTest::newRow("the current one") << true << 200 << u"已删除档案"_s;
        QTest::newRow("another one") << false << 200 << u"已删除档案"_s;
        QTest::newRow("refused") << true << 403 << u"删除失败"_s;
    }
    void deletingAProfile()
    {
        QFETCH(bool, theCurrentOne);
        QFETCH(int, status);
        QFETCH(QString, snack);
        signIn();
        answerProfiles({profileJson(1, u"Amy"_s, true), profileJson(2, u"Ben"_s)});
        // The DELETE is answered with the row's status, and 403 is the refusal.
        server().on(u"DELETE"_s, ProfilesRepository::profilePath(theCurrentOne ? 2 : 1),
                    Response::json(Json::object(), status));
        current().set(2);
        const std::optional<QVariantMap> user = session().state().userMap();
        prefs().saveForUser(2, user);
        openLoadedPage();
        const ProfileItem target = m_page->profiles().at(theCurrentOne ? 1 : 0);
        // Cancelled first: nothing is asked of the server.
        deleteThroughSwitcher(target, false);
        m_env->roundTrip(); // what the app had sent has arrived
        // Cancelling the confirmation sends no DELETE.
        QCOMPARE(requestsTo(u"DELETE"_s, ProfilesRepository::profilePath(target.id)), 0);

        // What the server holds afterwards.
        if (status == 200)
            answerProfiles({theCurrentOne ? profileJson(1, u"Amy"_s, true) : profileJson(2, u"Ben"_s)});
        deleteThroughSwitcher(target, true);
        QTRY_COMPARE(snackTexts(), QStringList{snack});
        QCOMPARE(requestsTo(u"DELETE"_s, ProfilesRepository::profilePath(target.id)), 1);
        // Only a successful deletion of the current profile clears it and the saved choice. The
        // list then shows the default, Amy, alone.
        const bool cleared = theCurrentOne && status == 200;
        QCOMPARE(prefs().getForUser(user), cleared ? std::nullopt : std::optional<qint64>(2));
        if (cleared) {
            // The list comes back without it, and its default is shown.
            QTRY_COMPARE(m_page->body(), UserInfoPage::Body::content);
            QTRY_COMPARE(tileIds(m_page->profileStrip()), (QList<qint64>{1}));
            QCOMPARE(current().value(), std::nullopt);
        } else {
            QTRY_COMPARE(m_page->body(), UserInfoPage::Body::content);
            QCOMPARE(current().value(), std::optional<qint64>(2));
            QCOMPARE(m_page->shownProfileId(), std::optional<qint64>(2));
        }
    }

    // A profile deletion whose answer was lost: the server's list says
    // whether it went before anything is said.
    void aProfileDeletionWhoseAnswerWasLost_data()
    {
        QTest::addColumn<bool>("made");
        QTest::addColumn<bool>("listLost");
        QTest::addColumn<QString>("snack");
        QTest::newRow("deleted") << true << false << u"已删除档案"_s;
        QTest::newRow("not deleted") << false << false << u"删除失败"_s;
        QTest::newRow("not known") << true << true << u"网络中断，无法确认是否已删除，请稍后重试"_s;
    }
    void aProfileDeletionWhoseAnswerWasLost()
    {
        QFETCH(bool, made);
        QFETCH(bool, listLost);
        QFETCH(QString, snack);
        signIn();
        answerProfiles({profileJson(1, u"Amy"_s, true), profileJson(2, u"Ben"_s)});
        current().set(2);
        const std::optional<QVariantMap> user = session().state().userMap();
        prefs().saveForUser(2, user);
        openLoadedPage();
        const ProfileItem ben = m_page->profiles().at(1);
        // When the DELETE arrives, the handler sets the list the page will see, then drops the
        // connection. A list without Ben means the deletion went through. An unchanged list still
        // holds Ben, so "删除失败" is shown. A dropped list leaves the outcome unknown.
        server().on(u"DELETE"_s, ProfilesRepository::profilePath(2),
                    [this, made, listLost](const test::RecordedRequest&) {
                        if (listLost)
                            server().on(u"GET"_s, ProfilesRepository::kProfilesPath, Response::dropped());
                        else if (made)
                            answerProfiles({profileJson(1, u"Amy"_s, true)});
                        return Response::dropped();
                    });
        deleteThroughSwitcher(ben, true);
        QTRY_COMPARE(snackTexts(), QStringList{snack});
        const bool gone = made && !listLost;
        // The current profile and the saved choice are cleared only when the list proved Ben gone.
        QCOMPARE(current().value(), gone ? std::nullopt : std::optional<qint64>(2));
        QCOMPARE(prefs().getForUser(user), gone ? std::nullopt : std::optional<qint64>(2));
        if (gone)
            QTRY_COMPARE(tileIds(m_page->profileStrip()), (QList<qint64>{1}));
        QVERIFY(oneSubmission(requestsTo(u"DELETE"_s, ProfilesRepository::profilePath(2)), true));
    }

    void theAddTileWaitsForTheEditor()
    {
        signIn();
        answerProfiles({profileJson(1, u"Amy"_s)});
        openLoadedPage();
        AddProfileTile* add = m_page->profileStrip()->addTile();
        QVERIFY(add);
        // The add tile pushes the editor route, here the placeholder page, and stays busy while
        // that route is open.
        add->click();
        QTRY_COMPARE(m_host->navigator()->routeNames(), (QStringList{routes::userInfo, routes::profileEdit}));
        QVERIFY(m_page->isCreatingProfile());
        QVERIFY(m_page->profileStrip()->addTile()->isBusy());
        // A second tap while the editor is open opens nothing more.
        m_page->profileStrip()->addTile()->click();
        QVERIFY(test::drainEventLoop());
        QCOMPARE(m_host->navigator()->depth(), 2);
        // The editor makes the profile through the account's client, as the
        // real one does, and closes with it.
        server().on(u"POST"_s, ProfilesRepository::kProfilesPath, Response::json(profileJson(5, u"Cleo"_s), 201));
        // The list after creation, so the page's reload after the editor closes shows Cleo.
        answerProfiles({profileJson(1, u"Amy"_s), profileJson(5, u"Cleo"_s)});
        const int fetchesBefore = requestsTo(u"GET"_s, ProfilesRepository::kProfilesPath);
        ProfilesRepository& profiles = m_env->providers->read(profilesRepositoryProvider);
        // Creates the profile through the real repository and pops the editor with it as the
        // route's result. That result is what ends the page's creating state.
        const std::optional<ProfileItem> created = test::awaitTask(profiles.createProfile(u"Cleo"_s));
        QVERIFY(created);
        m_host->navigator()->pop(QVariant::fromValue(*created));
        QTRY_VERIFY(!m_page->isCreatingProfile());
        QTRY_COMPARE(tileIds(m_page->profileStrip()), (QList<qint64>{1, 5}));
        QVERIFY(requestsTo(u"GET"_s, ProfilesRepository::kProfilesPath) > fetchesBefore);
    }

    // A save whose answer was lost, through the real editor over the page:
    // the editor's look in the server's list, the page's reload after the
    // save and every other list of the account share one request, which
    // was sent after the save had ended.
    void aLostSaveAsksForTheListOnce_data()
    {
        QTest::addColumn<bool>("creating");
        QTest::newRow("create") << true;
        QTest::newRow("edit") << false;
    }
    void aLostSaveAsksForTheListOnce()
    {
        QFETCH(bool, creating);
        signIn();
        // The server's profile list starts with Amy, the default, and Ben. Saves through the real
        // editor change that list.
        test::ProfilesOnServer profiles(server(),
                                        {test::profileJson(1, u"Amy"_s, true), test::profileJson(2, u"Ben"_s)});
        m_realEditor = true;
        openLoadedPage();
        UserProfiles& watched = m_env->providers->read(userProfilesProvider);
        // The watch is held for the whole test while the shared list's value is read before and
        // after the save.
        UserProfiles::Watch watch = watched.watch();
        QTRY_VERIFY(watched.value().hasValue && !watched.value().loading);
        QVERIFY(server().waitForAnswers());
        QVERIFY(test::drainEventLoop());
        m_env->roundTrip();
        const QString lists = ProfilesRepository::kProfilesPath;
        // The baseline is taken once the opening's lists have been answered.
        const int before = requestsTo(u"GET"_s, lists);

        // From here on a write takes effect on the server but its answer is lost.
        profiles.setWrites(test::ProfilesOnServer::Writes::lostAfterActing);
        if (creating) {
            // Creating goes through the add tile, and editing goes through the switcher's edit
            // action on Ben.
            m_page->profileStrip()->addTile()->click();
        } else {
            const ProfileItem ben = m_page->profiles().at(1);
            spawnTask(m_page->switcherCallbacks().onEdit(ben));
        }
        ProfileEditPage* editor = nullptr;
        QTRY_VERIFY((editor = qobject_cast<ProfileEditPage*>(m_host->currentPage())));
        editor->nameField()->lineEdit()->setText(u"Cleo"_s);
        editor->saveButton()->click();
        QTRY_COMPARE(m_host->navigator()->depth(), 1);
        // A created profile appears as id 3 after 1 and 2. An edit keeps the same two tiles.
        QTRY_COMPARE(tileIds(m_page->profileStrip()), creating ? (QList<qint64>{1, 2, 3}) : (QList<qint64>{1, 2}));
        QTRY_VERIFY(!watched.value().loading);
        QVERIFY(server().waitForAnswers());
        QVERIFY(test::drainEventLoop());
        m_env->roundTrip();

        // Exactly one profile named Cleo, one write request and one list request, in both rows.
        QCOMPARE(profiles.countNamed(u"Cleo"_s), 1);
        QCOMPARE(requestsTo(creating ? u"POST"_s : u"PATCH"_s, creating ? lists : ProfilesRepository::profilePath(2)),
                 1);
        QCOMPARE(requestsTo(u"GET"_s, lists), before + 1);
        QCOMPARE(m_page->profiles().size(), creating ? 3 : 2);
        QCOMPARE(watched.value().profiles.size(), creating ? 3 : 2);
    }

    // ---- late answers ---------------------------------------------------------------

    void aLateListAfterSignOutIsDropped()
    {
        signIn();
        // The first account's list is delayed 400 ms, so it is still in flight across the logout
        // and the next sign-in.
        answerProfiles({profileJson(1, u"Old"_s)}, 400);
        server().on(u"POST"_s, SessionRepository::kLogoutPath, Response::json(Json::object()));
        // Shown without a navigator, so the page stays to be looked at.
        auto page = std::make_unique<UserInfoPage>(accountScreenDependenciesFrom(*m_env->providers, mergeLinks()));
        page->resize(700, 800);
        page->show();
        QCOMPARE(page->body(), UserInfoPage::Body::loading);
        test::awaitTask(session().logout());
        QCOMPARE(page->body(), UserInfoPage::Body::signedOut);
        // Another account signs in before the old answer arrives.
        answerProfiles({profileJson(8, u"New"_s)});
        // The second account, with its own token, gets a list holding only profile 8. The old
        // answer must not replace it.
        signInWith(Json{{"id", 8}, {"username", "bob"}}, std::nullopt, "tok-2");
        QTRY_COMPARE(page->body(), UserInfoPage::Body::content);
        // The old answer has come and gone.
        QVERIFY(server().waitForAnswers());
        QVERIFY(test::drainEventLoop());
        QCOMPARE(page->profiles().size(), 1);
        QCOMPARE(page->profiles().first().displayName, u"New"_s);
        QCOMPARE(tileIds(page->profileStrip()), (QList<qint64>{8}));
    }

    // ---- the look ------------------------------------------------------------------

    // ---- signed-out videos ---------------------------------------------------------

    // Signed in with videos of the signed-out space on this device, the page
    // offers to merge them once; declining keeps every one of them.
    void signedOutVideosAreOfferedOnce()
    {
        // Seeds the signed-out space on this device with the videos that the checks below count as
        // three.
        test::seedMergeFixture(m_env->repository(), m_env->providers->read(databaseServiceProvider),
                               m_env->home.root() + u"/media"_s);
        signIn(true);
        answerProfiles({profileJson(1, u"Amy"_s, true)});
        current().set(1);
        openLoadedPage();
        AnonymousMergeDialog* dialog = nullptr;
        // Up to 5 seconds for the offer to appear and finish loading. It starts with all three
        // videos chosen, aimed at the current profile 1.
        QTRY_VERIFY_WITH_TIMEOUT((dialog = test::findShown<AnonymousMergeDialog>()) && !dialog->isLoading(), 5000);
        QCOMPARE(dialog->selectedIds().size(), 3);
        QCOMPARE(dialog->targetProfileId(), std::optional<qint64>(1));
        dialog->reject();
        QTRY_VERIFY(!test::findShown<AnonymousMergeDialog>());

        // Shown again, the page does not ask a second time.
        m_host->navigator()->hide();
        m_host->navigator()->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_host->navigator()));
        QVERIFY(test::drainEventLoop());
        QVERIFY(!test::findShown<AnonymousMergeDialog>());
        const int left = int(test::awaitTask(m_env->repository().getAllVideos(DataSpace::anon)).size());
        QCOMPARE(left, 3);
    }

    // The application's own route table hands the page the merge offer the
    // study feature makes.
    void theApplicationsRouteOffersTheMerge()
    {
        test::seedMergeFixture(m_env->repository(), m_env->providers->read(databaseServiceProvider),
                               m_env->home.root() + u"/media"_s);
        signIn(true);
        answerProfiles({profileJson(1, u"Amy"_s, true)});
        current().set(1);
        // The application's router needs the providers. cleanup sets them back to null.
        AppRouter::setProviders(m_env->providers.get());
        m_host = std::make_unique<test::PageOnNavigator>(QSize(800, 900));
        // The route builder is taken from the application's own route table instead of being built
        // here.
        m_host->route(routes::userInfo,
                      [](const RouteSettings& settings) { return AppRouter::generateRoute(settings)->builder(); });
        m_host->show(routes::userInfo);
        QVERIFY(qobject_cast<UserInfoPage*>(m_host->currentPage()));
        AnonymousMergeDialog* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = test::findShown<AnonymousMergeDialog>()) && !dialog->isLoading(), 5000);
        QCOMPARE(dialog->selectedIds().size(), 3);
        dialog->reject();
        QTRY_VERIFY(!test::findShown<AnonymousMergeDialog>());
    }

    void visualAudit_data() { test::addThemeRows(); }
    void visualAudit()
    {
        QFETCH(bool, dark);
        test::applyAppTheme(dark);
        // Signed in without a password, so the form opened below is part of what the audit sees.
        // The strip holds a long name and a frozen profile.
        signIn(false);
        answerProfiles({profileJson(1, u"Amy"_s, true), profileJson(2, u"一个很长很长的档案名称"_s),
                        profileJson(3, u"Ben"_s, false, 2)});
        current().set(1);
        openLoadedPage({800, 1400});
        // Opens the password form and waits for its animation before grabbing.
        child(u"setPasswordButton"_s)->click();
        QVERIFY(test::waitForAnimations());
        // Taller than the screen on purpose, so every card is in view.
        test::VisualAuditReport report = test::auditWindow(m_host->navigator(), {.checkPlacement = false});
        report.saveIfFailed(u"user_info_page_"_s);
        QVERIFY2(report.passed(), qPrintable(report.describe()));

        BindEmailDialog* bind = openBindDialog();
        QVERIFY(test::waitForAnimations());
        // The dialogs are audited over every shown window, so the dialog is checked together with
        // the page beneath it.
        report = test::auditShownWindows({.checkPlacement = false});
        QVERIFY2(report.passed(), qPrintable(report.describe()));
        bind->cancelButton()->click();
        QTRY_VERIFY(!m_page->bindEmailDialog());

        DeleteAccountDialog* deletion = openDeleteDialog();
        QVERIFY(test::waitForAnimations());
        report = test::auditShownWindows({.checkPlacement = false});
        QVERIFY2(report.passed(), qPrintable(report.describe()));
        deletion->cancelButton()->click();
        QTRY_VERIFY(!m_page->deleteAccountDialog());
    }
};

QTEST_MAIN(TstUserInfoPage)
#include "tst_user_info_page.moc"
