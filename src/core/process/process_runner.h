#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace parlowen {

// Lets a caller stop runs: cancel() kills the process group of every run
// using it, now and later (a run started after cancel() does not start).
// Use it on the thread that awaits the runs.
class ProcessCancellation {
public:
    void cancel();
    bool isCancelled() const { return m_cancelled; }

private:
    friend class ProcessRunner;
    int onCancel(std::function<void()> kill);
    void remove(int id) { m_kills.erase(id); }

    bool m_cancelled = false;
    int m_nextId = 0;
    std::map<int, std::function<void()>> m_kills;
};

struct ProcessOptions {
    static constexpr std::chrono::milliseconds kDefaultInactivityTimeout{120'000};

    // No limit when empty. On time-out the child is killed with everything
    // it started (its process group; its job object on Windows).
    std::optional<std::chrono::milliseconds> timeout;
    // Every run has this limit: a child that writes nothing to its standard
    // output or error for this long is taken for hung (a FIFO given as a
    // media file, a stalled network share) and killed with its group.
    // Tools that work for long print progress (ffmpeg does by default).
    std::chrono::milliseconds inactivityTimeout = kDefaultInactivityTimeout;
    // Killing the run from outside; none when empty.
    std::shared_ptr<ProcessCancellation> cancellation;
    // Told each piece of standard output as it arrives (progress reports),
    // on the awaiting thread; the result still holds the whole output. It
    // must not throw; it may cancel the run.
    std::function<void(const QByteArray& piece)> onStandardOutput;
    // The caller's working directory when empty.
    QString workingDirectory;
    // The caller's environment when empty.
    std::optional<QProcessEnvironment> environment;
    // Written to the child's standard input, which is then closed (also when
    // this is empty, so tools never wait for a terminal).
    QByteArray standardInput;
    // For desktop programs that may stay in the foreground (a file manager
    // opening its window): a program still running at `timeout` is left to
    // run on its own instead of being killed, and the run completes with
    // `detached`. Such a child is not tied to the application's life, so the
    // window survives it; its output from then on is dropped.
    bool detachAtTimeout = false;
};

struct ProcessResult {
    // False when the program could not be started; errorText says why.
    bool started = false;
    // Killed at the time limit or at the inactivity limit (errorText says which).
    bool timedOut = false;
    // Killed, or not started, because the caller cancelled.
    bool cancelled = false;
    // The child ended by a signal (a time-out kill included).
    bool crashed = false;
    // Still running at the time limit and left to run on its own
    // (ProcessOptions::detachAtTimeout); exitCode is -1.
    bool detached = false;
    // The exit code of a normal exit; -1 otherwise.
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
    QString errorText;

    // Started, and ended on its own with exit code 0 or was left running.
    bool succeeded() const { return started && (detached || (!timedOut && !cancelled && !crashed && exitCode == 0)); }
};

// The one way the application runs external programs (ffmpeg, ffprobe,
// yt-dlp, deno, desktop helpers): a program with an argument list, never a
// shell, so no argument is ever interpreted. Output is captured whole.
//
// On Linux a tool is started through parlowen-tool-guard, a small program
// built beside the application: the tool leads a process group of its own,
// and the guard, a subreaper, also becomes the parent of whatever the tool's
// processes leave orphaned. When the tool ends, at a time-out or a cancel,
// and when the application dies (killed included: the guard's parent-death
// signal), the guard kills the group and every process below it. Without the
// guard (not found) the child leads its group and gets SIGKILL when the
// application dies, which does not reach what it started. On Windows a job
// object holds the child and what it starts: a time-out or a cancel
// terminates the job, and the end of the run or of the application closes
// it, which ends whatever is left.
// The death signal follows the thread that started the child, so children are
// started from the application's main thread only: a run awaited on any
// other thread does not start.
class ProcessRunner {
public:
    // Runs the program and completes when it has ended (or was killed at a
    // limit or cancelled). Never throws for a program that fails or cannot
    // start: the result tells. Must be awaited on the main thread's event loop.
    static QCoro::Task<ProcessResult> run(QString program, QStringList arguments, ProcessOptions options = {});

    // The file name of a tool on this platform: "ffmpeg" or "ffmpeg.exe".
    static QString executableName(const QString& name);
    // The folder of the running executable, where the build and the installer
    // place the bundled tools.
    static QString executableDirectory();
    // The tool in `directory` (the executable's folder when empty), "" when
    // there is no such executable file.
    static QString findToolBesideExecutable(const QString& name, const QString& directory = {});
    // Beside the executable first, then the search path; "" when neither has it.
    static QString findTool(const QString& name);
};

} // namespace parlowen
