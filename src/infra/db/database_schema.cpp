/*
 * Defines the application's schema as SQL text and applies it to a SqlConnection. prepare compares
 * the file's user_version with kVersion and, inside one exclusive transaction, either runs
 * creationStatements on a file at version 0 or runs upgrade from the stored version, then records
 * kVersion. The table bodies and index lists are shared by creation and the upgrade steps, so both
 * paths use the same definitions. The later upgrade steps run through tolerant, so a failing
 * column or index is logged and skipped instead of ending the upgrade.
 */
#include "infra/db/database_schema.h"

#include "core/logging/log_categories.h"
#include "infra/db/database_error.h"
#include "infra/db/sql_connection.h"

#include <QDebug>

namespace parlowen::DatabaseSchema {

namespace {

// The full videos table for a new file. Columns that upgrade steps add appear here too, with the
// same types and defaults, so a freshly created file needs no upgrade.
const QString kCreateVideos = QStringLiteral("CREATE TABLE videos ("
                                             "id TEXT PRIMARY KEY, "
                                             "file_path TEXT NOT NULL, "
                                             "content_uri TEXT, "
                                             "file_name TEXT NOT NULL, "
                                             "file_size INTEGER NOT NULL, "
                                             "duration_ms INTEGER NOT NULL, "
                                             "hash TEXT, "
                                             "title TEXT, "
                                             "thumbnail_path TEXT, "
                                             "subtitle_tracks TEXT, "
                                             "audio_tracks TEXT, "
                                             "last_played_position_ms INTEGER, "
                                             "created_at TEXT NOT NULL, "
                                             "updated_at TEXT NOT NULL, "
                                             "data_space TEXT NOT NULL DEFAULT 'anon', "
                                             "import_source TEXT NOT NULL DEFAULT 'none', "
                                             "import_status TEXT NOT NULL DEFAULT 'idle', "
                                             "youtube_url TEXT, "
                                             "raw_vtt_path TEXT, "
                                             "import_error TEXT, "
                                             "youtube_video_id TEXT, "
                                             "youtube_subtitle_lang TEXT, "
                                             "youtube_subtitle_source TEXT, "
                                             "youtube_import_base_name TEXT, "
                                             "youtube_subtitle_task_id TEXT)");

// Created only for a new file; no upgrade step touches this table.
const QString kCreateLanguageSettings = QStringLiteral("CREATE TABLE language_settings ("
                                                       "id TEXT PRIMARY KEY, "
                                                       "native_language_code TEXT NOT NULL, "
                                                       "native_language_display TEXT NOT NULL, "
                                                       "target_language_code TEXT NOT NULL, "
                                                       "target_language_display TEXT NOT NULL, "
                                                       "created_at TEXT NOT NULL, "
                                                       "updated_at TEXT NOT NULL)");

// The favorites table's columns; the foreign key is declared but never
// enforced (foreign keys stay off), so deleting a video keeps its favorites.
const QString kFavoritesBody = QStringLiteral("favorites ("
                                              "id TEXT PRIMARY KEY, "
                                              "video_id TEXT NOT NULL, "
                                              "start_time_ms INTEGER NOT NULL, "
                                              "type TEXT NOT NULL, "
                                              "content TEXT NOT NULL, "
                                              "note TEXT, "
                                              "extra TEXT, "
                                              "archived INTEGER NOT NULL DEFAULT 0, "
                                              "created_at TEXT NOT NULL, "
                                              "updated_at TEXT NOT NULL, "
                                              "FOREIGN KEY (video_id) REFERENCES videos (id) ON DELETE CASCADE)");

// One index definition that createIndex turns into SQL. The columns text is pasted as it stands,
// so it may list several columns separated by commas.
struct Index {
    const char* name;
    const char* table;
    const char* columns;
};

// upgrade picks kVideoIndexes[3] by position, so reordering this array changes which index the
// step below version 6 creates.
constexpr Index kVideoIndexes[] = {
    {"idx_videos_file_path", "videos", "file_path"},
    {"idx_videos_hash", "videos", "hash"},
    {"idx_videos_created_at", "videos", "created_at"},
    {"idx_videos_data_space_created", "videos", "data_space, created_at"},
};

// upgrade looks entries up here by name through favoriteIndex, so renaming one must be matched at
// its call.
constexpr Index kFavoriteIndexes[] = {
    {"idx_favorites_video_time", "favorites", "video_id, start_time_ms"},
    {"idx_favorites_type", "favorites", "type"},
    {"idx_favorites_created_at", "favorites", "created_at"},
    {"idx_favorites_archived_created_at", "favorites", "archived, created_at"},
};

// Example: the first video index with ifNotExists true gives "CREATE INDEX IF NOT EXISTS
// idx_videos_file_path ON videos (file_path)". Without the clause, creating an index that already
// exists fails.
QString createIndex(const Index& index, bool ifNotExists)
{
    return QStringLiteral("CREATE INDEX %1%2 ON %3 (%4)")
        .arg(ifNotExists ? QStringLiteral("IF NOT EXISTS ") : QString(), QLatin1String(index.name),
             QLatin1String(index.table), QLatin1String(index.columns));
}

// Linear search by exact name. The name must be one of kFavoriteIndexes: falling out of the loop
// is marked unreachable and returns nothing.
const Index& favoriteIndex(const char* name)
{
    for (const Index& index : kFavoriteIndexes) {
        if (qstrcmp(index.name, name) == 0)
            return index;
    }
    Q_UNREACHABLE();
}

// Adds the column unless the table has it already. A file that gained a
// column without its version being recorded (an upgrade cut short, a copy
// restored from elsewhere) would otherwise fail every open at this step.
void addColumn(SqlConnection& c, const QString& table, const QString& column, const QString& definition)
{
    // SQLite column names are case-insensitive, so the check ignores case as well.
    if (c.tableColumns(table).contains(column, Qt::CaseInsensitive))
        return;
    // The names and the definition are formatted into the statement text, because ALTER TABLE
    // takes no bound parameters for them.
    c.execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(table, column, definition));
}

// From the step below 4 on, a failing statement is skipped and the upgrade
// goes on with the next one.
template <typename F>
void tolerant(F&& statement)
{
    // Only DatabaseError is caught; any other exception still leaves upgrade and reaches prepare's
    // caller.
    try {
        statement();
    } catch (const DatabaseError& error) {
        // The connection has already written the failure to the support log before throwing; this
        // adds only a debug line.
        qCDebug(lcDatabase).noquote() << QStringLiteral("[DatabaseService] Upgrade step skipped: ") + error.detail();
    }
}

} // namespace

// Built in dependency order, with each index after its table. The indexes carry no IF NOT EXISTS,
// so running the list twice on one file fails; prepare runs it only when user_version is 0.
QStringList creationStatements()
{
    QStringList statements{kCreateVideos};
    for (const Index& index : kVideoIndexes)
        statements.append(createIndex(index, false));
    statements.append(kCreateLanguageSettings);
    // The same body is used by the step below version 3, which prefixes it with IF NOT EXISTS
    // instead.
    statements.append(QStringLiteral("CREATE TABLE ") + kFavoritesBody);
    for (const Index& index : kFavoriteIndexes)
        statements.append(createIndex(index, false));
    return statements;
}

// Each block runs when the stored version is below its number, so an old file passes through every
// later block in order. For example, v = 6 runs only the blocks for 7, 8 and 9. The blocks must
// stay in ascending order.
void upgrade(SqlConnection& c, int v)
{
    const QString videos = QStringLiteral("videos");
    const QString favorites = QStringLiteral("favorites");
    const QString text = QStringLiteral("TEXT");

    // The steps below 4 are not wrapped in tolerant, so a failure here throws DatabaseError out of
    // upgrade and prepare.
    if (v < 2) {
        addColumn(c, videos, QStringLiteral("subtitle_tracks"), text);
        addColumn(c, videos, QStringLiteral("audio_tracks"), text);
        c.execute(QStringLiteral("DROP TABLE IF EXISTS subtitle_tracks"));
    }
    if (v < 3) {
        // IF NOT EXISTS on the table and on every index lets this step run on a file that already
        // has favorites.
        c.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS ") + kFavoritesBody);
        for (const Index& index : kFavoriteIndexes)
            c.execute(createIndex(index, true));
    }
    if (v < 4)
        tolerant([&] { addColumn(c, videos, QStringLiteral("content_uri"), text); });
    if (v < 5) {
        tolerant(
            [&] { addColumn(c, favorites, QStringLiteral("archived"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")); });
        // Runs after the column step because the index covers archived. If that column could not
        // be added, this statement fails and is skipped too.
        tolerant([&] { c.execute(createIndex(favoriteIndex("idx_favorites_archived_created_at"), true)); });
    }
    if (v < 6) {
        tolerant([&] {
            addColumn(c, videos, QStringLiteral("data_space"), QStringLiteral("TEXT NOT NULL DEFAULT 'anon'"));
        });
        // kVideoIndexes[3] is idx_videos_data_space_created, which needs the data_space column
        // added just above.
        tolerant([&] { c.execute(createIndex(kVideoIndexes[3], true)); });
    }
    if (v < 7) {
        tolerant([&] {
            addColumn(c, videos, QStringLiteral("import_source"), QStringLiteral("TEXT NOT NULL DEFAULT 'none'"));
        });
        tolerant([&] {
            addColumn(c, videos, QStringLiteral("import_status"), QStringLiteral("TEXT NOT NULL DEFAULT 'idle'"));
        });
        // Each column gets its own tolerant call, so one failure does not stop the columns after
        // it.
        for (const char* column : {"youtube_url", "raw_vtt_path", "import_error"})
            tolerant([&] { addColumn(c, videos, QLatin1String(column), text); });
    }
    if (v < 8) {
        for (const char* column :
             {"youtube_video_id", "youtube_subtitle_lang", "youtube_subtitle_source", "youtube_import_base_name"})
            tolerant([&] { addColumn(c, videos, QLatin1String(column), text); });
    }
    if (v < 9)
        tolerant([&] { addColumn(c, videos, QStringLiteral("youtube_subtitle_task_id"), text); });
}

void prepare(SqlConnection& c)
{
    // Checked outside any transaction first, so an up-to-date file opens without taking the
    // exclusive lock.
    if (c.userVersion() == kVersion)
        return;
    c.transaction(
        [](SqlConnection& c) {
            // Read again under the lock: another process may have prepared
            // the file meanwhile.
            const int version = c.userVersion();
            if (version == kVersion)
                return;
            // Version 0 is treated as an empty file. Because the creation statements have no IF
            // NOT EXISTS, a file that already has tables but version 0 fails here with
            // DatabaseError.
            if (version == 0) {
                for (const QString& statement : creationStatements())
                    c.execute(statement);
            } else if (version < kVersion) {
                upgrade(c, version);
            }
            // A newer file's tables are left as they are.
            c.setUserVersion(kVersion);
        },
        TransactionMode::Exclusive);
}

} // namespace parlowen::DatabaseSchema
