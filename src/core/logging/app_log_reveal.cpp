// Showing the log in the desktop's file manager.
#include "core/logging/app_log_service.h"

#include "core/errors/app_error.h"
#include "core/process/process_runner.h"
#include "core/utils/text.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

namespace parlowen {

using namespace std::chrono_literals;

namespace {

struct Command {
    QString program;
    QStringList arguments;
};

// Runs a program (found through PATH, no shell) and waits at most `timeout`.
// A program still running then is left to run on its own (a file manager
// started in the foreground) when `detachAtTimeout`, else killed.
QCoro::Task<ProcessResult> runCommand(Command command, std::chrono::milliseconds timeout, bool detachAtTimeout)
{
    if (QStandardPaths::findExecutable(command.program).isEmpty())
        co_return ProcessResult{};
    ProcessOptions options;
    options.timeout = timeout;
    options.detachAtTimeout = detachAtTimeout;
    co_return co_await ProcessRunner::run(command.program, command.arguments, std::move(options));
}

AppError processError(const Command& command, const ProcessResult& result)
{
    QString message = text::trim(QString::fromLocal8Bit(result.standardError));
    if (!result.started)
        message = QStringLiteral("cannot be started");
    else if (message.isEmpty())
        message = QStringLiteral("exit code %1").arg(result.exitCode);
    return AppError(message + QStringLiteral("\n  Command: ") + command.program + u' ' + command.arguments.join(u' '));
}

#ifdef _WIN32
// explorer.exe with the file selected, or on the folder when there is no file.
Command explorerCommand(const QString& file, const QString& folder, bool fileExists)
{
    if (fileExists)
        return {QStringLiteral("explorer.exe"), {QStringLiteral("/select,"), QDir::toNativeSeparators(file)}};
    return {QStringLiteral("explorer.exe"), {QDir::toNativeSeparators(folder)}};
}
#else

// The freedesktop FileManager1 ShowItems call for one file, through gdbus
// when it is installed, else dbus-send.
Command showItemsCommand(const QString& filePath)
{
    // Fully escaped, so the URI needs no quoting in either tool's syntax.
    const QString uri = QStringLiteral("file://")
        + QString::fromLatin1(QUrl::toPercentEncoding(filePath, QByteArrayLiteral("/")));
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    const QString object = QStringLiteral("/org/freedesktop/FileManager1");
    const QString method = QStringLiteral("org.freedesktop.FileManager1.ShowItems");
    if (!QStandardPaths::findExecutable(QStringLiteral("gdbus")).isEmpty()) {
        return {QStringLiteral("gdbus"),
                {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--timeout"), QStringLiteral("5"),
                 QStringLiteral("--dest"), service, QStringLiteral("--object-path"), object, QStringLiteral("--method"),
                 method, QStringLiteral("['") + uri + QStringLiteral("']"), QStringLiteral("''")}};
    }
    return {QStringLiteral("dbus-send"),
            {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--reply-timeout=5000"),
             QStringLiteral("--dest=") + service, object, method, QStringLiteral("array:string:") + uri,
             QStringLiteral("string:")}};
}

// Asks the desktop's file manager to show the file selected; true when it did.
QCoro::Task<bool> showItemInFileManager(QString filePath)
{
    const Command command = showItemsCommand(filePath);
    const ProcessResult result = co_await runCommand(command, 8s, false);
    co_return result.succeeded();
}
#endif

} // namespace

QCoro::Task<void> AppLogService::revealLogLocationOnDesktop()
{
    const QString folder = getLogDirectory();
    const QString file = getLogFilePath();
    const bool fileExists = QFileInfo::exists(file);
#ifdef _WIN32
    const Command command = explorerCommand(file, folder, fileExists);
#else
    if (fileExists) {
        const bool shown = co_await showItemInFileManager(file);
        if (shown)
            co_return;
    }
    const Command command{QStringLiteral("xdg-open"), QStringList{folder}};
#endif
    const ProcessResult result = co_await runCommand(command, 10s, true);
    if (!result.succeeded())
        throw processError(command, result);
}

} // namespace parlowen
