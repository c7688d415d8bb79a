// The cloud list mirror over a real database and the server on loopback:
// what each kind of local row becomes when the server's list comes, hostile
// answers that must change nothing, answers that come after a switch, the
// pull-to-refresh's messages, a rename the server did not take, a list that
// could not be had, and the demo's server copy, made only where the list is
// known to lack it.
#include "core/di/core_providers.h"
#include "core/process/ffmpeg_service.h"
#include "core/preferences/preferences_store.h"
#include "features/library/application/cloud_library_sync.h"
#include "features/library/application/demo_import_service.h"
#include "features/library/application/library_notifier.h"
#include "features/library/application/pending_video_titles.h"
#include "features/library/application/video_edit_service.h"
#include "features/library/application/video_import_service.h"
#include "domain/cloud_video_mirror.h"
#include "features/library/domain/study_repository.h"
#include "features/library/library_providers.h"
#include "features/study/study_providers.h"
#include "features/subtitles/application/embedded_subtitle_extractor.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "support/library_test_env.h"
#include "support/media_fixtures.h"
#include "support/study_server_model.h"
#include "support/subtitle_store.h"

#include <QFileInfo>
#include <QTest>

using namespace parlowen;
using namespace Qt::StringLiterals;
using std::chrono::microseconds;
using test::awaitTask;
using test::LibraryTestEnv;
using test::Response;

namespace {

// Drives the cloud library sync against a real database and a loopback server, one fresh
// LibraryTestEnv per test function, signed in with profile 5 shown. Each test registers server
// answers by method and path, runs fetchRemoteVideos, mirrorProfile, refresh, or a service that
// leads into them, and awaits the result with awaitTask. It then checks three things: the rows the
// repository holds per data space, the library notifier's state, and the requests the server
// recorded. The helpers on the class read the sync from the env's providers, so every call in a
// test goes to that env's single instance.
const QString kSpace = DataSpace::forProfile(5);
// Both the list GET and the creation POST go to this path, and PATCH and PUT paths are built by
// appending to it.
const QString kListPath = StudyRepository::kVideosPath;

// Sorted so that comparisons ignore the order in which the store or the library returns rows;
// duplicate ids are kept, so a doubled row would still show.
QStringList ids(const QList<Video>& videos)
{
    QStringList out;
    for (const Video& v : videos)
        out << v.id;
    out.sort();
    return out;
}

// Builds one record the way the server lists it: the id is reused for the file name, and the fixed
// creation time sorts after the older record used in the ordering test. Merged rows are checked
// against the default title.
nlohmann::ordered_json serverRecord(const QString& id, const QString& title = u"From the server"_s)
{
    return {{"id", id.toStdString()},
            {"file_name", (id + u".mp4"_s).toStdString()},
            {"file_size", 10},
            {"duration_ms", 4000},
            {"title", title.toStdString()},
            {"created_at", "2026-02-01T10:00:00.000"}};
}

} // namespace

// Test functions run in declaration order, each between init and cleanup, and a data function's
// rows each run the matching test once.
class TstCloudLibrarySync : public QObject {
    Q_OBJECT

    std::unique_ptr<LibraryTestEnv> m_env;

    // Goes through the env's providers on every call, so the sync used is always the one wired to
    // this test's database, session and server.
    CloudLibrarySync& sync() { return m_env->providers->read(cloudLibrarySyncProvider); }

    // Reads straight from the repository, not from the library state, so a test can compare what
    // is stored with what is shown.
    QList<Video> space(const QString& dataSpace = kSpace)
    {
        return awaitTask(m_env->repository().getAllVideos(dataSpace));
    }

    // A later registration for the same route replaces an earlier one, which the first test relies
    // on when it turns a 500 into a list.
    void serve(const nlohmann::ordered_json& list) { m_env->server->on(u"GET"_s, kListPath, Response::json(list)); }

private slots:
    // Profile 5 is made current after the sign-in, so kSpace is the space the sync mirrors and the
    // library shows.
    void init()
    {
        m_env = std::make_unique<LibraryTestEnv>();
        m_env->signIn("tok-1");
        m_env->current().set(5);
    }
    // Dropping the env ends its database and server, so no rows, answers or pending titles reach
    // the next test.
    void cleanup() { m_env.reset(); }

    // A list that could not be had is noted for the shown space, so that an
    // empty space is not taken for an empty library; a list that arrives,
    // or a load of another space, drops the note.
    void aListThatFailedIsNotedUntilAListArrives()
    {
        // Showing kSpace first matters because the failure is noted only for the space on screen.
        awaitTask(m_env->library().loadVideos(kSpace));
        m_env->server->on(u"GET"_s, kListPath, Response::json({{"detail", "boom"}}, 500));
        // The note is the load-failed prefix followed by the sync's refused-list text, which is
        // exactly what the sync must store.
        const QString noted = LibraryNotifier::kLoadFailedPrefix + CloudLibrarySync::kListRefusedText;

        // A merged value of nullopt means no profile was mirrored: the 500 changed no rows.
        QCOMPARE(awaitTask(sync().fetchRemoteVideos(5)).merged, std::nullopt);
        QCOMPARE(m_env->library().state().listFailure, std::optional<QString>(noted));
        QVERIFY(m_env->library().state().videos.isEmpty());
        // The failure goes to listFailure, not to errorMessage, so the screen can tell "no list"
        // apart from an error.
        QVERIFY(!m_env->library().state().errorMessage);
        // A reload of the same space keeps it; so does a refresh that fails.
        awaitTask(m_env->library().loadVideos(kSpace));
        QCOMPARE(m_env->library().state().listFailure, std::optional<QString>(noted));
        awaitTask(sync().refresh());
        QCOMPARE(m_env->library().state().listFailure, std::optional<QString>(noted));

        // Loading another space clears the note; reloading kSpace and failing again must bring it
        // back.
        awaitTask(m_env->library().loadVideos(DataSpace::anon));
        QCOMPARE(m_env->library().state().listFailure, std::nullopt);
        awaitTask(m_env->library().loadVideos(kSpace));
        QCOMPARE(awaitTask(sync().fetchRemoteVideos(5)).merged, std::nullopt);
        QCOMPARE(m_env->library().state().listFailure, std::optional<QString>(noted));

        // An empty array is still a list, so it clears the note and reports profile 5 as merged.
        serve(nlohmann::ordered_json::array());
        QCOMPARE(awaitTask(sync().fetchRemoteVideos(5)).merged, std::optional<qint64>(5));
        QCOMPARE(m_env->library().state().listFailure, std::nullopt);
    }

    // The demo button of a signed-in learner with a profile asks the
    // server's list first and creates the demo only where the list is known
    // to lack it; a creation whose answer was lost is looked for again.
    void demoIsCreatedOnlyWhereTheListLacksIt_data()
    {
        // When true, the server's first list already holds a demo with id "d-7" and the demo hash.
        QTest::addColumn<bool>("listed");       // the server holds a demo before
        // For example, 2 lets the first GET answer and makes every later one fail with 500; 0
        // keeps every GET answering.
        QTest::addColumn<int>("listFailsFrom"); // the GET from which the list fails (0: never)
        // "201" creates and answers; "made, dropped" creates but drops the answer; "dropped" drops
        // without creating.
        QTest::addColumn<QString>("create");    // what the server does with a creation
        QTest::addColumn<QString>("message");
        // kVideoId means the demo stayed on this device under its local id.
        QTest::addColumn<QString>("id"); // the row's id; empty: no row
        QTest::addColumn<int>("creates");
        QTest::newRow("no list: stays on this device, nothing made")
            << false << 1 << u"201"_s << DemoImportService::kImported << DemoImportService::kVideoId << 0;
        QTest::newRow("listed: taken, not made again")
            << true << 0 << u"201"_s << DemoImportService::kImported << u"d-7"_s << 0;
        QTest::newRow("not listed: made") << false << 0 << u"201"_s << DemoImportService::kImported << u"77"_s << 1;
        QTest::newRow("answer lost, made")
            << false << 0 << u"made, dropped"_s << DemoImportService::kImported << u"77"_s << 1;
        QTest::newRow("answer lost, not made: stays on this device")
            << false << 0 << u"dropped"_s << DemoImportService::kImported << DemoImportService::kVideoId << 1;
        // The first GET answers without a demo, and the POST creates record 77 but its answer is
        // lost. The second GET, which looks for the demo again, fails, so the row keeps kVideoId
        // and one POST is counted.
        QTest::newRow("answer lost, then no list: stays on this device")
            << false << 2 << u"made, dropped"_s << DemoImportService::kImported << DemoImportService::kVideoId << 1;
    }
    void demoIsCreatedOnlyWhereTheListLacksIt()
    {
        QFETCH(bool, listed);
        QFETCH(int, listFailsFrom);
        QFETCH(QString, create);
        QFETCH(QString, message);
        QFETCH(QString, id);
        QFETCH(int, creates);
        // Shared so that the handlers, which copy it by value, and the test body all see the same
        // list as the POST grows it.
        auto records = std::make_shared<nlohmann::ordered_json>(nlohmann::ordered_json::array());
        if (listed) // "subtitle_tracks" null: the server copy lacks the subtitle
            records->push_back(
                {{"id", "d-7"}, {"hash", DemoImportService::kHash.toStdString()}, {"subtitle_tracks", nullptr}});
        // The GET counter and the failure threshold are shared too; the threshold is set to 0
        // later so the final sync always gets a list.
        auto gets = std::make_shared<int>(0);
        auto failsFrom = std::make_shared<int>(listFailsFrom);
        m_env->server->on(u"GET"_s, StudyRepository::kVideosPath, [=](const test::RecordedRequest&) {
            ++*gets;
            // With failsFrom 0 the first test is false and the list is always served.
            if (*failsFrom > 0 && *gets >= *failsFrom)
                return Response::json({{"detail", "boom"}}, 500);
            return Response::json(*records);
        });
        // A created record gets the numeric id 77 and echoes the hash the client sent, so a later
        // list can match it to the local demo.
        m_env->server->on(u"POST"_s, StudyRepository::kVideosPath, [=](const test::RecordedRequest& request) {
            if (create == u"dropped"_s)
                return Response::dropped();
            const nlohmann::ordered_json record{{"id", 77}, {"hash", request.json()["hash"]}};
            records->push_back(record);
            return create == u"201"_s ? Response::json(record, 201) : Response::dropped();
        });
        // The wildcard path answers every subtitle upload, so the upload count below depends only
        // on the client's choice to send.
        m_env->server->on(u"PUT"_s, StudyRepository::kVideosPath + u'*', Response::json({{"id", 1}}, 200));
        DemoImportService& service = m_env->providers->read(demoImportServiceProvider);
        QCOMPARE(awaitTask(service.handleDemoImport()), message);
        const QList<Video> rows = space();
        // An empty id column means no row is expected in kSpace.
        QCOMPARE(rows.size(), id.isEmpty() ? 0 : 1);
        if (!id.isEmpty())
            QCOMPARE(rows.first().id, id);
        // The demo is made in the signed-in profile's space only; the anonymous space gets
        // nothing.
        QVERIFY(space(DataSpace::anon).isEmpty());
        QCOMPARE(m_env->server->requests(u"POST"_s, StudyRepository::kVideosPath).size(), creates);
        // The server's copy gets its subtitle where it lacks one.
        const auto uploads = m_env->server->requests(u"PUT"_s,
                                                     StudyRepository::kVideosPath + id + u"/upsert_edited_subtitle/"_s);
        // A server id here is "d-7" or "77"; listed demos have a null subtitle_tracks, so exactly
        // one upload is expected when the row is on the server.
        const bool onServer = !id.isEmpty() && id != DemoImportService::kVideoId;
        QCOMPARE(uploads.size(), onServer ? 1 : 0);

        // The next list that holds a demo takes the row kept on this device:
        // one demo, never two.
        *failsFrom = 0;
        // This sync must take over the demo row kept on this device when the list now holds a
        // demo, leaving a single row.
        QCOMPARE(awaitTask(sync().fetchRemoteVideos(5)).merged, std::optional<qint64>(5));
        const QList<Video> mirrored = space();
        QCOMPARE(mirrored.size(), 1);
        QString serverId = DemoImportService::kVideoId;
        // With no server record, the demo keeps its local id. Otherwise the last record wins:
        // "d-7" is a string, while 77 is a JSON number and becomes "77".
        if (!records->empty()) {
            const nlohmann::ordered_json& last = records->back()["id"];
            serverId = last.is_string() ? QString::fromStdString(last.get<std::string>()) : QString::number(int(last));
        }
        QCOMPARE(mirrored.first().id, serverId);
        // The sync itself never creates: the POST count is still the one from the demo button.
        QCOMPARE(m_env->server->requests(u"POST"_s, StudyRepository::kVideosPath).size(), creates);
    }

    // One local row of each kind against a server list that lists it or not;
    // the server always adds "srv-new".
    void mirrorTable_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("listed");
        // "merged" means the server's fields were taken while local fields stayed; "kept" means
        // the row is byte for byte as stored; "removed" means the row is gone.
        QTest::addColumn<QString>("expected"); // "merged", "kept" or "removed"
        QTest::newRow("both: updated, local knowledge kept")
            << u"srv-1"_s << ImportSource::none << ImportStatus::idle << true << u"merged"_s;
        QTest::newRow("registered, gone from the server: removed")
            << u"srv-1"_s << ImportSource::none << ImportStatus::idle << false << u"removed"_s;
        QTest::newRow("registered YouTube import gone: removed")
            << u"srv-2"_s << ImportSource::youtube << ImportStatus::ready << false << u"removed"_s;
        QTest::newRow("not registered yet (local id): kept")
            << u"1734240000000"_s << ImportSource::none << ImportStatus::idle << false << u"kept"_s;
        QTest::newRow("received over the LAN: kept")
            << u"lan-1"_s << ImportSource::lanShare << ImportStatus::ready << false << u"kept"_s;
        QTest::newRow("built-in demo: kept")
            << u"demo-builtin"_s << ImportSource::none << ImportStatus::idle << false << u"kept"_s;
        QTest::newRow("YouTube import not registered: kept")
            << u"yt_1734240000000"_s << ImportSource::youtube << ImportStatus::ready << false << u"kept"_s;
        QTest::newRow("YouTube import running: kept")
            << u"srv-3"_s << ImportSource::youtube << ImportStatus::downloadingVideo << false << u"kept"_s;
        QTest::newRow("LAN video the server lists too: merged")
            << u"lan-2"_s << ImportSource::lanShare << ImportStatus::ready << true << u"merged"_s;
    }

    // Each row inserts one local video with local-only knowledge, serves a list that does or does
    // not include it, and checks its fate along with the other space and the always-added srv-new.
    void mirrorTable()
    {
        QFETCH(QString, id);
        QFETCH(QString, source);
        QFETCH(QString, status);
        QFETCH(bool, listed);
        QFETCH(QString, expected);
        Video local = test::makeLibraryVideo(id, u"Local title"_s, kSpace);
        local.importSource = source;
        local.importStatus = status;
        // A playback position of 30 s, which the server never sends, is local knowledge a merge
        // must keep.
        local.lastPlayedPosition = microseconds(30'000'000);
        // The local track's file path is the part a merge must carry over to the server's track.
        local.subtitleTracks = {
            SubtitleTrack{.id = u"t"_s, .language = u"en"_s, .filePath = u"/subs/a.srt"_s, .title = u"Custom"_s}};
        m_env->insert(local);
        // A row in the anonymous space, which a mirror of profile 5 must leave untouched.
        m_env->insert(test::makeLibraryVideo(u"anon-1"_s, u"Anonymous"_s));
        // As stored (the store fills in the update time).
        local = awaitTask(m_env->repository().getVideoById(id)).value();
        const QList<Video> anonBefore = space(DataSpace::anon);

        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        if (listed) {
            nlohmann::ordered_json mine = serverRecord(id);
            // The server's track differs in id and in the case of language and title, yet the
            // merged row must keep the local file path on it.
            mine["subtitle_tracks"] = {{{"id", "s"}, {"language", "EN"}, {"title", "custom"}}};
            list.push_back(mine);
        }
        list.push_back(serverRecord(u"srv-new"_s));
        serve(list);

        QCOMPARE(awaitTask(sync().fetchRemoteVideos(5)).merged, std::optional<qint64>(5));

        const QList<Video> rows = space();
        QStringList expectedIds{u"srv-new"_s};
        if (expected != u"removed"_s)
            expectedIds << id;
        expectedIds.sort();
        QCOMPARE(ids(rows), expectedIds);
        // The shown list must match the stored one, so the sync also updates the notifier's state.
        QCOMPARE(ids(m_env->library().state().videos), expectedIds);
        QCOMPARE(space(DataSpace::anon), anonBefore);
        const Video added = awaitTask(m_env->repository().getVideoById(u"srv-new"_s)).value();
        // A video known only from the server has no file on this device, and it lands in the
        // mirrored profile's space.
        QCOMPARE(added.filePath, u""_s);
        QCOMPARE(added.dataSpace, kSpace);

        const std::optional<Video> stored = awaitTask(m_env->repository().getVideoById(id));
        if (expected == u"removed"_s) {
            QVERIFY(!stored);
            return;
        }
        QVERIFY(stored);
        // Path, position, source and status survive both merged and kept rows.
        QCOMPARE(stored->filePath, local.filePath);
        QCOMPARE(stored->lastPlayedPosition, local.lastPlayedPosition);
        QCOMPARE(stored->importSource, source);
        QCOMPARE(stored->importStatus, status);
        if (expected == u"merged"_s) {
            QCOMPARE(stored->title, u"From the server"_s);
            QCOMPARE(stored->subtitleTracks.size(), 1);
            QCOMPARE(stored->subtitleTracks.first().id, u"s"_s);
            QCOMPARE(stored->subtitleTracks.first().filePath, u"/subs/a.srt"_s);
        } else {
            // Compares the whole row, update time included, so an untouched row shows no write at
            // all.
            QCOMPARE(*stored, local);
        }
    }

    // A signed-in import of a video with an embedded English subtitle sends
    // its working copy; the next sync lists that subtitle once, with its
    // language and file, not a second time as the server's copy.
    void anImportedSubtitleIsListedOnceAfterTheSync()
    {
        // The model serves the profile and records subtitle uploads per video id, which the test
        // counts below.
        test::StudyServerModel model(*m_env->server);
        model.addProfile(5, u"Main"_s, true);
        awaitTask(m_env->library().loadVideos(kSpace));
        VideoImportService::Dependencies deps;
        deps.library = &m_env->library();
        deps.subtitleStore = &m_env->subtitleStore();
        // Runs the real FFmpeg binaries from the test build directory to pull the embedded
        // subtitle out of the fixture.
        deps.subtitleExtractor = std::make_shared<EmbeddedSubtitleExtractor>(
            std::make_shared<FFmpegServiceImpl>(QStringLiteral(PARLOWEN_TEST_BIN_DIR)));
        deps.filterMode = [] { return NonSpeechFilterMode::squareAndRound; };
        deps.studyRepository = &m_env->providers->read(studyRepositoryProvider);
        // Signed in, with profile 5, so the import registers the video on the server and uploads
        // its subtitle.
        deps.importContext = [] { return ImportContext{true, 5}; };
        VideoImportService service(std::move(deps));
        MediaFileChoice choice;
        choice.path = test::MediaFixtures::mkvTwoAudioWithSubs();
        // An empty path means the fixture is not available.
        QVERIFY(!choice.path.isEmpty());
        choice.audioTracks = {{u"1"_s, u"eng"_s, u"English"_s, true}};
        choice.chosenAudioId = u"1"_s;
        choice.subtitleTracks = {{u"1"_s, u"eng"_s, u"English subtitles"_s, u"subrip"_s}};
        choice.chosenSubtitleId = u"1"_s;
        QCOMPARE(awaitTask(service.importFiles({choice}, {})).imported, 1);
        const QList<Video> imported = space();
        QCOMPARE(imported.size(), 1);
        QCOMPARE(imported.first().subtitleTracks.size(), 1);
        // The working copy is the store's custom subtitle for the video's storage key, and the
        // imported track must point at it.
        const QString working = awaitTask(
            test::subtitleStore().getCustomSubtitlePathForVideo(imported.first().storageKey()));
        QCOMPARE(imported.first().subtitleTracks.first().filePath, working);
        // One upload reached the server for this video, so the next list will carry the subtitle.
        QCOMPARE(model.subtitles.value(imported.first().id).size(), 1);

        QCOMPARE(awaitTask(sync().fetchRemoteVideos(5)).merged, std::optional<qint64>(5));
        const Video synced = awaitTask(m_env->repository().getVideoById(imported.first().id)).value();
        // The entries are collected only to print every track if more than one survives the sync.
        QStringList entries;
        for (const SubtitleTrack& t : synced.subtitleTracks)
            entries << t.language + u'|' + t.title + u'|' + t.filePath;
        QVERIFY2(entries.size() == 1, qPrintable(entries.join(u"; "_s)));
        // The sync keeps the import's three-letter language and working file rather than adding
        // the server's copy as a second track.
        QCOMPARE(synced.subtitleTracks.first().language, u"eng"_s);
        QCOMPARE(synced.subtitleTracks.first().filePath, working);
    }

    // Answers that must leave every row as it was.
    void hostileAnswersChangeNothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("dropped");
        QTest::newRow("server error") << 500 << QByteArray("{}") << false;
        // No bytes at all: the connection is cut, so the status is never seen.
        QTest::newRow("dropped connection") << 200 << QByteArray() << true;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>busy</html>") << false;
        // Valid JSON, but an object where a list must be.
        QTest::newRow("an object, not a list") << 200 << QByteArray(R"({"results": []})") << false;
        // The loop runs up to and including the limit, so the list holds one record more than the
        // mirror accepts; a limit of 3 would give records x0 to x3.
        QByteArray huge = "[";
        for (int i = 0; i <= CloudVideoMirror::kMaxServerVideos; ++i)
            huge += (i ? ",{\"id\":\"x" : "{\"id\":\"x") + QByteArray::number(i) + "\"}";
        huge += "]";
        QTest::newRow("a list too long") << 200 << huge << false;
    }

    void hostileAnswersChangeNothing()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, dropped);
        // Two server-style ids and one local-style id, so a wrongly accepted empty list would
        // visibly remove the first two.
        for (const QString& id : {u"srv-1"_s, u"srv-2"_s, u"1734240000000"_s})
            m_env->insert(test::makeLibraryVideo(id, u"Mine"_s, kSpace));
        const QList<Video> before = space();
        // Every answer except the dropped one is served with a JSON content type, so only the body
        // decides.
        m_env->server->on(u"GET"_s, kListPath,
                          dropped ? Response::dropped() : Response::text(body, status, "application/json"));

        const RemoteListFetch fetched = awaitTask(sync().fetchRemoteVideos(5));
        QCOMPARE(fetched.merged, std::nullopt);
        // Whether the server spoke: a dropped connection is no answer.
        QCOMPARE(fetched.answered, !dropped);
        QCOMPARE(space(), before);

        // The pull-to-refresh must fail the same way with no row changed.
        const CloudLibrarySync::RefreshOutcome refreshed = awaitTask(sync().refresh());
        QVERIFY2(refreshed.message.startsWith(CloudLibrarySync::kRefreshFailedPrefix), qPrintable(refreshed.message));
        // The message carries a reason after the prefix, not the bare prefix.
        QVERIFY(refreshed.message.size() > CloudLibrarySync::kRefreshFailedPrefix.size());
        QVERIFY(!refreshed.mirroredProfile);
        QCOMPARE(space(), before);
        QCOMPARE(ids(m_env->library().state().videos), ids(before));
    }

    // Records that cannot be mirrored are left out, and with them the right
    // to remove anything: the list is not the whole truth.
    void brokenRecordsRemoveNothing()
    {
        // A registered row the list does not name; it survives because refused records cancel
        // every removal.
        m_env->insert(test::makeLibraryVideo(u"srv-old"_s, u"Registered"_s, kSpace));
        m_env->insert(test::makeLibraryVideo(u"anon-1"_s, u"Anonymous"_s));
        const Video otherSpace = awaitTask(m_env->repository().getVideoById(u"anon-1"_s)).value();
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        list.push_back(serverRecord(u"srv-new"_s));
        // An object as id, and a string as size, both make the record refused.
        list.push_back({{"id", {{"a", 1}}}, {"file_size", "huge"}});
        // An id of ".." is refused.
        list.push_back({{"id", ".."}});
        // A second srv-new is refused; the first one's title stands, which the last check below
        // confirms.
        list.push_back(serverRecord(u"srv-new"_s, u"repeated"_s));
        // Its id belongs to a row of the anonymous space, so the record is refused and that row is
        // left as it was.
        list.push_back(serverRecord(u"anon-1"_s)); // a row of another space
        // Its id is fine, so the row is made, but the malformed tracks, the fractional duration
        // and the outside thumbnail path are each dropped.
        list.push_back({{"id", "odd"},
                        {"subtitle_tracks", "x"},
                        {"audio_tracks", {1, "a", nullptr}},
                        {"duration_ms", 1.5},
                        {"thumbnail_uri", "C:\\Windows\\win.ini"}});
        // Not an object at all: the client drops it before the mirror, so it is not counted as
        // refused.
        list.push_back(7);
        serve(list);

        const CloudLibrarySync::Outcome outcome = awaitTask(sync().mirrorProfile(5));
        QCOMPARE(outcome.refused.size(), 4); // object id, "..", repeated, other space (7 is dropped by the client)
        // srv-old stays although the list lacks it, because records were refused.
        QCOMPARE(ids(space()), (QStringList{u"odd"_s, u"srv-new"_s, u"srv-old"_s}));
        QCOMPARE(awaitTask(m_env->repository().getVideoById(u"anon-1"_s)).value(), otherSpace);
        const Video odd = awaitTask(m_env->repository().getVideoById(u"odd"_s)).value();
        QVERIFY(odd.subtitleTracks.isEmpty());
        QVERIFY(odd.audioTracks.isEmpty());
        QVERIFY(odd.thumbnailPath.isNull());
        QCOMPARE(awaitTask(m_env->repository().getVideoById(u"srv-new"_s))->title, u"From the server"_s);
    }

    // A creation time that cannot be read puts the record last, and in the
    // same place at the next sync: it is not taken as the time of the write.
    void unreadableCreationTimesStayLast_data()
    {
        QTest::addColumn<QString>("form"); // of both odd records' "created_at"
        QTest::newRow("missing") << u"missing"_s;
        QTest::newRow("null") << u"null"_s;
        QTest::newRow("empty") << u"empty"_s;
        QTest::newRow("garbage") << u"garbage"_s;
        QTest::newRow("a number") << u"number"_s;
    }

    void unreadableCreationTimesStayLast()
    {
        QFETCH(QString, form);
        // Builds a record for each form of unreadable creation time, chosen by the data row.
        const auto odd = [&form](const QString& id) {
            nlohmann::ordered_json record = serverRecord(id);
            if (form == u"missing"_s)
                record.erase("created_at");
            else if (form == u"null"_s)
                record["created_at"] = nullptr;
            else if (form == u"empty"_s)
                record["created_at"] = "";
            else if (form == u"garbage"_s)
                record["created_at"] = "yesterday-ish";
            else
                record["created_at"] = 1700000000;
            return record;
        };
        // An older readable time, so two readable records come before the odd ones.
        nlohmann::ordered_json older = serverRecord(u"srv-old"_s);
        older["created_at"] = "2001-05-06T07:08:09.000";
        // The odd records are placed first and third, so "last" cannot come from their order in
        // the list.
        serve(nlohmann::ordered_json::array(
            {odd(u"srv-odd-1"_s), serverRecord(u"srv-new"_s), odd(u"srv-odd-2"_s), older}));

        QList<QStringList> orders;
        // Two syncs against the same list, so a time filled in at write would move the odd records
        // in the second round.
        for (int round = 0; round < 2; ++round) {
            QCOMPARE(awaitTask(sync().fetchRemoteVideos(5)).merged, std::optional<qint64>(5));
            QStringList shown;
            for (const Video& v : m_env->library().state().videos)
                shown << v.id;
            QStringList stored;
            for (const Video& v : space())
                stored << v.id;
            // The shown order must equal the stored order each round.
            QCOMPARE(shown, stored);
            orders << shown;
        }
        // Readable times sort newest first: srv-new, from 2026, comes before srv-old, from 2001.
        QCOMPARE(orders.at(0).mid(0, 2), (QStringList{u"srv-new"_s, u"srv-old"_s}));
        // The two odd records may come in either order, but both must come after the readable
        // ones.
        QStringList last = orders.at(0).mid(2);
        last.sort();
        QCOMPARE(last, (QStringList{u"srv-odd-1"_s, u"srv-odd-2"_s}));
        QCOMPARE(orders.at(1), orders.at(0));
    }

    void theDemoVideoTakesTheLocalDemoFile()
    {
        // An anonymous built-in demo whose file lies under the env's home, as the demo assets are.
        Video demo = test::makeLibraryVideo(u"demo-builtin"_s, u"How To Use Parlowen"_s);
        demo.filePath = m_env->home.root() + u"/demo_assets/How_To_Use_Parlowen.mp4"_s;
        m_env->insert(demo);
        nlohmann::ordered_json record = serverRecord(u"srv-demo"_s);
        // The demo hash is what makes the mirror treat this server record as the demo.
        record["hash"] = CloudVideoMirror::kDemoHash.toStdString();
        serve(nlohmann::ordered_json::array({record}));

        QCOMPARE(awaitTask(sync().fetchRemoteVideos(5)).merged, std::optional<qint64>(5));
        const Video mirrored = awaitTask(m_env->repository().getVideoById(u"srv-demo"_s)).value();
        // The server record has no file here, so it takes the local demo's file path.
        QCOMPARE(mirrored.filePath, demo.filePath);
        // The anonymous demo row stays; the mirror adds a row in profile 5's space and moves
        // nothing.
        QVERIFY(awaitTask(m_env->repository().getVideoById(u"demo-builtin"_s, DataSpace::anon)));
        // The demo material is made on this device: the subtitle copy is
        // there and the mirrored demo's track points at it.
        QCOMPARE(mirrored.subtitleTracks.size(), 1);
        QCOMPARE(mirrored.subtitleTracks.first().filePath,
                 DemoImportService::copiedSubtitlePath(m_env->providers->read(appPathServiceProvider)));
        // The copied subtitle file exists on disk, not only as a path in the row.
        QVERIFY(
            QFileInfo::exists(DemoImportService::copiedSubtitlePath(m_env->providers->read(appPathServiceProvider))));
    }

    // An answer for a profile the learner has left is neither stored nor shown.
    void anAnswerAfterASwitchIsDropped()
    {
        m_env->insert(test::makeLibraryVideo(u"srv-1"_s, u"Mine"_s, kSpace));
        // The 300 ms delay holds the answer back long enough to switch profiles while the request
        // is open.
        m_env->server->on(u"GET"_s, kListPath,
                          Response::json(nlohmann::ordered_json::array({serverRecord(u"srv-9"_s)})).withDelay(300));
        m_env->server->clear();
        // Started but not awaited, so the request goes out while the test goes on.
        QCoro::Task<RemoteListFetch> fetching = sync().fetchRemoteVideos(5);
        // The switch must come after the GET has reached the server, or the sync would simply ask
        // for the new profile.
        QVERIFY(m_env->server->waitForRequests(1));
        // Profile 6 becomes current while profile 5's list is still on its way.
        m_env->current().set(6);
        // The late answer is thrown away: nothing is merged, srv-1 keeps its place and srv-9 is
        // never written.
        QCOMPARE(awaitTask(std::move(fetching)).merged, std::nullopt);
        QCOMPARE(ids(space()), QStringList{u"srv-1"_s});
        QVERIFY(!awaitTask(m_env->repository().getVideoById(u"srv-9"_s)));
    }

    void withoutAProfileTheDefaultOneIsLoaded()
    {
        // No current profile, so the sync must find one from the server's profile list.
        m_env->current().set(std::nullopt);
        // Profile 5 is flagged as default, which makes it the one loaded.
        m_env->server->on(u"GET"_s, u"/api/accounts/profiles/"_s,
                          Response::json({{"profiles",
                                           {{{"id", 4}, {"display_name", "A"}},
                                            {{"id", 5}, {"display_name", "B"}, {"is_default", true}}}}}));
        serve(nlohmann::ordered_json::array({serverRecord(u"srv-1"_s)}));
        QCOMPARE(awaitTask(sync().fetchRemoteVideos(std::nullopt)).merged, std::optional<qint64>(5));
        // The default is loaded without being made current.
        QCOMPARE(m_env->current().value(), std::nullopt);
        // The library now shows profile 5's space.
        QCOMPARE(m_env->library().currentDataSpace(), kSpace);
        QCOMPARE(ids(space()), QStringList{u"srv-1"_s});
    }

    void refreshMessages()
    {
        serve(nlohmann::ordered_json::array({serverRecord(u"srv-1"_s)}));
        CloudLibrarySync::RefreshOutcome outcome = awaitTask(sync().refresh());
        QCOMPARE(outcome.message, CloudLibrarySync::kRefreshedText);
        QCOMPARE(outcome.mirroredProfile, std::optional<qint64>(5));

        // A 503 with no body is a refused list, the same as a 500.
        m_env->server->on(u"GET"_s, kListPath, Response{.status = 503});
        outcome = awaitTask(sync().refresh());
        QCOMPARE(outcome.message, CloudLibrarySync::kRefreshFailedPrefix + CloudLibrarySync::kListRefusedText);
        // The failed refresh leaves the row from the first refresh in place.
        QCOMPARE(ids(space()), QStringList{u"srv-1"_s});

        // The logout is answered so the session really ends before the next refresh.
        m_env->server->on(u"POST"_s, u"/api/accounts/logout/"_s, Response::json({{"ok", true}}));
        awaitTask(m_env->session().logout());
        QVERIFY(!m_env->session().state().isSignedIn());
        outcome = awaitTask(sync().refresh());
        // Signed out, a refresh has nothing to say and the library shows the anonymous space.
        QVERIFY(outcome.message.isEmpty());
        QCOMPARE(m_env->library().currentDataSpace(), DataSpace::anon);
    }

    // A rename the server did not take stays through the next sync, which
    // sends it once more; one the server holds already (its answer was lost
    // on the way) is not sent again.
    void aRenameTheServerMissedSurvivesTheNextSync_data()
    {
        // 0 stands for a dropped connection, here and in the syncStatus column.
        QTest::addColumn<int>("editStatus"); // of the rename's PATCH; 0: the connection drops
        QTest::addColumn<QString>("listed"); // the title the next list gives
        QTest::addColumn<int>("syncStatus"); // of the PATCH the sync sends; 0: none is sent
        QTest::addColumn<bool>("stillPending");
        QTest::newRow("server error, taken at the sync") << 500 << u"Old title"_s << 200 << false;
        QTest::newRow("answer lost, taken at the sync") << 0 << u"Old title"_s << 200 << false;
        // The list already gives the new title, so the sync knows the server took it, sends
        // nothing and forgets the pending title.
        QTest::newRow("answer lost, the server had it") << 0 << u"New title"_s << 0 << false;
        // The sync's own PATCH also fails, so the title stays pending for a later sync.
        QTest::newRow("server error twice: kept for the sync after") << 500 << u"Old title"_s << 500 << true;
    }

    void aRenameTheServerMissedSurvivesTheNextSync()
    {
        QFETCH(int, editStatus);
        QFETCH(QString, listed);
        QFETCH(int, syncStatus);
        QFETCH(bool, stillPending);
        const QString patchPath = kListPath + u"srv-1/"_s;
        // Builds the PATCH answer for a status, or a dropped connection for 0.
        const auto answer = [](int status) {
            return status ? Response::json({{"id", "srv-1"}, {"title", "New title"}}, status) : Response::dropped();
        };
        const Video video = test::makeLibraryVideo(u"srv-1"_s, u"Old title"_s, kSpace);
        m_env->insert(video);
        PreferencesStore& preferences = m_env->providers->read(preferencesStoreProvider);
        // The edit service stores a rename it could not send in the same preferences the sync
        // reads.
        VideoEditService edit({.videos = &m_env->repository(),
                               .languages = &m_env->providers->read(languagePrefsServiceProvider),
                               .session = &m_env->session(),
                               .studyRepository = &m_env->providers->read(studyRepositoryProvider),
                               .preferences = &preferences});
        m_env->server->on(u"PATCH"_s, patchPath, answer(editStatus));
        // The save is kept locally but not synced, and the new title is noted as pending.
        const VideoEditService::SaveOutcome saved = awaitTask(edit.save(video, u"New title"_s, std::nullopt));
        QVERIFY(!saved.synced);
        QCOMPARE(VideoEditService::savedMessage(saved), VideoEditService::kNotSyncedText);
        QCOMPARE(PendingVideoTitles(preferences).title(u"srv-1"_s), std::optional<QString>(u"New title"_s));
        QCOMPARE(m_env->server->requests(u"PATCH"_s, patchPath).size(), 1);

        m_env->server->clear();
        // From now on the PATCH gets the sync's status.
        m_env->server->on(u"PATCH"_s, patchPath, answer(syncStatus));
        // The list gives the title from the data row, which decides whether the sync sends the
        // pending rename.
        serve(nlohmann::ordered_json::array({serverRecord(u"srv-1"_s, listed)}));
        QCOMPARE(awaitTask(sync().fetchRemoteVideos(5)).merged, std::optional<qint64>(5));

        // The pending title wins over the list's old title, both in the store and in the shown
        // list.
        QCOMPARE(awaitTask(m_env->repository().getVideoById(u"srv-1"_s))->title, u"New title"_s);
        QCOMPARE(m_env->library().state().videos.value(0).title, u"New title"_s);
        const QList<test::RecordedRequest> patches = m_env->server->requests(u"PATCH"_s, patchPath);
        QCOMPARE(patches.size(), syncStatus ? 1 : 0);
        for (const test::RecordedRequest& patch : patches)
            QCOMPARE(patch.body, QByteArray(R"({"title":"New title"})"));
        // The pending title is dropped once the server has it, whether through the sync's PATCH or
        // through the list itself.
        QCOMPARE(PendingVideoTitles(preferences).title(u"srv-1"_s),
                 stillPending ? std::optional<QString>(u"New title"_s) : std::nullopt);

        // Once taken, the next sync sends nothing and takes the server's word.
        if (stillPending)
            return;
        // A later sync, with the server renamed by some other way.
        m_env->server->clear();
        serve(nlohmann::ordered_json::array({serverRecord(u"srv-1"_s, u"Renamed elsewhere"_s)}));
        QCOMPARE(awaitTask(sync().fetchRemoteVideos(5)).merged, std::optional<qint64>(5));
        // Nothing is pending any more, so no PATCH is sent and the server's title replaces the
        // local one.
        QVERIFY(m_env->server->requests(u"PATCH"_s, patchPath).isEmpty());
        QCOMPARE(awaitTask(m_env->repository().getVideoById(u"srv-1"_s))->title, u"Renamed elsewhere"_s);
    }
};

// Runs the tests without a GUI application object, which the test main needs for Qt's event loop.
QTEST_GUILESS_MAIN(TstCloudLibrarySync)
#include "tst_cloud_library_sync.moc"
