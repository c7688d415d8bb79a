#pragma once

#include <QCoroTask>
#include <QFrame>
#include <QPointer>

class QLabel;
class QPushButton;

namespace parlowen {

class AccountTextField;
class BindEmailDialog;
class BusyButton;
class CodeCountdown;
class SessionNotifier;

// What the security card works with. Not owned.
struct AccountSecurityCardDependencies {
    SessionNotifier* session = nullptr; // required
    // Where its dialogs open (the account page).
    QWidget* dialogParent = nullptr;
};

// The account page's security card: an initial password (with its form),
// the e-mail address (with its binding dialog and the wait between two
// codes) and the entry for deleting the account.
class AccountSecurityCard : public QFrame {
    Q_OBJECT
public:
    AccountSecurityCard(AccountSecurityCardDependencies dependencies, QWidget* parent);

    CodeCountdown* bindCountdown() const { return m_bindCountdown; }
    // While it is open, else null.
    BindEmailDialog* bindEmailDialog() const;
    // Shows the session's state.
    void refresh();
    // The account's deletion is under way: its entry waits.
    void setDeleting(bool deleting);

Q_SIGNALS:
    void snackRequested(const QString& text);
    void deleteAccountRequested();

private:
    QWidget* buildSetPasswordForm(QWidget* parent);
    void toggleSetPasswordForm();
    QCoro::Task<> submitInitialPassword();
    QCoro::Task<> showBindEmailDialog();
    QCoro::Task<> sendBindCode();
    QCoro::Task<> submitBindEmail();
    void setCodeSending(bool sending);
    void setBinding(bool binding);

    SessionNotifier* m_session = nullptr;
    QWidget* m_dialogParent = nullptr;
    bool m_passwordFormShown = false;
    bool m_savingPassword = false;
    bool m_binding = false;
    bool m_codeSending = false;
    bool m_deleting = false;
    CodeCountdown* m_bindCountdown = nullptr;
    QPointer<BindEmailDialog> m_bindDialog;

    QLabel* m_passwordIcon = nullptr;
    QLabel* m_passwordTitle = nullptr;
    QLabel* m_passwordSubtitle = nullptr;
    QPushButton* m_passwordToggle = nullptr;
    QWidget* m_passwordForm = nullptr;
    AccountTextField* m_newPassword = nullptr;
    AccountTextField* m_confirmPassword = nullptr;
    BusyButton* m_savePassword = nullptr;
    QLabel* m_emailIcon = nullptr;
    QLabel* m_emailTitle = nullptr;
    QLabel* m_emailSubtitle = nullptr;
    QLabel* m_emailNote = nullptr;
    QPushButton* m_bindEmailButton = nullptr;
    QPushButton* m_deleteAccountButton = nullptr;
};

} // namespace parlowen
