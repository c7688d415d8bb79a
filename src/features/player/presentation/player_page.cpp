#include "features/player/presentation/player_page.h"

#include "core/navigation/route_names.h"
#include "shared/navigation/push_route.h"
#include "shared/navigation/navigator.h"
#include "core/di/core_providers.h"
#include "features/library/library_providers.h"
#include "features/player/player_providers.h"
#include "core/async/pending_writes.h"
#include "core/async/task.h"
#include "core/channels/method_channel_client.h"
#include "core/errors/app_error.h"
#include "core/errors/uncaught_error.h"
#include "core/analytics/analytics_service.h"
#include "core/preferences/language_preferences_service.h"
#include "features/player/data/playback_speed_preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "features/subtitles/application/subtitle_service.h"
#include "core/utils/duration.h"
#include "features/library/data/video_repository_impl.h"
#include "features/player/presentation/video_player_component.h"
#include "host_api/windows_view_channel.h"
#include "platform/window_manager.h"
#include "shared/widgets/bottom_sheet.h"
#include "shared/widgets/floating_action_button.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/snack_bar_host.h"

#include <QCloseEvent>
#include <QResizeEvent>
#include <QCoroTimer>
#include <QDebug>
#include <QFileInfo>
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace parlowen {

using std::chrono::microseconds;
using namespace std::chrono_literals;

namespace {

const QString kSource = QStringLiteral("PlayerPage");

// The page-level start seek waits this long after the cue list arrives, so
// the video view has laid itself out and its engine had a chance to start.
constexpr auto kStartSeekDelay = 50ms;

void logLine(const QString& line)
{
    qDebug().noquote() << line;
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QCoro::Task<void> writeLastPlayedPosition(VideoRepository* repository, QString videoId, microseconds position)
{
    // Progress is best effort: a failed write is simply lost.
    try {
        auto write = repository->updateLastPlayedPosition(videoId, position);
        co_await std::move(write);
    } catch (...) {
        logLine(QStringLiteral("[PlayerPage] Saving the position failed: ")
                + describeException(std::current_exception()));
    }
}

} // namespace

PlayerPage::PlayerPage(Video video, std::optional<microseconds> initialPosition, PlayerPageDependencies dependencies,
                       QWidget* parent)
    : QWidget(parent),
      m_video(std::move(video)),
      m_initialPosition(initialPosition),
      m_dependencies(std::move(dependencies)),
      m_windowManager(m_dependencies.windowManager)
{
    setObjectName(QStringLiteral("playerPage"));
    setFocusPolicy(Qt::StrongFocus);
    if (!m_dependencies.languagePreferences) {
        m_ownLanguagePreferences = std::make_unique<LanguagePreferencesService>(preferences());
        m_dependencies.languagePreferences = m_ownLanguagePreferences.get();
    }
    if (!m_dependencies.speedPreferences) {
        m_ownSpeedPreferences = std::make_unique<PlaybackSpeedPreferencesService>(preferences());
        m_dependencies.speedPreferences = m_ownSpeedPreferences.get();
    }

    // The stored loop switch is at hand at once, so the video view starts
    // with it instead of switching right after its start.
    loadSentenceLooping();
    buildComponent();

    // The page places its parts itself (applyLayout): the video view stays
    // this page's child in every layout, so switching layouts only moves it
    // and playback runs on.
    m_sentencePanelSlot = new QWidget(this);
    m_sentencePanelSlot->setObjectName(QStringLiteral("sentencePanelSlot"));
    auto* panelLayout = new QVBoxLayout(m_sentencePanelSlot);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);
    m_sentencePanelSlot->installEventFilter(this);

    m_columnDivider = new QWidget(this);
    m_columnDivider->setObjectName(QStringLiteral("subtitleColumnDivider"));
    m_columnDivider->setAutoFillBackground(true);
    m_columnDivider->hide();

    m_floatingListButton =
        new FloatingActionButton(playerChoiceIcon(PlayerChoiceRow::Leading::Subtitles, Qt::black), QString(), this);
    m_floatingListButton->setObjectName(QStringLiteral("floatingSubtitleButton"));
    m_floatingListButton->setSize(FloatingActionButton::Size::Small);
    m_floatingListButton->setToolTip(QStringLiteral("字幕列表"));
    m_floatingListButton->hide();
    connect(m_floatingListButton, &QAbstractButton::clicked, this,
            [this] { guarded(kSource, [this] { toggleSubtitleSheet(); }); });
    applyLayout();

    loadSpeechLocale();
    if (!m_initialPosition)
        spawn(kSource, loadResumePosition());
    trySyncServerSubtitleOnEnter();
    setImmersiveSystemUi(true);
}

PlayerPage::~PlayerPage()
{
    m_leaving = true;
    if (m_filteredWindow)
        m_filteredWindow->removeEventFilter(this);
    try {
        if (m_windowManager && m_windowManager->isFullScreen())
            m_windowManager->setFullScreen(false);
    } catch (...) {
    }
    // Sheets and dialogs live in the window: they go with the page.
    if (m_sheet) {
        m_sheet->setAnimationDurations(0, 0);
        m_sheet->reject();
    }
    if (m_settingsSheet) {
        m_settingsSheet->setAnimationDurations(0, 0);
        m_settingsSheet->reject();
    }
    if (m_trackDialog)
        m_trackDialog->reject();
    uploadPendingEditedSubtitleOnLeave();
    persistProgressOnExit();
    setImmersiveSystemUi(false);
    // The video view ends its engine now, while the page can still ignore
    // what the engine reports on the way out.
    delete m_component;
}

PlayerPageDependencies PlayerPage::dependenciesFrom(Providers& providers)
{
    PlayerPageDependencies dependencies;
    dependencies.videoRepository = &providers.read(videoRepositoryProvider);
    dependencies.pendingWrites = &providers.read(pendingWritesProvider);
    dependencies.languagePreferences = &providers.read(languagePrefsServiceProvider);
    dependencies.speedPreferences = &providers.read(playbackSpeedPreferencesServiceProvider);
    dependencies.playerFactory = providers.read(mediaPlayerFactoryProvider).create;
    try {
        dependencies.windowManager = &providers.read(windowManagerProvider);
    } catch (const std::exception&) {
    }
    try {
        dependencies.channels = &providers.read(methodChannelRegistryProvider);
    } catch (const std::exception&) {
    }
    return dependencies;
}

// ---- Building ---------------------------------------------------------------------

void PlayerPage::buildComponent()
{
    QPointer<PlayerPage> self(this);
    // The engine reports through these; nothing reaches a page on its way out.
    auto live = [self] { return self && !self->m_leaving; };
    SegmentPlaybackCallbacks callbacks;
    callbacks.onSubtitleChanged = [self, live](const std::optional<SubtitleCue>& cue) {
        if (live())
            guarded(kSource, [&] { self->onSubtitleChanged(cue); });
    };
    callbacks.onPositionChanged = [self, live](microseconds position) {
        if (live())
            self->onPositionChanged(position);
    };
    callbacks.onSubtitlesLoaded = [self, live](const QList<SubtitleCue>& cues) {
        if (live())
            guarded(kSource, [&] { self->onSubtitlesLoaded(cues); });
    };
    callbacks.onPlayingChanged = [self, live](bool playing) {
        if (live())
            guarded(kSource, [&] { self->setPlaying(playing); });
    };

    const auto start = m_initialPosition ? m_initialPosition : m_resumePosition;
    m_componentLooping = m_loopEnabled;
    m_componentStart = start;
    m_componentFullscreen = m_isFullscreen;
    if (m_dependencies.createComponent) {
        m_component = m_dependencies.createComponent(m_video, m_loopEnabled, start, std::move(callbacks), this);
    } else {
        VideoPlayerComponentDependencies componentDependencies;
        componentDependencies.preferences = m_dependencies.preferences;
        componentDependencies.trackAction = m_dependencies.trackAction;
        m_component = new VideoPlayerComponent(m_video, m_loopEnabled, start, std::move(callbacks),
                                               std::move(componentDependencies), this);
        if (m_dependencies.playerFactory)
            m_component->setPlayerFactory(m_dependencies.playerFactory);
    }
    m_component->setObjectName(QStringLiteral("videoPlayerComponent"));
    connect(m_component, &VideoPlayerComponent::backRequested, this,
            [this] { guarded(kSource, [this] { handleBackPressed(); }); });
    connect(m_component, &VideoPlayerComponent::settingsRequested, this,
            [this] { guarded(kSource, [this] { showSettingsDialog(); }); });
    connect(m_component, &VideoPlayerComponent::fullscreenToggleRequested, this,
            [this] { guarded(kSource, [this] { toggleVideoFullscreen(); }); });
    connect(m_component, &VideoPlayerComponent::workingCopySetAside, this, [this](const QString& path) {
        guarded(kSource, [&] { showSnackBar(kWorkingCopySetAsideText.arg(QFileInfo(path).fileName())); });
    });
}

void PlayerPage::rebuild()
{
    if (m_component) {
        if (m_componentLooping != m_loopEnabled) {
            m_componentLooping = m_loopEnabled;
            m_component->setLooping(m_loopEnabled);
        }
        const auto start = m_initialPosition ? m_initialPosition : m_resumePosition;
        if (m_componentStart != start) {
            m_componentStart = start;
            m_component->setInitialPosition(start);
        }
    }
    if (m_componentFullscreen != m_isFullscreen) {
        m_componentFullscreen = m_isFullscreen;
        if (m_component)
            m_component->setFullscreen(m_isFullscreen);
        // Full screen shows the video alone, on black.
        setAutoFillBackground(m_isFullscreen);
        QPalette look;
        if (m_isFullscreen)
            look.setColor(QPalette::Window, Qt::black);
        setPalette(look);
    }
    applyLayout();
    updateLists();
    ++m_rebuildCount;
    Q_EMIT stateChanged();
}

bool PlayerPage::isShown() const { return !m_leaving; }

SegmentPlaybackEngine* PlayerPage::engine() const { return m_component ? m_component->engine() : nullptr; }

PreferencesStore& PlayerPage::preferences() const
{
    return m_dependencies.preferences ? *m_dependencies.preferences : PreferencesStore::instance();
}

void PlayerPage::trackAction(const QString& name, const AnalyticsParameters& parameters) const
{
    if (m_dependencies.trackAction)
        m_dependencies.trackAction(name, parameters);
    else
        AnalyticsService::instance().trackAction(name, parameters);
}

// ---- Opening ----------------------------------------------------------------------

void PlayerPage::loadSpeechLocale()
{
    // Unlike the other loads, a failure here is reported.
    guarded(kSource, [this] {
        const std::optional<QString> code = m_dependencies.languagePreferences->getEffectiveTargetLanguageCode(m_video.id);
        m_speechLocale = code ? LanguagePreferencesService::isoToTtsLocale(*code) : std::nullopt;
        rebuild();
    });
}

void PlayerPage::loadSentenceLooping()
{
    try {
        if (const std::optional<bool> stored = preferences().getBool(kLoopEnabledKey))
            m_loopEnabled = *stored;
    } catch (...) {
    }
}

QCoro::Task<void> PlayerPage::loadResumePosition()
{
    VideoRepository* repository = m_dependencies.videoRepository;
    if (!repository)
        co_return;
    QPointer<PlayerPage> self(this);
    const QString videoId = m_video.id;
    try {
        auto read = repository->getVideoById(videoId);
        const std::optional<Video> stored = co_await std::move(read);
        if (!self || !isShown())
            co_return;
        m_resumePosition = stored ? stored->lastPlayedPosition : std::nullopt;
        logLine(QStringLiteral(">>> Loaded resume position from DB: ")
                + (m_resumePosition ? formatDurationText(*m_resumePosition) : QStringLiteral("null")));
        rebuild();
    } catch (...) {
        logLine(QStringLiteral("[PlayerPage] Reading the resume position failed: ")
                + describeException(std::current_exception()));
    }
}

void PlayerPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    QWidget* top = window();
    if (top != this && top != m_filteredWindow) {
        if (m_filteredWindow)
            m_filteredWindow->removeEventFilter(this);
        m_filteredWindow = top;
        top->installEventFilter(this);
    }
    const QWidget* focused = QApplication::focusWidget();
    if (!focused || (focused != this && !isAncestorOf(focused)))
        setFocus(Qt::OtherFocusReason);
    if (!m_firstShowHandled) {
        m_firstShowHandled = true;
        // After the first frame has been drawn.
        QTimer::singleShot(0, this, [this] { requestSurfaceRefresh(kFirstFrameRedraw); });
    }
}

void PlayerPage::requestSurfaceRefresh(const QString& reason)
{
    bool& requested = reason == kFirstFrameRedraw ? m_firstFrameRedrawRequested : m_subtitlesLoadedRedrawRequested;
    if (requested)
        return;
    requested = true;
    spawn(kSource, forceWindowsSurfaceRefresh(reason));
}

QCoro::Task<void> PlayerPage::forceWindowsSurfaceRefresh(QString reason)
{
    // "Shown" is the page still being on the stack: a request made while the
    // window is covered would otherwise use up its once-only turn for nothing.
    if (!isShown())
        co_return;
    QPointer<PlayerPage> self(this);
    try {
        if (!m_dependencies.channels)
            throw AppError(QStringLiteral("No host channels"));
        auto call = invokeMethod(*m_dependencies.channels, kWindowsViewChannel, QStringLiteral("forceRedraw"));
        const MethodResult result = co_await std::move(call);
        if (!result.isSuccess())
            throw AppError(QStringLiteral("forceRedraw was not served"));
        if (!self || !isShown())
            co_return;
#ifdef _WIN32
        // The native video surface only picks up the new frame after a
        // resize of the top-level window.
        QPointer<WindowManager> windowManager = m_windowManager;
        if (!windowManager)
            throw AppError(QStringLiteral("No window manager"));
        const QRect bounds = windowManager->bounds();
        if (!self || !isShown())
            co_return;
        windowManager->setBounds(QRect(bounds.topLeft(), bounds.size() + QSize(1, 1)));
        auto settle = QCoro::sleepFor(0ms);
        co_await std::move(settle);
        if (windowManager)
            windowManager->setBounds(bounds);
#else
        // X11 and Wayland pick up a repaint; resizing the window would only
        // make it flicker.
        window()->update();
        update();
#endif
    } catch (...) {
        logLine(QStringLiteral("[PlayerPage] Redraw (%1) skipped: %2")
                    .arg(reason, describeException(std::current_exception())));
    }
}

void PlayerPage::setImmersiveSystemUi(bool)
{
    // Desktop windows have no system bars to hide or recolour.
}

// ---- Reports of the video view ------------------------------------------------

void PlayerPage::onSubtitlesLoaded(const QList<SubtitleCue>& cues)
{
    if (cues.isEmpty())
        logLine(QStringLiteral("WARNING: Subtitles list is empty!"));
    const auto target = m_initialPosition ? m_initialPosition : m_resumePosition;
    m_subtitleCues = cues;
    if (target) {
        m_currentPosition = *target;
        m_currentSubtitle = SubtitleService::getCurrentCue(cues, *target);
    }
    rebuild();
    if (!m_startSeekDone && m_initialPosition)
        spawn(kSource, applyStartSeek(*m_initialPosition, false));
    else if (!m_startSeekDone && m_resumePosition)
        spawn(kSource, applyStartSeek(*m_resumePosition, true));
    if (!cues.isEmpty())
        requestSurfaceRefresh(kSubtitlesLoadedRedraw);
}

QCoro::Task<void> PlayerPage::applyStartSeek(microseconds position, bool resume)
{
    QPointer<PlayerPage> self(this);
    auto delay = QCoro::sleepFor(kStartSeekDelay);
    co_await std::move(delay);
    if (!self || !isShown() || !m_component || m_startSeekDone)
        co_return;
    if (resume)
        logLine(QStringLiteral(">>> Applying resume seek at ") + formatDurationText(position)
                + QStringLiteral(" after subtitles loaded"));
    m_startSeekDone = true;
    spawn(kSource, m_component->engine()->seekToTime(position));
}

void PlayerPage::onSubtitleChanged(const std::optional<SubtitleCue>& cue)
{
    m_currentSubtitle = cue;
    rebuild();
    if (!cue)
        return;
    if (m_lastSavedStart && toWholeMilliseconds(*m_lastSavedStart) == toWholeMilliseconds(cue->startTime))
        return;
    saveProgress(cue->startTime);
}

void PlayerPage::onPositionChanged(microseconds position) { m_currentPosition = position; }

void PlayerPage::setPlaying(bool playing)
{
    m_isPlaying = playing;
    rebuild();
}

void PlayerPage::saveProgress(microseconds position)
{
    m_lastSavedStart = position;
    if (m_dependencies.videoRepository)
        spawn(kSource, writeLastPlayedPosition(m_dependencies.videoRepository, m_video.id, position));
}

// ---- Playback -------------------------------------------------------------------------

QCoro::Task<void> PlayerPage::playCueWithPolicy(SubtitleCue cue, SentencePlaybackPolicy policy,
                                                std::optional<double> speed, bool exactBounds)
{
    SegmentPlaybackEngine* target = engine();
    if (!target)
        co_return;
    const bool loop = policy == SentencePlaybackPolicy::respectLoopSetting && m_loopEnabled;
    auto play = target->playCue(std::move(cue), loop, !loop, PlayCueOptions{speed, exactBounds});
    co_await std::move(play);
}

double PlayerPage::resolvePlaybackSpeed(SentencePlaybackSpeedPreset preset) const
{
    switch (preset) {
    case SentencePlaybackSpeedPreset::slow:
        return m_dependencies.speedPreferences->getSlowPlaySpeed();
    case SentencePlaybackSpeedPreset::fast:
        return m_dependencies.speedPreferences->getFastPlaySpeed();
    case SentencePlaybackSpeedPreset::normal:
        break;
    }
    return 1.0;
}

void PlayerPage::playCurrentSentence(SentencePlaybackPolicy policy, SentencePlaybackSpeedPreset preset)
{
    if (!m_currentSubtitle)
        return;
    spawn(kSource, playCueWithPolicy(*m_currentSubtitle, policy, resolvePlaybackSpeed(preset)));
}

void PlayerPage::playCurrentNormal()
{
    trackAction(QStringLiteral("player_play_current_normal"));
    playCurrentSentence(SentencePlaybackPolicy::respectLoopSetting, SentencePlaybackSpeedPreset::normal);
}

void PlayerPage::playCurrentQuarter()
{
    trackAction(QStringLiteral("player_play_current_half"));
    playCurrentSentence(SentencePlaybackPolicy::respectLoopSetting, SentencePlaybackSpeedPreset::slow);
}

void PlayerPage::playCurrentFast()
{
    trackAction(QStringLiteral("player_play_current_fast"));
    playCurrentSentence(SentencePlaybackPolicy::respectLoopSetting, SentencePlaybackSpeedPreset::fast);
}

void PlayerPage::playCurrentNormalOnce()
{
    playCurrentSentence(SentencePlaybackPolicy::playOnce, SentencePlaybackSpeedPreset::normal);
}

void PlayerPage::playCurrentQuarterOnce()
{
    playCurrentSentence(SentencePlaybackPolicy::playOnce, SentencePlaybackSpeedPreset::slow);
}

void PlayerPage::playCurrentFastOnce()
{
    playCurrentSentence(SentencePlaybackPolicy::playOnce, SentencePlaybackSpeedPreset::fast);
}

void PlayerPage::onSubtitleItemTap(int index)
{
    if (index < 0 || index >= m_subtitleCues.size())
        return;
    const SubtitleCue cue = m_subtitleCues.at(index);
    trackAction(QStringLiteral("player_subtitle_item_tap"));
    logLine(QStringLiteral("[SentenceLoop][%1] subtitle item tap: cue=%2, loopEnabled=%3, start=%4ms, end=%5ms")
                .arg(m_video.id, cue.id, boolText(m_loopEnabled))
                .arg(toWholeMilliseconds(cue.startTime))
                .arg(toWholeMilliseconds(cue.endTime)));
    m_currentSubtitle = cue;
    rebuild();
    // Without a speed: the current rate stays.
    spawn(kSource, playCueWithPolicy(cue, SentencePlaybackPolicy::respectLoopSetting));
    saveProgress(cue.startTime);
}

void PlayerPage::playPreviewCue(const SubtitleCue& cue, bool exactBounds)
{
    spawn(kSource, playCueWithPolicy(cue, SentencePlaybackPolicy::playOnce, std::nullopt, exactBounds));
}

void PlayerPage::stopPreviewCue()
{
    if (SegmentPlaybackEngine* target = engine())
        spawn(kSource, target->pause());
}

void PlayerPage::setSentenceLooping(bool looping)
{
    if (m_component) {
        m_componentLooping = looping;
        m_component->setLooping(looping);
    }
    if (!isShown())
        return;
    m_loopEnabled = looping;
    rebuild();
    try {
        preferences().setBool(kLoopEnabledKey, looping);
    } catch (...) {
        logLine(QStringLiteral("[PlayerPage] Storing the loop switch failed: ")
                + describeException(std::current_exception()));
    }
}

void PlayerPage::setTextHidden(bool hidden)
{
    m_hideText = hidden;
    rebuild();
}

void PlayerPage::cyclePlaybackSpeed()
{
    trackAction(QStringLiteral("player_playback_speed_cycle"),
                {{QStringLiteral("current_speed"), QVariant(getCurrentPlaybackSpeed())}});
    SegmentPlaybackEngine* target = engine();
    if (!target) {
        rebuild();
        return;
    }
    spawn(kSource, cycleSpeedAndRebuild(target));
}

QCoro::Task<void> PlayerPage::cycleSpeedAndRebuild(QPointer<SegmentPlaybackEngine> target)
{
    QPointer<PlayerPage> self(this);
    auto step = target->cyclePlaybackSpeed();
    co_await std::move(step);
    if (self && isShown())
        rebuild();
}

double PlayerPage::getCurrentPlaybackSpeed() const
{
    const SegmentPlaybackEngine* current = engine();
    return current ? current->playbackSpeed() : 1.0;
}

// ---- The cue list --------------------------------------------------------------------

qsizetype PlayerPage::findNearestCueIndex(const QList<SubtitleCue>& cues, microseconds position)
{
    microseconds best = std::chrono::days(9999);
    qsizetype bestIndex = -1;
    for (qsizetype i = 0; i < cues.size(); ++i) {
        const SubtitleCue& cue = cues.at(i);
        if (cue.startTime <= position && position <= cue.endTime)
            return i;
        const microseconds distance = position < cue.startTime ? cue.startTime - position : position - cue.endTime;
        if (distance < best) {
            best = distance;
            bestIndex = i;
        }
    }
    return bestIndex;
}

std::optional<SubtitleCue> PlayerPage::findNearestCueForPosition(const QList<SubtitleCue>& cues, microseconds position)
{
    const qsizetype index = findNearestCueIndex(cues, position);
    if (index < 0)
        return std::nullopt;
    return cues.at(index);
}

int PlayerPage::getCurrentSubtitleIndex() const
{
    if (m_subtitleCues.isEmpty()) {
        logLine(QStringLiteral("Returning -1: subtitleCues is empty"));
        return -1;
    }
    if (m_currentSubtitle) {
        for (qsizetype i = 0; i < m_subtitleCues.size(); ++i) {
            if (m_subtitleCues.at(i).id == m_currentSubtitle->id)
                return int(i);
        }
    }
    return int(findNearestCueIndex(m_subtitleCues, m_currentPosition));
}

QStringList PlayerPage::buildContextWindow() const
{
    QStringList texts;
    if (m_subtitleCues.isEmpty())
        return texts;
    const qsizetype index = getCurrentSubtitleIndex();
    const qsizetype first = std::max<qsizetype>(0, index - 4);
    const qsizetype last = std::min<qsizetype>(m_subtitleCues.size() - 1, index + 4);
    for (qsizetype i = first; i <= last; ++i)
        texts << m_subtitleCues.at(i).text;
    return texts;
}

std::optional<SubtitleCue> PlayerPage::resolveCurrentSubtitleAfterUpdate(const QList<SubtitleCue>& cues,
                                                                         const std::optional<SubtitleCue>& previous) const
{
    if (cues.isEmpty())
        return std::nullopt;
    if (previous) {
        for (const SubtitleCue& cue : cues) {
            if (cue.id == previous->id)
                return cue;
        }
    }
    if (auto atPosition = SubtitleService::getCurrentCue(cues, m_currentPosition))
        return atPosition;
    return findNearestCueForPosition(cues, m_currentPosition);
}

void PlayerPage::onSubtitlesUpdated(const QList<SubtitleCue>& cues)
{
    const std::optional<SubtitleCue> previous = m_currentSubtitle;
    m_subtitleCues = cues;
    m_currentSubtitle = resolveCurrentSubtitleAfterUpdate(cues, previous);
    rebuild();
    if (SegmentPlaybackEngine* target = engine())
        target->updateSubtitles(cues);
    scheduleEditedSubtitleUpload(cues);
}

void PlayerPage::openQQGroupDialog()
{
    if (m_dependencies.openQQGroupDialog)
        m_dependencies.openQQGroupDialog(this, m_video.id);
}

// ---- Full screen, back and leaving ------------------------------------------------

void PlayerPage::setWindowFullscreen(bool fullscreen)
{
    try {
        if (!m_windowManager)
            throw AppError(QStringLiteral("No window manager"));
        m_windowManager->setFullScreen(fullscreen);
    } catch (...) {
        logLine(QStringLiteral("[PlayerPage] Full-screen change failed: ")
                + describeException(std::current_exception()));
    }
}

void PlayerPage::toggleVideoFullscreen()
{
    m_isFullscreen = !m_isFullscreen;
    rebuild();
    setWindowFullscreen(m_isFullscreen);
}

void PlayerPage::leaveFullscreen()
{
    m_isFullscreen = false;
    rebuild();
    setWindowFullscreen(false);
}

void PlayerPage::handleBackPressed()
{
    if (m_isFullscreen) {
        leaveFullscreen();
        return;
    }
    if (Navigator* navigator = Navigator::of(this))
        navigator->pop();
}

bool PlayerPage::onWillPop()
{
    if (!m_isFullscreen)
        return true;
    leaveFullscreen();
    return false;
}

void PlayerPage::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        guarded(kSource, [this] {
            if (!onWillPop())
                return;
            if (Navigator* navigator = Navigator::of(this))
                navigator->pop();
        });
        return;
    }
    QWidget::keyPressEvent(event);
}

bool PlayerPage::eventFilter(QObject* watched, QEvent* event)
{
    // The panel in its slot asks for another height: the portrait layout
    // gives the list what is left.
    if (watched == m_sentencePanelSlot && event->type() == QEvent::LayoutRequest)
        applyLayout();
    // Closing the window while this page shows in full screen only leaves
    // full screen, like the system back action.
    if (watched == m_filteredWindow && event->type() == QEvent::Close && isShown() && isVisible()
        && m_isFullscreen) {
        bool allowed = true;
        guarded(kSource, [&] { allowed = onWillPop(); });
        if (!allowed) {
            event->ignore();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PlayerPage::persistProgressOnExit()
{
    microseconds position = m_currentPosition;
    if (m_currentSubtitle)
        position = m_currentSubtitle->startTime;
    else if (const auto nearest = findNearestCueForPosition(m_subtitleCues, m_currentPosition))
        position = nearest->startTime;
    if (position <= 0us || !m_dependencies.videoRepository)
        return;
    auto write = writeLastPlayedPosition(m_dependencies.videoRepository, m_video.id, position);
    // Tracked, so a shutdown keeps the services until it has landed.
    if (m_dependencies.pendingWrites)
        m_dependencies.pendingWrites->start(kSource, std::move(write));
    else
        spawn(kSource, std::move(write));
}

QString PlayerPage::formatDurationText(microseconds duration)
{
    const bool negative = duration < 0us;
    const qint64 total = negative ? -duration.count() : duration.count();
    const qint64 hours = total / 3'600'000'000LL;
    const qint64 minutes = total / 60'000'000LL % 60;
    const qint64 seconds = total / 1'000'000LL % 60;
    const qint64 fraction = total % 1'000'000LL;
    return QStringLiteral("%1%2:%3:%4.%5")
        .arg(negative ? QStringLiteral("-") : QString())
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(fraction, 6, 10, QLatin1Char('0'));
}

// ---- Layouts -------------------------------------------------------------------------

void PlayerPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    applyLayout();
    sizeSheetBox();
}

int PlayerPage::panelPreferredHeight(int width) const
{
    // Until the panel is placed in its slot, the slot keeps the room a panel
    // of a few lines takes.
    constexpr int kPlaceholderHeight = 160;
    QLayout* layout = m_sentencePanelSlot->layout();
    if (!layout || layout->isEmpty())
        return kPlaceholderHeight;
    return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
}

void PlayerPage::applyLayout()
{
    const int panelWidth = std::max(0, width() - 2 * int(PlayerPageLayout::kPortraitPanelMargin));
    m_geometry = PlayerPageLayout::compute(QSizeF(size()), m_isFullscreen, panelPreferredHeight(panelWidth));
    const bool portrait = m_geometry.mode == PlayerLayoutMode::portrait;
    const bool landscape = m_geometry.mode == PlayerLayoutMode::landscape;

    if (m_component)
        m_component->setGeometry(m_geometry.video.toRect());
    m_sentencePanelSlot->setVisible(m_geometry.mode != PlayerLayoutMode::fullscreen);
    m_sentencePanelSlot->setGeometry(m_geometry.panel.toRect());

    const bool showInline = portrait && !m_geometry.inlineListHidden;
    if (showInline && !m_inlineList)
        m_inlineList = makeList(ListSpot::inlinePortrait);
    if (m_inlineList) {
        m_inlineList->setGeometry(m_geometry.list.toRect());
        m_inlineList->setVisible(showInline);
    }
    if (landscape && !m_columnList)
        m_columnList = makeList(ListSpot::landscapeColumn);
    if (m_columnList) {
        // A faint line on the column's left.
        const QRect column = m_geometry.list.toRect();
        m_columnDivider->setGeometry(column.x(), column.y(), 1, column.height());
        m_columnList->setGeometry(column.adjusted(1, 0, 0, 0));
        m_columnList->setVisible(landscape);
        m_columnDivider->setVisible(landscape);
        QPalette line = m_columnDivider->palette();
        line.setColor(QPalette::Window, withAlpha(colorSchemeFor(palette()).onSurface, 0.12));
        m_columnDivider->setPalette(line);
    }

    const bool hidden = portrait && m_geometry.inlineListHidden;
    m_inlineListHidden = hidden;
    m_floatingListButton->setVisible(hidden);
    if (hidden) {
        const QSize button = m_floatingListButton->sizeHint();
        // The shape sits 12 px inside the video's corner; the widget keeps
        // shadow room around it.
        const QRectF shape = m_floatingListButton->shapeRect();
        const double inset = PlayerPageLayout::kFloatingButtonInset;
        const QPointF corner = m_geometry.video.bottomRight() - QPointF(inset, inset);
        const QPointF topLeft = corner - QPointF(shape.right(), shape.bottom());
        m_floatingListButton->setGeometry(QRect(topLeft.toPoint(), button));
        m_floatingListButton->raise();
    }
}

QAbstractButton* PlayerPage::floatingSubtitleButton() const { return m_floatingListButton; }

SubtitleListSettings PlayerPage::listSettings(ListSpot spot, int currentIndex) const
{
    QPointer<PlayerPage> self(const_cast<PlayerPage*>(this));
    SubtitleListSettings settings;
    settings.video = m_video;
    settings.cues = m_subtitleCues;
    settings.currentIndex = currentIndex;
    settings.hideText = m_hideText;
    settings.onItemTap = [self](int index) {
        if (self)
            self->onSubtitleItemTap(index);
    };
    settings.onSubtitlesUpdated = [self](QList<SubtitleCue> cues) { return updateFromList(self, std::move(cues)); };
    settings.onPreviewCue = [self](SubtitleCue cue, bool exactBounds) {
        return previewFromList(self, std::move(cue), exactBounds);
    };
    settings.onStopPreview = [self] { return stopPreviewFromList(self); };
    settings.onOpenGroupDialog = [self] {
        if (self)
            self->openQQGroupDialog();
    };
    const bool hasCurrent = m_currentSubtitle.has_value();
    switch (spot) {
    case ListSpot::inlinePortrait:
        settings.allowEditing = false;
        settings.showCloseButton = true;
        settings.onHeaderTap = [self] {
            if (self)
                self->toggleSubtitleSheet();
        };
        // The sheet opens in edit mode whatever the list asks.
        settings.onRequestEditMode = [self](bool) {
            if (self)
                self->openSubtitleSheet(true);
        };
        settings.hasCurrentCue = hasCurrent;
        break;
    case ListSpot::sheet:
        settings.allowEditing = true;
        settings.showCloseButton = true;
        settings.onHeaderTap = [self] {
            if (self && self->m_sheet)
                self->m_sheet->reject();
        };
        settings.startInEditMode = m_sheetStartInEditMode;
        settings.hasCurrentCue = true;
        break;
    case ListSpot::landscapeColumn:
        settings.allowEditing = true;
        settings.hasCurrentCue = hasCurrent;
        break;
    }
    return settings;
}

SubtitleListComponent* PlayerPage::makeList(ListSpot spot)
{
    const int current = m_subtitleCues.isEmpty() ? -1 : getCurrentSubtitleIndex();
    auto* list = new SubtitleListComponent(listSettings(spot, current), m_dependencies.listDependencies, this);
    list->setObjectName(spot == ListSpot::inlinePortrait ? QStringLiteral("inlineSubtitleList")
                                                         : QStringLiteral("columnSubtitleList"));
    // Above the video view, below the floating button.
    list->stackUnder(m_floatingListButton);
    return list;
}

void PlayerPage::updateLists()
{
    // Hidden lists are kept current too: they show at once when the layout
    // changes back.
    const int current = m_subtitleCues.isEmpty() ? -1 : getCurrentSubtitleIndex();
    if (m_inlineList)
        m_inlineList->setSettings(listSettings(ListSpot::inlinePortrait, current));
    if (m_columnList)
        m_columnList->setSettings(listSettings(ListSpot::landscapeColumn, current));
    if (m_sheetList)
        m_sheetList->setSettings(listSettings(ListSpot::sheet, current));
}

QCoro::Task<void> PlayerPage::updateFromList(QPointer<PlayerPage> self, QList<SubtitleCue> cues)
{
    if (self)
        self->onSubtitlesUpdated(cues);
    co_return;
}

QCoro::Task<void> PlayerPage::previewFromList(QPointer<PlayerPage> self, SubtitleCue cue, bool exactBounds)
{
    if (!self)
        co_return;
    auto playing = self->playCueWithPolicy(std::move(cue), SentencePlaybackPolicy::playOnce, std::nullopt, exactBounds);
    co_await std::move(playing);
}

QCoro::Task<void> PlayerPage::stopPreviewFromList(QPointer<PlayerPage> self)
{
    if (!self)
        co_return;
    QPointer<SegmentPlaybackEngine> target = self->engine();
    if (!target)
        co_return;
    auto pausing = target->pause();
    co_await std::move(pausing);
}

// ---- The subtitle sheet -------------------------------------------------------------------

void PlayerPage::openSubtitleSheet(bool startInEditMode)
{
    if (m_sheetOpen)
        return;
    m_sheetOpen = true;
    spawn(kSource, runSubtitleSheet(startInEditMode));
}

void PlayerPage::toggleSubtitleSheet()
{
    if (m_sheetOpen) {
        if (m_sheet)
            m_sheet->reject();
        return;
    }
    openSubtitleSheet(false);
}

void PlayerPage::sizeSheetBox()
{
    if (!m_sheetBox)
        return;
    const int height = window() ? window()->height() : this->height();
    m_sheetBox->setFixedHeight(int(std::lround(height * PlayerPageLayout::kSheetHeightFraction)));
}

QCoro::Task<void> PlayerPage::runSubtitleSheet(bool startInEditMode)
{
    QPointer<PlayerPage> self(this);
    std::exception_ptr failure;
    try {
        auto* sheet = new BottomSheet(this);
        sheet->setObjectName(QStringLiteral("subtitleSheet"));
        sheet->setDragHandleVisible(false);
        sheet->setMaxHeightFraction(PlayerPageLayout::kSheetHeightFraction);
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("subtitleSheetBox"));
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 8, 0, 0);
        m_sheetStartInEditMode = startInEditMode;
        const int current = m_subtitleCues.isEmpty() ? -1 : getCurrentSubtitleIndex();
        auto* list = new SubtitleListComponent(listSettings(ListSpot::sheet, current),
                                               m_dependencies.listDependencies, box);
        list->setObjectName(QStringLiteral("sheetSubtitleList"));
        column->addWidget(list);
        m_sheet = sheet;
        m_sheetBox = box;
        m_sheetList = list;
        sizeSheetBox();
        sheet->setContentWidget(box);
        auto shown = Navigator::showDialogFrom(this, sheet, RouteSettings{}, RouteInfo::Kind::Sheet);
        co_await std::move(shown);
    } catch (...) {
        failure = std::current_exception();
        // A sheet that could not be shown is dropped with its list.
        if (self && m_sheet && !m_sheet->isVisible()) {
            m_sheet->deleteLater();
            m_sheet = nullptr;
            m_sheetBox = nullptr;
            m_sheetList = nullptr;
        }
    }
    if (self) {
        m_sheetOpen = false;
        m_sheetStartInEditMode = false;
        if (isShown())
            rebuild();
    }
    if (failure)
        std::rethrow_exception(failure);
}

// ---- Settings sheet and subtitle-track dialog ----------------------------------------------

void PlayerPage::showSettingsDialog() { spawn(kSource, runSettingsSheet()); }

QCoro::Task<void> PlayerPage::runSettingsSheet()
{
    // A second click while the sheet is up opens no second one.
    if (m_settingsSheet && m_settingsSheet->isVisible())
        co_return;
    auto* sheet = new PlayerSettingsSheet(getCurrentPlaybackSpeed(), this);
    m_settingsSheet = sheet;
    connect(sheet, &PlayerSettingsSheet::entryChosen, this, [this](PlayerSettingsSheet::Entry entry) {
        guarded(kSource, [&] { onSettingsEntry(entry); });
    });
    auto shown = Navigator::showDialogFrom(this, sheet, RouteSettings{}, RouteInfo::Kind::Sheet);
    co_await std::move(shown);
}

void PlayerPage::onSettingsEntry(PlayerSettingsSheet::Entry entry)
{
    switch (entry) {
    case PlayerSettingsSheet::Entry::speed:
        cyclePlaybackSpeed();
        break;
    case PlayerSettingsSheet::Entry::subtitles:
        showSubtitleTrackDialog();
        break;
    case PlayerSettingsSheet::Entry::appSettings:
        if (m_dependencies.openAppSettings)
            m_dependencies.openAppSettings(this);
        else
            pushRouteFrom(this, routes::settings);
        break;
    case PlayerSettingsSheet::Entry::audioDiagnosis:
        if (SegmentPlaybackEngine* target = engine())
            target->diagnoseAudio();
        showSnackBar(QStringLiteral("音频诊断已执行，请查看控制台日志"));
        break;
    }
}

void PlayerPage::showSubtitleTrackDialog()
{
    if (!m_component || (m_trackDialog && m_trackDialog->isVisible()))
        return;
    const std::optional<QString> remembered = m_component->getSelectedSubtitleTrackId();
    const int screenHeight = window() ? window()->height() : height();
    auto* dialog = new SubtitleTrackDialog(m_video.subtitleTracks, remembered, screenHeight / 2, this);
    m_trackDialog = dialog;
    connect(dialog, &SubtitleTrackDialog::trackChosen, this,
            [this](const QString& trackId) { spawn(kSource, chooseSubtitleTrack(trackId)); });
    spawn(kSource, Navigator::showDialogFrom(this, dialog));
}

QCoro::Task<void> PlayerPage::chooseSubtitleTrack(QString trackId)
{
    QPointer<PlayerPage> self(this);
    QPointer<VideoPlayerComponent> component = m_component;
    if (!component)
        co_return;
    auto choosing = component->setSelectedSubtitleTrack(std::move(trackId));
    co_await std::move(choosing);
    if (self && isShown())
        showSnackBar(QStringLiteral("字幕轨道已切换"));
}

void PlayerPage::showSnackBar(const QString& text)
{
    if (SnackBarHost* host = SnackBarHost::ensureFor(this))
        host->showSnackBar(text);
}

// ---- Edits from the panel and the listening-restore page -----------------------------------

QCoro::Task<void> PlayerPage::onSubtitlesEdited(QList<SubtitleCue> cues)
{
    onSubtitlesUpdated(cues);
    // Neither the panel nor the listening-restore page saves, and the server
    // copy only writes the working copy when someone is signed in: without
    // this an edit made signed out would be lost on the next opening.
    auto save = SubtitleEditorService::saveCustomSubtitle(m_video.storageKey(), std::move(cues));
    co_await std::move(save);
}

// ---- The server copy of edited subtitles ----------------------------------------

void PlayerPage::trySyncServerSubtitleOnEnter() {}

void PlayerPage::scheduleEditedSubtitleUpload(const QList<SubtitleCue>&) {}

void PlayerPage::uploadPendingEditedSubtitleOnLeave() {}

} // namespace parlowen
