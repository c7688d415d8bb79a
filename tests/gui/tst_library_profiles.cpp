// Profile switching from the home screen over the real services of a fresh
// home: the drawer header and the app-bar avatar show the current profile,
// the switch button beside "用户信息", and the switcher's actions (select,
// delete) against a FakeServer on loopback, with the library following the
// data space of the current profile in a real SQLite database.
#include "core/di/core_providers.h"
#include "core/preferences/profile_preferences_service.h"
#include "features/accounts/accounts_feature.h"
#include "features/accounts/accounts_providers.h"
#include "features/accounts/application/profiles_repository.h"
#include "features/accounts/application/user_profiles.h"
#include "features/library/presentation/video_library_page.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/drawer.h"
#include "support/library_page_harness.h"
#include "support/library_test_env.h"
#include "support/navigator_teardown.h"
#include "support/visual_audit.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::Response;

namespace {

using ProfileList = QList<nlohmann::ordered_json>;

nlohmann::ordered_json profileJson(qint64 id, const QString& name, bool isDefault = false)
{
    return {{"id", id},
            {"display_name", name.toStdString()},
            {"avatar_url", ""},
            {"avatar_builtin_id", ""},
            {"status", 1},
            {"created_ts", 0},
            {"is_default", isDefault}};
}

} // namespace

Q_DECLARE_METATYPE(ProfileList)

class TstLibraryProfiles : public QObject {
    Q_OBJECT

    std::unique_ptr<test::LibraryTestEnv> m_env;
    std::unique_ptr<test::ShownLibrary> m_shown;
    // The account's profiles as the server keeps them.
    std::shared_ptr<ProfileList> m_profiles;

    VideoLibraryPage* page() const { return m_shown->page; }

    // The server answers the profile list from m_profiles (after `delayMs`)
    // and deletes with `deleteStatus`, removing the profile on 200.
    void serveProfiles(ProfileList profiles, int delayMs = 0, int deleteStatus = 200)
    {
        m_profiles = std::make_shared<ProfileList>(std::move(profiles));
        auto list = m_profiles;
        m_env->server->on(u"GET"_s, ProfilesRepository::kProfilesPath, [list, delayMs](const test::RecordedRequest&) {
            nlohmann::ordered_json body{{"profiles", nlohmann::ordered_json::array()}};
            for (const auto& profile : *list)
                body["profiles"].push_back(profile);
            return Response::json(body).withDelay(delayMs);
        });
        m_env->server->on(u"DELETE"_s, ProfilesRepository::kProfilesPath + u'*',
                          [list, deleteStatus](const test::RecordedRequest& request) {
                              const qint64 id = request.path.section(u'/', -2, -2).toLongLong();
                              if (deleteStatus == 200) {
                                  list->erase(std::remove_if(list->begin(), list->end(),
                                                             [id](const auto& p) { return p["id"] == id; }),
                                              list->end());
                              }
                              return Response::json({{"ok", deleteStatus == 200}}, deleteStatus);
                          });
    }

    int profileListRequests() const
    {
        return int(m_env->server->requests(u"GET"_s, ProfilesRepository::kProfilesPath).size());
    }

    VideoLibraryPage* show(QSize size)
    {
        m_shown = test::showLibrary(*m_env, size);
        return m_shown->page;
    }

    // The list of the shown page has arrived (a switch button or a header shows).
    void waitForProfiles()
    {
        QTRY_VERIFY_WITH_TIMEOUT(m_env->providers->read(userProfilesProvider).value().hasValue
                                     && !m_env->providers->read(userProfilesProvider).value().loading,
                                 5000);
    }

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

    ProfileItem profileNamed(const QString& name)
    {
        for (const auto& json : *m_profiles) {
            if (QString::fromStdString(json["display_name"].get<std::string>()) == name)
                return ProfileItem::fromJson(json);
        }
        return {};
    }

    QStringList titles() const { return test::rowTitles(page()); }

    // Videos in three data spaces: the signed-out one and two profiles'.
    void seedSpaces()
    {
        m_env->insert(test::makeLibraryVideo(u"a"_s, u"Anon video"_s));
        m_env->insert(test::makeLibraryVideo(u"p1"_s, u"Alice video"_s, u"profile:1"_s));
        m_env->insert(test::makeLibraryVideo(u"p2"_s, u"Bob video"_s, u"profile:2"_s));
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
        m_env.reset();
        m_profiles.reset();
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
        } else {
            QCOMPARE(brandTitle()->text(), u"禾风听"_s);
        }

        // Landscape: the avatar after the title, or only the gap.
        m_shown->navigator->resize(900, 600);
        QTRY_VERIFY(page()->isShowingLandscape());
        QCOMPARE(appBarAvatar()->isVisible(), hasProfile);
        auto* slot = page()->findChild<QWidget*>(u"appBarProfileSlot"_s);
        QCOMPARE(slot->width(), hasProfile ? 48 : 12);
        if (hasProfile) {
            QCOMPARE(appBarAvatar()->size(), QSize(36, 36));
            QCOMPARE(appBarAvatar()->findChild<ProfileAvatar*>()->initial(), initial);
            // Right after the title.
            auto* title = page()->findChild<QLabel*>(u"titleLabel"_s);
            QCOMPARE(slot->x(), title->geometry().right() + 1);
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
        QCOMPARE(page()->findChild<QWidget*>(u"appBarProfileSlot"_s)->width(), 12);
        // Signed out, nothing is asked of the server.
        QCOMPARE(profileListRequests(), 0);
    }

    // The switch button and the header wait for the list; a failed list
    // leaves the brand title.
    void switchButtonOnlyOnceTheListHasLoaded_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("slow list") << false;
        QTest::newRow("failed list") << true;
    }

    void switchButtonOnlyOnceTheListHasLoaded()
    {
        QFETCH(bool, fails);
        serveProfiles({profileJson(1, u"Amy"_s)}, 600);
        if (fails)
            m_env->server->on(u"GET"_s, ProfilesRepository::kProfilesPath, Response::dropped(600));
        m_env->signIn("tok");
        show({500, 800});
        QVERIFY(openDrawer());
        QVERIFY(m_env->server->waitForRequests(2));
        QVERIFY(m_env->providers->read(userProfilesProvider).value().loading);
        QVERIFY(!switchButton()->isVisible());
        QVERIFY(brandTitle()->isVisible());
        waitForProfiles();
        QCOMPARE(switchButton()->isVisible(), !fails);
        QCOMPARE(profileHeader()->isVisible(), !fails);
        QCOMPARE(brandTitle()->isVisible(), fails);
    }

    // The list asked for before a sign-out and answered after it shows
    // nothing of the old account, and a switcher asked for meanwhile does
    // not open.
    void aListAnsweredAfterSignOutIsNotShown()
    {
        serveProfiles({profileJson(1, u"Amy"_s)}, 600);
        m_env->signIn("tok");
        show({500, 800});
        QVERIFY(m_env->server->waitForRequests(2));
        spawn(u"test"_s, page()->presentProfileSwitcherDialog());
        m_env->server->on(u"POST"_s, SessionRepository::kLogoutPath, Response::json({{"ok", true}}));
        test::awaitTask(m_env->session().logout());
        QVERIFY(!m_env->session().state().isSignedIn());
        QTest::qWait(900); // the old answer has come and gone
        QVERIFY(!page()->resolveDrawerProfile());
        QVERIFY(openDrawer());
        QVERIFY(brandTitle()->isVisible());
        QVERIFY(!profileHeader()->isVisible());
        QVERIFY(!switchButton()->isVisible());
        QVERIFY(!test::findShown<QDialog>());
    }

    // ---- the switcher's actions ------------------------------------------------------------

    // Selecting makes the profile current, saves the choice, reloads the
    // list to the profile's data space and rebuilds the header.
    void selectingSwitchesTheDataSpace()
    {
        seedSpaces();
        serveProfiles({profileJson(1, u"Alice"_s, true), profileJson(2, u"Bob"_s)});
        m_env->signIn("tok");
        m_env->current().set(1);
        show({500, 800});
        waitForProfiles();
        QTRY_COMPARE(titles(), QStringList{u"Alice video"_s});
        QVERIFY(openDrawer());
        QCOMPARE(headerName(), u"Alice"_s);
        const int listsBefore = profileListRequests();

        test::awaitTask(page()->applyDrawerProfileSelection(profileNamed(u"Bob"_s)));
        QCOMPARE(m_env->current().value(), std::optional<qint64>(2));
        QCOMPARE(savedChoice(), std::optional<qint64>(2));
        QTRY_COMPARE(titles(), QStringList{u"Bob video"_s});
        QTRY_COMPARE(m_shown->snackTexts().value(0), u"已切换到档案：Bob"_s);
        QVERIFY(!page()->drawer()->isOpen());
        QTRY_COMPARE(headerName(), u"Bob"_s);
        // The lists are fetched again.
        QTRY_VERIFY(profileListRequests() > listsBefore);
    }

    void deletingAProfile_data()
    {
        QTest::addColumn<QString>("victim");
        QTest::addColumn<int>("status");
        QTest::addColumn<std::optional<qint64>>("currentAfter");
        QTest::addColumn<QStringList>("listAfter");
        QTest::addColumn<QString>("snack");
        QTest::newRow("the current one") << u"Alice"_s << 200 << std::optional<qint64>() << QStringList{u"Anon video"_s}
                                         << u"已删除档案"_s;
        QTest::newRow("another one") << u"Bob"_s << 200 << std::optional<qint64>(1) << QStringList{u"Alice video"_s}
                                     << u"已删除档案"_s;
        QTest::newRow("refused") << u"Alice"_s << 403 << std::optional<qint64>(1) << QStringList{u"Alice video"_s}
                                 << u"删除失败"_s;
    }

    void deletingAProfile()
    {
        QFETCH(QString, victim);
        QFETCH(int, status);
        QFETCH(std::optional<qint64>, currentAfter);
        QFETCH(QStringList, listAfter);
        QFETCH(QString, snack);
        seedSpaces();
        serveProfiles({profileJson(1, u"Alice"_s, true), profileJson(2, u"Bob"_s)}, 0, status);
        m_env->signIn("tok");
        m_env->current().set(1);
        show({500, 800});
        waitForProfiles();
        QTRY_COMPARE(titles(), QStringList{u"Alice video"_s});
        QTRY_COMPARE(savedChoice(), std::optional<qint64>(1));
        const int listsBefore = profileListRequests();

        spawn(u"test"_s, page()->deleteProfileFromDrawer(profileNamed(victim)));
        CompactAlertDialog* confirm = nullptr;
        QTRY_VERIFY((confirm = test::findShown<CompactAlertDialog>()));
        QCOMPARE(m_shown->routes->names().last(), VideoLibraryPage::kDeleteProfileConfirmationRoute);
        QCOMPARE(m_shown->routes->pushed.last().arguments, QVariant(profileNamed(victim).id));
        QPushButton* remove = nullptr;
        for (QPushButton* button : confirm->findChildren<QPushButton*>()) {
            if (button->text() == u"删除"_s)
                remove = button;
        }
        QVERIFY(remove);
        QTest::mouseClick(remove, Qt::LeftButton);
        QTRY_COMPARE(m_shown->snackTexts().value(0), snack);
        QCOMPARE(m_env->current().value(), currentAfter);
        QCOMPARE(savedChoice(), currentAfter);
        QTRY_COMPARE(titles(), listAfter);
        if (status == 200) {
            QTRY_VERIFY(profileListRequests() > listsBefore);
            QTRY_COMPARE(m_env->providers->read(userProfilesProvider).value().profiles.size(), 1);
        }
    }

    // ---- the look --------------------------------------------------------------------------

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
        QTest::qWait(100);
        const test::VisualAuditReport report = test::auditShownWindows();
        if (!report.passed())
            report.save(QDir::tempPath(), u"library_profiles_"_s + (dark ? u"dark"_s : u"light"_s));
        QVERIFY2(report.passed(), qPrintable(report.describe()));
    }
};

QTEST_MAIN(TstLibraryProfiles)

#include "tst_library_profiles.moc"
