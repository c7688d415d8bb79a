// The parlowen executable: opens the window, loads the application library
// from the "data" folder beside itself and hands it the window.

#include "host/host_window.h"
#include "host_api/host_interface.h"
#include "host_api/windows_view_channel.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLibrary>
#include <QScreen>

#include <clocale>
#include <cstdio>

namespace {

QString appLibraryPath()
{
    // Built from the executable's own folder, never the working directory.
    const QString dir = QCoreApplication::applicationDirPath();
#ifdef _WIN32
    return QDir(dir).filePath(QStringLiteral("data/app.dll"));
#else
    return QDir(dir).filePath(QStringLiteral("data/libapp.so"));
#endif
}

void fail(const QString& message)
{
    std::fprintf(stderr, "parlowen: %s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    // libmpv refuses to start unless numbers are formatted the C way.
    std::setlocale(LC_NUMERIC, "C");

    parlowen::HostInterface host;
    for (int i = 1; i < argc; ++i)
        host.arguments << QString::fromLocal8Bit(argv[i]);

    parlowen::HostWindow window;
    window.setWindowTitle(QStringLiteral("parlowen"));
    window.move(10, 10);
    window.resize(1280, 720);

    parlowen::MethodChannelRegistry channels;
    channels.setHandler(parlowen::kWindowsViewChannel,
                        parlowen::makeWindowsViewHandler([&window] { window.forceRedraw(); }));
    parlowen::PlatformServiceRegistry services;
    host.window = &window;
    host.channels = &channels;
    host.platformServices = &services;

    const QString libraryPath = appLibraryPath();
    QLibrary library(libraryPath);
    if (!library.load()) {
        fail(QStringLiteral("cannot load the application library %1: %2").arg(libraryPath, library.errorString()));
        return 1;
    }
    auto entry = reinterpret_cast<ParlowenAppEntry>(library.resolve(PARLOWEN_APP_ENTRY_NAME));
    if (!entry) {
        fail(QStringLiteral("the application library %1 has no entry point %2")
                 .arg(libraryPath, QStringLiteral(PARLOWEN_APP_ENTRY_NAME)));
        return 1;
    }
    if (entry(&host) != parlowen::kAppStarted) {
        fail(QStringLiteral("start-up failed; see the messages above"));
        return 1;
    }
    // Shown once the first frame is ready; the library may have shown it already.
    if (!window.isVisible())
        window.show();
    return application.exec();
}
