#include "app/start_up.h"

#include "app/parlowen_app.h"
#include "core/config/build_settings.h"
#include "core/errors/uncaught_error.h"
#include "core/services/analytics_service.h"
#include "core/services/app_log_service.h"
#include "core/services/build_identity_service.h"
#include "app/providers/providers.h"
#include "infra/db/sqlite_setup.h"
#include "media/mpv_library.h"
#include "platform/widgets/qt_url_launcher.h"
#include "platform/widgets/qt_window_manager.h"

#include <QDebug>
#include <QLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace parlowen {

namespace platform_names {
// Registered in this fixed order; names are how services look each other up.
inline const QStringList order{
    QStringLiteral("connectivity"),   QStringLiteral("cloud_core"),   QStringLiteral("secure_storage"),
    QStringLiteral("text_to_speech"), QStringLiteral("media_native"), QStringLiteral("media_video"),
    QStringLiteral("screen_info"),    QStringLiteral("share"),        QStringLiteral("url_launcher"),
    QStringLiteral("window_manager"),
};
} // namespace platform_names

StartUp::StartUp(HostInterface& host)
    : m_host(host)
{
}

StartUp::~StartUp()
{
    // The root view belongs to the host's window; it must stop observing
    // before the observer goes.
    if (m_root && m_analyticsObserver)
        m_root->setAnalyticsObserver(nullptr);
}

int StartUp::run()
{
    try {
        // 1. The UI binding is the host's QApplication; nothing to do here.
        if (!m_host.window)
            throw std::runtime_error("the host passed no window");
        // 2. Logging first, so everything after it reaches the log file.
        AppLogService::instance().initialize();
        // 3. The flavor and channel of the first install.
        BuildIdentityService::instance().ensureInitialized();
        // 4. There is no cloud SDK in this build: nothing to initialise.
        // 5. Analytics never fails the start-up; a failure leaves it off.
        AnalyticsService::instance().start(BuildSettings::analyticsMeasurementId(),
                                           BuildSettings::analyticsApiSecret());
        // 6. Diagnostic lines, through the debug print so the log file gets them.
        for (const QString& line : BuildIdentityService::instance().diagnosticLines())
            qDebug().noquote() << line;
        registerPlatformServices();
        // 7. Window options, then show and focus without holding up the rest.
        initializeWindow();
        // 8. SQLite probe.
        prepareSqlite();
        // 9. The media engine.
        MpvLibrary::ensureLoaded();
        // 10. The root view.
        startRootView();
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
    for (const QString& name : platform_names::order) {
        if (name == QStringLiteral("url_launcher"))
            m_host.platformServices->add(name, m_urlLauncher);
        else if (name == QStringLiteral("window_manager"))
            m_host.platformServices->add(name, m_windowManager);
    }
}

void StartUp::initializeWindow()
{
    if (!m_windowManager)
        m_windowManager = new QtWindowManager(m_host.window, m_host.window);
    m_windowManager->applyStartupOptions();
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
    if (m_host.channels) {
        m_providers->overrideWithValue(
            methodChannelRegistryProvider,
            std::shared_ptr<MethodChannelRegistry>(m_host.channels, [](MethodChannelRegistry*) {}));
    }
    QObject::connect(window, &QObject::destroyed, [this] {
        m_root = nullptr;
        m_providers->disposeAll();
    });
    // Analytics observes routes only when its session started.
    if (AnalyticsService::instance().isStarted())
        m_analyticsObserver = std::make_unique<AnalyticsRouteObserver>();
    m_root = new ParlowenApp(m_providers.get(), m_analyticsObserver.get(), window);
    QLayout* layout = window->layout();
    if (!layout) {
        layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    layout->addWidget(m_root);
}

} // namespace parlowen
