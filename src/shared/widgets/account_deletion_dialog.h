#pragma once

#include "shared/widgets/compact_alert_dialog.h"

#include <chrono>

class QLabel;
class QPushButton;
class QTimer;

namespace parlowen {

// The warning before an account is deleted for good: what deleting takes
// away, and a confirm button that unlocks only after ten seconds of reading,
// so the learner cannot delete the account with a hurried double click.
// Accepted by the confirm button, rejected by "取消". The settings page and
// the account page name the act differently ("注销账号" / "删除账号"); the
// dialog is otherwise the same.
class AccountDeletionDialog : public CompactAlertDialog {
    Q_OBJECT
public:
    static constexpr int kCountdownSeconds = 10;

    // `confirmText` is the unlocked button's text; while counting it carries
    // the seconds left, "确认注销 (9)".
    AccountDeletionDialog(const QString& title, const QString& confirmText, QWidget* parent = nullptr);

    int secondsLeft() const { return m_secondsLeft; }
    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* cancelButton() const { return m_cancel; }
    QLabel* countdownLine() const { return m_countdownLine; }
    // One second in the application; tests make the countdown quicker.
    void setTickInterval(std::chrono::milliseconds interval);
    // One tick of the countdown (the timer's; tests step it themselves).
    void tick();

private:
    void refresh();

    QString m_confirmText;
    int m_secondsLeft = kCountdownSeconds;
    QLabel* m_countdownLine = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_confirm = nullptr;
    QTimer* m_timer = nullptr;
};

} // namespace parlowen
