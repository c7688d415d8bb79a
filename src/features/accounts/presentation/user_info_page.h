#pragma once

#include "features/accounts/domain/profile_item.h"
#include "features/accounts/presentation/account_screen_dependencies.h"
#include "features/accounts/presentation/account_security_card.h"
#include "features/accounts/presentation/profile_switcher_dialog.h"
#include "features/auth/domain/session_state.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace parlowen {

class DeleteAccountDialog;
class ProfileAvatar;
class ProfileStripCard;

// The account screen "/user-info": the masked user name with the shown
// profile's avatar, the profile strip, the account's security (an initial
// password, the e-mail address, deleting the account), the session's error
// and "退出登录". Signed out it shows nothing and gives its place to the
// sign-in page. Opening it offers to move anonymous data into the account,
// refreshes the session quietly and restores the user's saved profile.
//
// Every answer is checked against the page after it arrives: a page that
// has gone does nothing, and a profile list asked for under an earlier
// session (or before a later reload) is dropped.
class UserInfoPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxContentWidth = 720;

    explicit UserInfoPage(AccountScreenDependencies dependencies, QWidget* parent = nullptr);
    ~UserInfoPage() override;

    // What the page shows, for tests.
    enum class Body { signedOut, loading, failed, content };
    Body body() const { return m_body; }
    bool isRedirectScheduled() const { return m_redirectScheduled; }
    int reloadCount() const { return m_reloadCount; }
    const QList<ProfileItem>& profiles() const { return m_profiles; }
    std::optional<qint64> shownProfileId() const { return m_shownId; }
    const std::optional<ProfileItem>& shownProfile() const { return m_shownProfile; }
    bool isDeletingAccount() const { return m_deletingAccount; }
    bool isCreatingProfile() const { return m_creatingProfile; }
    ProfileStripCard* profileStrip() const { return m_strip; }
    AccountSecurityCard* securityCard() const { return m_security; }
    CodeCountdown* bindCountdown() const { return m_security->bindCountdown(); }
    // The dialogs while they are open, else null.
    BindEmailDialog* bindEmailDialog() const { return m_security->bindEmailDialog(); }
    DeleteAccountDialog* deleteAccountDialog() const;

    // What the switcher opened by the manage button reports to this page:
    // switch, edit, delete (after "确认删除") and create. Each does nothing
    // once the page has gone.
    ProfileSwitcherCallbacks switcherCallbacks();

private:
    QWidget* buildAppBar();
    QWidget* buildContent();
    QFrame* buildHeaderCard();
    void onSessionChanged(const SessionState& previous, const SessionState& next);
    void startUp();
    QCoro::Task<> promptMerge();
    QCoro::Task<> refreshSessionQuietly();
    void restoreSavedProfile();
    void scheduleRedirect();
    void redirectToLogin();
    // A new fetch of the page's list (earlier answers are dropped).
    // `afterChange`: this client has just changed the account's profiles,
    // and a list the server gave since that change ended serves.
    void refetchProfiles(bool afterChange = false);
    // refetchProfiles, and every other list of the account is fetched again.
    void reloadProfiles(bool afterChange = false);
    QCoro::Task<> fetchProfiles(int generation, bool afterChange);
    void updateShownProfile();
    void refresh();
    void refreshHeader();
    void showSnack(const QString& text, int milliseconds = 4000);
    QCoro::Task<> logout();
    QCoro::Task<> confirmDeleteAccount();
    void setDeletingAccount(bool deleting);

    // The strip's actions and the switcher's callbacks.
    QCoro::Task<void> applyProfileSelection(ProfileItem profile);
    QCoro::Task<void> handleCreateProfileTap();
    QCoro::Task<void> openProfileEditor();
    QCoro::Task<void> editProfile(ProfileItem profile);
    QCoro::Task<void> deleteProfile(ProfileItem profile);
    QCoro::Task<void> openProfileSwitcher();
    void setCreatingProfile(bool creating);

    enum class ListState { idle, loading, failed, ready };

    AccountScreenDependencies m_deps;

    ListState m_listState = ListState::idle;
    Body m_body = Body::signedOut;
    bool m_redirectScheduled = false;
    bool m_mergeRunning = false;
    int m_reloadCount = 0;
    // The user the list was fetched for.
    std::optional<QString> m_listUser;
    QList<ProfileItem> m_profiles;
    QString m_loadError;
    std::optional<qint64> m_shownId;
    std::optional<ProfileItem> m_shownProfile;

    bool m_deletingAccount = false;
    bool m_creatingProfile = false;
    QPointer<DeleteAccountDialog> m_deleteDialog;

    QStackedWidget* m_stack = nullptr;
    QWidget* m_emptyView = nullptr;
    QWidget* m_loadingView = nullptr;
    QWidget* m_errorView = nullptr;
    QLabel* m_errorText = nullptr;
    QWidget* m_contentView = nullptr;
    QWidget* m_column = nullptr;
    QFrame* m_headerCard = nullptr;
    QWidget* m_headerAvatarSlot = nullptr;
    ProfileAvatar* m_headerAvatar = nullptr;
    QLabel* m_userName = nullptr;
    ProfileStripCard* m_strip = nullptr;
    AccountSecurityCard* m_security = nullptr;
    QLabel* m_sessionError = nullptr;
    QPushButton* m_logoutButton = nullptr;
};

} // namespace parlowen
