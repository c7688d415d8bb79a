#pragma once

#include "features/accounts/presentation/account_form_page.h"

namespace parlowen {

// The registration screen "/register": a user name and password (with the
// e-mail of the e-mail tab when one is typed there), or an e-mail with a
// one-time code ("register"). Closes with true once the session holds a
// token. "已有账号去登录" opens "/login" above this page, which stays below
// it; a sign-in there closes this page too (without a result).
// The password shows in clear text until the eye button hides it; it goes
// to the server exactly as typed and is never logged.
class RegisterPage : public AccountFormPage {
    Q_OBJECT
public:
    static constexpr int kFormHeight = 280;
    static inline const QString kHideToolTip = QStringLiteral("隐藏密码");
    static inline const QString kShowToolTip = QStringLiteral("显示密码");

    explicit RegisterPage(AccountScreenDependencies dependencies, QWidget* parent = nullptr);
    ~RegisterPage() override;

    AccountTextField* usernameField() const { return m_username; }
    AccountTextField* passwordField() const { return m_password; }
    QToolButton* visibilityButton() const { return m_eye; }
    bool isPasswordVisible() const { return m_passwordVisible; }

protected:
    QCoro::Task<> submitPasswordForm() override;
    QCoro::Task<> submitEmailForm(QString email, QString code) override;

private:
    // "已有账号去登录": the login page above this one; a sign-in there closes
    // this one as well.
    QCoro::Task<> openLogin();
    void setPasswordVisible(bool visible);
    void paintEye();

    AccountTextField* m_username = nullptr;
    AccountTextField* m_password = nullptr;
    QToolButton* m_eye = nullptr;
    bool m_passwordVisible = true;
};

} // namespace parlowen
