#pragma once

// One LAN-sharing test case's world: a signed-in library with a current
// profile and a server that lists and registers videos, the sender's video
// with two subtitle files, discovery on loopback, and a peer that speaks the
// protocol by hand.

#include "features/lan_share/application/receiver_notifier.h"
#include "features/lan_share/application/sender_notifier.h"
#include "features/lan_share/domain/lan_protocol.h"
#include "features/lan_share/lan_share_providers.h"
#include "features/library/data/lan_share_files.h"

#include "support/library_test_env.h"
#include "support/noise_file.h"

#include <QDirIterator>
#include <QTcpSocket>
#include <QUdpSocket>

namespace parlowen::test {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

inline constexpr qint64 kProfile = 5;
inline const QString kHash = u"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"_s;

inline quint16 freeUdpPort()
{
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    return socket.localPort();
}

// Discovery between notifiers of one process, on loopback.
inline LanDiscoverySettings loopbackDiscovery(std::chrono::milliseconds timeout = 3s)
{
    LanDiscoverySettings discovery;
    discovery.port = freeUdpPort();
    discovery.interval = 100ms;
    discovery.timeout = timeout;
    discovery.targets = {u"127.0.0.1"_s};
    return discovery;
}

// The server's list of study videos (of every profile; a test adds records
// the way the server may write them).
using ServerVideoList = std::shared_ptr<nlohmann::ordered_json>;
inline ServerVideoList makeServerVideoList()
{
    return std::make_shared<nlohmann::ordered_json>(nlohmann::ordered_json::array());
}

// The study server's video answers: a creation answered with `status` and
// `body`, every video's subtitles taken, and the list as `listed` holds it.
inline void answerVideoRegistration(FakeServer& server, int status, const QByteArray& body, ServerVideoList listed)
{
    server.on(u"POST"_s, StudyRepository::kVideosPath, Response::text(body, status, "application/json"));
    server.on(u"POST"_s, StudyRepository::kVideosPath + u"*"_s, Response::text("{}", 201, "application/json"));
    server.on(u"GET"_s, StudyRepository::kVideosPath,
              [listed](const RecordedRequest&) { return Response::json(*listed); });
}

// A sender and a receiver that find each other on loopback.
inline SenderNotifier::Dependencies loopbackSenderDependencies(Providers& providers,
                                                               const LanDiscoverySettings& discovery)
{
    SenderNotifier::Dependencies deps = senderDependenciesFrom(providers);
    deps.discovery = discovery;
    deps.localAddress = [] { return std::optional<QString>(u"127.0.0.1"_s); };
    deps.listenAddress = u"127.0.0.1"_s;
    return deps;
}
inline ReceiverNotifier::Dependencies loopbackReceiverDependencies(Providers& providers,
                                                                   const LanDiscoverySettings& discovery,
                                                                   const QString& temporaryRoot)
{
    ReceiverNotifier::Dependencies deps = receiverDependenciesFrom(providers);
    deps.discovery = discovery;
    deps.connectTimeout = 3s;
    deps.temporaryRoot = temporaryRoot;
    return deps;
}

// Every file below a folder (none when it does not exist).
inline QStringList filesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One test case's world: a library signed in with a current profile, a
// server that registers videos, the sender's video with two subtitle
// files, and discovery on loopback.
class World {
public:
    World()
    {
        env.signIn("tok");
        env.current().set(kProfile);
        const QString source = env.home.root() + u"/source"_s;
        QDir().mkpath(source);
        video.id = u"src-1"_s;
        video.fileName = u"lesson one.mp4"_s;
        video.filePath = source + u"/lesson one.mp4"_s;
        writeNoiseFile(video.filePath, 300 * 1024 + 17);
        video.fileSize = QFileInfo(video.filePath).size();
        video.duration = 95s;
        video.hash = kHash;
        video.title = u"Lesson"_s;
        video.dataSpace = DataSpace::forProfile(9);
        video.subtitleTracks = {
            SubtitleTrack{.id = u"s1"_s, .language = u"en"_s, .filePath = source + u"/en.srt"_s, .title = u"Main"_s},
            SubtitleTrack{.id = u"s2"_s, .language = u"zh"_s, .filePath = source + u"/zh.srt"_s},
        };
        LibraryTestEnv::writeFile(video.subtitleTracks[0].filePath, "1\n00:00:01,000 --> 00:00:02,000\nHello\n");
        LibraryTestEnv::writeFile(video.subtitleTracks[1].filePath,
                                  QStringLiteral("1\n00:00:01,000 --> 00:00:02,000\n你好\n").toUtf8());
        temporaryRoot = env.home.root() + u"/receiving"_s;
        registerAnswers(201, R"({"id":"srv-1"})");
    }

    void registerAnswers(int status, const QByteArray& body)
    {
        answerVideoRegistration(*env.server, status, body, serverVideos);
    }

    std::unique_ptr<SenderNotifier> makeSender()
    {
        SenderNotifier::Dependencies deps = loopbackSenderDependencies(*env.providers, discovery);
        deps.limits = senderLimits;
        return std::make_unique<SenderNotifier>(video, std::move(deps));
    }

    std::unique_ptr<ReceiverNotifier> makeReceiver()
    {
        ReceiverNotifier::Dependencies deps = loopbackReceiverDependencies(*env.providers, discovery, temporaryRoot);
        if (adjustReceiver)
            adjustReceiver(deps);
        return std::make_unique<ReceiverNotifier>(std::move(deps));
    }

    QString libraryFolder() const { return LanShareFiles::rootFolder(); }
    QList<Video> profileVideos() { return awaitTask(env.repository().getAllVideos(DataSpace::forProfile(kProfile))); }

    LibraryTestEnv env;
    // The server's list (empty until a test fills it).
    ServerVideoList serverVideos = makeServerVideoList();
    LanDiscoverySettings discovery = loopbackDiscovery();
    LanConnectionLimits senderLimits;
    // Changes to the receiver's dependencies before it is made (its sink's bound, a slow disk).
    std::function<void(ReceiverNotifier::Dependencies&)> adjustReceiver;
    Video video;
    QString temporaryRoot;
};

// The phases a notifier went through, in order, without repeats.
template <typename Notifier, typename State>
void recordPhases(Notifier& notifier, QStringList& phases, QString (*name)(decltype(State::phase)))
{
    QObject::connect(&notifier, &Notifier::stateChanged, &notifier, [&phases, name](const State&, const State& next) {
        const QString phase = name(next.phase);
        if (phases.isEmpty() || phases.last() != phase)
            phases.append(phase);
    });
}

// A peer that speaks the protocol by hand over one TCP connection.
class RawPeer : public QObject {
public:
    QTcpSocket socket;
    LanFrameDecoder decoder;
    QList<LanMessage> received;

    RawPeer()
    {
        connect(&socket, &QTcpSocket::readyRead, this, [this] { received += decoder.feed(socket.readAll()); });
    }
    bool connectTo(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(3000);
    }
    // From another loopback address (127.0.0.2, ...): another device to the sender.
    bool connectFrom(const QString& source, quint16 port)
    {
        socket.bind(QHostAddress(source), 0);
        return connectTo(port);
    }
    void send(quint8 type, const QByteArray& body = {}) { socket.write(LanProtocol::frame(type, body)); }
    void sendJson(quint8 type, const Json& body) { socket.write(LanProtocol::jsonFrame(type, body)); }
    QList<quint8> types() const
    {
        QList<quint8> out;
        for (const LanMessage& m : received)
            out.append(m.type);
        return out;
    }
};

inline Json connectRequest(const QString& code)
{
    return LanProtocol::connectRequest(code, kProfile);
}

} // namespace parlowen::test
