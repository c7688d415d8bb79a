/*
 * Hosts the receiver's whole flow on one page. It stacks five views: code entry, connecting,
 * receiving (sender card and progress), completed and error, and chooses among them by the
 * notifier's phase. The page holds one ReceiverNotifier at a time from the injected factory. Retry
 * releases it, adopts a fresh one and reconnects stateChanged. Each state change goes to analytics
 * first, then either updates only the progress card or re-renders the view. The sign-in guard runs
 * once, one event-loop turn after the first show.
 */
#include "features/lan_share/presentation/lan_scan_receiver_page.h"

#include "core/analytics/analytics_service.h"
#include "core/async/task.h"
#include "features/lan_share/application/receiver_notifier.h"
#include "features/lan_share/presentation/lan_session_code_input.h"
#include "features/lan_share/presentation/lan_share_ui.h"
#include "features/lan_share/presentation/lan_transfer_progress.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/circular_progress_indicator.h"
#include "shared/widgets/elided_label.h"
#include "shared/widgets/page_app_bar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

namespace parlowen {

using namespace lan_share_ui;

namespace {

const QString kSource = QStringLiteral("LanScanReceiverPage");

// The phases the receiving view shows, with the progress card.
bool showsProgress(ReceiverPhase phase)
{
    // These four phases share the receiving view; onStateChanged uses this to tell when updating
    // the progress card is enough.
    return phase == ReceiverPhase::receiving || phase == ReceiverPhase::verifying || phase == ReceiverPhase::committing
        || phase == ReceiverPhase::syncingServer;
}

QString failureReason(const ReceiverState& state)
{
    // Precedence for the analytics reason: the error's message, then a status message, then the
    // phase's own name.
    if (state.error)
        return state.error->msg();
    if (state.statusMessage)
        return *state.statusMessage;
    return receiverPhaseName(state.phase);
}

} // namespace

LanScanReceiverPage::LanScanReceiverPage(LanScanReceiverPageDependencies dependencies, QWidget* parent)
    : QWidget(parent)
    , m_deps(std::move(dependencies))
    , m_leave(this, kSource,
              {QStringLiteral("lanStopReceiveDialog"), QStringLiteral("正在接收"),
               QStringLiteral("确定要中断当前接收并返回吗？"), QStringLiteral("继续接收"), QStringLiteral("中断")},
              [this] { m_notifier->cancel(); })
{
    setObjectName(QStringLiteral("lanScanReceiverPage"));
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new PageAppBar(kTitle, this, {}, [this] { requestBack(); });
    column->addWidget(bar);
    // One tab: typing the code is the only way in on the desktop.
    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("entryTabs"));
    // Icon and label together, the one tab centred under the title.
    m_tabs->setExpanding(false);
    m_tabs->setDrawBase(false);
    m_tabs->addTab(QStringLiteral("输入会话码"));
    // Recomputes the tab icon from the tab bar's palette each time it is called, so the icon takes
    // that palette's primary colour.
    followPalette(m_tabs, [this] {
        m_tabs->setTabIcon(0, appIcon(AppIcon::Dialpad, colorSchemeFor(QApplication::palette(m_tabs)).primary, 20));
    });
    column->addWidget(m_tabs, 0, Qt::AlignHCenter);
    m_views = new QStackedWidget(this);
    column->addWidget(m_views, 1);
    // All views must exist before adopt below, because render writes into their labels and
    // buttons.
    m_manualView = buildManualView();
    m_connectingView = buildConnectingView();
    m_receivingView = buildReceivingView();
    m_completedView = buildCompletedView();
    m_errorView = buildErrorView();
    // The views are only added to the stack here; render chooses the current one by phase, not by
    // this order.
    for (QWidget* view : {m_manualView, m_connectingView, m_receivingView, m_completedView, m_errorView})
        m_views->addWidget(view);

    // The first notifier is made in the constructor, so m_notifier is set before any handler that
    // uses it can run.
    adopt(m_deps.makeNotifier());
}

LanScanReceiverPage::~LanScanReceiverPage()
{
    releaseNotifier(m_notifier, this);
}

void LanScanReceiverPage::adopt(std::unique_ptr<ReceiverNotifier> notifier)
{
    m_notifier = std::move(notifier);
    // Each new notifier is connected afresh, and render runs at once so the views match its
    // starting phase without waiting for a signal.
    connect(m_notifier.get(), &ReceiverNotifier::stateChanged, this, &LanScanReceiverPage::onStateChanged);
    render();
}

QWidget* LanScanReceiverPage::currentView() const
{
    return m_views->currentWidget();
}

void LanScanReceiverPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first show starts the guard; hiding and showing the page again does not repeat the
    // sign-in check.
    if (m_started)
        return;
    m_started = true;
    QPointer<LanScanReceiverPage> self(this);
    // Deferred by one event-loop turn and guarded by a QPointer: the page finishes showing first,
    // and one destroyed before then runs nothing.
    QTimer::singleShot(0, this, [self] {
        if (self)
            spawn(kSource, self->guard());
    });
}

QCoro::Task<> LanScanReceiverPage::guard()
{
    // When no reader was supplied, this counts as signed out.
    auto check = ensureSignedInOrRedirect(this, m_deps.isSignedIn && m_deps.isSignedIn());
    co_await std::move(check);
}

void LanScanReceiverPage::requestBack()
{
    const ReceiverPhase phase = m_notifier->state().phase;
    // Passes whether the phase is not cancellable and whether bytes are arriving; m_leave decides
    // from these what leaving needs.
    m_leave.request(!canCancel(phase), phase == ReceiverPhase::receiving);
}

void LanScanReceiverPage::submitCode(const QString& code)
{
    // Analytics is optional; without it the code is still submitted.
    if (m_deps.analytics) {
        m_deps.analytics->trackAction(QStringLiteral("library_lan_scan_manual_code_submitted"),
                                      {{QStringLiteral("entry_mode"), QStringLiteral("manual_code")}});
    }
    // The connection runs as its own task; its outcome reaches this page only through
    // stateChanged.
    spawn(kSource, m_notifier->connectWithSessionCode(code));
}

void LanScanReceiverPage::retry()
{
    // The old notifier goes before the new one is adopted, and the field is cleared so the failed
    // code is not shown again.
    releaseNotifier(m_notifier, this);
    m_codeInput->field()->clear();
    adopt(m_deps.makeNotifier());
    // Focus comes after adopt, once render has brought the code entry view back for the fresh
    // notifier's idle phase.
    m_codeInput->field()->setFocus();
}

// ---- views ---------------------------------------------------------------------------------

QWidget* LanScanReceiverPage::buildManualView()
{
    QVBoxLayout* column = nullptr;
    // makeScrollingBody hands back the content column; every child here is parented to that
    // column's widget.
    QWidget* view = makeScrollingBody(QStringLiteral("manualView"), 640, 20, &column, m_views);
    QWidget* content = column->parentWidget();
    column->addSpacing(12);
    column->addWidget(new IconLabel(AppIcon::Dialpad, 56, IconTone::Primary, content), 0, Qt::AlignHCenter);
    column->addWidget(
        makeText(QStringLiteral("输入发送端显示的 6 位会话码"), QStringLiteral("instructionText"), content, 16));
    QLabel* hint = makeText(QStringLiteral("请确保两台设备处于同一 Wi-Fi 网络。"), QStringLiteral("networkHint"),
                            content, 13);
    hint->setProperty("textRole", QStringLiteral("secondary"));
    column->addWidget(hint);
    // Each finished code goes to submitCode, which records it and starts the connection.
    m_codeInput = new LanSessionCodeInput([this](QString code) { submitCode(code); }, true, content);
    column->addWidget(m_codeInput);
    column->addStretch(1);
    return view;
}

QWidget* LanScanReceiverPage::buildConnectingView()
{
    QVBoxLayout* column = nullptr;
    QWidget* view = makeScrollingBody(QStringLiteral("connectingView"), 720, 20, &column, m_views);
    QWidget* content = column->parentWidget();
    column->addStretch(1);
    column->addWidget(new CircularProgressIndicator(40, content), 0, Qt::AlignHCenter);
    m_connectingText = makeText(QString(), QStringLiteral("statusText"), content);
    column->addWidget(m_connectingText);
    QPushButton* cancel = makeButton(QStringLiteral("取消"), QStringLiteral("cancelButton"), QStringLiteral("outlined"),
                                     AppIcon::Close, content);
    // Cancels whichever notifier is current at the click; the result arrives as a state change
    // like any other.
    connect(cancel, &QPushButton::clicked, this, [this] { m_notifier->cancel(); });
    // The sixth digit brings this view at once, with this button where
    // "连接发送端" was: a click aimed at that does not end the receive.
    armAfterShown(cancel);
    column->addWidget(cancel, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return view;
}

QWidget* LanScanReceiverPage::buildReceivingView()
{
    QVBoxLayout* column = nullptr;
    QWidget* view = makeScrollingBody(QStringLiteral("receivingView"), 720, 20, &column, m_views);
    QWidget* content = column->parentWidget();
    const PeerCard peer = makePeerCard(QStringLiteral("senderCard"), QStringLiteral("发送方"), false, content);
    m_senderCard = peer.card;
    m_senderName = peer.name;
    m_senderName->setObjectName(QStringLiteral("senderName"));
    m_senderFile = peer.detail;
    m_senderFile->setObjectName(QStringLiteral("senderFile"));
    column->addWidget(m_senderCard);

    m_progress = new LanTransferProgress(content);
    column->addWidget(m_progress);
    m_stopButton = makeButton(QStringLiteral("中断接收"), QStringLiteral("stopReceiveButton"),
                              QStringLiteral("outlined"), AppIcon::Close, content);
    // Like the connecting view's cancel, this stops the current notifier; render enables it only
    // while canCancel holds for the phase.
    connect(m_stopButton, &QPushButton::clicked, this, [this] { m_notifier->cancel(); });
    // The connection may take no longer than a click: this view can stand
    // in the code entry's place as quickly as the connecting one.
    armAfterShown(m_stopButton);
    column->addWidget(m_stopButton, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return view;
}

QWidget* LanScanReceiverPage::buildCompletedView()
{
    StatusView status = makeStatusView(QStringLiteral("completedView"), AppIcon::CheckCircle, IconTone::Primary,
                                       QStringLiteral("接收完成"), m_views);
    m_completedText = status.text;
    m_syncNote = makeText(QStringLiteral("注意：服务器同步未完成，将在后台自动重试。"), QStringLiteral("syncNote"),
                          status.content);
    // render shows this note only when the server sync reported failure.
    m_syncNote->setProperty("textRole", QStringLiteral("error"));
    status.column->addWidget(m_syncNote);
    QPushButton* done = makeButton(QStringLiteral("返回视频库"), QStringLiteral("backToLibraryButton"),
                                   QStringLiteral("filled"), AppIcon::VideoLibrary, status.content);
    // Both the completed and error views close the page directly, with no confirmation.
    connect(done, &QPushButton::clicked, this, [this] { closePage(this); });
    status.column->addWidget(done, 0, Qt::AlignHCenter);
    status.column->addStretch(1);
    return status.view;
}

QWidget* LanScanReceiverPage::buildErrorView()
{
    StatusView status = makeStatusView(QStringLiteral("errorView"), AppIcon::Error, IconTone::Error, QString(),
                                       m_views);
    m_errorIcon = status.icon;
    m_errorIcon->setObjectName(QStringLiteral("errorIcon"));
    m_errorTitle = status.heading;
    m_errorText = status.text;
    QPushButton* back = makeButton(QStringLiteral("返回"), QStringLiteral("backButton"), QStringLiteral("outlined"),
                                   std::nullopt, status.content);
    connect(back, &QPushButton::clicked, this, [this] { closePage(this); });
    QPushButton* again = makeButton(QStringLiteral("重试"), QStringLiteral("retryButton"), QStringLiteral("filled"),
                                    AppIcon::Refresh, status.content);
    // Retry replaces the notifier and returns to code entry instead of reconnecting with the old
    // code.
    connect(again, &QPushButton::clicked, this, [this] { retry(); });
    addButtonRow(status.column, {back, again});
    status.column->addStretch(1);
    return status.view;
}

// ---- state ---------------------------------------------------------------------------------

void LanScanReceiverPage::onStateChanged(const ReceiverState& previous, const ReceiverState& next)
{
    // Analytics sees every change, including the progress-only ones that skip a full render.
    report(previous, next);
    // A new figure within the transfer touches the progress card alone.
    if (previous.phase == next.phase && showsProgress(next.phase)
        && previous.session.has_value() == next.session.has_value()) {
        // For example, receiving to receiving with more bytes only updates the card. Receiving to
        // verifying re-renders, and so does a session appearing within a phase, so the sender card
        // becomes visible.
        renderProgress(next);
        return;
    }
    render();
}

void LanScanReceiverPage::report(const ReceiverState& previous, const ReceiverState& next)
{
    if (!m_deps.analytics)
        return;
    AnalyticsService& analytics = *m_deps.analytics;
    // Computed even when no branch is set, since the phase events below carry it too.
    const QString branch = importBranchAnalyticsName(next.branch);
    // Fires only when a branch is set and differs from the last one, so each resolution is logged
    // once.
    if (next.branch && next.branch != previous.branch) {
        analytics.trackAction(QStringLiteral("library_lan_scan_branch_resolved"), {{QStringLiteral("branch"), branch}});
    }
    // The phase events below fire only on a change of phase, so progress updates within a phase
    // never repeat them.
    if (next.phase == previous.phase)
        return;
    if (next.phase == ReceiverPhase::completed) {
        analytics.trackAction(QStringLiteral("library_lan_scan_transfer_completed"),
                              {{QStringLiteral("branch"), branch}});
    } else if (next.phase == ReceiverPhase::failed || next.phase == ReceiverPhase::cancelled) {
        analytics.trackAction(QStringLiteral("library_lan_scan_transfer_failed"),
                              {{QStringLiteral("branch"), branch},
                               {QStringLiteral("phase"), receiverPhaseName(next.phase)},
                               {QStringLiteral("reason"), failureReason(next)}});
    }
}

void LanScanReceiverPage::render()
{
    const ReceiverState& state = m_notifier->state();
    switch (state.phase) {
    case ReceiverPhase::idle:
        m_views->setCurrentWidget(m_manualView);
        break;
    case ReceiverPhase::parsingSession:
    case ReceiverPhase::resolvingProfile:
    case ReceiverPhase::connecting:
    case ReceiverPhase::awaitingSenderApproval:
        // Every early phase shares this view; a status message, when present, replaces the default
        // connecting text.
        m_connectingText->setText(state.statusMessage.value_or(QStringLiteral("正在连接发送端…")));
        m_views->setCurrentWidget(m_connectingView);
        break;
    case ReceiverPhase::receiving:
    case ReceiverPhase::verifying:
    case ReceiverPhase::committing:
    case ReceiverPhase::syncingServer:
        // The card stays hidden until the session is known, because its name and file come from
        // the session.
        m_senderCard->setVisible(state.session.has_value());
        if (state.session) {
            m_senderName->setText(state.session->deviceName);
            m_senderFile->setText(state.session->video.fileName);
        }
        renderProgress(state);
        m_stopButton->setEnabled(canCancel(state.phase));
        m_views->setCurrentWidget(m_receivingView);
        break;
    case ReceiverPhase::completed:
        m_completedText->setText(state.statusMessage.value_or(QStringLiteral("视频已添加到本地视频库。")));
        // An unknown sync result counts as success, so the note appears only on an explicit false.
        m_syncNote->setVisible(!state.serverSyncSucceeded.value_or(true));
        m_views->setCurrentWidget(m_completedView);
        break;
    case ReceiverPhase::cancelled:
    case ReceiverPhase::failed: {
        const bool cancelled = state.phase == ReceiverPhase::cancelled;
        m_errorIcon->setIcon(cancelled ? AppIcon::Cancel : AppIcon::Error,
                             cancelled ? IconTone::Muted : IconTone::Error);
        m_errorTitle->setText(cancelled ? QStringLiteral("已取消") : QStringLiteral("接收失败"));
        // The error's message wins over a status message, which wins over the generic
        // unknown-error text.
        m_errorText->setText(state.error ? state.error->msg()
                                         : state.statusMessage.value_or(QStringLiteral("出现未知错误。")));
        m_views->setCurrentWidget(m_errorView);
        break;
    }
    }
}

void LanScanReceiverPage::renderProgress(const ReceiverState& state)
{
    // Every figure comes straight from the state; the progress widget is given the optional status
    // message as it stands.
    m_progress->setProgress(state.receiveProgress, state.bytesReceived, state.totalBytes, state.currentFileName,
                            state.statusMessage);
}

} // namespace parlowen
