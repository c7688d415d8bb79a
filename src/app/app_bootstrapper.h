#pragma once

#include "core/config/init_data.h"
#include "core/utils/observable.h"
#include "features/accounts/domain/profile_item.h"
#include "features/auth/application/current_profile.h"

#include <QCoroTask>
#include <QDialog>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace parlowen {

class ApiClient;
class AppConfigService;
class ProfilePreferencesService;
class SessionNotifier;
class UrlLauncher;
struct SessionState;

// What the early initialisation works with, handed over by the composition
// root (app/root_dependencies.h). Each service is fetched when first needed,
// after the first frame, as before; one that cannot be created throws and
// that part of the initialisation is skipped.
struct AppBootstrapperDependencies {
    std::function<ApiClient&()> apiClient;
    std::function<AppConfigService&()> appConfig;
    std::function<SessionNotifier&()> session;
    std::function<CurrentProfileId&()> currentProfile;
    std::function<ProfilePreferencesService&()> profilePreferences;
    std::function<QCoro::Task<QList<ProfileItem>>()> fetchProfiles;
    // The launcher "Go to Website" uses; null: the desktop's own.
    std::function<UrlLauncher*()> urlLauncher;
    // What "Exit" runs; empty: the application quits.
    std::function<void()> exit;
};

// Wraps the navigator once, outside the consent gate, and shows its child
// unchanged. Once, after the first frame, it runs the early initialisation:
// it fetches the server configuration, restores the signed-in session and
// the learner profile in use, keeps the current profile saved per user for
// the rest of the run, and blocks the application with an update dialog when
// the server demands an update.
class AppBootstrapper : public QWidget {
    Q_OBJECT
public:
    static inline const QString kUpdateTitle = QStringLiteral("Update Required");
    static inline const QString kGoToWebsite = QStringLiteral("Go to Website");
    static inline const QString kExit = QStringLiteral("Exit");

    // Without dependencies (widget tests) it only shows its child.
    AppBootstrapper(QWidget* child, std::optional<AppBootstrapperDependencies> dependencies, QWidget* parent = nullptr);
    ~AppBootstrapper() override;

    QWidget* child() const { return m_child; }
    bool earlyInitScheduled() const { return m_earlyInitScheduled; }
    // Whether the early initialisation has run to its end (earlyInitFinished).
    bool isEarlyInitFinished() const { return m_earlyInitFinished; }
    // The update dialog (a CompactAlertDialog) once shown.
    QDialog* forceUpdateDialog() const { return m_updateDialog; }

    // "A new version is required. Please visit <domain> to download the
    // latest version." with the host name of `website`.
    static QString updateMessage(const QString& website);

Q_SIGNALS:
    void earlyInitFinished();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<> earlyInit();
    void followCurrentProfile();
    void followSession();
    // The cached account with the stored token, when there is one.
    void showCachedSession();
    // The server's configuration, else the cached copy, else the default.
    QCoro::Task<InitData> fetchConfiguration();
    QCoro::Task<> restoreSession();
    void ensureProfileSelectionForSession(const SessionState& session);
    void showForceUpdateDialog();
    void openWebsite();
    UrlLauncher& urlLauncher();

    QWidget* m_child;
    std::optional<AppBootstrapperDependencies> m_deps;
    bool m_earlyInitScheduled = false;
    bool m_earlyInitFinished = false;
    // The next change of the current profile came from the account's
    // default and is not saved as the user's choice.
    bool m_skipSave = false;
    Subscription m_currentProfileSubscription;
    QMetaObject::Connection m_sessionSubscription;
    QPointer<QDialog> m_updateDialog;
    QPointer<UrlLauncher> m_ownUrlLauncher;
    std::function<void()> m_exitHandler;
};

} // namespace parlowen
