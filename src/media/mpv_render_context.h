#pragma once

// The OpenGL side of libmpv's render API, kept here so that nothing outside
// src/media touches mpv handles. The caller provides the GL context (it must
// be current for every call, the destructor included).

#include <QPointer>

#include <functional>
#include <mutex>

struct mpv_render_context;

namespace parlowen {

class MpvPlayer;

class MpvRenderContext {
public:
    // Resolves an OpenGL function by name in the current context.
    using GetProcAddress = void* (*)(void* context, const char* name);

    // Called on a libmpv thread whenever a new frame is due; it should only
    // schedule a repaint.
    using UpdateCallback = std::function<void()>;

    // Creates the render context on the current GL context and turns the
    // player's video decoding and output on. `onUpdate` is in place before
    // libmpv may call it, so the first frame's call is never lost. Throws
    // AppError when libmpv refuses.
    MpvRenderContext(MpvPlayer& player, GetProcAddress getProcAddress, void* procContext, UpdateCallback onUpdate);
    // Frees the render context (the GL context must be current). The player
    // plays on without video until a new render context exists.
    ~MpvRenderContext();
    MpvRenderContext(const MpvRenderContext&) = delete;
    MpvRenderContext& operator=(const MpvRenderContext&) = delete;

    // Draws the current frame into framebuffer object `fbo` of the given
    // size in device pixels.
    void render(int fbo, int width, int height, bool flipY = true);
    // Tells libmpv a frame was presented, for its timing.
    void reportSwap();

    bool isAttached() const { return m_context != nullptr; }
    // Frees the render context now, e.g. before the player goes away. The GL
    // context must be current.
    void release();

private:
    static void onUpdate(void* self);

    QPointer<MpvPlayer> m_player;
    mpv_render_context* m_context = nullptr;
    std::mutex m_callbackMutex;
    UpdateCallback m_updateCallback;
};

} // namespace parlowen
