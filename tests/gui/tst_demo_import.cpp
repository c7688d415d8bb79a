// The demo material: the empty library's demo button imports the bundled
// clip end to end (the row, its copied files, its SRT cues and, for a
// signed-in learner with a profile, the server copy), a second import points
// the row at fresh copies, and a missing asset or a folder that cannot be
// written fails with the message and leaves no row and no file. A profile
// list that could not be had shows the failure, not the empty library's
// demo button.

#include "features/library/application/demo_import_service.h"
#include "features/accounts/domain/profiles_repository.h"
#include "core/storage/app_path_service.h"
#include "features/library/application/library_notifier.h"
#include "features/library/presentation/empty_library_widget.h"
#include "features/library/domain/study_repository.h"
#include "features/library/library_providers.h"
#include "features/study/study_providers.h"
#include "features/subtitles/application/subtitle_service.h"
#include "support/await_task.h"
#include "support/demo_sentences.h"
#include "support/library_page_harness.h"
#include "support/library_test_env.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;

namespace {

const QStringList& kSentences = test::kDemoSentences;

QStringList cueTexts(const QString& srtPath)
{
    QStringList texts;
    for (const SubtitleCue& cue : test::awaitTask(SubtitleService::parseSubtitleFile(srtPath)))
        texts << cue.text;
    return texts;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Sets or clears the immutable flag of a folder: nothing may be created in
// it, not even by root, who ignores the permission bits. False when the file
// system has no such flag.
bool setImmutable(const QString& folder, bool on)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

} // namespace

class TstDemoImport : public QObject {
    Q_OBJECT

    std::unique_ptr<test::LibraryTestEnv> m_env;
    QString m_lockedFolder;

    AppPathService& paths() { return m_env->providers->read(appPathServiceProvider); }

    DemoImportService::Dependencies dependencies(const QString& assetRoot = DemoImportService::kBundledAssetRoot)
    {
        DemoImportService::Dependencies deps;
        deps.library = &m_env->library();
        deps.repository = &m_env->repository();
        deps.assetRoot = assetRoot;
        deps.paths = &paths();
        deps.studyRepository = &m_env->providers->read(studyRepositoryProvider);
        SessionNotifier* session = &m_env->session();
        CurrentProfileId* current = &m_env->current();
        deps.importContext = [session, current] {
            return ImportContext{session->state().isSignedIn(), current->value()};
        };
        return deps;
    }

    QList<Video> rowsOf(const QString& space) { return test::awaitTask(m_env->repository().getAllVideos(space)); }

private slots:
    void init() { m_env = std::make_unique<test::LibraryTestEnv>(); }
    void cleanup()
    {
        if (!m_lockedFolder.isEmpty()) {
            setImmutable(m_lockedFolder, false);
            QFile::setPermissions(m_lockedFolder,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            m_lockedFolder.clear();
        }
        AppRouter::setProviders(nullptr);
        m_env.reset();
    }

    // From the empty library, as the learner does it: the button imports the
    // clip, the row shows, its subtitle holds the clip's sentences.
    void demoButtonImportsTheClip_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("withProfile");
        QTest::addColumn<QString>("space");
        QTest::addColumn<QString>("id");
        QTest::newRow("signed out") << false << false << DataSpace::anon << DemoImportService::kVideoId;
        QTest::newRow("signed in without a profile") << true << false << DataSpace::anon << DemoImportService::kVideoId;
        QTest::newRow("signed in with a profile") << true << true << DataSpace::forProfile(5) << u"42"_s;
    }
    void demoButtonImportsTheClip()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, withProfile);
        QFETCH(QString, space);
        QFETCH(QString, id);
        m_env->server->on(u"POST"_s, StudyRepository::kVideosPath, test::Response::json({{"id", 42}}, 201));
        m_env->server->on(u"PUT"_s, StudyRepository::kVideosPath + u"42/upsert_edited_subtitle/"_s,
                          test::Response::json({{"id", 1}}, 200));
        // The profile's list holds no demo yet.
        m_env->server->on(u"GET"_s, StudyRepository::kVideosPath,
                          test::Response::json(nlohmann::ordered_json::array()));
        // The account has no profile yet.
        m_env->server->on(u"GET"_s, ProfilesRepository::kProfilesPath,
                          test::Response::json({{"profiles", nlohmann::ordered_json::array()}}));
        if (signedIn)
            m_env->signIn("t1");
        if (withProfile)
            m_env->current().set(5);
        m_env->server->clear();

        auto shown = test::showLibrary(*m_env);
        QVERIFY(shown->page);
        QTRY_COMPARE(shown->page->bodyState(), u"empty"_s);
        auto* empty = shown->page->findChild<EmptyLibraryWidget*>();
        QVERIFY(empty->demoButton()->isVisible());
        QTest::mouseClick(empty->demoButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(shown->snackTexts(), QStringList{DemoImportService::kImported}, 10000);
        QTRY_COMPARE(test::rowTitles(shown->page), QStringList{DemoImportService::kTitle});
        QCOMPARE(empty->demoButton()->text(), u"使用演示视频"_s);

        const Video video = test::shownVideos(shown->page).first();
        QCOMPARE(video.id, id);
        QCOMPARE(video.dataSpace, space);
        QCOMPARE(m_env->library().currentDataSpace(), space);
        QCOMPARE(video.hash, DemoImportService::kHash);
        QCOMPARE(video.fileSize, DemoImportService::kFileSize);
        QCOMPARE(video.duration, std::chrono::microseconds(DemoImportService::kDuration));
        QCOMPARE(video.filePath, DemoImportService::copiedVideoPath(paths()));
        QCOMPARE(readAll(video.filePath), readAll(u":/"_s + DemoImportService::kVideoAsset));
        QVERIFY(readAll(video.filePath).size() > 10000);
        QCOMPARE(video.subtitleTracks.size(), 1);
        const SubtitleTrack track = video.subtitleTracks.first();
        QCOMPARE(track.id, DemoImportService::kTrackId);
        QCOMPARE(track.language, u"en"_s);
        QCOMPARE(track.title, DemoImportService::kTrackTitle);
        QVERIFY(!track.isEmbedded);
        QCOMPARE(cueTexts(track.filePath), kSentences);
        // Stored as shown.
        QCOMPARE(rowsOf(space).size(), 1);
        QCOMPARE(rowsOf(space).first().subtitleTracks, video.subtitleTracks);

        const auto created = m_env->server->requests(u"POST"_s, StudyRepository::kVideosPath);
        const auto uploads = m_env->server->requests(u"PUT"_s,
                                                     StudyRepository::kVideosPath + u"42/upsert_edited_subtitle/"_s);
        if (withProfile) {
            QCOMPARE(created.size(), 1);
            const auto body = created.first().json();
            QCOMPARE(body["profile"].get<qint64>(), 5);
            QCOMPARE(body["hash"].get<std::string>(), DemoImportService::kHash.toStdString());
            QCOMPARE(body["duration_ms"].get<qint64>(), 459987);
            QCOMPARE(body["file_size"].get<qint64>(), DemoImportService::kFileSize);
            QCOMPARE(uploads.size(), 1);
            const auto upload = uploads.first().json();
            QCOMPARE(upload["language"].get<std::string>(), std::string("en"));
            QCOMPARE(QString::fromStdString(upload["content_text"].get<std::string>()),
                     QString::fromUtf8(readAll(u":/"_s + DemoImportService::kSubtitleAsset)));
        } else {
            QVERIFY(created.isEmpty());
            QVERIFY(uploads.isEmpty());
        }
    }

    // Pressed again where a demo row exists: the missing copies come back,
    // the row is pointed at them and keeps its id; no second row.
    void aSecondImportRepointsTheRow()
    {
        DemoImportService service(dependencies());
        QCOMPARE(test::awaitTask(service.handleDemoImport()), DemoImportService::kImported);
        const Video first = rowsOf(DataSpace::anon).first();
        // An older row: its track without title, language or file, embedded.
        SubtitleTrack odd = first.subtitleTracks.first();
        odd.title = QString();
        odd.language = QString();
        odd.filePath = u"/elsewhere/old.srt"_s;
        odd.isEmbedded = true;
        odd.trackIndex = 3;
        test::awaitTask(m_env->repository().saveVideo(
            first.copyWith({.filePath = u"/elsewhere/old.mp4"_s, .subtitleTracks = QList<SubtitleTrack>{odd}})));
        QVERIFY(QFile::remove(DemoImportService::copiedVideoPath(paths())));
        QVERIFY(QFile::remove(DemoImportService::copiedSubtitlePath(paths())));

        QCOMPARE(test::awaitTask(service.handleDemoImport()), DemoImportService::kImportedAgain);
        const QList<Video> rows = rowsOf(DataSpace::anon);
        QCOMPARE(rows.size(), 1);
        const Video again = rows.first();
        QCOMPARE(again.id, DemoImportService::kVideoId);
        QCOMPARE(again.filePath, DemoImportService::copiedVideoPath(paths()));
        QVERIFY(QFileInfo(again.filePath).size() > 0);
        const SubtitleTrack track = again.subtitleTracks.first();
        QCOMPARE(track.title, DemoImportService::kTrackTitle);
        QCOMPARE(track.language, u"en"_s);
        QCOMPARE(track.filePath, DemoImportService::copiedSubtitlePath(paths()));
        QVERIFY(!track.isEmbedded);
        QCOMPARE(track.trackIndex, std::optional<int>(3));
        QCOMPARE(cueTexts(track.filePath), kSentences);
        QCOMPARE(m_env->library().state().videos.size(), 1);
    }

    // The service went while the server held the answer to its creation: the
    // import ends with no text once the answer comes, and nothing more is
    // asked of the server or written for the gone service.
    void goneWhileTheServerCreatesTheCopy()
    {
        m_env->server->on(u"POST"_s, StudyRepository::kVideosPath,
                          test::Response::json({{"id", 42}}, 201).withDelay(100));
        m_env->server->on(u"GET"_s, StudyRepository::kVideosPath,
                          test::Response::json(nlohmann::ordered_json::array()));
        m_env->signIn("t1");
        m_env->current().set(5);
        const int before = m_env->server->requestCount();
        auto service = std::make_unique<DemoImportService>(dependencies());

        test::Outcome<QString> outcome;
        auto running = test::collect(service->handleDemoImport(), &outcome);
        // The list, then the creation.
        QVERIFY(m_env->server->waitForRequests(before + 2));
        QCOMPARE(m_env->server->lastRequest().method, u"POST"_s);
        service.reset(); // before the event loop turns again: the answer is still held
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 10000);
        QVERIFY2(outcome.value, qPrintable(outcome.error));
        QCOMPARE(*outcome.value, QString());
        QCOMPARE(m_env->server->requestCount(), before + 2);
        QVERIFY(rowsOf(DataSpace::forProfile(5)).isEmpty());
        QVERIFY(rowsOf(DataSpace::anon).isEmpty());
    }

    // A fresh device whose profile list cannot be had: the library says so
    // with "重试" instead of inviting the learner to start (whose demo button
    // would make a second demo on the server); "重试" asks again, and the
    // demo the server holds arrives, or, with the list known to lack it,
    // the demo button makes one.
    void aListThatFailedIsShownNotTheInvitation_data()
    {
        QTest::addColumn<bool>("dropped"); // else 500
        QTest::addColumn<bool>("serverHasDemo");
        QTest::newRow("500, the server has the demo") << false << true;
        QTest::newRow("cut off, the server has the demo") << true << true;
        QTest::newRow("500, the server has none") << false << false;
    }
    void aListThatFailedIsShownNotTheInvitation()
    {
        QFETCH(bool, dropped);
        QFETCH(bool, serverHasDemo);
        auto failing = std::make_shared<bool>(true);
        // A record with only what it must have: no title, no tracks, no dates.
        const nlohmann::ordered_json demo{
            {"id", 9}, {"hash", DemoImportService::kHash.toStdString()}, {"title", nullptr}};
        m_env->server->on(
            u"GET"_s, StudyRepository::kVideosPath,
            [failing, dropped, serverHasDemo, demo](const test::RecordedRequest&) {
                if (*failing)
                    return dropped ? test::Response::dropped() : test::Response::json({{"detail", "boom"}}, 500);
                return test::Response::json(serverHasDemo ? nlohmann::ordered_json::array({demo})
                                                          : nlohmann::ordered_json::array());
            });
        m_env->server->on(u"POST"_s, StudyRepository::kVideosPath, test::Response::json({{"id", 42}}, 201));
        m_env->server->on(u"PUT"_s, StudyRepository::kVideosPath + u"42/upsert_edited_subtitle/"_s,
                          test::Response::json({{"id", 1}}, 200));
        m_env->signIn("t1");
        m_env->current().set(5);

        auto shown = test::showLibrary(*m_env);
        QVERIFY(shown->page);
        QTRY_COMPARE(shown->page->bodyState(), u"error"_s);
        auto* message = shown->page->findChild<QLabel*>(u"errorMessage"_s);
        QVERIFY(message && message->isVisible());
        if (dropped)
            QVERIFY2(message->text().startsWith(LibraryNotifier::kLoadFailedPrefix), qPrintable(message->text()));
        else
            QCOMPARE(message->text(), LibraryNotifier::kLoadFailedPrefix + u"服务器未返回视频列表"_s);
        auto* empty = shown->page->findChild<EmptyLibraryWidget*>();
        QVERIFY(!empty->demoButton()->isVisible());
        auto* retry = shown->page->findChild<QPushButton*>(u"retryButton"_s);
        QVERIFY(retry && retry->isVisible());

        // Asked again while it still fails: still the failure.
        const int lists = int(m_env->server->requests(u"GET"_s, StudyRepository::kVideosPath).size());
        QTest::mouseClick(retry, Qt::LeftButton);
        QTRY_VERIFY(m_env->server->requests(u"GET"_s, StudyRepository::kVideosPath).size() > lists);
        QTRY_VERIFY(shown->page->isVisible() && !shown->page->isSyncingRemote());
        QTRY_COMPARE(shown->page->bodyState(), u"error"_s);

        *failing = false;
        QTest::mouseClick(retry, Qt::LeftButton);
        if (serverHasDemo) {
            QTRY_COMPARE_WITH_TIMEOUT(test::rowCount(shown->page), 1, 10000);
            QCOMPARE(shown->page->bodyState(), u"list"_s);
            const Video video = test::shownVideos(shown->page).first();
            QCOMPARE(video.id, u"9"_s);
            QCOMPARE(video.dataSpace, DataSpace::forProfile(5));
            QCOMPARE(video.hash, DemoImportService::kHash);
        } else {
            QTRY_COMPARE(shown->page->bodyState(), u"empty"_s);
            QVERIFY(empty->demoButton()->isVisible());
            QTest::mouseClick(empty->demoButton(), Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(shown->snackTexts(), QStringList{DemoImportService::kImported}, 10000);
            QTRY_COMPARE(test::rowCount(shown->page), 1);
            QCOMPARE(test::shownVideos(shown->page).first().id, u"42"_s);
        }
        QCOMPARE(m_env->server->requests(u"POST"_s, StudyRepository::kVideosPath).size(), serverHasDemo ? 0 : 1);
    }

    // An asset that cannot be read, or a demo folder nothing can be written
    // to (a full disk behaves alike): the message, no row, no file.
    void failuresLeaveNothing_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing asset") << u"asset"_s << u"Cannot read"_s;
        QTest::newRow("read-only folder") << u"folder"_s << u"Cannot write"_s;
    }
    void failuresLeaveNothing()
    {
        QFETCH(QString, failure);
        QFETCH(QString, reason);
        const QString folder = DemoImportService::demoFolder(paths());
        QString assetRoot = DemoImportService::kBundledAssetRoot;
        if (failure == u"asset"_s) {
            assetRoot = m_env->home.root() + u"/no_assets"_s;
        } else {
            QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            m_lockedFolder = folder;
            if (::geteuid() == 0 && !setImmutable(folder, true))
                QSKIP("root writes into read-only folders and this file system has no immutable flag");
        }

        DemoImportService service(dependencies(assetRoot));
        const QString message = test::awaitTask(service.handleDemoImport());
        QVERIFY2(message.startsWith(DemoImportService::kFailedPrefix + reason), qPrintable(message));
        QVERIFY(rowsOf(DataSpace::anon).isEmpty());
        QVERIFY(m_env->library().state().videos.isEmpty());
        QCOMPARE(filesIn(folder), QStringList{});
    }
};

QTEST_MAIN(TstDemoImport)
#include "tst_demo_import.moc"
