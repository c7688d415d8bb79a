#include "app/app_bootstrapper.h"

#include "app/parlowen_app.h"
#include "features/study/application/favorites_callbacks.h"
#include "core/async/task.h"
#include "core/config/build_settings.h"
#include "core/errors/uncaught_error.h"
#include "core/logging/log_categories.h"
#include "core/network/api_client.h"
#include "core/config/app_config_service.h"
#include "core/preferences/profile_preferences_service.h"
#include "features/accounts/domain/profiles_repository.h"
#include "features/auth/application/session_notifier.h"
#include "platform/url_launcher.h"
#include "platform/widgets/blocked_close_requests.h"
#include "platform/widgets/qt_url_launcher.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/scrim.h"

#include "shared/navigation/navigator.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace parlowen {

namespace {

void logIgnored(const char* what)
{
    qCDebug(lcApp).noquote() << QStringLiteral("[AppBootstrapper] %1: %2")
                                    .arg(QString::fromLatin1(what), describeException(std::current_exception()));
}

// The update dialog: neither Escape nor a click beside it takes it away;
// the application stays blocked behind it until it quits. Closing the
// window, or the dialog from the window manager, quits the application.
class ForceUpdateDialog final : public CompactAlertDialog {
public:
    explicit ForceUpdateDialog(QWidget* window)
        : CompactAlertDialog(window)
    {
        // The title bar's close button of the window it blocks reaches the
        // window's close handling, which quits.
        setProperty(kTakesWindowCloseProperty, true);
    }

    // The application is quitting: its quit closes every window, this one
    // first, and gives up when one refuses.
    void letClose() { m_leaving = true; }

    void reject() override {}

protected:
    void closeEvent(QCloseEvent* event) override
    {
        QWidget* window = parentWidget();
        if (m_leaving || !window || !window->isVisible()) {
            event->accept();
            return;
        }
        event->ignore();
        // The window manager closes the dialog itself (Alt+F4 while it has the
        // focus): to the user that is the application.
        if (event->spontaneous()) {
            QPointer<QWidget> target = window;
            QTimer::singleShot(0, target, [target] {
                if (target)
                    target->close();
            });
        }
    }

private:
    bool m_leaving = false;
};

} // namespace

AppBootstrapper::AppBootstrapper(QWidget* child, std::optional<AppBootstrapperDependencies> dependencies,
                                 QWidget* parent)
    : QWidget(parent)
    , m_child(child)
    , m_deps(std::move(dependencies))
    , m_exitHandler(m_deps && m_deps->exit ? m_deps->exit : std::function<void()>([] { QCoreApplication::quit(); }))
{
    setObjectName(QStringLiteral("appBootstrapper"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

AppBootstrapper::~AppBootstrapper()
{
    m_currentProfileSubscription.cancel();
    disconnect(m_sessionSubscription);
}

void AppBootstrapper::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (m_earlyInitScheduled || !m_deps)
        return;
    // After the first frame, never again.
    m_earlyInitScheduled = true;
    QTimer::singleShot(0, this, [this] { spawn(QStringLiteral("AppBootstrapper"), earlyInit()); });
}

QCoro::Task<> AppBootstrapper::earlyInit()
{
    QPointer<AppBootstrapper> self(this);

    // Each part runs under its own guard: a service that cannot be created
    // or fails skips only what needs it, and the rest goes on.
    followCurrentProfile();
    followSession();
    // The learner's account and data space show at once, whatever the
    // server does: neither the configuration nor the account's answer is
    // waited for first.
    showCachedSession();

    // Both go to the server side by side; a server that never answers holds
    // each for its own time limit only.
    auto fetching = fetchConfiguration();
    auto restoring = restoreSession();
    const InitData config = co_await std::move(fetching);
    // Each task guards itself; both end before this one does.
    co_await std::move(restoring);
    if (!self)
        co_return;

    if (config.enableForceUpdate)
        showForceUpdateDialog();
    m_earlyInitFinished = true;
    Q_EMIT earlyInitFinished();
}

void AppBootstrapper::followCurrentProfile()
{
    try {
        // Every change to a profile is remembered for the user, except the
        // one made here from the account's default.
        CurrentProfileId& current = m_deps->currentProfile();
        m_currentProfileSubscription = current.listen([this](const std::optional<qint64>& profileId) {
            if (!profileId)
                return;
            if (m_skipSave) {
                m_skipSave = false;
                return;
            }
            try {
                const std::optional<QVariantMap> user = m_deps->session().state().userMap();
                m_deps->profilePreferences().saveForUser(*profileId, user);
            } catch (...) {
                logIgnored("profile choice not saved");
            }
        });
    } catch (...) {
        logIgnored("profile choices not followed");
    }
}

void AppBootstrapper::followSession()
{
    try {
        SessionNotifier& session = m_deps->session();
        m_sessionSubscription = connect(
            &session, &SessionNotifier::stateChanged, this,
            [this](const SessionState&, const SessionState& next) { ensureProfileSelectionForSession(next); });
        ensureProfileSelectionForSession(session.state());
    } catch (...) {
        logIgnored("session not followed");
    }
}

void AppBootstrapper::showCachedSession()
{
    try {
        const std::optional<QString> token = m_deps->apiClient().loadToken();
        if (!token || token->isEmpty())
            return;
        // The last known account, before any server call.
        m_deps->session().loadCachedSession();
    } catch (...) {
        logIgnored("cached session not shown");
    }
}

QCoro::Task<InitData> AppBootstrapper::fetchConfiguration()
{
    // fetchAndSave itself never fails; what can is reaching the services.
    const AppBootstrapperDependencies deps = *m_deps;
    try {
        AppConfigService& config = deps.appConfig();
        std::optional<InitData> fetched;
        try {
            ApiClient& api = deps.apiClient();
            auto fetching = config.fetchAndSave(api);
            fetched = co_await std::move(fetching);
        } catch (...) {
            logIgnored("configuration not fetched");
        }
        // Without a client, the copy of the last successful start.
        if (!fetched)
            fetched = config.load();
        co_return *fetched;
    } catch (...) {
        logIgnored("configuration not read");
    }
    co_return InitData{};
}

QCoro::Task<> AppBootstrapper::restoreSession()
{
    QPointer<AppBootstrapper> self(this);
    const AppBootstrapperDependencies deps = *m_deps;
    try {
        const std::optional<QString> token = deps.apiClient().loadToken();
        if (!token || token->isEmpty())
            co_return;
        SessionNotifier& session = deps.session();
        auto refreshing = session.refreshMe();
        co_await std::move(refreshing);
        if (!self)
            co_return;
    } catch (...) {
        logIgnored("session not restored");
        co_return;
    }

    try {
        const std::optional<QVariantMap> user = deps.session().state().userMap();
        ProfilePreferencesService& preferences = deps.profilePreferences();
        CurrentProfileId& current = deps.currentProfile();
        if (const std::optional<qint64> saved = preferences.getForUser(user)) {
            current.set(saved);
            co_return;
        }
        const std::optional<QString> asker = sessionUserIdentity(deps.session().state());
        const bool signedIn = deps.session().state().isSignedIn();
        const std::optional<qint64> before = current.value();
        auto fetching = deps.fetchProfiles();
        const QList<ProfileItem> profiles = co_await std::move(fetching);
        if (!self)
            co_return;
        // The list is the asker's: it decides nothing once another account
        // (or none) is signed in or a profile was chosen meanwhile.
        const SessionState& now = deps.session().state();
        if (now.isSignedIn() != signedIn || sessionUserIdentity(now) != asker || current.value() != before)
            co_return;
        const std::optional<qint64> chosen = chooseDefaultProfileId(profiles);
        if (!chosen)
            co_return;
        current.set(chosen);
        preferences.saveForUser(*chosen, user);
    } catch (...) {
        logIgnored("profile not restored");
    }
}

void AppBootstrapper::ensureProfileSelectionForSession(const SessionState& session)
{
    if (!session.isSignedIn() || !session.user)
        return;
    try {
        CurrentProfileId& current = m_deps->currentProfile();
        if (current.value())
            return;
        const std::optional<qint64> defaultId = session.defaultProfileId;
        if (defaultId) {
            m_skipSave = true;
            current.set(defaultId);
        }

        // A choice saved for this user wins over the account's default.
        const std::optional<QVariantMap> user = session.userMap();
        ProfilePreferencesService& preferences = m_deps->profilePreferences();
        const std::optional<qint64> saved = preferences.getForUser(user);
        if (!saved) {
            if (defaultId)
                preferences.saveForUser(*defaultId, user);
            return;
        }
        if (current.value() == defaultId)
            current.set(saved);
    } catch (...) {
        logIgnored("profile not selected for the session");
    }
}

QString AppBootstrapper::updateMessage(const QString& website)
{
    QString domain = QUrl(website).host();
    if (domain.isEmpty())
        domain = website;
    return QStringLiteral("A new version is required. Please visit %1 to download the latest version.").arg(domain);
}

void AppBootstrapper::showForceUpdateDialog()
{
    if (m_updateDialog)
        return;
    QWidget* over = RootNavigatorKey::currentNavigator();
    if (!over)
        over = this;
    auto* dialog = new ForceUpdateDialog(over->window());
    dialog->setObjectName(QStringLiteral("forceUpdateDialog"));
    dialog->setTitle(kUpdateTitle);
    dialog->setContentText(updateMessage(BuildSettings::productWebsite()));
    QPushButton* website = dialog->addAction(kGoToWebsite);
    website->setObjectName(QStringLiteral("goToWebsiteButton"));
    website->setDefault(true); // Return must not quit the application
    connect(website, &QPushButton::clicked, this, [this] { openWebsite(); });
    QPushButton* exit = dialog->addAction(kExit);
    exit->setObjectName(QStringLiteral("exitButton"));
    connect(exit, &QPushButton::clicked, this, [this, dialog] {
        dialog->letClose();
        if (m_exitHandler)
            guarded(QStringLiteral("AppBootstrapper.exit"), m_exitHandler);
    });
    dialog->setWindowModality(Qt::ApplicationModal);
    m_updateDialog = dialog;
    dialog->show();
}

UrlLauncher& AppBootstrapper::urlLauncher()
{
    if (m_deps && m_deps->urlLauncher) {
        if (UrlLauncher* launcher = m_deps->urlLauncher())
            return *launcher;
    }
    // No launcher installed in the scope: the desktop's own.
    if (!m_ownUrlLauncher)
        m_ownUrlLauncher = new QtUrlLauncher(this);
    return *m_ownUrlLauncher;
}

void AppBootstrapper::openWebsite()
{
    try {
        urlLauncher().launchExternal(QUrl(BuildSettings::productWebsite()));
    } catch (...) {
        logIgnored("web site not opened");
    }
}

} // namespace parlowen
