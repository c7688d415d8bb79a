/*
 * Lays out the e-mail binding dialog: an intro, an e-mail field, a code field whose send button
 * follows the owner's countdown, and cancel and bind actions. Pressing send or bind only emits a
 * signal. The owner does the work and reports back through setSending and setBinding. While a bind
 * runs, cancel is disabled and every rejection is ignored.
 */
#include "features/accounts/presentation/bind_email_dialog.h"

#include "features/accounts/domain/account_form_rules.h"
#include "features/accounts/presentation/account_text_field.h"
#include "shared/widgets/busy_button.h"
#include "shared/widgets/scrim.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace parlowen {

namespace {

constexpr int kFormWidth = 340;

} // namespace

BindEmailDialog::BindEmailDialog(CodeCountdown* countdown, QWidget* parent)
    : CompactAlertDialog(parent)
{
    setObjectName(QStringLiteral("bindEmailDialog"));
    setTitle(QStringLiteral("绑定邮箱"));

    auto* form = new QWidget;
    // A width floor of kFormWidth (340) keeps the two fields from narrowing.
    form->setMinimumWidth(kFormWidth);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* intro = new QLabel(QStringLiteral("绑定邮箱后，可使用验证码登录与找回密码。"), form);
    intro->setObjectName(QStringLiteral("bindIntro"));
    intro->setWordWrap(true);
    intro->setTextFormat(Qt::PlainText);
    column->addWidget(intro);
    m_email = new AccountTextField(
        QStringLiteral("邮箱"), [](const QString& text) { return account_form::emailError(text); }, form);
    m_email->setObjectName(QStringLiteral("emailField"));
    m_email->lineEdit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    column->addWidget(m_email);
    // The check reads m_codeRequired when validate() runs, not when it is built, so the owner
    // calls setCodeRequired before validating a bind; while it is false an empty code is not
    // reported.
    m_code = new VerificationCodeField(
        QStringLiteral("验证码"), [this](const QString& text) { return account_form::codeError(text, m_codeRequired); },
        countdown, form);
    m_code->setObjectName(QStringLiteral("codeField"));
    column->addWidget(m_code);
    setContent(form);

    m_cancel = addAction(QStringLiteral("取消"), QDialog::Rejected);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    // Added as a widget with no result code; its click goes out as bindRequested.
    m_bind = new BusyButton(QStringLiteral("绑定"), actionsArea());
    m_bind->setObjectName(QStringLiteral("bindButton"));
    m_bind->setProperty("buttonRole", QStringLiteral("filled"));
    addActionWidget(m_bind);

    connect(m_code, &VerificationCodeField::sendRequested, this, &BindEmailDialog::sendCodeRequested);
    connect(m_bind, &QPushButton::clicked, this, &BindEmailDialog::bindRequested);
}

QString BindEmailDialog::email() const
{
    return m_email->text().trimmed();
}

QString BindEmailDialog::code() const
{
    return m_code->text().trimmed();
}

bool BindEmailDialog::validate()
{
    // Both checks run into separate variables so each field shows its own message; a plain &&
    // would skip the code check after a bad address.
    const bool emailPasses = m_email->validate();
    const bool codePasses = m_code->validate();
    return emailPasses && codePasses;
}

void BindEmailDialog::setSending(bool sending)
{
    m_code->setSending(sending);
}

void BindEmailDialog::setBinding(bool binding)
{
    m_binding = binding;
    m_bind->setBusy(binding);
    // Cancel is disabled while binding; reject() below also stops Escape and the scrim.
    m_cancel->setEnabled(!binding);
}

void BindEmailDialog::reject()
{
    // The answer of a running bind is still to come; the dialog shows it.
    if (m_binding)
        return;
    CompactAlertDialog::reject();
}

void BindEmailDialog::showEvent(QShowEvent* event)
{
    CompactAlertDialog::showEvent(event);
    // m_dismissible is read when the dialog is shown, so setDismissibleByScrim must come first;
    // UniqueConnection keeps a second show from connecting reject twice. The scrim still goes
    // through reject(), so a running bind blocks it too.
    if (Scrim* backdrop = scrim(); backdrop && m_dismissible)
        connect(backdrop, &Scrim::clicked, this, &BindEmailDialog::reject, Qt::UniqueConnection);
}

} // namespace parlowen
