/*
 * Runs the bundled ffmpeg through ProcessRunner and turns the process result into an FFmpegResult,
 * reporting every failure in the result instead of throwing. The tool is looked up only among
 * candidates(); when it is absent, nothing is started and the result carries exit code -1 and the
 * not-found message. In the implementation, execute forwards to executeWith with empty options.
 * The base class's executeWith only handles a token that is already cancelled and otherwise calls
 * execute, dropping the options.
 */
#include "core/process/ffmpeg_service.h"

#include "core/logging/log_categories.h"
#include "core/process/process_runner.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace parlowen {

namespace {

const QString kTag = QStringLiteral("FFmpegService (Desktop): ");
const QString kCancelledBeforeStart = QStringLiteral("ffmpeg was cancelled before it started");

QString notFoundMessage(const QStringList& candidates)
{
    return FFmpegServiceImpl::kNotFoundHeading + candidates.join(QStringLiteral("\n  - "))
        + QStringLiteral("\n\nThe application requires a bundled FFmpeg binary to function properly.\n"
                         "System-installed FFmpeg is NOT used to ensure consistent behavior.\n\n"
                         "Please ensure FFmpeg is bundled with the application:\n"
                         "  - For macOS: ffmpeg should be in <App>/Contents/Resources/\n"
                         "  - For Windows: ffmpeg.exe should be in the same directory as the .exe\n"
                         "  - For Linux: ffmpeg should be in the same directory as the executable");
}

} // namespace

std::unique_ptr<FFmpegService> FFmpegService::create()
{
    return std::make_unique<FFmpegServiceImpl>();
}

FFmpegServiceImpl::FFmpegServiceImpl(QString toolDirectory, std::chrono::milliseconds inactivityTimeout)
    : m_toolDirectory(std::move(toolDirectory))
    , m_inactivityTimeout(inactivityTimeout)
{}

QStringList FFmpegServiceImpl::candidates() const
{
    // An empty tool directory means the running executable's folder, so "/opt/app" gives
    // "/opt/app/ffmpeg" on Linux. executableName adds ".exe" on Windows only.
    const QString folder = m_toolDirectory.isEmpty() ? ProcessRunner::executableDirectory() : m_toolDirectory;
    return {QDir::toNativeSeparators(QDir(folder).filePath(ProcessRunner::executableName(QStringLiteral("ffmpeg"))))};
}

QCoro::Task<FFmpegResult> FFmpegService::executeWith(QStringList arguments, FFmpegRunOptions options)
{
    // A subclass that overrides only execute still honours a cancellation made before the run: it
    // gets exit code -1 and cancelled set, and execute is never called.
    if (options.cancellation && options.cancellation->isCancelled()) {
        FFmpegResult cancelled{-1, QString(), kCancelledBeforeStart};
        cancelled.cancelled = true;
        co_return cancelled;
    }
    auto run = execute(std::move(arguments));
    co_return co_await std::move(run);
}

QCoro::Task<FFmpegResult> FFmpegServiceImpl::execute(QStringList arguments)
{
    // This does not loop, because this class overrides executeWith and does the real run there.
    auto run = executeWith(std::move(arguments), FFmpegRunOptions{});
    co_return co_await std::move(run);
}

QCoro::Task<FFmpegResult> FFmpegServiceImpl::executeWith(QStringList arguments, FFmpegRunOptions options)
{
    qCDebug(lcProcess).noquote() << kTag + QStringLiteral("Searching for ffmpeg...");
    const QStringList searched = candidates();
    QString tool;
    for (const QString& candidate : searched) {
        // Only being a file is checked here. A file that cannot be executed surfaces later as a
        // failed start from ProcessRunner.
        if (QFileInfo(candidate).isFile()) {
            tool = candidate;
            qCDebug(lcProcess).noquote() << kTag + QStringLiteral("Found ffmpeg at: ") + candidate;
            break;
        }
    }
    if (tool.isEmpty()) {
        const QString message = notFoundMessage(searched);
        qCDebug(lcProcess).noquote() << kTag + message;
        co_return FFmpegResult{-1, QString(), message};
    }

    qCDebug(lcProcess).noquote() << kTag + QStringLiteral("Using ffmpeg at: ") + tool;
    qCDebug(lcProcess).noquote() << kTag + QStringLiteral("Executing ffmpeg with args: ") + arguments.join(u' ');
    ProcessOptions processOptions;
    processOptions.inactivityTimeout = m_inactivityTimeout;
    // The cancellation token is a shared pointer, so a cancel from the caller's copy still reaches
    // this run's process.
    processOptions.cancellation = std::move(options.cancellation);
    processOptions.onStandardOutput = std::move(options.onStandardOutput);
    auto running = ProcessRunner::run(tool, arguments, std::move(processOptions));
    const ProcessResult run = co_await std::move(running);
    // A run that never started keeps exit code -1. The cancelled flag is carried over so callers
    // can tell a cancel before start apart from a missing or unstartable tool.
    if (!run.started) {
        qCDebug(lcProcess).noquote() << kTag + QStringLiteral("Exception during FFmpeg execution: ") + run.errorText;
        FFmpegResult failed{-1, QString(), QStringLiteral("Exception during FFmpeg execution: ") + run.errorText};
        failed.cancelled = run.cancelled;
        co_return failed;
    }
    FFmpegResult result{run.exitCode, QString::fromLocal8Bit(run.standardOutput),
                        QString::fromLocal8Bit(run.standardError)};
    result.timedOut = run.timedOut;
    result.cancelled = run.cancelled;
    // Stderr "frame=10" without a trailing newline becomes "frame=10\n" followed by the runner's
    // reason, so the reason starts on its own line.
    if (run.timedOut || run.cancelled) {
        // What it printed before, then why it was stopped.
        if (!result.stderrText.isEmpty() && !result.stderrText.endsWith(u'\n'))
            result.stderrText += u'\n';
        result.stderrText += run.errorText;
    } else if (run.crashed && result.stderrText.isEmpty()) {
        result.stderrText = run.errorText;
    }
    // A crash has exit code -1, so it is logged here as a failure as well.
    if (result.exitCode != 0) {
        qCDebug(lcProcess).noquote() << kTag + QStringLiteral("FFmpeg failed with code %1").arg(result.exitCode);
        qCDebug(lcProcess).noquote() << kTag + QStringLiteral("stderr: ") + result.stderrText;
    } else {
        qCDebug(lcProcess).noquote() << kTag + QStringLiteral("FFmpeg succeeded");
    }
    co_return result;
}

} // namespace parlowen
