/*
 * Shows the sending side of a LAN share for one video. The page makes its SenderNotifier from the
 * dependencies and builds five stacked views: loading, waiting with a QR code, transfer, completed
 * and ending. On every stateChanged it first reports analytics, then either refreshes only the
 * progress card or re-renders the view that matches the phase. The session starts once, a frame
 * after the first show, and only if the sign-in check passes; "重新分享" starts a new session on the
 * same notifier. The stop buttons and the leave confirmation's confirm action call cancel() on
 * that notifier, and the destructor releases it.
 */
#include "features/lan_share/presentation/lan_share_sender_page.h"

#include "core/analytics/analytics_service.h"
#include "core/async/task.h"
#include "features/lan_share/application/sender_notifier.h"
#include "features/lan_share/presentation/lan_qr_display.h"
#include "features/lan_share/presentation/lan_share_format.h"
#include "features/lan_share/presentation/lan_share_ui.h"
#include "features/lan_share/presentation/lan_transfer_progress.h"
#include "shared/widgets/circular_progress_indicator.h"
#include "shared/widgets/elided_label.h"
#include "shared/widgets/page_app_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace parlowen {

using namespace lan_share_ui;

namespace {

// Below this width the waiting view is one column.
constexpr int kTwoColumnWidth = 700;

// This one tag names the page to spawn, for both coroutines, and to the leave confirmation.
const QString kSource = QStringLiteral("LanShareSenderPage");

// The reason sent with a failure event, in order of precedence: the error's message, then the
// status message, then the phase name.
QString failureReason(const SenderState& state)
{
    if (state.error)
        return state.error->msg();
    if (state.statusMessage)
        return *state.statusMessage;
    return senderPhaseName(state.phase);
}

} // namespace

// The leave confirmation's cancel callback reads m_notifier only when it runs, by which time the
// constructor body has set it.
LanShareSenderPage::LanShareSenderPage(Video video, LanShareSenderPageDependencies dependencies, QWidget* parent)
    : QWidget(parent)
    , m_video(std::move(video))
    , m_deps(std::move(dependencies))
    , m_leave(this, kSource,
              {QStringLiteral("lanStopTransferDialog"), QStringLiteral("正在传输"),
               QStringLiteral("确定要中断当前传输并返回吗？"), QStringLiteral("继续传输"), QStringLiteral("中断")},
              [this] { m_notifier->cancel(); })
{
    setObjectName(QStringLiteral("lanShareSenderPage"));
    setAutoFillBackground(true);
    // The notifier exists and is connected before any view is built, so the render() at the end
    // can read its state.
    m_notifier = m_deps.makeNotifier(m_video);
    connect(m_notifier.get(), &SenderNotifier::stateChanged, this, &LanShareSenderPage::onStateChanged);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new PageAppBar(kTitle, this, {}, [this] { requestBack(); });
    column->addWidget(bar);
    m_views = new QStackedWidget(this);
    column->addWidget(m_views, 1);
    m_loadingView = buildLoadingView();
    m_waitingView = buildWaitingView();
    m_transferView = buildTransferView();
    m_completedView = buildCompletedView();
    m_endingView = buildEndingView();
    for (QWidget* view : {m_loadingView, m_waitingView, m_transferView, m_completedView, m_endingView})
        m_views->addWidget(view);
    // A new notifier is idle, so the first render shows the loading view.
    render();
}

LanShareSenderPage::~LanShareSenderPage()
{
    // The server and the announcements end with the page; a start still
    // running finds the notifier disposed and publishes nothing.
    releaseNotifier(m_notifier, this);
}

QWidget* LanShareSenderPage::currentView() const
{
    return m_views->currentWidget();
}

void LanShareSenderPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // m_started keeps later show events, after the page was hidden, from starting a second
    // session.
    if (m_started)
        return;
    m_started = true;
    // After the first frame.
    QPointer<LanShareSenderPage> self(this);
    // The QPointer and the timer's context object both keep the coroutine from starting on a page
    // destroyed before the next frame.
    QTimer::singleShot(0, this, [self] {
        if (self)
            spawn(kSource, self->start());
    });
}

void LanShareSenderPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_waitingRow)
        m_waitingRow->setDirection(width() < kTwoColumnWidth ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
}

QCoro::Task<> LanShareSenderPage::start()
{
    QPointer<LanShareSenderPage> self(this);
    // An unset isSignedIn counts as signed out.
    auto check = ensureSignedInOrRedirect(this, m_deps.isSignedIn && m_deps.isSignedIn());
    const bool signedIn = co_await std::move(check);
    // The page can be destroyed while the check is awaited, so self is tested before touching
    // members.
    if (signedIn && self)
        startSession();
}

void LanShareSenderPage::startSession()
{
    // Used for both the first start and "重新分享"; both run on the same notifier, so a new session
    // replaces the old one's state.
    spawn(kSource, m_notifier->startSession());
}

void LanShareSenderPage::requestBack()
{
    const SenderPhase phase = m_notifier->state().phase;
    // Leaving is free in idle or any terminal phase; the second argument reports whether a
    // transfer is still running.
    m_leave.request(phase == SenderPhase::idle || isTerminal(phase), phase == SenderPhase::transferring);
}

// ---- views ---------------------------------------------------------------------------------

QWidget* LanShareSenderPage::buildLoadingView()
{
    QVBoxLayout* column = nullptr;
    QWidget* view = makeScrollingBody(QStringLiteral("loadingView"), 720, 20, &column, m_views);
    // Stretches on both sides keep the spinner and its text vertically centred.
    column->addStretch(1);
    column->addWidget(new CircularProgressIndicator(40, view), 0, Qt::AlignHCenter);
    column->addWidget(makeText(QStringLiteral("正在创建分享会话…"), QStringLiteral("loadingText"), view));
    column->addStretch(1);
    return view;
}

// Fills the given VideoCard with its title and details labels, so the waiting view and the
// transfer view each get their own card for renderVideoCard to update.
QWidget* LanShareSenderPage::buildVideoCard(QWidget* parent, VideoCard& card)
{
    QVBoxLayout* column = nullptr;
    QWidget* frame = makeCard(QStringLiteral("videoCard"), parent, &column);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(new IconLabel(AppIcon::Video, 28, IconTone::Primary, frame), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    card.title = new ElidedLabel(frame);
    card.title->setObjectName(QStringLiteral("videoTitle"));
    QFont font = card.title->font();
    font.setWeight(QFont::DemiBold);
    card.title->setFont(font);
    texts->addWidget(card.title);
    card.details = new QLabel(frame);
    card.details->setObjectName(QStringLiteral("videoDetails"));
    card.details->setProperty("textRole", QStringLiteral("secondary"));
    texts->addWidget(card.details);
    row->addLayout(texts, 1);
    column->addLayout(row);
    return frame;
}

QWidget* LanShareSenderPage::buildWaitingView()
{
    QVBoxLayout* column = nullptr;
    QWidget* view = makeScrollingBody(QStringLiteral("waitingView"), 720, 20, &column, m_views);
    // The children are parented to the layout's widget so they sit inside the scrolling body.
    QWidget* content = column->parentWidget();
    column->addWidget(buildVideoCard(content, m_waitingCard));
    // The code beside the hints and the stop button, so a window of common
    // height shows all of it; one column when the window is narrow.
    m_waitingRow = new QBoxLayout(QBoxLayout::LeftToRight);
    m_waitingRow->setContentsMargins(0, 0, 0, 0);
    m_waitingRow->setSpacing(16);
    column->addLayout(m_waitingRow);
    // Stays empty until render creates a QR display for a session.
    m_qrSlot = new QVBoxLayout;
    m_qrSlot->setContentsMargins(0, 0, 0, 0);
    m_waitingRow->addLayout(m_qrSlot);
    auto* side = new QVBoxLayout;
    side->setContentsMargins(0, 0, 0, 0);
    side->setSpacing(16);
    m_waitingRow->addLayout(side, 1);

    QVBoxLayout* hintColumn = nullptr;
    QWidget* hint = makeCard(QStringLiteral("hintCard"), content, &hintColumn);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(new IconLabel(AppIcon::Info, 20, IconTone::Primary, hint));
    auto* headingText = new QLabel(QStringLiteral("使用提示"), hint);
    headingText->setObjectName(QStringLiteral("hintHeading"));
    QFont bold = headingText->font();
    bold.setBold(true);
    headingText->setFont(bold);
    heading->addWidget(headingText, 1);
    hintColumn->addLayout(heading);
    auto* hintText = new QLabel(QStringLiteral("1. 请确保两台设备处于同一 Wi-Fi 网络。\n"
                                               "2. 让对方使用 Parlowen 扫描二维码，或在「扫码添加」中输入会话码。\n"
                                               "3. 对方连入后会自动开始准备传输。"),
                                hint);
    hintText->setObjectName(QStringLiteral("hintText"));
    hintText->setWordWrap(true);
    hintColumn->addWidget(hintText);
    side->addWidget(hint);

    // Starts empty; render shows it only while the state carries a status message.
    m_waitingStatus = makeText(QString(), QStringLiteral("statusText"), content);
    side->addWidget(m_waitingStatus);
    QPushButton* stop = makeButton(QStringLiteral("停止分享"), QStringLiteral("stopShareButton"),
                                   QStringLiteral("outlined"), AppIcon::Close, content);
    connect(stop, &QPushButton::clicked, this, [this] { m_notifier->cancel(); });
    side->addWidget(stop, 0, Qt::AlignHCenter);
    side->addStretch(1);
    column->addStretch(1);
    return view;
}

QWidget* LanShareSenderPage::buildTransferView()
{
    QVBoxLayout* column = nullptr;
    QWidget* view = makeScrollingBody(QStringLiteral("transferView"), 720, 20, &column, m_views);
    QWidget* content = column->parentWidget();
    column->addWidget(buildVideoCard(content, m_transferCard));

    // The card's labels get their own object names so they can be looked up by name.
    const PeerCard peer = makePeerCard(QStringLiteral("receiverCard"), QStringLiteral("接收方"), true, content);
    m_receiverName = peer.name;
    m_receiverName->setObjectName(QStringLiteral("receiverName"));
    m_receiverPlatform = peer.detail;
    m_receiverPlatform->setObjectName(QStringLiteral("receiverPlatform"));
    column->addWidget(peer.card);

    m_progress = new LanTransferProgress(content);
    column->addWidget(m_progress);
    QPushButton* stop = makeButton(QStringLiteral("中断传输"), QStringLiteral("stopTransferButton"),
                                   QStringLiteral("outlined"), AppIcon::Close, content);
    connect(stop, &QPushButton::clicked, this, [this] { m_notifier->cancel(); });
    column->addWidget(stop, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return view;
}

QWidget* LanShareSenderPage::buildCompletedView()
{
    StatusView status = makeStatusView(QStringLiteral("completedView"), AppIcon::CheckCircle, IconTone::Primary,
                                       QStringLiteral("分享完成"), m_views);
    m_completedText = status.text;
    QPushButton* done = makeButton(QStringLiteral("返回视频库"), QStringLiteral("backToLibraryButton"),
                                   QStringLiteral("filled"), AppIcon::Check, status.content);
    connect(done, &QPushButton::clicked, this, [this] { closePage(this); });
    status.column->addWidget(done, 0, Qt::AlignHCenter);
    status.column->addStretch(1);
    return status.view;
}

QWidget* LanShareSenderPage::buildEndingView()
{
    StatusView status = makeStatusView(QStringLiteral("endingView"), AppIcon::Error, IconTone::Error, QString(),
                                       m_views);
    m_endingIcon = status.icon;
    m_endingIcon->setObjectName(QStringLiteral("endingIcon"));
    m_endingHeading = status.heading;
    m_endingText = status.text;
    QPushButton* back = makeButton(QStringLiteral("返回"), QStringLiteral("backButton"), QStringLiteral("outlined"),
                                   std::nullopt, status.content);
    connect(back, &QPushButton::clicked, this, [this] { closePage(this); });
    QPushButton* again = makeButton(QStringLiteral("重新分享"), QStringLiteral("shareAgainButton"),
                                    QStringLiteral("filled"), AppIcon::Refresh, status.content);
    // Starts a new session from the ending view without leaving the page.
    connect(again, &QPushButton::clicked, this, [this] { startSession(); });
    addButtonRow(status.column, {back, again});
    status.column->addStretch(1);
    return status.view;
}

// ---- state ---------------------------------------------------------------------------------

void LanShareSenderPage::onStateChanged(const SenderState& previous, const SenderState& next)
{
    // Analytics runs for every change, even the progress ticks that skip the full render.
    report(previous, next);
    // A new figure within the transfer touches the progress card alone.
    if (previous.phase == SenderPhase::transferring && next.phase == SenderPhase::transferring
        && previous.receiverDeviceName == next.receiverDeviceName
        && previous.receiverPlatform == next.receiverPlatform) {
        // A progress tick within the same transfer, with the same receiver, updates only the
        // progress card; any other change re-renders the whole current view.
        renderProgress(next);
        return;
    }
    render();
}

void LanShareSenderPage::report(const SenderState& previous, const SenderState& next)
{
    if (!m_deps.analytics)
        return;
    AnalyticsService& analytics = *m_deps.analytics;
    const QString videoId = QStringLiteral("video_id");
    // Checked before the same-phase return; each new session, including one started again after an
    // ending, reports once when it reaches waitingReceiver.
    if (previous.phase == SenderPhase::sessionCreating && next.phase == SenderPhase::waitingReceiver && next.session) {
        analytics.trackAction(QStringLiteral("library_lan_share_session_created"),
                              {{videoId, m_video.id}, {QStringLiteral("session_id"), next.session->sessionId}});
    }
    // The other events fire only on a phase change, so repeated states within one phase report
    // nothing more.
    if (next.phase == previous.phase)
        return;
    switch (next.phase) {
    case SenderPhase::awaitingApproval:
        analytics.trackAction(
            QStringLiteral("library_lan_share_request_confirmed"),
            {{videoId, m_video.id},
             {QStringLiteral("receiver_platform"), next.receiverPlatform.value_or(QStringLiteral("unknown"))}});
        break;
    case SenderPhase::completed:
        analytics.trackAction(QStringLiteral("library_lan_share_transfer_completed"), {{videoId, m_video.id}});
        break;
    case SenderPhase::failed:
    case SenderPhase::cancelled:
    // All three endings share one event name and differ in its phase field.
    case SenderPhase::expired:
        analytics.trackAction(QStringLiteral("library_lan_share_transfer_failed"),
                              {{videoId, m_video.id},
                               {QStringLiteral("phase"), senderPhaseName(next.phase)},
                               {QStringLiteral("reason"), failureReason(next)}});
        break;
    default:
        break;
    }
}

void LanShareSenderPage::render()
{
    const SenderState& state = m_notifier->state();
    switch (state.phase) {
    case SenderPhase::idle:
    case SenderPhase::sessionCreating:
        m_views->setCurrentWidget(m_loadingView);
        break;
    case SenderPhase::waitingReceiver:
    case SenderPhase::awaitingApproval:
        // Until the session exists there is no code to show, so the loading view stays.
        if (!state.session) {
            m_views->setCurrentWidget(m_loadingView);
            break;
        }
        renderVideoCard(m_waitingCard, state);
        // A new session gets a new code: the QR display is made afresh.
        if (!m_qr || m_qrSessionId != state.session->sessionId) {
            delete m_qr;
            m_qr = new LanQrDisplay(QString::fromUtf8(state.session->toQrPayload()), state.session->code,
                                    state.session->expiresAt, m_qrSlot->parentWidget());
            m_qrSlot->addWidget(m_qr);
            m_qrSessionId = state.session->sessionId;
        }
        // The status line takes up no space when there is no message.
        m_waitingStatus->setVisible(state.statusMessage.has_value());
        m_waitingStatus->setText(state.statusMessage.value_or(QString()));
        m_views->setCurrentWidget(m_waitingView);
        break;
    case SenderPhase::transferring:
        renderVideoCard(m_transferCard, state);
        // A missing device name shows as "未知设备", and a missing platform hides its label.
        m_receiverName->setText(state.receiverDeviceName.value_or(QStringLiteral("未知设备")));
        m_receiverPlatform->setVisible(state.receiverPlatform.has_value());
        m_receiverPlatform->setText(state.receiverPlatform.value_or(QString()));
        renderProgress(state);
        m_views->setCurrentWidget(m_transferView);
        break;
    case SenderPhase::completed:
        // The completed text names the video's file name, not its title.
        m_completedText->setText(QStringLiteral("对方已成功接收 ") + m_video.fileName + QStringLiteral("。"));
        m_views->setCurrentWidget(m_completedView);
        break;
    case SenderPhase::cancelled:
    case SenderPhase::expired:
    case SenderPhase::failed:
        renderEnding(state);
        m_views->setCurrentWidget(m_endingView);
        break;
    }
}

void LanShareSenderPage::renderProgress(const SenderState& state)
{
    // The current file name and the status message are passed to the progress card as they are,
    // optional values included.
    m_progress->setProgress(state.transferProgress, state.bytesSent, state.totalBytes, state.currentFileName,
                            state.statusMessage);
}

void LanShareSenderPage::renderVideoCard(VideoCard& card, const SenderState& state)
{
    // An empty title falls back to the file name.
    card.title->setText(m_video.title.isEmpty() ? m_video.fileName : m_video.title);
    // Once a session exists, its own subtitle count is shown; before that, the local video's track
    // count is used.
    const qint64 subtitles = state.session ? state.session->video.subtitleCount : m_video.subtitleTracks.size();
    card.details->setText(formatBytes(m_video.fileSize) + QStringLiteral(" · ") + QString::number(subtitles)
                          + QStringLiteral(" 条字幕"));
}

void LanShareSenderPage::renderEnding(const SenderState& state)
{
    // Only the cancelled case changes this fallback text.
    QString heading;
    QString fallback = QStringLiteral("出现未知错误，请重试。");
    if (state.phase == SenderPhase::expired) {
        m_endingIcon->setIcon(AppIcon::TimerOff, IconTone::Error);
        heading = QStringLiteral("会话已过期");
    } else if (state.phase == SenderPhase::cancelled) {
        m_endingIcon->setIcon(AppIcon::Cancel, IconTone::Muted);
        heading = QStringLiteral("分享已停止");
        fallback = QStringLiteral("已停止本次分享。");
    } else {
        m_endingIcon->setIcon(AppIcon::Error, IconTone::Error);
        heading = QStringLiteral("分享失败");
    }
    m_endingHeading->setText(heading);
    // The body text comes from the error's message first, then the status message, then the
    // fallback: a cancel with neither shows "分享已停止" over "已停止本次分享。".
    if (state.error)
        m_endingText->setText(state.error->msg());
    else
        m_endingText->setText(state.statusMessage.value_or(fallback));
}

} // namespace parlowen
