/*
 * Runs an external program through QProcess inside a coroutine and looks up tool files. run
 * configures the process, arms an optional single-shot time limit, starts the child, feeds and
 * closes its standard input, then suspends on ProcessEnd until the child ends or fails to start,
 * and reads the result from the process. On a time-out outside Windows, killProcessTree kills the
 * child's process group, falling back to QProcess::kill. The lookup helpers build the platform
 * file name and check the executable's folder before the search path.
 */
#include "core/services/process_runner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <coroutine>
#include <memory>

#ifndef _WIN32
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace parlowen {

namespace {

// Suspends until the process is over: it finished (also by a signal) or it
// could not be started. Resumption is queued so the coroutine never continues
// inside one of QProcess's own signal emissions (it may destroy the process).
class ProcessEnd {
public:
    explicit ProcessEnd(QProcess& process) : m_process(process) {}

    bool await_ready() const noexcept { return m_process.state() == QProcess::NotRunning; }

    // Both connections share one State, so whichever arrives first resumes the coroutine once and
    // disconnects the other; the shared_ptr keeps the state alive in the lambdas after the awaiter
    // itself is gone.
    void await_suspend(std::coroutine_handle<> handle)
    {
        auto state = std::make_shared<State>();
        state->handle = handle;
        const auto resumeOnce = [state]() {
            if (state->resumed)
                return;
            state->resumed = true;
            QObject::disconnect(state->finished);
            QObject::disconnect(state->failed);
            state->handle.resume();
        };
        state->finished = QObject::connect(&m_process, &QProcess::finished, &m_process, resumeOnce,
                                           Qt::QueuedConnection);
        state->failed = QObject::connect(
            &m_process, &QProcess::errorOccurred, &m_process,
            [resumeOnce](QProcess::ProcessError error) {
                // Only FailedToStart resumes here; other errors are left to the finished
                // connection.
                if (error == QProcess::FailedToStart)
                    resumeOnce();
            },
            Qt::QueuedConnection);
    }

    void await_resume() const noexcept {}

private:
    struct State {
        std::coroutine_handle<> handle;
        bool resumed = false;
        QMetaObject::Connection finished;
        QMetaObject::Connection failed;
    };
    QProcess& m_process;
};

void killProcessTree(QProcess& process)
{
#ifndef _WIN32
    // A negative pid makes kill target the whole group; if that fails (no pid yet, or the group is
    // already gone), QProcess::kill ends just the child.
    const qint64 pid = process.processId();
    // The child leads its own group (see setChildProcessModifier below).
    if (pid > 0 && ::kill(-static_cast<pid_t>(pid), SIGKILL) == 0)
        return;
#endif
    process.kill();
}

} // namespace

QCoro::Task<ProcessResult> ProcessRunner::run(QString program, QStringList arguments, ProcessOptions options)
{
    ProcessResult result;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (!options.workingDirectory.isEmpty())
        process.setWorkingDirectory(options.workingDirectory);
    if (options.environment)
        process.setProcessEnvironment(*options.environment);
#ifndef _WIN32
    // A group of its own, so a time-out can kill whatever the tool spawned.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
#endif

    QTimer limit;
    limit.setSingleShot(true);
    if (options.timeout) {
        limit.setInterval(*options.timeout);
        QObject::connect(&limit, &QTimer::timeout, &process, [&process, &result]() {
            // The timer can fire after the child has ended but before the queued resume has run;
            // this check keeps such a run from counting as a time-out.
            if (process.state() == QProcess::NotRunning)
                return;
            result.timedOut = true;
            killProcessTree(process);
        });
    }

    bool failedToStart = false;
    // This direct connection sets the flag at once; after resumption it is the only sign that the
    // run never started.
    QObject::connect(&process, &QProcess::errorOccurred, &process, [&failedToStart](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            failedToStart = true;
    });

    process.start(QIODevice::ReadWrite);
    if (options.timeout)
        limit.start();
    // A process already NotRunning right after start has failed, so nothing is written to it;
    // otherwise the write is buffered until the child runs, and closing the channel sends
    // end-of-file.
    if (process.state() != QProcess::NotRunning) {
        if (!options.standardInput.isEmpty())
            process.write(options.standardInput);
        process.closeWriteChannel();
    }

    co_await ProcessEnd(process);
    // Stopped so that no late time-out can mark a run that has already ended.
    limit.stop();

    if (failedToStart) {
        result.errorText = process.errorString();
        // started stays false and exitCode stays -1, so succeeded() is false.
        co_return result;
    }
    result.started = true;
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    if (process.exitStatus() == QProcess::CrashExit) {
        result.crashed = true;
        result.exitCode = -1;
        // A time-out kill ends as CrashExit; the text names the file alone, e.g. /usr/bin/ffmpeg
        // with a 5000 ms limit gives "ffmpeg did not finish within 5000 ms and was killed".
        result.errorText = result.timedOut
            ? QStringLiteral("%1 did not finish within %2 ms and was killed")
                  .arg(QFileInfo(program).fileName())
                  .arg(options.timeout->count())
            : process.errorString();
    } else {
        result.exitCode = process.exitCode();
    }
    co_return result;
}

QString ProcessRunner::executableName(const QString& name)
{
#ifdef _WIN32
    // For example "ffmpeg" becomes "ffmpeg.exe", while "FFMPEG.EXE" is kept as it is.
    if (!name.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive))
        return name + QStringLiteral(".exe");
#endif
    return name;
}

QString ProcessRunner::executableDirectory()
{
    return QCoreApplication::applicationDirPath();
}

QString ProcessRunner::findToolBesideExecutable(const QString& name, const QString& directory)
{
    const QString folder = directory.isEmpty() ? executableDirectory() : directory;
    // An empty folder returns "" rather than a path relative to the working directory.
    if (folder.isEmpty())
        return {};
    const QString candidate = QDir(folder).filePath(executableName(name));
    const QFileInfo info(candidate);
    // isFile rules out a folder that happens to carry the tool's name.
    if (info.isFile() && info.isExecutable())
        return candidate;
    return {};
}

QString ProcessRunner::findTool(const QString& name)
{
    if (QString beside = findToolBesideExecutable(name); !beside.isEmpty())
        return beside;
    return QStandardPaths::findExecutable(executableName(name));
}

} // namespace parlowen
