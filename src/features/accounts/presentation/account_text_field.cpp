/*
 * Builds the account forms' labelled text field and its code-sending variant. A field stacks its
 * label, a row holding the line edit plus any trailing widgets, and an error label that stays
 * hidden until validate() finds a message; editing the text hides it again. VerificationCodeField
 * puts a busy button in that row and redraws it from two inputs: the owner's setSending flag and
 * the remaining seconds of a countdown. That countdown is either the field's own or one shared by
 * the caller.
 */
#include "features/accounts/presentation/account_text_field.h"

#include "features/accounts/application/code_countdown.h"
#include "features/accounts/domain/account_form_rules.h"
#include "shared/widgets/busy_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace parlowen {

// Without a check the stored Check is empty, so validate() on this field always passes.
AccountTextField::AccountTextField(const QString& label, QWidget* parent)
    : AccountTextField(label, Check(), parent)
{}

AccountTextField::AccountTextField(const QString& label, Check check, QWidget* parent)
    : QWidget(parent)
    , m_label(new QLabel(label, this))
    , m_edit(new QLineEdit(this))
    , m_error(new QLabel(this))
    , m_check(std::move(check))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_label->setProperty("textRole", QStringLiteral("secondary"));
    m_label->setBuddy(m_edit);
    column->addWidget(m_label);
    m_row = new QHBoxLayout;
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(8);
    m_edit->setMinimumHeight(36);
    m_edit->setAccessibleName(label);
    m_row->addWidget(m_edit, 1);
    column->addLayout(m_row);
    m_error->setProperty("textRole", QStringLiteral("error"));
    m_error->setWordWrap(true);
    // Stays hidden until validate() fails; errorText() goes by this visibility, not by the label's
    // text.
    m_error->hide();
    column->addWidget(m_error);
    // A message answers what was typed; typing again takes it away.
    connect(m_edit, &QLineEdit::textEdited, this, &AccountTextField::clearError);
}

QString AccountTextField::text() const
{
    return m_edit->text();
}

void AccountTextField::setText(const QString& text)
{
    m_edit->setText(text);
}

QString AccountTextField::label() const
{
    return m_label->text();
}

bool AccountTextField::validate()
{
    // No check, or a check that returns nullopt, counts as a pass and also clears any message left
    // from an earlier failure.
    const std::optional<QString> message = m_check ? m_check(m_edit->text()) : std::nullopt;
    if (!message) {
        clearError();
        return true;
    }
    m_error->setText(*message);
    m_error->show();
    return false;
}

bool AccountTextField::validateAll(const QList<AccountTextField*>& fields)
{
    bool passed = true;
    // validate() is called before the && so it runs on every field even after one has failed; with
    // two failing fields both show their messages and the result is false.
    for (AccountTextField* field : fields)
        passed = field->validate() && passed;
    return passed;
}

QString AccountTextField::errorText() const
{
    // Reads empty whenever the message is hidden, whatever text the label still holds.
    return m_error->isHidden() ? QString() : m_error->text();
}

void AccountTextField::clearError()
{
    m_error->clear();
    m_error->hide();
}

void AccountTextField::setObscured(bool obscured)
{
    m_edit->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
}

bool AccountTextField::isObscured() const
{
    return m_edit->echoMode() == QLineEdit::Password;
}

void AccountTextField::addTrailingWidget(QWidget* widget)
{
    m_row->addWidget(widget);
}

VerificationCodeField::VerificationCodeField(const QString& label, Check check, CodeCountdown* sharedCountdown,
                                             QWidget* parent)
    : AccountTextField(label, std::move(check), parent)
    , m_send(new BusyButton(account_form::codeButtonText(0), this))
    , m_countdown(sharedCountdown ? sharedCountdown : new CodeCountdown(this))
{
    m_send->setObjectName(QStringLiteral("sendCodeButton"));
    m_send->setProperty("buttonRole", QStringLiteral("text"));
    // Keeps the button at least as wide as its initial label once the label switches to the
    // countdown's seconds.
    m_send->setMinimumWidth(m_send->sizeHint().width());
    lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
    addTrailingWidget(m_send);
    connect(m_send, &QPushButton::clicked, this, &VerificationCodeField::sendRequested);
    connect(m_countdown, &CodeCountdown::remainingChanged, this, &VerificationCodeField::refreshButton);
    // The field's own countdown dies with the field, so only a shared one needs the destroyed
    // hookup. m_countdown is a QPointer, so after that refreshButton reads 0 remaining and shows
    // the idle label. The immediate refresh shows a wait already under way, such as one started
    // before this field was built.
    if (sharedCountdown) {
        connect(m_countdown, &QObject::destroyed, this, &VerificationCodeField::refreshButton);
        refreshButton();
    }
}

QPushButton* VerificationCodeField::sendButton() const
{
    return m_send;
}

void VerificationCodeField::setSending(bool sending)
{
    m_sending = sending;
    refreshButton();
}

CodeCountdown* VerificationCodeField::countdown() const
{
    return m_countdown;
}

void VerificationCodeField::startCountdown()
{
    // Null once a shared countdown has been destroyed; the call is then skipped.
    if (m_countdown)
        m_countdown->start();
}

void VerificationCodeField::resetCountdown()
{
    if (m_countdown)
        m_countdown->reset();
}

void VerificationCodeField::refreshButton()
{
    // Remaining 0 gives the initial label and lets the button enable when idle; e.g. 60 gives the
    // seconds text and keeps it disabled. The sending flag is applied separately as the busy
    // state.
    const int remaining = m_countdown ? m_countdown->remaining() : 0;
    m_send->setLabel(account_form::codeButtonText(remaining));
    m_send->setEnabledWhenIdle(remaining == 0);
    m_send->setBusy(m_sending);
}

} // namespace parlowen
