#pragma once

// Run-time binding of libmpv. Nothing outside src/media sees mpv_handle.

#include <QString>
#include <QStringList>

#include <mpv/client.h>
#include <mpv/render.h>
#include <mpv/render_gl.h>

namespace parlowen {

// Function pointers typed from the libmpv headers.
struct MpvApi {
    decltype(&mpv_client_api_version) client_api_version = nullptr;
    decltype(&mpv_error_string) error_string = nullptr;
    decltype(&mpv_free) free = nullptr;
    decltype(&mpv_create) create = nullptr;
    decltype(&mpv_initialize) initialize = nullptr;
    decltype(&mpv_terminate_destroy) terminate_destroy = nullptr;
    decltype(&mpv_set_option_string) set_option_string = nullptr;
    decltype(&mpv_request_log_messages) request_log_messages = nullptr;
    decltype(&mpv_command) command = nullptr;
    decltype(&mpv_command_async) command_async = nullptr;
    decltype(&mpv_command_node_async) command_node_async = nullptr;
    decltype(&mpv_set_property) set_property = nullptr;
    decltype(&mpv_set_property_async) set_property_async = nullptr;
    decltype(&mpv_set_property_string) set_property_string = nullptr;
    decltype(&mpv_get_property) get_property = nullptr;
    decltype(&mpv_get_property_string) get_property_string = nullptr;
    decltype(&mpv_observe_property) observe_property = nullptr;
    decltype(&mpv_unobserve_property) unobserve_property = nullptr;
    decltype(&mpv_wait_event) wait_event = nullptr;
    decltype(&mpv_wakeup) wakeup = nullptr;
    decltype(&mpv_set_wakeup_callback) set_wakeup_callback = nullptr;
    decltype(&mpv_free_node_contents) free_node_contents = nullptr;
    decltype(&mpv_render_context_create) render_context_create = nullptr;
    decltype(&mpv_render_context_set_update_callback) render_context_set_update_callback = nullptr;
    decltype(&mpv_render_context_update) render_context_update = nullptr;
    decltype(&mpv_render_context_render) render_context_render = nullptr;
    decltype(&mpv_render_context_report_swap) render_context_report_swap = nullptr;
    decltype(&mpv_render_context_free) render_context_free = nullptr;
};

class MpvLibrary {
public:
    // Loads libmpv once for the process from the default candidates and
    // throws AppError naming the missing library when none loads. The
    // diagnostic banner goes to standard error first.
    static const MpvApi& ensureLoaded();
    static bool isLoaded();
    static QString loadedPath();

    // LIBMPV_LIBRARY_PATH (when set), the Windows names "libmpv-2.dll",
    // "mpv-2.dll", "mpv-1.dll", then the Linux sonames "libmpv.so.2",
    // "libmpv.so.1".
    static QStringList defaultCandidates();

    struct Attempt {
        bool ok = false;
        QString path;       // the candidate that loaded
        QStringList errors; // one line per candidate that failed
    };
    // Tries `candidates` in order without touching the process-wide state.
    static Attempt probe(const QStringList& candidates);

    // The console banner printed when no candidate loads.
    static QString missingBanner(const QStringList& candidates, const QStringList& errors);
};

} // namespace parlowen
