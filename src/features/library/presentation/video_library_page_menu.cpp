/*
 * Runs the page's menu actions: the new-version dots, the about dialog, the log control centre it
 * can open and the community group. The notice state is loaded on a later event-loop turn and kept
 * in m_newVersionNotice. markNewVersionEntryRead turns one entry's dot off and redraws the dots
 * with updateMenuDots, and showAbout fills its dialog from the same state. Notice-service failures
 * go to logMenuFailure, and navigation failures are rethrown. Code that touches the page after a
 * wait or a timer turn first checks a QPointer to the page.
 */
#include "features/library/presentation/video_library_page.h"

#include "core/async/task.h"
#include "core/config/build_settings.h"
#include "core/errors/uncaught_error.h"
#include "core/logging/app_log_service.h"
#include "features/library/presentation/about_dialog.h"
#include "features/library/presentation/library_dialogs.h"
#include "features/library/presentation/log_control_center_page.h"
#include "platform/url_launcher.h"
#include "shared/navigation/navigator.h"

#include <QPointer>
#include <QTimer>
#include <QUrl>

// The page's menu beyond the frame: the new-version dots, the about dialog,
// the log control centre it leads to and the discussion group.

namespace parlowen {

namespace {

const QString kSource = QStringLiteral("VideoLibraryPage");

} // namespace

void VideoLibraryPage::logMenuFailure(const QString& what, std::exception_ptr error)
{
    const QString message = what + QStringLiteral(": ") + describeException(error);
    // Without a log service the message still reaches Qt's warning output.
    if (m_log)
        m_log->logError(message, kSource);
    else
        qWarning("%s", qPrintable(message));
}

void VideoLibraryPage::restoreNewVersionNoticeState()
{
    if (!m_noticeService)
        return;
    // Not awaited by the page's start: the dots appear once it has answered.
    QPointer<VideoLibraryPage> self(this);
    NewVersionNoticeService* service = m_noticeService;
    // The service pointer is captured when the timer is set. The lambda checks only that the page
    // is still alive.
    QTimer::singleShot(0, this, [self, service] {
        if (!self)
            return;
        try {
            self->m_newVersionNotice = service->loadState();
        } catch (...) {
            // The page keeps what it holds: no dots.
            self->logMenuFailure(QStringLiteral("Loading the new-version notice failed"), std::current_exception());
            return;
        }
        self->updateMenuDots();
    });
}

bool VideoLibraryPage::markNewVersionEntryRead(NewVersionEntry entry)
{
    const bool drawer = entry == NewVersionEntry::drawerButton;
    const bool dotOn = drawer ? m_newVersionNotice.showDrawerButtonDot : m_newVersionNotice.showAboutEntryDot;
    // Returns true when there is nothing to store: no service, no newer version, or this entry's
    // dot is already off. It returns false only when storing the marker throws, and then the state
    // and the dots stay as they were.
    if (!m_noticeService || !m_newVersionNotice.hasNewVersion || !dotOn)
        return true;
    try {
        m_noticeService->markEntryRead(entry, m_newVersionNotice.newestVersion);
    } catch (...) {
        logMenuFailure(QStringLiteral("Storing the new-version read marker failed"), std::current_exception());
        return false;
    }
    // Only this entry's flag is cleared. Marking the drawer button read, for example, leaves the
    // about entry's dot on.
    m_newVersionNotice = drawer ? m_newVersionNotice.copyWith({.showDrawerButtonDot = false})
                                : m_newVersionNotice.copyWith({.showAboutEntryDot = false});
    updateMenuDots();
    return true;
}

QCoro::Task<void> VideoLibraryPage::openAboutEntry()
{
    // A marker that cannot be stored keeps the dot on; the dialog opens all
    // the same.
    markNewVersionEntryRead(NewVersionEntry::aboutEntry);
    auto shown = showAbout();
    co_await std::move(shown);
}

QCoro::Task<void> VideoLibraryPage::showAbout()
{
    QPointer<VideoLibraryPage> self(this);
    AboutDialog::Info info = AboutDialog::installedInfo();
    // An empty installed version from the notice keeps the version that installedInfo reported.
    if (!m_newVersionNotice.installedVersion.isEmpty())
        info.version = m_newVersionNotice.installedVersion;
    info.hasNewVersion = m_newVersionNotice.hasNewVersion;
    info.newestVersion = m_newVersionNotice.newestVersion;
    auto* dialog = new AboutDialog(info, this);
    const LibraryHomeService::Get<UrlLauncher> launcher = m_urlLauncher;
    // The launcher getter is copied into the lambda and called at click time. It is skipped when
    // it is empty or returns null.
    connect(dialog, &AboutDialog::updateRequested, dialog, [launcher] {
        // A page that cannot be opened changes nothing.
        if (UrlLauncher* opener = launcher ? launcher() : nullptr)
            opener->launchExternal(QUrl(BuildSettings::productWebsite()));
    });
    connect(dialog, &AboutDialog::logCenterRequested, this, [self] {
        // After the dialog has gone.
        QTimer::singleShot(0, self, [self] {
            if (self)
                spawn(kSource, self->openLogControlCenter());
        });
    });
    RouteSettings settings{kAboutRoute, {}};
    auto shown = showLibraryRoute(this, dialog, std::move(settings));
    co_await std::move(shown);
}

QCoro::Task<void> VideoLibraryPage::openLogControlCenter()
{
    Navigator* navigator = Navigator::of(this);
    // The flag stops a second push while the log centre is open. It is set before the push is
    // awaited, so a repeated request during the push returns at once.
    if (m_isLogCenterOpen || !m_log || !navigator)
        co_return;
    QPointer<VideoLibraryPage> self(this);
    AppLogService* log = m_log;
    m_isLogCenterOpen = true;
    Route route{RouteSettings{LogControlCenterPage::kRoute, {}},
                [log]() -> QWidget* { return new LogControlCenterPage(*log); }};
    std::exception_ptr failure;
    try {
        auto pushed = navigator->push(std::move(route));
        co_await std::move(pushed);
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared whether the page was closed or could not be shown.
    if (self)
        m_isLogCenterOpen = false;
    // A failed push is passed on to the caller only after the flag has been cleared.
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> VideoLibraryPage::openCommunityGroup()
{
    if (!m_showCommunityGroup)
        co_return;
    const auto show = m_showCommunityGroup;
    auto shown = show(this);
    co_await std::move(shown);
}

} // namespace parlowen
