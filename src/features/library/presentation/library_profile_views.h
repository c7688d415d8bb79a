#pragma once

#include "features/accounts/application/user_profiles.h"
#include "features/accounts/domain/profile_item.h"
#include "features/auth/application/current_profile.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;
class QWidget;

namespace parlowen {

class Drawer;
class ProfileActions;
class ProfilePictureSource;
class SessionNotifier;

// What the home screen's profile views work with. Not owned; either of
// `userProfiles` and `profileActions` null: no profile is shown and no
// switcher offered.
struct LibraryProfileViewsDependencies {
    SessionNotifier* session = nullptr;
    CurrentProfileId* currentProfile = nullptr;
    UserProfiles* userProfiles = nullptr;
    ProfileActions* profileActions = nullptr;
    // Where the avatars' address pictures are downloaded (null: not shown).
    ProfilePictureSource* profilePictures = nullptr;
    // The home screen's drawer while it has one (portrait).
    std::function<Drawer*()> drawer;
};

// The home screen's profiles: the current profile in the drawer header
// (portrait) and after the title (landscape), the switch button beside
// "用户信息", and the switcher with its four actions. Watches the account's
// profiles while it lives; `page` is where its dialogs and routes open.
class LibraryProfileViews : public QObject {
    Q_OBJECT
public:
    static inline const QString kDeleteConfirmationRoute = QStringLiteral("/video-library/delete-profile-confirmation");

    LibraryProfileViews(LibraryProfileViewsDependencies dependencies, QWidget* page);
    ~LibraryProfileViews() override;

    // The app bar's place for the avatar, right after `title` in its row.
    void addAppBarSlot(QLabel* title);
    QWidget* appBarSlot() const { return m_appBarSlot; }
    // The drawer's header into `content`'s column; it shows `titleText`
    // while no profile is shown.
    void buildDrawerHeader(QWidget* content, const QString& titleText);
    void setDrawerTitle(const QString& titleText);
    void addProfileSwitchButton(QPushButton* userInfoEntry);
    // Shows what is current in the header, the switch button and the avatar.
    void update();

    // The profile shown: signed in, the account's profiles loaded and one
    // resolved; none otherwise.
    std::optional<ProfileItem> resolveShown() const;
    // The switch button beside "用户信息": signed in with a loaded, non-empty list.
    bool offersSwitch() const;
    // The app-bar avatar (landscape): the switcher when signed in, else the account page.
    QCoro::Task<void> showSwitcher();
    // The drawer header: closes the drawer, then as the app-bar avatar.
    QCoro::Task<void> onDrawerHeaderTap();
    // The switcher over the page once the profile list has arrived (nothing
    // opens when it cannot be fetched).
    QCoro::Task<void> presentSwitcherDialog();
    // The switcher's four actions.
    QCoro::Task<void> applySelection(ProfileItem profile);
    QCoro::Task<void> editProfile(ProfileItem profile);
    QCoro::Task<void> deleteProfile(ProfileItem profile);
    QCoro::Task<void> createProfile();

Q_SIGNALS:
    // The header, the switch button and the avatar were rebuilt.
    void updated();
    void snackRequested(const QString& text);

private:
    bool profilesLoaded() const;
    QCoro::Task<void> closeDrawerIfNeeded();
    // "/profile-edit" with `argument`; a saved profile: the lists again and `savedText`.
    QCoro::Task<void> runProfileEditor(QVariant argument, QString savedText);

    QWidget* m_page = nullptr;
    SessionNotifier* m_session = nullptr;
    CurrentProfileId* m_currentProfile = nullptr;
    UserProfiles* m_userProfiles = nullptr;
    ProfileActions* m_profileActions = nullptr;
    ProfilePictureSource* m_profilePictures = nullptr;
    std::function<Drawer*()> m_drawer;
    UserProfiles::Watch m_profilesWatch;
    Subscription m_currentProfileListener;
    // Whose list the profiles' value holds: kept while the same user's list
    // is fetched again, so that a refresh does not blank the header.
    std::optional<QString> m_profilesUser;

    QWidget* m_appBarSlot = nullptr;
    QPointer<QLabel> m_drawerHeader;
    QPointer<QWidget> m_drawerProfileHeader;
    QPointer<QToolButton> m_switchButton;
};

} // namespace parlowen
