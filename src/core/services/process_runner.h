#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace parlowen {

struct ProcessOptions {
    // No limit when empty. On time-out the whole process group of the child
    // is killed, so helpers it started die with it.
    std::optional<std::chrono::milliseconds> timeout;
    // The caller's working directory when empty.
    QString workingDirectory;
    // The caller's environment when empty.
    std::optional<QProcessEnvironment> environment;
    // Written to the child's standard input, which is then closed (also when
    // this is empty, so tools never wait for a terminal).
    QByteArray standardInput;
};

struct ProcessResult {
    // False when the program could not be started; errorText says why.
    bool started = false;
    bool timedOut = false;
    // The child ended by a signal (a time-out kill included).
    bool crashed = false;
    // The exit code of a normal exit; -1 otherwise.
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
    QString errorText;

    // Started, ended on its own with exit code 0.
    bool succeeded() const { return started && !timedOut && !crashed && exitCode == 0; }
};

// The one way the application runs external programs (ffmpeg, ffprobe,
// yt-dlp, deno, desktop helpers): a program with an argument list, never a
// shell, so no argument is ever interpreted. Output is captured whole.
class ProcessRunner {
public:
    // Runs the program and completes when it has ended (or was killed at the
    // time limit). Never throws for a program that fails or cannot start: the
    // result tells. Must be awaited on a thread with an event loop.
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
