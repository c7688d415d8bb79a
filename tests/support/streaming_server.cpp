/*
 * Serves one HTTP/1.1 answer per connection from a QTcpServer on a thread of its own. start builds
 * the listener there through m_context, and each accepted socket goes to serve, which waits for
 * the request head and then writes a generated body, either as a flood or as a drip. The counters
 * are atomics written on the server thread and read by the test's thread.
 * stallCallingThreadOnRequest blocks the test's thread once a request is counted, polling those
 * counters.
 */
#include "support/streaming_server.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <memory>

namespace parlowen::test {

namespace {

// Body bytes written per pass, and the size of each chunk when the answer is chunked.
constexpr qint64 kPiece = 64 * 1024;
// Kept small so the count follows what the client takes, not what waits here.
constexpr qint64 kQueued = 256 * 1024;

} // namespace

StreamingServer::StreamingServer(Answer answer)
    : m_answer(answer)
{}

StreamingServer::~StreamingServer()
{
    if (!m_thread.isRunning())
        return;
    m_thread.quit();
    m_thread.wait();
}

bool StreamingServer::start()
{
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    // m_context, and the listener and sockets parented to it, are deleted on the server thread
    // once its event loop ends.
    QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread.start();
    // Blocks until the listener is set up, so m_port is settled when start reads it. Port 0 lets
    // the system pick a free port, and m_port stays 0 if listen fails.
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            auto* server = new QTcpServer(m_context);
            QObject::connect(server, &QTcpServer::newConnection, m_context, [this, server] {
                while (QTcpSocket* socket = server->nextPendingConnection())
                    serve(m_context, socket);
            });
            if (server->listen(QHostAddress::LocalHost, 0))
                m_port = server->serverPort();
        },
        Qt::BlockingQueuedConnection);
    return m_port != 0;
}

void StreamingServer::stallCallingThreadOnRequest(qint64 bytes, std::chrono::milliseconds most)
{
    m_stall = std::make_unique<QTimer>();
    m_stall->setInterval(1);
    // Fires every millisecond on the calling thread's event loop until the first request is
    // counted, then stops, so the hold happens once.
    QObject::connect(m_stall.get(), &QTimer::timeout, m_stall.get(), [this, bytes, most] {
        if (m_requests == 0)
            return;
        m_stall->stop();
        QElapsedTimer clock;
        clock.start();
        // Sleeps instead of running events, so a client on this thread cannot read meanwhile. With
        // bytes at 1 MiB and most at 2000 ms, it ends at whichever comes first.
        while (m_bytesWritten < bytes && clock.elapsed() < most.count())
            QThread::msleep(5); // this thread is held on purpose; polls the server's thread
    });
    m_stall->start();
}

QString StreamingServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void StreamingServer::serve(QObject* context, QTcpSocket* socket)
{
    socket->setParent(context);
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
        ++m_closed;
        socket->deleteLater();
    });
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this](qint64 bytes) { m_bytesWritten += bytes; });

    struct State {
        QByteArray head;
        bool answering = false;
        qint64 sent = 0;
        bool ended = false;
    };
    auto state = std::make_shared<State>();
    const Answer answer = m_answer;
    // In chunked framing, a 65536-byte piece goes out as "10000\r\n", then the data, then "\r\n".
    const auto frame = [answer](const QByteArray& data) {
        return answer.chunked ? QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n" : data;
    };
    // Writes up to `limit` more body bytes; the end of the answer when all are out.
    const auto write = [this, socket, state, answer, frame](qint64 limit) {
        static const QByteArray piece(kPiece, '1');
        // Stops while kQueued bytes wait in the socket, so more is written only as the client
        // drains them. In a flood, bytesWritten calls write again.
        while (limit > 0 && state->sent < answer.bodyBytes && socket->bytesToWrite() < kQueued) {
            const qint64 size = std::min({kPiece, limit, answer.bodyBytes - state->sent});
            socket->write(frame(piece.left(size)));
            state->sent += size;
            limit -= size;
        }
        if (state->sent >= answer.bodyBytes && !state->ended) {
            if (answer.chunked)
                socket->write("0\r\n\r\n");
            state->ended = true;
            m_sentWhole = true;
            socket->disconnectFromHost();
        }
    };
    const auto begin = [this, socket, state, answer, write] {
        ++m_requests;
        state->answering = true;
        const QByteArray framing = answer.chunked ? QByteArray("Transfer-Encoding: chunked\r\n")
                                                  : "Content-Length: " + QByteArray::number(answer.bodyBytes) + "\r\n";
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + framing + "Connection: close\r\n\r\n");
        if (answer.dripIntervalMs <= 0) {
            const auto flood = [write] { write(std::numeric_limits<qint64>::max()); };
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, flood);
            flood();
            return;
        }
        auto* drip = new QTimer(socket);
        // Writes one body byte per tick; the timer is the socket's child, so it goes away with the
        // socket.
        QObject::connect(drip, &QTimer::timeout, socket, [write] { write(1); });
        drip->start(answer.dripIntervalMs);
    };
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, state, begin] {
        const QByteArray bytes = socket->readAll();
        if (state->answering)
            return; // a request body, or a second request: one answer per connection
        state->head += bytes;
        // The head may arrive in pieces, so answering starts only after its blank line.
        if (state->head.contains("\r\n\r\n"))
            begin();
    });
}

} // namespace parlowen::test
