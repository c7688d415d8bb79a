#include "features/lan_share/data/lan_connection.h"

#include "core/errors/app_error.h"
#include "core/logging/log_categories.h"
#include "features/lan_share/data/lan_chunk_reader.h"

#include <QFile>
#include <QPointer>
#include <QFileInfo>

#include <algorithm>
#include <memory>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif
#ifdef __linux__
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

namespace parlowen {

namespace {

AppError connectionGone()
{
    return AppError(QStringLiteral("Connection closed"));
}

// This side sends nothing more; the peer reads an ordinary end once it has
// read all that came before it.
void endOutput(QTcpSocket* socket)
{
#ifdef _WIN32
    ::shutdown(SOCKET(socket->socketDescriptor()), SD_SEND);
#else
    ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
#endif
}

// Bytes written to the socket that the peer has not acknowledged yet: Linux
// tells (unsent plus unacknowledged); elsewhere nothing is known and what the
// system has taken counts as gone.
qint64 unacknowledgedBySystem(QTcpSocket* socket)
{
#ifdef __linux__
    int queued = 0;
    const qintptr descriptor = socket->socketDescriptor();
    if (descriptor >= 0 && ::ioctl(int(descriptor), SIOCOUTQ, &queued) == 0 && queued > 0)
        return queued;
#else
    Q_UNUSED(socket);
#endif
    return 0;
}

} // namespace

LanConnection::LanConnection(QTcpSocket* socket, const LanConnectionLimits& limits, QObject* parent)
    : QObject(parent)
    , m_socket(socket)
    , m_limits(limits)
    , m_reader(limits.maxFrameLength)
{
    m_socket->setParent(this);
    // Bounded, so that a paused reader holds the peer back instead of
    // buffering all it sends.
    m_socket->setReadBufferSize(limits.readBufferBytes);
    m_idleTimer.setSingleShot(true);
    connect(&m_idleTimer, &QTimer::timeout, this, &LanConnection::onIdle);
    connect(m_socket, &QTcpSocket::readyRead, this, &LanConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
        m_flushWait.wake();
        // What this side writes is no sign of the peer; file data the peer
        // has taken is.
        if (!m_unconfirmedChunks.empty() && !m_readingPaused)
            noteFileBytesTaken();
    });
    connect(m_socket, &QTcpSocket::disconnected, this, &LanConnection::onDisconnected);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &LanConnection::onSocketError);
    touch();
    // Bytes that came with the connection, before these slots were connected.
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &LanConnection::onReadyRead, Qt::QueuedConnection);
}

LanConnection::~LanConnection()
{
    close();
}

QHostAddress LanConnection::peerAddress() const
{
    return m_socket ? m_socket->peerAddress() : QHostAddress();
}

void LanConnection::setIdleTimeout(std::chrono::milliseconds timeout)
{
    m_limits.idleTimeout = timeout;
    if (m_closed)
        return;
    if (timeout.count() > 0 && !m_readingPaused)
        m_idleTimer.start(timeout);
    else
        m_idleTimer.stop();
}

void LanConnection::keepAlive()
{
    if (!m_closed && !m_readingPaused)
        touch();
}

qint64 LanConnection::fileBytesConfirmed()
{
    if (m_closed || !m_socket)
        return m_fileBytesConfirmed;
    const qint64 confirmedStream = m_streamWritten - m_socket->bytesToWrite() - unacknowledgedBySystem(m_socket);
    while (!m_unconfirmedChunks.empty() && m_unconfirmedChunks.front().streamEnd <= confirmedStream) {
        m_fileBytesConfirmed = m_unconfirmedChunks.front().fileBytesEnd;
        m_unconfirmedChunks.pop_front();
    }
    if (m_unconfirmedChunks.empty())
        return m_fileBytesConfirmed;
    // The part of the next chunk's data that is through already.
    const ChunkMark& next = m_unconfirmedChunks.front();
    const qint64 dataStart = next.streamEnd - next.dataSize;
    return m_fileBytesConfirmed + std::clamp<qint64>(confirmedStream - dataStart, 0, next.dataSize);
}

void LanConnection::writeFrame(const QByteArray& frame)
{
    if (m_closed)
        return;
    m_socket->write(frame);
    m_streamWritten += frame.size();
}

void LanConnection::writeJson(quint8 type, const Json& body)
{
    writeFrame(LanProtocol::jsonFrame(type, body));
}

QCoro::Task<QString> LanConnection::sendFile(QString path, int fileIndex, Progress progress, KeepGoing keepGoing)
{
    if (m_closed)
        throw connectionGone();
    if (m_sending)
        throw AppError(QStringLiteral("A file is already being sent"));
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("Cannot read %1: %2").arg(QFileInfo(path).fileName(), file->errorString()));
    const qint64 total = file->size();
    // The reader's thread only posts: its frames are taken here, on this thread.
    auto reader = std::make_unique<LanChunkReader>(std::move(file), total, fileIndex, m_limits.readAheadChunks, [this] {
        QMetaObject::invokeMethod(
            this, [this] { m_flushWait.wake(); }, Qt::QueuedConnection);
    });
    m_sending = true;
    m_chunkReader = reader.get();
    // Whichever way this ends, the reader's thread has ended with it.
    struct Sending {
        LanConnection* connection;
        LanChunkReader* reader;
        ~Sending()
        {
            reader->stop();
            if (connection->m_chunkReader == reader)
                connection->m_chunkReader = nullptr;
            connection->m_sending = false;
        }
    } sending{this, reader.get()};

    qint64 sent = 0;
    for (;;) {
        if (m_closed)
            throw connectionGone();
        if (m_socket->bytesToWrite() > m_limits.maxQueuedBytes) {
            // The kernel takes what it can now; the rest of the window goes
            // as the socket drains.
            m_socket->flush();
            if (!m_closed && m_socket->bytesToWrite() > m_limits.maxQueuedBytes) {
                auto flushed = m_flushWait.wait();
                co_await flushed;
            }
            continue;
        }
        LanChunkReader::Next next = reader->take();
        if (next.end)
            break;
        if (next.frame.isEmpty()) {
            // The reader is behind the network: what is queued goes now and
            // the reader wakes this loop with its next frame.
            m_socket->flush();
            if (!m_closed) {
                auto readAhead = m_flushWait.wait();
                co_await readAhead;
            }
            continue;
        }
        if (keepGoing && !keepGoing())
            throw AppError(QStringLiteral("Sending stopped"));
        if (m_closed)
            throw connectionGone();
        m_socket->write(next.frame);
        const qint64 data = next.frame.size() - LanProtocol::kChunkHeaderSize;
        m_streamWritten += next.frame.size();
        m_fileBytesWritten += data;
        m_unconfirmedChunks.push_back({m_streamWritten, m_fileBytesWritten, data});
        sent += data;
        if (progress)
            progress(sent, total);
    }
    const QString digest = reader->digest();
    writeFrame(LanProtocol::fileCompleteFrame(fileIndex, digest));
    co_return digest;
}

void LanConnection::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_idleTimer.stop();
    if (m_chunkReader)
        m_chunkReader->stop();
    m_socket->disconnect(this);
    m_socket->abort();
    // A sendFile waiting for its flush ends with "Connection closed".
    m_flushWait.wake();
}

void LanConnection::closeAfterFlush()
{
    if (m_closed)
        return;
    m_closed = true;
    m_idleTimer.stop();
    if (m_chunkReader)
        m_chunkReader->stop();
    QTcpSocket* socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    // The socket leaves this connection, which may be deleted at once.
    socket->setParent(nullptr);
    closeGracefully(socket, std::chrono::milliseconds(5000));
    m_flushWait.wake();
}

void LanConnection::closeGracefully(QTcpSocket* socket, std::chrono::milliseconds limit)
{
    if (socket->state() != QAbstractSocket::ConnectedState) {
        socket->deleteLater();
        return;
    }
    // Closing with the peer's bytes unread would reset the connection, and a
    // peer that is writing when the reset comes drops what it had not read
    // yet: the frames just written here. So what the peer still sends is
    // read and dropped until it closes its end too.
    connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::errorOccurred, socket, &QObject::deleteLater);
    auto* guard = new QTimer(socket);
    guard->setSingleShot(true);
    connect(guard, &QTimer::timeout, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    guard->start(limit);
    const auto endOnceFlushed = [socket] {
        if (socket->bytesToWrite() > 0 || socket->state() != QAbstractSocket::ConnectedState)
            return false;
        endOutput(socket);
        return true;
    };
    socket->flush();
    // Also lets a socket whose read buffer was full take in more again.
    socket->readAll();
    if (endOnceFlushed())
        return;
    auto flushed = std::make_shared<QMetaObject::Connection>();
    *flushed = connect(socket, &QTcpSocket::bytesWritten, socket, [endOnceFlushed, flushed] {
        if (endOnceFlushed())
            disconnect(*flushed);
    });
}

void LanConnection::touch()
{
    if (m_limits.idleTimeout.count() > 0)
        m_idleTimer.start(m_limits.idleTimeout);
}

void LanConnection::setReadingPaused(bool paused)
{
    if (m_readingPaused == paused)
        return;
    m_readingPaused = paused;
    if (m_closed)
        return;
    if (paused) {
        m_idleTimer.stop();
        return;
    }
    touch();
    // What waited in the socket (and an end that came meanwhile) is read on
    // the next turn of the event loop, not inside the caller.
    QMetaObject::invokeMethod(this, &LanConnection::readMessages, Qt::QueuedConnection);
}

void LanConnection::onReadyRead()
{
    if (m_closed)
        return;
    if (!m_readingPaused && m_limits.peerBytesKeepAlive)
        touch();
    readMessages();
}

void LanConnection::readMessages()
{
    if (m_closed)
        return;
    QPointer self(this);
    while (!m_readingPaused) {
        std::optional<LanMessage> message = m_reader.next(*m_socket);
        if (!message)
            break;
        Q_EMIT messageReceived(*message);
        // A listener may have closed or deleted the connection.
        if (!self || m_closed)
            return;
    }
    if (m_reader.failed()) {
        fail(m_reader.errorText());
        return;
    }
    if (m_inputEnded && !m_readingPaused)
        endOfInput();
}

void LanConnection::endOfInput()
{
    const QString reason = *std::exchange(m_inputEnded, std::nullopt);
    if (!reason.isEmpty())
        fail(reason);
    else if (m_reader.hasPartialFrame())
        fail(QStringLiteral("Connection closed in the middle of a frame"));
    else
        finish();
}

void LanConnection::onDisconnected()
{
    if (m_closed)
        return;
    // The last messages are read first (once reading resumes, when paused);
    // a listener of them may delete this connection's owner.
    if (!m_inputEnded)
        m_inputEnded = QString();
    readMessages();
}

void LanConnection::onSocketError(QAbstractSocket::SocketError error)
{
    // The peer's ordinary close arrives as disconnected().
    if (m_closed || error == QAbstractSocket::RemoteHostClosedError)
        return;
    const QString text = m_socket->errorString();
    m_inputEnded = text.isEmpty() ? QStringLiteral("Connection error") : text;
    readMessages();
}

bool LanConnection::noteFileBytesTaken()
{
    const qint64 confirmed = fileBytesConfirmed();
    if (confirmed <= m_idleConfirmedMark)
        return false;
    m_idleConfirmedMark = confirmed;
    touch();
    return true;
}

void LanConnection::onIdle()
{
    if (m_closed)
        return;
    // The peer took file data since the limit last started (the socket
    // gives no signal for its acknowledgements).
    if (noteFileBytesTaken())
        return;
    fail(QStringLiteral("Connection idle for more than %1 s").arg(double(m_limits.idleTimeout.count()) / 1000.0));
}

void LanConnection::fail(const QString& message)
{
    qCWarning(lcLanShare) << "LAN connection with" << m_socket->peerAddress().toString() << "closed:" << message;
    QPointer self(this);
    Q_EMIT errorOccurred(message);
    if (!self || m_closed)
        return;
    finish();
}

void LanConnection::finish()
{
    close();
    Q_EMIT closed();
}

} // namespace parlowen
