#pragma once

#include "features/accounts/application/user_profiles.h"
#include "features/accounts/domain/profile_item.h"
#include "features/library/application/library_home_service.h"
#include "features/library/domain/library_state.h"
#include "domain/video.h"
#include "features/library/presentation/video_library_host.h"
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
class Drawer;
class EmptyLibraryWidget;
class FileDialogs;
class FloatingActionButton;
class LibraryNotifier;
class NavigationRail;
class ProfileActions;
class UrlLauncher;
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
    // The official discussion group's dialog over `context`; completes when
    // it closes (absent: the entries do nothing).
    std::function<QCoro::Task<void>(QWidget* context)> showCommunityGroup;
    // The account's profiles, watched while the page lives, and what is done
    // with a chosen one (either null: no profile is shown and no switcher
    // offered). The session and the current profile are those of `home`.
    UserProfiles* userProfiles = nullptr;
    ProfileActions* profileActions = nullptr;
};

// The home screen: the library of the current data space, kept in step with
// the session and the current profile, the entries for importing videos and
// the per-video actions (open, locate, delete, relink).
class VideoLibraryPage : public QWidget {
    Q_OBJECT
public:
    using FetchRemoteVideos = VideoLibraryHost::FetchRemoteVideos;

    explicit VideoLibraryPage(VideoLibraryPageDependencies dependencies, QWidget* parent = nullptr);
    ~VideoLibraryPage() override;

    static inline const QString kWideTitle = QStringLiteral("禾风听 | Parlowen");
    static inline const QString kNarrowTitle = QStringLiteral("禾风听");
    // Landscape windows lower than this get the scrolling menu column.
    static constexpr int kRailMinimumHeight = 520;
    static inline const QString kImportEntryMenuRoute = QStringLiteral("/video-library/import-entry-menu");
    static inline const QString kImportDialogRoute = QStringLiteral("/video-import-dialog");
    static inline const QString kExitConfirmationRoute = QStringLiteral("/video-library/exit-confirmation");
    static inline const QString kDeleteConfirmationRoute = QStringLiteral("/video-library/delete-video-confirmation");
    static inline const QString kCancelImportRoute = QStringLiteral("/video-library/cancel-import-confirmation");
    static inline const QString kRelinkRoute = QStringLiteral("/video-library/relink-video");
    static inline const QString kLanAuthRequiredRoute = QStringLiteral("/lan-share/auth-required");
    static inline const QString kAboutRoute = QStringLiteral("/video-library/about");
    static inline const QString kDeleteProfileConfirmationRoute = QStringLiteral(
        "/video-library/delete-profile-confirmation");
    // The destinations of the drawer and the rail, in rail order.
    enum MenuEntry {
        userInfoEntry,
        favoritesEntry,
        favoritesTestEntry,
        settingsEntry,
        communityGroupEntry,
        aboutEntry
    };

    // Landscape: wider than high (a square window is portrait).
    static bool isLandscape(const QSize& windowSize);
    static QString titleFor(const QSize& windowSize);
    // The theme's colours as the application palette gives them to `widget`
    // (not the widget's own palette, which a style sheet may have changed).
    static AppColorScheme themeColors(const QWidget* widget);

    // The library steps the page offers (see VideoLibraryHost).
    void setHost(VideoLibraryHost host);
    const VideoLibraryHost& host() const { return m_host; }
    // The cloud list merge alone; without one the page shows local lists only.
    void setFetchRemoteVideos(FetchRemoteVideos fetch);
    // The file picker of the relink; the system's when not set. Not owned.
    void setFileDialogs(FileDialogs* dialogs) { m_fileDialogs = dialogs; }
    FileDialogs* fileDialogs() const { return m_fileDialogs; }

    QString titleText() const { return m_titleText; }
    bool isShowingLandscape() const { return m_landscape; }
    bool hasFetchedRemote() const { return m_home->hasFetchedRemote(); }
    std::optional<qint64> remoteProfileId() const { return m_home->remoteProfileId(); }
    // Whether a load or a fetch of the cloud list is under way.
    bool isSyncingRemote() const { return m_home->isSyncing(); }
    bool isImportDialogOpen() const { return m_isImportDialogOpen; }
    bool isOpeningPlayer() const { return m_isOpeningPlayer; }
    bool isRailExtended() const { return m_isRailExtended; }
    int railSelectedIndex() const { return m_railSelectedIndex; }
    // The drawer exists in portrait only, the rail in landscape only.
    Drawer* drawer() const { return m_drawer; }
    NavigationRail* rail() const { return m_rail; }
    // The rail's form for short landscape windows.
    QWidget* railFallback() const { return m_railFallback; }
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
    // Signed in: true. Otherwise offers the login page and answers false.
    QCoro::Task<bool> ensureLanShareAccess();

    // --- menu: new-version dots, about dialog, log centre -----------------------------
    const NewVersionNoticeState& newVersionNotice() const { return m_newVersionNotice; }
    bool isLogCenterOpen() const { return m_isLogCenterOpen; }
    // Turns the entry's dot off for good (until a newer version is named);
    // false when its read marker could not be stored (logged, dot kept).
    bool markNewVersionEntryRead(NewVersionEntry entry);
    // The "关于" entry: marks its dot read, then shows the dialog (also when
    // the marker could not be stored).
    QCoro::Task<void> openAboutEntry();
    QCoro::Task<void> showAbout();
    // The log control centre, at most one at a time.
    QCoro::Task<void> openLogControlCenter();
    QCoro::Task<void> openCommunityGroup();

    // --- profiles: drawer header, switch button, app-bar avatar, switcher ----------------
    // The profile the drawer header and the app-bar avatar show: signed in,
    // the account's profiles loaded and one resolved; none otherwise.
    std::optional<ProfileItem> resolveDrawerProfile() const;
    // The switch button beside "用户信息": signed in with a loaded, non-empty list.
    bool offersProfileSwitch() const;
    // The app-bar avatar (landscape): the switcher when signed in, else the account page.
    QCoro::Task<void> showProfileSwitcher();
    // The drawer header: closes the drawer, then as the app-bar avatar.
    QCoro::Task<void> onDrawerHeaderProfileTap();
    // The switcher over the page once the profile list has arrived (nothing
    // opens when it cannot be fetched).
    QCoro::Task<void> presentProfileSwitcherDialog();
    // The switcher's four actions.
    QCoro::Task<void> applyDrawerProfileSelection(ProfileItem profile);
    QCoro::Task<void> editProfileFromDrawer(ProfileItem profile);
    QCoro::Task<void> deleteProfileFromDrawer(ProfileItem profile);
    QCoro::Task<void> openProfileEditorFromDrawer();

    // --- leaving --------------------------------------------------------------------
    // True only when the user confirmed leaving.
    QCoro::Task<bool> showExitConfirmationDialog();
    // A back request (window navigation): asks, then pops the home route or
    // closes the window.
    QCoro::Task<void> handleBackRequest();

    // --- per-video actions -----------------------------------------------------------
    // `context` is the tapped row (or any widget of the page).
    QCoro::Task<void> onVideoSelected(QWidget* context, Video video);
    QCoro::Task<void> openVideoFileDirectory(Video video);
    QCoro::Task<void> onVideoDelete(QWidget* context, Video video);
    // A running online import is stopped first and removes what it made.
    QCoro::Task<void> deleteVideoRecord(bool deleteManagedFiles, Video video);
    // The share done (0..1) of the video download of an online import's row.
    void setImportDownloadProgress(const QString& videoId, std::optional<double> fraction);
    QCoro::Task<void> handleLanShareEntryTap(Video video);
    // Reloads the list after a video was edited and saved.
    void onVideoEdited(const Video& saved);
    // Asks whether to relink a video whose file is missing (not awaited).
    void showRelinkDialog(QWidget* context, const Video& video);
    QCoro::Task<void> relinkVideo(QWidget* context, Video video);

signals:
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
    QCoro::Task<void> askToRelink(QWidget* context, Video video);
    QCoro::Task<void> deleteAndClose(bool deleteManagedFiles, Video video, QPointer<QDialog> dialog);
    // The row's "取消" of its online import: asks whether to stop the run
    // (which removes its row and files) or keep it going.
    void cancelImportOfRow(int row);
    QCoro::Task<void> askToCancelImport(Video video);
    QCoro::Task<void> runVideoStep(VideoLibraryHost::VideoStep step, QWidget* context, Video video);

    void render();
    void updateFrame();
    void buildMenus();
    void buildRail();
    // Builds the rail again unless it shows what it would show now.
    void refreshRail();
    QString railLook() const;
    void buildRailFallback();
    void removeRail();
    void restoreNewVersionNoticeState();
    void updateMenuDots();
    void logMenuFailure(const QString& what, std::exception_ptr error);
    void onMenuPressed();
    void handleMenuSelection(int index);
    void placeOverlays();
    void setOpeningPlayer(bool opening);
    void showSnack(const QString& text);
    void trackImportButton();
    void setUpProfiles(const VideoLibraryPageDependencies& dependencies);
    void updateProfileViews();
    void buildDrawerHeader(QWidget* content);
    void addProfileSwitchButton(QPushButton* userInfoEntry);
    bool profilesLoaded() const;
    QCoro::Task<void> closeDrawerIfNeeded();
    // "/profile-edit" with `argument`; a saved profile: the lists again and `savedText`.
    QCoro::Task<void> runProfileEditor(QVariant argument, QString savedText);

    LibraryHomeService* m_home = nullptr;
    LibraryNotifier& m_library;

    VideoLibraryHost m_host;
    FileDialogs* m_fileDialogs = nullptr;

    bool m_isImportingDemo = false;
    bool m_isImportDialogOpen = false;
    bool m_isOpeningPlayer = false;
    bool m_isLogCenterOpen = false;
    NewVersionNoticeService* m_noticeService = nullptr;
    AppLogService* m_log = nullptr;
    std::function<QCoro::Task<void>(QWidget*)> m_showCommunityGroup;
    LibraryHomeService::Get<UrlLauncher> m_urlLauncher;
    NewVersionNoticeState m_newVersionNotice;
    bool m_isRailExtended = true;
    int m_railSelectedIndex = 0;
    bool m_firstLoadScheduled = false;
    bool m_firstLoadDone = false;
    bool m_landscape = false;
    bool m_shortRail = false;
    bool m_frameBuilt = false;
    int m_rebuildCount = 0;
    QString m_titleText;

    SessionNotifier* m_session = nullptr;
    CurrentProfileId* m_currentProfile = nullptr;
    UserProfiles* m_userProfiles = nullptr;
    ProfileActions* m_profileActions = nullptr;
    UserProfiles::Watch m_profilesWatch;
    Subscription m_currentProfileListener;
    // Whose list the profiles' value holds: kept while the same user's list
    // is fetched again, so that a refresh does not blank the header.
    std::optional<QString> m_profilesUser;

    QToolButton* m_menuButton = nullptr;
    QLabel* m_title = nullptr;
    QToolButton* m_settingsButton = nullptr;
    QWidget* m_appBarProfileSlot = nullptr;
    QWidget* m_railHolder = nullptr;
    NavigationRail* m_rail = nullptr;
    QWidget* m_railFallback = nullptr;
    QString m_builtRailLook; // railLook() when the rail was last built
    QWidget* m_railDivider = nullptr;
    Drawer* m_drawer = nullptr;
    QPointer<QLabel> m_drawerHeader;
    QPointer<QWidget> m_drawerProfileHeader;
    QPointer<QToolButton> m_profileSwitchButton;
    QPointer<QWidget> m_drawerAboutDot;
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
