// The import of local files without its dialog, over a real database, real
// files and the server on loopback: the subtitles matched to a file and
// made its working copy, the entry stored in the right data space under the
// right id, the server copy of a signed-in learner's video, the skipped
// video without an audio track and the copies of picked subtitle files.
#include "core/di/core_providers.h"
#include "core/storage/app_path_service.h"
#include "domain/cloud_video_mirror.h"
#include "core/network/api_client.h"
#include "features/library/application/cloud_library_sync.h"
#include "features/library/application/video_import_service.h"
#include "features/library/domain/study_repository.h"
#include "features/library/library_providers.h"
#include "features/study/study_providers.h"
#include "features/subtitles/application/embedded_subtitle_extractor.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "support/library_test_env.h"
#include "support/study_server_model.h"
#include "support/subtitle_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::awaitTask;
using test::LibraryTestEnv;
using test::RecordedRequest;
using test::Response;
using test::StudyServerModel;

namespace {

const QByteArray kSrt =
    "1\n00:00:01,000 --> 00:00:02,000\nHello there\n\n2\n00:00:03,000 --> 00:00:04,000\nGood morning\n";

} // namespace

class TstVideoImportService : public QObject {
    Q_OBJECT

    std::unique_ptr<LibraryTestEnv> m_env;

    VideoImportService::Dependencies dependencies()
    {
        VideoImportService::Dependencies deps;
        deps.library = &m_env->library();
        deps.subtitleStore = &m_env->subtitleStore();
        deps.subtitleExtractor = std::make_shared<EmbeddedSubtitleExtractor>();
        deps.filterMode = [] { return NonSpeechFilterMode::squareAndRound; };
        deps.studyRepository = &m_env->providers->read(studyRepositoryProvider);
        SessionNotifier* const session = &m_env->session();
        CurrentProfileId* const current = &m_env->current();
        deps.importContext = [session, current] {
            return ImportContext{session->state().isSignedIn(), current->value()};
        };
        return deps;
    }
    // The same, storing in the test's video repository.
    VideoImportService::Dependencies dependenciesWithRepository()
    {
        VideoImportService::Dependencies deps = dependencies();
        deps.videos = &m_env->repository();
        return deps;
    }

    QString file(const QString& relative, const QByteArray& content = "0123456789")
    {
        return LibraryTestEnv::writeFile(m_env->home.root() + u"/picked/"_s + relative, content);
    }

    // Signed in on profile 5, or signed out: the space the imports go to,
    // loaded.
    QString spaceSignedInOrNot(bool signedIn)
    {
        if (signedIn) {
            m_env->signIn("tok-1");
            m_env->current().set(5);
        }
        const QString space = signedIn ? DataSpace::forProfile(5) : DataSpace::anon;
        awaitTask(m_env->library().loadVideos(space));
        return space;
    }

    // Imports `choice` with `subtitle`, then edits its working copy as a
    // learner would: one cue, "Hello there, edited".
    void importAndEditWorkingCopy(VideoImportService& service, const MediaFileChoice& choice, const QString& subtitle)
    {
        QCOMPARE(awaitTask(service.importFiles({choice}, {subtitle})).imported, 1);
        SubtitleCue edited;
        edited.id = u"e1"_s;
        edited.startTime = std::chrono::seconds(1);
        edited.endTime = std::chrono::seconds(3);
        edited.text = u"Hello there, edited"_s;
        awaitTask(m_env->subtitleStore().saveCustomSubtitle(choice.path, {edited}));
    }

private slots:
    void init() { m_env = std::make_unique<LibraryTestEnv>(); }
    void cleanup() { m_env.reset(); }

    void importsWithMatchedSubtitles_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("createStatus"); // the server's answer to the new video
        QTest::addColumn<QString>("space");
        QTest::addColumn<QString>("serverId"); // empty: the local id stays
        QTest::newRow("signed out: local and anonymous") << false << 201 << DataSpace::anon << QString();
        QTest::newRow("signed in: the server's id in the profile's space")
            << true << 201 << DataSpace::forProfile(5) << u"42"_s;
        QTest::newRow("signed in, the server refuses: local, in the learner's space")
            << true << 500 << DataSpace::forProfile(5) << QString();
    }

    void importsWithMatchedSubtitles()
    {
        QFETCH(bool, signedIn);
        QFETCH(int, createStatus);
        QFETCH(QString, space);
        QFETCH(QString, serverId);
        if (signedIn) {
            m_env->signIn("tok-1");
            m_env->current().set(5);
            awaitTask(m_env->library().loadVideos(DataSpace::forProfile(5)));
        }
        // The profile's list, asked before anything is created: empty.
        m_env->server->on(u"GET"_s, StudyRepository::kVideosPath, Response::json(nlohmann::ordered_json::array()));
        m_env->server->on(u"POST"_s, StudyRepository::kVideosPath, Response::json({{"id", 42}}, createStatus));
        m_env->server->on(u"POST"_s, StudyRepository::kVideosPath + QLatin1Char('*'),
                          Response::json({{"ok", true}}, 201));

        const QString media = file(u"lesson.mp3"_s);
        const QString subtitle = file(u"lesson.srt"_s, kSrt);
        const QString other = file(u"unrelated.srt"_s, kSrt);
        VideoImportService service(dependencies());
        MediaFileChoice choice;
        choice.path = media;
        choice.isAudio = true;
        QStringList skipped;
        const ImportReport report = awaitTask(
            service.importFiles({choice}, {subtitle, other}, [&skipped](const QString& name) { skipped << name; }));

        QCOMPARE(report.imported, 1);
        QCOMPARE(report.matched, 1);
        QVERIFY(skipped.isEmpty());
        const QList<Video> shown = m_env->library().state().videos;
        QCOMPARE(shown.size(), 1);
        const Video& video = shown.first();
        QCOMPARE(video.title, u"lesson"_s);
        QCOMPARE(video.fileName, u"lesson.mp3"_s);
        QCOMPARE(video.fileSize, qint64(10));
        QCOMPARE(video.dataSpace, space);
        if (serverId.isEmpty())
            QVERIFY(video.id != u"42"_s);
        else
            QCOMPARE(video.id, serverId);
        QCOMPARE(video.subtitleTracks.size(), 1);
        QCOMPARE(video.subtitleTracks.first().filePath, subtitle);

        // The working copy holds the matched file's cues.
        const std::optional<QList<SubtitleCue>> cues = awaitTask(
            test::subtitleStore().loadCustomSubtitle(video.storageKey()));
        QVERIFY(cues);
        QCOMPARE(cues->size(), 2);

        const QList<RecordedRequest> creates = m_env->server->requests(u"POST"_s, StudyRepository::kVideosPath);
        QCOMPARE(creates.size(), signedIn ? 1 : 0);
        if (signedIn)
            QCOMPARE(creates.first().json()["profile"].get<int>(), 5);
        const QList<RecordedRequest> subtitles = m_env->server->requests(
            u"POST"_s, StudyRepository::kVideosPath + serverId + u"/add_subtitle/"_s);
        QCOMPARE(subtitles.size(), serverId.isEmpty() ? 0 : 1);
        if (!serverId.isEmpty())
            QVERIFY(QString::fromStdString(subtitles.first().json()["content_text"].get<std::string>())
                        .contains(u"Good morning"_s));
    }

    // A signed-in import whose creation went unanswered: the profile's list
    // says whether the server made it before the row is filed. Found, the
    // row takes the server's id and the server gets what its copy lacks;
    // not there, the row stays in the learner's space with its local id;
    // no list, the outcome is reported as unknown. A second import of the
    // same file then fills in that row and the server holds one copy; the
    // row keeps what the learner did with it in between (a new title, a
    // place, an edited working subtitle).
    void anUnansweredCreationIsLookedUp_data()
    {
        QTest::addColumn<bool>("made");      // the server made the copy before the answer was lost
        QTest::addColumn<bool>("listFails"); // at the first import
        QTest::addColumn<int>("notUploaded");
        QTest::addColumn<int>("unknown");
        QTest::addColumn<int>("creates"); // after the second import
        QTest::newRow("made: linked at once") << true << false << 0 << 0 << 1;
        QTest::newRow("not made: the second import makes it") << false << false << 1 << 0 << 2;
        // Without the list nothing is created: the server could hold it already.
        QTest::newRow("no list: nothing sent, the second import makes it") << true << true << 1 << 0 << 1;
    }
    void anUnansweredCreationIsLookedUp()
    {
        QFETCH(bool, made);
        QFETCH(bool, listFails);
        QFETCH(int, notUploaded);
        QFETCH(int, unknown);
        QFETCH(int, creates);
        m_env->signIn("tok-1");
        m_env->current().set(5);
        awaitTask(m_env->library().loadVideos(DataSpace::forProfile(5)));
        // The server's list: records with only what they must have.
        auto listed = std::make_shared<QList<nlohmann::ordered_json>>();
        auto failing = std::make_shared<bool>(listFails);
        auto calls = std::make_shared<int>(0);
        m_env->server->on(u"POST"_s, StudyRepository::kVideosPath, [=](const RecordedRequest& request) {
            const int call = ++*calls;
            if (call == 1 && !made)
                return Response::dropped();
            const nlohmann::ordered_json record{
                {"id", 900 + call}, {"hash", request.json()["hash"]}, {"title", nullptr}};
            listed->append(record);
            return call == 1 ? Response::dropped() : Response::json(record, 201);
        });
        m_env->server->on(u"GET"_s, StudyRepository::kVideosPath, [=](const RecordedRequest&) {
            if (*failing)
                return Response::json({{"detail", "boom"}}, 500);
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            for (const nlohmann::ordered_json& record : *listed)
                list.push_back(record);
            return Response::json(list);
        });
        m_env->server->on(u"POST"_s, StudyRepository::kVideosPath + QLatin1Char('*'),
                          Response::json({{"ok", true}}, 201));

        VideoImportService service(dependenciesWithRepository());
        MediaFileChoice choice;
        choice.path = file(u"lesson.mp3"_s);
        choice.isAudio = true;
        const QString subtitle = file(u"lesson.srt"_s, kSrt);
        const ImportReport first = awaitTask(service.importFiles({choice}, {subtitle}));
        QCOMPARE(first.imported, 1);
        QCOMPARE(first.notUploaded, notUploaded);
        QCOMPARE(first.uploadUnknown, unknown);
        const QList<Video> rows = awaitTask(m_env->repository().getAllVideos(DataSpace::forProfile(5)));
        QCOMPARE(rows.size(), 1);
        QVERIFY(awaitTask(m_env->repository().getAllVideos(DataSpace::anon)).isEmpty());
        if (made && !listFails) {
            QCOMPARE(rows.first().id, u"901"_s);
        } else {
            QVERIFY(CloudVideoMirror::isLocalTimestampId(rows.first().id));
            Video studied = rows.first();
            studied.title = u"My lesson"_s;
            awaitTask(m_env->repository().updateVideo(studied));
            awaitTask(m_env->repository().updateLastPlayedPosition(studied.id, std::chrono::seconds(42)));
            SubtitleCue edited;
            edited.id = u"e1"_s;
            edited.startTime = std::chrono::seconds(1);
            edited.endTime = std::chrono::seconds(3);
            edited.text = u"Hello there, edited"_s;
            awaitTask(m_env->subtitleStore().saveCustomSubtitle(choice.path, {edited}));
            *failing = false;
            const ImportReport second = awaitTask(service.importFiles({choice}, {subtitle}));
            QCOMPARE(second.imported, 1);
            QCOMPARE(second.notUploaded + second.uploadUnknown, 0);
        }
        const QList<Video> after = awaitTask(m_env->repository().getAllVideos(DataSpace::forProfile(5)));
        QCOMPARE(after.size(), 1);
        QCOMPARE(listed->size(), 1);
        const QString serverId = QString::number(listed->first()["id"].get<int>());
        QCOMPARE(after.first().id, serverId);
        QCOMPARE(after.first().createdAt, rows.first().createdAt);
        if (!made || listFails) {
            QCOMPARE(after.first().title, u"My lesson"_s);
            QCOMPARE(after.first().lastPlayedPosition,
                     std::optional<std::chrono::microseconds>(std::chrono::seconds(42)));
            const auto cues = awaitTask(m_env->subtitleStore().loadCustomSubtitle(choice.path));
            QVERIFY(cues && cues->size() == 1);
            QCOMPARE(cues->first().text, u"Hello there, edited"_s);
            if (creates == 2) {
                const auto body = m_env->server->requests(u"POST"_s, StudyRepository::kVideosPath).last().json();
                QCOMPARE(body["title"].get<std::string>(), std::string("My lesson"));
                QCOMPARE(body["last_played_position_ms"].get<qint64>(), qint64(42000));
            }
        }
        QCOMPARE(m_env->library().state().videos.size(), 1);
        QCOMPARE(m_env->server->requests(u"POST"_s, StudyRepository::kVideosPath).size(), creates);
        // What the server's copy lacked went once.
        QCOMPARE(m_env->server->requests(u"POST"_s, StudyRepository::kVideosPath + serverId + u"/add_audio/"_s).size(),
                 1);
        QCOMPARE(
            m_env->server->requests(u"POST"_s, StudyRepository::kVideosPath + serverId + u"/add_subtitle/"_s).size(),
            1);
    }

    // A file whose video the server already holds (the application was
    // closed while the server made it, after a slow creation): the import
    // takes that copy instead of making a second one, whether the list had
    // already brought it as a row without a file or not, and sends what the
    // copy lacks once. Importing the file again adds nothing.
    // A list whose records leave out their tracks tells nothing of what the
    // copy lacks: nothing is sent for it, at the import nor at the next.
    void aCopyTheServerHoldsIsTaken_data()
    {
        QTest::addColumn<bool>("listedAsRow");
        QTest::addColumn<bool>("listsTracks");
        QTest::newRow("a row without a file from the list") << true << true;
        QTest::newRow("only on the server") << false << true;
        QTest::newRow("only on the server, tracks left out of the list") << false << false;
    }
    void aCopyTheServerHoldsIsTaken()
    {
        QFETCH(bool, listedAsRow);
        QFETCH(bool, listsTracks);
        m_env->signIn("tok-1");
        m_env->current().set(5);
        StudyServerModel model(*m_env->server);
        model.listsTracks = listsTracks;
        const QString media = file(u"lesson.mp3"_s);
        const QString hash = StudyRepository::computePseudoHash(u"lesson.mp3"_s, 10, 0);
        const QString serverId = model.addVideo(5, hash);
        if (listedAsRow) {
            Video listed = test::makeLibraryVideo(serverId, u"lesson"_s, DataSpace::forProfile(5));
            listed.filePath = QString();
            listed.fileName = u"lesson.mp3"_s;
            listed.fileSize = 10;
            listed.hash = hash;
            m_env->insert(listed);
        }
        awaitTask(m_env->library().loadVideos(DataSpace::forProfile(5)));

        VideoImportService service(dependenciesWithRepository());
        MediaFileChoice choice;
        choice.path = media;
        choice.isAudio = true;
        const QString subtitle = file(u"lesson.srt"_s, kSrt);
        const ImportReport first = awaitTask(service.importFiles({choice}, {subtitle}));
        QCOMPARE(first.imported, 1);
        QCOMPARE(first.notUploaded + first.uploadUnknown, 0);
        const ImportReport second = awaitTask(service.importFiles({choice}, {subtitle}));
        QCOMPARE(second.imported, 0);
        QCOMPARE(second.alreadyHeld, QStringList{u"lesson.mp3"_s});

        QCOMPARE(model.calls.value(StudyServerModel::kCreate), 0);
        QCOMPARE(model.videoIdsWithHash(5, hash), QStringList{serverId});
        const QList<Video> rows = awaitTask(m_env->repository().getAllVideos(DataSpace::forProfile(5)));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().id, serverId);
        QCOMPARE(rows.first().filePath, media);
        QCOMPARE(m_env->library().state().videos.size(), 1);
        QCOMPARE(model.audios.value(serverId), listsTracks ? 1 : 0);
        QCOMPARE(model.subtitles.value(serverId).size(), listsTracks ? 1 : 0);
        if (listsTracks)
            QVERIFY(QString::fromStdString(model.subtitles.value(serverId).first()["content_text"].get<std::string>())
                        .contains(u"Good morning"_s));
    }

    // A creation the server answers after the time limit, and makes only
    // then: whether it landed is unknown, and said so. The next list takes
    // the row by its key and the server copy gets the audio track and the
    // working subtitle it lacks (nothing when the list leaves the tracks
    // out); importing the file again then adds nothing and makes no second
    // server video. The file moved before the copy was listed and picked at
    // its new place: its row, which still has this device's id, takes the
    // server's copy there.
    void aLateCreationIsSettledOnce_data()
    {
        QTest::addColumn<bool>("listsTracks");
        QTest::addColumn<bool>("moved");
        QTest::newRow("the list gives the tracks") << true << false;
        QTest::newRow("the list leaves the tracks out") << false << false;
        QTest::newRow("moved, the list gives the tracks") << true << true;
        QTest::newRow("moved, the list leaves the tracks out") << false << true;
    }
    void aLateCreationIsSettledOnce()
    {
        QFETCH(bool, listsTracks);
        QFETCH(bool, moved);
        m_env->signIn("tok-1");
        m_env->current().set(5);
        awaitTask(m_env->library().loadVideos(DataSpace::forProfile(5)));
        StudyServerModel model(*m_env->server);
        model.listsTracks = listsTracks;
        ApiClient* const client = &m_env->providers->read(apiClientProvider);
        const std::chrono::milliseconds limit = client->transferTimeout();
        StudyServerModel* const server = &model;
        // The creation alone runs out of time: its limit is cut while the
        // list before it is answered and set back once it arrives; its
        // answer would come only after the usual limit.
        auto made = std::make_shared<std::optional<StudyServerModel::JsonValue>>();
        auto listsAfterCreation = std::make_shared<int>(0);
        QObject::connect(m_env->server.get(), &test::FakeServer::requestReceived, m_env->server.get(),
                         [client, server, made, listsAfterCreation](const RecordedRequest& r) {
                             if (r.method != u"GET"_s || r.path != StudyRepository::kVideosPath)
                                 return;
                             if (server->calls.value(StudyServerModel::kCreate) == 0)
                                 client->setTransferTimeout(std::chrono::milliseconds(300));
                             // The copy shows from the list after the one that
                             // found it missing.
                             else if (++*listsAfterCreation == 2 && *made)
                                 server->videos.push_back(*std::exchange(*made, std::nullopt));
                         });
        m_env->server->on(u"POST"_s, StudyRepository::kVideosPath,
                          [server, client, limit, made](const RecordedRequest& r) {
                              client->setTransferTimeout(limit);
                              ++server->calls[StudyServerModel::kCreate];
                              StudyServerModel::JsonValue video = r.json();
                              video["id"] = "srv-late";
                              *made = video;
                              return Response::json(video, 201).withDelay(int(limit.count()));
                          });

        VideoImportService service(dependenciesWithRepository());
        MediaFileChoice choice;
        choice.path = file(u"lesson.mp3"_s);
        choice.isAudio = true;
        const QString subtitle = file(u"lesson.srt"_s, kSrt);
        const ImportReport first = awaitTask(service.importFiles({choice}, {subtitle}));
        QCOMPARE(first.imported, 1);
        QCOMPARE(first.notUploaded, 0);
        QCOMPARE(first.uploadUnknown, 1);
        QCOMPARE(first.uploadFailure, ApiTransportError::kTimeoutText);
        const QString deviceId = awaitTask(m_env->repository().getAllVideos(DataSpace::forProfile(5))).first().id;
        QVERIFY(CloudVideoMirror::isLocalTimestampId(deviceId));

        if (moved) {
            const QString elsewhere = m_env->home.root() + u"/picked/new/lesson.mp3"_s;
            QVERIFY(QDir().mkpath(QFileInfo(elsewhere).absolutePath()));
            QVERIFY(QFile::rename(choice.path, elsewhere));
            choice.path = elsewhere;
            const ImportReport found = awaitTask(service.importFiles({choice}, {}));
            QCOMPARE(found.imported, 0);
            QCOMPARE(found.relinked, QStringList{u"lesson.mp3"_s});
            QCOMPARE(found.notUploaded + found.uploadUnknown, 0);
            QVERIFY(found.failed.isEmpty());
        }

        // F5: the list takes the row by its key and completes the copy.
        const CloudLibrarySync::RefreshOutcome refreshed = awaitTask(
            m_env->providers->read(cloudLibrarySyncProvider).refresh());
        QCOMPARE(refreshed.message, CloudLibrarySync::kRefreshedText);
        QList<Video> rows = awaitTask(m_env->repository().getAllVideos(DataSpace::forProfile(5)));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().id, u"srv-late"_s);
        QCOMPARE(rows.first().filePath, choice.path);
        const int sent = listsTracks ? 1 : 0;
        QCOMPARE(model.audios.value(u"srv-late"_s), sent);
        QCOMPARE(model.subtitles.value(u"srv-late"_s).size(), sent);
        if (sent)
            QVERIFY(
                QString::fromStdString(model.subtitles.value(u"srv-late"_s).first()["content_text"].get<std::string>())
                    .contains(u"Good morning"_s));

        const ImportReport second = awaitTask(service.importFiles({choice}, {subtitle}));
        QCOMPARE(second.imported, 0);
        QCOMPARE(second.alreadyHeld, QStringList{u"lesson.mp3"_s});
        QCOMPARE(model.calls.value(StudyServerModel::kCreate), 1);
        QCOMPARE(int(model.videos.size()), 1);
        rows = awaitTask(m_env->repository().getAllVideos(DataSpace::forProfile(5)));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(m_env->library().state().videos.size(), 1);
        QCOMPARE(model.audios.value(u"srv-late"_s), sent);
        QCOMPARE(model.subtitles.value(u"srv-late"_s).size(), sent);
    }

    // A creation the server makes and whose answer is lost, with no list
    // to tell it after: unknown, and the row keeps this device's id. The
    // file moved before the next import: at its new place the row takes the
    // server's copy and completes it; nothing is created again.
    void aLostCreationOfAMovedFileIsSettledOnce()
    {
        m_env->signIn("tok-1");
        m_env->current().set(5);
        awaitTask(m_env->library().loadVideos(DataSpace::forProfile(5)));
        StudyServerModel model(*m_env->server);
        StudyServerModel* const server = &model;
        m_env->server->on(u"POST"_s, StudyRepository::kVideosPath, [server](const RecordedRequest& r) {
            ++server->calls[StudyServerModel::kCreate];
            StudyServerModel::JsonValue video = r.json();
            video["id"] = "srv-lost";
            server->videos.push_back(video);
            return Response::dropped();
        });
        // The list asked after the creation fails.
        model.failure = {StudyServerModel::kList, model.calls.value(StudyServerModel::kList) + 2};

        VideoImportService service(dependenciesWithRepository());
        MediaFileChoice choice;
        choice.path = file(u"lesson.mp3"_s);
        choice.isAudio = true;
        const QString subtitle = file(u"lesson.srt"_s, kSrt);
        const ImportReport first = awaitTask(service.importFiles({choice}, {subtitle}));
        QCOMPARE(first.imported, 1);
        QCOMPARE(first.uploadUnknown, 1);
        QVERIFY(CloudVideoMirror::isLocalTimestampId(
            awaitTask(m_env->repository().getAllVideos(DataSpace::forProfile(5))).first().id));

        const QString elsewhere = m_env->home.root() + u"/picked/new/lesson.mp3"_s;
        QVERIFY(QDir().mkpath(QFileInfo(elsewhere).absolutePath()));
        QVERIFY(QFile::rename(choice.path, elsewhere));
        choice.path = elsewhere;
        const ImportReport found = awaitTask(service.importFiles({choice}, {}));
        QCOMPARE(found.imported, 0);
        QCOMPARE(found.relinked, QStringList{u"lesson.mp3"_s});
        QCOMPARE(found.notUploaded + found.uploadUnknown, 0);

        QCOMPARE(awaitTask(m_env->providers->read(cloudLibrarySyncProvider).refresh()).message,
                 CloudLibrarySync::kRefreshedText);
        const QList<Video> rows = awaitTask(m_env->repository().getAllVideos(DataSpace::forProfile(5)));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().id, u"srv-lost"_s);
        QCOMPARE(rows.first().filePath, elsewhere);
        QCOMPARE(m_env->library().state().videos.size(), 1);
        QCOMPARE(model.calls.value(StudyServerModel::kCreate), 1);
        QCOMPARE(int(model.videos.size()), 1);
        QCOMPARE(model.audios.value(u"srv-lost"_s), 1);
        QCOMPARE(model.subtitles.value(u"srv-lost"_s).size(), 1);
    }

    // A list (F5) completing the server copy of a row it took by its key
    // while the server is slow, and the same file imported again meanwhile:
    // the copy's audio track and working subtitle go once.
    void aCopyIsCompletedOnceAtATime()
    {
        m_env->signIn("tok-1");
        m_env->current().set(5);
        StudyServerModel model(*m_env->server);
        const QString media = file(u"lesson.mp3"_s);
        const QString serverId = model.addVideo(5, StudyRepository::computePseudoHash(u"lesson.mp3"_s, 10, 0));
        Video local = test::makeLibraryVideo(u"1700000000000"_s, u"lesson"_s, DataSpace::forProfile(5));
        local.filePath = media;
        local.fileName = u"lesson.mp3"_s;
        local.fileSize = 10;
        local.duration = {};
        local.importSource = ImportSource::none;
        m_env->insert(local);
        awaitTask(m_env->subtitleStore().normalizeOriginalSubtitleForVideo(media, file(u"lesson.srt"_s, kSrt),
                                                                           NonSpeechFilterMode::squareAndRound));
        awaitTask(m_env->library().loadVideos(DataSpace::forProfile(5)));
        // The server holds every answer from the audio track's on.
        QObject::connect(m_env->server.get(), &test::FakeServer::requestReceived, m_env->server.get(),
                         [server = m_env->server.get()](const RecordedRequest& r) {
                             if (r.path.endsWith(u"/add_audio/"_s))
                                 server->holdAnswers();
                         });
        VideoImportService service(dependenciesWithRepository());
        MediaFileChoice choice;
        choice.path = media;
        choice.isAudio = true;

        auto refreshing = m_env->providers->read(cloudLibrarySyncProvider).refresh();
        QTRY_COMPARE_WITH_TIMEOUT(model.audios.value(serverId), 1, 10000);
        const int lists = int(m_env->server->requests(u"GET"_s, StudyRepository::kVideosPath).size());
        auto importing = service.importFiles({choice}, {});
        // It ends, or waits for its list.
        QTRY_VERIFY_WITH_TIMEOUT(
            importing.isReady() || int(m_env->server->requests(u"GET"_s, StudyRepository::kVideosPath).size()) > lists,
            10000);
        m_env->server->releaseAnswers();
        const ImportReport report = awaitTask(importing);
        QCOMPARE(awaitTask(refreshing).message, CloudLibrarySync::kRefreshedText);
        QCOMPARE(report.alreadyHeld, QStringList{u"lesson.mp3"_s});
        QVERIFY(m_env->server->waitForAnswers());

        QCOMPARE(model.audios.value(serverId), 1);
        QCOMPARE(model.subtitles.value(serverId).size(), 1);
        QCOMPARE(awaitTask(m_env->repository().getAllVideos(DataSpace::forProfile(5))).size(), 1);
    }

    // A dialog closed while the server is slow to create, and the same file
    // imported again from a new one: the second run adds nothing, creates
    // nothing and says the file is being imported.
    void aFileBeingImportedIsNotImportedAgain()
    {
        m_env->signIn("tok-1");
        m_env->current().set(5);
        awaitTask(m_env->library().loadVideos(DataSpace::forProfile(5)));
        StudyServerModel model(*m_env->server);
        QObject::connect(m_env->server.get(), &test::FakeServer::requestReceived, m_env->server.get(),
                         [server = m_env->server.get()](const RecordedRequest& r) {
                             if (r.method == u"POST"_s && r.path == StudyRepository::kVideosPath)
                                 server->holdAnswers();
                         });
        MediaFileChoice choice;
        choice.path = file(u"lesson.mp3"_s);
        choice.isAudio = true;
        auto closed = std::make_unique<VideoImportService>(dependenciesWithRepository());
        auto importing = closed->importFiles({choice}, {});
        QTRY_COMPARE_WITH_TIMEOUT(model.calls.value(StudyServerModel::kCreate), 1, 10000);

        VideoImportService reopened(dependenciesWithRepository());
        auto again = reopened.importFiles({choice}, {});
        QTRY_VERIFY_WITH_TIMEOUT(again.isReady(), 10000);
        const ImportReport second = awaitTask(again);
        QCOMPARE(second.imported, 0);
        QCOMPARE(second.failed, (QList<ImportFailure>{{u"lesson.mp3"_s, VideoImportService::kBusyText}}));

        m_env->server->releaseAnswers();
        QCOMPARE(awaitTask(importing).imported, 1);
        QCOMPARE(model.calls.value(StudyServerModel::kCreate), 1);
        QCOMPARE(int(model.videos.size()), 1);
        QCOMPARE(awaitTask(m_env->repository().getAllVideos(DataSpace::forProfile(5))).size(), 1);
    }

    // A file the space already holds, signed in or not: one row, and the
    // learner's edits of its working copy stay; signed in, one server video.
    void aFileTheSpaceHoldsIsNotAddedAgain_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signed out") << false;
        QTest::newRow("signed in") << true;
    }
    void aFileTheSpaceHoldsIsNotAddedAgain()
    {
        QFETCH(bool, signedIn);
        StudyServerModel model(*m_env->server);
        const QString space = spaceSignedInOrNot(signedIn);
        VideoImportService service(dependenciesWithRepository());
        MediaFileChoice choice;
        choice.path = file(u"lesson.mp3"_s);
        choice.isAudio = true;
        const QString subtitle = file(u"lesson.srt"_s, kSrt);
        importAndEditWorkingCopy(service, choice, subtitle);

        const ImportReport second = awaitTask(service.importFiles({choice}, {subtitle}));
        QCOMPARE(second.imported, 0);
        QCOMPARE(second.alreadyHeld, QStringList{u"lesson.mp3"_s});
        QCOMPARE(second.matched, 0);
        QVERIFY(second.failed.isEmpty());
        QCOMPARE(awaitTask(m_env->repository().getAllVideos(space)).size(), 1);
        QCOMPARE(m_env->library().state().videos.size(), 1);
        QCOMPARE(model.calls.value(StudyServerModel::kCreate), signedIn ? 1 : 0);
        QCOMPARE(int(model.videos.size()), signedIn ? 1 : 0);
        const auto cues = awaitTask(m_env->subtitleStore().loadCustomSubtitle(choice.path));
        QVERIFY(cues && cues->size() == 1);
        QCOMPARE(cues->first().text, u"Hello there, edited"_s);
    }

    // The file of a video the space holds, moved (its old path is gone) or
    // copied elsewhere, picked again: a moved file points the row at its new
    // place (same id, progress and working copy); a copy adds nothing. Neither
    // adds a row or, signed in, a server video.
    void aVideoAtAnotherPathIsNotAddedAgain_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("moved"); // else copied
        QTest::newRow("signed out, moved") << false << true;
        QTest::newRow("signed in, moved") << true << true;
        QTest::newRow("signed out, copied") << false << false;
        QTest::newRow("signed in, copied") << true << false;
    }
    void aVideoAtAnotherPathIsNotAddedAgain()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, moved);
        StudyServerModel model(*m_env->server);
        const QString space = spaceSignedInOrNot(signedIn);
        VideoImportService service(dependenciesWithRepository());
        MediaFileChoice choice;
        choice.path = file(u"old/lesson.mp3"_s);
        choice.isAudio = true;
        const QString subtitle = file(u"old/lesson.srt"_s, kSrt);
        importAndEditWorkingCopy(service, choice, subtitle);
        const Video first = awaitTask(m_env->repository().getAllVideos(space)).first();
        awaitTask(m_env->repository().updateLastPlayedPosition(first.id, std::chrono::seconds(42)));

        const QString elsewhere = m_env->home.root() + u"/picked/new/lesson.mp3"_s;
        QVERIFY(QDir().mkpath(QFileInfo(elsewhere).absolutePath()));
        QVERIFY(moved ? QFile::rename(choice.path, elsewhere) : QFile::copy(choice.path, elsewhere));
        MediaFileChoice again = choice;
        again.path = elsewhere;
        const ImportReport second = awaitTask(service.importFiles({again}, {}));
        QCOMPARE(second.imported, 0);
        QVERIFY(second.failed.isEmpty());
        QCOMPARE(second.relinked, moved ? QStringList{u"lesson.mp3"_s} : QStringList{});
        QCOMPARE(second.alreadyHeld, moved ? QStringList{} : QStringList{u"lesson.mp3"_s});

        const QList<Video> rows = awaitTask(m_env->repository().getAllVideos(space));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().id, first.id);
        QCOMPARE(rows.first().filePath, moved ? elsewhere : choice.path);
        QCOMPARE(rows.first().lastPlayedPosition, std::optional<std::chrono::microseconds>(std::chrono::seconds(42)));
        QCOMPARE(m_env->library().state().videos.size(), 1);
        QCOMPARE(m_env->library().state().videos.first().filePath, rows.first().filePath);
        const auto cues = awaitTask(m_env->subtitleStore().loadCustomSubtitle(rows.first().filePath));
        QVERIFY(cues && cues->size() == 1);
        QCOMPARE(cues->first().text, u"Hello there, edited"_s);
        QCOMPARE(model.calls.value(StudyServerModel::kCreate), signedIn ? 1 : 0);
        QCOMPARE(int(model.videos.size()), signedIn ? 1 : 0);
    }

    void aVideoWithoutAudioChoiceIsSkipped()
    {
        const QString clip = file(u"clip.mp4"_s);
        const QString song = file(u"song.flac"_s);
        VideoImportService service(dependencies());
        MediaFileChoice video;
        video.path = clip;
        video.audioTracks = {{u"1"_s, u"en"_s, QString(), true}};
        MediaFileChoice audio;
        audio.path = song;
        audio.isAudio = true;
        QStringList skipped;
        const ImportReport report = awaitTask(
            service.importFiles({video, audio}, {}, [&skipped](const QString& name) { skipped << name; }));
        QCOMPARE(skipped, QStringList{u"clip.mp4"_s});
        QCOMPARE(report.imported, 1);
        QCOMPARE(m_env->library().state().videos.size(), 1);
        QCOMPARE(m_env->library().state().videos.first().fileName, u"song.flac"_s);
    }

    void buildVideoKeepsTheChosenAudioTrack()
    {
        VideoImportService service(dependencies());
        MediaFileChoice choice;
        choice.path = file(u"Talk.Show.mkv"_s);
        choice.audioTracks = {{u"1"_s, u"EN"_s, u"Main"_s, true}, {u"2"_s, QString(), QString(), false}};
        choice.chosenAudioId = u"2"_s;
        const std::optional<Video> video = awaitTask(service.buildVideo(choice, {}));
        QVERIFY(video);
        QCOMPARE(video->title, u"Talk.Show"_s);
        QCOMPARE(video->audioTracks.size(), 2);
        QCOMPARE(video->audioTracks.at(0).language, u"en"_s);
        QCOMPARE(video->audioTracks.at(1).language, u"und"_s);
        QVERIFY(!video->audioTracks.at(0).isDefault);
        QVERIFY(video->audioTracks.at(1).isDefault);
        QCOMPARE(video->dataSpace, DataSpace::anon);

        choice.path = m_env->home.root() + u"/picked/gone.mkv"_s;
        QVERIFY(!awaitTask(service.buildVideo(choice, {})));
    }

    void importWithoutLibraryFails()
    {
        VideoImportService::Dependencies deps = dependencies();
        deps.library = nullptr;
        VideoImportService service(std::move(deps));
        MediaFileChoice choice;
        choice.path = file(u"a.mp3"_s);
        choice.isAudio = true;
        QVERIFY_THROWS_EXCEPTION(AppError, awaitTask(service.importFiles({choice}, {})));
    }

    void copiesSubtitleFilesUnderFreeNames()
    {
        const QString first = file(u"one/lesson.srt"_s, "first");
        const QString second = file(u"two/lesson.srt"_s, "second");
        const QString lyrics = file(u"song.LRC"_s, "[00:01.00]la");
        const QString notes = file(u"notes.txt"_s, "text");
        const SubtitleCopies copied = VideoImportService::copySubtitleFiles(
            {first, notes, second, lyrics},
            m_env->providers->read(appPathServiceProvider).getSubdirectory(AppPathService::kSubtitlesFolder));
        QCOMPARE(copied.ignored, 1);
        QCOMPARE(copied.copies.size(), 3);
        QStringList names;
        for (const QString& copy : copied.copies)
            names << QFileInfo(copy).fileName();
        QCOMPARE(names, (QStringList{u"lesson.srt"_s, u"lesson_1.srt"_s, u"song.LRC"_s}));
        QCOMPARE(LibraryTestEnv::readFile(copied.copies.at(0)), QByteArray("first"));
        QCOMPARE(LibraryTestEnv::readFile(copied.copies.at(1)), QByteArray("second"));
        QCOMPARE(QFileInfo(copied.copies.at(0)).absolutePath(),
                 QFileInfo(m_env->home.documents() + u"/Parlowen/subtitles/x"_s).absolutePath());
    }

    // A copy that cannot be made is said in the learner's words.
    void aSubtitleCopyThatCannotBeMadeIsSaid()
    {
        const QString lesson = file(u"lesson.srt"_s, "first");
        const QString inTheWay = file(u"in-the-way"_s, "a file where the folder would be");
        try {
            VideoImportService::copySubtitleFiles({lesson}, inTheWay + u"/subtitles"_s);
            QFAIL("no failure");
        } catch (const AppError& e) {
            QCOMPARE(e.message(), u"无法创建字幕文件夹 "_s + QDir::toNativeSeparators(inTheWay + u"/subtitles"_s));
        }
        const QString folder = m_env->home.root() + u"/copies"_s;
        QVERIFY(QDir().mkpath(folder));
        try {
            VideoImportService::copySubtitleFiles({m_env->home.root() + u"/picked/gone.srt"_s}, folder);
            QFAIL("no failure");
        } catch (const AppError& e) {
            QCOMPARE(e.message(), u"无法复制字幕文件 gone.srt：无法读取该文件"_s);
        }
    }
};

QTEST_GUILESS_MAIN(TstVideoImportService)
#include "tst_video_import_service.moc"
