/*
 * Fills the shared account form page with the sign-in fields and texts and adds a centred
 * forgot-password link. Both form submissions go to the session notifier. The page also handles
 * two side trips, each run as a coroutine through spawn with kSource as its tag. One pushes the
 * registration route and acts on its result; the other shows a single password-reset dialog.
 */
#include "features/accounts/presentation/login_page.h"

#include "core/async/task.h"
#include "core/navigation/route_names.h"
#include "features/accounts/domain/account_form_rules.h"
#include "features/accounts/presentation/account_text_field.h"
#include "features/accounts/presentation/password_reset_dialog.h"
#include "features/auth/application/session_notifier.h"
#include "shared/navigation/navigator.h"
#include "shared/widgets/scrim.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>

namespace parlowen {

namespace {

const QString kSource = QStringLiteral("LoginPage");

// Words and sizes the base page is built with; the form area gets kFormHeight, 220.
AccountFormTexts loginTexts()
{
    AccountFormTexts texts;
    texts.title = QStringLiteral("登录");
    texts.heading = QStringLiteral("欢迎回来");
    texts.line = QStringLiteral("请选择登录方式，快速进入 Parlowen。");
    texts.passwordTab = QStringLiteral("密码登录");
    texts.emailTab = QStringLiteral("邮箱登录");
    texts.formHeight = LoginPage::kFormHeight;
    texts.submit = QStringLiteral("登录");
    texts.secondary = QStringLiteral("注册");
    texts.codePurpose = QStringLiteral("login");
    return texts;
}

} // namespace

LoginPage::LoginPage(AccountScreenDependencies dependencies, QWidget* parent)
    : AccountFormPage(std::move(dependencies), loginTexts(), parent)
{
    setObjectName(QStringLiteral("loginPage"));
    // Each check is a function from the form rules; validate() shows its message under the field.
    m_account = addPasswordField(QStringLiteral("用户名 / 邮箱"), QStringLiteral("accountField"),
                                 &account_form::loginAccountError);
    m_password = addPasswordField(QStringLiteral("密码"), QStringLiteral("passwordField"),
                                  &account_form::loginPasswordError);
    m_password->setObscured(true);

    m_forgot = new QPushButton(QStringLiteral("忘记密码"), card());
    m_forgot->setObjectName(QStringLiteral("forgotPasswordButton"));
    m_forgot->setProperty("buttonRole", QStringLiteral("text"));
    m_forgot->setCursor(Qt::PointingHandCursor);
    // The underline comes from the font, so the button keeps its text-button role and still reads
    // as a link.
    QFont underlined = m_forgot->font();
    underlined.setUnderline(true);
    m_forgot->setFont(underlined);
    auto* forgotRow = new QHBoxLayout;
    forgotRow->addStretch(1);
    forgotRow->addWidget(m_forgot);
    forgotRow->addStretch(1);
    cardColumn()->addLayout(forgotRow);

    connect(secondaryButton(), &QPushButton::clicked, this, [this] { spawn(kSource, openRegistration()); });
    connect(m_forgot, &QPushButton::clicked, this, [this] { spawn(kSource, openPasswordReset()); });
}

LoginPage::~LoginPage() = default;

PasswordResetDialog* LoginPage::resetDialog() const
{
    return qobject_cast<PasswordResetDialog*>(m_resetDialog.data());
}

// Only the account is trimmed, e.g. " ann " becomes "ann".
QCoro::Task<> LoginPage::submitPasswordForm()
{
    // The password as typed: blanks may be part of it.
    return session().login(m_account->text().trimmed(), m_password->text());
}

QCoro::Task<> LoginPage::submitEmailForm(QString email, QString code)
{
    return session().loginByEmailCode(std::move(email), std::move(code));
}

QCoro::Task<> LoginPage::openRegistration()
{
    // The page may be gone when the pushed route answers; self turns null then, and the coroutine
    // stops before touching any member.
    QPointer<LoginPage> self(this);
    Navigator* navigator = Navigator::of(this);
    if (!navigator)
        co_return;
    auto registering = navigator->pushNamed(routes::registerAccount);
    const QVariant result = co_await std::move(registering);
    if (!self)
        co_return;
    // Any result other than exactly true is not taken as a registration.
    if (result != QVariant(true)) {
        // Signed in on a login page opened from the registration: this one
        // closes as after its own sign-in.
        if (session().state().isSignedIn())
            closeSignedIn();
        co_return;
    }
    // Registered and signed in: the account page takes this page's place.
    if (Navigator* now = Navigator::of(this); now && now->currentPage() == this)
        spawn(kSource, now->pushReplacementNamed(routes::userInfo));
}

QCoro::Task<> LoginPage::openPasswordReset()
{
    // m_resetDialog is a QPointer, so it reads null once the dialog is destroyed and a later tap
    // opens a new one; a tap while it lives does nothing.
    if (m_resetDialog)
        co_return;
    auto* dialog = new PasswordResetDialog(session(), this);
    m_resetDialog = dialog;
    // The scrim is looked up only after showDialogFrom has started showing the dialog.
    auto answering = Navigator::showDialogFrom(this, dialog);
    // A tap beside the dialog closes it.
    if (Scrim* scrim = dialog->scrim())
        connect(scrim, &Scrim::clicked, dialog, [dialog] { dialog->done(QDialog::Rejected); });
    // The dialog's answer is awaited and dropped; the coroutine ends when the dialog closes.
    co_await std::move(answering);
}

} // namespace parlowen
