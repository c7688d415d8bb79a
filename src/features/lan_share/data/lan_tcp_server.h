#pragma once

// The sender's end of a LAN transfer: listens, serves one receiver at a time
// (a second connection gets the type-15 "busy" frame and is closed; one that
// is not admitted within its first few seconds is closed, whatever it sent)
// and streams files to it in chunks with their digests. Only what the owner
// marks (keepClientAlive) or this side writes keeps a connection from its idle
// limit, never the peer's bytes alone.

#include "features/lan_share/data/lan_connection.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

namespace parlowen {

class LanTcpServer : public QObject {
    Q_OBJECT
public:
    explicit LanTcpServer(QObject* parent = nullptr);
    ~LanTcpServer() override;

    // Before start(): applies to connections accepted afterwards.
    void setLimits(const LanConnectionLimits& limits) { m_limits = limits; }
    const LanConnectionLimits& limits() const { return m_limits; }

    // Listens on the address ("0.0.0.0": every IPv4 interface) and port (0: the
    // system picks a free one, read it with serverPort()). Throws AppError when
    // it cannot.
    void start(const QString& address, quint16 port);
    quint16 serverPort() const;
    bool hasClient() const { return m_client != nullptr; }

    // Writes to the current receiver; nothing when none is connected.
    void sendJson(quint8 type, const Json& body);
    // The empty "all complete" message (type 5).
    void sendRaw();
    // Type 15 {"reason":"sender_cancelled"}.
    void sendCancel();
    // Streams a file to the current receiver (index 0: the video, 1-255: a
    // subtitle entry); the result is its SHA-256 as 64 lower-case hex digits.
    // Throws AppError "No connected receiver" without one, or when reading
    // fails or the connection goes.
    QCoro::Task<QString> sendFile(QString path, int fileIndex, LanConnection::Progress progress = {},
                                  LanConnection::KeepGoing keepGoing = {});

    // The current receiver presented the right session code: its
    // first-message limit ends (sendFile implies it).
    void admitClient();
    // The current receiver sent a message that was acted on: its idle limit
    // starts again.
    void keepClientAlive();
    // File bytes sent to the current receiver that its end has acknowledged
    // (LanConnection::fileBytesConfirmed); 0 without one.
    qint64 clientFileBytesConfirmed();

    // Closes the current receiver's connection once what was written to it
    // has been flushed, and accepts the next one; clientDisconnected follows.
    void dropClient();
    // The current receiver's idle limit from now on (0: none).
    void setClientIdleTimeout(std::chrono::milliseconds timeout);
    // The address of the current receiver (null when none).
    QHostAddress clientAddress() const;

    // Closes the receiver's connection and stops listening; no signal after it.
    void dispose();

Q_SIGNALS:
    void messageReceived(const parlowen::LanMessage& message);
    void errorOccurred(const QString& message);
    void clientConnected();
    // The current receiver's connection ended; the next one is accepted.
    void clientDisconnected();

private:
    void onNewConnection();
    void refuseBusy(QTcpSocket* socket);
    void forgetClient(LanConnection* connection);
    void dropSilentClient(LanConnection* connection);

    QPointer<QTcpServer> m_server;
    QPointer<LanConnection> m_client;
    // The current receiver's first-message limit, while it runs.
    QPointer<QTimer> m_silence;
    LanConnectionLimits m_limits;
    bool m_disposed = false;
};

} // namespace parlowen
