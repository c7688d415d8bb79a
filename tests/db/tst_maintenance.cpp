// Cache cleaning, factory reset and exit on real files: a populated home
// (SQLite database in the data folder, preferences, protected store, working
// copies, the private temporary folder), then a new start over that home.

#include "core/logging/app_log_service.h"
#include "core/preferences/language_preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "core/storage/app_path_service.h"
#include "core/storage/secure_store.h"
#include "features/settings/application/app_exit.h"
#include "features/settings/application/cache_cleaner_service.h"
#include "features/settings/application/factory_reset_service.h"
#include "features/settings/settings_providers.h"
#include "host_api/method_channel.h"
#include "support/library_test_env.h"
#include "support/log_capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <cstdlib>
#include <memory>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::awaitTask;
using test::LibraryTestEnv;

namespace {

// Returns true for any entry at the path, including a dangling link: QFileInfo::exists follows
// links, so a link whose target is gone reports false there, and isSymLink catches it.
bool exists(const QString& path)
{
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

// A protected store whose clear fails, over the real one.
class FailingClearStore final : public SecureStore {
public:
    explicit FailingClearStore(SecureStore& inner)
        : m_inner(inner)
    {}
    std::optional<QString> read(const QString& key) override { return m_inner.read(key); }
    void write(const QString& key, const QString& value) override { m_inner.write(key, value); }
    void remove(const QString& key) override { m_inner.remove(key); }
    // Throwing here makes the reset's protected-store stage fail while the real store keeps its
    // values, so the test can check that the token is still there.
    void clear() override { throw AppError(u"keyring locked"_s); }

private:
    // Not owned: the wrapped store must outlive this wrapper.
    SecureStore& m_inner;
};

// The private temporary folder as the application makes it (mode 0700).
QString makePrivateTemp()
{
    // QDir::mkpath creates missing parents and does nothing if the folder exists, so callers may
    // call this once per file; the chmod then narrows the folder to its owner.
    const QString folder = AppPathService::privateTemporaryDirectory();
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    return folder;
}

} // namespace

// init builds a fresh LibraryTestEnv for each test function and cleanup destroys it, so no home,
// database or store carries over between tests or data rows.
class TstMaintenance : public QObject {
    Q_OBJECT

    std::unique_ptr<LibraryTestEnv> m_env;

    Providers& providers() { return *m_env->providers; }
    QString home() const { return m_env->home.home(); }
    // Static because it reads the AppPathService singleton, not the test environment.
    static QString dataRoot() { return AppPathService::instance().getAppDataRoot(); }
    static QString databaseFile() { return AppPathService::instance().getDatabaseFile(); }

    // The database in its real place in the data folder, the one the reset owns.
    void useAppDatabase()
    {
        // Replaces the provider so the DatabaseService is built from the app path service, which
        // places the file in the data folder the reset deletes; init and restart both call this,
        // so every start opens that same file.
        providers().overrideWith(databaseServiceProvider, [](Providers& p) {
            return std::make_shared<DatabaseService>(p.read(appPathServiceProvider), &p.read(appLogServiceProvider));
        });
    }

    // The environment's restart rebuilds the providers, so the database override is applied again
    // before anything reads the library.
    void restart()
    {
        m_env->restart();
        useAppDatabase();
    }

    // A load that fails returns a list holding one default Video instead of an empty list. A test
    // expecting an empty library or a given size then fails and does not pass by accident: a
    // failed load after a reset gives size 1, not 0.
    QList<Video> libraryAfterLoad()
    {
        awaitTask(m_env->library().loadVideos(DataSpace::anon));
        const LibraryState& state = m_env->library().state();
        if (state.errorMessage)
            qWarning() << "library error:" << *state.errorMessage;
        return state.errorMessage ? QList<Video>{Video{}} : state.videos;
    }

    // Everything a learner accumulates, and what a reset must leave alone.
    void populate()
    {
        // The video file lies outside the data folder; the library row only points at it, and the
        // reset must not delete it.
        const QString outsideVideo = LibraryTestEnv::writeFile(home() + u"/Videos/lesson.mp4"_s, "my own video");
        Video video = test::makeLibraryVideo(u"v1"_s, u"Lesson"_s);
        video.filePath = outsideVideo;
        m_env->insert(video);
        // The first insert creates the SQLite file at its data-folder path.
        QVERIFY(QFileInfo::exists(databaseFile()));

        // A subtitle written directly in the data folder; the reset should remove it together with
        // the subtitles folder.
        LibraryTestEnv::writeFile(dataRoot() + u"/subtitles/lesson_custom.srt"_s,
                                  "1\n00:00:01,000 --> 00:00:02,000\nHi\n");
        // The demo folder is a link to a folder of the learner's.
        LibraryTestEnv::writeFile(home() + u"/MyDemo/demo.srt"_s, "demo");
        // QFile::link(target, linkName): demo_assets becomes a link to the learner's MyDemo
        // folder, so removing demo_assets must drop the link without entering it.
        QVERIFY(QFile::link(home() + u"/MyDemo"_s, dataRoot() + u"/demo_assets"_s));
        LibraryTestEnv::writeFile(dataRoot() + u"/logs/log.txt"_s, "a line");
        // Downloads in youtube_imports are among the files verifyLearnerFilesIntact requires to
        // survive.
        LibraryTestEnv::writeFile(dataRoot() + u"/youtube_imports/download.mp4"_s, "downloaded");
        // Links inside the data folder to the learner's own files.
        LibraryTestEnv::writeFile(home() + u"/MySubtitles/keep.srt"_s, "keep");
        // One link to a folder and one to a single file, both inside subtitles, so deleting that
        // folder must not follow either link.
        QVERIFY(QFile::link(home() + u"/MySubtitles"_s, dataRoot() + u"/subtitles/linked-folder"_s));
        QVERIFY(QFile::link(outsideVideo, dataRoot() + u"/subtitles/linked-video.mp4"_s));

        // Three protected-store keys, the two named ones and a free key, so the reset test can
        // check that the whole store was cleared, not just known keys.
        SecureStore& store = providers().read(secureStoreProvider);
        store.write(SecureStoreKeys::authToken, u"tok"_s);
        store.write(SecureStoreKeys::deviceUuid, u"0123456789abcdef0123456789abcdef"_s);
        store.write(u"cached_user"_s, u"{\"id\":7}"_s);
        LanguagePreferencesService(providers().read(preferencesStoreProvider)).setLanguagePair(u"zh"_s, u"en"_s);
        // With logging_enabled set, the preferences hold at least two keys, and an empty key list
        // after the reset shows they were cleared.
        providers().read(preferencesStoreProvider).setBool(u"logging_enabled"_s, true);

        // One cache file inside the private temporary folder, which the reset's cache cleaning
        // must empty, and one in the shared temporary folder, which belongs to no one here and
        // must stay.
        LibraryTestEnv::writeFile(makePrivateTemp() + u"/subtitle_waveforms/a.png"_s, "png");
        LibraryTestEnv::writeFile(QDir::tempPath() + u"/other-program-cache.tmp"_s, "not ours");
    }

    // What must survive every reset, finished or not.
    void verifyLearnerFilesIntact()
    {
        // Each file is compared by content, so a file that was replaced or emptied also fails, not
        // only one that was deleted.
        QCOMPARE(LibraryTestEnv::readFile(home() + u"/Videos/lesson.mp4"_s), QByteArray("my own video"));
        QCOMPARE(LibraryTestEnv::readFile(home() + u"/MySubtitles/keep.srt"_s), QByteArray("keep"));
        QCOMPARE(LibraryTestEnv::readFile(home() + u"/MyDemo/demo.srt"_s), QByteArray("demo"));
        // Downloaded videos live inside the data folder yet must survive even a complete reset.
        QCOMPARE(LibraryTestEnv::readFile(dataRoot() + u"/youtube_imports/download.mp4"_s), QByteArray("downloaded"));
        QCOMPARE(LibraryTestEnv::readFile(QDir::tempPath() + u"/other-program-cache.tmp"_s), QByteArray("not ours"));
    }

private slots:
    void init()
    {
        m_env = std::make_unique<LibraryTestEnv>();
        // The default provider would not use the data-folder database file, so the override is
        // applied before any test reads a provider.
        useAppDatabase();
    }

    // Destroying the environment ends the home and the providers before the next test's init.
    void cleanup() { m_env.reset(); }

    // ---- factory reset ----------------------------------------------------------------

    void resetLeavesANewInstallation()
    {
        populate();
        // awaitTask blocks until the reset coroutine finishes; every check below looks at the
        // files it left.
        awaitTask(providers().read(factoryResetServiceProvider).reset());

        // exists also counts a dangling link, so not even a broken link may remain at the database
        // path.
        QVERIFY(!exists(databaseFile()));
        // Each SQLite side file the path service names must be gone too, or a new database could
        // open beside stale journal data.
        for (const QString& side : AppPathService::instance().getDatabaseSidecarFiles())
            QVERIFY2(!exists(side), qPrintable(side));
        // The link inside subtitles and the demo_assets link are removed together with their
        // folders; verifyLearnerFilesIntact below proves their targets were not.
        for (const QString& name : {u"subtitles"_s, u"demo_assets"_s, u"logs"_s})
            QVERIFY2(!exists(dataRoot() + u'/' + name), qPrintable(name));
        // The private folder itself may remain, but it must hold nothing.
        QCOMPARE(QDir(AppPathService::privateTemporaryDirectory()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList());
        verifyLearnerFilesIntact();

        restart();
        // A new start over the same home finds an empty library, which means the old file was not
        // reopened.
        QCOMPARE(libraryAfterLoad(), QList<Video>());
        QCOMPARE(providers().read(preferencesStoreProvider).keys(), QStringList());
        // The language pair written in populate is gone, so the native language is unset.
        QCOMPARE(LanguagePreferencesService(providers().read(preferencesStoreProvider)).getNativeLanguageCode(),
                 std::nullopt);
        SecureStore& store = providers().read(secureStoreProvider);
        for (const QString& key : {SecureStoreKeys::authToken, SecureStoreKeys::deviceUuid, u"cached_user"_s})
            QCOMPARE(store.read(key), std::nullopt);
        // The session reads its state from the cleared token, so nobody is signed in after the
        // restart.
        QVERIFY(!m_env->session().state().isSignedIn());
        // The new installation works: a video can be added again.
        m_env->insert(test::makeLibraryVideo(u"v2"_s, u"Again"_s));
        QCOMPARE(libraryAfterLoad().size(), 1);
    }

    // With logging on, the reset takes the log with the rest, and nothing
    // logged after it (the cache cleaner's failure line) makes it again.
    void resetWithLoggingOnLeavesNoLog()
    {
        populate();
        AppLogService& log = providers().read(appLogServiceProvider);
        // Turning logging on creates the log file under the data folder, which the next line
        // checks before the reset removes it.
        log.setLoggingEnabled(true);
        QVERIFY(QFileInfo::exists(log.getLogFilePath()));
        // No host answers the cache cleaner here: it logs its failure last.
        awaitTask(providers().read(factoryResetServiceProvider).reset());
        // Waits up to ten seconds for pending log writes, so a late line would already have
        // recreated the folder before the check below.
        QVERIFY(log.flush(std::chrono::seconds(10)));
        QVERIFY(!log.isLoggingEnabled());
        QVERIFY(!exists(dataRoot() + u"/logs"_s));

        restart();
        // The flag lives in the cleared preferences, so after the restart logging stays off and no
        // new log folder appears.
        QVERIFY(!providers().read(appLogServiceProvider).isLoggingEnabled());
        QVERIFY(!exists(dataRoot() + u"/logs"_s));
    }

    // A reset that ends part-way (the process ended) still leaves an
    // application that starts, each store new or as it was; stale database
    // side files beside the new database do no harm.
    void interruptedResetStillStarts_data()
    {
        // stages is how many reset stages finish before it stops, in the order database, protected
        // store, preferences, cached session, data folder; 0 stops before any of them.
        QTest::addColumn<int>("stages");
        // When set, stale side files are written next to the database path after the reset and
        // before the restart.
        QTest::addColumn<bool>("staleSideFiles");
        QTest::newRow("before anything") << 0 << false;
        QTest::newRow("after the database") << 1 << false;
        QTest::newRow("after the database, side files left") << 1 << true;
        QTest::newRow("after the protected store") << 2 << false;
        QTest::newRow("after the preferences") << 3 << false;
        QTest::newRow("after the cached session") << 4 << false;
        QTest::newRow("after the data folder") << 5 << true;
    }

    // Each check below follows from the stage count. With stages 3, for example: the library is
    // empty, the token is gone, the preferences are empty, the subtitle file remains, and after
    // the new insert the library holds 1 video.
    void interruptedResetStillStarts()
    {
        QFETCH(int, stages);
        QFETCH(bool, staleSideFiles);
        populate();
        FactoryResetService& reset = providers().read(factoryResetServiceProvider);
        // A test hook in FactoryResetService that stops the reset after that many stages, as if
        // the process had ended there.
        reset.setStopAfterStagesForTests(stages);
        awaitTask(reset.reset());
        if (staleSideFiles) {
            // As if the side files of the old database had not gone yet.
            LibraryTestEnv::writeFile(databaseFile() + u"-journal"_s, QByteArray(4096, 'j'));
            LibraryTestEnv::writeFile(databaseFile() + u"-wal"_s, QByteArray(8192, 'w'));
        }
        verifyLearnerFilesIntact();

        restart();
        // Only the database stage removes the populated video v1, so any stage count of 1 or more
        // leaves the library empty.
        QCOMPARE(libraryAfterLoad().size(), stages >= 1 ? 0 : 1);
        SecureStore& store = providers().read(secureStoreProvider);
        QCOMPARE(store.read(SecureStoreKeys::authToken).has_value(), stages < 2);
        QCOMPARE(providers().read(preferencesStoreProvider).keys().isEmpty(), stages >= 3);
        // The data folder is the fifth stage, so the subtitle remains for every row except the one
        // that ran all five stages.
        QCOMPARE(QFileInfo::exists(dataRoot() + u"/subtitles/lesson_custom.srt"_s), stages < 5);
        m_env->insert(test::makeLibraryVideo(u"v2"_s, u"Again"_s));
        // v2 joins v1 only when the database stage never ran: 2 videos with stages 0, otherwise 1.
        QCOMPARE(libraryAfterLoad().size(), stages >= 1 ? 1 : 2);
    }

    // One part that fails is printed; the others still run.
    void failingPartDoesNotStopTheRest_data()
    {
        // failing picks which part throws; line is the start of the one message the reset must
        // print for it.
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("line");
        QTest::newRow("protected store") << u"secure"_s << u"[FactoryResetService] Failed to clear secure store: "_s;
        QTest::newRow("preferences") << u"preferences"_s
                                     << u"[FactoryResetService] Failed to clear preferences.json: "_s;
        QTest::newRow("cached session") << u"session"_s << u"[FactoryResetService] Failed to clear session cache: "_s;
    }

    // The reset is assembled by hand here, so each part can be swapped for one that fails without
    // touching the providers.
    void failingPartDoesNotStopTheRest()
    {
        QFETCH(QString, failing);
        QFETCH(QString, line);
        populate();
        SecureStore& realStore = providers().read(secureStoreProvider);
        FailingClearStore failingStore(realStore);
        // Preferences whose folder became a file after they were read cannot
        // be rewritten.
        const QString blockedFolder = m_env->home.root() + u"/blocked"_s;
        LibraryTestEnv::writeFile(blockedFolder + u"/preferences.json"_s, "{\"theme_mode\":\"dark\"}");
        PreferencesStore blockedPreferences(blockedFolder + u"/preferences.json"_s);
        QCOMPARE(blockedPreferences.keys(), QStringList{u"theme_mode"_s});
        QVERIFY(QDir(blockedFolder).removeRecursively());
        LibraryTestEnv::writeFile(blockedFolder, "a file");
        PreferencesStore& preferences = failing == u"preferences"_s ? blockedPreferences
                                                                    : providers().read(preferencesStoreProvider);
        if (failing == u"preferences"_s)
            QVERIFY_THROWS_EXCEPTION(AppError, blockedPreferences.setBool(u"x"_s, true));

        // A null channel registry means no host answers, so the cleaner logs its platform failure
        // and cleans only the private folder.
        CacheCleanerService cleaner(nullptr, {AppPathService::privateTemporaryDirectory()});
        FactoryResetService reset(providers().read(databaseServiceProvider),
                                  failing == u"secure"_s ? failingStore : realStore, preferences,
                                  AppPathService::instance(), cleaner, [failing] {
                                      if (failing == u"session"_s)
                                          throw AppError(u"cache busy"_s);
                                  });
        // LogCapture is created just before the reset, so only lines from the reset itself are
        // counted.
        test::LogCapture log;
        awaitTask(reset.reset());

        QCOMPARE(log.matching(line).size(), 1);
        // Exactly one FactoryResetService line means the parts that did not fail logged nothing
        // and the failing one logged once.
        QCOMPARE(log.matching(u"[FactoryResetService]"_s).size(), 1);
        // The database and the data folder are still removed after an earlier part failed, which
        // shows the failure did not stop the later stages.
        QVERIFY(!exists(databaseFile()));
        QVERIFY(!exists(dataRoot() + u"/subtitles"_s));
        QVERIFY(log.contains(u"CacheCleanerService: platform clearCaches failed: "_s));
        // The token survives only when the protected store's clear threw.
        QCOMPARE(realStore.read(SecureStoreKeys::authToken).has_value(), failing == u"secure"_s);
        verifyLearnerFilesIntact();
        restart();
        // The restart opens a new empty database whatever part failed.
        QCOMPARE(libraryAfterLoad(), QList<Video>());
    }

    // ---- cache cleaning ---------------------------------------------------------------

    // Counts in the private temporary folder; nothing outside it is touched
    // and a link inside it is removed, not followed.
    void cleaningCountsThePrivateFolder_data()
    {
        // Non-link names may contain a subfolder; each "->x" entry becomes link1, link2, ...
        // inside the private folder pointing at home/x.
        QTest::addColumn<QStringList>("files"); // relative to the private folder; "->x": a link to x
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("privateFolderIsALink");
        QTest::newRow("no folder") << QStringList() << 0 << false;
        // Four files but an expected count of 3, matching the top-level entries: a.png, clip.MKV
        // and the subtitle_waveforms folder.
        QTest::newRow("files and a folder")
            << QStringList{u"a.png"_s, u"clip.MKV"_s, u"subtitle_waveforms/x.png"_s, u"subtitle_waveforms/y.png"_s} << 3
            << false;
        // Two links and one file give 3 entries; the links' targets, a folder and a file in it,
        // must remain.
        QTest::newRow("links out") << QStringList{u"->outside"_s, u"->outside/keep.txt"_s, u"b.tmp"_s} << 3 << false;
        // When the private folder path is itself a link to a folder of the learner's, the cleaner
        // deletes nothing and reports 0.
        QTest::newRow("the folder itself a link") << QStringList() << 0 << true;
    }

    void cleaningCountsThePrivateFolder()
    {
        QFETCH(QStringList, files);
        QFETCH(int, expected);
        QFETCH(bool, privateFolderIsALink);
        const QString outside = home() + u"/outside"_s;
        LibraryTestEnv::writeFile(outside + u"/keep.txt"_s, "keep");
        // A file in the shared temporary folder with a name close to the application's own: it
        // lies outside the private folder and must not be touched.
        LibraryTestEnv::writeFile(QDir::tempPath() + u"/parlowen-video-cache.mp4"_s, "another program's");
        const QString folder = AppPathService::privateTemporaryDirectory();
        // The link takes the private folder's own path, so the rows that add no files never create
        // a real folder there.
        if (privateFolderIsALink)
            QVERIFY(QFile::link(outside, folder));
        int links = 0;
        for (const QString& file : files) {
            if (file.startsWith(u"->"_s)) {
                // QFile::link does not create parent folders, so the private folder is created
                // before each link is placed in it.
                makePrivateTemp();
                const QString target = home() + u'/' + file.mid(2);
                QVERIFY(QFile::link(target, folder + u"/link"_s + QString::number(++links)));
            } else {
                LibraryTestEnv::writeFile(makePrivateTemp() + u'/' + file, "cached");
            }
        }

        CacheCleanerService cleaner(nullptr, {folder});
        test::LogCapture log;
        // With no host the cleaner's count is only what it removed from the folder it was given.
        QCOMPARE(awaitTask(cleaner.clean()), expected);
        QCOMPARE(log.matching(u"CacheCleanerService: platform clearCaches failed: "_s).size(), 1);

        QCOMPARE(LibraryTestEnv::readFile(outside + u"/keep.txt"_s), QByteArray("keep"));
        QCOMPARE(LibraryTestEnv::readFile(QDir::tempPath() + u"/parlowen-video-cache.mp4"_s),
                 QByteArray("another program's"));
        if (privateFolderIsALink)
            QVERIFY(QFileInfo(folder).isSymLink());
        else if (QFileInfo::exists(folder))
            QCOMPARE(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System), QStringList());
    }

    void anotherUsersFolderIsLeftAlone()
    {
        // Only root can give a folder to another user with chown, so other runs skip this test.
        if (::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        const QString folder = makePrivateTemp();
        LibraryTestEnv::writeFile(folder + u"/a.png"_s, "png");
        // Hands the folder to uid and gid 65534, a different owner from the root user running the
        // test.
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
        CacheCleanerService cleaner(nullptr, {folder});
        // The cleaner removes nothing from a folder it does not own: the count is 0 and a.png is
        // still there.
        QCOMPARE(awaitTask(cleaner.clean()), 0);
        QVERIFY(QFileInfo::exists(folder + u"/a.png"_s));
    }

    // A host that serves the maintenance channel decides alone.
    void hostAnswerDecides_data()
    {
        // An invalid answer makes the handler reply with an error instead of a result.
        QTest::addColumn<QVariant>("answer"); // invalid: the host fails
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("privateFolderCleaned");
        // A map with deletedEntries gives that number as the count, and the private folder is left
        // as it is.
        QTest::newRow("a count") << QVariant(QVariantMap{{u"deletedEntries"_s, 7}}) << 7 << false;
        QTest::newRow("a map without a count") << QVariant(QVariantMap{}) << 0 << false;
        QTest::newRow("not a map") << QVariant(12) << 0 << false;
        // On a host error the cleaner cleans the private folder itself: a.png is the one entry, so
        // the count is 1.
        QTest::newRow("an error") << QVariant() << 1 << true;
    }

    void hostAnswerDecides()
    {
        QFETCH(QVariant, answer);
        QFETCH(int, expected);
        QFETCH(bool, privateFolderCleaned);
        LibraryTestEnv::writeFile(makePrivateTemp() + u"/a.png"_s, "png");
        MethodChannelRegistry channels;
        QVariant arguments;
        // The handler records the call's arguments and replies at once, with the row's answer or
        // with an error.
        channels.setHandler(CacheCleanerService::kChannel, [&](const MethodCall& call, const MethodReply& reply) {
            arguments = call.arguments;
            QCOMPARE(call.method, u"clearCaches"_s);
            reply(answer.isValid() ? MethodResult::success(answer) : MethodResult::error(u"E"_s, u"busy"_s));
        });
        CacheCleanerService cleaner(&channels, {AppPathService::privateTemporaryDirectory()});
        QCOMPARE(awaitTask(cleaner.clean()), expected);
        // Every call asks the host to include the code cache.
        QCOMPARE(arguments.toMap(), (QVariantMap{{u"includeCodeCache"_s, true}}));
        QCOMPARE(QFileInfo::exists(AppPathService::privateTemporaryDirectory() + u"/a.png"_s), !privateFolderCleaned);
    }

    // ---- exit -------------------------------------------------------------------------

    void quitAppEndsWithCodeZeroAtOnce()
    {
        // Runs quitApp in a forked child, so the test process itself keeps running and can read
        // how the child ended.
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // exit() would run this and end with 3; quitApp closes nothing.
            std::atexit([] { ::_exit(3); });
            quitApp();
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        // WIFEXITED is false when the child was ended by a signal, so an abort or crash also fails
        // here.
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }
};

// The tests need an event loop but no widgets, so a QCoreApplication-based main is enough.
QTEST_GUILESS_MAIN(TstMaintenance)
#include "tst_maintenance.moc"
#include "infra/db/database_providers.h"
