#pragma once

#include <QString>
#include <QtGlobal>

#include <exception>
#include <memory>

namespace parlowen {

class AppLogService;

// The process-wide hooks that feed the current log service: Qt's message
// handler (category messages included, after Qt's own filtering by
// QT_LOGGING_RULES), the uncaught-error reporter and std::terminate.
// Internal to the log service.
class AppLogHooks {
public:
    // The current instance once it is initialised, else null.
    static std::shared_ptr<AppLogService> currentIfInitialized();
    // Once per process.
    static void install();
    // False once the hooks are retired (see retire()) or while this thread's
    // own objects are being destroyed as it ends: a line can no longer be
    // masked or written safely then, so none is taken.
    static bool takesLines();

private:
    // At the end of the process (the application object's destructor, or
    // exit() when there was none): lines queued so far are written, Qt gets
    // back the message handler the hook replaced, and from then on the hooks
    // only pass messages on to what they replaced.
    static void retire();
    static void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);
    static void onUncaughtError(const QString& source, std::exception_ptr error);
    [[noreturn]] static void onTerminate();
};

// False on a thread whose thread_local objects are being destroyed (the
// main thread's at exit()): masking has nothing left to work with there.
bool masksOnThisThread();

// Prints on the console through what the message hook replaced, so the text
// is not logged again.
void printToConsole(QtMsgType type, const QString& message);

} // namespace parlowen
