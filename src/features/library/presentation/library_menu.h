#pragma once

#include "features/library/application/library_home_service.h"
#include "features/library/application/new_version_notice_service.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>

class QToolButton;
class QWidget;

namespace parlowen {

class AppLogService;
class Clock;
class Drawer;
class LibraryProfileViews;
class NavigationRail;
class UrlLauncher;

// What the home screen's menu works with. Not owned.
struct LibraryMenuDependencies {
    // The new-version dots and their read markers (null: no dots).
    NewVersionNoticeService* newVersionNotice = nullptr;
    // The log control centre's service; also where the menu's failures are
    // logged (null: the about dialog's taps open nothing).
    AppLogService* log = nullptr;
    // The official discussion group's dialog over `context`; completes when
    // it closes (absent: the entry does nothing).
    std::function<QCoro::Task<void>(QWidget* context)> showCommunityGroup;
    LibraryHomeService::Get<UrlLauncher> urlLauncher;
    // The about dialog's clock (its version-line taps); required.
    const Clock* clock = nullptr;
    // The app bar's menu button (it carries the drawer button's dot), the
    // rail's place and its divider, and the drawer header's profile views.
    QToolButton* menuButton = nullptr;
    QWidget* railHolder = nullptr;
    QWidget* railDivider = nullptr;
    LibraryProfileViews* profiles = nullptr;
};

// The home screen's menu: the drawer (portrait) or the rail, or its
// scrolling form in short windows (landscape), with the app's destinations,
// the new-version dots, and the about dialog, the log control centre and the
// discussion group it leads to. Dialogs and routes open over `page`.
class LibraryMenu : public QObject {
    Q_OBJECT
public:
    // The destinations of the drawer and the rail, in rail order.
    enum Entry { userInfoEntry, favoritesEntry, favoritesTestEntry, settingsEntry, communityGroupEntry, aboutEntry };
    static inline const QString kAboutRoute = QStringLiteral("/video-library/about");

    LibraryMenu(LibraryMenuDependencies dependencies, QWidget* page);

    // Builds the drawer or the rail for the page's orientation; the drawer's
    // header shows `title` while no profile is shown.
    void build(bool landscape, bool shortRail, const QString& title);
    Drawer* drawer() const { return m_drawer; }
    NavigationRail* rail() const { return m_rail; }
    QWidget* railFallback() const { return m_railFallback; }
    bool isRailExtended() const { return m_isRailExtended; }
    int railSelectedIndex() const { return m_railSelectedIndex; }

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

private:
    void buildDrawer(const QString& title);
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

    QWidget* m_page = nullptr;
    NewVersionNoticeService* m_noticeService = nullptr;
    AppLogService* m_log = nullptr;
    std::function<QCoro::Task<void>(QWidget*)> m_showCommunityGroup;
    LibraryHomeService::Get<UrlLauncher> m_urlLauncher;
    const Clock* m_clock = nullptr;
    QToolButton* m_menuButton = nullptr;
    QWidget* m_railHolder = nullptr;
    QWidget* m_railDivider = nullptr;
    LibraryProfileViews* m_profiles = nullptr;

    NewVersionNoticeState m_newVersionNotice;
    bool m_isLogCenterOpen = false;
    bool m_isRailExtended = true;
    int m_railSelectedIndex = 0;
    bool m_built = false;
    bool m_landscape = false;
    bool m_shortRail = false;
    NavigationRail* m_rail = nullptr;
    QWidget* m_railFallback = nullptr;
    QString m_builtRailLook; // railLook() when the rail was last built
    Drawer* m_drawer = nullptr;
    QPointer<QWidget> m_drawerAboutDot;
};

} // namespace parlowen
