/*
 * Builds the favorites test page and ties it to a FavoritesTestSession, which holds the test's
 * state. The constructor hands the session callbacks for playing and stopping snippets and for
 * picking or relinking videos. Each of the session's changed signals runs refresh, which picks one
 * of five stacked views (loading, failed, empty, card, finished) from the session's phase, its
 * current favorite and its finish reason. Learner actions from the card, the mode menu and the
 * message buttons are tracked for analytics where they carry an event, then forwarded to the
 * session, the asynchronous ones through spawn. The snippet player is obtained only on the first
 * play and is stopped in the destructor.
 */
#include "features/study/presentation/favorites_test_page.h"

#include "core/analytics/analytics_service.h"
#include "core/async/task.h"
#include "core/navigation/route_names.h"
#include "playback/audio_snippet_player.h"
#include "features/study/application/favorite_snippet.h"
#include "playback/tts_service.h"
#include "domain/player_route.h"
#include "features/study/application/favorites_test_session.h"
#include "features/study/presentation/favorites_test_card.h"
#include "shared/navigation/navigator.h"
#include "shared/navigation/push_route.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/app_icons.h"
#include "shared/widgets/menu_placement.h"
#include "shared/widgets/circular_progress_indicator.h"
#include "shared/widgets/page_app_bar.h"
#include "shared/widgets/snack_bar_overlay.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace parlowen {

namespace {

// Passed as the first argument of every spawn call on this page.
const QString kSource = QStringLiteral("FavoritesTestPage");

// Order of the menu entries; refreshModeMenu relies on m_modeChecks matching it index by index,
// since buildModeMenu appends one check per mode in this same order.
constexpr FavoritesTestMode kModes[] = {FavoritesTestMode::linkedOnly, FavoritesTestMode::silent,
                                        FavoritesTestMode::adaptive};

// Tracking is skipped when no analytics service was given, so call sites can pass the dependency
// without checking it.
void track(AnalyticsService* analytics, const QString& name, const AnalyticsParameters& parameters = {})
{
    if (analytics)
        analytics->trackAction(name, parameters);
}

} // namespace

QString FavoritesTestPage::modeTitle(FavoritesTestMode mode)
{
    switch (mode) {
    case FavoritesTestMode::linkedOnly:
        return QStringLiteral("仅测可播放");
    case FavoritesTestMode::silent:
        return QStringLiteral("静音复习");
    case FavoritesTestMode::adaptive:
        return QStringLiteral("全量自适应");
    }
    // Reached only for a value outside the three cases; the menu then shows an empty title.
    return {};
}

QString FavoritesTestPage::modeDescription(FavoritesTestMode mode)
{
    switch (mode) {
    case FavoritesTestMode::linkedOnly:
        return QStringLiteral("只抽取已关联且可播放视频的收藏");
    case FavoritesTestMode::silent:
        return QStringLiteral("禁止所有音频播放，适合安静环境");
    case FavoritesTestMode::adaptive:
        return QStringLiteral("有视频就播音频，无视频则静音继续");
    }
    return {};
}

FavoritesTestPage::FavoritesTestPage(FavoritesScreenDependencies dependencies, QWidget* parent)
    : QWidget(parent)
    , m_dependencies(std::move(dependencies))
{
    setObjectName(QStringLiteral("favoritesTestPage"));
    setAutoFillBackground(true);

    FavoritesTestSessionDependencies sessionDeps;
    sessionDeps.favorites = m_dependencies.favorites;
    sessionDeps.videos = m_dependencies.videos;
    // The session gets pickVideo and relinkFile only when the page's dependencies have them, and
    // stays without them otherwise; the wrappers add this page as the dialog's context.
    if (m_dependencies.pickVideo) {
        sessionDeps.pickVideo = [this](QString missingVideoId, std::optional<QString> extra) {
            return m_dependencies.pickVideo(this, std::move(missingVideoId), std::move(extra));
        };
    }
    if (m_dependencies.relinkFile) {
        sessionDeps.relinkFile = [this](Video video) { return m_dependencies.relinkFile(this, std::move(video)); };
    }
    // Playback goes through the page, so the snippet player is obtained lazily and kept in
    // m_snippet for stopping later.
    sessionDeps.play = [this](const Favorite& favorite, const Video& video, double rate) {
        playSnippet(favorite, video, rate);
    };
    sessionDeps.stopPlayback = [this] { stopSnippet(); };
    m_session = new FavoritesTestSession(std::move(sessionDeps), this);
    // Every session change redraws the whole page, the mode checks included.
    connect(m_session, &FavoritesTestSession::changed, this, &FavoritesTestPage::refresh);
    connect(m_session, &FavoritesTestSession::message, this, &FavoritesTestPage::showSnack);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildAppBar());
    m_views = new QStackedWidget(this);
    column->addWidget(m_views, 1);

    m_loadingView = new QWidget(m_views);
    m_loadingView->setObjectName(QStringLiteral("loadingView"));
    auto* loadingColumn = new QVBoxLayout(m_loadingView);
    loadingColumn->addStretch(1);
    loadingColumn->addWidget(new CircularProgressIndicator(36, m_loadingView), 0, Qt::AlignCenter);
    loadingColumn->addStretch(1);
    m_views->addWidget(m_loadingView);
    // buildMessageView fills m_emptyText through its reference parameter, so the text can be set
    // right after; nullptr asks for a view without a button.
    m_emptyView = buildMessageView("emptyView", m_emptyText, nullptr);
    m_emptyText->setText(kNoFavorites);
    m_views->addWidget(m_emptyView);
    m_failedView = buildMessageView("failedView", m_failedText, &m_retryButton);
    m_failedText->setText(kLoadFailed);
    m_retryButton->setText(kRetry);
    // The loading view replaces the button at once, so one tap reads once.
    connect(m_retryButton, &QPushButton::clicked, this, [this] { spawn(kSource, m_session->retry()); });
    m_views->addWidget(m_failedView);
    m_card = new FavoritesTestCard(m_views);
    connectCard();
    m_views->addWidget(m_card);
    m_finishedView = buildMessageView("finishedView", m_finishedText, &m_finishedButton);
    connect(m_finishedButton, &QPushButton::clicked, this, &FavoritesTestPage::onFinishedButton);
    m_views->addWidget(m_finishedView);

    // Runs once before loading starts so the shown view and the mode checks match the session's
    // starting state.
    refresh();
    // The load task is handed to spawn rather than awaited, so the constructor returns at once.
    spawn(kSource, m_session->load());
}

FavoritesTestPage::~FavoritesTestPage()
{
    // Nothing of the test goes on sounding after it; a player this page
    // never used is not made just to be stopped.
    stopSnippet();
}

QWidget* FavoritesTestPage::buildAppBar()
{
    // The app bar's back action leaves through closePage, as the finished view's back button does.
    auto* bar = new PageAppBar(kTitle, this, {.buttonFocus = Qt::NoFocus}, [this] { closePage(); });
    QToolButton* modeButton = bar->addIconAction(
        QStringLiteral("modeMenuButton"), kModeMenuTooltip,
        [](const QColor& color) { return appIcon(AppIcon::SettingsOutline, color); });
    buildModeMenu(modeButton);
    return bar;
}

void FavoritesTestPage::buildModeMenu(QToolButton* button)
{
    // The page owns the menu: below the app bar, its entries would take the
    // bar's own button rules.
    m_modeMenu = new QMenu(this);
    m_modeMenu->setObjectName(QStringLiteral("modeMenu"));
    // Each mode gets a two-line push button wrapped in a QWidgetAction; its labels let mouse
    // events through, so a click anywhere on the row lands on the button.
    for (const FavoritesTestMode mode : kModes) {
        auto* entry = new QPushButton(m_modeMenu);
        entry->setObjectName(QStringLiteral("mode_") + favoritesTestModeName(mode));
        entry->setProperty("sheetEntry", true);
        entry->setProperty("twoLine", true);
        entry->setMinimumWidth(300);
        auto* row = new QHBoxLayout(entry);
        row->setContentsMargins(12, 6, 16, 6);
        auto* check = new QLabel(entry);
        check->setFixedWidth(24);
        check->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(check);
        // m_modeChecks[i] belongs to kModes[i]; refreshModeMenu puts the tick on the one that
        // matches the session's mode.
        m_modeChecks.append(check);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = new QLabel(modeTitle(mode), entry);
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* description = new QLabel(modeDescription(mode), entry);
        description->setProperty("textRole", QStringLiteral("secondary"));
        description->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(title);
        texts->addWidget(description);
        row->addLayout(texts, 1);
        auto* action = new QWidgetAction(m_modeMenu);
        action->setDefaultWidget(entry);
        action->setData(int(mode));
        action->setText(modeTitle(mode));
        connect(action, &QAction::triggered, this, [this, mode] { chooseModeFromMenu(mode); });
        // A click on the embedded button closes the menu and then triggers the action, so this
        // path also runs chooseModeFromMenu through the action's triggered connection.
        connect(entry, &QPushButton::clicked, this, [this, action] {
            m_modeMenu->close();
            action->trigger();
        });
        m_modeMenu->addAction(action);
    }
    // No menu arrow beside the icon (the app bar's style sheet hides it).
    openMenuAlignedToEnd(button, m_modeMenu);
}

void FavoritesTestPage::connectCard()
{
    // Only uncovering reaches the session; when the cover comes back the page just redraws from
    // the session's state.
    connect(m_card, &FavoritesTestCard::revealToggled, this, [this](bool revealed) {
        if (revealed)
            m_session->reveal();
        else
            refresh();
    });
    connect(m_card, &FavoritesTestCard::playRequested, this, &FavoritesTestPage::play);
    connect(m_card, &FavoritesTestCard::playFastRequested, this, [this] {
        // Without a fastPlaySpeed getter the fast button plays at 1.5.
        const double rate = m_dependencies.fastPlaySpeed ? m_dependencies.fastPlaySpeed() : 1.5;
        play(rate, QStringLiteral("favorites_test_play_original_fast"));
    });
    connect(m_card, &FavoritesTestCard::speakRequested, this, &FavoritesTestPage::speak);
    connect(m_card, &FavoritesTestCard::jumpRequested, this, [this] { spawn(kSource, jumpToVideo()); });
    connect(m_card, &FavoritesTestCard::gradeChosen, this, &FavoritesTestPage::grade);
    connect(m_card, &FavoritesTestCard::nextRequested, this, [this] { spawn(kSource, m_session->next()); });
    connect(m_card, &FavoritesTestCard::removeRequested, this, &FavoritesTestPage::removeCurrent);
}

// text is an out parameter that is always filled; button is filled only when it is non-null, so
// the empty view passes nullptr and gets no button.
QWidget* FavoritesTestPage::buildMessageView(const char* name, QLabel*& text, QPushButton** button)
{
    auto* view = new QWidget(m_views);
    view->setObjectName(QString::fromLatin1(name));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->addStretch(1);
    text = new QLabel(view);
    text->setObjectName(QStringLiteral("messageText"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    QFont font = text->font();
    font.setPixelSize(16);
    text->setFont(font);
    column->addWidget(text);
    if (button) {
        *button = new QPushButton(view);
        (*button)->setObjectName(QStringLiteral("messageButton"));
        column->addWidget(*button, 0, Qt::AlignCenter);
    }
    column->addStretch(1);
    return view;
}

void FavoritesTestPage::refresh()
{
    refreshModeMenu();
    // loading, loadFailed and noneLoaded each show their own view and stop here; only running goes
    // on to the card or the finished view.
    switch (m_session->phase()) {
    case FavoritesTestSession::Phase::loading:
        m_views->setCurrentWidget(m_loadingView);
        return;
    case FavoritesTestSession::Phase::loadFailed:
        m_views->setCurrentWidget(m_failedView);
        return;
    case FavoritesTestSession::Phase::noneLoaded:
        m_views->setCurrentWidget(m_emptyView);
        return;
    case FavoritesTestSession::Phase::running:
        break;
    }
    // While running, a current favorite means the card; no current favorite means the test has
    // ended, and finished() tells why.
    if (m_session->current()) {
        m_card->showCurrent(*m_session);
        m_views->setCurrentWidget(m_card);
        return;
    }
    // One finished view serves three outcomes: noPlayableInMode offers a switch of mode, the other
    // two a way back. onFinishedButton reads the same state to decide what the button does.
    switch (m_session->finished()) {
    case FavoritesTestSession::Finished::noPlayableInMode:
        m_finishedText->setText(kNoPlayableInMode);
        m_finishedButton->setText(kSwitchToAll);
        break;
    case FavoritesTestSession::Finished::noFavorites:
        m_finishedText->setText(kNoFavorites);
        m_finishedButton->setText(kBack);
        break;
    case FavoritesTestSession::Finished::done:
        m_finishedText->setText(kDone);
        m_finishedButton->setText(kBack);
        break;
    }
    m_views->setCurrentWidget(m_finishedView);
}

void FavoritesTestPage::refreshModeMenu()
{
    for (qsizetype i = 0; i < m_modeChecks.size(); ++i)
        m_modeChecks[i]->setText(kModes[i] == m_session->mode() ? QStringLiteral("✓") : QString());
}

void FavoritesTestPage::onFinishedButton()
{
    // The same three checks that made refresh label the button as the switch decide here, so it
    // switches to adaptive only in that state and closes the page in every other.
    if (m_session->phase() == FavoritesTestSession::Phase::running && !m_session->current()
        && m_session->finished() == FavoritesTestSession::Finished::noPlayableInMode) {
        // As from the menu, without its event.
        spawn(kSource, m_session->chooseMode(FavoritesTestMode::adaptive));
        return;
    }
    closePage();
}

void FavoritesTestPage::chooseModeFromMenu(FavoritesTestMode mode)
{
    track(m_dependencies.analytics, QStringLiteral("favorites_test_sort"),
          {{QStringLiteral("mode"), favoritesTestModeName(mode)}});
    spawn(kSource, m_session->chooseMode(mode));
}

// The card names the analytics event, so plain and fast play share this path with different
// events.
void FavoritesTestPage::play(double rate, const QString& event)
{
    track(m_dependencies.analytics, event);
    spawn(kSource, m_session->playCurrent(rate));
}

void FavoritesTestPage::speak()
{
    track(m_dependencies.analytics, QStringLiteral("favorites_test_play_tts"));
    // The event is tracked even when nothing is spoken; speech needs both a TTS service and a
    // current favorite, and runs at rate 0.45.
    if (m_dependencies.tts && m_session->current())
        spawn(kSource, m_dependencies.tts->speakWord(m_session->current()->content, std::nullopt, 0.45));
}

void FavoritesTestPage::grade(AnswerGrade grade)
{
    // With no current favorite, a late tap sends neither an event nor a grade.
    if (!m_session->current())
        return;
    track(m_dependencies.analytics, QStringLiteral("favorites_test_answer"),
          {{QStringLiteral("grade"), answerGradeName(grade)}});
    m_session->grade(grade);
}

void FavoritesTestPage::removeCurrent(bool archive)
{
    if (!m_session->current())
        return;
    track(m_dependencies.analytics,
          archive ? QStringLiteral("favorites_test_archive") : QStringLiteral("favorites_test_delete"));
    spawn(kSource, removeCurrentTask(archive));
}

QCoro::Task<void> FavoritesTestPage::removeCurrentTask(bool archive)
{
    // The page may be destroyed while the removal is awaited; the QPointer keeps the snack from
    // touching it, and the snack shows only when the session reports the removal done.
    QPointer<FavoritesTestPage> self(this);
    auto removing = archive ? m_session->archiveCurrent() : m_session->deleteCurrent();
    const bool removed = co_await std::move(removing);
    if (!self || !removed)
        co_return;
    showSnack(archive ? kArchived : kDeleted);
}

QCoro::Task<void> FavoritesTestPage::jumpToVideo()
{
    // The event is tracked before the video lookup, so it counts even when no video is found.
    track(m_dependencies.analytics, QStringLiteral("favorites_test_jump_to_video"));
    QPointer<FavoritesTestPage> self(this);
    auto resolving = m_session->videoForJump();
    const std::optional<Video> video = co_await std::move(resolving);
    // If the page was destroyed meanwhile, nothing is shown or pushed.
    if (!self)
        co_return;
    // current is checked again after the await because it may have become empty while the video
    // was being resolved.
    if (!video || !m_session->current()) {
        showSnack(kNoVideo);
        co_return;
    }
    // The player route opens the video at the favorite's start time.
    pushRouteFrom(this, routes::player, playerArgumentsWithPosition(*video, m_session->current()->startTime));
}

void FavoritesTestPage::playSnippet(const Favorite& favorite, const Video& video, double rate)
{
    // The factory is asked only when no player is held; if the held player is destroyed, the
    // QPointer turns null and the next play asks again.
    if (!m_snippet && m_dependencies.snippetPlayer)
        m_snippet = m_dependencies.snippetPlayer();
    // Without a subtitle store nothing plays.
    if (m_snippet && m_dependencies.subtitleStore)
        spawn(kSource, playFavoriteSnippet(*m_snippet, *m_dependencies.subtitleStore, favorite, video, rate));
}

void FavoritesTestPage::stopSnippet()
{
    // With no player obtained yet, nothing is stopped or created.
    if (m_snippet)
        spawn(kSource, m_snippet->stop());
}

void FavoritesTestPage::closePage()
{
    // Pops only when this page is the navigator's top page, so a repeated close request, or one
    // made after another page was pushed above, pops nothing else.
    Navigator* navigator = Navigator::of(this);
    if (navigator && navigator->currentPage() == this)
        navigator->pop();
}

void FavoritesTestPage::showSnack(const QString& text)
{
    SnackBarOverlay::ensureFor(this)->showSnackBar(text);
}

} // namespace parlowen
