// Loading a library of 10,000 videos in one data space through the
// repository and the notifier (until the state is published), and single
// look-ups by id and by hash, each against the same SELECT run through the
// bare SQLite C API on the same file, rows read into plain structs, measured
// in the same run. Goal: the load within 1.3 times the bare query.

#include "bench_support.h"
#include "bench_video_rows.h"
#include "features/library/application/library_notifier.h"
#include "features/library/data/video_repository_impl.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "infra/db/database_service.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QTemporaryDir>

#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace parlowen;
using namespace std::chrono_literals;

namespace {

// Both paths must give back exactly this many rows: the warm-up and every timed round end the run
// with qFatal otherwise.
constexpr int kVideos = 10'000;
// Each round times one load through the notifier and then one bare query, so the two alternate and
// meet a similar cache; the report takes the median of each.
constexpr int kLoadRounds = 15;
// Per-lookup time is a round's total spread over these picks, in microseconds: a 40 ms round gives
// 1000 * 40 / 2000 = 20 us.
constexpr int kLookups = 2'000;
// The load may take at most this many times the bare query.
constexpr double kLoadTarget = 1.3;
// Every sample video is written into this space, and look-ups by hash ask for it too; the bare
// side gets the same value as a std::string.
const QString kSpace = QStringLiteral("profile:42");

// Runs the event loop until the task is done.
QCoro::Task<> finish(QCoro::Task<void> task, bool& done, QEventLoop& loop)
{
    co_await std::move(task);
    // Set before quit() so that run() can tell a task that finished without ever suspending.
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
    // quit() has no effect on a loop that is not yet running, so a task that finishes inside
    // finish() would leave exec() waiting forever; the done flag skips exec() in that case.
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
    // T must be default-constructible, since the result exists before the task fills it in.
    T result{};
    finishWith<T>(std::move(task), result, done, loop);
    if (!done)
        loop.exec();
    return result;
}

// Answers every metadata request with nothing.
class NoScanner final : public FileScanner {
public:
    QCoro::Task<std::optional<VideoMetadata>> extractVideoMetadata(QString) override { co_return std::nullopt; }
};

std::string ratio(double a, double b)
{
    // A baseline that is not positive gives 0 rather than a division by zero; 13 ms against 10 ms
    // gives 1.3.
    return bench::format(b > 0 ? a / b : 0);
}

// One look-up after the other, each awaited, as a screen's coroutine would.
QCoro::Task<int> lookUpById(VideoRepositoryImpl& repository, const QList<Video>& videos, const std::vector<int>& picks)
{
    // Counts the hits; the caller treats any total below kLookups as a missing video.
    int found = 0;
    for (int p : picks) {
        auto task = repository.getVideoById(videos.at(p).id);
        found += (co_await std::move(task)).has_value();
    }
    co_return found;
}

QCoro::Task<int> lookUpByHash(VideoRepositoryImpl& repository, const QList<Video>& videos,
                              const std::vector<int>& picks)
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
    const SubtitleEditorService subtitleStore(dir.path() + QStringLiteral("/subtitles"));
    LibraryNotifier notifier(repository, scanner, subtitleStore);

    QList<Video> videos;
    for (int i = 0; i < kVideos; ++i)
        videos.append(bench::sampleVideo(i, kSpace));
    // All rows are written before the bare connection opens the file.
    run(repository.replaceAllInSpace(kSpace, videos));
    bench::BareSqlite bare(path);
    const std::string space = kSpace.toStdString();

    // Warm both paths (page cache, statement caches).
    run(notifier.loadVideos(kSpace));
    // The first load doubles as a check that both paths see the whole library before anything is
    // timed.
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
    // Checked after the timed rounds, so the last load's state must be both full and no longer
    // loading.
    if (notifier.state().videos.size() != kVideos || notifier.state().isLoading)
        qFatal("the state was not published");

    // A fixed seed gives the same picks on every run; each pick is an index from 0 to 9999, and
    // repeats are possible.
    std::mt19937 random(7);
    std::vector<int> picks(kLookups);
    for (int& p : picks)
        p = int(random() % kVideos);

    std::vector<double> byIdUs, byIdBareUs, byHashUs, byHashBareUs;
    // Five rounds of each of the four look-up kinds, in the same order each time; medians are
    // reported.
    for (int r = 0; r < 5; ++r) {
        byIdUs.push_back(1000.0 * bench::timeMs([&] {
                             if (run(lookUpById(repository, videos, picks)) != kLookups)
                                 qFatal("missing video");
                         })
                         / kLookups);
        byIdBareUs.push_back(1000.0 * bench::timeMs([&] {
                                 for (int p : picks) {
                                     // The bare look-up takes the id as a std::string and is
                                     // called directly, with no coroutine or event loop in
                                     // between.
                                     if (!bare.byId(videos.at(p).id.toStdString()))
                                         qFatal("missing row");
                                 }
                             })
                             / kLookups);
        byHashUs.push_back(1000.0 * bench::timeMs([&] {
                               if (run(lookUpByHash(repository, videos, picks)) != kLookups)
                                   qFatal("missing video");
                           })
                           / kLookups);
        byHashBareUs.push_back(1000.0 * bench::timeMs([&] {
                                   for (int p : picks) {
                                       if (!bare.byHash(videos.at(p).hash.toStdString(), space))
                                           qFatal("missing row");
                                   }
                               })
                               / kLookups);
    }

    const double idUs = bench::median(byIdUs), idBare = bench::median(byIdBareUs);
    const double hashUs = bench::median(byHashUs), hashBare = bench::median(byHashBareUs);
    bench::report(
        "library_get_by_id",
        {{"repo_us", bench::format(idUs)}, {"sqlite_us", bench::format(idBare)}, {"ratio", ratio(idUs, idBare)}});
    bench::report("library_find_by_hash",
                  {{"repo_us", bench::format(hashUs)},
                   {"sqlite_us", bench::format(hashBare)},
                   {"ratio", ratio(hashUs, hashBare)}});
    // The ratio is printed beside kLoadTarget with the key "target<"; a ratio above the target
    // does not change the exit code.
    const double load = bench::median(loadMs), bareLoad = bench::median(sqliteMs);
    bench::report("library_load",
                  {{"videos", std::to_string(kVideos)},
                   {"load_ms", bench::format(load)},
                   {"sqlite_ms", bench::format(bareLoad)},
                   {"ratio", ratio(load, bareLoad)},
                   {"target<", bench::format(kLoadTarget)}});
    return 0;
}
