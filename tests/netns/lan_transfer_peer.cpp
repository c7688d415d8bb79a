// One end of a LAN file transfer, for running inside a network namespace
// (see support/netns.h): the application's discovery, TCP endpoints, session
// and manifest checks and receiving file sink, with the real interface list.
//
//   lan_transfer_peer send <file> <code> <secret> [<secret in the session message>]
//       announces the session, admits a receiver with the code, sends the
//       session, the manifest and the file; prints "ready <ip> <port>", then
//       "verified" or "mismatch" / "refused <reason>" when it ends.
//   lan_transfer_peer receive <code> <folder> [<code sent when connecting>]
//       finds the sender, receives the file into <folder> (made on first
//       use, removed when the transfer fails) and prints
//       "received <path> <sha256> <transfer ms>", or "none" (no sender),
//       "refused <reason>" or "error <text>".
//   lan_transfer_peer raw-send <file>        prints "ready <ip> <port>", sends the
//                                            file's bytes to the first connection
//   lan_transfer_peer raw-receive <ip> <port> <file> [sync]
//       copies what arrives into <file> (with "sync": on the disk at the
//       end, written ahead as the receiver does); prints "copied <bytes> <ms>".
//
// Exit 0 on success; 1 on a failure; 2 on bad arguments.
#include "core/logging/log_categories.h"
#include "core/utils/atomic_file.h"
#include "core/utils/iso_date_time.h"
#include "features/lan_share/data/file_sha256.h"
#include "features/lan_share/data/lan_discovery.h"
#include "features/lan_share/data/lan_network_utils.h"
#include "features/lan_share/data/lan_receive_sink.h"
#include "features/lan_share/data/lan_received_files.h"
#include "features/lan_share/data/lan_tcp_client.h"
#include "features/lan_share/data/lan_tcp_server.h"
#include "features/lan_share/domain/lan_protocol.h"
#include "features/lan_share/domain/lan_session.h"
#include "features/lan_share/domain/transfer_manifest.h"
#include "support/await_task.h"
#include "peer_lines.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fcntl.h>

using namespace parlowen;
using test::printLine;

namespace {

// Prints the failure as an "error <text>" line and yields exit status 1, so each mode can end with
// `return fail(...)` as its process result.
int fail(const QString& text)
{
    printLine(QStringLiteral("error ") + text);
    return 1;
}

// ---- The sender ----------------------------------------------------------------

QCoro::Task<> sendRequestedFile(QPointer<LanTcpServer> server, QString path)
{
    // A thrown send error becomes an "error" line, and exit(1) ends the event loop that send() is
    // blocked in, so send() then returns 1.
    try {
        auto sending = server->sendFile(path, 0);
        // The whole file has been handed to the server once this await resumes, so the raw message
        // below always follows the file's data.
        co_await std::move(sending);
        // Checked again after the await: a QPointer reads null once its object is destroyed, and
        // the server may be gone by the time the send ends.
        if (server)
            server->sendRaw();
    } catch (const std::exception& error) {
        printLine(QStringLiteral("error ") + QString::fromUtf8(error.what()));
        QCoreApplication::exit(1);
    }
}

// Runs with at least file, code and secret (checked in main). It hashes the file, starts listening
// and announcing, then answers the receiver's messages in the event loop until one of the verdicts
// below ends it.
int send(const QStringList& args)
{
    const QString path = args.at(2);
    const QString code = args.at(3);
    const QString secret = args.at(4);
    // Without a LAN address there is nothing to announce or put in the session, so the peer stops
    // before listening.
    const std::optional<QString> ownIp = LanNetworkUtils::getLocalIpAddress();
    if (!ownIp)
        return fail(QStringLiteral("no LAN address"));

    // The manifest is made before the session is offered, as the sender does
    // on approval: the receiver never waits on the hash.
    FileDigest digest;
    try {
        // The hash is computed here, blocking, before the event loop runs. An unreadable or
        // missing file fails at this point, before anything is announced.
        digest = sha256OfFileBlocking(path);
    } catch (const std::exception& error) {
        return fail(QString::fromUtf8(error.what()));
    }

    LanTcpServer server;
    LanDiscoveryBroadcaster broadcaster(LanDiscoverySettings::fromBuildSettings());
    try {
        // Port 0 lets the system choose a free port. serverPort() then reports it for the
        // announcement, the session and the ready line, so the server must start before the
        // broadcaster.
        server.start(QStringLiteral("0.0.0.0"), 0);
        broadcaster.start(*ownIp, secret, code, server.serverPort());
    } catch (const std::exception& error) {
        return fail(QString::fromUtf8(error.what()));
    }
    const QString fileName = QFileInfo(path).fileName();
    // The summary's hash is "hash-" followed by the first 12 characters of the file's SHA-256. The
    // manifest copies the same value, so summary and manifest agree.
    LanVideoSummary summary{fileName, digest.size, 0, QStringLiteral("hash-") + digest.sha256.left(12), {}, 0};
    LanSession session = LanSession::offer(*ownIp, server.serverPort(), summary, IsoDateTime::nowLocal());
    session.code = code;
    // The optional fifth argument replaces only the secret carried in the session message.
    // Discovery still announces the original secret, so the receiver's check against the
    // discovered secret can be made to fail.
    session.secret = args.size() > 5 ? args.at(5) : secret;
    TransferManifest manifest;
    manifest.sessionId = session.sessionId;
    manifest.videoFileName = fileName;
    manifest.videoFileSize = digest.size;
    manifest.videoHash = summary.hash;
    manifest.videoChecksum = digest.sha256;

    // The handler captures this function's locals by reference. That holds only because exec()
    // below runs inside this function's scope.
    QObject::connect(&server, &LanTcpServer::messageReceived, &server, [&](const LanMessage& message) {
        switch (message.type) {
        case LanMessageType::connectRequest: {
            Json body;
            try {
                // A body that fails to parse keeps its default value. The check below then refuses
                // it as a wrong code, since only an object with a string "code" equal to the
                // expected one passes.
                body = message.json();
            } catch (const std::exception&) {}
            const bool codeMatches = body.is_object() && body.contains("code") && body["code"].is_string()
                && QString::fromStdString(body["code"].get<std::string>()) == code;
            if (!codeMatches) {
                // A wrong code only sends the refusal. The client is not admitted, and the sender
                // keeps running and announcing.
                server.sendJson(LanMessageType::approval, LanProtocol::approvalInvalidCode());
                return;
            }
            // The client is admitted first, then approval, session and manifest are sent in that
            // order. The receiver checks the manifest against the session it has already accepted.
            server.admitClient();
            server.sendJson(LanMessageType::approval, LanProtocol::approvalGranted());
            server.sendJson(LanMessageType::session, session.toJson());
            server.sendJson(LanMessageType::manifest, manifest.toJson());
            return;
        }
        case LanMessageType::ready:
            // "ready" means the receiver has set up its sink. The send coroutine is started and
            // not awaited, so the handler returns at once while the file streams.
            server.keepClientAlive();
            sendRequestedFile(&server, path);
            return;
        case LanMessageType::verified:
            printLine(QStringLiteral("verified"));
            // The receiver's verdict ends the event loop: verified exits 0, while a mismatch or a
            // receiver cancel exits 1.
            QCoreApplication::exit(0);
            return;
        case LanMessageType::verificationFailed:
            printLine(QStringLiteral("mismatch"));
            QCoreApplication::exit(1);
            return;
        case LanMessageType::receiverCancel:
            printLine(QStringLiteral("refused receiver cancelled"));
            QCoreApplication::exit(1);
            return;
        default:
            return;
        }
    });
    // Printed only after the handler is connected, so a receiver started on this line finds the
    // sender answering.
    printLine(QStringLiteral("ready %1 %2").arg(*ownIp).arg(server.serverPort()));
    return QCoreApplication::exec();
}

// ---- The receiver ---------------------------------------------------------------

int receive(const QStringList& args)
{
    // The typed code is used both for discovery and for checking the session.
    const QString code = args.at(2);
    // A fifth argument sends a different code when connecting; otherwise the typed code is reused.
    const QString connectCode = args.size() > 4 ? args.at(4) : code;
    LanDiscoveryListener listener(LanDiscoverySettings::fromBuildSettings());
    std::optional<DiscoveredSession> found;
    try {
        // Runs the discovery coroutine to completion. An empty result means no sender answered for
        // this code.
        found = test::awaitTask(listener.discover(code));
    } catch (const std::exception& error) {
        return fail(QString::fromUtf8(error.what()));
    }
    if (!found) {
        printLine(QStringLiteral("none"));
        return 1;
    }

    LanTcpClient client;
    try {
        test::awaitTask(client.connect(found->ip, quint16(found->port)));
    } catch (const std::exception& error) {
        return fail(QString::fromUtf8(error.what()));
    }
    // Received files live under the folder argument. The sink shares this object, and cleanup() on
    // a failed finish removes what was written.
    auto files = std::make_shared<LanReceivedFiles>(args.at(3));
    // The receiver's own sink: chunks hashed and written on its threads, the
    // sender held back while it is full.
    std::unique_ptr<LanReceiveSink> sink;
    std::optional<LanSession> session;
    std::optional<TransferManifest> manifest;
    QElapsedTimer clock;
    // done makes finish run once. opened and closed track file 0, the only file this receiver
    // takes.
    bool done = false;
    bool opened = false;
    bool closed = false;
    // The first call wins: later errors, disconnects or verdicts are ignored. Inside, code is the
    // exit status and shadows the outer code.
    const auto finish = [&](int code, const QString& line) {
        if (done)
            return;
        done = true;
        if (sink)
            sink->stop();
        if (code != 0)
            files->cleanup();
        printLine(line);
        // Let the verdict leave before the connection goes.
        QTimer::singleShot(code == 0 ? 300 : 0, qApp, [code] { QCoreApplication::exit(code); });
    };
    // Runs when the sink has written and hashed everything. An error from the sink ends the
    // transfer, otherwise file 0's digest is compared with the manifest's checksum.
    const auto verify = [&](const LanReceiveSink::Outcome& outcome) {
        if (done)
            return;
        if (!outcome.error.isEmpty())
            return finish(1, QStringLiteral("error ") + outcome.error);
        QString receivedDigest;
        // Only file 0 is ever opened here, so only its digest is taken.
        for (const auto& [index, digest] : outcome.digests) {
            if (index == 0)
                receivedDigest = digest;
        }
        if (!manifest || receivedDigest != manifest->videoChecksum) {
            // The verdict goes to the sender before finish, so the sender prints "mismatch" and
            // exits 1.
            client.sendRaw(LanMessageType::verificationFailed);
            return finish(1, QStringLiteral("mismatch"));
        }
        client.sendRaw(LanMessageType::verified);
        // Reports file 0's path, its digest, and the milliseconds elapsed since the manifest was
        // accepted.
        finish(0, QStringLiteral("received %1 %2 %3").arg(files->path(0), receivedDigest).arg(clock.elapsed()));
    };
    // Messages arriving after finish are dropped.
    QObject::connect(&client, &LanTcpClient::messageReceived, &client, [&](const LanMessage& message) {
        if (done)
            return;
        try {
            switch (message.type) {
            case LanMessageType::approval: {
                const Json body = message.json();
                // Approval must be the boolean true. A missing, non-boolean or false value
                // refuses. A granted approval just waits for the session.
                if (!(body.contains("approved") && body["approved"].is_boolean() && body["approved"].get<bool>()))
                    finish(1, QStringLiteral("refused approval"));
                return;
            }
            case LanMessageType::session: {
                const LanSession offered = LanSession::fromJson(message.json());
                // The offered session is checked against the typed code and the secret discovery
                // found. A session carrying another secret is refused here.
                const LanAcceptance accepted = acceptSessionFromDiscovery(offered, code, found->sec);
                if (!accepted)
                    return finish(1, QStringLiteral("refused session: ") + accepted.reason);
                session = offered;
                return;
            }
            case LanMessageType::manifest: {
                const TransferManifest offered = TransferManifest::fromJson(message.json());
                const LanAcceptance accepted = acceptManifestForSession(offered, session);
                if (!accepted)
                    return finish(1, QStringLiteral("refused manifest: ") + accepted.reason);
                manifest = offered;
                LanReceiveSink::Options options;
                // roomAgain resumes the reading that append() paused below. Together they hold the
                // sender back over TCP while the sink is full.
                options.roomAgain = [&] { client.setReadingPaused(false); };
                options.failed = [&](const QString& text) { finish(1, QStringLiteral("error ") + text); };
                sink = std::make_unique<LanReceiveSink>(files, std::move(options));
                clock.start();
                // After this message the sender starts the file, so the sink and the clock must be
                // ready first.
                client.sendJson(LanMessageType::ready, LanProtocol::ready(QStringLiteral("b2"), {0}));
                return;
            }
            case LanMessageType::fileChunk:
                // A chunk's first byte is the file index and must be 0. Chunks before the
                // manifest, after fileComplete, or with an empty payload are refused.
                if (!sink || closed || message.payload.isEmpty() || quint8(message.payload.at(0)) != 0)
                    return finish(1, QStringLiteral("refused chunk"));
                // Data bytes are the payload minus its index byte. For example, with a declared
                // size of 100 and 90 accepted, a 12-byte payload adds 11 bytes, giving 101 and a
                // refusal; an 11-byte payload reaches exactly 100 and passes.
                if (sink->acceptedBytes(0) + message.payload.size() - 1 > manifest->videoFileSize)
                    return finish(1, QStringLiteral("refused chunk past the declared size"));
                if (!opened)
                    sink->open(0, manifest->videoFileName);
                opened = true;
                // Data starts at offset 1, past the index byte. A false result means the sink is
                // full, so reading pauses until roomAgain.
                if (!sink->append(0, message.payload, 1))
                    client.setReadingPaused(true);
                return;
            case LanMessageType::fileComplete:
                // A file that got no chunk was never opened and is not closed. closed is set
                // either way, so later chunks are refused.
                if (opened && !closed)
                    sink->close(0);
                closed = true;
                return;
            case LanMessageType::allComplete:
                // No sink means no manifest was accepted, so nothing can be verified.
                if (!sink)
                    return finish(1, QStringLiteral("mismatch"));
                // verify runs in the client's context once the sink has finished writing and
                // hashing.
                sink->finish().then(&client, verify);
                return;
            case LanMessageType::senderCancel:
                return finish(1, QStringLiteral("refused sender cancelled"));
            default:
                return;
            }
        } catch (const std::exception& error) {
            // Parsing errors from any message end the transfer with an "error" line.
            finish(1, QStringLiteral("error ") + QString::fromUtf8(error.what()));
        }
    });
    // After a verdict these are ignored, since finish has already run.
    QObject::connect(&client, &LanTcpClient::errorOccurred, &client,
                     [&](const QString& text) { finish(1, QStringLiteral("error ") + text); });
    QObject::connect(&client, &LanTcpClient::disconnected, &client,
                     [&] { finish(1, QStringLiteral("error the sender closed the connection")); });
    // Sent only after every handler is connected, so no reply can arrive unhandled.
    client.sendJson(LanMessageType::connectRequest, LanProtocol::connectRequest(connectCode, 1));
    const int result = QCoreApplication::exec();
    // The verdict is written before the connection goes.
    client.dispose();
    return result;
}

// ---- Raw TCP, the baseline ------------------------------------------------------

int rawSend(const QStringList& args)
{
    const std::optional<QString> ownIp = LanNetworkUtils::getLocalIpAddress();
    if (!ownIp)
        return fail(QStringLiteral("no LAN address"));
    // The zeroed address has port 0, so the system picks a free port on all interfaces.
    // getsockname reads the chosen port back.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return fail(QStringLiteral("cannot listen"));
    // Printed before accept blocks, so the test can start the receiver from this line.
    printLine(QStringLiteral("ready %1 %2").arg(*ownIp).arg(ntohs(address.sin_port)));
    // Only the first connection is served. The file is opened after it arrives.
    const int connection = ::accept(listener, nullptr, nullptr);
    const int file = ::open(args.at(2).toLocal8Bit().constData(), O_RDONLY);
    if (connection < 0 || file < 0)
        return fail(QStringLiteral("cannot send"));
    QByteArray buffer(65536, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(file, buffer.data(), size_t(buffer.size()));
        // End of file (0) or a read error (negative) ends the loop, and the mode still returns 0.
        if (got <= 0)
            break;
        // write may take fewer bytes than asked. For example, of 65536 bytes, if 40000 are
        // written, the next call sends the remaining 25536 from offset 40000.
        for (ssize_t at = 0; at < got;) {
            const ssize_t put = ::write(connection, buffer.constData() + at, size_t(got - at));
            if (put <= 0)
                return fail(QStringLiteral("write failed"));
            at += put;
        }
    }
    ::close(file);
    ::close(connection);
    ::close(listener);
    return 0;
}

int rawReceive(const QStringList& args)
{
    const int connection = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Text that does not parse as a number gives port 0.
    address.sin_port = htons(quint16(args.at(3).toUInt()));
    ::inet_pton(AF_INET, args.at(2).toLatin1().constData(), &address.sin_addr);
    if (connection < 0 || ::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return fail(QStringLiteral("cannot connect"));
    // Created with owner-only permissions, and truncated if it already exists.
    const int file = ::open(args.at(4).toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (file < 0)
        return fail(QStringLiteral("cannot write"));
    // value() gives an empty string when the argument is absent, so sync stays off.
    const bool sync = args.value(5) == QLatin1String("sync");
    QFile synced;
    // The QFile wraps the same descriptor without owning it, so the ::close below still closes it.
    // It is used only for the write-behind and the final sync.
    if (sync && !synced.open(file, QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
        return fail(QStringLiteral("cannot write"));
    AtomicFile::WriteBehind writeBehind;
    QElapsedTimer clock;
    clock.start();
    QByteArray buffer(65536, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        // Reads until the sender closes (0) or an error (negative).
        const ssize_t got = ::read(connection, buffer.data(), size_t(buffer.size()));
        if (got <= 0)
            break;
        // A short write counts as failure here, unlike in rawSend.
        if (::write(file, buffer.constData(), size_t(got)) != got)
            return fail(QStringLiteral("write failed"));
        total += got;
        // A true result from wrote() is treated as a failed write.
        if (sync && writeBehind.wrote(synced, got))
            return fail(QStringLiteral("write failed"));
    }
    // A true result from syncFile() likewise means the sync failed.
    if (sync && AtomicFile::syncFile(synced))
        return fail(QStringLiteral("sync failed"));
    ::close(file);
    ::close(connection);
    // Reports the total bytes and the milliseconds since the connection was made and the file
    // opened.
    printLine(QStringLiteral("copied %1 %2").arg(total).arg(clock.elapsed()));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The mode is the first argument, and each mode needs its minimum count including the program
    // name. For example, send needs file, code and secret, so 5 arguments.
    const QString mode = args.value(1);
    if (mode == QLatin1String("send") && args.size() >= 5)
        return send(args);
    if (mode == QLatin1String("receive") && args.size() >= 4)
        return receive(args);
    if (mode == QLatin1String("raw-send") && args.size() >= 3)
        return rawSend(args);
    if (mode == QLatin1String("raw-receive") && args.size() >= 5)
        return rawReceive(args);
    // Any other mode, or too few arguments, prints the usage and exits 2.
    std::fprintf(stderr, "usage: lan_transfer_peer send|receive|raw-send|raw-receive ...\n");
    return 2;
}
