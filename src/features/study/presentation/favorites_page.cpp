/*
 * Builds the favorites or archive page from an app bar, a stacked body and a playback helper, and
 * runs the listing coroutine. Each listing takes a new generation number, so only the newest one
 * to finish replaces m_listing; an older one still prunes and applies the relink overrides, then
 * drops its result. The body is chosen in this order: signed out, listing pending, then the listed
 * favorites or an empty or failed message. Archiving or deleting one favorite from the long-press
 * sheet, or the selection from the app bar, ends with a snack and a fresh listing. Relink
 * overrides are loaded from and saved to preferences under the current data space.
 */
#include "features/study/presentation/favorites_page.h"

#include "core/async/task.h"
#include "core/errors/app_error.h"
#include "core/logging/log_categories.h"
#include "core/navigation/route_names.h"
#include "features/auth/application/session_notifier.h"
#include "features/study/domain/favorites_repository.h"
#include "features/study/domain/favorites_sorting.h"
#include "features/study/presentation/favorites_app_bar.h"
#include "features/study/presentation/favorites_message_view.h"
#include "features/study/presentation/favorites_playback.h"
#include "features/study/presentation/favorites_row_list.h"
#include "shared/navigation/navigator.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/app_icons.h"
#include "shared/widgets/bottom_sheet.h"
#include "shared/widgets/circular_progress_indicator.h"
#include "shared/widgets/snack_bar_overlay.h"

#include <QHideEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

// The page's frame and life: its parts and their wiring, the listing with
// the persisted relink overrides, the body chosen from the listing shown,
// and the archive and delete of favorites.

namespace parlowen {

namespace {

// Tag passed with each coroutine this page spawns.
const QString kSource = QStringLiteral("FavoritesPage");

// Indices of the body's stacked pages, in the order buildFrame adds the message view, the progress
// box and the row list; changing one order means changing the other.
enum BodyPage { messagePage = 0, progressPage = 1, listPage = 2 };

// Result codes the long-press sheet's buttons finish it with; onItemLongPress ignores any other
// result.
enum SheetChoice { sheetNone = 0, sheetArchive = 10, sheetDelete = 11 };

// The archive row of the long-press sheet: a sheet row like the others, with
// an icon that tells archiving from taking out of the archive.
QPushButton* archiveSheetEntry(bool unarchive, QWidget* parent)
{
    // On the archive page (unarchive true) the row takes the Unarchive icon and text; elsewhere it
    // takes the Archive ones.
    QPushButton* button = makeSheetEntry(unarchive ? AppIcon::Unarchive : AppIcon::Archive,
                                         unarchive ? QStringLiteral("取消归档") : QStringLiteral("归档"), QString(),
                                         SheetEntryTone::normal, parent);
    // A fixed object name lets the row be found with findChild.
    button->setObjectName(QStringLiteral("sheetArchiveEntry"));
    return button;
}

} // namespace

FavoritesPage::FavoritesPage(bool archived, FavoritesScreenDependencies dependencies, QWidget* parent)
    : QWidget(parent)
    , m_archived(archived)
    , m_dependencies(std::move(dependencies))
{
    // The two routes get different object names, so each page can be told apart by name.
    setObjectName(archived ? QStringLiteral("archivesPage") : QStringLiteral("favoritesPage"));
    // buildFrame ends in rebuild(), so the body shows the signed-out message or the progress page
    // before any listing or override arrives.
    buildFrame();
    if (m_dependencies.session) {
        // Signing in or out changes what the body shows, not the listing.
        connect(m_dependencies.session, &SessionNotifier::stateChanged, this, [this] { rebuild(); });
    }
    // The listing and the overrides start together; neither waits for the other.
    spawn(kSource, loadListing());
    // Runs without waiting for the listing; when stored overrides exist, it replaces the map and
    // rebuilds the page.
    loadPersistedOverrides();
}

QString FavoritesPage::titleText() const
{
    return m_archived ? QStringLiteral("我的归档") : QStringLiteral("我的收藏");
}

void FavoritesPage::buildFrame()
{
    // Zero margins and spacing let the app bar and body reach the page's edges.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_appBar = new FavoritesAppBar(m_archived, titleText(), this);
    column->addWidget(m_appBar);

    // The body holds its three pages in BodyPage order, and rebuildBody switches between them by
    // index.
    m_body = new QStackedWidget(this);
    m_body->setObjectName(QStringLiteral("favoritesBody"));
    m_message = new FavoritesMessageView(m_body);
    m_body->addWidget(m_message);
    auto* progressBox = new QWidget(m_body);
    auto* progressLayout = new QVBoxLayout(progressBox);
    auto* progress = new CircularProgressIndicator(36, progressBox);
    progress->setObjectName(QStringLiteral("listingProgress"));
    progressLayout->addWidget(progress, 0, Qt::AlignCenter);
    m_body->addWidget(progressBox);
    m_rowList = new FavoritesRowList(m_archived, m_body);
    m_body->addWidget(m_rowList);
    // Stretch 1 gives the body all the height the app bar leaves.
    column->addWidget(m_body, 1);

    // The playback shares the page's dependencies and gets refresh as a callback, so the playback
    // can reload the page's listing.
    FavoritesPlaybackDependencies playback{
        .favorites = m_dependencies.favorites,
        .videos = m_dependencies.videos,
        .snippetPlayer = m_dependencies.snippetPlayer,
        .subtitleStore = m_dependencies.subtitleStore,
        .tts = m_dependencies.tts,
        .fastPlaySpeed = m_dependencies.fastPlaySpeed,
        .pickVideo = m_dependencies.pickVideo,
        .relinkFile = m_dependencies.relinkFile,
        .refresh = [this] { return refresh(); },
    };
    // The playback is a child of the page and is deleted with it.
    m_playback = new FavoritesPlayback(std::move(playback), this);
    // Signals are wired only after every part exists, and rebuild comes after the wiring, so the
    // first app bar state is read from the row list just built.
    connectParts();
    rebuild();
}

void FavoritesPage::connectParts()
{
    // Menu values go through chooseMenuValue, which separates view toggles and sort values from
    // action keys; bar buttons send their keys straight to runAction.
    connect(m_appBar, &FavoritesAppBar::menuValueChosen, this, &FavoritesPage::chooseMenuValue);
    connect(m_appBar, &FavoritesAppBar::actionChosen, this, &FavoritesPage::runAction);
    // Coroutines are spawned, not awaited, so the signal handler returns at once; each coroutine
    // checks a QPointer to the page after its awaits.
    connect(m_appBar, &FavoritesAppBar::batchArchiveRequested, this,
            [this] { spawn(kSource, performBatchArchiveToggle()); });
    connect(m_appBar, &FavoritesAppBar::batchDeleteRequested, this, [this] { spawn(kSource, performBatchDelete()); });
    // Select-all and done act on the row list directly; its stateChanged then brings the app bar
    // up to date.
    connect(m_appBar, &FavoritesAppBar::selectAllRequested, m_rowList, &FavoritesRowList::toggleSelectAll);
    connect(m_appBar, &FavoritesAppBar::editDoneRequested, m_rowList, &FavoritesRowList::toggleEditMode);
    // Retry lists again; the message view offers it only after a failed listing.
    connect(m_message, &FavoritesMessageView::retryRequested, this, [this] { spawn(kSource, refresh()); });

    connect(m_rowList, &FavoritesRowList::stateChanged, this, &FavoritesPage::updateAppBar);
    connect(m_rowList, &FavoritesRowList::longPressed, this,
            [this](const Favorite& favorite) { spawn(kSource, onItemLongPress(favorite)); });
    // Each row request becomes a spawned playback task, so a slow video lookup never blocks the
    // row list's signal.
    connect(m_rowList, &FavoritesRowList::playRequested, this, [this](const Favorite& favorite, double speed) {
        spawn(kSource, m_playback->playOriginal(favorite, speed));
    });
    connect(m_rowList, &FavoritesRowList::playFastRequested, this,
            [this](const Favorite& favorite) { spawn(kSource, m_playback->playFast(favorite)); });
    connect(m_rowList, &FavoritesRowList::speakRequested, this,
            [this](const Favorite& favorite) { spawn(kSource, m_playback->speak(favorite)); });
    connect(m_rowList, &FavoritesRowList::openRequested, this,
            [this](const Favorite& favorite) { spawn(kSource, m_playback->openFavorite(favorite)); });

    connect(m_playback, &FavoritesPlayback::snackRequested, this, &FavoritesPage::showSnack);
    // A relink made by the playback comes back here and is kept as a persisted override.
    connect(m_playback, &FavoritesPlayback::relinked, this, &FavoritesPage::keepRelink);
}

// ---- the listing and the overrides ----------------------------------------------------

QCoro::Task<void> FavoritesPage::refresh()
{
    // refresh only awaits a new loadListing, so its caller resumes when that listing ends, even if
    // a newer one superseded it.
    auto task = loadListing();
    co_await std::move(task);
}

QCoro::Task<void> FavoritesPage::loadListing()
{
    // Each call takes a new generation. For example, calling refresh twice gives generations 1 and
    // 2; if call 1 finishes last, it sees 1 != 2 and returns without touching the body.
    const int generation = ++m_listingGeneration;
    // Clearing the listing first makes rebuildBody show the progress page, when signed in, until
    // this listing lands.
    m_listing.reset();
    rebuildBody();
    // The page may be deleted while the repository call is awaited; the QPointer shows that
    // afterwards.
    QPointer<FavoritesPage> self(this);
    QList<Favorite> listed;
    bool failed = false;
    try {
        auto task = m_dependencies.favorites->listFavoritesWithStatus(m_archived);
        FavoritesListing listing = co_await std::move(task);
        // What this device holds still shows when the server fails; only
        // an empty fallback would pass for "no favorites".
        failed = listing.serverFailed && listing.favorites.isEmpty();
        listed = std::move(listing.favorites);
    } catch (const std::exception& error) {
        qCWarning(lcStudy) << "favorites listing failed:" << formatErrorText(error);
        failed = true;
        listed.clear();
    }
    if (!self)
        co_return;
    // Pruning runs even for a listing that turns out stale, and it checks the listing before the
    // overrides rewrite it.
    pruneOverrides(listed);
    // The listing that is shown is the one after the overrides have been applied.
    listed = favorites_relink_overrides::apply(m_overrides, std::move(listed));
    if (generation != m_listingGeneration)
        co_return; // a newer listing replaced this one
    m_listing = std::move(listed);
    m_listingFailed = failed;
    // Only listings that reach the body are counted; superseded ones are not.
    ++m_listingsDone;
    rebuildBody();
    // Emitted after the body is rebuilt, so a listener sees the new body.
    Q_EMIT listingShown();
}

void FavoritesPage::loadPersistedOverrides()
{
    // Without preferences nothing is loaded, and the page keeps an empty override map.
    if (!m_dependencies.preferences)
        return;
    // Without a dataSpace callback the anonymous space is used; savePersistedOverrides follows the
    // same rule, so both read and write the same space.
    const QString dataSpace = m_dependencies.dataSpace ? m_dependencies.dataSpace() : DataSpace::anon;
    if (std::optional<RelinkOverrideMap> stored = favorites_relink_overrides::load(*m_dependencies.preferences,
                                                                                   dataSpace)) {
        m_overrides = std::move(*stored);
        rebuild();
    }
}

void FavoritesPage::savePersistedOverrides()
{
    if (!m_dependencies.preferences)
        return;
    const QString dataSpace = m_dependencies.dataSpace ? m_dependencies.dataSpace() : DataSpace::anon;
    favorites_relink_overrides::save(*m_dependencies.preferences, dataSpace, m_overrides);
}

void FavoritesPage::pruneOverrides(const QList<Favorite>& listed)
{
    // Saves only when prune reports a change, so an unchanged listing writes nothing.
    if (favorites_relink_overrides::prune(m_overrides, listed))
        savePersistedOverrides();
}

void FavoritesPage::keepRelink(const QString& missingVideoId, const QString& chosenVideoId)
{
    // Maps the missing video id to the chosen one. The map is saved right after the rebuild, so
    // the override outlasts the page.
    m_overrides.insert(missingVideoId, chosenVideoId);
    rebuild();
    savePersistedOverrides();
}

// ---- the body ---------------------------------------------------------------------------

bool FavoritesPage::isSignedIn() const
{
    // A page without a session notifier counts as signed out.
    return m_dependencies.session && m_dependencies.session->state().isSignedIn();
}

void FavoritesPage::rebuild()
{
    updateAppBar();
    rebuildBody();
}

void FavoritesPage::rebuildBody()
{
    // Retry shows only when signed in with a finished listing that failed; the progress page and
    // the signed-out text never offer it.
    m_message->setRetryVisible(isSignedIn() && m_listing && m_listingFailed);
    if (!isSignedIn()) {
        // The listing still runs; only its display waits for a sign-in.
        m_message->setText(kSignedOutText);
        m_body->setCurrentIndex(messagePage);
        return;
    }
    // Signed in with no listing yet: the progress indicator shows.
    if (!m_listing) {
        m_body->setCurrentIndex(progressPage);
        return;
    }
    // The row list gets the listing even when it is empty, so no stale rows stay behind the
    // message.
    m_rowList->showListing(*m_listing);
    if (m_listing->isEmpty()) {
        // An empty listing shows the failure text only when the listing failed; an empty list with
        // no failure shows the empty text.
        m_message->setText(m_listingFailed ? kListFailedText : kEmptyText);
        m_body->setCurrentIndex(messagePage);
        return;
    }
    m_body->setCurrentIndex(listPage);
}

void FavoritesPage::updateAppBar()
{
    // The app bar state is copied in full from the row list each time, so the row list is its only
    // source.
    m_appBar->setState({
        .editMode = m_rowList->isEditMode(),
        .allSelected = m_rowList->allSelected(),
        .sortMode = m_rowList->sortMode(),
        .detailedList = m_rowList->isDetailedList(),
    });
}

void FavoritesPage::showSnack(const QString& text)
{
    // When ensureFor returns null, the snack is dropped.
    if (SnackBarOverlay* snacks = SnackBarOverlay::ensureFor(this))
        snacks->showSnackBar(text);
}

// ---- choices --------------------------------------------------------------------------

void FavoritesPage::chooseMenuValue(const QString& value)
{
    // The view toggle is checked first, then the sort values; anything else is passed on as an
    // action key.
    if (value == FavoritesAppBar::kToggleView) {
        m_rowList->toggleDetailedList();
        return;
    }
    if (const std::optional<FavoritesSortMode> mode = favoritesSortModeFor(value)) {
        m_rowList->sortBy(*mode);
        return;
    }
    runAction(value);
}

void FavoritesPage::runAction(const QString& key)
{
    // Test and archive open a route and list again after it closes. The archive key does nothing
    // on the archive page itself.
    if (key == FavoritesActionKeys::test)
        spawn(kSource, openAndRefresh(routes::favoritesTest));
    else if (key == FavoritesActionKeys::edit)
        m_rowList->toggleEditMode();
    else if (key == FavoritesActionKeys::archive && !m_archived)
        spawn(kSource, openAndRefresh(routes::archives));
    else if (key == FavoritesActionKeys::refresh)
        spawn(kSource, refresh());
    // Any other key is the placeholder: nothing.
}

QCoro::Task<void> FavoritesPage::openAndRefresh(QString route)
{
    // With no navigator the route is not opened and no refresh follows.
    Navigator* navigator = Navigator::of(this);
    if (!navigator)
        co_return;
    QPointer<FavoritesPage> self(this);
    // The awaited push resumes only after the route closes, and the page may be gone by then.
    auto pushing = navigator->pushNamed(std::move(route));
    co_await std::move(pushing);
    if (!self)
        co_return;
    // The archive and the test change favorites; what they left shows.
    auto listing = refresh();
    co_await std::move(listing);
}

// ---- the selection --------------------------------------------------------------------

QCoro::Task<void> FavoritesPage::performBatchDelete()
{
    auto batch = runBatch(&FavoritesRepository::batchDelete, QStringLiteral("已删除选中项"));
    co_await std::move(batch);
}

QCoro::Task<void> FavoritesPage::performBatchArchiveToggle()
{
    // The archive page takes the selection out of the archive; the favorites page archives it.
    auto batch = m_archived ? runBatch(&FavoritesRepository::batchUnarchive, QStringLiteral("已取消归档选中项"))
                            : runBatch(&FavoritesRepository::batchArchive, QStringLiteral("已归档选中项"));
    co_await std::move(batch);
}

QCoro::Task<void> FavoritesPage::runBatch(BatchChange change, QString done)
{
    // The selection is copied into a list before the repository call is awaited.
    const QSet<QString>& selected = m_rowList->selectedIds();
    const QStringList ids(selected.begin(), selected.end());
    // An empty selection does nothing: no call, no snack, and edit mode stays on.
    if (ids.isEmpty())
        co_return;
    QPointer<FavoritesPage> self(this);
    QString failure;
    try {
        // change points to a repository member that takes the ids; it is called on the favorites
        // repository.
        auto task = (m_dependencies.favorites->*change)(ids);
        co_await std::move(task);
    } catch (const std::exception& error) {
        failure = formatErrorText(error);
    }
    if (!self)
        co_return;
    // A failure's text takes the place of the done text. Either way edit mode ends and the page
    // lists again, so the list shows whatever the call left.
    showSnack(failure.isEmpty() ? done : failure);
    m_rowList->setEditMode(false);
    auto listing = refresh();
    co_await std::move(listing);
}

// ---- the long-press sheet -------------------------------------------------------------

QCoro::Task<void> FavoritesPage::onItemLongPress(Favorite favorite)
{
    QPointer<FavoritesPage> self(this);
    // The sheet is parented to the page, and its content is a new widget handed to the sheet.
    auto* sheet = new BottomSheet(this);
    sheet->setObjectName(QStringLiteral("favoriteActionsSheet"));
    auto* list = new QWidget;
    auto* layout = new QVBoxLayout(list);
    layout->setContentsMargins(8, 0, 8, 8);
    layout->setSpacing(0);
    // On the archive page this row takes the favorite out of the archive.
    QPushButton* archive = archiveSheetEntry(m_archived, list);
    QPushButton* remove = makeSheetEntry(AppIcon::Delete, QStringLiteral("删除"), QString(), SheetEntryTone::danger,
                                         list);
    remove->setObjectName(QStringLiteral("sheetDeleteEntry"));
    // Each button finishes the sheet with its SheetChoice code, which the awaited dialog then
    // returns.
    connect(archive, &QPushButton::clicked, sheet, [sheet] { sheet->done(sheetArchive); });
    connect(remove, &QPushButton::clicked, sheet, [sheet] { sheet->done(sheetDelete); });
    layout->addWidget(archive);
    layout->addWidget(remove);
    list->setAutoFillBackground(false);
    sheet->setContentWidget(list);
    auto shown = Navigator::showDialogFrom(this, sheet, RouteSettings{}, RouteInfo::Kind::Sheet);
    const int choice = co_await std::move(shown);
    // Any other result, or a page deleted while the sheet was open, ends here without a repository
    // call.
    if (!self || (choice != sheetArchive && choice != sheetDelete))
        co_return;
    FavoritesRepository* favorites = m_dependencies.favorites;
    QString message;
    try {
        // Delete is checked first; otherwise the page's archived flag picks unarchive or archive.
        if (choice == sheetDelete) {
            auto task = favorites->removeFavorite(favorite.id);
            co_await std::move(task);
            message = QStringLiteral("已删除收藏");
        } else if (m_archived) {
            auto task = favorites->unarchiveFavorite(favorite.id);
            co_await std::move(task);
            message = QStringLiteral("已取消归档");
        } else {
            auto task = favorites->archiveFavorite(favorite.id);
            co_await std::move(task);
            message = QStringLiteral("已归档");
        }
    } catch (const std::exception& error) {
        // The favorite stays as it was; the text says why.
        message = formatErrorText(error);
    }
    // The QPointer is checked again after the repository await, before any widget is touched.
    if (!self)
        co_return;
    showSnack(message);
    auto listing = refresh();
    co_await std::move(listing);
}

// ---- window changes -------------------------------------------------------------------

void FavoritesPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The app bar is updated after the base handling of each resize and show, once the page's new
    // geometry is in place.
    m_appBar->updateActions();
}

void FavoritesPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_appBar->updateActions();
}

void FavoritesPage::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A hide made by the application, such as a route pushed over the page, stops the snippets; a
    // spontaneous hide from the window system, such as minimizing, leaves them playing.
    if (!event->spontaneous())
        m_playback->stopSnippets();
}

} // namespace parlowen
