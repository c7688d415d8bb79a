/*
 * Builds the registration form on top of the shared account form page, which receives this file's
 * texts, fields and submit handlers. The page adds a user-name field and a password field, each
 * with its rule from account_form, plus an eye button that switches the password between clear and
 * obscured text. The base page calls submitPasswordForm or submitEmailForm, and both hand their
 * values to the session. The secondary button pushes the login route above this page and closes
 * this page too when a sign-in happens there. m_passwordVisible is the one flag that the field,
 * tooltip, accessible name and icon all follow.
 */
#include "features/accounts/presentation/register_page.h"

#include "core/async/task.h"
#include "core/navigation/route_names.h"
#include "features/accounts/domain/account_form_rules.h"
#include "features/accounts/presentation/account_text_field.h"
#include "features/auth/application/session_notifier.h"
#include "shared/navigation/navigator.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/app_icons.h"

#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include <optional>

namespace parlowen {

namespace {

// Label handed to spawn with every task this page starts.
const QString kSource = QStringLiteral("RegisterPage");

// Built as a free function because the texts must exist before the base constructor runs, which
// takes them as an argument.
AccountFormTexts registerTexts()
{
    AccountFormTexts texts;
    texts.title = QStringLiteral("注册");
    texts.heading = QStringLiteral("创建新账号");
    texts.line = QStringLiteral("选择注册方式，开始使用 Parlowen。");
    texts.passwordTab = QStringLiteral("密码注册");
    texts.emailTab = QStringLiteral("邮箱注册");
    // Uses the class constant, so the form height set here matches the one the header declares.
    texts.formHeight = RegisterPage::kFormHeight;
    texts.submit = QStringLiteral("注册");
    texts.secondary = QStringLiteral("已有账号去登录");
    texts.codePurpose = QStringLiteral("register");
    return texts;
}

} // namespace

RegisterPage::RegisterPage(AccountScreenDependencies dependencies, QWidget* parent)
    : AccountFormPage(std::move(dependencies), registerTexts(), parent)
{
    setObjectName(QStringLiteral("registerPage"));
    // Each field gets its check as a function pointer from account_form: the user-name rule here
    // and the new-password rule for the password.
    m_username = addPasswordField(QStringLiteral("用户名"), QStringLiteral("usernameField"),
                                  &account_form::usernameError);
    m_password = addPasswordField(QStringLiteral("密码（至少6位）"), QStringLiteral("passwordField"),
                                  &account_form::newPasswordError);
    // The eye is a child of the password field and sits at its trailing edge, with a 36×36 box
    // around a 22 px icon.
    m_eye = new QToolButton(m_password);
    m_eye->setObjectName(QStringLiteral("passwordVisibilityButton"));
    m_eye->setAutoRaise(true);
    m_eye->setIconSize(QSize(22, 22));
    m_eye->setFixedSize(36, 36);
    m_eye->setCursor(Qt::PointingHandCursor);
    m_password->addTrailingWidget(m_eye);

    // The click flips the stored flag instead of reading the field, so every piece of state
    // follows from m_passwordVisible.
    connect(m_eye, &QToolButton::clicked, this, [this] { setPasswordVisible(!m_passwordVisible); });
    // spawn starts openLogin without awaiting it, so the click handler returns at once.
    connect(secondaryButton(), &QPushButton::clicked, this, [this] { spawn(kSource, openLogin()); });
    // The icon colour comes from the button's palette, so the icon must be painted again whenever
    // the palette changes.
    followPalette(m_eye, [this] { paintEye(); });
    // The flag already starts true, but this call is the first to set the tooltip, accessible name
    // and icon.
    setPasswordVisible(true);
}

RegisterPage::~RegisterPage() = default;

QCoro::Task<> RegisterPage::openLogin()
{
    // The page can be destroyed while the login route is open, so this guard is checked after the
    // await.
    QPointer<RegisterPage> self(this);
    Navigator* navigator = Navigator::of(this);
    if (!navigator)
        co_return;
    // Above this page, which stays below it until the learner signs in there.
    auto signingIn = navigator->pushNamed(routes::login);
    // Only a true result together with a signed-in session closes this page; any other result,
    // such as going back, leaves it in place.
    const QVariant result = co_await std::move(signingIn);
    // Signed in, not registered: this form goes too, without a result, and
    // the page that opened it sees the session.
    if (self && result == QVariant(true) && session().state().isSignedIn())
        closeSignedIn(QVariant());
}

void RegisterPage::setPasswordVisible(bool visible)
{
    m_passwordVisible = visible;
    m_password->setObscured(!visible);
    // The tooltip names what the next click does: "hide" while the password shows.
    m_eye->setToolTip(visible ? kHideToolTip : kShowToolTip);
    // Screen readers get the same wording as the tooltip.
    m_eye->setAccessibleName(m_eye->toolTip());
    paintEye();
}

void RegisterPage::paintEye()
{
    m_eye->setIcon(
        appIcon(m_passwordVisible ? AppIcon::Visibility : AppIcon::VisibilityOff, appIconColor(m_eye->palette())));
}

QCoro::Task<> RegisterPage::submitPasswordForm()
{
    // The password tab has no e-mail field: an address typed on the e-mail
    // tab goes with the user name.
    const QString email = emailField()->text().trimmed();
    // An empty address becomes nullopt, so no blank e-mail is sent.
    std::optional<QString> optionalEmail;
    if (!email.isEmpty())
        optionalEmail = email;
    // The password as typed: blanks may be part of it.
    return session().registerAccount(m_username->text().trimmed(), m_password->text(), optionalEmail);
}

QCoro::Task<> RegisterPage::submitEmailForm(QString email, QString code)
{
    // The base page has already collected the e-mail and code; they are moved straight into the
    // session call.
    return session().registerByEmailCode(std::move(email), std::move(code));
}

} // namespace parlowen
