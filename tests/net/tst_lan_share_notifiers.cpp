// Each LAN state machine alone, against a peer scripted by the test over
// loopback: which files the sender streams for a ready message, its expiry,
// verdicts and restarts; how the receiver picks its profile and reads the
// sender's refusals and cancels.

#include "features/lan_share/data/lan_discovery.h"
#include "features/lan_share/data/lan_share_manifest_builder.h"

#include "support/event_loop.h"
#include "support/lan_share_world.h"
#include "support/log_capture.h"

#include <QCoroSignal>
#include <QTcpServer>
#include <QTimer>

using namespace parlowen;
using namespace parlowen::test;

namespace {

// Connects a scripted receiver with the right code and waits for the
// approval, the session and the manifest.
bool admit(RawPeer& peer, SenderNotifier& sender)
{
    if (!peer.connectTo(sender.serverPort()))
        return false;
    peer.sendJson(LanMessageType::connectRequest, connectRequest(sender.state().session->code));
    return QTest::qWaitFor([&] { return peer.received.size() >= 3; }, 10000);
}

// The file indexes of the chunks received, each once, in order.
QList<int> chunkIndexes(const QList<LanMessage>& messages)
{
    QList<int> indexes;
    for (const LanMessage& m : messages) {
        if (m.type != LanMessageType::fileChunk)
            continue;
        const int index = quint8(m.payload.at(0));
        if (indexes.isEmpty() || indexes.last() != index)
            indexes.append(index);
    }
    return indexes;
}

// A sender scripted by the test: announces a session on loopback, keeps the
// one connection and records what the receiver sends; `onMessage` answers.
class ScriptedSender : public QObject {
public:
    explicit ScriptedSender(const LanDiscoverySettings& discovery)
        : broadcaster(discovery)
    {
        server.listen(QHostAddress::LocalHost, 0);
        LanVideoSummary summary;
        summary.fileName = u"v.mp4"_s;
        summary.hash = kHash;
        session = LanSession::offer(u"127.0.0.1"_s, server.serverPort(), summary, IsoDateTime::nowLocal());
        broadcaster.start(u"127.0.0.1"_s, session.secret, session.code, session.port);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            peer = server.nextPendingConnection();
            connect(peer, &QTcpSocket::readyRead, this, [this] {
                for (const LanMessage& m : decoder.feed(peer->readAll())) {
                    received.append(m);
                    if (onMessage)
                        onMessage(m);
                }
            });
        });
    }
    void send(const QByteArray& frame) { peer->write(frame); }

    QTcpServer server;
    LanDiscoveryBroadcaster broadcaster;
    LanSession session;
    QTcpSocket* peer = nullptr;
    LanFrameDecoder decoder;
    QList<LanMessage> received;
    std::function<void(const LanMessage&)> onMessage;
};

} // namespace

class TstLanShareNotifiers : public QObject {
    Q_OBJECT

private slots:
    void senderStreamsTheRequestedFiles_data();
    void senderStreamsTheRequestedFiles();
    void verdictsAndTheOpenConnection();
    void strayConnectionsGiveUpTheSlot_data();
    void strayConnectionsGiveUpTheSlot();
    void ignoredFramesDoNotKeepAReceiver();
    void aFailedAcceptConcernsNoReceiver();
    void theNextReceiverGetsTheManifestBuiltMeanwhile();
    void senderFigureFollowsWhatTheReceiverTook();
    void expiryEndsAWaitingShare();
    void startSessionOnlyFromRestAndAfresh();
    void cancelStopsTheStreamAtOnce();
    void receiverResolvesItsProfile_data();
    void receiverResolvesItsProfile();
    void receiverReadsRefusalsAndCancels_data();
    void receiverReadsRefusalsAndCancels();
    void receiverWaitsForTheManifestFromTheApproval_data();
    void receiverWaitsForTheManifestFromTheApproval();
};

void TstLanShareNotifiers::senderStreamsTheRequestedFiles_data()
{
    QTest::addColumn<QByteArray>("ready");
    QTest::addColumn<QList<int>>("files"); // empty: the message is dropped
    QTest::newRow("b2, video only asked") << QByteArray(R"({"branch":"b2","entries":[0]})") << QList<int>{0, 1, 3};
    QTest::newRow("b1, video only") << QByteArray(R"({"branch":"b1","entries":[0]})") << QList<int>{0};
    QTest::newRow("unknown and unoffered entries skipped")
        << QByteArray(R"({"entries":[0,3,7,"x",true,-1]})") << QList<int>{0, 3};
    QTest::newRow("no branch counts as b2") << QByteArray(R"({"entries":[0]})") << QList<int>{0, 1, 3};
    QTest::newRow("b1 with one subtitle") << QByteArray(R"({"branch":"b1","entries":[1]})") << QList<int>{0, 1};
    QTest::newRow("branch not text") << QByteArray(R"({"branch":3,"entries":[0]})") << QList<int>{};
    QTest::newRow("entries not a list") << QByteArray(R"({"entries":"0"})") << QList<int>{};
    QTest::newRow("not an object") << QByteArray("[0]") << QList<int>{};
}

void TstLanShareNotifiers::senderStreamsTheRequestedFiles()
{
    QFETCH(QByteArray, ready);
    QFETCH(QList<int>, files);
    World world;
    // A track whose file is missing leaves index 2 out of the manifest.
    world.video.subtitleTracks.insert(
        1, SubtitleTrack{.id = u"gone"_s, .language = u"fr"_s, .filePath = u"/nonexistent/fr.srt"_s});
    auto sender = world.makeSender();
    awaitTask(sender->startSession());
    RawPeer peer;
    QVERIFY(admit(peer, *sender));
    const TransferManifest manifest = TransferManifest::fromJson(peer.received[2].json());
    QCOMPARE(manifest.subtitles.size(), 2);
    QCOMPARE(manifest.subtitles[1].index, 3);

    peer.send(LanMessageType::ready, ready);
    if (files.isEmpty()) {
        // The sender marks nothing for a ready it does not act on: a bounded wait.
        QTest::qWait(300);
        QCOMPARE(sender->state().phase, SenderPhase::awaitingApproval);
        QCOMPARE(peer.received.size(), 3);
        return;
    }
    QVERIFY(QTest::qWaitFor([&] { return peer.types().contains(LanMessageType::allComplete); }, 10000));
    QCOMPARE(chunkIndexes(peer.received), files);
    qint64 total = manifest.videoFileSize;
    for (const ManifestSubtitleEntry& entry : manifest.subtitles) {
        if (files.contains(entry.index))
            total += entry.fileSize;
    }
    QCOMPARE(sender->state().phase, SenderPhase::transferring);
    QCOMPARE(sender->state().totalBytes, total);
    // The figure follows the receiver's acknowledgements, which come after it read.
    QTRY_COMPARE(sender->state().bytesSent, total);
    QTRY_COMPARE(sender->state().statusMessage, u"等待对方校验…"_s);
    QVERIFY(sender->state().transferProgress < 1.0);
    QCOMPARE(sender->state().receiverBranch, ready.contains("b1") ? u"b1"_s : u"b2"_s);
}

void TstLanShareNotifiers::verdictsAndTheOpenConnection()
{
    World world;
    auto sender = world.makeSender();
    awaitTask(sender->startSession());
    RawPeer peer;
    QVERIFY(peer.connectTo(sender->serverPort()));
    // No device name: shown as unknown.
    peer.sendJson(LanMessageType::connectRequest, Json{{"code", sender->state().session->code.toStdString()}});
    QTRY_COMPARE(peer.received.size(), 3);
    QCOMPARE(sender->state().receiverDeviceName, u"未知设备"_s);
    peer.sendJson(LanMessageType::ready, LanProtocol::ready(u"b1"_s, {0}));
    QVERIFY(QTest::qWaitFor([&] { return peer.types().contains(LanMessageType::allComplete); }, 10000));
    peer.send(LanMessageType::verified);
    QTRY_COMPARE(sender->state().phase, SenderPhase::completed);
    QCOMPARE(sender->state().transferProgress, 1.0);
    QCOMPARE(sender->state().statusMessage, u"传输完成"_s);
    // The connection stays open after the share completed (over real time)...
    QTest::qWait(200);
    QCOMPARE(peer.socket.state(), QAbstractSocket::ConnectedState);
    // ... and a late failure verdict is still heard.
    peer.send(LanMessageType::verificationFailed);
    QTRY_COMPARE(sender->state().phase, SenderPhase::failed);
    QCOMPARE(sender->state().error->msg(), u"对方校验文件失败，请重新传输。"_s);
    QCOMPARE(sender->state().error->typeName(), u"CommitError"_s);
    QVERIFY(sender->state().session.has_value());
    QCOMPARE(sender->state().bytesSent, 0);
}

void TstLanShareNotifiers::strayConnectionsGiveUpTheSlot_data()
{
    // What a connection sends that is never admitted; `repeat`: again every
    // 200 ms, well within every limit.
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("repeat");
    QTest::newRow("a frame the sender ignores") << 0x07 << QByteArray("x") << false;
    QTest::newRow("frames the sender ignores, again and again") << 0x90 << QByteArray() << true;
    QTest::newRow("a connect request that is not JSON")
        << int(LanMessageType::connectRequest) << QByteArray("{{") << false;
    QTest::newRow("a connect request that is a list")
        << int(LanMessageType::connectRequest) << QByteArray("[1]") << false;
    QTest::newRow("a connect request without a code")
        << int(LanMessageType::connectRequest) << QByteArray(R"({"deviceName":"x"})") << false;
    QTest::newRow("a wrong code") << int(LanMessageType::connectRequest) << QByteArray(R"({"code":"wrong"})") << false;
    QTest::newRow("ready messages before any code")
        << int(LanMessageType::ready) << QByteArray(R"({"branch":"b2","entries":[0]})") << true;
    QTest::newRow("verdicts before any code") << int(LanMessageType::verified) << QByteArray() << true;
}

// A connection that is not admitted holds the only slot no longer than the
// first-message limit, whatever it sends; the real receiver is served then.
void TstLanShareNotifiers::strayConnectionsGiveUpTheSlot()
{
    QFETCH(int, type);
    QFETCH(QByteArray, body);
    QFETCH(bool, repeat);
    World world;
    // Shorter than the five seconds of the app, far shorter than the idle limit (30 s).
    world.senderLimits.firstMessageTimeout = 2s;
    QCOMPARE(world.senderLimits.idleTimeout, 30000ms);
    auto sender = world.makeSender();
    awaitTask(sender->startSession());
    RawPeer stray;
    QVERIFY(stray.connectTo(sender->serverPort()));
    stray.send(quint8(type), body);
    QTimer again;
    again.setInterval(200ms);
    connect(&again, &QTimer::timeout, &stray, [&] { stray.send(quint8(type), body); });
    if (repeat)
        again.start();
    QTRY_COMPARE_WITH_TIMEOUT(stray.socket.state(), QAbstractSocket::UnconnectedState, 10000);
    again.stop();
    QCOMPARE(sender->state().phase, SenderPhase::waitingReceiver);
    // At most a refusal was sent to it.
    for (const LanMessage& message : std::as_const(stray.received)) {
        QCOMPARE(message.type, LanMessageType::approval);
        QCOMPARE(message.json()["approved"].get<bool>(), false);
    }

    auto receiver = world.makeReceiver();
    awaitTask(receiver->connectWithSessionCode(sender->state().session->code));
    QTRY_COMPARE_WITH_TIMEOUT(receiver->state().phase, ReceiverPhase::completed, 20000);
    QTRY_COMPARE(sender->state().phase, SenderPhase::completed);
}

// Once admitted, only the messages the sender acts on keep the receiver from
// its idle limit: frames it ignores do not.
void TstLanShareNotifiers::ignoredFramesDoNotKeepAReceiver()
{
    World world;
    // Many sending intervals, so a stalled loop on a busy machine still sees
    // the frames come before the limit.
    world.senderLimits.idleTimeout = 3s;
    auto sender = world.makeSender();
    awaitTask(sender->startSession());
    RawPeer peer;
    QVERIFY(admit(peer, *sender));
    QCOMPARE(sender->state().phase, SenderPhase::awaitingApproval);
    int sent = 0;
    QTimer again;
    again.setInterval(200ms);
    connect(&again, &QTimer::timeout, &peer, [&] {
        // By turns a type the sender ignores and a ready message it cannot read.
        if (sent++ % 2 == 0)
            peer.send(0x90);
        else
            peer.send(LanMessageType::ready, "[0]");
    });
    again.start();
    QTRY_COMPARE_WITH_TIMEOUT(peer.socket.state(), QAbstractSocket::UnconnectedState, 30000);
    again.stop();
    QVERIFY(sent >= 2); // the frames came more often than the limit
    // It gave the slot up before asking for any file: the share waits for a
    // receiver again, and serves the next one.
    QTRY_COMPARE(sender->state().phase, SenderPhase::waitingReceiver);
    QCOMPARE(sender->state().statusMessage, u"等待对方扫码或输入会话码…"_s);
    QVERIFY(!sender->state().error);
    auto receiver = world.makeReceiver();
    awaitTask(receiver->connectWithSessionCode(sender->state().session->code));
    QTRY_COMPARE_WITH_TIMEOUT(receiver->state().phase, ReceiverPhase::completed, 20000);
    QTRY_COMPARE(sender->state().phase, SenderPhase::completed);
}

// A connection the system could not hand over (no descriptor left) is no
// receiver's error: the admitted one keeps the slot, and accepting resumes.
void TstLanShareNotifiers::aFailedAcceptConcernsNoReceiver()
{
    World world;
    auto sender = world.makeSender();
    awaitTask(sender->startSession());
    RawPeer admitted;
    QVERIFY(admit(admitted, *sender));
    QCOMPARE(sender->state().phase, SenderPhase::awaitingApproval);

    LogCapture log;
    // What Qt does when accepting fails for want of resources (no
    // descriptor left): it stops accepting and says so.
    auto* listening = sender->findChild<QTcpServer*>();
    QVERIFY(listening);
    listening->pauseAccepting();
    QVERIFY(QMetaObject::invokeMethod(listening, "acceptError",
                                      Q_ARG(QAbstractSocket::SocketError, QAbstractSocket::SocketResourceError)));
    QVERIFY(log.contains(u"accepting a connection failed"_s));
    QCOMPARE(sender->state().phase, SenderPhase::awaitingApproval);
    RawPeer next;
    QVERIFY(next.connectTo(sender->serverPort()));

    // Accepting resumes: the next one hears that the sender is busy.
    QTRY_COMPARE_WITH_TIMEOUT(next.received.size(), 1, 10000);
    QCOMPARE(next.received.first().type, LanMessageType::senderCancel);
    QCOMPARE(next.received.first().json()["reason"].get<std::string>(), std::string("busy"));
    QCOMPARE(sender->state().phase, SenderPhase::awaitingApproval);
    QVERIFY(!sender->state().error);
    QCOMPARE(admitted.socket.state(), QAbstractSocket::ConnectedState);
}

// The files are hashed once per share: a receiver admitted while that runs
// for one that left gets the approval, the session and the manifest as soon
// as it ends.
void TstLanShareNotifiers::theNextReceiverGetsTheManifestBuiltMeanwhile()
{
    World world;
    QTimer hashed;
    hashed.setSingleShot(true);
    int builds = 0;
    const QString videoPath = world.video.filePath;
    const LanShareManifestBuilder builder(
        [&hashed, &builds, videoPath](QString, QString, QString) -> QCoro::Task<std::optional<QString>> {
            ++builds;
            co_await qCoro(&hashed, &QTimer::timeout);
            co_return videoPath;
        },
        [](QString) -> QCoro::Task<QString> { co_return QString(); });
    SenderNotifier::Dependencies deps = loopbackSenderDependencies(*world.env.providers, world.discovery);
    deps.builder = &builder;
    auto sender = std::make_unique<SenderNotifier>(world.video, std::move(deps));
    awaitTask(sender->startSession());
    const QString code = sender->state().session->code;

    RawPeer first;
    QVERIFY(first.connectTo(sender->serverPort()));
    first.sendJson(LanMessageType::connectRequest, connectRequest(code));
    QTRY_COMPARE(sender->state().phase, SenderPhase::awaitingApproval);
    first.socket.abort();
    QTRY_COMPARE(sender->state().phase, SenderPhase::waitingReceiver);

    RawPeer next;
    QVERIFY(next.connectTo(sender->serverPort()));
    next.sendJson(LanMessageType::connectRequest, connectRequest(code));
    QTRY_COMPARE(sender->state().phase, SenderPhase::awaitingApproval);
    QVERIFY(next.received.isEmpty());
    hashed.start(0);
    QTRY_COMPARE(next.received.size(), 3);
    QCOMPARE(next.types(),
             (QList<quint8>{LanMessageType::approval, LanMessageType::session, LanMessageType::manifest}));
    QCOMPARE(next.received.first().json()["approved"].get<bool>(), true);
    QCOMPARE(builds, 1);
    QCOMPARE(sender->state().statusMessage, u"已连接接收方，等待对方确认接收…"_s);
}

// The sender's figure is what the receiver's end has taken, not what was
// queued for it, and it reaches 100 % only with the receiver's verdict.
void TstLanShareNotifiers::senderFigureFollowsWhatTheReceiverTook()
{
    World world;
    // Less than the sender queues: all of it is written while the receiver
    // reads nothing.
    writeNoiseFile(world.video.filePath, 1536 * 1024);
    world.video.fileSize = QFileInfo(world.video.filePath).size();
    auto sender = world.makeSender();
    awaitTask(sender->startSession());
    RawPeer peer;
    QVERIFY(admit(peer, *sender));
    // The receiver asks for the video alone, then stops reading: what comes
    // waits in its socket's small buffer and then in the network.
    bool reading = false;
    peer.socket.disconnect(&peer);
    peer.socket.setReadBufferSize(4096);
    const auto readOn = [&] {
        if (reading)
            peer.received += peer.decoder.feed(peer.socket.readAll());
    };
    connect(&peer.socket, &QTcpSocket::readyRead, &peer, readOn);
    peer.sendJson(LanMessageType::ready, LanProtocol::ready(u"b1"_s, {0}));
    QTRY_COMPARE(sender->state().phase, SenderPhase::transferring);
    const qint64 total = sender->state().totalBytes;
    QCOMPARE(total, world.video.fileSize);
    // Everything is written: the sender says it waits for the receiver,
    // whose buffers hold only a small part of the video.
    QTRY_VERIFY_WITH_TIMEOUT(sender->state().statusMessage != u"正在传输…"_s, 10000);
    QCOMPARE(sender->state().statusMessage, u"已全部发出，等待对方接收…"_s);
    QVERIFY2(sender->state().bytesSent <= 512 * 1024, qPrintable(QString::number(sender->state().bytesSent)));
    QVERIFY(sender->state().transferProgress < 0.5);

    // The receiver reads on: the figure follows, short of the end until the verdict.
    reading = true;
    peer.socket.setReadBufferSize(0);
    readOn();
    QTRY_VERIFY(peer.types().contains(LanMessageType::allComplete));
    QTRY_COMPARE(sender->state().bytesSent, total);
    QTRY_COMPARE(sender->state().statusMessage, u"等待对方校验…"_s);
    QCOMPARE(sender->state().transferProgress, 0.99);
    peer.send(LanMessageType::verified);
    QTRY_COMPARE(sender->state().phase, SenderPhase::completed);
    QCOMPARE(sender->state().transferProgress, 1.0);
    QCOMPARE(sender->state().bytesSent, total);
}

void TstLanShareNotifiers::expiryEndsAWaitingShare()
{
    World world;
    auto sender = world.makeSender();
    SenderNotifier::Dependencies deps = senderDependenciesFrom(*world.env.providers);
    deps.discovery = world.discovery;
    deps.localAddress = [] { return std::optional<QString>(u"127.0.0.1"_s); };
    deps.listenAddress = u"127.0.0.1"_s;
    deps.lifetime = 400ms;
    sender = std::make_unique<SenderNotifier>(world.video, deps);
    awaitTask(sender->startSession());
    const QString firstCode = sender->state().session->code;
    RawPeer peer;
    QVERIFY(peer.connectTo(sender->serverPort()));
    QTRY_COMPARE(sender->state().phase, SenderPhase::expired);
    QCOMPARE(sender->state().statusMessage, u"会话已过期，请重新生成。"_s);
    QCOMPARE(sender->state().session->code, firstCode);
    // Nothing was sent on expiry; a request afterwards is answered "busy".
    QCOMPARE(peer.received.size(), 0);
    peer.sendJson(LanMessageType::connectRequest, connectRequest(firstCode));
    QTRY_COMPARE(peer.received.size(), 1);
    QCOMPARE(peer.received[0].json()["reason"].get<std::string>(), std::string("busy"));
    // The announcements ended: the code is no longer found.
    world.discovery.timeout = 500ms;
    LanDiscoveryListener listener(world.discovery);
    QVERIFY(!awaitTask(listener.discover(firstCode)).has_value());
}

void TstLanShareNotifiers::startSessionOnlyFromRestAndAfresh()
{
    World world;
    std::optional<QString> address;
    SenderNotifier::Dependencies deps = senderDependenciesFrom(*world.env.providers);
    deps.discovery = world.discovery;
    deps.localAddress = [&address] { return address; };
    deps.listenAddress = u"127.0.0.1"_s;
    SenderNotifier sender(world.video, deps);
    awaitTask(sender.startSession());
    QCOMPARE(sender.state().phase, SenderPhase::failed);
    QCOMPARE(sender.state().error->msg(), u"未找到可用的局域网地址，请检查 Wi-Fi 连接。"_s);
    QCOMPARE(sender.state().error->typeName(), u"ConnectionError"_s);
    QCOMPARE(sender.serverPort(), quint16(0));

    address = u"127.0.0.1"_s;
    awaitTask(sender.startSession());
    QCOMPARE(sender.state().phase, SenderPhase::waitingReceiver);
    const LanSession first = *sender.state().session;
    // While waiting, another start does nothing.
    awaitTask(sender.startSession());
    QCOMPARE(sender.state().session->sessionId, first.sessionId);
    sender.cancel();
    QCOMPARE(sender.state().phase, SenderPhase::cancelled);
    // After an end: a new session, a new server; the old port is closed.
    awaitTask(sender.startSession());
    QCOMPARE(sender.state().phase, SenderPhase::waitingReceiver);
    QVERIFY(sender.state().session->sessionId != first.sessionId);
    if (sender.serverPort() != first.port) {
        RawPeer old;
        QVERIFY(!old.connectTo(quint16(first.port)));
    }
}

void TstLanShareNotifiers::cancelStopsTheStreamAtOnce()
{
    World world;
    writeNoiseFile(world.video.filePath, 32 * 1024 * 1024);
    world.video.fileSize = QFileInfo(world.video.filePath).size();
    auto sender = world.makeSender();
    awaitTask(sender->startSession());
    RawPeer peer;
    QVERIFY(admit(peer, *sender));
    peer.sendJson(LanMessageType::ready, LanProtocol::ready(u"b2"_s, {0}));
    QTRY_VERIFY(peer.types().contains(LanMessageType::fileChunk));
    sender->cancel();
    QCOMPARE(sender->state().phase, SenderPhase::cancelled);
    QTRY_VERIFY(peer.types().contains(LanMessageType::senderCancel));
    // Real time: a chunk sent after the cancel would arrive within it.
    QTest::qWait(300);
    const QList<quint8> types = peer.types();
    const qsizetype cancelAt = types.indexOf(LanMessageType::senderCancel);
    QVERIFY(cancelAt > 0);
    QCOMPARE(types.size(), cancelAt + 1); // nothing after the cancel
    QCOMPARE(peer.received[cancelAt].json()["reason"].get<std::string>(), std::string("sender_cancelled"));
    QVERIFY(!types.contains(LanMessageType::allComplete));
}

void TstLanShareNotifiers::receiverResolvesItsProfile_data()
{
    QTest::addColumn<qint64>("current");        // 0: none
    QTest::addColumn<qint64>("sessionDefault"); // 0: none
    QTest::addColumn<QList<qint64>>("profiles");
    QTest::addColumn<qint64>("defaultProfile"); // the profile marked default in the list, 0: none
    QTest::addColumn<qint64>("expected");       // 0: no profile, the attempt fails
    QTest::newRow("current profile") << qint64(5) << qint64(3) << QList<qint64>{} << qint64(0) << qint64(5);
    QTest::newRow("current 0: the session's default")
        << qint64(0) << qint64(3) << QList<qint64>{} << qint64(0) << qint64(3);
    QTest::newRow("the account's default profile")
        << qint64(0) << qint64(0) << QList<qint64>{4, 6} << qint64(6) << qint64(6);
    QTest::newRow("the first profile") << qint64(0) << qint64(0) << QList<qint64>{4, 6} << qint64(0) << qint64(4);
    QTest::newRow("no profile at all") << qint64(0) << qint64(0) << QList<qint64>{} << qint64(0) << qint64(0);
}

void TstLanShareNotifiers::receiverResolvesItsProfile()
{
    QFETCH(qint64, current);
    QFETCH(qint64, sessionDefault);
    QFETCH(QList<qint64>, profiles);
    QFETCH(qint64, defaultProfile);
    QFETCH(qint64, expected);
    World world;
    world.env.current().set(current > 0 ? std::optional<qint64>(current) : std::nullopt);
    ReceiverNotifier::Dependencies deps = receiverDependenciesFrom(*world.env.providers);
    deps.discovery = world.discovery;
    deps.temporaryRoot = world.temporaryRoot;
    deps.sessionDefaultProfileId = [sessionDefault] {
        return sessionDefault > 0 ? std::optional<qint64>(sessionDefault) : std::nullopt;
    };
    deps.fetchProfiles = [profiles, defaultProfile]() -> QCoro::Task<QList<ProfileItem>> {
        QList<ProfileItem> items;
        for (const qint64 id : profiles) {
            ProfileItem item;
            item.id = id;
            item.isDefault = id == defaultProfile;
            items.append(item);
        }
        co_return items;
    };
    ReceiverNotifier receiver(deps);
    ScriptedSender sender(world.discovery);
    awaitTask(receiver.connectWithSessionCode(sender.session.code));
    if (expected == 0) {
        QCOMPARE(receiver.state().phase, ReceiverPhase::failed);
        QCOMPARE(receiver.state().error->msg(), u"当前无法确定导入档案，请稍后重试。"_s);
        QCOMPARE(receiver.state().error->typeName(), u"SessionError"_s);
        QVERIFY(test::drainEventLoop()); // a connection begun before the failure had its turn
        QCOMPARE(sender.peer, nullptr);  // no connection was made
        return;
    }
    QCOMPARE(receiver.state().phase, ReceiverPhase::awaitingSenderApproval);
    QTRY_COMPARE(sender.received.size(), 1);
    const Json request = sender.received[0].json();
    QCOMPARE(request["profileId"].get<qint64>(), expected);
    QCOMPARE(request["code"].get<std::string>(), sender.session.code.toStdString());
    QCOMPARE(request["branch"].get<std::string>(), std::string("unknown"));
    QCOMPARE(world.env.current().value(), std::optional<qint64>(expected));
}

void TstLanShareNotifiers::receiverReadsRefusalsAndCancels_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("phase");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("errorType"); // empty: no error
    const int approval = LanMessageType::approval;
    const int cancel = LanMessageType::senderCancel;
    QTest::newRow("busy with a message") << approval << QByteArray(R"({"approved":false,"reason":"busy","msg":"稍等"})")
                                         << u"failed"_s << u"稍等"_s << u"ConnectionError"_s;
    QTest::newRow("busy") << approval << QByteArray(R"({"approved":false,"reason":"busy"})") << u"failed"_s
                          << u"发送端正在服务另一台设备，请稍后再试。"_s << u"ConnectionError"_s;
    QTest::newRow("invalid code") << approval << QByteArray(R"({"approved":false,"reason":"invalid_code"})")
                                  << u"failed"_s << u"会话码无效。"_s << u"SessionError"_s;
    QTest::newRow("another reason") << approval << QByteArray(R"({"approved":false})") << u"failed"_s
                                    << u"发送端暂时无法开始此次接收。"_s << u"ConnectionError"_s;
    QTest::newRow("cancel, busy with a message")
        << cancel << QByteArray(R"({"reason":"busy","msg":"占线"})") << u"cancelled"_s << u"占线"_s << QString();
    QTest::newRow("cancel, file missing") << cancel << QByteArray(R"({"reason":"file_missing","msg":"缺文件"})")
                                          << u"cancelled"_s << u"缺文件"_s << QString();
    QTest::newRow("cancel, other reason's message not shown")
        << cancel << QByteArray(R"({"reason":"sender_cancelled","msg":"x"})") << u"cancelled"_s
        << u"发送端已取消传输。"_s << QString();
    // The sender's text is shown only as a short Chinese sentence.
    QTest::newRow("busy with a message in English")
        << approval << QByteArray(R"({"approved":false,"reason":"busy","msg":"Connection refused"})") << u"failed"_s
        << u"发送端正在服务另一台设备，请稍后再试。"_s << u"ConnectionError"_s;
    QTest::newRow("refused with a message in English")
        << approval << QByteArray(R"({"approved":false,"reason":"x","msg":"The remote host closed the connection"})")
        << u"failed"_s << u"发送端暂时无法开始此次接收。"_s << u"ConnectionError"_s;
    QTest::newRow("refused with an overlong message")
        << approval << QByteArray(R"({"approved":false,"reason":"x","msg":")" + QString(500, u'错').toUtf8() + R"("})")
        << u"failed"_s << u"发送端暂时无法开始此次接收。"_s << u"ConnectionError"_s;
    QTest::newRow("cancel, file missing in English")
        << cancel << QByteArray(R"({"reason":"file_missing","msg":"No such file or directory"})") << u"cancelled"_s
        << u"发送端已取消传输。"_s << QString();
    QTest::newRow("cancel, unreadable body")
        << cancel << QByteArray("{{") << u"cancelled"_s << u"发送端已取消传输。"_s << QString();
}

void TstLanShareNotifiers::receiverReadsRefusalsAndCancels()
{
    QFETCH(int, type);
    QFETCH(QByteArray, body);
    QFETCH(QString, phase);
    QFETCH(QString, text);
    QFETCH(QString, errorType);
    World world;
    auto receiver = world.makeReceiver();
    ScriptedSender sender(world.discovery);
    sender.onMessage = [&](const LanMessage& m) {
        if (m.type == LanMessageType::connectRequest)
            sender.send(LanProtocol::frame(quint8(type), body));
    };
    awaitTask(receiver->connectWithSessionCode(sender.session.code));
    QTRY_COMPARE(receiverPhaseName(receiver->state().phase), phase);
    QCOMPARE(receiver->state().statusMessage, text);
    if (errorType.isEmpty()) {
        QVERIFY(!receiver->state().error);
    } else {
        QCOMPARE(receiver->state().error->msg(), text);
        QCOMPARE(receiver->state().error->typeName(), errorType);
    }
    // The refusal or cancel is not answered; the connection is closed.
    QTRY_COMPARE(sender.peer->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(sender.received.size(), 1);
}

void TstLanShareNotifiers::receiverWaitsForTheManifestFromTheApproval_data()
{
    // When the sender approves (ms after the connect request; the limit is
    // 300 ms) and whether its session and manifest follow.
    QTest::addColumn<int>("approveAfter");
    QTest::addColumn<bool>("manifestFollows");
    QTest::newRow("approved late, the manifest at once") << 900 << true;
    QTest::newRow("approved, then silent") << 0 << false;
}

void TstLanShareNotifiers::receiverWaitsForTheManifestFromTheApproval()
{
    QFETCH(int, approveAfter);
    QFETCH(bool, manifestFollows);
    World world;
    world.adjustReceiver = [](ReceiverNotifier::Dependencies& deps) { deps.manifestTimeout = 300ms; };
    auto receiver = world.makeReceiver();
    ScriptedSender sender(world.discovery);
    TransferManifest manifest;
    manifest.sessionId = sender.session.sessionId;
    manifest.videoFileName = u"v.mp4"_s;
    manifest.videoHash = kHash;
    manifest.videoChecksum = QString(64, u'0');
    sender.onMessage = [&](const LanMessage& m) {
        if (m.type != LanMessageType::connectRequest)
            return;
        // The sender is busy hashing its files: real time passes before it answers.
        QTimer::singleShot(approveAfter, &sender, [&] {
            sender.send(LanProtocol::jsonFrame(LanMessageType::approval, LanProtocol::approvalGranted()));
            if (!manifestFollows)
                return;
            sender.send(LanProtocol::jsonFrame(LanMessageType::session, sender.session.toJson()));
            sender.send(LanProtocol::jsonFrame(LanMessageType::manifest, manifest.toJson()));
        });
    };
    awaitTask(receiver->connectWithSessionCode(sender.session.code));
    if (manifestFollows) {
        QTRY_COMPARE_WITH_TIMEOUT(receiver->state().phase, ReceiverPhase::receiving, 10000);
        QTRY_VERIFY(sender.received.size() == 2);
        QCOMPARE(sender.received[1].type, LanMessageType::ready);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(receiver->state().phase, ReceiverPhase::failed, 10000);
    QCOMPARE(receiver->state().error->msg(), u"等待发送端的分享信息超时，请重新尝试。"_s);
    QCOMPARE(receiver->state().error->typeName(), u"ConnectionError"_s);
    QTRY_COMPARE(sender.peer->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(sender.received.size(), 1);
}

QTEST_GUILESS_MAIN(TstLanShareNotifiers)
#include "tst_lan_share_notifiers.moc"
