#pragma once

#include "features/library/application/library_home_service.h"
#include "features/library/domain/library_state.h"
#include "domain/video.h"
#include "features/library/presentation/library_menu.h"
#include "features/library/presentation/library_profile_views.h"
#include "features/library/presentation/library_video_actions.h"
#include "features/library/presentation/video_library_steps.h"
#include "features/library/presentation/video_list_item.h"
#include "features/library/application/new_version_notice_service.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace parlowen {

struct AppColorScheme;
class AppLogService;
class Clock;
class Drawer;
class EmptyLibraryWidget;
class FileDialogs;
class FloatingActionButton;
class LibraryNotifier;
class NavigationRail;
class ProfileActions;
class ProfilePictureSource;
class UrlLauncher;
class VideoLibraryPage;
class VideoListView;

// What the home screen works with: the library's rules and services, and
// the relink's file picker (null: the system's). Not owned.
struct VideoLibraryPageDependencies {
    LibraryHomeService::Dependencies home;
    FileDialogs* fileDialogs = nullptr;
    // The new-version dots and their read markers (null: no dots).
    NewVersionNoticeService* newVersionNotice = nullptr;
    // The log control centre's service; also where the menu's failures are
    // logged (null: the about dialog's taps open nothing).
    AppLogService* log = nullptr;
    // The about dialog's clock; required.
    const Clock* clock = nullptr;
    // The official discussion group's dialog over `context`; completes when
    // it closes (absent: the entries do nothing).
    std::function<QCoro::Task<void>(QWidget* context)> showCommunityGroup;
    // The account's profiles, watched while the page lives, and what is done
    // with a chosen one (either null: no profile is shown and no switcher
    // offered). The session and the current profile are those of `home`.
    UserProfiles* userProfiles = nullptr;
    ProfileActions* profileActions = nullptr;
    // Where the avatars' address pictures are downloaded (null: not shown).
    ProfilePictureSource* profilePictures = nullptr;
    // The library steps the page offers (see VideoLibrarySteps), made for
    // the page at the end of its construction: some steps live with it and
    // report to it (absent: local lists only and no optional entries).
    std::function<VideoLibrarySteps(VideoLibraryPage* page)> steps;
};

// The home screen: the library of the current data space, kept in step with
// the session and the current profile, the entries for importing videos and
// the per-video actions (open, locate, delete, relink).
class VideoLibraryPage : public QWidget {
    Q_OBJECT
public:
    using FetchRemoteVideos = VideoLibrarySteps::FetchRemoteVideos;

    explicit VideoLibraryPage(VideoLibraryPageDependencies dependencies, QWidget* parent = nullptr);
    ~VideoLibraryPage() override;

    static inline const QString kWideTitle = QStringLiteral("禾风听 | Parlowen");
    static inline const QString kNarrowTitle = QStringLiteral("禾风听");
    // Landscape windows lower than this get the scrolling menu column.
    static constexpr int kRailMinimumHeight = 520;
    static inline const QString kImportEntryMenuRoute = QStringLiteral("/video-library/import-entry-menu");
    static inline const QString kImportDialogRoute = QStringLiteral("/video-import-dialog");
    static inline const QString kExitConfirmationRoute = QStringLiteral("/video-library/exit-confirmation");
    static inline const QString kDeleteConfirmationRoute = LibraryVideoActions::kDeleteConfirmationRoute;
    static inline const QString kCancelImportRoute = LibraryVideoActions::kCancelImportRoute;
    static inline const QString kRelinkRoute = LibraryVideoActions::kRelinkRoute;
    static inline const QString kLanAuthRequiredRoute = LibraryVideoActions::kLanAuthRequiredRoute;
    static inline const QString kAboutRoute = LibraryMenu::kAboutRoute;
    static inline const QString kDeleteProfileConfirmationRoute = LibraryProfileViews::kDeleteConfirmationRoute;
    using MenuEntry = LibraryMenu::Entry;
    using enum LibraryMenu::Entry;

    // Landscape: wider than high (a square window is portrait).
    static bool isLandscape(const QSize& windowSize);
    static QString titleFor(const QSize& windowSize);
    // The theme's colours as the application palette gives them to `widget`
    // (not the widget's own palette, which a style sheet may have changed).
    static AppColorScheme themeColors(const QWidget* widget);

    // The library steps the page offers (see VideoLibrarySteps).
    const VideoLibrarySteps& steps() const { return m_steps; }
    // The file picker of the relink; the system's when none was given. Not owned.
    FileDialogs* fileDialogs() const { return m_actions->fileDialogs(); }

    QString titleText() const { return m_titleText; }
    bool isShowingLandscape() const { return m_landscape; }
    bool hasFetchedRemote() const { return m_home->hasFetchedRemote(); }
    std::optional<qint64> remoteProfileId() const { return m_home->remoteProfileId(); }
    // Whether a load or a fetch of the cloud list is under way.
    bool isSyncingRemote() const { return m_home->isSyncing(); }
    bool isImportDialogOpen() const { return m_isImportDialogOpen; }
    bool isOpeningPlayer() const { return m_isOpeningPlayer; }
    bool isRailExtended() const { return m_menu->isRailExtended(); }
    int railSelectedIndex() const { return m_menu->railSelectedIndex(); }
    // The drawer exists in portrait only, the rail in landscape only.
    Drawer* drawer() const { return m_menu->drawer(); }
    NavigationRail* rail() const { return m_menu->rail(); }
    // The rail's form for short landscape windows.
    QWidget* railFallback() const { return m_menu->railFallback(); }
    LibraryMenu* menu() const { return m_menu; }
    LibraryProfileViews* profileViews() const { return m_profiles; }
    // "loading", "error", "empty" or "list".
    QString bodyState() const;
    // Builds of the body (a state change or a change of the fetch fields).
    int rebuildCount() const { return m_rebuildCount; }
    // Whether the first load has run to its end.
    bool isFirstLoadDone() const { return m_firstLoadDone; }
    // The list of the videos: one painted row per video of the state.
    VideoListView* videoList() const { return m_videoList; }

    // Reloads the shown data space (F5).
    QCoro::Task<void> refresh();

    // Shown per video by the rows; the subtitle steps set them while they run.
    void setMkvExporting(const QString& videoId, bool exporting);
    void setRegeneratingStatus(const QString& videoId, std::optional<QString> text);

    // --- the rows ---------------------------------------------------------------------
    // What a row's options sheet runs for `video`; optional entries only
    // when the page has the step.
    VideoListItem::Actions rowActions(const Video& video);
    // The options sheet's entries of the shown video `videoId` (none when
    // it is not shown).
    QList<VideoListItem::OptionEntry> optionEntriesFor(const QString& videoId);
    // A row's tap: opens its video.
    void openRow(int row);
    // A row's "more" button: the options sheet of its video.
    QCoro::Task<void> showVideoOptions(int row);

    // --- import entries ---------------------------------------------------------
    // The sheet of the import button ("import_entry_menu") and the empty view ("empty_library").
    QCoro::Task<void> showImportEntryMenu(QString source);
    // The local-import dialog, one at a time: a request while one opens or
    // is open does nothing.
    QCoro::Task<void> showImportDialog();
    QCoro::Task<void> handleLanScanEntryTap(QString source);

    // --- menu and profiles (see LibraryMenu, LibraryProfileViews) ---------------------
    const NewVersionNoticeState& newVersionNotice() const { return m_menu->newVersionNotice(); }
    bool isLogCenterOpen() const { return m_menu->isLogCenterOpen(); }
    QCoro::Task<void> openLogControlCenter() { return m_menu->openLogControlCenter(); }
    std::optional<ProfileItem> resolveDrawerProfile() const { return m_profiles->resolveShown(); }
    QCoro::Task<void> showProfileSwitcher() { return m_profiles->showSwitcher(); }
    QCoro::Task<void> presentProfileSwitcherDialog() { return m_profiles->presentSwitcherDialog(); }

    // --- leaving --------------------------------------------------------------------
    // True only when the user confirmed leaving.
    QCoro::Task<bool> showExitConfirmationDialog();
    // A back request (window navigation): asks, then pops the home route or
    // closes the window.
    QCoro::Task<void> handleBackRequest();

    // --- per-video actions (see LibraryVideoActions) ------------------------------------
    // `context` is the tapped row (or any widget of the page).
    QCoro::Task<void> onVideoSelected(QWidget* context, Video video) { return m_actions->open(context, video); }
    QCoro::Task<void> openVideoFileDirectory(Video video) { return m_actions->openFileDirectory(video); }
    QCoro::Task<void> onVideoDelete(QWidget* context, Video video) { return m_actions->askToDelete(context, video); }
    QCoro::Task<void> deleteVideoRecord(bool deleteManagedFiles, Video video)
    {
        return m_actions->deleteRecord(deleteManagedFiles, video);
    }
    QCoro::Task<void> handleLanShareEntryTap(Video video) { return m_actions->shareViaLan(video); }
    void showRelinkDialog(QWidget* context, const Video& video) { m_actions->showRelinkDialog(context, video); }
    QCoro::Task<void> relinkVideo(QWidget* context, Video video) { return m_actions->relink(context, video); }
    // The share done (0..1) of the video download of an online import's row.
    void setImportDownloadProgress(const QString& videoId, std::optional<double> fraction);
    // Reloads the list after a video was edited and saved.
    void onVideoEdited(const Video& saved);

Q_SIGNALS:
    void firstLoadFinished();
    void sessionHandled();
    void profileHandled();
    // The delete of a video has ended (row removed, list reloaded).
    void videoDeleteFinished(const QString& videoId);
    // The drawer header, the switch button and the app-bar avatar were rebuilt.
    void profileViewsUpdated();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> runDemoImport();
    QCoro::Task<void> runVideoStep(VideoLibrarySteps::VideoStep step, QWidget* context, Video video);

    void render();
    void updateFrame();
    void placeOverlays();
    void setOpeningPlayer(bool opening);
    void showSnack(const QString& text);
    void trackImportButton();
    void track(const QString& event, const AnalyticsParameters& parameters = {});

    LibraryHomeService* m_home = nullptr;
    LibraryNotifier& m_library;

    VideoLibrarySteps m_steps;
    AnalyticsService* m_analytics = nullptr;

    bool m_isImportingDemo = false;
    bool m_isImportDialogOpen = false;
    bool m_isOpeningPlayer = false;
    bool m_firstLoadScheduled = false;
    // Until the first load has begun nothing has been read: no invitation yet.
    bool m_firstLoadStarted = false;
    bool m_firstLoadDone = false;
    bool m_landscape = false;
    bool m_shortRail = false;
    bool m_frameBuilt = false;
    int m_rebuildCount = 0;
    QString m_titleText;

    LibraryProfileViews* m_profiles = nullptr;
    LibraryMenu* m_menu = nullptr;
    LibraryVideoActions* m_actions = nullptr;
    QToolButton* m_menuButton = nullptr;
    QLabel* m_title = nullptr;
    QToolButton* m_settingsButton = nullptr;
    QStackedWidget* m_body = nullptr;
    QWidget* m_loadingView = nullptr;
    QWidget* m_errorView = nullptr;
    QLabel* m_errorMessage = nullptr;
    QPushButton* m_retryButton = nullptr;
    EmptyLibraryWidget* m_emptyView = nullptr;
    VideoListView* m_videoList = nullptr;
    FloatingActionButton* m_fab = nullptr;
    QWidget* m_cover = nullptr;
};

} // namespace parlowen
