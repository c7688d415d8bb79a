#include "features/lan_share/data/lan_tcp_server.h"

#include "core/errors/app_error.h"
#include "core/logging/log_categories.h"

#include <QHostAddress>

namespace parlowen {

LanTcpServer::LanTcpServer(QObject* parent)
    : QObject(parent)
{}

LanTcpServer::~LanTcpServer()
{
    dispose();
}

void LanTcpServer::start(const QString& address, quint16 port)
{
    if (m_disposed)
        throw AppError(QStringLiteral("LAN server disposed"));
    if (m_server)
        throw AppError(QStringLiteral("LAN server already started"));
    const QHostAddress host(address);
    if (host.isNull())
        throw AppError(QStringLiteral("Invalid listen address: %1").arg(address));
    auto* server = new QTcpServer(this);
    if (!server->listen(host, port)) {
        const QString reason = server->errorString();
        delete server;
        throw AppError(QStringLiteral("Cannot listen on %1:%2: %3").arg(address).arg(port).arg(reason));
    }
    m_server = server;
    connect(server, &QTcpServer::newConnection, this, &LanTcpServer::onNewConnection);
    connect(server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        if (!m_disposed && m_server)
            Q_EMIT errorOccurred(m_server->errorString());
    });
    qCInfo(lcLanShare) << "LAN server listening on" << address << "port" << server->serverPort();
}

quint16 LanTcpServer::serverPort() const
{
    return m_server ? m_server->serverPort() : 0;
}

void LanTcpServer::onNewConnection()
{
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket* socket = m_server->nextPendingConnection();
        if (!socket)
            return;
        if (m_disposed) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (m_client) {
            refuseBusy(socket);
            continue;
        }
        LanConnectionLimits limits = m_limits;
        limits.peerBytesKeepAlive = false;
        auto* connection = new LanConnection(socket, limits, this);
        m_client = connection;
        qCInfo(lcLanShare) << "LAN receiver connected from" << socket->peerAddress().toString();
        connect(connection, &LanConnection::messageReceived, this, &LanTcpServer::messageReceived);
        connect(connection, &LanConnection::errorOccurred, this, &LanTcpServer::errorOccurred);
        connect(connection, &LanConnection::closed, this, [this, connection] { forgetClient(connection); });
        if (m_limits.firstMessageTimeout.count() > 0) {
            auto* silence = new QTimer(connection);
            silence->setSingleShot(true);
            connect(silence, &QTimer::timeout, this, [this, connection] { dropSilentClient(connection); });
            m_silence = silence;
            silence->start(m_limits.firstMessageTimeout);
        }
        Q_EMIT clientConnected();
    }
}

void LanTcpServer::refuseBusy(QTcpSocket* socket)
{
    qCInfo(lcLanShare) << "LAN server busy; refusing" << socket->peerAddress().toString();
    socket->setParent(this);
    // Nothing from this peer is decoded. A peer that never reads cannot hold
    // the socket past the limit.
    socket->write(LanProtocol::jsonFrame(LanMessageType::senderCancel, LanProtocol::senderCancelBusy()));
    LanConnection::closeGracefully(
        socket, m_limits.idleTimeout.count() > 0 ? m_limits.idleTimeout : std::chrono::milliseconds(30000));
}

void LanTcpServer::admitClient()
{
    if (QTimer* silence = m_silence) {
        m_silence = nullptr;
        silence->stop();
        silence->deleteLater();
    }
}

void LanTcpServer::keepClientAlive()
{
    if (m_client)
        m_client->keepAlive();
}

qint64 LanTcpServer::clientFileBytesConfirmed()
{
    return m_client ? m_client->fileBytesConfirmed() : 0;
}

void LanTcpServer::dropSilentClient(LanConnection* connection)
{
    if (m_client != connection || m_disposed)
        return;
    qCInfo(lcLanShare) << "LAN server:" << connection->peerAddress().toString() << "was not admitted within"
                       << m_limits.firstMessageTimeout.count() << "ms; closing the connection";
    m_client = nullptr;
    connection->close();
    connection->deleteLater();
    Q_EMIT clientDisconnected();
}

void LanTcpServer::forgetClient(LanConnection* connection)
{
    if (m_client != connection)
        return;
    m_client = nullptr;
    connection->deleteLater();
    qCInfo(lcLanShare) << "LAN receiver disconnected";
    if (!m_disposed)
        Q_EMIT clientDisconnected();
}

void LanTcpServer::sendJson(quint8 type, const Json& body)
{
    if (!m_client)
        return;
    m_client->writeJson(type, body);
}

void LanTcpServer::sendRaw()
{
    if (!m_client)
        return;
    m_client->writeFrame(LanProtocol::frame(LanMessageType::allComplete));
}

void LanTcpServer::sendCancel()
{
    sendJson(LanMessageType::senderCancel, LanProtocol::senderCancelByUser());
}

QCoro::Task<QString> LanTcpServer::sendFile(QString path, int fileIndex, LanConnection::Progress progress,
                                            LanConnection::KeepGoing keepGoing)
{
    if (!m_client)
        throw AppError(QStringLiteral("No connected receiver"));
    // Files go only to a receiver that is being served.
    admitClient();
    // The connection current now carries the whole file, even if it goes.
    QPointer<LanConnection> connection = m_client;
    auto sending = connection->sendFile(std::move(path), fileIndex, std::move(progress), std::move(keepGoing));
    co_return co_await std::move(sending);
}

void LanTcpServer::dropClient()
{
    LanConnection* client = m_client;
    if (!client)
        return;
    m_client = nullptr;
    client->closeAfterFlush();
    client->deleteLater();
    qCInfo(lcLanShare) << "LAN receiver connection closed by the sender";
    if (!m_disposed)
        Q_EMIT clientDisconnected();
}

void LanTcpServer::setClientIdleTimeout(std::chrono::milliseconds timeout)
{
    if (m_client)
        m_client->setIdleTimeout(timeout);
}

QHostAddress LanTcpServer::clientAddress() const
{
    return m_client ? m_client->peerAddress() : QHostAddress();
}

void LanTcpServer::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    if (LanConnection* client = m_client) {
        m_client = nullptr;
        client->close();
        client->deleteLater();
    }
    if (QTcpServer* server = m_server) {
        m_server = nullptr;
        server->close();
        server->deleteLater();
    }
}

} // namespace parlowen
