/*
 * Opens a database read-only through the bare SQLite C API, prepares three queries over the
 * `videos` table from the column list VideoRepositoryImpl::columns() gives, and copies each result
 * row into a PlainRow by position. readPlain reads columns in PlainRow's field order, so that
 * order and the column list must change together. Each query method binds its text parameters,
 * steps, and resets its statement so the next call can reuse it. sampleVideo builds a
 * deterministic Video from an index, so a table can be filled and its rows found again by id or
 * hash.
 */
#pragma once

// The library rows the benchmarks share: a sample video of a given number
// and the bare SQLite C API reading the `videos` table into plain structs,
// the baseline the library's own paths are compared with.

#include "features/library/data/video_repository_impl.h"
#include "domain/video.h"

#include <QFile>
#include <QString>

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bench {

using parlowen::IsoDateTime;
using parlowen::Video;
using parlowen::VideoRepositoryImpl;

// Every column of the row, as the C API gives it.
struct PlainRow {
    std::string id, filePath, contentUri, fileName;
    int64_t fileSize = 0, durationMs = 0;
    std::string hash, title, thumbnailPath, subtitleTracks, audioTracks;
    // Left empty when the column is NULL, while the text columns turn NULL into an empty string.
    std::optional<int64_t> lastPlayedPositionMs;
    std::string createdAt, updatedAt, dataSpace, importSource, importStatus, youtubeUrl, rawVttPath, importError,
        youtubeVideoId, youtubeSubtitleLang, youtubeSubtitleSource, youtubeImportBaseName, youtubeSubtitleTaskId;
};

// The copy uses the byte count from sqlite3_column_bytes, taken after the text call, so it does
// not stop at an embedded NUL byte; a NULL column yields a null pointer and so an empty string.
inline std::string text(sqlite3_stmt* s, int i)
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    return p ? std::string(p, size_t(sqlite3_column_bytes(s, i))) : std::string();
}

inline PlainRow readPlain(sqlite3_stmt* s)
{
    PlainRow r;
    int i = 0;
    r.id = text(s, i++);
    r.filePath = text(s, i++);
    r.contentUri = text(s, i++);
    r.fileName = text(s, i++);
    r.fileSize = sqlite3_column_int64(s, i++);
    r.durationMs = sqlite3_column_int64(s, i++);
    r.hash = text(s, i++);
    r.title = text(s, i++);
    r.thumbnailPath = text(s, i++);
    r.subtitleTracks = text(s, i++);
    r.audioTracks = text(s, i++);
    if (sqlite3_column_type(s, i) != SQLITE_NULL)
        r.lastPlayedPositionMs = sqlite3_column_int64(s, i);
    // The index moves on whether or not the column was NULL, keeping every later column at its
    // position.
    ++i;
    r.createdAt = text(s, i++);
    r.updatedAt = text(s, i++);
    r.dataSpace = text(s, i++);
    r.importSource = text(s, i++);
    r.importStatus = text(s, i++);
    r.youtubeUrl = text(s, i++);
    r.rawVttPath = text(s, i++);
    r.importError = text(s, i++);
    r.youtubeVideoId = text(s, i++);
    r.youtubeSubtitleLang = text(s, i++);
    r.youtubeSubtitleSource = text(s, i++);
    r.youtubeImportBaseName = text(s, i++);
    r.youtubeSubtitleTaskId = text(s, i++);
    return r;
}

class BareSqlite {
public:
    explicit BareSqlite(const QString& path)
    {
        sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READONLY, nullptr);
        const std::string select = "SELECT " + VideoRepositoryImpl::columns().join(QStringLiteral(", ")).toStdString()
            + " FROM videos";
        prepare(select + " WHERE data_space = ? ORDER BY created_at DESC", &m_all);
        prepare(select + " WHERE id = ? LIMIT 1", &m_byId);
        // The unary plus stops SQLite from using an index on data_space for this term, so the
        // lookup is led by the hash.
        prepare(select + " WHERE hash = ? AND +data_space = ? LIMIT 1", &m_byHash);
    }
    ~BareSqlite()
    {
        // Statements are finalized before the connection is closed, because sqlite3_close refuses
        // to close a connection that still has unfinalized statements.
        for (sqlite3_stmt* s : {m_all, m_byId, m_byHash})
            sqlite3_finalize(s);
        sqlite3_close(m_db);
    }

    std::vector<PlainRow> all(const std::string& space)
    {
        std::vector<PlainRow> rows;
        // With SQLITE_STATIC, SQLite uses the caller's buffer without copying it, so `space` must
        // stay alive while the statement is stepped below.
        sqlite3_bind_text(m_all, 1, space.data(), int(space.size()), SQLITE_STATIC);
        while (sqlite3_step(m_all) == SQLITE_ROW)
            rows.push_back(readPlain(m_all));
        // The reset returns the statement to its start, so the next call can bind and step it
        // again.
        sqlite3_reset(m_all);
        return rows;
    }

    std::optional<PlainRow> byId(const std::string& id)
    {
        sqlite3_bind_text(m_byId, 1, id.data(), int(id.size()), SQLITE_STATIC);
        std::optional<PlainRow> row;
        if (sqlite3_step(m_byId) == SQLITE_ROW)
            row = readPlain(m_byId);
        sqlite3_reset(m_byId);
        return row;
    }

    std::optional<PlainRow> byHash(const std::string& hash, const std::string& space)
    {
        sqlite3_bind_text(m_byHash, 1, hash.data(), int(hash.size()), SQLITE_STATIC);
        sqlite3_bind_text(m_byHash, 2, space.data(), int(space.size()), SQLITE_STATIC);
        std::optional<PlainRow> row;
        if (sqlite3_step(m_byHash) == SQLITE_ROW)
            row = readPlain(m_byHash);
        sqlite3_reset(m_byHash);
        return row;
    }

private:
    void prepare(const std::string& sql, sqlite3_stmt** statement)
    {
        // A statement that fails to prepare ends the program through qFatal, so the query methods
        // never step a null statement.
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, statement, nullptr) != SQLITE_OK)
            qFatal("prepare failed: %s", sqlite3_errmsg(m_db));
    }

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_all = nullptr;
    sqlite3_stmt* m_byId = nullptr;
    sqlite3_stmt* m_byHash = nullptr;
};

// Video number `i` of a library in `space`, every field filled the way an
// import fills it.
inline Video sampleVideo(int i, const QString& space)
{
    const QString n = QString::number(i);
    Video v;
    // The index is zero-padded to six digits, so index 42 gives "1700000000042".
    v.id = QStringLiteral("1700000%1").arg(i, 6, 10, QLatin1Char('0'));
    v.filePath = QStringLiteral("C:/Users/learner/Videos/Series/episode_") + n + QStringLiteral(".mp4");
    v.fileName = QStringLiteral("episode_") + n + QStringLiteral(".mp4");
    v.fileSize = 350'000'000 + i;
    v.duration = std::chrono::milliseconds(1'200'000 + i);
    // Multiplying by an odd constant is a one-to-one map modulo 2^64, so distinct indexes give
    // distinct 16-digit hex hashes.
    v.hash = QStringLiteral("%1").arg(quint64(i) * 2654435761u, 16, 16, QLatin1Char('0'));
    v.title = QStringLiteral("第 %1 集 Episode title").arg(i);
    v.subtitleTracks = {{QStringLiteral("1700000000000") + n, QStringLiteral("en"),
                         QStringLiteral("C:/Users/learner/Videos/Series/episode_") + n + QStringLiteral(".en.srt"),
                         false, std::nullopt, QString()}};
    v.audioTracks = {{QStringLiteral("1"), QStringLiteral("ja"), 1, QString(), true}};
    v.lastPlayedPosition = std::chrono::milliseconds(i * 10);
    // Each index is created one minute after the one before it, and updatedAt trails createdAt by
    // 1234 ms.
    v.createdAt = IsoDateTime::fromMsSinceEpoch(1'700'000'000'000 + qint64(i) * 60'000);
    v.updatedAt = IsoDateTime::fromMsSinceEpoch(1'700'000'000'000 + qint64(i) * 60'000 + 1234);
    v.dataSpace = space;
    return v;
}

} // namespace bench
