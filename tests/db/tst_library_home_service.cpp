// The home screen's rules without the screen, over a real database and the
// server on loopback: what a tap on a video leads to, the delete with and
// without the server copy, revealing a video's folder, the relink that
// reloads the list after a failure, late cloud answers after a switch, and
// the refresh trigger's reload when no cloud list comes.
#include "core/di/core_providers.h"
#include "infra/db/database_providers.h"
#include "core/preferences/profile_preferences_service.h"
#include "features/library/application/library_home_service.h"
#include "features/library/application/library_remote_refresh_trigger.h"
#include "features/library/application/video_relink.h"
#include "features/library/domain/study_repository.h"
#include "features/library/library_providers.h"
#include "features/study/study_providers.h"
#include "support/event_loop.h"
#include "support/library_test_env.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::awaitTask;
using test::LibraryTestEnv;
using test::Response;

class TstLibraryHomeService : public QObject {
    Q_OBJECT

    std::unique_ptr<LibraryTestEnv> m_env;
    // Records each URL it is asked to open, and reports success or refusal according to its accept
    // flag.
    test::RecordingUrlLauncher m_launcher;

    // The relink, preferences, study repository and launcher dependencies are callbacks, so they
    // are read from the providers only when the service first needs them. The service is local to
    // each test and gone before cleanup drops the environment that owns those providers.
    std::unique_ptr<LibraryHomeService> makeService()
    {
        LibraryHomeService::Dependencies deps;
        Providers& p = *m_env->providers;
        deps.library = &m_env->library();
        deps.session = &m_env->session();
        deps.currentProfile = &m_env->current();
        deps.refreshTrigger = &p.read(libraryRemoteRefreshTriggerProvider);
        deps.relink = [&p] { return &p.read(videoRelinkProvider); };
        deps.profilePreferences = [&p] { return &p.read(profilePrefsServiceProvider); };
        deps.studyRepository = [&p] { return &p.read(studyRepositoryProvider); };
        deps.urlLauncher = [this] { return &m_launcher; };
        return std::make_unique<LibraryHomeService>(deps);
    }

private slots:
    void init()
    {
        // A new environment per test, with a fresh database, providers and loopback server.
        m_env = std::make_unique<LibraryTestEnv>();
        m_launcher.urls.clear();
        // The launcher accepts unless a row says otherwise.
        m_launcher.accept = true;
    }
    void cleanup() { m_env.reset(); }

    void otherFeaturesSeeTheSameRepository()
    {
        VideoRepository& shared = m_env->providers->read(libraryVideoRepositoryProvider);
        // The provider hands out the very instance the environment's library uses, so the
        // addresses match.
        QCOMPARE(&shared, static_cast<VideoRepository*>(&m_env->repository()));
    }

    void checkOpen_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("file"); // "missing", "present" or "uri"
        QTest::addColumn<int>("check");
        using Check = LibraryHomeService::OpenCheck;
        // A local video with its file on disk can be opened.
        QTest::newRow("local file present")
            << ImportSource::none << ImportStatus::idle << u"present"_s << int(Check::open);
        QTest::newRow("local file gone") << ImportSource::none << ImportStatus::idle << u"missing"_s
                                         << int(Check::missingFile);
        // A content URI opens even though no file path is set.
        QTest::newRow("content address") << ImportSource::none << ImportStatus::idle << u"uri"_s << int(Check::open);
        // A running import wins over the file being present.
        QTest::newRow("YouTube import running")
            << ImportSource::youtube << ImportStatus::downloadingVideo << u"present"_s << int(Check::importing);
        QTest::newRow("YouTube import failed")
            << ImportSource::youtube << ImportStatus::failed << u"missing"_s << int(Check::importFailed);
        // A finished import is judged by its file, so a gone file reads as missingFile.
        QTest::newRow("YouTube import done, file gone")
            << ImportSource::youtube << ImportStatus::ready << u"missing"_s << int(Check::missingFile);
    }

    void checkOpen()
    {
        QFETCH(QString, source);
        QFETCH(QString, status);
        QFETCH(QString, file);
        QFETCH(int, check);
        Video video = test::makeLibraryVideo(u"v"_s, u"V"_s);
        video.importSource = source;
        video.importStatus = status;
        // "missing" sets nothing, leaving the path that makeLibraryVideo gives.
        if (file == u"present"_s)
            video.filePath = LibraryTestEnv::writeFile(m_env->home.root() + u"/clips/v.mp4"_s, "x");
        if (file == u"uri"_s)
            video.contentUri = u"content://media/v"_s;
        // checkOpen is static, so no service is needed.
        QCOMPARE(int(LibraryHomeService::checkOpen(video)), check);
    }

    void deleteVideo_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("serverStatus"); // 0: the connection drops
        QTest::addColumn<bool>("deletesSent");
        QTest::addColumn<bool>("gone");
        const QString listed = u"srv-1"_s;
        const QString localOnly = u"1734240000000"_s; // the id this device made; the server never listed it
        // Signed out, no DELETE is sent even for an id the server listed.
        QTest::newRow("signed out: local only") << false << listed << 204 << false << true;
        QTest::newRow("signed in: the server copy too") << true << listed << 204 << true << true;
        // Error, refusal and a dropped connection all keep the entry on this device.
        QTest::newRow("signed in, the server fails: the entry stays") << true << listed << 500 << true << false;
        QTest::newRow("signed in, the server refuses: the entry stays") << true << listed << 403 << true << false;
        QTest::newRow("signed in, the answer is lost: the entry stays") << true << listed << 0 << true << false;
        // No DELETE names an id the server never had.
        QTest::newRow("a video only this device knows goes, and nothing is sent for it")
            << true << localOnly << 500 << false << true;
    }

    void deleteVideo()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, id);
        QFETCH(int, serverStatus);
        QFETCH(bool, deletesSent);
        QFETCH(bool, gone);
        // Signed in, the videos live in profile 3's space; signed out, in the anonymous one.
        const QString space = signedIn ? DataSpace::forProfile(3) : DataSpace::anon;
        if (signedIn) {
            m_env->signIn("tok-1");
            m_env->current().set(3);
        }
        m_env->insert(test::makeLibraryVideo(id, u"Gone"_s, space));
        // A second video, so the test can see that the delete leaves the others alone.
        m_env->insert(test::makeLibraryVideo(u"srv-2"_s, u"Kept"_s, space));
        awaitTask(m_env->library().loadVideos(space));
        // The DELETE path is kVideosPath followed by the id and a slash.
        const QString path = StudyRepository::kVideosPath + id + u'/';
        // A status of 0 makes the server drop the connection instead of answering.
        m_env->server->on(u"DELETE"_s, path, serverStatus ? Response{.status = serverStatus} : Response::dropped());
        auto service = makeService();
        const QString failure = awaitTask(service->deleteVideo(test::makeLibraryVideo(id, u"Gone"_s, space), true));
        // Success answers an empty string; any failure answers the not-synced text.
        QCOMPARE(failure, gone ? QString() : LibraryHomeService::kDeleteNotSyncedText);
        const qsizetype sent = m_env->server->requests(u"DELETE"_s, path).size();
        // One DELETE per delete, also when the answer is lost.
        QCOMPARE(sent, deletesSent ? 1 : 0);
        QStringList shown;
        for (const Video& v : m_env->library().state().videos)
            shown << v.id;
        shown.sort();
        QStringList expected{u"srv-2"_s};
        if (!gone)
            expected << id;
        expected.sort();
        QCOMPARE(shown, expected);
        // The stored row goes or stays together with the shown entry.
        QCOMPARE(awaitTask(m_env->repository().getVideoById(id)).has_value(), !gone);
    }

    void revealVideoFile_data()
    {
        QTest::addColumn<QString>("path"); // "<home>" stands for the test's home
        QTest::addColumn<bool>("accept");
        QTest::addColumn<int>("outcome");
        using Outcome = LibraryHomeService::RevealOutcome;
        // A blank path gives noPath; a bare file name with no folder gives noDirectory.
        QTest::newRow("no path") << u"  "_s << true << int(Outcome::noPath);
        QTest::newRow("no folder in the path") << u"clip.mp4"_s << true << int(Outcome::noDirectory);
        QTest::newRow("folder gone") << u"<home>/gone/clip.mp4"_s << true << int(Outcome::missingDirectory);
        QTest::newRow("folder shown") << u"<home>/clips/clip.mp4"_s << true << int(Outcome::revealed);
        QTest::newRow("the desktop refuses") << u"<home>/clips/clip.mp4"_s << false << int(Outcome::failed);
    }

    void revealVideoFile()
    {
        QFETCH(QString, path);
        QFETCH(bool, accept);
        QFETCH(int, outcome);
        // The clips folder exists for every row, so "gone" is the only folder missing.
        QDir().mkpath(m_env->home.root() + u"/clips"_s);
        m_launcher.accept = accept;
        Video video = test::makeLibraryVideo(u"v"_s, u"V"_s);
        // Puts the test's real home directory in place of the "<home>" marker.
        video.filePath = QString(path).replace(u"<home>"_s, m_env->home.root());
        auto service = makeService();
        QCOMPARE(int(awaitTask(service->revealVideoFile(video))), outcome);
        // Only revealed and failed get as far as the launcher; the other outcomes stop before it.
        const bool launched = outcome == int(LibraryHomeService::RevealOutcome::revealed)
            || outcome == int(LibraryHomeService::RevealOutcome::failed);
        QCOMPARE(m_launcher.urls.size(), launched ? 1 : 0);
        if (launched)
            QCOMPARE(m_launcher.urls.first(), QUrl::fromLocalFile(m_env->home.root() + u"/clips"_s));
    }

    void relinkAnswersTheStoredEntryOrTheError()
    {
        Video video = test::makeLibraryVideo(u"v1"_s, u"Lecture"_s);
        m_env->insert(video);
        // Five bytes are written, so the relinked entry's size must be 5.
        const QString fresh = LibraryTestEnv::writeFile(m_env->home.root() + u"/moved/lecture.mp4"_s, "12345");
        auto service = makeService();
        const LibraryHomeService::RelinkOutcome done = awaitTask(service->relink(video, fresh));
        QVERIFY(done.updated);
        QVERIFY(done.error.isEmpty());
        QCOMPARE(done.updated->filePath, fresh);
        QCOMPARE(done.updated->fileSize, qint64(5));
        // The library's shown list picks up the new path as well, not only the returned entry.
        QCOMPARE(m_env->library().state().videos.first().filePath, fresh);
    }

    void aRelinkThatCannotStoreTheRowAnswersTheError()
    {
        // A database in a folder that does not exist cannot be opened.
        const QString badPath = m_env->home.root() + u"/missing/library.db"_s;
        // Overridden before the service is made, so the relink reads the broken database provider.
        m_env->providers->overrideWith(databaseServiceProvider,
                                       [badPath](Providers&) { return std::make_shared<DatabaseService>(badPath); });
        const QString fresh = LibraryTestEnv::writeFile(m_env->home.root() + u"/moved/lecture.mp4"_s, "12345");
        const Video video = test::makeLibraryVideo(u"v1"_s, u"Lecture"_s);
        // The video is never inserted here; the failure comes from the database that cannot be
        // opened.
        auto broken = makeService();
        const LibraryHomeService::RelinkOutcome failed = awaitTask(broken->relink(video, fresh));
        QVERIFY(!failed.updated);
        QVERIFY(!failed.error.isEmpty());
    }

    void aRelinkFailureIsToldBeforeTheReload()
    {
        m_env->insert(test::makeLibraryVideo(u"v1"_s, u"Lecture"_s));
        // Built by hand without a relink dependency, so the relink cannot succeed.
        LibraryHomeService::Dependencies deps;
        deps.library = &m_env->library();
        deps.session = &m_env->session();
        deps.currentProfile = &m_env->current();
        deps.refreshTrigger = &m_env->providers->read(libraryRemoteRefreshTriggerProvider);
        // No relink service: the relink fails.
        LibraryHomeService service(deps);
        QStringList events;
        // stateChanged may fire more than once during a reload, so "reload" is recorded only the
        // first time.
        QObject::connect(&m_env->library(), &LibraryNotifier::stateChanged, &service, [&events] {
            if (!events.contains(u"reload"_s))
                events << u"reload"_s;
        });
        const QString fresh = LibraryTestEnv::writeFile(m_env->home.root() + u"/moved/lecture.mp4"_s, "12345");
        const LibraryHomeService::RelinkOutcome failed = awaitTask(service.relink(
            test::makeLibraryVideo(u"v1"_s, u"Lecture"_s), fresh, [&events](const QString&) { events << u"told"_s; }));
        QVERIFY(!failed.updated);
        // The failure is reported before the list reloads.
        QCOMPARE(events, (QStringList{u"told"_s, u"reload"_s}));
        // The reload still shows the stored video.
        QCOMPARE(m_env->library().state().videos.size(), 1);
    }

    // A cloud answer that arrives after a sign-out or a switch to another
    // profile is for nobody current: it must not bring the old profile back
    // nor remember it for the user.
    void aLateCloudAnswerDoesNotBringTheOldProfileBack_data()
    {
        QTest::addColumn<bool>("signOut");
        QTest::addColumn<int>("remote"); // 0: none
        QTest::addColumn<int>("saved");  // 0: none
        QTest::newRow("sign-out") << true << 0 << 0;
        QTest::newRow("profile change") << false << 6 << 6;
    }

    void aLateCloudAnswerDoesNotBringTheOldProfileBack()
    {
        QFETCH(bool, signOut);
        QFETCH(int, remote);
        QFETCH(int, saved);
        // Maps 0 to no profile, so the table rows can say "none" as 0.
        const auto profile = [](int id) { return id ? std::optional<qint64>(id) : std::nullopt; };
        m_env->signIn("tok-1");
        // The user is read while still signed in, so the saved profile can be looked up for them
        // after a logout.
        const std::optional<QVariantMap> user = m_env->session().state().userMap();
        // Profile 5's list answers late, profile 6's at once.
        m_env->server->on(u"GET"_s, u"/v1/cloud-list/5"_s, Response::json({}).withDelay(400));
        m_env->server->on(u"GET"_s, u"/v1/cloud-list/6"_s, Response::json({}));
        // The logout call needs an answer from the server.
        m_env->server->on(u"POST"_s, SessionRepository::kLogoutPath, Response::text("{}", 200, "application/json"));
        auto service = makeService();
        ApiClient& api = m_env->providers->read(apiClientProvider);
        int answered = 0;
        // Counts each answer, so the test can wait until every request sent has come back; it
        // reports the id it was asked for.
        service->setFetchRemoteVideos([&api, &answered](std::optional<qint64> id) -> QCoro::Task<RemoteListFetch> {
            co_await api.getJson(u"/v1/cloud-list/"_s + QString::number(id.value_or(0)));
            ++answered;
            co_return RemoteListFetch{id, true};
        });
        QSignalSpy handled(service.get(), &LibraryHomeService::profileHandled);
        m_env->current().set(5);
        // Waits until profile 5's request is really out, so the late answer is in flight when the
        // session changes.
        QTRY_COMPARE(m_env->server->requests(u"GET"_s, u"/v1/cloud-list/5"_s).size(), 1);
        if (signOut) {
            awaitTask(m_env->session().logout());
            QVERIFY(!m_env->session().state().isSignedIn());
        } else {
            m_env->current().set(6);
            // After the switch, waits for the service to handle profile 6.
            QVERIFY(handled.wait(5000));
        }
        // Every list asked for has answered (a session change may ask again).
        const auto asked = [this] {
            return int(m_env->server->requests(u"GET"_s, u"/v1/cloud-list/5"_s).size()
                       + m_env->server->requests(u"GET"_s, u"/v1/cloud-list/6"_s).size());
        };
        QTRY_VERIFY_WITH_TIMEOUT(answered == asked(), 5000);
        // Lets the late answer for profile 5 be delivered before the checks.
        QVERIFY(test::drainEventLoop());
        // After a sign-out no remote profile is kept; after the switch, profile 6 is.
        QCOMPARE(service->remoteProfileId(), profile(remote));
        QCOMPARE(service->hasFetchedRemote(), remote != 0);
        // The saved profile for the user is 6 after the switch and nothing after the sign-out,
        // never 5.
        QCOMPARE(m_env->providers->read(profilePrefsServiceProvider).getForUser(user), profile(saved));
    }

    // The refresh trigger (raised after the signed-out videos were copied
    // into the profile's space) asks for the cloud list; when none comes
    // (offline, a failed request) the space is reloaded from the database,
    // unless the learner has moved to another profile meanwhile.
    void aTriggerWithoutAListReloadsTheSpace_data()
    {
        QTest::addColumn<bool>("switchMeanwhile");
        QTest::newRow("no list") << false;
        QTest::newRow("no list, after a switch meanwhile") << true;
    }

    void aTriggerWithoutAListReloadsTheSpace()
    {
        QFETCH(bool, switchMeanwhile);
        m_env->signIn("tok-1");
        // Profile 6 already has a stored video, so a switch to it shows something.
        m_env->insert(test::makeLibraryVideo(u"six"_s, u"Six"_s, DataSpace::forProfile(6)));
        m_env->server->on(u"GET"_s, u"/v1/cloud-list/5"_s, Response::json({}));
        m_env->server->on(u"GET"_s, u"/v1/cloud-list/6"_s, Response::json({}));
        auto service = makeService();
        ApiClient& api = m_env->providers->read(apiClientProvider);
        // Like the offline fetch: asked, nothing merged.
        service->setFetchRemoteVideos([&api](std::optional<qint64> id) -> QCoro::Task<RemoteListFetch> {
            co_await api.getJson(u"/v1/cloud-list/"_s + QString::number(id.value_or(0)));
            // An empty fetch result: the list was asked for, but nothing was merged.
            co_return RemoteListFetch{};
        });
        QSignalSpy handled(service.get(), &LibraryHomeService::profileHandled);
        m_env->current().set(5);
        QVERIFY(handled.wait(5000));
        // Profile 5's space starts with no videos.
        QCOMPARE(m_env->library().state().videos.size(), 0);

        // Written behind the notifier's back, as the merge copies the rows.
        m_env->insert(test::makeLibraryVideo(u"merged"_s, u"Merged"_s, DataSpace::forProfile(5)));
        // The server holds its answers, so the switch below happens before the trigger's list
        // answers.
        if (switchMeanwhile)
            m_env->server->holdAnswers();
        m_env->providers->read(libraryRemoteRefreshTriggerProvider).increment();
        // Profile 5's second request is the one the trigger asked for.
        QTRY_COMPARE(m_env->server->requests(u"GET"_s, u"/v1/cloud-list/5"_s).size(), 2);
        if (switchMeanwhile) {
            // Profile 6 is shown before the trigger's answer comes.
            m_env->current().set(6);
            QTRY_COMPARE(m_env->server->requests(u"GET"_s, u"/v1/cloud-list/6"_s).size(), 1);
            // The library already shows profile 6 while profile 5's answer is still held.
            QCOMPARE(m_env->library().currentDataSpace(), DataSpace::forProfile(6));
            // Releasing lets the held answers through, and the service then handles the profile
            // again.
            m_env->server->releaseAnswers();
            QVERIFY(handled.wait(5000));
        }
        // Waits until the service is done syncing, so the reload, if any, has happened.
        QTRY_VERIFY_WITH_TIMEOUT(!service->isSyncing(), 5000);
        QVERIFY(test::drainEventLoop());
        const LibraryState& state = m_env->library().state();
        QVERIFY(!state.isLoading);
        QStringList ids;
        for (const Video& video : state.videos)
            ids << video.id;
        // Without a switch, the reload finds the row written behind the notifier's back. After a
        // switch, profile 6's list stays and profile 5 is not reloaded over it.
        QCOMPARE(m_env->library().currentDataSpace(), DataSpace::forProfile(switchMeanwhile ? 6 : 5));
        QCOMPARE(ids, QStringList{switchMeanwhile ? u"six"_s : u"merged"_s});
    }
};

// Runs every private slot without a GUI application, calling init before each test and cleanup
// after it.
QTEST_GUILESS_MAIN(TstLibraryHomeService)
#include "tst_library_home_service.moc"
