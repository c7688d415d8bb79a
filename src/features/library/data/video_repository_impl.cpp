/*
 * Stores Video values in the SQLite videos table and reads them back. Every SQL text is built from
 * kColumns, and the Column enum and toRow follow the same order, so a row's values line up by
 * position. Reads go through readVideos, which converts each row with RowReader, checks column
 * types, shares repeated texts through RepeatedTexts and skips rows that fail. Writes use toRow.
 * Each method first awaits a database handle, and multi-step work runs in lambdas handed to run or
 * transaction, so captured values are copied or moved into them.
 */
#include "features/library/data/video_repository_impl.h"

#include "core/logging/log_categories.h"
#include "core/errors/app_error.h"
#include "core/utils/duration.h"
#include "features/library/data/lan_share_files.h"
#include "features/library/data/stored_date_reader.h"
#include "features/library/domain/video_track_json.h"
#include "infra/db/database_service.h"

#include <QDebug>
#include <QSet>

namespace parlowen {

namespace {

// Column positions in columns() and in every SELECT of this file.
enum Column : int {
    Id,
    FilePath,
    ContentUri,
    FileName,
    FileSize,
    DurationMs,
    Hash,
    Title,
    ThumbnailPath,
    SubtitleTracks,
    AudioTracks,
    LastPlayedPositionMs,
    CreatedAt,
    UpdatedAt,
    DataSpaceColumn,
    ImportSourceColumn,
    ImportStatusColumn,
    YoutubeUrl,
    RawVttPath,
    ImportError,
    YoutubeVideoId,
    YoutubeSubtitleLang,
    YoutubeSubtitleSource,
    YoutubeImportBaseName,
    YoutubeSubtitleTaskId,
    // Must stay last: its value, 25, is the number of columns and must equal kColumns.size().
    ColumnCount,
};

// Same order as Column. The SELECT, INSERT and UPDATE texts all take their column lists from here.
const QStringList kColumns = {
    QStringLiteral("id"),
    QStringLiteral("file_path"),
    QStringLiteral("content_uri"),
    QStringLiteral("file_name"),
    QStringLiteral("file_size"),
    QStringLiteral("duration_ms"),
    QStringLiteral("hash"),
    QStringLiteral("title"),
    QStringLiteral("thumbnail_path"),
    QStringLiteral("subtitle_tracks"),
    QStringLiteral("audio_tracks"),
    QStringLiteral("last_played_position_ms"),
    QStringLiteral("created_at"),
    QStringLiteral("updated_at"),
    QStringLiteral("data_space"),
    QStringLiteral("import_source"),
    QStringLiteral("import_status"),
    QStringLiteral("youtube_url"),
    QStringLiteral("raw_vtt_path"),
    QStringLiteral("import_error"),
    QStringLiteral("youtube_video_id"),
    QStringLiteral("youtube_subtitle_lang"),
    QStringLiteral("youtube_subtitle_source"),
    QStringLiteral("youtube_import_base_name"),
    QStringLiteral("youtube_subtitle_task_id"),
};

// Every read selects all 25 columns in this order, so rows are read by Column position.
const QString kSelect = QStringLiteral("SELECT ") + kColumns.join(QStringLiteral(", "))
    + QStringLiteral(" FROM videos");
// rowid DESC breaks ties between equal created_at texts, so the newest-first order is fixed.
const QString kSelectSpace = kSelect + QStringLiteral(" WHERE data_space = ? ORDER BY created_at DESC, rowid DESC");
const QString kSelectById = kSelect + QStringLiteral(" WHERE id = ? LIMIT 1");
const QString kSelectByIdInSpace = kSelect + QStringLiteral(" WHERE id = ? AND data_space = ? LIMIT 1");
// "+data_space" keeps the planner on the hash index; by itself it would take
// the data-space index and walk the whole space.
const QString kSelectByHash = kSelect + QStringLiteral(" WHERE hash = ? AND +data_space = ? LIMIT 1");
// One "?" per column, giving 25 placeholders bound in toRow order.
const QString kInsertOrReplace = QStringLiteral("INSERT OR REPLACE INTO videos (") + kColumns.join(QStringLiteral(", "))
    + QStringLiteral(") VALUES (") + QStringList(kColumns.size(), QStringLiteral("?")).join(QStringLiteral(", "))
    + QLatin1Char(')');
// Joining with " = ?, " and closing with " = ?" gives "id = ?, file_path = ?, …
// youtube_subtitle_task_id = ?". With the WHERE id that makes 26 parameters.
const QString kUpdateAll = QStringLiteral("UPDATE videos SET ") + kColumns.join(QStringLiteral(" = ?, "))
    + QStringLiteral(" = ? WHERE id = ?");
const QString kUpdatePosition = QStringLiteral(
    "UPDATE videos SET last_played_position_ms = ?, updated_at = ? WHERE id = ?");
const QString kUpdateDuration = QStringLiteral("UPDATE videos SET duration_ms = ?, updated_at = ? WHERE id = ?");
const QString kUpdateLocation = QStringLiteral(
    "UPDATE videos SET file_path = ?, file_name = ?, file_size = ?, updated_at = ?, data_space = ? WHERE id = ?");
const QString kDeleteById = QStringLiteral("DELETE FROM videos WHERE id = ?");
const QString kDeleteByIdInSpace = QStringLiteral("DELETE FROM videos WHERE id = ? AND data_space = ?");
const QString kSelectSpaceOfId = QStringLiteral("SELECT data_space FROM videos WHERE id = ? LIMIT 1");
const QString kSelectIdsOfSpace = QStringLiteral("SELECT id FROM videos WHERE data_space = ?");
const QString kCountSpace = QStringLiteral("SELECT count(*) FROM videos WHERE data_space = ?");
// A video's storage key is its content address when that is non-empty, otherwise its file path;
// DISTINCT folds duplicates.
const QString kSelectStorageKeys = QStringLiteral(
    "SELECT DISTINCT CASE WHEN content_uri IS NOT NULL AND content_uri != '' THEN content_uri ELSE file_path END "
    "FROM videos");
const QString kSelectDataSpaces = QStringLiteral("SELECT DISTINCT data_space FROM videos");

// The texts nearly every row of a read repeats (data space, import source,
// import status): a row whose bytes are the previous row's shares that
// row's QString instead of converting and allocating its own.
class RepeatedTexts {
public:
    // Converts once per run of equal bytes: a thousand rows sharing one import status convert that
    // text once.
    QString text(const SqlRow& row, int column, int slot)
    {
        const QByteArrayView utf8 = row.utf8View(column);
        Slot& last = m_slots[slot];
        // The null test makes the first call convert even when the bytes are empty, because empty
        // bytes would otherwise match the empty initial buffer.
        if (last.text.isNull() || utf8 != QByteArrayView(last.utf8)) {
            last.text = row.toText(column);
            // Kept as an owned copy, since the view belongs to the current row.
            last.utf8 = utf8.toByteArray();
        }
        return last.text;
    }

    // One slot per repeated column: 0 is data space, 1 is import source, 2 is import status.
    static constexpr int kSlots = 3;

private:
    struct Slot {
        QByteArray utf8;
        QString text;
    };
    Slot m_slots[kSlots];
};

// Reads typed fields from one row. A type mismatch throws AppError naming the row and column,
// which readVideos catches.
class RowReader {
public:
    explicit RowReader(const SqlRow& row, RepeatedTexts* repeated = nullptr)
        : m_row(row)
        , m_repeated(repeated)
    {}

    // NULL fails too, since its type is not Text.
    QString requiredText(int column) const
    {
        if (m_row.type(column) != SqlValue::Type::Text)
            invalid(column, QStringLiteral("is not text"));
        return m_row.toText(column);
    }

    QString nullableText(int column) const { return m_row.toText(column); }

    // NULL reads as "", as the column's default; any other value must be text.
    QString textOrEmpty(int column) const
    {
        return m_row.isNull(column) ? QString(QLatin1String("")) : requiredText(column);
    }

    // Like nullableText, but with a fallback for NULL; there is no type check.
    QString textOr(int column, const QString& fallback) const
    {
        return m_row.isNull(column) ? fallback : m_row.toText(column);
    }

    // textOr for a column whose value most rows share; `slot` is the
    // column's place in the shared texts.
    QString repeatedTextOr(int column, int slot, const QString& fallback) const
    {
        if (m_row.isNull(column))
            return fallback;
        return m_repeated ? m_repeated->text(m_row, column, slot) : m_row.toText(column);
    }

    // NULL fails as well.
    qint64 requiredInteger(int column) const
    {
        if (m_row.type(column) != SqlValue::Type::Integer)
            invalid(column, QStringLiteral("is not an integer"));
        return m_row.toInt64(column);
    }

    // Stored as whole milliseconds; the Video keeps microseconds, so 1500 becomes 1,500,000 µs.
    std::optional<std::chrono::microseconds> milliseconds(int column) const
    {
        if (m_row.isNull(column))
            return std::nullopt;
        return fromMilliseconds(requiredInteger(column));
    }

    std::optional<IsoDateTime> date(int column) const
    {
        if (m_row.isNull(column))
            return std::nullopt;
        if (m_row.type(column) != SqlValue::Type::Text)
            invalid(column, QStringLiteral("is not text"));
        // StoredDateReader gives nothing for text no form matches, and that becomes a row error
        // quoting the text.
        auto parsed = StoredDateReader::read(m_row.utf8View(column));
        if (!parsed)
            invalid(column, QStringLiteral("is not a date: \"%1\"").arg(m_row.toText(column)));
        return parsed;
    }

    template <typename Decode>
    auto tracks(int column, Decode decode) const
    {
        try {
            // A NULL column reaches the decoder as an empty view.
            return decode(m_row.isNull(column) ? QByteArrayView() : m_row.utf8View(column));
        } catch (const AppError& error) {
            // Decoder errors are rethrown naming the column. invalid never returns, so no return
            // value is missing here.
            invalid(column, error.message());
        }
    }

    [[noreturn]] void invalid(int column, const QString& reason) const
    {
        // An example message is "Invalid video row v1: created_at is not a date: "yesterday""; "?"
        // stands in for an id that is not text.
        const QString id = m_row.type(Id) == SqlValue::Type::Text ? m_row.toText(Id) : QStringLiteral("?");
        throw AppError(QStringLiteral("Invalid video row %1: %2 %3").arg(id, kColumns.at(column), reason));
    }

private:
    // Held by reference, so the reader must not outlive the row.
    const SqlRow& m_row;
    RepeatedTexts* m_repeated;
};

// The video of a row; see VideoRepositoryImpl::fromRow.
Video videoFromRow(const SqlRow& row, RepeatedTexts* repeated)
{
    const RowReader r(row, repeated);
    Video v;
    v.id = r.requiredText(Id);
    v.filePath = r.requiredText(FilePath);
    v.contentUri = r.nullableText(ContentUri);
    v.fileName = r.requiredText(FileName);
    v.fileSize = r.requiredInteger(FileSize);
    // A NULL duration reads as zero, whereas lastPlayedPosition stays empty.
    v.duration = r.milliseconds(DurationMs).value_or(std::chrono::microseconds(0));
    // A NULL hash reads as empty text; a non-text value fails.
    v.hash = r.textOrEmpty(Hash);
    v.title = r.nullableText(Title);
    v.thumbnailPath = r.nullableText(ThumbnailPath);
    v.subtitleTracks = r.tracks(SubtitleTracks, VideoTrackJson::decodeSubtitleTracks);
    v.audioTracks = r.tracks(AudioTracks, VideoTrackJson::decodeAudioTracks);
    v.lastPlayedPosition = r.milliseconds(LastPlayedPositionMs);
    v.createdAt = r.date(CreatedAt);
    v.updatedAt = r.date(UpdatedAt);
    // The fallbacks apply only to NULL; slots 0 to 2 match RepeatedTexts.
    v.dataSpace = r.repeatedTextOr(DataSpaceColumn, 0, DataSpace::anon);
    v.importSource = r.repeatedTextOr(ImportSourceColumn, 1, ImportSource::none);
    v.importStatus = r.repeatedTextOr(ImportStatusColumn, 2, ImportStatus::idle);
    v.youtubeUrl = r.nullableText(YoutubeUrl);
    v.rawVttPath = r.nullableText(RawVttPath);
    v.importError = r.nullableText(ImportError);
    v.youtubeVideoId = r.nullableText(YoutubeVideoId);
    v.youtubeSubtitleLang = r.nullableText(YoutubeSubtitleLang);
    v.youtubeSubtitleSource = r.nullableText(YoutubeSubtitleSource);
    v.youtubeImportBaseName = r.nullableText(YoutubeImportBaseName);
    v.youtubeSubtitleTaskId = r.nullableText(YoutubeSubtitleTaskId);
    return v;
}

// A row that cannot be read is left out with a log line: one damaged entry
// must not hide the rest of the library. The row itself stays untouched.
// `expectedRows` sizes the list up front: a Video is large, and a list
// growing row by row would move every video read so far at each step.
QList<Video> readVideos(SqlConnection& connection, const QString& sql, const SqlArgs& args, qsizetype expectedRows)
{
    QList<Video> videos;
    // readFirst passes 1 here, readSpace the counted rows.
    videos.reserve(expectedRows);
    // Shared only by the rows of this one read.
    RepeatedTexts repeated;
    connection.forEachRow(sql, args, [&](const SqlRow& row) {
        try {
            videos.append(videoFromRow(row, &repeated));
        } catch (const AppError& error) {
            qCWarning(lcLibrary).noquote()
                << QStringLiteral("[VideoRepository] Skipped unreadable row: ") + error.message();
        }
    });
    return videos;
}

// The videos of a space, newest first.
QList<Video> readSpace(SqlConnection& connection, const QString& dataSpace)
{
    qsizetype count = 0;
    // The count only sizes the list; the SELECT still returns whatever rows it finds.
    connection.forEachRow(kCountSpace, {dataSpace}, [&count](const SqlRow& row) { count = row.toInt64(0); });
    return readVideos(connection, kSelectSpace, {dataSpace}, count);
}

std::optional<Video> readFirst(SqlConnection& connection, const QString& sql, const SqlArgs& args)
{
    // An unreadable row is skipped, so it reads as no video, just like a missing id.
    QList<Video> videos = readVideos(connection, sql, args, 1);
    if (videos.isEmpty())
        return std::nullopt;
    return std::move(videos.first());
}

QString nowText()
{
    return IsoDateTime::nowLocal().toIsoString();
}

// The rows of the space whose ids are not in `keep` (the space, then the
// ids) go; then every row is written, replacing rows of the same id in any space.
void writeSpace(SqlConnection& c, const QString& dataSpace, const SqlArgs& keep, const QList<SqlArgs>& rows)
{
    // keep holds the space and then the ids, so more than one entry means at least one id. For
    // example, {space, "a", "b"} gives "NOT IN (?,?)" bound to a and b. An empty list would leave
    // no placeholders, so the other branch deletes the whole space instead.
    if (keep.size() > 1) {
        const QString marks = QStringList(keep.size() - 1, QStringLiteral("?")).join(QLatin1Char(','));
        c.execute(QStringLiteral("DELETE FROM videos WHERE data_space = ? AND id NOT IN (") + marks + QLatin1Char(')'),
                  keep);
    } else {
        c.execute(QStringLiteral("DELETE FROM videos WHERE data_space = ?"), {dataSpace});
    }
    // Written after the delete, so the kept rows are replaced rather than removed.
    for (const SqlArgs& row : rows)
        c.execute(kInsertOrReplace, row);
}

} // namespace

VideoRepositoryImpl::VideoRepositoryImpl(DatabaseService& database)
    : m_database(database)
{}

const QStringList& VideoRepositoryImpl::columns()
{
    return kColumns;
}

// Values follow the Column order, and reserve(ColumnCount) fits all 25.
SqlArgs VideoRepositoryImpl::toRow(const Video& v)
{
    // One reading of the clock for both dates of a row.
    QString now;
    // The clock is read lazily and at most once. A video missing both dates gets the same text for
    // each; a video with both dates never reads the clock.
    const auto dateText = [&now](const std::optional<IsoDateTime>& date) {
        if (date)
            return date->toIsoString();
        if (now.isNull())
            now = nowText();
        return now;
    };
    SqlArgs row;
    row.reserve(ColumnCount);
    // Absent optional texts become NULL and durations are cut to whole milliseconds. An absent
    // position becomes NULL, and an absent date becomes the current time.
    row << v.id << v.filePath << SqlValue::nullableText(v.contentUri) << v.fileName << v.fileSize
        << toWholeMilliseconds(v.duration) << v.hash << SqlValue::nullableText(v.title)
        << SqlValue::nullableText(v.thumbnailPath) << VideoTrackJson::encodeSubtitleTracks(v.subtitleTracks)
        << VideoTrackJson::encodeAudioTracks(v.audioTracks)
        << (v.lastPlayedPosition ? SqlValue(toWholeMilliseconds(*v.lastPlayedPosition)) : SqlValue())
        << dateText(v.createdAt) << dateText(v.updatedAt) << v.dataSpace << v.importSource << v.importStatus
        << SqlValue::nullableText(v.youtubeUrl) << SqlValue::nullableText(v.rawVttPath)
        << SqlValue::nullableText(v.importError) << SqlValue::nullableText(v.youtubeVideoId)
        << SqlValue::nullableText(v.youtubeSubtitleLang) << SqlValue::nullableText(v.youtubeSubtitleSource)
        << SqlValue::nullableText(v.youtubeImportBaseName) << SqlValue::nullableText(v.youtubeSubtitleTaskId);
    return row;
}

Video VideoRepositoryImpl::fromRow(const SqlRow& row)
{
    // Without shared texts, since only one row is read.
    return videoFromRow(row, nullptr);
}

QCoro::Task<void> VideoRepositoryImpl::saveVideo(Video video)
{
    auto db = co_await m_database.database();
    // Inserts, or replaces the stored row with the same id whatever its space.
    co_await db->execute(kInsertOrReplace, toRow(video));
}

QCoro::Task<void> VideoRepositoryImpl::updateVideo(Video video)
{
    auto db = co_await m_database.database();
    SqlArgs args = toRow(video);
    // The 26th parameter, for the WHERE id.
    args.append(video.id);
    co_await db->execute(kUpdateAll, std::move(args));
}

QCoro::Task<std::optional<Video>> VideoRepositoryImpl::getVideoById(QString id, std::optional<QString> dataSpace)
{
    auto db = co_await m_database.database();
    // The lambda takes its own copies of id and space, because it runs after this frame has
    // started waiting.
    const auto read = [id = std::move(id), dataSpace = std::move(dataSpace)](SqlConnection& c) {
        // With a space given, an id stored in another space reads as no video.
        return dataSpace ? readFirst(c, kSelectByIdInSpace, {id, *dataSpace}) : readFirst(c, kSelectById, {id});
    };
    co_return co_await db->run(read);
}

QCoro::Task<QList<Video>> VideoRepositoryImpl::getAllVideos(QString dataSpace)
{
    auto db = co_await m_database.database();
    const auto read = [dataSpace = std::move(dataSpace)](SqlConnection& c) { return readSpace(c, dataSpace); };
    co_return co_await db->run(read);
}

QCoro::Task<std::optional<Video>> VideoRepositoryImpl::findVideoByHash(QString hash, QString dataSpace)
{
    auto db = co_await m_database.database();
    const auto read = [hash = std::move(hash), dataSpace = std::move(dataSpace)](SqlConnection& c) {
        return readFirst(c, kSelectByHash, {hash, dataSpace});
    };
    co_return co_await db->run(read);
}

QCoro::Task<void> VideoRepositoryImpl::updateLastPlayedPosition(QString videoId, std::chrono::microseconds position)
{
    auto db = co_await m_database.database();
    // The current time becomes updated_at.
    SqlArgs args{toWholeMilliseconds(position), nowText(), videoId};
    co_await db->execute(kUpdatePosition, std::move(args));
}

QCoro::Task<void> VideoRepositoryImpl::updateDuration(QString videoId, std::chrono::microseconds duration,
                                                      IsoDateTime updatedAt)
{
    auto db = co_await m_database.database();
    // The caller's time is stored as given.
    SqlArgs args{toWholeMilliseconds(duration), updatedAt.toIsoString(), videoId};
    co_await db->execute(kUpdateDuration, std::move(args));
}

QCoro::Task<std::optional<Video>> VideoRepositoryImpl::relocateVideo(Video video)
{
    // Worked out before the wait; without updatedAt the current time is used.
    const QString updatedAt = video.updatedAt ? video.updatedAt->toIsoString() : nowText();
    SqlArgs args{video.filePath, video.fileName, video.fileSize, updatedAt, video.dataSpace, video.id};
    auto db = co_await m_database.database();
    // One transaction: no other write lands between the update and the read.
    const auto write = [args = std::move(args), id = video.id](SqlConnection& c) -> std::optional<Video> {
        c.execute(kUpdateLocation, args);
        // No changed row means there is no such id, so nothing is read back.
        if (c.changes() == 0)
            return std::nullopt;
        // Returns the row as stored after the update, or nothing if it cannot be read.
        return readFirst(c, kSelectById, {id});
    };
    co_return co_await db->transaction(write);
}

QCoro::Task<void> VideoRepositoryImpl::deleteVideo(QString id, bool deleteManagedFiles)
{
    // One handle for the read and the delete: nothing of this object is used
    // after the first wait, so a delete asked for ends even if the
    // repository goes meanwhile.
    auto db = co_await m_database.database();
    const auto read = [id](SqlConnection& c) { return readFirst(c, kSelectById, {id}); };
    // The whole video is read first to learn its import source and files before the row goes.
    const std::optional<Video> video = co_await db->run(read);
    // Files are deleted only when asked for, and only for LAN-share imports.
    if (video && deleteManagedFiles && video->importSource == ImportSource::lanShare) {
        // Only what the LAN receiver put into its own folder goes with the
        // entry; a path that leads anywhere else is left alone.
        const QString root = LanShareFiles::rootFolder();
        // The video file plus each subtitle file.
        QStringList paths{video->filePath};
        for (const SubtitleTrack& track : video->subtitleTracks)
            paths.append(track.filePath);
        LanShareFiles::deleteFilesInside(paths, root);
    }
    SqlArgs args{id};
    // The row is deleted whether or not it was found and whether or not any files went.
    co_await db->execute(kDeleteById, std::move(args));
}

QCoro::Task<QStringList> VideoRepositoryImpl::getAllStorageKeys()
{
    auto db = co_await m_database.database();
    const auto read = [](SqlConnection& c) {
        QStringList keys;
        c.forEachRow(kSelectStorageKeys, {}, [&](const SqlRow& row) {
            // NULL or empty keys are skipped.
            if (row.type(0) == SqlValue::Type::Text && !row.toText(0).isEmpty())
                keys.append(row.toText(0));
        });
        return keys;
    };
    co_return co_await db->run(read);
}

QCoro::Task<QStringList> VideoRepositoryImpl::getDataSpaces()
{
    auto db = co_await m_database.database();
    const auto read = [](SqlConnection& c) {
        QStringList spaces;
        c.forEachRow(kSelectDataSpaces, {}, [&](const SqlRow& row) {
            // A NULL space is skipped.
            if (row.type(0) == SqlValue::Type::Text)
                spaces.append(row.toText(0));
        });
        return spaces;
    };
    co_return co_await db->run(read);
}

QCoro::Task<void> VideoRepositoryImpl::replaceAllInSpace(QString dataSpace, QList<Video> videos)
{
    // The rows are made here, on the caller's thread; the worker only writes them.
    QList<SqlArgs> rows;
    SqlArgs keep{dataSpace};
    rows.reserve(videos.size());
    for (const Video& video : std::as_const(videos)) {
        // Each video is forced into the target space, and its id is added to keep after the space.
        rows.append(toRow(video.copyWith({.dataSpace = dataSpace})));
        keep.append(video.id);
    }
    auto db = co_await m_database.database();
    const auto write = [dataSpace, rows = std::move(rows), keep = std::move(keep)](SqlConnection& c) {
        writeSpace(c, dataSpace, keep, rows);
    };
    // One transaction covers the delete and all the inserts.
    co_await db->transaction(write);
}

QCoro::Task<QStringList> VideoRepositoryImpl::mergeIntoSpace(QString dataSpace, SpaceMerge merge)
{
    auto db = co_await m_database.database();
    // Row by row and bound, so a list of any length stays within SQLite's
    // limit on parameters.
    const auto write = [dataSpace, merge = std::move(merge)](SqlConnection& c) {
        QStringList storedIds; // every row of the space, readable or not
        c.forEachRow(kSelectIdsOfSpace, {dataSpace}, [&storedIds](const SqlRow& row) {
            if (row.type(0) == SqlValue::Type::Text)
                storedIds.append(row.toText(0));
        });
        // Unreadable rows are skipped here, so only readable ones reach the merge and the readable
        // set.
        const QList<Video> rows = readVideos(c, kSelectSpace, {dataSpace}, storedIds.size());
        QSet<QString> readable;
        for (const Video& row : rows)
            readable.insert(row.id);
        // merge receives the stored readable videos and returns the space's new content.
        const QList<Video> content = merge(rows);
        QSet<QString> kept;
        QStringList refused;
        QList<SqlArgs> writes;
        for (const Video& video : content) {
            const SqlRecords owner = c.rawQuery(kSelectSpaceOfId, {video.id});
            // An id already stored in another space is refused rather than overwritten, since
            // INSERT OR REPLACE would pull it into this space.
            if (!owner.isEmpty() && owner.first().at(0).toText() != dataSpace) {
                refused.append(video.id);
                continue;
            }
            kept.insert(video.id);
            writes.append(toRow(video.copyWith({.dataSpace = dataSpace})));
        }
        for (const QString& id : std::as_const(storedIds)) {
            // Rows the merge dropped are deleted; unreadable rows, which the merge never saw,
            // stay.
            if (readable.contains(id) && !kept.contains(id))
                c.execute(kDeleteByIdInSpace, {id, dataSpace});
        }
        // Written after the deletes.
        for (const SqlArgs& row : std::as_const(writes))
            c.execute(kInsertOrReplace, row);
        // The refused ids go back to the caller; they are neither written nor deleted.
        return refused;
    };
    co_return co_await db->transaction(write);
}

} // namespace parlowen
