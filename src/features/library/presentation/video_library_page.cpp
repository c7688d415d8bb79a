#include "features/library/presentation/video_library_page.h"

#include "core/navigation/route_names.h"
#include "shared/navigation/push_route.h"
#include "features/player/player_route.h"
#include "shared/theme/app_theme.h"
#include "shared/navigation/navigator.h"
#include "core/di/core_providers.h"
#include "features/auth/auth_providers.h"
#include "features/library/library_providers.h"
#include "features/study/study_providers.h"
#include "core/async/task.h"
#include "core/errors/app_error.h"
#include "core/analytics/analytics_service.h"
#include "core/process/process_runner.h"
#include "core/preferences/profile_preferences_service.h"
#include "features/auth/application/session_notifier.h"
#include "features/library/application/library_notifier.h"
#include "features/library/application/library_remote_refresh_trigger.h"
#include "features/library/application/video_relink.h"
#include "features/library/data/lan_share_files.h"
#include "features/library/data/video_readability_service.h"
#include "features/library/presentation/empty_library_widget.h"
#include "features/library/presentation/library_dialogs.h"
#include "features/library/presentation/relink_file_dialog.h"
#include "features/library/presentation/video_list_item.h"
#include "features/library/presentation/video_list_model.h"
#include "features/library/presentation/video_list_view.h"
#include "features/study/data/study_repository.h"
#include "platform/url_launcher.h"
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
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <qcorotimer.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace parlowen {

namespace {

const QString kSource = QStringLiteral("VideoLibraryPage");

QString profileSpace(std::optional<qint64> profileId)
{
    return profileId ? DataSpace::forProfile(*profileId) : DataSpace::anon;
}

// The profile saved for the session's user; a failed read counts as none.
std::optional<qint64> savedProfileOf(Providers& providers, const SessionState& session)
{
    try {
        return providers.read(profilePrefsServiceProvider).getForUser(session.userMap());
    } catch (...) {
        return std::nullopt;
    }
}

void snackThrough(QWidget* context, const QString& text)
{
    if (!context)
        return;
    if (SnackBarHost* host = SnackBarHost::of(context))
        host->showSnackBar(text);
}

QString errorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AppError& e) {
        return formatErrorText(e);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// The folder part of a path ("" when the path has none).
QString directoryOf(const QString& path)
{
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    if (slash < 0)
        return {};
    return slash == 0 ? path.left(1) : path.left(slash);
}

// The destinations of the drawer and the rail, in order.
const QStringList& menuLabels()
{
    static const QStringList labels{QStringLiteral("用户信息"), QStringLiteral("收藏"), QStringLiteral("测试"),
                                    QStringLiteral("设置")};
    return labels;
}

// Line icons of the menu destinations (person, star, quiz, gear).
AppIcon menuAppIcon(int index)
{
    static const AppIcon icons[]{AppIcon::Person, AppIcon::Star, AppIcon::Quiz, AppIcon::SettingsOutline};
    return icons[std::clamp(index, 0, 3)];
}

QIcon menuIcon(int index, const QColor& color)
{
    return appIcon(menuAppIcon(index), color);
}

// The theme's colours as the application palette gives them to `widget`
// (not the widget's own palette, which a style sheet may have changed).
AppColorScheme pageColors(const QWidget* widget)
{
    return colorSchemeFor(QApplication::palette(widget));
}

// An icon in the app bar's on-primary colour, kept in step with the theme.
void setOnPrimaryIcon(QToolButton* button, AppIcon icon)
{
    followPalette(button, [button, icon] { button->setIcon(appIcon(icon, pageColors(button).onPrimary)); });
}

} // namespace

bool VideoLibraryPage::isLandscape(const QSize& windowSize) { return windowSize.width() > windowSize.height(); }

QString VideoLibraryPage::titleFor(const QSize& windowSize)
{
    return isLandscape(windowSize) || windowSize.width() >= 600 ? kWideTitle : kNarrowTitle;
}

VideoLibraryPage::VideoLibraryPage(Providers& providers, QWidget* parent)
    : QWidget(parent)
    , m_providers(providers)
    , m_library(providers.read(libraryNotifierProvider))
    , m_session(providers.read(sessionNotifierProvider))
{
    setObjectName(QStringLiteral("videoLibraryPage"));
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // App bar.
    auto* appBar = new QWidget(this);
    appBar->setObjectName(QStringLiteral("appBar"));
    appBar->setFixedHeight(56);
    appBar->setAutoFillBackground(true);
    appBar->setProperty("surfaceRole", QStringLiteral("primary"));
    appBar->setStyleSheet(QStringLiteral("#appBar QToolButton { font-size: 20px; border: none; padding: 4px 10px; }"));
    auto* barLayout = new QHBoxLayout(appBar);
    barLayout->setContentsMargins(4, 0, 8, 0);
    m_menuButton = new QToolButton(appBar);
    m_menuButton->setObjectName(QStringLiteral("menuButton"));
    m_menuButton->setText(QStringLiteral("☰"));
    setOnPrimaryIcon(m_menuButton, AppIcon::Menu);
    m_menuButton->setIconSize(QSize(24, 24));
    m_menuButton->setAutoRaise(true);
    connect(m_menuButton, &QToolButton::clicked, this, [this] { onMenuPressed(); });
    barLayout->addWidget(m_menuButton);
    m_title = new QLabel(appBar);
    m_title->setObjectName(QStringLiteral("titleLabel"));
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    m_title->setFont(titleFont);
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    barLayout->addWidget(m_title, 1);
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
            buildRail();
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
        const QColor error = pageColors(errorIcon).error;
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
            AnalyticsService::instance().trackAction(QStringLiteral("library_import_tapped"),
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
    connect(&m_session, &SessionNotifier::stateChanged, this,
            [this](const SessionState& previous, const SessionState& next) {
                spawn(kSource, onSessionChanged(previous, next));
            });
    providers.read(currentProfileIdProvider).listen(this, [this](const std::optional<qint64>& next) {
        spawn(kSource, onCurrentProfileChanged(next));
    });
    auto& trigger = providers.read(libraryRemoteRefreshTriggerProvider);
    m_lastTrigger = trigger.value();
    trigger.listen(this, [this](const int& value) { onRefreshTriggerChanged(value); });

    updateFrame();
    render();
}

VideoLibraryPage::~VideoLibraryPage() = default;

void VideoLibraryPage::setHost(VideoLibraryHost host)
{
    m_host = std::move(host);
    m_emptyView->demoButton()->setVisible(bool(m_host.handleDemoImport));
    render();
}

void VideoLibraryPage::setFetchRemoteVideos(FetchRemoteVideos fetch) { m_host.fetchRemoteVideos = std::move(fetch); }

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
    QTimer::singleShot(0, this, [this] { spawn(kSource, firstLoad()); });
}

// ---- loading ------------------------------------------------------------------------

QCoro::Task<void> VideoLibraryPage::firstLoad()
{
    QPointer<VideoLibraryPage> self(this);
    const bool signedIn = m_session.state().isSignedIn();
    const std::optional<qint64> profileId = m_providers.read(currentProfileIdProvider).value();
    LibraryNotifier& library = m_library;
    if (signedIn && !profileId) {
        if (const std::optional<qint64> saved = savedProfileOf(m_providers, m_session.state())) {
            // The current-profile listener loads, fetches and saves from here.
            m_providers.read(currentProfileIdProvider).set(saved);
            resumePendingImports(saved);
            m_firstLoadDone = true;
            emit firstLoadFinished();
            co_return;
        }
    }
    if (signedIn && profileId) {
        auto loading = library.loadVideos(DataSpace::forProfile(*profileId));
        co_await std::move(loading);
    } else {
        co_await library.loadVideos();
    }
    if (!self)
        co_return;
    if (signedIn && !m_hasFetchedRemote) {
        co_await fetchRemoteVideos(profileId);
        if (!self)
            co_return;
    }
    resumePendingImports(m_providers.read(currentProfileIdProvider).value());
    m_firstLoadDone = true;
    emit firstLoadFinished();
}

QCoro::Task<void> VideoLibraryPage::onSessionChanged(SessionState previous, SessionState next)
{
    QPointer<VideoLibraryPage> self(this);
    LibraryNotifier& library = m_library;
    const bool wasSignedIn = previous.isSignedIn();
    const bool isSignedIn = next.isSignedIn();
    const bool tokenChanged = previous.token != next.token;
    if (!isSignedIn) {
        if (m_hasFetchedRemote || m_remoteProfileId) {
            m_hasFetchedRemote = false;
            m_remoteProfileId.reset();
            render();
        }
        auto loadingAnon = library.loadVideos(DataSpace::anon);
        co_await std::move(loadingAnon);
    } else if (!wasSignedIn || !m_hasFetchedRemote || tokenChanged) {
        const std::optional<qint64> profileId = m_providers.read(currentProfileIdProvider).value();
        const std::optional<qint64> saved = savedProfileOf(m_providers, next);
        if (saved && saved != profileId) {
            // The current-profile listener takes over.
            m_providers.read(currentProfileIdProvider).set(saved);
            emit sessionHandled();
            co_return;
        }
        if (profileId) {
            auto loadingProfile = library.loadVideos(DataSpace::forProfile(*profileId));
            co_await std::move(loadingProfile);
            if (!self)
                co_return;
            resumePendingImports(profileId);
        }
        co_await fetchRemoteVideos(profileId);
    }
    if (self)
        emit sessionHandled();
}

QCoro::Task<void> VideoLibraryPage::onCurrentProfileChanged(std::optional<qint64> next)
{
    QPointer<VideoLibraryPage> self(this);
    if (!m_session.state().isSignedIn())
        co_return;
    const std::optional<QVariantMap> user = m_session.state().userMap();
    Providers& providers = m_providers;
    LibraryNotifier& library = m_library;
    auto loading = library.loadVideos(profileSpace(next));
    co_await std::move(loading);
    if (!self)
        co_return;
    co_await fetchRemoteVideos(next);
    if (!self)
        co_return;
    if (next) {
        resumePendingImports(next);
        try {
            providers.read(profilePrefsServiceProvider).saveForUser(*next, user);
        } catch (...) {
            // The choice is only a convenience for the next start.
        }
    }
    emit profileHandled();
}

void VideoLibraryPage::onRefreshTriggerChanged(int value)
{
    const int previous = m_lastTrigger;
    m_lastTrigger = value;
    if (value <= previous)
        return;
    const std::optional<qint64> current = m_providers.read(currentProfileIdProvider).value();
    spawn(kSource, fetchRemoteVideos(current ? current : m_remoteProfileId));
}

QCoro::Task<void> VideoLibraryPage::fetchRemoteVideos(std::optional<qint64> profileId)
{
    if (!m_host.fetchRemoteVideos)
        co_return;
    QPointer<VideoLibraryPage> self(this);
    const FetchRemoteVideos fetch = m_host.fetchRemoteVideos;
    const std::optional<qint64> merged = co_await fetch(profileId);
    if (!self || !merged)
        co_return;
    m_hasFetchedRemote = true;
    m_remoteProfileId = merged;
}

void VideoLibraryPage::resumePendingImports(std::optional<qint64> profileId)
{
    if (profileId && m_host.resumePendingYoutubeImports)
        m_host.resumePendingYoutubeImports(*profileId);
}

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

void VideoLibraryPage::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F5 && event->modifiers() == Qt::NoModifier) {
        spawn(kSource, refresh());
        event->accept();
        return;
    }
    const bool back = event->key() == Qt::Key_Back
        || (event->key() == Qt::Key_Left && event->modifiers() == Qt::AltModifier);
    if (back) {
        spawn(kSource, handleBackRequest());
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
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
    const auto step = [self, context, video](VideoLibraryHost::VideoStep VideoLibraryHost::*member,
                                             QString event, AnalyticsParameters parameters) {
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
    if (canShareViaLan(video)) {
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

void VideoLibraryPage::showSnack(const QString& text) { snackThrough(this, text); }

// ---- frame ---------------------------------------------------------------------------

void VideoLibraryPage::updateFrame()
{
    const QSize size = window() ? window()->size() : this->size();
    const bool landscape = isLandscape(size);
    const bool shortRail = size.height() < kRailMinimumHeight;
    const bool changed = !m_frameBuilt || landscape != m_landscape || (landscape && shortRail != m_shortRail);
    m_landscape = landscape;
    m_shortRail = shortRail;
    m_titleText = titleFor(size);
    m_title->setToolTip(m_titleText);
    m_menuButton->setToolTip(m_landscape ? QStringLiteral("切换侧边栏") : QStringLiteral("打开抽屉"));
    // The bar's width less its margins and buttons.
    const int available = qMax(0, width() - 4 - 8 - m_menuButton->sizeHint().width()
                                      - m_settingsButton->sizeHint().width() - 16);
    m_title->setText(m_title->fontMetrics().elidedText(m_titleText, Qt::ElideRight, available));
    if (m_drawerHeader)
        m_drawerHeader->setText(m_titleText); // the title rule holds in the drawer too
    if (changed) {
        m_frameBuilt = true;
        buildMenus();
    }
}

void VideoLibraryPage::buildMenus()
{
    // Drawer and rail exist only in their own orientation.
    if (m_landscape) {
        if (m_drawer) {
            m_drawer->deleteLater();
            m_drawer = nullptr;
        }
        buildRail();
        m_railHolder->show();
        m_railDivider->show();
        return;
    }
    removeRail();
    m_railHolder->hide();
    m_railDivider->hide();
    if (m_drawer)
        return;
    m_drawer = new Drawer(this);
    m_drawer->setObjectName(QStringLiteral("libraryDrawer"));
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("drawerContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(0);
    auto* header = new QLabel(m_titleText, content);
    header->setObjectName(QStringLiteral("drawerHeader"));
    header->setAlignment(Qt::AlignCenter);
    header->setMinimumHeight(140);
    header->setAutoFillBackground(true);
    QFont headerFont = header->font();
    headerFont.setPixelSize(24);
    header->setFont(headerFont);
    header->setProperty("surfaceRole", QStringLiteral("primary"));
    m_drawerHeader = header;
    column->addWidget(header);
    const QStringList& labels = menuLabels();
    for (int i = 0; i < labels.size(); ++i) {
        QPushButton* entry = makeSheetEntry(menuAppIcon(i), labels[i], {}, SheetEntryTone::normal, content);
        entry->setObjectName(QStringLiteral("drawerEntry%1").arg(i));
        connect(entry, &QPushButton::clicked, this, [this, i] {
            if (m_drawer)
                m_drawer->closeDrawer();
            handleMenuSelection(i);
        });
        column->addWidget(entry);
    }
    column->addStretch(1);
    m_drawer->setContentWidget(content);
}

void VideoLibraryPage::removeRail()
{
    for (QWidget* old : {static_cast<QWidget*>(m_rail), m_railFallback}) {
        if (old) {
            old->hide();
            old->deleteLater();
        }
    }
    m_rail = nullptr;
    m_railFallback = nullptr;
}

void VideoLibraryPage::buildRail()
{
    removeRail();
    const AppColorScheme colors = pageColors(this);
    const QColor muted = withAlpha(colors.onSurface, 0.64);
    const QStringList& labels = menuLabels();
    if (m_shortRail) {
        buildRailFallback();
        return;
    }
    m_rail = new NavigationRail(m_railHolder);
    m_rail->setObjectName(QStringLiteral("navigationRail"));
    for (int i = 0; i < labels.size(); ++i) {
        // Collapsed: icons only.
        m_rail->addDestination(menuIcon(i, muted), m_isRailExtended ? labels[i] : QString(), menuIcon(i, colors.primary));
    }
    m_rail->setCurrentIndex(m_railSelectedIndex);
    connect(m_rail, &NavigationRail::destinationSelected, this, [this](int index) {
        m_railSelectedIndex = index;
        handleMenuSelection(index);
    });
    m_railHolder->layout()->addWidget(m_rail);
}

void VideoLibraryPage::buildRailFallback()
{
    // Short windows: a scrolling column of the same destinations.
    const AppColorScheme colors = pageColors(this);
    const QColor muted = withAlpha(colors.onSurface, 0.64);
    auto* scroll = new QScrollArea(m_railHolder);
    scroll->setObjectName(QStringLiteral("railFallback"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFixedWidth(m_isRailExtended ? 240 : 96);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: palette(base); }"));
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(8, 12, 8, 12);
    layout->setSpacing(8);
    const QStringList& labels = menuLabels();
    for (int i = 0; i < labels.size(); ++i) {
        const bool selected = i == m_railSelectedIndex;
        QColor tint = colors.primary;
        tint.setAlphaF(0.12);
        auto* button = new QToolButton(column);
        button->setObjectName(QStringLiteral("railEntry%1").arg(i));
        button->setIcon(menuIcon(i, selected ? colors.primary : muted));
        button->setIconSize(QSize(24, 24));
        button->setAutoRaise(true);
        button->setCheckable(true);
        button->setChecked(selected);
        if (m_isRailExtended) {
            button->setText(labels[i]);
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            button->setFixedHeight(48);
        } else {
            button->setToolTip(labels[i]);
            button->setToolButtonStyle(Qt::ToolButtonIconOnly);
            button->setFixedSize(56, 56);
        }
        button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 16px; padding: 0 12px;"
                                             " text-align: left; color: %1; background: %2; }")
                                  .arg(selected ? colors.primary.name() : muted.name(QColor::HexArgb),
                                       selected ? tint.name(QColor::HexArgb) : QStringLiteral("transparent")));
        connect(button, &QToolButton::clicked, this, [this, i] {
            m_railSelectedIndex = i;
            buildRail();
            handleMenuSelection(i);
        });
        layout->addWidget(button, 0, m_isRailExtended ? Qt::Alignment() : Qt::AlignHCenter);
    }
    layout->addStretch(1);
    scroll->setWidget(column);
    m_railFallback = scroll;
    m_railHolder->layout()->addWidget(scroll);
}

void VideoLibraryPage::onMenuPressed()
{
    if (m_landscape) {
        m_isRailExtended = !m_isRailExtended;
        buildRail();
    } else if (m_drawer) {
        m_drawer->openDrawer();
    }
}

void VideoLibraryPage::handleMenuSelection(int index)
{
    switch (index) {
    case 0:
        if (Navigator* navigator = Navigator::of(this))
            spawn(kSource, navigator->pushNamed(routes::userInfo));
        break;
    case 1:
        pushRouteFrom(this, routes::favorites);
        break;
    case 2:
        pushRouteFrom(this, routes::favoritesTest);
        break;
    case 3:
        pushRouteFrom(this, routes::settings);
        break;
    default:
        break;
    }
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
        QPushButton* button =
            makeSheetEntry(appIcon(icon, color.isValid() ? color : iconColor), title, subtitle, {}, list);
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
        addEntry(QStringLiteral("youtubeEntry"), AppIcon::YoutubeBadge, QStringLiteral("导入 YouTube 视频"),
                 QStringLiteral("下载视频与字幕（仅限桌面版本）"), QColor(0xE5, 0x39, 0x35), [self, source] {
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
    if (m_session.state().isSignedIn())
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

// ---- leaving -----------------------------------------------------------------------------

QCoro::Task<bool> VideoLibraryPage::showExitConfirmationDialog()
{
    auto* dialog = makeQuestionDialog(this, QStringLiteral("exitConfirmationDialog"), QStringLiteral("退出应用"),
                                      QStringLiteral("确定要退出吗？"), QStringLiteral("退出"),
                                      QStringLiteral("exitButton"));
    RouteSettings settings{kExitConfirmationRoute, {}};
    const int answer = co_await showLibraryRoute(this, dialog, std::move(settings));
    co_return answer == QDialog::Accepted;
}

QCoro::Task<void> VideoLibraryPage::handleBackRequest()
{
    QPointer<VideoLibraryPage> self(this);
    const bool leave = co_await showExitConfirmationDialog();
    if (!leave || !self)
        co_return;
    Navigator* navigator = Navigator::of(this);
    if (navigator && navigator->canPop())
        navigator->pop();
    else
        window()->close();
}

// ---- per-video actions ------------------------------------------------------------------

QString VideoLibraryPage::resolveVideoStorageKey(const Video& video)
{
    if (!video.contentUri.isEmpty())
        return video.contentUri;
    if (!video.filePath.isEmpty())
        return video.filePath;
    return video.id;
}

bool VideoLibraryPage::canShareViaLan(const Video& video)
{
    return video.isImportReady() && VideoReadabilityService::hasPotentialReadableSource(video.contentUri, video.filePath);
}

bool VideoLibraryPage::isInsideManagedLanShareDir(const QString& managedFolder, const QString& path)
{
    return LanShareFiles::isSameOrInside(path, managedFolder);
}

bool VideoLibraryPage::isManagedLanShareVideo(const Video& video)
{
    if (video.importSource != ImportSource::lanShare)
        return false;
    QString root;
    try {
        root = LanShareFiles::rootFolder();
    } catch (...) {
        return false;
    }
    QStringList candidates{video.filePath};
    for (const SubtitleTrack& track : video.subtitleTracks)
        candidates << track.filePath;
    for (const QString& candidate : std::as_const(candidates)) {
        const QString path = candidate.trimmed();
        if (!path.isEmpty() && isInsideManagedLanShareDir(root, path))
            return true;
    }
    return false;
}

QCoro::Task<void> VideoLibraryPage::onVideoSelected(QWidget* context, Video video)
{
    QPointer<QWidget> tap(context);
    if (video.isImportInProgress()) {
        snackThrough(context, QStringLiteral("该视频仍在导入中，请稍候。"));
        co_return;
    }
    if (video.importStatus == ImportStatus::failed) {
        snackThrough(context, QStringLiteral("导入失败：") + video.importError);
        co_return;
    }
    const bool hasContentUri = !video.contentUri.isEmpty();
    bool fileExists = false;
    try {
        fileExists = !video.filePath.isEmpty() && QFileInfo(video.filePath).isFile();
    } catch (...) {
        fileExists = false;
    }
    if (!tap)
        co_return;
    if (!hasContentUri && !fileExists) {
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
    const QString path = video.filePath.trimmed();
    if (path.isEmpty()) {
        showSnack(QStringLiteral("当前视频没有可打开的本地文件目录。"));
        co_return;
    }
    const QString directory = directoryOf(path);
    if (directory.isEmpty()) {
        showSnack(QStringLiteral("无法识别视频所在目录。"));
        co_return;
    }
    if (!QFileInfo(directory).isDir()) {
        showSnack(QStringLiteral("视频目录不存在，可能文件已被移动。"));
        co_return;
    }
    QPointer<VideoLibraryPage> self(this);
    QString failure;
    try {
#ifdef _WIN32
        QString program = QStringLiteral("explorer.exe");
        QStringList arguments{QStringLiteral("/select,"), QDir::toNativeSeparators(path)};
        const ProcessResult result = co_await ProcessRunner::run(std::move(program), std::move(arguments));
        if (!result.succeeded())
            failure = result.started ? QStringLiteral("exit code %1").arg(result.exitCode) : result.errorText;
#else
        // The desktop's file manager shows the folder; there is no portable
        // way to select the file in it.
        if (!m_providers.read(urlLauncherProvider).launchExternal(QUrl::fromLocalFile(directory)))
            failure = QStringLiteral("the desktop did not open ") + directory;
#endif
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure.isEmpty() || !self)
        co_return;
    qDebug().noquote() << QStringLiteral("Failed to open video directory for ") + video.id + QStringLiteral(": ")
            + failure;
    showSnack(QStringLiteral("打开视频目录失败。"));
}

QCoro::Task<void> VideoLibraryPage::onVideoDelete(QWidget* context, Video video)
{
    AnalyticsService::instance().trackAction(QStringLiteral("library_delete_video_tapped"));
    const bool managed = isManagedLanShareVideo(video);
    if (!context)
        co_return;
    QPointer<VideoLibraryPage> self(this);
    auto* dialog = new CompactAlertDialog(this);
    dialog->setObjectName(QStringLiteral("deleteConfirmationDialog"));
    dialog->setTitle(QStringLiteral("确认删除"));
    dialog->setContentText(managed ? QStringLiteral("这个视频由局域网分享导入，源文件位于应用托管目录。删除学习库记录时，"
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
    remove->setStyleSheet(remove->styleSheet() + QStringLiteral(" QPushButton { color: palette(bright-text); }"));
    connect(remove, &QPushButton::clicked, this, [runDelete] { runDelete(true); });
    RouteSettings settings{kDeleteConfirmationRoute, video.id};
    co_await showLibraryRoute(this, dialog, std::move(settings));
}

QCoro::Task<void> VideoLibraryPage::deleteVideoRecord(bool deleteManagedFiles, Video video)
{
    QPointer<VideoLibraryPage> self(this);
    Providers& providers = m_providers;
    LibraryNotifier& library = m_library;
    const bool remote = m_session.state().isSignedIn() && providers.read(currentProfileIdProvider).value();
    if (remote) {
        try {
            StudyRepository& study = providers.read(studyRepositoryProvider);
            co_await study.deleteVideo(video.id);
        } catch (...) {
            // The local delete goes ahead whatever the server says.
        }
    }
    co_await library.removeVideo(video.id, deleteManagedFiles);
    AnalyticsService::instance().trackAction(
        QStringLiteral("library_delete_video_success"),
        {{QStringLiteral("remote_attempted"), remote}, {QStringLiteral("delete_managed_files"), deleteManagedFiles}});
    if (self)
        emit videoDeleteFinished(video.id);
}

QCoro::Task<void> VideoLibraryPage::deleteAndClose(bool deleteManagedFiles, Video video, QPointer<QDialog> dialog)
{
    co_await deleteVideoRecord(deleteManagedFiles, std::move(video));
    // The dialog stays open until the delete has finished.
    if (dialog)
        dialog->accept();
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
    const bool readable = co_await VideoReadabilityService::canReadSource(video.contentUri, video.filePath);
    if (!self)
        co_return;
    if (readable)
        pushRouteFrom(self, routes::lanShareSender, QVariant::fromValue(video));
    else
        showSnack(QStringLiteral("当前设备无法读取这个视频，请重新关联文件后再分享。"));
}

void VideoLibraryPage::onVideoEdited(const Video& saved)
{
    spawn(kSource, m_library.loadVideos(VideoRelink::reloadSpace(m_providers, saved.dataSpace)));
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
    Providers& providers = m_providers;
    LibraryNotifier& library = m_library;
    std::optional<Video> updated;
    std::exception_ptr error;
    try {
        std::function<void(const QString&)> debug = [](const QString& line) { qDebug().noquote() << line; };
        QString noName;
        updated = co_await VideoRelink::relink(providers, video, path, std::move(noName), 0, std::move(debug));
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) {
        if (!self)
            co_return;
        showSnack(QStringLiteral("视频已重新关联"));
        pushRouteFrom(tap ? tap.data() : self.data(), routes::player, playerArguments(*updated));
        co_return;
    }
    const QString text = errorText(error);
    qDebug().noquote() << QStringLiteral("=== Relink ERROR: ") + text;
    if (self)
        showSnack(QStringLiteral("重新关联失败: ") + text);
    const QString space = VideoRelink::reloadSpace(providers, video.dataSpace);
    qDebug().noquote() << QStringLiteral("Relink (on error) reload dataSpace=\"%1\"").arg(space);
    try {
        std::optional<QString> reload = space;
        co_await library.loadVideos(std::move(reload));
    } catch (...) {
        // The list keeps what it showed.
    }
}

} // namespace parlowen
