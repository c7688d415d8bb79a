// The profile editor on the route "/profile-edit" of the accounts feature,
// over the real session and profiles client on a loopback server: what it
// sends for new and edited profiles, the default flag's rule, the avatar
// grid and its list, a double save, failures that keep the input, and the
// look in both themes.

#include "core/async/task.h"
#include "core/navigation/route_names.h"
#include "features/accounts/accounts_feature.h"
#include "features/accounts/accounts_providers.h"
#include "features/accounts/domain/profiles_repository.h"
#include "features/accounts/application/user_profiles.h"
#include "features/accounts/domain/profile_avatar_ids.h"
#include "features/accounts/presentation/account_text_field.h"
#include "features/accounts/presentation/profile_edit_page.h"
#include "features/study/study_feature.h"
#include "shared/navigation/navigator.h"
#include "shared/widgets/busy_button.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "shared/widgets/switch.h"
#include "support/animations.h"
#include "support/event_loop.h"
#include "support/library_page_harness.h"
#include "support/library_test_env.h"
#include "support/profiles_server.h"
#include "support/visual_audit.h"
#include "support/page_on_navigator.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QTest>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::Response;

namespace {

// What the page says when neither a save's answer nor the server's list came.
const QString kUnconfirmed = u"网络中断，无法确认是否已保存，请稍后重试"_s;

ProfileItem profile(qint64 id, const QString& name, bool isDefault, const QString& avatar = {})
{
    ProfileItem item;
    item.id = id;
    item.displayName = name;
    item.isDefault = isDefault;
    item.avatarBuiltinId = avatar;
    return item;
}

// Builds a profile body by joining strings, with the name inserted as UTF-8 as it stands; for
// example, profileJson(9, "Neo") gives {"id":9,"display_name":"Neo","is_default":false}.
QByteArray profileJson(qint64 id, const QString& name, bool isDefault = false)
{
    return "{\"id\":" + QByteArray::number(id) + ",\"display_name\":\"" + name.toUtf8()
        + "\",\"is_default\":" + (isDefault ? "true" : "false") + "}";
}

// The request body's keys and values as "key=value" lines, in order.
QStringList fields(const test::RecordedRequest& request)
{
    // Reads the body as ordered JSON, so the keys keep the order they had on the wire and the
    // expected lists in the tests are order-sensitive. dump() keeps JSON quoting, so
    // {"display_name":"Neo","is_default":false} becomes display_name="Neo" and is_default=false.
    QStringList out;
    const nlohmann::ordered_json body = request.json();
    for (auto it = body.begin(); it != body.end(); ++it)
        out << QString::fromStdString(it.key()) + u'=' + QString::fromStdString(it.value().dump());
    return out;
}

} // namespace

// Hosts the profile editor on a navigator over a home page. It records every snack, whether the
// editor closed and the value it closed with, so each test can check what was sent, what was shown
// and what came back.
class TstProfileEditPage : public QObject {
    Q_OBJECT

    std::unique_ptr<test::LibraryTestEnv> m_env;
    // Rebuilt in each init, so routes registered by one test do not carry over into the next.
    RouteTable m_table;
    std::unique_ptr<test::PageOnNavigator> m_host;
    SnackBarOverlay* m_snacks = nullptr;
    // Every snack text in the order shown; tests compare the whole list, so an unexpected extra
    // snack fails them.
    QStringList m_shown;
    // Set only after the push's future completes, that is, once the editor has been popped by back
    // or by a save.
    bool m_closed = false;
    // What the editor popped with; it stays invalid when the page was left by back.
    QVariant m_result;

    ProfileEditPage* m_page = nullptr;

    // Awaits the push until the editor pops. m_result is assigned before m_closed, so a test that
    // waits on m_closed can read the result straight away.
    QCoro::Task<void> pushEditor(QVariant argument)
    {
        auto pushing = m_host->navigator()->pushNamed(routes::profileEdit, std::move(argument));
        m_result = co_await std::move(pushing);
        m_closed = true;
    }

    // The editor pushed over a home page through the feature's route table.
    void openEditor(const QVariant& argument, QSize size = {800, 700})
    {
        // Registers the accounts feature into the table, using the environment's providers; the
        // editor's route only exists after this call.
        FeatureRegistration registration{*m_env->providers, m_table};
        registerAccountsFeature(registration, AccountsFeatureLinks{anonymousMergePromptFrom(*m_env->providers)});
        m_host = std::make_unique<test::PageOnNavigator>(size);
        m_host->routesFrom(m_table);
        m_snacks = m_host->snackBars(0.001);
        connect(m_snacks, &SnackBarOverlay::snackBarShown, this, [this](const QString& text) { m_shown << text; });
        // Shows the home route first, so the editor is pushed over a page and a pop has somewhere
        // to go back to.
        m_host->show(u"/"_s);
        QVERIFY(m_host->exposed());
        // Starts the push without awaiting it, so the test keeps running while the editor stays
        // open.
        spawn(u"test"_s, pushEditor(argument));
        // Polls until the navigator's current page is the editor; the extra parentheses mark the
        // assignment inside the condition as intended.
        QTRY_VERIFY((m_page = qobject_cast<ProfileEditPage*>(m_host->currentPage())));
    }

    QList<QAbstractButton*> cells() const { return m_page->findChildren<QAbstractButton*>(u"avatarCell"_s); }

    // Linear search by the "avatarId" property that returns nullptr when no cell has that id;
    // callers click the result directly, so the id must be in the grid.
    QAbstractButton* cell(const QString& id) const
    {
        for (QAbstractButton* c : cells()) {
            if (c->property("avatarId").toString() == id)
                return c;
        }
        return nullptr;
    }

    // Sets the text on the line edit directly, with no key events, before a save reads it.
    void setName(const QString& name) { m_page->nameField()->lineEdit()->setText(name); }

    // Answers the create request with a 201 by default. delayMs keeps the request open, as
    // savingOnce needs to observe the page while it is saving.
    void answerCreate(const QByteArray& body, int status = 201, int delayMs = 0)
    {
        m_env->server->on(u"POST"_s, ProfilesRepository::kProfilesPath,
                          Response::text(body, status, "application/json").withDelay(delayMs));
    }

    // Each profile is patched on its own path, so the handler is registered for this id only.
    void answerUpdate(qint64 id, const QByteArray& body, int status = 200)
    {
        m_env->server->on(u"PATCH"_s, ProfilesRepository::profilePath(id),
                          Response::text(body, status, "application/json"));
    }

    QList<test::RecordedRequest> sent(const QString& method, const QString& path) const
    {
        return m_env->server->requests(method, path);
    }

private slots:
    // Starts in the light theme; cleanup restores it after visualAudit's dark rows.
    void initTestCase() { test::applyAppTheme(false); }

    // Each test gets a fresh environment signed in with a token and a cleared record of snacks,
    // closure and result.
    void init()
    {
        m_env = std::make_unique<test::LibraryTestEnv>();
        m_env->signIn("tok-1");
        m_table = RouteTable();
        m_shown.clear();
        m_closed = false;
        m_result = QVariant();
        m_page = nullptr;
    }

    // Closes the page and its windows while the environment still exists, because the editor was
    // built from the environment's providers.
    void cleanup()
    {
        test::closePageAndWindows(m_host);
        m_env.reset();
        test::applyAppTheme(false);
    }

    // ---- the avatar list ------------------------------------------------------------------

    void avatarIdsFromTheManifest_data()
    {
        // The rows show that only keys under assets/avatars/ count, each reduced to its file name
        // and sorted. Input that is not a JSON object, or that is empty, gives the four-id
        // fallback list.
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QStringList>("ids");
        // Keys b.png and a.png come back sorted as a.png, b.png, and the icon is left out.
        QTest::newRow("example") << QByteArray(R"({"assets/avatars/b.png":[],"assets/avatars/a.png":[],)"
                                               R"("assets/icons/x.png":[]})")
                                 << QStringList{u"a.png"_s, u"b.png"_s};
        QTest::newRow("no avatars") << QByteArray(R"({"assets/icons/x.png":[]})") << QStringList();
        // A nested path keeps only its file name, and the ordering is case-sensitive, so Z.png
        // sorts before c.png.
        QTest::newRow("nested") << QByteArray(R"({"assets/avatars/set/c.png":[],"assets/avatars/Z.png":[]})")
                                << QStringList{u"Z.png"_s, u"c.png"_s};
        const QStringList fallback{u"a-avatar01.png"_s, u"a-avatar02.png"_s, u"m-avatar01.png"_s, u"f-avatar21.png"_s};
        QTest::newRow("not JSON") << QByteArray("assets/avatars/a.png") << fallback;
        QTest::newRow("not an object") << QByteArray(R"(["assets/avatars/a.png"])") << fallback;
        QTest::newRow("missing") << QByteArray() << fallback;
    }

    void avatarIdsFromTheManifest()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(QStringList, ids);
        QCOMPARE(avatarIdsFromManifest(manifest), ids);
    }

    // The grid shows the built-in pictures, six a row in square cells.
    void avatarGrid_data()
    {
        // Both widths are checked so that the column count and whole-cell layout hold in a narrow
        // window too.
        QTest::addColumn<QSize>("window");
        QTest::newRow("wide") << QSize(800, 900);
        QTest::newRow("narrow") << QSize(400, 760);
    }

    void avatarGrid()
    {
        QFETCH(QSize, window);
        openEditor({}, window);
        const QStringList ids = m_page->avatarIds();
        // At least as many ids as the four-entry fallback list, so the comparisons below using ids
        // 0 and 1 have cells to work on.
        QVERIFY(ids.size() >= 4);
        QCOMPARE(int(cells().size()), int(ids.size()));
        // Counts the distinct left edges, which gives the number of columns: six when there are
        // six or more ids, otherwise one per id.
        QSet<int> lefts;
        for (QAbstractButton* c : cells()) {
            QCOMPARE(c->width(), c->height());
            lefts << c->x();
        }
        QCOMPARE(int(lefts.size()), std::min(6, int(ids.size())));
        // The horizontal gap between the first two cells is 8 pixels: the second cell's x, minus
        // the first cell's x, minus the first cell's width.
        QCOMPARE(cell(ids.at(1))->x() - cell(ids.at(0))->x() - cell(ids.at(0))->width(), 8);
        // The grid is as tall as its rows: every cell shows whole.
        QWidget* grid = m_page->findChild<QWidget*>(u"avatarGrid"_s);
        for (QAbstractButton* c : cells())
            QVERIFY(grid->rect().contains(c->geometry()));
        // The visible part equals the full rect, so no ancestor clips the grid.
        QVERIFY(grid->visibleRegion().boundingRect() == grid->rect());
        // A new profile opens with no avatar chosen.
        QCOMPARE(m_page->selectedAvatarId(), std::nullopt);
        cell(ids.at(1))->click();
        QCOMPARE(m_page->selectedAvatarId(), std::optional<QString>(ids.at(1)));
        QVERIFY(cell(ids.at(1))->property("selected").toBool());
        QVERIFY(!cell(ids.at(0))->property("selected").toBool());
        // Tapping the chosen one keeps it.
        cell(ids.at(1))->click();
        QCOMPARE(m_page->selectedAvatarId(), std::optional<QString>(ids.at(1)));
    }

    // ---- the argument and the title ------------------------------------------------------

    void titleFollowsTheArgument_data()
    {
        QTest::addColumn<QVariant>("argument");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");
        // A missing argument, or any argument that is not a ProfileItem (such as the string "3"
        // below), opens the editor for a new profile with an empty name.
        QTest::newRow("none") << QVariant() << u"新建 Profile"_s << QString();
        QTest::newRow("a profile") << QVariant::fromValue(profile(3, u"Anna"_s, false)) << u"编辑 Profile"_s
                                   << u"Anna"_s;
        QTest::newRow("something else") << QVariant(u"3"_s) << u"新建 Profile"_s << QString();
    }

    void titleFollowsTheArgument()
    {
        QFETCH(QVariant, argument);
        QFETCH(QString, title);
        QFETCH(QString, name);
        openEditor(argument);
        QCOMPARE(m_page->title(), title);
        QCOMPARE(m_page->findChild<QLabel*>(u"titleLabel"_s)->text(), title);
        QCOMPARE(m_page->nameField()->text(), name);
        QCOMPARE(m_page->nameField()->label(), u"名称"_s);
        QCOMPARE(m_page->saveButton()->label(), u"保存"_s);
        // Back returns nothing.
        m_host->navigator()->pop();
        QTRY_VERIFY(m_closed);
        QVERIFY(!m_result.isValid());
        QCOMPARE(m_env->server->requests(u"POST"_s, ProfilesRepository::kProfilesPath).size(), 0);
    }

    // ---- saving -------------------------------------------------------------------------

    void blankNameIsRefused()
    {
        openEditor({});
        // A name of only spaces counts as blank after trimming.
        setName(u"   "_s);
        m_page->saveButton()->click();
        QTRY_COMPARE(m_shown, QStringList{u"名称不能为空"_s});
        m_env->roundTrip(); // what the app had sent has arrived
        // No create request went out, and the page stays open for a correction.
        QCOMPARE(sent(u"POST"_s, ProfilesRepository::kProfilesPath).size(), 0);
        QVERIFY(!m_closed);
    }

    void newProfileAlwaysSendsTheDefaultFlag_data()
    {
        QTest::addColumn<bool>("makeDefault");
        QTest::addColumn<bool>("pickAvatar");
        QTest::addColumn<QStringList>("body");
        // A new profile's body always carries is_default, even when false. Fields come in the
        // order display_name, avatar_builtin_id, is_default, and the avatar field appears only
        // when one was picked.
        QTest::newRow("plain") << false << false << QStringList{u"display_name=\"Neo\""_s, u"is_default=false"_s};
        QTest::newRow("default with avatar")
            << true << true
            << QStringList{u"display_name=\"Neo\""_s, u"avatar_builtin_id=\"a-avatar02.png\""_s, u"is_default=true"_s};
    }

    void newProfileAlwaysSendsTheDefaultFlag()
    {
        QFETCH(bool, makeDefault);
        QFETCH(bool, pickAvatar);
        QFETCH(QStringList, body);
        // The server's answer mirrors the switch, so the result's isDefault shows what the server
        // replied.
        answerCreate(profileJson(9, u"Neo"_s, makeDefault));
        openEditor({});
        QVERIFY(!m_page->defaultSwitch()->isChecked());
        // The leading and trailing spaces are expected to be trimmed, since the expected body
        // holds "Neo".
        setName(u"  Neo "_s);
        if (pickAvatar)
            cell(u"a-avatar02.png"_s)->click();
        if (makeDefault)
            m_page->defaultSwitch()->click();
        m_page->saveButton()->click();
        QTRY_VERIFY(m_closed);
        const QList<test::RecordedRequest> requests = sent(u"POST"_s, ProfilesRepository::kProfilesPath);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(fields(requests.first()), body);
        // The page closes with the ProfileItem parsed from the server's answer, so its id is the
        // server's 9 and not anything the page made up.
        QVERIFY(m_result.canConvert<ProfileItem>());
        QCOMPARE(m_result.value<ProfileItem>().id, 9);
        QCOMPARE(m_result.value<ProfileItem>().isDefault, makeDefault);
    }

    void editSendsTheDefaultFlagOnlyToMakeADefault_data()
    {
        QTest::addColumn<bool>("wasDefault");
        QTest::addColumn<bool>("switchOn");
        QTest::addColumn<QStringList>("body");
        QTest::addColumn<QStringList>("snacks");
        const QString name = u"display_name=\"Anna\""_s;
        const QString avatar = u"avatar_builtin_id=\"m-avatar01.png\""_s;
        // Turning a default profile off sends no flag at all and shows a snack instead. The flag
        // is sent only to make a non-default profile the default, and the profile's existing
        // avatar is sent back in every row.
        QTest::newRow("default turned off") << true << false << QStringList{name, avatar}
                                            << QStringList{u"无法直接取消默认，请将其它 Profile 设为默认"_s};
        QTest::newRow("default left on") << true << true << QStringList{name, avatar} << QStringList();
        QTest::newRow("made default") << false << true << QStringList{name, avatar, u"is_default=true"_s}
                                      << QStringList();
        QTest::newRow("left off") << false << false << QStringList{name, avatar} << QStringList();
    }

    void editSendsTheDefaultFlagOnlyToMakeADefault()
    {
        QFETCH(bool, wasDefault);
        QFETCH(bool, switchOn);
        QFETCH(QStringList, body);
        QFETCH(QStringList, snacks);
        // The reply is default whenever the profile was or becomes default, so in the "default
        // turned off" row the server still reports it as default.
        answerUpdate(4, profileJson(4, u"Anna"_s, wasDefault || switchOn));
        openEditor(QVariant::fromValue(profile(4, u"Anna"_s, wasDefault, u"m-avatar01.png"_s)));
        QCOMPARE(m_page->defaultSwitch()->isChecked(), wasDefault);
        QCOMPARE(m_page->selectedAvatarId(), std::optional<QString>(u"m-avatar01.png"_s));
        QVERIFY(cell(u"m-avatar01.png"_s)->property("selected").toBool());
        // Clicks only when the switch has to change from its opening state.
        if (switchOn != wasDefault)
            m_page->defaultSwitch()->click();
        m_page->saveButton()->click();
        QTRY_VERIFY(m_closed);
        const QList<test::RecordedRequest> requests = sent(u"PATCH"_s, ProfilesRepository::profilePath(4));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(fields(requests.first()), body);
        QCOMPARE(m_shown, snacks);
        QCOMPARE(m_result.value<ProfileItem>().id, 4);
    }

    // An empty built-in id opens with nothing chosen, and nothing is sent for it.
    void noAvatarChosenSendsNone()
    {
        answerUpdate(5, profileJson(5, u"Bo"_s));
        // An empty QString for the avatar stands for no built-in avatar.
        openEditor(QVariant::fromValue(profile(5, u"Bo"_s, false, QString())));
        QCOMPARE(m_page->selectedAvatarId(), std::nullopt);
        for (QAbstractButton* c : cells())
            QVERIFY(!c->property("selected").toBool());
        m_page->saveButton()->click();
        QTRY_VERIFY(m_closed);
        // Only the name goes up; there is no avatar_builtin_id and no is_default.
        QCOMPARE(fields(sent(u"PATCH"_s, ProfilesRepository::profilePath(5)).first()),
                 QStringList{u"display_name=\"Bo\""_s});
    }

    // While the request runs the page saves once: the button shows its ring
    // and takes no clicks, the switch and the avatars take no changes.
    void savingOnce()
    {
        // The 400 ms delay keeps the create request open long enough to observe the page while it
        // is saving.
        answerCreate(profileJson(9, u"Neo"_s), 201, 400);
        openEditor({});
        setName(u"Neo"_s);
        m_page->saveButton()->click();
        // Waits for the save to begin, since it starts after the click has been handled.
        QTRY_VERIFY(m_page->isSaving());
        QVERIFY(m_page->saveButton()->isBusy());
        QVERIFY(!m_page->saveButton()->isEnabled());
        QVERIFY(!m_page->defaultSwitch()->isEnabled());
        // Three attempts to interfere during the save: a second click, a direct save() call and an
        // avatar click. None of them may add a request or change the choice.
        m_page->saveButton()->click();
        spawn(u"test"_s, m_page->save());
        cell(u"a-avatar01.png"_s)->click();
        QCOMPARE(m_page->selectedAvatarId(), std::nullopt);
        QTRY_VERIFY(m_closed);
        // Exactly one create request, despite the second click and the direct save().
        QCOMPARE(sent(u"POST"_s, ProfilesRepository::kProfilesPath).size(), 1);
        QCOMPARE(m_result.value<ProfileItem>().displayName, u"Neo"_s);
    }

    void failureKeepsTheInput_data()
    {
        // 400 is a refusal, 0 drops the connection so no answer comes, and 201 returns a body
        // without an id that cannot be used as a profile.
        QTest::addColumn<int>("status"); // 0: no answer
        QTest::newRow("refused") << 400;
        QTest::newRow("no answer") << 0;
        QTest::newRow("unusable answer") << 201;
    }

    void failureKeepsTheInput()
    {
        QFETCH(int, status);
        // The server's list, which tells what a lost answer did: nothing.
        m_env->server->on(
            u"GET"_s, ProfilesRepository::kProfilesPath,
            Response::text("{\"profiles\":[" + profileJson(4, u"Anna"_s) + "]}", 200, "application/json"));
        if (status == 0)
            m_env->server->on(u"POST"_s, ProfilesRepository::kProfilesPath, Response::dropped());
        else
            answerCreate(status == 201 ? QByteArray("{\"display_name\":\"no id\"}") : QByteArray("{}"), status);
        openEditor({});
        setName(u"Neo"_s);
        // An avatar is picked so the test can check that a failure keeps it as well as the name.
        cell(u"f-avatar21.png"_s)->click();
        m_page->saveButton()->click();
        QTRY_COMPARE(m_shown, QStringList{u"保存失败"_s});
        // Sent once, even when the server made the profile and its answer
        // was lost: a second copy would make a second profile.
        QCOMPARE(sent(u"POST"_s, ProfilesRepository::kProfilesPath).size(), 1);
        QVERIFY(!m_closed);
        // After the failure the page is back to idle, with the button enabled, its label restored
        // and the input untouched.
        QVERIFY(!m_page->isSaving());
        QVERIFY(m_page->saveButton()->isEnabled());
        QCOMPARE(m_page->saveButton()->text(), u"保存"_s);
        QCOMPARE(m_page->nameField()->text(), u"Neo"_s);
        QCOMPARE(m_page->selectedAvatarId(), std::optional<QString>(u"f-avatar21.png"_s));
        // And it may be tried again.
        answerCreate(profileJson(9, u"Neo"_s));
        m_page->saveButton()->click();
        QTRY_VERIFY(m_closed);
        QCOMPARE(m_result.value<ProfileItem>().id, 9);
    }

    // When a save gets no answer the server may have made the change all
    // the same: the profile list is fetched again, the page closes as saved
    // when the server holds the change, and the other lists show it. A plain
    // refusal changed nothing and fetches nothing.
    void unknownOutcomeFetchesTheListAgain_data()
    {
        QTest::addColumn<bool>("editing");
        QTest::addColumn<bool>("dropped"); // else the server answers 500
        QTest::newRow("create, connection dropped") << false << true;
        QTest::newRow("edit, connection dropped") << true << true;
        QTest::newRow("create, server error") << false << false;
        QTest::newRow("edit, server error") << true << false;
    }

    void unknownOutcomeFetchesTheListAgain()
    {
        QFETCH(bool, editing);
        QFETCH(bool, dropped);
        // The server's own list; the change is made before the answer is lost.
        auto names = std::make_shared<QMap<qint64, QString>>(QMap<qint64, QString>{{4, u"Anna"_s}});
        // Rebuilds the list from the map on each GET; {4: Anna, 7: Kid} gives profiles Anna (id 4)
        // then Kid (id 7), in key order.
        m_env->server->on(u"GET"_s, ProfilesRepository::kProfilesPath, [names](const test::RecordedRequest&) {
            QByteArray items;
            for (auto it = names->cbegin(); it != names->cend(); ++it)
                items += (items.isEmpty() ? "" : ",") + profileJson(it.key(), it.value());
            return Response::text("{\"profiles\":[" + items + "]}", 200, "application/json");
        });
        // Makes the write handler for one id. A server error leaves the map unchanged; a dropped
        // write first stores "Kid" under the id and then drops the connection. An edit therefore
        // renames id 4, and a create adds id 7.
        const auto change = [names, dropped](qint64 id) {
            return [names, dropped, id](const test::RecordedRequest&) {
                if (!dropped)
                    return Response::text("{}", 500, "application/json");
                names->insert(id, u"Kid"_s);
                return Response::dropped();
            };
        };
        const QString method = editing ? u"PATCH"_s : u"POST"_s;
        const QString path = editing ? ProfilesRepository::profilePath(4) : ProfilesRepository::kProfilesPath;
        m_env->server->on(method, path, test::FakeServer::Handler(change(editing ? 4 : 7)));

        // The watch keeps the shared profile list live, and waiting for its first load keeps that
        // load out of the fetch count taken below.
        UserProfiles& shown = m_env->providers->read(userProfilesProvider);
        UserProfiles::Watch watch = shown.watch();
        QTRY_VERIFY(shown.value().hasValue && !shown.value().loading);
        openEditor(editing ? QVariant::fromValue(profile(4, u"Anna"_s, false)) : QVariant());
        // Baseline of list fetches made before the save, so only fetches caused by the save are
        // counted.
        const int fetchesBefore = int(sent(u"GET"_s, ProfilesRepository::kProfilesPath).size());
        setName(u"Kid"_s);
        m_page->saveButton()->click();
        if (dropped) {
            QTRY_VERIFY(m_closed);
            // The result's id and name come from the server's list, since the write itself
            // returned nothing.
            QCOMPARE(m_result.value<ProfileItem>().id, editing ? 4 : 7);
            QCOMPARE(m_result.value<ProfileItem>().displayName, u"Kid"_s);
            QCOMPARE(m_shown, QStringList());
        } else {
            QTRY_COMPARE(m_shown, QStringList{u"保存失败"_s});
            QVERIFY(!m_closed);
        }
        QCOMPARE(sent(method, path).size(), 1);

        const auto shownNames = [&shown] {
            QStringList out;
            for (const ProfileItem& p : shown.value().profiles)
                out << p.displayName;
            return out;
        };
        if (dropped) {
            QTRY_VERIFY(sent(u"GET"_s, ProfilesRepository::kProfilesPath).size() > fetchesBefore);
            // An edit leaves only "Kid" in id 4's place; a create gives Anna then Kid, following
            // the ids 4 and 7.
            QTRY_COMPARE(shownNames(), editing ? QStringList{u"Kid"_s} : (QStringList{u"Anna"_s, u"Kid"_s}));
        } else {
            m_env->roundTrip(); // what the app had sent has arrived
            // A plain 500 triggers no list fetch, so the count stays at the baseline.
            QCOMPARE(int(sent(u"GET"_s, ProfilesRepository::kProfilesPath).size()), fetchesBefore);
            QCOMPARE(shownNames(), QStringList{u"Anna"_s});
        }
        // Sent once, whatever came back.
        QCOMPARE(sent(method, path).size(), 1);
    }

    // A new profile whose answer was lost is looked up in the server's list
    // before anything is said: made, the page closes with it; not made, the
    // save failed and a second "保存" makes it; not known (the list is lost
    // too), the page says so and a second "保存" looks again first, so the
    // account never gets the profile twice. A profile of the same name made
    // earlier is not taken for it.
    void aLostCreateIsLookedUpNotMadeTwice_data()
    {
        QTest::addColumn<bool>("made");
        QTest::addColumn<bool>("listLost");
        QTest::addColumn<bool>("earlierKid");
        // An empty snack means the editor closes as saved without saying anything first.
        QTest::addColumn<QString>("firstSnack");   // empty: closed as saved at once
        QTest::addColumn<bool>("shownListFailed"); // the home screen's list had failed
        QTest::newRow("made") << true << false << false << QString() << false;
        QTest::newRow("not made") << false << false << false << u"保存失败"_s << false;
        QTest::newRow("made, the list lost too") << true << true << false << kUnconfirmed << false;
        QTest::newRow("not made, the list lost too") << false << true << false << kUnconfirmed << false;
        QTest::newRow("made, a Kid made earlier") << true << false << true << QString() << false;
        QTest::newRow("not made, a Kid made earlier") << false << false << true << u"保存失败"_s << false;
        // Without a list of its own the editor asks for one before it
        // sends, so the earlier Kid is not taken for the new one.
        QTest::newRow("not made, a Kid made earlier, no list shown") << false << false << true << u"保存失败"_s << true;
        QTest::newRow("made, a Kid made earlier, no list shown") << true << false << true << QString() << true;
    }

    void aLostCreateIsLookedUpNotMadeTwice()
    {
        QFETCH(bool, made);
        QFETCH(bool, listLost);
        QFETCH(bool, earlierKid);
        QFETCH(QString, firstSnack);
        QFETCH(bool, shownListFailed);
        using Writes = test::ProfilesOnServer::Writes;
        // A server-side list seeded with Anna as the default profile; it records writes and
        // answers list fetches.
        test::ProfilesOnServer server(*m_env->server, {test::profileJson(4, u"Anna"_s, true)});
        if (earlierKid)
            server.add(test::profileJson(5, u"Kid"_s));
        // Either 0 or 1, depending on whether a Kid from earlier exists, so the check below counts
        // only Kids made by this save.
        const int kidsBefore = server.countNamed(u"Kid"_s);
        // The list the home screen shows is loaded (or failed), as when the
        // editor opens.
        server.setListFails(shownListFailed);
        UserProfiles& shown = m_env->providers->read(userProfilesProvider);
        UserProfiles::Watch watch = shown.watch();
        QTRY_VERIFY(!shown.value().loading && (shown.value().hasValue || shown.value().error));
        QCOMPARE(bool(shown.value().error), shownListFailed);

        // lostAfterActing makes the profile and then loses the answer; lostBeforeActing loses the
        // request before anything changes.
        server.setWrites(made ? Writes::lostAfterActing : Writes::lostBeforeActing);
        server.setListFails(listLost);
        openEditor({});
        setName(u"Kid"_s);
        m_page->saveButton()->click();
        const QString posts = ProfilesRepository::kProfilesPath;
        if (firstSnack.isEmpty()) {
            QTRY_VERIFY(m_closed);
        } else {
            QTRY_COMPARE(m_shown, QStringList{firstSnack});
            QVERIFY(!m_closed);
            QVERIFY(!m_page->isSaving());
            QCOMPARE(m_page->nameField()->text(), u"Kid"_s);
            // The learner tries again with the server answering.
            server.setWrites(Writes::answered);
            server.setListFails(false);
            m_page->saveButton()->click();
            QTRY_VERIFY(m_closed);
        }
        // Made once, whatever was lost; the second try sent only what was missing.
        QCOMPARE(server.countNamed(u"Kid"_s), kidsBefore + 1);
        // When the first post had made the profile, the retry only looks it up in the list, so
        // there is one post; when it had not, the retry posts again, making two.
        QCOMPARE(sent(u"POST"_s, posts).size(), made ? 1 : 2);
        // The page's result is the profile this save made.
        const ProfileItem kid = ProfileItem::fromJson(server.profiles().last());
        QCOMPARE(kid.displayName, u"Kid"_s);
        QCOMPARE(m_result.value<ProfileItem>(), kid);
    }

    // An edit whose answer was lost: the server's list tells whether the
    // change is there before anything is said.
    void aLostEditIsLookedUp_data()
    {
        QTest::addColumn<bool>("made");
        QTest::addColumn<bool>("listLost");
        QTest::addColumn<QString>("snack"); // empty: closed as saved
        QTest::newRow("made") << true << false << QString();
        QTest::newRow("not made") << false << false << u"保存失败"_s;
        // The change was made, but the list is lost too, so the page cannot tell and says so
        // instead of closing.
        QTest::newRow("not known") << true << true << kUnconfirmed;
    }

    void aLostEditIsLookedUp()
    {
        QFETCH(bool, made);
        QFETCH(bool, listLost);
        QFETCH(QString, snack);
        using Writes = test::ProfilesOnServer::Writes;
        test::ProfilesOnServer server(*m_env->server, {test::profileJson(4, u"Anna"_s, true)});
        server.setWrites(made ? Writes::lostAfterActing : Writes::lostBeforeActing);
        server.setListFails(listLost);
        // Opens the editor with the server's own copy of Anna, so the result can be compared with
        // the server's entry after the rename.
        openEditor(QVariant::fromValue(server.named(u"Anna"_s)));
        setName(u"Kid"_s);
        cell(u"f-avatar21.png"_s)->click();
        m_page->saveButton()->click();
        if (snack.isEmpty()) {
            QTRY_VERIFY(m_closed);
            QCOMPARE(m_result.value<ProfileItem>(), server.named(u"Kid"_s));
            QCOMPARE(m_shown, QStringList());
        } else {
            QTRY_COMPARE(m_shown, QStringList{snack});
            QVERIFY(!m_closed);
            QVERIFY(!m_page->isSaving());
        }
        // The edit is sent once, whichever way the lookup came out.
        QCOMPARE(sent(u"PATCH"_s, ProfilesRepository::profilePath(4)).size(), 1);
    }

    // ---- the look ------------------------------------------------------------------------

    void visualAudit_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QSize>("window");
        // Four rows: light and dark, each in a wide and a narrow window.
        for (bool dark : {false, true}) {
            QTest::addRow("%s, wide", dark ? "dark" : "light") << dark << QSize(800, 700);
            QTest::addRow("%s, narrow", dark ? "dark" : "light") << dark << QSize(400, 760);
        }
    }

    void visualAudit()
    {
        QFETCH(bool, dark);
        QFETCH(QSize, window);
        test::applyAppTheme(dark);
        // Registered before opening; the handler is replaced below with a delayed one before any
        // save is made.
        answerUpdate(4, profileJson(4, u"Anna"_s, true), 200);
        openEditor(QVariant::fromValue(profile(4, u"Anna"_s, true, u"a-avatar01.png"_s)), window);
        // Waits for animations to finish so the audit sees the settled layout.
        QVERIFY(test::waitForAnimations());
        const auto audit = [&](const QString& what) {
            const test::VisualAuditReport report = test::auditWindow(m_host->navigator());
            // Saves the report under the "profile_edit_" prefix and the step's name when it fails;
            // the assertion then shows its description.
            report.saveIfFailed(u"profile_edit_"_s, what);
            QVERIFY2(report.passed(), qPrintable(what + u": "_s + report.describe()));
        };
        audit(u"idle"_s);
        // The 300 ms delay holds the page in its saving state long enough to audit it.
        m_env->server->on(u"PATCH"_s, ProfilesRepository::profilePath(4),
                          Response::text(profileJson(4, u"Anna"_s, true), 200, "application/json").withDelay(300));
        m_page->saveButton()->click();
        QTRY_VERIFY(m_page->isSaving());
        QVERIFY(test::waitForAnimations());
        audit(u"saving"_s);
        // Waits for the save to finish and the editor to close before cleanup tears down the
        // environment.
        QTRY_VERIFY(m_closed);
    }
};

QTEST_MAIN(TstProfileEditPage)
#include "tst_profile_edit_page.moc"
