#include "features/library/presentation/video_library_page.h"

#include "app/app_router.h"
#include "app/app_theme.h"
#include "app/providers/providers.h"
#include "core/async/task.h"
#include "core/services/profile_preferences_service.h"
#include "features/auth/application/session_notifier.h"
#include "features/library/application/library_notifier.h"
#include "features/library/application/library_remote_refresh_trigger.h"
#include "features/library/presentation/empty_library_widget.h"
#include "features/library/presentation/video_list_item.h"
#include "shared/widgets/floating_action_button.h"
#include "shared/widgets/snack_bar_host.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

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

QIcon plusIcon()
{
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(24, 10, 24, 38);
    painter.drawLine(10, 24, 38, 24);
    return QIcon(pixmap);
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
    const AppColorScheme& colors = AppTheme::lightTheme().colors;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // App bar.
    auto* appBar = new QWidget(this);
    appBar->setObjectName(QStringLiteral("appBar"));
    appBar->setFixedHeight(56);
    appBar->setAutoFillBackground(true);
    appBar->setStyleSheet(QStringLiteral("#appBar { background: %1; } #appBar QLabel, #appBar QToolButton { color: %2; }")
                              .arg(colors.primary.name(), colors.onPrimary.name()));
    auto* barLayout = new QHBoxLayout(appBar);
    barLayout->setContentsMargins(16, 0, 8, 0);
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
    m_settingsButton->setAutoRaise(true);
    connect(m_settingsButton, &QToolButton::clicked, this, [this] { AppRouter::navigateToSettings(this); });
    barLayout->addWidget(m_settingsButton);
    layout->addWidget(appBar);

    // Body states.
    m_body = new QStackedWidget(this);
    m_body->setObjectName(QStringLiteral("libraryBody"));
    layout->addWidget(m_body, 1);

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
    errorIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(64, 64));
    errorLayout->addWidget(errorIcon, 0, Qt::AlignHCenter);
    m_errorMessage = new QLabel(m_errorView);
    m_errorMessage->setObjectName(QStringLiteral("errorMessage"));
    m_errorMessage->setAlignment(Qt::AlignCenter);
    m_errorMessage->setWordWrap(true);
    m_errorMessage->setStyleSheet(QStringLiteral("color: %1;").arg(colors.error.name()));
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
            if (m_importHandler)
                m_importHandler();
        },
        {}, m_isImportingDemo, m_body);
    m_body->addWidget(m_emptyView);

    auto* scroll = new QScrollArea(m_body);
    scroll->setObjectName(QStringLiteral("videoList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_listView = scroll;
    auto* listContent = new QWidget;
    m_listLayout = new QVBoxLayout(listContent);
    m_listLayout->setContentsMargins(16, 16, 16, 16 + 72); // room under the floating button
    m_listLayout->setSpacing(8);
    m_listLayout->addStretch(1);
    scroll->setWidget(listContent);
    m_body->addWidget(scroll);

    m_fab = new FloatingActionButton(this);
    m_fab->setObjectName(QStringLiteral("importFab"));
    m_fab->setToolTip(QStringLiteral("导入视频"));
    m_fab->setIcon(plusIcon());
    connect(m_fab, &QAbstractButton::clicked, this, [this] {
        if (m_importHandler)
            m_importHandler();
    });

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
            m_firstLoadDone = true;
            emit firstLoadFinished();
            co_return;
        }
    }
    if (signedIn && profileId)
        co_await library.loadVideos(DataSpace::forProfile(*profileId));
    else
        co_await library.loadVideos();
    if (!self)
        co_return;
    if (signedIn && !m_hasFetchedRemote) {
        co_await fetchRemoteVideos(profileId);
        if (!self)
            co_return;
    }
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
        co_await library.loadVideos(DataSpace::anon);
    } else if (!wasSignedIn || !m_hasFetchedRemote || tokenChanged) {
        const std::optional<qint64> profileId = m_providers.read(currentProfileIdProvider).value();
        const std::optional<qint64> saved = savedProfileOf(m_providers, next);
        if (saved && saved != profileId) {
            // The current-profile listener takes over.
            m_providers.read(currentProfileIdProvider).set(saved);
            emit sessionHandled();
            co_return;
        }
        if (profileId)
            co_await library.loadVideos(DataSpace::forProfile(*profileId));
        if (!self)
            co_return;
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
    co_await library.loadVideos(profileSpace(next));
    if (!self)
        co_return;
    co_await fetchRemoteVideos(next);
    if (next) {
        try {
            providers.read(profilePrefsServiceProvider).saveForUser(*next, user);
        } catch (...) {
            // The choice is only a convenience for the next start.
        }
    }
    if (self)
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
    if (!m_fetchRemoteVideos)
        co_return;
    QPointer<VideoLibraryPage> self(this);
    const FetchRemoteVideos fetch = m_fetchRemoteVideos;
    const std::optional<qint64> merged = co_await fetch(profileId);
    if (!self || !merged)
        co_return;
    m_hasFetchedRemote = true;
    m_remoteProfileId = merged;
}

QCoro::Task<void> VideoLibraryPage::refresh()
{
    LibraryNotifier& library = m_library;
    co_await library.loadVideos();
}

void VideoLibraryPage::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F5 && event->modifiers() == Qt::NoModifier) {
        spawn(kSource, refresh());
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void VideoLibraryPage::render()
{
    ++m_rebuildCount;
    const LibraryState& state = m_library.state();
    if (state.isLoading) {
        m_body->setCurrentWidget(m_loadingView);
    } else if (state.errorMessage) {
        m_errorMessage->setText(*state.errorMessage);
        m_body->setCurrentWidget(m_errorView);
    } else if (state.isEmpty()) {
        m_emptyView->setImportingDemo(m_isImportingDemo);
        m_body->setCurrentWidget(m_emptyView);
    } else {
        renderList(state.videos);
        m_body->setCurrentWidget(m_listView);
    }
    m_fab->raise();
}

void VideoLibraryPage::renderList(const QList<Video>& videos)
{
    while (m_listLayout->count() > 1) {
        QLayoutItem* item = m_listLayout->takeAt(0);
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    int index = 0;
    for (const Video& video : videos) {
        auto* row = new VideoListItem(video, m_listLayout->parentWidget());
        connect(row, &VideoListItem::openRequested, this, [this, row] { onVideoSelected(row->video()); });
        m_listLayout->insertWidget(index++, row);
    }
}

void VideoLibraryPage::onVideoSelected(const Video& video)
{
    if (video.isImportInProgress()) {
        showSnack(QStringLiteral("该视频仍在导入中，请稍候。"));
        return;
    }
    if (video.importStatus == ImportStatus::failed) {
        showSnack(QStringLiteral("导入失败：") + video.importError);
        return;
    }
    const bool hasContentUri = !video.contentUri.isEmpty();
    const bool fileExists = !video.filePath.isEmpty() && QFileInfo(video.filePath).isFile();
    if (!hasContentUri && !fileExists)
        return; // relinking a moved file is not offered here yet
    AppRouter::navigateToPlayer(this, video);
}

void VideoLibraryPage::showSnack(const QString& text)
{
    if (SnackBarHost* host = SnackBarHost::of(this))
        host->showSnackBar(text);
}

void VideoLibraryPage::updateFrame()
{
    const QSize size = window() ? window()->size() : this->size();
    m_landscape = isLandscape(size);
    m_titleText = titleFor(size);
    m_title->setToolTip(m_titleText);
    // The bar's width less its margins and the settings button.
    const int available = qMax(0, width() - 16 - 8 - m_settingsButton->sizeHint().width() - 8);
    m_title->setText(m_title->fontMetrics().elidedText(m_titleText, Qt::ElideRight, available));
}

void VideoLibraryPage::placeFloatingButton()
{
    const QSize hint = m_fab->sizeHint();
    m_fab->resize(hint);
    m_fab->move(width() - hint.width() - 16, height() - hint.height() - 16);
    m_fab->raise();
}

void VideoLibraryPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateFrame();
    placeFloatingButton();
}

} // namespace parlowen
