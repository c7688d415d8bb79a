/*
 * Shows the cue edit page and waits for it to close. The navigator comes from the context widget,
 * or else from the root navigator key. With a navigator, the page goes through its dialog route.
 * Without one, it opens as a window-modal dialog that deletes itself when finished. The coroutine
 * awaits a shared future interface, which the dialog's finished signal completes after storing the
 * dialog's edit result.
 */
#include "features/subtitles/subtitles_feature.h"

#include "core/async/task.h"
#include "features/subtitles/presentation/subtitle_edit_dialog.h"
#include "shared/navigation/navigator.h"
#include "shared/navigation/root_navigator_key.h"

#include <QCoroFuture>
#include <QFuture>
#include <QFutureInterface>

#include <memory>

namespace parlowen {

namespace {

const QString kSource = QStringLiteral("SubtitleEditDialog");

} // namespace

QCoro::Task<std::optional<SubtitleBoundaryEditResult>> showSubtitleEditPage(QWidget* context, SubtitleEditPageArgs args)
{
    Navigator* navigator = context ? Navigator::of(context) : nullptr;
    if (!navigator)
        navigator = RootNavigatorKey::currentNavigator();
    auto* dialog = new SubtitleEditDialog(std::move(args), context ? context : navigator);

    // Completed directly from `finished`, even when the page goes down with
    // its window (a queued resumption aimed at the dialog would be dropped
    // with it).
    auto result = std::make_shared<std::optional<SubtitleBoundaryEditResult>>();
    auto closed = std::make_shared<QFutureInterface<void>>();
    closed->reportStarted();
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, result, closed] {
        // Only the first finished fills the result; a later one finds the future already reported
        // finished and returns.
        if (closed->isFinished())
            return;
        *result = dialog->editResult();
        closed->reportFinished();
    });

    if (navigator) {
        spawn(kSource, navigator->showDialog(dialog, RouteSettings{}, RouteInfo::Kind::Dialog));
    } else {
        QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->open();
    }
    const QFuture<void> finished = closed->future();
    co_await finished;
    // The result is copied out of the shared slot, which the signal connection also holds, before
    // the coroutine returns it.
    const std::optional<SubtitleBoundaryEditResult> value = *result;
    co_return value;
}

} // namespace parlowen
