#pragma once

#include "features/accounts/presentation/account_form_page.h"

#include <QPointer>

namespace parlowen {

class PasswordResetDialog;

// The sign-in screen "/login": a user name or e-mail with a password, or an
// e-mail with a one-time code ("login"). Closes with true once the session
// holds a token. "注册" opens "/register" and, when that registers, gives
// its place to the account page "/user-info" (a sign-in on a login page
// opened from there closes this one with true); "忘记密码" asks for a
// password-reset link. Passwords go to the server exactly as typed and are
// never logged.
class LoginPage : public AccountFormPage {
    Q_OBJECT
public:
    static constexpr int kFormHeight = 220;

    explicit LoginPage(AccountScreenDependencies dependencies, QWidget* parent = nullptr);
    ~LoginPage() override;

    AccountTextField* accountField() const { return m_account; }
    AccountTextField* passwordField() const { return m_password; }
    QPushButton* forgotPasswordButton() const { return m_forgot; }
    // The reset dialog while it is open, else null.
    PasswordResetDialog* resetDialog() const;

    // "注册": the registration, then the account page in this page's place.
    QCoro::Task<> openRegistration();
    // "忘记密码".
    QCoro::Task<> openPasswordReset();

protected:
    QCoro::Task<> submitPasswordForm() override;
    QCoro::Task<> submitEmailForm(QString email, QString code) override;

private:
    AccountTextField* m_account = nullptr;
    AccountTextField* m_password = nullptr;
    QPushButton* m_forgot = nullptr;
    QPointer<QWidget> m_resetDialog;
};

} // namespace parlowen
