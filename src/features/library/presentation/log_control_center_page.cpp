/*
 * Builds a page that first shows a spinner, then reads the logging switch and the log file path
 * from the log service on a zero-delay timer, and finally swaps to a scrolling column of two cards
 * and two buttons. Each of the three operations (switching, clearing and revealing the folder) is
 * a coroutine. It returns at once while the page is loading or busy; otherwise it sets the busy
 * flag, runs the service call, reports the outcome in a snack bar and clears the flag again.
 * Clearing the flag re-enables the controls through showState and emits operationFinished.
 * m_loggingEnabled holds the last confirmed state, and the switch is drawn only from it. A
 * QPointer is checked after every await, because the page may be destroyed while a call is
 * pending.
 */
#include "features/library/presentation/log_control_center_page.h"

#include "core/async/task.h"
#include "core/logging/app_log_service.h"
#include "features/library/presentation/library_dialogs.h"
#include "shared/theme/app_theme.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/circular_progress_indicator.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/page_app_bar.h"
#include "shared/widgets/scrim.h"
#include "shared/widgets/selectable_text_view.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "shared/widgets/switch.h"

#include <QApplication>
#include <QFrame>
#include <QFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextDocument>
#include <QTextOption>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <qcorofuture.h>

namespace parlowen {

namespace {

// The tag that every task spawned here carries, and that a failure logged by handlePlatformAction
// carries.
const QString kSource = QStringLiteral("LogControlCenter");

// Runs a blocking call of the log service (it waits for the file) on a
// worker, so the page stays responsive; answers whether it succeeded.
QCoro::Task<bool> offTheUiThread(std::function<void()> job)
{
    // The job runs on QtConcurrent's global thread pool. An exception of any type is swallowed and
    // turned into false, so the awaiting coroutine never sees a throw from the service.
    QFuture<bool> future = QtConcurrent::run([job = std::move(job)]() -> bool {
        try {
            job();
        } catch (...) {
            return false;
        }
        return true;
    });
    // Suspends until the worker has finished; the UI thread keeps processing events meanwhile.
    const bool succeeded = co_await future;
    co_return succeeded;
}

// Makes a named frame flagged with the logCenterCard property; its background and corners are set
// later by the palette callback in the constructor.
QFrame* card(const char* name, QWidget* parent)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QString::fromLatin1(name));
    frame->setProperty("logCenterCard", true);
    return frame;
}

} // namespace

LogControlCenterPage::LogControlCenterPage(AppLogService& log, QWidget* parent)
    : QWidget(parent)
    , m_log(log)
{
    setObjectName(QStringLiteral("logControlCenterPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    layout->addWidget(new PageAppBar(QStringLiteral("Parlowen控制中心"), this));

    // The stack holds two pages in this order: index 0 is the loading view and index 1 is the
    // scroll area. loadState switches by index 1, so the order of the addWidget calls matters.
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack, 1);

    m_loadingView = new QWidget(m_stack);
    m_loadingView->setObjectName(QStringLiteral("loadingView"));
    auto* loadingColumn = new QVBoxLayout(m_loadingView);
    loadingColumn->addWidget(new CircularProgressIndicator(36, m_loadingView), 0, Qt::AlignCenter);
    // The error label sits under the spinner in the loading view and stays hidden unless loadState
    // fails.
    m_loadError = new QLabel(m_loadingView);
    m_loadError->setObjectName(QStringLiteral("loadError"));
    m_loadError->setProperty("textRole", QStringLiteral("error"));
    m_loadError->setAlignment(Qt::AlignCenter);
    m_loadError->setWordWrap(true);
    m_loadError->hide();
    loadingColumn->addWidget(m_loadError);
    m_stack->addWidget(m_loadingView);

    auto* scroll = new QScrollArea(m_stack);
    scroll->setObjectName(QStringLiteral("logCenterScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent; scroll->setWidget below takes it.
    m_readyView = new QWidget;
    m_readyView->setObjectName(QStringLiteral("readyView"));
    auto* column = new QVBoxLayout(m_readyView);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    // 1. The switch.
    QFrame* switchCard = card("switchCard", m_readyView);
    auto* switchRow = new QHBoxLayout(switchCard);
    switchRow->setContentsMargins(16, 12, 16, 12);
    auto* switchTexts = new QVBoxLayout;
    switchTexts->setSpacing(2);
    auto* switchTitle = new QLabel(QStringLiteral("写日志开关"), switchCard);
    switchTitle->setObjectName(QStringLiteral("switchTitle"));
    // The 16px font is reused for the path heading, so both card titles match.
    QFont strong = switchTitle->font();
    strong.setPixelSize(16);
    switchTitle->setFont(strong);
    switchTexts->addWidget(switchTitle);
    m_status = new QLabel(switchCard);
    m_status->setObjectName(QStringLiteral("loggingStatus"));
    m_status->setProperty("textRole", QStringLiteral("secondary"));
    switchTexts->addWidget(m_status);
    switchRow->addLayout(switchTexts, 1);
    m_switch = new Switch(switchCard);
    m_switch->setObjectName(QStringLiteral("loggingSwitch"));
    m_switch->setAccessibleName(QStringLiteral("写日志开关"));
    // The switch shows the confirmed state; a click asks for the other one.
    connect(m_switch, &Switch::clicked, this, [this](bool checked) {
        // Undoes the visual toggle at once, because the switch changes only after the service
        // confirms (through setLoggingEnabled and showState). While another operation is running,
        // the task returns immediately and the switch simply stays where it was.
        m_switch->setChecked(m_loggingEnabled);
        spawn(kSource, setLoggingEnabled(checked));
    });
    switchRow->addWidget(m_switch, 0, Qt::AlignVCenter);
    column->addWidget(switchCard);

    // 2. Where the file is.
    QFrame* pathCard = card("pathCard", m_readyView);
    auto* pathColumn = new QVBoxLayout(pathCard);
    pathColumn->setContentsMargins(16, 12, 16, 12);
    pathColumn->setSpacing(8);
    auto* pathHeading = new QLabel(QStringLiteral("日志文件位置"), pathCard);
    pathHeading->setObjectName(QStringLiteral("pathHeading"));
    pathHeading->setFont(strong);
    pathColumn->addWidget(pathHeading);
    m_path = new SelectableTextView(pathCard);
    m_path->setObjectName(QStringLiteral("logFilePath"));
    // Paths have no spaces to break at.
    QTextOption wrap = m_path->document()->defaultTextOption();
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_path->document()->setDefaultTextOption(wrap);
    pathColumn->addWidget(m_path);
    column->addWidget(pathCard);

    // 3. and 4. The two actions.
    m_openFolder = new QPushButton(QStringLiteral("打开日志目录"), m_readyView);
    m_openFolder->setObjectName(QStringLiteral("openLogFolderButton"));
    // Each button only spawns a task; the task itself ignores clicks that arrive while the page is
    // loading or busy.
    connect(m_openFolder, &QPushButton::clicked, this, [this] { spawn(kSource, handlePlatformAction()); });
    column->addWidget(m_openFolder);
    m_clear = new QPushButton(QStringLiteral("清除日志"), m_readyView);
    m_clear->setObjectName(QStringLiteral("clearLogsButton"));
    connect(m_clear, &QPushButton::clicked, this, [this] { spawn(kSource, confirmClearLogs()); });
    column->addWidget(m_clear);
    column->addStretch(1);
    scroll->setWidget(m_readyView);
    m_stack->addWidget(scroll);

    // All styling is derived from the current application palette inside this one callback. The
    // two frames are captured by pointer, and they are children of the page.
    followPalette(this, [this, switchCard, pathCard] {
        const AppColorScheme colors = colorSchemeFor(QApplication::palette(this));
        // Both cards share one sheet: level-1 elevated surface colour and 12px rounded corners.
        const QString cardSheet = QStringLiteral("QFrame { background: %1; border-radius: 12px; }")
                                      .arg(elevatedSurface(QApplication::palette(this), 1).name());
        switchCard->setStyleSheet(cardSheet);
        pathCard->setStyleSheet(cardSheet);
        // Tonal: a light tint of the primary colour; outlined: a frame only.
        const QColor tonal = alphaBlend(withAlpha(colors.primary, 0.16), colors.surface);
        m_openFolder->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; }"
                                                   "QPushButton:hover { background: %3; }")
                                        .arg(tonal.name(), colors.onSurface.name(),
                                             alphaBlend(withAlpha(colors.primary, 0.24), colors.surface).name()));
        // Outlined look: transparent fill, the palette's link colour as text, and a border of
        // on-surface at 38%. HexArgb keeps the alpha in the colour name, which the default name()
        // would drop.
        m_clear->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1;"
                                              " border: 1px solid %2; }"
                                              "QPushButton:hover { background: %3; }")
                                   .arg(QApplication::palette(this).color(QPalette::Link).name(),
                                        withAlpha(colors.onSurface, 0.38).name(QColor::HexArgb),
                                        withAlpha(colors.primary, 0.08).name(QColor::HexArgb)));
    });

    // Starts on the loading view. The reads wait for a zero-delay timer so that the constructor
    // returns before the service is queried.
    m_stack->setCurrentWidget(m_loadingView);
    QTimer::singleShot(0, this, [this] { loadState(); });
}

void LogControlCenterPage::loadState()
{
    try {
        // Both reads happen on the UI thread. If either throws a std::exception, the page stays on
        // the loading view with the message, m_loading stays true, and every operation keeps
        // returning early.
        m_loggingEnabled = m_log.isLoggingEnabled();
        m_logFilePath = m_log.getLogFilePath();
    } catch (const std::exception& error) {
        // Both values are needed before the controls can be offered.
        m_loadError->setText(QStringLiteral("读取日志设置失败：") + QString::fromUtf8(error.what()));
        m_loadError->show();
        return;
    }
    // Cleared only once both values are in; this is what lets the three operations run.
    m_loading = false;
    m_path->setPlainText(m_logFilePath);
    showState();
    // Index 1 is the scroll area added second in the constructor.
    m_stack->setCurrentIndex(1);
    Q_EMIT stateLoaded();
}

void LogControlCenterPage::showState()
{
    m_switch->setChecked(m_loggingEnabled);
    m_status->setText(m_loggingEnabled ? QStringLiteral("当前状态：开启") : QStringLiteral("当前状态：关闭"));
    // The three controls are enabled or disabled as a group, so no second operation can be started
    // from the UI while one runs. The coroutines also check m_busy themselves for calls made from
    // code.
    for (QWidget* control :
         {static_cast<QWidget*>(m_switch), static_cast<QWidget*>(m_openFolder), static_cast<QWidget*>(m_clear)})
        control->setEnabled(!m_busy);
}

void LogControlCenterPage::setBusy(bool busy)
{
    // Each operation pairs setBusy(true) with setBusy(false) on every path where the page still
    // exists. operationFinished fires only when busy becomes false.
    m_busy = busy;
    showState();
    if (!busy)
        Q_EMIT operationFinished();
}

void LogControlCenterPage::showSnack(const QString& text)
{
    if (SnackBarOverlay* snacks = SnackBarOverlay::ensureFor(this))
        snacks->showSnackBar(text);
}

QCoro::Task<void> LogControlCenterPage::setLoggingEnabled(bool value)
{
    // Returns while loading or while another operation runs. The click handler has already put the
    // switch back, so nothing changes on screen.
    if (m_busy || m_loading)
        co_return;
    // The page can be destroyed during the await; the guard is checked before any member is
    // touched afterwards.
    QPointer<LogControlCenterPage> self(this);
    setBusy(true);
    // The worker captures the service, not the page, so it never reaches page members.
    AppLogService* log = &m_log;
    auto switching = offTheUiThread([log, value] { log->setLoggingEnabled(value); });
    const bool switched = co_await std::move(switching);
    if (!self)
        co_return;
    if (switched) {
        // Only a confirmed switch updates the cached state. On failure, m_loggingEnabled keeps its
        // old value, and the setBusy(false) below redraws the switch from it.
        m_loggingEnabled = value;
        showSnack(value ? QStringLiteral("写日志已开启。") : QStringLiteral("写日志已关闭。"));
    } else {
        showSnack(QStringLiteral("更新写日志开关失败。"));
    }
    setBusy(false);
}

QCoro::Task<void> LogControlCenterPage::confirmClearLogs()
{
    if (m_busy || m_loading)
        co_return;
    QPointer<LogControlCenterPage> self(this);
    auto* dialog = makeQuestionDialog(this, QStringLiteral("confirmClearLogsDialog"), QStringLiteral("清除日志"),
                                      QStringLiteral("确定要清空 log.txt 吗？此操作不可撤销。"), QStringLiteral("确认"),
                                      QStringLiteral("confirmButton"));
    // The question is shown as the named route kConfirmClearRoute, with no arguments.
    RouteSettings settings{kConfirmClearRoute, {}};
    auto asked = showLibraryRoute(this, dialog, std::move(settings));
    const int answer = co_await std::move(asked);
    // m_busy is not set while the question is open, so it is checked again here. Returns early on
    // refusal, or if the page was destroyed while asking.
    if (answer != QDialog::Accepted || !self || m_busy)
        co_return;
    setBusy(true);
    AppLogService* log = &m_log;
    // The clear runs off the UI thread like the switch; any exception becomes false.
    auto clearing = offTheUiThread([log] { log->clearLogs(); });
    const bool cleared = co_await std::move(clearing);
    if (!self)
        co_return;
    showSnack(cleared ? QStringLiteral("日志已清除。") : QStringLiteral("清除日志失败。"));
    setBusy(false);
}

QCoro::Task<void> LogControlCenterPage::handlePlatformAction()
{
    if (m_busy || m_loading)
        co_return;
    QPointer<LogControlCenterPage> self(this);
    setBusy(true);
    std::exception_ptr failure;
    try {
        // Unlike the other two operations, this is a task of the service awaited on the UI thread.
        // An exception thrown while starting it or while awaiting it is caught below.
        auto reveal = m_log.revealLogLocationOnDesktop();
        co_await std::move(reveal);
    } catch (...) {
        // Kept as an exception_ptr so that it can be logged after the page guard is checked,
        // outside the handler.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        // Only this operation logs its failure through the service; the two threaded operations
        // reduce a failure to false inside offTheUiThread.
        m_log.logError(failure, kSource);
        showSnack(QStringLiteral("打开日志目录失败。"));
    } else {
        showSnack(QStringLiteral("已打开日志目录。"));
    }
    setBusy(false);
}

} // namespace parlowen
