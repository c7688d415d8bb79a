/*
 * Handles the player page's full-screen changes and the one-off redraws its native video surface
 * needs. Each redraw reason has its own flag, which is set on the first request so later requests
 * with that reason do nothing. The redraw runs as a spawned task: it asks the host's windows-view
 * channel to redraw, then nudges the window size by one pixel and back on Windows, or repaints the
 * widgets elsewhere. Failures are logged at debug level and swallowed, so they never reach the
 * page.
 */
#include "features/player/presentation/player_window_control.h"

#include "core/async/task.h"
#include "core/channels/method_channel_client.h"
#include "core/errors/app_error.h"
#include "core/errors/uncaught_error.h"
#include "core/logging/log_categories.h"
#include "host_api/windows_view_channel.h"
#include "platform/window_manager.h"

#include <QCoroTimer>
#include <QWidget>

namespace parlowen {

using namespace std::chrono_literals;

namespace {

const QString kSource = QStringLiteral("PlayerPage");

} // namespace

PlayerWindowControl::PlayerWindowControl(PlayerWindowControlDependencies dependencies, QWidget* page)
    : QObject(page)
    , m_page(page)
    , m_windowManager(dependencies.windowManager)
    , m_channels(dependencies.channels)
    , m_isShown(std::move(dependencies.isShown))
{}

void PlayerWindowControl::release()
{
    // Runs while the page is going away, so any exception is dropped without a log.
    try {
        if (m_windowManager && m_windowManager->isFullScreen())
            m_windowManager->setFullScreen(false);
    } catch (...) {}
}

void PlayerWindowControl::setFullscreen(bool fullscreen)
{
    try {
        // A missing manager is thrown like any other failure so it reaches the same debug log.
        if (!m_windowManager)
            throw AppError(QStringLiteral("No window manager"));
        m_windowManager->setFullScreen(fullscreen);
    } catch (...) {
        qCDebug(lcPlayer).noquote() << QStringLiteral("[PlayerPage] Full-screen change failed: ")
                + describeException(std::current_exception());
    }
}

void PlayerWindowControl::requestSurfaceRefresh(const QString& reason)
{
    // Any reason other than kFirstFrameRedraw uses the subtitles-loaded flag.
    bool& requested = reason == kFirstFrameRedraw ? m_firstFrameRedrawRequested : m_subtitlesLoadedRedrawRequested;
    if (requested)
        return;
    // The flag is set before the task starts, so a second request made while the first redraw is
    // still awaiting does nothing.
    requested = true;
    spawn(kSource, forceSurfaceRefresh(reason));
}

QCoro::Task<void> PlayerWindowControl::forceSurfaceRefresh(QString reason)
{
    // "Shown" is the page still being on the stack: a request made while the
    // window is covered would otherwise use up its once-only turn for nothing.
    if (!m_isShown())
        co_return;
    // Guards against this control being destroyed during the awaits below.
    QPointer<PlayerWindowControl> self(this);
    try {
        if (!m_channels)
            throw AppError(QStringLiteral("No host channels"));
        auto call = invokeMethod(*m_channels, kWindowsViewChannel, QStringLiteral("forceRedraw"));
        const MethodResult result = co_await std::move(call);
        if (!result.isSuccess())
            throw AppError(QStringLiteral("forceRedraw was not served"));
        // After the host call the control may have been destroyed or the page covered; in either
        // case the resize is skipped.
        if (!self || !m_isShown())
            co_return;
#ifdef _WIN32
        // The native video surface only picks up the new frame after a
        // resize of the top-level window.
        QPointer<WindowManager> windowManager = m_windowManager;
        if (!windowManager)
            throw AppError(QStringLiteral("No window manager"));
        const QRect bounds = windowManager->bounds();
        if (!self || !m_isShown())
            co_return;
        // For example, bounds of 1280x720 become 1281x721 for one event-loop turn and are then
        // restored.
        windowManager->setBounds(QRect(bounds.topLeft(), bounds.size() + QSize(1, 1)));
        // A zero sleep yields to the event loop, so the enlarged size is processed before the
        // restore.
        auto settle = QCoro::sleepFor(0ms);
        co_await std::move(settle);
        if (windowManager)
            windowManager->setBounds(bounds);
#else
        // X11 and Wayland pick up a repaint; resizing the window would only
        // make it flicker.
        m_page->window()->update();
        m_page->update();
#endif
    } catch (...) {
        // Every failure ends here with its reason, including a missing channel, an unserved call
        // or a missing manager.
        qCDebug(lcPlayer).noquote() << QStringLiteral("[PlayerPage] Redraw (%1) skipped: %2")
                                           .arg(reason, describeException(std::current_exception()));
    }
}

} // namespace parlowen
