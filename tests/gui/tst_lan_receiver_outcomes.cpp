// How a receive ends on the receiver page: a video the sender imported from
// a file of its own (no hash) sent a second time is recognised, between two
// real pages on loopback; a sender driven by hand that goes silent after its
// approval, or sends more than it declared, ends on the error view with a
// reason the learner can read.

#include "app/placeholder_page.h"
#include "core/navigation/route_names.h"
#include "features/lan_share/application/receiver_notifier.h"
#include "features/lan_share/application/sender_notifier.h"
#include "features/lan_share/data/lan_discovery.h"
#include "features/lan_share/domain/lan_protocol.h"
#include "features/lan_share/lan_share_providers.h"
#include "features/lan_share/presentation/lan_scan_receiver_page.h"
#include "features/lan_share/presentation/lan_session_code_input.h"
#include "features/lan_share/presentation/lan_share_sender_page.h"
#include "features/library/data/lan_share_files.h"
#include "shared/navigation/push_route.h"

#include "support/library_test_env.h"
#include "support/navigator_teardown.h"
#include "support/noise_file.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

using namespace parlowen;
using namespace parlowen::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr qint64 kProfile = 5;
const QString kHome = u"/home"_s;

quint16 freeUdpPort()
{
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    return socket.localPort();
}

QStringList filesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

QString sha256Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A sender driven by hand: announces a session on loopback, approves the
// connect request and then departs from the protocol as `fault` says:
// "silent" sends nothing after the approval, "oversize" sends one chunk
// more than the manifest declares.
class HandSender : public QObject {
public:
    HandSender(const LanDiscoverySettings& discovery, const QString& fault)
        : broadcaster(discovery)
        , m_fault(fault)
    {
        server.listen(QHostAddress::LocalHost, 0);
        LanVideoSummary summary;
        summary.fileName = u"v.mp4"_s;
        summary.fileSize = m_video.size();
        summary.hash = u"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"_s;
        session = LanSession::offer(u"127.0.0.1"_s, server.serverPort(), summary, IsoDateTime::nowLocal());
        m_manifest.sessionId = session.sessionId;
        m_manifest.videoFileName = summary.fileName;
        m_manifest.videoFileSize = m_video.size();
        m_manifest.videoHash = summary.hash;
        m_manifest.videoChecksum = sha256Of(m_video);
        broadcaster.start(u"127.0.0.1"_s, session.secret, session.code, session.port);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            m_peer = server.nextPendingConnection();
            connect(m_peer, &QTcpSocket::readyRead, this, [this] {
                for (const LanMessage& message : m_decoder.feed(m_peer->readAll()))
                    answer(message);
            });
        });
    }

    QTcpServer server;
    LanDiscoveryBroadcaster broadcaster;
    LanSession session;
    QList<quint8> heard;

private:
    void answer(const LanMessage& message)
    {
        heard.append(message.type);
        if (message.type == LanMessageType::connectRequest) {
            m_peer->write(LanProtocol::jsonFrame(LanMessageType::approval, LanProtocol::approvalGranted()));
            if (m_fault == u"silent"_s)
                return;
            m_peer->write(LanProtocol::jsonFrame(LanMessageType::session, session.toJson()));
            m_peer->write(LanProtocol::jsonFrame(LanMessageType::manifest, m_manifest.toJson()));
        } else if (message.type == LanMessageType::ready) {
            m_peer->write(LanProtocol::frame(LanMessageType::fileChunk, QByteArray(1, '\0') + m_video));
            m_peer->write(LanProtocol::frame(LanMessageType::fileChunk, QByteArray(1, '\0') + "one more"));
            m_peer->write(LanProtocol::fileCompleteFrame(0, m_manifest.videoChecksum));
            m_peer->write(LanProtocol::frame(LanMessageType::allComplete));
        }
    }

    QString m_fault;
    QByteArray m_video = QByteArray(1000, 'v');
    TransferManifest m_manifest;
    QTcpSocket* m_peer = nullptr;
    LanFrameDecoder m_decoder;
};

} // namespace

class TstLanReceiverOutcomes : public QObject {
    Q_OBJECT

    std::unique_ptr<LibraryTestEnv> m_env;
    LanDiscoverySettings m_discovery;
    Video m_video;
    std::unique_ptr<Navigator> m_sender;
    std::unique_ptr<Navigator> m_receiver;

    std::unique_ptr<Navigator> open(const QString& route, const QVariant& argument = {})
    {
        auto navigator = std::make_unique<Navigator>([this](const RouteSettings& settings) -> std::optional<Route> {
            if (settings.name == routes::lanShareSender) {
                return Route{settings, [this, video = settings.arguments.value<Video>()]() -> QWidget* {
                                 LanShareSenderPageDependencies deps;
                                 deps.makeNotifier = [this](const Video& shared) {
                                     SenderNotifier::Dependencies sender = senderDependenciesFrom(*m_env->providers);
                                     sender.discovery = m_discovery;
                                     sender.localAddress = [] { return std::optional<QString>(u"127.0.0.1"_s); };
                                     sender.listenAddress = u"127.0.0.1"_s;
                                     return std::make_unique<SenderNotifier>(shared, std::move(sender));
                                 };
                                 deps.isSignedIn = [] { return true; };
                                 return new LanShareSenderPage(video, std::move(deps));
                             }};
            }
            if (settings.name == routes::lanShareReceiver) {
                return Route{settings, [this]() -> QWidget* {
                                 LanScanReceiverPageDependencies deps;
                                 deps.makeNotifier = [this] {
                                     ReceiverNotifier::Dependencies receiver = receiverDependenciesFrom(
                                         *m_env->providers);
                                     receiver.discovery = m_discovery;
                                     receiver.connectTimeout = 3s;
                                     receiver.temporaryRoot = m_env->home.root() + u"/receiving"_s;
                                     return std::make_unique<ReceiverNotifier>(std::move(receiver));
                                 };
                                 deps.isSignedIn = [] { return true; };
                                 return new LanScanReceiverPage(std::move(deps));
                             }};
            }
            return Route{settings, [name = settings.name] { return new PlaceholderPage(name); }};
        });
        navigator->setInitialRoute(kHome);
        navigator->resize(560, 820);
        navigator->show();
        [&] { QVERIFY(QTest::qWaitForWindowExposed(navigator.get())); }();
        pushRouteFrom(navigator->currentPage(), route, argument);
        return navigator;
    }

    LanScanReceiverPage* receiverPage() const
    {
        return m_receiver ? qobject_cast<LanScanReceiverPage*>(m_receiver->currentPage()) : nullptr;
    }
    LanShareSenderPage* senderPage() const
    {
        return m_sender ? qobject_cast<LanShareSenderPage*>(m_sender->currentPage()) : nullptr;
    }

    static QString labelText(QWidget* view, const char* name)
    {
        auto* label = view->findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : u"<no %1>"_s.arg(QString::fromLatin1(name));
    }

    // The receiver page, opened afresh, with the code typed in.
    void receiveWithCode(const QString& code)
    {
        closeNavigatorAndWindows(m_receiver);
        m_receiver = open(routes::lanShareReceiver);
        QTRY_VERIFY(receiverPage());
        QTRY_VERIFY(receiverPage()->codeInput()->field()->hasFocus());
        QTest::keyClicks(receiverPage()->codeInput()->field(), code);
    }

private slots:
    void init()
    {
        m_env = std::make_unique<LibraryTestEnv>();
        m_env->signIn("tok");
        m_env->current().set(kProfile);
        m_env->server->on(u"POST"_s, StudyRepository::kVideosPath,
                          Response::text(R"({"id":"srv-1"})", 201, "application/json"));
        m_env->server->on(u"POST"_s, StudyRepository::kVideosPath + u"srv-1/add_subtitle/"_s,
                          Response::text("{}", 201, "application/json"));
        m_discovery = LanDiscoverySettings{};
        m_discovery.port = freeUdpPort();
        m_discovery.interval = 100ms;
        m_discovery.timeout = 3s;
        m_discovery.targets = {u"127.0.0.1"_s};

        const QString source = m_env->home.root() + u"/source"_s;
        QDir().mkpath(source);
        m_video = Video{};
        m_video.id = u"1765900000000"_s;
        m_video.fileName = u"lesson one.mp4"_s;
        m_video.filePath = source + u"/lesson one.mp4"_s;
        QVERIFY(writeNoiseFile(m_video.filePath, 300 * 1024 + 17));
        m_video.fileSize = QFileInfo(m_video.filePath).size();
        m_video.duration = 95s;
        m_video.dataSpace = DataSpace::anon;
        m_video.subtitleTracks = {
            SubtitleTrack{.id = u"s1"_s, .language = u"en"_s, .filePath = source + u"/en.srt"_s, .title = u"Main"_s}};
        LibraryTestEnv::writeFile(m_video.subtitleTracks[0].filePath, "1\n00:00:01,000 --> 00:00:02,000\nHello\n");
    }

    void cleanup()
    {
        closeNavigatorAndWindows(m_sender);
        closeNavigatorAndWindows(m_receiver);
        m_env.reset();
    }

    // A video imported from a file has no hash. Sent twice, it is one video:
    // the second send ends as a duplicate, with no second row, server video
    // or copy on disk.
    void aLocalImportSentTwiceIsOneVideo()
    {
        m_video.hash = u""_s;
        for (int round = 0; round < 2; ++round) {
            closeNavigatorAndWindows(m_sender);
            m_sender = open(routes::lanShareSender, QVariant::fromValue(m_video));
            QTRY_VERIFY(senderPage());
            QTRY_COMPARE_WITH_TIMEOUT(senderPage()->notifier()->state().phase, SenderPhase::waitingReceiver, 10000);
            receiveWithCode(senderPage()->notifier()->state().session->code);
            if (round == 0) {
                QTRY_COMPARE_WITH_TIMEOUT(receiverPage()->currentView()->objectName(), u"completedView"_s, 20000);
                continue;
            }
            QTRY_COMPARE_WITH_TIMEOUT(receiverPage()->currentView()->objectName(), u"errorView"_s, 20000);
        }
        QCOMPARE(labelText(receiverPage()->currentView(), "headingText"), u"接收失败"_s);
        QCOMPARE(labelText(receiverPage()->currentView(), "messageText"),
                 u"该视频已存在于当前视频库，无需重复导入。"_s);
        QTRY_COMPARE(senderPage()->notifier()->state().phase, SenderPhase::cancelled);

        const QList<Video> rows = awaitTask(m_env->repository().getAllVideos(DataSpace::forProfile(kProfile)));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().hash, StudyRepository::computePseudoHash(m_video.fileName, m_video.fileSize, 95000));
        QCOMPARE(m_env->server->requests(u"POST"_s, StudyRepository::kVideosPath).size(), 1);
        // The video and its subtitle, once.
        QCOMPARE(filesBelow(LanShareFiles::rootFolder()).size(), 2);
    }

    void aFaultySenderEndsOnTheErrorView_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("errorType");
        QTest::addColumn<bool>("verdictSent"); // the sender hears "verification failed"
        // The wait after the approval has the limit of discovery and the connection.
        QTest::newRow("silent after approving")
            << u"silent"_s << u"等待发送端的分享信息超时，请重新尝试。"_s << u"ConnectionError"_s << false;
        QTest::newRow("more bytes than declared")
            << u"oversize"_s << u"接收的文件大小与发送端声明的不一致，请重新传输。"_s << u"CommitError"_s << true;
    }

    void aFaultySenderEndsOnTheErrorView()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        QFETCH(QString, errorType);
        QFETCH(bool, verdictSent);
        HandSender sender(m_discovery, fault);
        receiveWithCode(sender.session.code);
        QTRY_VERIFY_WITH_TIMEOUT(sender.heard.contains(LanMessageType::connectRequest), 10000);
        // Beyond the 15-second limit, with room for a loaded machine.
        QTRY_COMPARE_WITH_TIMEOUT(receiverPage()->currentView()->objectName(), u"errorView"_s, 40000);
        QCOMPARE(labelText(receiverPage()->currentView(), "headingText"), u"接收失败"_s);
        QCOMPARE(labelText(receiverPage()->currentView(), "messageText"), message);
        const ReceiverState state = receiverPage()->notifier()->state();
        QCOMPARE(state.error->typeName(), errorType);
        if (verdictSent)
            QTRY_VERIFY(sender.heard.contains(LanMessageType::verificationFailed));
        // Nothing was kept.
        QTRY_COMPARE(filesBelow(m_env->home.root() + u"/receiving"_s), QStringList());
        QCOMPARE(filesBelow(LanShareFiles::rootFolder()), QStringList());
        QCOMPARE(awaitTask(m_env->repository().getAllVideos(DataSpace::forProfile(kProfile))).size(), 0);
    }
};

QTEST_MAIN(TstLanReceiverOutcomes)
#include "tst_lan_receiver_outcomes.moc"
