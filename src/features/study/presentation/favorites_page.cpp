#include "features/study/presentation/favorites_page.h"

#include "core/async/task.h"
#include "core/errors/app_error.h"
#include "core/logging/log_categories.h"
#include "features/auth/application/session_notifier.h"
#include "playback/audio_snippet_player.h"
#include "features/study/domain/favorites_repository.h"
#include "features/study/presentation/favorites_page_rows.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/app_icons.h"
#include "shared/widgets/circular_progress_indicator.h"
#include "shared/widgets/page_app_bar.h"
#include "shared/widgets/snack_bar_host.h"

#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

// The page's frame and life: the first listing with the persisted relink
// overrides, the listing's upkeep of the overrides, and the body built from
// the listing shown.

namespace parlowen {

namespace {

const QString kSource = QStringLiteral("FavoritesPage");

enum BodyPage { messagePage = 0, progressPage = 1, listPage = 2 };

} // namespace

FavoritesPage::FavoritesPage(bool archived, FavoritesScreenDependencies dependencies, QWidget* parent)
    : QWidget(parent)
    , m_archived(archived)
    , m_dependencies(std::move(dependencies))
{
    setObjectName(archived ? QStringLiteral("archivesPage") : QStringLiteral("favoritesPage"));
    buildFrame();
    if (m_dependencies.session) {
        // Signing in or out changes what the body shows, not the listing.
        connect(m_dependencies.session, &SessionNotifier::stateChanged, this, [this] { rebuild(); });
    }
    // The listing and the overrides start together; neither waits for the other.
    spawn(kSource, loadListing());
    loadPersistedOverrides();
}

FavoritesPage::~FavoritesPage()
{
    stopSnippets();
}

QString FavoritesPage::titleText() const
{
    return m_archived ? QStringLiteral("我的归档") : QStringLiteral("我的收藏");
}

void FavoritesPage::buildFrame()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildAppBar();
    column->addWidget(m_appBar);

    m_body = new QStackedWidget(this);
    m_body->setObjectName(QStringLiteral("favoritesBody"));
    auto* messageBox = new QWidget(m_body);
    auto* messageLayout = new QVBoxLayout(messageBox);
    messageLayout->setContentsMargins(24, 24, 24, 24);
    messageLayout->setSpacing(12);
    messageLayout->addStretch(1);
    auto* messageIcon = new QLabel(messageBox);
    messageIcon->setObjectName(QStringLiteral("bodyIcon"));
    messageIcon->setAlignment(Qt::AlignCenter);
    followPalette(messageIcon, [messageIcon] {
        messageIcon->setPixmap(
            appIconPixmap(AppIcon::Star, appIconColor(messageIcon->palette()), 72, messageIcon->devicePixelRatioF()));
    });
    messageLayout->addWidget(messageIcon);
    m_message = new QLabel(messageBox);
    m_message->setObjectName(QStringLiteral("bodyMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    QFont messageFont = m_message->font();
    messageFont.setPixelSize(16);
    m_message->setFont(messageFont);
    messageLayout->addWidget(m_message);
    m_retry = new QPushButton(QStringLiteral("重试"), messageBox);
    m_retry->setObjectName(QStringLiteral("retryButton"));
    m_retry->setProperty("buttonRole", QStringLiteral("outlined"));
    m_retry->setCursor(Qt::PointingHandCursor);
    m_retry->hide();
    connect(m_retry, &QPushButton::clicked, this, [this] { spawn(kSource, refresh()); });
    messageLayout->addWidget(m_retry, 0, Qt::AlignCenter);
    messageLayout->addStretch(1);
    m_body->addWidget(messageBox);
    auto* progressBox = new QWidget(m_body);
    auto* progressLayout = new QVBoxLayout(progressBox);
    auto* progress = new CircularProgressIndicator(36, progressBox);
    progress->setObjectName(QStringLiteral("listingProgress"));
    progressLayout->addWidget(progress, 0, Qt::AlignCenter);
    m_body->addWidget(progressBox);
    m_scroll = new QScrollArea(m_body);
    m_scroll->setObjectName(QStringLiteral("favoritesList"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_body->addWidget(m_scroll);
    column->addWidget(m_body, 1);
    rebuild();
}

// ---- the listing and the overrides ----------------------------------------------------

QCoro::Task<void> FavoritesPage::refresh()
{
    auto task = loadListing();
    co_await std::move(task);
}

QCoro::Task<void> FavoritesPage::loadListing()
{
    const int generation = ++m_listingGeneration;
    m_listing.reset();
    rebuildBody();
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
    pruneOverrides(listed);
    listed = favorites_relink_overrides::apply(m_overrides, std::move(listed));
    if (generation != m_listingGeneration)
        co_return; // a newer listing replaced this one
    m_listing = std::move(listed);
    m_listingFailed = failed;
    ++m_listingsDone;
    rebuildBody();
    Q_EMIT listingShown();
}

QString FavoritesPage::overridesPrefsKey() const
{
    return favorites_relink_overrides::prefsKey(m_dependencies.dataSpace ? m_dependencies.dataSpace()
                                                                         : DataSpace::anon);
}

void FavoritesPage::loadPersistedOverrides()
{
    if (!m_dependencies.preferences)
        return;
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
    if (favorites_relink_overrides::prune(m_overrides, listed))
        savePersistedOverrides();
}

// ---- the body ---------------------------------------------------------------------------

bool FavoritesPage::isSignedIn() const
{
    return m_dependencies.session && m_dependencies.session->state().isSignedIn();
}

void FavoritesPage::rebuild()
{
    updateAppBar();
    rebuildBody();
}

void FavoritesPage::rebuildBody()
{
    m_retry->setVisible(isSignedIn() && m_listing && m_listingFailed);
    if (!isSignedIn()) {
        // The listing still runs; only its display waits for a sign-in.
        m_message->setText(kSignedOutText);
        m_body->setCurrentIndex(messagePage);
        return;
    }
    if (!m_listing) {
        m_body->setCurrentIndex(progressPage);
        return;
    }
    if (m_listing->isEmpty()) {
        m_visibleIds.clear();
        m_message->setText(m_listingFailed ? kListFailedText : kEmptyText);
        m_body->setCurrentIndex(messagePage);
        updateAppBar();
        return;
    }
    const QList<Favorite> sorted = applyFavoritesSorting(*m_listing, m_sortMode, m_randomSeed);
    const int scrolled = m_rowsBox ? m_scroll->verticalScrollBar()->value() : 0;
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("favoriteRows"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(m_detailedList ? 8 : 0);
    m_rows.clear();
    m_visibleIds.clear();
    for (const Favorite& favorite : sorted) {
        m_visibleIds.append(favorite.id);
        FavoriteRow* row = makeRow(favorite);
        row->setParent(box);
        layout->addWidget(row);
        m_rows.append(row);
    }
    layout->addStretch(1);
    m_rowsBox = box;
    m_rowsLayout = layout;
    m_scroll->setWidget(box); // deletes the previous rows
    m_body->setCurrentIndex(listPage);
    QPointer<QScrollArea> scroll(m_scroll);
    QTimer::singleShot(0, this, [scroll, scrolled] {
        if (scroll)
            scroll->verticalScrollBar()->setValue(scrolled);
    });
    updateAppBar();
}

FavoriteRow* FavoritesPage::makeRow(const Favorite& favorite)
{
    FavoriteRowOptions options;
    options.detailed = m_detailedList || m_expandedIds.contains(favorite.id);
    options.editMode = m_editMode;
    options.selected = m_selectedIds.contains(favorite.id);
    options.archivePage = m_archived;
    auto* row = new FavoriteRow(favorite, options);
    const QString id = favorite.id;
    connect(row, &FavoriteRow::tapped, this, [this, id] { onRowTapped(id); });
    connect(row, &FavoriteRow::selectionToggled, this, [this, id](bool selected) { setSelected(id, selected); });
    connect(row, &FavoriteRow::longPressed, this, [this, favorite] { spawn(kSource, onItemLongPress(favorite)); });
    connect(row, &FavoriteRow::playRequested, this,
            [this, favorite](double speed) { spawn(kSource, playOriginal(favorite, speed)); });
    connect(row, &FavoriteRow::playFastRequested, this, [this, favorite] {
        const double speed = m_dependencies.fastPlaySpeed ? m_dependencies.fastPlaySpeed() : 1.5;
        spawn(kSource, playOriginal(favorite, speed));
    });
    connect(row, &FavoriteRow::speakRequested, this, [this, favorite] { spawn(kSource, speak(favorite)); });
    connect(row, &FavoriteRow::openRequested, this, [this, favorite] { spawn(kSource, openFavorite(favorite)); });
    return row;
}

void FavoritesPage::onRowTapped(const QString& id)
{
    if (m_editMode) {
        setSelected(id, !m_selectedIds.contains(id));
        return;
    }
    FavoriteRow* row = rowFor(id);
    if (!row)
        return;
    if (!row->isDetailed()) {
        m_expandedIds.insert(id);
        rebuildBody();
        return;
    }
    if (m_detailedList) {
        spawn(kSource, openFavorite(row->favorite()));
        return;
    }
    m_expandedIds.remove(id);
    rebuildBody();
}

FavoriteRow* FavoritesPage::rowFor(const QString& id) const
{
    for (const QPointer<FavoriteRow>& row : m_rows) {
        if (row && row->favorite().id == id)
            return row;
    }
    return nullptr;
}

QList<FavoriteRow*> FavoritesPage::rows() const
{
    QList<FavoriteRow*> out;
    for (const QPointer<FavoriteRow>& row : m_rows) {
        if (row)
            out << row.data();
    }
    return out;
}

void FavoritesPage::showSnack(const QString& text)
{
    if (SnackBarHost* host = SnackBarHost::ensureFor(this))
        host->showSnackBar(text);
}

// ---- leaving --------------------------------------------------------------------------

void FavoritesPage::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        stopSnippets();
}

void FavoritesPage::stopSnippets()
{
    // Only a player this page played on; none is made just to be stopped.
    if (AudioSnippetPlayer* player = m_snippetPlayer.data())
        spawn(kSource, player->stop());
}

} // namespace parlowen
