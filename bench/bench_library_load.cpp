// Loading a library of 10,000 videos in one data space through the
// repository and the notifier (until the state is published), and single
// look-ups by id and by hash, each against the same SELECT run through the
// bare SQLite C API on the same file, rows read into plain structs, measured
// in the same run.

#include "bench_support.h"
#include "features/library/application/library_notifier.h"
#include "features/library/data/video_repository_impl.h"
#include "infra/db/database_service.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace parlowen;
using namespace std::chrono_literals;

namespace {

constexpr int kVideos = 10'000;
constexpr int kLoadRounds = 15;
constexpr int kLookups = 2'000;
const QString kSpace = QStringLiteral("profile:42");

// Every column of the row, as the C API gives it.
struct PlainRow {
    std::string id, filePath, contentUri, fileName;
    int64_t fileSize = 0, durationMs = 0;
    std::string hash, title, thumbnailPath, subtitleTracks, audioTracks;
    std::optional<int64_t> lastPlayedPositionMs;
    std::string createdAt, updatedAt, dataSpace, importSource, importStatus, youtubeUrl, rawVttPath, importError,
        youtubeVideoId, youtubeSubtitleLang, youtubeSubtitleSource, youtubeImportBaseName, youtubeSubtitleTaskId;
};

std::string text(sqlite3_stmt* s, int i)
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    return p ? std::string(p, size_t(sqlite3_column_bytes(s, i))) : std::string();
}

PlainRow readPlain(sqlite3_stmt* s)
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
        prepare(select + " WHERE hash = ? AND +data_space = ? LIMIT 1", &m_byHash);
    }
    ~BareSqlite()
    {
        for (sqlite3_stmt* s : {m_all, m_byId, m_byHash})
            sqlite3_finalize(s);
        sqlite3_close(m_db);
    }

    std::vector<PlainRow> all(const std::string& space)
    {
        std::vector<PlainRow> rows;
        sqlite3_bind_text(m_all, 1, space.data(), int(space.size()), SQLITE_STATIC);
        while (sqlite3_step(m_all) == SQLITE_ROW)
            rows.push_back(readPlain(m_all));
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
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, statement, nullptr) != SQLITE_OK)
            qFatal("prepare failed: %s", sqlite3_errmsg(m_db));
    }

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_all = nullptr;
    sqlite3_stmt* m_byId = nullptr;
    sqlite3_stmt* m_byHash = nullptr;
};

// Runs the event loop until the task is done.
QCoro::Task<> finish(QCoro::Task<void> task, bool& done, QEventLoop& loop)
{
    co_await std::move(task);
    done = true;
    loop.quit();
}

template <typename T>
QCoro::Task<> finishWith(QCoro::Task<T> task, T& result, bool& done, QEventLoop& loop)
{
    result = co_await std::move(task);
    done = true;
    loop.quit();
}

void run(QCoro::Task<void>&& task)
{
    QEventLoop loop;
    bool done = false;
    finish(std::move(task), done, loop);
    if (!done)
        loop.exec();
}

template <typename T>
T run(QCoro::Task<T>&& task)
{
    QEventLoop loop;
    bool done = false;
    T result{};
    finishWith<T>(std::move(task), result, done, loop);
    if (!done)
        loop.exec();
    return result;
}

Video sampleVideo(int i)
{
    const QString n = QString::number(i);
    Video v;
    v.id = QStringLiteral("1700000%1").arg(i, 6, 10, QLatin1Char('0'));
    v.filePath = QStringLiteral("C:/Users/learner/Videos/Series/episode_") + n + QStringLiteral(".mp4");
    v.fileName = QStringLiteral("episode_") + n + QStringLiteral(".mp4");
    v.fileSize = 350'000'000 + i;
    v.duration = std::chrono::milliseconds(1'200'000 + i);
    v.hash = QStringLiteral("%1").arg(quint64(i) * 2654435761u, 16, 16, QLatin1Char('0'));
    v.title = QStringLiteral("第 %1 集 Episode title").arg(i);
    v.subtitleTracks = {{QStringLiteral("1700000000000") + n, QStringLiteral("en"),
                         QStringLiteral("C:/Users/learner/Videos/Series/episode_") + n + QStringLiteral(".en.srt"),
                         false, std::nullopt, QString()}};
    v.audioTracks = {{QStringLiteral("1"), QStringLiteral("ja"), 1, QString(), true}};
    v.lastPlayedPosition = std::chrono::milliseconds(i * 10);
    v.createdAt = IsoDateTime::fromMsSinceEpoch(1'700'000'000'000 + qint64(i) * 60'000);
    v.updatedAt = IsoDateTime::fromMsSinceEpoch(1'700'000'000'000 + qint64(i) * 60'000 + 1234);
    v.dataSpace = kSpace;
    return v;
}

class NoScanner final : public FileScanner {
public:
    QCoro::Task<std::optional<VideoMetadata>> extractVideoMetadata(QString) override { co_return std::nullopt; }
};

std::string ratio(double a, double b) { return bench::format(b > 0 ? a / b : 0); }

// One look-up after the other, each awaited, as a screen's coroutine would.
QCoro::Task<int> lookUpById(VideoRepositoryImpl& repository, const QList<Video>& videos, const std::vector<int>& picks)
{
    int found = 0;
    for (int p : picks) {
        auto task = repository.getVideoById(videos.at(p).id);
        found += (co_await std::move(task)).has_value();
    }
    co_return found;
}

QCoro::Task<int> lookUpByHash(VideoRepositoryImpl& repository, const QList<Video>& videos, const std::vector<int>& picks)
{
    int found = 0;
    for (int p : picks) {
        auto task = repository.findVideoByHash(videos.at(p).hash, kSpace);
        found += (co_await std::move(task)).has_value();
    }
    co_return found;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/parlowen.db");

    DatabaseService service(path);
    VideoRepositoryImpl repository(service);
    NoScanner scanner;
    LibraryNotifier notifier(repository, scanner);

    QList<Video> videos;
    for (int i = 0; i < kVideos; ++i)
        videos.append(sampleVideo(i));
    run(repository.replaceAllInSpace(kSpace, videos));
    BareSqlite bare(path);
    const std::string space = kSpace.toStdString();

    // Warm both paths (page cache, statement caches).
    run(notifier.loadVideos(kSpace));
    if (notifier.state().videos.size() != kVideos || bare.all(space).size() != size_t(kVideos))
        qFatal("the library was not loaded whole");

    std::vector<double> loadMs, sqliteMs;
    for (int r = 0; r < kLoadRounds; ++r) {
        loadMs.push_back(bench::timeMs([&] { run(notifier.loadVideos(kSpace)); }));
        sqliteMs.push_back(bench::timeMs([&] {
            auto rows = bare.all(space);
            if (rows.size() != size_t(kVideos))
                qFatal("bare query lost rows");
        }));
    }
    if (notifier.state().videos.size() != kVideos || notifier.state().isLoading)
        qFatal("the state was not published");

    std::mt19937 random(7);
    std::vector<int> picks(kLookups);
    for (int& p : picks)
        p = int(random() % kVideos);

    std::vector<double> byIdUs, byIdBareUs, byHashUs, byHashBareUs;
    for (int r = 0; r < 5; ++r) {
        byIdUs.push_back(1000.0 * bench::timeMs([&] {
            if (run(lookUpById(repository, videos, picks)) != kLookups)
                qFatal("missing video");
        }) / kLookups);
        byIdBareUs.push_back(1000.0 * bench::timeMs([&] {
            for (int p : picks) {
                if (!bare.byId(videos.at(p).id.toStdString()))
                    qFatal("missing row");
            }
        }) / kLookups);
        byHashUs.push_back(1000.0 * bench::timeMs([&] {
            if (run(lookUpByHash(repository, videos, picks)) != kLookups)
                qFatal("missing video");
        }) / kLookups);
        byHashBareUs.push_back(1000.0 * bench::timeMs([&] {
            for (int p : picks) {
                if (!bare.byHash(videos.at(p).hash.toStdString(), space))
                    qFatal("missing row");
            }
        }) / kLookups);
    }

    const double idUs = bench::median(byIdUs), idBare = bench::median(byIdBareUs);
    const double hashUs = bench::median(byHashUs), hashBare = bench::median(byHashBareUs);
    bench::report("library_get_by_id", {{"repo_us", bench::format(idUs)}, {"sqlite_us", bench::format(idBare)},
                                        {"ratio", ratio(idUs, idBare)}});
    bench::report("library_find_by_hash", {{"repo_us", bench::format(hashUs)}, {"sqlite_us", bench::format(hashBare)},
                                           {"ratio", ratio(hashUs, hashBare)}});
    const double load = bench::median(loadMs), bareLoad = bench::median(sqliteMs);
    bench::report("library_load", {{"videos", std::to_string(kVideos)}, {"load_ms", bench::format(load)},
                                   {"sqlite_ms", bench::format(bareLoad)}, {"ratio", ratio(load, bareLoad)}});
    return 0;
}
