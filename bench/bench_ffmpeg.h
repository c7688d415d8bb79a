#pragma once

// Helpers of the benchmarks that run ffmpeg, for their media or to time an
// ffmpeg job of the application against the bare command: the build's tool
// folder, a blocking run of the tool, generated clips and the folder that
// keeps them between runs, and a message handler that keeps the services'
// debug lines off the console.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <functional>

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

// True when the build's ffmpeg is there; else a line on standard error.
inline bool ffmpegPresent()
{
    if (QFileInfo(ffmpegPath()).isExecutable())
        return true;
    std::fprintf(stderr, "no ffmpeg at %s\n", qPrintable(ffmpegPath()));
    return false;
}

// Runs the tool to its end; true on exit code 0, else its standard error on ours.
inline bool runFfmpeg(const QStringList& arguments)
{
    QProcess process;
    process.start(ffmpegPath(), arguments);
    if (!process.waitForStarted() || !process.waitForFinished(-1)) {
        std::fprintf(stderr, "bench: ffmpeg did not run: %s\n", qPrintable(process.errorString()));
        return false;
    }
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    std::fprintf(stderr, "bench: ffmpeg failed: %s\n", process.readAllStandardError().constData());
    return false;
}

// A 440 Hz tone in AAC, `length` long, with a 25 fps test picture in H.264
// when `withVideo`.
inline bool makeClip(const QString& path, bool withVideo, std::chrono::seconds length = std::chrono::seconds(40))
{
    const QString seconds = QString::number(length.count());
    QStringList arguments{"-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
    if (withVideo)
        arguments << "-f"
                  << "lavfi"
                  << "-i" << QStringLiteral("testsrc2=size=320x240:rate=25:duration=") + seconds;
    arguments << "-f"
              << "lavfi"
              << "-i" << QStringLiteral("sine=frequency=440:sample_rate=44100:duration=") + seconds;
    if (withVideo)
        arguments << "-c:v"
                  << "libx264"
                  << "-preset"
                  << "veryfast"
                  << "-pix_fmt"
                  << "yuv420p"
                  << "-g"
                  << "50";
    arguments << "-c:a"
              << "aac"
              << "-shortest" << path;
    return runFfmpeg(arguments);
}

// <build>/bench/media, where generated media stay between runs.
inline QString mediaFolder()
{
    const QString folder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("media"));
    QDir().mkpath(folder);
    return folder;
}

// The file `name` in mediaFolder(), made by `make` on the first run: `make`
// writes a partial file of the same type, renamed to `name` once complete,
// so an interrupted run leaves nothing that a later one would take.
// "" when it could not be made.
inline QString keptMedia(const QString& name, const char* what, const std::function<bool(const QString&)>& make)
{
    const QString path = QDir(mediaFolder()).filePath(name);
    if (QFileInfo(path).size() > 0)
        return path;
    const QString partial = path + QStringLiteral(".partial.") + QFileInfo(name).suffix();
    std::printf("making %s (%s) ...\n", qPrintable(path), what);
    std::fflush(stdout);
    if (!make(partial) || !QFile::rename(partial, path)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(path));
        QFile::remove(partial);
        return {};
    }
    return path;
}

} // namespace bench
