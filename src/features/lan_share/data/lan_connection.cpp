#include "features/lan_share/data/lan_connection.h"

#include "core/errors/app_error.h"
#include "core/logging/log_categories.h"
#include "core/utils/sha256.h"

#include <QFile>
#include <QPointer>
#include <QFileInfo>

namespace parlowen {

namespace {

AppError connectionGone()
{
    return AppError(QStringLiteral("Connection closed"));
}

} // namespace

LanConnection::LanConnection(QTcpSocket* socket, const LanConnectionLimits& limits, QObject* parent)
    : QObject(parent)
    , m_socket(socket)
    , m_limits(limits)
    , m_decoder(limits.maxFrameLength)
{
    m_socket->setParent(this);
    m_idleTimer.setSingleShot(true);
    connect(&m_idleTimer, &QTimer::timeout, this, &LanConnection::onIdle);
    connect(m_socket, &QTcpSocket::readyRead, this, &LanConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
        touch();
        m_flushWait.wake();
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
    if (timeout.count() > 0)
        m_idleTimer.start(timeout);
    else
        m_idleTimer.stop();
}

void LanConnection::writeFrame(const QByteArray& frame)
{
    if (m_closed)
        return;
    m_socket->write(frame);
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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("Cannot read %1: %2").arg(QFileInfo(path).fileName(), file.errorString()));
    m_sending = true;
    struct SendingFlag {
        bool& flag;
        ~SendingFlag() { flag = false; }
    } sendingFlag{m_sending};

    const qint64 total = file.size();
    Sha256 hash;
    qint64 sent = 0;
    while (sent < total) {
        if (keepGoing && !keepGoing())
            throw AppError(QStringLiteral("Sending stopped"));
        const qint64 want = qMin<qint64>(LanProtocol::kChunkSize, total - sent);
        // One buffer per chunk, read in place behind its header: the socket
        // takes it without another copy and the digest reads the same bytes.
        QByteArray frame(LanProtocol::kChunkHeaderSize + want, Qt::Uninitialized);
        const qint64 got = file.read(frame.data() + LanProtocol::kChunkHeaderSize, want);
        if (got < 0)
            throw AppError(QStringLiteral("Cannot read %1: %2").arg(QFileInfo(path).fileName(), file.errorString()));
        if (got == 0)
            break;
        frame.resize(LanProtocol::kChunkHeaderSize + got);
        LanProtocol::writeChunkHeader(frame.data(), fileIndex, got);
        hash.addData(QByteArrayView(frame.constData() + LanProtocol::kChunkHeaderSize, got));
        if (m_closed)
            throw connectionGone();
        m_socket->write(frame);
        sent += got;
        if (progress)
            progress(sent, total);
        while (!m_closed && m_socket->bytesToWrite() > m_limits.maxQueuedBytes) {
            auto flushed = m_flushWait.wait();
            co_await flushed;
        }
        if (m_closed)
            throw connectionGone();
    }
    file.close();
    const QString digest = hash.hexResult();
    writeFrame(LanProtocol::fileCompleteFrame(fileIndex, digest));
    co_return digest;
}

void LanConnection::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_idleTimer.stop();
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
    QTcpSocket* socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    // The socket leaves this connection, which may be deleted at once, and
    // deletes itself once closed.
    socket->setParent(nullptr);
    connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    auto* guard = new QTimer(socket);
    guard->setSingleShot(true);
    connect(guard, &QTimer::timeout, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    guard->start(5000);
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
    m_flushWait.wake();
}

void LanConnection::touch()
{
    if (m_limits.idleTimeout.count() > 0)
        m_idleTimer.start(m_limits.idleTimeout);
}

void LanConnection::onReadyRead()
{
    if (m_closed)
        return;
    touch();
    const qint64 available = m_socket->bytesAvailable();
    if (available <= 0)
        return;
    m_readBuffer.resize(available);
    const qint64 got = m_socket->read(m_readBuffer.data(), available);
    if (got <= 0)
        return;
    const QList<LanMessage> messages = m_decoder.feed(QByteArrayView(m_readBuffer.constData(), got));
    QPointer self(this);
    for (const LanMessage& message : messages) {
        emit messageReceived(message);
        // A listener may have closed or deleted the connection.
        if (!self || m_closed)
            return;
    }
    if (m_decoder.failed())
        fail(m_decoder.errorText());
}

void LanConnection::onDisconnected()
{
    if (m_closed)
        return;
    // A listener of the last messages may delete this connection's owner.
    QPointer<LanConnection> self(this);
    onReadyRead();
    if (!self || m_closed)
        return;
    if (m_decoder.hasPartialFrame()) {
        fail(QStringLiteral("Connection closed in the middle of a frame"));
        return;
    }
    finish();
}

void LanConnection::onSocketError(QAbstractSocket::SocketError error)
{
    // The peer's ordinary close arrives as disconnected().
    if (m_closed || error == QAbstractSocket::RemoteHostClosedError)
        return;
    QPointer<LanConnection> self(this);
    onReadyRead();
    if (!self || m_closed)
        return;
    fail(m_socket->errorString());
}

void LanConnection::onIdle()
{
    if (m_closed)
        return;
    fail(QStringLiteral("Connection idle for more than %1 s").arg(double(m_limits.idleTimeout.count()) / 1000.0));
}

void LanConnection::fail(const QString& message)
{
    qCWarning(lcLanShare) << "LAN connection with" << m_socket->peerAddress().toString() << "closed:" << message;
    QPointer self(this);
    emit errorOccurred(message);
    if (!self || m_closed)
        return;
    finish();
}

void LanConnection::finish()
{
    close();
    emit closed();
}

} // namespace parlowen
