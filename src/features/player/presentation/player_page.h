#pragma once

// The screen of route "/player": one video with its video view, the current
// sentence panel and the subtitle list. The page holds the video view and
// forwards what the learner does: what it knows and decides is its session
// (PlayerSession), where its parts go its layout controller, and its sheets
// and dialogs PlayerPageSheets, its sentence playback PlayerSentencePlayback
// and its window PlayerWindowControl. It handles leaving.

#include "domain/subtitle_cue.h"
#include "domain/video.h"
#include "features/player/application/edited_subtitle_server_copy.h"
#include "features/player/application/player_session.h"
#include "features/player/application/segment_playback_engine.h"
#include "features/player/presentation/player_page_layout.h"
#include "features/player/presentation/player_page_dialogs.h"
#include "features/player/presentation/player_page_layout_controller.h"
#include "features/player/presentation/player_page_sheets.h"
#include "features/player/presentation/player_sentence_playback.h"
#include "features/player/presentation/player_window_control.h"
#include "features/player/presentation/current_sentence_panel.h"
#include "features/player/presentation/sentence_study_controller.h"
#include "features/player/presentation/subtitle_list_component.h"
#include "features/player/presentation/video_player_component.h"
#include "media/media_player.h" // the engine's inline accessors need the complete type
#include "platform/window_manager.h"

#include <QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace parlowen {

class BottomSheet;
class LanguagePreferencesService;
class MethodChannelRegistry;
class PlaybackSpeedPreferencesService;
class PendingWrites;
class PreferencesStore;
class ScreenWakeLock;
class SubtitleEditorService;
class VideoRepository;

struct PlayerPageDependencies {
    using ComponentFactory = std::function<VideoPlayerComponent*(
        const Video& video, bool isLooping, std::optional<std::chrono::microseconds> initialPosition,
        SegmentPlaybackCallbacks callbacks, QWidget* parent)>;

    VideoRepository* videoRepository = nullptr;                  // progress is not kept without one
    PendingWrites* pendingWrites = nullptr;                      // the exit write runs untracked when null
    LanguagePreferencesService* languagePreferences = nullptr;   // a default one when null
    PlaybackSpeedPreferencesService* speedPreferences = nullptr; // a default one when null
    PreferencesStore* preferences = nullptr;                     // required
    // Required: the working copies. The page hands it to its session, video
    // view, subtitle lists and server copy.
    const SubtitleEditorService* subtitleStore = nullptr;
    WindowManager* windowManager = nullptr;          // none: full-screen changes fail
    const MethodChannelRegistry* channels = nullptr; // none: redraw requests fail
    ScreenWakeLock* screenWake = nullptr;            // none: the display may sleep while playing
    SegmentPlaybackEngine::TrackAction trackAction;  // nothing is reported when empty
    // Builds the video view; the real one (with its picture) when empty.
    ComponentFactory createComponent;
    // Makes the real video view's media player; its own (an MpvPlayer) when
    // empty. Not used with createComponent.
    VideoPlayerComponent::PlayerFactory playerFactory;
    // The community-group dialog for this video; nothing happens without one.
    std::function<void(QWidget* context, const QString& videoId)> openQQGroupDialog;
    // The settings sheet's "应用设置"; the "/settings" route when empty.
    std::function<void(QWidget* context)> openAppSettings;
    // Given to every subtitle list of the page.
    SubtitleListDependencies listDependencies;
    // The current-sentence panel's study flows (with the session token and
    // AI settings they check before they send anything) and its edit page;
    // both report analytics through trackAction when theirs is empty.
    SentenceStudyControllerDependencies sentenceStudy;
    CurrentSentencePanelDependencies panelDependencies;
    // The server copy of edited subtitles; none without a study repository.
    EditedSubtitleServerCopyDependencies serverCopy;
};

class PlayerPage : public QWidget {
    Q_OBJECT

public:
    static inline const QString kFirstFrameRedraw = PlayerWindowControl::kFirstFrameRedraw;
    static inline const QString kSubtitlesLoadedRedraw = PlayerWindowControl::kSubtitlesLoadedRedraw;
    // %1: the name the unreadable working copy was kept under.
    static inline const QString kWorkingCopySetAsideText = QStringLiteral("字幕副本无法读取，已另存为 %1");
    static inline const QString kSaveEditFailedText = QStringLiteral("字幕保存失败，请稍后再试");

    PlayerPage(Video video, std::optional<std::chrono::microseconds> initialPosition,
               PlayerPageDependencies dependencies, QWidget* parent = nullptr);
    ~PlayerPage() override;

    // ---- State --------------------------------------------------------------
    const PlayerSession& session() const { return *m_session; }
    const Video& video() const { return m_session->video(); }
    std::optional<std::chrono::microseconds> initialPosition() const { return m_session->initialPosition(); }
    VideoPlayerComponent* component() const { return m_component; }
    const QList<SubtitleCue>& subtitleCues() const { return m_session->cues(); }
    const std::optional<SubtitleCue>& currentSubtitle() const { return m_session->currentCue(); }
    std::chrono::microseconds currentPosition() const { return m_session->position(); }
    std::optional<std::chrono::microseconds> resumePosition() const { return m_session->resumePosition(); }
    std::optional<std::chrono::microseconds> lastSavedStart() const { return m_session->lastSavedStart(); }
    std::optional<QString> speechLocale() const { return m_session->speechLocale(); }
    bool isSentenceLooping() const { return m_session->isLooping(); }
    bool isTextHidden() const { return m_session->isTextHidden(); }
    bool isPlaying() const { return m_session->isPlaying(); }
    bool isVideoFullscreen() const { return m_session->isFullscreen(); }
    bool startSeekDone() const { return m_session->startSeekDone(); }
    int rebuildCount() const { return m_rebuildCount; }

    // Where the current-sentence panel goes (its layout takes the panel).
    QWidget* sentencePanelSlot() const { return m_layout->sentencePanelSlot(); }
    CurrentSentencePanel* sentencePanel() const { return m_panel; }
    SentenceStudyController* sentenceStudy() const { return m_sentenceStudy; }
    // What the panel is given for the page's present state.
    CurrentSentencePanelInputs panelInputs() const;

    // ---- Layouts ----------------------------------------------------------------
    // The geometry in force (portrait, landscape or full screen).
    const PlayerPageGeometry& layoutGeometry() const { return m_layout->geometry(); }
    PlayerLayoutMode layoutMode() const { return m_layout->geometry().mode; }
    // The list under the video in portrait and the landscape column; null
    // until that layout was first shown.
    SubtitleListComponent* inlineSubtitleList() const { return m_layout->inlineList(); }
    SubtitleListComponent* columnSubtitleList() const { return m_layout->columnList(); }
    // The subtitle sheet and its list while the sheet is open.
    BottomSheet* subtitleSheet() const { return m_sheets->subtitleSheet(); }
    SubtitleListComponent* sheetSubtitleList() const { return m_sheets->sheetList(); }
    bool isSubtitleSheetOpen() const { return m_sheets->isSubtitleSheetOpen(); }
    bool isInlineListHidden() const { return m_layout->isInlineListHidden(); }
    // The "字幕列表" button over the video while the inline list is hidden.
    QAbstractButton* floatingSubtitleButton() const { return m_layout->floatingButton(); }
    // The settings sheet and the track dialog while they are shown.
    PlayerSettingsSheet* settingsSheet() const { return m_sheets->settingsSheet(); }
    SubtitleTrackDialog* subtitleTrackDialog() const { return m_sheets->trackDialog(); }

    // The list in a bottom sheet of 80 % of the window height; ignored while
    // it is open.
    void openSubtitleSheet(bool startInEditMode = false);
    void toggleSubtitleSheet();
    // The overlay's settings button.
    void showSettingsDialog();
    // "选择字幕轨道"; nothing without the video view.
    void showSubtitleTrackDialog();

    // ---- What the video view reports ------------------------------------------
    void onSubtitlesLoaded(const QList<SubtitleCue>& cues);
    void onSubtitleChanged(const std::optional<SubtitleCue>& cue);
    void onPositionChanged(std::chrono::microseconds position);
    void setPlaying(bool playing);

    // ---- Playback, for the panel and the list ---------------------------------
    PlayerSentencePlayback* playback() const { return m_playback; }
    QCoro::Task<void> playCueWithPolicy(SubtitleCue cue, SentencePlaybackPolicy policy,
                                        std::optional<double> speed = std::nullopt, bool exactBounds = false)
    {
        return m_playback->playCue(std::move(cue), policy, speed, exactBounds);
    }
    double resolvePlaybackSpeed(SentencePlaybackSpeedPreset preset) const { return m_playback->resolveSpeed(preset); }
    void playCurrentNormal() { m_playback->playCurrentNormal(); }
    void playCurrentQuarter() { m_playback->playCurrentQuarter(); }
    void playCurrentFast() { m_playback->playCurrentFast(); }
    void playCurrentNormalOnce()
    {
        m_playback->playCurrent(SentencePlaybackPolicy::playOnce, SentencePlaybackSpeedPreset::normal);
    }
    void playCurrentQuarterOnce()
    {
        m_playback->playCurrent(SentencePlaybackPolicy::playOnce, SentencePlaybackSpeedPreset::slow);
    }
    void playCurrentFastOnce()
    {
        m_playback->playCurrent(SentencePlaybackPolicy::playOnce, SentencePlaybackSpeedPreset::fast);
    }
    void onSubtitleItemTap(int index);
    void playPreviewCue(const SubtitleCue& cue, bool exactBounds = false) { m_playback->playPreview(cue, exactBounds); }
    void stopPreviewCue() { m_playback->stopPreview(); }
    void setSentenceLooping(bool looping);
    void setTextHidden(bool hidden);
    void cyclePlaybackSpeed() { m_playback->cycleSpeed(); }
    double getCurrentPlaybackSpeed() const { return m_playback->currentSpeed(); }
    int getCurrentSubtitleIndex() const;
    // The texts of the current cue and up to four cues on either side.
    QStringList buildContextWindow() const;
    void onSubtitlesUpdated(const QList<SubtitleCue>& cues);
    // An edited list from the current-sentence panel or the listening-restore
    // page, which do not save it themselves: handed on like the list's edits
    // and written to the working copy, signed in or not. A failed write
    // reaches the caller (AppError) after the list was handed on.
    QCoro::Task<void> onSubtitlesEdited(QList<SubtitleCue> cues);
    void openQQGroupDialog();

    // ---- Full screen and back ---------------------------------------------------
    void toggleVideoFullscreen();
    // The overlay's back button: leaves full screen, else leaves the page.
    void handleBackPressed();
    // System back (Escape, closing the window): false while it only left full
    // screen.
    bool onWillPop();

Q_SIGNALS:
    // The page's state changed: the panel and the list redraw.
    void stateChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildComponent();
    void buildSentencePanel();
    void rebuild();
    SubtitleListSettings listSettings(PlayerListSpot spot) const;
    void updateLists();
    void onSettingsEntry(PlayerSettingsSheet::Entry entry);
    QCoro::Task<void> chooseSubtitleTrack(QString trackId);
    void showSnackBar(const QString& text);
    static QCoro::Task<void> updateFromList(QPointer<PlayerPage> self, QList<SubtitleCue> cues);
    // Takes a list the panel or the listening-restore page edited over and
    // saves it; fails with kSaveEditFailedText when it was not saved.
    static QCoro::Task<void> saveFromPanel(QPointer<PlayerPage> self, QList<SubtitleCue> cues);
    bool isShown() const;
    SegmentPlaybackEngine* engine() const;

    void loadSpeechLocale();
    QCoro::Task<void> loadResumePosition();
    QCoro::Task<void> applyStartSeek(std::chrono::microseconds position, bool resume);
    void leaveFullscreen();

    // The session, the list and the engine on `cues`.
    void showCues(const QList<SubtitleCue>& cues);
    void trySyncServerSubtitleOnEnter();
    static QCoro::Task<void> takeServerCopy(QPointer<PlayerPage> self);
    void scheduleEditedSubtitleUpload(const QList<SubtitleCue>& cues);
    void uploadPendingEditedSubtitleOnLeave();

    PlayerPageDependencies m_dependencies;
    std::unique_ptr<LanguagePreferencesService> m_ownLanguagePreferences;
    std::unique_ptr<PlaybackSpeedPreferencesService> m_ownSpeedPreferences;
    std::unique_ptr<PlayerSession> m_session;
    EditedSubtitleServerCopy* m_serverCopy = nullptr; // null without a study repository
    PlayerWindowControl* m_window = nullptr;
    PlayerSentencePlayback* m_playback = nullptr;

    QPointer<VideoPlayerComponent> m_component;
    PlayerPageLayoutController* m_layout = nullptr;
    PlayerPageSheets* m_sheets = nullptr;
    CurrentSentencePanel* m_panel = nullptr;
    SentenceStudyController* m_sentenceStudy = nullptr;

    bool m_firstShowHandled = false;
    bool m_leaving = false;
    int m_rebuildCount = 0;

    // What the video view was last told.
    bool m_componentLooping = false;
    std::optional<std::chrono::microseconds> m_componentStart;
    bool m_componentFullscreen = false;
};

} // namespace parlowen
