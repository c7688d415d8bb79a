// The LAN endpoints over loopback: files in chunks with digests, one receiver
// at a time, time-outs, and hostile peers refused with nothing written.

#include "features/lan_share/data/lan_received_files.h"
#include "features/lan_share/data/lan_tcp_client.h"
#include "features/lan_share/data/lan_tcp_server.h"

#include "core/errors/app_error.h"
#include "support/noise_file.h"
#include "support/sha256sum.h"
#include "support/await_task.h"
#include "support/closed_port.h"
#include "support/temp_home.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTimer>
#include <QTcpServer>
#include <QTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// What a receiver saw: the data bytes of each chunk, the digests the sender
// announced and the ones of the bytes written, the other messages' types.
struct Received {
    // Data bytes per fileChunk, after the one-byte file index is stripped, in arrival order. Tests
    // compare this list against the expected split, such as 65536 then 4464 for a 70000-byte file.
    QList<qint64> chunkSizes;
    // One entry per fileComplete: the digest text the sender put after the index byte.
    QStringList announcedDigests;
    // One entry per fileComplete: what LanReceivedFiles::close returned for the bytes it actually
    // wrote. This lets a test check it against the announced digest.
    QStringList writtenDigests;
    // Types of handled messages only. The hostile-sender tests expect this list to stay empty.
    QList<int> types;
    QStringList errors;
    // Counts LanTcpClient::disconnected emissions. Tests wait on it to know the connection has
    // ended before checking errors and the folder.
    int disconnects = 0;
};

// The receiving side as the receiver will use it: chunks and completions go
// to the file sink, the types a receiver does not handle are ignored.
void attachReceiver(LanTcpClient& client, LanReceivedFiles& files, Received& received)
{
    // All lambdas capture client, files and received by reference. They are connected with the
    // client as context, so they stop firing once the client is destroyed. The three referenced
    // objects must outlive the client or be destroyed with it.
    QObject::connect(&client, &LanTcpClient::messageReceived, &client, [&](const LanMessage& message) {
        // The range test relies on the declared order of LanMessageType, from session through
        // approval. senderCancel sits outside that range and is added on its own.
        const bool handled = (message.type >= LanMessageType::session && message.type <= LanMessageType::approval)
            || message.type == LanMessageType::senderCancel;
        // Unhandled types, such as the unknown 0x42 frame, leave no trace in received. A hostile
        // frame therefore shows up only through errors or disconnects.
        if (!handled)
            return;
        received.types.append(message.type);
        if (message.type != LanMessageType::fileChunk && message.type != LanMessageType::fileComplete)
            return;
        // The first payload byte is the file index, read unsigned. That is why index 255 works. A
        // payload with no bytes would make at(0) invalid, so this relies on the sender always
        // including the index.
        const int index = quint8(message.payload.at(0));
        // The file is opened lazily on the first frame for its index. An empty file sends only a
        // completion, so the file is opened here and then closed at once, which still leaves a
        // zero-byte file whose size can be checked.
        if (!files.isOpen(index))
            files.open(index, u"file%1.bin"_s.arg(index));
        const QByteArrayView body = QByteArrayView(message.payload).sliced(1);
        if (message.type == LanMessageType::fileChunk) {
            files.append(index, body);
            received.chunkSizes.append(body.size());
        } else {
            received.announcedDigests.append(QString::fromLatin1(body));
            // close both finishes the file and yields the digest of its written contents. Calling
            // it only on completion keeps one digest per file.
            received.writtenDigests.append(files.close(index));
        }
    });
    QObject::connect(&client, &LanTcpClient::errorOccurred, &client,
                     [&](const QString& error) { received.errors.append(error); });
    // Counts every disconnect, whether it followed an error or an orderly close.
    QObject::connect(&client, &LanTcpClient::disconnected, &client, [&] { ++received.disconnects; });
}

// A sender and a receiver with its file sink.
struct Link {
    // Member order matters twice. The structured bindings in the tests unpack server, client,
    // files and received in this order. received is built before attachReceiver takes references
    // to it.
    LanTcpServer server;
    LanTcpClient client;
    LanReceivedFiles files;
    Received received;

    // The lambdas hold references to this object's members, so a Link must stay where it was
    // built. It must not be copied or moved once constructed.
    explicit Link(const QString& folder)
        : files(folder)
    {
        attachReceiver(client, files, received);
    }
};

// A frame header declaring length L (type byte included).
QByteArray header(quint32 length, quint8 type)
{
    // The declared length counts the type byte, so the payload length is one less. For example,
    // header(1002, fileChunk) followed by one index byte and 1000 data bytes describes exactly
    // 1001 payload bytes.
    return LanProtocol::frameHeader(type, qsizetype(length) - 1);
}

QStringList filesIn(const QString& folder)
{
    // Hidden entries are listed too, so a dot-named partial file would also make the folder
    // non-empty.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}

} // namespace

// Each test runs against a fresh temporary home created in init and dropped in cleanup. Files
// written by one test never reach the next.
class TstLanTcp : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::TempHome> m_home;

    // A server on loopback with a connected client that feeds `files`.
    void connectPair(LanTcpServer& server, LanTcpClient& client)
    {
        // Port 0 lets the system pick a free port. The check that follows confirms the server is
        // actually listening.
        server.start(u"127.0.0.1"_s, 0);
        QVERIFY(server.serverPort() != 0);
        QSignalSpy connected(&server, &LanTcpServer::clientConnected);
        // The client's connect resolving only shows the TCP handshake finished. The spy then waits
        // for the server to have taken the connection as its client.
        test::awaitTask(client.connect(u"127.0.0.1"_s, server.serverPort()));
        QVERIFY(client.isConnected());
        QTRY_COMPARE(connected.size(), 1);
    }

private slots:
    void init() { m_home = std::make_unique<test::TempHome>(); }
    void cleanup() { m_home.reset(); }

    void sendsFilesInChunks_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("index");
        QTest::addColumn<QList<qint64>>("chunks");

        // Each row gives the file size, the index byte sent with every frame, and the expected
        // data sizes per chunk. The rows show a 65536-byte chunk limit: 65537 bytes split into
        // 65536 and 1, and 70000 into 65536 and 4464.
        QTest::newRow("empty file: no chunk, one completion") << qint64(0) << 0 << QList<qint64>{};
        QTest::newRow("one byte") << qint64(1) << 2 << QList<qint64>{1};
        QTest::newRow("exactly one chunk") << qint64(65536) << 0 << QList<qint64>{65536};
        QTest::newRow("one chunk and one byte") << qint64(65537) << 1 << QList<qint64>{65536, 1};
        QTest::newRow("subtitle index 255") << qint64(70000) << 255 << QList<qint64>{65536, 4464};
    }

    void sendsFilesInChunks()
    {
        QFETCH(qint64, size);
        QFETCH(int, index);
        QFETCH(QList<qint64>, chunks);

        // The source is random data of the given size, so a digest match means the bytes
        // themselves arrived intact.
        const QString path = m_home->temp() + u"/source.bin"_s;
        QVERIFY(test::writeNoiseFile(path, size));
        Link link(m_home->temp() + u"/lan_share_temp/t"_s);
        auto& [server, client, files, received] = link;
        connectPair(server, client);

        QList<QPair<qint64, qint64>> progress;
        // The callback receives the cumulative bytes sent and the file size after each chunk.
        // sendFile resolves to the digest the sender computed.
        const QString digest = test::awaitTask(server.sendFile(path, index, [&](qint64 sent, qint64 total) {
            progress.append({sent, total});
        }));
        QCOMPARE(digest, test::sha256sum(path));
        // The digest is returned once the sender has written everything. The receiver may not have
        // read it yet, so this waits for the completion to arrive.
        QTRY_COMPARE(received.announcedDigests.size(), 1);
        QCOMPARE(received.announcedDigests.first(), digest);
        QCOMPARE(received.writtenDigests.first(), digest);
        QCOMPARE(received.chunkSizes, chunks);
        QList<QPair<qint64, qint64>> expectedProgress;
        qint64 sent = 0;
        // Builds running totals: for 65537 bytes, the pairs (65536, 65537) then (65537, 65537).
        // For an empty file there are no chunks and so no progress calls.
        for (const qint64 chunk : chunks)
            expectedProgress.append({sent += chunk, size});
        QCOMPARE(progress, expectedProgress);
        QCOMPARE(QFileInfo(files.path(index)).size(), size);
        // For an empty file, the digest is also compared with a fixed literal, independent of the
        // sha256sum helper.
        if (size == 0)
            QCOMPARE(digest, u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_s);
        QVERIFY(received.errors.isEmpty());
    }

    // 200 MB end to end; the digest the sender computed from the chunks it
    // sent equals the one of the bytes written and of the source file.
    void sendsALargeFile()
    {
        // 200 MiB split into 65536-byte chunks gives exactly 3200 chunks. That is the count
        // expected both for progress calls and for received chunks.
        const qint64 size = 200LL * 1024 * 1024;
        const QString path = m_home->temp() + u"/video.mp4"_s;
        QVERIFY(test::writeNoiseFile(path, size));
        QVERIFY(!path.isEmpty());
        const QString expected = test::sha256sum(path);
        Link link(m_home->temp() + u"/lan_share_temp/big"_s);
        auto& [server, client, files, received] = link;
        connectPair(server, client);

        int progressCalls = 0;
        QElapsedTimer clock;
        clock.start();
        const QString digest = test::awaitTask(server.sendFile(path, 0, [&](qint64, qint64) { ++progressCalls; }));
        // A 60-second limit allows for slow machines. The default QTRY timeout would be too short
        // for this volume.
        QTRY_COMPARE_WITH_TIMEOUT(received.announcedDigests.size(), 1, 60000);
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        // Informational only: the throughput is logged and not asserted, so a slow machine does
        // not fail the test.
        qInfo("200 MB over loopback in %.2f s: %.0f MB/s", seconds, 200.0 / seconds);
        QCOMPARE(digest, expected);
        QCOMPARE(received.announcedDigests.first(), expected);
        QCOMPARE(received.writtenDigests.first(), expected);
        QCOMPARE(progressCalls, 3200);
        QCOMPARE(received.chunkSizes.size(), 3200);
        // Rehashes the written file from disk, separate from the digest the sink returned.
        QCOMPARE(test::sha256sum(files.path(0)), expected);
        // cleanup removes the sink's whole folder, not just the files in it.
        files.cleanup();
        QVERIFY(!QDir(files.folder()).exists());
    }

    void refusesASecondReceiverDuringATransfer()
    {
        const QString path = m_home->temp() + u"/video.mp4"_s;
        QVERIFY(test::writeNoiseFile(path, 24LL * 1024 * 1024));
        Link link(m_home->temp() + u"/lan_share_temp/t"_s);
        auto& [server, client, files, received] = link;
        connectPair(server, client);
        // Spies on what the server emits. It must stay empty: the second peer's request must never
        // be delivered as a message.
        QSignalSpy serverMessages(&server, &LanTcpServer::messageReceived);

        QTcpSocket second;
        QByteArray secondGot;
        connect(&second, &QTcpSocket::readyRead, this, [&] { secondGot += second.readAll(); });
        bool duringTransfer = false;
        const QString digest = test::awaitTask(server.sendFile(path, 0, [&](qint64 sent, qint64 total) {
            // The first progress call comes after the first 65536-byte chunk. The transfer is
            // under way but far from done, since 24 MiB is 384 chunks.
            if (sent == 65536) {
                second.connectToHost(QHostAddress::LocalHost, server.serverPort());
                // A receiver's first message; it must not reach the stream.
                second.write(LanProtocol::jsonFrame(LanMessageType::connectRequest,
                                                    LanProtocol::connectRequest(u"123456"_s, 1)));
            }
            // Set only if the second socket was refused and had already received a reply before
            // the last chunk went out. This proves the refusal does not wait for the transfer to
            // end.
            if (sent < total && second.state() == QAbstractSocket::UnconnectedState && !secondGot.isEmpty())
                duringTransfer = true;
        }));
        // The refused peer is expected to be closed by the server. The wait ends once the socket
        // sees that close.
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QAbstractSocket::UnconnectedState, 10000);
        // Bytes that arrived with the close may not have triggered readyRead yet, so they are
        // collected here.
        secondGot += second.readAll();
        // The refusal must be exactly one busy senderCancel frame and nothing more.
        QCOMPARE(secondGot, LanProtocol::jsonFrame(LanMessageType::senderCancel, LanProtocol::senderCancelBusy()));
        QVERIFY2(duringTransfer, "the refusal came only after the transfer");
        QTRY_COMPARE(received.writtenDigests.size(), 1);
        QCOMPARE(received.writtenDigests.first(), digest);
        QCOMPARE(digest, test::sha256sum(path));
        // The refusal must not have displaced the current receiver.
        QVERIFY(server.hasClient());
        QCOMPARE(serverMessages.size(), 0);

        // The current receiver is still served.
        client.sendRaw(LanMessageType::verified);
        QTRY_COMPARE(serverMessages.size(), 1);
        QCOMPARE(serverMessages.first().first().value<LanMessage>().type, LanMessageType::verified);
    }

    // While a receiver holds the slot, an address that reconnects in a loop
    // hears "busy" a bounded number of times and is then closed unanswered
    // until its window passes; another address retrying by hand still hears
    // "busy" every time, and the transfer goes on.
    void cutsOffAnAddressLoopingWhileBusy()
    {
        const QString path = m_home->temp() + u"/video.mp4"_s;
        QVERIFY(test::writeNoiseFile(path, 32LL * 1024 * 1024));
        Link link(m_home->temp() + u"/lan_share_temp/t"_s);
        auto& [server, client, files, received] = link;
        connectPair(server, client);
        // A window no starved machine outlasts within the loop below.
        server.setBusyBurstLimit(LanTcpServer::kBusyBurst, 120s);
        // Both spies must stay empty. Refused peers neither raise a connection nor deliver a
        // message.
        QSignalSpy serverMessages(&server, &LanTcpServer::messageReceived);
        QSignalSpy connected(&server, &LanTcpServer::clientConnected);
        // The receiver takes its bytes only after the loop: the transfer
        // runs all through it.
        client.setReadingPaused(true);
        // The file is large enough that, with the receiver not reading, the send cannot finish
        // while the loop runs.
        auto sending = server.sendFile(path, 0);
        QVERIFY(server.hasAdmittedClient());

        const QByteArray busy = LanProtocol::jsonFrame(LanMessageType::senderCancel, LanProtocol::senderCancelBusy());
        // One connection from `source`, until the sender ends it: what it got.
        const auto attempt = [&](const QString& source) -> std::optional<QByteArray> {
            QTcpSocket socket;
            QByteArray got;
            connect(&socket, &QTcpSocket::readyRead, this, [&] { got += socket.readAll(); });
            if (!socket.bind(QHostAddress(source), 0))
                return std::nullopt;
            socket.connectToHost(QHostAddress::LocalHost, server.serverPort());
            if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 10000))
                return std::nullopt;
            return got + socket.readAll();
        };
        const QString looping = u"127.0.0.3"_s;
        const QString byHand = u"127.0.0.2"_s;

        // The by-hand address is answered once before the loop, so its own count starts at one.
        QCOMPARE(attempt(byHand), busy);
        int answered = 0;
        // Three times the burst: the first kBusyBurst attempts are answered and the remaining ones
        // must get nothing.
        const int attempts = 3 * LanTcpServer::kBusyBurst;
        for (int i = 0; i < attempts; ++i) {
            const std::optional<QByteArray> got = attempt(looping);
            QVERIFY2(got, "a connection of the loop was left open");
            if (*got == busy)
                ++answered;
            else
                QVERIFY2(got->isEmpty(), got->toHex().constData());
            // Partway into the cut-off phase, the other address is still answered. This shows the
            // limit is counted per source address, not overall.
            if (i == LanTcpServer::kBusyBurst + 1)
                QCOMPARE(attempt(byHand), busy);
        }
        // Exactly kBusyBurst answers, no more and no fewer.
        QCOMPARE(answered, LanTcpServer::kBusyBurst);
        QCOMPARE(attempt(looping), QByteArray());
        QCOMPARE(attempt(byHand), busy);

        // Once its window has passed, the looping address is answered again.
        server.setBusyBurstLimit(LanTcpServer::kBusyBurst, 200ms);
        QTRY_COMPARE_WITH_TIMEOUT(attempt(looping), busy, 10000);

        // The send is still pending, which confirms every refusal above happened during the
        // transfer.
        QVERIFY(!sending.isReady());
        client.setReadingPaused(false);
        const QString digest = test::awaitTask(sending);
        QCOMPARE(digest, test::sha256sum(path));
        QTRY_COMPARE(received.writtenDigests.size(), 1);
        QCOMPARE(received.writtenDigests.first(), digest);
        QVERIFY(received.errors.isEmpty());
        // The admitted receiver was never disconnected by the refusals going on around it.
        QCOMPARE(received.disconnects, 0);
        QVERIFY(server.hasAdmittedClient());
        QCOMPARE(serverMessages.size(), 0);
        // Counted only since the spy was made, after connectPair. The refused peers produced no
        // clientConnected.
        QCOMPARE(connected.size(), 0);
    }

    void acceptsTheNextReceiverAfterADisconnect()
    {
        LanTcpServer server;
        QSignalSpy messages(&server, &LanTcpServer::messageReceived);
        QSignalSpy errors(&server, &LanTcpServer::errorOccurred);
        QSignalSpy gone(&server, &LanTcpServer::clientDisconnected);
        {
            LanTcpClient first;
            connectPair(server, first);
            first.dispose();
            QTRY_COMPARE(gone.size(), 1);
        }
        QVERIFY(!server.hasClient());
        QCOMPARE(messages.size(), 0);
        QCOMPARE(errors.size(), 0);

        // Nothing to write to now: nothing is written, nothing is raised.
        server.sendJson(LanMessageType::approval, LanProtocol::approvalGranted());
        server.sendRaw();
        server.sendCancel();
        // sendFile is the exception: with no receiver and a missing file, its task fails with an
        // AppError.
        QVERIFY_THROWS_EXCEPTION(AppError, test::awaitTask(server.sendFile(u"/nonexistent"_s, 0)));

        LanTcpClient second;
        QSignalSpy secondMessages(&second, &LanTcpClient::messageReceived);
        QSignalSpy connected(&server, &LanTcpServer::clientConnected);
        test::awaitTask(second.connect(u"127.0.0.1"_s, server.serverPort()));
        QTRY_COMPARE(connected.size(), 1);
        server.sendJson(LanMessageType::approval, LanProtocol::approvalGranted());
        QTRY_COMPARE(secondMessages.size(), 1);
        const auto message = secondMessages.first().first().value<LanMessage>();
        QCOMPARE(message.type, LanMessageType::approval);
        // The granted approval is sent as this exact compact JSON text.
        QCOMPARE(message.payload, QByteArray(R"({"approved":true})"));
        second.sendJson(LanMessageType::ready, LanProtocol::ready(u"b2"_s, {0}));
        QTRY_COMPARE(messages.size(), 1);
        // The server parses the ready payload back to JSON, and the branch field comes through
        // unchanged.
        QCOMPARE(json::getString(messages.first().first().value<LanMessage>().json(), "branch"), u"b2"_s);
    }

    void sendFileWithoutReceiverFails()
    {
        LanTcpServer server;
        server.start(u"127.0.0.1"_s, 0);
        const QString path = m_home->temp() + u"/a.bin"_s;
        QVERIFY(test::writeNoiseFile(path, 10));
        // The AppError must carry exactly this message. Any other exception type escapes and fails
        // the test.
        try {
            test::awaitTask(server.sendFile(path, 0));
            QFAIL("sent without a receiver");
        } catch (const AppError& e) {
            QCOMPARE(e.message(), u"No connected receiver"_s);
        }
        // Sends with no client must do nothing, as they do after a disconnect.
        server.sendJson(LanMessageType::session, Json::object());
        server.sendCancel();
    }

    void failsToConnect_data()
    {
        QTest::addColumn<bool>("fullBacklog");
        QTest::newRow("refused") << false;
        QTest::newRow("no answer: full backlog") << true;
    }

    void failsToConnect()
    {
        QFETCH(bool, fullBacklog);
        LanTcpClient client;
        // The default connect timeout is 15 s. It is shortened to 800 ms so the dropped-SYN case
        // fails fast. The elapsed check below, under 5 s, shows the shorter value was used.
        QCOMPARE(client.connectTimeout(), 15000ms);
        client.setConnectTimeout(800ms);
        // In the refused case, a port with no listener gets an immediate refusal.
        quint16 port = test::closedPort();
        int listener = -1;
        std::vector<std::unique_ptr<QTcpSocket>> fillers;
        if (fullBacklog) {
            // A listener that never accepts, its queue full: further SYNs are dropped.
            listener = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            QVERIFY(::bind(listener, reinterpret_cast<sockaddr*>(&address), length) == 0);
            // A backlog of 0 leaves room for only a tiny queue. Nothing ever calls accept, so the
            // queue stays full.
            QVERIFY(::listen(listener, 0) == 0);
            QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0);
            port = ntohs(address.sin_port);
            // Three fillers make sure at least one reaches the queue, whatever the system rounds a
            // backlog of 0 up to.
            for (int i = 0; i < 3; ++i) {
                fillers.push_back(std::make_unique<QTcpSocket>());
                fillers.back()->connectToHost(QHostAddress::LocalHost, port);
            }
            // One filler in the queue fills it.
            QTRY_VERIFY(std::any_of(fillers.begin(), fillers.end(), [](const auto& filler) {
                return filler->state() == QAbstractSocket::ConnectedState;
            }));
        }
        QElapsedTimer clock;
        clock.start();
        try {
            // Must fail in both rows. The message always starts with the address, and when SYNs
            // are dropped it ends with the shortened timeout shown in seconds.
            test::awaitTask(client.connect(u"127.0.0.1"_s, port));
            QFAIL("connected");
        } catch (const AppError& e) {
            QVERIFY2(e.message().startsWith(u"Cannot connect to 127.0.0.1:"_s), qPrintable(e.message()));
            if (fullBacklog)
                QVERIFY2(e.message().endsWith(u"Connection timed out after 0.8 s"_s), qPrintable(e.message()));
        }
        QVERIFY(clock.elapsed() < 5000);
        QVERIFY(!client.isConnected());
        // Sending on a client that never connected is expected to do nothing and not throw.
        client.sendJson(LanMessageType::connectRequest, Json::object());
        // The raw listener is closed by hand. The fillers are destroyed with the vector at scope
        // exit.
        if (listener >= 0)
            ::close(listener);
    }

    // A hostile sender: each refusal is an error on the stream, the
    // connection ends, and the sink has written nothing.
    void refusesAHostileSender_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");

        // A well-formed chunk frame: length 1002, an index byte of 0, then 1000 data bytes. The
        // truncated rows cut it at 500 bytes, mid-body, and at 3 bytes, inside the header.
        QByteArray chunk = header(1002, LanMessageType::fileChunk) + QByteArray(1, '\0') + QByteArray(1000, 'v');
        // The declared length is one past the 10485760 limit. It is refused on the header alone,
        // although only 4096 bytes follow.
        QTest::newRow("oversize frame") << header(10485761, LanMessageType::fileChunk) + QByteArray(4096, '\0')
                                        << u"Message too large: 10485761 > 10485760"_s;
        QTest::newRow("truncated frame") << chunk.left(500) << u"Connection closed in the middle of a frame"_s;
        QTest::newRow("truncated header") << chunk.left(3) << u"Connection closed in the middle of a frame"_s;
        // A complete, well-formed frame of an unknown type, with a 5-byte payload: index byte plus
        // "data". It raises no error, and nothing reaches the receiver.
        QTest::newRow("unknown message type") << header(6, 0x42) + QByteArray(1, '\0') + "data" << QString();
        // Four zero bytes read as a declared length of 0, which cannot even hold the type byte.
        QTest::newRow("length 0") << QByteArray(4, '\0') << u"Invalid frame: length 0"_s;
    }

    void refusesAHostileSender()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);

        QTcpServer hostile;
        QVERIFY(hostile.listen(QHostAddress::LocalHost, 0));
        // The hostile peer writes its bytes and closes right away. The client sees both the data
        // and the end of the stream.
        connect(&hostile, &QTcpServer::newConnection, this, [&] {
            QTcpSocket* peer = hostile.nextPendingConnection();
            peer->write(bytes);
            peer->disconnectFromHost();
        });
        LanTcpClient client;
        const QString folder = m_home->temp() + u"/lan_share_temp/h"_s;
        LanReceivedFiles files(folder);
        Received received;
        attachReceiver(client, files, received);
        test::awaitTask(client.connect(u"127.0.0.1"_s, hostile.serverPort()));
        QTRY_COMPARE(received.disconnects, 1);
        // An empty expected error means no error at all, not an empty message.
        QCOMPARE(received.errors, error.isEmpty() ? QStringList{} : QStringList{error});
        QVERIFY(received.types.isEmpty());
        QVERIFY(!client.isConnected());
        // The sink's folder must hold no files, hidden ones included, so nothing was created for
        // the rejected frames.
        QCOMPARE(filesIn(folder), QStringList{});
    }

    // The same refusals on the sender's side: the receiver is dropped and the
    // next one is accepted.
    void refusesAHostileReceiver()
    {
        LanTcpServer server;
        server.start(u"127.0.0.1"_s, 0);
        QSignalSpy errors(&server, &LanTcpServer::errorOccurred);
        QSignalSpy messages(&server, &LanTcpServer::messageReceived);
        QSignalSpy gone(&server, &LanTcpServer::clientDisconnected);
        QTcpSocket hostile;
        hostile.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(hostile.waitForConnected(5000));
        // A header alone, with the largest length a 32-bit field can hold, is enough to be
        // dropped. No body is sent.
        hostile.write(header(0xFFFFFFFF, LanMessageType::connectRequest));
        QTRY_COMPARE(gone.size(), 1);
        QCOMPARE(errors.size(), 1);
        // The length is shown in full as an unsigned value, against the same 10485760 limit the
        // client uses.
        QCOMPARE(errors.first().first().toString(), u"Message too large: 4294967295 > 10485760"_s);
        // The server actually closes the socket rather than just ignoring it.
        QTRY_COMPARE(hostile.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(messages.size(), 0);

        LanTcpClient next;
        QSignalSpy connected(&server, &LanTcpServer::clientConnected);
        test::awaitTask(next.connect(u"127.0.0.1"_s, server.serverPort()));
        QTRY_COMPARE(connected.size(), 1);
    }

    void closesIdleConnections()
    {
        LanConnectionLimits limits;
        limits.idleTimeout = 300ms;
        LanTcpServer server;
        server.setLimits(limits);
        QSignalSpy serverErrors(&server, &LanTcpServer::errorOccurred);
        QSignalSpy gone(&server, &LanTcpServer::clientDisconnected);
        LanTcpClient client;
        // The client keeps its default 30 s idle limit, so only the server's 300 ms limit can fire
        // here. The client sees a plain disconnect with no error.
        QCOMPARE(client.limits().idleTimeout, 30000ms);
        Received received;
        LanReceivedFiles files(m_home->temp() + u"/t"_s);
        attachReceiver(client, files, received);
        connectPair(server, client);
        QTRY_COMPARE(gone.size(), 1);
        QCOMPARE(serverErrors.size(), 1);
        // The limit appears in the message in seconds with one decimal place: 300 ms becomes 0.3
        // s.
        QCOMPARE(serverErrors.first().first().toString(), u"Connection idle for more than 0.3 s"_s);
        QTRY_COMPARE(received.disconnects, 1);
        QVERIFY(received.errors.isEmpty());

        // The client's own limit, against a peer that says nothing.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        LanTcpClient quiet;
        quiet.setLimits(limits);
        QSignalSpy quietErrors(&quiet, &LanTcpClient::errorOccurred);
        QSignalSpy quietGone(&quiet, &LanTcpClient::disconnected);
        test::awaitTask(quiet.connect(u"127.0.0.1"_s, silent.serverPort()));
        QTRY_COMPARE(quietGone.size(), 1);
        QCOMPARE(quietErrors.size(), 1);
        QCOMPARE(quietErrors.first().first().toString(), u"Connection idle for more than 0.3 s"_s);
    }

    void firstMessageLimit_data()
    {
        QTest::addColumn<QString>("exchange");
        QTest::addColumn<bool>("kept");
        QTest::newRow("nothing said: let go") << u"none"_s << false;
        QTest::newRow("the receiver spoke, not admitted: let go") << u"receiver"_s << false;
        QTest::newRow("the sender answered it, not admitted: let go") << u"sender"_s << false;
        QTest::newRow("admitted") << u"admitted"_s << true;
    }

    // A new connection must be admitted within a limit of its own; it is
    // closed otherwise, whatever it sent or was sent, and the slot is free
    // again.
    void firstMessageLimit()
    {
        QFETCH(QString, exchange);
        QFETCH(bool, kept);
        LanConnectionLimits limits;
        // The test expects a 0 ms idle limit to close nothing. Only the first-message limit
        // decides here, as the admitted row's survival shows.
        limits.idleTimeout = 0ms;
        limits.firstMessageTimeout = 200ms;
        LanTcpServer server;
        server.setLimits(limits);
        QSignalSpy messages(&server, &LanTcpServer::messageReceived);
        QSignalSpy gone(&server, &LanTcpServer::clientDisconnected);
        LanTcpClient client;
        client.setLimits(limits);
        QSignalSpy clientGone(&client, &LanTcpClient::disconnected);
        connectPair(server, client);
        if (exchange == u"receiver"_s) {
            client.sendJson(LanMessageType::connectRequest, LanProtocol::connectRequest(u"123456"_s, 1));
            QTRY_COMPARE(messages.size(), 1);
        } else if (exchange == u"sender"_s) {
            // A message the sender writes does not count as admission.
            server.sendJson(LanMessageType::approval, LanProtocol::approvalInvalidCode());
        } else if (exchange == u"admitted"_s) {
            client.sendJson(LanMessageType::connectRequest, LanProtocol::connectRequest(u"123456"_s, 1));
            QTRY_COMPARE(messages.size(), 1);
            // Only an explicit admitClient lifts the limit. Receiving connectRequest alone, as in
            // the receiver row, does not.
            server.admitClient();
        }

        // A silent receiver of a second server whose limit is twice as long,
        // connected later: once it is let go, the first limit has run out.
        LanConnectionLimits longer = limits;
        longer.firstMessageTimeout = 400ms;
        LanTcpServer witness;
        witness.setLimits(longer);
        QSignalSpy witnessGone(&witness, &LanTcpServer::clientDisconnected);
        LanTcpClient silent;
        silent.setLimits(limits);
        connectPair(witness, silent);
        QTRY_COMPARE_WITH_TIMEOUT(witnessGone.size(), 1, 10000);
        QVERIFY(!witness.hasClient());

        if (kept) {
            QCOMPARE(gone.size(), 0);
            QVERIFY(server.hasClient());
            QVERIFY(client.isConnected());
            return;
        }
        QCOMPARE(gone.size(), 1);
        QVERIFY(!server.hasClient());
        // The server-side drop reaches the client as an ordinary disconnect.
        QTRY_COMPARE(clientGone.size(), 1);
        // The slot is free: the next receiver is accepted.
        LanTcpClient next;
        QSignalSpy nextMessages(&next, &LanTcpClient::messageReceived);
        QSignalSpy connected(&server, &LanTcpServer::clientConnected);
        test::awaitTask(next.connect(u"127.0.0.1"_s, server.serverPort()));
        QTRY_COMPARE(connected.size(), 1);
        // The freed slot serves a new receiver normally.
        server.sendJson(LanMessageType::approval, LanProtocol::approvalGranted());
        QTRY_COMPARE(nextMessages.size(), 1);
    }

    void onlyMarkedMessagesKeepTheReceiver_data()
    {
        QTest::addColumn<bool>("marked");
        QTest::newRow("messages alone: let go") << false;
        QTest::newRow("each message acted on: kept") << true;
    }

    // The sender's idle limit runs through the receiver's frames unless its
    // owner marks them as acted on.
    void onlyMarkedMessagesKeepTheReceiver()
    {
        QFETCH(bool, marked);
        LanConnectionLimits limits;
        // Thirty times the sending interval, so a stalled event loop on a
        // busy machine does not pass for a silent receiver.
        limits.idleTimeout = 3000ms;
        // A 0 ms first-message limit is expected not to end the connection. Only the idle limit is
        // under test.
        limits.firstMessageTimeout = 0ms;
        LanTcpServer server;
        server.setLimits(limits);
        QSignalSpy gone(&server, &LanTcpServer::clientDisconnected);
        int heard = 0;
        connect(&server, &LanTcpServer::messageReceived, this, [&] {
            ++heard;
            if (marked)
                server.keepClientAlive();
        });
        LanTcpClient client;
        LanConnectionLimits clientLimits;
        // The client's own idle limit is 0 ms, so the client side never ends the connection.
        clientLimits.idleTimeout = 0ms;
        client.setLimits(clientLimits);
        connectPair(server, client);
        QTimer again;
        again.setInterval(100ms);
        // The receiver sends a frame every 100 ms, well within the 3000 ms limit. It is quiet only
        // in the sense the server's limit measures.
        connect(&again, &QTimer::timeout, &client, [&] { client.sendRaw(LanMessageType::verified); });
        again.start();
        if (marked) {
            // Many times the limit, each message heard.
            QTRY_VERIFY_WITH_TIMEOUT(heard >= 45, 60000);
            QCOMPARE(gone.size(), 0);
            QVERIFY(server.hasClient());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(gone.size(), 1, 30000);
            // At least two messages were heard before the drop. So frames did arrive and still did
            // not reset the limit.
            QVERIFY(heard >= 2);
        }
        again.stop();
    }

    // A receiver that gives up mid-transfer writes its cancel and closes
    // while much of what the sender wrote is still unread. The sender then
    // reads the cancel and an ordinary end, and may still write meanwhile:
    // never a reset, with which a sender that is writing loses what it has
    // not read yet, the cancel with it. The sender's end is a plain socket,
    // read as the network gives it.
    void aClosingReceiverEndsWithoutAReset()
    {
        // A plain socket stands in for the sender, so the test sees exactly what the network
        // delivers, including how the stream ends.
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(listener >= 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr*>(&address), length) == 0);
        QVERIFY(::listen(listener, 1) == 0);
        QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0);
        LanTcpClient client;
        test::awaitTask(client.connect(u"127.0.0.1"_s, ntohs(address.sin_port)));
        const int sender = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        QVERIFY(sender >= 0);

        // More than the receiver's socket takes in while it reads nothing: the
        // rest waits in the network.
        client.setReadingPaused(true);
        const QByteArray chunk = LanProtocol::frame(LanMessageType::allComplete).repeated(4096);
        qint64 written = 0;
        // Non-blocking sends stop at 8 MiB or when the kernel buffers are full. A send returning
        // -1 with EAGAIN ends the loop.
        while (written < 8LL * 1024 * 1024) {
            const ssize_t n = ::send(sender, chunk.constData(), size_t(chunk.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n <= 0)
                break;
            written += n;
        }
        // More is written than the client's default read buffer holds, so unread data remains when
        // the client closes.
        QVERIFY(written > LanConnectionLimits{}.readBufferBytes);

        client.sendCancel(u"receiver_cancelled"_s);
        // The cancel must be flushed before the socket closes.
        client.disposeAfterFlush();
        QByteArray got;
        ssize_t last = -1;
        int lastError = 0;
        // Until the end of the stream, or a failure.
        const auto readOn = [&] {
            char buffer[4096];
            last = ::recv(sender, buffer, sizeof buffer, MSG_DONTWAIT);
            lastError = last < 0 ? errno : 0;
            if (last > 0)
                got.append(buffer, last);
            // Keeps trying while there is simply nothing to read yet. It stops on end of stream,
            // where recv returns 0, or on any other error.
            return last == 0 || (last < 0 && lastError != EAGAIN && lastError != EWOULDBLOCK);
        };
        QTRY_VERIFY(readOn());
        // Only the cancel frame arrives, with nothing before or after it.
        QCOMPARE(got,
                 LanProtocol::jsonFrame(LanMessageType::receiverCancel,
                                        LanProtocol::receiverCancel(u"receiver_cancelled"_s)));
        // An error such as a reset would leave lastError set and last negative. Zero for both
        // means an orderly end of stream.
        QCOMPARE(lastError, 0);
        QCOMPARE(last, ssize_t(0));
        // Writing after the peer has finished must still succeed locally. MSG_NOSIGNAL keeps a
        // failure from raising SIGPIPE.
        QCOMPARE(::send(sender, chunk.constData(), 64, MSG_NOSIGNAL), ssize_t(64));
        ::close(sender);
    }

    // A transfer whose receiver goes away fails instead of waiting for ever.
    void sendFileFailsWhenTheReceiverGoes()
    {
        const QString path = m_home->temp() + u"/video.mp4"_s;
        QVERIFY(test::writeNoiseFile(path, 32LL * 1024 * 1024));
        LanTcpServer server;
        LanTcpClient client;
        connectPair(server, client);
        try {
            test::awaitTask(server.sendFile(path, 0, [&](qint64 sent, qint64) {
                // Drops the receiver after ten chunks, 655360 bytes, of a 32 MiB file. The send is
                // still far from done at that point.
                if (sent == 10 * 65536)
                    client.dispose();
            }));
            QFAIL("the transfer outlived its receiver");
        } catch (const AppError& e) {
            // The pending send fails with this message instead of waiting for a receiver that is
            // gone.
            QCOMPARE(e.message(), u"Connection closed"_s);
        }
        QTRY_VERIFY(!server.hasClient());
    }
};

// Runs the tests under QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TstLanTcp)
#include "tst_lan_tcp.moc"
