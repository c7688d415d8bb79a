#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace parlowen {

class MethodChannelRegistry;
class WindowManager;

// What the player page's window control works with. Not owned.
struct PlayerWindowControlDependencies {
    WindowManager* windowManager = nullptr;          // none: full-screen changes fail
    const MethodChannelRegistry* channels = nullptr; // none: redraw requests fail
    // Whether the page is still on the stack: a redraw is for it only.
    std::function<bool()> isShown;
};

// The player page's side of its window: full screen and the redraws the native video surface needs once after the
// first frame and once after the subtitles arrive.
class PlayerWindowControl : public QObject {
    Q_OBJECT
public:
    static inline const QString kFirstFrameRedraw = QStringLiteral("first-post-frame");
    static inline const QString kSubtitlesLoadedRedraw = QStringLiteral("subtitles-loaded");

    PlayerWindowControl(PlayerWindowControlDependencies dependencies, QWidget* page);

    // Once per reason.
    void requestSurfaceRefresh(const QString& reason);
    void setFullscreen(bool fullscreen);
    // The page is going: the window leaves full screen.
    void release();

private:
    QCoro::Task<void> forceSurfaceRefresh(QString reason);

    QWidget* m_page = nullptr;
    // The window (and its manager) can go before its pages.
    QPointer<WindowManager> m_windowManager;
    const MethodChannelRegistry* m_channels = nullptr;
    std::function<bool()> m_isShown;
    bool m_firstFrameRedrawRequested = false;
    bool m_subtitlesLoadedRedrawRequested = false;
};

} // namespace parlowen
