#include "features/accounts/presentation/register_page.h"

#include "core/navigation/route_names.h"
#include "features/accounts/domain/account_form_rules.h"
#include "features/accounts/presentation/account_text_field.h"
#include "features/auth/application/session_notifier.h"
#include "shared/navigation/push_route.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/app_icons.h"

#include <QPushButton>
#include <QToolButton>

#include <optional>

namespace parlowen {

namespace {

AccountFormTexts registerTexts()
{
    AccountFormTexts texts;
    texts.title = QStringLiteral("注册");
    texts.heading = QStringLiteral("创建新账号");
    texts.line = QStringLiteral("选择注册方式，开始使用 Parlowen。");
    texts.passwordTab = QStringLiteral("密码注册");
    texts.emailTab = QStringLiteral("邮箱注册");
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
    m_username = addPasswordField(QStringLiteral("用户名"), QStringLiteral("usernameField"),
                                  &account_form::usernameError);
    m_password = addPasswordField(QStringLiteral("密码（至少6位）"), QStringLiteral("passwordField"),
                                  &account_form::newPasswordError);
    m_eye = new QToolButton(m_password);
    m_eye->setObjectName(QStringLiteral("passwordVisibilityButton"));
    m_eye->setAutoRaise(true);
    m_eye->setIconSize(QSize(22, 22));
    m_eye->setFixedSize(36, 36);
    m_eye->setCursor(Qt::PointingHandCursor);
    m_password->addTrailingWidget(m_eye);

    connect(m_eye, &QToolButton::clicked, this, [this] { setPasswordVisible(!m_passwordVisible); });
    // Above this page, without waiting: this page stays below it.
    connect(secondaryButton(), &QPushButton::clicked, this, [this] { pushRouteFrom(this, routes::login); });
    followPalette(m_eye, [this] { paintEye(); });
    setPasswordVisible(true);
}

RegisterPage::~RegisterPage() = default;

void RegisterPage::setPasswordVisible(bool visible)
{
    m_passwordVisible = visible;
    m_password->setObscured(!visible);
    m_eye->setToolTip(visible ? kHideToolTip : kShowToolTip);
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
    std::optional<QString> optionalEmail;
    if (!email.isEmpty())
        optionalEmail = email;
    // The password as typed: blanks may be part of it.
    return session().registerAccount(m_username->text().trimmed(), m_password->text(), optionalEmail);
}

QCoro::Task<> RegisterPage::submitEmailForm(QString email, QString code)
{
    return session().registerByEmailCode(std::move(email), std::move(code));
}

} // namespace parlowen
