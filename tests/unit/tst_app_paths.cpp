/*
 * Tests how AppPathService finds the data folder at Documents/Parlowen and moves older items from
 * Documents into it. The folder is created on demand, along with its named subfolders, and bad
 * subfolder names and unusable roots are reported as AppError with a readable cause. The legacy
 * move renames each item and falls back to copying when the rename fails. Clashing names are
 * merged while folders the user owns are left alone. Each test gets a fresh TempHome, and both
 * singletons are reset around it so a root cached by one test never reaches the next. Folder trees
 * are compared as FileMap values, and the rename hook lets a test record each rename or make it
 * fail.
 */
#include "core/errors/app_error.h"
#include "core/storage/app_path_service.h"
#include "core/preferences/preferences_store.h"
#include "support/refused_access.h"
#include "support/temp_home.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <barrier>
#include <memory>
#include <thread>
#include <vector>

#include <sys/stat.h>

using namespace parlowen;

using FileMap = QMap<QString, QByteArray>; // relative path -> content
// Registers FileMap with the meta-type system, which QTest needs before the map can be a data
// column in foldersOfTheUserAreLeftAlone_data.
Q_DECLARE_METATYPE(FileMap)

namespace {

// The length argument keeps the trailing NUL, giving all 16 bytes of the SQLite file header. A
// plain char-pointer constructor would stop at the NUL and give 15.
const QByteArray kSqliteHeader("SQLite format 3\0", 16);
// A line in the application's own log format. A logs/log.txt that starts like this counts as ours,
// while one holding other text, as in the "someone else's log.txt" row, does not.
const QByteArray kLogLine("[2025-03-01T10:00:00.123456] [INFO] [LogCenter] Logging enabled.\n");

// Creates any missing parent folders, then replaces the file's content. A failed check returns
// only from this helper, so the calling test is marked failed but keeps running.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(content), content.size());
}

// Keys ending in '/' become empty folders and every other key becomes a file with that content.
// This lets a row describe an empty folder, such as an empty subtitles folder beside the old
// database.
void writeFiles(const QString& base, const FileMap& files)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (it.key().endsWith(QLatin1Char('/')))
            QDir().mkpath(base + QLatin1Char('/') + it.key());
        else
            writeFile(base + QLatin1Char('/') + it.key(), it.value());
    }
}

// A missing file reads as "<missing>" instead of empty, so a comparison tells a vanished file
// apart from an emptied one, such as an empty log.txt.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

// Every file below the folder with its content (folders end in "/").
FileMap snapshot(const QString& base)
{
    // Keys are paths relative to the base folder, so trees under Documents and under the data root
    // can be compared directly.
    FileMap files;
    // Hidden and System are included so dot-files and similar entries also show up, and
    // NoDotAndDotDot leaves out the "." and ".." entries.
    QDirIterator it(base, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(base).relativeFilePath(path);
        // Each folder is recorded as "name/" with empty content. An empty folder therefore still
        // appears, matching the "subtitles/" style entries the tests add to their expected maps.
        if (it.fileInfo().isDir())
            files.insert(relative + QLatin1Char('/'), {});
        else
            files.insert(relative, readFile(path));
    }
    return files;
}

// Compares the device numbers reported by stat. If either path cannot be stat'ed, the result is
// false.
bool sameDevice(const QString& a, const QString& b)
{
    struct stat sa {};
    struct stat sb {};
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0
        && sa.st_dev == sb.st_dev;
}

} // namespace

class TestAppPaths : public QObject {
    Q_OBJECT

private:
    // Held through a pointer so cleanup and resetForTestsResolvesAgain can end one temporary home
    // before another one takes over the environment.
    std::unique_ptr<test::TempHome> m_home;

    QString documents() const { return m_home->documents(); }
    // The expected data root; every path the service returns is checked against folders under this
    // one.
    QString dataRoot() const { return m_home->documents() + QStringLiteral("/Parlowen"); }

private slots:
    // The home is made first and the singletons are reset afterwards, so the next resolution sees
    // the new Documents folder.
    void init()
    {
        m_home = std::make_unique<test::TempHome>();
        PreferencesStore::resetInstance();
        AppPathService::resetForTests();
    }

    // Singletons are reset before the home is dropped, so no cached root points into a folder that
    // is about to be deleted.
    void cleanup()
    {
        PreferencesStore::resetInstance();
        AppPathService::resetForTests();
        m_home.reset();
    }

    // ---- folders -------------------------------------------------------------

    void dataRootIsCreatedInDocuments()
    {
        QVERIFY(QDir(documents()).removeRecursively()); // missing parents are created too
        AppPathService& paths = AppPathService::instance();
        QCOMPARE(paths.getAppDataRoot(), dataRoot());
        QVERIFY(QFileInfo(dataRoot()).isDir());
        QCOMPARE(paths.getDatabaseFile(), dataRoot() + QStringLiteral("/parlowen.db"));
        // The database path is only named here; resolving the root does not create the file.
        QVERIFY(!QFile::exists(paths.getDatabaseFile()));
        QCOMPARE(paths.getDatabaseSidecarFiles(),
                 QStringList({dataRoot() + QStringLiteral("/parlowen.db-journal"),
                              dataRoot() + QStringLiteral("/parlowen.db-wal"),
                              dataRoot() + QStringLiteral("/parlowen.db-shm")}));
        // A fresh root is empty: no database, side files or subfolders are created up front.
        QCOMPARE(snapshot(dataRoot()), FileMap());
    }

    void subdirectoriesAreCreatedOnDemand_data()
    {
        QTest::addColumn<QString>("name");
        for (const char* name : {"logs", "subtitles", "demo_assets", "youtube_imports"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void subdirectoriesAreCreatedOnDemand()
    {
        QFETCH(QString, name);
        const QString expected = dataRoot() + QLatin1Char('/') + name;
        // The first request creates the folder. The second request, made with a file already
        // inside, returns the same path and leaves that file in place.
        QVERIFY(!QFileInfo::exists(expected));
        QCOMPARE(AppPathService::instance().getSubdirectory(name), expected);
        QVERIFY(QFileInfo(expected).isDir());
        writeFile(expected + QStringLiteral("/kept.txt"), "kept");
        QCOMPARE(AppPathService::instance().getSubdirectory(name), expected);
        QCOMPARE(readFile(expected + QStringLiteral("/kept.txt")), QByteArray("kept"));
    }

    void invalidSubdirectoryNamesAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        // Empty names, "..", and names with either kind of separator must all throw AppError, so a
        // caller can never reach outside the data root.
        QTest::newRow("empty") << QString();
        QTest::newRow("parent") << QStringLiteral("..");
        QTest::newRow("nested") << QStringLiteral("a/b");
        QTest::newRow("backslash") << QStringLiteral("a\\b");
    }

    void invalidSubdirectoryNamesAreRefused()
    {
        QFETCH(QString, name);
        QVERIFY_THROWS_EXCEPTION(AppError, AppPathService::instance().getSubdirectory(name));
    }

    void unusableDataRootReachesTheCaller()
    {
        // A regular file at the root's path stops the folder from being created.
        writeFile(dataRoot(), "a file where the folder belongs");
        QVERIFY_THROWS_EXCEPTION(AppError, AppPathService::instance().getAppDataRoot());
        // Nothing was cached: once the obstacle is gone the next call succeeds.
        QVERIFY(QFile::remove(dataRoot()));
        // The same instance succeeds once the file is gone, which shows a failed resolution is not
        // remembered.
        QCOMPARE(AppPathService::instance().getAppDataRoot(), dataRoot());
    }

    // A data folder that cannot be had is told in the learner's words: which
    // folder, and why (the Documents folder closed to the application, or a
    // file where the folder belongs).
    void unusableDataRootIsToldWithItsCause_data()
    {
        QTest::addColumn<bool>("closed"); // else: a file in its place
        QTest::addColumn<QString>("text");
        QTest::newRow("Documents closed") << true << QStringLiteral("无法访问数据文件夹 %1：没有访问权限");
        QTest::newRow("a file in its place") << false << QStringLiteral("无法创建数据文件夹 %1：该位置已有同名文件");
    }

    void unusableDataRootIsToldWithItsCause()
    {
        QFETCH(bool, closed);
        QFETCH(QString, text);
        std::unique_ptr<test::RefusedAccess> refused;
        if (closed) {
            // The root exists before access is taken away, so the only possible cause left is
            // refused access.
            QVERIFY(QDir().mkpath(dataRoot()));
            refused = std::make_unique<test::RefusedAccess>(documents());
            // When the folder cannot be closed to this process, the case is skipped instead of
            // failing.
            if (!refused->isValid())
                QSKIP("the Documents folder cannot be closed to this process here");
        } else {
            writeFile(dataRoot(), "a file where the folder belongs");
        }
        // Stays empty if nothing is thrown, so the comparison below fails in that case too.
        QString told;
        try {
            AppPathService::instance().getAppDataRoot();
        } catch (const AppError& error) {
            told = error.message();
        }
        // The expected text has %1 replaced by the root path in native separators.
        QCOMPARE(told, text.arg(QDir::toNativeSeparators(dataRoot())));
    }

    // ---- legacy move ---------------------------------------------------------

    void legacyItemsAreMovedByRenaming()
    {
        const FileMap legacy = {
            {QStringLiteral("parlowen.db"), kSqliteHeader + "rows"},
            {QStringLiteral("parlowen.db-wal"), "wal"},
            {QStringLiteral("parlowen.db-shm"), "shm"},
            {QStringLiteral("subtitles/C__Videos_lesson.mp4_custom.srt"), "1\n00:00:01,000 --> 00:00:02,000\nHi\n"},
            {QStringLiteral("subtitles/movie_1.srt"), "copy"},
            {QStringLiteral("demo_assets/How_To_Use_Parlowen.srt"), "demo"},
            {QStringLiteral("logs/log.txt"), kLogLine},
        };
        writeFiles(documents(), legacy);
        // Recorded so the check at the end can show the move kept the database's modification
        // time.
        const QDateTime stamp = QFileInfo(documents() + QStringLiteral("/parlowen.db")).lastModified();

        QStringList renamed;
        // Records each source relative to Documents and performs a real rename. Returning nullopt
        // means success, and any string is the failure message.
        AppPathService::setRenameFunctionForTests(
            [&](const QString& from, const QString& to) -> std::optional<QString> {
                renamed.append(QDir(documents()).relativeFilePath(from));
                return QFile::rename(from, to) ? std::nullopt : std::optional<QString>(QStringLiteral("rename failed"));
            });

        QCOMPARE(AppPathService::instance().getAppDataRoot(), dataRoot());
        FileMap expected = legacy;
        // Moved folders appear in the snapshot as "name/" entries next to their files.
        expected.insert(QStringLiteral("subtitles/"), {});
        expected.insert(QStringLiteral("demo_assets/"), {});
        expected.insert(QStringLiteral("logs/"), {});
        QCOMPARE(snapshot(dataRoot()), expected);
        // Only the data root is left in Documents.
        QCOMPARE(QDir(documents()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("Parlowen")});
        // Whole folders went in one rename each, in the documented order.
        QCOMPARE(renamed,
                 QStringList({QStringLiteral("parlowen.db"), QStringLiteral("parlowen.db-wal"),
                              QStringLiteral("parlowen.db-shm"), QStringLiteral("subtitles"),
                              QStringLiteral("demo_assets"), QStringLiteral("logs")}));
        // A rename keeps the file's modification time, so it must still equal the stamp taken
        // before the move.
        QCOMPARE(QFileInfo(dataRoot() + QStringLiteral("/parlowen.db")).lastModified(), stamp);
    }

    void secondCallDoesNotTouchDocuments()
    {
        QCOMPARE(AppPathService::instance().getAppDataRoot(), dataRoot());
        // The root is already resolved, so a database appearing in Documents later must stay where
        // it is, even after getSubdirectory is called.
        writeFile(documents() + QStringLiteral("/parlowen.db"), kSqliteHeader);
        QCOMPARE(AppPathService::instance().getAppDataRoot(), dataRoot());
        AppPathService::instance().getSubdirectory(QStringLiteral("logs"));
        QVERIFY(QFile::exists(documents() + QStringLiteral("/parlowen.db")));
        QVERIFY(!QFile::exists(dataRoot() + QStringLiteral("/parlowen.db")));
    }

    void clashingFolderIsMergedFileByFile()
    {
        // The root already holds a_custom.srt, so only b_custom.srt can move out of the old
        // folder.
        writeFiles(dataRoot(), {{QStringLiteral("subtitles/a_custom.srt"), "newer"}});
        writeFiles(documents(),
                   {
                       {QStringLiteral("subtitles/a_custom.srt"), "older"},
                       {QStringLiteral("subtitles/b_custom.srt"), "only old"},
                   });
        AppPathService::instance().getAppDataRoot();
        QCOMPARE(snapshot(dataRoot() + QStringLiteral("/subtitles")),
                 FileMap({{QStringLiteral("a_custom.srt"), "newer"}, {QStringLiteral("b_custom.srt"), "only old"}}));
        // The old copy of a clashing name stays, and with it the old folder.
        QCOMPARE(snapshot(documents() + QStringLiteral("/subtitles")),
                 FileMap({{QStringLiteral("a_custom.srt"), "older"}}));
    }

    void clashingDatabaseStaysWithItsSideFiles()
    {
        // The root already has a database, so neither the old database nor its wal or journal may
        // move.
        writeFiles(dataRoot(), {{QStringLiteral("parlowen.db"), kSqliteHeader + "current"}});
        writeFiles(documents(),
                   {{QStringLiteral("parlowen.db"), kSqliteHeader + "old"},
                    {QStringLiteral("parlowen.db-wal"), "old wal"},
                    {QStringLiteral("parlowen.db-journal"), "old journal"}});
        AppPathService::instance().getAppDataRoot();
        // A side file beside another database would damage it: none moves.
        QCOMPARE(snapshot(dataRoot()), FileMap({{QStringLiteral("parlowen.db"), kSqliteHeader + "current"}}));
        QCOMPARE(readFile(documents() + QStringLiteral("/parlowen.db")), kSqliteHeader + "old");
        QCOMPARE(readFile(documents() + QStringLiteral("/parlowen.db-wal")), QByteArray("old wal"));
        QCOMPARE(readFile(documents() + QStringLiteral("/parlowen.db-journal")), QByteArray("old journal"));
    }

    void sideFilesWithoutTheirDatabaseStay()
    {
        // A journal with no parlowen.db beside it is not moved.
        writeFiles(documents(), {{QStringLiteral("parlowen.db-journal"), "orphan"}});
        AppPathService::instance().getAppDataRoot();
        QCOMPARE(snapshot(dataRoot()), FileMap());
        QCOMPARE(readFile(documents() + QStringLiteral("/parlowen.db-journal")), QByteArray("orphan"));
    }

    void foldersOfTheUserAreLeftAlone_data()
    {
        QTest::addColumn<FileMap>("files");
        QTest::addColumn<bool>("moved");
        // Builds a FileMap from name and content pairs. A name ending in '/' with empty content
        // stands for an empty folder.
        const auto files = [](std::initializer_list<std::pair<const char*, QByteArray>> list) {
            FileMap map;
            for (const auto& [name, content] : list)
                map.insert(QString::fromUtf8(name), content);
            return map;
        };
        // Folders that are ours.
        QTest::newRow("custom subtitles") << files({{"subtitles/x_custom.srt", "1"}, {"subtitles/y.vtt", "2"}}) << true;
        // Plain .srt names, which alone keep a subtitles folder in place, move when the old
        // database sits beside them.
        QTest::newRow("subtitles beside the old database")
            << files({{"parlowen.db", kSqliteHeader}, {"subtitles/movie.srt", "1"}, {"subtitles/song.LRC", "2"}})
            << true;
        QTest::newRow("empty subtitles beside the old database")
            << files({{"parlowen.db", kSqliteHeader}, {"subtitles/", {}}}) << true;
        QTest::newRow("our log") << files({{"logs/log.txt", kLogLine}}) << true;
        QTest::newRow("our emptied log") << files({{"logs/log.txt", {}}}) << true;
        QTest::newRow("demo material") << files(
            {{"demo_assets/How_To_Use_Parlowen.mp4", "v"}, {"demo_assets/desktop.ini", "x"}})
                                       << true;
        // Folders of the same names that the user keeps for other purposes.
        QTest::newRow("plain subtitle files") << files({{"subtitles/movie.srt", "1"}}) << false;
        QTest::newRow("subtitles with other files")
            << files({{"subtitles/x_custom.srt", "1"}, {"subtitles/notes.txt", "n"}}) << false;
        QTest::newRow("subtitles with a sub-folder")
            << files({{"subtitles/x_custom.srt", "1"}, {"subtitles/season 1/e1.srt", "e"}}) << false;
        QTest::newRow("other files beside the old database")
            << files({{"parlowen.db", kSqliteHeader}, {"logs/server.log", "l"}}) << false;
        QTest::newRow("someone else's log.txt") << files({{"logs/log.txt", "my own notes\n"}}) << false;
        QTest::newRow("log with other files") << files({{"logs/log.txt", kLogLine}, {"logs/app.log", "l"}}) << false;
        QTest::newRow("other demo files") << files({{"demo_assets/talk.mp4", "v"}}) << false;
        // An empty logs folder stays, unlike an empty subtitles folder beside the database.
        QTest::newRow("empty folder") << files({{"logs/", {}}}) << false;
    }

    void foldersOfTheUserAreLeftAlone()
    {
        QFETCH(FileMap, files);
        QFETCH(bool, moved);
        writeFiles(documents(), files);
        // Folders with names the migration never considers.
        writeFiles(documents(),
                   {{QStringLiteral("Videos/lesson.mp4"), "m"}, {QStringLiteral("lesson_custom.srt"), "s"}});

        // Each row has one top-level folder. For "subtitles beside the old database", the keys
        // containing '/' start with subtitles/movie.srt, so the folder is "subtitles".
        FileMap folders;
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            if (it.key().contains(QLatin1Char('/')))
                folders.insert(it.key(), it.value());
        }
        const QString folder = folders.firstKey().section(QLatin1Char('/'), 0, 0);
        // Taken before the move, so a moved folder can be compared file by file with what arrives
        // in the root.
        const FileMap before = snapshot(documents() + QLatin1Char('/') + folder);

        AppPathService::instance().getAppDataRoot();

        // A moved folder leaves Documents and reappears whole in the root. A folder that stays is
        // unchanged and nothing appears in the root.
        QCOMPARE(QFileInfo::exists(documents() + QLatin1Char('/') + folder), !moved);
        QCOMPARE(QFileInfo(dataRoot() + QLatin1Char('/') + folder).isDir(), moved);
        QCOMPARE(snapshot(dataRoot() + QLatin1Char('/') + folder), moved ? before : FileMap());
        if (!moved)
            QCOMPARE(snapshot(documents() + QLatin1Char('/') + folder), before);
        // Items outside the names the move looks at are never touched.
        QCOMPARE(snapshot(documents() + QStringLiteral("/Videos")), FileMap({{QStringLiteral("lesson.mp4"), "m"}}));
        QCOMPARE(readFile(documents() + QStringLiteral("/lesson_custom.srt")), QByteArray("s"));
    }

    void failedRenameFallsBackToCopy()
    {
        // 16 header bytes plus 3 << 20 = 3,145,728 bytes of 'x', so the copy has to carry the
        // whole content across.
        const FileMap legacy = {
            {QStringLiteral("parlowen.db"), kSqliteHeader + QByteArray(3 << 20, 'x')},
            {QStringLiteral("parlowen.db-wal"), "wal"},
            {QStringLiteral("subtitles/a_custom.srt"), "a"},
            {QStringLiteral("subtitles/b.ass"), "b"},
            {QStringLiteral("logs/log.txt"), kLogLine},
        };
        writeFiles(documents(), legacy);
        // Set thirty days back so the copy has to carry the old time over instead of stamping the
        // current one.
        const QDateTime stamp = QDateTime::currentDateTime().addDays(-30);
        {
            QFile db(documents() + QStringLiteral("/parlowen.db"));
            QVERIFY(db.open(QIODevice::ReadWrite));
            QVERIFY(db.setFileTime(stamp, QFileDevice::FileModificationTime));
        }
        // As between two drives: every rename of a legacy item fails.
        AppPathService::setRenameFunctionForTests([](const QString&, const QString&) -> std::optional<QString> {
            return QStringLiteral("Invalid cross-device link");
        });

        AppPathService::instance().getAppDataRoot();

        FileMap expected = legacy;
        expected.insert(QStringLiteral("subtitles/"), {});
        expected.insert(QStringLiteral("logs/"), {});
        QCOMPARE(snapshot(dataRoot()), expected);
        // After copying, the sources are removed from Documents, leaving only the root.
        QCOMPARE(QDir(documents()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("Parlowen")});
        // Compared in whole seconds only.
        QCOMPARE(QFileInfo(dataRoot() + QStringLiteral("/parlowen.db")).lastModified().toSecsSinceEpoch(),
                 stamp.toSecsSinceEpoch());
    }

    void moveAcrossFileSystems()
    {
        // The data root on another file system than Documents: the renames
        // fail for real (EXDEV) and the copy path does the work.
        if (!QFileInfo(QStringLiteral("/dev/shm")).isWritable() || sameDevice(QStringLiteral("/dev/shm"), documents()))
            QSKIP("no second writable file system (/dev/shm) here");
        // With the root made a symbolic link to /dev/shm, the root sits on another file system and
        // renames fail on their own.
        QTemporaryDir elsewhere(QStringLiteral("/dev/shm/parlowen-test-XXXXXX"));
        QVERIFY(elsewhere.isValid());
        QVERIFY(QFile::link(elsewhere.path(), dataRoot()));

        const FileMap legacy = {
            {QStringLiteral("parlowen.db"), kSqliteHeader + "rows"},
            {QStringLiteral("parlowen.db-shm"), "shm"},
            {QStringLiteral("subtitles/a_custom.srt"), "a"},
            {QStringLiteral("demo_assets/How_To_Use_Parlowen.mp4"), QByteArray(1 << 16, 'v')},
        };
        writeFiles(documents(), legacy);

        QCOMPARE(AppPathService::instance().getAppDataRoot(), dataRoot());
        FileMap expected = legacy;
        expected.insert(QStringLiteral("subtitles/"), {});
        expected.insert(QStringLiteral("demo_assets/"), {});
        // Read through the real folder behind the link.
        QCOMPARE(snapshot(elsewhere.path()), expected);
        QCOMPARE(QDir(documents()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("Parlowen")});
    }

    void failedMoveIsReportedAndTheSourceStays()
    {
        // A file where the subtitles folder belongs in the root makes that folder's move fail.
        writeFile(dataRoot() + QStringLiteral("/subtitles"), "a file in the way");
        writeFiles(documents(), {{QStringLiteral("subtitles/a_custom.srt"), "a"}});
        // The test fails unless this debug message is emitted, and the message itself is kept out
        // of the output.
        QTest::ignoreMessage(QtDebugMsg,
                             QRegularExpression(QStringLiteral(
                                 "^\\[AppPathService\\] Failed to move directory .*/Documents/subtitles: ")));
        // A failed move does not fail the resolution: the root is still returned and the source
        // keeps its file.
        QCOMPARE(AppPathService::instance().getAppDataRoot(), dataRoot());
        QCOMPARE(readFile(documents() + QStringLiteral("/subtitles/a_custom.srt")), QByteArray("a"));
    }

    void concurrentCallersShareOneResolution()
    {
        writeFiles(documents(), {{QStringLiteral("parlowen.db"), kSqliteHeader}});
        QAtomicInt databaseMoves;
        AppPathService::setRenameFunctionForTests(
            [&](const QString& from, const QString& to) -> std::optional<QString> {
                if (from.endsWith(QStringLiteral("/parlowen.db")))
                    databaseMoves.fetchAndAddRelaxed(1);
                // Holds the first resolution open for 100 ms so the other seven threads call while
                // it runs.
                QThread::msleep(100); // keep the first resolution running while the others ask
                return QFile::rename(from, to) ? std::nullopt : std::optional<QString>(QStringLiteral("rename failed"));
            });

        constexpr int callers = 8;
        // Releases all eight threads at once so their calls overlap.
        std::barrier start(callers);
        std::vector<QString> results(callers);
        std::vector<bool> databaseThere(callers);
        std::vector<std::thread> threads;
        for (int i = 0; i < callers; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                results[i] = AppPathService::instance().getAppDataRoot();
                // The move has finished before anyone receives the folder.
                databaseThere[i] = QFile::exists(results[i] + QStringLiteral("/parlowen.db"));
            });
        }
        for (auto& thread : threads)
            thread.join();
        for (int i = 0; i < callers; ++i) {
            QCOMPARE(results[i], dataRoot());
            QVERIFY(databaseThere[i]);
        }
        // Exactly one thread moved the database, and every thread got the same root with the
        // database already in it.
        QCOMPARE(databaseMoves.loadRelaxed(), 1);
    }

    void resetForTestsResolvesAgain()
    {
        QCOMPARE(AppPathService::instance().getAppDataRoot(), dataRoot());
        const QString first = dataRoot();
        m_home.reset(); // the old home gives the environment back before the new one takes it
        m_home = std::make_unique<test::TempHome>();
        // Still the first home's root, because the root is cached until the next reset.
        QCOMPARE(AppPathService::instance().getAppDataRoot(), first); // cached for the process
        AppPathService::resetForTests();
        QCOMPARE(AppPathService::instance().getAppDataRoot(), dataRoot());
        // Each TempHome gives a different Documents folder, so a new resolution must give a
        // different path.
        QVERIFY(dataRoot() != first);
    }
};

// Runs the tests under a QCoreApplication without a GUI.
QTEST_GUILESS_MAIN(TestAppPaths)
#include "tst_app_paths.moc"
