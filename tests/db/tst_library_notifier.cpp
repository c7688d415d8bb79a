/*
 * Runs LibraryNotifier against a real video repository whose database lives in a temporary home,
 * with a fake scanner that answers duration probes from a table and a wrapper repository that can
 * hold one request so that later requests overtake it. init builds fresh objects for each test and
 * cleanup drops them again, notifier first. The cases cover loading and the states it publishes,
 * adds, removals and in-state edits, errors from a corrupt database file, cloud lists that keep
 * pending imports, overlapping list requests, the gone notifier, and the duration backfill that
 * follows each publication. A log guard captures the backfill's lines so their exact sequence can
 * be compared.
 */
#include "core/errors/app_error.h"
#include "core/storage/app_path_service.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "db_test_support.h"
#include "features/library/application/library_notifier.h"
#include "features/library/data/video_repository_impl.h"
#include "infra/db/database_service.h"
#include "support/event_loop.h"
#include "support/subtitle_store.h"
#include "support/temp_home.h"

#include <QCoroSignal>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace parlowen;
using namespace parlowen::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Answers probes from a table; can hold every probe until released.
class FakeScanner : public QObject, public FileScanner {
    Q_OBJECT
public:
    // A listed path yields metadata with that duration; an unlisted one yields nullopt, which the
    // backfill treats as a duration it still does not know.
    QHash<QString, std::chrono::microseconds> durations; // a path not listed cannot be opened
    // Checked before durations, so a path that is in both tables throws rather than answering.
    QSet<QString> failing;                               // these throw
    // Read when each probe starts: while it is true, every probe waits for the next released
    // signal.
    bool hold = false;
    // Each path is recorded on entry, before any wait or throw, so held and failing probes are
    // counted too.
    QStringList probed;

    // Records the path, optionally waits, then throws for a failing path, returns nullopt for an
    // unknown one, or returns the listed duration.
    QCoro::Task<std::optional<VideoMetadata>> extractVideoMetadata(QString path) override
    {
        probed << path;
        if (hold)
            co_await qCoro(this, &FakeScanner::released);
        if (failing.contains(path))
            throw AppError(u"probe exploded"_s);
        if (!durations.contains(path))
            co_return std::nullopt;
        co_return VideoMetadata{durations.value(path)};
    }

    // One emission resumes every probe that is waiting at that moment; a probe that starts later
    // while hold is still set waits for the next release.
    void release() { Q_EMIT released(); }

Q_SIGNALS:
    void released();
};

// The real repository, except that the first call of one kind ("videos" or
// "keys") waits until released: that request answers after the later ones.
class HoldingRepository : public QObject, public VideoRepository {
    Q_OBJECT
public:
    // Keeps only a reference, so the wrapped repository must outlive this wrapper.
    explicit HoldingRepository(VideoRepository& inner)
        : m_inner(inner)
    {}

    // Either "videos" or "keys"; the first matching call clears it, so at most one call per
    // setting is held.
    QString holdFirst;
    // Tests poll this to learn that the slow request has actually reached the repository before
    // they start the competing one.
    bool holding = false; // a held call waits
    // Counted before any hold, so a held call already counts while it waits; the gone-notifier
    // test compares this number before and after release.
    int videoReads = 0;   // calls of getAllVideos

    // Every call apart from the list read and the key read is forwarded at once and is never held.
    QCoro::Task<void> saveVideo(Video video) override { return m_inner.saveVideo(std::move(video)); }
    QCoro::Task<void> updateVideo(Video video) override { return m_inner.updateVideo(std::move(video)); }
    QCoro::Task<std::optional<Video>> getVideoById(QString id, std::optional<QString> dataSpace) override
    {
        return m_inner.getVideoById(std::move(id), std::move(dataSpace));
    }
    QCoro::Task<QList<Video>> getAllVideos(QString dataSpace) override
    {
        ++videoReads;
        // The hold comes before the inner read, so a held call returns the rows as they stand at
        // release time, not at call time.
        co_await holdIf(u"videos"_s);
        co_return co_await m_inner.getAllVideos(std::move(dataSpace));
    }
    QCoro::Task<std::optional<Video>> findVideoByHash(QString hash, QString dataSpace) override
    {
        return m_inner.findVideoByHash(std::move(hash), std::move(dataSpace));
    }
    QCoro::Task<void> updateLastPlayedPosition(QString videoId, std::chrono::microseconds position) override
    {
        return m_inner.updateLastPlayedPosition(std::move(videoId), position);
    }
    QCoro::Task<void> updateDuration(QString videoId, std::chrono::microseconds duration,
                                     IsoDateTime updatedAt) override
    {
        return m_inner.updateDuration(std::move(videoId), duration, std::move(updatedAt));
    }
    QCoro::Task<void> deleteVideo(QString id, bool deleteManagedFiles) override
    {
        return m_inner.deleteVideo(std::move(id), deleteManagedFiles);
    }
    QCoro::Task<void> replaceAllInSpace(QString dataSpace, QList<Video> videos) override
    {
        return m_inner.replaceAllInSpace(std::move(dataSpace), std::move(videos));
    }
    QCoro::Task<QStringList> getAllStorageKeys() override
    {
        // Held like the list read when holdFirst is "keys", which lets a test stall the first
        // load's adoption of working copies.
        co_await holdIf(u"keys"_s);
        co_return co_await m_inner.getAllStorageKeys();
    }
    QCoro::Task<QStringList> getDataSpaces() override { return m_inner.getDataSpaces(); }

    void release() { Q_EMIT released(); }

Q_SIGNALS:
    void released();

private:
    // Returns at once for any other kind. For the matching kind it disarms itself, marks the hold
    // and waits for released.
    QCoro::Task<void> holdIf(QString kind)
    {
        if (kind != holdFirst)
            co_return;
        // Cleared before waiting, so a second call of the same kind made during the hold passes
        // straight through and overtakes this one.
        holdFirst.clear();
        holding = true;
        co_await qCoro(this, &HoldingRepository::released);
        holding = false;
    }

    VideoRepository& m_inner;
};

// The backfill's log lines, captured while the guard lives.
class BackfillLog {
public:
    // Clears the lines left by the previous guard and installs a handler that keeps only messages
    // starting with the backfill's and addVideo's prefixes; every other message is dropped, not
    // passed on.
    BackfillLog()
    {
        s_lines.clear();
        // The lambda captures nothing because qInstallMessageHandler takes a plain function
        // pointer; that is why the lines are kept in static storage.
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
            if (message.startsWith(u"=== "_s) || message.startsWith(u"fileName"_s) || message.startsWith(u"subtitle"_s)
                || message.startsWith(u"  subtitle"_s) || message.startsWith(u"===="_s))
                s_lines << message;
        });
    }
    // Restores the previous handler; the captured lines stay readable until the next guard clears
    // them.
    ~BackfillLog() { qInstallMessageHandler(m_previous); }
    // Lines with the elapsed time blanked, which varies.
    static QStringList lines()
    {
        QStringList result;
        // Only the elapsed time changes between runs: "elapsedMs=37" becomes "elapsedMs=*", so
        // whole lines can be compared exactly.
        static const QRegularExpression elapsed(u"elapsedMs=\\d+"_s);
        // The loop variable is a copy, so replace changes the returned lines and leaves the stored
        // ones as they are.
        for (QString line : std::as_const(s_lines))
            result << line.replace(elapsed, u"elapsedMs=*"_s);
        return result;
    }

private:
    // Static, because the capture-free handler cannot reach an instance; only one guard should
    // live at a time.
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};

// The hash equals the id, so videos with different ids never share a hash; the path follows the
// id, so "a" gives "/media/a.mp4". A duration of zero marks a video for the backfill.
Video makeVideo(const QString& id, const QString& space = DataSpace::anon, std::chrono::microseconds duration = 60s)
{
    Video v;
    v.id = id;
    v.filePath = u"/media/"_s + id + u".mp4"_s;
    v.fileName = id + u".mp4"_s;
    v.fileSize = 10;
    v.duration = duration;
    v.hash = id;
    v.dataSpace = space;
    v.createdAt = IsoDateTime::local(2025, 1, 1);
    v.updatedAt = IsoDateTime::local(2025, 1, 1);
    return v;
}

// A video in the given space with the same import source as every other such video and the given
// import status, used to check which pending imports a cloud list keeps.
Video youtubeVideo(const QString& id, const QString& status, const QString& space)
{
    Video v = makeVideo(id, space);
    v.importSource = ImportSource::youtube;
    v.importStatus = status;
    return v;
}

// Lets a test start a step without awaiting it and later poll the flag; the bool must outlive the
// returned task.
QCoro::Task<> markDone(QCoro::Task<> step, bool* done)
{
    co_await std::move(step);
    *done = true;
}

// Drops the merge's optional list so that the merge and the replacement can be held in one Task<>
// variable.
QCoro::Task<> withoutResult(QCoro::Task<std::optional<QStringList>> step)
{
    co_await std::move(step);
}

QStringList ids(const QList<Video>& videos)
{
    QStringList result;
    for (const Video& v : videos)
        result << v.id;
    return result;
}

} // namespace

class TstLibraryNotifier : public QObject {
    Q_OBJECT

private slots:
    // The temporary home comes first and the path service is reset after it, so paths such as the
    // subtitles folder resolve inside the new home. The notifier takes the repository, the scanner
    // and the store by reference.
    void init()
    {
        m_home = std::make_unique<TempHome>();
        AppPathService::resetForTests();
        m_path = m_home->root() + u"/parlowen.db"_s;
        m_service = std::make_unique<DatabaseService>(m_path);
        m_repo = std::make_unique<VideoRepositoryImpl>(*m_service);
        m_scanner = std::make_unique<FakeScanner>();
        m_notifier = std::make_unique<LibraryNotifier>(*m_repo, *m_scanner, m_store);
    }
    // Reverse order of init: the notifier goes first because it refers to the scanner and the
    // repository, and the home goes last because it holds the database file.
    void cleanup()
    {
        m_notifier.reset();
        m_scanner.reset();
        m_repo.reset();
        m_service.reset();
        m_home.reset();
        AppPathService::resetForTests();
    }

    // The first load gives each working copy of the earlier naming to the
    // one video it was made from, whatever space that video is in.
    void firstLoadAdoptsEarlierWorkingCopies()
    {
        // mine sits in another space than the anon list that will be loaded, while first and
        // second are anon videos whose two names give the same earlier file name.
        Video mine = makeVideo(u"mine"_s);
        mine.filePath = u"/m/lesson one.mp4"_s;
        mine.dataSpace = u"profile:7"_s;
        Video first = makeVideo(u"first"_s);
        first.filePath = u"/m/第一课.mp4"_s;
        Video second = makeVideo(u"second"_s);
        second.filePath = u"/m/第二课.mp4"_s;
        for (const Video& v : {mine, first, second})
            await(m_repo->saveVideo(v));
        const QString folder = AppPathService::instance().getSubdirectory(AppPathService::kSubtitlesFolder);
        // Both copies are written under the earlier naming, one for mine and one shared name for
        // first and second.
        const QString minesOld = folder + u'/' + SubtitleEditorService::sharedCustomSubtitleFileName(mine.filePath);
        const QString sharedOld = folder + u'/' + SubtitleEditorService::sharedCustomSubtitleFileName(first.filePath);
        for (const QString& path : {minesOld, sharedOld}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("1\n00:00:01,000 --> 00:00:02,000\nEarlier\n");
        }

        // The list is read while the copies are adopted, and shown only once
        // they are: a row opened at once finds its copy in place.
        std::optional<bool> oldCopyWhenShown;
        // Records, at the first state that shows videos, whether mine's earlier copy was still
        // there, which shows whether adoption finished before publishing.
        const QMetaObject::Connection shown = connect(m_notifier.get(), &LibraryNotifier::stateChanged, this,
                                                      [&](const LibraryState&, const LibraryState& next) {
                                                          if (!next.videos.isEmpty() && !oldCopyWhenShown)
                                                              oldCopyWhenShown = QFileInfo::exists(minesOld);
                                                      });
        await(m_notifier->loadVideos());
        disconnect(shown);
        // false means the copy had already been moved when the list was first shown.
        QCOMPARE(oldCopyWhenShown, std::optional<bool>(false));
        QVERIFY(!QFileInfo::exists(minesOld));
        // After the load the store finds mine's copy under its current name.
        QVERIFY(await(m_store.loadCustomSubtitle(mine.filePath)).has_value());
        // Both Chinese names give one earlier name: it stays for neither.
        QVERIFY(QFileInfo::exists(sharedOld));
        QVERIFY(!await(m_store.loadCustomSubtitle(first.filePath)).has_value());
        QVERIFY(!await(m_store.loadCustomSubtitle(second.filePath)).has_value());
    }

    void startsEmpty()
    {
        // Before any load the state is empty, the space is anon and the publish token is 0.
        QVERIFY(m_notifier->state().isEmpty());
        QCOMPARE(m_notifier->currentDataSpace(), u"anon"_s);
        QCOMPARE(m_notifier->publishToken(), 0u);
    }

    // The video saved to profile:1 must not show, and the later createdAt must put "new" before
    // "old".
    void loadShowsTheSpaceNewestFirst()
    {
        Video older = makeVideo(u"old"_s);
        Video newer = makeVideo(u"new"_s);
        newer.createdAt = IsoDateTime::local(2025, 6, 1);
        await(m_repo->saveVideo(older));
        await(m_repo->saveVideo(newer));
        await(m_repo->saveVideo(makeVideo(u"p"_s, u"profile:1"_s)));

        QList<LibraryState> seen;
        connect(m_notifier.get(), &LibraryNotifier::stateChanged, this,
                [&](const LibraryState& previous, const LibraryState& next) {
                    // Each signal's previous state must equal the last next one seen, so no change
                    // can be skipped or repeated.
                    QCOMPARE(previous, seen.isEmpty() ? LibraryState() : seen.last());
                    seen << next;
                });
        await(m_notifier->loadVideos());
        // Exactly two changes: one sets isLoading, the other clears it with the list; the token
        // goes from 0 to 1 for that one publication.
        QCOMPARE(seen.size(), 2);
        QVERIFY(seen.at(0).isLoading);
        QVERIFY(!seen.at(1).isLoading);
        QCOMPARE(ids(m_notifier->state().videos), (QStringList{u"new"_s, u"old"_s}));
        QCOMPARE(m_notifier->publishToken(), 1u);
    }

    void addingShowsTheVideosSpace()
    {
        // Adding switches the current space to the video's own space and shows it there.
        await(m_notifier->addVideo(makeVideo(u"p3"_s, u"profile:3"_s)));
        QCOMPARE(m_notifier->currentDataSpace(), u"profile:3"_s);
        QCOMPARE(ids(m_notifier->state().videos), QStringList{u"p3"_s});
        await(m_repo->saveVideo(makeVideo(u"p3b"_s, u"profile:3"_s)));
        await(m_notifier->loadVideos()); // the current space, now profile 3
        QCOMPARE(m_notifier->state().videos.size(), 2);
        // An explicit space switches back: anon holds nothing, and it becomes the current space.
        await(m_notifier->loadVideos(u"anon"_s));
        QVERIFY(m_notifier->state().videos.isEmpty());
        QCOMPARE(m_notifier->currentDataSpace(), u"anon"_s);
    }

    void addingLogsTheVideo()
    {
        // Expects a header line, the file name, the track counts, one line per subtitle track with
        // its path, and a closing rule of 32 '='.
        BackfillLog log;
        Video v = makeVideo(u"v"_s);
        v.subtitleTracks = {{u"1"_s, u"en"_s, u"/s/a.srt"_s, false, std::nullopt, QString()},
                            {u"2"_s, u"und"_s, u""_s, true, 3, QString()}};
        await(m_notifier->addVideo(v));
        // The second track has an empty path, so its line ends right after "subtitle 2: ".
        QCOMPARE(BackfillLog::lines(),
                 (QStringList{u"=== LibraryNotifier.addVideo ==="_s, u"fileName: v.mp4"_s,
                              u"subtitleTracks: 2, audioTracks: 0"_s, u"  subtitle 1: /s/a.srt"_s, u"  subtitle 2: "_s,
                              QString(32, u'=')}));
    }

    void removingReloads()
    {
        // Adding and removing go through the repository, and the state is then rebuilt from it,
        // leaving only "b".
        await(m_notifier->addVideo(makeVideo(u"a"_s)));
        await(m_notifier->addVideo(makeVideo(u"b"_s)));
        await(m_notifier->removeVideo(u"a"_s));
        QCOMPARE(ids(m_notifier->state().videos), QStringList{u"b"_s});
        QVERIFY(!await(m_repo->getVideoById(u"a"_s)));
    }

    void failuresEndUpInTheState_data()
    {
        // Each row names one operation and the message prefix it is expected to put in front of
        // the shared corruption text.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("load") << u"load"_s << u"加载视频失败："_s;
        QTest::newRow("add") << u"add"_s << u"添加视频失败："_s;
        QTest::newRow("remove") << u"remove"_s << u"删除视频失败："_s;
        QTest::newRow("remote") << u"remote"_s << u"保存远端视频失败："_s;
    }

    void failuresEndUpInTheState()
    {
        QFETCH(QString, operation);
        QFETCH(QString, prefix);
        {
            // 4096 bytes of 'x' over the database file make every later read fail as a corrupt
            // file.
            QFile file(m_path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(4096, 'x'));
        }
        const Video shown = makeVideo(u"shown"_s);
        // Placed in the state only, so the test can show that a failed operation keeps the rows
        // already shown.
        m_notifier->upsertVideoInState(shown);

        if (operation == u"load")
            await(m_notifier->loadVideos());
        else if (operation == u"add")
            await(m_notifier->addVideo(makeVideo(u"new"_s)));
        else if (operation == u"remove")
            await(m_notifier->removeVideo(u"shown"_s));
        else
            await(m_notifier->replaceWithRemotePreservingPending(u"profile:1"_s, {makeVideo(u"r"_s)}));

        // The error is the row's prefix plus a fixed suffix, loading has ended, the rows are
        // unchanged and the file's bytes are left exactly as written.
        const LibraryState& state = m_notifier->state();
        QCOMPARE(*state.errorMessage, prefix + u"本地数据库文件已损坏，无法读取"_s);
        QVERIFY(!state.isLoading);
        QCOMPARE(state.videos, QList<Video>{shown});
        QCOMPARE(readAll(m_path), QByteArray(4096, 'x'));

        // Created after the failure, so it counts only the clearError calls: the first one emits,
        // the second one finds nothing to clear and emits nothing.
        QSignalSpy changes(m_notifier.get(), &LibraryNotifier::stateChanged);
        m_notifier->clearError();
        QVERIFY(!m_notifier->state().errorMessage);
        QCOMPARE(m_notifier->state().videos, QList<Video>{shown});
        m_notifier->clearError(); // nothing left to clear: no change
        QCOMPARE(changes.size(), 1);
    }

    void loadingClearsAnEarlierError()
    {
        // The file is replaced by plain text so that the first load fails.
        QFile::remove(m_path);
        {
            QFile file(m_path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a database at all, just text; not a database at all, just text");
        }
        await(m_notifier->loadVideos());
        QVERIFY(m_notifier->state().errorMessage);
        // With the file gone, the next load ends with isEmpty true, so the error from the failed
        // load does not linger.
        QVERIFY(QFile::remove(m_path));
        await(m_notifier->loadVideos());
        QVERIFY(m_notifier->state().isEmpty());
    }

    void upsertingTouchesOnlyTheState()
    {
        // A new id goes to the front: upserting a then b shows b, a.
        m_notifier->upsertVideoInState(makeVideo(u"a"_s));
        m_notifier->upsertVideoInState(makeVideo(u"b"_s));
        QCOMPARE(ids(m_notifier->state().videos), (QStringList{u"b"_s, u"a"_s}));
        const Video renamed = makeVideo(u"a"_s).copyWith({.title = u"renamed"_s});
        QSignalSpy changes(m_notifier.get(), &LibraryNotifier::stateChanged);
        // The same id is replaced where it stands (index 1), and an equal value a second time
        // emits nothing.
        m_notifier->upsertVideoInState(renamed);
        m_notifier->upsertVideoInState(renamed); // same value: no change
        QCOMPARE(changes.size(), 1);
        QCOMPARE(m_notifier->state().videos.at(1), renamed);
        // The repository stays empty and the token stays 0, because upserts neither store nor
        // publish.
        QVERIFY(await(m_repo->getAllVideos()).isEmpty());
        QCOMPARE(m_notifier->publishToken(), 0u);
    }

    void replacingAnId_data()
    {
        QTest::addColumn<QString>("oldId");
        QTest::addColumn<QString>("newId");
        QTest::addColumn<QStringList>("expected");
        // State c, b, a upserted gives a, b, c. b replaced by srv keeps its place: a, srv, c.
        QTest::newRow("old id shown") << u"b"_s << u"srv"_s << QStringList{u"a"_s, u"srv"_s, u"c"_s};
        // The old id is absent and the new id c is already shown: c is overwritten in place and
        // the order stays a, b, c.
        QTest::newRow("only the new id shown") << u"gone"_s << u"c"_s << QStringList{u"a"_s, u"b"_s, u"c"_s};
        // Neither id is shown, so the replacement is added at the front like an upsert.
        QTest::newRow("neither shown") << u"gone"_s << u"srv"_s << QStringList{u"srv"_s, u"a"_s, u"b"_s, u"c"_s};
    }

    void replacingAnId()
    {
        QFETCH(QString, oldId);
        QFETCH(QString, newId);
        for (const QString& id : {u"c"_s, u"b"_s, u"a"_s})
            m_notifier->upsertVideoInState(makeVideo(id));
        const Video replacement = makeVideo(newId).copyWith({.title = u"server"_s});
        m_notifier->replaceVideoId(oldId, replacement);
        QTEST(ids(m_notifier->state().videos), "expected");
        const QList<Video>& videos = m_notifier->state().videos;
        // In every row the row carrying newId has the replacement's title.
        QCOMPARE(videos.at(ids(videos).indexOf(newId)).title, u"server"_s);
    }

    void remoteListKeepsPendingLocalImports()
    {
        const QString space = u"profile:5"_s;
        // The space holds imports with several statuses, a plain local video, and one anon video
        // that is outside the space.
        for (const Video& v :
             {youtubeVideo(u"downloading"_s, ImportStatus::downloadingVideo, space),
              youtubeVideo(u"failed"_s, ImportStatus::failed, space),
              youtubeVideo(u"ready"_s, ImportStatus::ready, space), youtubeVideo(u"idle"_s, ImportStatus::idle, space),
              youtubeVideo(u"known"_s, ImportStatus::uploading, space), makeVideo(u"local"_s, space),
              makeVideo(u"anon"_s)})
            await(m_repo->saveVideo(v));

        // known exists locally as an upload; fresh is built with the anon space.
        Video known = makeVideo(u"known"_s, space).copyWith({.title = u"remote form"_s});
        Video fresh = makeVideo(u"fresh"_s); // carries "anon"
        await(m_notifier->replaceWithRemotePreservingPending(space, {known, fresh}));

        QCOMPARE(m_notifier->currentDataSpace(), space);
        // Compared as sets, so only membership is checked. The remote rows plus the downloading
        // and failed imports remain; the ready, idle and plain local videos are gone.
        const QStringList shown = ids(m_notifier->state().videos);
        QCOMPARE(QSet<QString>(shown.cbegin(), shown.cend()),
                 (QSet<QString>{u"known"_s, u"fresh"_s, u"downloading"_s, u"failed"_s}));
        // The remote form of known overrides the local upload, including its import source.
        const auto stored = await(m_repo->getVideoById(u"known"_s));
        QCOMPARE(stored->title, u"remote form"_s);
        QCOMPARE(stored->importSource, u"none"_s);
        // fresh is stored under the target space, not the anon it was built with, and the
        // space-less read still lists only "anon".
        QCOMPARE(await(m_repo->getVideoById(u"fresh"_s))->dataSpace, space);
        QCOMPARE(ids(await(m_repo->getAllVideos())), QStringList{u"anon"_s});
        QVERIFY(!m_notifier->state().isLoading && !m_notifier->state().errorMessage);
    }

    // A request that answers late never brings back the space it was made
    // for once a newer load or replacement has been asked for.
    void newestListRequestWins_data()
    {
        // "keys" stalls the adoption of working copies and "videos" stalls the list read; in both
        // cases the first request is the one that answers late.
        QTest::addColumn<QString>("held");  // the first request's slow part
        QTest::addColumn<QString>("first"); // "load <space>" or "remote <space>"
        QTest::addColumn<QString>("second");
        QTest::addColumn<QStringList>("shown"); // in the end, of the second's space
        // For example, this row holds the first anon load in its key read, loads profile:1 to the
        // end, and expects "profiled" after the anon load finally returns.
        QTest::newRow("signed in while the first load adopts working copies")
            << u"keys"_s << u"load anon"_s << u"load profile:1"_s << QStringList{u"profiled"_s};
        QTest::newRow("signed out while a profile loads")
            << u"videos"_s << u"load profile:1"_s << u"load anon"_s << QStringList{u"anonymous"_s};
        QTest::newRow("cloud list while a load runs")
            << u"videos"_s << u"load anon"_s << u"remote profile:1"_s << QStringList{u"remote"_s};
        QTest::newRow("signed out while the cloud list is stored")
            << u"videos"_s << u"remote profile:1"_s << u"load anon"_s << QStringList{u"anonymous"_s};
    }

    // Every row starts with one anon video and one profile:1 video and uses its own notifier built
    // over the holding wrapper.
    void newestListRequestWins()
    {
        QFETCH(QString, held);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QStringList, shown);
        await(m_repo->saveVideo(makeVideo(u"anonymous"_s)));
        await(m_repo->saveVideo(makeVideo(u"profiled"_s, u"profile:1"_s)));
        const Video remote = makeVideo(u"remote"_s, u"profile:1"_s);
        HoldingRepository holding(*m_repo);
        LibraryNotifier notifier(holding, *m_scanner, m_store);
        if (held != u"keys"_s) {
            // Done before the hold is armed, so the adoption has already happened and the later
            // requests wait only in their list reads.
            await(notifier.loadVideos(u"profile:9"_s)); // the working copies adopted: the lists are the slow part
        } else {
            // A copy in the store, so that the adoption reads the keys.
            const QString folder = AppPathService::instance().getSubdirectory(AppPathService::kSubtitlesFolder);
            // An empty file in the subtitles folder makes the first load's adoption read the
            // storage keys, where the hold waits.
            QFile copy(folder + u"/someone-else.srt"_s);
            QVERIFY(copy.open(QIODevice::WriteOnly));
        }
        const quint64 token = notifier.publishToken();
        holding.holdFirst = held;
        // Splits a request such as "load anon" at the space: "load" loads that space, anything
        // else replaces it with the remote list.
        const auto request = [&](const QString& what) {
            const QString space = what.section(u' ', 1);
            return what.startsWith(u"load"_s) ? notifier.loadVideos(space)
                                              : notifier.replaceWithRemotePreservingPending(space, {remote});
        };

        // Started and left running; the polling loop waits until its held call is really waiting
        // in the repository.
        QCoro::Task<void> slow = request(first);
        QTRY_VERIFY(holding.holding);
        // The second request runs to the end while the first still waits, and its result is kept
        // for comparison.
        await(request(second));
        const LibraryState latest = notifier.state();
        QCOMPARE(ids(latest.videos), shown);
        QVERIFY(!latest.isLoading);

        // After release the late request must change nothing: no signal, the same state, the
        // second's space, and only one publication added to the token.
        QSignalSpy changes(&notifier, &LibraryNotifier::stateChanged);
        holding.release();
        await(std::move(slow));
        QCOMPARE(changes.size(), 0);
        QCOMPARE(notifier.state(), latest);
        QCOMPARE(notifier.currentDataSpace(), second.section(u' ', 1));
        QCOMPARE(notifier.publishToken(), token + 1);
        // A late cloud list is stored even though it is not shown.
        if (first.startsWith(u"remote"_s)) // stored all the same
            QCOMPARE(ids(await(m_repo->getAllVideos(u"profile:1"_s))), QStringList{u"remote"_s});
    }

    // The notifier went while the repository held its answer: the step ends
    // once the answer comes and asks the repository nothing more for the gone
    // notifier (its cloud list is not stored; a merge the repository runs as
    // one step is the repository's own).
    void goneWhileTheRepositoryAnswers_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QStringList>("stored");
        // Replacing stops at the held read, so the space still holds only "local"; the merge
        // leaves "remote", which the merge function returns.
        QTest::newRow("cloud list replacing the space") << u"replace"_s << QStringList{u"local"_s};
        QTest::newRow("cloud list merged into the space") << u"merge"_s << QStringList{u"remote"_s};
    }
    // The list read is held in both rows; QCoro tasks start eagerly, so the step is already
    // waiting when markDone returns.
    void goneWhileTheRepositoryAnswers()
    {
        QFETCH(QString, step);
        const QString space = u"profile:1"_s;
        await(m_repo->saveVideo(makeVideo(u"local"_s, space)));
        const Video remote = makeVideo(u"remote"_s, space);
        HoldingRepository holding(*m_repo);
        auto notifier = std::make_unique<LibraryNotifier>(holding, *m_scanner, m_store);
        holding.holdFirst = u"videos"_s;
        VideoRepository::SpaceMerge merge = [remote](const QList<Video>&) { return QList<Video>{remote}; };
        QCoro::Task<> running = step == u"replace"_s
            ? notifier->replaceWithRemotePreservingPending(space, {remote})
            : withoutResult(notifier->mergeRemoteIntoSpace(space, std::move(merge)));
        bool done = false;
        auto watching = markDone(std::move(running), &done);
        QVERIFY(holding.holding);

        // The notifier is destroyed while its step waits; after release the step must end without
        // reading the list again, within ten seconds.
        notifier.reset();
        const int reads = holding.videoReads;
        holding.release();
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        QCOMPARE(holding.videoReads, reads);
        QTEST(ids(await(m_repo->getAllVideos(space))), "stored");
    }

    void backfillFillsUnknownDurations()
    {
        BackfillLog log;
        Video known = makeVideo(u"known"_s);
        // known has a duration, the others have zero, so three entries are pending; noSource has
        // no path, so it is counted but never probed.
        Video byPath = makeVideo(u"byPath"_s, DataSpace::anon, 0us);
        byPath.createdAt = IsoDateTime::local(2025, 3, 1);
        Video byUri = makeVideo(u"byUri"_s, DataSpace::anon, 0us);
        byUri.contentUri = u"content://uri"_s;
        byUri.createdAt = IsoDateTime::local(2025, 2, 1);
        Video noSource = makeVideo(u"noSource"_s, DataSpace::anon, 0us);
        noSource.filePath = u""_s;
        noSource.createdAt = IsoDateTime::local(2024, 1, 1);
        for (const Video& v : {known, byPath, byUri, noSource})
            await(m_repo->saveVideo(v));
        // byUri is probed through its content URI, even though it also has a file path.
        m_scanner->durations = {{byPath.filePath, 12'345'678us}, {u"content://uri"_s, 90s}};

        QSignalSpy finished(m_notifier.get(), &LibraryNotifier::durationBackfillFinished);
        await(m_notifier->loadVideos());
        // wait can return false when the signal came before it started, so a count of one is
        // accepted too; the signal carries token 1.
        QVERIFY(finished.wait(5000) || finished.size() == 1);
        QCOMPARE(finished.first().first().toULongLong(), 1ull);

        QCOMPARE(m_scanner->probed, (QStringList{byPath.filePath, u"content://uri"_s}));
        const QList<Video>& shown = m_notifier->state().videos;
        // createdAt puts byPath, byUri, known and noSource in this order, which is also the probe
        // order.
        QCOMPARE(ids(shown), (QStringList{u"byPath"_s, u"byUri"_s, u"known"_s, u"noSource"_s}));
        // The state keeps 12,345,678 µs exactly, while the stored value reads back as 12,345 ms,
        // which matches durationMs=12345 in the log; 90 s logs as 90000.
        QCOMPARE(shown.at(0).duration, 12'345'678us);
        QCOMPARE(shown.at(1).duration, 90s);
        QCOMPARE(shown.at(3).duration, 0us);
        // A filled-in row gets a later updatedAt than the one it had.
        QVERIFY(shown.at(0).updatedAt->isAfter(*byPath.updatedAt));
        QCOMPARE(await(m_repo->getVideoById(u"byPath"_s))->duration, 12'345ms);
        QCOMPARE(await(m_repo->getVideoById(u"byUri"_s))->duration, 90s);
        QCOMPARE(BackfillLog::lines(),
                 (QStringList{u"=== DurationBackfill SCHEDULED space=anon pending=3 token=1 ==="_s,
                              u"=== DurationBackfill START space=anon pending=3 token=1 ==="_s,
                              u"=== DurationBackfill PROBE videoId=byPath durationMs=12345 elapsedMs=* ==="_s,
                              u"=== DurationBackfill PROBE videoId=byUri durationMs=90000 elapsedMs=* ==="_s,
                              u"=== DurationBackfill DONE space=anon updated=2 token=1 ==="_s}));
    }

    void backfillWritesOnlyTheDuration()
    {
        Video v = makeVideo(u"v"_s, DataSpace::anon, 0us);
        await(m_repo->saveVideo(v));
        m_scanner->durations = {{v.filePath, 30s}};
        m_scanner->hold = true;
        QSignalSpy finished(m_notifier.get(), &LibraryNotifier::durationBackfillFinished);
        await(m_notifier->loadVideos());
        // loadVideos returns while the probe is still held, so the backfill runs after the
        // publication.
        QCOMPARE(m_scanner->probed.size(), 1);

        // Newer data arrives while the probe runs.
        const Video edited = v.copyWith({.title = u"edited"_s, .lastPlayedPosition = 7s});
        await(m_repo->updateVideo(edited));
        m_notifier->upsertVideoInState(edited);

        // After release both places keep the edits and gain 30 s, so the backfill writes the
        // duration alone rather than the row it read earlier.
        m_scanner->release();
        QVERIFY(finished.wait(5000));
        const auto stored = await(m_repo->getVideoById(u"v"_s));
        QCOMPARE(stored->title, u"edited"_s);
        QCOMPARE(*stored->lastPlayedPosition, 7s);
        QCOMPARE(stored->duration, 30s);
        const Video& shown = m_notifier->state().videos.first();
        QCOMPARE(shown.title, u"edited"_s);
        QCOMPARE(shown.duration, 30s);
    }

    void newerPublicationCancelsTheOlderBackfill()
    {
        BackfillLog log;
        Video v = makeVideo(u"v"_s, DataSpace::anon, 0us);
        await(m_repo->saveVideo(v));
        m_scanner->durations = {{v.filePath, 30s}};
        m_scanner->hold = true;
        QSignalSpy finished(m_notifier.get(), &LibraryNotifier::durationBackfillFinished);
        await(m_notifier->loadVideos());
        // The second load publishes token 2 while token 1's probe is still held, so both probes
        // are waiting.
        await(m_notifier->loadVideos()); // token 2 while token 1 still probes
        QCOMPARE(m_scanner->probed.size(), 2);
        // One emission resumes both probes; token 1 finishes as CANCELLED without a PROBE line,
        // token 2 finishes as DONE with one update, and finished fires in token order.
        m_scanner->release(); // both probes answer
        QTRY_COMPARE(finished.size(), 2);
        QCOMPARE(finished.at(0).first().toULongLong(), 1ull);
        QCOMPARE(finished.at(1).first().toULongLong(), 2ull);
        const QStringList lines = BackfillLog::lines();
        QVERIFY(lines.contains(u"=== DurationBackfill CANCELLED space=anon token=1 ==="_s));
        QVERIFY(lines.contains(u"=== DurationBackfill DONE space=anon updated=1 token=2 ==="_s));
        QCOMPARE(lines.filter(u"PROBE"_s).size(), 1);
        QCOMPARE(m_notifier->state().videos.first().duration, 30s);
    }

    void unreadableFileStaysUnknownAndIsProbedAgain()
    {
        BackfillLog log;
        // The scanner has no entry for this path, so the probe returns nullopt.
        await(m_repo->saveVideo(makeVideo(u"v"_s, DataSpace::anon, 0us)));
        QSignalSpy finished(m_notifier.get(), &LibraryNotifier::durationBackfillFinished);
        await(m_notifier->loadVideos());
        QTRY_COMPARE(finished.size(), 1);
        // The duration stays 0 and is logged as durationMs=0 with no update, and the next load
        // probes it again rather than remembering the miss.
        QCOMPARE(m_notifier->state().videos.first().duration, 0us);
        QVERIFY(BackfillLog::lines().contains(u"=== DurationBackfill PROBE videoId=v durationMs=0 elapsedMs=* ==="_s));
        QVERIFY(BackfillLog::lines().contains(u"=== DurationBackfill DONE space=anon updated=0 token=1 ==="_s));
        await(m_notifier->loadVideos());
        QTRY_COMPARE(finished.size(), 2);
        QCOMPARE(m_scanner->probed.size(), 2);
    }

    void probeFailureIsLoggedAndTheNextEntryTaken()
    {
        BackfillLog log;
        Video bad = makeVideo(u"bad"_s, DataSpace::anon, 0us);
        // Its later createdAt puts bad first, so the failure comes before good is probed.
        bad.createdAt = IsoDateTime::local(2025, 2, 1);
        Video good = makeVideo(u"good"_s, DataSpace::anon, 0us);
        await(m_repo->saveVideo(bad));
        await(m_repo->saveVideo(good));
        m_scanner->failing = {bad.filePath};
        m_scanner->durations = {{good.filePath, 5s}};
        QSignalSpy finished(m_notifier.get(), &LibraryNotifier::durationBackfillFinished);
        await(m_notifier->loadVideos());
        QTRY_COMPARE(finished.size(), 1);
        const QStringList lines = BackfillLog::lines();
        // The thrown message is logged and the run goes on to good; the state's error stays empty.
        QVERIFY(lines.contains(u"=== DurationBackfill ERROR videoId=bad: probe exploded ==="_s));
        QVERIFY(lines.contains(u"=== DurationBackfill DONE space=anon updated=1 token=1 ==="_s));
        QVERIFY(!m_notifier->state().errorMessage);
        QCOMPARE(await(m_repo->getVideoById(u"good"_s))->duration, 5s);
    }

    void notifierGoneMidProbe()
    {
        await(m_repo->saveVideo(makeVideo(u"v"_s, DataSpace::anon, 0us)));
        m_scanner->hold = true;
        await(m_notifier->loadVideos());
        // The notifier is destroyed while its probe is held; once the probe answers and queued
        // events have run, nothing was written and the stored duration is still 0.
        m_notifier.reset();
        m_scanner->release();
        QVERIFY(test::drainEventLoop());
        QCOMPARE(await(m_repo->getVideoById(u"v"_s))->duration, 0us);
    }

private:
    std::unique_ptr<TempHome> m_home;
    QString m_path;
    std::unique_ptr<DatabaseService> m_service;
    std::unique_ptr<VideoRepositoryImpl> m_repo;
    std::unique_ptr<FakeScanner> m_scanner;
    // A plain member, built once for the whole test object and not reset in cleanup; declared
    // before the notifier, so it is built before it and destroyed after it.
    SubtitleEditorService m_store = test::subtitleStore();
    std::unique_ptr<LibraryNotifier> m_notifier;
};

// Runs with a QCoreApplication event loop, which the signals, coroutines and polling macros need;
// the moc include covers the Q_OBJECT classes declared in this file.
QTEST_GUILESS_MAIN(TstLibraryNotifier)
#include "tst_library_notifier.moc"
