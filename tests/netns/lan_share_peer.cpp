// One running copy's side of a LAN share, for running inside a network
// namespace (see support/netns.h): the application's state machines over the
// real interface list, the receiver with its own home, library database and
// a server on its own loopback.
//
//   lan_share_peer send <video> <subtitle> <subtitle>
//       offers the video with its two subtitle files; prints "code <code>"
//       once waiting, then "sender <phase>" when the share ends.
//   lan_share_peer receive <code>
//       receives into a fresh library, then plays the received entry's file
//       with libmpv; prints "played <entry id> <subtitle files> <sha256>",
//       or "receiver <phase> <message>".
//
// Exit 0 when the share completed (and, receiving, the video played); 1
// otherwise; 2 on bad arguments.
#include "core/async/task.h"
#include "features/lan_share/application/receiver_notifier.h"
#include "features/lan_share/application/sender_notifier.h"
#include "features/lan_share/lan_share_providers.h"
#include "media/mpv_player.h"
#include "peer_lines.h"
#include "support/library_test_env.h"
#include "support/sha256sum.h"

#include <QCoreApplication>
#include <QTimer>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::printLine;

namespace {

constexpr int kTimeoutMs = 90000;

int send(const QStringList& args)
{
    Providers providers;
    Video video;
    video.id = u"clip-1"_s;
    video.filePath = args.at(2);
    video.fileName = QFileInfo(video.filePath).fileName();
    video.fileSize = QFileInfo(video.filePath).size();
    video.duration = std::chrono::seconds(5);
    video.hash = test::sha256sum(video.filePath);
    video.title = u"Clip"_s;
    video.subtitleTracks = {
        SubtitleTrack{.id = u"en"_s, .language = u"en"_s, .filePath = args.at(3), .title = u"English"_s},
        SubtitleTrack{.id = u"ja"_s, .language = u"ja"_s, .filePath = args.at(4)},
    };
    SenderNotifier sender(video, senderDependenciesFrom(providers));
    bool announced = false;
    QObject::connect(&sender, &SenderNotifier::stateChanged, [&](const SenderState&, const SenderState& next) {
        if (next.phase == SenderPhase::waitingReceiver && !announced) {
            announced = true;
            printLine(u"code "_s + next.session->code);
        }
        if (isTerminal(next.phase)) {
            printLine(u"sender "_s + senderPhaseName(next.phase)
                      + (next.error ? u" "_s + next.error->msg() : QString()));
            QCoreApplication::exit(next.phase == SenderPhase::completed ? 0 : 1);
        }
    });
    spawn(u"lan_share_peer"_s, sender.startSession());
    QTimer::singleShot(kTimeoutMs, [] { QCoreApplication::exit(1); });
    return QCoreApplication::exec();
}

// Playing means time passes in the file. The player's replies resume this
// coroutine from inside its own event handling, so the wait is left to the
// application's loop rather than nested here.
QCoro::Task<> playReceived(Video video, int* result)
{
    auto* player = new MpvPlayer({.audioOutput = false, .decodeVideo = true}, QCoreApplication::instance());
    auto done = std::make_shared<bool>(false);
    const auto finish = [player, video, result, done](bool played) {
        if (std::exchange(*done, true))
            return;
        if (played)
            printLine(u"played %1 %2 %3"_s.arg(video.id)
                          .arg(video.subtitleTracks.size())
                          .arg(test::sha256sum(video.filePath)));
        else
            printLine(
                u"error the received video did not play (position %1 us of %2 us)"_s.arg(player->position().count())
                    .arg(player->duration().count()));
        *result = played ? 0 : 1;
        QCoreApplication::exit(*result);
    };
    QObject::connect(player, &MediaPlayer::positionChanged, player, [finish](std::chrono::microseconds position) {
        if (position > std::chrono::milliseconds(500))
            finish(true);
    });
    QTimer::singleShot(15000, player, [finish] { finish(false); });
    try {
        auto opening = player->open(video.filePath);
        co_await std::move(opening);
        auto playing = player->play();
        co_await std::move(playing);
    } catch (const std::exception& error) {
        printLine(u"error "_s + QString::fromUtf8(error.what()));
        *result = 1;
        QCoreApplication::exit(1);
    }
}

int receive(const QStringList& args)
{
    test::TempHome home;
    test::FakeServer server;
    if (!server.start())
        return 1;
    server.on(u"GET"_s, StudyRepository::kVideosPath, test::Response::json(nlohmann::ordered_json::array()));
    server.on(u"POST"_s, StudyRepository::kVideosPath, test::Response::json({{"id", "srv-9"}}, 201));
    server.on(u"POST"_s, StudyRepository::kVideosPath + u"srv-9/add_subtitle/"_s,
              test::Response::json(nlohmann::ordered_json::object(), 201));
    std::unique_ptr<Providers> providers = test::makeLibraryTestProviders(home.root(), server.baseUrl());
    providers->read(currentProfileIdProvider).set(5);
    ReceiverNotifier receiver(receiverDependenciesFrom(*providers));
    int result = 1;
    QObject::connect(&receiver, &ReceiverNotifier::stateChanged, [&](const ReceiverState&, const ReceiverState& next) {
        if (!isTerminal(next.phase))
            return;
        if (next.phase != ReceiverPhase::completed || !next.savedVideo) {
            printLine(u"receiver "_s + receiverPhaseName(next.phase) + u" "_s + next.statusMessage.value_or(QString()));
            QCoreApplication::exit(1);
            return;
        }
        // Played from the main loop, not from inside the import's last step.
        QTimer::singleShot(
            0, [video = *next.savedVideo, &result] { spawn(u"lan_share_peer"_s, playReceived(video, &result)); });
    });
    spawn(u"lan_share_peer"_s, receiver.connectWithSessionCode(args.at(2)));
    QTimer::singleShot(kTimeoutMs, [] { QCoreApplication::exit(1); });
    const int code = QCoreApplication::exec();
    receiver.dispose();
    providers.reset();
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == u"send"_s && args.size() == 5)
        return send(args);
    if (args.value(1) == u"receive"_s && args.size() == 3)
        return receive(args);
    printLine(u"usage: lan_share_peer send <video> <subtitle> <subtitle> | receive <code>"_s);
    return 2;
}
