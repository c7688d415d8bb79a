#include "features/player/presentation/mpv_video_widget.h"

#include "core/errors/uncaught_error.h"
#include "media/mpv_player.h"
#include "media/mpv_render_context.h"

#include <QOpenGLContext>

namespace parlowen {

namespace {

void* resolveGl(void*, const char* name)
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void*>(context->getProcAddress(QByteArray(name))) : nullptr;
}

} // namespace

MpvVideoWidget::MpvVideoWidget(MpvPlayer* player, QWidget* parent)
    : QOpenGLWidget(parent)
    , m_player(player)
{
    connect(this, &QOpenGLWidget::frameSwapped, this, &MpvVideoWidget::onFrameSwapped);
    if (player) {
        // libmpv wants the render context gone before the player.
        connect(player, &MpvPlayer::closing, this, &MpvVideoWidget::releaseRenderContext, Qt::DirectConnection);
    }
}

MpvVideoWidget::~MpvVideoWidget()
{
    // The GL context outlives this part of the object; its end must not call
    // back into it.
    disconnect(m_contextConnection);
    releaseRenderContext();
}

void MpvVideoWidget::initializeGL()
{
    if (!m_player || !context() || !context()->isValid())
        return;
    // A new GL context (first show, or after a move to another window):
    // the old render context went with the old GL context.
    disconnect(m_contextConnection);
    m_contextConnection = connect(context(), &QOpenGLContext::aboutToBeDestroyed, this,
                                  &MpvVideoWidget::releaseRenderContext, Qt::DirectConnection);
    guarded(QStringLiteral("MpvVideoWidget"), [&] {
        // Runs on a libmpv thread; it stops before the render context is
        // freed, and a queued call to a deleted widget is dropped. In place
        // from the start: after a move the new output's first frame may be
        // announced before the constructor has returned.
        m_render = std::make_unique<MpvRenderContext>(*m_player, &resolveGl, nullptr, [this] {
            QMetaObject::invokeMethod(
                this, [this] { update(); }, Qt::QueuedConnection);
        });
        ++m_contextsCreated;
    });
    if (m_render)
        Q_EMIT videoOutputReady();
}

void MpvVideoWidget::paintGL()
{
    // No framebuffer: the platform cannot host GL widgets.
    if (!m_render || defaultFramebufferObject() == 0)
        return;
    const qreal ratio = devicePixelRatioF();
    m_render->render(int(defaultFramebufferObject()), int(width() * ratio), int(height() * ratio));
    ++m_framesDrawn;
}

void MpvVideoWidget::onFrameSwapped()
{
    if (!m_render)
        return;
    m_render->reportSwap();
    Q_EMIT frameDrawn();
}

void MpvVideoWidget::releaseRenderContext()
{
    if (!m_render)
        return;
    // Freeing needs the GL context the render context was made in.
    const bool haveContext = context() && context()->isValid();
    if (haveContext)
        makeCurrent();
    m_render.reset();
    if (haveContext)
        doneCurrent();
}

} // namespace parlowen
