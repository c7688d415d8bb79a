#pragma once

// Helpers of the benchmarks that time an ffmpeg job of the application
// against the bare command: the build's tool folder, a blocking run of the
// tool, the folder that keeps generated media between runs, and a message
// handler that keeps the services' debug lines off the console.

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>

namespace bench {

inline void quietMessages(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

// Where the build links ffmpeg beside the executables.
inline QString toolFolder()
{
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../bin"));
}

inline QString ffmpegPath()
{
    return QDir(toolFolder()).filePath(QStringLiteral("ffmpeg"));
}

// Runs the tool to its end; true on exit code 0. `errors` gets its standard error.
inline bool runFfmpeg(const QStringList& arguments, QString* errors = nullptr)
{
    QProcess process;
    process.start(ffmpegPath(), arguments);
    if (!process.waitForStarted() || !process.waitForFinished(-1))
        return false;
    if (errors)
        *errors = QString::fromLocal8Bit(process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// <build>/bench/media, where generated media stay between runs.
inline QString mediaFolder()
{
    const QString folder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("media"));
    QDir().mkpath(folder);
    return folder;
}

} // namespace bench
