#include "core/process/process_runner.h"

#include "core/logging/log_categories.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <coroutine>
#include <memory>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace parlowen {

namespace {

// Suspends until the process is over: it finished (also by a signal) or it
// could not be started; or, with a `detachTimer`, until that fires. Resumption
// is queued so the coroutine never continues inside one of QProcess's own
// signal emissions (it may destroy the process).
class ProcessEnd {
public:
    explicit ProcessEnd(QProcess& process, QTimer* detachTimer = nullptr)
        : m_process(process)
        , m_detachTimer(detachTimer)
    {}

    bool await_ready() const noexcept { return m_process.state() == QProcess::NotRunning; }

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
            QObject::disconnect(state->detach);
            state->handle.resume();
        };
        state->finished = QObject::connect(&m_process, &QProcess::finished, &m_process, resumeOnce,
                                           Qt::QueuedConnection);
        state->failed = QObject::connect(
            &m_process, &QProcess::errorOccurred, &m_process,
            [resumeOnce](QProcess::ProcessError error) {
                if (error == QProcess::FailedToStart)
                    resumeOnce();
            },
            Qt::QueuedConnection);
        if (m_detachTimer)
            state->detach = QObject::connect(m_detachTimer, &QTimer::timeout, &m_process, resumeOnce,
                                             Qt::QueuedConnection);
    }

    void await_resume() const noexcept {}

private:
    struct State {
        std::coroutine_handle<> handle;
        bool resumed = false;
        QMetaObject::Connection finished;
        QMetaObject::Connection failed;
        QMetaObject::Connection detach;
    };
    QProcess& m_process;
    QTimer* m_detachTimer;
};

// A tool with everything it starts, so that a stop reaches them all. On
// Linux the child leads a process group of its own (see
// setChildProcessModifier below). Windows has no process groups: a job
// object holds the child, and what the child starts joins it; terminating
// the job ends them all, and so does closing its last handle (the end of
// the run, or the application's death).
class ProcessTree {
public:
    ProcessTree() = default;
    ProcessTree(const ProcessTree&) = delete;
    ProcessTree& operator=(const ProcessTree&) = delete;
#ifdef _WIN32
    ~ProcessTree()
    {
        if (m_job)
            ::CloseHandle(m_job);
    }

    // Right after the start. What the child starts before it is in the job
    // stays outside; tools start their helpers much later than that.
    void adopt(const QProcess& process)
    {
        const qint64 pid = process.processId();
        if (pid <= 0)
            return;
        m_job = ::CreateJobObjectW(nullptr, nullptr);
        if (!m_job)
            return;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        HANDLE child = ::OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
        const bool joined = child
            && ::SetInformationJobObject(m_job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))
            && ::AssignProcessToJobObject(m_job, child);
        if (child)
            ::CloseHandle(child);
        if (!joined) {
            ::CloseHandle(m_job);
            m_job = nullptr;
        }
    }

    void kill(QProcess& process)
    {
        if (!m_job || !::TerminateJobObject(m_job, 1))
            process.kill();
    }

private:
    HANDLE m_job = nullptr;
#else
    // A tool started through parlowen-tool-guard (see toolGuard below).
    void setGuarded()
    {
        m_guarded = true;
    }
    void adopt(const QProcess&) {}

    void kill(QProcess& process)
    {
        const qint64 pid = process.processId();
        if (pid <= 0) {
            process.kill();
            return;
        }
        // The guard kills the tool's group and every process below it, then
        // ends as killed; a SIGKILL would leave it no time for that.
        if (m_guarded && ::kill(static_cast<pid_t>(pid), SIGTERM) == 0)
            return;
        if (::kill(-static_cast<pid_t>(pid), SIGKILL) != 0)
            process.kill();
    }

private:
    bool m_guarded = false;
#endif
};

#ifndef _WIN32
constexpr int kGuardCannotStart = 127;
constexpr char kGuardCannotStartPrefix[] = "parlowen-tool-guard: cannot start ";

// The program every tool is started through, so that what the tool starts
// ends with it and with the application (src/tool_guard/tool_guard.cpp):
// beside the executable, else where this build tree made it (tests); ""
// when there is none, and tools are then started directly.
QString toolGuard()
{
    static const QString path = [] {
        QString found = ProcessRunner::findToolBesideExecutable(QStringLiteral("parlowen-tool-guard"));
#ifdef PARLOWEN_TOOL_GUARD_BUILD_PATH
        if (found.isEmpty() && QFileInfo(QStringLiteral(PARLOWEN_TOOL_GUARD_BUILD_PATH)).isExecutable())
            found = QStringLiteral(PARLOWEN_TOOL_GUARD_BUILD_PATH);
#endif
        if (found.isEmpty())
            qCWarning(lcProcess) << "parlowen-tool-guard not found: what tools start may outlive the application";
        return found;
    }();
    return path;
}

// The program as QProcess would run it: a bare name is looked up in the
// search path; "" when there is no such executable file.
QString resolvedProgram(const QString& program)
{
    if (!program.contains(u'/'))
        return QStandardPaths::findExecutable(program);
    const QFileInfo info(program);
    return info.isFile() && info.isExecutable() ? program : QString();
}
#endif

bool onMainThread()
{
#ifndef _WIN32
    // The main thread's id is the process id; it lives as long as the
    // application does.
    return ::gettid() == ::getpid();
#else
    return true;
#endif
}

} // namespace

void ProcessCancellation::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    const auto kills = std::exchange(m_kills, {});
    for (const auto& [id, kill] : kills)
        kill();
}

int ProcessCancellation::onCancel(std::function<void()> kill)
{
    const int id = m_nextId++;
    m_kills.emplace(id, std::move(kill));
    return id;
}

QCoro::Task<ProcessResult> ProcessRunner::run(QString program, QStringList arguments, ProcessOptions options)
{
    ProcessResult result;
    const QString name = QFileInfo(program).fileName();
    if (options.cancellation && options.cancellation->isCancelled()) {
        result.cancelled = true;
        result.errorText = name + QStringLiteral(" was cancelled before it started");
        co_return result;
    }
    if (!onMainThread()) {
        result.errorText = name
            + QStringLiteral(" was not started: tools are started from the application's main "
                             "thread only, so that they end with the application");
        co_return result;
    }

    // On the heap: a detached run outlives this frame.
    auto owned = std::make_unique<QProcess>();
    QProcess& process = *owned;
    const bool mayDetach = options.detachAtTimeout && options.timeout.has_value();
    ProcessTree tree;
    bool guarded = false;
#ifndef _WIN32
    // A run that may be left running is no part of the application's tree.
    // A program that cannot be found is started directly, so QProcess says
    // why it did not start, as it always has.
    if (!mayDetach) {
        const QString guard = toolGuard();
        const QString resolved = guard.isEmpty() ? QString() : resolvedProgram(program);
        if (!resolved.isEmpty()) {
            process.setProgram(guard);
            process.setArguments(QStringList{QString::number(::getpid()), resolved} + arguments);
            tree.setGuarded();
            guarded = true;
        }
    }
#endif
    if (!guarded) {
        process.setProgram(program);
        process.setArguments(arguments);
    }
    if (!options.workingDirectory.isEmpty())
        process.setWorkingDirectory(options.workingDirectory);
    if (options.environment)
        process.setProcessEnvironment(*options.environment);
#ifndef _WIN32
    // In the child, between fork and exec: a group of its own, so a kill
    // reaches whatever the tool spawns; and death with the application. The
    // death signal is tied to the forking thread, the main thread here (see
    // onMainThread). A parent that died before prctl took effect is caught
    // by the parent id check. The guard arms its own death signal, one it
    // can catch to clean up. A run that may be detached is left out of the
    // death signal: the desktop program it starts outlives the application.
    const pid_t applicationPid = ::getpid();
    process.setChildProcessModifier([applicationPid, mayDetach, guarded] {
        ::setpgid(0, 0);
        if (mayDetach || guarded)
            return;
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != applicationPid)
            ::_exit(127);
    });
#endif

    QString stopReason;
    const auto stop = [&process, &tree, &result, &stopReason](QString reason, bool cancelled) {
        if (process.state() == QProcess::NotRunning || result.timedOut || result.cancelled)
            return;
        (cancelled ? result.cancelled : result.timedOut) = true;
        stopReason = std::move(reason);
        tree.kill(process);
    };

    QTimer limit;
    limit.setSingleShot(true);
    if (options.timeout) {
        limit.setInterval(*options.timeout);
    }
    if (options.timeout && !mayDetach) {
        QObject::connect(&limit, &QTimer::timeout, &process, [&, name]() {
            stop(
                QStringLiteral("%1 did not finish within %2 ms and was killed").arg(name).arg(options.timeout->count()),
                false);
        });
    }
    // Restarted by every piece of output.
    QTimer quiet;
    quiet.setSingleShot(true);
    quiet.setInterval(options.inactivityTimeout);
    QObject::connect(&quiet, &QTimer::timeout, &process, [&, name]() {
        stop(QStringLiteral("%1 wrote nothing for %2 ms and was killed as hung")
                 .arg(name)
                 .arg(options.inactivityTimeout.count()),
             false);
    });
    const auto restartQuiet = [&quiet]() { quiet.start(); };
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, restartQuiet);
    QObject::connect(&process, &QProcess::readyReadStandardError, &process, restartQuiet);

    // Dropped with the run.
    struct CancelHook {
        std::shared_ptr<ProcessCancellation> cancellation;
        int id = -1;
        ~CancelHook()
        {
            if (cancellation)
                cancellation->remove(id);
        }
    } cancelHook{options.cancellation};
    if (options.cancellation) {
        cancelHook.id = options.cancellation->onCancel(
            [&stop, name]() { stop(name + QStringLiteral(" was cancelled and killed"), true); });
    }

    // Read as it comes only for a caller who listens; the rest is read at the end.
    QByteArray streamed;
    const auto takeOutput = [&process, &streamed, &options]() {
        const QByteArray piece = process.readAllStandardOutput();
        if (piece.isEmpty())
            return;
        streamed += piece;
        options.onStandardOutput(piece);
    };
    if (options.onStandardOutput)
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, takeOutput);

    bool failedToStart = false;
    QObject::connect(&process, &QProcess::errorOccurred, &process, [&failedToStart](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            failedToStart = true;
    });

    // A run dropped while its tool runs (its awaiting coroutine destroyed,
    // with its owner or at the application's close) still ends the tool with
    // everything it started; QProcess alone would kill only its own child.
    struct EndWithRun {
        std::unique_ptr<QProcess>& owned;
        ProcessTree& tree;
        ~EndWithRun()
        {
            if (!owned || owned->state() == QProcess::NotRunning)
                return;
            // Nothing of this frame may be told about the end any more.
            QObject::disconnect(owned.get(), nullptr, nullptr, nullptr);
            tree.kill(*owned);
            owned->waitForFinished(5000);
        }
    } endWithRun{owned, tree};

    process.start(QIODevice::ReadWrite);
    if (!mayDetach && process.state() != QProcess::NotRunning)
        tree.adopt(process);
    if (options.timeout)
        limit.start();
    quiet.start();
    if (process.state() != QProcess::NotRunning) {
        if (!options.standardInput.isEmpty())
            process.write(options.standardInput);
        process.closeWriteChannel();
    }

    co_await ProcessEnd(process, mayDetach ? &limit : nullptr);
    limit.stop();
    quiet.stop();

    if (mayDetach && process.state() != QProcess::NotRunning) {
        // Everything connected so far refers to this frame; from now on the
        // process only drains its output and deletes itself when it ends.
        QObject::disconnect(&process, nullptr, nullptr, nullptr);
        QProcess* running = owned.release();
        const auto drain = [running]() {
            running->readAllStandardOutput();
            running->readAllStandardError();
        };
        QObject::connect(running, &QProcess::readyReadStandardOutput, running, drain);
        QObject::connect(running, &QProcess::readyReadStandardError, running, drain);
        QObject::connect(running, &QProcess::finished, running, &QObject::deleteLater);
        result.started = true;
        result.detached = true;
        co_return result;
    }

    if (failedToStart) {
        result.errorText = process.errorString();
        co_return result;
    }
    if (options.onStandardOutput)
        takeOutput();
    result.standardOutput = streamed + process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
#ifndef _WIN32
    // The guard could not start the tool: not started, as without a guard.
    if (guarded && process.exitStatus() == QProcess::NormalExit && process.exitCode() == kGuardCannotStart
        && result.standardError.startsWith(kGuardCannotStartPrefix)) {
        result.errorText = QString::fromLocal8Bit(result.standardError).trimmed();
        result.standardOutput.clear();
        result.standardError.clear();
        co_return result;
    }
#endif
    result.started = true;
    if (process.exitStatus() == QProcess::CrashExit) {
        result.crashed = true;
        result.exitCode = -1;
        result.errorText = stopReason.isEmpty() ? process.errorString() : stopReason;
    } else {
        result.exitCode = process.exitCode();
    }
    co_return result;
}

QString ProcessRunner::executableName(const QString& name)
{
#ifdef _WIN32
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
    if (folder.isEmpty())
        return {};
    const QString candidate = QDir(folder).filePath(executableName(name));
    const QFileInfo info(candidate);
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
