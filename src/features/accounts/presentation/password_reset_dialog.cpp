/*
 * Builds the reset-password dialog and runs its single request. The send button starts submit as a
 * task. submit validates the trimmed address with the form rules, marks the dialog busy, awaits
 * the session's reset request and writes the outcome to the status label. setStatus and setBusy
 * are the only writers of the status and busy state. paintStatus re-polishes the label so that a
 * style keyed on its textRole property picks up the new colour.
 */
#include "features/accounts/presentation/password_reset_dialog.h"

#include "core/async/task.h"
#include "features/accounts/domain/account_form_rules.h"
#include "features/accounts/presentation/account_text_field.h"
#include "features/auth/application/session_notifier.h"
#include "shared/widgets/busy_button.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QStyle>
#include <QVBoxLayout>

namespace parlowen {

PasswordResetDialog::PasswordResetDialog(SessionNotifier& session, QWidget* parent)
    : CompactAlertDialog(parent)
    , m_session(session)
{
    setObjectName(QStringLiteral("passwordResetDialog"));
    setTitle(kTitle);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* prompt = new QLabel(kPrompt, content);
    prompt->setWordWrap(true);
    column->addWidget(prompt);
    m_email = new AccountTextField(QStringLiteral("邮箱"), content);
    m_email->setObjectName(QStringLiteral("resetEmailField"));
    m_email->lineEdit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    m_email->setMinimumWidth(300);
    column->addWidget(m_email);
    m_status = new QLabel(content);
    m_status->setObjectName(QStringLiteral("resetStatus"));
    m_status->setWordWrap(true);
    // Hidden until the first setStatus with text, so statusText reads empty on a fresh dialog.
    m_status->hide();
    column->addWidget(m_status);
    setContent(content);

    // Cancel carries the Rejected result code; Send is added as a plain action widget whose click
    // only starts submit.
    m_cancel = addAction(QStringLiteral("取消"), QDialog::Rejected);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_send = new BusyButton(QStringLiteral("发送链接"), nullptr, 16);
    m_send->setObjectName(QStringLiteral("sendLinkButton"));
    styleAsTextButton(m_send);
    addActionWidget(m_send);
    // Every click starts a new submit task, and the m_busy check at its top drops clicks made
    // while one is still awaited.
    connect(m_send, &QPushButton::clicked, this, [this] { spawn(QStringLiteral("PasswordReset"), submit()); });
}

QLineEdit* PasswordResetDialog::emailEdit() const
{
    return m_email->lineEdit();
}

QString PasswordResetDialog::statusText() const
{
    return m_status->isHidden() ? QString() : m_status->text();
}

void PasswordResetDialog::showEvent(QShowEvent* event)
{
    CompactAlertDialog::showEvent(event);
    // Focus is set after the base show handling, so the address field has it each time the dialog
    // opens.
    m_email->lineEdit()->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<> PasswordResetDialog::submit()
{
    if (m_busy)
        co_return;
    const QString email = m_email->text().trimmed();
    if (const std::optional<QString> problem = account_form::emailError(email)) {
        setStatus(*problem, false);
        co_return;
    }
    // The dialog may be destroyed while the request is awaited; the guarded pointer is checked
    // after resuming so no member of a deleted widget is touched.
    QPointer<PasswordResetDialog> self(this);
    setBusy(true);
    // Clears an earlier error so that a stale message is not left up while the new request runs.
    setStatus(QString(), false);
    ApiResult result;
    try {
        auto asking = m_session.requestPasswordReset(email);
        // On a throw, result keeps its default-constructed value and is judged below like any
        // other answer.
        result = co_await std::move(asking);
    } catch (const std::exception&) {
        // No answer: the dialog's own failure text below.
    }
    if (!self)
        co_return;
    setBusy(false);
    // The server's message is preferred when present and non-empty; an empty or missing message
    // falls back to kFailedText.
    if (result.success)
        setStatus(kSentText, true);
    else
        setStatus(result.message && !result.message->isEmpty() ? *result.message : kFailedText, false);
}

void PasswordResetDialog::setStatus(const QString& text, bool success)
{
    // The success flag is only kept together with text, so clearing the status also returns the
    // colour role to error.
    m_statusSuccess = success && !text.isEmpty();
    m_status->setText(text);
    m_status->setVisible(!text.isEmpty());
    paintStatus();
}

void PasswordResetDialog::setBusy(bool busy)
{
    m_busy = busy;
    m_send->setBusy(busy);
    m_cancel->setEnabled(!busy);
}

void PasswordResetDialog::paintStatus()
{
    m_status->setProperty("textRole", m_statusSuccess ? QStringLiteral("success") : QStringLiteral("error"));
    // Unpolish followed by polish makes the style re-read the changed dynamic property; setting
    // the property alone would leave the old colour.
    m_status->style()->unpolish(m_status);
    m_status->style()->polish(m_status);
}

} // namespace parlowen
