// Profile switching from the home screen over the real services of a fresh
// home: the drawer header and the app-bar avatar show the current profile,
// the switch button beside "用户信息" opens the real switcher, and its
// actions (select, edit, create, delete) run against a FakeServer on
// loopback, with the library following the data space of the current profile
// in a real SQLite database.
#include "core/async/task.h"
#include "core/di/core_providers.h"
#include "core/preferences/profile_preferences_service.h"
#include "features/accounts/accounts_feature.h"
#include "features/accounts/accounts_providers.h"
#include "features/accounts/application/user_profiles.h"
#include "features/accounts/presentation/account_text_field.h"
#include "features/accounts/presentation/profile_edit_page.h"
#include "features/library/application/cloud_library_sync.h"
#include "features/library/application/library_notifier.h"
#include "features/library/domain/study_repository.h"
#include "features/library/presentation/video_library_page.h"
#include "shared/widgets/busy_button.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/drawer.h"
#include "shared/widgets/scrim.h"
#include "support/account_road.h"
#include "support/animations.h"
#include "support/event_loop.h"
#include "support/library_page_harness.h"
#include "support/library_test_env.h"
#include "support/navigator_teardown.h"
#include "support/profiles_server.h"
#include "support/visual_audit.h"
#include "support/theme_rows.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::profileJson;
using test::Response;

using ProfileList = QList<nlohmann::ordered_json>;

namespace {

// Connected until told otherwise.
class SwitchedNetwork final : public NetworkInfo {
public:
    QCoro::Task<bool> isConnected() override { co_return connected; }
    bool connected = true;
};

} // namespace

Q_DECLARE_METATYPE(ProfileList)

class TstLibraryProfiles : public QObject {
    Q_OBJECT

    std::unique_ptr<test::LibraryTestEnv> m_env;
    std::unique_ptr<test::ShownLibrary> m_shown;
    std::unique_ptr<test::ProfilesOnServer> m_server;

    VideoLibraryPage* page() const { return m_shown->page; }

    void serveProfiles(ProfileList profiles)
    {
        m_server = std::make_unique<test::ProfilesOnServer>(*m_env->server, std::move(profiles));
    }

    // Alice (the default) has a video on this device; Bob's only video is
    // on the server.
    void aliceHereBobOnTheServer()
    {
        m_env->insert(test::makeLibraryVideo(u"p1"_s, u"Alice video"_s, u"profile:1"_s));
        serveProfiles({profileJson(1, u"Alice"_s, true), profileJson(2, u"Bob"_s)});
        m_env->server->on(u"GET"_s, StudyRepository::kVideosPath, [](const test::RecordedRequest& request) {
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            if (request.queryItem(u"profile"_s) == u"2"_s)
                list.push_back({{"id", "s2"}, {"title", "Bob on the server"}, {"file_name", "s2.mp4"}});
            else
                list.push_back({{"id", "p1"}, {"title", "Alice video"}, {"file_name", "p1.mp4"}});
            return Response::json(list);
        });
    }

    int profileListRequests() const
    {
        return int(m_env->server->requests(u"GET"_s, ProfilesRepository::kProfilesPath).size());
    }

    // What the server was sent, in order, with the connection each came on:
    // the story of a count that came out wrong.
    QString requestLog() const
    {
        QStringList lines;
        for (const test::RecordedRequest& request : m_env->server->requests())
            lines << u"%1 %2 (connection %3)"_s.arg(request.method, request.path).arg(request.connectionId);
        return lines.join(u"; "_s);
    }

    const UserProfiles::Value& profilesValue() { return m_env->providers->read(userProfilesProvider).value(); }

    VideoLibraryPage* show(QSize size)
    {
        m_shown = test::showLibrary(*m_env, size);
        return m_shown->page;
    }

    // The list the page watches has arrived (or failed).
    void waitForProfiles() { QTRY_VERIFY_WITH_TIMEOUT(profilesValue().hasValue && !profilesValue().loading, 5000); }

    Drawer* openDrawer()
    {
        Drawer* drawer = page()->drawer();
        if (!drawer)
            return nullptr;
        drawer->setAnimationDuration(0);
        drawer->openDrawer();
        return drawer;
    }

    QLabel* brandTitle() const { return page()->drawer()->findChild<QLabel*>(u"drawerHeader"_s); }
    QAbstractButton* profileHeader() const
    {
        return page()->drawer()->findChild<QAbstractButton*>(u"drawerProfileHeader"_s);
    }
    QString headerName() const { return page()->drawer()->findChild<QLabel*>(u"drawerProfileName"_s)->text(); }
    ProfileAvatar* headerAvatar() const
    {
        return page()->drawer()->findChild<QWidget*>(u"drawerProfileAvatar"_s)->findChild<ProfileAvatar*>();
    }
    QToolButton* switchButton() const { return page()->drawer()->findChild<QToolButton*>(u"profileSwitchButton"_s); }
    QAbstractButton* appBarAvatar() const { return page()->findChild<QAbstractButton*>(u"appBarProfileAvatar"_s); }

    std::optional<qint64> savedChoice()
    {
        return m_env->providers->read(profilePrefsServiceProvider).getForUser(m_env->session().state().userMap());
    }

    QStringList titles() const { return test::rowTitles(page()); }

    // Videos in three data spaces: the signed-out one and two profiles'.
    void seedSpaces()
    {
        m_env->insert(test::makeLibraryVideo(u"a"_s, u"Anon video"_s));
        m_env->insert(test::makeLibraryVideo(u"p1"_s, u"Alice video"_s, u"profile:1"_s));
        m_env->insert(test::makeLibraryVideo(u"p2"_s, u"Bob video"_s, u"profile:2"_s));
    }

    // Signed in with Alice (1, default) current and Bob (2), each with a video.
    void showAliceAndBob()
    {
        seedSpaces();
        serveProfiles({profileJson(1, u"Alice"_s, true), profileJson(2, u"Bob"_s)});
        m_env->signIn("tok");
        m_env->current().set(1);
        m_env->providers->read(profilePrefsServiceProvider).saveForUser(1, m_env->session().state().userMap());
        show({500, 800});
        waitForProfiles();
        QTRY_COMPARE(titles(), QStringList{u"Alice video"_s});
    }

    // The switcher, as the drawer's switch button opens it.
    CompactAlertDialog* openSwitcher()
    {
        if (!openDrawer() || !switchButton()->isVisible())
            return nullptr;
        QTest::mouseClick(switchButton(), Qt::LeftButton);
        CompactAlertDialog* dialog = nullptr;
        const auto shown = [&] { return (dialog = test::findShown<CompactAlertDialog>(u"profileSwitcherDialog"_s)); };
        return QTest::qWaitFor(shown, 5000) ? dialog : nullptr;
    }

    // Taps the tile of profile `id` in the switcher, then the sheet's `entry`
    // ("selectProfileEntry", "editProfileEntry", "deleteProfileEntry").
    static bool pickInSwitcher(CompactAlertDialog* dialog, qint64 id, const QString& entry)
    {
        QAbstractButton* tile = nullptr;
        for (QAbstractButton* candidate : dialog->findChildren<QAbstractButton*>(u"profileTile"_s)) {
            if (candidate->property("profileId").toLongLong() == id)
                tile = candidate;
        }
        if (!tile)
            return false;
        QTest::mouseClick(tile, Qt::LeftButton);
        QPushButton* button = nullptr;
        const auto offered = [&] {
            QWidget* sheet = test::findShown<QWidget>(u"profileActionsSheet"_s);
            button = sheet ? sheet->findChild<QPushButton*>(entry) : nullptr;
            return button && button->isVisible();
        };
        if (!QTest::qWaitFor(offered, 5000) || !button->isEnabled())
            return false;
        QTest::mouseClick(button, Qt::LeftButton);
        return true;
    }

    // Whatever the page has sent is answered and read, the library's sync
    // (which may want the default profile) included.
    void settle()
    {
        for (int round = 0; round < 2; ++round) {
            QVERIFY(m_env->server->waitForAnswers());
            QVERIFY(test::drainEventLoop());
            m_env->roundTrip();
            QTRY_VERIFY(!page()->isSyncingRemote());
        }
    }

    ProfileEditPage* editorShown()
    {
        ProfileEditPage* editor = nullptr;
        const auto pushed = [&] {
            return (editor = qobject_cast<ProfileEditPage*>(m_shown->navigator->currentPage()));
        };
        return QTest::qWaitFor(pushed, 5000) ? editor : nullptr;
    }

private slots:
    void initTestCase() { test::applyAppTheme(false); }

    void init() { m_env = std::make_unique<test::LibraryTestEnv>(); }

    void cleanup()
    {
        if (m_shown)
            test::closeNavigatorAndWindows(m_shown->navigator);
        m_shown.reset();
        AppRouter::setProviders(nullptr);
        m_server.reset();
        m_env.reset();
    }

    // ---- what the header and the app bar show ---------------------------------------------

    void headerShowsTheResolvedProfile_data()
    {
        QTest::addColumn<ProfileList>("profiles");
        QTest::addColumn<qint64>("current"); // 0: none
        QTest::addColumn<QString>("shown");  // "": the brand title
        QTest::addColumn<QString>("initial");
        const auto amy = profileJson(1, u"amy"_s);
        const auto bob = profileJson(2, u"Bob"_s, true);
        const auto cat = profileJson(3, u"Cat"_s);
        QTest::newRow("current in the list") << ProfileList{amy, bob, cat} << qint64(3) << u"Cat"_s << u"C"_s;
        QTest::newRow("current gone, one left") << ProfileList{cat} << qint64(9) << u"Cat"_s << u"C"_s;
        QTest::newRow("current gone, several: the default")
            << ProfileList{amy, bob, cat} << qint64(9) << u"Bob"_s << u"B"_s;
        QTest::newRow("no current, no default: the first by name")
            << ProfileList{cat, amy} << qint64(0) << u"Cat"_s << u"C"_s;
        QTest::newRow("lower-case name: upper-case letter") << ProfileList{amy} << qint64(0) << u"amy"_s << u"A"_s;
        QTest::newRow("empty name: ?") << ProfileList{profileJson(4, QString())} << qint64(0) << QString() << u"?"_s;
        QTest::newRow("no profiles: the brand title") << ProfileList{} << qint64(0) << QString() << QString();
    }

    void headerShowsTheResolvedProfile()
    {
        QFETCH(ProfileList, profiles);
        QFETCH(qint64, current);
        QFETCH(QString, shown);
        QFETCH(QString, initial);
        serveProfiles(profiles);
        m_env->signIn("tok");
        if (current)
            m_env->current().set(current);
        show({500, 800});
        waitForProfiles();
        const bool hasProfile = !profiles.isEmpty();
        QCOMPARE(page()->resolveDrawerProfile().has_value(), hasProfile);
        QVERIFY(openDrawer());
        QCOMPARE(profileHeader()->isVisible(), hasProfile);
        QCOMPARE(brandTitle()->isVisible(), !hasProfile);
        QCOMPARE(switchButton()->isVisible(), hasProfile);
        if (hasProfile) {
            QCOMPARE(page()->resolveDrawerProfile()->displayName, shown);
            QCOMPARE(headerName(), shown);
            QCOMPARE(headerAvatar()->radius(), 38);
            QCOMPARE(headerAvatar()->sizeHint(), QSize(80, 80)); // inside a ring of radius 40
            QCOMPARE(headerAvatar()->initial(), initial);
            QCOMPARE(switchButton()->toolTip(), u"切换档案"_s);
        } else {
            QCOMPARE(brandTitle()->text(), u"禾风听"_s);
        }

        // Landscape: the avatar after the title, or only the gap.
        m_shown->navigator->resize(900, 600);
        QTRY_VERIFY(page()->isShowingLandscape());
        QCOMPARE(appBarAvatar()->isVisible(), hasProfile);
        // 12 pixels after the title's text, then the 36 x 36 avatar.
        auto* slot = page()->findChild<QWidget*>(u"appBarProfileSlot"_s);
        auto* title = page()->findChild<QLabel*>(u"titleLabel"_s);
        const int textEnd = title->geometry().left() + title->fontMetrics().horizontalAdvance(title->text());
        QTRY_COMPARE(slot->geometry().right() + 1 - textEnd, hasProfile ? 48 : 12);
        if (hasProfile) {
            QCOMPARE(appBarAvatar()->size(), QSize(36, 36));
            QCOMPARE(appBarAvatar()->findChild<ProfileAvatar*>()->initial(), initial);
            QCOMPARE(appBarAvatar()->findChild<ProfileAvatar*>()->radius(), 18);
        }
    }

    void signedOutShowsTheBrandTitle()
    {
        serveProfiles({profileJson(1, u"Amy"_s)});
        show({500, 800});
        QVERIFY(openDrawer());
        QVERIFY(brandTitle()->isVisible());
        QVERIFY(!profileHeader()->isVisible());
        QVERIFY(!switchButton()->isVisible());
        QVERIFY(!page()->resolveDrawerProfile());
        m_shown->navigator->resize(900, 600);
        QTRY_VERIFY(page()->isShowingLandscape());
        QVERIFY(!appBarAvatar()->isVisible());
        auto* title = page()->findChild<QLabel*>(u"titleLabel"_s);
        const int textEnd = title->geometry().left() + title->fontMetrics().horizontalAdvance(title->text());
        QTRY_COMPARE(page()->findChild<QWidget*>(u"appBarProfileSlot"_s)->geometry().right() + 1 - textEnd, 12);
        // Signed out, nothing is asked of the server.
        QCOMPARE(profileListRequests(), 0);
    }

    // The switch button and the header wait for the list; a failed list
    // leaves the brand title and opens no switcher.
    void switchButtonOnlyOnceTheListHasLoaded_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("slow list") << false;
        QTest::newRow("failed list") << true;
    }

    void switchButtonOnlyOnceTheListHasLoaded()
    {
        QFETCH(bool, fails);
        serveProfiles({profileJson(1, u"Amy"_s)});
        m_server->setListDelay(1500);
        m_server->setListFails(fails);
        m_env->signIn("tok");
        // A chosen profile: the cloud list needs no profile list of its own.
        m_env->current().set(1);
        show({500, 800});
        QVERIFY(openDrawer());
        QTRY_COMPARE(profileListRequests(), 1);
        QVERIFY(profilesValue().loading);
        QVERIFY(!switchButton()->isVisible());
        QVERIFY(brandTitle()->isVisible());
        waitForProfiles();
        QCOMPARE(switchButton()->isVisible(), !fails);
        QCOMPARE(profileHeader()->isVisible(), !fails);
        QCOMPARE(brandTitle()->isVisible(), fails);
        if (fails) {
            // Asked for all the same: the list fails again and nothing opens.
            test::awaitTask(page()->presentProfileSwitcherDialog());
            QVERIFY(!test::findShown<CompactAlertDialog>());
            QVERIFY(m_shown->snackTexts().isEmpty());
        }
    }

    // The list asked for before a sign-out and answered after it shows
    // nothing of the old account, and a switcher asked for meanwhile does
    // not open.
    void aListAnsweredAfterSignOutIsNotShown()
    {
        serveProfiles({profileJson(1, u"Amy"_s)});
        m_server->setListDelay(1500);
        m_env->signIn("tok");
        m_env->current().set(1);
        show({500, 800});
        QTRY_COMPARE(profileListRequests(), 1);
        QVERIFY(profilesValue().loading);
        spawn(u"test"_s, page()->presentProfileSwitcherDialog());
        m_env->server->on(u"POST"_s, SessionRepository::kLogoutPath, Response::json({{"ok", true}}));
        test::awaitTask(m_env->session().logout());
        QVERIFY(!m_env->session().state().isSignedIn());
        QVERIFY(m_env->server->waitForAnswers()); // the old answer has been sent
        // The client reads it on its network thread and marks nothing when it
        // drops it: a short bounded wait.
        QTest::qWait(300);
        QVERIFY(!page()->resolveDrawerProfile());
        QVERIFY(openDrawer());
        QVERIFY(brandTitle()->isVisible());
        QVERIFY(!profileHeader()->isVisible());
        QVERIFY(!switchButton()->isVisible());
        QVERIFY(!test::findShown<CompactAlertDialog>());
    }

    // ---- the switcher's actions ------------------------------------------------------------

    // Both the drawer header and the switch button open the switcher over
    // the closed drawer; in landscape the app-bar avatar does.
    void everyEntryOpensTheSwitcher_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::newRow("drawer header") << u"header"_s;
        QTest::newRow("switch button") << u"button"_s;
        QTest::newRow("app-bar avatar") << u"avatar"_s;
    }

    void everyEntryOpensTheSwitcher()
    {
        QFETCH(QString, entry);
        showAliceAndBob();
        if (entry == u"avatar"_s) {
            m_shown->navigator->resize(900, 600);
            QTRY_VERIFY(appBarAvatar() && appBarAvatar()->isVisible());
            QTest::mouseClick(appBarAvatar(), Qt::LeftButton);
        } else {
            QVERIFY(openDrawer());
            QTest::mouseClick(entry == u"header"_s ? static_cast<QAbstractButton*>(profileHeader()) : switchButton(),
                              Qt::LeftButton);
            QVERIFY(!page()->drawer()->isOpen());
        }
        CompactAlertDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = test::findShown<CompactAlertDialog>(u"profileSwitcherDialog"_s)));
        QCOMPARE(dialog->findChildren<QAbstractButton*>(u"profileTile"_s).size(), 2);
        // The current profile is the highlighted one.
        for (QAbstractButton* tile : dialog->findChildren<QAbstractButton*>(u"profileTile"_s))
            QCOMPARE(tile->property("current").toBool(), tile->property("profileId").toLongLong() == 1);
        QTest::mouseClick(dialog->findChild<QPushButton*>(u"closeButton"_s), Qt::LeftButton);
        QTRY_VERIFY(!test::findShown<CompactAlertDialog>(u"profileSwitcherDialog"_s));
        QVERIFY(m_shown->snackTexts().isEmpty());
        QCOMPARE(m_env->current().value(), std::optional<qint64>(1));
    }

    // Selecting makes the profile current, saves the choice, reloads the
    // list to the profile's data space and rebuilds the header.
    void selectingSwitchesTheDataSpace()
    {
        showAliceAndBob();
        QVERIFY(openDrawer());
        QCOMPARE(headerName(), u"Alice"_s);
        const int listsBefore = profileListRequests();

        CompactAlertDialog* switcher = openSwitcher();
        QVERIFY(switcher);
        QVERIFY(pickInSwitcher(switcher, 2, u"selectProfileEntry"_s));
        QTRY_COMPARE(m_shown->snackTexts().value(0), u"已切换到档案：Bob"_s);
        QCOMPARE(m_env->current().value(), std::optional<qint64>(2));
        QCOMPARE(savedChoice(), std::optional<qint64>(2));
        QTRY_COMPARE(titles(), QStringList{u"Bob video"_s});
        QVERIFY(!page()->drawer()->isOpen());
        QTRY_COMPARE(headerName(), u"Bob"_s);
        // The lists are fetched again; the default stays Alice.
        QTRY_VERIFY(profileListRequests() > listsBefore);
        QVERIFY(m_server->named(u"Alice"_s).isDefault);
    }

    // A profile with nothing on this device, switched to while the server
    // is slow with its list: the home shows that the list is coming, not the
    // invitation to start a library, until the list is in.
    void aSwitchedProfileShowsItsListIsComing()
    {
        aliceHereBobOnTheServer();
        m_env->signIn("tok");
        m_env->current().set(1);
        show({500, 800});
        QTRY_COMPARE(titles(), QStringList{u"Alice video"_s});
        settle();
        QStringList states;
        connect(&m_env->library(), &LibraryNotifier::stateChanged, page(), [&] { states << page()->bodyState(); });

        m_env->server->holdAnswers();
        m_env->server->clear();
        m_env->current().set(2);
        QTRY_VERIFY(!m_env->server->requests(u"GET"_s, StudyRepository::kVideosPath).isEmpty());
        QCOMPARE(m_env->server->requests(u"GET"_s, StudyRepository::kVideosPath).first().queryItem(u"profile"_s),
                 u"2"_s);
        QVERIFY(test::drainEventLoop());
        QCOMPARE(m_env->library().currentDataSpace(), u"profile:2"_s);
        QCOMPARE(page()->bodyState(), u"loading"_s);

        m_env->server->releaseAnswers();
        QTRY_COMPARE(titles(), QStringList{u"Bob on the server"_s});
        QCOMPARE(page()->bodyState(), u"list"_s);
        QVERIFY2(!states.contains(u"empty"_s), qPrintable(states.join(u", "_s)));
    }

    // A space whose list must come from the server and could not be had
    // (offline after a switch to a profile with nothing on this device; no
    // profile chosen and the account's profiles unanswered) is not
    // shown as an empty library: the failure shows with "重试", which asks
    // again once the server can be reached. Signed out, the device's own
    // empty library invites to start one.
    void aListThatCouldNotBeHadIsNotAnEmptyLibrary_data()
    {
        QTest::addColumn<bool>("offline");   // else: no profile chosen, the profiles' list not had
        QTest::addColumn<int>("listStatus"); // 0: unanswered
        QTest::addColumn<QString>("cause");
        QTest::addColumn<bool>("retry"); // else: signed out
        QTest::addColumn<QString>("retried");
        const QString noConnection = ApiTransportError::kCannotConnectText;
        const QString noAnswer = ApiTransportError::kInterruptedText;
        const QString refused = CloudLibrarySync::kProfilesRefusedText;
        QTest::newRow("offline, 重试") << true << 0 << noConnection << true << u"Bob on the server"_s;
        QTest::newRow("offline, signed out") << true << 0 << noConnection << false << QString();
        QTest::newRow("no profile, the profiles unanswered, 重试")
            << false << 0 << noAnswer << true << u"Alice video"_s;
        QTest::newRow("no profile, the profiles unanswered, signed out")
            << false << 0 << noAnswer << false << QString();
        QTest::newRow("no profile, the profiles refused, 重试") << false << 500 << refused << true << u"Alice video"_s;
        QTest::newRow("no profile, the profiles refused, signed out") << false << 500 << refused << false << QString();
    }

    void aListThatCouldNotBeHadIsNotAnEmptyLibrary()
    {
        QFETCH(bool, offline);
        QFETCH(int, listStatus);
        QFETCH(QString, cause);
        QFETCH(bool, retry);
        QFETCH(QString, retried);
        auto network = std::make_shared<SwitchedNetwork>();
        m_env->providers->overrideWith(networkInfoProvider,
                                       [network](Providers&) -> std::shared_ptr<NetworkInfo> { return network; });
        aliceHereBobOnTheServer();
        m_env->server->on(u"POST"_s, SessionRepository::kLogoutPath, Response::text("{}", 200, "application/json"));
        // The profiles' list not had from the start: none is at hand.
        if (!offline && listStatus == 0)
            m_server->setListFails(true);
        if (!offline && listStatus != 0)
            m_server->setListStatus(listStatus);
        m_env->signIn("tok");
        m_env->current().set(1);
        show({500, 800});
        QTRY_COMPARE(titles(), QStringList{u"Alice video"_s});
        settle();
        QStringList states;
        connect(&m_env->library(), &LibraryNotifier::stateChanged, page(), [&] { states << page()->bodyState(); });

        if (offline) {
            network->connected = false;
            m_env->current().set(2);
        } else {
            m_env->current().set(std::nullopt);
        }
        QTRY_VERIFY(page()->bodyState() == u"error"_s && !page()->isSyncingRemote());
        settle();
        QCOMPARE(page()->bodyState(), u"error"_s);
        QCOMPARE(page()->findChild<QLabel*>(u"errorMessage"_s)->text(), LibraryNotifier::kLoadFailedPrefix + cause);
        auto* again = page()->findChild<QPushButton*>(u"retryButton"_s);
        QVERIFY(again->isVisible());
        QCOMPARE(again->text(), u"重试"_s);
        QVERIFY2(!states.contains(u"empty"_s), qPrintable(states.join(u", "_s)));

        if (retry) {
            network->connected = true;
            m_server->setListFails(false);
            m_server->setListStatus(200);
            QTest::mouseClick(again, Qt::LeftButton);
            QTRY_COMPARE(titles(), QStringList{retried});
            QCOMPARE(page()->bodyState(), u"list"_s);
            QVERIFY2(!states.contains(u"empty"_s), qPrintable(states.join(u", "_s)));
        } else {
            test::awaitTask(m_env->session().logout());
            QVERIFY(!m_env->session().state().isSignedIn());
            QTRY_COMPARE(page()->bodyState(), u"empty"_s);
            settle();
            QCOMPARE(page()->bodyState(), u"empty"_s);
        }
    }

    void deletingAProfile_data()
    {
        QTest::addColumn<qint64>("victim");
        QTest::addColumn<int>("status");
        QTest::addColumn<std::optional<qint64>>("currentAfter");
        QTest::addColumn<QStringList>("listAfter");
        QTest::addColumn<QString>("snack");
        QTest::newRow("the current one") << qint64(1) << 200 << std::optional<qint64>() << QStringList{u"Anon video"_s}
                                         << u"已删除档案"_s;
        QTest::newRow("another one") << qint64(2) << 200 << std::optional<qint64>(1) << QStringList{u"Alice video"_s}
                                     << u"已删除档案"_s;
        QTest::newRow("refused") << qint64(1) << 403 << std::optional<qint64>(1) << QStringList{u"Alice video"_s}
                                 << u"删除失败"_s;
    }

    void deletingAProfile()
    {
        QFETCH(qint64, victim);
        QFETCH(int, status);
        QFETCH(std::optional<qint64>, currentAfter);
        QFETCH(QStringList, listAfter);
        QFETCH(QString, snack);
        showAliceAndBob();
        m_server->setDeleteStatus(status);
        QCOMPARE(savedChoice(), std::optional<qint64>(1));
        const int listsBefore = profileListRequests();

        CompactAlertDialog* switcher = openSwitcher();
        QVERIFY(switcher);
        QVERIFY(pickInSwitcher(switcher, victim, u"deleteProfileEntry"_s));
        CompactAlertDialog* confirm = nullptr;
        QTRY_VERIFY((confirm = test::findShown<CompactAlertDialog>(u"profileDeletionDialog"_s)));
        QCOMPARE(m_shown->routes->names().last(), VideoLibraryPage::kDeleteProfileConfirmationRoute);
        QCOMPARE(m_shown->routes->pushed.last().arguments, QVariant(victim));
        QTest::mouseClick(confirm->findChild<QPushButton*>(u"confirmDeleteButton"_s), Qt::LeftButton);
        QTRY_COMPARE(m_shown->snackTexts().value(0), snack);
        QCOMPARE(m_env->current().value(), currentAfter);
        QCOMPARE(savedChoice(), currentAfter);
        QTRY_COMPARE(titles(), listAfter);
        if (status == 200) {
            QTRY_VERIFY(profileListRequests() > listsBefore);
            QTRY_COMPARE(profilesValue().profiles.size(), 1);
            QTRY_VERIFY(page()->resolveDrawerProfile());
            QVERIFY(page()->resolveDrawerProfile()->id != victim);
        }
    }

    void cancellingTheDeletionKeepsEverything()
    {
        showAliceAndBob();
        CompactAlertDialog* switcher = openSwitcher();
        QVERIFY(switcher);
        QVERIFY(pickInSwitcher(switcher, 1, u"deleteProfileEntry"_s));
        CompactAlertDialog* confirm = nullptr;
        QTRY_VERIFY((confirm = test::findShown<CompactAlertDialog>(u"profileDeletionDialog"_s)));
        QTest::mouseClick(confirm->findChild<QPushButton*>(u"cancelButton"_s), Qt::LeftButton);
        QTRY_VERIFY(!test::findShown<CompactAlertDialog>(u"profileDeletionDialog"_s));
        m_env->roundTrip(); // what the app had sent has arrived
        QVERIFY(m_env->server->requests(u"DELETE"_s, ProfilesRepository::profilePath(1)).isEmpty());
        QVERIFY(m_shown->snackTexts().isEmpty());
        QCOMPARE(m_env->current().value(), std::optional<qint64>(1));
    }

    // The editor from the switcher: a saved profile fetches the lists again
    // and says so; a new one does not become current; leaving without
    // saving says nothing.
    void theEditorFromTheSwitcher_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("snack");
        QTest::newRow("create") << u"create"_s << u"已创建新档案"_s;
        QTest::newRow("edit") << u"edit"_s << u"已更新档案"_s;
        QTest::newRow("edit, left without saving") << u"leave"_s << QString();
    }

    void theEditorFromTheSwitcher()
    {
        QFETCH(QString, action);
        QFETCH(QString, snack);
        showAliceAndBob();
        CompactAlertDialog* switcher = openSwitcher();
        QVERIFY(switcher);
        if (action == u"create"_s)
            QTest::mouseClick(switcher->findChild<QPushButton*>(u"createProfileButton"_s), Qt::LeftButton);
        else
            QVERIFY(pickInSwitcher(switcher, 2, u"editProfileEntry"_s));
        ProfileEditPage* editor = editorShown();
        QVERIFY(editor);
        QCOMPARE(m_shown->navigator->currentRoute()->name, routes::profileEdit);
        QCOMPARE(editor->profile().has_value(), action != u"create"_s);
        const int listsBefore = profileListRequests();
        if (action == u"leave"_s) {
            QTest::mouseClick(editor->findChild<QToolButton*>(u"backButton"_s), Qt::LeftButton);
            QTRY_COMPARE(m_shown->navigator->currentPage(), static_cast<QWidget*>(page()));
            QVERIFY(test::drainEventLoop());
            QVERIFY(m_shown->snackTexts().isEmpty());
            QCOMPARE(profileListRequests(), listsBefore);
            return;
        }
        editor->nameField()->lineEdit()->setText(u"Cara"_s);
        QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
        QTRY_COMPARE(m_shown->navigator->currentPage(), static_cast<QWidget*>(page()));
        QTRY_COMPARE(m_shown->snackTexts().value(0), snack);
        QTRY_VERIFY(profileListRequests() > listsBefore);
        QTRY_VERIFY(std::any_of(profilesValue().profiles.begin(), profilesValue().profiles.end(),
                                [](const ProfileItem& p) { return p.displayName == u"Cara"_s; }));
        QCOMPARE(profilesValue().profiles.size(), action == u"create"_s ? 3 : 2);
        // Still Alice's library.
        QCOMPARE(m_env->current().value(), std::optional<qint64>(1));
        QCOMPARE(titles(), QStringList{u"Alice video"_s});
    }

    // Each action wants the account's list once more, and every part that
    // follows it (the header, the cache, the library's default profile)
    // shares that one request.
    void everyActionAsksForTheListOnce_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<qint64>("target");
        QTest::newRow("switch") << u"selectProfileEntry"_s << qint64(2);
        QTest::newRow("edit") << u"editProfileEntry"_s << qint64(2);
        QTest::newRow("create") << u"createProfileButton"_s << qint64(0);
        QTest::newRow("delete another") << u"deleteProfileEntry"_s << qint64(2);
        QTest::newRow("delete the current one") << u"deleteProfileEntry"_s << qint64(1);
    }

    void everyActionAsksForTheListOnce()
    {
        QFETCH(QString, action);
        QFETCH(qint64, target);
        showAliceAndBob();
        // What the start asked has been answered.
        settle();
        const int listsBefore = profileListRequests();
        CompactAlertDialog* switcher = openSwitcher();
        QVERIFY(switcher);
        if (target == 0)
            QTest::mouseClick(switcher->findChild<QPushButton*>(action), Qt::LeftButton);
        else
            QVERIFY(pickInSwitcher(switcher, target, action));
        if (action == u"deleteProfileEntry"_s) {
            CompactAlertDialog* confirm = nullptr;
            QTRY_VERIFY((confirm = test::findShown<CompactAlertDialog>(u"profileDeletionDialog"_s)));
            QTest::mouseClick(confirm->findChild<QPushButton*>(u"confirmDeleteButton"_s), Qt::LeftButton);
        } else if (action != u"selectProfileEntry"_s) {
            ProfileEditPage* editor = editorShown();
            QVERIFY(editor);
            editor->nameField()->lineEdit()->setText(u"Cara"_s);
            QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
        }
        QTRY_COMPARE(m_shown->snackTexts().size(), 1);
        settle();
        const int lists = profileListRequests();
        QVERIFY2(
            lists == listsBefore + 1,
            qPrintable(
                u"%1 list requests, %2 before the action; sent: %3"_s.arg(lists).arg(listsBefore).arg(requestLog())));
    }

    // ---- the whole road ----------------------------------------------------------------------

    // Signed out with a library of one's own, sign in on the sign-in page,
    // create a profile in the editor from the home screen's switcher, switch
    // to it (its library is empty), sign out on the account page: the
    // signed-out library again.
    void theWholeAccountRoad()
    {
        m_env->insert(test::makeLibraryVideo(u"a"_s, u"Anon video"_s));
        serveProfiles({profileJson(1, u"Main"_s, true)});
        test::AccountRoad::serveSession(*m_env->server);
        // The new profile's list is known to be empty: a list that failed
        // would show the failure, not the empty library.
        m_env->server->on(u"GET"_s, StudyRepository::kVideosPath,
                          test::Response::json(nlohmann::ordered_json::array()));
        show({500, 800});
        QTRY_COMPARE(titles(), QStringList{u"Anon video"_s});
        test::AccountRoad road(*m_shown->navigator, *page(), m_env->session());

        road.signIn();
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(page()->resolveDrawerProfile(), 5000);
        QCOMPARE(page()->resolveDrawerProfile()->displayName, u"Main"_s);

        road.createProfile(u"Second"_s);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE(m_shown->snackTexts().value(0), u"已创建新档案"_s);
        QTRY_COMPARE(profilesValue().profiles.size(), 2);
        QCOMPARE(m_env->current().value(), std::nullopt); // a new profile does not become current
        const qint64 second = m_server->named(u"Second"_s).id;

        road.switchTo(second);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE(m_env->current().value(), std::optional<qint64>(second));
        QTRY_COMPARE(page()->bodyState(), u"empty"_s);
        QCOMPARE(savedChoice(), std::optional<qint64>(second));
        QCOMPARE(page()->resolveDrawerProfile()->displayName, u"Second"_s);

        road.signOut();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!m_env->session().state().isSignedIn());
        QTRY_COMPARE(titles(), QStringList{u"Anon video"_s});
        QCOMPARE(m_env->current().value(), std::nullopt);
        QVERIFY(!page()->resolveDrawerProfile());
        QVERIFY(openDrawer());
        QVERIFY(brandTitle()->isVisible());
        QVERIFY(!switchButton()->isVisible());
        if (!road.substituted.isEmpty())
            qWarning("account road: not yet walked on its own screens: %s", qPrintable(road.substituted.join(u", ")));
    }

    // ---- the look --------------------------------------------------------------------------

    // Reached with Tab, the app bar's avatar shows a ring at 3:1 against the
    // bar, as the bar's other buttons do.
    void appBarAvatarShowsKeyboardFocus_data() { test::addThemeRows(); }
    void appBarAvatarShowsKeyboardFocus()
    {
        QFETCH(bool, dark);
        const auto restore = qScopeGuard([] { test::applyAppTheme(false); });
        test::applyAppTheme(dark);
        showAliceAndBob();
        QWidget* window = m_shown->navigator.get();
        window->resize(900, 600);
        QTRY_VERIFY(appBarAvatar() && appBarAvatar()->isVisible());
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QAbstractButton* avatar = appBarAvatar();
        const QRect area = QRect(avatar->mapTo(window, QPoint(0, 0)), avatar->size()).adjusted(-4, -4, 4, 4);
        const QImage before = window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
        avatar->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(avatar->hasFocus());
        const QImage after = window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
        int ring = 0;
        for (int y = 0; y < after.height(); ++y) {
            for (int x = 0; x < after.width(); ++x) {
                if (test::contrastRatio(before.pixel(x, y), after.pixel(x, y)) >= 3.0)
                    ++ring;
            }
        }
        // A ring around the 36 px avatar is well over 60 pixels.
        QVERIFY2(ring >= 60, qPrintable(QString::number(ring)));
    }

    void profileViewsAreReadableInBothThemes_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QSize>("size");
        for (bool dark : {false, true}) {
            const QString theme = dark ? u"dark"_s : u"light"_s;
            QTest::newRow(qPrintable(u"drawer "_s + theme)) << dark << QSize(500, 800);
            QTest::newRow(qPrintable(u"app bar "_s + theme)) << dark << QSize(900, 600);
        }
    }

    void profileViewsAreReadableInBothThemes()
    {
        QFETCH(bool, dark);
        QFETCH(QSize, size);
        const auto restore = qScopeGuard([] { test::applyAppTheme(false); });
        test::applyAppTheme(dark);
        seedSpaces();
        serveProfiles({profileJson(1, u"Alice"_s, true), profileJson(2, u"Bob"_s)});
        m_env->signIn("tok");
        m_env->current().set(1);
        show(size);
        waitForProfiles();
        QTRY_VERIFY(page()->resolveDrawerProfile());
        if (page()->drawer())
            QVERIFY(openDrawer());
        QVERIFY(test::waitForAnimations());
        const test::VisualAuditReport report = test::auditShownWindows();
        if (!report.passed())
            report.save(QDir::tempPath(), u"library_profiles_"_s + (dark ? u"dark"_s : u"light"_s));
        QVERIFY2(report.passed(), qPrintable(report.describe()));
    }
};

QTEST_MAIN(TstLibraryProfiles)

#include "tst_library_profiles.moc"
