#pragma once

#include "shared/widgets/compact_alert_dialog.h"

#include <chrono>

class QLabel;
class QPushButton;
class QTimer;

namespace parlowen {

// "删除账号" of the account page: what deleting takes away, and a confirm
// button that unlocks only after ten seconds of reading, so the learner
// cannot delete the account with a hurried double click. Accepted by the
// confirm button, rejected by "取消"; a tap beside it does not close it.
class DeleteAccountDialog : public CompactAlertDialog {
    Q_OBJECT
public:
    static constexpr int kCountdownSeconds = 10;

    explicit DeleteAccountDialog(QWidget* parent = nullptr);

    int remainingSeconds() const { return m_remaining; }
    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* cancelButton() const { return m_cancel; }
    QLabel* countdownLine() const { return m_countdownLine; }
    // One second in the application; tests drive the countdown faster.
    void setTickInterval(std::chrono::milliseconds interval);
    // One tick of the countdown (the timer's; tests step it themselves).
    void tick();

private:
    void showRemaining();

    int m_remaining = kCountdownSeconds;
    QLabel* m_countdownLine = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_confirm = nullptr;
    QTimer* m_ticker = nullptr;
};

} // namespace parlowen
