#pragma once

// One TCP connection of a LAN transfer, shared by both endpoints: incoming
// bytes through the frame decoder, outgoing frames, the idle time-out, and
// the chunked file stream with its digest and flush back-pressure.

#include "features/lan_share/data/lan_socket_wait.h"
#include "features/lan_share/domain/lan_protocol.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <functional>

namespace parlowen {

struct LanConnectionLimits {
    quint32 maxFrameLength = LanFrameDecoder::kDefaultMaxFrameLength;
    // No byte in either direction for this long closes the connection; 0 = never.
    std::chrono::milliseconds idleTimeout{30000};
    // A sender's peer that has sent no whole message this long after it
    // connected, and was sent nothing, is let go: a silent connection must
    // not hold the only slot. 0 = never.
    std::chrono::milliseconds firstMessageTimeout{5000};
    // sendFile writes the next chunk once at most this many bytes wait in the
    // socket's output (0: after every chunk has been flushed).
    qint64 maxQueuedBytes = 0;
};

class LanConnection : public QObject {
    Q_OBJECT
public:
    // (bytes of this file sent so far, size of this file)
    using Progress = std::function<void(qint64, qint64)>;
    // Asked before every chunk: false stops the file there (nothing more is
    // written for it) and sendFile throws.
    using KeepGoing = std::function<bool()>;

    // Takes over a connected socket.
    LanConnection(QTcpSocket* socket, const LanConnectionLimits& limits, QObject* parent = nullptr);
    ~LanConnection() override;

    bool isOpen() const { return !m_closed; }
    QHostAddress peerAddress() const;

    // Whole frames, queued without waiting; nothing when the connection is closed.
    void writeFrame(const QByteArray& frame);
    void writeJson(quint8 type, const Json& body);

    // Streams a file as type-3 chunks followed by its type-4 frame; returns the
    // SHA-256 (lower-case hex) of exactly the bytes sent. Throws AppError when
    // the file cannot be read or the connection goes.
    QCoro::Task<QString> sendFile(QString path, int fileIndex, Progress progress, KeepGoing keepGoing = {});

    // A new idle limit from now on (0: none), e.g. while the peer is known
    // to be busy hashing.
    void setIdleTimeout(std::chrono::milliseconds timeout);

    // Destroys the connection (both directions). No signal follows.
    void close();
    // As close(), but what was written so far still reaches the peer (the
    // socket closes once flushed, or is dropped after a few seconds): for a
    // last answer, a cancel or a verdict.
    void closeAfterFlush();

signals:
    void messageReceived(const parlowen::LanMessage& message);
    void errorOccurred(const QString& message);
    // The connection ended (by the peer, an error or a time-out); not after close().
    void closed();

private:
    void onReadyRead();
    void onDisconnected();
    void onSocketError(QAbstractSocket::SocketError error);
    void onIdle();
    void fail(const QString& message);
    void finish();
    void touch();

    QTcpSocket* m_socket;
    LanConnectionLimits m_limits;
    LanFrameDecoder m_decoder;
    QTimer m_idleTimer;
    LanSocketWait m_flushWait;
    QByteArray m_readBuffer;
    bool m_closed = false;
    bool m_sending = false;
};

} // namespace parlowen
