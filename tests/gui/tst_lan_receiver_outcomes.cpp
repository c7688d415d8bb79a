// How a receive ends on the receiver page: a video the sender imported from
// a file of its own (no hash) sent a second time is recognised, between two
// real pages on loopback; a sender driven by hand that goes silent after its
// approval, or sends more than it declared, ends on the error view with a
// reason the learner can read. A disk without room (a small file system of
// the test's own) and a save that fails are told as what they are, and the
// sender never says the receiver has a video it did not keep. A click that
// lands on "中断接收" as the view appears does not end the receive.

#include "core/errors/app_error.h"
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

#include "infra/db/database_providers.h"
#include "infra/db/database.h"

#include "support/event_loop.h"
#include "support/lan_share_pages.h"
#include "support/navigator_teardown.h"
#include "support/small_disk.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <atomic>

using namespace parlowen;
using namespace parlowen::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

QString sha256Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A sender driven by hand: announces a session on loopback, approves the
// connect request and then departs from the protocol as `fault` says:
// "silent" sends nothing after the approval, "oversize" sends one chunk
// more than the manifest declares, "stall" sends no file once asked for.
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
            if (m_fault == u"stall"_s)
                return;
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
    ServerVideoList m_serverVideos;
    LanDiscoverySettings m_discovery;
    Video m_video;
    std::unique_ptr<Navigator> m_sender;
    std::unique_ptr<Navigator> m_receiver;
    // Changes to the receiver's dependencies before it is made.
    std::function<void(ReceiverNotifier::Dependencies&)> m_adjustReceiver;
    test::SmallDisk m_disk;

    std::unique_ptr<Navigator> open(const QString& route, const QVariant& argument = {})
    {
        LanPageFactories factories;
        factories.makeSender = [this](const Video& shared) {
            return std::make_unique<SenderNotifier>(shared, loopbackSenderDependencies(*m_env->providers, m_discovery));
        };
        factories.makeReceiver = [this] {
            ReceiverNotifier::Dependencies deps = loopbackReceiverDependencies(*m_env->providers, m_discovery,
                                                                               m_env->home.root() + u"/receiving"_s);
            if (m_adjustReceiver)
                m_adjustReceiver(deps);
            return std::make_unique<ReceiverNotifier>(std::move(deps));
        };
        auto navigator = showLanNavigator(std::move(factories));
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
        m_serverVideos = makeServerVideoList();
        m_env = makeLanPagesEnv(m_serverVideos);
        m_discovery = loopbackDiscovery();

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
        m_adjustReceiver = nullptr;
        m_disk.unmount();
        m_env.reset();
    }

    // The sender page shows the video, ready for a receiver.
    void offerVideo()
    {
        m_sender = open(routes::lanShareSender, QVariant::fromValue(m_video));
        QTRY_VERIFY(senderPage());
        QTRY_COMPARE_WITH_TIMEOUT(senderPage()->notifier()->state().phase, SenderPhase::waitingReceiver, 10000);
        receiveWithCode(senderPage()->notifier()->state().session->code);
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
        QCOMPARE(viewLabelText(receiverPage()->currentView(), "headingText"), u"接收失败"_s);
        QCOMPARE(viewLabelText(receiverPage()->currentView(), "messageText"),
                 u"该视频已存在于当前视频库，无需重复导入。"_s);
        // The sender hears a receiver's cancel, whatever its reason.
        QTRY_COMPARE(senderPage()->notifier()->state().phase, SenderPhase::cancelled);
        QTRY_COMPARE(senderPage()->currentView()->objectName(), u"endingView"_s);
        QCOMPARE(viewLabelText(senderPage()->currentView(), "headingText"), u"分享已停止"_s);
        QCOMPARE(viewLabelText(senderPage()->currentView(), "messageText"), u"对方已取消接收。"_s);

        const QList<Video> rows = awaitTask(m_env->repository().getAllVideos(DataSpace::forProfile(kProfile)));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().hash, StudyRepository::computePseudoHash(m_video.fileName, m_video.fileSize, 95000));
        QCOMPARE(m_env->server->requests(u"POST"_s, StudyRepository::kVideosPath).size(), 1);
        // The video and its subtitle, once.
        QCOMPARE(filesBelow(LanShareFiles::rootFolder()).size(), 2);
    }

    // The learner imported the file on another device signed in to the same
    // profile, so the server holds it already (known by the key of its name,
    // size and duration) though this library has no row of it: the first
    // send links the new row to that copy and gives it only the subtitle it
    // lacks, never a second server video.
    void aLocalImportTheServerHoldsIsLinkedToIt()
    {
        m_video.hash = u""_s;
        const QString key = StudyRepository::computePseudoHash(m_video.fileName, m_video.fileSize, 95000);
        // The record as the server may write it: an integer id, a null title,
        // no tracks, no dates.
        m_serverVideos->push_back({{"id", 77},
                                   {"profile", kProfile},
                                   {"file_name", m_video.fileName.toStdString()},
                                   {"file_size", m_video.fileSize},
                                   {"duration_ms", 95000},
                                   {"hash", key.toStdString()},
                                   {"title", nullptr}});
        m_sender = open(routes::lanShareSender, QVariant::fromValue(m_video));
        QTRY_VERIFY(senderPage());
        QTRY_COMPARE_WITH_TIMEOUT(senderPage()->notifier()->state().phase, SenderPhase::waitingReceiver, 10000);
        receiveWithCode(senderPage()->notifier()->state().session->code);
        QTRY_COMPARE_WITH_TIMEOUT(receiverPage()->currentView()->objectName(), u"completedView"_s, 20000);
        QCOMPARE(viewLabelText(receiverPage()->currentView(), "messageText"), u"已添加到视频库并同步到服务器。"_s);

        QVERIFY(m_env->server->waitForAnswers());
        QCOMPARE(m_env->server->requests(u"POST"_s, StudyRepository::kVideosPath).size(), 0);
        const QList<RecordedRequest> lists = m_env->server->requests(u"GET"_s, StudyRepository::kVideosPath);
        QCOMPARE(lists.size(), 1);
        QCOMPARE(lists.first().queryItem(u"profile"_s), QString::number(kProfile));
        const QList<Video> rows = awaitTask(m_env->repository().getAllVideos(DataSpace::forProfile(kProfile)));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().id, u"77"_s);
        QCOMPARE(rows.first().hash, key);
        QCOMPARE(m_env->server->requests(u"POST"_s, StudyRepository::kVideosPath + u"77/add_subtitle/"_s).size(), 1);
    }

    void aDiskWithoutRoomIsToldAsSuch_data()
    {
        QTest::addColumn<qint64>("diskBytes"); // 0: the home's own disk
        QTest::addColumn<QString>("whileReceiving");
        QTest::addColumn<QString>("message");
        // 10 MiB offered to a disk of 8 MiB: nothing is asked for.
        QTest::newRow("no room for what is offered")
            << qint64(8) * 1024 * 1024 << QString() << u"磁盘空间不足，无法接收此视频。请清理磁盘空间后重试。"_s;
        // Room when the files are asked for; another program takes it while they come.
        QTest::newRow("the disk fills while receiving")
            << qint64(32) * 1024 * 1024 << u"disk fills"_s << u"磁盘空间不足，接收已中断。请清理磁盘空间后重试。"_s;
        // A write fails on a disk with room left (a device error).
        QTest::newRow("a write fails") << qint64(0) << u"write fails"_s << u"无法写入接收的文件，接收已中断。"_s;
    }

    void aDiskWithoutRoomIsToldAsSuch()
    {
        QFETCH(qint64, diskBytes);
        QFETCH(QString, whileReceiving);
        QFETCH(QString, message);
        const QString receiving = m_env->home.root() + u"/receiving"_s;
        QString whyNot;
        if (diskBytes > 0 && !m_disk.mount(receiving, diskBytes, &whyNot))
            QSKIP(qPrintable(whyNot));
        QVERIFY(writeNoiseFile(m_video.filePath, 10 * 1024 * 1024));
        m_video.fileSize = QFileInfo(m_video.filePath).size();
        if (!whileReceiving.isEmpty()) {
            auto happened = std::make_shared<std::atomic<bool>>(false);
            m_adjustReceiver = [this, happened, whileReceiving](ReceiverNotifier::Dependencies& deps) {
                deps.beforeWrite = [this, happened, whileReceiving](const std::atomic<bool>&) {
                    if (whileReceiving == u"write fails"_s)
                        throw AppError(u"Cannot write 0-v.mp4: Input/output error"_s);
                    if (!happened->exchange(true))
                        m_disk.fill();
                };
            };
        }
        offerVideo();
        QTRY_COMPARE_WITH_TIMEOUT(receiverPage()->currentView()->objectName(), u"errorView"_s, 30000);
        QCOMPARE(viewLabelText(receiverPage()->currentView(), "headingText"), u"接收失败"_s);
        QCOMPARE(viewLabelText(receiverPage()->currentView(), "messageText"), message);
        // The sender hears that the receiver ended it, not a broken connection.
        QTRY_COMPARE(senderPage()->notifier()->state().phase, SenderPhase::cancelled);
        QTRY_COMPARE(senderPage()->currentView()->objectName(), u"endingView"_s);
        QCOMPARE(viewLabelText(senderPage()->currentView(), "messageText"), u"对方已取消接收。"_s);
        // Nothing of the transfer stays.
        QTRY_COMPARE(filesBelow(receiving).filter(u"/filler"_s).size(), filesBelow(receiving).size());
        QCOMPARE(filesBelow(LanShareFiles::rootFolder()), QStringList());
        QCOMPARE(awaitTask(m_env->repository().getAllVideos(DataSpace::forProfile(kProfile))).size(), 0);
    }

    void aVideoNotSavedIsNeverReportedAsReceived_data()
    {
        QTest::addColumn<QString>("fault");
        // A file holds the name of the library's folder: nothing can be moved.
        QTest::newRow("no library folder") << u"folder"_s;
        // The video and its subtitle were moved when the entry could not be written.
        QTest::newRow("entry not written") << u"entry"_s;
    }

    void aVideoNotSavedIsNeverReportedAsReceived()
    {
        QFETCH(QString, fault);
        if (fault == u"folder"_s) {
            QVERIFY(QDir().mkpath(QFileInfo(LanShareFiles::rootFolder()).absolutePath()));
            LibraryTestEnv::writeFile(LanShareFiles::rootFolder(), "not a folder");
        } else {
            std::shared_ptr<Database> db = awaitTask(m_env->providers->read(databaseServiceProvider).database());
            awaitTask(db->execute(
                u"CREATE TRIGGER refuse BEFORE INSERT ON videos BEGIN SELECT RAISE(ABORT, 'refused'); END"_s));
        }
        offerVideo();
        QTRY_COMPARE_WITH_TIMEOUT(receiverPage()->currentView()->objectName(), u"errorView"_s, 20000);
        QCOMPARE(viewLabelText(receiverPage()->currentView(), "messageText"), u"保存到本地失败。"_s);
        // The sender hears the failure, never "received".
        QTRY_COMPARE(senderPage()->notifier()->state().phase, SenderPhase::failed);
        QCOMPARE(senderPage()->notifier()->state().error->msg(), u"对方校验文件失败，请重新传输。"_s);
        QTRY_VERIFY(senderPage()->currentView()->objectName() != u"completedView"_s);
        // No file without an entry stays in the library's folder.
        QCOMPARE(filesBelow(LanShareFiles::rootFolder()), QStringList());
        QCOMPARE(filesBelow(m_env->home.root() + u"/receiving"_s), QStringList());
        QCOMPARE(awaitTask(m_env->repository().getAllVideos(DataSpace::forProfile(kProfile))).size(), 0);
    }

    void aSubtitleTheServerHoldsIsNotUploadedAgain_data()
    {
        QTest::addColumn<bool>("textListed");
        // The server lists the track with its text (written with other line ends).
        QTest::newRow("text listed with the track") << true;
        // The track is listed without its text; the server gives the edited subtitle's.
        QTest::newRow("text of the edited subtitle") << false;
    }

    // The sender's import put its subtitle on the server as the working copy
    // ("und", "Custom", edited) while the sender's own track is ("en", ""):
    // the same text under another language and title is not uploaded again.
    void aSubtitleTheServerHoldsIsNotUploadedAgain()
    {
        QFETCH(bool, textListed);
        m_video.hash = u""_s;
        m_video.subtitleTracks[0].title = u""_s;
        const std::string text = readAll(m_video.subtitleTracks[0].filePath).toStdString();
        const QString key = StudyRepository::computePseudoHash(m_video.fileName, m_video.fileSize, 95000);
        nlohmann::ordered_json track = {
            {"id", 9}, {"language", "und"}, {"title", "Custom"}, {"is_embedded", false}, {"is_edited", true}};
        if (textListed)
            track["content_text"] = QString::fromStdString(text).replace(u"\n"_s, u"\r\n"_s).toStdString();
        m_serverVideos->push_back({{"id", 77},
                                   {"profile", kProfile},
                                   {"file_name", m_video.fileName.toStdString()},
                                   {"file_size", m_video.fileSize},
                                   {"duration_ms", 95000},
                                   {"hash", key.toStdString()},
                                   {"title", nullptr},
                                   {"subtitle_tracks", nlohmann::ordered_json::array({track})}});
        m_env->server->on(
            u"GET"_s, StudyRepository::kVideosPath + u"77/latest_edited_subtitle/"_s,
            [text, textListed](const RecordedRequest& request) {
                if (textListed || !request.queryItem(u"language"_s).isEmpty())
                    return Response::json({{"detail", "not found"}}, 404);
                return Response::json(
                    {{"id", 9}, {"language", "und"}, {"title", "Custom"}, {"format", "srt"}, {"content_text", text}});
            });
        offerVideo();
        QTRY_COMPARE_WITH_TIMEOUT(receiverPage()->currentView()->objectName(), u"completedView"_s, 20000);
        QCOMPARE(viewLabelText(receiverPage()->currentView(), "messageText"), u"已添加到视频库并同步到服务器。"_s);
        QVERIFY(m_env->server->waitForAnswers());
        QCOMPARE(m_env->server->requests(u"POST"_s, StudyRepository::kVideosPath + u"77/add_subtitle/"_s).size(), 0);
        const QList<Video> rows = awaitTask(m_env->repository().getAllVideos(DataSpace::forProfile(kProfile)));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().id, u"77"_s);
        QCOMPARE(rows.first().subtitleTracks.size(), 1);
    }

    // A sender that answers at once brings the receiving view in the code
    // entry's place about as fast as a click: a click landing on "中断接收"
    // as the view appears leaves the receive running; once the button is
    // armed, a click ends it.
    void aClickAsTheReceivingViewAppearsDoesNotStopIt()
    {
        HandSender sender(m_discovery, u"stall"_s);
        receiveWithCode(sender.session.code);
        auto* stop = receiverPage()->findChild<QPushButton*>(u"stopReceiveButton"_s);
        QVERIFY(stop);
        bool clickedAsItAppeared = false;
        QObject watching;
        connect(receiverPage()->notifier(), &ReceiverNotifier::stateChanged, &watching,
                [&](const ReceiverState& previous, const ReceiverState& next) {
                    if (next.phase != ReceiverPhase::receiving || previous.phase == ReceiverPhase::receiving)
                        return;
                    clickedAsItAppeared = receiverPage()->currentView()->objectName() == u"receivingView"_s;
                    QTest::mouseClick(stop, Qt::LeftButton);
                });
        QTRY_VERIFY_WITH_TIMEOUT(clickedAsItAppeared, 10000);
        QVERIFY(drainEventLoop());
        QCOMPARE(receiverPage()->notifier()->state().phase, ReceiverPhase::receiving);

        QTRY_VERIFY(stop->property("armed").toBool());
        QTest::mouseClick(stop, Qt::LeftButton);
        QTRY_COMPARE(receiverPage()->notifier()->state().phase, ReceiverPhase::cancelled);
        QCOMPARE(receiverPage()->currentView()->objectName(), u"errorView"_s);
        QCOMPARE(viewLabelText(receiverPage()->currentView(), "headingText"), u"已取消"_s);
        QTRY_COMPARE(filesBelow(m_env->home.root() + u"/receiving"_s), QStringList());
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
        QCOMPARE(viewLabelText(receiverPage()->currentView(), "headingText"), u"接收失败"_s);
        QCOMPARE(viewLabelText(receiverPage()->currentView(), "messageText"), message);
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
