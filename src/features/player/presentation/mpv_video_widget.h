#pragma once

#include "media/mpv_player.h"

#include <QOpenGLWidget>
#include <QPointer>

#include <memory>

namespace parlowen {

class MpvRenderContext;

// Shows the pictures of an MpvPlayer. The render context lives as long as the
// widget's GL context: when the widget moves to another window or layout Qt
// gives it a new GL context, so the render context is freed with the old one
// and made again in initializeGL(); the player and its playback go on.
class MpvVideoWidget : public QOpenGLWidget {
    Q_OBJECT

public:
    explicit MpvVideoWidget(MpvPlayer* player, QWidget* parent = nullptr);
    ~MpvVideoWidget() override;

    MpvPlayer* player() const { return m_player; }
    // Frames drawn so far (for diagnostics and tests).
    quint64 framesDrawn() const { return m_framesDrawn; }
    // How many render contexts were made (one per GL context).
    int renderContextsCreated() const { return m_contextsCreated; }

Q_SIGNALS:
    // The player decodes video for this view from now on. Open media after
    // it: without video output mpv refuses a file that has no audio.
    void videoOutputReady();
    void frameDrawn();

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    void releaseRenderContext();
    void onFrameSwapped();

    QPointer<MpvPlayer> m_player;
    std::unique_ptr<MpvRenderContext> m_render;
    quint64 m_framesDrawn = 0;
    int m_contextsCreated = 0;
    QMetaObject::Connection m_contextConnection;
};

} // namespace parlowen
