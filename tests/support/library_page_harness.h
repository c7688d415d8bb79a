#pragma once

// The home screen as the application shows it, for widget tests: the page
// on a root navigator whose route table builds it, a snack-bar overlay that
// records what it shows, a log of the routes pushed (dialogs and sheets
// included), and fakes for the file picker and the URL launcher.

#include "app/app_router.h"
#include "core/navigation/route_names.h"
#include "features/library/library_feature.h"
#include "features/library/presentation/video_library_steps.h"
#include "shared/navigation/navigator.h"
#include "features/library/presentation/video_library_page.h"
#include "features/library/presentation/video_list_item.h"
#include "features/library/presentation/video_list_model.h"
#include "features/library/presentation/video_list_view.h"
#include "platform/file_dialogs.h"
#include "platform/url_launcher.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "support/library_test_env.h"
#include "support/page_on_navigator.h"
#include "platform/platform_providers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

namespace parlowen::test {

class ScriptedFileDialogs final : public FileDialogs {
public:
    QStringList pickFiles(const FilePickRequest& request) override
    {
        requests.append(request);
        return answer;
    }
    QString saveFile(const FileSaveRequest& request) override
    {
        saveRequests.append(request);
        return saveAnswer;
    }
    QStringList answer;
    QList<FilePickRequest> requests;
    QString saveAnswer; // empty: the save dialog is cancelled
    QList<FileSaveRequest> saveRequests;
};

// A widget named `name` of type T anywhere in the application's windows.
template <typename T>
T* findShown(const QString& name = {})
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* self = qobject_cast<T*>(top);
            self && top->isVisible() && (name.isEmpty() || top->objectName() == name))
            return self;
        const QList<T*> found = top->findChildren<T*>(name);
        for (T* widget : found) {
            if (widget->isVisible())
                return widget;
        }
    }
    return nullptr;
}

// Every row action given, each doing nothing, so that every option shows.
inline VideoListItem::Actions allRowActions()
{
    const auto noop = [] {};
    VideoListItem::Actions a;
    a.open = a.remove = a.moreTapped = a.openFolder = noop;
    a.edit = a.importSubtitle = a.exportSubtitle = a.exportMkv = a.regenerate = a.retryImport = a.lanShare = noop;
    return a;
}

// The videos the list shows, in order.
inline QList<Video> shownVideos(const VideoLibraryPage* page)
{
    return page->videoList()->videoModel()->videos();
}

inline int rowCount(const VideoLibraryPage* page)
{
    return page->videoList()->videoModel()->rowCount();
}

// The row's title as shown (the title, else the file name).
inline QStringList rowTitles(const VideoLibraryPage* page)
{
    QStringList titles;
    const QAbstractItemModel* model = page->videoList()->model();
    for (int row = 0; row < model->rowCount(); ++row)
        titles << model->index(row, 0).data(Qt::DisplayRole).toString();
    return titles;
}

// A click the way a person makes it: on the row's card (left of the middle,
// clear of the "more" button) or on its "more" button, scrolled into view.
inline void clickRow(VideoListView* list, int row)
{
    list->scrollTo(list->model()->index(row, 0));
    const QRect card = list->cardRect(row);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(card.left() + card.width() / 3, card.center().y()));
}

inline void clickMore(VideoListView* list, int row)
{
    list->scrollTo(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->moreButtonRect(row).center());
}

struct ShownLibrary {
    std::unique_ptr<Navigator> navigator;
    VideoLibraryPage* page = nullptr;
    SnackBarOverlay* snacks = nullptr;
    std::unique_ptr<QSignalSpy> snackSpy;
    std::unique_ptr<RouteLog> routes;
    std::shared_ptr<RecordingUrlLauncher> launcher;
    ScriptedFileDialogs files;

    QStringList snackTexts() const
    {
        QStringList out;
        if (!snackSpy)
            return out;
        for (const QList<QVariant>& call : *snackSpy)
            out << call.first().toString();
        return out;
    }

    ~ShownLibrary()
    {
        if (navigator)
            navigator->removeObserver(routes.get());
    }
};

// The home route on a fresh navigator of `size`, its first load done; the
// page is built as its route builds it, with the scripted file picker and,
// when given, the test's library steps instead of the application's and the
// test's clock (which outlives the page).
// Without `recordSnacks` the window starts with no snack-bar overlay of its
// own, as on a fresh start.
inline std::unique_ptr<ShownLibrary> showLibrary(LibraryTestEnv& env, QSize size = {800, 600}, bool recordSnacks = true,
                                                 std::optional<VideoLibrarySteps> steps = std::nullopt,
                                                 const Clock* clock = nullptr)
{
    auto shown = std::make_unique<ShownLibrary>();
    shown->launcher = std::make_shared<RecordingUrlLauncher>();
    env.providers->overrideWithValue(urlLauncherProvider, std::shared_ptr<UrlLauncher>(shown->launcher));
    AppRouter::setProviders(env.providers.get());
    Providers* providers = env.providers.get();
    FileDialogs* files = &shown->files;
    shown->navigator = std::make_unique<Navigator>(
        [providers, files, steps, clock](const RouteSettings& settings) -> std::optional<Route> {
            if (settings.name != routes::videoLibrary)
                return AppRouter::generateRoute(settings);
            return Route{settings, [providers, files, steps, clock]() -> QWidget* {
                             VideoLibraryPageDependencies deps = videoLibraryPageDependenciesFrom(*providers);
                             deps.fileDialogs = files;
                             if (clock)
                                 deps.clock = clock;
                             deps.steps = [providers, steps](VideoLibraryPage* page) {
                                 return steps ? *steps : videoLibraryStepsFor(*providers, page);
                             };
                             return new VideoLibraryPage(std::move(deps));
                         }};
        });
    shown->routes = std::make_unique<RouteLog>();
    shown->navigator->addObserver(shown->routes.get());
    shown->navigator->resize(size);
    if (recordSnacks) {
        shown->snacks = new SnackBarOverlay(shown->navigator.get());
        shown->snacks->setTimeScale(0.001);
        shown->snackSpy = std::make_unique<QSignalSpy>(shown->snacks, &SnackBarOverlay::snackBarShown);
    }
    shown->navigator->setInitialRoute(routes::videoLibrary);
    shown->navigator->show();
    shown->page = qobject_cast<VideoLibraryPage*>(shown->navigator->currentPage());
    if (shown->page) {
        if (!QTest::qWaitFor([&] { return shown->page->isFirstLoadDone(); }, 5000))
            qWarning("the first load of the library did not end");
    }
    return shown;
}

} // namespace parlowen::test
