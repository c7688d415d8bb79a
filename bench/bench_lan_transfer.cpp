// Throughput of a LAN transfer between two network namespaces joined by a
// veth pair, against raw TCP over the same pair in the same run. The LAN
// side is the application's own: discovery by code, the framed protocol,
// SHA-256 of every chunk on both ends and the receiver's file sink, which
// has each file on the disk before it is checked; the raw side copies the
// file through a plain socket into a file, once as it comes (the link,
// `link_ms`) and once into a file that is on the disk at the end, written
// ahead as it comes as the receiver does (`raw_ms`, the baseline: the
// receiver's sync costs the disk's time whatever the protocol). The
// digest's own cost (one SHA-256 pass over the file, which the sender makes
// for the manifest before offering the share) is shown apart. Needs root
// for the namespaces; says so and exits 0 without them.
//
// The transfer can go no faster than the slower of the two: raw TCP into
// the disk and one stream of SHA-256, which each end runs over every byte.
// Its speed against that bound is the figure to hold: at least 0.9 of it on
// a quiet machine, at least 0.6 with every core busy (e.g. under
// `stress-ng --cpu $(nproc)`). `load` is the one-minute load average per core
// at the end, to tell which of the two applies.
//
// The same transfer runs once more as the learner sees it: each end the
// application's state machine with its page shown in a window (the sender
// page and the receiver page). The windows are on a private Xvfb and
// composed through OpenGL as the application's window is, so each repaint
// costs what it costs on a desktop: the whole window presented. (The
// offscreen platform draws into an image and presents nothing: it hides
// that cost; it is used, and `platform` says so, only when no Xvfb starts.)
// A page that repaints more than its figures need costs its main thread,
// which is also the thread that moves the bytes; `pages_of_bound` is that
// run against the same bound, with the same targets.
//
//   BENCH lan_transfer size_mb=1024 link_ms=... raw_ms=... lan_ms=... ratio=... digest_ms=...
//         of_bound=... pages_ms=... pages_of_bound=... target_quiet>=0.90 target_busy>=0.60
//         platform=xcb load=...

#include "bench_support.h"

#include "core/utils/sha256.h"
#include "support/netns.h"
#include "support/noise_file.h"
#include "support/xvfb_display.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <functional>

using namespace parlowen;
using namespace std::chrono_literals;
using test::NetnsPair;
using Side = NetnsPair::Side;

namespace {

QString peerProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/lan_transfer_peer");
}

QString pagesProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/lan_pages_peer");
}

// Each end of the shown-pages run is a copy of the application with a home
// of its own (settings, library database, received files, temporary folder),
// made afresh for every run; the children take it from the environment.
void useHome(const QString& home)
{
    QDir(home).removeRecursively();
    for (const char* folder : {"config", "data", "cache", "state", "runtime", "tmp"})
        QDir().mkpath(home + QLatin1Char('/') + QLatin1String(folder));
    QFile::setPermissions(home + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/cache")).toLocal8Bit());
    qputenv("XDG_STATE_HOME", (home + QStringLiteral("/state")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (home + QStringLiteral("/runtime")).toLocal8Bit());
    qputenv("TMPDIR", (home + QStringLiteral("/tmp")).toLocal8Bit());
}

// The receiver's transfer time in ms with both pages shown, or a negative
// number when the run failed.
double runPages(NetnsPair& pair, const QString& source, const QString& senderHome, const QString& receiverHome)
{
    useHome(senderHome);
    QProcess* sender = pair.start(Side::A, pagesProgram(), {QStringLiteral("send"), source});
    const QByteArray ready = NetnsPair::waitForLine(*sender, "ready ", 60s);
    if (ready.isEmpty()) {
        std::fprintf(stderr, "bench lan_transfer: sender page did not start: %s\n",
                     sender->readAllStandardError().constData());
        return -1;
    }
    const QString code = QString::fromLatin1(ready.split(' ').value(1));
    useHome(receiverHome);
    QByteArray output;
    QByteArray errors;
    const int exit = pair.run(Side::B, pagesProgram(), {QStringLiteral("receive"), code}, 600s, &output, &errors);
    sender->waitForFinished(30000);
    QByteArray line;
    for (const QByteArray& printed : output.split('\n')) {
        if (printed.startsWith("received "))
            line = printed.trimmed();
    }
    if (exit != 0 || line.isEmpty()) {
        std::fprintf(stderr, "bench lan_transfer: receiver page failed: %s %s\n", output.constData(),
                     errors.constData());
        return -1;
    }
    return line.split(' ').value(1).toDouble();
}

// The last word of the receiver's result line (its own transfer time in ms),
// or a negative number when the run failed. `clear` removes what the
// receiver wrote last time, just before it starts.
double runPair(NetnsPair& pair, const QStringList& senderArgs, const QStringList& receiverArgs, bool addressFirst,
               const std::function<void()>& clear)
{
    QProcess* sender = pair.start(Side::A, peerProgram(), senderArgs);
    const QByteArray ready = NetnsPair::waitForLine(*sender, "ready ", 60s);
    if (ready.isEmpty()) {
        std::fprintf(stderr, "bench lan_transfer: sender did not start: %s\n",
                     sender->readAllStandardError().constData());
        return -1;
    }
    QStringList args = receiverArgs;
    if (addressFirst) {
        const QList<QByteArray> parts = ready.split(' ');
        args.insert(1, QString::fromLatin1(parts.value(1)));
        args.insert(2, QString::fromLatin1(parts.value(2)));
    }
    clear();
    QByteArray output;
    QByteArray errors;
    const int code = pair.run(Side::B, peerProgram(), args, 600s, &output, &errors);
    sender->waitForFinished(30000);
    if (code != 0) {
        std::fprintf(stderr, "bench lan_transfer: receiver failed: %s %s\n", output.constData(), errors.constData());
        return -1;
    }
    return output.trimmed().split(' ').last().toDouble();
}

} // namespace

int main(int argc, char** argv)
{
    // The pages' display (DISPLAY and the xcb platform for the children).
    const bool display = test::startPrivateXvfb(1920, 1080);
    QCoreApplication app(argc, argv);
    const int runs = bench::runsArgument(argc, argv, 3);
    const qint64 sizeMb = qEnvironmentVariableIntValue("LAN_BENCH_MB") > 0
        ? qEnvironmentVariableIntValue("LAN_BENCH_MB")
        : 1024;
    QString whyNot;
    auto pair = NetnsPair::create(&whyNot);
    if (!pair) {
        std::printf("bench lan_transfer: skipped: %s\n", qPrintable(whyNot));
        return 0;
    }
    QTemporaryDir work;
    const QString source = work.filePath(QStringLiteral("sample.bin"));
    if (!test::writeNoiseFile(source, sizeMb * 1024 * 1024)) {
        std::fprintf(stderr, "bench lan_transfer: cannot write the sample\n");
        return 1;
    }
    const double megabytes = double(QFileInfo(source).size()) / (1024.0 * 1024.0);

    // The digest alone: one streamed pass, as the manifest's checksum.
    std::vector<double> digestMs;
    for (int i = 0; i < runs; ++i) {
        digestMs.push_back(bench::timeMs([&] {
            QFile file(source);
            file.open(QIODevice::ReadOnly);
            Sha256 hash;
            QByteArray chunk(1 << 20, Qt::Uninitialized);
            for (qint64 got; (got = file.read(chunk.data(), chunk.size())) > 0;)
                hash.addData(QByteArrayView(chunk.constData(), got));
            hash.hexResult();
        }));
    }

    std::vector<double> linkMs;
    std::vector<double> rawMs;
    std::vector<double> lanMs;
    std::vector<double> pagesMs;
    const QString senderHome = work.filePath(QStringLiteral("sender-home"));
    const QString receiverHome = work.filePath(QStringLiteral("receiver-home"));
    const QString code = QStringLiteral("510273");
    const QString secret = QString(64, QLatin1Char('7'));
    const QString rawOut = work.filePath(QStringLiteral("raw.bin"));
    const QString folder = work.filePath(QStringLiteral("received"));
    // Each receiver's last output goes just before it runs again, so both
    // write into memory the system freed a moment before. (On a virtual
    // machine that hands freed memory back to its host, memory freed seconds
    // earlier costs a fault per page when it is written again; removing an
    // output long before its side's run would make that side alone pay it.)
    const auto clearRaw = [&] { QFile::remove(rawOut); };
    const auto clearLan = [&] { QDir(folder).removeRecursively(); };
    for (int i = 0; i < runs; ++i) {
        // Alternate, so neither side always meets a warmer cache.
        const double link = runPair(*pair, {QStringLiteral("raw-send"), source},
                                    {QStringLiteral("raw-receive"), rawOut}, true, clearRaw);
        const double raw = runPair(*pair, {QStringLiteral("raw-send"), source},
                                   {QStringLiteral("raw-receive"), rawOut, QStringLiteral("sync")}, true, clearRaw);
        const double lan = runPair(*pair, {QStringLiteral("send"), source, code, secret},
                                   {QStringLiteral("receive"), code, folder}, false, clearLan);
        clearLan();
        const double pages = runPages(*pair, source, senderHome, receiverHome);
        if (link <= 0 || raw <= 0 || lan <= 0 || pages <= 0)
            return 1;
        linkMs.push_back(link);
        rawMs.push_back(raw);
        lanMs.push_back(lan);
        pagesMs.push_back(pages);
    }
    clearRaw();
    clearLan();
    if (display)
        test::stopPrivateXvfb();
    QDir(senderHome).removeRecursively();
    QDir(receiverHome).removeRecursively();
    const double link = bench::median(linkMs);
    const double raw = bench::median(rawMs);
    const double lan = bench::median(lanMs);
    const double pages = bench::median(pagesMs);
    const double digest = bench::median(digestMs);
    // What the transfer's own path allows: the slower of the link and the digest.
    const double bound = std::max(raw, digest);
    double load = 0;
    if (QFile loadavg(QStringLiteral("/proc/loadavg")); loadavg.open(QIODevice::ReadOnly))
        load = loadavg.readAll().split(' ').value(0).toDouble() / std::max(1, QThread::idealThreadCount());
    bench::report("lan_transfer",
                  {{"size_mb", bench::format(megabytes)},
                   {"link_ms", bench::format(link)},
                   {"raw_ms", bench::format(raw)},
                   {"lan_ms", bench::format(lan)},
                   {"raw_mb_s", bench::format(megabytes / raw * 1000.0)},
                   {"lan_mb_s", bench::format(megabytes / lan * 1000.0)},
                   {"ratio", bench::format(raw / lan)},
                   {"digest_ms", bench::format(digest)},
                   {"digest_mb_s", bench::format(megabytes / digest * 1000.0)},
                   {"of_bound", bench::format(bound / lan)},
                   {"pages_ms", bench::format(pages)},
                   {"pages_mb_s", bench::format(megabytes / pages * 1000.0)},
                   {"pages_of_bound", bench::format(bound / pages)},
                   {"target_quiet>", "0.90"},
                   {"target_busy>", "0.60"},
                   {"platform", qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("default")).toStdString()},
                   {"load", bench::format(load)}});
    return 0;
}
