/*
 * Runs the home screen's actions on one video as coroutines. Each action checks state or asks
 * through a dialog opened with showLibraryRoute over the page, then calls LibraryHomeService or
 * pushes a route, and reports back through snackRequested, openingPlayerChanged and
 * deleteFinished. The page or this object can be destroyed while a coroutine waits, so each one
 * takes a QPointer to itself (often also to the tapped widget) before its first co_await and
 * checks it after resuming. Deletes started from a dialog go through deleteAndClose, which waits
 * for deleteRecord and only then accepts that dialog.
 */
#include "features/library/presentation/library_video_actions.h"

#include "core/async/task.h"
#include "core/errors/app_error.h"
#include "core/navigation/route_names.h"
#include "features/library/application/video_relink.h"
#include "features/library/data/vtt_processing_service.h"
#include "features/library/presentation/library_dialogs.h"
#include "features/library/presentation/relink_file_dialog.h"
#include "features/library/presentation/video_list_model.h"
#include "domain/player_route.h"
#include "shared/navigation/navigator.h"
#include "shared/navigation/push_route.h"
#include "shared/widgets/app_icons.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/snack_bar_overlay.h"

#include <QDialog>
#include <QPushButton>
#include <qcorotimer.h>

namespace parlowen {

namespace {

// Tag handed to spawn with each task started in this file.
const QString kSource = QStringLiteral("VideoLibraryPage");

// Reports through the tapped widget's overlay instead of snackRequested. Nothing is shown when the
// widget is null or no overlay is returned.
void snackThrough(QWidget* context, const QString& text)
{
    if (!context)
        return;
    if (SnackBarOverlay* snacks = SnackBarOverlay::ensureFor(context))
        snacks->showSnackBar(text);
}

} // namespace

// Parented to `page`, so this object is destroyed with the page; the dependency pointers are
// copied, not owned.
LibraryVideoActions::LibraryVideoActions(LibraryVideoActionsDependencies dependencies, QWidget* page)
    : QObject(page)
    , m_page(page)
    , m_home(dependencies.home)
    , m_rows(dependencies.rows)
    , m_steps(dependencies.steps)
    , m_fileDialogs(dependencies.fileDialogs)
    , m_analytics(dependencies.analytics)
{}

// Every analytics call goes through here, so a null analytics dependency drops the event.
void LibraryVideoActions::track(const QString& event, const AnalyticsParameters& parameters)
{
    if (m_analytics)
        m_analytics->trackAction(event, parameters);
}

// Signed in, it answers at once. Otherwise it awaits the login question and pushes the login route
// only on Accepted while this object lives. The result is false in every not-signed-in case, even
// after choosing to log in, so the caller stops there.
QCoro::Task<bool> LibraryVideoActions::ensureLanShareAccess()
{
    if (m_home->isSignedIn())
        co_return true;
    QPointer<LibraryVideoActions> self(this);
    auto* dialog = makeQuestionDialog(
        m_page, QStringLiteral("lanAuthRequiredDialog"), QStringLiteral("需要登录"),
        QStringLiteral("登录后才可以使用“二维码分享（局域网分享）”和“扫码添加（局域网分享）”。"),
        QStringLiteral("去登录"), QStringLiteral("loginButton"));
    RouteSettings settings{kLanAuthRequiredRoute, {}};
    const int answer = co_await showLibraryRoute(m_page, dialog, std::move(settings));
    if (answer == QDialog::Accepted && self)
        pushRouteFrom(m_page, routes::login);
    co_return false;
}

// Chosen by checkOpen: importing and importFailed show a snack, missingFile goes to the relink
// question, anything else pushes the player. A null context ends the call after those snacks.
QCoro::Task<void> LibraryVideoActions::open(QWidget* context, Video video)
{
    QPointer<QWidget> tap(context);
    const LibraryHomeService::OpenCheck check = LibraryHomeService::checkOpen(video);
    if (check == LibraryHomeService::OpenCheck::importing) {
        snackThrough(context, QStringLiteral("该视频仍在导入中，请稍候。"));
        co_return;
    }
    if (check == LibraryHomeService::OpenCheck::importFailed) {
        snackThrough(context,
                     QStringLiteral("导入失败：") + VttProcessingService::formatStoredImportError(video.importError));
        co_return;
    }
    if (!tap)
        co_return;
    if (check == LibraryHomeService::OpenCheck::missingFile) {
        showRelinkDialog(context, video);
        co_return;
    }
    QPointer<LibraryVideoActions> self(this);
    Q_EMIT openingPlayerChanged(true);
    // The cover is drawn before the player is built.
    const std::chrono::milliseconds endOfFrame{0};
    co_await QCoro::sleepFor(endOfFrame);
    // The push error is captured instead of leaving here, so openingPlayerChanged(false) is
    // emitted before it is rethrown. Without this the page would stay covered after a failed push.
    std::exception_ptr error;
    try {
        // The tapped widget is checked again because it can be destroyed during the sleep. A
        // missing navigator becomes an AppError on the same path as a failing push.
        Navigator* navigator = tap ? Navigator::of(tap) : nullptr;
        if (!navigator)
            throw AppError(QStringLiteral("No navigator for ") + routes::player);
        QVariant arguments = QVariant::fromValue(video);
        QString route = routes::player;
        co_await navigator->pushNamed(std::move(route), std::move(arguments));
    } catch (...) {
        error = std::current_exception();
    }
    if (self)
        Q_EMIT openingPlayerChanged(false);
    if (error)
        std::rethrow_exception(error);
}

// Maps each RevealOutcome to one snack, and revealed stays silent. The result is dropped if this
// object was destroyed during the await.
QCoro::Task<void> LibraryVideoActions::openFileDirectory(Video video)
{
    QPointer<LibraryVideoActions> self(this);
    const LibraryHomeService::RevealOutcome outcome = co_await m_home->revealVideoFile(std::move(video));
    if (!self)
        co_return;
    switch (outcome) {
    case LibraryHomeService::RevealOutcome::revealed:
        break;
    case LibraryHomeService::RevealOutcome::noPath:
        Q_EMIT snackRequested(QStringLiteral("当前视频没有可打开的本地文件目录。"));
        break;
    case LibraryHomeService::RevealOutcome::noDirectory:
        Q_EMIT snackRequested(QStringLiteral("无法识别视频所在目录。"));
        break;
    case LibraryHomeService::RevealOutcome::missingDirectory:
        Q_EMIT snackRequested(QStringLiteral("视频目录不存在，可能文件已被移动。"));
        break;
    case LibraryHomeService::RevealOutcome::failed:
        Q_EMIT snackRequested(QStringLiteral("打开视频目录失败。"));
        break;
    }
}

// The tap is tracked before the null-context check, so it counts even when no dialog opens. A
// managed LAN-share video gets open-folder, record-only and record-and-files actions; any other
// video gets only delete. Cancel is the Rejected action in both cases.
QCoro::Task<void> LibraryVideoActions::askToDelete(QWidget* context, Video video)
{
    track(QStringLiteral("library_delete_video_tapped"));
    const bool managed = LibraryHomeService::isManagedLanShareVideo(video);
    if (!context)
        co_return;
    QPointer<LibraryVideoActions> self(this);
    auto* dialog = new CompactAlertDialog(m_page);
    dialog->setObjectName(QStringLiteral("deleteConfirmationDialog"));
    dialog->setTitle(QStringLiteral("确认删除"));
    dialog->setContentText(managed
                               ? QStringLiteral("这个视频由局域网分享导入，源文件位于应用托管目录。删除学习库记录时，"
                                                "是否同时删除源文件和关联字幕文件？")
                               : QStringLiteral("确定要从学习库中删除这个视频吗？"));
    dialog->addAction(QStringLiteral("取消"), QDialog::Rejected)->setObjectName(QStringLiteral("cancelButton"));
    QPointer<CompactAlertDialog> guard(dialog);
    // Disables every button but cancel and open-folder, then starts deleteAndClose. For example,
    // 仅删除记录 calls runDelete(false), while both 删除记录和源文件 and the unmanaged 删除 pass true.
    const auto runDelete = [self, guard, video](bool deleteManagedFiles) {
        if (!self)
            return;
        if (guard) {
            // One delete per dialog; cancelling and opening the folder still
            // work while a slow server answers.
            for (QPushButton* button : guard->findChildren<QPushButton*>()) {
                const QString name = button->objectName();
                if (name != QLatin1String("cancelButton") && name != QLatin1String("openFolderButton"))
                    button->setEnabled(false);
            }
        }
        // The dialog goes in as a QPointer, so deleteAndClose accepts it only if it still exists
        // when the delete ends.
        spawn(kSource, self->deleteAndClose(deleteManagedFiles, video, QPointer<QDialog>(guard.data())));
    };
    if (managed) {
        QPushButton* open = dialog->addAction(QStringLiteral("打开所在目录"));
        open->setObjectName(QStringLiteral("openFolderButton"));
        open->setIcon(appIcon(AppIcon::FolderOpen, appIconColor(open->palette()), open->iconSize().width()));
        // `this` is the connection context, so the slot is dropped with this object; the self
        // check covers a pending call.
        connect(open, &QPushButton::clicked, this, [self, video] {
            if (self)
                spawn(kSource, self->openFileDirectory(video));
        });
        QPushButton* recordOnly = dialog->addAction(QStringLiteral("仅删除记录"));
        recordOnly->setObjectName(QStringLiteral("deleteRecordOnlyButton"));
        connect(recordOnly, &QPushButton::clicked, this, [runDelete] { runDelete(false); });
    }
    QPushButton* remove = dialog->addAction(managed ? QStringLiteral("删除记录和源文件") : QStringLiteral("删除"));
    remove->setObjectName(QStringLiteral("deleteButton"));
    CompactAlertDialog::styleAsDangerTextButton(remove);
    connect(remove, &QPushButton::clicked, this, [runDelete] { runDelete(true); });
    // The route's argument is the video id.
    RouteSettings settings{kDeleteConfirmationRoute, video.id};
    co_await showLibraryRoute(m_page, dialog, std::move(settings));
}

// Tracks the entry, then requires sign-in and a readable file. Each await is followed by a self
// check, because the page can close while the login question or the read check is pending.
QCoro::Task<void> LibraryVideoActions::shareViaLan(Video video)
{
    track(QStringLiteral("library_lan_share_entry_tapped"),
          {{QStringLiteral("source"), QStringLiteral("video_item_menu")}, {QStringLiteral("video_id"), video.id}});
    QPointer<LibraryVideoActions> self(this);
    const bool allowed = co_await ensureLanShareAccess();
    if (!allowed || !self)
        co_return;
    const bool readable = co_await LibraryHomeService::canReadForLanShare(video);
    if (!self)
        co_return;
    if (readable)
        pushRouteFrom(m_page, routes::lanShareSender, QVariant::fromValue(video));
    else
        Q_EMIT snackRequested(QStringLiteral("当前设备无法读取这个视频，请重新关联文件后再分享。"));
}

// Starts askToRelink without awaiting it, so callers such as open return at once.
void LibraryVideoActions::showRelinkDialog(QWidget* context, const Video& video)
{
    spawn(kSource, askToRelink(context, video));
}

// On Accepted, relinks from the tapped widget if it still exists, else from the page. A row
// destroyed while the question was open therefore does not stop the relink.
QCoro::Task<void> LibraryVideoActions::askToRelink(QWidget* context, Video video)
{
    QPointer<LibraryVideoActions> self(this);
    QPointer<QWidget> tap(context);
    auto* dialog = makeQuestionDialog(m_page, QStringLiteral("relinkDialog"), QStringLiteral("找不到视频文件"),
                                      relinkQuestionText(video, false), QStringLiteral("重新关联"),
                                      QStringLiteral("relinkButton"));
    RouteSettings settings{kRelinkRoute, video.id};
    const int answer = co_await showLibraryRoute(m_page, dialog, std::move(settings));
    if (answer == QDialog::Accepted && self)
        co_await relink(tap ? tap.data() : m_page, video);
}

// An empty pick or an unsupported format ends here with a snack, before the service is called. The
// player opens only when outcome.updated holds a video, and it is pushed from the tapped widget or
// else the page.
QCoro::Task<void> LibraryVideoActions::relink(QWidget* context, Video video)
{
    QPointer<LibraryVideoActions> self(this);
    QPointer<QWidget> tap(context);
    const QString path = pickRelinkFile(m_fileDialogs, m_page);
    if (path.isEmpty()) {
        Q_EMIT snackRequested(QStringLiteral("未选择任何文件"));
        co_return;
    }
    if (!VideoRelink::isSupportedMediaPath(path)) {
        Q_EMIT snackRequested(QStringLiteral("暂不支持该文件格式：") + VideoRelink::displayName(path));
        co_return;
    }
    // The failure shows before the list reloads.
    auto failed = [self](const QString& error) {
        if (self)
            Q_EMIT self->snackRequested(QStringLiteral("重新关联失败: ") + error);
    };
    const LibraryHomeService::RelinkOutcome outcome = co_await m_home->relink(std::move(video), path, failed);
    if (!self || !outcome.updated)
        co_return;
    Q_EMIT snackRequested(QStringLiteral("视频已重新关联"));
    pushRouteFrom(tap ? tap.data() : m_page, routes::player, playerArguments(*outcome.updated));
}

// Rows outside 0 to rowCount-1 are ignored; for example, row 3 of a 3-row model asks nothing.
void LibraryVideoActions::cancelImportOfRow(int row)
{
    const VideoListModel& model = *m_rows;
    if (row < 0 || row >= model.rowCount())
        return;
    spawn(kSource, askToCancelImport(model.videos().at(row)));
}

QCoro::Task<void> LibraryVideoActions::askToCancelImport(Video video)
{
    QPointer<LibraryVideoActions> self(this);
    auto* dialog = new CompactAlertDialog(m_page);
    dialog->setObjectName(QStringLiteral("cancelImportDialog"));
    dialog->setTitle(QStringLiteral("取消导入？"));
    dialog->setContentText(QStringLiteral("下载会停止，已下载的部分和这条导入记录都会删除。"));
    // Keeping the run is the safe answer, so Return and Escape give it.
    dialog->addAction(QStringLiteral("继续导入"), QDialog::Rejected)
        ->setObjectName(QStringLiteral("keepImportingButton"));
    QPushButton* stop = dialog->addAction(QStringLiteral("取消导入"));
    stop->setObjectName(QStringLiteral("cancelImportButton"));
    CompactAlertDialog::styleAsDangerTextButton(stop);
    QPointer<CompactAlertDialog> guard(dialog);
    // `this` is the connection context, and the guard check covers a dialog already deleted.
    connect(stop, &QPushButton::clicked, this, [self, guard, video] {
        if (!self || !guard)
            return;
        // The run may have ended while the question was open: a video it
        // finished is not deleted by a cancel.
        Video target = video;
        // Takes the last row with the same id. If the row is gone, the copy captured when the
        // question opened is used.
        for (const Video& shown : self->m_rows->videos()) {
            if (shown.id == video.id)
                target = shown;
        }
        if (!target.isImportInProgress()) {
            guard->reject();
            return;
        }
        // One stop per question; the dialog closes once the row is gone.
        guard->findChild<QPushButton*>(QStringLiteral("cancelImportButton"))->setEnabled(false);
        // Passing true makes deleteRecord stop the run before deleting.
        spawn(kSource, self->deleteAndClose(true, target, QPointer<QDialog>(guard.data())));
    });
    RouteSettings settings{kCancelImportRoute, video.id};
    co_await showLibraryRoute(m_page, dialog, std::move(settings));
}

// Keeps the id before `video` is moved, so deleteFinished and the fraction reset can still use it.
QCoro::Task<void> LibraryVideoActions::deleteRecord(bool deleteManagedFiles, Video video)
{
    QPointer<LibraryVideoActions> self(this);
    const QString id = video.id;
    // Its tools would go on downloading and its steps would write the row
    // again: the run stops and removes its files first.
    if (m_steps->cancelYoutubeImport && video.isYoutubeImport() && video.isImportInProgress()) {
        auto cancelling = m_steps->cancelYoutubeImport(video);
        video = co_await std::move(cancelling);
        if (!self)
            co_return;
        m_rows->setImportDownloadFraction(id, std::nullopt);
    }
    // An empty string from deleteVideo means success; any other text is shown as a snack.
    // deleteFinished is emitted either way while this object lives.
    const QString failure = co_await m_home->deleteVideo(std::move(video), deleteManagedFiles);
    if (self && !failure.isEmpty())
        Q_EMIT self->snackRequested(failure);
    if (self)
        Q_EMIT deleteFinished(id);
}

// When the dialog was closed during the delete, only the delete runs and nothing is accepted.
QCoro::Task<void> LibraryVideoActions::deleteAndClose(bool deleteManagedFiles, Video video, QPointer<QDialog> dialog)
{
    co_await deleteRecord(deleteManagedFiles, std::move(video));
    // The dialog stays open until the delete has finished.
    if (dialog)
        dialog->accept();
}

} // namespace parlowen
