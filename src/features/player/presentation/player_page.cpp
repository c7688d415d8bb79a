/*
 * Runs the player page. It owns a PlayerSession that holds the video, the cues, the current cue,
 * looping, full screen and the start and resume positions. It also owns controllers for the
 * window, sentence playback, layout, sheets, the current-sentence panel and an optional server
 * copy of edited subtitles. The video component reports through callbacks that pass only while the
 * page exists and is not leaving; each report updates the session and then calls rebuild, which
 * pushes changed values to the component and refreshes the layout, panel and lists. The lists,
 * sheets and panel get settings structs built fresh each time, and their callbacks hold a QPointer
 * to the page, so any call after the page is destroyed does nothing. The destructor marks the page
 * as leaving before it releases the window, closes the sheets, flushes uploads, saves progress and
 * deletes the component.
 */
#include "features/player/presentation/player_page.h"

#include "core/analytics/analytics_service.h"
#include "core/async/task.h"
#include "core/channels/method_channel_client.h"
#include "core/errors/app_error.h"
#include "core/errors/uncaught_error.h"
#include "core/logging/log_categories.h"
#include "core/navigation/route_names.h"
#include "core/preferences/language_preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "playback/playback_speed_preferences_service.h"
#include "domain/video_repository.h"
#include "features/player/presentation/video_player_component.h"
#include "host_api/windows_view_channel.h"
#include "platform/window_manager.h"
#include "shared/navigation/navigator.h"
#include "shared/navigation/push_route.h"
#include "shared/widgets/bottom_sheet.h"
#include "shared/widgets/snack_bar_overlay.h"

#include <QApplication>
#include <QCoroTimer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLayout>
#include <QResizeEvent>
#include <QTimer>

namespace parlowen {

using std::chrono::microseconds;
using namespace std::chrono_literals;

namespace {

// The source name this page passes to guarded and spawn.
const QString kSource = QStringLiteral("PlayerPage");

// The page-level start seek waits this long after the cue list arrives, so
// the video view has laid itself out and its engine had a chance to start.
constexpr auto kStartSeekDelay = 50ms;

} // namespace

// Fills in the dependencies the caller left out before anything uses them. The subtitle store is
// copied into the list and server-copy dependencies. Missing language and speed preference
// services are made here and owned by the page.
PlayerPage::PlayerPage(Video video, std::optional<microseconds> initialPosition, PlayerPageDependencies dependencies,
                       QWidget* parent)
    : QWidget(parent)
    , m_dependencies(std::move(dependencies))
{
    setObjectName(QStringLiteral("playerPage"));
    setFocusPolicy(Qt::StrongFocus);
    // The preferences store is required, because both fallback services are built on it.
    Q_ASSERT(m_dependencies.preferences);
    PreferencesStore& preferences = *m_dependencies.preferences;
    m_dependencies.listDependencies.subtitleStore = m_dependencies.subtitleStore;
    m_dependencies.serverCopy.subtitleStore = m_dependencies.subtitleStore;
    if (!m_dependencies.languagePreferences) {
        m_ownLanguagePreferences = std::make_unique<LanguagePreferencesService>(preferences);
        m_dependencies.languagePreferences = m_ownLanguagePreferences.get();
    }
    if (!m_dependencies.speedPreferences) {
        m_ownSpeedPreferences = std::make_unique<PlaybackSpeedPreferencesService>(preferences);
        m_dependencies.speedPreferences = m_ownSpeedPreferences.get();
    }
    // The session gets the same pointers the page holds, fallback services included, so page and
    // session read the same preferences.
    m_session = std::make_unique<PlayerSession>(
        std::move(video), initialPosition,
        PlayerSessionDependencies{m_dependencies.videoRepository, m_dependencies.pendingWrites,
                                  m_dependencies.languagePreferences, m_dependencies.speedPreferences, &preferences,
                                  m_dependencies.screenWake, m_dependencies.subtitleStore});

    // The stored loop switch is at hand at once, so the video view starts
    // with it instead of switching right after its start.
    m_session->loadSentenceLooping();
    // The controllers' callbacks capture this QPointer rather than this, so they become no-ops
    // once the page is destroyed.
    QPointer<PlayerPage> self(this);
    // The window control checks isShown before it acts, and isShown turns false as soon as the
    // destructor begins.
    PlayerWindowControlDependencies window{m_dependencies.windowManager, m_dependencies.channels,
                                           [self] { return self && self->isShown(); }};
    m_window = new PlayerWindowControl(std::move(window), this);
    // The playback controller looks the engine up through the page on each call. It gets null once
    // the page is gone or has no component.
    PlayerSentencePlaybackDependencies playback{m_session.get(), [self] { return self ? self->engine() : nullptr; },
                                                m_dependencies.trackAction};
    m_playback = new PlayerSentencePlayback(std::move(playback), this);
    // A speed change rebuilds the page only while the page is shown.
    connect(m_playback, &PlayerSentencePlayback::speedCycled, this, [this] {
        if (isShown())
            rebuild();
    });
    // The component must exist before the layout controller, which is given it.
    buildComponent();

    m_layout = new PlayerPageLayoutController(
        this, m_component,
        [self](PlayerListSpot spot) { return self ? self->listSettings(spot) : SubtitleListSettings{}; },
        m_dependencies.listDependencies,
        [self] {
            if (self)
                self->toggleSubtitleSheet();
        });
    PlayerPageSheets::Callbacks sheetCallbacks;
    sheetCallbacks.sheetListSettings = [self] {
        return self ? self->listSettings(PlayerListSpot::sheet) : SubtitleListSettings{};
    };
    // Rebuilds the page after the subtitle sheet closes, if the page is still shown.
    sheetCallbacks.onSubtitleSheetClosed = [self] {
        if (self && self->isShown())
            self->rebuild();
    };
    sheetCallbacks.onSettingsEntry = [self](PlayerSettingsSheet::Entry entry) {
        if (self)
            self->onSettingsEntry(entry);
    };
    sheetCallbacks.onTrackChosen = [self](const QString& trackId) {
        // Choosing a track runs as a detached task started through spawn.
        if (self)
            spawn(kSource, self->chooseSubtitleTrack(trackId));
    };
    m_sheets = new PlayerPageSheets(this, m_dependencies.listDependencies, std::move(sheetCallbacks));
    // The panel is added before the first apply. panelInputs reads m_layout, which is set above,
    // to decide whether to show the title.
    buildSentencePanel();
    m_layout->apply();

    loadSpeechLocale();
    // The resume position is read only when the caller gave no start position. onSubtitlesLoaded
    // prefers the given position anyway.
    if (!m_session->initialPosition())
        spawn(kSource, loadResumePosition());
    // A server copy is made only when a study dependency is given.
    trySyncServerSubtitleOnEnter();
}

PlayerPage::~PlayerPage()
{
    // Set first: from here on, every engine callback and every coroutine that resumes checks
    // isShown or m_leaving and stops.
    m_leaving = true;
    m_window->release();
    m_sheets->closeAll();
    // Any scheduled upload of edited subtitles is flushed before the session saves progress.
    uploadPendingEditedSubtitleOnLeave();
    m_session->saveProgressOnExit();
    // The video view ends its engine now, while the page can still ignore
    // what the engine reports on the way out.
    delete m_component;
}

// ---- Building ---------------------------------------------------------------------

void PlayerPage::buildComponent()
{
    QPointer<PlayerPage> self(this);
    // The engine reports through these; nothing reaches a page on its way out.
    auto live = [self] { return self && !self->m_leaving; };
    SegmentPlaybackCallbacks callbacks;
    // Reports that change the page run through guarded with the page's source. Position reports
    // call straight through and only update the session.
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

    // The values given to the component are remembered, so rebuild can tell which of them changed
    // since.
    const Video& video = m_session->video();
    const bool looping = m_session->isLooping();
    const auto start = m_session->startPosition();
    m_componentLooping = looping;
    m_componentStart = start;
    m_componentFullscreen = m_session->isFullscreen();
    // A factory in the dependencies replaces the default component. Either way the page is its
    // parent.
    if (m_dependencies.createComponent) {
        m_component = m_dependencies.createComponent(video, looping, start, std::move(callbacks), this);
    } else {
        VideoPlayerComponentDependencies componentDependencies;
        componentDependencies.preferences = m_dependencies.preferences;
        componentDependencies.subtitleStore = m_dependencies.subtitleStore;
        componentDependencies.trackAction = m_dependencies.trackAction;
        componentDependencies.playerFactory = m_dependencies.playerFactory;
        m_component = new VideoPlayerComponent(video, looping, start, std::move(callbacks),
                                               std::move(componentDependencies), this);
    }
    m_component->setObjectName(QStringLiteral("videoPlayerComponent"));
    connect(m_component, &VideoPlayerComponent::backRequested, this,
            [this] { guarded(kSource, [this] { handleBackPressed(); }); });
    connect(m_component, &VideoPlayerComponent::settingsRequested, this,
            [this] { guarded(kSource, [this] { showSettingsDialog(); }); });
    connect(m_component, &VideoPlayerComponent::fullscreenToggleRequested, this,
            [this] { guarded(kSource, [this] { toggleVideoFullscreen(); }); });
    // Only the file name of the set-aside path goes into the snack bar.
    connect(m_component, &VideoPlayerComponent::workingCopySetAside, this, [this](const QString& path) {
        guarded(kSource, [&] { showSnackBar(kWorkingCopySetAsideText.arg(QFileInfo(path).fileName())); });
    });
    connect(m_component, &VideoPlayerComponent::noSoundDevice, this,
            [this] { guarded(kSource, [this] { showSnackBar(VideoPlayerComponent::kNoSoundDeviceText); }); });
}

// Brings every view in line with the session. Looping and the start position are sent to the
// component only when they differ from what it last got, so the many rebuilds per cue change do
// not send them again.
void PlayerPage::rebuild()
{
    const bool looping = m_session->isLooping();
    const bool fullscreen = m_session->isFullscreen();
    if (m_component) {
        if (m_componentLooping != looping) {
            m_componentLooping = looping;
            m_component->setLooping(looping);
        }
        const auto start = m_session->startPosition();
        if (m_componentStart != start) {
            m_componentStart = start;
            m_component->setInitialPosition(start);
        }
    }
    // Checked even without a component, so the page's background and the remembered value still
    // follow full screen.
    if (m_componentFullscreen != fullscreen) {
        m_componentFullscreen = fullscreen;
        if (m_component)
            m_component->setFullscreen(fullscreen);
        // Full screen shows the video alone, on black.
        setAutoFillBackground(fullscreen);
        // A default QPalette sets no colours, so leaving full screen goes back to the inherited
        // ones.
        QPalette look;
        if (fullscreen)
            look.setColor(QPalette::Window, Qt::black);
        setPalette(look);
    }
    m_layout->setFullscreen(fullscreen);
    m_layout->apply();
    // Null until buildSentencePanel has run.
    if (m_panel) {
        m_panel->setInputs(panelInputs());
        m_sentenceStudy->refreshStars();
    }
    updateLists();
    // Counted on every rebuild, and stateChanged tells listeners the page state may have changed.
    ++m_rebuildCount;
    Q_EMIT stateChanged();
}

// True until the destructor starts. It does not reflect whether the widget is actually visible.
bool PlayerPage::isShown() const
{
    return !m_leaving;
}

SegmentPlaybackEngine* PlayerPage::engine() const
{
    // Null when there is no component.
    return m_component ? m_component->engine() : nullptr;
}

// ---- Opening ----------------------------------------------------------------------

void PlayerPage::loadSpeechLocale()
{
    // Unlike the other loads, a failure here is reported.
    guarded(kSource, [this] {
        // The rebuild is inside the same guarded block, so it is skipped if the load throws.
        m_session->loadSpeechLocale();
        rebuild();
    });
}

// Reads the stored video for its last played position. It returns with no effect when there is no
// repository or when the page went away during the read. Any exception is only logged at debug
// level, and the page carries on without a resume position.
QCoro::Task<void> PlayerPage::loadResumePosition()
{
    VideoRepository* repository = m_dependencies.videoRepository;
    if (!repository)
        co_return;
    QPointer<PlayerPage> self(this);
    const QString videoId = m_session->video().id;
    try {
        auto read = repository->getVideoById(videoId);
        const std::optional<Video> stored = co_await std::move(read);
        if (!self || !isShown())
            co_return;
        // A missing record and a missing position both hand nullopt to the session.
        m_session->takeResumePosition(stored ? stored->lastPlayedPosition : std::nullopt);
        rebuild();
    } catch (...) {
        qCDebug(lcPlayer).noquote() << QStringLiteral("[PlayerPage] Reading the resume position failed: ")
                + describeException(std::current_exception());
    }
}

void PlayerPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Takes focus only when no widget has it or when the focus lies outside the page, so a child
    // with focus keeps it.
    const QWidget* focused = QApplication::focusWidget();
    if (!focused || (focused != this && !isAncestorOf(focused)))
        setFocus(Qt::OtherFocusReason);
    // Only the first show queues the surface refresh. The zero timer runs it once control returns
    // to the event loop.
    if (!m_firstShowHandled) {
        m_firstShowHandled = true;
        // After the first frame has been drawn.
        QTimer::singleShot(0, this, [this] { m_window->requestSurfaceRefresh(kFirstFrameRedraw); });
    }
}

// ---- Reports of the video view ------------------------------------------------

void PlayerPage::onSubtitlesLoaded(const QList<SubtitleCue>& cues)
{
    // A given start position wins over the resume position. Either seek happens at most once:
    // startSeekDone is checked here and again after the delay.
    m_session->takeLoadedCues(cues);
    rebuild();
    const auto initialPosition = m_session->initialPosition();
    const auto resumePosition = m_session->resumePosition();
    if (!m_session->startSeekDone() && initialPosition)
        spawn(kSource, applyStartSeek(*initialPosition, false));
    else if (!m_session->startSeekDone() && resumePosition)
        spawn(kSource, applyStartSeek(*resumePosition, true));
    // An empty cue list requests no redraw.
    if (!cues.isEmpty())
        m_window->requestSurfaceRefresh(kSubtitlesLoadedRedraw);
}

// Waits kStartSeekDelay, then rechecks whatever may have changed meanwhile: the page gone or
// leaving, no component, or a seek already done. The flag is set before the seek is spawned, so a
// second pending task sees it and stops.
QCoro::Task<void> PlayerPage::applyStartSeek(microseconds position, bool resume)
{
    QPointer<PlayerPage> self(this);
    auto delay = QCoro::sleepFor(kStartSeekDelay);
    co_await std::move(delay);
    if (!self || !isShown() || !m_component || m_session->startSeekDone())
        co_return;
    if (resume)
        qCDebug(lcPlayer).noquote() << QStringLiteral(">>> Applying resume seek at ")
                + PlayerSession::formatDurationText(position) + QStringLiteral(" after subtitles loaded");
    m_session->markStartSeekDone();
    spawn(kSource, m_component->engine()->seekToTime(position));
}

void PlayerPage::onSubtitleChanged(const std::optional<SubtitleCue>& cue)
{
    // Leaving a cue (nullopt) still rebuilds, but progress is saved only for a real cue.
    m_session->setCurrentCue(cue);
    rebuild();
    if (cue)
        m_session->saveCueProgress(*cue);
}

void PlayerPage::onPositionChanged(microseconds position)
{
    // Only stored: position reports do not trigger a rebuild.
    m_session->setPosition(position);
}

void PlayerPage::setPlaying(bool playing)
{
    m_session->setPlaying(playing);
    rebuild();
}

// ---- Playback -------------------------------------------------------------------------

void PlayerPage::onSubtitleItemTap(int index)
{
    // An index with no cue is ignored, and the tap is not tracked.
    const std::optional<SubtitleCue> cue = m_session->cueAt(index);
    if (!cue)
        return;
    m_playback->track(QStringLiteral("player_subtitle_item_tap"));
    m_session->selectTappedCue(*cue);
    rebuild();
    // Without a speed: the current rate stays.
    spawn(kSource, m_playback->playCue(*cue, SentencePlaybackPolicy::respectLoopSetting));
    // Progress is saved at the cue's start time, not at the playback position.
    m_session->saveProgress(cue->startTime);
}

void PlayerPage::setSentenceLooping(bool looping)
{
    // The component follows the switch even while the page is leaving. The session, the rebuild
    // and the stored setting change only while the page is shown.
    if (m_component) {
        m_componentLooping = looping;
        m_component->setLooping(looping);
    }
    if (!isShown())
        return;
    m_session->setLooping(looping);
    rebuild();
    m_session->storeLooping();
}

void PlayerPage::setTextHidden(bool hidden)
{
    m_session->setTextHidden(hidden);
    rebuild();
}

// ---- The cue list --------------------------------------------------------------------

int PlayerPage::getCurrentSubtitleIndex() const
{
    return m_session->currentCueIndex();
}

QStringList PlayerPage::buildContextWindow() const
{
    return m_session->contextWindow();
}

// An edit from a list goes on screen and into the engine, then is scheduled for upload to the
// server copy.
void PlayerPage::onSubtitlesUpdated(const QList<SubtitleCue>& cues)
{
    showCues(cues);
    scheduleEditedSubtitleUpload(cues);
}

// Shows a cue list without scheduling an upload, which takeServerCopy relies on. The engine gets
// the cues only if there is one.
void PlayerPage::showCues(const QList<SubtitleCue>& cues)
{
    m_session->takeEditedCues(cues);
    rebuild();
    if (SegmentPlaybackEngine* target = engine())
        target->updateSubtitles(cues);
}

void PlayerPage::openQQGroupDialog()
{
    if (m_dependencies.openQQGroupDialog)
        m_dependencies.openQQGroupDialog(this, m_session->video().id);
}

// ---- Full screen, back and leaving ------------------------------------------------

void PlayerPage::toggleVideoFullscreen()
{
    m_session->setFullscreen(!m_session->isFullscreen());
    rebuild();
    m_window->setFullscreen(m_session->isFullscreen());
}

void PlayerPage::leaveFullscreen()
{
    m_session->setFullscreen(false);
    rebuild();
    m_window->setFullscreen(false);
}

// A back press first leaves full screen. Only a back press outside full screen pops the route.
void PlayerPage::handleBackPressed()
{
    if (m_session->isFullscreen()) {
        leaveFullscreen();
        return;
    }
    if (Navigator* navigator = Navigator::of(this))
        navigator->pop();
}

// Tells whether the pop may go on. In full screen it leaves full screen instead and returns false.
bool PlayerPage::onWillPop()
{
    if (!m_session->isFullscreen())
        return true;
    leaveFullscreen();
    return false;
}

void PlayerPage::keyPressEvent(QKeyEvent* event)
{
    // Only a bare Escape is handled here. Escape with modifiers goes to QWidget as usual.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Accepted before the guarded call, so the event stops here even if leaving fails.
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

// ---- Layouts -------------------------------------------------------------------------

void PlayerPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The layout is applied again on every resize.
    m_layout->apply();
    // The landscape layout titles the panel.
    if (m_panel && m_panel->inputs().showTitle != (layoutMode() == PlayerLayoutMode::landscape)) {
        // New inputs are sent only when the title flag differs from the new layout mode. For
        // example, turning to landscape changes showTitle from false to true.
        m_panel->setInputs(panelInputs());
        m_sentenceStudy->refreshStars();
    }
    m_sheets->sizeSheetBox();
}

// Builds the settings for one place where the cue list appears. The shared part carries the
// session's cues, the current index and callbacks that hold QPointers to the page and the playback
// controller. The switch then sets editing, the close button and the header's behaviour for each
// place.
SubtitleListSettings PlayerPage::listSettings(PlayerListSpot spot) const
{
    QPointer<PlayerPage> self(const_cast<PlayerPage*>(this));
    SubtitleListSettings settings;
    settings.video = m_session->video();
    settings.cues = m_session->cues();
    // Example: with no cues the index is -1 whatever the session reports.
    settings.currentIndex = settings.cues.isEmpty() ? -1 : getCurrentSubtitleIndex();
    settings.hideText = m_session->isTextHidden();
    settings.onItemTap = [self](int index) {
        if (self)
            self->onSubtitleItemTap(index);
    };
    // Goes through a static coroutine that takes the QPointer, so the task never reaches a
    // destroyed page.
    settings.onSubtitlesUpdated = [self](QList<SubtitleCue> cues) { return updateFromList(self, std::move(cues)); };
    QPointer<PlayerSentencePlayback> playback(m_playback);
    settings.onPreviewCue = [playback](SubtitleCue cue, bool exactBounds) {
        return PlayerSentencePlayback::previewFrom(playback, std::move(cue), exactBounds);
    };
    settings.onStopPreview = [playback] { return PlayerSentencePlayback::stopPreviewFrom(playback); };
    settings.onOpenGroupDialog = [self] {
        if (self)
            self->openQQGroupDialog();
    };
    const bool hasCurrent = m_session->currentCue().has_value();
    switch (spot) {
    case PlayerListSpot::inlinePortrait:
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
    case PlayerListSpot::sheet:
        settings.allowEditing = true;
        settings.showCloseButton = true;
        settings.onHeaderTap = [self] {
            if (self && self->m_sheets->subtitleSheet())
                self->m_sheets->subtitleSheet()->reject();
        };
        settings.startInEditMode = m_sheets->sheetStartsInEditMode();
        // The sheet always claims a current cue, whether or not the session has one.
        settings.hasCurrentCue = true;
        break;
    // The landscape column allows editing in place and sets no header tap or close button.
    case PlayerListSpot::landscapeColumn:
        settings.allowEditing = true;
        settings.hasCurrentCue = hasCurrent;
        break;
    }
    return settings;
}

void PlayerPage::updateLists()
{
    m_layout->updateLists();
    // The sheet's list gets freshly built settings on every call.
    m_sheets->updateSheetList(listSettings(PlayerListSpot::sheet));
}

// Completes without suspending: the update runs before the co_return.
QCoro::Task<void> PlayerPage::updateFromList(QPointer<PlayerPage> self, QList<SubtitleCue> cues)
{
    if (self)
        self->onSubtitlesUpdated(cues);
    co_return;
}

// ---- Sheets and dialogs -------------------------------------------------------------------

void PlayerPage::openSubtitleSheet(bool startInEditMode)
{
    m_sheets->openSubtitleSheet(startInEditMode);
}

void PlayerPage::toggleSubtitleSheet()
{
    m_sheets->toggleSubtitleSheet();
}

void PlayerPage::showSettingsDialog()
{
    m_sheets->showSettingsSheet(getCurrentPlaybackSpeed());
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
        // An injected opener takes precedence over pushing the settings route.
        if (m_dependencies.openAppSettings)
            m_dependencies.openAppSettings(this);
        else
            pushRouteFrom(this, routes::settings);
        break;
    case PlayerSettingsSheet::Entry::audioDiagnosis:
        // Without a component, the constant diagnosis text is shown.
        showSnackBar(m_component ? m_component->diagnoseAudio() : VideoPlayerComponent::kAudioDiagnosisText);
        break;
    }
}

void PlayerPage::showSubtitleTrackDialog()
{
    const SubtitleTrackDialog* shown = m_sheets->trackDialog();
    // Does nothing without a component or while the dialog is already visible, so repeated choices
    // do not stack dialogs.
    if (!m_component || (shown && shown->isVisible()))
        return;
    m_sheets->showTrackDialog(m_session->video().subtitleTracks, m_component->getSelectedSubtitleTrackId());
}

QCoro::Task<void> PlayerPage::chooseSubtitleTrack(QString trackId)
{
    QPointer<PlayerPage> self(this);
    // The component is held by a QPointer across the await. The snack bar appears only if the page
    // is still shown afterwards.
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
    if (SnackBarOverlay* snacks = SnackBarOverlay::ensureFor(this))
        snacks->showSnackBar(text);
}

// ---- The current-sentence panel ----------------------------------------------------------

void PlayerPage::buildSentencePanel()
{
    // One analytics route for the page and everything on it.
    if (m_dependencies.trackAction) {
        // Adapts the page's two-argument tracker to a one-argument one by passing an empty second
        // argument. It is filled in only where no tracker was given.
        auto track = [track = m_dependencies.trackAction](const QString& name) { track(name, {}); };
        if (!m_dependencies.panelDependencies.trackAction)
            m_dependencies.panelDependencies.trackAction = track;
        if (!m_dependencies.sentenceStudy.trackAction)
            m_dependencies.sentenceStudy.trackAction = track;
    }
    // The panel is parented to the slot and added to the slot's layout, so that layout must exist.
    m_panel = new CurrentSentencePanel(panelInputs(), m_dependencies.panelDependencies, sentencePanelSlot());
    m_panel->setObjectName(QStringLiteral("currentSentencePanel"));
    sentencePanelSlot()->layout()->addWidget(m_panel);
    // The actions come from the study controller, so setActions must follow the controller's
    // construction.
    m_sentenceStudy = new SentenceStudyController(m_panel, m_dependencies.sentenceStudy);
    m_panel->setActions(m_sentenceStudy->actions());
}

CurrentSentencePanelInputs PlayerPage::panelInputs() const
{
    QPointer<PlayerPage> self(const_cast<PlayerPage*>(this));
    // Wraps a page method as a callback that runs it through guarded, and only while the page
    // exists and is shown.
    auto call = [self](void (PlayerPage::*method)()) {
        return [self, method] {
            if (self && self->isShown())
                guarded(kSource, [&] { (self->*method)(); });
        };
    };
    CurrentSentencePanelInputs inputs;
    inputs.cue = m_session->currentCue();
    inputs.videoId = m_session->video().id;
    inputs.video = m_session->video();
    inputs.isLooping = m_session->isLooping();
    inputs.onLoopChanged = [self](bool looping) {
        if (self && self->isShown())
            self->setSentenceLooping(looping);
    };
    inputs.onPlayNormal = call(&PlayerPage::playCurrentNormal);
    inputs.onPlaySlow = call(&PlayerPage::playCurrentQuarter);
    inputs.onPlayFast = call(&PlayerPage::playCurrentFast);
    inputs.onPlayNormalOnce = call(&PlayerPage::playCurrentNormalOnce);
    inputs.onPlaySlowOnce = call(&PlayerPage::playCurrentQuarterOnce);
    inputs.onPlayFastOnce = call(&PlayerPage::playCurrentFastOnce);
    inputs.onCycleSpeed = call(&PlayerPage::cyclePlaybackSpeed);
    inputs.playbackSpeed = getCurrentPlaybackSpeed();
    inputs.contextSentences = buildContextWindow();
    inputs.ttsLocale = m_session->speechLocale();
    // Also false while the layout controller is null. The title shows only in landscape mode.
    inputs.showTitle = m_layout && layoutMode() == PlayerLayoutMode::landscape;
    inputs.allCues = m_session->cues();
    inputs.onSubtitlesUpdated = [self](QList<SubtitleCue> cues) { return saveFromPanel(self, std::move(cues)); };
    QPointer<PlayerSentencePlayback> playback(m_playback);
    inputs.onPreviewCue = [playback](SubtitleCue cue, bool exactBounds) {
        return PlayerSentencePlayback::previewFrom(playback, std::move(cue), exactBounds);
    };
    inputs.onStopPreview = [playback] { return PlayerSentencePlayback::stopPreviewFrom(playback); };
    inputs.hideText = m_session->isTextHidden();
    inputs.onHideTextChanged = [self](bool hidden) {
        if (self && self->isShown())
            self->setTextHidden(hidden);
    };
    return inputs;
}

// ---- Edits from the panel and the listening-restore page -----------------------------------

QCoro::Task<void> PlayerPage::onSubtitlesEdited(QList<SubtitleCue> cues)
{
    // Shows the edit and schedules its upload first, then awaits the working-copy save. A save
    // failure reaches the caller.
    onSubtitlesUpdated(cues);
    auto save = m_session->saveEditedCues(std::move(cues));
    co_await std::move(save);
}

// Static and taking the page by QPointer, because the panel may call it after the page is gone. In
// that case it throws AppError instead of touching the page. It takes the edit over, then saves
// it, and each failure becomes AppError(kSaveEditFailedText) with its reason.
QCoro::Task<void> PlayerPage::saveFromPanel(QPointer<PlayerPage> self, QList<SubtitleCue> cues)
{
    if (!self || !self->isShown())
        throw AppError(kSaveEditFailedText, QStringLiteral("the player page has closed"));
    // Taking the list over fails on its own; nothing is saved then.
    bool taken = false;
    // Success is read from the flag that is set only at the end of the block.
    guarded(kSource, [&] {
        self->onSubtitlesUpdated(cues);
        taken = true;
    });
    if (!taken)
        throw AppError(kSaveEditFailedText, QStringLiteral("the edited list was not taken over"));
    // The failure is kept so that it can be logged and turned into AppError after the try block.
    std::exception_ptr failure;
    try {
        auto save = self->m_session->saveEditedCues(std::move(cues));
        co_await std::move(save);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // The edit is on screen and in the player; only the working copy did
    // not take it. The screen that made the edit says so.
    const QString why = describeException(failure);
    qCWarning(lcPlayer).noquote() << QStringLiteral("[PlayerPage] Saving the edited subtitles failed: ") + why;
    throw AppError(kSaveEditFailedText, why);
}

// ---- The server copy of edited subtitles (EditedSubtitleServerCopy) -----------------------

void PlayerPage::trySyncServerSubtitleOnEnter()
{
    // Without a study dependency there is no server copy, and scheduleEditedSubtitleUpload and
    // uploadPendingEditedSubtitleOnLeave do nothing.
    if (m_dependencies.serverCopy.study) {
        m_serverCopy = new EditedSubtitleServerCopy(m_session->video(), m_dependencies.serverCopy, this);
        spawn(kSource, takeServerCopy(this));
    }
}

// Calls syncOnOpen before the first suspension, while self is still the page that started it.
// After the await it checks self and m_leaving before showing anything.
QCoro::Task<void> PlayerPage::takeServerCopy(QPointer<PlayerPage> self)
{
    auto syncing = self->m_serverCopy->syncOnOpen();
    const std::optional<QList<SubtitleCue>> cues = co_await std::move(syncing);
    // A nullopt result means there is nothing to show.
    if (!cues || !self || self->m_leaving)
        co_return;
    // Not an edit: shown, but not sent back to the server.
    self->showCues(*cues);
}

void PlayerPage::scheduleEditedSubtitleUpload(const QList<SubtitleCue>& cues)
{
    if (m_serverCopy)
        m_serverCopy->scheduleUpload(cues);
}

void PlayerPage::uploadPendingEditedSubtitleOnLeave()
{
    // Sends any upload that scheduleUpload still holds, while the page is being destroyed.
    if (m_serverCopy)
        m_serverCopy->flushOnLeave();
}

} // namespace parlowen
