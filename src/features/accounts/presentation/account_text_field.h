#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace parlowen {

class BusyButton;
class CodeCountdown;

// A labelled text field of the account forms with its check: validate()
// runs the check on the text and shows its message under the field (in the
// error colour) until the text is edited or the field passes.
class AccountTextField : public QWidget {
    Q_OBJECT
public:
    using Check = std::function<std::optional<QString>(const QString& text)>;

    // `check` gives the message for a text that does not pass (empty: every
    // text passes).
    AccountTextField(const QString& label, Check check, QWidget* parent = nullptr);
    explicit AccountTextField(const QString& label, QWidget* parent = nullptr);

    QLineEdit* lineEdit() const { return m_edit; }
    QString text() const;
    void setText(const QString& text);
    QString label() const;

    // Runs the check; true when the text passes (no check passes).
    bool validate();
    // Runs the check of every field, so that each shows its own message;
    // true when all pass.
    static bool validateAll(const QList<AccountTextField*>& fields);
    // The message shown under the field ("" when none).
    QString errorText() const;
    void clearError();

    // Characters shown as dots.
    void setObscured(bool obscured);
    bool isObscured() const;

    // Places `widget` at the end of the field, inside its row.
    void addTrailingWidget(QWidget* widget);

private:
    QLabel* m_label = nullptr;
    QLineEdit* m_edit = nullptr;
    QHBoxLayout* m_row = nullptr;
    QLabel* m_error = nullptr;
    Check m_check;
};

// The verification-code field: a field with the send button at its end,
// which shows "发送验证码", the seconds left of the countdown ("60s"), or a
// small ring while a code is being sent (a busy button), and is disabled
// while sending or counting down. The countdown belongs to the field and stops with it,
// unless the field is given one that outlives it.
class VerificationCodeField : public AccountTextField {
    Q_OBJECT
public:
    // Shows `sharedCountdown` (owned by the caller, such as a page whose
    // wait goes on while its dialog is closed) when given, else its own.
    VerificationCodeField(const QString& label, Check check, CodeCountdown* sharedCountdown = nullptr,
                          QWidget* parent = nullptr);

    QPushButton* sendButton() const;
    CodeCountdown* countdown() const;
    void setSending(bool sending);
    bool isSending() const { return m_sending; }
    // Shown by the field's owner after a code went out.
    void startCountdown();
    void resetCountdown();

Q_SIGNALS:
    // The send button was pressed.
    void sendRequested();

private:
    void refreshButton();

    BusyButton* m_send = nullptr;
    QPointer<CodeCountdown> m_countdown;
    bool m_sending = false;
};

} // namespace parlowen
