// The process-wide instance of the log service and the hooks that feed it.
#include "core/logging/app_log_hooks.h"

#include "core/errors/uncaught_error.h"
#include "core/logging/app_log_service.h"
#include "core/logging/log_categories.h"
#include "core/utils/text.h"

#include <QCoreApplication>
#include <QStringBuilder>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

namespace parlowen {

using namespace std::chrono_literals;

namespace {

struct Globals {
    std::mutex mutex;
    std::shared_ptr<AppLogService> instance;
    std::once_flag hooksInstalled;
    std::atomic<bool> retired{false};
    QtMessageHandler previousMessageHandler = nullptr;
    std::terminate_handler previousTerminate = nullptr;
};

// Never destroyed: the hooks may run during static destruction.
Globals& globals()
{
    static auto* g = new Globals;
    return *g;
}

// Set while this thread runs a hook: whatever the service itself prints
// meanwhile goes to the console only, never back into the service.
thread_local bool t_inHook = false;

// By name: the category object itself is a static that may be gone when a
// late message arrives.
bool isConsoleOnlyCategory(const char* category)
{
    return category && std::strcmp(category, kLanDiscoveryCategoryName) == 0;
}

struct HookScope {
    HookScope() { t_inHook = true; }
    ~HookScope() { t_inHook = false; }
};

} // namespace

void printToConsole(QtMsgType type, const QString& message)
{
    const QtMessageHandler previous = globals().previousMessageHandler;
    if (previous) {
        previous(type, QMessageLogContext(), message);
        return;
    }
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

std::shared_ptr<AppLogService> AppLogHooks::currentIfInitialized()
{
    Globals& g = globals();
    std::lock_guard lock(g.mutex);
    if (g.instance && g.instance->isInitialized())
        return g.instance;
    return nullptr;
}

void AppLogHooks::install()
{
    std::call_once(globals().hooksInstalled, [] {
        globals().previousMessageHandler = qInstallMessageHandler(&AppLogHooks::onMessage);
        setUncaughtErrorHandler(&AppLogHooks::onUncaughtError);
        globals().previousTerminate = std::set_terminate(&AppLogHooks::onTerminate);
        // Before static destruction: the application object goes at the end
        // of main(), while everything logging needs is still there. exit()
        // is the fallback for a process that has no application object.
        qAddPostRoutine(&AppLogHooks::retire);
        std::atexit(&AppLogHooks::retire);
    });
}

bool AppLogHooks::takesLines()
{
    return !globals().retired.load() && masksOnThisThread();
}

void AppLogHooks::retire()
{
    Globals& g = globals();
    if (g.retired.exchange(true))
        return;
    // Unless another handler was installed over ours (it may pass messages
    // on to ours, which now only forwards them).
    const QtMessageHandler current = qInstallMessageHandler(g.previousMessageHandler);
    if (current != &AppLogHooks::onMessage)
        qInstallMessageHandler(current);
    // Lines still queued are written.
    if (auto service = currentIfInitialized())
        service->flush(2s);
}

// Messages of every logging category arrive here alike: Qt drops those a
// category's rules switch off before calling the handler, and the category's
// name is not part of the stored line. The one exception is LAN discovery,
// whose developer diagnostics go to the console only.
void AppLogHooks::onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (const QtMessageHandler previous = globals().previousMessageHandler)
        previous(type, context, message);
    if (t_inHook || !takesLines() || isConsoleOnlyCategory(context.category))
        return;
    HookScope scope;
    try {
        auto service = currentIfInitialized();
        if (!service)
            return;
        if (type == QtDebugMsg || type == QtInfoMsg) {
            const QString trimmed = text::trim(message);
            if (!trimmed.isEmpty())
                service->log(LogLevel::Debug, trimmed, AppLogService::kDebugPrintSource);
            return;
        }
        QString where;
        if (context.file)
            where = QStringLiteral("%1:%2").arg(QString::fromUtf8(context.file)).arg(context.line);
        if (context.function)
            where += (where.isEmpty() ? QString() : QStringLiteral(" ")) + QString::fromUtf8(context.function);
        service->logError(message, AppLogService::kFrameworkErrorSource, where);
        if (type == QtFatalMsg)
            service->flush(2s); // the process aborts right after
    } catch (...) {
        // Logging must never add a failure of its own.
    }
}

void AppLogHooks::onUncaughtError(const QString& source, std::exception_ptr error)
{
    if (!t_inHook && takesLines()) {
        HookScope scope;
        try {
            if (auto service = currentIfInitialized())
                service->logError(error, AppLogService::kUncaughtErrorSource,
                                  source.isEmpty() ? QString() : QStringLiteral("caught at ") + source);
        } catch (...) {}
    }
    // What reporting did before the hook: a warning on the console.
    printToConsole(QtWarningMsg, u'[' % source % QStringLiteral("] uncaught error: ") % describeException(error));
}

void AppLogHooks::onTerminate()
{
    if (!t_inHook && takesLines()) {
        HookScope scope;
        try {
            if (auto service = currentIfInitialized()) {
                if (const std::exception_ptr error = std::current_exception())
                    service->logError(error, AppLogService::kUncaughtErrorSource, QStringLiteral("std::terminate"));
                else
                    service->logError(QStringLiteral("std::terminate called without an active exception"),
                                      AppLogService::kUncaughtErrorSource);
                service->flush(2s);
            }
        } catch (...) {}
    }
    if (const std::terminate_handler previous = globals().previousTerminate)
        previous();
    std::abort();
}

AppLogService& AppLogService::instance()
{
    Globals& g = globals();
    std::lock_guard lock(g.mutex);
    if (!g.instance)
        g.instance.reset(new AppLogService);
    return *g.instance;
}

void AppLogService::resetForTests()
{
    std::shared_ptr<AppLogService> old;
    {
        Globals& g = globals();
        std::lock_guard lock(g.mutex);
        old = std::move(g.instance);
        g.instance.reset();
    }
    // Destroyed here, outside the lock: its writer drains first.
}

} // namespace parlowen
