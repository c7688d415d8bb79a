/*
 * The library's main page: an app bar, a rail holder with a divider, and a stacked body that shows
 * a loading, error, empty or list view, with a floating import button and a black cover laid over
 * it. render() is the one path from LibraryNotifier's state to the screen: it pushes the videos
 * into the list model and picks the body view, while LibraryHomeService does the loading and
 * retries. Per-row actions are rebuilt on demand by rowActions from the optional
 * VideoLibrarySteps, and every callback and coroutine holds a QPointer so it does nothing once the
 * page is gone. updateFrame follows the window's shape, eliding the title and rebuilding the menus
 * only when the layout kind changes. The constructor installs the steps last, and the first load
 * waits for the first show.
 */
#include "features/library/presentation/video_library_page.h"

#include "features/library/data/vtt_processing_service.h"
#include "core/navigation/route_names.h"
#include "shared/navigation/push_route.h"
#include "domain/player_route.h"
#include "shared/theme/app_theme.h"
#include "shared/navigation/navigator.h"
#include "core/async/task.h"
#include "core/errors/app_error.h"
#include "core/analytics/analytics_service.h"
#include "features/auth/application/session_notifier.h"
#include "features/library/application/library_notifier.h"
#include "features/library/presentation/empty_library_widget.h"
#include "features/library/application/video_relink.h"
#include "features/library/presentation/library_dialogs.h"
#include "features/library/presentation/relink_file_dialog.h"
#include "features/library/presentation/video_list_item.h"
#include "features/library/presentation/video_list_model.h"
#include "features/library/presentation/video_list_view.h"
#include "shared/widgets/app_icons.h"
#include "shared/widgets/bottom_sheet.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/scrim.h"
#include "shared/widgets/drawer.h"
#include "shared/widgets/floating_action_button.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/navigation_rail.h"
#include "shared/widgets/snack_bar_overlay.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <qcorotimer.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace parlowen {

namespace {

// The tag passed with every coroutine this page spawns.
const QString kSource = QStringLiteral("VideoLibraryPage");

// An icon in the app bar's on-primary colour, kept in step with the theme.
void setOnPrimaryIcon(QToolButton* button, AppIcon icon)
{
    followPalette(button,
                  [button, icon] { button->setIcon(appIcon(icon, VideoLibraryPage::themeColors(button).onPrimary)); });
}

} // namespace

bool VideoLibraryPage::isLandscape(const QSize& windowSize)
{
    // A square window counts as portrait: 800 by 800 returns false.
    return windowSize.width() > windowSize.height();
}

QString VideoLibraryPage::titleFor(const QSize& windowSize)
{
    // The wide title in landscape or from 600 px wide: 500 by 800 gets the narrow one, 600 by 900
    // and 700 by 500 the wide one.
    return isLandscape(windowSize) || windowSize.width() >= 600 ? kWideTitle : kNarrowTitle;
}

// m_library is read from m_home in the initialiser list, so m_home must be declared before
// m_library in the class.
VideoLibraryPage::VideoLibraryPage(VideoLibraryPageDependencies dependencies, QWidget* parent)
    : QWidget(parent)
    , m_home(new LibraryHomeService(dependencies.home, this))
    , m_library(m_home->library())
    , m_analytics(dependencies.home.analytics)
{
    setObjectName(QStringLiteral("videoLibraryPage"));
    // Focus for F5, but no Tab stop: the page itself draws no focus.
    setFocusPolicy(Qt::ClickFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // App bar.
    auto* appBar = new QWidget(this);
    appBar->setObjectName(QStringLiteral("appBar"));
    appBar->setFixedHeight(56);
    appBar->setAutoFillBackground(true);
    appBar->setProperty("surfaceRole", QStringLiteral("primary"));
    // Tab onto a button shows a ring in the bar's text colour.
    appBar->setStyleSheet(QStringLiteral("#appBar QToolButton { font-size: 20px; border: none; padding: 4px 10px; }"
                                         "#appBar QToolButton:focus { border: 2px solid palette(highlighted-text);"
                                         " border-radius: 8px; padding: 2px 8px; }"));
    auto* barLayout = new QHBoxLayout(appBar);
    barLayout->setContentsMargins(4, 0, 8, 0);
    m_menuButton = new QToolButton(appBar);
    m_menuButton->setObjectName(QStringLiteral("menuButton"));
    m_menuButton->setText(QStringLiteral("☰"));
    m_menuButton->setIconSize(QSize(24, 24));
    m_menuButton->setAutoRaise(true);
    barLayout->addWidget(m_menuButton);
    m_title = new QLabel(appBar);
    m_title->setObjectName(QStringLiteral("titleLabel"));
    QFont titleFont = m_title->font();
    // The title is 1.4 times the inherited point size.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    m_title->setFont(titleFont);
    // As wide as its (elided) text, so that the profile's avatar follows it.
    m_title->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    // A one-pixel minimum lets the layout shrink the title instead of widening the bar;
    // updateFrame elides its text to the room left.
    m_title->setMinimumWidth(1);
    barLayout->addWidget(m_title);
    m_settingsButton = new QToolButton(appBar);
    m_settingsButton->setObjectName(QStringLiteral("settingsButton"));
    m_settingsButton->setToolTip(QStringLiteral("设置"));
    m_settingsButton->setText(QStringLiteral("⚙"));
    setOnPrimaryIcon(m_settingsButton, AppIcon::SettingsOutline);
    m_settingsButton->setIconSize(QSize(24, 24));
    m_settingsButton->setAutoRaise(true);
    // The settings route is pushed from the page itself.
    connect(m_settingsButton, &QToolButton::clicked, this, [this] { pushRouteFrom(this, routes::settings); });
    barLayout->addWidget(m_settingsButton);
    layout->addWidget(appBar);

    // Rail (landscape), divider, body.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Stretch 1 gives the rail and body row all the height below the 56 px bar.
    layout->addLayout(row, 1);
    auto* railHolder = new QWidget(this);
    railHolder->setObjectName(QStringLiteral("railHolder"));
    auto* railLayout = new QVBoxLayout(railHolder);
    railLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(railHolder);
    auto* railDivider = new QWidget(this);
    railDivider->setObjectName(QStringLiteral("railDivider"));
    // A 1 px strip filled with the palette's mid colour.
    railDivider->setFixedWidth(1);
    railDivider->setAutoFillBackground(true);
    railDivider->setStyleSheet(QStringLiteral("background: palette(mid);"));
    row->addWidget(railDivider);

    m_body = new QStackedWidget(this);
    m_body->setObjectName(QStringLiteral("libraryBody"));
    row->addWidget(m_body, 1);

    m_loadingView = new QWidget(m_body);
    m_loadingView->setObjectName(QStringLiteral("loadingView"));
    auto* loadingLayout = new QVBoxLayout(m_loadingView);
    auto* progress = new QProgressBar(m_loadingView);
    // A range of 0 to 0 makes the bar an indeterminate busy indicator.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedWidth(120);
    loadingLayout->addWidget(progress, 0, Qt::AlignCenter);
    m_body->addWidget(m_loadingView);

    m_errorView = new QWidget(m_body);
    m_errorView->setObjectName(QStringLiteral("errorView"));
    auto* errorLayout = new QVBoxLayout(m_errorView);
    errorLayout->addStretch(1);
    auto* errorIcon = new QLabel(m_errorView);
    followPalette(errorIcon, [errorIcon] {
        const QColor error = themeColors(errorIcon).error;
        errorIcon->setPixmap(appIconPixmap(AppIcon::Error, error, 64, errorIcon->devicePixelRatioF()));
    });
    errorLayout->addWidget(errorIcon, 0, Qt::AlignHCenter);
    m_errorMessage = new QLabel(m_errorView);
    m_errorMessage->setObjectName(QStringLiteral("errorMessage"));
    m_errorMessage->setAlignment(Qt::AlignCenter);
    m_errorMessage->setWordWrap(true);
    m_errorMessage->setProperty("textRole", QStringLiteral("error"));
    errorLayout->addWidget(m_errorMessage);
    m_retryButton = new QPushButton(QStringLiteral("重试"), m_errorView);
    m_retryButton->setObjectName(QStringLiteral("retryButton"));
    // After a failed load or write the space is read again: what the state
    // holds then may be nothing more than what could be read before the
    // failure. A server list that could not be had is asked for again.
    connect(m_retryButton, &QPushButton::clicked, this, [this] {
        // render() shows the error view for either errorMessage or, with no videos, listFailure;
        // the button tells them apart by errorMessage alone, so when both are set the space is
        // reloaded.
        if (m_library.state().errorMessage)
            spawn(kSource, m_home->reloadAfterFailure());
        else
            spawn(kSource, m_home->retryRemoteList());
    });
    errorLayout->addWidget(m_retryButton, 0, Qt::AlignHCenter);
    errorLayout->addStretch(1);
    m_body->addWidget(m_errorView);

    // The empty view gets the import callback, the demo callback and the demo flag; its demo
    // button is shown or hidden at the end of the constructor once the steps are known.
    m_emptyView = new EmptyLibraryWidget(
        [this] {
            track(QStringLiteral("library_import_tapped"),
                  {{QStringLiteral("source"), QStringLiteral("empty_library_widget")}});
            spawn(kSource, showImportEntryMenu(QStringLiteral("empty_library")));
        },
        [this] { spawn(kSource, runDemoImport()); }, m_isImportingDemo, m_body);
    m_body->addWidget(m_emptyView);

    // Rows are painted, one model row per video: no widgets per row, and a
    // change of the state touches only the rows it changed.
    m_videoList = new VideoListView(m_body);
    m_videoList->setObjectName(QStringLiteral("videoList"));
    connect(m_videoList, &VideoListView::openRequested, this, [this](int row) { openRow(row); });
    connect(m_videoList, &VideoListView::optionsRequested, this,
            [this](int row) { spawn(kSource, showVideoOptions(row)); });
    // The actions get the address of m_steps, not a copy, so they see the steps installed at the
    // end of the constructor.
    LibraryVideoActionsDependencies actions{m_home, m_videoList->videoModel(), &m_steps, dependencies.fileDialogs,
                                            m_analytics};
    m_actions = new LibraryVideoActions(actions, this);
    connect(m_videoList, &VideoListView::cancelImportRequested, m_actions, &LibraryVideoActions::cancelImportOfRow);
    connect(m_actions, &LibraryVideoActions::snackRequested, this, &VideoLibraryPage::showSnack);
    connect(m_actions, &LibraryVideoActions::openingPlayerChanged, this, &VideoLibraryPage::setOpeningPlayer);
    connect(m_actions, &LibraryVideoActions::deleteFinished, this, &VideoLibraryPage::videoDeleteFinished);
    m_body->addWidget(m_videoList);

    m_fab = new FloatingActionButton(this);
    m_fab->setObjectName(QStringLiteral("importFab"));
    m_fab->setToolTip(QStringLiteral("导入视频"));
    // The colour is irrelevant here: the button tints the icon.
    m_fab->setIcon(appIcon(AppIcon::Add, Qt::black)); // tinted by the button
    connect(m_fab, &QAbstractButton::clicked, this, [this] {
        trackImportButton();
        spawn(kSource, showImportEntryMenu(QStringLiteral("import_entry_menu")));
    });

    // Hides the page while the player opens over it.
    m_cover = new QWidget(this);
    m_cover->setObjectName(QStringLiteral("openingCover"));
    m_cover->setAutoFillBackground(true);
    QPalette coverPalette = m_cover->palette();
    coverPalette.setColor(QPalette::Window, Qt::black);
    m_cover->setPalette(coverPalette);
    m_cover->hide();

    // Listeners: they live as long as the page.
    connect(&m_library, &LibraryNotifier::stateChanged, this, [this] { render(); });
    connect(m_home, &LibraryHomeService::remoteReset, this, [this] { render(); });
    connect(m_home, &LibraryHomeService::firstLoadFinished, this, [this] {
        // Set before the signal so anyone listening already sees the first load as done.
        m_firstLoadDone = true;
        Q_EMIT firstLoadFinished();
    });
    connect(m_home, &LibraryHomeService::sessionHandled, this, &VideoLibraryPage::sessionHandled);
    // A token the server refused ends the session: the library turns to the
    // signed-out one, and the learner is told why.
    if (SessionNotifier* session = dependencies.home.session) {
        connect(session, &SessionNotifier::sessionExpired, this,
                [this] { showSnack(SessionNotifier::kSessionExpiredMessage); });
    }
    connect(m_home, &LibraryHomeService::profileHandled, this, &VideoLibraryPage::profileHandled);

    // The drawer is asked for lazily: m_menu is still null here and is made below, so until then
    // the lambda yields nullptr.
    LibraryProfileViewsDependencies profiles{.session = dependencies.home.session,
                                             .currentProfile = dependencies.home.currentProfile,
                                             .userProfiles = dependencies.userProfiles,
                                             .profileActions = dependencies.profileActions,
                                             .profilePictures = dependencies.profilePictures,
                                             .drawer = [this] { return m_menu ? m_menu->drawer() : nullptr; }};
    m_profiles = new LibraryProfileViews(std::move(profiles), this);
    m_profiles->addAppBarSlot(m_title);
    connect(m_profiles, &LibraryProfileViews::snackRequested, this, &VideoLibraryPage::showSnack);
    connect(m_profiles, &LibraryProfileViews::updated, this, [this] {
        // The title gives the avatar its room.
        if (m_frameBuilt)
            updateFrame();
        Q_EMIT profileViewsUpdated();
    });
    LibraryMenuDependencies menu{dependencies.newVersionNotice,
                                 dependencies.log,
                                 std::move(dependencies.showCommunityGroup),
                                 dependencies.home.urlLauncher,
                                 dependencies.clock,
                                 m_menuButton,
                                 railHolder,
                                 railDivider,
                                 m_profiles};
    m_menu = new LibraryMenu(std::move(menu), this);
    // Last: the steps are made over the whole page.
    if (dependencies.steps)
        m_steps = dependencies.steps(this);
    // The home service gets the steps' remote fetch and pending-import resume functions, which are
    // empty when no steps were given.
    m_home->setFetchRemoteVideos(m_steps.fetchRemoteVideos);
    m_home->setResumePendingImports(m_steps.resumePendingYoutubeImports);
    // The demo button shows only when a demo import step exists.
    m_emptyView->demoButton()->setVisible(bool(m_steps.handleDemoImport));
    // The frame first, so the title and menus exist before the body is chosen.
    updateFrame();
    render();
}

VideoLibraryPage::~VideoLibraryPage()
{
    // The profile views let go of the profile list before the page's parts
    // go, so that nothing they hear reaches a page half taken down.
    delete m_profiles;
}

QString VideoLibraryPage::bodyState() const
{
    // Names the view on show; any widget other than the first three counts as the list.
    QWidget* current = m_body->currentWidget();
    if (current == m_loadingView)
        return QStringLiteral("loading");
    if (current == m_errorView)
        return QStringLiteral("error");
    if (current == m_emptyView)
        return QStringLiteral("empty");
    return QStringLiteral("list");
}

void VideoLibraryPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first show schedules the load; showing the page again after it was hidden does not
    // reload.
    if (m_firstLoadScheduled)
        return;
    m_firstLoadScheduled = true;
    // After the first frame has been drawn.
    QTimer::singleShot(0, this, [this] {
        m_firstLoadStarted = true;
        spawn(kSource, m_home->firstLoad());
        render();
    });
}

// ---- loading ------------------------------------------------------------------------

QCoro::Task<void> VideoLibraryPage::refresh()
{
    if (m_steps.handleRefresh) {
        // The step is copied before awaiting so it outlives any change to m_steps while it runs;
        // without a refresh step the notifier reloads the videos.
        const VideoLibrarySteps::ParentStep step = m_steps.handleRefresh;
        co_await step(this);
        co_return;
    }
    LibraryNotifier& library = m_library;
    co_await library.loadVideos();
}

QCoro::Task<void> VideoLibraryPage::runDemoImport()
{
    // Without a demo step, or while a demo import runs, a second tap does nothing.
    if (!m_steps.handleDemoImport || m_isImportingDemo)
        co_return;
    // The page may be deleted while the step is awaited; the flags are reset only if it still
    // exists.
    QPointer<VideoLibraryPage> self(this);
    const VideoLibrarySteps::ParentStep step = m_steps.handleDemoImport;
    m_isImportingDemo = true;
    m_emptyView->setImportingDemo(true);
    // Any exception is held so the flags are cleared on failure as well as success, then rethrown
    // to the spawner.
    std::exception_ptr error;
    try {
        co_await step(this);
    } catch (...) {
        error = std::current_exception();
    }
    if (self) {
        m_isImportingDemo = false;
        m_emptyView->setImportingDemo(false);
    }
    if (error)
        std::rethrow_exception(error);
}

// ---- body --------------------------------------------------------------------------

void VideoLibraryPage::render()
{
    ++m_rebuildCount;
    const LibraryState& state = m_library.state();
    // The rows follow the state whatever the body shows.
    m_videoList->videoModel()->setVideos(state.videos);
    // Before the first load starts, an empty state with no error would wrongly look like an empty
    // library, so the loading view is shown instead.
    const bool nothingReadYet = !m_firstLoadStarted && state.videos.isEmpty() && !state.errorMessage;
    // The first matching case wins: loading, error, pending list, failed list, empty, list. With
    // no videos and listPending the page shows loading; with videos and a listFailure it shows the
    // list.
    if (state.isLoading || nothingReadYet) {
        m_body->setCurrentWidget(m_loadingView);
    } else if (state.errorMessage) {
        m_errorMessage->setText(*state.errorMessage);
        m_body->setCurrentWidget(m_errorView);
    } else if (state.videos.isEmpty() && state.listPending) {
        // The server's list is still coming: nothing here yet means nothing known yet.
        m_body->setCurrentWidget(m_loadingView);
    } else if (state.videos.isEmpty() && state.listFailure) {
        // Nothing here may mean nothing known: not the invitation to start.
        m_errorMessage->setText(*state.listFailure);
        m_body->setCurrentWidget(m_errorView);
    } else if (state.isEmpty()) {
        m_emptyView->setImportingDemo(m_isImportingDemo);
        m_body->setCurrentWidget(m_emptyView);
    } else {
        m_body->setCurrentWidget(m_videoList);
    }
    // After the view switch, so the button and cover are placed and stacked above the new body.
    placeOverlays();
}

VideoListItem::Actions VideoLibraryPage::rowActions(const Video& video)
{
    // Callbacks hold a QPointer, not this, because the options sheet and spawned tasks can outlive
    // the page; context() gives null once the page is gone.
    QPointer<VideoLibraryPage> self(this);
    const auto context = [self] { return static_cast<QWidget*>(self.data()); };
    const int subtitleCount = int(video.subtitleTracks.size());
    const bool hasSubtitle = subtitleCount > 0;
    VideoListItem::Actions actions;
    actions.open = [self, video] {
        if (self)
            spawn(kSource, self->onVideoSelected(self->m_videoList, video));
    };
    actions.remove = [self, video] {
        if (self)
            spawn(kSource, self->onVideoDelete(self, video));
    };
    actions.moreTapped = [self, hasSubtitle] {
        if (self)
            self->track(QStringLiteral("library_video_more_tapped"),
                        {{QStringLiteral("has_subtitle"), hasSubtitle}, {QStringLiteral("can_export_mkv"), true}});
    };
    actions.openFolder = [self, video] {
        if (self)
            spawn(kSource, self->openVideoFileDirectory(video));
    };
    // Builds a callback from a pointer to a step member; the step is read from m_steps when the
    // callback runs, and an empty event name skips tracking.
    const auto step = [self, context, video](VideoLibrarySteps::VideoStep VideoLibrarySteps::*member, QString event,
                                             AnalyticsParameters parameters) {
        return [self, context, video, member, event, parameters] {
            if (!self)
                return;
            if (!event.isEmpty())
                self->track(event, parameters);
            spawn(kSource, self->runVideoStep(self->m_steps.*member, context(), video));
        };
    };
    // Each of these actions is set only when its step exists and is left empty otherwise.
    if (m_steps.editVideo)
        actions.edit = step(&VideoLibrarySteps::editVideo, {}, {});
    if (m_steps.importSubtitle)
        actions.importSubtitle = step(&VideoLibrarySteps::importSubtitle,
                                      QStringLiteral("library_import_subtitle_tapped"),
                                      {{QStringLiteral("has_subtitle"), hasSubtitle}});
    if (m_steps.exportSubtitle)
        actions.exportSubtitle = step(&VideoLibrarySteps::exportSubtitle,
                                      QStringLiteral("library_export_subtitle_tapped"),
                                      {{QStringLiteral("subtitle_track_count"), subtitleCount}});
    if (m_steps.exportMkv)
        actions.exportMkv = step(&VideoLibrarySteps::exportMkv, QStringLiteral("library_export_mkv_tapped"),
                                 {{QStringLiteral("subtitle_track_count"), subtitleCount}});
    // Regeneration needs a raw VTT path to work from.
    if (m_steps.regenerateSubtitles && !video.rawVttPath.isEmpty())
        actions.regenerate = step(&VideoLibrarySteps::regenerateSubtitles, {}, {});
    // Retry is offered only for a YouTube import whose status is failed.
    if (m_steps.retryYoutubeImport && video.importStatus == ImportStatus::failed && video.isYoutubeImport())
        actions.retryImport = step(&VideoLibrarySteps::retryYoutubeImport, {}, {});
    if (LibraryHomeService::canShareViaLan(video)) {
        actions.lanShare = [self, video] {
            if (self)
                spawn(kSource, self->handleLanShareEntryTap(video));
        };
    }
    return actions;
}

QList<VideoListItem::OptionEntry> VideoLibraryPage::optionEntriesFor(const QString& videoId)
{
    const VideoListModel& model = *m_videoList->videoModel();
    // An unknown id gives row -1 and so no entries.
    const int row = model.rowOf(videoId);
    if (row < 0)
        return {};
    const Video& video = model.videos().at(row);
    return VideoListItem::optionEntries(video, rowActions(video), model.displayOf(videoId));
}

void VideoLibraryPage::openRow(int row)
{
    const VideoListModel& model = *m_videoList->videoModel();
    // A row out of range, e.g. from a stale index, is ignored.
    if (row < 0 || row >= model.rowCount())
        return;
    // The open callback is copied out of the temporary actions before it is called.
    if (const std::function<void()> open = rowActions(model.videos().at(row)).open)
        open();
}

QCoro::Task<void> VideoLibraryPage::showVideoOptions(int row)
{
    const VideoListModel& model = *m_videoList->videoModel();
    if (row < 0 || row >= model.rowCount())
        co_return;
    // The video as shown now; the sheet keeps it while it is open.
    const Video video = model.videos().at(row);
    VideoListItem::Actions actions = rowActions(video);
    // The tap is tracked before the menu opens.
    if (actions.moreTapped)
        actions.moreTapped();
    co_await VideoListItem::showOptionsMenu(m_videoList, video, std::move(actions), model.displayOf(video.id));
}

QCoro::Task<void> VideoLibraryPage::runVideoStep(VideoLibrarySteps::VideoStep step, QWidget* context, Video video)
{
    // An empty step does nothing.
    if (!step)
        co_return;
    co_await step(context, std::move(video));
}

void VideoLibraryPage::onVideoEdited(const Video& saved)
{
    // The reload runs as its own task, so the caller does not wait for it.
    spawn(kSource, m_home->reloadAfterEdit(saved));
}

void VideoLibraryPage::setImportDownloadProgress(const QString& videoId, std::optional<double> fraction)
{
    // Progress is keyed by video id; the model updates only that row.
    m_videoList->videoModel()->setImportDownloadFraction(videoId, fraction);
}

void VideoLibraryPage::setMkvExporting(const QString& videoId, bool exporting)
{
    m_videoList->videoModel()->setMkvExporting(videoId, exporting);
}

void VideoLibraryPage::setRegeneratingStatus(const QString& videoId, std::optional<QString> text)
{
    m_videoList->videoModel()->setRegenerating(videoId, std::move(text));
}

void VideoLibraryPage::showSnack(const QString& text)
{
    // The overlay may not be obtainable, in which case the message is dropped.
    if (SnackBarOverlay* snacks = SnackBarOverlay::ensureFor(this))
        snacks->showSnackBar(text);
}

void VideoLibraryPage::placeOverlays()
{
    const QSize hint = m_fab->sizeHint();
    m_fab->resize(hint);
    // The button sits 16 px from the bottom-right corner: a page 800 wide with a 56 px hint puts
    // it at x 728.
    m_fab->move(width() - hint.width() - 16, height() - hint.height() - 16);
    m_fab->raise();
    // Raised after the button, so an open drawer stays above it.
    if (Drawer* drawer = m_menu->drawer())
        drawer->raise(); // an open drawer stays over the button
    // The cover always spans the page but is raised only while the player opens, so it then hides
    // the button too.
    m_cover->setGeometry(rect());
    if (m_isOpeningPlayer)
        m_cover->raise();
}

void VideoLibraryPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The frame first, because the button's place depends on the page size this event sets.
    updateFrame();
    placeOverlays();
}

void VideoLibraryPage::setOpeningPlayer(bool opening)
{
    // The flag is stored before placeOverlays so it knows whether to raise the cover.
    m_isOpeningPlayer = opening;
    m_cover->setVisible(opening);
    placeOverlays();
}

// ---- import entries -----------------------------------------------------------------

void VideoLibraryPage::track(const QString& event, const AnalyticsParameters& parameters)
{
    // Analytics are optional; without a service nothing is tracked.
    if (m_analytics)
        m_analytics->trackAction(event, parameters);
}

void VideoLibraryPage::trackImportButton()
{
    track(QStringLiteral("library_import_button_tapped"),
          {{QStringLiteral("source"), QStringLiteral("import_entry_menu")}});
}

QCoro::Task<void> VideoLibraryPage::showImportEntryMenu(QString source)
{
    QPointer<VideoLibraryPage> self(this);
    // The sheet is parented to the page.
    auto* sheet = new BottomSheet(this);
    sheet->setObjectName(QStringLiteral("importEntrySheet"));
    auto* list = new QWidget;
    auto* layout = new QVBoxLayout(list);
    layout->setContentsMargins(8, 0, 8, 8);
    layout->setSpacing(0);
    // The chosen action is shared by the buttons' lambdas and this coroutine, and runs only after
    // the sheet has closed; if it is dismissed with no choice it stays empty.
    auto chosen = std::make_shared<std::function<void()>>();
    const QColor iconColor = appIconColor(palette());
    // addEntry captures locals by reference and is used only within this call, before any await.
    const auto addEntry = [&](const QString& name, AppIcon icon, const QString& title, const QString& subtitle,
                              const QColor& color, std::function<void()> action) {
        QPushButton* button = makeSheetEntry(appIcon(icon, color.isValid() ? color : iconColor), title, subtitle, {},
                                             list);
        button->setObjectName(name);
        // A tap stores the entry's action and accepts the sheet, which ends the route awaited
        // below.
        connect(button, &QPushButton::clicked, sheet, [sheet, chosen, action] {
            *chosen = action;
            sheet->accept();
        });
        layout->addWidget(button);
    };
    addEntry(QStringLiteral("importLocalEntry"), AppIcon::FolderOpen, QStringLiteral("导入本地视频"),
             QStringLiteral("从设备中选择视频文件"), {}, [self, source] {
                 if (!self)
                     return;
                 self->track(QStringLiteral("library_import_tapped"),
                             {{QStringLiteral("source"), source}, {QStringLiteral("type"), QStringLiteral("local")}});
                 spawn(kSource, self->showImportDialog());
             });
    addEntry(QStringLiteral("lanScanEntry"), AppIcon::QrCode, QStringLiteral("扫码添加（局域网分享）"),
             QStringLiteral("请在同一局域网（同一 Wi-Fi）下使用"), {}, [self, source] {
                 if (self)
                     spawn(kSource, self->handleLanScanEntryTap(source));
             });
    if (m_steps.showYoutubeUrlDialog) {
        // The badge's red, a shade lighter on the dark sheet so it still stands out.
        const QColor youtubeRed = isDarkPalette(palette()) ? QColor(0xEF, 0x53, 0x50) : QColor(0xE5, 0x39, 0x35);
        addEntry(QStringLiteral("youtubeEntry"), AppIcon::YoutubeBadge, QStringLiteral("导入 YouTube 视频"),
                 QStringLiteral("下载视频与字幕（仅限桌面版本）"), youtubeRed, [self, source] {
                     if (!self)
                         return;
                     self->track(
                         QStringLiteral("library_import_tapped"),
                         {{QStringLiteral("source"), source}, {QStringLiteral("type"), QStringLiteral("youtube")}});
                     // The step is checked again when tapped, since it is read from the page at
                     // that time.
                     if (self->m_steps.showYoutubeUrlDialog)
                         spawn(kSource, self->m_steps.showYoutubeUrlDialog(self));
                 });
    }
    sheet->setContentWidget(list);
    RouteSettings settings{kImportEntryMenuRoute, {}};
    co_await showLibraryRoute(this, sheet, std::move(settings), RouteInfo::Kind::Sheet);
    if (*chosen)
        (*chosen)();
}

QCoro::Task<void> VideoLibraryPage::showImportDialog()
{
    // While the dialog is open, further requests are ignored.
    if (m_isImportDialogOpen)
        co_return;
    QPointer<VideoLibraryPage> self(this);
    m_isImportDialogOpen = true;
    const std::chrono::milliseconds oneTurn{0};
    // Waits one turn of the event loop before opening, so pending events such as the closing sheet
    // are handled first.
    co_await QCoro::sleepFor(oneTurn);
    if (!self)
        co_return;
    const VideoLibrarySteps::ParentStep open = m_steps.openLocalImport;
    std::exception_ptr error;
    if (open) {
        try {
            co_await open(this);
        } catch (...) {
            error = std::current_exception();
        }
    }
    // The flag is cleared after success or failure, but only if the page survived; the error is
    // rethrown afterwards.
    if (self)
        m_isImportDialogOpen = false;
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<void> VideoLibraryPage::handleLanScanEntryTap(QString source)
{
    track(QStringLiteral("library_lan_scan_entry_tapped"), {{QStringLiteral("source"), source}});
    QPointer<VideoLibraryPage> self(this);
    // The receiver opens only if access was granted and the page still exists.
    const bool allowed = co_await m_actions->ensureLanShareAccess();
    if (allowed && self)
        pushRouteFrom(self, routes::lanShareReceiver);
}

// ---- frame ---------------------------------------------------------------------------

AppColorScheme VideoLibraryPage::themeColors(const QWidget* widget)
{
    // The application palette for the widget's class, not the widget's own palette.
    return colorSchemeFor(QApplication::palette(widget));
}

void VideoLibraryPage::updateFrame()
{
    // The window's size decides the layout, falling back to the page's own size.
    const QSize size = window() ? window()->size() : this->size();
    const bool landscape = isLandscape(size);
    const bool shortRail = size.height() < kRailMinimumHeight;
    // The menus are rebuilt on the first call, on a change of orientation, or in landscape when
    // the height crosses kRailMinimumHeight; in portrait a height change alone rebuilds nothing.
    const bool changed = !m_frameBuilt || landscape != m_landscape || (landscape && shortRail != m_shortRail);
    m_landscape = landscape;
    m_shortRail = shortRail;
    m_titleText = titleFor(size);
    m_title->setToolTip(m_titleText);
    m_menuButton->setToolTip(m_landscape ? QStringLiteral("切换侧边栏") : QStringLiteral("打开抽屉"));
    // The avatar's place after the title exists in landscape only.
    m_profiles->appBarSlot()->setVisible(m_landscape);
    const int slot = m_landscape ? m_profiles->appBarSlot()->sizeHint().width() : 0;
    // The bar's width less its margins, buttons and the avatar's place.
    const int available = qMax(
        0, width() - 4 - 8 - m_menuButton->sizeHint().width() - m_settingsButton->sizeHint().width() - 16 - slot);
    m_title->setText(m_title->fontMetrics().elidedText(m_titleText, Qt::ElideRight, available));
    m_profiles->setDrawerTitle(m_titleText); // the title rule holds in the drawer too
    // A page neither placed in a window nor sized (just made) has no real
    // size yet: its menus are built once it has one, not twice.
    const bool placed = window() != this || testAttribute(Qt::WA_Resized);
    if (changed && placed) {
        m_frameBuilt = true;
        // Builds the rail or drawer for the new orientation and rail height.
        m_menu->build(m_landscape, m_shortRail, m_titleText);
        m_profiles->update(); // the new drawer's header or the app bar's avatar
    }
}

// ---- leaving -----------------------------------------------------------------------------

QCoro::Task<bool> VideoLibraryPage::showExitConfirmationDialog()
{
    auto* dialog = makeQuestionDialog(this, QStringLiteral("exitConfirmationDialog"), QStringLiteral("退出应用"),
                                      QStringLiteral("确定要退出吗？"), QStringLiteral("退出"),
                                      QStringLiteral("exitButton"));
    RouteSettings settings{kExitConfirmationRoute, {}};
    const int answer = co_await showLibraryRoute(this, dialog, std::move(settings));
    // Only an accepted dialog means leaving.
    co_return answer == QDialog::Accepted;
}

QCoro::Task<void> VideoLibraryPage::handleBackRequest()
{
    QPointer<VideoLibraryPage> self(this);
    const bool leave = co_await showExitConfirmationDialog();
    // A cancelled dialog, or a page deleted while it was open, stops here.
    if (!leave || !self)
        co_return;
    Navigator* navigator = Navigator::of(this);
    // Pops the page when there is something to return to; otherwise this is the last page and the
    // window closes.
    if (navigator && navigator->canPop())
        navigator->pop();
    else
        window()->close();
}

// F5 reloads; the back key (or Alt+Left) goes back like the rail's back.
void VideoLibraryPage::keyPressEvent(QKeyEvent* event)
{
    // Only plain F5; Shift+F5 or Ctrl+F5 fall through.
    if (event->key() == Qt::Key_F5 && event->modifiers() == Qt::NoModifier) {
        spawn(kSource, refresh());
        event->accept();
        return;
    }
    // Alt+Left counts only with Alt alone, not with Alt and Shift.
    const bool back = event->key() == Qt::Key_Back
        || (event->key() == Qt::Key_Left && event->modifiers() == Qt::AltModifier);
    if (back) {
        spawn(kSource, handleBackRequest());
        event->accept();
        return;
    }
    // Other keys go to the base class, which passes them on to the parent.
    QWidget::keyPressEvent(event);
}

} // namespace parlowen
