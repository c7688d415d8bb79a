#pragma once

// "/lan-share/sender": offers one library video to another copy on the same
// network. After its first frame the page checks the sign-in and starts a
// session; it shows the session as a QR code with its code and countdown,
// then the transfer, then how it ended. The page owns its SenderNotifier and
// disposes it when it goes, which closes the server and the announcements.

#include "features/lan_share/domain/sender_state.h"
#include "features/lan_share/presentation/lan_qr_display.h"
#include "features/lan_share/presentation/lan_share_ui.h"
#include "domain/video.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QStackedWidget;
class QBoxLayout;
class QVBoxLayout;

namespace parlowen {

class ElidedLabel;
class AnalyticsService;
class LanTransferProgress;
class SenderNotifier;

struct LanShareSenderPageDependencies {
    // A notifier for the page's video; the page owns it.
    std::function<std::unique_ptr<SenderNotifier>(const Video&)> makeNotifier;
    // Whether the session has a token.
    std::function<bool()> isSignedIn;
    AnalyticsService* analytics = nullptr; // null: nothing is reported
};

class LanShareSenderPage : public QWidget {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("二维码分享（局域网分享）");

    LanShareSenderPage(Video video, LanShareSenderPageDependencies dependencies, QWidget* parent = nullptr);
    ~LanShareSenderPage() override;

    const Video& video() const { return m_video; }
    SenderNotifier* notifier() const { return m_notifier.get(); }
    QWidget* currentView() const;
    LanQrDisplay* qrDisplay() const { return m_qr; }
    LanTransferProgress* transferProgress() const { return m_progress; }

    // A back navigation: at once while idle or ended, else as the phase says.
    void requestBack();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct VideoCard {
        ElidedLabel* title = nullptr;
        QLabel* details = nullptr;
    };

    QWidget* buildLoadingView();
    QWidget* buildWaitingView();
    QWidget* buildTransferView();
    QWidget* buildCompletedView();
    QWidget* buildEndingView();
    QWidget* buildVideoCard(QWidget* parent, VideoCard& card);

    void onStateChanged(const SenderState& previous, const SenderState& next);
    void report(const SenderState& previous, const SenderState& next);
    void render();
    void renderProgress(const SenderState& state);
    void renderVideoCard(VideoCard& card, const SenderState& state);
    void renderEnding(const SenderState& state);

    QCoro::Task<> start();
    void startSession();

    Video m_video;
    LanShareSenderPageDependencies m_deps;
    std::unique_ptr<SenderNotifier> m_notifier;
    bool m_started = false;
    lan_share_ui::LeaveConfirmation m_leave;

    QStackedWidget* m_views = nullptr;
    QWidget* m_loadingView = nullptr;
    QWidget* m_waitingView = nullptr;
    QWidget* m_transferView = nullptr;
    QWidget* m_completedView = nullptr;
    QWidget* m_endingView = nullptr;

    VideoCard m_waitingCard;
    VideoCard m_transferCard;
    QVBoxLayout* m_qrSlot = nullptr;
    QBoxLayout* m_waitingRow = nullptr;
    QPointer<LanQrDisplay> m_qr;
    QString m_qrSessionId;
    QLabel* m_waitingStatus = nullptr;
    QLabel* m_receiverName = nullptr;
    QLabel* m_receiverPlatform = nullptr;
    LanTransferProgress* m_progress = nullptr;
    QLabel* m_completedText = nullptr;
    lan_share_ui::IconLabel* m_endingIcon = nullptr;
    QLabel* m_endingHeading = nullptr;
    QLabel* m_endingText = nullptr;
};

} // namespace parlowen
