// Relinking a library video to another file over a real database: the
// supported types, the stored row and its data space, and the working copy
// of the subtitles following the new key without ever being lost.
#include "features/subtitles/application/subtitle_editor_service.h"
#include "features/accounts/accounts_providers.h"
#include "features/accounts/domain/profiles_repository.h"
#include "features/auth/data/session_repository.h"
#include "features/library/application/video_relink.h"
#include "support/library_test_env.h"
#include "support/subtitle_store.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::awaitTask;
using test::LibraryTestEnv;

namespace {

// The learner's edited working copy; tests compare bytes against it to prove the edit itself
// survived, not a stale or rebuilt copy.
const QByteArray kEdited = "1\n00:00:01,000 --> 00:00:02,000\nMy edited line";

// Blocks on the store's task for the working-copy path kept for a video key, here the video's file
// path. Because the key is the path, a relink changes where the copy must live, so tests compare
// the path for the old file with the path for the fresh one.
QString customPathOf(const QString& key)
{
    return awaitTask(test::subtitleStore().getCustomSubtitlePathForVideo(key));
}

} // namespace

// Each slot runs against a fresh LibraryTestEnv, a real database and home folder. Rows go in
// through m_env->insert, and relinks mostly come from videoRelinkProvider.
class TstVideoRelink : public QObject {
    Q_OBJECT

    std::unique_ptr<LibraryTestEnv> m_env;

    // A missing video stored in `space` and a real file to point it at.
    std::pair<Video, QString> missingVideoAndNewFile(const QString& space = DataSpace::anon)
    {
        // The stored path under /old is never written, so the row is missing on disk. The fresh
        // file holds the five bytes "12345", so relinks to it expect fileSize 5 and fileName
        // "Lecture 2.MP4", with its space and upper-case suffix kept.
        Video video = test::makeLibraryVideo(u"v1"_s, u"Lecture"_s, space);
        video.filePath = m_env->home.root() + u"/old/lecture.mp4"_s;
        m_env->insert(video);
        const QString fresh = LibraryTestEnv::writeFile(m_env->home.root() + u"/moved/Lecture 2.MP4"_s, "12345");
        return {video, fresh};
    }

private slots:
    // init and cleanup run around every test row, so no row sees the database, files or session
    // left by another.
    void init() { m_env = std::make_unique<LibraryTestEnv>(); }
    void cleanup() { m_env.reset(); }

    // The rows show the check reads only the last suffix in any case. ".MP4" and ".M4A" pass, as
    // do audio files, while "clip.mp4.bak" fails on "bak" and a name without a suffix fails.
    void supportedPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("supported");
        QTest::newRow("upper-case MP4") << u"/x/clip.MP4"_s << true;
        QTest::newRow("webm") << u"/x/clip.webm"_s << true;
        QTest::newRow("m4v") << u"clip.m4v"_s << true;
        QTest::newRow("mp3, as the import takes it") << u"/x/song_moved.mp3"_s << true;
        QTest::newRow("upper-case M4A") << u"/x/song.M4A"_s << true;
        QTest::newRow("a subtitle") << u"/x/clip.srt"_s << false;
        QTest::newRow("text") << u"/x/notes.txt"_s << false;
        QTest::newRow("no extension") << u"/x/clip"_s << false;
        QTest::newRow("backup of an mp4") << u"/x/clip.mp4.bak"_s << false;
    }

    void supportedPath()
    {
        QFETCH(QString, path);
        QFETCH(bool, supported);
        QCOMPARE(VideoRelink::isSupportedMediaPath(path), supported);
    }

    void moveWorkingCopy_data()
    {
        QTest::addColumn<QString>("destination"); // "missing", "stale" or "folder"
        QTest::addColumn<bool>("moved");
        QTest::newRow("to a free name") << u"missing"_s << true;
        QTest::newRow("over a stale copy") << u"stale"_s << true;
        QTest::newRow("onto a folder: nothing lost") << u"folder"_s << false;
    }

    // "stale" puts a file with other bytes at the target, which must be overwritten. "folder"
    // makes a directory at the target path, where the move must report false.
    void moveWorkingCopy()
    {
        QFETCH(QString, destination);
        QFETCH(bool, moved);
        const QString from = LibraryTestEnv::writeFile(m_env->home.root() + u"/a/old_custom.srt"_s, kEdited);
        const QString to = m_env->home.root() + u"/b/new_custom.srt"_s;
        if (destination == u"stale"_s)
            LibraryTestEnv::writeFile(to, "stale");
        if (destination == u"folder"_s)
            QVERIFY(QDir().mkpath(to));

        QCOMPARE(VideoRelink::moveWorkingCopy(from, to), moved);
        // On success the source is gone and the target holds the edited bytes. On failure the
        // source must still hold them, so a refused move loses nothing.
        if (moved) {
            QVERIFY(!QFileInfo::exists(from));
            QCOMPARE(LibraryTestEnv::readFile(to), kEdited);
        } else {
            QCOMPARE(LibraryTestEnv::readFile(from), kEdited);
        }
    }

    // One relink call must do three things: return the updated video, write it to the repository
    // under the same id, and move the working copy from the old key to the new one.
    void relinkStoresTheRowAndCarriesTheWorkingCopy()
    {
        auto [video, fresh] = missingVideoAndNewFile();
        const QString oldCustom = LibraryTestEnv::writeFile(customPathOf(video.filePath), kEdited);

        const Video updated = awaitTask(m_env->providers->read(videoRelinkProvider).relink(video, fresh));
        QCOMPARE(updated.id, video.id);
        QCOMPARE(updated.filePath, fresh);
        QCOMPARE(updated.fileName, u"Lecture 2.MP4"_s);
        QCOMPARE(updated.fileSize, qint64(5)); // from the file on disk
        QCOMPARE(updated.dataSpace, DataSpace::anon);

        const std::optional<Video> stored = awaitTask(m_env->repository().getVideoById(video.id));
        QVERIFY(stored);
        QCOMPARE(stored->filePath, fresh);
        QCOMPARE(stored->dataSpace, DataSpace::anon);
        QVERIFY(!QFileInfo::exists(oldCustom));
        QCOMPARE(LibraryTestEnv::readFile(customPathOf(fresh)), kEdited);
        // One entry, showing that the library list replaced the relinked row in place rather than
        // adding a second one.
        QCOMPARE(m_env->library().state().videos.size(), 1);
        QCOMPARE(m_env->library().state().videos.first().filePath, fresh);
    }

    // The video handed to the relink is the list's copy, read before the
    // learner played, edited or the backfill probed it; what was stored
    // since stays.
    void relinkKeepsWhatWasStoredSinceTheListWasRead_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("playback position") << u"position"_s;
        QTest::newRow("edited title") << u"title"_s;
        QTest::newRow("probed duration") << u"duration"_s;
        QTest::newRow("import status") << u"status"_s;
    }

    // One change is stored after `listed` was read, then the relink gets the outdated `listed`.
    // The stored row must match the re-read current row with only the location fields and
    // updatedAt changed, so the relink has to merge into the stored row, not write `listed` over
    // it.
    void relinkKeepsWhatWasStoredSinceTheListWasRead()
    {
        QFETCH(QString, change);
        auto [listed, fresh] = missingVideoAndNewFile();
        VideoRepositoryImpl& repository = m_env->repository();
        const std::optional<Video> before = awaitTask(repository.getVideoById(listed.id));
        QVERIFY(before);
        Video since = *before;
        if (change == u"position"_s) {
            awaitTask(repository.updateLastPlayedPosition(listed.id, std::chrono::seconds(42)));
        } else if (change == u"duration"_s) {
            awaitTask(repository.updateDuration(listed.id, std::chrono::seconds(300), IsoDateTime::nowLocal()));
        } else {
            since.title = u"Renamed lecture"_s;
            since.importStatus = ImportStatus::ready;
            if (change == u"title"_s)
                since.importStatus = before->importStatus;
            else
                since.title = before->title;
            awaitTask(repository.updateVideo(since));
        }
        // Re-read so the expected row is built from what the repository actually holds after the
        // change, not from the local copy.
        since = *awaitTask(repository.getVideoById(listed.id));

        const Video handedOn = awaitTask(m_env->providers->read(videoRelinkProvider).relink(listed, fresh));
        const std::optional<Video> stored = awaitTask(repository.getVideoById(listed.id));
        QVERIFY(stored);
        // Only the location and the update time moved.
        QCOMPARE(stored->filePath, fresh);
        QCOMPARE(stored->fileName, u"Lecture 2.MP4"_s);
        QCOMPARE(stored->fileSize, qint64(5));
        QVERIFY(stored->updatedAt);
        // updatedAt is taken from the stored row because the relink sets it and the test cannot
        // predict it. copyWith leaves every other field as it was in `since`.
        const Video expected = since.copyWith(
            {.filePath = fresh, .fileName = u"Lecture 2.MP4"_s, .fileSize = 5, .updatedAt = *stored->updatedAt});
        // These field checks come before the whole-row equality so a failure names the field that
        // differs.
        QCOMPARE(stored->lastPlayedPosition, expected.lastPlayedPosition);
        QCOMPARE(stored->title, expected.title);
        QCOMPARE(stored->duration, expected.duration);
        QCOMPARE(stored->importStatus, expected.importStatus);
        QVERIFY(*stored == expected);
        // The player opens the stored entry, so it resumes where playback was.
        QCOMPARE(handedOn.lastPlayedPosition, expected.lastPlayedPosition);
        QCOMPARE(handedOn.title, expected.title);
        QCOMPARE(handedOn.filePath, fresh);
    }

    // Both keys already have a working copy. The edited copy from the old key must replace the
    // stale one at the new key, as moveWorkingCopy does over a stale target.
    void relinkOverAStaleWorkingCopyKeepsTheEditedOne()
    {
        auto [video, fresh] = missingVideoAndNewFile();
        LibraryTestEnv::writeFile(customPathOf(video.filePath), kEdited);
        LibraryTestEnv::writeFile(customPathOf(fresh), "1\n00:00:01,000 --> 00:00:02,000\nstale");
        awaitTask(m_env->providers->read(videoRelinkProvider).relink(video, fresh));
        QCOMPARE(LibraryTestEnv::readFile(customPathOf(fresh)), kEdited);
    }

    // Old and new keys are the same path here, so the working copy must stay where it is, with its
    // contents intact.
    void relinkToTheSamePathMovesNothing()
    {
        Video video = test::makeLibraryVideo(u"v1"_s, u"Lecture"_s);
        video.filePath = LibraryTestEnv::writeFile(m_env->home.root() + u"/same.mp4"_s, "x");
        m_env->insert(video);
        const QString custom = LibraryTestEnv::writeFile(customPathOf(video.filePath), kEdited);
        awaitTask(m_env->providers->read(videoRelinkProvider).relink(video, video.filePath));
        QCOMPARE(LibraryTestEnv::readFile(custom), kEdited);
    }

    // This row was never inserted, and the relink still stores it with the new path instead of
    // failing.
    void relinkOfAnUnknownRowStoresIt()
    {
        const Video video = test::makeLibraryVideo(u"fresh"_s, u"Not stored"_s);
        const QString file = LibraryTestEnv::writeFile(m_env->home.root() + u"/f.mkv"_s, "abc");
        awaitTask(m_env->providers->read(videoRelinkProvider).relink(video, file));
        const std::optional<Video> stored = awaitTask(m_env->repository().getVideoById(u"fresh"_s));
        QVERIFY(stored);
        QCOMPARE(stored->filePath, file);
    }

    // With no working copy at the old key, the relink builds one from the track that has a file
    // path. The embedded track listed first is passed over. The rebuilt copy keeps real dialogue
    // and leaves out cues made only of bracketed or parenthesised sound labels.
    void relinkRebuildsTheWorkingCopyFromASubtitleFile()
    {
        auto [video, fresh] = missingVideoAndNewFile();
        const QString srt = LibraryTestEnv::writeFile(
            m_env->home.root() + u"/subs/lecture.srt"_s,
            "1\n00:00:01,000 --> 00:00:02,000\n[Music]\n\n2\n00:00:03,000 --> 00:00:04,000\n(laughs)\n\n"
            "3\n00:00:05,000 --> 00:00:06,000\nHello there\n");
        SubtitleTrack embedded;
        embedded.id = u"1"_s;
        embedded.isEmbedded = true;
        SubtitleTrack file;
        file.id = u"file"_s;
        file.filePath = srt;
        video.subtitleTracks = {embedded, file};

        awaitTask(m_env->providers->read(videoRelinkProvider).relink(video, fresh));
        const QString rebuilt = QString::fromUtf8(LibraryTestEnv::readFile(customPathOf(fresh)));
        QVERIFY2(rebuilt.contains(u"Hello there"_s), qPrintable(rebuilt));
        QVERIFY(!rebuilt.contains(u"Music"_s));
        QVERIFY(!rebuilt.contains(u"laughs"_s));
    }

    // A copy named after the old file's base name with "_custom.srt", lying beside the old
    // location, is taken up, moved to the new key's path and removed from where it was.
    void relinkTakesTheCopyBesideTheOldFile()
    {
        auto [video, fresh] = missingVideoAndNewFile();
        const QString legacy = LibraryTestEnv::writeFile(m_env->home.root() + u"/old/lecture_custom.srt"_s, kEdited);
        awaitTask(m_env->providers->read(videoRelinkProvider).relink(video, fresh));
        QVERIFY(!QFileInfo::exists(legacy));
        QCOMPARE(LibraryTestEnv::readFile(customPathOf(fresh)), kEdited);
    }

    // When signed in with no current profile, the relink picks the profile flagged is_default, or
    // else the first one listed: 4 with no flag, 9 when 9 carries it.
    void signedInWithoutAProfileTakesTheDefaultOrFirst_data()
    {
        QTest::addColumn<QByteArray>("profiles");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("no default: the first")
            << QByteArray(R"({"profiles":[{"id":4,"display_name":"A"},{"id":9,"display_name":"B"}]})") << qint64(4);
        QTest::newRow("the default") << QByteArray(
            R"({"profiles":[{"id":4,"display_name":"A"},{"id":9,"display_name":"B","is_default":true}]})")
                                     << qint64(9);
    }

    void signedInWithoutAProfileTakesTheDefaultOrFirst()
    {
        QFETCH(QByteArray, profiles);
        QFETCH(qint64, expected);
        m_env->signIn("t1");
        m_env->server->on(u"GET"_s, ProfilesRepository::kProfilesPath,
                          test::Response::text(profiles, 200, "application/json"));
        auto [video, fresh] = missingVideoAndNewFile();
        // No profile is current before the relink, so the choice can only come from the relink
        // itself.
        QCOMPARE(m_env->current().value(), std::nullopt);

        // The relink sets the current profile, and both the stored row and the library move into
        // that profile's data space.
        const Video updated = awaitTask(m_env->providers->read(videoRelinkProvider).relink(video, fresh));
        QCOMPARE(m_env->current().value(), std::optional<qint64>(expected));
        QCOMPARE(updated.dataSpace, DataSpace::anon); // the video handed on keeps its space
        const std::optional<Video> stored = awaitTask(m_env->repository().getVideoById(video.id));
        QCOMPARE(stored->dataSpace, DataSpace::forProfile(expected));
        QCOMPARE(m_env->library().currentDataSpace(), DataSpace::forProfile(expected));
    }

    // The profile list answers after the session changed: it was asked for
    // an account that is gone, or a profile was chosen meanwhile.
    void profileListAnsweringLateChoosesNothing_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<qint64>("expected"); // the current profile afterwards; 0: none
        QTest::newRow("signed out") << u"sign out"_s << qint64(0);
        QTest::newRow("another account signed in") << u"other account"_s << qint64(0);
        QTest::newRow("a profile chosen") << u"choose"_s << qint64(12);
    }

    // The 300 ms delay on the profile list leaves time to change the session while that request is
    // in flight.
    void profileListAnsweringLateChoosesNothing()
    {
        QFETCH(QString, meanwhile);
        QFETCH(qint64, expected);
        m_env->signIn("t1");
        m_env->server->on(u"GET"_s, ProfilesRepository::kProfilesPath,
                          test::Response::text(R"({"profiles":[{"id":4,"display_name":"A","is_default":true}]})", 200,
                                               "application/json")
                              .withDelay(300));
        auto [video, fresh] = missingVideoAndNewFile();

        QCoro::Task<Video> relinking = m_env->providers->read(videoRelinkProvider).relink(video, fresh);
        // Waiting for the second request makes sure the profile list was asked for before the
        // session changes.
        QVERIFY(m_env->server->waitForRequests(2)); // the sign-in, then the profile list
        if (meanwhile == u"sign out"_s) {
            m_env->server->on(u"POST"_s, SessionRepository::kLogoutPath, test::Response::text("{}"));
            awaitTask(m_env->session().logout());
            QVERIFY(!m_env->session().state().isSignedIn());
        } else if (meanwhile == u"other account"_s) {
            m_env->server->on(
                u"POST"_s, SessionRepository::kLoginUsernamePath,
                test::Response::text(R"({"token":"t2","user":{"id":8,"username":"bob"}})", 200, "application/json"));
            awaitTask(m_env->session().login(u"bob"_s, u"pw"_s));
            QVERIFY(m_env->session().state().isSignedIn());
        } else {
            m_env->current().set(12);
        }
        // Exactly one profile request: the session change must not make the relink ask again.
        QCOMPARE(m_env->server->requests(u"GET"_s, ProfilesRepository::kProfilesPath).size(), 1);

        awaitTask(std::move(relinking));
        // An expected value of 0 means no profile. In the "choose" row, the 12 picked meanwhile
        // stays rather than being replaced by the default 4, and the row and library follow that
        // result or stay anon.
        QCOMPARE(m_env->current().value(), expected ? std::optional<qint64>(expected) : std::nullopt);
        const QString space = expected ? DataSpace::forProfile(expected) : DataSpace::anon;
        QCOMPARE(awaitTask(m_env->repository().getVideoById(video.id))->dataSpace, space);
        QCOMPARE(m_env->library().currentDataSpace(), space);
    }

    // The relink went before its answer came: from the profile list nothing
    // is chosen or stored; a row already being stored is stored and its
    // working copy carried. Neither reloads the library.
    void goneBeforeTheAnswer_data()
    {
        QTest::addColumn<bool>("signedIn"); // then the profile list is awaited first
        QTest::addColumn<bool>("stored");
        QTest::newRow("waiting for the profile list") << true << false;
        QTest::newRow("storing the row") << false << true;
    }
    // The test builds its own VideoRelink so it can be destroyed while relink is still running. In
    // the unsigned row no profile list is fetched, so destruction lands while the row is being
    // stored.
    void goneBeforeTheAnswer()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, stored);
        if (signedIn)
            m_env->signIn("t1");
        m_env->server->on(u"GET"_s, ProfilesRepository::kProfilesPath,
                          test::Response::text(R"({"profiles":[{"id":4,"display_name":"A","is_default":true}]})", 200,
                                               "application/json")
                              .withDelay(100));
        auto [video, fresh] = missingVideoAndNewFile();
        const QString oldCustom = LibraryTestEnv::writeFile(customPathOf(video.filePath), kEdited);
        auto relink = std::make_unique<VideoRelink>(
            m_env->repository(), m_env->library(), m_env->session(), m_env->current(),
            m_env->providers->read(profilesRepositoryProvider), m_env->subtitleStore());
        QSignalSpy reloads(&m_env->library(), &LibraryNotifier::stateChanged);

        test::Outcome<Video> outcome;
        // `running` keeps the task alive after its VideoRelink is gone, and outcome records done,
        // value or error once it ends.
        auto running = test::collect(relink->relink(video, fresh), &outcome);
        if (signedIn)
            QVERIFY(m_env->server->waitForRequests(2)); // the sign-in, then the profile list
        // Not done yet, so the reset below really happens in the middle of the relink.
        QVERIFY(!outcome.done);
        relink.reset();
        // The task still finishes after its owner is gone. In both rows it hands back a video at
        // the fresh path.
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 10000);
        QVERIFY2(outcome.value, qPrintable(outcome.error));
        QCOMPARE(outcome.value->filePath, fresh);
        // No stateChanged signal: a relink whose owner is gone never reloads the library.
        QCOMPARE(reloads.size(), 0);
        QVERIFY(!m_env->current().value());
        // Only the row that was already being stored reaches the database, and only then is the
        // old working copy moved away.
        QCOMPARE(awaitTask(m_env->repository().getVideoById(video.id))->filePath, stored ? fresh : video.filePath);
        QCOMPARE(QFileInfo::exists(oldCustom), !stored);
    }

    void signedOutKeepsTheAnonSpace()
    {
        auto [video, fresh] = missingVideoAndNewFile();
        // The stored row stays anon, so the relink uses a profile's space only while a session is
        // signed in.
        m_env->current().set(3); // a profile without a session does not count
        awaitTask(m_env->providers->read(videoRelinkProvider).relink(video, fresh));
        const std::optional<Video> stored = awaitTask(m_env->repository().getVideoById(video.id));
        QCOMPARE(stored->dataSpace, DataSpace::anon);
    }
};

// Runs the test object without a GUI application, since nothing here needs widgets.
QTEST_GUILESS_MAIN(TstVideoRelink)
#include "tst_video_relink.moc"
