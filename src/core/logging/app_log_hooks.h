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

private:
    static void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);
    static void onUncaughtError(const QString& source, std::exception_ptr error);
    [[noreturn]] static void onTerminate();
};

// Prints on the console through what the message hook replaced, so the text
// is not logged again.
void printToConsole(QtMsgType type, const QString& message);

} // namespace parlowen
