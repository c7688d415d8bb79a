/*
 * Drives FavoritesRepositoryImpl against a FakeServer from ApiTestRig and a database file in the
 * sandbox home. init builds an ApiClient holding the token tok, a DatabaseService with its schema
 * created, a PreferencesStore, and the repository. The repository gets its sign-in and profile
 * lookups as callbacks that read m_auth, so a test can switch session state while a call is in
 * flight, and m_profileLookups counts each profile lookup. Rows are seeded straight into the anon,
 * profile:7 and profile:8 data spaces with RawDb and read back the same way. The cases cover which
 * space each listing shows, how the server list is filtered and written back, changes that wait
 * for server confirmation, batches, lost answers settled by one listing, unsent favorites, the
 * provider wiring, and a repository destroyed while an answer is pending.
 */
#include "core/di/core_providers.h"
#include "infra/db/database_providers.h"
#include "core/errors/app_error.h"
#include "core/preferences/preferences_store.h"
#include "core/network/device_info_service.h"
#include "core/network/network_info.h"
#include "core/storage/secure_store.h"
#include "db/db_test_support.h"
#include "features/auth/application/current_profile.h"
#include "features/auth/application/session_notifier.h"
#include "features/auth/auth_providers.h"
#include "features/auth/data/session_repository.h"
#include "features/study/data/favorites_repository_impl.h"
#include "features/study/study_providers.h"
#include "infra/db/database_service.h"
#include "support/event_loop.h"
#include "support/api_test_rig.h"
#include "support/await_task.h"
#include "support/closed_port.h"

#include <QRegularExpression>
#include <QTest>

#include <memory>
#include <optional>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::awaitTask;
using test::RawDb;
using test::RecordedRequest;
using test::Response;

namespace {

// Replaces networkInfoProvider in providerFollowsTheSession so the connectivity check always
// reports a connection.
class ConnectedNetwork final : public NetworkInfo {
public:
    QCoro::Task<bool> isConnected() override { co_return true; }
};

// Base path of the favorites API. A single favorite is changed at kList plus its id plus "/", and
// the video move goes to kRelink.
const QString kList = u"/api/study/favorites/"_s;
const QString kRelink = u"/api/study/favorites/bulk-relink/"_s;

// Who is signed in while a case runs.
struct Auth {
    bool signedIn = false;
    // An empty profile while signedIn is true models a session with no profile chosen; data rows
    // pass 0 for that case.
    std::optional<qint64> profile{};
};

// Keeps the listing's order, so every comparison also checks ordering. Local listings in these
// tests come newest created_at first, for example anon's o1 (day 4), a2 (day 3), a1 (day 1).
QStringList idsOf(const QList<Favorite>& favorites)
{
    QStringList ids;
    for (const Favorite& f : favorites)
        ids << f.id;
    return ids;
}

// The Content-Type is JSON whatever the body, so bodies such as oops or [{ test how unparseable
// JSON is handled rather than a wrong content type.
Response jsonAnswer(const QByteArray& body, int status = 200)
{
    return Response{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = body};
}

// The server's list: favorites of profiles 7 and 8, some of videos that are
// local ("p7v"), some not ("remote"), and elements no filter may let through.
const QByteArray kServerList = R"([
  {"id":42,"profile":7,"video":"p7v","start_time_ms":2000,"type":"word","content":"server word",
   "note":"","extra":{"meaning":"m"},"archived":false,"created_at":"2025-02-01T08:00:00.000Z",
   "updated_at":"2025-02-01T08:00:00.000Z"},
  {"id":43,"profile":8,"video":"p8v","start_time_ms":0,"type":"sentence","content":"other profile","archived":false},
  {"id":44,"profile":"7","video":"remote","start_time_ms":500,"type":"sentence","content":"not local"},
  {"id":45,"profile":7,"video":"p7v","start_time_ms":100,"type":"sentence","content":"archived by number",
   "archived":1},
  {"id":46,"profile":7,"video":"p7v","start_time_ms":300,"type":"grammar","content":"archived","archived":true},
  "not an object",
  {"id":47,"video":"p7v","content":"no profile"}
])";

// Starts one change or read of `repository` and gives a number for its
// result (a count, or 1 for a value that names a stored favorite).
QCoro::Task<int> startCall(FavoritesRepositoryImpl& repository, QString call, Favorite added)
{
    // Each branch turns its call's result into an int so that one data-driven test can check every
    // call. goneWhileTheServerAnswers expects 0 from all of them, so a nonzero value means the
    // call produced a result after the repository was gone.
    if (call == u"remove") {
        auto removing = repository.removeFavorite(u"a1"_s);
        co_await std::move(removing);
        co_return 0;
    }
    if (call == u"archive") {
        auto archiving = repository.archiveFavorite(u"a1"_s);
        co_await std::move(archiving);
        co_return 0;
    }
    if (call == u"batch delete") {
        const QStringList ids{u"a1"_s, u"a2"_s};
        auto deleting = repository.batchDelete(ids);
        co_await std::move(deleting);
        co_return 0;
    }
    if (call == u"relink") {
        auto relinking = repository.reassignVideoForFavorites(u"gone"_s, u"vb"_s);
        co_return co_await std::move(relinking);
    }
    if (call == u"add") {
        auto adding = repository.addFavorite(std::move(added));
        const Favorite stored = co_await std::move(adding);
        // An add counts as 1 when a favorite with an id came back.
        co_return stored.id.isEmpty() ? 0 : 1;
    }
    if (call == u"list") {
        auto listing = repository.listFavorites(false);
        co_return int((co_await std::move(listing)).size());
    }
    // The upload branch is reached by "upload" and by any name not matched above; it counts 1 only
    // for a complete report.
    const VideoIdMapping videos{{u"va"_s, u"s-va"_s}};
    auto uploading = repository.uploadMissingFavoritesForVideos(videos, 7);
    const FavoritesUploadReport report = co_await std::move(uploading);
    co_return report.complete() ? 1 : 0;
}

} // namespace

// The fields are rebuilt in init and released in cleanup; m_auth and m_profileLookups feed the
// repository's session callbacks.
class TstFavoritesRepository : public QObject {
    Q_OBJECT

    test::ApiTestRig m_rig;
    std::unique_ptr<ApiClient> m_api;
    std::unique_ptr<DatabaseService> m_database;
    std::unique_ptr<PreferencesStore> m_preferences;
    std::unique_ptr<FavoritesRepositoryImpl> m_repository;
    QString m_dbPath;
    Auth m_auth;
    // Incremented on each profile lookup the repository makes. Several tests assert it stays 0 to
    // show that an operation never needs the profile.
    int m_profileLookups = 0;

    // The sign-in and profile callbacks capture this and read m_auth when called, not when built.
    // A test can therefore change m_auth while a call is in flight, and the repository sees the
    // new state at its next lookup.
    std::unique_ptr<FavoritesRepositoryImpl> repositoryOver(DatabaseService& database)
    {
        return std::make_unique<FavoritesRepositoryImpl>(
            database, *m_api, [this] { return m_auth.signedIn; },
            [this]() -> QCoro::Task<std::optional<qint64>> {
                ++m_profileLookups;
                co_return m_auth.profile;
            },
            m_preferences.get());
    }

    // The server unreachable: the client talks to a port nobody listens on.
    void goOffline()
    {
        // With nothing listening on this port every request fails to connect, so the server logs
        // none.
        const quint16 port = test::closedPort();
        QVERIFY(port != 0);
        // The repository holds a reference to *m_api, so it must be destroyed before the client is
        // replaced. It is then rebuilt over the new client, which needs the token saved again.
        m_repository.reset();
        m_api = m_rig.clientFor(u"http://127.0.0.1:%1"_s.arg(port));
        m_api->saveToken(u"tok"_s);
        m_repository = repositoryOver(*m_database);
    }

    // A database that cannot open: any use of it throws.
    std::unique_ptr<DatabaseService> unopenableDatabase() const
    {
        // The parent folders do not exist, so opening fails; constructing the service does not
        // throw, only using it does.
        return std::make_unique<DatabaseService>(m_rig.sandbox->home().root() + u"/missing/folder/p.db"_s);
    }

    // Inserts a video directly with SQL; data_space decides which space's listings the video
    // belongs to. Ids are spliced into the statement, so they must not contain a single quote.
    void addVideo(RawDb& db, const QString& id, const QString& space)
    {
        QVERIFY(db.exec(u"INSERT INTO videos (id, file_path, file_name, file_size, duration_ms, created_at, "
                        "updated_at, data_space) VALUES ('%1', '/m/%1.mp4', '%1.mp4', 1, 1000, "
                        "'2025-01-01T00:00:00.000', '2025-01-01T00:00:00.000', '%2')"_s.arg(id, space)));
    }

    // Inserts a sentence favorite. day fills the day field of created_at and updated_at,
    // zero-padded to two digits (8 gives 08), archived is stored as 1 or 0, and an empty content
    // becomes "text of " followed by the id.
    void addFavorite(RawDb& db, const QString& id, const QString& videoId, int startMs, bool archived, int day,
                     const QString& content = {})
    {
        QVERIFY(db.exec(u"INSERT INTO favorites (id, video_id, start_time_ms, type, content, archived, created_at, "
                        "updated_at) VALUES ('%1', '%2', %3, 'sentence', '%4', %5, '2025-01-%6T00:00:00.000', "
                        "'2025-01-%6T00:00:00.000')"_s.arg(id, videoId)
                            .arg(startMs)
                            .arg(content.isEmpty() ? u"text of "_s + id : content)
                            .arg(archived ? 1 : 0)
                            .arg(day, 2, 10, QLatin1Char('0'))));
    }

    // Three data spaces and orphans: anon (va, vb), profile:7 (p7v),
    // profile:8 (p8v); "gone" names no video.
    void seedSpaces()
    {
        // Eight rows in all, and later checks use that count to mean nothing was written or lost.
        // anon holds a1 and a2 current and a3 archived; the orphans are o1 current and o2
        // archived; profile:7 holds s1 current and s2 archived; profile:8 holds t1.
        RawDb db(m_dbPath);
        addVideo(db, u"va"_s, u"anon"_s);
        addVideo(db, u"vb"_s, u"anon"_s);
        addVideo(db, u"p7v"_s, u"profile:7"_s);
        addVideo(db, u"p8v"_s, u"profile:8"_s);
        addFavorite(db, u"a1"_s, u"va"_s, 1000, false, 1);
        addFavorite(db, u"a2"_s, u"vb"_s, 0, false, 3);
        addFavorite(db, u"a3"_s, u"va"_s, 500, true, 2);
        addFavorite(db, u"o1"_s, u"gone"_s, 700, false, 4);
        addFavorite(db, u"o2"_s, u"gone"_s, 100, true, 5);
        addFavorite(db, u"s1"_s, u"p7v"_s, 900, false, 2);
        addFavorite(db, u"s2"_s, u"p7v"_s, 800, true, 6);
        addFavorite(db, u"t1"_s, u"p8v"_s, 0, false, 7);
    }

    // Sorted by id, so it compares the table's contents independently of any listing order.
    QStringList localIds()
    {
        RawDb db(m_dbPath);
        return db.column(u"SELECT id FROM favorites ORDER BY id"_s);
    }

    QVariant localValue(const QString& column, const QString& id)
    {
        RawDb db(m_dbPath);
        return db.value(u"SELECT %1 FROM favorites WHERE id = '%2'"_s.arg(column, id));
    }

    // startTime is 1'234'567 µs, while the server body and the stored row show 1234 ms. The
    // sub-millisecond part is dropped, and duplicates are matched at millisecond precision.
    Favorite newFavorite(const QString& id, const QString& videoId)
    {
        Favorite f;
        f.id = id;
        f.videoId = videoId;
        f.startTime = 1'234'567us;
        f.type = FavoriteType::word;
        f.content = u"词"_s;
        f.extra = uR"({"meaning":"word"})"_s;
        return f;
    }

private slots:
    // The order matters. The rig supplies the server and the sandbox home that the client, the
    // database path and the preferences use, and the schema exists before the repository first
    // touches the database. Every test starts signed in with profile 7 and no lookups counted.
    void init()
    {
        QVERIFY(m_rig.start());
        m_api = m_rig.client();
        m_api->saveToken(u"tok"_s);
        m_dbPath = m_rig.sandbox->home().root() + u"/parlowen.db"_s;
        m_database = std::make_unique<DatabaseService>(m_dbPath);
        awaitTask(m_database->database()); // creates the schema
        m_preferences = std::make_unique<PreferencesStore>(m_rig.sandbox->home().root() + u"/preferences.json"_s);
        m_repository = repositoryOver(*m_database);
        m_auth = {.signedIn = true, .profile = 7};
        m_profileLookups = 0;
    }

    void cleanup()
    {
        // The repository goes first, since it holds references to the database, the client and the
        // preferences.
        m_repository.reset();
        m_database.reset();
        m_preferences.reset();
        m_api.reset();
        m_rig.stop();
    }

    // The local listings show one data space; orphans only the anonymous one.
    void localListingsKeepSpacesApart_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("profile"); // 0: none
        QTest::addColumn<int>("status");  // of the server list; 0: unreachable
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("current");
        QTest::addColumn<QStringList>("archived");
        QTest::addColumn<QStringList>("ofGone");
        QTest::addColumn<QStringList>("ofP7v");
        QTest::addColumn<int>("requests");
        // Request counts per row: profile 7 sends 3 (both listings plus the p7v listing, but not
        // the gone one). Profile 8 sends 2, because p7v lies outside its space. Signed out, no
        // profile or unreachable send none. A 500, an unparseable body or a non-array body all
        // fall back to the current space's local listing.
        const QStringList anon{u"o1"_s, u"a2"_s, u"a1"_s};
        const QStringList anonArchived{u"o2"_s, u"a3"_s};
        const QStringList gone{u"o2"_s, u"o1"_s};
        QTest::newRow("signed out") << false << 7 << 200 << kServerList << anon << anonArchived << gone << QStringList()
                                    << 0;
        QTest::newRow("signed in, no profile")
            << true << 0 << 200 << kServerList << anon << anonArchived << gone << QStringList() << 0;
        // A video the server does not hold ("gone", and p7v for profile 8)
        // is not asked about.
        QTest::newRow("profile 7, 500") << true << 7 << 500 << kServerList << QStringList{u"s1"_s}
                                        << QStringList{u"s2"_s} << QStringList() << QStringList{u"s2"_s, u"s1"_s} << 3;
        QTest::newRow("profile 8, malformed") << true << 8 << 200 << QByteArray("[{") << QStringList{u"t1"_s}
                                              << QStringList() << QStringList() << QStringList() << 2;
        QTest::newRow("profile 7, not an array")
            << true << 7 << 200 << QByteArray(R"({"results":[]})") << QStringList{u"s1"_s} << QStringList{u"s2"_s}
            << QStringList() << QStringList{u"s2"_s, u"s1"_s} << 3;
        // Elements are read after the filters: only the listings that keep
        // the unreadable one fall back to the local table.
        QTest::newRow("profile 7, unreadable element")
            << true << 7 << 200 << QByteArray(R"([{"id":1,"profile":7,"video":"p7v","note":5}])")
            << QStringList{u"s1"_s} << QStringList() << QStringList() << QStringList{u"s2"_s, u"s1"_s} << 3;
        QTest::newRow("profile 7, unreachable")
            << true << 7 << 0 << QByteArray() << QStringList{u"s1"_s} << QStringList{u"s2"_s} << QStringList()
            << QStringList{u"s2"_s, u"s1"_s} << 0;
    }
    // The unreadable-element row traced: its one element has note 5 and no archived field. The
    // archived listing filters it out and shows the server's empty result, while the current and
    // p7v listings keep it and fall back to s1, and to s2, s1.
    void localListingsKeepSpacesApart()
    {
        QFETCH(bool, signedIn);
        QFETCH(int, profile);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        seedSpaces();
        // A profile of 0 in the data means signed in without a profile.
        m_auth = {.signedIn = signedIn, .profile = profile ? std::optional<qint64>(profile) : std::nullopt};
        m_rig.server->on(u"GET"_s, kList, jsonAnswer(answer, status));
        // When unreachable, the route stays registered but the client now talks to a closed port.
        if (!status)
            goOffline();

        QTEST(idsOf(awaitTask(m_repository->listFavorites(false))), "current");
        QTEST(idsOf(awaitTask(m_repository->listFavorites(true))), "archived");
        QTEST(idsOf(awaitTask(m_repository->listFavoritesByVideo(u"gone"_s))), "ofGone");
        QTEST(idsOf(awaitTask(m_repository->listFavoritesByVideo(u"p7v"_s))), "ofP7v");
        QTEST(m_rig.server->requestCount(), "requests");
        // Asked again once the server answered or failed.
        QCOMPARE(m_profileLookups, signedIn ? (profile == 7 ? 8 : profile ? 6 : 4) : 0);
        // The other spaces' favorites never show.
        QCOMPARE(idsOf(awaitTask(m_repository->listFavoritesByVideo(u"p8v"_s))).isEmpty(), profile != 8 || !signedIn);
        QCOMPARE(localIds().size(), 8); // nothing written, nothing lost
    }

    // Against kServerList the current listing keeps 42 and 44. 44's profile "7" is a string yet
    // still matches, and its video need not be local. 43 belongs to profile 8, 46 is archived, 47
    // lacks a profile and the string element is skipped. The archived listing keeps only 46.
    void serverListFiltersAndWritesBack()
    {
        seedSpaces();
        m_rig.server->on(u"GET"_s, kList, jsonAnswer(kServerList));

        const QList<Favorite> current = awaitTask(m_repository->listFavorites(false));
        QCOMPARE(idsOf(current), (QStringList{u"42"_s, u"44"_s})); // 45: archived is no boolean
        QCOMPARE(current.at(0).videoId, u"p7v"_s);
        QCOMPARE(current.at(0).startTime, 2000ms);
        // An empty note from the server becomes no note, while extra, sent as a JSON object, is
        // kept as its compact JSON text.
        QCOMPARE(current.at(0).note, std::nullopt);
        QCOMPARE(current.at(0).extra, std::optional<QString>(uR"({"meaning":"m"})"_s));
        QCOMPARE(current.at(0).createdAt, IsoDateTime::utc(2025, 2, 1, 8));
        QCOMPARE(idsOf(awaitTask(m_repository->listFavorites(true))), QStringList{u"46"_s});

        const RecordedRequest request = m_rig.server->lastRequest();
        QCOMPARE(request.method, u"GET"_s);
        QCOMPARE(request.path, kList);
        QCOMPARE(request.header("Authorization"), QByteArray("Token tok"));

        // Written back: the favorites of the local video only; the local-only
        // favorites (s1, s2) stay; "remote" creates no orphan row.
        QCOMPARE(
            localIds(),
            (QStringList{u"42"_s, u"46"_s, u"a1"_s, u"a2"_s, u"a3"_s, u"o1"_s, u"o2"_s, u"s1"_s, u"s2"_s, u"t1"_s}));
        // created_at is stored as the server's string, Z suffix included, not reformatted.
        QCOMPARE(localValue(u"created_at"_s, u"42"_s).toString(), u"2025-02-01T08:00:00.000Z"_s);
        QCOMPARE(localValue(u"extra"_s, u"42"_s).toString(), uR"({"meaning":"m"})"_s);
        QCOMPARE(localValue(u"archived"_s, u"46"_s).toInt(), 1);

        // The server gone: profile 7's local listing has them too.
        m_rig.server->on(u"GET"_s, kList, jsonAnswer("oops", 500));
        QCOMPARE(idsOf(awaitTask(m_repository->listFavorites(false))), (QStringList{u"42"_s, u"s1"_s}));
        // None of it reaches the signed-out learner or another profile.
        m_auth = {};
        QCOMPARE(idsOf(awaitTask(m_repository->listFavorites(false))), (QStringList{u"o1"_s, u"a2"_s, u"a1"_s}));
        QCOMPARE(idsOf(awaitTask(m_repository->listFavorites(true))), (QStringList{u"o2"_s, u"a3"_s}));
        m_auth = {.signedIn = true, .profile = 8};
        QCOMPARE(idsOf(awaitTask(m_repository->listFavorites(false))), QStringList{u"t1"_s});
    }

    // Only JSON booleans match a listing's archived state; a missing
    // "archived" counts as false, a null one matches neither listing.
    void archivedMatchesOnlyBooleans()
    {
        seedSpaces();
        m_rig.server->on(u"GET"_s, kList, jsonAnswer(R"([
          {"id":50,"profile":7,"video":"p7v","start_time_ms":100,"type":"word","content":"null","archived":null},
          {"id":51,"profile":7,"video":"p7v","start_time_ms":200,"type":"word","content":"missing"},
          {"id":52,"profile":7,"video":"p7v","start_time_ms":300,"type":"word","content":"text","archived":"true"},
          {"id":53,"profile":7,"video":"p7v","start_time_ms":400,"type":"word","content":"false","archived":false},
          {"id":54,"profile":7,"video":"p7v","start_time_ms":500,"type":"word","content":"true","archived":true}
        ])"));
        // 50 (null) and 52 (the string "true") appear in neither listing. 51 (missing) and 53
        // (false) are current, and 54 (true) is archived.
        QCOMPARE(idsOf(awaitTask(m_repository->listFavorites(false))), (QStringList{u"51"_s, u"53"_s}));
        QCOMPARE(idsOf(awaitTask(m_repository->listFavorites(true))), QStringList{u"54"_s});
    }

    // The learner signs out or switches profiles while the server list is on
    // its way: profile 7's answer is neither written back nor shown; the
    // listing is the local one of the space that is current by then.
    void changeOfProfileMidRequest_data()
    {
        // rows is the size of the favorites table afterwards: 9 only when nothing changed, since
        // 42 is written back, and 8 otherwise. The p7v listing shows 42, 45 and 46 together,
        // archived ones included.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("signedIn"); // after the change
        QTest::addColumn<int>("profile");   // after the change; 0: none
        QTest::addColumn<QStringList>("current");
        QTest::addColumn<QStringList>("ofP7v");
        QTest::addColumn<int>("rows");
        QTest::newRow("unchanged") << 200 << true << 7 << QStringList{u"42"_s, u"44"_s}
                                   << QStringList{u"42"_s, u"45"_s, u"46"_s} << 9;
        QTest::newRow("switched to 8") << 200 << true << 8 << QStringList{u"t1"_s} << QStringList() << 8;
        QTest::newRow("signed out") << 200 << false << 7 << QStringList{u"o1"_s, u"a2"_s, u"a1"_s} << QStringList()
                                    << 8;
        QTest::newRow("profile gone") << 200 << true << 0 << QStringList{u"o1"_s, u"a2"_s, u"a1"_s} << QStringList()
                                      << 8;
        QTest::newRow("server 500, switched to 8") << 500 << true << 8 << QStringList{u"t1"_s} << QStringList() << 8;
    }
    void changeOfProfileMidRequest()
    {
        QFETCH(int, status);
        QFETCH(bool, signedIn);
        QFETCH(int, profile);
        seedSpaces();
        // The 150 ms delay holds the answer while m_auth changes. QTRY waits until the server has
        // logged the request, so the change always comes after the request went out.
        m_rig.server->on(u"GET"_s, kList, jsonAnswer(kServerList, status).withDelay(150));
        const Auth after{.signedIn = signedIn, .profile = profile ? std::optional<qint64>(profile) : std::nullopt};

        test::Outcome<QList<Favorite>> current;
        // collect keeps the listing running while the test goes on, and fills the outcome's done,
        // value and error when the listing ends.
        auto listing = test::collect(m_repository->listFavorites(false), &current);
        QTRY_COMPARE(m_rig.server->requestCount(), 1);
        m_auth = after;
        QTRY_VERIFY(current.done);
        QVERIFY2(current.value, qPrintable(current.error));
        QTEST(idsOf(*current.value), "current");
        QTEST(int(localIds().size()), "rows");

        // The repository is back on profile 7 so that the p7v listing asks the server, which makes
        // the second logged request.
        m_auth = {.signedIn = true, .profile = 7};
        test::Outcome<QList<Favorite>> ofVideo;
        auto byVideo = test::collect(m_repository->listFavoritesByVideo(u"p7v"_s), &ofVideo);
        QTRY_COMPARE(m_rig.server->requestCount(), 2);
        m_auth = after;
        QTRY_VERIFY(ofVideo.done);
        QVERIFY2(ofVideo.value, qPrintable(ofVideo.error));
        QTEST(idsOf(*ofVideo.value), "ofP7v");
    }

    // The by-video listing answers from the server list without writing it back, so the table
    // keeps 8 rows. p8v, another profile's video, gets nothing for profile 7.
    void byVideoFromServerWritesNothing()
    {
        seedSpaces();
        m_rig.server->on(u"GET"_s, kList, jsonAnswer(kServerList));
        QCOMPARE(idsOf(awaitTask(m_repository->listFavoritesByVideo(u"p7v"_s))),
                 (QStringList{u"42"_s, u"45"_s, u"46"_s}));
        QCOMPARE(idsOf(awaitTask(m_repository->listFavoritesByVideo(u"p8v"_s))), QStringList());
        QCOMPARE(localIds().size(), 8);
    }

    // The POST body shows how a favorite is sent: start time in whole milliseconds, extra as a
    // JSON object, archived false, and the local id as client_id. The server's copy, id 99,
    // replaces the local one, so the local id never appears in the table.
    void addOnlineStoresTheServerCopy()
    {
        m_rig.server->on(u"POST"_s, kList,
                         jsonAnswer(R"({"id":99,"profile":7,"video":"p7v","start_time_ms":1234,"type":"word",)"
                                    R"("content":"词","extra":{"meaning":"word"},"archived":false,)"
                                    R"("created_at":"2025-02-01T08:00:00Z","updated_at":"2025-02-01T08:00:00Z"})",
                                    201));
        {
            RawDb db(m_dbPath);
            addVideo(db, u"p7v"_s, u"profile:7"_s);
        }
        const Favorite stored = awaitTask(m_repository->addFavorite(newFavorite(u"1700000000000"_s, u"p7v"_s)));
        QCOMPARE(stored.id, u"99"_s);
        QCOMPARE(stored.startTime, 1234ms);
        QCOMPARE(localIds(), QStringList{u"99"_s});
        QCOMPARE(localValue(u"video_id"_s, u"99"_s).toString(), u"p7v"_s);
        QCOMPARE(m_rig.server->lastRequest().body,
                 QByteArray(R"({"profile":7,"video":"p7v","start_time_ms":1234,"type":"word","content":"词",)"
                            R"("extra":{"meaning":"word"},"archived":false,"client_id":"1700000000000"})"));
    }

    // requests counts the POSTs logged by the first two adds. It is 2 for the 500 and non-object
    // rows, so the duplicate add is still sent and is resolved locally once the server fails. It
    // is 0 when no one is signed in, no profile is set or the port is closed.
    void addOfflineFindsTheDuplicate_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("profile"); // 0: none
        QTest::addColumn<int>("status");  // 0: unreachable
        QTest::addColumn<int>("requests");
        QTest::newRow("signed out") << false << 7 << 201 << 0;
        QTest::newRow("no profile") << true << 0 << 201 << 0;
        QTest::newRow("500") << true << 7 << 500 << 2;
        QTest::newRow("200 without an object") << true << 7 << 200 << 2;
        QTest::newRow("unreachable") << true << 7 << 0 << 0;
    }
    void addOfflineFindsTheDuplicate()
    {
        QFETCH(bool, signedIn);
        QFETCH(int, profile);
        QFETCH(int, status);
        m_auth = {.signedIn = signedIn, .profile = profile ? std::optional<qint64>(profile) : std::nullopt};
        m_rig.server->on(u"POST"_s, kList, jsonAnswer("[]", status));
        {
            RawDb db(m_dbPath);
            addVideo(db, u"p7v"_s, u"profile:7"_s);
        }
        if (!status)
            goOffline();

        const Favorite first = awaitTask(m_repository->addFavorite(newFavorite(u"1"_s, u"p7v"_s)));
        QCOMPARE(first.id, u"1"_s);
        const Favorite second = awaitTask(m_repository->addFavorite(newFavorite(u"2"_s, u"p7v"_s)));
        // The second add returns the row stored by the first, id 1 with its extra, because
        // content, type, video and start millisecond all match.
        QCOMPARE(second.id, u"1"_s);
        QCOMPARE(second.extra, std::optional<QString>(uR"({"meaning":"word"})"_s));
        QCOMPARE(localIds(), QStringList{u"1"_s});
        QCOMPARE(localValue(u"start_time_ms"_s, u"1"_s).toLongLong(), 1234LL);
        QTEST(m_rig.server->requestCount(), "requests");

        // Another start time is another favorite.
        Favorite later = newFavorite(u"3"_s, u"p7v"_s);
        // 1'235'000 µs is 1235 ms, one more than the stored 1234, so this is a new favorite.
        // findDuplicate at 1'234'999 µs truncates to 1234 and finds id 1, but finds nothing for
        // another type.
        later.startTime = 1'235'000us;
        QCOMPARE(awaitTask(m_repository->addFavorite(later)).id, u"3"_s);
        const std::optional<Favorite> found = awaitTask(
            m_repository->findDuplicate(u"词"_s, 1'234'999us, FavoriteType::word, u"p7v"_s));
        QVERIFY(found);
        QCOMPARE(found->id, u"1"_s);
        QVERIFY(!awaitTask(m_repository->findDuplicate(u"词"_s, 1'234'999us, FavoriteType::sentence, u"p7v"_s)));
    }

    // Signed in, a change is made here once the server has confirmed it; a
    // refusal or no answer leaves it undone and says so.
    void changesWaitForTheServer_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("profile"); // 0: none
        QTest::addColumn<int>("status");  // 0: unreachable
        QTest::addColumn<bool>("made");
        QTest::addColumn<int>("requests");
        // 204 and 404 count as done (404: the server no longer has the favorite), while 500 and
        // 403 leave the change undone with an AppError. With no profile the change still goes to
        // the server: only sign-in matters here.
        QTest::newRow("signed out") << false << 7 << 200 << true << 0;
        QTest::newRow("signed in, no profile") << true << 0 << 200 << true << 3;
        QTest::newRow("no content") << true << 7 << 204 << true << 3;
        QTest::newRow("the server no longer has them") << true << 7 << 404 << true << 3;
        QTest::newRow("server 500") << true << 7 << 500 << false << 3;
        QTest::newRow("server refuses") << true << 7 << 403 << false << 3;
        QTest::newRow("unreachable") << true << 7 << 0 << false << 0;
    }
    void changesWaitForTheServer()
    {
        QFETCH(bool, signedIn);
        QFETCH(int, profile);
        QFETCH(int, status);
        QFETCH(bool, made);
        seedSpaces();
        m_auth = {.signedIn = signedIn, .profile = profile ? std::optional<qint64>(profile) : std::nullopt};
        // One prefix route answers every single-favorite path; a 204 gets an empty body.
        m_rig.server->on(u"*"_s, kList + u"*"_s, jsonAnswer(status == 204 ? "" : "{}", status));
        if (!status)
            goOffline();

        const QString before = localValue(u"updated_at"_s, u"a1"_s).toString();
        // A task that finishes must belong to a made row. An AppError must belong to a refused row
        // and carry that call's failure text.
        const auto expectRefusal = [made](QCoro::Task<void> task, const QString& text) {
            try {
                awaitTask(std::move(task));
                QVERIFY2(made, "a refused change passed for done");
            } catch (const AppError& error) {
                QVERIFY2(!made, qPrintable(error.message()));
                QCOMPARE(error.message(), text);
            }
        };
        expectRefusal(m_repository->archiveFavorite(u"a1"_s), FavoritesRepository::kArchiveFailedText);
        QCOMPARE(localValue(u"archived"_s, u"a1"_s).toInt(), made ? 1 : 0);
        // updated_at changes only when the change is made.
        QCOMPARE(localValue(u"updated_at"_s, u"a1"_s).toString() != before, made);
        expectRefusal(m_repository->unarchiveFavorite(u"a3"_s), FavoritesRepository::kUnarchiveFailedText);
        QCOMPARE(localValue(u"archived"_s, u"a3"_s).toInt(), made ? 0 : 1);
        expectRefusal(m_repository->removeFavorite(u"o1"_s), FavoritesRepository::kRemoveFailedText);
        QCOMPARE(localIds().contains(u"o1"_s), !made);
        // An id that is no path segment, or one the server has not given
        // yet, changes only the local table.
        awaitTask(m_repository->removeFavorite(u".."_s));
        {
            RawDb db(m_dbPath);
            addFavorite(db, u"1734240000000"_s, u"p7v"_s, 5, false, 8);
        }
        // These two local-only changes send nothing, so the request count stays at the three
        // above.
        awaitTask(m_repository->archiveFavorite(u"1734240000000"_s));
        QCOMPARE(localValue(u"archived"_s, u"1734240000000"_s).toInt(), 1);

        const QList<RecordedRequest> requests = m_rig.server->requests();
        QTEST(int(requests.size()), "requests");
        // No change here looks up the profile, whatever the row.
        QCOMPARE(m_profileLookups, 0);
        if (requests.isEmpty())
            return;
        // A PATCH carries only the archived flag and a DELETE goes to the favorite's own path;
        // both carry the Token header.
        QCOMPARE(requests.at(0).method, u"PATCH"_s);
        QCOMPARE(requests.at(0).path, u"/api/study/favorites/a1/"_s);
        QCOMPARE(requests.at(0).body, QByteArray(R"({"archived":true})"));
        QCOMPARE(requests.at(0).header("Authorization"), QByteArray("Token tok"));
        QCOMPARE(requests.at(1).path, u"/api/study/favorites/a3/"_s);
        QCOMPARE(requests.at(1).body, QByteArray(R"({"archived":false})"));
        QCOMPARE(requests.at(2).method, u"DELETE"_s);
        QCOMPARE(requests.at(2).path, u"/api/study/favorites/o1/"_s);
    }

    void batches()
    {
        seedSpaces();
        // The sequence answers 500 once, then 200 to every later request. The first batchArchive
        // therefore sends a1 (refused, stays current) and a2 (archived), and the AppError's text
        // names 1 failure.
        m_rig.server->onSequence(u"*"_s, kList + u"*"_s, {jsonAnswer("{}", 500), jsonAnswer("{}", 200)});

        // The one the server refused stays as it was; the others change.
        try {
            awaitTask(m_repository->batchArchive({u"a1"_s, u"a2"_s}));
            QFAIL("a refused batch passed for done");
        } catch (const AppError& error) {
            QCOMPARE(error.message(), FavoritesRepository::kBatchFailedText.arg(1));
        }
        QCOMPARE(localValue(u"archived"_s, u"a1"_s).toInt(), 0);
        QCOMPARE(localValue(u"archived"_s, u"a2"_s).toInt(), 1);
        awaitTask(m_repository->batchUnarchive({u"a2"_s}));
        QCOMPARE(localValue(u"archived"_s, u"a2"_s).toInt(), 0);
        awaitTask(m_repository->batchArchive({u"a1"_s, u"a2"_s}));
        QCOMPARE(localValue(u"archived"_s, u"a1"_s).toInt(), 1);
        // One batch writes one updated_at for all of its favorites.
        QCOMPARE(localValue(u"updated_at"_s, u"a1"_s), localValue(u"updated_at"_s, u"a2"_s));
        // An id the table lacks is still sent to the server, and the other two are deleted
        // locally.
        awaitTask(m_repository->batchDelete({u"o1"_s, u"o2"_s, u"nope"_s}));
        QCOMPARE(localIds(), (QStringList{u"a1"_s, u"a2"_s, u"a3"_s, u"s1"_s, u"s2"_s, u"t1"_s}));

        // One request per id in the order given, and the refused a1 is not resent before the next
        // batch asks for it.
        QStringList sent;
        for (const RecordedRequest& r : m_rig.server->requests())
            sent << r.method + u' ' + r.path + u' ' + QString::fromUtf8(r.body);
        QCOMPARE(
            sent,
            (QStringList{u"PATCH /api/study/favorites/a1/ {\"archived\":true}"_s,
                         u"PATCH /api/study/favorites/a2/ {\"archived\":true}"_s,
                         u"PATCH /api/study/favorites/a2/ {\"archived\":false}"_s,
                         u"PATCH /api/study/favorites/a1/ {\"archived\":true}"_s,
                         u"PATCH /api/study/favorites/a2/ {\"archived\":true}"_s, u"DELETE /api/study/favorites/o1/ "_s,
                         u"DELETE /api/study/favorites/o2/ "_s, u"DELETE /api/study/favorites/nope/ "_s}));

        // Signed out: nothing sent, the change made all the same.
        m_rig.server->clear();
        m_auth = {};
        awaitTask(m_repository->batchDelete({u"a1"_s}));
        QVERIFY(!localIds().contains(u"a1"_s));
        QCOMPARE(m_rig.server->requestCount(), 0);
    }

    // Changes whose answers were lost are not sent again: one look at the
    // server's list settles them all. Those it shows carried out (or no
    // longer holds) are made here; the others stay as they were, as does
    // everything when the list cannot be had either.
    void aBatchWhoseAnswersWereLostIsSettledByOneListing()
    {
        seedSpaces();
        // Every single-favorite request is dropped. The exact GET route for the list wins over
        // this prefix route, so the settling listing still gets an answer.
        m_rig.server->on(u"*"_s, kList + u"*"_s, Response::dropped());
        m_rig.server->on(u"GET"_s, kList,
                         jsonAnswer(R"([{"id":"a1","profile":7,"video":"va","archived":true},)"
                                    R"({"id":"a2","profile":7,"video":"vb","archived":false},)"
                                    R"({"id":"o1","profile":7,"video":"gone"}])"));
        try {
            awaitTask(m_repository->batchArchive({u"a1"_s, u"a2"_s, u"s1"_s}));
            QFAIL("a change the list does not show passed for done");
        } catch (const AppError& error) {
            QCOMPARE(error.message(), FavoritesRepository::kBatchFailedText.arg(1));
        }
        // a1 shows archived in the list, so it is archived here. a2 shows not archived, so it
        // stays as it was and is the one failure counted. s1 is absent from the list.
        QCOMPARE(localValue(u"archived"_s, u"a1"_s).toInt(), 1);
        QCOMPARE(localValue(u"archived"_s, u"a2"_s).toInt(), 0);
        QCOMPARE(localValue(u"archived"_s, u"s1"_s).toInt(), 1); // the server no longer has it
        QStringList sent;
        for (const RecordedRequest& r : m_rig.server->requests())
            sent << r.method + u' ' + r.path;
        // Each change is sent once, and then one GET settles all three.
        QCOMPARE(sent,
                 (QStringList{u"PATCH /api/study/favorites/a1/"_s, u"PATCH /api/study/favorites/a2/"_s,
                              u"PATCH /api/study/favorites/s1/"_s, u"GET /api/study/favorites/"_s}));

        // A delete whose lost answer the list settles; one it cannot settle
        // (the list fails) leaves the favorite here.
        m_rig.server->clear();
        // a3's DELETE is dropped too, but the list from above lacks a3, so the delete counts as
        // done.
        awaitTask(m_repository->removeFavorite(u"a3"_s)); // not in the list above
        QVERIFY(!localIds().contains(u"a3"_s));
        // Now the list fails, so o1's lost delete cannot be settled: the error is raised, the row
        // kept, and the DELETE is not repeated.
        m_rig.server->on(u"GET"_s, kList, jsonAnswer("{}", 500));
        try {
            awaitTask(m_repository->removeFavorite(u"o1"_s));
            QFAIL("an unsettled delete passed for done");
        } catch (const AppError& error) {
            QCOMPARE(error.message(), FavoritesRepository::kRemoveFailedText);
        }
        QVERIFY(localIds().contains(u"o1"_s));
        QCOMPARE(m_rig.server->requests(u"DELETE"_s, kList + u"o1/"_s).size(), 1);
    }

    // A favorite saved while the server could not take it shows with the
    // server's and goes to the server at the next listing, once (overlapping
    // listings included); one the server got after all, though its answer
    // was lost, is not sent again but replaced by the server's copy.
    void unsentFavoritesGoAtTheNextListing_data()
    {
        QTest::addColumn<QString>("firstAnswer"); // "error": 500; "lost": stored, answer unreadable
        QTest::addColumn<int>("laterStatus");     // of the POSTs that follow
        QTest::addColumn<int>("postsAtListing");
        QTest::addColumn<bool>("taken");
        // error then 201: one POST at the listing, which the server stores. lost: the first POST
        // is stored as 901 but answered with unreadable HTML, so the listing finds its client_id
        // in the list and sends nothing. error then 500: the POST fails again at the listing, and
        // once more at the next one.
        QTest::newRow("server error, sent at the listing") << u"error"_s << 201 << 1 << true;
        QTest::newRow("answer lost, the server had it") << u"lost"_s << 201 << 0 << true;
        QTest::newRow("server error twice: shown, kept for the next listing") << u"error"_s << 500 << 1 << false;
    }
    void unsentFavoritesGoAtTheNextListing()
    {
        QFETCH(QString, firstAnswer);
        QFETCH(int, laterStatus);
        QFETCH(int, postsAtListing);
        QFETCH(bool, taken);
        seedSpaces();
        // The server's list, which a POST it takes adds to.
        auto held = std::make_shared<Json>(Json::array());
        // held plays the server's favorite list and posts counts the POSTs. Both are shared_ptrs,
        // so the handlers and the test see the same values.
        auto posts = std::make_shared<int>(0);
        m_rig.server->on(u"GET"_s, kList, [held](const RecordedRequest&) { return Response::json(*held); });
        m_rig.server->on(u"POST"_s, kList, [=](const RecordedRequest& r) {
            const int n = ++*posts;
            // Only the first POST follows firstAnswer; later ones follow laterStatus. A taken POST
            // is stored with id 900 + n, so in the lost row the copy gets 901 and in the error row
            // the listing's POST gets 902.
            if (n == 1 ? firstAnswer == u"error"_s : laterStatus >= 400)
                return jsonAnswer(R"({"detail":"busy"})", n == 1 ? 500 : laterStatus);
            Json stored = r.json();
            stored["id"] = 900 + n;
            held->push_back(stored);
            // The first POST, when taken, is answered 200 with text that is no JSON object, which
            // is what makes its answer the lost one.
            return n == 1 ? Response::text("<html>", 200) : Response::json(stored, 201);
        });
        const QString localId = u"1734240000123"_s;
        {
            // Made while signed out: it reaches the account only through
            // the anonymous merge, never through a listing.
            RawDb db(m_dbPath);
            // This row on profile 7's video never reaches held: only the favorite added below is
            // ever posted.
            addFavorite(db, u"1734240000999"_s, u"p7v"_s, 77, false, 9);
        }

        // The add itself keeps the local id in every row.
        const Favorite added = awaitTask(m_repository->addFavorite(newFavorite(localId, u"p7v"_s)));
        QCOMPARE(added.id, localId);
        QCOMPARE(*posts, 1);

        // Two listings at once send it once.
        test::Outcome<QList<Favorite>> current;
        test::Outcome<QList<Favorite>> archived;
        auto listing = test::collect(m_repository->listFavorites(false), &current);
        auto archivedListing = test::collect(m_repository->listFavorites(true), &archived);
        QTRY_VERIFY(current.done && archived.done);
        QVERIFY2(current.value && archived.value, qPrintable(current.error + archived.error));
        // The two overlapping listings add at most one POST between them.
        QCOMPARE(*posts, 1 + postsAtListing);
        QCOMPARE(int(held->size()), taken ? 1 : 0);
        const QString serverId = taken ? QString::number((*held)[0]["id"].get<int>()) : QString();

        // Shown either way: the server's copy, or the one kept here.
        const QList<Favorite> shown = awaitTask(m_repository->listFavorites(false));
        QCOMPARE(idsOf(shown), QStringList{taken ? serverId : localId});
        QCOMPARE(shown.first().content, u"词"_s);
        QCOMPARE(idsOf(awaitTask(m_repository->listFavoritesByVideo(u"p7v"_s))).contains(taken ? serverId : localId),
                 true);
        // A taken favorite's local row is replaced under the server's id; one not taken stays
        // under its local id.
        QCOMPARE(localIds().contains(localId), !taken);
        QCOMPARE(localIds().contains(serverId), taken);
        // Once taken, nothing more is sent; else each listing tries once.
        QCOMPARE(*posts, 1 + postsAtListing + (taken ? 0 : 1));
        if (taken) {
            const Json sent = (*held)[0];
            // The server's copy carries the local id as client_id, along with the video and the
            // profile.
            QVERIFY(sent["client_id"] == Json(localId.toStdString()));
            QVERIFY(sent["video"] == Json("p7v"));
            QVERIFY(sent["profile"] == Json(7));
        }
    }

    // The database cannot open, yet empty batches finish without opening it and send nothing. Once
    // there is work, the open failure reaches the caller as an exception for deletes, listings and
    // adds alike.
    void emptyBatchesTouchNothing()
    {
        auto broken = unopenableDatabase();
        QVERIFY_THROWS_EXCEPTION(std::exception, awaitTask(broken->database()));
        const auto repository = repositoryOver(*broken);
        awaitTask(repository->batchDelete({}));
        awaitTask(repository->batchArchive({}));
        awaitTask(repository->batchUnarchive({}));
        QCOMPARE(m_rig.server->requestCount(), 0);
        // Local failures reach the caller, as do changes the server refused.
        m_rig.server->on(u"*"_s, kList + u"*"_s, jsonAnswer("{}", 500));
        QVERIFY_THROWS_EXCEPTION(std::exception, awaitTask(repository->batchDelete({u"x"_s})));
        QVERIFY_THROWS_EXCEPTION(std::exception, awaitTask(repository->removeFavorite(u"x"_s)));
        QVERIFY_THROWS_EXCEPTION(std::exception, awaitTask(repository->listFavorites(false)));
        QVERIFY_THROWS_EXCEPTION(std::exception, awaitTask(repository->addFavorite(newFavorite(u"1"_s, u"va"_s))));
    }

    // count is the server's updated when it is a number, and 0 when it is null or missing.
    // Otherwise it is the number of local rows moved: 2, for o1 and o2 leaving gone for vb.
    void reassign_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("count");
        QTest::newRow("200 updated 3") << true << 200 << QByteArray(R"({"updated":3})") << 3;
        QTest::newRow("200 updated null") << true << 200 << QByteArray(R"({"updated":null})") << 0;
        QTest::newRow("200 without updated") << true << 200 << QByteArray("{}") << 0;
        QTest::newRow("200 updated text") << true << 200 << QByteArray(R"({"updated":"3"})") << 2;
        QTest::newRow("200 not JSON") << true << 200 << QByteArray("ok") << 2;
        QTest::newRow("500") << true << 500 << QByteArray(R"({"updated":3})") << 2;
        QTest::newRow("signed out") << false << 200 << QByteArray(R"({"updated":3})") << 2;
    }
    void reassign()
    {
        QFETCH(bool, signedIn);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        seedSpaces();
        // No profile is set: the move needs only the sign-in, as the zero lookup count below
        // confirms.
        m_auth = {.signedIn = signedIn, .profile = std::nullopt};
        m_rig.server->on(u"POST"_s, kRelink, jsonAnswer(answer, status));

        // The local rows move in every row, whatever the server answers.
        QTEST(awaitTask(m_repository->reassignVideoForFavorites(u"gone"_s, u"vb"_s)), "count");
        QCOMPARE(localValue(u"video_id"_s, u"o1"_s).toString(), u"vb"_s);
        QCOMPARE(localValue(u"video_id"_s, u"o2"_s).toString(), u"vb"_s);
        QVERIFY(localValue(u"updated_at"_s, u"o1"_s).toString() != u"2025-01-04T00:00:00.000"_s);
        QCOMPARE(m_rig.server->requestCount(), signedIn ? 1 : 0);
        if (signedIn)
            QCOMPARE(m_rig.server->lastRequest().body, QByteArray(R"({"from_video_id":"gone","to_video_id":"vb"})"));
        QCOMPARE(m_profileLookups, 0);
    }

    // The four POSTs are answered 201, 500, 400 and 200. Only 201 and 200 count, so accepted is 2
    // (a1 and a2), and failures do not stop the upload. Each favorite goes under the server video
    // id from the mapping and under the profile passed in, 12, not the session's 7. Archived a3 is
    // sent too, and the rows are left as they were.
    void uploadSendsLocalFavorites()
    {
        seedSpaces();
        {
            RawDb db(m_dbPath);
            addFavorite(db, u"a0"_s, u"va"_s, 50, false, 9, u"later"_s);
        }
        m_rig.server->onSequence(
            u"POST"_s, kList,
            {jsonAnswer("{}", 201), jsonAnswer("{}", 500), jsonAnswer("{}", 400), jsonAnswer("{}", 200)});
        // va: a1 (1st), a3 (2nd), a0 (9th); vb: a2.
        const int accepted = awaitTask(
            m_repository->uploadLocalFavoritesForVideos({{u"va"_s, u"s-va"_s}, {u"vb"_s, u"s-vb"_s}}, 12));
        QCOMPARE(accepted, 2);
        QStringList sent;
        for (const RecordedRequest& r : m_rig.server->requests()) {
            const Json body = r.json();
            sent << QString::fromStdString(body["client_id"].get<std::string>()) + u'@'
                    + QString::fromStdString(body["video"].get<std::string>()) + u'@'
                    + QString::number(body["profile"].get<qint64>());
        }
        QCOMPARE(sent, (QStringList{u"a1@s-va@12"_s, u"a3@s-va@12"_s, u"a0@s-va@12"_s, u"a2@s-vb@12"_s}));
        QCOMPARE(localValue(u"video_id"_s, u"a1"_s).toString(), u"va"_s); // rows unchanged
        QCOMPARE(localIds().size(), 9);
        QCOMPARE(m_profileLookups, 0);
    }

    // The provided repository follows the session and the current profile.
    void providerFollowsTheSession()
    {
        seedSpaces();
        m_rig.server->on(u"GET"_s, kList, jsonAnswer(kServerList));
        {
            // Built here and overridden to use the fake server, an always-connected network and
            // the test database file; the other dependencies are read from the providers as
            // registered.
            Providers providers;
            const QString base = m_rig.server->baseUrl();
            providers.overrideWith(apiClientProvider, [base](Providers& p) {
                return std::make_shared<ApiClient>(p.read(deviceInfoServiceProvider), p.read(secureStoreProvider),
                                                   base);
            });
            providers.overrideWith(networkInfoProvider, [](Providers&) -> std::shared_ptr<NetworkInfo> {
                return std::make_shared<ConnectedNetwork>();
            });
            const QString path = m_dbPath;
            providers.overrideWith(databaseServiceProvider,
                                   [path](Providers&) { return std::make_shared<DatabaseService>(path); });
            FavoritesRepository& repository = providers.read(favoritesRepositoryProvider);

            // Before sign-in, the provided repository lists the anonymous space and asks the
            // server nothing.
            QCOMPARE(idsOf(awaitTask(repository.listFavorites(false))), (QStringList{u"o1"_s, u"a2"_s, u"a1"_s}));
            QCOMPARE(m_rig.server->requestCount(), 0);

            m_rig.server->on(u"POST"_s, SessionRepository::kLoginUsernamePath,
                             jsonAnswer(R"({"token":"tok-a","user":{"id":42,"username":"amy"}})"));
            // Signing in through the session notifier and then setting profile 7 is enough for the
            // same repository instance to list the server's favorites with the new token.
            awaitTask(providers.read(sessionNotifierProvider).login(u"amy"_s, u"pw"_s));
            providers.read(currentProfileIdProvider).set(7);
            // clear() drops the login request so that lastRequest is the listing's.
            m_rig.server->clear();
            QCOMPARE(idsOf(awaitTask(repository.listFavorites(false))), (QStringList{u"42"_s, u"44"_s}));
            QCOMPARE(m_rig.server->lastRequest().header("Authorization"), QByteArray("Token tok-a"));
            QVERIFY(m_rig.server->waitForAnswers()); // requests started without waiting end first
            // Events are drained before providers is destroyed at the closing brace.
            QVERIFY(test::drainEventLoop());
        }
    }

    // Signed in, a favorite of a video the server does not hold carries an
    // id the server never had: a signed-out video opened before the
    // sign-in, one whose row the merge has since replaced, another
    // profile's, one this device made in the profile's space. It stays here,
    // is not noted for the profile (the merge sends what is the learner's,
    // under the server's id) and shows with the video's favorites while the
    // video is in the current space; no listing sends it.
    void favoriteOfAVideoTheServerDoesNotHoldStaysHere_data()
    {
        QTest::addColumn<QString>("video");
        QTest::addColumn<QString>("space");
        QTest::addColumn<bool>("listed"); // with the video's favorites (the current space's only)
        // space is empty for videos that come from seedSpaces (va in anon, p8v in profile:8) or
        // that exist nowhere (merged-away); the two other videos are added to profile 7's space.
        QTest::newRow("signed-out video") << u"va"_s << QString() << true;
        QTest::newRow("row replaced by the merge") << u"merged-away"_s << QString() << false;
        QTest::newRow("another profile's") << u"p8v"_s << QString() << false;
        QTest::newRow("local import in the profile's space") << u"1734450000123"_s << u"profile:7"_s << true;
        QTest::newRow("LAN entry in the profile's space") << u"lan_17344500"_s << u"profile:7"_s << true;
    }

    void favoriteOfAVideoTheServerDoesNotHoldStaysHere()
    {
        QFETCH(QString, video);
        QFETCH(QString, space);
        QFETCH(bool, listed);
        seedSpaces();
        if (!space.isEmpty()) {
            RawDb db(m_dbPath);
            addVideo(db, video, space);
        }
        m_rig.server->on(u"*"_s, kList, jsonAnswer(kServerList));
        // The server list also answers the POST. An array is no favorite object, so the add keeps
        // its local id.
        const Favorite kept = awaitTask(m_repository->addFavorite(newFavorite(Favorite::newId(), video)));
        QCOMPARE(kept.videoId, video);
        QVERIFY(Favorite::isLocalId(kept.id));
        QVERIFY(localIds().contains(kept.id));
        // Nothing is noted under profile 7's unsent key, so no listing will send it.
        QCOMPARE(m_preferences->getStringList(FavoritesRepositoryImpl::unsentKey(7)).value_or(QStringList()),
                 QStringList());
        QCOMPARE(idsOf(awaitTask(m_repository->listFavoritesByVideo(video))).contains(kept.id), listed);
        QVERIFY(!idsOf(awaitTask(m_repository->listFavorites(false))).contains(kept.id));
        QCOMPARE(m_rig.server->requests(u"POST"_s, kList).size(), 0);
    }

    // The repository went while the server held its answer: the call ends
    // when the answer comes, with an empty result, and nothing more is sent
    // or written (no local change, write-back or upload of the gone one).
    void goneWhileTheServerAnswers_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("remove") << u"remove"_s << QByteArray("{}");
        QTest::newRow("archive") << u"archive"_s << QByteArray("{}");
        QTest::newRow("batch delete") << u"batch delete"_s << QByteArray("{}");
        QTest::newRow("relink") << u"relink"_s << QByteArray(R"({"updated":2})");
        QTest::newRow("add") << u"add"_s
                             << QByteArray(R"({"id":90,"profile":7,"video":"p7v","start_time_ms":1234,"type":"word",)"
                                           R"("content":"x","archived":false})");
        QTest::newRow("list") << u"list"_s << kServerList;
        QTest::newRow("upload of missing favorites") << u"upload"_s << QByteArray("[]");
    }
    void goneWhileTheServerAnswers()
    {
        QFETCH(QString, call);
        QFETCH(QByteArray, answer);
        seedSpaces();
        // Every favorites route answers after 100 ms, long enough for the repository to be
        // destroyed while the answer is held.
        m_rig.server->on(u"*"_s, kList + u"*"_s, jsonAnswer(answer).withDelay(100));
        m_rig.server->on(u"*"_s, kList, jsonAnswer(answer).withDelay(100));
        const QStringList rowsBefore = localIds();

        test::Outcome<int> outcome;
        // A favorite is sent for a video of the profile's, never for a signed-out one.
        const QString video = call == u"add" ? u"p7v"_s : u"va"_s;
        auto running = test::collect(startCall(*m_repository, call, newFavorite(u"n1"_s, video)), &outcome);
        QVERIFY(m_rig.server->waitForRequests(1));
        // Gone before the event loop turns again: the answer is still held.
        m_repository.reset();
        // The task still ends within 10 s, with 0 and no error, after only the one request.
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 10000);
        QVERIFY2(outcome.value, qPrintable(outcome.error));
        QCOMPARE(*outcome.value, 0);
        QCOMPARE(m_rig.server->requestCount(), 1);
        // No local write happened: the same rows, a1 still not archived, o1 still on gone.
        QCOMPARE(localIds(), rowsBefore);
        QCOMPARE(localValue(u"archived"_s, u"a1"_s).toInt(), 0);
        QCOMPARE(localValue(u"video_id"_s, u"o1"_s).toString(), u"gone"_s);
    }

    // With nothing to upload, or no one signed in, the broken database is never opened and 0 comes
    // back. Signed in with work to do, the open failure is logged as a warning and the upload
    // returns 0 instead of throwing.
    void uploadWithNothingToDoTouchesNothing()
    {
        auto broken = unopenableDatabase();
        const auto repository = repositoryOver(*broken);
        QCOMPARE(awaitTask(repository->uploadLocalFavoritesForVideos({}, 7)), 0);
        m_auth = {};
        QCOMPARE(awaitTask(repository->uploadLocalFavoritesForVideos({{u"va"_s, u"s"_s}}, 7)), 0);
        QCOMPARE(m_rig.server->requestCount(), 0);
        // A local failure ends the upload without an error.
        m_auth = {.signedIn = true, .profile = 7};
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"upload stopped: .*unable to open"_s));
        QCOMPARE(awaitTask(repository->uploadLocalFavoritesForVideos({{u"va"_s, u"s"_s}}, 7)), 0);
    }
};

// A QCoreApplication main; the .moc include serves the Q_OBJECT class declared in this .cpp.
QTEST_GUILESS_MAIN(TstFavoritesRepository)
#include "tst_favorites_repository.moc"
