// The two LAN state machines against each other on loopback (a video with two
// subtitles offered, found by code, received, verified and committed into a
// real library), and each against a hostile peer that speaks the protocol
// by hand.

#include "core/utils/atomic_file.h"
#include "features/lan_share/application/lan_share_repository.h"
#include "features/lan_share/application/receiver_notifier.h"
#include "features/lan_share/application/sender_notifier.h"
#include "features/lan_share/data/lan_discovery.h"
#include "features/lan_share/domain/lan_protocol.h"
#include "features/lan_share/lan_share_providers.h"
#include "features/library/data/lan_share_files.h"
#include "features/subtitles/domain/subtitle_import_limits.h"
#include "infra/db/database.h"
#include "infra/db/database_providers.h"

#include "support/lan_share_world.h"
#include "support/log_capture.h"
#include "support/sha256sum.h"

#include <QCoroSignal>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QMutex>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <atomic>
#include <thread>

using namespace parlowen;
using namespace parlowen::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A peer on another address that connects again as soon as its connection
// ends, sending `greeting` (e.g. a connect request) on each; by default
// nothing.
class ReconnectingPeer : public QObject {
public:
    ReconnectingPeer(QString source, quint16 port, QByteArray greeting = {})
        : m_source(std::move(source))
        , m_port(port)
        , m_greeting(std::move(greeting))
    {
        again();
    }
    ~ReconnectingPeer() override { stop(); }
    void stop()
    {
        m_stopped = true;
        if (m_socket) {
            m_socket->disconnect(this);
            m_socket->abort();
        }
    }
    bool isConnected() const { return m_socket && m_socket->state() == QAbstractSocket::ConnectedState; }
    int connections = 0;
    // Approvals granted to it, over all its connections.
    int approvals = 0;

private:
    void again()
    {
        if (m_stopped)
            return;
        if (m_socket) {
            m_socket->disconnect(this);
            m_socket->deleteLater();
        }
        auto* socket = new QTcpSocket(this);
        m_socket = socket;
        m_decoder = LanFrameDecoder();
        socket->bind(QHostAddress(m_source), 0);
        // A few milliseconds apart, so that refusals do not spin the loop.
        const auto ended = [this, socket] {
            if (socket == m_socket)
                QTimer::singleShot(5ms, this, [this, socket] {
                    if (socket == m_socket)
                        again();
                });
        };
        connect(socket, &QTcpSocket::connected, this, [this, socket] {
            ++connections;
            if (!m_greeting.isEmpty())
                socket->write(m_greeting);
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            if (socket != m_socket)
                return;
            for (const LanMessage& message : m_decoder.feed(socket->readAll())) {
                if (message.type == LanMessageType::approval && message.json().value("approved", false))
                    ++approvals;
            }
        });
        connect(socket, &QTcpSocket::disconnected, this, ended, Qt::QueuedConnection);
        connect(socket, &QTcpSocket::errorOccurred, this, ended, Qt::QueuedConnection);
        socket->connectToHost(QHostAddress::LocalHost, m_port);
    }

    QString m_source;
    quint16 m_port;
    QByteArray m_greeting;
    LanFrameDecoder m_decoder;
    QPointer<QTcpSocket> m_socket;
    bool m_stopped = false;
};

// "Busy": the sender's cancel at the connection's start, or its answer to
// the code.
bool refusedAsBusy(const ReceiverState& state)
{
    const QString busy = u"发送端正在服务另一台设备，请稍后再试。"_s;
    if (state.phase == ReceiverPhase::cancelled)
        return state.statusMessage == busy;
    return state.phase == ReceiverPhase::failed && state.error && state.error->msg() == busy;
}

// What a receiver ended with, for a failure message.
QByteArray outcome(const ReceiverState& state)
{
    return (receiverPhaseName(state.phase) + u": "_s + (state.error ? state.error->msg() : QString()) + u" / "_s
            + state.statusMessage.value_or(QString()))
        .toUtf8();
}

// Receivers started one after the other, as a learner tries again after
// "busy", until one ends other than refused as busy; that one. A learner
// takes a moment to read the refusal and tap again: a receiver retrying at
// once, again and again, is a loop that the sender stops answering.
std::unique_ptr<ReceiverNotifier> receiveUntilNotBusy(World& world, const QString& code, int& attempts)
{
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<ReceiverNotifier> receiver;
    while (clock.elapsed() < 20000) {
        if (receiver)
            QTest::qWait(500);
        receiver = world.makeReceiver();
        ++attempts;
        awaitTask(receiver->connectWithSessionCode(code));
        if (!QTest::qWaitFor([&] { return isTerminal(receiver->state().phase); }, 20000))
            break;
        if (!refusedAsBusy(receiver->state()))
            break;
    }
    return receiver;
}

} // namespace

class TstLanShareFlows : public QObject {
    Q_OBJECT

private slots:
    void fullImportBetweenTheStateMachines_data();
    void fullImportBetweenTheStateMachines();
    void receivedFilesReachTheDiskBeforeTheirNames();
    void figuresGoOutAtAScreensRate_data();
    void figuresGoOutAtAScreensRate();
    void peerNamesArriveSafe_data();
    void peerNamesArriveSafe();
    void idleConnectionGivesUpTheSlot();
    void existingEntryDecidesTheBranch_data();
    void existingEntryDecidesTheBranch();
    void aVideoWithoutAHashIsKnownByItsKey_data();
    void aVideoWithoutAHashIsKnownByItsKey();
    void theServersCopyIsTakenNotMadeAgain_data();
    void theServersCopyIsTakenNotMadeAgain();
    void anOversizedSubtitleIsNotUploaded();
    void cancelsReachTheOtherSide_data();
    void cancelsReachTheOtherSide();
    void aSlowDiskHoldsTheSenderBack_data();
    void aSlowDiskHoldsTheSenderBack();
    void senderRefusesHostileReceivers_data();
    void senderRefusesHostileReceivers();
    void repeatedWrongCodesCloseTheConnection();
    void aReconnectingPeerKeepsNoReceiverOut();
    void aPeerWithTheCodeGivesTheSlotUp();
    void aLockedOutAddressIsToldSo_data();
    void aLockedOutAddressIsToldSo();
    void aSenderGoneWhileHashingBreaksTheConnection();
    void aCodeHolderThatKeepsLeavingIsLockedOut();
    void aLoopingCodeHolderStandsBackForAWaitingReceiver();
    void aReceiverThatFailedOnItsOwnTriesAgain();
    void refusalsAreLoggedAtABoundedRate_data();
    void refusalsAreLoggedAtABoundedRate();
    void receiverRefusesHostileSenders_data();
    void receiverRefusesHostileSenders();
    void noSenderForTheCode();
    void leavingDuringStartLeavesNothingRunning();
};

void TstLanShareFlows::fullImportBetweenTheStateMachines_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("synced");
    // The sender's stored duration, and what the received row holds.
    QTest::addColumn<qint64>("storedSeconds");
    QTest::addColumn<qint64>("savedSeconds");
    QTest::newRow("registered") << 201 << QByteArray(R"({"id":"srv-1"})") << true << 95LL << 95LL;
    QTest::newRow("server error") << 500 << QByteArray("{}") << false << 95LL << 95LL;
    QTest::newRow("empty id") << 201 << QByteArray(R"({"id":"  "})") << false << 95LL << 95LL;
    // The server's id already names a row (another profile's): that row is
    // left alone and the new entry keeps its own id.
    QTest::newRow("server id taken") << 201 << QByteArray(R"({"id":"taken-1"})") << false << 95LL << 95LL;
    // A row an older version stored from a peer's declaration: shared as
    // unknown, which a receiver takes.
    QTest::newRow("negative stored duration") << 201 << QByteArray(R"({"id":"srv-1"})") << true << -5LL << 0LL;
}

void TstLanShareFlows::fullImportBetweenTheStateMachines()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, synced);
    QFETCH(qint64, storedSeconds);
    QFETCH(qint64, savedSeconds);
    LogCapture log;
    World world;
    world.video.duration = std::chrono::seconds(storedSeconds);
    world.registerAnswers(status, body);
    const Video taken = makeLibraryVideo(u"taken-1"_s, u"Other"_s, DataSpace::forProfile(8));
    world.env.insert(taken);
    auto sender = world.makeSender();
    auto receiver = world.makeReceiver();
    QStringList senderPhases;
    QStringList receiverPhases;
    recordPhases<SenderNotifier, SenderState>(*sender, senderPhases, &senderPhaseName);
    recordPhases<ReceiverNotifier, ReceiverState>(*receiver, receiverPhases, &receiverPhaseName);

    awaitTask(sender->startSession());
    QCOMPARE(sender->state().phase, SenderPhase::waitingReceiver);
    const LanSession session = *sender->state().session;
    awaitTask(receiver->connectWithSessionCode(session.code));
    QTRY_COMPARE_WITH_TIMEOUT(receiver->state().phase, ReceiverPhase::completed, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(sender->state().phase, SenderPhase::completed, 5000);

    QCOMPARE(senderPhases,
             (QStringList{u"sessionCreating"_s, u"waitingReceiver"_s, u"awaitingApproval"_s, u"transferring"_s,
                          u"completed"_s}));
    QCOMPARE(receiverPhases,
             (QStringList{u"parsingSession"_s, u"connecting"_s, u"resolvingProfile"_s, u"awaitingSenderApproval"_s,
                          u"receiving"_s, u"verifying"_s, u"committing"_s, u"syncingServer"_s, u"completed"_s}));
    const qint64 total = world.video.fileSize + QFileInfo(world.video.subtitleTracks[0].filePath).size()
        + QFileInfo(world.video.subtitleTracks[1].filePath).size();
    QCOMPARE(sender->state().totalBytes, total);
    QCOMPARE(sender->state().transferProgress, 1.0);
    QCOMPARE(receiver->state().branch, ImportBranch::b2FullImport);
    QCOMPARE(receiver->state().serverSyncSucceeded, synced);
    QCOMPARE(receiver->state().statusMessage,
             synced ? u"已添加到视频库并同步到服务器。"_s : u"已添加到本地视频库，服务器同步失败，将在后台重试。"_s);

    // One entry, under the server's id once registered, else "lan_<ms>_<8 of the hash>".
    const QList<Video> rows = world.profileVideos();
    QCOMPARE(rows.size(), 1);
    const Video saved = rows.first();
    if (synced)
        QCOMPARE(saved.id, u"srv-1"_s);
    else
        QVERIFY2(QRegularExpression(u"^lan_\\d+_01234567$"_s).match(saved.id).hasMatch(), qPrintable(saved.id));
    QCOMPARE(saved.id, receiver->state().savedVideo->id);
    const std::optional<Video> other = awaitTask(world.env.repository().getVideoById(u"taken-1"_s));
    QVERIFY(other && other->dataSpace == taken.dataSpace && other->filePath == taken.filePath);
    QCOMPARE(saved.hash, kHash);
    QCOMPARE(saved.title, u"Lesson"_s);
    QCOMPARE(saved.importSource, ImportSource::lanShare);
    QCOMPARE(saved.importStatus, ImportStatus::ready);
    QCOMPARE(saved.duration, std::chrono::microseconds(std::chrono::seconds(savedSeconds)));

    // The files, byte for byte, in the library folder under "<ms>_<index>_<name>".
    QVERIFY(LanShareFiles::isSameOrInside(saved.filePath, world.libraryFolder()));
    QVERIFY2(QRegularExpression(u"^\\d+_0_lesson_one\\.mp4$"_s).match(QFileInfo(saved.filePath).fileName()).hasMatch(),
             qPrintable(saved.filePath));
    QCOMPARE(readAll(saved.filePath), readAll(world.video.filePath));
    QCOMPARE(saved.subtitleTracks.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const SubtitleTrack& track = saved.subtitleTracks[i];
        QCOMPARE(track.language, world.video.subtitleTracks[i].language);
        QCOMPARE(readAll(track.filePath), readAll(world.video.subtitleTracks[i].filePath));
        QVERIFY(QFileInfo(track.filePath).fileName().contains(u"_%1_"_s.arg(i + 1)));
    }
    QCOMPARE(saved.subtitleTracks[0].title, u"Main"_s);

    // Registered with the manifest's facts, subtitles uploaded as "srt".
    const auto creates = world.env.server->requests(u"POST"_s, StudyRepository::kVideosPath);
    QCOMPARE(creates.size(), 1);
    QCOMPARE(QString::fromStdString(creates.first().json()["hash"].get<std::string>()), kHash);
    const auto uploads = world.env.server->requests(u"POST"_s, StudyRepository::kVideosPath + u"srv-1/add_subtitle/"_s);
    QCOMPARE(uploads.size(), synced ? 2 : 0);
    for (const RecordedRequest& upload : uploads)
        QCOMPARE(upload.json()["format"].get<std::string>(), std::string("srt"));

    // Nothing left in the private folder; neither the code nor the secret logged.
    QCOMPARE(filesBelow(world.temporaryRoot), QStringList());
    QVERIFY(!log.contains(session.secret));
    QVERIFY(!log.lines().join(u'\n').contains(session.code));
}

void TstLanShareFlows::figuresGoOutAtAScreensRate_data()
{
    QTest::addColumn<int>("intervalMs"); // 0: the notifiers' own
    // No figure falls due while the files move: what goes out is the first
    // figure, one per new file and the last.
    QTest::newRow("longer than the transfer") << 3'600'000;
    QTest::newRow("the notifiers' own") << 0;
}

// A transfer of hundreds of chunks: each side publishes its byte figure at
// the rate a screen shows, not per chunk (each figure repaints a screen),
// and the figure at the end is exact.
void TstLanShareFlows::figuresGoOutAtAScreensRate()
{
    QFETCH(int, intervalMs);
    World world;
    constexpr qint64 kChunk = 65536;
    QVERIFY(writeNoiseFile(world.video.filePath, 400 * kChunk + 17));
    world.video.fileSize = QFileInfo(world.video.filePath).size();
    const std::chrono::milliseconds interval(intervalMs);
    SenderNotifier::Dependencies senderDeps = loopbackSenderDependencies(*world.env.providers, world.discovery);
    if (intervalMs > 0)
        senderDeps.progressInterval = interval;
    auto sender = std::make_unique<SenderNotifier>(world.video, std::move(senderDeps));
    world.adjustReceiver = [&](ReceiverNotifier::Dependencies& deps) {
        if (intervalMs > 0)
            deps.progressInterval = interval;
    };
    auto receiver = world.makeReceiver();

    // The states each side publishes within its transfer phase, and how long
    // that phase lasted.
    int senderFigures = 0;
    int receiverFigures = 0;
    QElapsedTimer senderClock;
    QElapsedTimer receiverClock;
    qint64 senderMs = -1;
    qint64 receiverMs = -1;
    std::optional<ReceiverState> checked;
    connect(sender.get(), &SenderNotifier::stateChanged, this,
            [&](const SenderState& previous, const SenderState& next) {
                if (next.phase == SenderPhase::transferring && previous.phase != SenderPhase::transferring)
                    senderClock.start();
                else if (next.phase == SenderPhase::transferring)
                    ++senderFigures;
                else if (previous.phase == SenderPhase::transferring)
                    senderMs = senderClock.elapsed();
            });
    connect(receiver.get(), &ReceiverNotifier::stateChanged, this,
            [&](const ReceiverState& previous, const ReceiverState& next) {
                if (next.phase == ReceiverPhase::receiving && previous.phase != ReceiverPhase::receiving)
                    receiverClock.start();
                else if (next.phase == ReceiverPhase::receiving)
                    ++receiverFigures;
                else if (previous.phase == ReceiverPhase::receiving)
                    receiverMs = receiverClock.elapsed();
                if (next.phase == ReceiverPhase::verifying && !checked)
                    checked = next;
            });

    awaitTask(sender->startSession());
    awaitTask(receiver->connectWithSessionCode(sender->state().session->code));
    QTRY_COMPARE_WITH_TIMEOUT(receiver->state().phase, ReceiverPhase::completed, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(sender->state().phase, SenderPhase::completed, 5000);

    const qint64 total = world.video.fileSize + QFileInfo(world.video.subtitleTracks[0].filePath).size()
        + QFileInfo(world.video.subtitleTracks[1].filePath).size();
    constexpr int kFiles = 3;
    // The first figure, one per new file, the last, and one per interval
    // (timers may fire a little early: counted at half the interval).
    const auto bound = [&](qint64 ms) {
        const qint64 step = intervalMs > 0 ? intervalMs : 100;
        return int(3 + kFiles + 2 * ms / step);
    };
    QVERIFY(senderMs >= 0 && receiverMs >= 0);
    QVERIFY2(receiverFigures <= bound(receiverMs),
             qPrintable(u"%1 receiver figures in %2 ms"_s.arg(receiverFigures).arg(receiverMs)));
    QVERIFY2(senderFigures <= bound(senderMs),
             qPrintable(u"%1 sender figures in %2 ms"_s.arg(senderFigures).arg(senderMs)));
    // Exact at the end, on both sides.
    QVERIFY(checked);
    QCOMPARE(checked->bytesReceived, total);
    QCOMPARE(checked->totalBytes, total);
    QCOMPARE(checked->receiveProgress, 1.0);
    QCOMPARE(sender->state().bytesSent, total);
    QCOMPARE(sender->state().totalBytes, total);
    QCOMPARE(sender->state().transferProgress, 1.0);
}

// Each sync the receiver makes, with the library folder's files at that moment.
struct SyncRecord {
    AtomicFile::Synced what;
    QString path;
    QStringList library;
};

// A crash or power loss after the import must not leave an empty or partial
// file under a library name: each received file is synced before its name
// exists there, and the folder after.
void TstLanShareFlows::receivedFilesReachTheDiskBeforeTheirNames()
{
    World world;
    world.registerAnswers(201, QByteArray(R"({"id":"srv-1"})"));
    QMutex mutex;
    QList<SyncRecord> records;
    const QString library = world.libraryFolder();
    const AtomicFile::SyncObserver previous = AtomicFile::setSyncObserver(
        [&](AtomicFile::Synced what, const QString& path) {
            const QStringList files = filesBelow(library);
            QMutexLocker lock(&mutex);
            records.append({what, path, files});
        });
    auto sender = world.makeSender();
    auto receiver = world.makeReceiver();
    awaitTask(sender->startSession());
    awaitTask(receiver->connectWithSessionCode(sender->state().session->code));
    QTRY_VERIFY_WITH_TIMEOUT(isTerminal(receiver->state().phase), 20000);
    AtomicFile::setSyncObserver(previous);
    QVERIFY2(receiver->state().phase == ReceiverPhase::completed,
             qPrintable(receiver->state().statusMessage.value_or(QString())));

    // "<ms>_<index>_<name>" in the library, received as "<index>-<name>".
    const QStringList stored = filesBelow(library);
    QCOMPARE(stored.size(), 3);
    const QString temporaryRoot = QFileInfo(world.temporaryRoot).absoluteFilePath();
    const QString libraryPath = QFileInfo(library).absoluteFilePath();
    QMutexLocker lock(&mutex);
    for (const QString& file : stored) {
        const QString index = QFileInfo(file).fileName().section(u'_', 1, 1);
        const bool dataFirst = std::any_of(records.cbegin(), records.cend(), [&](const SyncRecord& record) {
            return record.what == AtomicFile::Synced::File && record.path.startsWith(temporaryRoot + u'/')
                && QFileInfo(record.path).fileName().startsWith(index + u'-') && !record.library.contains(file);
        });
        QVERIFY2(dataFirst, qPrintable(file));
        const bool folderAfter = std::any_of(records.cbegin(), records.cend(), [&](const SyncRecord& record) {
            return record.what == AtomicFile::Synced::Folder && record.path == libraryPath
                && record.library.contains(file);
        });
        QVERIFY2(folderAfter, qPrintable(file));
    }
}

void TstLanShareFlows::peerNamesArriveSafe_data()
{
    // The sender's library name of the video, and the name the receiver keeps
    // it under after "<ms>_0_".
    QTest::addColumn<QString>("videoName");
    QTest::addColumn<QString>("stored");
    QTest::newRow("emoji joiner") << u"👨‍👩‍👧 家庭.mp4"_s << u"👨👩👧_家庭.mp4"_s;
    QTest::newRow("80 Chinese characters") << QString(80, u'课') + u".mp4"_s << QString(65, u'课') + u".mp4"_s;
    QTest::newRow("300 characters") << QString(296, u'a') + u".mkv"_s << QString(196, u'a') + u".mkv"_s;
    QTest::newRow("reserved characters") << u"a<b>c:d\"e|f?g*h.mp4"_s << u"a_b_c_d_e_f_g_h.mp4"_s;
    QTest::newRow("C1 characters") << u"clip\u0085\u009bx.mp4"_s << u"clip_x.mp4"_s;
}

void TstLanShareFlows::peerNamesArriveSafe()
{
    QFETCH(QString, videoName);
    QFETCH(QString, stored);
    World world;
    world.video.fileName = videoName;
    auto sender = world.makeSender();
    auto receiver = world.makeReceiver();
    awaitTask(sender->startSession());
    awaitTask(receiver->connectWithSessionCode(sender->state().session->code));
    QTRY_VERIFY_WITH_TIMEOUT(isTerminal(receiver->state().phase), 20000);
    QVERIFY2(receiver->state().phase == ReceiverPhase::completed,
             qPrintable(receiver->state().statusMessage.value_or(QString())));
    QTRY_COMPARE(sender->state().phase, SenderPhase::completed);

    const QList<Video> rows = world.profileVideos();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().fileName, stored);
    const QString file = QFileInfo(rows.first().filePath).fileName();
    QVERIFY2(QRegularExpression(u"^\\d+_0_"_s + QRegularExpression::escape(stored) + u'$').match(file).hasMatch(),
             qPrintable(file));
    QVERIFY(file.toUtf8().size() <= 255);
    QCOMPARE(readAll(rows.first().filePath), readAll(world.video.filePath));
    QCOMPARE(rows.first().subtitleTracks.size(), 2);
    QCOMPARE(filesBelow(world.libraryFolder()).size(), 3);
    QCOMPARE(filesBelow(world.temporaryRoot), QStringList());
}

void TstLanShareFlows::idleConnectionGivesUpTheSlot()
{
    World world;
    world.senderLimits.firstMessageTimeout = 300ms;
    auto sender = world.makeSender();
    awaitTask(sender->startSession());
    // A peer that connects and says nothing is let go...
    RawPeer idle;
    QVERIFY(idle.connectTo(sender->serverPort()));
    QTRY_COMPARE_WITH_TIMEOUT(idle.socket.state(), QAbstractSocket::UnconnectedState, 10000);
    QCOMPARE(idle.received.size(), 0);
    QCOMPARE(sender->state().phase, SenderPhase::waitingReceiver);
    // ... so the real receiver is served, not refused as busy.
    auto receiver = world.makeReceiver();
    awaitTask(receiver->connectWithSessionCode(sender->state().session->code));
    QTRY_COMPARE_WITH_TIMEOUT(receiver->state().phase, ReceiverPhase::completed, 20000);
    QCOMPARE(sender->state().phase, SenderPhase::completed);
}

void TstLanShareFlows::existingEntryDecidesTheBranch_data()
{
    QTest::addColumn<bool>("fileReadable");
    QTest::addColumn<QString>("existingLanguage");
    QTest::addColumn<bool>("deletedMeanwhile");
    QTest::newRow("readable file: duplicate") << true << u"en"_s << false;
    QTest::newRow("missing file, one language: repair with subtitles") << false << u"EN "_s << false;
    // The learner deletes the entry while its files are put back: the
    // update changes no row, and nothing of the files stays.
    QTest::newRow("missing file, entry deleted during the repair") << false << u"EN "_s << true;
}

void TstLanShareFlows::existingEntryDecidesTheBranch()
{
    QFETCH(bool, fileReadable);
    QFETCH(QString, existingLanguage);
    QFETCH(bool, deletedMeanwhile);
    World world;
    Video existing = makeLibraryVideo(u"kept-1"_s, u"Kept"_s, DataSpace::forProfile(kProfile));
    existing.hash = kHash;
    existing.lastPlayedPosition = 12s;
    if (fileReadable)
        existing.filePath = LibraryTestEnv::writeFile(world.env.home.root() + u"/kept.mp4"_s, "x");
    existing.subtitleTracks = {SubtitleTrack{
        .id = u"t"_s, .language = existingLanguage, .filePath = u"/nonexistent/en.srt"_s, .title = u"main"_s}};
    world.env.insert(existing);
    if (deletedMeanwhile) {
        std::shared_ptr<Database> db = awaitTask(world.env.providers->read(databaseServiceProvider).database());
        awaitTask(db->execute(u"CREATE TRIGGER deleted_meanwhile BEFORE UPDATE ON videos BEGIN "
                              u"DELETE FROM videos WHERE id = OLD.id; SELECT RAISE(IGNORE); END"_s));
    }
    auto sender = world.makeSender();
    auto receiver = world.makeReceiver();
    awaitTask(sender->startSession());
    awaitTask(receiver->connectWithSessionCode(sender->state().session->code));

    if (deletedMeanwhile) {
        QTRY_COMPARE_WITH_TIMEOUT(receiver->state().phase, ReceiverPhase::failed, 20000);
        QCOMPARE(receiver->state().error->msg(), u"本地记录已被删除，无法补充文件。"_s);
        // The sender hears the failure, never "received".
        QTRY_COMPARE(sender->state().phase, SenderPhase::failed);
        QCOMPARE(sender->state().error->msg(), u"对方校验文件失败，请重新传输。"_s);
        QCOMPARE(world.profileVideos().size(), 0);
        QCOMPARE(filesBelow(world.libraryFolder()), QStringList());
    } else if (fileReadable) {
        QTRY_COMPARE_WITH_TIMEOUT(receiver->state().phase, ReceiverPhase::failed, 20000);
        QCOMPARE(receiver->state().error->msg(), u"该视频已存在于当前视频库，无需重复导入。"_s);
        QCOMPARE(receiver->state().error->typeName(), u"CommitError"_s);
        QCOMPARE(receiver->state().branch, ImportBranch::duplicate);
        // The sender hears the receiver's "duplicate" cancel.
        QTRY_COMPARE(sender->state().phase, SenderPhase::cancelled);
        QCOMPARE(sender->state().statusMessage, u"对方已取消接收。"_s);
        QCOMPARE(world.profileVideos().first().filePath, existing.filePath);
        QCOMPARE(filesBelow(world.libraryFolder()), QStringList());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(receiver->state().phase, ReceiverPhase::completed, 20000);
        QCOMPARE(receiver->state().branch, ImportBranch::b1FileOnly);
        QCOMPARE(receiver->state().statusMessage, u"已补齐视频文件。"_s);
        QCOMPARE(receiver->state().serverSyncSucceeded, true);
        const QList<Video> rows = world.profileVideos();
        QCOMPARE(rows.size(), 1);
        const Video repaired = rows.first();
        QCOMPARE(repaired.id, u"kept-1"_s);
        QCOMPARE(repaired.lastPlayedPosition, existing.lastPlayedPosition);
        QCOMPARE(readAll(repaired.filePath), readAll(world.video.filePath));
        QCOMPARE(repaired.contentUri, u""_s);
        // "EN " and "en"/"main" are one track; zh is added.
        QCOMPARE(repaired.subtitleTracks.size(), 2);
        QCOMPARE(repaired.subtitleTracks[0].id, u"t"_s);
        QCOMPARE(repaired.subtitleTracks[1].language, u"zh"_s);
        // The received en subtitle the entry had already is not kept beside it.
        QStringList kept{repaired.filePath, repaired.subtitleTracks[1].filePath};
        kept.sort();
        QStringList stored = filesBelow(world.libraryFolder());
        stored.sort();
        QCOMPARE(stored, kept);
        QCOMPARE(world.env.server->requests(u"POST"_s, StudyRepository::kVideosPath).size(), 0);
    }
    QCOMPARE(filesBelow(world.temporaryRoot), QStringList());
}

void TstLanShareFlows::aVideoWithoutAHashIsKnownByItsKey_data()
{
    // The sender's video was imported from a file of its own: no hash. The
    // row the receiver already has, if any, and what the second look finds.
    QTest::addColumn<QString>("existing");
    QTest::addColumn<QString>("outcome"); // "duplicate", "repaired" or "imported"
    // The sender's row was mirrored from the server: its hash is the key.
    QTest::addColumn<bool>("senderMirrored");
    QTest::newRow("received before") << u"received"_s << u"duplicate"_s << false;
    QTest::newRow("a row without a hash, same name, size and duration") << u"unhashed"_s << u"duplicate"_s << false;
    QTest::newRow("the sender's row mirrored, a row without a hash here") << u"unhashed"_s << u"duplicate"_s << true;
    // The server's copy (by the same account) mirrored here, with no file.
    QTest::newRow("the mirrored row, no file here") << u"mirrored"_s << u"repaired"_s << false;
    QTest::newRow("a row without a hash, another duration") << u"other duration"_s << u"imported"_s << false;
}

void TstLanShareFlows::aVideoWithoutAHashIsKnownByItsKey()
{
    QFETCH(QString, existing);
    QFETCH(QString, outcome);
    QFETCH(bool, senderMirrored);
    World world;
    const QString key = StudyRepository::computePseudoHash(world.video.fileName, world.video.fileSize, 95000);
    world.video.hash = senderMirrored ? key : u""_s;
    const auto receive = [&world] {
        auto sender = world.makeSender();
        auto receiver = world.makeReceiver();
        awaitTask(sender->startSession());
        awaitTask(receiver->connectWithSessionCode(sender->state().session->code));
        // The callers compare the phase it ended in.
        (void)QTest::qWaitFor([&] { return isTerminal(receiver->state().phase); }, 20000);
        return receiver->state();
    };
    Video row = makeLibraryVideo(u"kept-1"_s, u"Kept"_s, DataSpace::forProfile(kProfile));
    row.fileName = world.video.fileName;
    row.fileSize = world.video.fileSize;
    row.hash = u""_s;
    if (existing == u"received"_s) {
        const ReceiverState first = receive();
        QCOMPARE(first.phase, ReceiverPhase::completed);
        QCOMPARE(first.branch, ImportBranch::b2FullImport);
        // Kept and registered under the key the server and the mirror use.
        QCOMPARE(first.savedVideo->hash, key);
        const auto creates = world.env.server->requests(u"POST"_s, StudyRepository::kVideosPath);
        QCOMPARE(creates.size(), 1);
        QCOMPARE(QString::fromStdString(creates.first().json()["hash"].get<std::string>()), key);
    } else if (existing == u"unhashed"_s) {
        row.filePath = LibraryTestEnv::writeFile(world.env.home.root() + u"/kept.mp4"_s, "x");
        world.env.insert(row);
    } else if (existing == u"mirrored"_s) {
        row.hash = key;
        row.filePath = u""_s;
        world.env.insert(row);
    } else {
        row.filePath = LibraryTestEnv::writeFile(world.env.home.root() + u"/kept.mp4"_s, "x");
        row.duration = 96s;
        world.env.insert(row);
    }
    const qsizetype rowsBefore = world.profileVideos().size();
    const qsizetype filesBefore = filesBelow(world.libraryFolder()).size();
    const qsizetype createsBefore = world.env.server->requests(u"POST"_s, StudyRepository::kVideosPath).size();

    const ReceiverState second = receive();
    if (outcome == u"duplicate"_s) {
        QCOMPARE(second.phase, ReceiverPhase::failed);
        QCOMPARE(second.error->msg(), u"该视频已存在于当前视频库，无需重复导入。"_s);
        QCOMPARE(second.branch, ImportBranch::duplicate);
        // No second row, server video or copy on disk.
        QCOMPARE(world.profileVideos().size(), rowsBefore);
        QCOMPARE(filesBelow(world.libraryFolder()).size(), filesBefore);
        QCOMPARE(world.env.server->requests(u"POST"_s, StudyRepository::kVideosPath).size(), createsBefore);
    } else if (outcome == u"repaired"_s) {
        QCOMPARE(second.phase, ReceiverPhase::completed);
        QCOMPARE(second.branch, ImportBranch::b1FileOnly);
        const QList<Video> rows = world.profileVideos();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().id, u"kept-1"_s);
        QCOMPARE(readAll(rows.first().filePath), readAll(world.video.filePath));
        QCOMPARE(world.env.server->requests(u"POST"_s, StudyRepository::kVideosPath).size(), 0);
    } else {
        QCOMPARE(second.phase, ReceiverPhase::completed);
        QCOMPARE(second.branch, ImportBranch::b2FullImport);
        QCOMPARE(world.profileVideos().size(), 2);
    }
    QCOMPARE(filesBelow(world.temporaryRoot), QStringList());
}

void TstLanShareFlows::theServersCopyIsTakenNotMadeAgain_data()
{
    // What the profile's server list holds before the receive (beside a
    // record of another video with nulls where members may be null), and
    // how the server answers the creation.
    QTest::addColumn<bool>("unhashed");  // the sender's video has no hash: it is known by its key
    QTest::addColumn<QString>("listed"); // "", "by hash", "by facts" (no hash on the server), "with en"
    QTest::addColumn<QString>("create"); // "answered", "lost after making it", "lost before", "-" (none expected)
    QTest::addColumn<bool>("listFails");
    QTest::addColumn<QString>("savedId");      // "" for the local id
    QTest::addColumn<QStringList>("uploaded"); // the languages of the subtitles uploaded
    const QStringList both{u"en"_s, u"zh"_s};
    QTest::newRow("listed by its hash") << false << u"by hash"_s << u"-"_s << false << u"77"_s << both;
    QTest::newRow("a local import listed by its key") << true << u"by hash"_s << u"-"_s << false << u"77"_s << both;
    QTest::newRow("a local import listed without a hash")
        << true << u"by facts"_s << u"-"_s << false << u"77"_s << both;
    QTest::newRow("listed with one of the subtitles")
        << false << u"with en"_s << u"-"_s << false << u"77"_s << QStringList{u"zh"_s};
    QTest::newRow("not listed: made once") << true << u""_s << u"answered"_s << false << u"srv-1"_s << both;
    // The answer to the creation is lost: the list tells.
    QTest::newRow("answer lost, the server made it")
        << true << u""_s << u"lost after making it"_s << false << u"srv-9"_s << both;
    QTest::newRow("answer lost, the server made nothing")
        << true << u""_s << u"lost before"_s << false << u""_s << QStringList();
    // Whether the server holds it cannot be told: nothing is created.
    QTest::newRow("no list") << true << u""_s << u"-"_s << true << u""_s << QStringList();
}

void TstLanShareFlows::theServersCopyIsTakenNotMadeAgain()
{
    QFETCH(bool, unhashed);
    QFETCH(QString, listed);
    QFETCH(QString, create);
    QFETCH(bool, listFails);
    QFETCH(QString, savedId);
    QFETCH(QStringList, uploaded);
    World world;
    if (unhashed)
        world.video.hash = u""_s;
    const QString key = unhashed ? StudyRepository::computePseudoHash(world.video.fileName, world.video.fileSize, 95000)
                                 : kHash;
    using Record = nlohmann::ordered_json;
    world.serverVideos->push_back(Record{{"id", "other-1"},
                                         {"profile", kProfile},
                                         {"file_name", nullptr},
                                         {"file_size", nullptr},
                                         {"duration_ms", nullptr},
                                         {"hash", nullptr},
                                         {"title", nullptr},
                                         {"subtitle_tracks", nullptr}});
    if (!listed.isEmpty()) {
        // Only what a record must have, and nulls where it may.
        Record record{{"id", 77}, {"title", nullptr}};
        if (listed == u"by facts"_s) {
            record["hash"] = nullptr;
            record["file_name"] = world.video.fileName.toStdString();
            record["file_size"] = world.video.fileSize;
            record["duration_ms"] = 95000;
        } else {
            record["hash"] = key.toStdString();
        }
        if (listed == u"with en"_s)
            record["subtitle_tracks"] = Record::array({Record{{"id", 3}, {"language", "en"}, {"title", "Main"}}});
        world.serverVideos->push_back(record);
    }
    if (listFails)
        world.env.server->on(u"GET"_s, StudyRepository::kVideosPath, Response::json({{"detail", "boom"}}, 500));
    if (create.startsWith(u"lost"_s)) {
        const bool makes = create == u"lost after making it"_s;
        ServerVideoList list = world.serverVideos;
        world.env.server->on(u"POST"_s, StudyRepository::kVideosPath, [list, makes](const RecordedRequest& request) {
            if (makes)
                list->push_back(Record{{"id", "srv-9"}, {"hash", request.json()["hash"]}, {"title", nullptr}});
            return Response::dropped();
        });
    }

    auto sender = world.makeSender();
    auto receiver = world.makeReceiver();
    awaitTask(sender->startSession());
    awaitTask(receiver->connectWithSessionCode(sender->state().session->code));
    QTRY_COMPARE_WITH_TIMEOUT(receiver->state().phase, ReceiverPhase::completed, 20000);
    QVERIFY(world.env.server->waitForAnswers());

    const bool synced = !savedId.isEmpty();
    QCOMPARE(receiver->state().branch, ImportBranch::b2FullImport);
    QCOMPARE(receiver->state().serverSyncSucceeded, synced);
    QCOMPARE(receiver->state().statusMessage,
             synced ? u"已添加到视频库并同步到服务器。"_s : u"已添加到本地视频库，服务器同步失败，将在后台重试。"_s);
    // The list was read for this profile before anything was created.
    QList<RecordedRequest> requests;
    for (const RecordedRequest& request : world.env.server->requests()) {
        if (request.path.startsWith(StudyRepository::kVideosPath))
            requests << request;
    }
    QVERIFY(!requests.isEmpty());
    QCOMPARE(requests.first().method, u"GET"_s);
    QCOMPARE(requests.first().queryItem(u"profile"_s), QString::number(kProfile));
    // One row, under the server's id once it is known; at most one creation, ever.
    const QList<Video> rows = world.profileVideos();
    QCOMPARE(rows.size(), 1);
    if (synced)
        QCOMPARE(rows.first().id, savedId);
    else
        QVERIFY2(rows.first().id.startsWith(u"lan_"_s), qPrintable(rows.first().id));
    QCOMPARE(rows.first().hash, key);
    QCOMPARE(rows.first().subtitleTracks.size(), 2);
    const int creates = int(world.env.server->requests(u"POST"_s, StudyRepository::kVideosPath).size());
    QCOMPARE(creates, create == u"-"_s ? 0 : 1);
    // Only the subtitles the server's copy lacks went up, to that copy.
    QStringList languages;
    for (const RecordedRequest& request : requests) {
        if (request.method != u"POST"_s || !request.path.endsWith(u"/add_subtitle/"_s))
            continue;
        QCOMPARE(request.path, StudyRepository::kVideosPath + savedId + u"/add_subtitle/"_s);
        languages << QString::fromStdString(request.json()["language"].get<std::string>());
    }
    QCOMPARE(languages, uploaded);
}

// A received subtitle is read for its upload as every subtitle file is: one
// past the size a reader opens is refused before it is read, and the rest of
// the import goes on.
void TstLanShareFlows::anOversizedSubtitleIsNotUploaded()
{
    World world;
    QFile big(world.video.subtitleTracks[1].filePath);
    QVERIFY(big.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QByteArray cue = "1\n00:00:01,000 --> 00:00:02,000\nHello there\n\n";
    QByteArray block;
    while (block.size() < 1024 * 1024)
        block += cue;
    block.truncate(1024 * 1024);
    for (qint64 written = 0; written < SubtitleImportLimits::kMaxFileBytes; written += block.size())
        QCOMPARE(big.write(block), qint64(block.size()));
    QCOMPARE(big.write("\n"), qint64(1));
    big.close();
    auto sender = world.makeSender();
    auto receiver = world.makeReceiver();
    awaitTask(sender->startSession());
    awaitTask(receiver->connectWithSessionCode(sender->state().session->code));
    QTRY_COMPARE_WITH_TIMEOUT(receiver->state().phase, ReceiverPhase::completed, 60000);
    QVERIFY(world.env.server->waitForAnswers());
    QCOMPARE(receiver->state().serverSyncSucceeded, true);
    const QList<RecordedRequest> uploads = world.env.server->requests(
        u"POST"_s, StudyRepository::kVideosPath + u"srv-1/add_subtitle/"_s);
    QCOMPARE(uploads.size(), 1);
    QCOMPARE(QString::fromStdString(uploads.first().json()["language"].get<std::string>()), u"en"_s);
    // Both files were received and kept.
    const QList<Video> rows = world.profileVideos();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().subtitleTracks.size(), 2);
    QCOMPARE(QFileInfo(rows.first().subtitleTracks[1].filePath).size(), SubtitleImportLimits::kMaxFileBytes + 1);
}

void TstLanShareFlows::cancelsReachTheOtherSide_data()
{
    QTest::addColumn<bool>("receiverCancels");
    QTest::newRow("receiver cancels while receiving") << true;
    QTest::newRow("sender stops while transferring") << false;
}

void TstLanShareFlows::cancelsReachTheOtherSide()
{
    QFETCH(bool, receiverCancels);
    World world;
    // Big enough that the transfer is still running when the cancel comes.
    writeNoiseFile(world.video.filePath, 64 * 1024 * 1024);
    world.video.fileSize = QFileInfo(world.video.filePath).size();
    auto sender = world.makeSender();
    auto receiver = world.makeReceiver();
    awaitTask(sender->startSession());
    awaitTask(receiver->connectWithSessionCode(sender->state().session->code));
    QTRY_VERIFY_WITH_TIMEOUT(receiver->state().bytesReceived > 0, 20000);
    QCOMPARE(receiver->state().phase, ReceiverPhase::receiving);
    if (receiverCancels) {
        receiver->cancel();
        QCOMPARE(receiver->state().phase, ReceiverPhase::cancelled);
        QCOMPARE(receiver->state().statusMessage, u"已取消传输，临时文件已清理。"_s);
        QTRY_COMPARE(sender->state().phase, SenderPhase::cancelled);
        QCOMPARE(sender->state().statusMessage, u"对方已取消接收。"_s);
    } else {
        sender->cancel();
        QCOMPARE(sender->state().phase, SenderPhase::cancelled);
        QCOMPARE(sender->state().statusMessage, u"已停止分享。"_s);
        QTRY_COMPARE(receiver->state().phase, ReceiverPhase::cancelled);
        QCOMPARE(receiver->state().statusMessage, u"发送端已取消传输。"_s);
    }
    QTRY_COMPARE(filesBelow(world.temporaryRoot), QStringList());
    QCOMPARE(world.profileVideos().size(), 0);
    QCOMPARE(filesBelow(world.libraryFolder()), QStringList());
}

void TstLanShareFlows::aSlowDiskHoldsTheSenderBack_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("the disk goes on: the transfer completes") << false;
    QTest::newRow("the learner cancels with the queue full") << true;
}

// The receiver's disk takes nothing for a while: its queue fills to its
// bound, no more is read and the sender is held back; then either the disk
// goes on and the transfer completes, or a cancel ends both sides cleanly.
void TstLanShareFlows::aSlowDiskHoldsTheSenderBack()
{
    QFETCH(bool, cancel);
    World world;
    writeNoiseFile(world.video.filePath, 64 * 1024 * 1024);
    world.video.fileSize = QFileInfo(world.video.filePath).size();
    const qint64 bound = 8 * qint64(LanProtocol::kChunkSize);
    std::atomic<int> heldWrites{0};
    std::atomic<bool> released{false};
    world.adjustReceiver = [&](ReceiverNotifier::Dependencies& deps) {
        deps.maxBufferedBytes = bound;
        deps.beforeWrite = [&](const std::atomic<bool>& stopping) {
            if (released)
                return;
            ++heldWrites;
            while (!stopping && !released)
                std::this_thread::sleep_for(2ms); // the writer's thread is held on purpose
        };
    };
    auto sender = world.makeSender();
    auto receiver = world.makeReceiver();
    awaitTask(sender->startSession());
    awaitTask(receiver->connectWithSessionCode(sender->state().session->code));
    QTRY_VERIFY_WITH_TIMEOUT(heldWrites > 0, 20000);
    QTRY_VERIFY(receiver->state().bytesReceived >= bound);
    // Held back: nothing more is taken in while the disk holds.
    const qint64 taken = receiver->state().bytesReceived;
    // Real time: a receiver that read on would take more within it.
    QTest::qWait(300);
    QCOMPARE(receiver->state().bytesReceived, taken);
    QVERIFY2(taken <= bound + LanProtocol::kChunkSize, qPrintable(QString::number(taken)));
    QCOMPARE(receiver->state().phase, ReceiverPhase::receiving);
    QVERIFY(sender->state().bytesSent < sender->state().totalBytes);
    QCOMPARE(heldWrites.load(), 1);

    if (!cancel) {
        released = true;
        QTRY_COMPARE_WITH_TIMEOUT(receiver->state().phase, ReceiverPhase::completed, 60000);
        QCOMPARE(sender->state().phase, SenderPhase::completed);
        QVERIFY(receiver->state().savedVideo);
        QCOMPARE(sha256sum(receiver->state().savedVideo->filePath), sha256sum(world.video.filePath));
        return;
    }
    receiver->cancel();
    QCOMPARE(receiver->state().phase, ReceiverPhase::cancelled);
    QCOMPARE(receiver->state().statusMessage, u"已取消传输，临时文件已清理。"_s);
    QCOMPARE(filesBelow(world.temporaryRoot), QStringList());
    QTRY_COMPARE(sender->state().phase, SenderPhase::cancelled);
    QCOMPARE(world.profileVideos().size(), 0);
}

void TstLanShareFlows::senderRefusesHostileReceivers_data()
{
    // What a connection that never presented the right code sends after a
    // wrong one: none of it may move the share.
    QTest::addColumn<int>("type");
    QTest::newRow("ready") << int(LanMessageType::ready);
    QTest::newRow("verified") << int(LanMessageType::verified);
    QTest::newRow("verification failed") << int(LanMessageType::verificationFailed);
    QTest::newRow("receiver cancel") << int(LanMessageType::receiverCancel);
}

void TstLanShareFlows::senderRefusesHostileReceivers()
{
    QFETCH(int, type);
    World world;
    auto sender = world.makeSender();
    awaitTask(sender->startSession());
    RawPeer peer;
    QVERIFY(peer.connectTo(sender->serverPort()));
    QString wrong = sender->state().session->code == u"111111"_s ? u"222222"_s : u"111111"_s;
    peer.sendJson(LanMessageType::connectRequest, connectRequest(wrong));
    QTRY_COMPARE(peer.types(), QList<quint8>{LanMessageType::approval});
    QCOMPARE(peer.received.first().json()["reason"].get<std::string>(), std::string("invalid_code"));
    if (type == LanMessageType::ready)
        peer.sendJson(quint8(type), LanProtocol::ready(u"b2"_s, {0}));
    else if (type == LanMessageType::receiverCancel)
        peer.sendJson(quint8(type), LanProtocol::receiverCancel(u"receiver_cancelled"_s));
    else
        peer.send(quint8(type));
    // The sender marks nothing for a message it ignores: a bounded wait.
    QTest::qWait(300);
    QCOMPARE(sender->state().phase, SenderPhase::waitingReceiver);
    QCOMPARE(peer.types(), QList<quint8>{LanMessageType::approval});

    // The right code on the same connection is still admitted.
    peer.sendJson(LanMessageType::connectRequest, connectRequest(sender->state().session->code));
    QTRY_COMPARE(sender->state().phase, SenderPhase::awaitingApproval);
    QTRY_COMPARE(peer.types().size(), 4);
    QCOMPARE(peer.types(),
             (QList<quint8>{LanMessageType::approval, LanMessageType::approval, LanMessageType::session,
                            LanMessageType::manifest}));
    QCOMPARE(sender->state().receiverDeviceName, u"Windows PC"_s);
    // A second connect request while approving is answered "busy".
    peer.sendJson(LanMessageType::connectRequest, connectRequest(sender->state().session->code));
    QTRY_COMPARE(peer.types().size(), 5);
    QCOMPARE(peer.received.last().json()["reason"].get<std::string>(), std::string("busy"));
}

void TstLanShareFlows::repeatedWrongCodesCloseTheConnection()
{
    World world;
    auto sender = world.makeSender();
    awaitTask(sender->startSession());
    const QString code = sender->state().session->code;
    const QString wrong = code == u"111111"_s ? u"222222"_s : u"111111"_s;
    RawPeer guesser;
    QVERIFY(guesser.connectTo(sender->serverPort()));
    for (int i = 0; i < 5; ++i)
        guesser.sendJson(LanMessageType::connectRequest, connectRequest(wrong));
    QTRY_COMPARE(guesser.socket.state(), QAbstractSocket::UnconnectedState);
    // Three answers, then the connection was closed; the share waits on.
    QCOMPARE(guesser.types(),
             (QList<quint8>{LanMessageType::approval, LanMessageType::approval, LanMessageType::approval}));
    QCOMPARE(sender->state().phase, SenderPhase::waitingReceiver);

    // A connection without a code does not stop the right receiver either.
    auto receiver = world.makeReceiver();
    awaitTask(receiver->connectWithSessionCode(code));
    QTRY_COMPARE_WITH_TIMEOUT(receiver->state().phase, ReceiverPhase::completed, 20000);
    QCOMPARE(sender->state().phase, SenderPhase::completed);
}

// A peer that reconnects as soon as it is dropped and never presents a code
// keeps nobody out: a real receiver beside it is served at its first try.
void TstLanShareFlows::aReconnectingPeerKeepsNoReceiverOut()
{
    World world;
    world.senderLimits.firstMessageTimeout = 2s;
    auto sender = world.makeSender();
    awaitTask(sender->startSession());
    ReconnectingPeer loop(u"127.0.0.2"_s, sender->serverPort());
    QTRY_VERIFY(loop.isConnected());

    auto receiver = world.makeReceiver();
    awaitTask(receiver->connectWithSessionCode(sender->state().session->code));
    QVERIFY(QTest::qWaitFor([&] { return isTerminal(receiver->state().phase); }, 20000));
    QVERIFY2(receiver->state().phase == ReceiverPhase::completed, outcome(receiver->state()).constData());
    QTRY_COMPARE(sender->state().phase, SenderPhase::completed);
    QVERIFY(loop.connections >= 1);
    loop.stop();
    QCOMPARE(world.profileVideos().size(), 1);
}

// A peer with the right code (it travels in the clear) that then only asks
// again and again holds the slot no longer than the idle limit: the sender's
// own answers are not its activity. The share then waits for a receiver
// again and the real one is served.
void TstLanShareFlows::aPeerWithTheCodeGivesTheSlotUp()
{
    World world;
    world.senderLimits.idleTimeout = 3s;
    auto sender = world.makeSender();
    awaitTask(sender->startSession());
    const QString code = sender->state().session->code;
    RawPeer pinger;
    QVERIFY(pinger.connectFrom(u"127.0.0.3"_s, sender->serverPort()));
    pinger.sendJson(LanMessageType::connectRequest, connectRequest(code));
    QTRY_COMPARE(pinger.received.size(), 3);
    QCOMPARE(sender->state().phase, SenderPhase::awaitingApproval);
    QTimer again;
    again.setInterval(300ms);
    connect(&again, &QTimer::timeout, &pinger,
            [&] { pinger.sendJson(LanMessageType::connectRequest, connectRequest(code)); });
    again.start();

    int attempts = 0;
    auto receiver = receiveUntilNotBusy(world, code, attempts);
    again.stop();
    QVERIFY2(receiver->state().phase == ReceiverPhase::completed, outcome(receiver->state()).constData());
    QTRY_COMPARE(sender->state().phase, SenderPhase::completed);
    // The pinger was let go, having heard only "busy" after its approval.
    QTRY_COMPARE(pinger.socket.state(), QAbstractSocket::UnconnectedState);
    QVERIFY(pinger.received.size() > 3);
    for (qsizetype i = 3; i < pinger.received.size(); ++i)
        QCOMPARE(pinger.received[i].json()["reason"].get<std::string>(), std::string("busy"));
    QCOMPARE(world.profileVideos().size(), 1);
}

void TstLanShareFlows::aLockedOutAddressIsToldSo_data()
{
    // How the address failed ten times: wrong codes (three per connection)
    // or connections that went without presenting any.
    QTest::addColumn<bool>("wrongCodes");
    QTest::newRow("ten wrong codes") << true;
    QTest::newRow("ten connections without a code") << false;
}

// After ten failed attempts from one address, the right code from it is
// refused with the reason and how long it lasts, which the receiver shows;
// the share waits on for others.
void TstLanShareFlows::aLockedOutAddressIsToldSo()
{
    QFETCH(bool, wrongCodes);
    World world;
    if (!wrongCodes)
        world.senderLimits.firstMessageTimeout = 2s;
    auto sender = world.makeSender();
    awaitTask(sender->startSession());
    const QString code = sender->state().session->code;
    const QString wrong = code == u"111111"_s ? u"222222"_s : u"111111"_s;
    for (int failures = 0; failures < 10;) {
        RawPeer peer;
        QVERIFY(peer.connectTo(sender->serverPort()));
        if (wrongCodes) {
            const int codes = std::min(3, 10 - failures);
            for (int i = 0; i < codes; ++i)
                peer.sendJson(LanMessageType::connectRequest, connectRequest(wrong));
            QTRY_COMPARE(peer.received.size(), codes);
            failures += codes;
        } else {
            ++failures;
        }
        // Let go by the sender: counted.
        QTRY_COMPARE_WITH_TIMEOUT(peer.socket.state(), QAbstractSocket::UnconnectedState, 10000);
    }

    // Whole minutes until the share ends (and with it the lockout).
    const auto minutesLeft = [&] {
        const qint64 left = sender->state().session->expiresAt.toMsSinceEpoch()
            - IsoDateTime::nowLocal().toMsSinceEpoch();
        return (left + 59999) / 60000;
    };
    const qint64 most = minutesLeft();
    auto receiver = world.makeReceiver();
    awaitTask(receiver->connectWithSessionCode(code));
    QTRY_COMPARE_WITH_TIMEOUT(receiver->state().phase, ReceiverPhase::failed, 10000);
    const QString said = receiver->state().error->msg();
    const QRegularExpressionMatch minutes = QRegularExpression(u"（约 (\\d+) 分钟后）"_s).match(said);
    QVERIFY2(minutes.hasMatch(), qPrintable(said));
    QVERIFY(minutes.captured(1).toLongLong() <= most && minutes.captured(1).toLongLong() >= minutesLeft());
    QCOMPARE(said,
             u"此设备所在地址失败的连接尝试过多，已被拒绝连接，直到本次分享结束（约 %1 分钟后）。"
             u"请让对方重新分享后再试。"_s.arg(minutes.captured(1)));
    QCOMPARE(receiver->state().error->typeName(), u"SessionError"_s);
    QCOMPARE(sender->state().phase, SenderPhase::waitingReceiver);

    // Another address is still served.
    RawPeer other;
    QVERIFY(other.connectFrom(u"127.0.0.2"_s, sender->serverPort()));
    other.sendJson(LanMessageType::connectRequest, connectRequest(code));
    QTRY_COMPARE(other.received.size(), 3);
    QCOMPARE(other.received.first().json()["approved"].get<bool>(), true);
}

// The sender goes while it hashes the files for an admitted receiver: that
// close before any answer is a broken connection, nothing more.
void TstLanShareFlows::aSenderGoneWhileHashingBreaksTheConnection()
{
    World world;
    QTimer hashed;
    hashed.setSingleShot(true);
    const QString videoPath = world.video.filePath;
    const LanShareManifestBuilder builder(
        [&hashed, videoPath](QString, QString, QString) -> QCoro::Task<std::optional<QString>> {
            co_await qCoro(&hashed, &QTimer::timeout);
            co_return videoPath;
        },
        [](QString) -> QCoro::Task<QString> { co_return QString(); });
    SenderNotifier::Dependencies deps = loopbackSenderDependencies(*world.env.providers, world.discovery);
    deps.builder = &builder;
    auto sender = std::make_unique<SenderNotifier>(world.video, std::move(deps));
    awaitTask(sender->startSession());
    auto receiver = world.makeReceiver();
    awaitTask(receiver->connectWithSessionCode(sender->state().session->code));
    QTRY_COMPARE(sender->state().phase, SenderPhase::awaitingApproval);
    QCOMPARE(receiver->state().phase, ReceiverPhase::awaitingSenderApproval);

    sender->dispose();
    QTRY_COMPARE_WITH_TIMEOUT(receiver->state().phase, ReceiverPhase::failed, 10000);
    QCOMPARE(receiver->state().error->msg(), u"连接异常中断。"_s);
}

// A holder of the code that takes the slot and leaves without asking for
// the files, again and again, cannot keep receivers out: each leave is a
// failed attempt of its address, which is locked out at the limit of them
// (ten), and others are still served.
void TstLanShareFlows::aCodeHolderThatKeepsLeavingIsLockedOut()
{
    World world;
    auto sender = world.makeSender();
    awaitTask(sender->startSession());
    const QString code = sender->state().session->code;
    for (int i = 0; i < 10; ++i) {
        RawPeer holder;
        QVERIFY(holder.connectFrom(u"127.0.0.3"_s, sender->serverPort()));
        holder.sendJson(LanMessageType::connectRequest, connectRequest(code));
        QTRY_COMPARE(holder.received.size(), 3);
        holder.socket.abort();
        QTRY_COMPARE(sender->state().phase, SenderPhase::waitingReceiver);
    }
    RawPeer holder;
    QVERIFY(holder.connectFrom(u"127.0.0.3"_s, sender->serverPort()));
    holder.sendJson(LanMessageType::connectRequest, connectRequest(code));
    QTRY_VERIFY(!holder.received.isEmpty());
    QCOMPARE(holder.received.size(), 1);
    const Json refusal = holder.received.first().json();
    QCOMPARE(holder.received.first().type, LanMessageType::approval);
    QCOMPARE(refusal["approved"].get<bool>(), false);
    QCOMPARE(refusal["reason"].get<std::string>(), std::string("invalid_code"));
    QVERIFY(
        QString::fromStdString(refusal["msg"].get<std::string>()).startsWith(u"此设备所在地址失败的连接尝试过多"_s));
    QTRY_COMPARE_WITH_TIMEOUT(holder.socket.state(), QAbstractSocket::UnconnectedState, 10000);
    QCOMPARE(sender->state().phase, SenderPhase::waitingReceiver);

    RawPeer other;
    QVERIFY(other.connectFrom(u"127.0.0.2"_s, sender->serverPort()));
    other.sendJson(LanMessageType::connectRequest, connectRequest(code));
    QTRY_COMPARE(other.received.size(), 3);
    QCOMPARE(other.received.first().json()["approved"].get<bool>(), true);
}

// A holder of the code that reconnects in a loop and holds the slot each
// time until its idle limit, beside a real receiver that keeps trying after
// "busy": once the holder gives the slot up, it stands back, and the
// receiver that was turned away meanwhile is served next.
void TstLanShareFlows::aLoopingCodeHolderStandsBackForAWaitingReceiver()
{
    World world;
    world.senderLimits.idleTimeout = 2s;
    auto sender = world.makeSender();
    awaitTask(sender->startSession());
    const QString code = sender->state().session->code;
    ReconnectingPeer holder(u"127.0.0.3"_s, sender->serverPort(),
                            LanProtocol::jsonFrame(LanMessageType::connectRequest, connectRequest(code)));
    QTRY_COMPARE(holder.approvals, 1);
    QCOMPARE(sender->state().phase, SenderPhase::awaitingApproval);

    int attempts = 0;
    auto receiver = receiveUntilNotBusy(world, code, attempts);
    QVERIFY2(receiver->state().phase == ReceiverPhase::completed, outcome(receiver->state()).constData());
    QTRY_COMPARE(sender->state().phase, SenderPhase::completed);
    // Turned away while the holder held the slot, then served before the
    // holder was admitted again.
    QVERIFY(attempts > 1);
    QCOMPARE(holder.approvals, 1);
    QVERIFY(holder.connections > 1);
    holder.stop();
    QCOMPARE(world.profileVideos().size(), 1);
}

// A receiver that fails after the manifest for a reason of its own (here it
// has lost its profile), closing without asking for the files, may try
// again and again: twice is not a lockout, and the third try is served.
void TstLanShareFlows::aReceiverThatFailedOnItsOwnTriesAgain()
{
    World world;
    world.adjustReceiver = [](ReceiverNotifier::Dependencies& deps) {
        deps.currentProfile = nullptr;
        deps.sessionDefaultProfileId = [] { return std::optional<qint64>(kProfile); };
        deps.fetchProfiles = {};
    };
    auto sender = world.makeSender();
    awaitTask(sender->startSession());
    const QString code = sender->state().session->code;
    for (int i = 0; i < 2; ++i) {
        auto failing = world.makeReceiver();
        awaitTask(failing->connectWithSessionCode(code));
        QTRY_COMPARE_WITH_TIMEOUT(failing->state().phase, ReceiverPhase::failed, 20000);
        QCOMPARE(failing->state().error->msg(), u"当前无法确定导入档案，请稍后重试。"_s);
        QTRY_COMPARE(sender->state().phase, SenderPhase::waitingReceiver);
    }
    world.adjustReceiver = {};
    auto receiver = world.makeReceiver();
    awaitTask(receiver->connectWithSessionCode(code));
    QVERIFY(QTest::qWaitFor([&] { return isTerminal(receiver->state().phase); }, 20000));
    QVERIFY2(receiver->state().phase == ReceiverPhase::completed, outcome(receiver->state()).constData());
    QTRY_COMPARE(sender->state().phase, SenderPhase::completed);
    QCOMPARE(world.profileVideos().size(), 1);
}

void TstLanShareFlows::refusalsAreLoggedAtABoundedRate_data()
{
    // Why the looping address is refused: the slot is held by another, or
    // the address is locked out.
    QTest::addColumn<bool>("lockedOut");
    QTest::newRow("busy") << false;
    QTest::newRow("locked out") << true;
}

// A peer that reconnects in a loop and is refused every time writes a
// bounded number of lines (its first refusal, then at most one line per
// interval telling how many more came), while another address refused
// meanwhile is still logged.
void TstLanShareFlows::refusalsAreLoggedAtABoundedRate()
{
    QFETCH(bool, lockedOut);
    LogCapture log;
    World world;
    SenderNotifier::Dependencies deps = loopbackSenderDependencies(*world.env.providers, world.discovery);
    deps.maxFailuresPerAddress = 1;
    auto sender = std::make_unique<SenderNotifier>(world.video, std::move(deps));
    awaitTask(sender->startSession());
    const QString code = sender->state().session->code;
    const QString wrong = code == u"111111"_s ? u"222222"_s : u"111111"_s;
    const QByteArray wrongRequest = LanProtocol::jsonFrame(LanMessageType::connectRequest, connectRequest(wrong));
    RawPeer holder;
    if (lockedOut) {
        // One wrong code locks the address out.
        RawPeer guesser;
        QVERIFY(guesser.connectFrom(u"127.0.0.2"_s, sender->serverPort()));
        guesser.socket.write(wrongRequest);
        QTRY_COMPARE_WITH_TIMEOUT(guesser.socket.state(), QAbstractSocket::UnconnectedState, 10000);
    } else {
        QVERIFY(holder.connectFrom(u"127.0.0.3"_s, sender->serverPort()));
        holder.sendJson(LanMessageType::connectRequest, connectRequest(code));
        QTRY_COMPARE(holder.received.size(), 3);
    }
    const QString refused = lockedOut ? u"refusing a connection from "_s : u"busy; refusing "_s;
    const auto refusalsOf = [&](const QString& address) {
        return log.lines().filter(QRegularExpression(QRegularExpression::escape(refused) + u"\"?"_s
                                                     + QRegularExpression::escape(address) + u"\\b"_s));
    };

    QElapsedTimer clock;
    clock.start();
    ReconnectingPeer loop(u"127.0.0.2"_s, sender->serverPort(), wrongRequest);
    QTRY_VERIFY_WITH_TIMEOUT(loop.connections >= 60, 20000);
    RawPeer other;
    QVERIFY(other.connectFrom(u"127.0.0.4"_s, sender->serverPort()));
    if (lockedOut) {
        // Locked out as well, by its one wrong code.
        other.socket.write(wrongRequest);
        QTRY_COMPARE_WITH_TIMEOUT(other.socket.state(), QAbstractSocket::UnconnectedState, 10000);
        RawPeer again;
        QVERIFY(again.connectFrom(u"127.0.0.4"_s, sender->serverPort()));
        again.socket.write(wrongRequest);
        QTRY_COMPARE_WITH_TIMEOUT(again.socket.state(), QAbstractSocket::UnconnectedState, 10000);
    }
    QTRY_COMPARE(refusalsOf(u"127.0.0.4"_s).size(), 1);
    loop.stop();
    const qsizetype lines = refusalsOf(u"127.0.0.2"_s).size();
    // The first, and one per interval (5 s) at most after it.
    const qsizetype most = 1 + clock.elapsed() / 5000;
    QVERIFY2(lines >= 1 && lines <= most,
             qPrintable(u"%1 lines for %2 connections"_s.arg(lines).arg(loop.connections)));
    QCOMPARE(sender->state().phase, lockedOut ? SenderPhase::waitingReceiver : SenderPhase::awaitingApproval);
}

void TstLanShareFlows::receiverRefusesHostileSenders_data()
{
    // How the fake sender departs from the protocol, and what the receiver
    // must end with.
    // "message" empty: the transfer completes with a file kept under "stored".
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("stored");
    const QString manifest = u"解析清单失败。"_s;
    const QString broken = u"连接异常中断。"_s;
    const QString size = u"接收的文件大小与发送端声明的不一致，请重新传输。"_s;
    // Folder parts of a peer's name are dropped: the file arrives as "escape.mp4".
    QTest::newRow("video name climbs out") << u"vfn ../../escape.mp4"_s << QString() << u"escape.mp4"_s;
    QTest::newRow("video name climbs out, Windows style")
        << u"vfn ..\\..\\escape.mp4"_s << QString() << u"escape.mp4"_s;
    QTest::newRow("video name with a drive") << u"vfn C:escape.mp4"_s << QString() << u"C_escape.mp4"_s;
    QTest::newRow("subtitle name with a control character") << u"fn a\u0001.srt"_s << QString() << u"a_.srt"_s;
    QTest::newRow("subtitle name ..") << u"fn .."_s << manifest << QString();
    QTest::newRow("manifest for another session") << u"sid ../../home/x"_s << manifest << QString();
    QTest::newRow("session with another secret") << u"secret"_s << manifest << QString();
    QTest::newRow("more bytes than declared") << u"oversize"_s << size << QString();
    QTest::newRow("a file not asked for") << u"unrequested"_s << broken << QString();
    QTest::newRow("chunks before the ready message") << u"early chunk"_s << broken << QString();
    QTest::newRow("video digest differs") << u"digest"_s << u"文件完整性校验失败，请重新传输。"_s << QString();
    // Hashed on the sink's thread, a chunk in the middle still counts.
    QTest::newRow("a middle chunk differs") << u"middle chunk"_s << u"文件完整性校验失败，请重新传输。"_s << QString();
    QTest::newRow("subtitle digest differs")
        << u"subtitle digest"_s << u"字幕文件校验失败，请重新传输。"_s << QString();
    // The digest is of what was sent; the declared size is not.
    QTest::newRow("video declared far larger") << u"vfs 1048576"_s << size << QString();
    // More than the disk holds: refused before anything is asked for.
    QTest::newRow("video declared larger than the disk")
        << u"vfs 4503599627370496"_s << u"磁盘空间不足，无法接收此视频。请清理磁盘空间后重试。"_s << QString();
    // Near the largest size a manifest may declare (the subtitles still fit
    // in 64 bits): no sum wraps round into room.
    QTest::newRow("video declared near the largest size")
        << u"vfs 9223372036853775807"_s << u"磁盘空间不足，无法接收此视频。请清理磁盘空间后重试。"_s << QString();
    QTest::newRow("subtitle declared smaller") << u"fs 3"_s << size << QString();
    QTest::newRow("subtitle declared larger") << u"fs 4096"_s << size << QString();
    // Sizes that add up past 64 bits would wrap the total negative.
    QTest::newRow("sizes add up past 64 bits") << u"sizes wrap"_s << manifest << QString();
    // A duration is bound as sizes are: it would reach the library and the server.
    QTest::newRow("negative duration") << u"vdur -5000"_s << manifest << QString();
    QTest::newRow("duration beyond what a library holds") << u"vdur 9223372036854775807"_s << manifest << QString();
}

void TstLanShareFlows::receiverRefusesHostileSenders()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);
    QFETCH(QString, stored);
    World world;
    const QByteArray videoBytes(1000, 'v');
    const QByteArray subtitleBytes("1\n00:00:01,000 --> 00:00:02,000\nHi\n");

    LanVideoSummary summary;
    summary.fileName = u"v.mp4"_s;
    summary.fileSize = videoBytes.size();
    summary.hash = kHash;
    summary.subtitleCount = 1;
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    LanSession session = LanSession::offer(u"127.0.0.1"_s, server.serverPort(), summary, IsoDateTime::nowLocal());
    LanDiscoveryBroadcaster broadcaster(world.discovery);
    broadcaster.start(u"127.0.0.1"_s, session.secret, session.code, session.port);

    TransferManifest manifest;
    manifest.sessionId = session.sessionId;
    manifest.videoFileName = u"v.mp4"_s;
    manifest.videoFileSize = videoBytes.size();
    manifest.videoHash = kHash;
    manifest.videoChecksum = QString::fromLatin1(
        QCryptographicHash::hash(videoBytes, QCryptographicHash::Sha256).toHex());
    manifest.subtitles = {ManifestSubtitleEntry{
        .index = 1,
        .language = u"en"_s,
        .fileName = u"v.srt"_s,
        .fileSize = subtitleBytes.size(),
        .checksum = QString::fromLatin1(QCryptographicHash::hash(subtitleBytes, QCryptographicHash::Sha256).toHex()),
        .title = {}}};
    Json manifestJson = manifest.toJson();
    Json sessionJson = session.toJson();
    if (fault.startsWith(u"vfn "_s))
        manifestJson["vfn"] = fault.mid(4).toStdString();
    if (fault.startsWith(u"fn "_s))
        manifestJson["subs"][0]["fn"] = fault.mid(3).toStdString();
    if (fault.startsWith(u"vfs "_s))
        manifestJson["vfs"] = fault.mid(4).toLongLong();
    if (fault.startsWith(u"fs "_s))
        manifestJson["subs"][0]["fs"] = fault.mid(3).toLongLong();
    if (fault.startsWith(u"sid "_s))
        manifestJson["sid"] = fault.mid(4).toStdString();
    if (fault.startsWith(u"vdur "_s))
        manifestJson["vdur"] = fault.mid(5).toLongLong();
    if (fault == u"sizes wrap"_s) {
        manifestJson["vfs"] = std::numeric_limits<qint64>::max();
        manifestJson["subs"][0]["fs"] = 1048576;
    }
    if (fault == u"secret"_s)
        sessionJson["sec"] = std::string(64, 'f');
    if (fault == u"digest"_s)
        manifestJson["vcs"] = std::string(64, '0');
    if (fault == u"subtitle digest"_s)
        manifestJson["subs"][0]["cs"] = std::string(64, '0');

    const auto chunk = [](int index, const QByteArray& data) {
        return LanProtocol::frame(LanMessageType::fileChunk, QByteArray(1, char(index)) + data);
    };
    QTcpSocket* peer = nullptr;
    LanFrameDecoder decoder;
    QList<quint8> heard;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        peer = server.nextPendingConnection();
        connect(peer, &QTcpSocket::readyRead, this, [&] {
            for (const LanMessage& m : decoder.feed(peer->readAll())) {
                heard.append(m.type);
                if (m.type == LanMessageType::connectRequest) {
                    peer->write(LanProtocol::jsonFrame(LanMessageType::approval, LanProtocol::approvalGranted()));
                    peer->write(LanProtocol::jsonFrame(LanMessageType::session, sessionJson));
                    if (fault == u"early chunk"_s)
                        peer->write(chunk(0, videoBytes));
                    peer->write(LanProtocol::jsonFrame(LanMessageType::manifest, manifestJson));
                } else if (m.type == LanMessageType::ready) {
                    if (fault == u"unrequested"_s)
                        peer->write(chunk(7, "x"));
                    if (fault == u"middle chunk"_s) {
                        QByteArray middle = videoBytes.mid(300, 400);
                        middle[200] = 'w';
                        peer->write(chunk(0, videoBytes.left(300)));
                        peer->write(chunk(0, middle));
                        peer->write(chunk(0, videoBytes.mid(700)));
                    } else {
                        peer->write(chunk(0, videoBytes));
                    }
                    if (fault == u"oversize"_s)
                        peer->write(chunk(0, "one more"));
                    peer->write(LanProtocol::fileCompleteFrame(0, QString()));
                    peer->write(chunk(1, subtitleBytes));
                    peer->write(LanProtocol::fileCompleteFrame(1, QString()));
                    peer->write(LanProtocol::frame(LanMessageType::allComplete));
                }
            }
        });
    });

    auto receiver = world.makeReceiver();
    awaitTask(receiver->connectWithSessionCode(session.code));
    QTRY_COMPARE(filesBelow(world.temporaryRoot), QStringList());
    if (message.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(receiver->state().phase, ReceiverPhase::completed, 10000);
        // Under its safe name in the library folder, and nowhere else.
        const QStringList named = filesBelow(world.env.home.root()).filter(stored);
        QCOMPARE(named.size(), 1);
        QVERIFY(LanShareFiles::isSameOrInside(named.first(), world.libraryFolder()));
        const QString file = QFileInfo(named.first()).fileName();
        QVERIFY2(
            QRegularExpression(u"^\\d+_[01]_"_s + QRegularExpression::escape(stored) + u'$').match(file).hasMatch(),
            qPrintable(file));
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(receiver->state().phase, ReceiverPhase::failed, 10000);
    QCOMPARE(receiver->state().error->msg(), message);
    // A file refused after it arrived is refused to the sender too.
    if (message.contains(u"请重新传输"_s))
        QTRY_VERIFY(heard.contains(LanMessageType::verificationFailed));
    // Nothing written anywhere: the private folder is empty, the library
    // folder and table untouched.
    QCOMPARE(filesBelow(world.libraryFolder()), QStringList());
    QCOMPARE(world.profileVideos().size(), 0);
}

void TstLanShareFlows::noSenderForTheCode()
{
    World world;
    world.discovery.timeout = 500ms;
    auto receiver = world.makeReceiver();
    awaitTask(receiver->connectWithSessionCode(u"123456"_s));
    QCOMPARE(receiver->state().phase, ReceiverPhase::failed);
    QCOMPARE(receiver->state().error->msg(), u"未找到发送端，请确认两台设备在同一局域网后重试。"_s);
    QCOMPARE(receiver->state().error->typeName(), u"ConnectionError"_s);
}

void TstLanShareFlows::leavingDuringStartLeavesNothingRunning()
{
    World world;
    auto sender = world.makeSender();
    auto starting = sender->startSession();
    // The page goes while the start may still await the subtitle count.
    sender.reset();
    QTRY_VERIFY_WITH_TIMEOUT(starting.isReady(), 10000);
    // Nothing is announced: a receiver finds no sender.
    world.discovery.timeout = 500ms;
    auto receiver = world.makeReceiver();
    awaitTask(receiver->connectWithSessionCode(u"123456"_s));
    QCOMPARE(receiver->state().phase, ReceiverPhase::failed);
}

QTEST_GUILESS_MAIN(TstLanShareFlows)
#include "tst_lan_share_flows.moc"
