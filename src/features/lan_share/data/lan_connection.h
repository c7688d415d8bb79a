#pragma once

// One TCP connection of a LAN transfer, shared by both endpoints: incoming
// frames read straight into their messages (and held back while the listener
// cannot take more), outgoing frames, the idle time-out, and the chunked file
// stream, read and hashed ahead on a thread of its own.

#include "features/lan_share/data/lan_frame_reader.h"
#include "features/lan_share/data/lan_socket_wait.h"
#include "features/lan_share/domain/lan_protocol.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

namespace parlowen {

class LanChunkReader;

struct LanConnectionLimits {
    quint32 maxFrameLength = LanFrameDecoder::kDefaultMaxFrameLength;
    // No activity for this long closes the connection; 0 = never. Activity
    // is a byte from the peer (see peerBytesKeepAlive), file data the peer's
    // end has acknowledged (fileBytesConfirmed) or a keepAlive() of the
    // owner; never what this side writes, which a peer that reads nothing
    // could otherwise keep going by asking.
    std::chrono::milliseconds idleTimeout{30000};
    // Whether bytes from the peer count as activity. The sender's end counts
    // only the messages it acts on, so that frames it ignores cannot hold
    // its only slot.
    bool peerBytesKeepAlive = true;
    // A sender's peer that has not been admitted (the right session code)
    // this long after it connected is let go, whatever else it sent: a
    // silent or stray connection must not linger, and it counts as a failed
    // attempt of its address (LanTcpServer). 0 = never.
    std::chrono::milliseconds firstMessageTimeout{5000};
    // sendFile writes the next chunk once at most this many bytes wait in the
    // socket's output (0: after every chunk has been flushed). A window of
    // chunks keeps the network busy between two turns of the event loop.
    qint64 maxQueuedBytes = 32 * LanProtocol::kChunkSize;
    // How many chunks sendFile reads and hashes ahead of the socket.
    int readAheadChunks = 128;
    // Incoming bytes the socket holds before it takes no more from the
    // network. While reading is paused (setReadingPaused) this is all that
    // waits on this side; the peer is held back by TCP.
    qint64 readBufferBytes = 16 * LanProtocol::kChunkSize;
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
    // The owner saw activity (a message it acts on): the idle limit starts again.
    void keepAlive();

    // File bytes (the data of the chunk frames) over the connection's life
    // that the peer's end has acknowledged, as far as the system tells
    // (elsewhere: those the system has taken from the socket). Bytes still
    // queued here or in flight do not count.
    qint64 fileBytesConfirmed();

    // While paused no message is read: what arrives waits in the socket (at
    // most readBufferBytes), then in the network. Paused from a
    // messageReceived listener, the next message is the first one held back.
    // The idle limit does not run while paused: the wait is this side's.
    void setReadingPaused(bool paused);
    bool isReadingPaused() const { return m_readingPaused; }

    // Destroys the connection (both directions). No signal follows.
    void close();
    // As close(), but what was written so far still reaches the peer, and is
    // read by it (see closeGracefully; dropped after a few seconds at most):
    // for a last answer, a cancel or a verdict.
    void closeAfterFlush();
    // Ends a socket that was given up: once what was written to it is flushed,
    // this side's end of the stream follows it, and what the peer still sends
    // is dropped until the peer closes too or `limit` passes. The socket then
    // deletes itself.
    static void closeGracefully(QTcpSocket* socket, std::chrono::milliseconds limit);

Q_SIGNALS:
    void messageReceived(const parlowen::LanMessage& message);
    void errorOccurred(const QString& message);
    // The connection ended (by the peer, an error or a time-out); not after close().
    void closed();

private:
    void onReadyRead();
    void readMessages();
    void endOfInput();
    void onDisconnected();
    void onSocketError(QAbstractSocket::SocketError error);
    void onIdle();
    void fail(const QString& message);
    void finish();
    void touch();
    // File data the peer took since the last look counts as activity: true
    // (and the idle limit starts again) when there was some.
    bool noteFileBytesTaken();

    QTcpSocket* m_socket;
    LanConnectionLimits m_limits;
    LanFrameReader m_reader;
    QTimer m_idleTimer;
    LanSocketWait m_flushWait;
    // The reader of the file being sent, stopped when the connection closes.
    LanChunkReader* m_chunkReader = nullptr;
    // The socket ended (empty text: closed by the peer) while reading was
    // paused; the end is acted on once the messages before it are read.
    std::optional<QString> m_inputEnded;
    bool m_readingPaused = false;
    bool m_closed = false;
    bool m_sending = false;

    // Every byte handed to the socket, and where each chunk frame not yet
    // known to be acknowledged ends in that stream.
    struct ChunkMark {
        qint64 streamEnd;
        qint64 fileBytesEnd;
        qint64 dataSize;
    };
    qint64 m_streamWritten = 0;
    qint64 m_fileBytesWritten = 0;
    qint64 m_fileBytesConfirmed = 0;
    // fileBytesConfirmed when the idle limit last started for it.
    qint64 m_idleConfirmedMark = 0;
    std::deque<ChunkMark> m_unconfirmedChunks;
};

} // namespace parlowen
