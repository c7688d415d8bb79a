#include "features/player/presentation/player_page.h"

#include "app/navigation/navigator.h"
#include "app/providers/providers.h"
#include "core/async/task.h"
#include "core/channels/method_channel_client.h"
#include "core/errors/app_error.h"
#include "core/errors/uncaught_error.h"
#include "core/services/analytics_service.h"
#include "core/services/language_preferences_service.h"
#include "core/services/playback_speed_preferences_service.h"
#include "core/services/preferences_store.h"
#include "core/services/subtitle_service.h"
#include "core/utils/duration.h"
#include "features/library/data/video_repository_impl.h"
#include "features/player/presentation/video_player_component.h"
#include "host_api/windows_view_channel.h"
#include "platform/window_manager.h"

#include <QCloseEvent>
#include <QCoroTimer>
#include <QDebug>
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
        m_ownLanguagePreferences = std::make_unique<LanguagePreferencesService>(m_dependencies.preferences);
        m_dependencies.languagePreferences = m_ownLanguagePreferences.get();
    }
    if (!m_dependencies.speedPreferences) {
        m_ownSpeedPreferences = std::make_unique<PlaybackSpeedPreferencesService>(m_dependencies.preferences);
        m_dependencies.speedPreferences = m_ownSpeedPreferences.get();
    }

    // The stored loop switch is at hand at once, so the video view starts
    // with it instead of switching right after its start.
    loadSentenceLooping();
    buildComponent();

    m_sentencePanelSlot = new QWidget(this);
    m_sentencePanelSlot->setObjectName(QStringLiteral("sentencePanelSlot"));
    m_subtitleListSlot = new QWidget(this);
    m_subtitleListSlot->setObjectName(QStringLiteral("subtitleListSlot"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_component, 3);
    layout->addWidget(m_sentencePanelSlot, 0);
    layout->addWidget(m_subtitleListSlot, 2);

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
    dependencies.languagePreferences = &providers.read(languagePrefsServiceProvider);
    dependencies.speedPreferences = &providers.read(playbackSpeedPreferencesServiceProvider);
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
    }
    m_component->setObjectName(QStringLiteral("videoPlayerComponent"));
    connect(m_component, &VideoPlayerComponent::backRequested, this,
            [this] { guarded(kSource, [this] { handleBackPressed(); }); });
    connect(m_component, &VideoPlayerComponent::settingsRequested, this, &PlayerPage::settingsRequested);
    connect(m_component, &VideoPlayerComponent::fullscreenToggleRequested, this,
            [this] { guarded(kSource, [this] { toggleVideoFullscreen(); }); });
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
        m_sentencePanelSlot->setVisible(!m_isFullscreen);
        m_subtitleListSlot->setVisible(!m_isFullscreen);
        setAutoFillBackground(m_isFullscreen);
        QPalette look;
        if (m_isFullscreen)
            look.setColor(QPalette::Window, Qt::black);
        setPalette(look);
    }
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
    if (!isShown() || !isVisible())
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

void PlayerPage::openGroupDialog()
{
    if (m_dependencies.openGroupDialog)
        m_dependencies.openGroupDialog(this, m_video.id);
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
    if (position > 0us && m_dependencies.videoRepository)
        spawn(kSource, writeLastPlayedPosition(m_dependencies.videoRepository, m_video.id, position));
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

// ---- The server copy of edited subtitles ----------------------------------------

void PlayerPage::trySyncServerSubtitleOnEnter() {}

void PlayerPage::scheduleEditedSubtitleUpload(const QList<SubtitleCue>&) {}

void PlayerPage::uploadPendingEditedSubtitleOnLeave() {}

} // namespace parlowen
