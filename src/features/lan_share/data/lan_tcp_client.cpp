/*
 * Connects the receiver to a sender and, once connected, wraps the socket in a LanConnection.
 * connect() keeps a pending socket and a single-shot timer, and loops on one LanSocketWait. The
 * connected signal, errorOccurred, the timer or dispose() wake that wait, and the loop reads the
 * state again after each wake. On success, the connection's messages and errors are forwarded as
 * this object's signals, and its closed signal leads to forgetConnection. Sends do nothing without
 * a connection, and dispose() runs once and also ends a connect() in progress.
 */
#include "features/lan_share/data/lan_tcp_client.h"

#include "core/errors/app_error.h"
#include "core/logging/log_categories.h"

namespace parlowen {

LanTcpClient::LanTcpClient(QObject* parent)
    : QObject(parent)
{
    // Single-shot, so isActive() turns false once it fires; after the loop that is read as the
    // time-out.
    m_connectTimer.setSingleShot(true);
    QObject::connect(&m_connectTimer, &QTimer::timeout, this, [this] { m_connectWait.wake(); });
}

LanTcpClient::~LanTcpClient()
{
    dispose();
}

QCoro::Task<> LanTcpClient::connect(QString host, quint16 port)
{
    if (m_disposed)
        throw AppError(QStringLiteral("LAN client disposed"));
    // Only one connection or attempt at a time; a second call throws instead of replacing the
    // socket.
    if (m_connection || m_pending)
        throw AppError(QStringLiteral("LAN client already connected"));
    auto* socket = new QTcpSocket(this);
    m_pending = socket;
    QObject::connect(socket, &QTcpSocket::connected, this, [this] { m_connectWait.wake(); });
    // Reset so that a failure from an earlier attempt cannot end this loop at once.
    m_connectFailed = false;
    QObject::connect(socket, &QTcpSocket::errorOccurred, this, [this] {
        m_connectFailed = true;
        m_connectWait.wake();
    });
    m_connectTimer.start(m_connectTimeout);
    socket->connectToHost(host, port);
    // Any wake may come from any source, so the whole condition is read again. The loop leaves on
    // dispose, an error, the timer firing, or the socket reaching the connected or unconnected
    // state.
    while (!m_disposed && !m_connectFailed && m_connectTimer.isActive()
           && socket->state() != QAbstractSocket::ConnectedState
           && socket->state() != QAbstractSocket::UnconnectedState) {
        auto changed = m_connectWait.wait();
        co_await changed;
    }
    // dispose() (or the destructor) woke this wait: the socket is gone with it.
    if (m_disposed)
        throw AppError(QStringLiteral("LAN client disposed"));
    // Read before stop(). With the default 15000 ms the message says "15 s".
    const bool timedOut = !m_connectTimer.isActive();
    m_connectTimer.stop();
    m_pending = nullptr;
    // Drops the connect-phase lambdas so that later socket errors no longer touch m_connectWait or
    // m_connectFailed.
    socket->disconnect(this);
    if (socket->state() != QAbstractSocket::ConnectedState) {
        // The time-out wording is used only when no socket error was seen; otherwise the socket's
        // own error text is used.
        const QString reason = timedOut && !m_connectFailed
            ? QStringLiteral("Connection timed out after %1 s").arg(double(m_connectTimeout.count()) / 1000.0)
            : socket->errorString();
        socket->abort();
        socket->deleteLater();
        qCWarning(lcLanShare) << "LAN connect to" << host << "port" << port << "failed:" << reason;
        throw AppError(QStringLiteral("Cannot connect to %1:%2: %3").arg(host).arg(port).arg(reason));
    }
    // Takes m_limits as they are now; setIdleTimeout below also updates a connection that already
    // exists.
    auto* connection = new LanConnection(socket, m_limits, this);
    m_connection = connection;
    QObject::connect(connection, &LanConnection::messageReceived, this, &LanTcpClient::messageReceived);
    QObject::connect(connection, &LanConnection::errorOccurred, this, &LanTcpClient::errorOccurred);
    // The captured pointer lets forgetConnection ignore a closed signal from a connection that is
    // no longer m_connection.
    QObject::connect(connection, &LanConnection::closed, this, [this, connection] { forgetConnection(connection); });
    qCInfo(lcLanShare) << "LAN connected to sender" << host << "port" << port;
}

void LanTcpClient::forgetConnection(LanConnection* connection)
{
    if (m_connection != connection)
        return;
    m_connection = nullptr;
    connection->deleteLater();
    // Per the header contract, no signal is sent once disposed.
    if (!m_disposed)
        Q_EMIT disconnected();
}

void LanTcpClient::sendJson(quint8 type, const Json& body)
{
    if (m_connection)
        m_connection->writeJson(type, body);
}

void LanTcpClient::sendRaw(quint8 type)
{
    if (m_connection)
        m_connection->writeFrame(LanProtocol::frame(type));
}

void LanTcpClient::sendCancel(const QString& reason)
{
    sendJson(LanMessageType::receiverCancel, LanProtocol::receiverCancel(reason));
}

void LanTcpClient::setIdleTimeout(std::chrono::milliseconds timeout)
{
    // Stored so that a connection made later also starts with this limit.
    m_limits.idleTimeout = timeout;
    if (m_connection)
        m_connection->setIdleTimeout(timeout);
}

void LanTcpClient::setReadingPaused(bool paused)
{
    if (m_connection)
        m_connection->setReadingPaused(paused);
}

void LanTcpClient::disposeAfterFlush()
{
    if (LanConnection* connection = m_connection) {
        // Cleared first so that dispose() below does not close this connection abruptly;
        // closeAfterFlush lets queued frames out.
        m_connection = nullptr;
        connection->closeAfterFlush();
        connection->deleteLater();
    }
    dispose();
}

void LanTcpClient::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_connectTimer.stop();
    // A connect() in progress still owns this socket; aborting it here and the wake below end that
    // coroutine with the disposed error.
    if (QTcpSocket* socket = m_pending) {
        m_pending = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    if (LanConnection* connection = m_connection) {
        m_connection = nullptr;
        connection->close();
        connection->deleteLater();
    }
    // A connect() in progress ends with "LAN client disposed".
    m_connectWait.wake();
}

} // namespace parlowen
