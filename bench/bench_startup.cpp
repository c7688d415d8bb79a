// Start-up: from starting the process to the first painted frame of the
// library, with an empty library and with 10,000 videos, against two bare Qt
// Widgets windows started the same way in the same run (this program with
// --bare-window): one that shows at once, and one that first loads libmpv
// as the application does (the same library, the same loader), which is
// what any libmpv player pays before its window. Each run gets a fresh home;
// the server address is a closed loopback port. Goals: at most 1.5 times
// the bare window with libmpv, and the 10,000 videos within 1.2 times the
// empty library.

#include "features/library/library_providers.h"
#include "features/library/data/video_repository_impl.h"
#include "media/mpv_library.h"

#include "bench_support.h"

#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <cstdio>

using namespace parlowen;

namespace {

constexpr int kRuns = 7;
constexpr int kLibrarySize = 10000;
constexpr double kEmptyMpvTarget = 1.5;           // empty library / bare window with libmpv
constexpr double kLibraryOverEmptyTarget = 1.2;   // 10,000 videos / empty library
const char* const kFrameLine = "first frame";     // the bare window's
const char* const kLibraryLine = "library shown"; // the application's

// The bare window: prints the line once its first frame has been drawn.
class BareWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent* event) override
    {
        QWidget::paintEvent(event);
        if (m_reported)
            return;
        m_reported = true;
        QTimer::singleShot(0, this, [] {
            std::fprintf(stderr, "%s\n", kFrameLine);
            std::fflush(stderr);
        });
    }

private:
    bool m_reported = false;
};

int runBareWindow(int argc, char** argv, bool withMpv)
{
    QApplication application(argc, argv);
    // What a libmpv player does before its window: the media engine loaded.
    if (withMpv)
        MpvLibrary::ensureLoaded();
    BareWindow window;
    window.setWindowTitle(QStringLiteral("parlowen"));
    window.move(10, 10);
    window.resize(1280, 720);
    window.show();
    return application.exec();
}

// A fresh home as the application sees it: HOME, XDG folders, Documents.
QProcessEnvironment freshHome(const QString& root)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* sub : {"home/Documents", "config", "data", "cache", "state", "runtime", "tmp"})
        QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
    QFile dirs(root + QStringLiteral("/config/user-dirs.dirs"));
    if (dirs.open(QIODevice::WriteOnly))
        dirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
    env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), root + QStringLiteral("/state"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("TMPDIR"), root + QStringLiteral("/tmp"));
    // Nothing leaves the machine: a closed loopback port, analytics off.
    env.insert(QStringLiteral("PARLOWEN_SERVER_BASE_URL"), QStringLiteral("http://127.0.0.1:9"));
    env.insert(QStringLiteral("PARLOWEN_ANALYTICS_API_SECRET"), QString());
    env.insert(QStringLiteral("PARLOWEN_TRACE_STARTUP"), QStringLiteral("1"));
    return env;
}

QCoro::Task<void> storeVideos(VideoRepositoryImpl& repository, QList<Video> videos, bool* done)
{
    co_await repository.replaceAllInSpace(DataSpace::anon, std::move(videos));
    *done = true;
}

// kLibrarySize videos written into the home's database through the
// application's own repository, in this process with that home's paths.
void fillLibrary(const QProcessEnvironment& env)
{
    for (const QString& key : env.keys())
        qputenv(key.toLocal8Bit(), env.value(key).toLocal8Bit());
    QList<Video> videos;
    for (int i = 0; i < kLibrarySize; ++i) {
        Video v;
        v.id = QStringLiteral("video-%1").arg(i);
        v.title = QStringLiteral("Lesson %1").arg(i);
        v.fileName = v.id + QStringLiteral(".mp4");
        v.filePath = QStringLiteral("/nonexistent/") + v.fileName;
        v.fileSize = 5 * 1024 * 1024;
        v.duration = std::chrono::seconds(60 + i % 600);
        v.dataSpace = DataSpace::anon;
        v.createdAt = IsoDateTime::utc(2026, 1, 1 + i % 28, i % 24);
        videos.append(v);
    }
    Providers providers;
    bool done = false;
    storeVideos(providers.read(videoRepositoryProvider), std::move(videos), &done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
}

// Milliseconds from starting `program` to its line `marker`; -1 when it
// never came within 20 s.
double timeToLine(const QString& program, const QStringList& arguments, const QProcessEnvironment& env,
                  const char* marker)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    double elapsed = -1;
    QByteArray seen;
    process.setReadChannel(QProcess::StandardError);
    while (clock.elapsed() < 20000 && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(20);
        seen += process.readAllStandardError();
        if (seen.contains(marker)) {
            elapsed = double(clock.nsecsElapsed()) / 1e6;
            break;
        }
    }
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    if (elapsed < 0)
        std::fprintf(stderr, "bench_startup: no '%s' from %s:\n%s\n", marker, qPrintable(program), seen.constData());
    return elapsed;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && QByteArray(argv[1]) == "--bare-window")
        return runBareWindow(argc, argv, argc > 2 && QByteArray(argv[2]) == "--with-mpv");

    QCoreApplication application(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    const QString host = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bin/parlowen"));
    if (!QFile::exists(host)) {
        std::fprintf(stderr, "bench_startup: no executable at %s\n", qPrintable(host));
        return 1;
    }
    // --prepare DIR: only the homes, under DIR, for profiling by hand.
    const bool prepareOnly = argc > 2 && QByteArray(argv[1]) == "--prepare";
    QTemporaryDir temporary;
    const QString rootPath = prepareOnly ? QString::fromLocal8Bit(argv[2]) : temporary.path();
    const QProcessEnvironment bareEnv = freshHome(rootPath + QStringLiteral("/bare"));
    const QProcessEnvironment bareMpvEnv = freshHome(rootPath + QStringLiteral("/bare-mpv"));
    const QProcessEnvironment emptyEnv = freshHome(rootPath + QStringLiteral("/empty"));
    const QProcessEnvironment fullEnv = freshHome(rootPath + QStringLiteral("/full"));
    fillLibrary(fullEnv);
    if (prepareOnly)
        return 0;

    // Interleaved, so a load change on the machine touches all four alike;
    // the first start of each warms the file cache and is not counted.
    std::vector<double> bare, bareMpv, empty, full, fullOverEmpty;
    for (int run = 0; run <= kRuns; ++run) {
        const double b = timeToLine(self, {QStringLiteral("--bare-window")}, bareEnv, kFrameLine);
        const double m = timeToLine(self, {QStringLiteral("--bare-window"), QStringLiteral("--with-mpv")}, bareMpvEnv,
                                    kFrameLine);
        const double e = timeToLine(host, {}, emptyEnv, kLibraryLine);
        const double f = timeToLine(host, {}, fullEnv, kLibraryLine);
        if (b < 0 || m < 0 || e < 0 || f < 0)
            return 1;
        if (run == 0)
            continue;
        bare.push_back(b);
        bareMpv.push_back(m);
        empty.push_back(e);
        full.push_back(f);
        fullOverEmpty.push_back(f - e);
    }
    const double bareMs = bench::median(bare);
    const double bareMpvMs = bench::median(bareMpv);
    const double emptyMs = bench::median(empty);
    const double fullMs = bench::median(full);
    bench::report("startup",
                  {{"bare_ms", bench::format(bareMs)},
                   {"bare_mpv_ms", bench::format(bareMpvMs)},
                   {"empty_ms", bench::format(emptyMs)},
                   {"library10000_ms", bench::format(fullMs)},
                   {"library10000_over_empty_ms", bench::format(bench::median(fullOverEmpty))},
                   {"empty_ratio", bench::format(emptyMs / bareMs)},
                   {"library10000_ratio", bench::format(fullMs / bareMs)},
                   {"empty_mpv_ratio", bench::format(emptyMs / bareMpvMs)},
                   {"empty_mpv_target<", bench::format(kEmptyMpvTarget)},
                   {"library10000_mpv_ratio", bench::format(fullMs / bareMpvMs)},
                   {"library10000_over_empty_ratio", bench::format(fullMs / emptyMs)},
                   {"library10000_over_empty_target<", bench::format(kLibraryOverEmptyTarget)},
                   {"platform", qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("default")).toStdString()}});
    return 0;
}
