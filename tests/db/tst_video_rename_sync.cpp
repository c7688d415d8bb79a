// A rename the server did not take, through the edit service and the next
// mirror of the cloud list, over a real database, the real preferences file
// and the server on loopback.
#include "core/di/core_providers.h"
#include "core/preferences/preferences_store.h"
#include "features/library/application/cloud_library_sync.h"
#include "features/library/application/pending_video_titles.h"
#include "features/library/application/video_edit_service.h"
#include "features/study/application/study_repository.h"
#include "features/study/study_providers.h"
#include "support/library_test_env.h"

#include <QTest>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::awaitTask;
using test::LibraryTestEnv;
using test::Response;

namespace {

// The data space of profile 5, the profile init makes current and the one passed to
// fetchRemoteVideos; the local video is put here so that the sync of that profile sees it.
const QString kSpace = DataSpace::forProfile(5);
// The list path served for GET; the PATCH for one video is this path followed by its id and a
// slash, as built in the test.
const QString kListPath = StudyRepository::kVideosPath;

// One entry of the JSON list the stub server returns; only id and title vary, and every other
// field is fixed so the mirror gets a complete record.
nlohmann::ordered_json serverRecord(const QString& id, const QString& title)
{
    return {{"id", id.toStdString()},
            {"file_name", (id + u".mp4"_s).toStdString()},
            {"file_size", 10},
            {"duration_ms", 4000},
            {"title", title.toStdString()},
            {"created_at", "2026-02-01T10:00:00.000"}};
}

} // namespace

// Each data row gets its own environment from init, destroyed in cleanup, so no database row,
// pending title or server route carries over from one row to the next.
class TstVideoRenameSync : public QObject {
    Q_OBJECT

    std::unique_ptr<LibraryTestEnv> m_env;

    // Read from the providers on each call, so it always belongs to the environment of the running
    // row.
    CloudLibrarySync& sync() { return m_env->providers->read(cloudLibrarySyncProvider); }

    // Sets the GET reply for the list; after server->clear() it must be set again before the next
    // sync.
    void serve(const nlohmann::ordered_json& list) { m_env->server->on(u"GET"_s, kListPath, Response::json(list)); }

private slots:
    void init()
    {
        m_env = std::make_unique<LibraryTestEnv>();
        // Signing in comes before choosing the profile, so the sync runs with a session holding
        // this token.
        m_env->signIn("tok-1");
        m_env->current().set(5);
    }
    void cleanup() { m_env.reset(); }

    // A rename the server did not take stays through the next sync, which
    // sends it once more; one the server holds already (its answer was lost
    // on the way) is not sent again.
    void aRenameTheServerMissedSurvivesTheNextSync_data()
    {
        QTest::addColumn<int>("editStatus"); // of the rename's PATCH; 0: the connection drops
        QTest::addColumn<QString>("listed"); // the title the next list gives
        QTest::addColumn<int>("syncStatus"); // of the PATCH the sync sends; 0: none is sent
        // Whether the preferences still hold the title after the first sync.
        QTest::addColumn<bool>("stillPending");
        // In this row the PATCH gets 500, the list still says "Old title", so the sync sends the
        // pending title again, gets 200 and drops the entry; in the third row the list already
        // shows "New title", so nothing is sent and the entry is dropped all the same.
        QTest::newRow("server error, taken at the sync") << 500 << u"Old title"_s << 200 << false;
        QTest::newRow("answer lost, taken at the sync") << 0 << u"Old title"_s << 200 << false;
        QTest::newRow("answer lost, the server had it") << 0 << u"New title"_s << 0 << false;
        QTest::newRow("server error twice: kept for the sync after") << 500 << u"Old title"_s << 500 << true;
    }

    void aRenameTheServerMissedSurvivesTheNextSync()
    {
        QFETCH(int, editStatus);
        QFETCH(QString, listed);
        QFETCH(int, syncStatus);
        QFETCH(bool, stillPending);
        const QString patchPath = kListPath + u"srv-1/"_s;
        // A status of 0 makes the stub drop the connection; any other status answers with the same
        // JSON body, so a 500 differs from a 200 only in its status.
        const auto answer = [](int status) {
            return status ? Response::json({{"id", "srv-1"}, {"title", "New title"}}, status) : Response::dropped();
        };
        const Video video = test::makeLibraryVideo(u"srv-1"_s, u"Old title"_s, kSpace);
        m_env->insert(video);
        PreferencesStore& preferences = m_env->providers->read(preferencesStoreProvider);
        // The service gets the same preferences store that PendingVideoTitles reads below, so the
        // title that save records as pending is visible to the checks.
        VideoEditService edit({.videos = &m_env->repository(),
                               .languages = &m_env->providers->read(languagePrefsServiceProvider),
                               .session = &m_env->session(),
                               .studyRepository = &m_env->providers->read(studyRepositoryProvider),
                               .preferences = &preferences});
        m_env->server->on(u"PATCH"_s, patchPath, answer(editStatus));
        const VideoEditService::SaveOutcome saved = awaitTask(edit.save(video, u"New title"_s, std::nullopt));
        QVERIFY(!saved.synced);
        QCOMPARE(VideoEditService::savedMessage(saved), VideoEditService::kNotSyncedText);
        QCOMPARE(PendingVideoTitles(preferences).title(u"srv-1"_s), std::optional<QString>(u"New title"_s));
        // Exactly one PATCH went out, so save itself does not retry.
        QCOMPARE(m_env->server->requests(u"PATCH"_s, patchPath).size(), 1);

        // Clearing drops the recorded requests as well as the routes, so the count below sees only
        // what the sync sent.
        m_env->server->clear();
        m_env->server->on(u"PATCH"_s, patchPath, answer(syncStatus));
        serve(nlohmann::ordered_json::array({serverRecord(u"srv-1"_s, listed)}));
        QCOMPARE(awaitTask(sync().fetchRemoteVideos(5)), std::optional<qint64>(5));

        // In every row the local title stays "New title", even where the list says "Old title":
        // the pending title wins over the listed one.
        QCOMPARE(awaitTask(m_env->repository().getVideoById(u"srv-1"_s))->title, u"New title"_s);
        QCOMPARE(m_env->library().state().videos.value(0).title, u"New title"_s);
        const QList<test::RecordedRequest> patches = m_env->server->requests(u"PATCH"_s, patchPath);
        QCOMPARE(patches.size(), syncStatus ? 1 : 0);
        for (const test::RecordedRequest& patch : patches)
            QCOMPARE(patch.body, QByteArray(R"({"title":"New title"})"));
        QCOMPARE(PendingVideoTitles(preferences).title(u"srv-1"_s),
                 stillPending ? std::optional<QString>(u"New title"_s) : std::nullopt);

        // Once taken, the next sync sends nothing and takes the server's word.
        if (stillPending)
            return;
        // The GET route is gone after clear, so the list is served again, now with a title changed
        // on the server.
        m_env->server->clear();
        serve(nlohmann::ordered_json::array({serverRecord(u"srv-1"_s, u"Renamed elsewhere"_s)}));
        QCOMPARE(awaitTask(sync().fetchRemoteVideos(5)), std::optional<qint64>(5));
        QVERIFY(m_env->server->requests(u"PATCH"_s, patchPath).isEmpty());
        QCOMPARE(awaitTask(m_env->repository().getVideoById(u"srv-1"_s))->title, u"Renamed elsewhere"_s);
    }
};

QTEST_GUILESS_MAIN(TstVideoRenameSync)
#include "tst_video_rename_sync.moc"
