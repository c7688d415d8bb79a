#pragma once

#include "features/library/application/community_group.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/scrim.h"

#include <QCoroTask>
#include <QVariant>

class QPushButton;

namespace parlowen {

class AppConfigService;
class QrCodeView;
class UrlLauncher;

// What the dialog reads: the cached server configuration and the opener of
// web addresses (null: the join button answers "无法打开链接"). Not owned.
struct CommunityGroupDialogDependencies {
    AppConfigService* config = nullptr;
    UrlLauncher* urlLauncher = nullptr;
};

// The official discussion group: its number (a tap copies it), a QR code to
// scan with the messaging app and a button that opens the web join page.
// Messages go to the snack-bar overlay nearest the dialog's parent.
class CommunityGroupDialog : public CompactAlertDialog {
    Q_OBJECT
public:
    static inline const QString kLibraryRoute = QStringLiteral("/video-library/official-group");
    static constexpr int kQrSide = 200;
    static constexpr int kMaximumNumberWidth = 360;

    CommunityGroupDialog(CommunityGroup group, UrlLauncher* urlLauncher, QWidget* parent = nullptr);

    const CommunityGroup& group() const { return m_group; }
    QPushButton* numberChip() const { return m_numberChip; }
    QrCodeView* qrCode() const { return m_qrCode; }
    QPushButton* joinButton() const { return m_joinButton; }

    // The chip's tap: the number to the clipboard and "已复制群号：<number>".
    void copyNumber();
    // "加入群聊": opens the web join page when it is an http(s) address the
    // system takes; otherwise "无法打开链接". The dialog stays open.
    void join();

private:
    void showSnack(const QString& text);

    CommunityGroup m_group;
    UrlLauncher* m_urlLauncher = nullptr;
    QPushButton* m_numberChip = nullptr;
    QrCodeView* m_qrCode = nullptr;
    QPushButton* m_joinButton = nullptr;
};

// Reads the group from the cached configuration and shows the dialog over
// `context` under `routeName` (arguments: `routeArguments`, else the group
// number) on the navigator that holds `context`, or modally on its own.
// Completes when it closes.
QCoro::Task<void> showCommunityGroupDialog(QWidget* context, CommunityGroupDialogDependencies dependencies,
                                           QString routeName, QVariant routeArguments = {});

} // namespace parlowen
