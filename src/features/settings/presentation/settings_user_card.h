#pragma once

#include <QCoroTask>
#include <QFrame>
#include <QPointer>

class QPushButton;

namespace parlowen {

class BusyButton;
class SessionNotifier;

// What the user card works with. Not owned.
struct SettingsUserCardDependencies {
    // Watched by the page: "注销" is enabled while its state holds a user record.
    SessionNotifier* session = nullptr;
    // The settings page: the deletion dialog and its snack bars open over it.
    QWidget* page = nullptr;
};

// The settings page's user card ("userCard"): the way to the user info page
// and the account's deletion (asked first, then the sign-in page).
class SettingsUserCard : public QFrame {
    Q_OBJECT
public:
    SettingsUserCard(SettingsUserCardDependencies dependencies, QWidget* parent = nullptr);

    // The account deletion dialog while it is open, else null.
    QWidget* deletionDialog() const { return m_deletionDialog; }
    // Follows the session: "注销" only while someone is signed in.
    void refresh();

Q_SIGNALS:
    // The deletion runs (true) or has ended (false).
    void busyRequested(bool busy);

private:
    QCoro::Task<> deleteAccount();

    SettingsUserCardDependencies m_dependencies;
    QPushButton* m_userInfoButton = nullptr;
    BusyButton* m_deleteAccountButton = nullptr;
    QPointer<QWidget> m_deletionDialog;
};

} // namespace parlowen
