/*
 * Tests how videos made while signed out (the anon data space) move into a signed-in profile. It
 * covers three layers: the upload that matches or creates server videos and returns a
 * local-to-server id mapping, the migration of local rows into the profile space, and the full
 * merge that also carries favorites, subtitles and audio tracks and can be resumed after a
 * failure. Each test gets a fresh LibraryTestEnv from init, with a StudyServerModel on its fake
 * server that holds profile 5. Tests call seed() to store fixture videos a1, a2 and a3 and
 * signIn() to log in. Assertions read the model's call counters and records, the requests the
 * server logged, and the local repository.
 */
#include "features/accounts/accounts_providers.h"
#include "features/study/application/anonymous_merge_service.h"
#include "features/library/application/cloud_library_sync.h"
#include "features/library/application/library_remote_refresh_trigger.h"
#include "domain/cloud_video_mirror.h"
#include "features/library/library_providers.h"
#include "features/study/application/anonymous_video_upload.h"
#include "features/study/data/favorites_repository_impl.h"
#include "features/study/domain/favorites_repository.h"
#include "features/study/study_providers.h"
#include "support/anonymous_merge_world.h"
#include "support/library_test_env.h"
#include "support/subtitle_store.h"

#include <QTest>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::awaitTask;
using test::StudyServerModel;

namespace {

// The profile id that init registers on the model and that the tests pass as the merge target; the
// session-default test uses 7 instead.
constexpr qint64 kProfile = 5;

// Turns a mapping into one comparable string of "local->server" pairs, joined by commas in the
// mapping's own order. For example, [(a1, srv-1), (a2, srv-2)] gives "a1->srv-1,a2->srv-2", and an
// empty mapping gives an empty string. A whole mapping, order included, can then be checked with
// one QCOMPARE.
QString mappingText(const VideoIdMapping& mapping)
{
    QStringList parts;
    for (const auto& [local, server] : mapping)
        parts << local + u"->"_s + server;
    return parts.join(u',');
}

} // namespace

class TstAnonymousMerge : public QObject {
    Q_OBJECT

    std::unique_ptr<test::LibraryTestEnv> m_env;
    // Built on m_env's server, so cleanup resets it before the env.
    std::unique_ptr<StudyServerModel> m_model;
    // Media root under the env's home directory; seed(), hashOf() and the path checks all build
    // their paths from it.
    QString m_media;

    // Registers the login answer, then logs in as "ann". With a default profile, the key goes
    // after the user object. For example, signIn(7) answers
    // {"token":"tok","user":{"id":7,"username":"ann"},"default_profile_id":7}.
    void signIn(std::optional<qint64> defaultProfile = std::nullopt)
    {
        QByteArray body = R"({"token":"tok","user":{"id":7,"username":"ann"})";
        if (defaultProfile)
            body += R"(,"default_profile_id":)" + QByteArray::number(*defaultProfile);
        body += "}";
        // The handler has to be in place before login is awaited, because the login POST is sent
        // during that await.
        m_env->server->on(u"POST"_s, SessionRepository::kLoginUsernamePath,
                          test::Response::text(body, 200, "application/json"));
        awaitTask(m_env->session().login(u"ann"_s, u"pw"_s));
        QVERIFY(m_env->session().state().isSignedIn());
    }

    // These accessors read through the current env's provider container, so they always reach the
    // objects of the env that init just built.
    AnonymousVideoUpload& upload() { return m_env->providers->read(anonymousVideoUploadProvider); }
    AnonymousMergeService& merge() { return m_env->providers->read(anonymousMergeServiceProvider); }
    DatabaseService& database() { return m_env->providers->read(databaseServiceProvider); }

    // Stores the merge fixture's anon videos a1, a2 and a3 under m_media. The tests below expect
    // exactly those three anon ids afterwards.
    void seed() { test::seedMergeFixture(m_env->repository(), database(), m_media); }

    // Computes a fixture video's hash from the same fixture row and media root that seed() uses,
    // so it matches what the server sees for that video. An id that is not in the fixture yields
    // an empty string.
    QString hashOf(const QString& id)
    {
        for (const test::MergeFixtureVideo& f : test::mergeFixtureVideos()) {
            if (f.id == id)
                return test::mergeFixtureHash(test::mergeFixtureRow(f, m_media));
        }
        return {};
    }

    // Sorted, so the comparisons against literal lists do not depend on the order the repository
    // returns rows in.
    QStringList anonIds()
    {
        QStringList ids;
        for (const Video& v : awaitTask(m_env->repository().getAllVideos(DataSpace::anon)))
            ids << v.id;
        ids.sort();
        return ids;
    }

private slots:
    // The model is attached to this env's server and given the profile before any test signs in.
    void init()
    {
        m_env = std::make_unique<test::LibraryTestEnv>();
        m_model = std::make_unique<StudyServerModel>(*m_env->server);
        m_media = m_env->home.root() + u"/media"_s;
        m_model->addProfile(kProfile, u"Main"_s, true);
    }
    // Reverse order of creation: the model refers to the env's server.
    void cleanup()
    {
        m_model.reset();
        m_env.reset();
    }

    // The upload's rules, one case per row.
    void uploadRules_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<int>("strategy");
        QTest::addColumn<bool>("cloudCopyOfA1");
        QTest::addColumn<QString>("mapping"); // "pre" is the cloud copy's id
        QTest::addColumn<int>("creates");
        QTest::addColumn<int>("deletes");

        // The server already holds a video with a1's hash. Under either strategy, a1 maps to that
        // video's id and no create or delete is sent.
        QTest::newRow("overwriteLocal maps a match, creates nothing for it")
            << QStringList{u"a1"_s} << int(MergeStrategy::overwriteLocal) << true << u"a1->pre"_s << 0 << 0;
        QTest::newRow("overwriteCloud keeps the match's id")
            << QStringList{u"a1"_s} << int(MergeStrategy::overwriteCloud) << true << u"a1->pre"_s << 0 << 0;
        // "ghost" has no local row and is passed over. a2 has no server match, so one create is
        // made, and the model's first created video is expected as srv-1.
        QTest::newRow("a missing anon row is skipped")
            << QStringList{u"ghost"_s, u"a2"_s} << int(MergeStrategy::overwriteLocal) << false << u"a2->srv-1"_s << 1
            << 0;
    }
    // Runs the upload alone and checks four things: the mapping, the resolved target profile, the
    // server's create and delete counts, and that local rows stay where they are.
    void uploadRules()
    {
        QFETCH(QStringList, ids);
        QFETCH(int, strategy);
        QFETCH(bool, cloudCopyOfA1);
        seed();
        signIn();
        QString pre;
        // pre is only set when the row asks for a cloud copy. Otherwise it stays empty and the
        // mapping text has no "pre" to replace.
        if (cloudCopyOfA1)
            pre = m_model->addVideo(kProfile, hashOf(u"a1"_s));
        const AnonymousUploadResult result = awaitTask(
            upload().uploadAnonymousVideosWithMapping(ids, kProfile, MergeStrategy(strategy)));
        QFETCH(QString, mapping);
        // Swaps the placeholder for the real id. For example, "a1->pre" becomes "a1->" followed by
        // the id that addVideo returned.
        QCOMPARE(mappingText(result.localToServerVideoIds), QString(mapping).replace(u"pre"_s, pre));
        QCOMPARE(result.targetProfileId, std::optional<qint64>(kProfile));
        QTEST(m_model->calls.value(StudyServerModel::kCreate), "creates");
        QTEST(m_model->calls.value(StudyServerModel::kDelete), "deletes");
        // The upload only talks to the server. Removing anon rows is left to the full merge.
        QCOMPARE(anonIds(), (QStringList{u"a1"_s, u"a2"_s, u"a3"_s})); // local rows unchanged
    }

    void uploadSendsTheWorkingCopyAsCustomSubtitle()
    {
        seed();
        signIn();
        const auto result = awaitTask(upload().uploadAnonymousVideosWithMapping({u"a2"_s}, kProfile));
        QCOMPARE(result.localToServerVideoIds.size(), 1);
        // The model keeps the subtitles it received per server video id, so the mapping's server
        // id is the key here.
        const QList<nlohmann::ordered_json> sent = m_model->subtitles.value(result.localToServerVideoIds[0].second);
        QCOMPARE(sent.size(), 1);
        // The working subtitle goes up once, as an edited SRT with language "und" and title
        // "Custom", and its text is the fixture's working copy for a2.
        QCOMPARE(QString::fromStdString(sent[0].dump()),
                 QString::fromStdString(nlohmann::ordered_json{
                     {"language", "und"},
                     {"format", "srt"},
                     {"content_text", "1\n00:00:01,000 --> 00:00:02,000\n乙"},
                     {"is_edited", true},
                     {"title", "Custom"}}.dump()));
        // The create request carries the target profile, the local title, the last played position
        // in ms and the fixture hash.
        const auto created = m_env->server->requests(u"POST"_s, u"/api/study/videos/"_s).first().json();
        QCOMPARE(created["profile"].get<qint64>(), kProfile);
        QCOMPARE(created["title"].get<std::string>(), std::string("Title a2"));
        QCOMPARE(created["last_played_position_ms"].get<qint64>(), 1500);
        QCOMPARE(QString::fromStdString(created["hash"].get<std::string>()), hashOf(u"a2"_s));
    }

    // A requested profile of 0 counts as none. The upload falls back to the session's
    // default_profile_id of 7, lists that profile's videos, and creates a2's match there without
    // fetching the profile list.
    void requestedNoneUsesTheSessionDefault()
    {
        seed();
        signIn(7);
        const auto result = awaitTask(upload().uploadAnonymousVideosWithMapping({u"a3"_s}, 0));
        QCOMPARE(result.targetProfileId, std::optional<qint64>(7));
        QCOMPARE(m_env->server->requests(u"GET"_s, u"/api/study/videos/"_s).first().query, u"profile=7"_s);
        QCOMPARE(m_model->videoIdsWithHash(7, hashOf(u"a3"_s)).size(), 1);
        QCOMPARE(m_env->server->requests(u"GET"_s, u"/api/accounts/profiles/"_s).size(), 0);
    }

    // Two failure modes. First, a create answered 200 with only an id of "x" ends with an empty
    // mapping, not an exception. Second, a list answered 500 makes the upload throw.
    void createRefusedOrListFailedIsNoSuccess()
    {
        seed();
        signIn();
        m_env->server->on(u"POST"_s, u"/api/study/videos/"_s, test::Response::json({{"id", "x"}}, 200));
        const auto refused = awaitTask(upload().uploadAnonymousVideosWithMapping({u"a1"_s}, kProfile));
        QVERIFY(refused.localToServerVideoIds.isEmpty());

        // The earlier POST handler stays registered, but the failing list is reached first.
        m_env->server->on(u"GET"_s, u"/api/study/videos/"_s, test::Response::json({{"detail", "x"}}, 500));
        bool threw = false;
        try {
            awaitTask(upload().uploadAnonymousVideosWithMapping({u"a1"_s}, kProfile));
        } catch (const std::exception&) {
            threw = true;
        }
        QVERIFY(threw);
    }

    // The upload went while the server held the profile's list: the run ends
    // empty once the list comes, and nothing more is sent for the gone one.
    void goneWhileTheListIsHeldEndsEmpty()
    {
        // The 100 ms delay keeps the list request open long enough to destroy the uploader while
        // it waits.
        seed();
        signIn();
        m_env->server->on(u"GET"_s, u"/api/study/videos/"_s,
                          test::Response::json(nlohmann::ordered_json::array()).withDelay(100));
        // The uploader is built directly from its dependencies rather than read from a provider,
        // so the test owns it and can destroy it mid-run.
        AnonymousVideoUpload::Dependencies deps;
        deps.videos = &m_env->repository();
        deps.study = &m_env->providers->read(studyRepositoryProvider);
        deps.readWorkingSubtitle = [](QString key) {
            return readCustomSubtitleText(test::subtitleStore(), std::move(key));
        };
        auto own = std::make_unique<AnonymousVideoUpload>(std::move(deps));
        // Request count before the run; the run may add exactly one request, the list GET.
        const int before = m_env->server->requestCount();

        test::Outcome<AnonymousUploadResult> outcome;
        auto running = test::collect(own->uploadAnonymousVideosWithMapping({u"a1"_s, u"a2"_s}, kProfile), &outcome);
        // Waits until the list request has reached the server, so the reset below happens while it
        // is still pending.
        QVERIFY(m_env->server->waitForRequests(before + 1));
        own.reset(); // before the event loop turns again: the list is still held
        // Waits up to 10 s for the run to finish after its uploader is gone.
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 10000);
        // The run has to finish with a value, not an error. The error text is printed if it did
        // not.
        QVERIFY2(outcome.value, qPrintable(outcome.error));
        QVERIFY(outcome.value->localToServerVideoIds.isEmpty());
        // Neither a mapping nor a target profile is reported once the uploader is gone.
        QVERIFY(!outcome.value->targetProfileId);
        QCOMPARE(m_env->server->requestCount(), before + 1);
        QCOMPARE(anonIds(), (QStringList{u"a1"_s, u"a2"_s, u"a3"_s}));
    }

    // Two local videos of one media under overwriteCloud: the second maps to
    // the copy the first made; nothing this run made is deleted.
    void sameHashTwiceKeepsTheFirstCopy()
    {
        // a1twin copies a1's row, hash included, under a new id and path. Both go up in one
        // overwriteCloud run, with no server copy beforehand.
        seed();
        signIn();
        Video twin = awaitTask(m_env->repository().getVideoById(u"a1"_s)).value();
        twin.id = u"a1twin"_s;
        twin.filePath = m_media + u"/elsewhere/alpha.mp4"_s;
        m_env->insert(twin);
        const auto result = awaitTask(
            upload().uploadAnonymousVideosWithMapping({u"a1"_s, u"a1twin"_s}, kProfile, MergeStrategy::overwriteCloud));
        // The first video creates srv-1 and the twin matches it, so both map to srv-1 and no
        // second server video is made.
        QCOMPARE(mappingText(result.localToServerVideoIds), u"a1->srv-1,a1twin->srv-1"_s);
        QCOMPARE(m_model->calls.value(StudyServerModel::kDelete), 0);
        QVERIFY(m_model->hasVideo(u"srv-1"_s));
    }

    // Migrates rows locally with a mapping given by hand, so no server is needed and no sign-in
    // happens.
    void migrateMergesIntoAnExistingProfileRow()
    {
        seed();
        // A profile row that already exists under the server id, with its own title, hash, tracks
        // and creation time.
        Video existing = test::makeLibraryVideo(u"srv-9"_s, u"Cloud title"_s, DataSpace::forProfile(kProfile));
        existing.hash = u"cloudhash"_s;
        existing.subtitleTracks = {SubtitleTrack{.id = u"t1"_s, .language = u"en"_s}};
        existing.createdAt = IsoDateTime::utc(2025, 5, 5);
        // Cleared, so the check below can only pass if the anon row's position is carried over.
        existing.lastPlayedPosition = std::nullopt;
        m_env->insert(existing);
        Video anon = awaitTask(m_env->repository().getVideoById(u"a1"_s)).value();
        // Marks the anon a1 as a ready YouTube import, so the merge is seen to carry those two
        // fields over.
        anon.importStatus = ImportStatus::ready;
        anon.importSource = ImportSource::youtube;
        m_env->insert(anon);

        // a1 maps onto srv-9, which exists. a2 maps onto srv-10, which has no profile row yet.
        awaitTask(merge().migrateAnonymousVideosToProfileSpace({{u"a1"_s, u"srv-9"_s}, {u"a2"_s, u"srv-10"_s}},
                                                               MergeStrategy::overwriteLocal, kProfile));
        const Video merged =
            awaitTask(m_env->repository().getVideoById(u"srv-9"_s, DataSpace::forProfile(kProfile))).value();
        // Catalog fields (title, file name, size, hash, subtitle tracks, creation time) stay the
        // profile row's. Device fields (path, import status and source, playback position) come
        // from the anon row.
        QCOMPARE(merged.title, existing.title);
        QCOMPARE(merged.fileName, existing.fileName);
        QCOMPARE(merged.fileSize, existing.fileSize);
        QCOMPARE(merged.hash, existing.hash);
        QCOMPARE(merged.subtitleTracks, existing.subtitleTracks);
        QCOMPARE(merged.createdAt, existing.createdAt);
        QCOMPARE(merged.filePath, anon.filePath);
        QCOMPARE(merged.importStatus, anon.importStatus);
        QCOMPARE(merged.importSource, anon.importSource);
        QCOMPARE(merged.lastPlayedPosition, anon.lastPlayedPosition);
        const Video copied =
            awaitTask(m_env->repository().getVideoById(u"srv-10"_s, DataSpace::forProfile(kProfile))).value();
        // With no profile row to merge into, a2 is copied as it is under the new id.
        QCOMPARE(copied.filePath, m_media + u"/beta.mp4"_s);
        QCOMPARE(copied.title, u"Title a2"_s);
        // Migration copies and leaves the anon rows in place.
        QCOMPARE(anonIds(), (QStringList{u"a1"_s, u"a2"_s, u"a3"_s}));
    }

    // The signed-out demo is the server's demo (both carry the fixed demo
    // hash): it maps to it and no second demo is made.
    void demoMatchesTheServerDemo_data()
    {
        QTest::addColumn<int>("strategy");
        QTest::newRow("overwriteLocal") << int(MergeStrategy::overwriteLocal);
        QTest::newRow("overwriteCloud") << int(MergeStrategy::overwriteCloud);
    }
    void demoMatchesTheServerDemo()
    {
        QFETCH(int, strategy);
        // A signed-out demo row with the fixed demo id and hash, alongside a server video in the
        // profile with the same hash.
        Video demo;
        demo.id = CloudVideoMirror::kDemoVideoId;
        demo.title = u"How To Use Parlowen"_s;
        demo.fileName = u"How_To_Use_Parlowen.mp4"_s;
        demo.filePath = m_media + u"/How_To_Use_Parlowen.mp4"_s;
        demo.fileSize = 10932493;
        demo.duration = std::chrono::milliseconds(459987);
        demo.hash = CloudVideoMirror::kDemoHash;
        demo.createdAt = IsoDateTime::utc(2026, 1, 1);
        demo.dataSpace = DataSpace::anon;
        m_env->insert(demo);
        signIn();
        const QString serverDemo = m_model->addVideo(kProfile, CloudVideoMirror::kDemoHash);

        // The merge choice is the video ids, the target profile and the strategy. Both rows of the
        // data table must end with no create or delete.
        const AnonymousMergeOutcome outcome = awaitTask(merge().merge({{demo.id}, kProfile, MergeStrategy(strategy)}));
        QVERIFY(outcome.favoritesSynced);
        QCOMPARE(m_model->calls.value(StudyServerModel::kCreate), 0);
        QCOMPARE(m_model->calls.value(StudyServerModel::kDelete), 0);
        // Still exactly one server video with the demo hash: the one that existed before.
        QCOMPARE(m_model->videoIdsWithHash(kProfile, CloudVideoMirror::kDemoHash), QStringList{serverDemo});
        QVERIFY(awaitTask(m_env->repository().getVideoById(serverDemo, DataSpace::forProfile(kProfile))));
        // After a full merge, the demo has left the anon space and has a profile row under the
        // server's id.
        QCOMPARE(anonIds(), (QStringList{}));
    }

    // The audio tracks go with the merged videos (the default one, as the
    // local import sends it), and the next mirror of the list keeps the
    // local tracks the player selects by.
    void audioTracksGoAndSurviveTheMirror()
    {
        seed();
        signIn();
        // Merges all three fixture videos. mergeServerProblems must then report nothing for the
        // model's videos.
        const AnonymousMergeOutcome outcome = awaitTask(
            merge().merge({{u"a1"_s, u"a2"_s, u"a3"_s}, kProfile, MergeStrategy::overwriteLocal}));
        QVERIFY(outcome.favoritesSynced);
        QCOMPARE(anonIds(), QStringList{});
        const QStringList server = test::mergeServerProblems(*m_model, m_media, kProfile);
        QVERIFY2(server.isEmpty(), qPrintable(server.join(u"; "_s)));
        const QString a1 = m_model->videoIdsWithHash(kProfile, hashOf(u"a1"_s)).value(0);
        // The audio upload goes to the video's add_audio endpoint once, under the server id that
        // the a1 hash resolves to.
        const auto sent = m_env->server->requests(u"POST"_s, u"/api/study/videos/"_s + a1 + u"/add_audio/"_s);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].json()["title"].get<std::string>(), std::string("English"));

        // Mirrors the profile's server list into the local rows, then checks that each row kept
        // exactly the fixture's audio tracks.
        awaitTask(m_env->providers->read(cloudLibrarySyncProvider).mirrorProfile(kProfile));
        for (const test::MergeFixtureVideo& f : test::mergeFixtureVideos()) {
            const QString id = m_model->videoIdsWithHash(kProfile, hashOf(f.id)).value(0);
            const std::optional<Video> row = awaitTask(
                m_env->repository().getVideoById(id, DataSpace::forProfile(kProfile)));
            QVERIFY2(row, qPrintable(f.id));
            QCOMPARE(row->audioTracks, test::mergeFixtureRow(f, m_media).audioTracks);
        }
    }

    // A merged video lists each subtitle once after the next mirror: its
    // working copy goes up under the language and title of the track it
    // stands for, and the server's copy is known as that local track.
    void mergedSubtitleIsOneEntryAfterTheMirror_data()
    {
        // Each row gives the subtitle track's language and title. A null title means the track has
        // none, and then no title key may be sent.
        QTest::addColumn<bool>("demo");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title"); // null: none
        QTest::newRow("embedded English stream") << false << u"eng"_s << QString();
        QTest::newRow("embedded stream with a title") << false << u"eng"_s << u"English"_s;
        QTest::newRow("demo") << true << u"en"_s << u"How To Use Parlowen SRT"_s;
    }
    void mergedSubtitleIsOneEntryAfterTheMirror()
    {
        QFETCH(bool, demo);
        QFETCH(QString, language);
        QFETCH(QString, title);
        // One anon video, built per row: either the demo, or an imported clip with an embedded
        // English stream.
        Video row;
        row.dataSpace = DataSpace::anon;
        row.createdAt = IsoDateTime::utc(2026, 1, 1);
        // The track carries the row's language and title. Its id and file path are set per case
        // below.
        SubtitleTrack track{.language = language, .title = title};
        if (demo) {
            row.id = CloudVideoMirror::kDemoVideoId;
            row.title = u"How To Use Parlowen"_s;
            row.fileName = u"How_To_Use_Parlowen.mp4"_s;
            row.filePath = m_media + u"/How_To_Use_Parlowen.mp4"_s;
            row.fileSize = 10932493;
            row.duration = std::chrono::milliseconds(459987);
            row.hash = CloudVideoMirror::kDemoHash;
            track.id = u"demo-builtin-srt"_s;
            track.filePath = m_media + u"/How_To_Use_Parlowen.srt"_s;
        } else {
            // As the import keeps an embedded stream it extracted into the working copy.
            row.id = u"1734240000123"_s;
            row.title = u"clip"_s;
            row.fileName = u"clip.mkv"_s;
            row.filePath = m_media + u"/clip.mkv"_s;
            row.fileSize = 48213;
            row.duration = std::chrono::seconds(4);
            row.audioTracks = {AudioTrack{.id = u"1"_s, .language = u"eng"_s, .isDefault = true}};
            track.id = u"1"_s;
            // The track's file is the working-copy path itself, which is how the import keeps an
            // extracted stream.
            track.filePath = awaitTask(test::subtitleStore().getCustomSubtitlePathForVideo(row.storageKey()));
        }
        row.subtitleTracks = {track};
        m_env->insert(row);
        // Writes the working copy. The merge uploads it as the track's subtitle text.
        const QString working = awaitTask(test::subtitleStore().getCustomSubtitlePathForVideo(row.storageKey()));
        QFile copy(working);
        QVERIFY(copy.open(QIODevice::WriteOnly));
        QVERIFY(copy.write("1\n00:00:01,000 --> 00:00:02,000\nHello\n") > 0);
        copy.close();
        signIn();

        const AnonymousMergeOutcome outcome = awaitTask(
            merge().merge({{row.id}, kProfile, MergeStrategy::overwriteLocal}));
        // complete() has to hold for this single-video overwriteLocal merge.
        QVERIFY(outcome.complete());
        // The demo is matched by its fixed hash. The clip uses the hash the fixture computes from
        // its row.
        const QString hash = demo ? CloudVideoMirror::kDemoHash : test::mergeFixtureHash(row);
        const QStringList serverIds = m_model->videoIdsWithHash(kProfile, hash);
        QCOMPARE(serverIds.size(), 1);
        const QList<StudyServerModel::JsonValue> sent = m_model->subtitles.value(serverIds.first());
        QCOMPARE(sent.size(), 1);
        QCOMPARE(QString::fromStdString(sent[0].value("language", "")), language);
        // The title key is present exactly when the row's title is not null.
        QCOMPARE(sent[0].contains("title"), !title.isNull());
        if (!title.isNull())
            QCOMPARE(QString::fromStdString(sent[0]["title"].get<std::string>()), title);

        awaitTask(m_env->providers->read(cloudLibrarySyncProvider).mirrorProfile(kProfile));
        const std::optional<Video> mirrored = awaitTask(
            m_env->repository().getVideoById(serverIds.first(), DataSpace::forProfile(kProfile)));
        QVERIFY(mirrored);
        // The entries only build the failure message. The check is that exactly one track exists
        // after the mirror.
        QStringList entries;
        for (const SubtitleTrack& t : mirrored->subtitleTracks)
            entries << t.language + u'|' + t.title + u'|' + t.filePath;
        QVERIFY2(entries.size() == 1, qPrintable(entries.join(u"; "_s)));
        QCOMPARE(mirrored->subtitleTracks.first().language, language);
        QVERIFY(!mirrored->subtitleTracks.first().filePath.isEmpty());
        // For the clip, the mirrored track still points at the local working copy rather than at a
        // separate server file.
        if (!demo) // the demo material may point it at this device's demo file
            QCOMPARE(mirrored->subtitleTracks.first().filePath, track.filePath);
    }

    // "覆盖云端" keeps the server video's id: its server favorites and
    // edited subtitle stay attached, and the local title and working
    // subtitle replace the server's.
    void overwriteCloudKeepsTheServerVideo()
    {
        seed();
        signIn();
        // A server copy of a1 with one favorite of its own, at 500 ms.
        const QString pre = m_model->addVideo(kProfile, hashOf(u"a1"_s));
        m_model->addFavorite(pre, u"cloudfav"_s, 500, kProfile);
        // Edits the model's stored JSON directly, giving the server copy its own title and an
        // edited subtitle titled "Mine".
        for (auto& video : m_model->videos) {
            if (video["id"] == pre.toStdString()) {
                video["title"] = "Cloud title";
                video["subtitle_tracks"] = StudyServerModel::JsonValue::array(
                    {{{"id", 77}, {"language", "en"}, {"title", "Mine"}, {"is_edited", true}}});
            }
        }

        const AnonymousMergeOutcome outcome = awaitTask(
            merge().merge({{u"a1"_s}, kProfile, MergeStrategy::overwriteCloud}));
        QVERIFY(outcome.favoritesSynced);
        // The merge kept the server video: no delete, no create, and pre still exists.
        QCOMPARE(m_model->calls.value(StudyServerModel::kDelete), 0);
        QCOMPARE(m_model->calls.value(StudyServerModel::kCreate), 0);
        QVERIFY(m_model->hasVideo(pre));
        QStringList favorites = m_model->favoritesOf(pre);
        favorites.sort();
        // Favorites read as content@ms. The server's own favorite stays, and a1's local favorites
        // at 1000 and 2000 ms join it.
        QCOMPARE(favorites, (QStringList{u"cloudfav@500"_s, u"fa1@1000"_s, u"fa2@2000"_s}));
        const auto record = m_model->video(pre);
        // The local title replaces the server's. The server's track title "Mine" stays, while its
        // edited subtitle text is replaced once by a1's working copy.
        QCOMPARE(record["title"].get<std::string>(), std::string("Title a1"));
        QCOMPARE(record["subtitle_tracks"][0]["title"].get<std::string>(), std::string("Mine"));
        const QList<StudyServerModel::JsonValue> replaced = m_model->editedSubtitles.value(pre);
        QCOMPARE(replaced.size(), 1);
        QCOMPARE(QString::fromStdString(replaced[0]["content_text"].get<std::string>()),
                 test::mergeFixtureVideos().first().srt);
        // The profile row now carries the server id and the local title. Only a1 has left the anon
        // space.
        const Video row = awaitTask(m_env->repository().getVideoById(pre, DataSpace::forProfile(kProfile))).value();
        QCOMPARE(row.title, u"Title a1"_s);
        QCOMPARE(anonIds(), (QStringList{u"a2"_s, u"a3"_s}));
    }

    // Three chosen, two mapped (the third's create is refused): two rows
    // move, their favorites go, the third stays signed out.
    void mergeMovesTheMappedRows()
    {
        seed();
        signIn();
        // The third create fails, so two of the three videos get server ids.
        m_model->failure = {.kind = StudyServerModel::kCreate, .atCall = 3};
        LibraryRemoteRefreshTrigger& trigger = m_env->providers->read(libraryRemoteRefreshTriggerProvider);
        // The refresh trigger's value before the merge. A full merge has to raise it by exactly
        // one.
        const int before = trigger.value();
        const AnonymousMergeOutcome outcome = awaitTask(
            merge().merge({{u"a1"_s, u"a2"_s, u"a3"_s}, kProfile, MergeStrategy::overwriteLocal}));
        // Two videos were uploaded, and three favorites went with them.
        QCOMPARE(outcome.uploadedVideos, 2);
        QCOMPARE(outcome.uploadedFavorites, 3);
        QVERIFY(outcome.favoritesSynced);
        // Only the unmapped a3 stays signed out, and the profile space holds the two moved rows.
        QCOMPARE(anonIds(), QStringList{u"a3"_s});
        QCOMPARE(awaitTask(m_env->repository().getAllVideos(DataSpace::forProfile(kProfile))).size(), 2);
        // The merge makes the target profile the current one.
        QCOMPARE(m_env->current().value(), std::optional<qint64>(kProfile));
        QCOMPARE(trigger.value(), before + 1);
        // mergeLosses must find nothing that the moved rows lost compared with the fixture.
        QVERIFY(test::mergeLosses(m_env->repository(), database(), m_media, kProfile).isEmpty());
    }

    // Signed in while a signed-out video is open (the sign-in from the
    // player): a word starred then is not sent under the video's local id,
    // which the server never had; it shows with the video's favorites, and
    // the merge sends it once, under the server's id.
    void wordStarredAfterTheInPlayerSignInIsSentOnce()
    {
        seed();
        // Signed in with a default profile and that profile set as current, while a1 is still an
        // anon video.
        signIn(kProfile);
        m_env->current().set(kProfile);
        FavoritesRepository& favorites = m_env->providers->read(favoritesRepositoryProvider);
        Favorite starred;
        starred.id = Favorite::newId();
        starred.videoId = u"a1"_s;
        starred.startTime = std::chrono::milliseconds(4200);
        starred.type = FavoriteType::word;
        starred.content = u"serendipity"_s;
        // A word starred on a1 now keeps a1's local id and posts nothing to the favorites
        // endpoint.
        const Favorite kept = awaitTask(favorites.addFavorite(starred));
        QCOMPARE(kept.videoId, u"a1"_s);
        QCOMPARE(m_env->server->requests(u"POST"_s, FavoritesRepositoryImpl::kFavoritesPath).size(), 0);
        // Collects favorite contents so that counts can be taken by text.
        const auto contents = [](const QList<Favorite>& list) {
            QStringList found;
            for (const Favorite& f : list)
                found << f.content;
            return found;
        };
        // The favorites listed for a1 already include the new word before the merge.
        QVERIFY(contents(awaitTask(favorites.listFavoritesByVideo(u"a1"_s))).contains(u"serendipity"_s));

        const AnonymousMergeOutcome outcome = awaitTask(
            merge().merge({{u"a1"_s, u"a2"_s, u"a3"_s}, kProfile, MergeStrategy::overwriteLocal}));
        QVERIFY(outcome.favoritesSynced);
        const QStringList serverIds = m_model->videoIdsWithHash(kProfile, hashOf(u"a1"_s));
        QCOMPARE(serverIds.size(), 1);
        // After the merge, the word sits once on a1's server video at 4200 ms, and once across all
        // server favorites.
        QCOMPARE(m_model->favoritesOf(serverIds.first()).count(u"serendipity@4200"_s), 1);
        int onServer = 0;
        for (const auto& f : m_model->favorites)
            onServer += f["content"] == "serendipity" ? 1 : 0;
        QCOMPARE(onServer, 1);
        // 我的收藏 lists it once.
        QCOMPARE(contents(awaitTask(favorites.listFavoritesWithStatus(false)).favorites).count(u"serendipity"_s), 1);

        // The player is still open on the video's old local id, whose row
        // the merge replaced: a word starred now stays here too, never posted
        // under an id the server never had.
        const qsizetype postsBefore =
            m_env->server->requests(u"POST"_s, FavoritesRepositoryImpl::kFavoritesPath).size();
        // A second word is starred under the old local id after the merge. It also stays local,
        // and the POST count is unchanged.
        starred.id = Favorite::newId();
        starred.content = u"afterthought"_s;
        const Favorite later = awaitTask(favorites.addFavorite(starred));
        QCOMPARE(later.videoId, u"a1"_s);
        QCOMPARE(m_env->server->requests(u"POST"_s, FavoritesRepositoryImpl::kFavoritesPath).size(), postsBefore);
    }

    // The second favorites POST fails. Both videos are still uploaded, but favoritesSynced is
    // false and every anon row is kept.
    void favoritesFailureRemovesNothing()
    {
        seed();
        signIn();
        m_model->failure = {.kind = StudyServerModel::kFavoritesPost, .atCall = 2};
        const AnonymousMergeOutcome outcome = awaitTask(
            merge().merge({{u"a1"_s, u"a2"_s}, kProfile, MergeStrategy::overwriteLocal}));
        QCOMPARE(outcome.uploadedVideos, 2);
        QVERIFY(!outcome.favoritesSynced);
        QCOMPARE(anonIds(), (QStringList{u"a1"_s, u"a2"_s, u"a3"_s}));
    }

    // Each server call failing in turn (refused, or its answer lost after it
    // took effect): nothing local is lost, and a second run completes the
    // merge without a second server video or favorite.
    void interruptedMergeResumes_data()
    {
        // Each failure point names a server call kind and which call of that kind fails. drop
        // means the call takes effect but its answer is lost.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("atCall");
        QTest::addColumn<bool>("drop");
        QTest::addColumn<int>("strategy");
        const QList<std::pair<QString, int>> points = {
            {StudyServerModel::kList, 1},          {StudyServerModel::kCreate, 1},
            {StudyServerModel::kCreate, 2},        {StudyServerModel::kAddSubtitle, 1},
            {StudyServerModel::kAddSubtitle, 3},   {StudyServerModel::kAddAudio, 2},
            {StudyServerModel::kFavoritesList, 1}, {StudyServerModel::kFavoritesPost, 1},
            {StudyServerModel::kFavoritesPost, 3},
        };
        // 9 points × 2 failure modes × 2 strategies = 36 rows.
        for (const int strategy : {int(MergeStrategy::overwriteLocal), int(MergeStrategy::overwriteCloud)}) {
            for (const auto& [kind, at] : points) {
                for (const bool drop : {false, true}) {
                    // The name's suffix reads the strategy as an int: zero is labelled local and
                    // anything else cloud. For example, the third favorites POST, dropped, under
                    // overwriteLocal is named after its kind followed by "#3 dropped local".
                    const QByteArray name = kind.toUtf8() + '#' + QByteArray::number(at) + (drop ? " dropped" : " 500")
                        + (strategy ? " cloud" : " local");
                    QTest::newRow(name.constData()) << kind << at << drop << strategy;
                }
            }
        }
    }
    void interruptedMergeResumes()
    {
        QFETCH(QString, kind);
        QFETCH(int, atCall);
        QFETCH(bool, drop);
        QFETCH(int, strategy);
        seed();
        signIn();
        // All three fixture videos go to kProfile under the row's strategy, and the same choice
        // drives the retry below.
        const AnonymousMergeChoice choice{{u"a1"_s, u"a2"_s, u"a3"_s}, kProfile, MergeStrategy(strategy)};
        m_model->failure = {.kind = kind, .atCall = atCall, .drop = drop};
        bool completed = false;
        try {
            // Exceptions are swallowed. A run counts as complete only if its favorites synced and
            // no anon rows remain.
            completed = awaitTask(merge().merge(choice)).favoritesSynced && anonIds().isEmpty();
        } catch (const std::exception&) {}
        // A refusal never completes at once, nor does a write whose answer
        // was lost: only a read may be tried again by the HTTP layer.
        const bool read = kind == StudyServerModel::kList || kind == StudyServerModel::kFavoritesList;
        // Completing at once is only allowed for a lost answer on one of the two list reads.
        QVERIFY(!completed || (drop && read));
        // Even after a failure, no local data may be missing.
        const QStringList losses = test::mergeLosses(m_env->repository(), database(), m_media, kProfile);
        QVERIFY2(losses.isEmpty(), qPrintable(losses.join(u"; "_s)));

        // Clears the failure so the second run meets a server that behaves.
        m_model->failure = {};
        if (!completed) {
            // The videos merged the first time are no longer offered.
            const AnonymousMergeChoice rest{anonIds(), choice.targetProfileId, choice.strategy};
            const AnonymousMergeOutcome second = awaitTask(merge().merge(rest));
            QVERIFY(second.favoritesSynced);
            QCOMPARE(second.uploadedVideos, int(rest.videoIds.size()));
        }
        // Both paths must end with all three rows in the profile, no losses, and no doubled server
        // videos or favorites.
        QCOMPARE(anonIds(), QStringList{});
        QCOMPARE(awaitTask(m_env->repository().getAllVideos(DataSpace::forProfile(kProfile))).size(), 3);
        QVERIFY(test::mergeLosses(m_env->repository(), database(), m_media, kProfile).isEmpty());
        const QStringList twice = test::mergeServerProblems(*m_model, m_media, kProfile);
        QVERIFY2(twice.isEmpty(), qPrintable(twice.join(u"; "_s)));
    }
};

// Runs the test slots with a non-GUI application object. The moc include below is needed because
// the class with Q_OBJECT is declared in this .cpp.
QTEST_GUILESS_MAIN(TstAnonymousMerge)
#include "tst_anonymous_merge.moc"
#include "infra/db/database_providers.h"
