// The library home screen with 10,000 videos: from the SQLite file to the
// first frame of the list painted (the page created and shown, its first
// load read and published, the rows laid out and the visible ones painted),
// and the memory that adds, each against the bare SQLite query of the same
// rows into plain structs, measured in the same run. Also the cost of a
// state change that touches one video (patched in the state until its row
// is painted again). Everything runs in a throw-away home on the offscreen
// platform; the server address points at a closed loopback port.

#include "bench_support.h"
#include "bench_video_rows.h"
#include "infra/db/database_providers.h"
#include "features/library/library_feature.h"
#include "features/library/library_providers.h"
#include "features/library/application/library_notifier.h"
#include "features/library/data/video_repository_impl.h"
#include "features/library/presentation/video_library_page.h"
#include "features/library/presentation/video_list_model.h"
#include "features/library/presentation/video_list_view.h"
#include "infra/db/database_service.h"

#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

#include <memory>

using namespace parlowen;

namespace {

constexpr int kVideos = 10'000;
constexpr int kRounds = 7;
constexpr int kChanges = 20;

// Resident memory of the process, in MB.
double residentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? double(fields[1].toLongLong()) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// Runs the event loop until `done` holds (at most 60 s).
template <typename F>
bool spinUntil(F done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 60'000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Counts the paints of a widget.
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

QCoro::Task<> store(VideoRepositoryImpl& repository, QList<Video> videos, bool& done)
{
    co_await repository.replaceAllInSpace(DataSpace::anon, std::move(videos));
    done = true;
}

std::unique_ptr<Providers> makeProviders(const QString& dbPath)
{
    auto providers = std::make_unique<Providers>();
    providers->overrideWith(databaseServiceProvider,
                            [dbPath](Providers&) { return std::make_shared<DatabaseService>(dbPath); });
    return providers;
}

struct Shown {
    double firstFrameMs = 0;
    double memoryAddedMb = 0;
    double changeMs = 0;      // the state patched until the row is painted again
    double modelChangeMs = 0; // the list model's part of it: matching the new list
};

// One cold page over its own root scope: created, shown, first frame.
Shown showOnce(const QString& dbPath, bool measureChanges)
{
    Shown out;
    const double before = residentMb();
    QElapsedTimer timer;
    timer.start();
    auto providers = makeProviders(dbPath);
    auto window = std::make_unique<QWidget>();
    window->resize(1280, 800);
    auto* page = new VideoLibraryPage(videoLibraryPageDependenciesFrom(*providers), window.get());
    page->resize(window->size());
    VideoListView* list = page->videoList();
    PaintCounter painted(list->viewport());
    window->show();
    if (!spinUntil([&] { return list->model()->rowCount() == kVideos && list->isVisible() && painted.paints > 0; }))
        qFatal("the list was never painted");
    out.firstFrameMs = double(timer.nsecsElapsed()) / 1e6;
    out.memoryAddedMb = residentMb() - before;

    if (measureChanges) {
        LibraryNotifier& library = providers->read(libraryNotifierProvider);
        std::vector<double> changes;
        for (int i = 0; i < kChanges; ++i) {
            const Video shown = library.state().videos.at(i % 5);
            const int paintsBefore = painted.paints;
            changes.push_back(bench::timeMs([&] {
                library.upsertVideoInState(shown.copyWith({.title = QStringLiteral("Renamed %1").arg(i)}));
                if (!spinUntil([&] { return painted.paints > paintsBefore; }))
                    qFatal("the changed row was never painted");
            }));
        }
        out.changeMs = bench::median(changes);

        // The same change handed to a model of its own.
        VideoListModel model;
        QList<Video> videos = library.state().videos;
        model.setVideos(videos);
        std::vector<double> modelChanges;
        for (int i = 0; i < kChanges; ++i) {
            videos[i % 5] = videos[i % 5].copyWith({.title = QStringLiteral("Again %1").arg(i)});
            const QList<Video> next = videos; // a new list, as the state publishes one
            modelChanges.push_back(bench::timeMs([&] { model.setVideos(next); }));
        }
        out.modelChangeMs = bench::median(modelChanges);
    }
    window.reset();
    providers.reset();
    QCoreApplication::processEvents();
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    // A throw-away home: nothing of the user's is read or written.
    QTemporaryDir home;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(name, QFile::encodeName(home.path() + QLatin1Char('/') + QString::fromLatin1(name)));
    qputenv("XDG_DOCUMENTS_DIR", QFile::encodeName(home.path() + QStringLiteral("/Documents")));
    qputenv("PARLOWEN_SERVER_BASE_URL", "http://127.0.0.1:9");
    qputenv("PARLOWEN_ANALYTICS_API_SECRET", "");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QDir().mkpath(home.path() + QStringLiteral("/Documents"));
    const QString dbPath = home.path() + QStringLiteral("/parlowen.db");

    {
        auto providers = makeProviders(dbPath);
        QList<Video> videos;
        videos.reserve(kVideos);
        for (int i = 0; i < kVideos; ++i)
            videos.append(bench::sampleVideo(i, DataSpace::anon));
        bool stored = false;
        store(providers->read(videoRepositoryProvider), std::move(videos), stored);
        if (!spinUntil([&] { return stored; }))
            qFatal("the library was not stored");
    }

    bench::BareSqlite bare(dbPath);
    const std::string space = DataSpace::anon.toStdString();
    // The baseline's memory: the rows read and kept.
    double sqliteMemoryMb = 0;
    {
        const double before = residentMb();
        const auto rows = bare.all(space);
        if (rows.size() != size_t(kVideos))
            qFatal("bare query lost rows");
        sqliteMemoryMb = residentMb() - before;
    }

    // The first round also warms the page cache; its memory is the cold figure.
    const Shown first = showOnce(dbPath, false);
    std::vector<double> frameMs, sqliteMs;
    Shown changes;
    for (int round = 0; round < kRounds; ++round) {
        const Shown shown = showOnce(dbPath, round == 0);
        frameMs.push_back(shown.firstFrameMs);
        if (round == 0)
            changes = shown;
        sqliteMs.push_back(bench::timeMs([&] {
            if (bare.all(space).size() != size_t(kVideos))
                qFatal("bare query lost rows");
        }));
    }
    const double frame = bench::median(frameMs);
    const double sqlite = bench::median(sqliteMs);
    bench::report("library_view",
                  {{"videos", std::to_string(kVideos)},
                   {"first_frame_ms", bench::format(frame)},
                   {"sqlite_ms", bench::format(sqlite)},
                   {"ratio", bench::format(sqlite > 0 ? frame / sqlite : 0)},
                   {"memory_added_mb", bench::format(first.memoryAddedMb)},
                   {"sqlite_memory_mb", bench::format(sqliteMemoryMb)},
                   {"one_change_ms", bench::format(changes.changeMs)},
                   {"model_change_ms", bench::format(changes.modelChangeMs)}});
    return 0;
}
