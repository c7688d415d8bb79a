/*
 * Runs the relink flow as one coroutine: a question dialog, a file pick, a format check, and then
 * the relink call to VideoRelink. Any of these steps can end the flow with no result. Every
 * message goes to a snack bar through a QPointer to the calling widget, so if that widget is
 * destroyed during an await, the message is skipped.
 */
#include "features/library/presentation/relink_file_dialog.h"

#include "features/library/application/video_relink.h"
#include "features/library/presentation/library_dialogs.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/scrim.h"
#include "shared/widgets/snack_bar_overlay.h"

#include <QPointer>
#include <QWidget>

namespace parlowen {

namespace {

void snack(const QPointer<QWidget>& context, const QString& text)
{
    if (!context)
        return;
    if (SnackBarOverlay* snacks = SnackBarOverlay::ensureFor(context))
        snacks->showSnackBar(text);
}

} // namespace

QString relinkQuestionText(const Video& video, bool chineseQuotes)
{
    // Example: an empty title, file name clip.mp4 and chineseQuotes true give
    // 原视频文件已被删除或移动。是否为“clip.mp4”重新关联文件？
    const QString name = video.title.isEmpty() ? video.fileName : video.title;
    const QString open = chineseQuotes ? QStringLiteral("“") : QStringLiteral("\"");
    const QString close = chineseQuotes ? QStringLiteral("”") : QStringLiteral("\"");
    return QStringLiteral("原视频文件已被删除或移动。是否为") + open + name + close + QStringLiteral("重新关联文件？");
}

QCoro::Task<std::optional<Video>> showRelinkFileDialog(QWidget* context, VideoRelink& relink, Video video,
                                                       FileDialogs* dialogs)
{
    QPointer<QWidget> guard(context);
    auto* question = makeQuestionDialog(context, QStringLiteral("relinkQuestion"), QStringLiteral("找不到视频文件"),
                                        relinkQuestionText(video, true), QStringLiteral("重新关联"),
                                        QStringLiteral("relinkButton"));
    RouteSettings unnamed;
    const int answer = co_await showLibraryRoute(context, question, std::move(unnamed));
    // A refusal, or a context destroyed while the question was open, ends the flow before the file
    // dialog opens.
    if (answer != QDialog::Accepted || !guard)
        co_return std::nullopt;

    // An empty path means the pick was cancelled; that case ends with no snack bar.
    const QString path = pickRelinkFile(dialogs, guard);
    if (path.isEmpty())
        co_return std::nullopt;
    // The format is checked before anything is changed; the message names the file through
    // displayName.
    if (!VideoRelink::isSupportedMediaPath(path)) {
        snack(guard, QStringLiteral("暂不支持该文件格式：") + VideoRelink::displayName(path));
        co_return std::nullopt;
    }
    bool failed = false;
    std::optional<Video> updated;
    try {
        auto relinking = relink.relink(video, path);
        updated = co_await std::move(relinking);
    } catch (...) {
        failed = true;
    }
    if (failed) {
        // The stored row is what it was; the list shows what it can.
        co_await relink.reload(video.dataSpace);
        snack(guard, QStringLiteral("重新关联失败"));
        co_return std::nullopt;
    }
    snack(guard, QStringLiteral("视频已重新关联"));
    co_return updated;
}

} // namespace parlowen
