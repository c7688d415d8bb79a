/*
 * Finds libmpv at run time and resolves each mpv_ function it needs into an MpvApi table. probe
 * tries the candidates and only reports which one would load. ensureLoaded does the same search
 * under a process-wide mutex and keeps the first library that passes. When none does, it prints a
 * banner and throws AppError. Later calls return the stored table, and isLoaded and loadedPath
 * read the same guarded state.
 */
#include "media/mpv_library.h"

#include "core/errors/app_error.h"

#include <QLibrary>
#include <QMutex>

#include <cstdio>

namespace parlowen {

namespace {

// Process-wide load state. library is non-null only after a successful load, and then api and path
// belong to it.
struct Loaded {
    QMutex mutex;
    QLibrary* library = nullptr;
    MpvApi api;
    QString path;
};

Loaded& loaded()
{
    // Built on first use. C++ makes that initialisation thread-safe.
    static Loaded state;
    return state;
}

template <typename Fn>
bool resolveInto(QLibrary& lib, const char* name, Fn& target, QStringList& missing)
{
    // resolve gives null for an absent symbol. The cast turns the result into the field's own
    // function pointer type.
    target = reinterpret_cast<Fn>(lib.resolve(name));
    if (!target)
        missing << QString::fromLatin1(name);
    return target != nullptr;
}

bool resolveAll(QLibrary& lib, MpvApi& api, QStringList& missing)
{
// The stringizing gives, for PW_RESOLVE(free), a lookup of "mpv_free" into api.free. Every lookup
// runs even after one fails, so missing names all absent symbols at once.
#define PW_RESOLVE(field) resolveInto(lib, "mpv_" #field, api.field, missing)
    PW_RESOLVE(client_api_version);
    PW_RESOLVE(error_string);
    PW_RESOLVE(free);
    PW_RESOLVE(create);
    PW_RESOLVE(initialize);
    PW_RESOLVE(terminate_destroy);
    PW_RESOLVE(set_option_string);
    PW_RESOLVE(request_log_messages);
    PW_RESOLVE(command);
    PW_RESOLVE(command_async);
    PW_RESOLVE(command_node_async);
    PW_RESOLVE(set_property);
    PW_RESOLVE(set_property_async);
    PW_RESOLVE(set_property_string);
    PW_RESOLVE(get_property);
    PW_RESOLVE(get_property_string);
    PW_RESOLVE(observe_property);
    PW_RESOLVE(unobserve_property);
    PW_RESOLVE(wait_event);
    PW_RESOLVE(wakeup);
    PW_RESOLVE(set_wakeup_callback);
    PW_RESOLVE(free_node_contents);
    PW_RESOLVE(render_context_create);
    PW_RESOLVE(render_context_set_update_callback);
    PW_RESOLVE(render_context_update);
    PW_RESOLVE(render_context_render);
    PW_RESOLVE(render_context_report_swap);
    PW_RESOLVE(render_context_free);
#undef PW_RESOLVE
    return missing.isEmpty();
}

// Opens one candidate and checks it really is libmpv with the API we need.
bool openCandidate(const QString& candidate, QLibrary& lib, MpvApi& api, QString& error)
{
    lib.setFileName(candidate);
    if (!lib.load()) {
        error = candidate + QStringLiteral(": ") + lib.errorString();
        return false;
    }
    QStringList missing;
    if (!resolveAll(lib, api, missing)) {
        error = candidate + QStringLiteral(": missing ") + missing.join(QStringLiteral(", "));
        // Unloading here means a rejected candidate is not left loaded while the next one is
        // tried.
        lib.unload();
        return false;
    }
    // The client API's major version must match the headers we were built with.
    if ((api.client_api_version() >> 16) != (MPV_CLIENT_API_VERSION >> 16)) {
        error = candidate + QStringLiteral(": incompatible client API version ")
            + QString::number(api.client_api_version() >> 16);
        lib.unload();
        return false;
    }
    return true;
}

} // namespace

QStringList MpvLibrary::defaultCandidates()
{
    QStringList out;
    // The environment variable goes first, so it is tried before the built-in names.
    const QString fromEnv = qEnvironmentVariable("LIBMPV_LIBRARY_PATH");
    if (!fromEnv.isEmpty())
        out << fromEnv;
    // The same list everywhere: a name that is not for this system simply
    // fails to load and is named in the banner with the others.
    out << QStringLiteral("libmpv-2.dll") << QStringLiteral("mpv-2.dll") << QStringLiteral("mpv-1.dll");
    out << QStringLiteral("libmpv.so.2") << QStringLiteral("libmpv.so.1");
    return out;
}

MpvLibrary::Attempt MpvLibrary::probe(const QStringList& candidates)
{
    // Stops at the first candidate that passes. When none does, ok stays false and errors holds
    // one entry per candidate.
    Attempt attempt;
    for (const QString& candidate : candidates) {
        QLibrary lib;
        MpvApi api;
        QString error;
        if (openCandidate(candidate, lib, api, error)) {
            attempt.ok = true;
            attempt.path = candidate;
            // QLibrary keeps a reference count; leaving it loaded is harmless.
            return attempt;
        }
        attempt.errors << error;
    }
    return attempt;
}

QString MpvLibrary::missingBanner(const QStringList& candidates, const QStringList& errors)
{
    QString banner;
    // A line of 72 '=' characters frames the banner above and below.
    const QString rule(72, QLatin1Char('='));
    banner += rule + QLatin1Char('\n');
    banner += QStringLiteral(" Parlowen cannot start: the media library libmpv was not found.\n");
    banner += QStringLiteral(" Looked for: ") + candidates.join(QStringLiteral(", ")) + QLatin1Char('\n');
    for (const QString& e : errors)
        banner += QStringLiteral("   ") + e + QLatin1Char('\n');
    banner += QStringLiteral(" Install libmpv (Debian: libmpv2) or point LIBMPV_LIBRARY_PATH at it.\n");
    banner += rule;
    return banner;
}

const MpvApi& MpvLibrary::ensureLoaded()
{
    Loaded& state = loaded();
    QMutexLocker lock(&state.mutex);
    // Only success is remembered: after a failed search library stays null, so the next call
    // searches again.
    if (state.library)
        return state.api;

    const QStringList candidates = defaultCandidates();
    QStringList errors;
    for (const QString& candidate : candidates) {
        // Allocated on the heap so that, once stored, it outlives the loop and is never deleted.
        auto* lib = new QLibrary;
        MpvApi api;
        QString error;
        if (openCandidate(candidate, *lib, api, error)) {
            state.library = lib; // kept for the life of the process
            state.api = api;
            state.path = candidate;
            return state.api;
        }
        delete lib;
        errors << error;
    }
    const QString banner = missingBanner(candidates, errors);
    // The full banner with each candidate's error goes to stderr, while the exception carries only
    // the list of names.
    std::fprintf(stderr, "%s\n", banner.toLocal8Bit().constData());
    std::fflush(stderr);
    throw AppError(QStringLiteral("libmpv not found (looked for ") + candidates.join(QStringLiteral(", "))
                   + QLatin1Char(')'));
}

bool MpvLibrary::isLoaded()
{
    Loaded& state = loaded();
    // Taking the lock means this read sees the state exactly as ensureLoaded left it on another
    // thread.
    QMutexLocker lock(&state.mutex);
    return state.library != nullptr;
}

QString MpvLibrary::loadedPath()
{
    Loaded& state = loaded();
    QMutexLocker lock(&state.mutex);
    // Empty until a load succeeds.
    return state.path;
}

} // namespace parlowen
