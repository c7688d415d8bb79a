/*
 * Helpers for the database tests that work on the file through sqlite3 directly, not through the
 * application. RawDb holds one connection: exec runs scripts, and rows reads every result; value,
 * column, userVersion and tableColumns are built on rows. kVersion6Schema is a script for exec
 * that creates a version-6 file, ending with user_version 6.
 */
#pragma once

// Helpers shared by the database tests: raw SQLite access that bypasses the
// application's code, to build old files and inspect what was written.

#include "support/await_task.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QVariant>

#include <sqlite3.h>

namespace parlowen::test {

// Runs the event loop until the task has finished and gives its result or
// throws its exception; the database tests' name for awaitTask.
template <typename T>
T await(QCoro::Task<T>&& task)
{
    return awaitTask(std::move(task));
}

// A direct sqlite3 connection for setting up and checking files.
class RawDb {
public:
    explicit RawDb(const QString& path)
    {
        // READWRITE with CREATE makes a missing file empty, so a test can build an old file from
        // nothing; a failed open stops the run through qFatal.
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr)
            != SQLITE_OK)
            qFatal("RawDb: cannot open %s", qPrintable(path));
    }
    ~RawDb() { sqlite3_close(m_db); }
    // Not copyable, so two objects never close the same handle.
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    // Runs statements separated by ";"; false (with a warning) on failure.
    bool exec(const QString& sql)
    {
        char* error = nullptr;
        // sqlite3_exec runs each statement of the script in order and stops at the first that
        // fails; the message it allocates is freed with sqlite3_free.
        if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
            qWarning("RawDb: %s in %s", error, qPrintable(sql));
            sqlite3_free(error);
            return false;
        }
        return true;
    }

    // Every row as a list of values (NULL is an invalid QVariant).
    QList<QVariantList> rows(const QString& sql)
    {
        QList<QVariantList> result;
        sqlite3_stmt* statement = nullptr;
        // Only the first statement is prepared. A failure gives an empty list, the same as a query
        // without rows apart from the warning.
        if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK) {
            qWarning("RawDb: %s in %s", sqlite3_errmsg(m_db), qPrintable(sql));
            return result;
        }
        // Stepping ends at the first result that is not a row, so an error partway through returns
        // the rows read so far.
        while (sqlite3_step(statement) == SQLITE_ROW) {
            QVariantList row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                // Types come from each stored value, not from the declared column type.
                switch (sqlite3_column_type(statement, i)) {
                case SQLITE_INTEGER:
                    row << QVariant(qint64(sqlite3_column_int64(statement, i)));
                    break;
                case SQLITE_FLOAT:
                    row << QVariant(sqlite3_column_double(statement, i));
                    break;
                case SQLITE_NULL:
                    row << QVariant();
                    break;
                // TEXT and BLOB both land here and are read as UTF-8 text of the given byte
                // length.
                default:
                    row << QVariant(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, i)),
                                                      sqlite3_column_bytes(statement, i)));
                }
            }
            result << row;
        }
        sqlite3_finalize(statement);
        return result;
    }

    QVariant value(const QString& sql)
    {
        const auto all = rows(sql);
        // Invalid when there is no row, no column, or the value is NULL.
        return all.isEmpty() || all.first().isEmpty() ? QVariant() : all.first().first();
    }

    QStringList column(const QString& sql)
    {
        QStringList values;
        // The first column of each row; a NULL becomes an empty string.
        for (const auto& row : rows(sql))
            values << row.value(0).toString();
        return values;
    }

    // 0 for a newly created file, 6 after kVersion6Schema has run.
    int userVersion() { return value(QStringLiteral("PRAGMA user_version")).toInt(); }
    QStringList tableColumns(const QString& table)
    {
        // One name per column of the table, in its declared order.
        return column(QStringLiteral("SELECT name FROM pragma_table_info('%1')").arg(table));
    }

private:
    sqlite3* m_db = nullptr;
};

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    // "<missing>" in place of an empty array, so a failed comparison shows that the file could not
    // be read.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The `videos` table of a version-6 file: the columns up to data_space.
inline const char* kVersion6Schema = R"(
CREATE TABLE videos (
  id TEXT PRIMARY KEY,
  file_path TEXT NOT NULL,
  file_name TEXT NOT NULL,
  file_size INTEGER NOT NULL,
  duration_ms INTEGER NOT NULL,
  hash TEXT,
  title TEXT,
  thumbnail_path TEXT,
  last_played_position_ms INTEGER,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  subtitle_tracks TEXT,
  audio_tracks TEXT,
  content_uri TEXT,
  data_space TEXT NOT NULL DEFAULT 'anon'
);
CREATE INDEX idx_videos_file_path ON videos (file_path);
CREATE INDEX idx_videos_hash ON videos (hash);
CREATE INDEX idx_videos_created_at ON videos (created_at);
CREATE INDEX idx_videos_data_space_created ON videos (data_space, created_at);
CREATE TABLE language_settings (
  id TEXT PRIMARY KEY,
  native_language_code TEXT NOT NULL,
  native_language_display TEXT NOT NULL,
  target_language_code TEXT NOT NULL,
  target_language_display TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE favorites (
  id TEXT PRIMARY KEY,
  video_id TEXT NOT NULL,
  start_time_ms INTEGER NOT NULL,
  type TEXT NOT NULL,
  content TEXT NOT NULL,
  note TEXT,
  extra TEXT,
  archived INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  FOREIGN KEY (video_id) REFERENCES videos (id) ON DELETE CASCADE
);
CREATE INDEX idx_favorites_video_time ON favorites (video_id, start_time_ms);
CREATE INDEX idx_favorites_type ON favorites (type);
CREATE INDEX idx_favorites_created_at ON favorites (created_at);
CREATE INDEX idx_favorites_archived_created_at ON favorites (archived, created_at);
PRAGMA user_version = 6;
)";

} // namespace parlowen::test
