// Start-up: from starting the process to the first painted frame of the
// library, with an empty library and with 1,000 videos, against a bare Qt
// Widgets window started the same way in the same run (this program with
// --bare-window). Each run gets a fresh home; the server address is a closed
// loopback port. Goal: at most 300 ms and at most 1.5 times the bare window.

#include "features/library/library_providers.h"
#include "features/library/data/video_repository_impl.h"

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
constexpr int kLibrarySize = 1000;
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

int runBareWindow(int argc, char** argv)
{
    QApplication application(argc, argv);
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
        return runBareWindow(argc, argv);

    QCoreApplication application(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    const QString host = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bin/parlowen"));
    if (!QFile::exists(host)) {
        std::fprintf(stderr, "bench_startup: no executable at %s\n", qPrintable(host));
        return 1;
    }
    QTemporaryDir root;
    const QProcessEnvironment bareEnv = freshHome(root.filePath(QStringLiteral("bare")));
    const QProcessEnvironment emptyEnv = freshHome(root.filePath(QStringLiteral("empty")));
    const QProcessEnvironment fullEnv = freshHome(root.filePath(QStringLiteral("full")));
    fillLibrary(fullEnv);

    // Interleaved, so a load change on the machine touches all three alike;
    // the first start of each warms the file cache and is not counted.
    std::vector<double> bare, empty, full;
    for (int run = 0; run <= kRuns; ++run) {
        const double b = timeToLine(self, {QStringLiteral("--bare-window")}, bareEnv, kFrameLine);
        const double e = timeToLine(host, {}, emptyEnv, kLibraryLine);
        const double f = timeToLine(host, {}, fullEnv, kLibraryLine);
        if (b < 0 || e < 0 || f < 0)
            return 1;
        if (run == 0)
            continue;
        bare.push_back(b);
        empty.push_back(e);
        full.push_back(f);
    }
    const double bareMs = bench::median(bare);
    const double emptyMs = bench::median(empty);
    const double fullMs = bench::median(full);
    bench::report("startup",
                  {{"bare_ms", bench::format(bareMs)},
                   {"empty_ms", bench::format(emptyMs)},
                   {"library1000_ms", bench::format(fullMs)},
                   {"empty_ratio", bench::format(emptyMs / bareMs)},
                   {"library1000_ratio", bench::format(fullMs / bareMs)},
                   {"platform", qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("default")).toStdString()}});
    return 0;
}
