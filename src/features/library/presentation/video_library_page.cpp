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
#include "shared/widgets/snack_bar_host.h"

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

const QString kSource = QStringLiteral("VideoLibraryPage");

void snackThrough(QWidget* context, const QString& text)
{
    if (!context)
        return;
    if (SnackBarHost* host = SnackBarHost::ensureFor(context))
        host->showSnackBar(text);
}

// An icon in the app bar's on-primary colour, kept in step with the theme.
void setOnPrimaryIcon(QToolButton* button, AppIcon icon)
{
    followPalette(button,
                  [button, icon] { button->setIcon(appIcon(icon, VideoLibraryPage::themeColors(button).onPrimary)); });
}

} // namespace

bool VideoLibraryPage::isLandscape(const QSize& windowSize)
{
    return windowSize.width() > windowSize.height();
}

QString VideoLibraryPage::titleFor(const QSize& windowSize)
{
    return isLandscape(windowSize) || windowSize.width() >= 600 ? kWideTitle : kNarrowTitle;
}

VideoLibraryPage::VideoLibraryPage(VideoLibraryPageDependencies dependencies, QWidget* parent)
    : QWidget(parent)
    , m_home(new LibraryHomeService(dependencies.home, this))
    , m_library(m_home->library())
    , m_fileDialogs(dependencies.fileDialogs)
    , m_noticeService(dependencies.newVersionNotice)
    , m_log(dependencies.log)
    , m_showCommunityGroup(std::move(dependencies.showCommunityGroup))
    , m_urlLauncher(dependencies.home.urlLauncher)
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
    followPalette(m_menuButton, [this] { updateMenuDots(); }); // the icon carries the drawer button's dot
    m_menuButton->setIconSize(QSize(24, 24));
    m_menuButton->setAutoRaise(true);
    connect(m_menuButton, &QToolButton::clicked, this, [this] { onMenuPressed(); });
    barLayout->addWidget(m_menuButton);
    m_title = new QLabel(appBar);
    m_title->setObjectName(QStringLiteral("titleLabel"));
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    m_title->setFont(titleFont);
    // As wide as its (elided) text, so that the profile's avatar follows it.
    m_title->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    m_title->setMinimumWidth(1);
    barLayout->addWidget(m_title);
    m_settingsButton = new QToolButton(appBar);
    m_settingsButton->setObjectName(QStringLiteral("settingsButton"));
    m_settingsButton->setToolTip(QStringLiteral("设置"));
    m_settingsButton->setText(QStringLiteral("⚙"));
    setOnPrimaryIcon(m_settingsButton, AppIcon::SettingsOutline);
    m_settingsButton->setIconSize(QSize(24, 24));
    m_settingsButton->setAutoRaise(true);
    connect(m_settingsButton, &QToolButton::clicked, this, [this] { pushRouteFrom(this, routes::settings); });
    barLayout->addWidget(m_settingsButton);
    layout->addWidget(appBar);

    // Rail (landscape), divider, body.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    layout->addLayout(row, 1);
    m_railHolder = new QWidget(this);
    m_railHolder->setObjectName(QStringLiteral("railHolder"));
    auto* railLayout = new QVBoxLayout(m_railHolder);
    railLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_railHolder);
    // The rail's icons and tints are painted from the theme's colours.
    followPalette(m_railHolder, [this] {
        if (m_frameBuilt && m_landscape)
            refreshRail();
    });
    m_railDivider = new QWidget(this);
    m_railDivider->setObjectName(QStringLiteral("railDivider"));
    m_railDivider->setFixedWidth(1);
    m_railDivider->setAutoFillBackground(true);
    m_railDivider->setStyleSheet(QStringLiteral("background: palette(mid);"));
    row->addWidget(m_railDivider);

    m_body = new QStackedWidget(this);
    m_body->setObjectName(QStringLiteral("libraryBody"));
    row->addWidget(m_body, 1);

    m_loadingView = new QWidget(m_body);
    m_loadingView->setObjectName(QStringLiteral("loadingView"));
    auto* loadingLayout = new QVBoxLayout(m_loadingView);
    auto* progress = new QProgressBar(m_loadingView);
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
    // Only drops the message: the list or the empty view shows what is there.
    connect(m_retryButton, &QPushButton::clicked, this, [this] { m_library.clearError(); });
    errorLayout->addWidget(m_retryButton, 0, Qt::AlignHCenter);
    errorLayout->addStretch(1);
    m_body->addWidget(m_errorView);

    m_emptyView = new EmptyLibraryWidget(
        [this] {
            AnalyticsService::instance().trackAction(
                QStringLiteral("library_import_tapped"),
                {{QStringLiteral("source"), QStringLiteral("empty_library_widget")}});
            spawn(kSource, showImportEntryMenu(QStringLiteral("empty_library")));
        },
        [this] { spawn(kSource, runDemoImport()); }, m_isImportingDemo, m_body);
    m_emptyView->demoButton()->setVisible(false); // until a demo import is given
    m_body->addWidget(m_emptyView);

    // Rows are painted, one model row per video: no widgets per row, and a
    // change of the state touches only the rows it changed.
    m_videoList = new VideoListView(m_body);
    m_videoList->setObjectName(QStringLiteral("videoList"));
    connect(m_videoList, &VideoListView::openRequested, this, [this](int row) { openRow(row); });
    connect(m_videoList, &VideoListView::optionsRequested, this,
            [this](int row) { spawn(kSource, showVideoOptions(row)); });
    connect(m_videoList, &VideoListView::cancelImportRequested, this, &VideoLibraryPage::cancelImportOfRow);
    m_body->addWidget(m_videoList);

    m_fab = new FloatingActionButton(this);
    m_fab->setObjectName(QStringLiteral("importFab"));
    m_fab->setToolTip(QStringLiteral("导入视频"));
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
        m_firstLoadDone = true;
        emit firstLoadFinished();
    });
    connect(m_home, &LibraryHomeService::sessionHandled, this, &VideoLibraryPage::sessionHandled);
    connect(m_home, &LibraryHomeService::profileHandled, this, &VideoLibraryPage::profileHandled);

    setUpProfiles(dependencies);
    updateFrame();
    render();
    restoreNewVersionNoticeState();
}

void VideoLibraryPage::setHost(VideoLibraryHost host)
{
    m_host = std::move(host);
    m_home->setFetchRemoteVideos(m_host.fetchRemoteVideos);
    m_home->setResumePendingImports(m_host.resumePendingYoutubeImports);
    m_emptyView->demoButton()->setVisible(bool(m_host.handleDemoImport));
    render();
}

void VideoLibraryPage::setFetchRemoteVideos(FetchRemoteVideos fetch)
{
    m_host.fetchRemoteVideos = fetch;
    m_home->setFetchRemoteVideos(std::move(fetch));
}

QString VideoLibraryPage::bodyState() const
{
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
    if (m_firstLoadScheduled)
        return;
    m_firstLoadScheduled = true;
    // After the first frame has been drawn.
    QTimer::singleShot(0, this, [this] { spawn(kSource, m_home->firstLoad()); });
}

// ---- loading ------------------------------------------------------------------------

QCoro::Task<void> VideoLibraryPage::refresh()
{
    if (m_host.handleRefresh) {
        const VideoLibraryHost::ParentStep step = m_host.handleRefresh;
        co_await step(this);
        co_return;
    }
    LibraryNotifier& library = m_library;
    co_await library.loadVideos();
}

QCoro::Task<void> VideoLibraryPage::runDemoImport()
{
    if (!m_host.handleDemoImport || m_isImportingDemo)
        co_return;
    QPointer<VideoLibraryPage> self(this);
    const VideoLibraryHost::ParentStep step = m_host.handleDemoImport;
    m_isImportingDemo = true;
    m_emptyView->setImportingDemo(true);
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
    if (state.isLoading) {
        m_body->setCurrentWidget(m_loadingView);
    } else if (state.errorMessage) {
        m_errorMessage->setText(*state.errorMessage);
        m_body->setCurrentWidget(m_errorView);
    } else if (state.isEmpty()) {
        m_emptyView->setImportingDemo(m_isImportingDemo);
        m_body->setCurrentWidget(m_emptyView);
    } else {
        m_body->setCurrentWidget(m_videoList);
    }
    placeOverlays();
}

VideoListItem::Actions VideoLibraryPage::rowActions(const Video& video)
{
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
    actions.moreTapped = [hasSubtitle] {
        AnalyticsService::instance().trackAction(
            QStringLiteral("library_video_more_tapped"),
            {{QStringLiteral("has_subtitle"), hasSubtitle}, {QStringLiteral("can_export_mkv"), true}});
    };
    actions.openFolder = [self, video] {
        if (self)
            spawn(kSource, self->openVideoFileDirectory(video));
    };
    const auto step = [self, context, video](VideoLibraryHost::VideoStep VideoLibraryHost::*member, QString event,
                                             AnalyticsParameters parameters) {
        return [self, context, video, member, event, parameters] {
            if (!self)
                return;
            if (!event.isEmpty())
                AnalyticsService::instance().trackAction(event, parameters);
            spawn(kSource, self->runVideoStep(self->m_host.*member, context(), video));
        };
    };
    if (m_host.editVideo)
        actions.edit = step(&VideoLibraryHost::editVideo, {}, {});
    if (m_host.importSubtitle)
        actions.importSubtitle = step(&VideoLibraryHost::importSubtitle,
                                      QStringLiteral("library_import_subtitle_tapped"),
                                      {{QStringLiteral("has_subtitle"), hasSubtitle}});
    if (m_host.exportSubtitle)
        actions.exportSubtitle = step(&VideoLibraryHost::exportSubtitle,
                                      QStringLiteral("library_export_subtitle_tapped"),
                                      {{QStringLiteral("subtitle_track_count"), subtitleCount}});
    if (m_host.exportMkv)
        actions.exportMkv = step(&VideoLibraryHost::exportMkv, QStringLiteral("library_export_mkv_tapped"),
                                 {{QStringLiteral("subtitle_track_count"), subtitleCount}});
    if (m_host.regenerateSubtitles && !video.rawVttPath.isEmpty())
        actions.regenerate = step(&VideoLibraryHost::regenerateSubtitles, {}, {});
    if (m_host.retryYoutubeImport && video.importStatus == ImportStatus::failed && video.isYoutubeImport())
        actions.retryImport = step(&VideoLibraryHost::retryYoutubeImport, {}, {});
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
    const int row = model.rowOf(videoId);
    if (row < 0)
        return {};
    const Video& video = model.videos().at(row);
    return VideoListItem::optionEntries(video, rowActions(video), model.displayOf(videoId));
}

void VideoLibraryPage::openRow(int row)
{
    const VideoListModel& model = *m_videoList->videoModel();
    if (row < 0 || row >= model.rowCount())
        return;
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
    if (actions.moreTapped)
        actions.moreTapped();
    co_await VideoListItem::showOptionsMenu(m_videoList, video, std::move(actions), model.displayOf(video.id));
}

QCoro::Task<void> VideoLibraryPage::runVideoStep(VideoLibraryHost::VideoStep step, QWidget* context, Video video)
{
    if (!step)
        co_return;
    co_await step(context, std::move(video));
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
    snackThrough(this, text);
}

void VideoLibraryPage::placeOverlays()
{
    const QSize hint = m_fab->sizeHint();
    m_fab->resize(hint);
    m_fab->move(width() - hint.width() - 16, height() - hint.height() - 16);
    m_fab->raise();
    if (m_drawer)
        m_drawer->raise(); // an open drawer stays over the button
    m_cover->setGeometry(rect());
    if (m_isOpeningPlayer)
        m_cover->raise();
}

void VideoLibraryPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateFrame();
    placeOverlays();
}

void VideoLibraryPage::setOpeningPlayer(bool opening)
{
    m_isOpeningPlayer = opening;
    m_cover->setVisible(opening);
    placeOverlays();
}

// ---- import entries -----------------------------------------------------------------

void VideoLibraryPage::trackImportButton()
{
    AnalyticsService::instance().trackAction(QStringLiteral("library_import_button_tapped"),
                                             {{QStringLiteral("source"), QStringLiteral("import_entry_menu")}});
}

QCoro::Task<void> VideoLibraryPage::showImportEntryMenu(QString source)
{
    QPointer<VideoLibraryPage> self(this);
    auto* sheet = new BottomSheet(this);
    sheet->setObjectName(QStringLiteral("importEntrySheet"));
    auto* list = new QWidget;
    auto* layout = new QVBoxLayout(list);
    layout->setContentsMargins(8, 0, 8, 8);
    layout->setSpacing(0);
    auto chosen = std::make_shared<std::function<void()>>();
    const QColor iconColor = appIconColor(palette());
    const auto addEntry = [&](const QString& name, AppIcon icon, const QString& title, const QString& subtitle,
                              const QColor& color, std::function<void()> action) {
        QPushButton* button = makeSheetEntry(appIcon(icon, color.isValid() ? color : iconColor), title, subtitle, {},
                                             list);
        button->setObjectName(name);
        connect(button, &QPushButton::clicked, sheet, [sheet, chosen, action] {
            *chosen = action;
            sheet->accept();
        });
        layout->addWidget(button);
    };
    addEntry(QStringLiteral("importLocalEntry"), AppIcon::FolderOpen, QStringLiteral("导入本地视频"),
             QStringLiteral("从设备中选择视频文件"), {}, [self, source] {
                 AnalyticsService::instance().trackAction(
                     QStringLiteral("library_import_tapped"),
                     {{QStringLiteral("source"), source}, {QStringLiteral("type"), QStringLiteral("local")}});
                 if (self)
                     spawn(kSource, self->showImportDialog());
             });
    addEntry(QStringLiteral("lanScanEntry"), AppIcon::QrCode, QStringLiteral("扫码添加（局域网分享）"),
             QStringLiteral("请在同一局域网（同一 Wi-Fi）下使用"), {}, [self, source] {
                 if (self)
                     spawn(kSource, self->handleLanScanEntryTap(source));
             });
    if (m_host.showYoutubeUrlDialog) {
        // The badge's red, a shade lighter on the dark sheet so it still stands out.
        const QColor youtubeRed = isDarkPalette(palette()) ? QColor(0xEF, 0x53, 0x50) : QColor(0xE5, 0x39, 0x35);
        addEntry(QStringLiteral("youtubeEntry"), AppIcon::YoutubeBadge, QStringLiteral("导入 YouTube 视频"),
                 QStringLiteral("下载视频与字幕（仅限桌面版本）"), youtubeRed, [self, source] {
                     AnalyticsService::instance().trackAction(
                         QStringLiteral("library_import_tapped"),
                         {{QStringLiteral("source"), source}, {QStringLiteral("type"), QStringLiteral("youtube")}});
                     if (self && self->m_host.showYoutubeUrlDialog)
                         spawn(kSource, self->m_host.showYoutubeUrlDialog(self));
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
    if (m_isImportDialogOpen)
        co_return;
    QPointer<VideoLibraryPage> self(this);
    m_isImportDialogOpen = true;
    const std::chrono::milliseconds oneTurn{0};
    co_await QCoro::sleepFor(oneTurn);
    if (!self)
        co_return;
    const VideoLibraryHost::ParentStep open = m_host.openLocalImport;
    std::exception_ptr error;
    if (open) {
        try {
            co_await open(this);
        } catch (...) {
            error = std::current_exception();
        }
    }
    if (self)
        m_isImportDialogOpen = false;
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<bool> VideoLibraryPage::ensureLanShareAccess()
{
    if (m_home->isSignedIn())
        co_return true;
    QPointer<VideoLibraryPage> self(this);
    auto* dialog = makeQuestionDialog(
        this, QStringLiteral("lanAuthRequiredDialog"), QStringLiteral("需要登录"),
        QStringLiteral("登录后才可以使用“二维码分享（局域网分享）”和“扫码添加（局域网分享）”。"),
        QStringLiteral("去登录"), QStringLiteral("loginButton"));
    RouteSettings settings{kLanAuthRequiredRoute, {}};
    const int answer = co_await showLibraryRoute(this, dialog, std::move(settings));
    if (answer == QDialog::Accepted && self)
        pushRouteFrom(self, routes::login);
    co_return false;
}

QCoro::Task<void> VideoLibraryPage::handleLanScanEntryTap(QString source)
{
    AnalyticsService::instance().trackAction(QStringLiteral("library_lan_scan_entry_tapped"),
                                             {{QStringLiteral("source"), source}});
    QPointer<VideoLibraryPage> self(this);
    const bool allowed = co_await ensureLanShareAccess();
    if (allowed && self)
        pushRouteFrom(self, routes::lanShareReceiver);
}

// ---- per-video actions ------------------------------------------------------------------

QCoro::Task<void> VideoLibraryPage::onVideoSelected(QWidget* context, Video video)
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
    QPointer<VideoLibraryPage> self(this);
    setOpeningPlayer(true);
    // The cover is drawn before the player is built.
    const std::chrono::milliseconds endOfFrame{0};
    co_await QCoro::sleepFor(endOfFrame);
    std::exception_ptr error;
    try {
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
        setOpeningPlayer(false);
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<void> VideoLibraryPage::openVideoFileDirectory(Video video)
{
    QPointer<VideoLibraryPage> self(this);
    const LibraryHomeService::RevealOutcome outcome = co_await m_home->revealVideoFile(std::move(video));
    if (!self)
        co_return;
    switch (outcome) {
    case LibraryHomeService::RevealOutcome::revealed:
        break;
    case LibraryHomeService::RevealOutcome::noPath:
        showSnack(QStringLiteral("当前视频没有可打开的本地文件目录。"));
        break;
    case LibraryHomeService::RevealOutcome::noDirectory:
        showSnack(QStringLiteral("无法识别视频所在目录。"));
        break;
    case LibraryHomeService::RevealOutcome::missingDirectory:
        showSnack(QStringLiteral("视频目录不存在，可能文件已被移动。"));
        break;
    case LibraryHomeService::RevealOutcome::failed:
        showSnack(QStringLiteral("打开视频目录失败。"));
        break;
    }
}

QCoro::Task<void> VideoLibraryPage::onVideoDelete(QWidget* context, Video video)
{
    AnalyticsService::instance().trackAction(QStringLiteral("library_delete_video_tapped"));
    const bool managed = LibraryHomeService::isManagedLanShareVideo(video);
    if (!context)
        co_return;
    QPointer<VideoLibraryPage> self(this);
    auto* dialog = new CompactAlertDialog(this);
    dialog->setObjectName(QStringLiteral("deleteConfirmationDialog"));
    dialog->setTitle(QStringLiteral("确认删除"));
    dialog->setContentText(managed
                               ? QStringLiteral("这个视频由局域网分享导入，源文件位于应用托管目录。删除学习库记录时，"
                                                "是否同时删除源文件和关联字幕文件？")
                               : QStringLiteral("确定要从学习库中删除这个视频吗？"));
    dialog->addAction(QStringLiteral("取消"), QDialog::Rejected)->setObjectName(QStringLiteral("cancelButton"));
    QPointer<CompactAlertDialog> guard(dialog);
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
        spawn(kSource, self->deleteAndClose(deleteManagedFiles, video, QPointer<QDialog>(guard.data())));
    };
    if (managed) {
        QPushButton* open = dialog->addAction(QStringLiteral("打开所在目录"));
        open->setObjectName(QStringLiteral("openFolderButton"));
        open->setIcon(appIcon(AppIcon::FolderOpen, appIconColor(open->palette()), open->iconSize().width()));
        connect(open, &QPushButton::clicked, this, [self, video] {
            if (self)
                spawn(kSource, self->openVideoFileDirectory(video));
        });
        QPushButton* recordOnly = dialog->addAction(QStringLiteral("仅删除记录"));
        recordOnly->setObjectName(QStringLiteral("deleteRecordOnlyButton"));
        connect(recordOnly, &QPushButton::clicked, this, [runDelete] { runDelete(false); });
    }
    QPushButton* remove = dialog->addAction(managed ? QStringLiteral("删除记录和源文件") : QStringLiteral("删除"));
    remove->setObjectName(QStringLiteral("deleteButton"));
    CompactAlertDialog::styleAsDangerTextButton(remove);
    connect(remove, &QPushButton::clicked, this, [runDelete] { runDelete(true); });
    RouteSettings settings{kDeleteConfirmationRoute, video.id};
    co_await showLibraryRoute(this, dialog, std::move(settings));
}

QCoro::Task<void> VideoLibraryPage::handleLanShareEntryTap(Video video)
{
    AnalyticsService::instance().trackAction(
        QStringLiteral("library_lan_share_entry_tapped"),
        {{QStringLiteral("source"), QStringLiteral("video_item_menu")}, {QStringLiteral("video_id"), video.id}});
    QPointer<VideoLibraryPage> self(this);
    const bool allowed = co_await ensureLanShareAccess();
    if (!allowed || !self)
        co_return;
    const bool readable = co_await LibraryHomeService::canReadForLanShare(video);
    if (!self)
        co_return;
    if (readable)
        pushRouteFrom(self, routes::lanShareSender, QVariant::fromValue(video));
    else
        showSnack(QStringLiteral("当前设备无法读取这个视频，请重新关联文件后再分享。"));
}

void VideoLibraryPage::onVideoEdited(const Video& saved)
{
    spawn(kSource, m_home->reloadAfterEdit(saved));
}

void VideoLibraryPage::showRelinkDialog(QWidget* context, const Video& video)
{
    spawn(kSource, askToRelink(context, video));
}

QCoro::Task<void> VideoLibraryPage::askToRelink(QWidget* context, Video video)
{
    QPointer<VideoLibraryPage> self(this);
    QPointer<QWidget> tap(context);
    auto* dialog = makeQuestionDialog(this, QStringLiteral("relinkDialog"), QStringLiteral("找不到视频文件"),
                                      relinkQuestionText(video, false), QStringLiteral("重新关联"),
                                      QStringLiteral("relinkButton"));
    RouteSettings settings{kRelinkRoute, video.id};
    const int answer = co_await showLibraryRoute(this, dialog, std::move(settings));
    if (answer == QDialog::Accepted && self)
        co_await relinkVideo(tap ? tap.data() : self.data(), video);
}

QCoro::Task<void> VideoLibraryPage::relinkVideo(QWidget* context, Video video)
{
    QPointer<VideoLibraryPage> self(this);
    QPointer<QWidget> tap(context);
    const QString path = pickRelinkFile(m_fileDialogs, this);
    if (path.isEmpty()) {
        showSnack(QStringLiteral("未选择任何文件"));
        co_return;
    }
    if (!VideoRelink::isSupportedVideoPath(path)) {
        showSnack(QStringLiteral("暂不支持该文件格式：") + VideoRelink::displayName(path));
        co_return;
    }
    // The failure shows before the list reloads.
    auto failed = [self](const QString& error) {
        if (self)
            self->showSnack(QStringLiteral("重新关联失败: ") + error);
    };
    const LibraryHomeService::RelinkOutcome outcome = co_await m_home->relink(std::move(video), path, failed);
    if (!self || !outcome.updated)
        co_return;
    showSnack(QStringLiteral("视频已重新关联"));
    pushRouteFrom(tap ? tap.data() : self.data(), routes::player, playerArguments(*outcome.updated));
}

} // namespace parlowen
