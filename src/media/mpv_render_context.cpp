/*
 * Wraps libmpv's OpenGL render API for one MpvPlayer. The constructor creates the render context
 * on the player's handle, installs the update hook and then switches the player's video output on.
 * render and reportSwap draw and time frames while the context exists. release, also run by the
 * destructor, switches video off before freeing the context. render, reportSwap and release do
 * nothing once the context is gone. libmpv's update notifications arrive on its own threads and
 * reach the caller's callback under a mutex.
 */
#include "media/mpv_render_context.h"

#include "core/errors/app_error.h"
#include "media/mpv_library.h"
#include "media/mpv_player.h"

namespace parlowen {

MpvRenderContext::MpvRenderContext(MpvPlayer& player, GetProcAddress getProcAddress, void* procContext,
                                   UpdateCallback onUpdate)
    : m_player(&player)
    , m_updateCallback(std::move(onUpdate))
{
    const MpvApi& mpv = MpvLibrary::ensureLoaded();
    mpv_opengl_init_params glInit{getProcAddress, procContext};
    char apiType[] = MPV_RENDER_API_TYPE_OPENGL;
    // No MPV_RENDER_PARAM_ADVANCED_CONTROL: with it nothing is drawn unless
    // the caller also drives mpv_render_context_update.
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, apiType},
        {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &glInit},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    // A negative result is libmpv's error code. The pointer is reset so the object never holds a
    // half-made handle, and the message carries mpv's text for that code.
    const int error = mpv.render_context_create(&m_context, player.handle(), params);
    if (error < 0) {
        m_context = nullptr;
        throw AppError(QStringLiteral("The video output could not be created: %1")
                           .arg(QString::fromUtf8(mpv.error_string(error))));
    }
    // m_updateCallback was already stored by the initializer list, so a call that arrives right
    // after this line finds it in place.
    mpv.render_context_set_update_callback(m_context, &MpvRenderContext::onUpdate, this);
    // Video is switched on only now, once a render context exists for the "libmpv" output to draw
    // through.
    player.setVideoOutput(true);
}

MpvRenderContext::~MpvRenderContext()
{
    release();
}

void MpvRenderContext::release()
{
    if (!m_context)
        return;
    const MpvApi& mpv = MpvLibrary::ensureLoaded();
    // Without a render context the "libmpv" output cannot exist; switch video
    // off first so the player does not report a failed output meanwhile.
    if (m_player)
        m_player->setVideoOutput(false);
    // Detaching the hook before freeing keeps libmpv from calling onUpdate for a context that is
    // being torn down.
    mpv.render_context_set_update_callback(m_context, nullptr, nullptr);
    mpv.render_context_free(m_context);
    m_context = nullptr;
}

void MpvRenderContext::onUpdate(void* self)
{
    auto* context = static_cast<MpvRenderContext*>(self);
    // The lock keeps notifications from several libmpv threads from running the caller's callback
    // at the same time.
    std::lock_guard lock(context->m_callbackMutex);
    if (context->m_updateCallback)
        context->m_updateCallback();
}

void MpvRenderContext::render(int fbo, int width, int height, bool flipY)
{
    if (!m_context)
        return;
    mpv_opengl_fbo target{fbo, width, height, 0};
    // libmpv reads FLIP_Y through an int pointer. The default true draws for OpenGL's bottom-up
    // framebuffer origin.
    int flip = flipY ? 1 : 0;
    // The list ends with MPV_RENDER_PARAM_INVALID, which marks its end for libmpv.
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_OPENGL_FBO, &target},
        {MPV_RENDER_PARAM_FLIP_Y, &flip},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    MpvLibrary::ensureLoaded().render_context_render(m_context, params);
}

void MpvRenderContext::reportSwap()
{
    if (m_context)
        MpvLibrary::ensureLoaded().render_context_report_swap(m_context);
}

} // namespace parlowen
