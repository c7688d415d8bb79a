#include "features/study/presentation/anonymous_merge_prompt.h"

#include "core/async/task.h"
#include "core/errors/app_error.h"
#include "core/logging/log_categories.h"
#include "features/study/application/anonymous_merge_service.h"
#include "features/auth/application/session_notifier.h"
#include "shared/widgets/snack_bar_overlay.h"

#include <QDebug>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <exception>

namespace parlowen {

namespace {

// The page's merge guard: a child of the page, so it goes with it.
class MergeGuard : public QObject {
public:
    static inline const QString kName = QStringLiteral("anonymousMergeGuard");

    explicit MergeGuard(QObject* parent)
        : QObject(parent)
    {
        setObjectName(kName);
    }

    static MergeGuard* of(QWidget* page)
    {
        if (auto* guard = page->findChild<MergeGuard*>(kName, Qt::FindDirectChildrenOnly))
            return guard;
        return new MergeGuard(page);
    }

    bool active = false;
};

// The tag of the merge's messages on the snack bars.
const QString kMergeMessages = QStringLiteral("anonymousMerge");

void clearGuard(const QPointer<QWidget>& page)
{
    if (page)
        MergeGuard::of(page)->active = false;
}

} // namespace

QCoro::Task<void> promptAnonymousMerge(QWidget* page, AnonymousMergePromptDependencies dependencies)
{
    QPointer<QWidget> shown(page);
    if (!page || !page->isVisible() || !dependencies.session->state().isSignedIn())
        co_return;
    MergeGuard* guard = MergeGuard::of(page);
    if (guard->active)
        co_return;
    // Set before the first wait, so that two starts never offer twice.
    guard->active = true;

    bool readable = true;
    QList<Video> anonymous;
    try {
        auto reading = dependencies.merge->anonymousVideos();
        anonymous = co_await std::move(reading);
    } catch (const std::exception& error) {
        qCWarning(lcAccounts).noquote() << QStringLiteral("[AnonymousMerge] signed-out videos unreadable: ")
                + formatErrorText(error);
        readable = false;
    }
    if (!readable || anonymous.isEmpty() || !shown || !shown->isVisible()) {
        clearGuard(shown);
        co_return;
    }

    auto asking = dependencies.showDialog(shown);
    const std::optional<AnonymousMergeChoice> choice = co_await std::move(asking);
    // Declined (or the page went): this page does not offer again.
    if (!shown || !shown->isVisible() || !choice)
        co_return;

    // Where an earlier merge's message may still stand (on the window, so
    // it outlives its page).
    const QPointer<SnackBarOverlay> earlier = SnackBarOverlay::of(shown);
    std::optional<AnonymousMergeOutcome> outcome;
    try {
        auto merging = dependencies.merge->merge(*choice);
        outcome = co_await std::move(merging);
    } catch (const std::exception& error) {
        // Nothing was removed; "重试" offers again.
        qCWarning(lcAccounts).noquote() << QStringLiteral("[AnonymousMerge] merge ended: ") + formatErrorText(error);
    }
    if (!outcome || !outcome->complete())
        clearGuard(shown);
    // This merge's outcome replaces what an earlier one said: a failure that
    // stays until dismissed would otherwise stand over this success.
    if (earlier)
        earlier->dismissTagged(kMergeMessages);
    if (!shown || !shown->isVisible())
        co_return;
    SnackBarOverlay* snacks = SnackBarOverlay::ensureFor(shown);
    if (outcome && outcome->complete()) {
        snacks->showSnackBar({.text = QStringLiteral("已上传 %1 个视频和 %2 条收藏到云端")
                                          .arg(outcome->uploadedVideos)
                                          .arg(outcome->uploadedFavorites),
                              .tag = kMergeMessages});
        co_return;
    }
    QString text;
    if (!outcome || outcome->uploadedVideos == 0)
        text = QStringLiteral("上传合并失败，已保留本地匿名记录");
    else if (!outcome->favoritesSynced)
        text =
            QStringLiteral("已上传 %1 个视频到云端（收藏同步失败，已保留本地匿名记录）").arg(outcome->uploadedVideos);
    else
        text = QStringLiteral("已上传 %1 个视频到云端（%2 个未完成，已保留本地匿名记录）")
                   .arg(outcome->uploadedVideos)
                   .arg(outcome->videosLeft);
    auto retry = [shown, dependencies] {
        if (shown)
            spawn(QStringLiteral("AnonymousMerge"), promptAnonymousMerge(shown, dependencies));
    };
    snacks->showSnackBar({.text = text,
                          .duration = SnackBarOverlay::untilDismissed,
                          .actionLabel = QStringLiteral("重试"),
                          .onAction = std::move(retry),
                          .tag = kMergeMessages});
}

} // namespace parlowen
