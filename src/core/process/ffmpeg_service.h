#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include "core/process/process_runner.h"

#include <chrono>
#include <functional>
#include <memory>

namespace parlowen {

// What one run of ffmpeg gave.
struct FFmpegResult {
    // The tool's exit code; -1 when it could not be found or started.
    int exitCode = -1;
    // Everything the tool wrote to standard output (the field is not named
    // after the C stream macros `stdout`/`stderr`, which it would collide with).
    QString stdoutText;
    // Everything it wrote to standard error, or the runner's own failure message.
    QString stderrText;

    // Killed because it stopped making progress (or ran too long); stderrText
    // ends with the runner's message saying so.
    bool timedOut = false;
    // Killed, or never started, because the caller cancelled.
    bool cancelled = false;

    // Standard error when there is any, else standard output.
    const QString& logs() const { return stderrText.isEmpty() ? stdoutText : stderrText; }
};

// What a caller may add to a run: a way to stop it, and its standard output
// as it comes (ffmpeg's "-progress pipe:1" reports).
struct FFmpegRunOptions {
    std::shared_ptr<ProcessCancellation> cancellation; // none: runs to its end
    // On the awaiting thread; must not throw, may cancel the run.
    std::function<void(const QByteArray& piece)> onStandardOutput;
};

// The one way to run ffmpeg: only the copy beside the executable is used,
// never one elsewhere on the computer, so behaviour does not depend on what
// the user installed. Never throws: a missing tool or a failed start is
// exit code -1 with a message in stderrText.
class FFmpegService {
public:
    virtual ~FFmpegService() = default;
    virtual QCoro::Task<FFmpegResult> execute(QStringList arguments) = 0;
    // The same run with the caller's options. A runner that cannot honour
    // them (a test's scripted one) runs plainly, unless already cancelled.
    virtual QCoro::Task<FFmpegResult> executeWith(QStringList arguments, FFmpegRunOptions options);

    // The implementation that runs the bundled tool.
    static std::unique_ptr<FFmpegService> create();
};

class FFmpegServiceImpl : public FFmpegService {
public:
    // The first text of the message when the tool is missing; callers look
    // for "ffmpeg executable not found" in it (lower-cased).
    static inline const QString kNotFoundHeading = QStringLiteral(
        "Bundled FFmpeg executable not found. Searched in:\n  - ");

    // Looks for the tool in `toolDirectory`, the running executable's
    // folder when empty (tests point it at the build's tool folder). A run
    // that writes nothing for `inactivityTimeout` is killed: ffmpeg prints
    // progress while it works, and an input that never delivers (a FIFO, a
    // stalled share) would otherwise block for ever.
    explicit FFmpegServiceImpl(QString toolDirectory = {},
                               std::chrono::milliseconds inactivityTimeout = ProcessOptions::kDefaultInactivityTimeout);

    QCoro::Task<FFmpegResult> execute(QStringList arguments) override;
    QCoro::Task<FFmpegResult> executeWith(QStringList arguments, FFmpegRunOptions options) override;

    // The places searched, in order.
    QStringList candidates() const;

private:
    QString m_toolDirectory;
    std::chrono::milliseconds m_inactivityTimeout;
};

} // namespace parlowen
