#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>

class QObject;
class QTcpSocket;
class QTimer;

namespace parlowen::test {

// A hostile HTTP/1.1 server on 127.0.0.1 that answers every request with
// 200 and a body it makes as it goes, so that it holds little itself: a
// flood, written as fast as the client takes it, or a drip of one byte per
// interval. It counts what the client's side accepted, which shows whether
// a client stops reading at its cap or takes in the whole flood.
//
// It runs on a thread of its own, as a server elsewhere would: it keeps
// sending while the client's thread is busy.
class StreamingServer {
public:
    struct Answer {
        qint64 bodyBytes = 0;
        // Transfer-Encoding: chunked (64 KiB chunks); otherwise a Content-Length.
        bool chunked = false;
        // 0: as fast as the socket drains; otherwise one byte per interval.
        int dripIntervalMs = 0;
    };

    explicit StreamingServer(Answer answer);
    ~StreamingServer();
    StreamingServer(const StreamingServer&) = delete;
    StreamingServer& operator=(const StreamingServer&) = delete;

    bool start();
    QString baseUrl() const; // "http://127.0.0.1:<port>"

    int requestCount() const { return m_requests; }
    // Connections closed so far, by either side.
    int closedCount() const { return m_closed; }
    // Bytes of the answers (head, framing, body) the client's side has
    // accepted so far, over all connections.
    qint64 bytesWritten() const { return m_bytesWritten; }
    // Whether some answer's whole body went out.
    bool sentWhole() const { return m_sentWhole; }

    // Once a request is in, keeps the calling thread busy (running no
    // events) until `bytes` have gone out or `most` has passed, as a UI
    // thread building a page would be: a client on that thread must not let
    // its network layer read on unbounded meanwhile.
    void stallCallingThreadOnRequest(qint64 bytes, std::chrono::milliseconds most);

private:
    void serve(QObject* context, QTcpSocket* socket);

    const Answer m_answer;
    QThread m_thread;
    QObject* m_context = nullptr; // lives on m_thread
    quint16 m_port = 0;
    std::unique_ptr<QTimer> m_stall; // on the calling thread
    std::atomic<int> m_requests = 0;
    std::atomic<int> m_closed = 0;
    std::atomic<qint64> m_bytesWritten = 0;
    std::atomic<bool> m_sentWhole = false;
};

} // namespace parlowen::test
