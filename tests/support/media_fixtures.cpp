/*
 * Makes the media and subtitle files the tests play, with ffmpeg, on first request, and reuses
 * them from the fixture folder afterwards. Each public getter hands ensure a file name carrying
 * kRecipe and a maker lambda. The lambda builds ffmpeg arguments from the lavfi source helpers and
 * the shared codec lists, then writes to the temporary path that ensure gives it. ensure
 * serialises threads with a mutex and processes with a lock file, checks again, generates, and
 * renames the result into place. The subtitle-bearing clips first obtain their SRT/ASS sources
 * through the same route. probe runs ffprobe through run and parses the JSON it prints.
 */
#include "support/media_fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QRecursiveMutex>
#include <QRegularExpression>
#include <QStandardPaths>

#include <atomic>
#include <cstdio>
#include <functional>

namespace parlowen::test {

namespace {

using namespace std::chrono_literals;
using Maker = std::function<bool(const QString& outputPath, QString& why)>;

// Bump when a recipe changes so existing build trees regenerate.
const QString kRecipe = QStringLiteral("v1");

// Raised only after a successful rename in ensure. It is atomic so generationCount can read it
// without taking ensure's mutex.
std::atomic_int g_generated{0};

// A zero-length file counts as absent, so an empty leftover from an interrupted run is regenerated
// rather than reused.
bool nonEmptyFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.size() > 0;
}

// Prefers an executable of that name in PARLOWEN_TEST_BIN_DIR, then searches PATH. It yields ""
// when both fail, and run turns that into a readable reason.
QString tool(const char* name)
{
    const QString beside = QStringLiteral(PARLOWEN_TEST_BIN_DIR "/") + QLatin1String(name);
    if (QFileInfo(beside).isExecutable())
        return beside;
    return QStandardPaths::findExecutable(QLatin1String(name));
}

// Starts the program and gives it 10 s to start and 120 s to finish. Each failure (missing
// program, no start, timeout, crash or non-zero exit) is described in `why` and returns false.
// `output`, when given, receives stdout even if the exit check then fails.
bool run(const QString& program, const QStringList& arguments, QByteArray* output, QString& why)
{
    if (program.isEmpty()) {
        why = QStringLiteral("the tool is neither beside the executables (" PARLOWEN_TEST_BIN_DIR ") nor on PATH");
        return false;
    }
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        why = program + QStringLiteral(" does not start: ") + process.errorString();
        return false;
    }
    // Closing stdin gives the child end-of-file at once instead of leaving it waiting on input
    // that never comes.
    process.closeWriteChannel();
    if (!process.waitForFinished(120000)) {
        // Kill, then wait briefly so the timed-out child is reaped before the QProcess is
        // destroyed.
        process.kill();
        process.waitForFinished(5000);
        why = program + QStringLiteral(" did not finish within 120 s");
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    // A crash fails even when the reported exit code happens to be 0.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        why = QStringLiteral("%1 %2 exited with %3:\n%4")
                  .arg(program, arguments.join(QLatin1Char(' ')))
                  .arg(process.exitCode())
                  .arg(QString::fromLocal8Bit(process.readAllStandardError()));
        return false;
    }
    return true;
}

// Each prepend goes to the front, so the calls run in reverse. The final list starts "-hide_banner
// -nostdin -loglevel error -y", followed by the caller's arguments. -y lets ffmpeg overwrite the
// temporary output.
bool ffmpeg(QStringList arguments, QString& why)
{
    arguments.prepend(QStringLiteral("-y"));
    arguments.prepend(QStringLiteral("error"));
    arguments.prepend(QStringLiteral("-loglevel"));
    arguments.prepend(QStringLiteral("-nostdin"));
    arguments.prepend(QStringLiteral("-hide_banner"));
    return run(MediaFixtures::ffmpegPath(), arguments, nullptr, why);
}

bool writeText(const QString& path, const QString& text, QString& why)
{
    QFile file(path);
    // Text is written as UTF-8, so the Japanese cue texts survive. Truncate replaces anything
    // already at the path.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0) {
        why = file.errorString();
        return false;
    }
    return true;
}

// Generates `fileName` in the fixture folder unless a complete copy is there.
QString ensure(const QString& fileName, const Maker& make)
{
    // This first check runs without any lock, so a clip that is already complete costs only a
    // stat.
    const QString dir = MediaFixtures::directory();
    const QString target = dir + QLatin1Char('/') + fileName;
    if (nonEmptyFile(target))
        return target;

    // Threads of this process; the lock file covers other processes.
    static QRecursiveMutex mutex;
    QMutexLocker guard(&mutex);
    // The folder must exist before the lock file, which lives inside it, can be created.
    if (!QDir().mkpath(dir)) {
        qWarning("MediaFixtures: cannot create %s", qPrintable(dir));
        return {};
    }
    QLockFile lock(target + QStringLiteral(".lock"));
    // A lock older than ten minutes is treated as left by a dead process and may be taken over.
    // Otherwise this waits up to five minutes for the holder.
    lock.setStaleLockTime(10 * 60 * 1000);
    if (!lock.tryLock(5 * 60 * 1000)) {
        qWarning("MediaFixtures: %s stays locked by another process", qPrintable(target));
        return {};
    }
    // Another process may have finished the file while this one waited for the lock.
    if (nonEmptyFile(target))
        return target;

    // The extension stays last so ffmpeg picks the container from it.
    const QString temporary = dir + QStringLiteral("/.tmp-%1-").arg(QCoreApplication::applicationPid()) + fileName;
    // Clears a leftover from an earlier failed attempt by a process with the same pid.
    QFile::remove(temporary);
    QString why;
    // A maker that reports success but leaves nothing, or an empty file, still counts as a
    // failure.
    if (!make(temporary, why) || !nonEmptyFile(temporary)) {
        if (why.isEmpty())
            why = QStringLiteral("the output is missing or empty");
        qWarning("MediaFixtures: cannot make %s: %s", qPrintable(fileName), qPrintable(why));
        QFile::remove(temporary);
        return {};
    }
    // rename(2) replaces an empty leftover in one step.
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0) {
        qWarning("MediaFixtures: cannot move %s into place", qPrintable(temporary));
        QFile::remove(temporary);
        return {};
    }
    // Only real generation counts; the two early returns for an existing file leave the counter
    // unchanged.
    ++g_generated;
    return target;
}

// Formats as SRT's HH:MM:SS,mmm. For example, 3500 ms gives 0 h, 0 min, 3500/1000%60 = 3 s and
// 3500%1000 = 500, which is "00:00:03,500".
QString srtTime(std::chrono::milliseconds t)
{
    const qint64 ms = t.count();
    return QStringLiteral("%1:%2:%3,%4")
        .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// ASS counts centiseconds, with unpadded hours. 1500 ms becomes 150 cs, which is "0:00:01.50";
// milliseconds below 10 are truncated.
QString assTime(std::chrono::milliseconds t)
{
    const qint64 cs = t.count() / 10;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(cs / 360000)
        .arg(cs / 6000 % 60, 2, 10, QLatin1Char('0'))
        .arg(cs / 100 % 60, 2, 10, QLatin1Char('0'))
        .arg(cs % 100, 2, 10, QLatin1Char('0'));
}

// Seconds with three decimals, as ffmpeg options expect: 5000 ms becomes "5.000".
QString seconds(std::chrono::milliseconds t)
{
    return QString::number(t.count() / 1000.0, 'f', 3);
}

// With the class constants this is "testsrc2=size=320x240:rate=25:duration=5.000".
QString testVideoInput()
{
    return QStringLiteral("testsrc2=size=%1x%2:rate=%3:duration=%4")
        .arg(MediaFixtures::width)
        .arg(MediaFixtures::height)
        .arg(MediaFixtures::frameRate)
        .arg(seconds(MediaFixtures::clipDuration));
}

// A lavfi sine at 44.1 kHz that lasts as long as the video clips.
QString sineInput(int frequency)
{
    return QStringLiteral("sine=frequency=%1:sample_rate=44100:duration=%2")
        .arg(frequency)
        .arg(seconds(MediaFixtures::clipDuration));
}

// One key frame a second keeps seeks cheap for the player tests.
const QStringList kH264 = {QStringLiteral("-c:v"),      QStringLiteral("libx264"),  QStringLiteral("-preset"),
                           QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                           QStringLiteral("-g"),        QStringLiteral("25")};
const QStringList kAac = {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("64k")};

} // namespace

// A non-empty environment variable overrides the folder compiled into the build.
QString MediaFixtures::directory()
{
    const QString fromEnvironment = qEnvironmentVariable("PARLOWEN_TEST_FIXTURE_DIR");
    return fromEnvironment.isEmpty() ? QStringLiteral(PARLOWEN_TEST_FIXTURE_DIR) : fromEnvironment;
}

QString MediaFixtures::ffmpegPath()
{
    return tool("ffmpeg");
}

QString MediaFixtures::ffprobePath()
{
    return tool("ffprobe");
}

// Input 0 supplies the video and input 1 the audio. -t cuts both to clipDuration, and +faststart
// moves the MP4 index to the front of the file.
QString MediaFixtures::videoWithAudioMp4()
{
    return ensure(QStringLiteral("video_audio.%1.mp4").arg(kRecipe), [](const QString& out, QString& why) {
        return ffmpeg(QStringList{"-f", "lavfi", "-i", testVideoInput(), "-f", "lavfi", "-i", sineInput(440), "-map",
                                  "0:v", "-map", "1:a"}
                          + kH264 + kAac + QStringList{"-t", seconds(clipDuration), "-movflags", "+faststart", out},
                      why);
    });
}

QString MediaFixtures::audioOnly()
{
    return ensure(QStringLiteral("audio_only.%1.m4a").arg(kRecipe), [](const QString& out, QString& why) {
        return ffmpeg(QStringList{"-f", "lavfi", "-i", sineInput(440)} + kAac
                          + QStringList{"-t", seconds(clipDuration), out},
                      why);
    });
}

QString MediaFixtures::videoOnly()
{
    return ensure(QStringLiteral("video_only.%1.mp4").arg(kRecipe), [](const QString& out, QString& why) {
        return ffmpeg(QStringList{"-f", "lavfi", "-i", testVideoInput(), "-an"} + kH264
                          + QStringList{"-t", seconds(clipDuration), "-movflags", "+faststart", out},
                      why);
    });
}

QString MediaFixtures::wideVideo()
{
    return ensure(QStringLiteral("wide_video.%1.mp4").arg(kRecipe), [](const QString& out, QString& why) {
        const QString source =
            QStringLiteral("testsrc2=size=320x180:rate=%1:duration=%2").arg(frameRate).arg(seconds(clipDuration));
        return ffmpeg(
            QStringList{"-f", "lavfi", "-i", source, "-f", "lavfi", "-i", sineInput(440), "-map", "0:v", "-map", "1:a"}
                + kH264 + kAac + QStringList{"-t", seconds(clipDuration), "-movflags", "+faststart", out},
            why);
    });
}

// The subtitle files are made first, outside this ensure. If either cannot be made, the Matroska
// file is not attempted.
QString MediaFixtures::mkvTwoAudioWithSubs()
{
    const QString srt = englishSrt();
    const QString ass = japaneseAss();
    if (srt.isEmpty() || ass.isEmpty())
        return {};
    // The input indices are 0 video, 1 for the 440 Hz tone, 2 for the 660 Hz tone, 3 the SRT and 4
    // the ASS. -c:s copy keeps each subtitle in its own format.
    return ensure(QStringLiteral("two_audio_subs.%1.mkv").arg(kRecipe), [&](const QString& out, QString& why) {
        return ffmpeg(QStringList{"-f",   "lavfi", "-i",   testVideoInput(),
                                  "-f",   "lavfi", "-i",   sineInput(440),
                                  "-f",   "lavfi", "-i",   sineInput(660),
                                  "-i",   srt,     "-i",   ass,
                                  "-map", "0:v",   "-map", "1:a",
                                  "-map", "2:a",   "-map", "3:s",
                                  "-map", "4:s"}
                          + kH264
                          + QStringList{"-c:a",
                                        "flac",
                                        "-c:s",
                                        "copy",
                                        "-metadata:s:a:0",
                                        "language=eng",
                                        "-metadata:s:a:0",
                                        "title=English",
                                        "-metadata:s:a:1",
                                        "language=jpn",
                                        "-metadata:s:a:1",
                                        "title=Japanese",
                                        "-metadata:s:s:0",
                                        "language=eng",
                                        "-metadata:s:s:0",
                                        "title=English subtitles",
                                        "-metadata:s:s:1",
                                        "language=jpn",
                                        "-metadata:s:s:1",
                                        "title=Japanese subtitles",
                                        "-t",
                                        seconds(clipDuration),
                                        out},
                      why);
    });
}

// Reuses englishSrt and converts its SubRip cues to mov_text, the text subtitle codec written into
// this MP4.
QString MediaFixtures::mp4WithMovText()
{
    const QString srt = englishSrt();
    if (srt.isEmpty())
        return {};
    return ensure(QStringLiteral("mov_text.%1.mp4").arg(kRecipe), [&](const QString& out, QString& why) {
        return ffmpeg(
            QStringList{"-f", "lavfi", "-i", testVideoInput(), "-f", "lavfi", "-i", sineInput(440), "-i", srt, "-map",
                        "0:v", "-map", "1:a", "-map", "2:s"}
                + kH264 + kAac
                + QStringList{"-c:s", "mov_text", "-metadata:s:s:0", "language=eng", "-t", seconds(clipDuration), out},
            why);
    });
}

// Only each segment's end is read, so the segments must be sorted and contiguous from 0. Any time
// past the last end falls through to frequency 0.
QString MediaFixtures::toneChanges()
{
    return ensure(QStringLiteral("tone_changes.%1.wav").arg(kRecipe), [](const QString& out, QString& why) {
        // Frequency as a step function of t; frequency 0 gives sin(0) = silence.
        QString frequency = QStringLiteral("0");
        const auto segments = toneSegments();
        // Walking backwards nests the first segment outermost. The result is
        // if(lt(t,1.000),0,if(lt(t,2.000),440,if(lt(t,3.000),880,if(lt(t,4.000),0,if(lt(t,5.000),660,0))))).
        for (auto it = segments.crbegin(); it != segments.crend(); ++it)
            frequency = QStringLiteral("if(lt(t,%1),%2,%3)").arg(seconds(it->end)).arg(it->frequencyHz).arg(frequency);
        // The tone is mono, 44.1 kHz, at half amplitude, and lasts clipDuration.
        const QString source = QStringLiteral("aevalsrc=exprs='0.5*sin(2*PI*t*%1)':s=44100:c=mono:d=%2")
                                   .arg(frequency, seconds(clipDuration));
        return ffmpeg(QStringList{"-f", "lavfi", "-i", source, "-c:a", "pcm_s16le", out}, why);
    });
}

QString MediaFixtures::solidColorVideo(const QString& color)
{
    // The colour goes into both the filter string and the file name, so only an optional '#'
    // followed by letters and digits is accepted.
    static const QRegularExpression allowed(QStringLiteral("^#?[A-Za-z0-9]+$"));
    if (!allowed.match(color).hasMatch()) {
        qWarning("MediaFixtures: unsupported colour %s", qPrintable(color));
        return {};
    }
    QString tag = color.toLower();
    // "#3366CC" gives the tag "0x3366cc" and the file "solid_0x3366cc.v1.mp4", while ffmpeg still
    // receives the colour as given. Because of toLower, colours that differ only in case share one
    // file.
    tag.replace(QLatin1Char('#'), QLatin1String("0x"));
    return ensure(QStringLiteral("solid_%1.%2.mp4").arg(tag, kRecipe), [&](const QString& out, QString& why) {
        const QString source = QStringLiteral("color=c=%1:size=%2x%3:rate=%4:duration=%5")
                                   .arg(color)
                                   .arg(width)
                                   .arg(height)
                                   .arg(frameRate)
                                   .arg(seconds(solidColorDuration));
        return ffmpeg(
            QStringList{"-f", "lavfi", "-i", source} + kH264 + QStringList{"-an", "-movflags", "+faststart", out}, why);
    });
}

QString MediaFixtures::englishSrt()
{
    // Cues are numbered from 1. The first block reads "1\n00:00:00,500 --> 00:00:01,500\nHello
    // world\n\n".
    return ensure(QStringLiteral("cues_eng.%1.srt").arg(kRecipe), [](const QString& out, QString& why) {
        QString text;
        int number = 0;
        for (const auto& cue : englishCues())
            text += QStringLiteral("%1\n%2 --> %3\n%4\n\n")
                        .arg(++number)
                        .arg(srtTime(cue.start), srtTime(cue.end), cue.text);
        return writeText(out, text, why);
    });
}

QString MediaFixtures::japaneseAss()
{
    return ensure(QStringLiteral("cues_jpn.%1.ass").arg(kRecipe), [](const QString& out, QString& why) {
        // PlayRes matches the 320x240 fixture frame.
        QString text = QStringLiteral(
            "[Script Info]\n"
            "ScriptType: v4.00+\n"
            "PlayResX: 320\n"
            "PlayResY: 240\n"
            "\n"
            "[V4+ Styles]\n"
            "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
            "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
            "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
            "Style: Default,Arial,16,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,"
            "0,0,1,1,0,2,10,10,10,1\n"
            "\n"
            "[Events]\n"
            "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n");
        // The first cue becomes "Dialogue: 0,0:00:00.50,0:00:01.50,Default,,0,0,0,,こんにちは世界".
        for (const auto& cue : japaneseCues())
            text += QStringLiteral("Dialogue: 0,%1,%2,Default,,0,0,0,,%3\n")
                        .arg(assTime(cue.start), assTime(cue.end), cue.text);
        return writeText(out, text, why);
    });
}

QList<FixtureCue> MediaFixtures::englishCues()
{
    return {{500ms, 1500ms, QStringLiteral("Hello world")},
            {2000ms, 3000ms, QStringLiteral("Second line")},
            {3500ms, 4500ms, QStringLiteral("Third line")}};
}

QList<FixtureCue> MediaFixtures::japaneseCues()
{
    return {{500ms, 1500ms, QStringLiteral("こんにちは世界")},
            {2000ms, 3000ms, QStringLiteral("二行目です")},
            {3500ms, 4500ms, QStringLiteral("三行目です")}};
}

QList<ToneSegment> MediaFixtures::toneSegments()
{
    return {{.start = 0ms, .end = 1000ms, .frequencyHz = 0},
            {.start = 1000ms, .end = 2000ms, .frequencyHz = 440},
            {.start = 2000ms, .end = 3000ms, .frequencyHz = 880},
            {.start = 3000ms, .end = 4000ms, .frequencyHz = 0},
            {.start = 4000ms, .end = 5000ms, .frequencyHz = 660}};
}

// These are the starts of every segment but the first: 1000, 2000, 3000 and 4000 ms.
QList<std::chrono::milliseconds> MediaFixtures::toneChangeTimes()
{
    QList<std::chrono::milliseconds> times;
    const auto segments = toneSegments();
    for (qsizetype i = 1; i < segments.size(); ++i)
        times.append(segments[i].start);
    return times;
}

nlohmann::ordered_json MediaFixtures::probe(const QString& path)
{
    QByteArray output;
    QString why;
    // -v error keeps stderr to real problems. Only stdout, which holds the JSON, is parsed.
    if (!run(ffprobePath(), {"-v", "error", "-print_format", "json", "-show_streams", "-show_format", path}, &output,
             why)) {
        qWarning("MediaFixtures: ffprobe failed: %s", qPrintable(why));
        // A JSON null is returned, so callers test is_null() rather than catching anything.
        return nullptr;
    }
    try {
        return nlohmann::ordered_json::parse(output.constBegin(), output.constEnd());
    } catch (const nlohmann::json::exception& e) {
        qWarning("MediaFixtures: ffprobe output is not JSON: %s", e.what());
        return nullptr;
    }
}

int MediaFixtures::generationCount()
{
    return g_generated.load();
}

} // namespace parlowen::test
