// Memory of the API client facing an oversized answer. A loopback server
// sends a 300 MB JSON-looking body, once with its Content-Length, once
// without (running until the connection closes) and once chunked; the client
// must stop at its body cap instead of buffering the whole answer. Baseline in the same run:
// a small (1 MB) answer. Figures are peaks of the resident set (VmHWM)
// above the set each fetch starts from, plus the small fetch's own peak (the
// fixed overhead: the process peak of the run without the big answer), so
// they compare directly.
//
// Target: no oversized answer peaks above the cap plus that overhead plus
// an allowance for what is in flight meanwhile (the read-ahead on the
// network thread and this server's own send buffer, both in this process).
//
//   BENCH api_body_cap small_peak_mb=... declared_peak_mb=... streamed_peak_mb=... chunked_peak_mb=...
//         chunked_busy_peak_mb=... worst_peak_mb=... target<=... holds=yes|no chunked_sent_mb=...
//         chunked_busy_sent_mb=... streamed_abort_ms=... chunked_abort_ms=... chunked_busy_abort_ms=...
//
// "busy": the client's thread is held for 1 s once the request is in, as
// while a page is built; the answer must not pile up meanwhile. "sent" is
// how much of the body the server got out before the client hung up.

#include "bench_support.h"

#include "core/network/api_client.h"
#include "core/network/device_info_service.h"
#include "core/preferences/preferences_store.h"
#include "core/storage/secure_store.h"
#include "core/storage/secure_store_file_backend.h"

#include <QCoreApplication>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <QCoroTask>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

using namespace parlowen;

namespace {

// A field of /proc/self/status in MB.
double statusMb(const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// Peak resident set of this process in MB.
double peakRssMb()
{
    return statusMb("VmHWM:");
}

// Starts the peak over from the current resident set, so that one case's
// peak does not hide the next one's; the current set in MB.
double restartPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    return statusMb("VmRSS:");
}

// Most the server keeps queued on its socket; it is in this process, so it
// counts in every peak.
constexpr qint64 kSendBuffer = 256 * 1024;
// What may be in flight beside the body: the network thread's read-ahead
// and the server's send buffer, with room for the allocator's slack.
constexpr double kInFlightMb = 2.0;

// How the answer says where its body ends.
enum class Framing {
    Declared,   // a Content-Length (refused from the header alone)
    UntilClose, // nothing: the body runs until the connection closes
    Chunked,    // Transfer-Encoding: chunked
};

// Answers every request with `total` bytes of a JSON array, written as the
// socket drains so the server itself holds little. It runs on a thread of
// its own, as a server elsewhere would, so it keeps sending while the
// client's thread is busy.
class StreamingServer : public QObject {
public:
    StreamingServer(qint64 total, Framing framing)
        : m_total(total)
        , m_framing(framing)
    {
        moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_server = new QTcpServer(this);
                connect(m_server, &QTcpServer::newConnection, this, [this] {
                    while (QTcpSocket* socket = m_server->nextPendingConnection())
                        serve(socket);
                });
                m_server->listen(QHostAddress::LocalHost, 0);
                m_port = m_server->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }
    ~StreamingServer() override
    {
        QMetaObject::invokeMethod(
            this, [this] { qDeleteAll(children()); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    quint16 port() const { return m_port; }

    std::atomic<bool> requested = false;
    // Body bytes handed to the sockets, over all connections.
    std::atomic<qint64> written = 0;

private:
    void serve(QTcpSocket* socket)
    {
        auto sent = std::make_shared<qint64>(-1);
        const auto pump = [this, socket, sent] {
            const bool chunked = m_framing == Framing::Chunked;
            // The framing around a piece of the body.
            const auto frame = [chunked](const QByteArray& data) {
                return chunked ? QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n" : data;
            };
            if (*sent < 0) {
                QByteArray framing;
                if (m_framing == Framing::Declared)
                    framing = "Content-Length: " + QByteArray::number(m_total) + "\r\n";
                else if (chunked)
                    framing = "Transfer-Encoding: chunked\r\n";
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + framing
                              + "Connection: close\r\n\r\n" + frame("["));
                *sent = 1;
            }
            static const QByteArray piece = QByteArray(64 * 1024 - 1, '1').append(",");
            while (*sent < m_total && socket->bytesToWrite() < kSendBuffer) {
                const QByteArray chunk = *sent + piece.size() >= m_total ? piece.left(m_total - *sent - 1) + "]"
                                                                         : piece;
                socket->write(frame(chunk));
                *sent += chunk.size();
                written += chunk.size();
                if (*sent >= m_total && chunked)
                    socket->write("0\r\n\r\n");
            }
            if (*sent >= m_total)
                socket->disconnectFromHost();
        };
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, pump] {
            socket->readAll();
            requested = true;
            pump();
        });
        connect(socket, &QTcpSocket::bytesWritten, socket, pump);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    QThread m_thread;
    QTcpServer* m_server = nullptr;
    quint16 m_port = 0;
    qint64 m_total;
    Framing m_framing;
};

QCoro::Task<> fetchInto(ApiClient& client, std::optional<qint64>& out)
{
    try {
        const ApiResponse response = co_await client.getJson(QStringLiteral("/api/init/"));
        out = response.bodyBytes.size();
    } catch (...) {
        out = -1;
    }
}

// Fetches one answer; returns the body size, or -1 when the client refused it.
qint64 fetch(DeviceInfoService& device, SecureStore& store, quint16 port)
{
    ApiClient api(device, store, QStringLiteral("http://127.0.0.1:%1/").arg(port),
                  ApiSecurity(QStringLiteral("bench-phrase-0123456789abcdef")));
    std::optional<qint64> result;
    auto running = fetchInto(api, result);
    while (!result)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return *result;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    SecureStoreImpl store(PreferencesStore::instance(),
                          std::make_unique<FileSecureStoreBackend>(dir.path() + QStringLiteral("/store.json"),
                                                                   makePlainSecureStoreCodec()));
    DeviceInfoService device(store, DevicePlatformInfo::create(), [] {});

    const double start = restartPeak();
    StreamingServer small(1024 * 1024, Framing::Declared);
    const qint64 smallSize = fetch(device, store, small.port());
    const double smallPeak = peakRssMb() - start;

    // `busyMs`: the client's thread is busy that long (a page being built)
    // once the request is in, while the answer pours in.
    const auto oversized = [&](Framing framing, double* ms, int busyMs = 0, double* sentMb = nullptr) {
        StreamingServer huge(300LL * 1024 * 1024, framing);
        QTimer busy;
        busy.setInterval(1);
        QObject::connect(&busy, &QTimer::timeout, &busy, [&] {
            if (!huge.requested)
                return;
            busy.stop();
            QThread::msleep(busyMs);
        });
        if (busyMs > 0)
            busy.start();
        const double before = restartPeak();
        qint64 size = 0;
        *ms = bench::timeMs([&] { size = fetch(device, store, huge.port()); });
        if (size >= 0)
            std::printf("oversized answer accepted (%lld bytes)\n", static_cast<long long>(size));
        if (sentMb)
            *sentMb = double(huge.written) / (1024 * 1024);
        return std::max(0.0, peakRssMb() - before) + smallPeak;
    };
    double declaredMs = 0;
    double streamedMs = 0;
    double chunkedMs = 0;
    const double declaredPeak = oversized(Framing::Declared, &declaredMs);
    const double streamedPeak = oversized(Framing::UntilClose, &streamedMs);
    double chunkedSent = 0;
    const double chunkedPeak = oversized(Framing::Chunked, &chunkedMs, 0, &chunkedSent);
    double busyMs = 0;
    double busySent = 0;
    const double busyPeak = oversized(Framing::Chunked, &busyMs, 1000, &busySent);

    const double capMb = double(ApiClient::kDefaultMaxBodyBytes) / (1024 * 1024);
    const double worstPeak = std::max({declaredPeak, streamedPeak, chunkedPeak, busyPeak});
    const double target = capMb + smallPeak + kInFlightMb;
    if (smallSize != 1024 * 1024)
        std::printf("small answer not received (%lld)\n", static_cast<long long>(smallSize));
    bench::report("api_body_cap",
                  {{"small_peak_mb", bench::format(smallPeak)},
                   {"declared_peak_mb", bench::format(declaredPeak)},
                   {"streamed_peak_mb", bench::format(streamedPeak)},
                   {"chunked_peak_mb", bench::format(chunkedPeak)},
                   {"chunked_busy_peak_mb", bench::format(busyPeak)},
                   // Printed as "worst_peak_mb=<mb> target<=<mb>".
                   {"worst_peak_mb", bench::format(worstPeak) + " target<=" + bench::format(target)},
                   {"holds", worstPeak <= target ? "yes" : "no"},
                   {"chunked_sent_mb", bench::format(chunkedSent)},
                   {"chunked_busy_sent_mb", bench::format(busySent)},
                   {"streamed_ratio", bench::format(smallPeak > 0 ? streamedPeak / smallPeak : 0)},
                   {"cap_mb", bench::format(capMb)},
                   {"in_flight_mb", bench::format(kInFlightMb)},
                   {"answer_mb", "300"},
                   {"declared_abort_ms", bench::format(declaredMs)},
                   {"streamed_abort_ms", bench::format(streamedMs)},
                   {"chunked_abort_ms", bench::format(chunkedMs)},
                   {"chunked_busy_abort_ms", bench::format(busyMs)}});
    return 0;
}
