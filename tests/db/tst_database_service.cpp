/*
 * Tests DatabaseService against a real SQLite file inside a temporary home. Opening either creates
 * the schema at user_version 9 or upgrades an older file to it. Broken, unreadable or clashing
 * files are reported while their contents stay in place. One shared Database is handed out, and
 * its statements run on a worker thread. When a test needs a particular starting file, it builds
 * it directly through RawDb, then opens it with a service in an inner scope so the service is gone
 * before RawDb inspects the result.
 */
#include "core/logging/app_log_service.h"
#include "core/storage/app_path_service.h"
#include "core/preferences/preferences_store.h"
#include "db_test_support.h"
#include "infra/db/database_error.h"
#include "infra/db/database_service.h"
#include "support/temp_home.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <memory>
#include <vector>

using namespace parlowen;
using namespace parlowen::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Exact column order of videos in a freshly created file. Upgraded files are compared as sets,
// because ALTER TABLE ADD COLUMN appends new columns at the end, so their order can differ.
const QStringList kVideoColumns = {u"id"_s,
                                   u"file_path"_s,
                                   u"content_uri"_s,
                                   u"file_name"_s,
                                   u"file_size"_s,
                                   u"duration_ms"_s,
                                   u"hash"_s,
                                   u"title"_s,
                                   u"thumbnail_path"_s,
                                   u"subtitle_tracks"_s,
                                   u"audio_tracks"_s,
                                   u"last_played_position_ms"_s,
                                   u"created_at"_s,
                                   u"updated_at"_s,
                                   u"data_space"_s,
                                   u"import_source"_s,
                                   u"import_status"_s,
                                   u"youtube_url"_s,
                                   u"raw_vtt_path"_s,
                                   u"import_error"_s,
                                   u"youtube_video_id"_s,
                                   u"youtube_subtitle_lang"_s,
                                   u"youtube_subtitle_source"_s,
                                   u"youtube_import_base_name"_s,
                                   u"youtube_subtitle_task_id"_s};

// Favorites columns in declared order. Both new and upgraded files must match this order exactly.
const QStringList kFavoriteColumns = {u"id"_s,   u"video_id"_s, u"start_time_ms"_s, u"type"_s,       u"content"_s,
                                      u"note"_s, u"extra"_s,    u"archived"_s,      u"created_at"_s, u"updated_at"_s};

// name|table|columns of every index the schema declares.
const QStringList kIndexes = {
    u"idx_favorites_archived_created_at|favorites|archived,created_at"_s,
    u"idx_favorites_created_at|favorites|created_at"_s,
    u"idx_favorites_type|favorites|type"_s,
    u"idx_favorites_video_time|favorites|video_id,start_time_ms"_s,
    u"idx_videos_created_at|videos|created_at"_s,
    u"idx_videos_data_space_created|videos|data_space,created_at"_s,
    u"idx_videos_file_path|videos|file_path"_s,
    u"idx_videos_hash|videos|hash"_s,
};

QStringList indexes(RawDb& raw)
{
    QStringList result;
    for (const QString& name : raw.column(u"SELECT name FROM sqlite_master WHERE type = 'index' "
                                          "AND name NOT LIKE 'sqlite_autoindex%' ORDER BY name"_s)) {
        const QString table = raw.value(u"SELECT tbl_name FROM sqlite_master WHERE name = '%1'"_s.arg(name)).toString();
        const QStringList columns = raw.column(u"SELECT name FROM pragma_index_info('%1') ORDER BY seqno"_s.arg(name));
        result << name + u"|"_s + table + u"|"_s + columns.join(u","_s);
    }
    return result;
}

// Blocks on the service's database() task and returns the shared Database. Any failure while
// opening propagates as an exception.
std::shared_ptr<Database> open(DatabaseService& service)
{
    return await(service.database());
}

// SQLite's own wording, kept for the log.
QString openError(DatabaseService& service)
{
    // Returns the detail of the AppError thrown by opening, or an empty string when the open
    // succeeds, so tests can compare text without their own try blocks.
    try {
        open(service);
    } catch (const AppError& error) {
        return error.detail();
    }
    return {};
}

// The text the learner sees.
QString shownOpenError(DatabaseService& service)
{
    // Same as openError, but returns message() instead of detail().
    try {
        open(service);
    } catch (const AppError& error) {
        return error.message();
    }
    return {};
}

} // namespace

// init and cleanup run around every slot, so each test starts with an empty temporary home and a
// database path that does not exist yet.
class TstDatabaseService : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_home = std::make_unique<TempHome>();
        // The path service is reset after the new home exists, so defaultPathIsTheDataFolder
        // resolves folders under this test's home and not an earlier one.
        AppPathService::resetForTests();
        // Only a path: nothing is created here. Tests that need a prepared file write it first
        // with RawDb or QFile.
        m_path = m_home->root() + u"/parlowen.db"_s;
    }
    void cleanup()
    {
        // The home is removed before the path service is reset again, so no later test keeps paths
        // pointing into the deleted folder.
        m_home.reset();
        AppPathService::resetForTests();
    }

    void newFileGetsTheWholeSchema()
    {
        {
            // The service lives only in this scope, so it is destroyed before RawDb opens the same
            // file directly.
            DatabaseService service(m_path);
            QVERIFY(open(service)->isOpen());
        }
        RawDb raw(m_path);
        // A new file reaches version 9 in one open and holds exactly these three tables, ordered
        // by name.
        QCOMPARE(raw.userVersion(), 9);
        QCOMPARE(raw.column(u"SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"_s),
                 (QStringList{u"favorites"_s, u"language_settings"_s, u"videos"_s}));
        QCOMPARE(raw.tableColumns(u"videos"_s), kVideoColumns);
        QCOMPARE(raw.tableColumns(u"favorites"_s), kFavoriteColumns);
        QCOMPARE(
            raw.tableColumns(u"language_settings"_s),
            (QStringList{u"id"_s, u"native_language_code"_s, u"native_language_display"_s, u"target_language_code"_s,
                         u"target_language_display"_s, u"created_at"_s, u"updated_at"_s}));
        QCOMPARE(indexes(raw), kIndexes);
        // Row defaults and the unenforced foreign key.
        QVERIFY(raw.exec(u"INSERT INTO videos (id, file_path, file_name, file_size, duration_ms, created_at, "
                         "updated_at) VALUES ('v', '', '', 0, 0, 'a', 'b')"_s));
        // Only the NOT NULL columns are given, so the other three values shown come from the
        // column defaults.
        QCOMPARE(raw.rows(u"SELECT data_space, import_source, import_status FROM videos"_s).first(),
                 (QVariantList{u"anon"_s, u"none"_s, u"idle"_s}));
        QVERIFY(raw.exec(u"INSERT INTO favorites (id, video_id, start_time_ms, type, content, created_at, updated_at) "
                         "VALUES ('f', 'missing', 0, 'sentence', 'x', 'a', 'b')"_s));
        // archived defaults to 0 when the insert leaves it out.
        QCOMPARE(raw.value(u"SELECT archived FROM favorites"_s).toInt(), 0);
    }

    void defaultPathIsTheDataFolder()
    {
        // Built from the path service with a null log instead of an explicit path. The file
        // location comes from the documents folder, and open() creates the file there.
        DatabaseService service(AppPathService::instance(), nullptr);
        const auto db = open(service);
        const QString expected = m_home->documents() + u"/Parlowen/parlowen.db"_s;
        QCOMPARE(db->path(), expected);
        QVERIFY(QFileInfo(expected).isFile());
    }

    void versionSixFileIsUpgradedAndKeepsItsRows()
    {
        {
            RawDb raw(m_path);
            // kVersion6Schema builds a version-6 file. The two rows cover a NULL title, a NULL
            // subtitle_tracks value and a non-default data_space, so the upgrade has to carry each
            // of these across.
            QVERIFY(raw.exec(QString::fromUtf8(kVersion6Schema)));
            QVERIFY(raw.exec(u"INSERT INTO videos (id, file_path, file_name, file_size, duration_ms, hash, title, "
                             "created_at, updated_at, subtitle_tracks, data_space) VALUES "
                             "('v1', '/m/a.mp4', 'a.mp4', 10, 61000, 'h1', 'A', '2024-01-01T10:00:00.000', "
                             "'2024-01-02T10:00:00.000', '[]', 'profile:3'), "
                             "('v2', '/m/b.mp4', 'b.mp4', 20, 0, 'h2', NULL, '2024-02-01T10:00:00.000', "
                             "'2024-02-01T10:00:00.000', NULL, 'anon')"_s));
            QVERIFY(raw.exec(u"INSERT INTO favorites (id, video_id, start_time_ms, type, content, archived, "
                             "created_at, updated_at) VALUES ('f1', 'v1', 1500, 'sentence', 'Hello', 1, 'a', 'b')"_s));
        }
        {
            DatabaseService service(m_path);
            open(service);
        }
        RawDb raw(m_path);
        QCOMPARE(raw.userVersion(), 9);
        // Compared as sets because the added columns sit after the old ones.
        const QStringList columns = raw.tableColumns(u"videos"_s);
        QCOMPARE(QSet<QString>(columns.cbegin(), columns.cend()),
                 QSet<QString>(kVideoColumns.cbegin(), kVideoColumns.cend()));
        // Old values survive unchanged. The new import columns take their defaults none and idle,
        // and every youtube and raw_vtt column is NULL, shown here as an empty QVariant.
        QCOMPARE(raw.rows(u"SELECT id, file_path, duration_ms, title, data_space, import_source, import_status, "
                          "youtube_url, raw_vtt_path, import_error, youtube_video_id, youtube_subtitle_lang, "
                          "youtube_subtitle_source, youtube_import_base_name, youtube_subtitle_task_id "
                          "FROM videos ORDER BY id"_s),
                 (QList<QVariantList>{
                     {u"v1"_s,
                      u"/m/a.mp4"_s,
                      qint64(61000),
                      u"A"_s,
                      u"profile:3"_s,
                      u"none"_s,
                      u"idle"_s,
                      {},
                      {},
                      {},
                      {},
                      {},
                      {},
                      {},
                      {}},
                     {u"v2"_s,
                      u"/m/b.mp4"_s,
                      qint64(0),
                      {},
                      u"anon"_s,
                      u"none"_s,
                      u"idle"_s,
                      {},
                      {},
                      {},
                      {},
                      {},
                      {},
                      {},
                      {}},
                 }));
        // The favorite keeps its archived flag of 1 and its link to v1.
        QCOMPARE(raw.rows(u"SELECT id, video_id, archived, content FROM favorites"_s),
                 (QList<QVariantList>{{u"f1"_s, u"v1"_s, qint64(1), u"Hello"_s}}));
        // The upgraded file ends with exactly the indexes a new file gets.
        QCOMPARE(indexes(raw), kIndexes);
    }

    void upgradeSkipsColumnsThatExist()
    {
        // A version-1 file that already has the columns of the step below 2
        // (an earlier upgrade cut short) still opens.
        {
            RawDb raw(m_path);
            // The table already has subtitle_tracks and last_played_position_ms, and a separate
            // subtitle_tracks table exists. The upgrade must add only the columns that are absent.
            QVERIFY(raw.exec(u"CREATE TABLE videos (id TEXT PRIMARY KEY, file_path TEXT NOT NULL, file_name TEXT NOT "
                             "NULL, file_size INTEGER NOT NULL, duration_ms INTEGER NOT NULL, hash TEXT, title TEXT, "
                             "thumbnail_path TEXT, last_played_position_ms INTEGER, created_at TEXT NOT NULL, "
                             "updated_at TEXT NOT NULL, subtitle_tracks TEXT);"
                             "CREATE TABLE subtitle_tracks (id TEXT);"
                             "INSERT INTO videos VALUES ('v', '/a', 'a', 1, 2, 'h', 't', NULL, NULL, 'c', 'u', '[]');"
                             "PRAGMA user_version = 1;"_s));
        }
        {
            DatabaseService service(m_path);
            open(service);
        }
        RawDb raw(m_path);
        QCOMPARE(raw.userVersion(), 9);
        const QStringList columns = raw.tableColumns(u"videos"_s);
        QCOMPARE(QSet<QString>(columns.cbegin(), columns.cend()),
                 QSet<QString>(kVideoColumns.cbegin(), kVideoColumns.cend()));
        QCOMPARE(raw.tableColumns(u"favorites"_s), kFavoriteColumns);
        // No columns are reported for subtitle_tracks: after the upgrade that table is gone.
        QVERIFY(raw.tableColumns(u"subtitle_tracks"_s).isEmpty());
        // The single existing video row survives the upgrade.
        QCOMPARE(raw.value(u"SELECT count(*) FROM videos"_s).toInt(), 1);
    }

    void versionTwoFileGainsTheRest()
    {
        {
            RawDb raw(m_path);
            QVERIFY(raw.exec(u"CREATE TABLE videos (id TEXT PRIMARY KEY, file_path TEXT NOT NULL, file_name TEXT NOT "
                             "NULL, file_size INTEGER NOT NULL, duration_ms INTEGER NOT NULL, hash TEXT, title TEXT, "
                             "thumbnail_path TEXT, subtitle_tracks TEXT, audio_tracks TEXT, last_played_position_ms "
                             "INTEGER, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
                             "PRAGMA user_version = 2;"_s));
        }
        {
            DatabaseService service(m_path);
            open(service);
        }
        RawDb raw(m_path);
        QCOMPARE(raw.userVersion(), 9);
        QCOMPARE(raw.tableColumns(u"favorites"_s), kFavoriteColumns);
        // The upgrades never create the videos indexes on path, hash and date.
        QCOMPARE(indexes(raw), kIndexes.mid(0, 4) + QStringList{kIndexes.at(5)});
    }

    void failedRequiredStepLeavesTheFileAsItWas()
    {
        // Version 1 without a videos table: the first step cannot add its columns.
        {
            RawDb raw(m_path);
            // A user_version of 1 sends the service into the upgrade path, but there is no videos
            // table to alter.
            QVERIFY(raw.exec(u"CREATE TABLE other (x TEXT); INSERT INTO other VALUES ('keep'); "
                             "PRAGMA user_version = 1;"_s));
        }
        DatabaseService service(m_path);
        // The detail carries SQLite's own reason for the failed step.
        QVERIFY(openError(service).startsWith(u"Database error: no such table: videos"_s));
        QVERIFY_THROWS_EXCEPTION(DatabaseError, open(service)); // not remembered: tried again, fails again
        RawDb raw(m_path);
        // Still version 1 and still only the other table with its row: the failed upgrade left
        // nothing behind.
        QCOMPARE(raw.userVersion(), 1);
        QCOMPARE(raw.column(u"SELECT name FROM sqlite_master WHERE type = 'table'"_s), QStringList{u"other"_s});
        QCOMPARE(raw.value(u"SELECT x FROM other"_s).toString(), u"keep"_s);
    }

    void versionZeroFileWithTablesFails()
    {
        {
            RawDb raw(m_path);
            // user_version stays 0 while a videos table exists, so creating the schema clashes
            // with it.
            QVERIFY(raw.exec(u"CREATE TABLE videos (id TEXT); INSERT INTO videos VALUES ('mine');"_s));
        }
        DatabaseService service(m_path);
        // The clash surfaces as SQLite's "already exists" text, and the file keeps version 0 and
        // the row "mine".
        QVERIFY(openError(service).contains(u"already exists"_s));
        RawDb raw(m_path);
        QCOMPARE(raw.userVersion(), 0);
        QCOMPARE(raw.value(u"SELECT id FROM videos"_s).toString(), u"mine"_s);
    }

    void newerFileOpensUnchanged()
    {
        {
            RawDb raw(m_path);
            // Version 12 is above the 9 this service creates, and the table has a column the
            // schema does not know.
            QVERIFY(raw.exec(u"CREATE TABLE videos (id TEXT PRIMARY KEY, future TEXT); "
                             "INSERT INTO videos VALUES ('v', 'f'); PRAGMA user_version = 12;"_s));
        }
        {
            DatabaseService service(m_path);
            const auto db = open(service);
            // The opened Database can still read the unknown column through rawQuery.
            const SqlRecords rows = await(db->rawQuery(u"SELECT id, future FROM videos"_s));
            QCOMPARE(rows.size(), 1);
            QCOMPARE(rows.first().value(u"future"_s).toText(), u"f"_s);
        }
        RawDb raw(m_path);
        QCOMPARE(raw.userVersion(), 9);
        // No columns are added and no other tables are created in the newer file.
        QCOMPARE(raw.tableColumns(u"videos"_s), (QStringList{u"id"_s, u"future"_s}));
        QCOMPARE(raw.column(u"SELECT name FROM sqlite_master WHERE type = 'table'"_s), QStringList{u"videos"_s});
    }

    void fileThatIsNotADatabaseIsReportedAndKept()
    {
        const QByteArray content("These are my notes, not a database. 这不是数据库。\n");
        {
            QFile file(m_path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Plain text written in place of a database, so SQLite rejects it when reading.
            file.write(content.repeated(200));
        }
        DatabaseService service(m_path);
        // The detail carries SQLite's wording and result code 26. The shown message is separate
        // learner-facing text.
        QCOMPARE(openError(service), u"Database error: file is not a database (code 26)"_s);
        QCOMPARE(shownOpenError(service), u"本地数据库文件已损坏，无法读取"_s);
        // A second open fails again with SQLITE_NOTADB, so the failure is not cached as a result.
        try {
            open(service);
            QFAIL("the second open succeeded");
        } catch (const DatabaseError& error) {
            QCOMPARE(error.primaryCode(), SQLITE_NOTADB);
        }
        // The file's bytes are exactly as written: a rejected file is not replaced or truncated.
        QCOMPARE(readAll(m_path), content.repeated(200));
    }

    void missingFolderIsReported()
    {
        // The parent folders do not exist, and the service does not create them, so opening fails.
        DatabaseService service(m_home->root() + u"/no/such/folder/parlowen.db"_s);
        QVERIFY(openError(service).startsWith(u"Database error: cannot open"_s));
        // A different learner-facing text from the corrupt-file case above.
        QCOMPARE(shownOpenError(service), u"无法打开本地数据库文件"_s);
    }

    void concurrentFirstCallsShareOneDatabase()
    {
        DatabaseService service(m_path);
        // Both tasks are started before either is awaited. They resolve to the same object, and a
        // later call returns it too.
        auto first = service.database();
        auto second = service.database();
        const auto a = await(std::move(first));
        const auto b = await(std::move(second));
        QCOMPARE(a.get(), b.get());
        QCOMPARE(open(service).get(), a.get());
    }

    void statementsRunOnTheWorkerAndResumeOnTheCaller()
    {
        DatabaseService service(m_path);
        const auto db = open(service);
        QThread* caller = QThread::currentThread();
        // The lambda runs on the worker, and await resumes on the test's own thread.
        QThread* worker = await(db->run([](SqlConnection&) { return QThread::currentThread(); }));
        QVERIFY(worker != caller);
        QCOMPARE(QThread::currentThread(), caller);
        // Jobs run in the order they were started.
        std::vector<QCoro::Task<void>> writes;
        // All fifty execute tasks are started before any is awaited. Reading back by rowid, which
        // follows insertion order, shows the order they ran in.
        for (int i = 0; i < 50; ++i)
            writes.push_back(db->execute(u"INSERT INTO language_settings VALUES (?, '', '', '', '', '', '')"_s,
                                         {QString::number(i)}));
        for (auto& write : writes)
            await(std::move(write));
        const SqlRecords rows = await(db->rawQuery(u"SELECT id FROM language_settings ORDER BY rowid"_s));
        QStringList ids;
        for (const SqlRecord& row : rows)
            ids << row.at(0).toText();
        QStringList expected;
        for (int i = 0; i < 50; ++i)
            expected << QString::number(i);
        QCOMPARE(ids, expected);
    }

    void valuesAreBoundNotSpliced()
    {
        DatabaseService service(m_path);
        const auto db = open(service);
        // Contains a quote and a statement terminator, so splicing it into SQL text would end the
        // statement early.
        const QString hostile = u"x'); DROP TABLE videos; --"_s;
        await(db->insert(u"language_settings"_s,
                         {{u"id"_s, hostile},
                          {u"native_language_code"_s, u"日本語"_s},
                          {u"native_language_display"_s, QString()},
                          {u"target_language_code"_s, u"en"_s},
                          {u"target_language_display"_s, u"English"_s},
                          {u"created_at"_s, u"a"_s},
                          {u"updated_at"_s, u"b"_s}}));
        const SqlRecords rows = await(
            db->query(u"language_settings"_s, {.where = u"id = ?"_s, .whereArgs = {hostile}}));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().value(u"native_language_code"_s).toText(), u"日本語"_s);
        // A null QString is written as empty text, not NULL.
        QCOMPARE(rows.first().value(u"native_language_display"_s), SqlValue(u""_s));
        // videos still exists and is empty, so no part of the hostile id ran as SQL.
        QCOMPARE(await(db->rawQuery(u"SELECT count(*) FROM videos"_s)).first().at(0), SqlValue(0));
    }

    void insertUpdateRemove()
    {
        DatabaseService service(m_path);
        const auto db = open(service);
        const SqlColumnValues row{{u"id"_s, u"l1"_s},
                                  {u"native_language_code"_s, u"zh"_s},
                                  {u"native_language_display"_s, u"中文"_s},
                                  {u"target_language_code"_s, u"en"_s},
                                  {u"target_language_display"_s, u"English"_s},
                                  {u"created_at"_s, u"a"_s},
                                  {u"updated_at"_s, u"b"_s}};
        await(db->insert(u"language_settings"_s, row));
        try {
            // Inserting the same id again hits the primary key. The error keeps SQLite's code and
            // text in primaryCode and detail, while message is generic learner text.
            await(db->insert(u"language_settings"_s, row));
            QFAIL("a duplicate id was inserted");
        } catch (const DatabaseError& error) {
            QCOMPARE(error.primaryCode(), SQLITE_CONSTRAINT);
            QVERIFY(error.detail().contains(u"UNIQUE constraint failed"_s));
            QCOMPARE(error.message(), u"本地数据库出错，请重试"_s);
        }
        // With ConflictAlgorithm::Replace the same row overwrites the existing one instead of
        // throwing.
        await(db->insert(u"language_settings"_s, row, ConflictAlgorithm::Replace));
        // update returns the number of rows changed: 1 when the id matches, 0 when it does not.
        QCOMPARE(
            await(db->update(u"language_settings"_s, {{u"target_language_code"_s, u"ja"_s}}, u"id = ?"_s, {u"l1"_s})),
            1);
        QCOMPARE(
            await(db->update(u"language_settings"_s, {{u"target_language_code"_s, u"ja"_s}}, u"id = ?"_s, {u"none"_s})),
            0);
        // Passing columns limits the result to that one column, so at(0) is target_language_code.
        QCOMPARE(
            await(db->query(u"language_settings"_s, {.columns = {u"target_language_code"_s}})).first().at(0).toText(),
            u"ja"_s);
        QCOMPARE(await(db->remove(u"language_settings"_s, u"id = ?"_s, {u"l1"_s})), 1);
        QVERIFY(await(db->query(u"language_settings"_s)).isEmpty());
    }

    void transactionIsAllOrNothing()
    {
        DatabaseService service(m_path);
        const auto db = open(service);
        const QString insert = u"INSERT INTO language_settings VALUES (?, '', '', '', '', '', '')"_s;
        // The second insert fails on the duplicate id. The exception leaves the transaction and
        // rolls back the first insert too, leaving the table empty.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, await(db->transaction([&](SqlConnection& c) {
                                     c.execute(insert, {u"a"_s});
                                     c.execute(insert, {u"a"_s}); // duplicate
                                 })));
        QVERIFY(await(db->query(u"language_settings"_s)).isEmpty());

        // A transaction returns whatever its lambda returns, here 2.
        const int written = await(db->transaction([&](SqlConnection& c) {
            c.execute(insert, {u"a"_s});
            c.execute(insert, {u"b"_s});
            return 2;
        }));
        QCOMPARE(written, 2);
        QCOMPARE(await(db->query(u"language_settings"_s)).size(), 2);

        // The remove of a and the insert of c succeed, but the third step fails. commit throws and
        // the table still holds only a and b.
        SqlBatch batch = db->batch();
        batch.remove(u"language_settings"_s, u"id = ?"_s, {u"a"_s});
        batch.execute(insert, {u"c"_s});
        batch.insert(u"language_settings"_s, {{u"id"_s, u"b"_s}}); // fails: NOT NULL columns
        QVERIFY_THROWS_EXCEPTION(DatabaseError, await(batch.commit()));
        QCOMPARE(await(db->query(u"language_settings"_s, {.columns = {u"id"_s}, .orderBy = u"id"_s})).size(), 2);

        // update without a where clause changes every remaining row. After a is removed, only b
        // remains, now with target x.
        SqlBatch good = db->batch();
        good.remove(u"language_settings"_s, u"id = ?"_s, {u"a"_s});
        good.update(u"language_settings"_s, {{u"target_language_code"_s, u"x"_s}});
        await(good.commit());
        const SqlRecords rows = await(db->query(u"language_settings"_s));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().value(u"target_language_code"_s).toText(), u"x"_s);
    }

    void deletingAVideoKeepsItsFavorites()
    {
        DatabaseService service(m_path);
        const auto db = open(service);
        await(db->execute(u"INSERT INTO videos (id, file_path, file_name, file_size, duration_ms, "
                          "created_at, updated_at) VALUES ('v', '', '', 0, 0, 'a', 'b')"_s));
        await(db->execute(u"INSERT INTO favorites (id, video_id, start_time_ms, type, content, created_at, "
                          "updated_at) VALUES ('f', 'v', 0, 'sentence', 'x', 'a', 'b')"_s));
        // The favorite survives removal of its video: nothing cascades.
        QCOMPARE(await(db->remove(u"videos"_s, u"id = ?"_s, {u"v"_s})), 1);
        QCOMPARE(await(db->query(u"favorites"_s)).size(), 1);
    }

    void resetDeletesTheFileAndTheNextOpenStartsAfresh()
    {
        DatabaseService service(m_path);
        const auto old = open(service);
        await(old->execute(u"INSERT INTO language_settings VALUES ('a', '', '', '', '', '', '')"_s));
        // reset closes the Database already handed out and deletes the file.
        await(service.reset());
        QVERIFY(!QFileInfo::exists(m_path));
        QVERIFY(!old->isOpen());
        // A query on the old handle fails with DatabaseError::kClosed instead of reaching SQLite.
        try {
            await(old->query(u"language_settings"_s));
            QFAIL("a closed database answered");
        } catch (const DatabaseError& error) {
            QCOMPARE(error.code(), DatabaseError::kClosed);
        }
        // The next open builds a new Database and a new file at version 9, without the earlier
        // row.
        const auto fresh = open(service);
        QVERIFY(fresh != old);
        QVERIFY(await(fresh->query(u"language_settings"_s)).isEmpty());
        QCOMPARE(RawDb(m_path).userVersion(), 9);
    }

    void resetNeverThrows()
    {
        DatabaseService unopened(m_path);
        // Completes without throwing even though nothing was opened and no file exists.
        await(unopened.reset()); // nothing open, no file
        QVERIFY(!QFileInfo::exists(m_path));

        DatabaseService nowhere(m_home->root() + u"/missing/dir/x.db"_s);
        // Completes without throwing for a path whose folder is missing.
        await(nowhere.reset());
    }

    void queuedStatementsFinishBeforeTheServiceIsGone()
    {
        {
            DatabaseService service(m_path);
            const auto db = open(service);
            for (int i = 0; i < 20; ++i) {
                auto write = db->execute(u"INSERT INTO language_settings VALUES (?, '', '', '', '', '', '')"_s,
                                         {QString::number(i)});
                Q_UNUSED(write); // started, never awaited
            }
        }
        // All twenty rows are there after the service's scope ends, so its destruction did not
        // drop the statements still queued.
        QCOMPARE(RawDb(m_path).value(u"SELECT count(*) FROM language_settings"_s).toInt(), 20);
    }

    // A failure reaches the support log with SQLite's reason and the
    // statement, never with the values bound to it.
    void failuresReachTheLogWithoutBoundValues()
    {
        // Preferences and the log start from a reset state so that enabling logging here has a
        // known effect.
        PreferencesStore::resetInstance();
        AppLogService::resetForTests();
        // The next test starts from a quiet log even after a failed check.
        const auto restore = qScopeGuard([] {
            AppLogService::instance().setLoggingEnabled(false);
            AppLogService::resetForTests();
            PreferencesStore::resetInstance();
        });
        AppLogService& log = AppLogService::instance();
        log.setLoggingEnabled(true);
        // The log is passed in, so the service's error reports go to this AppLogService.
        DatabaseService service(m_path, &log);
        auto db = await(service.database());
        const QString secret = u"Private title of the learner"_s;
        try {
            // Only id and file_path are given, so the NOT NULL columns fail. The secret is bound
            // to both placeholders.
            await(db->execute(u"INSERT INTO videos (id, file_path) VALUES (?, ?)"_s, {secret, secret}));
            QFAIL("the insert went through");
        } catch (const DatabaseError& error) {
            QVERIFY(error.detail().contains(u"NOT NULL"_s));
        }
        // Waits up to five seconds until the log is written, so the file can be read.
        QVERIFY(log.flush(5000ms));
        QFile file(log.getLogFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // The log line carries the component, SQLite's reason and the statement with its
        // placeholders, but not the secret value bound to them.
        QVERIFY2(text.contains(u"[ERROR] [DatabaseService] Database error: NOT NULL constraint failed"_s),
                 qPrintable(text));
        QVERIFY(text.contains(u"| SQL: INSERT INTO videos (id, file_path) VALUES (?, ?)"_s));
        QVERIFY(!text.contains(secret));
    }

private:
    // Owns the temporary home. Recreated in init and destroyed in cleanup.
    std::unique_ptr<TempHome> m_home;
    QString m_path;
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TstDatabaseService)
#include "tst_database_service.moc"
