// The bootstrapper's early initialisation against the fake server: the
// session and profile restore, the session-driven profile choice, the saved
// choice per user, and the blocking update dialog.

#include "app/app_bootstrapper.h"
#include "app/root_dependencies.h"
#include "core/di/core_providers.h"
#include "platform/platform_providers.h"
#include "features/auth/auth_providers.h"
#include "core/async/task.h"
#include "core/errors/app_error.h"
#include "core/config/build_settings.h"
#include "core/network/api_client.h"
#include "core/network/device_info_service.h"
#include "core/network/network_info.h"
#include "core/preferences/profile_preferences_service.h"
#include "core/storage/secure_store.h"
#include "features/auth/data/session_cache_service.h"
#include "features/auth/application/session_notifier.h"
#include "features/auth/data/session_repository.h"
#include "platform/url_launcher.h"
#include "shared/widgets/scrim.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "support/event_loop.h"
#include "support/await_task.h"
#include "support/fake_server.h"
#include "support/recording_url_launcher.h"
#include "support/service_sandbox.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::awaitTask;
using test::FakeServer;
using test::Response;

namespace {

// Reports whatever connected holds. It is true by default, and offlineRestoreKeepsTheCachedAccount
// sets it to false.
class FakeNetworkInfo final : public NetworkInfo {
public:
    QCoro::Task<bool> isConnected() override { co_return bool(connected); }
    bool connected = true;
};

// JSON for account 42 "amy" with token "tok-server". extra is spliced in before the closing brace,
// so it must start with a comma, as in me(",\"default_profile_id\":9").
QByteArray me(const char* extra = "")
{
    return QByteArray("{\"token\":\"tok-server\",\"user\":{\"id\":42,\"username\":\"amy\"},\"has_password\":true")
        + extra + "}";
}

struct ListedProfile {
    int id;
    bool isDefault;
};

// Joins the items with commas between them only. For example, {{5, false}} gives
// {"profiles":[{"id":5,"display_name":"P","is_default":false}]}, and an empty list gives
// {"profiles":[]}.
QByteArray profiles(const QList<ListedProfile>& items)
{
    QByteArray out = "{\"profiles\":[";
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i)
            out += ',';
        out += "{\"id\":" + QByteArray::number(items[i].id)
            + ",\"display_name\":\"P\",\"is_default\":" + (items[i].isDefault ? "true" : "false") + "}";
    }
    return out + "]}";
}

// The same user as in me(); per-user profile choices are saved and read under this map.
const QVariantMap kAmy{{u"id"_s, 42}, {u"username"_s, u"amy"_s}};

// A service getter that only throws, as for a service that cannot be made.
template <typename R>
std::function<R()> unavailable(const QString& what)
{
    // The returned getter throws an AppError "<what> unavailable" on every call, never returning
    // an R.
    return [what]() -> R { throw AppError(what + u" unavailable"_s); };
}

} // namespace

// init starts a fresh sandbox, fake server and providers, with the API client aimed at the server
// and a fake network and launcher. Each test then calls start to show the bootstrapper and wait
// for its early initialisation.
class TstBootstrapper : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ServiceSandbox> m_sandbox;
    std::unique_ptr<FakeServer> m_server;
    std::unique_ptr<Providers> m_providers;
    std::shared_ptr<FakeNetworkInfo> m_network;
    std::shared_ptr<test::RecordingUrlLauncher> m_launcher;
    std::unique_ptr<AppBootstrapper> m_bootstrapper;
    // Counts calls of the exit handler that start installs in place of the real one.
    int m_exits = 0;
    // "Exit" keeps the bootstrapper's own handler, the application's quit.
    bool m_realExit = false;

    // These helpers read from the providers on every call, so they see the objects in use after
    // any override made in the test.
    ApiClient& api() { return m_providers->read(apiClientProvider); }
    SessionNotifier& session() { return m_providers->read(sessionNotifierProvider); }
    std::optional<qint64> current() { return m_providers->read(currentProfileIdProvider).value(); }
    ProfilePreferencesService& prefs() { return m_providers->read(profilePrefsServiceProvider); }

    // Serves body with the given status as JSON for every matching request.
    void answer(const QString& method, const QString& path, const QByteArray& body, int status = 200)
    {
        m_server->on(method, path, Response::text(body, status, "application/json"));
    }

    // Counts every recorded request under /api/accounts/. A count of zero proves that neither the
    // session nor the profile list was asked for.
    int accountRequests() const
    {
        int n = 0;
        for (const auto& r : m_server->requests()) {
            if (r.path.startsWith(u"/api/accounts/"_s))
                ++n;
        }
        return n;
    }

    // Shows the bootstrapper and waits for its early initialisation.
    void start() { start(bootstrapperDependencies(*m_providers)); }

    void start(AppBootstrapperDependencies dependencies)
    {
        // The label is handed to the bootstrapper as its child; the check at the end requires that
        // child() returns this same label.
        auto* child = new QLabel(u"child"_s);
        // The exit handler is replaced by a counter unless the test wants the bootstrapper's own
        // quit.
        if (!m_realExit)
            dependencies.exit = [this] { ++m_exits; };
        m_bootstrapper = std::make_unique<AppBootstrapper>(child, dependencies);
        // The spy is attached before show(), so a signal emitted while the window comes up is
        // still counted.
        QSignalSpy finished(m_bootstrapper.get(), &AppBootstrapper::earlyInitFinished);
        m_bootstrapper->resize(400, 300);
        m_bootstrapper->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_bootstrapper.get()));
        // Counted, not awaited with wait(): the early init may already have
        // ended while the window came up.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        QCOMPARE(m_bootstrapper->child(), child);
    }

    CompactAlertDialog* dialog() const
    {
        // Null when no update dialog was made.
        return qobject_cast<CompactAlertDialog*>(m_bootstrapper->forceUpdateDialog());
    }

private slots:
    void init()
    {
        m_sandbox = std::make_unique<test::ServiceSandbox>();
        m_server = std::make_unique<FakeServer>();
        QVERIFY(m_server->start());
        m_providers = std::make_unique<Providers>();
        const QString base = m_server->baseUrl();
        // The API client is built against the fake server's address, with the regular device info
        // and secure store.
        m_providers->overrideWith(apiClientProvider, [base](Providers& p) {
            return std::make_shared<ApiClient>(p.read(deviceInfoServiceProvider), p.read(secureStoreProvider), base);
        });
        m_network = std::make_shared<FakeNetworkInfo>();
        m_providers->overrideWithValue<NetworkInfo>(networkInfoProvider, m_network);
        m_launcher = std::make_shared<test::RecordingUrlLauncher>();
        m_providers->overrideWithValue<UrlLauncher>(urlLauncherProvider, m_launcher);
        // Reset here because the same test object runs every test.
        m_exits = 0;
        m_realExit = false;
    }

    void cleanup()
    {
        // The bootstrapper goes first, and the event loop is drained while the providers still
        // exist, so queued work from it finishes. Then the providers and the services under them
        // are released, the server and the sandbox last.
        m_bootstrapper.reset();
        QVERIFY(test::drainEventLoop());
        m_providers.reset();
        m_launcher.reset();
        m_network.reset();
        m_server.reset();
        m_sandbox.reset();
    }

    // ---- without a token -------------------------------------------------------------

    void noTokenMakesNoSessionCall()
    {
        // With no saved token, only the configuration is asked for.
        answer(u"GET"_s, u"/api/init/"_s, "{\"enable_force_update\":false}");
        start();
        QCOMPARE(m_server->requests(u"GET"_s, u"/api/init/"_s).size(), 1);
        QCOMPARE(accountRequests(), 0);
        // The session stays in its default state.
        QVERIFY(session().state() == SessionState{});
        QCOMPARE(current(), std::nullopt);
        QVERIFY(!m_bootstrapper->forceUpdateDialog());
    }

    void earlyInitRunsOnce()
    {
        start();
        // A repaint and a resize must not start the early initialisation again.
        m_bootstrapper->update();
        m_bootstrapper->resize(500, 400);
        QTRY_COMPARE(m_server->requests(u"GET"_s, u"/api/init/"_s).size(), 1);
        QVERIFY(m_server->waitForAnswers()); // a second start would have asked by now
        QVERIFY(test::drainEventLoop());
        QCOMPARE(m_server->requests(u"GET"_s, u"/api/init/"_s).size(), 1);
        // The scheduled flag stays set after the single run.
        QVERIFY(m_bootstrapper->earlyInitScheduled());
    }

    // ---- the update dialog ----------------------------------------------------------------

    void updateDialogBlocks()
    {
        // enable_force_update true makes the bootstrapper show the blocking update dialog.
        answer(u"GET"_s, u"/api/init/"_s, "{\"enable_force_update\":true}");
        start();
        QCOMPARE(accountRequests(), 0); // no token: no session call, still the dialog
        CompactAlertDialog* d = dialog();
        QVERIFY(d);
        QVERIFY(d->isVisible());
        QCOMPARE(d->title(), u"Update Required"_s);
        // The message names the website's host, not the full address.
        const QString host = QUrl(BuildSettings::productWebsite()).host();
        QVERIFY(!host.isEmpty());
        QStringList texts;
        for (QLabel* label : d->findChildren<QLabel*>())
            texts << label->text();
        QVERIFY(texts.contains(u"A new version is required. Please visit "_s + host
                               + u" to download the latest version."_s));
        QStringList buttons;
        for (QPushButton* b : d->actionsArea()->findChildren<QPushButton*>())
            buttons << b->text();
        QCOMPARE(buttons, (QStringList{u"Go to Website"_s, u"Exit"_s}));

        // Neither Escape, closing nor a click beside it takes it away.
        QTest::keyClick(d, Qt::Key_Escape);
        // Each of these ways of dismissing the dialog is tried in turn; the drain lets any of them
        // take effect before visibility is checked.
        d->close();
        d->reject();
        if (Scrim* scrim = d->scrim())
            QTest::mouseClick(scrim, Qt::LeftButton, {}, QPoint(2, 2));
        QVERIFY(test::drainEventLoop());
        QVERIFY(d->isVisible());

        // "Go to Website" opens the web site and leaves the dialog open.
        d->findChild<QPushButton*>(u"goToWebsiteButton"_s)->click();
        // Exactly one URL was opened, the product website.
        QCOMPARE(m_launcher->urls, QList<QUrl>{QUrl(BuildSettings::productWebsite())});
        QVERIFY(d->isVisible());
        QCOMPARE(m_exits, 0);

        d->findChild<QPushButton*>(u"exitButton"_s)->click();
        QCOMPARE(m_exits, 1);
    }

    // "Exit" with the bootstrapper's own handler, however it is pressed: the
    // application's quit goes through and its event loop ends with 0.
    void exitQuitsTheApplication_data()
    {
        // 0 means the exit button is clicked; any other value is the key pressed after Tab has
        // moved focus onto it.
        QTest::addColumn<int>("key"); // after Tab; 0: a click
        QTest::newRow("click") << 0;
        QTest::newRow("Tab, Return") << int(Qt::Key_Return);
        QTest::newRow("Tab, Space") << int(Qt::Key_Space);
    }

    void exitQuitsTheApplication()
    {
        QFETCH(int, key);
        answer(u"GET"_s, u"/api/init/"_s, "{\"enable_force_update\":true}");
        // Keeps the bootstrapper's own exit, so pressing it really quits the application.
        m_realExit = true;
        start();
        CompactAlertDialog* d = dialog();
        QVERIFY(d && d->isVisible());
        auto* exit = d->findChild<QPushButton*>(u"exitButton"_s);
        if (key) {
            // Keys go where the keyboard sends them: to the focused action.
            QTest::keyClick(d->focusWidget(), Qt::Key_Tab);
            QCOMPARE(d->focusWidget(), exit);
        }
        // Pressed once the event loop runs: a quit outside it does nothing.
        QTimer::singleShot(0, d, [d, exit, key] {
            if (key)
                QTest::keyClick(d->focusWidget(), Qt::Key(key));
            else
                QTest::mouseClick(exit, Qt::LeftButton);
        });
        // A quit that does not take effect leaves the loop to this deadline.
        QTimer deadline;
        deadline.setSingleShot(true);
        // Exit code 1 on the deadline makes a quit that never happened fail the code check.
        connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        deadline.start(60000);
        // Runs the application's event loop until the exit action quits it, or the deadline does.
        const int code = QApplication::exec();
        // The last window's close asked to quit once more; left queued, it
        // would end every later event loop of the run at once.
        QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
        QCOMPARE(code, 0);
        QVERIFY(!d->isVisible());
        QVERIFY(m_launcher->urls.isEmpty());
    }

    void updateMessageNamesTheDomain_data()
    {
        QTest::addColumn<QString>("website");
        QTest::addColumn<QString>("domain");
        // A bare name has no scheme, so the expected domain is the whole text.
        QTest::newRow("address") << u"https://www.parlowen.example/download"_s << u"www.parlowen.example"_s;
        QTest::newRow("bare name") << u"parlowen.example"_s << u"parlowen.example"_s;
    }

    void updateMessageNamesTheDomain()
    {
        QFETCH(QString, website);
        QFETCH(QString, domain);
        QCOMPARE(AppBootstrapper::updateMessage(website),
                 u"A new version is required. Please visit "_s + domain + u" to download the latest version."_s);
    }

    // ---- session and profile restore ----------------------------------------------------------

    // The cached account shows at once, signed in with the stored token; the
    // server's answer then renews the session, or, when it brings no token,
    // goes on with the stored one.
    void cachedSessionIsSignedInAgainAfterRefresh_data()
    {
        QTest::addColumn<QByteArray>("account");
        QTest::addColumn<QString>("token");
        QTest::newRow("with a token") << me() << u"tok-server"_s;
        // In these two rows the answer carries no usable token, so the stored token must remain in
        // use.
        QTest::newRow("token absent") << QByteArray(R"({"user":{"id":42,"username":"amy"},"has_password":true})")
                                      << u"tok-stored"_s;
        QTest::newRow("token null") << QByteArray(R"({"token":null,"user":{"id":42,"username":"amy"}})")
                                    << u"tok-stored"_s;
    }

    void cachedSessionIsSignedInAgainAfterRefresh()
    {
        QFETCH(QByteArray, account);
        QFETCH(QString, token);
        // A stored token and a cached user let the session appear signed in before the server
        // answers.
        api().saveToken(u"tok-stored"_s);
        m_providers->read(sessionCacheServiceProvider)
            .saveSessionData(Json::parse("{\"id\":42,\"username\":\"amy\"}"), true, std::nullopt);
        answer(u"GET"_s, SessionRepository::kMePath, account);
        answer(u"GET"_s, u"/api/accounts/profiles/"_s, profiles({{.id = 5, .isDefault = false}}));
        QList<SessionState> states;
        // Records every state the session enters, to check the whole sequence afterwards.
        connect(&session(), &SessionNotifier::stateChanged,
                [&states](const SessionState&, const SessionState& next) { states.append(next); });
        start();
        // At least two states: one from the cache, then one from the server's answer.
        QVERIFY(states.size() >= 2);
        // First the cache with the stored token, then the server.
        QVERIFY(states.first().user.has_value());
        QCOMPARE(states.first().token, std::optional<QString>(u"tok-stored"_s));
        QVERIFY(session().state().isSignedIn());
        QCOMPARE(session().state().token, std::optional<QString>(token));
        // The refresh request carries the stored token in the form "Token <token>".
        QCOMPARE(m_server->requests(u"GET"_s, SessionRepository::kMePath).first().header("Authorization"),
                 QByteArray("Token tok-stored"));
        // Every recorded state is signed in, so the session never appears signed out between the
        // cache and the refresh.
        for (const SessionState& state : std::as_const(states))
            QVERIFY(state.isSignedIn());
    }

    void profileRestore_data()
    {
        QTest::addColumn<QByteArray>("profileList");
        // saved: a choice stored for amy before start; 0 means nothing is saved.
        QTest::addColumn<qint64>("saved"); // 0: nothing saved
        QTest::addColumn<qint64>("expected");
        QTest::newRow("one profile") << profiles({{.id = 5, .isDefault = false}}) << qint64(0) << qint64(5);
        QTest::newRow("three, none default, first")
            << profiles({{.id = 7, .isDefault = false}, {.id = 3, .isDefault = false}, {.id = 9, .isDefault = false}})
            << qint64(0) << qint64(7);
        // Two profiles are marked default; the first in list order, id 3, is chosen.
        QTest::newRow("three, second default")
            << profiles({{.id = 7, .isDefault = false}, {.id = 3, .isDefault = true}, {.id = 9, .isDefault = true}})
            << qint64(0) << qint64(3);
        // The saved 9 is kept even though the list does not contain it.
        QTest::newRow("saved wins") << profiles({{.id = 7, .isDefault = false}, {.id = 3, .isDefault = true}})
                                    << qint64(9) << qint64(9);
        // An empty list leaves no profile chosen and nothing saved.
        QTest::newRow("no profiles") << profiles({}) << qint64(0) << qint64(0);
    }

    void profileRestore()
    {
        QFETCH(QByteArray, profileList);
        QFETCH(qint64, saved);
        QFETCH(qint64, expected);
        api().saveToken(u"tok-stored"_s);
        if (saved)
            prefs().saveForUser(saved, kAmy);
        answer(u"GET"_s, SessionRepository::kMePath, me()); // no default profile id
        answer(u"GET"_s, u"/api/accounts/profiles/"_s, profileList);
        start();
        // The chosen profile is also saved for amy, so both checks expect the same value.
        QCOMPARE(current(), expected ? std::optional<qint64>(expected) : std::nullopt);
        QCOMPARE(prefs().getForUser(kAmy), expected ? std::optional<qint64>(expected) : std::nullopt);
        // A saved choice needs no profile list.
        QCOMPARE(m_server->requests(u"GET"_s, u"/api/accounts/profiles/"_s).isEmpty(), saved != 0);
    }

    void sessionDefaultProfile_data()
    {
        QTest::addColumn<qint64>("saved");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("nothing saved: the default, saved") << qint64(0) << qint64(9);
        QTest::newRow("a saved choice wins over the default") << qint64(5) << qint64(5);
    }

    void sessionDefaultProfile()
    {
        QFETCH(qint64, saved);
        QFETCH(qint64, expected);
        api().saveToken(u"tok-stored"_s);
        if (saved)
            prefs().saveForUser(saved, kAmy);
        // The account names 9 as its default while the list marks 1 as default, so 9 shows that
        // the session's default takes precedence over the list.
        answer(u"GET"_s, SessionRepository::kMePath, me(",\"default_profile_id\":9"));
        answer(u"GET"_s, u"/api/accounts/profiles/"_s, profiles({{.id = 1, .isDefault = true}}));
        start();
        QCOMPARE(current(), std::optional<qint64>(expected));
        QCOMPARE(prefs().getForUser(kAmy), std::optional<qint64>(expected));
    }

    // A server that takes a request and never answers holds start-up only
    // for the transfer limit: the session is still restored (from the
    // server when it answers "me/", else from the cache) and no visible
    // refresh stays loading.
    void silentServerDoesNotStallStartUp_data()
    {
        QTest::addColumn<bool>("meAnswers");
        QTest::newRow("configuration silent") << true;
        QTest::newRow("configuration and account silent") << false;
    }
    void silentServerDoesNotStallStartUp()
    {
        QFETCH(bool, meAnswers);
        const QString base = m_server->baseUrl();
        m_providers->overrideWith(apiClientProvider, [base](Providers& p) {
            auto api = std::make_shared<ApiClient>(p.read(deviceInfoServiceProvider), p.read(secureStoreProvider),
                                                   base);
            // A 400 ms transfer limit makes the silent requests fail quickly, well before start's
            // 30 s wait runs out.
            api->setTransferTimeout(std::chrono::milliseconds(400));
            return api;
        });
        api().saveToken(u"tok-stored"_s);
        m_providers->read(sessionCacheServiceProvider)
            .saveSessionData(Json::parse("{\"id\":42,\"username\":\"amy\"}"), true, std::nullopt);
        // The configuration answer is delayed 30 s, far past the transfer limit, so that request
        // always fails.
        m_server->on(u"GET"_s, u"/api/init/"_s, Response::text("{}", 200, "application/json").withDelay(30000));
        if (meAnswers)
            answer(u"GET"_s, SessionRepository::kMePath, me());
        else
            m_server->on(u"GET"_s, SessionRepository::kMePath,
                         Response::text(me(), 200, "application/json").withDelay(30000));
        answer(u"GET"_s, u"/api/accounts/profiles/"_s, profiles({{.id = 5, .isDefault = false}}));
        start();
        QVERIFY(!session().state().loading);
        QVERIFY(session().state().user.has_value());
        QVERIFY(session().state().isSignedIn());
        // With "me/" answering, the server's token replaces the stored one; otherwise the stored
        // one stays.
        QCOMPARE(session().state().token, std::optional<QString>(meAnswers ? u"tok-server"_s : u"tok-stored"_s));
        // An error is reported only when the account request timed out.
        QCOMPARE(session().state().error.has_value(), !meAnswers);
        QCOMPARE(m_server->requests(u"GET"_s, u"/api/init/"_s).size(), 1);
    }

    void offlineRestoreKeepsTheCachedAccount()
    {
        api().saveToken(u"tok-stored"_s);
        m_providers->read(sessionCacheServiceProvider)
            .saveSessionData(Json::parse("{\"id\":42,\"username\":\"amy\"}"), true, 9);
        prefs().saveForUser(4, kAmy);
        m_network->connected = false;
        start();
        // Offline, no account request is made at all.
        QCOMPARE(accountRequests(), 0);
        QVERIFY(session().state().user.has_value());
        QCOMPARE(session().state().token, std::optional<QString>(u"tok-stored"_s));
        QCOMPARE(session().state().error, std::nullopt);
        QCOMPARE(current(), std::optional<qint64>(4));
    }

    void serverErrorsLeaveTheProfileAlone()
    {
        api().saveToken(u"tok-stored"_s);
        // A 500 answer carries detail "down", which the session reports as its error text.
        answer(u"GET"_s, SessionRepository::kMePath, "{\"detail\":\"down\"}", 500);
        // The profile list connection is dropped; no profile may be chosen from it.
        m_server->on(u"GET"_s, u"/api/accounts/profiles/"_s, Response::dropped());
        start();
        QCOMPARE(session().state().error, std::optional<QString>(u"down"_s));
        QCOMPARE(current(), std::nullopt);
    }

    // The profile list answers after the session changed: it was asked for
    // an account that is gone, or a profile was chosen meanwhile; it then
    // neither chooses nor saves anything.
    void profileListAnsweringLateChoosesNothing_data()
    {
        QTest::addColumn<QString>("meanwhile");
        // Expected values use 0 to mean none.
        QTest::addColumn<qint64>("expected");    // the current profile afterwards; 0: none
        QTest::addColumn<qint64>("savedForAmy"); // 0: none
        QTest::newRow("signed out") << u"sign out"_s << qint64(0) << qint64(0);
        // bob's sign-in makes his default 30 current, while nothing is saved for amy.
        QTest::newRow("another account signed in") << u"other account"_s << qint64(30) << qint64(0);
        // Only the value 12 set meanwhile is current and saved; the late list's 5 is not used.
        QTest::newRow("a profile chosen") << u"choose"_s << qint64(12) << qint64(12);
    }

    void profileListAnsweringLateChoosesNothing()
    {
        QFETCH(QString, meanwhile);
        QFETCH(qint64, expected);
        QFETCH(qint64, savedForAmy);
        api().saveToken(u"tok-stored"_s);
        answer(u"GET"_s, SessionRepository::kMePath, me()); // no default profile id
        // A 300 ms delay gives the action in actMeanwhile time to change the session before the
        // list arrives.
        m_server->on(u"GET"_s, u"/api/accounts/profiles/"_s,
                     Response::text(profiles({{.id = 5, .isDefault = true}}), 200, "application/json").withDelay(300));
        answer(u"POST"_s, SessionRepository::kLogoutPath, "{}");
        answer(u"POST"_s, SessionRepository::kLoginUsernamePath,
               "{\"token\":\"tok-b\",\"user\":{\"id\":77,\"username\":\"bob\"},\"default_profile_id\":30}");
        // Runs when the fake server receives the profile request, so the change happens while the
        // answer is still held back.
        const auto actMeanwhile = [this, meanwhile](const test::RecordedRequest& request) {
            if (request.path != u"/api/accounts/profiles/"_s)
                return;
            if (meanwhile == u"sign out"_s)
                spawn(u"test"_s, session().logout());
            else if (meanwhile == u"other account"_s)
                spawn(u"test"_s, session().login(u"bob"_s, u"pw"_s));
            else
                m_providers->read(currentProfileIdProvider).set(12);
        };
        connect(m_server.get(), &FakeServer::requestReceived, this, actMeanwhile);
        start();
        QTRY_COMPARE(session().state().loading, false);
        QCOMPARE(session().state().isSignedIn(), meanwhile != u"sign out"_s);
        // The list is asked for once; the change meanwhile triggers no second request.
        QCOMPARE(m_server->requests(u"GET"_s, u"/api/accounts/profiles/"_s).size(), 1);
        QCOMPARE(current(), expected ? std::optional<qint64>(expected) : std::nullopt);
        QCOMPARE(prefs().getForUser(kAmy), savedForAmy ? std::optional<qint64>(savedForAmy) : std::nullopt);
    }

    // ---- one service failing ---------------------------------------------------------------------

    // Each part of the early initialisation has its own guard: a service
    // that cannot be reached skips only what needs it, the rest still runs
    // (the account before the profile list; the configuration beside them)
    // and the dialog still follows.
    void failingServiceBlocksNothingElse_data()
    {
        // Names the dependency to make fail; an empty string means none fails.
        QTest::addColumn<QString>("failing");
        QTest::addColumn<int>("initRequests");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<qint64>("profile"); // 0: none
        QTest::addColumn<bool>("blocked");   // the update dialog shown
        QTest::newRow("none") << QString() << 1 << true << qint64(5) << true;
        // Without the configuration service, init is never asked for and no dialog appears, but
        // sign-in and the profile still succeed.
        QTest::newRow("configuration") << u"configuration"_s << 0 << true << qint64(5) << false;
        // Without a client: no server call, the cached configuration decides.
        QTest::newRow("api client") << u"api client"_s << 0 << false << qint64(0) << true;
        QTest::newRow("session") << u"session"_s << 1 << false << qint64(0) << true;
        QTest::newRow("current profile") << u"current profile"_s << 1 << true << qint64(0) << true;
        QTest::newRow("profile preferences") << u"profile preferences"_s << 1 << true << qint64(0) << true;
        QTest::newRow("profile list") << u"profile list"_s << 1 << true << qint64(0) << true;
    }

    void failingServiceBlocksNothingElse()
    {
        QFETCH(QString, failing);
        QFETCH(int, initRequests);
        QFETCH(bool, signedIn);
        QFETCH(qint64, profile);
        QFETCH(bool, blocked);
        api().saveToken(u"tok-stored"_s);
        // Stores a cached configuration that asks for the update, for the case in which the server
        // cannot be reached.
        m_providers->read(secureStoreProvider)
            .write(SecureStoreKeys::initDataRawJson, u"{\"enable_force_update\":true}"_s);
        answer(u"GET"_s, u"/api/init/"_s, "{\"enable_force_update\":true}");
        answer(u"GET"_s, SessionRepository::kMePath, me()); // no default profile id
        answer(u"GET"_s, u"/api/accounts/profiles/"_s, profiles({{.id = 5, .isDefault = false}}));

        // Starts from the real dependencies and replaces only the one named by failing.
        AppBootstrapperDependencies deps = bootstrapperDependencies(*m_providers);
        if (failing == u"configuration"_s)
            deps.appConfig = unavailable<AppConfigService&>(failing);
        else if (failing == u"api client"_s)
            deps.apiClient = unavailable<ApiClient&>(failing);
        else if (failing == u"session"_s)
            deps.session = unavailable<SessionNotifier&>(failing);
        else if (failing == u"current profile"_s)
            deps.currentProfile = unavailable<CurrentProfileId&>(failing);
        else if (failing == u"profile preferences"_s)
            deps.profilePreferences = unavailable<ProfilePreferencesService&>(failing);
        else if (failing == u"profile list"_s)
            deps.fetchProfiles = unavailable<QCoro::Task<QList<ProfileItem>>>(failing);
        start(deps);

        QCOMPARE(m_server->requests(u"GET"_s, u"/api/init/"_s).size(), initRequests);
        QCOMPARE(session().state().isSignedIn(), signedIn);
        QCOMPARE(current(), profile ? std::optional<qint64>(profile) : std::nullopt);
        QCOMPARE(dialog() != nullptr, blocked);
        // What was asked, was asked in this order; the configuration goes
        // beside the account and holds up nothing.
        QStringList order;
        // Every request except the configuration's, in the order received.
        for (const auto& request : m_server->requests()) {
            if (request.path != u"/api/init/"_s)
                order.append(request.path);
        }
        QStringList expectedOrder{SessionRepository::kMePath, u"/api/accounts/profiles/"_s};
        // Paths never asked for are dropped from the expected list, so rows that skip a call still
        // check the order of the rest. For "session", both are dropped and order must be empty.
        expectedOrder.removeIf([&order](const QString& path) { return !order.contains(path); });
        QCOMPARE(order, expectedOrder);
    }

    // ---- for the rest of the run ----------------------------------------------------------------

    void laterChoicesAreSavedForTheUser()
    {
        answer(u"POST"_s, SessionRepository::kLoginUsernamePath, me(",\"default_profile_id\":9"));
        start();
        // No token at start, so no profile is chosen.
        QCOMPARE(current(), std::nullopt);

        // Signing in later picks the account's default and remembers it.
        awaitTask(session().login(u"amy"_s, u"pw"_s));
        // The login answer's default profile, 9, becomes current and is saved for amy.
        QCOMPARE(current(), std::optional<qint64>(9));
        QCOMPARE(prefs().getForUser(kAmy), std::optional<qint64>(9));

        // A change made by a screen is saved for the user.
        m_providers->read(currentProfileIdProvider).set(12);
        // A profile set directly on the current-profile provider, as a screen would, is saved for
        // amy at once.
        QCOMPARE(prefs().getForUser(kAmy), std::optional<qint64>(12));

        // Another account does not inherit it and gets its own default.
        answer(u"POST"_s, SessionRepository::kLoginUsernamePath,
               "{\"token\":\"tok-b\",\"user\":{\"id\":77,\"username\":\"bob\"},\"default_profile_id\":30}");
        // bob gets his own default, 30, while amy's saved 12 stays untouched.
        awaitTask(session().login(u"bob"_s, u"pw"_s));
        QCOMPARE(current(), std::optional<qint64>(30));
        QCOMPARE(prefs().getForUser(kAmy), std::optional<qint64>(12));

        // Back to the first account: its saved choice, not its default.
        answer(u"POST"_s, SessionRepository::kLogoutPath, "{}");
        // Signing out clears the current profile.
        awaitTask(session().logout());
        QCOMPARE(current(), std::nullopt);
        answer(u"POST"_s, SessionRepository::kLoginUsernamePath, me(",\"default_profile_id\":9"));
        awaitTask(session().login(u"amy"_s, u"pw"_s));
        // amy's saved 12 wins over the default 9 given in her login answer.
        QCOMPARE(current(), std::optional<qint64>(12));
    }
};

QTEST_MAIN(TstBootstrapper)
#include "tst_bootstrapper.moc"
