#pragma once

// "/lan-share/receiver": receives a video from another copy on the same
// network. The learner types the sender's session code; the page then shows
// the connection, the transfer, and the result or the failure. The page
// owns its ReceiverNotifier: a retry replaces it by a fresh one, leaving the
// page disposes it (an import already committing runs on to its end).

#include "features/lan_share/domain/receiver_state.h"
#include "features/lan_share/presentation/lan_share_ui.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTabBar;

namespace parlowen {

class LanSessionCodeInput;
class AnalyticsService;
class LanTransferProgress;
class ReceiverNotifier;

struct LanScanReceiverPageDependencies {
    // A fresh notifier in idle; the page owns it.
    std::function<std::unique_ptr<ReceiverNotifier>()> makeNotifier;
    // Whether the session has a token.
    std::function<bool()> isSignedIn;
    AnalyticsService* analytics = nullptr; // null: nothing is reported
};

class LanScanReceiverPage : public QWidget {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("扫码添加（局域网分享）");

    explicit LanScanReceiverPage(LanScanReceiverPageDependencies dependencies, QWidget* parent = nullptr);
    ~LanScanReceiverPage() override;

    ReceiverNotifier* notifier() const { return m_notifier.get(); }
    QWidget* currentView() const;
    LanSessionCodeInput* codeInput() const { return m_codeInput; }
    LanTransferProgress* transferProgress() const { return m_progress; }
    QTabBar* tabBar() const { return m_tabs; }

    // A back navigation: free unless the transfer can still be cancelled.
    void requestBack();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildManualView();
    QWidget* buildConnectingView();
    QWidget* buildReceivingView();
    QWidget* buildCompletedView();
    QWidget* buildErrorView();

    void adopt(std::unique_ptr<ReceiverNotifier> notifier);
    void retry();
    void submitCode(const QString& code);
    void onStateChanged(const ReceiverState& previous, const ReceiverState& next);
    void report(const ReceiverState& previous, const ReceiverState& next);
    void render();
    void renderProgress(const ReceiverState& state);

    QCoro::Task<> guard();

    LanScanReceiverPageDependencies m_deps;
    std::unique_ptr<ReceiverNotifier> m_notifier;
    bool m_started = false;
    lan_share_ui::LeaveConfirmation m_leave;

    QTabBar* m_tabs = nullptr;
    QStackedWidget* m_views = nullptr;
    QWidget* m_manualView = nullptr;
    QWidget* m_connectingView = nullptr;
    QWidget* m_receivingView = nullptr;
    QWidget* m_completedView = nullptr;
    QWidget* m_errorView = nullptr;

    LanSessionCodeInput* m_codeInput = nullptr;
    QLabel* m_connectingText = nullptr;
    QWidget* m_senderCard = nullptr;
    QLabel* m_senderName = nullptr;
    QLabel* m_senderFile = nullptr;
    LanTransferProgress* m_progress = nullptr;
    QPushButton* m_stopButton = nullptr;
    QLabel* m_completedText = nullptr;
    QLabel* m_syncNote = nullptr;
    lan_share_ui::IconLabel* m_errorIcon = nullptr;
    QLabel* m_errorTitle = nullptr;
    QLabel* m_errorText = nullptr;
};

} // namespace parlowen
