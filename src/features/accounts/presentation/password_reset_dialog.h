#pragma once

#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/scrim.h"

#include <QCoroTask>

class QLineEdit;

namespace parlowen {

class AccountTextField;
class BusyButton;
class SessionNotifier;

// "重置密码" of the sign-in page: asks the server to mail a reset link to the
// address typed. The dialog stays open whatever the answer; its status line
// says what happened (green for the link sent, the error colour otherwise).
// While a request runs both actions are disabled and a second one is not
// sent. Busy mark and status belong to this opening of the dialog.
class PasswordResetDialog : public CompactAlertDialog {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("重置密码");
    static inline const QString kPrompt = QStringLiteral("请输入注册邮箱，我们将发送重置链接。");
    static inline const QString kSentText = QStringLiteral("重置链接已发送，请查收邮箱。");
    static inline const QString kFailedText = QStringLiteral("发送失败");

    explicit PasswordResetDialog(SessionNotifier& session, QWidget* parent = nullptr);

    QLineEdit* emailEdit() const;
    QPushButton* cancelButton() const { return m_cancel; }
    BusyButton* sendButton() const { return m_send; }
    // The status line ("" while none is set).
    QString statusText() const;
    bool isStatusSuccess() const { return m_statusSuccess; }
    bool isBusy() const { return m_busy; }

    // "发送链接": checks the address and asks for the link.
    QCoro::Task<> submit();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setStatus(const QString& text, bool success);
    void setBusy(bool busy);
    void paintStatus();

    SessionNotifier& m_session;
    AccountTextField* m_email = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_cancel = nullptr;
    BusyButton* m_send = nullptr;
    bool m_busy = false;
    bool m_statusSuccess = false;
};

} // namespace parlowen
