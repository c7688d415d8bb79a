#pragma once

#include "shared/widgets/compact_alert_dialog.h"

class QPushButton;

namespace parlowen {

class AccountTextField;
class BusyButton;
class CodeCountdown;
class VerificationCodeField;

// "绑定邮箱": the address and the code sent to it. The dialog only shows the
// form; its owner sends the code and binds, and tells it what runs
// (setSending, setBinding). The code is checked only once the owner asks for
// it (setCodeRequired), so asking for a code never complains about the empty
// code field. While a bind runs the dialog cannot be cancelled.
class BindEmailDialog : public CompactAlertDialog {
    Q_OBJECT
public:
    // `countdown` (the owner's) paces the send button.
    BindEmailDialog(CodeCountdown* countdown, QWidget* parent = nullptr);

    AccountTextField* emailField() const { return m_email; }
    VerificationCodeField* codeField() const { return m_code; }
    QPushButton* cancelButton() const { return m_cancel; }
    BusyButton* bindButton() const { return m_bind; }

    // The address and the code as they are sent: trimmed.
    QString email() const;
    QString code() const;

    void setCodeRequired(bool required) { m_codeRequired = required; }
    // Runs the checks of both fields; true when both pass.
    bool validate();

    void setSending(bool sending);
    void setBinding(bool binding);
    bool isBinding() const { return m_binding; }
    // Whether a tap beside the dialog closes it (decided when it opens).
    void setDismissibleByScrim(bool dismissible) { m_dismissible = dismissible; }

    void reject() override;

Q_SIGNALS:
    void sendCodeRequested();
    void bindRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    AccountTextField* m_email = nullptr;
    VerificationCodeField* m_code = nullptr;
    QPushButton* m_cancel = nullptr;
    BusyButton* m_bind = nullptr;
    bool m_codeRequired = false;
    bool m_binding = false;
    bool m_dismissible = true;
};

} // namespace parlowen
