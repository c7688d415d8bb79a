// One running copy's side of a LAN share with its page on the screen, for
// bench_lan_transfer inside a network namespace: the application's state
// machine, the page that shows it (a window of common size, the light
// theme, composed as the application's window is) and the real interface
// list. The home is the process's $HOME; the
// server the receiver would register the video with is a closed port on the
// namespace's own loopback.
//
//   lan_pages_peer send <file>
//       offers the file from the sender page; prints "ready <code>" once the
//       session waits, then "sender <phase>" when the share ends.
//   lan_pages_peer receive <code>
//       receives on the receiver page and prints "received <transfer ms>"
//       (from asking for the files until they are all written, hashed and
//       checked), then ends with the import; or "receiver <phase> <message>".
//
// Exit 0 when the share completed; 1 otherwise; 2 on bad arguments.

#include "core/async/task.h"
#include "core/di/core_providers.h"
#include "core/network/api_client.h"
#include "core/network/device_info_service.h"
#include "features/auth/application/current_profile.h"
#include "features/auth/auth_providers.h"
#include "features/lan_share/application/receiver_notifier.h"
#include "features/lan_share/application/sender_notifier.h"
#include "features/lan_share/lan_share_providers.h"
#include "features/lan_share/presentation/lan_scan_receiver_page.h"
#include "features/lan_share/presentation/lan_share_sender_page.h"
#include "shared/theme/app_theme.h"

#include <QApplication>
#include <QOpenGLWidget>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

using namespace parlowen;
using namespace Qt::StringLiterals;

namespace {

constexpr int kTimeoutMs = 600000;
// A window of common size: the page's repaints cost what they cost on a desktop.
constexpr QSize kWindow(1280, 800);

// As the application's window is made: a hidden OpenGL widget has the window
// composed through OpenGL from its creation (the player draws with it), so
// every repaint presents the whole window. Not on a platform without
// windows on screen, as in the application.
void composeAsTheApplication(QWidget* window)
{
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return;
    auto* anchor = new QOpenGLWidget(window);
    anchor->setAttribute(Qt::WA_DontShowOnScreen);
    anchor->hide();
}

void printLine(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

std::unique_ptr<Providers> makeProviders()
{
    auto providers = std::make_unique<Providers>();
    // Nothing leaves the namespace: the registration after the import finds
    // a closed port.
    providers->overrideWith(apiClientProvider, [](Providers& p) {
        return std::make_shared<ApiClient>(p.read(deviceInfoServiceProvider), p.read(secureStoreProvider),
                                           u"http://127.0.0.1:9"_s);
    });
    return providers;
}

int send(const QStringList& args)
{
    std::unique_ptr<Providers> providers = makeProviders();
    Video video;
    video.id = u"bench-1"_s;
    video.filePath = args.at(2);
    video.fileName = QFileInfo(video.filePath).fileName();
    video.fileSize = QFileInfo(video.filePath).size();
    video.duration = std::chrono::seconds(60);
    video.hash = QString(64, u'b');
    video.title = u"Bench"_s;
    LanShareSenderPageDependencies deps;
    deps.makeNotifier = [&providers](const Video& shared) { return makeSenderNotifier(*providers, shared); };
    deps.isSignedIn = [] { return true; };
    LanShareSenderPage page(video, std::move(deps));
    bool announced = false;
    QObject::connect(page.notifier(), &SenderNotifier::stateChanged, [&](const SenderState&, const SenderState& next) {
        if (next.phase == SenderPhase::waitingReceiver && next.session && !announced) {
            announced = true;
            printLine(u"ready "_s + next.session->code);
        }
        if (isTerminal(next.phase)) {
            printLine(u"sender "_s + senderPhaseName(next.phase));
            const int code = next.phase == SenderPhase::completed ? 0 : 1;
            QTimer::singleShot(0, [code] { QCoreApplication::exit(code); });
        }
    });
    composeAsTheApplication(&page);
    page.resize(kWindow);
    page.show();
    QTimer::singleShot(kTimeoutMs, [] { QCoreApplication::exit(1); });
    return QCoreApplication::exec();
}

int receive(const QStringList& args)
{
    std::unique_ptr<Providers> providers = makeProviders();
    providers->read(currentProfileIdProvider).set(5);
    LanScanReceiverPageDependencies deps;
    deps.makeNotifier = [&providers] { return makeReceiverNotifier(*providers); };
    deps.isSignedIn = [] { return true; };
    auto page = std::make_unique<LanScanReceiverPage>(std::move(deps));
    QElapsedTimer clock;
    bool measured = false;
    QObject::connect(page->notifier(), &ReceiverNotifier::stateChanged,
                     [&](const ReceiverState& previous, const ReceiverState& next) {
                         if (next.phase == ReceiverPhase::receiving && previous.phase != ReceiverPhase::receiving)
                             clock.start();
                         const bool checked = next.phase == ReceiverPhase::committing
                             || next.phase == ReceiverPhase::syncingServer || next.phase == ReceiverPhase::completed;
                         if (checked && !measured && clock.isValid()) {
                             measured = true;
                             printLine(u"received %1"_s.arg(clock.elapsed()));
                         }
                         if (isTerminal(next.phase)) {
                             if (next.phase != ReceiverPhase::completed)
                                 printLine(u"receiver "_s + receiverPhaseName(next.phase) + u' '
                                           + next.statusMessage.value_or(QString()));
                             const int code = next.phase == ReceiverPhase::completed && measured ? 0 : 1;
                             QTimer::singleShot(0, [code] { QCoreApplication::exit(code); });
                         }
                     });
    composeAsTheApplication(page.get());
    page->resize(kWindow);
    page->show();
    // As the code field does with its sixth digit.
    QTimer::singleShot(0, page.get(), [&page, code = args.at(2)] {
        spawn(u"lan_pages_peer"_s, page->notifier()->connectWithSessionCode(code));
    });
    QTimer::singleShot(kTimeoutMs, [] { QCoreApplication::exit(1); });
    const int result = QCoreApplication::exec();
    page.reset();
    providers.reset();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    AppTheme::applyToApplication(AppTheme::lightTheme());
    const QStringList args = app.arguments();
    if (args.value(1) == u"send"_s && args.size() == 3)
        return send(args);
    if (args.value(1) == u"receive"_s && args.size() == 3)
        return receive(args);
    printLine(u"usage: lan_pages_peer send <file> | receive <code>"_s);
    return 2;
}
