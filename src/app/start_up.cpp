#include "app/start_up.h"

#include "shared/navigation/navigator.h"
#include "app/app_router.h"
#include "app/parlowen_app.h"
#include "app/qt_translations.h"
#include "app/root_dependencies.h"
#include "features/library/presentation/video_library_page.h"
#include "core/async/pending_writes.h"
#include "core/async/task.h"
#include "core/config/build_settings.h"
#include "core/errors/uncaught_error.h"
#include "core/analytics/analytics_service.h"
#include "core/logging/app_log_service.h"
#include "core/logging/log_categories.h"
#include "core/config/build_identity_service.h"
#include "core/di/core_providers.h"
#include "platform/platform_providers.h"
#include "core/storage/app_path_service.h"
#include "features/lan_share/application/receiver_notifier.h"
#include "features/lan_share/data/lan_received_files.h"
#include "features/library/application/mkv_export_service.h"
#include "features/library/library_providers.h"
#include "infra/db/sqlite_setup.h"
#include "media/mpv_library.h"
#include "platform/widgets/blocked_close_requests.h"
#include "platform/widgets/outline_font_weight.h"
#include "platform/widgets/qt_url_launcher.h"
#include "platform/widgets/qt_window_manager.h"

#include <QCloseEvent>
#include <QDebug>
#include <QGuiApplication>
#include <QOpenGLWidget>
#include <QLayout>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <cstdio>

namespace parlowen {

using namespace std::chrono_literals;

namespace {

// How long a shutdown waits for the pages' last writes.
constexpr auto kLastWritesLimit = 5s;

// Holds the window's close until the shutdown has run; filters installed
// later see the event first.
class CloseWatch final : public QObject {
public:
    CloseWatch(QWidget* window, std::function<void()> onClose)
        : QObject(window)
        , m_onClose(std::move(onClose))
    {
        window->installEventFilter(this);
    }
    bool allowClose = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Close || allowClose || watched != parent())
            return QObject::eventFilter(watched, event);
        event->ignore();
        m_onClose();
        return true;
    }

private:
    std::function<void()> m_onClose;
};

// What exports and transfers that were running when the application was
// killed left behind: their own temporary files only, never one a run still
// uses. On a worker: a slow disk must not hold up the window.
void removeLeftoversOfKilledRuns()
{
    QString exportRecords;
    try {
        exportRecords = MkvExportService::defaultRecordsFolder(AppPathService::instance());
    } catch (const std::exception& error) {
        qCWarning(lcApp) << "no leftovers of MKV exports removed:" << error.what();
    }
    QString receivedFiles;
    try {
        receivedFiles = receivedFilesFolder();
    } catch (const std::exception& error) {
        qCWarning(lcApp) << "no partial copies of received files removed:" << error.what();
    }
    const QString transfers = ReceiverNotifier::defaultTemporaryRoot();
    QThreadPool::globalInstance()->start([exportRecords, transfers, receivedFiles] {
        if (!exportRecords.isEmpty())
            MkvExportService::removeLeftovers(exportRecords);
        LanReceivedFiles::removeLeftoversOfKilledRuns(transfers, receivedFiles);
    });
}

// For start-up measurements: with PARLOWEN_TRACE_STARTUP set, one line per
// stage on standard error with the steady clock's time (the monotonic clock
// on Linux), which a caller compares with its own time of the start.
void traceStage(const char* stage)
{
    static const bool tracing = qEnvironmentVariableIsSet("PARLOWEN_TRACE_STARTUP");
    if (!tracing)
        return;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::fprintf(stderr, "parlowen: stage %s at %.1f ms\n", stage,
                 std::chrono::duration<double, std::milli>(now).count());
    std::fflush(stderr);
}

} // namespace

StartUp::StartUp(HostInterface& host)
    : m_host(host)
{}

StartUp::~StartUp()
{
    // The root view belongs to the host's window; it must stop observing
    // before the observer goes.
    if (m_root && m_analyticsObserver)
        rootView()->detachAnalyticsObserver();
    QObject::disconnect(m_windowGone);
    delete m_closeWatch.data();
    // The scope goes with this object; the root view cannot outlive it.
    disposeNow();
}

ParlowenApp* StartUp::rootView() const
{
    return static_cast<ParlowenApp*>(m_root.data());
}

int StartUp::run()
{
    try {
        traceStage("start");
        // 1. The UI binding is the host's QApplication; nothing to do here.
        if (!m_host.window)
            throw std::runtime_error("the host passed no window");
        // Before the first text is measured: a font drawn once keeps its engine.
        drawOutlineFontsAtOneWeight();
        // 2. Logging first, so everything after it reaches the log file.
        AppLogService::instance().initialize();
        // Qt's own dialogs and menus speak the application's language.
        installQtTranslations(QCoreApplication::instance());
        // 3. The flavor and channel of the first install.
        BuildIdentityService::instance().ensureInitialized();
        // 4. There is no cloud SDK in this build: nothing to initialise.
        // 5. Analytics never fails the start-up; a failure leaves it off.
        m_analytics = std::make_shared<AnalyticsService>();
        m_analytics->start(BuildSettings::analyticsMeasurementId(), BuildSettings::analyticsApiSecret());
        // 6. Diagnostic lines, through the debug print so the log file gets them.
        for (const QString& line : BuildIdentityService::instance().diagnosticLines())
            qCDebug(lcApp).noquote() << line;
        registerPlatformServices();
        traceStage("services");
        // 7. Window options, then show and focus without holding up the rest.
        prepareVideoSurface();
        initializeWindow();
        // 8. SQLite probe.
        prepareSqlite();
        removeLeftoversOfKilledRuns();
        traceStage("sqlite");
        // 9. The media engine.
        MpvLibrary::ensureLoaded();
        traceStage("media engine");
        // 10. The root view.
        startRootView();
        traceStage("root view");
        return kAppStarted;
    } catch (...) {
        reportUncaughtError(QStringLiteral("StartUp"), std::current_exception());
        return kAppStartFailed;
    }
}

void StartUp::registerPlatformServices()
{
    if (!m_host.platformServices)
        return;
    m_windowManager = new QtWindowManager(m_host.window, m_host.window);
    m_urlLauncher = new QtUrlLauncher(m_host.window);
    for (const QString& name : kPlatformServiceOrder) {
        if (name == QStringLiteral("url_launcher"))
            m_host.platformServices->add(name, m_urlLauncher);
        else if (name == QStringLiteral("window_manager"))
            m_host.platformServices->add(name, m_windowManager);
    }
}

void StartUp::prepareVideoSurface()
{
    // The player draws with OpenGL, and a top-level window composes OpenGL
    // children only when its native window was created for them: the first
    // picture would otherwise re-create it (black for a moment, and the
    // QWindow that watchers hold is replaced). A hidden OpenGL widget that
    // never initialises makes the window OpenGL-ready from its creation.
    // Platforms without windows on screen have no use for it.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return;
    auto* anchor = new QOpenGLWidget(m_host.window);
    anchor->setObjectName(QStringLiteral("videoSurfaceAnchor"));
    anchor->setAttribute(Qt::WA_DontShowOnScreen);
    anchor->hide();
}

void StartUp::initializeWindow()
{
    if (!m_windowManager)
        m_windowManager = new QtWindowManager(m_host.window, m_host.window);
    m_windowManager->applyStartupOptions();
    // The cue edit page covers the window as a modal dialog; the title bar's
    // close button must still reach the window's close handling.
    forwardBlockedCloseRequests(m_host.window);
    QPointer<QtWindowManager> wm(m_windowManager);
    QTimer::singleShot(0, m_windowManager, [wm] {
        if (!wm)
            return;
        wm->show();
        wm->focus();
    });
}

void StartUp::startRootView()
{
    QWidget* window = m_host.window;
    // The root provider scope, with no overrides. It outlives the root view:
    // the window (and the view) is destroyed when the application quits.
    m_providers = std::make_unique<Providers>();
    if (m_urlLauncher) {
        // The window owns the launcher; the scope only lends it out.
        m_providers->overrideWithValue(urlLauncherProvider,
                                       std::shared_ptr<UrlLauncher>(m_urlLauncher, [](UrlLauncher*) {}));
    }
    if (m_windowManager) {
        m_providers->overrideWithValue(windowManagerProvider,
                                       std::shared_ptr<WindowManager>(m_windowManager, [](WindowManager*) {}));
    }
    if (m_analytics)
        m_providers->overrideWithValue(analyticsServiceProvider, m_analytics);
    if (m_host.channels) {
        m_providers->overrideWithValue(
            methodChannelRegistryProvider,
            std::shared_ptr<MethodChannelRegistry>(m_host.channels, [](MethodChannelRegistry*) {}));
    }
    m_closeWatch = new CloseWatch(window, [this] {
        if (m_shuttingDown)
            return;
        m_shuttingDown = true;
        // Out of the close event's dispatch: the pages about to go filter it too.
        QTimer::singleShot(0, m_host.window, [this] { spawn(QStringLiteral("StartUp.shutDown"), shutDown()); });
    });
    // A window destroyed without being closed: QWidget announces it before
    // deleting its children, so the root view still has to go first here.
    m_windowGone = QObject::connect(window, &QObject::destroyed, [this] { disposeNow(); });
    // Analytics observes routes only when its session started.
    if (AnalyticsService& analytics = m_providers->read(analyticsServiceProvider); analytics.isStarted())
        m_analyticsObserver = std::make_unique<AnalyticsRouteObserver>(analytics);
    ParlowenAppDependencies dependencies = rootViewDependencies(*m_providers, m_analyticsObserver.get());
    // The features register their pages with the root scope before the
    // navigator asks for the first one.
    AppRouter::setProviders(m_providers.get());
    m_root = new ParlowenApp(std::move(dependencies), window);
    QLayout* layout = window->layout();
    if (!layout) {
        layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    layout->addWidget(m_root);
    traceLibraryShown();
}

void StartUp::traceLibraryShown()
{
    // For start-up measurements (bench/bench_startup.cpp): one line on
    // standard error once the library has loaded and been painted.
    if (!qEnvironmentVariableIsSet("PARLOWEN_TRACE_STARTUP"))
        return;
    auto* library = qobject_cast<VideoLibraryPage*>(rootView()->navigator()->currentPage());
    if (!library)
        return;
    QObject::connect(
        library, &VideoLibraryPage::firstLoadFinished, library,
        [library] {
            // A zero timer runs after the repaint the load posted.
            QTimer::singleShot(0, library, [] {
                std::fprintf(stderr, "parlowen: library shown\n");
                std::fflush(stderr);
            });
        },
        Qt::SingleShotConnection);
}

QCoro::Task<void> StartUp::shutDown()
{
    QPointer<QWidget> window(m_host.window);
    const auto alive = m_life.watch();
    // Page destructors start their last writes (progress on leaving).
    deleteRootView();
    if (!m_disposed) {
        auto settling = m_providers->read(pendingWritesProvider).settle(kLastWritesLimit);
        const bool settled = co_await std::move(settling);
        // Deleted meanwhile: its destructor has disposed the services.
        if (!alive)
            co_return;
        if (!settled)
            qCDebug(lcApp).noquote() << "[StartUp] Closing without the last writes: they did not end in time";
    }
    disposeNow();
    if (window && m_closeWatch) {
        static_cast<CloseWatch*>(m_closeWatch.data())->allowClose = true;
        window->close();
    }
}

void StartUp::deleteRootView()
{
    delete m_root.data();
    // The route table's pages would read the scope about to go.
    if (m_providers && AppRouter::providers() == m_providers.get())
        AppRouter::setProviders(nullptr);
}

void StartUp::disposeNow()
{
    if (m_disposed)
        return;
    m_disposed = true;
    deleteRootView();
    if (m_providers)
        m_providers->disposeAll();
}

} // namespace parlowen
