/*
 * Tests the bundled ffmpeg runner and the embedded-subtitle extractor against real media fixtures,
 * judging results by parsed cues, the output folder's contents and captured log lines. Each helper
 * in the anonymous namespace builds a fresh FFmpegServiceImpl pointed at a tool folder (the
 * build's bin directory unless a test passes another) and blocks on the returned task with
 * awaitTask. Each test function gets its own TempHome, created in init and dropped in cleanup, so
 * every output path sits under a per-test root. initTestCase checks that the ffmpeg binary and the
 * MKV fixture exist before any test runs.
 */
#include "features/subtitles/application/embedded_subtitle_extractor.h"
#include "core/process/ffmpeg_service.h"
#include "features/subtitles/application/subtitle_service.h"
#include "support/await_task.h"
#include "support/log_capture.h"
#include "support/cue_lines.h"
#include "support/media_fixtures.h"
#include "support/temp_home.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <memory>

#include <sys/stat.h>

using namespace parlowen;
using namespace std::chrono_literals;
using parlowen::test::describe;
using parlowen::test::FixtureCue;
using parlowen::test::MediaFixtures;

namespace {

// Every helper defaults to this build-time folder, so a test that needs a missing tool passes an
// empty folder of its own instead.
const QString kToolFolder = QStringLiteral(PARLOWEN_TEST_BIN_DIR);

QStringList readCues(const QString& path)
{
    // Cues are turned into strings with describe so that QCOMPARE can compare whole lists and
    // print the first cue that differs.
    return describe(test::awaitTask(SubtitleService::parseSubtitleFile(path)));
}

FFmpegResult runFfmpeg(const QStringList& arguments, const QString& folder = kToolFolder)
{
    // A new service per call means the folder argument decides where ffmpeg is looked for in this
    // one run only.
    FFmpegServiceImpl ffmpeg(folder);
    return test::awaitTask(ffmpeg.execute(arguments));
}

bool extract(const QString& media, const QString& output, const QString& trackId, const QString& folder = kToolFolder)
{
    // The extractor takes the service as a shared pointer; passing another folder lets a test make
    // the tool lookup fail.
    EmbeddedSubtitleExtractor extractor(std::make_shared<FFmpegServiceImpl>(folder));
    return test::awaitTask(extractor.extractToSrt(media, output, trackId));
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // Missing parent folders are created first, so nested paths under the test root can be
    // written.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // QVERIFY in a void helper records the failure and returns from the helper only; the calling
    // test keeps running without the file.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

class TestSubtitleExtraction : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempHome> m_home;

private slots:
    void initTestCase()
    {
        // The test expects ffmpeg directly in the tool folder, not anywhere on the search path.
        QVERIFY2(QFileInfo(kToolFolder + QStringLiteral("/ffmpeg")).isFile(), "the build links ffmpeg into bin/");
        QVERIFY(!MediaFixtures::mkvTwoAudioWithSubs().isEmpty());
    }
    // Each test function gets a fresh TempHome, destroyed in cleanup, so no output carries over
    // from one test to the next.
    void init() { m_home = std::make_unique<test::TempHome>(); }
    void cleanup() { m_home.reset(); }

    // --- the runner -----------------------------------------------------------------
    void runsTheBundledTool()
    {
        test::LogCapture log;
        const FFmpegResult result = runFfmpeg({QStringLiteral("-hide_banner"), QStringLiteral("-version")});
        QCOMPARE(result.exitCode, 0);
        QVERIFY(result.stdoutText.startsWith(QStringLiteral("ffmpeg version")));
        // logs() must be stderr when stderr has text and stdout otherwise; -version prints to
        // stdout, so here the two sides equal stdout.
        QCOMPARE(result.logs(), result.stderrText.isEmpty() ? result.stdoutText : result.stderrText);
        // The service logs the search, the folder where ffmpeg was found, the arguments joined by
        // single spaces, and the success.
        QVERIFY(log.contains(QStringLiteral("FFmpegService (Desktop): Searching for ffmpeg...")));
        QVERIFY(log.contains(QStringLiteral("FFmpegService (Desktop): Found ffmpeg at: ") + kToolFolder));
        QVERIFY(
            log.contains(QStringLiteral("FFmpegService (Desktop): Executing ffmpeg with args: -hide_banner -version")));
        QVERIFY(log.contains(QStringLiteral("FFmpegService (Desktop): FFmpeg succeeded")));
    }

    void toolFailureIsItsExitCodeAndOutput()
    {
        test::LogCapture log;
        const QString missing = m_home->root() + QStringLiteral("/absent.mkv");
        // A nonexistent input makes ffmpeg exit with a positive code and name the path on stderr;
        // because stderr is not empty, logs() equals it.
        const FFmpegResult result = runFfmpeg({QStringLiteral("-hide_banner"), QStringLiteral("-i"), missing});
        QVERIFY(result.exitCode > 0);
        QVERIFY(result.stderrText.contains(missing));
        QCOMPARE(result.logs(), result.stderrText);
        QVERIFY(
            log.contains(QStringLiteral("FFmpegService (Desktop): FFmpeg failed with code %1").arg(result.exitCode)));
        QVERIFY(log.contains(QStringLiteral("FFmpegService (Desktop): stderr: ")));
    }

    void missingToolIsNotLookedUpElsewhere()
    {
        // ffmpeg is on the search path here, but only the copy beside the
        // executable counts.
        const QString empty = m_home->root() + QStringLiteral("/no-tools");
        QVERIFY(QDir().mkpath(empty));
        test::LogCapture log;
        QElapsedTimer clock;
        clock.start();
        const FFmpegResult result = runFfmpeg({QStringLiteral("-version")}, empty);
        // The lookup must give up at once rather than wait on anything; the 2 s bound leaves room
        // for a slow machine.
        QVERIFY(clock.elapsed() < 2000);
        QCOMPARE(result.exitCode, -1);
        QVERIFY(result.stdoutText.isEmpty());
        const QString candidate = empty + QStringLiteral("/ffmpeg");
        // The message lists the one candidate path that was searched, then the requirements text,
        // ending with the Linux instruction checked below.
        QVERIFY(result.stderrText.startsWith(QStringLiteral("Bundled FFmpeg executable not found. Searched in:\n  - ")
                                             + candidate + QStringLiteral("\n\nThe application requires")));
        QVERIFY(result.stderrText.endsWith(
            QStringLiteral("  - For Linux: ffmpeg should be in the same directory as the executable")));
        QVERIFY(result.stderrText.toLower().contains(QStringLiteral("ffmpeg executable not found")));
        QVERIFY(log.contains(QStringLiteral("FFmpegService (Desktop): Bundled FFmpeg executable not found.")));
        // No process is started when the executable is missing.
        QVERIFY(!log.contains(QStringLiteral("Executing ffmpeg")));

        // The test executable's own folder has no ffmpeg either.
        const FFmpegResult byDefault = test::awaitTask(FFmpegService::create()->execute({QStringLiteral("-version")}));
        QCOMPARE(byDefault.exitCode, -1);
    }

    // --- extraction -----------------------------------------------------------------
    void extractsTheChosenStream_data()
    {
        // trackId goes to the extractor, firstStream is the -map value expected on the first run,
        // japanese picks the expected cues, and runs is the number of ffmpeg runs logged.
        QTest::addColumn<QString>("trackId");
        QTest::addColumn<QString>("firstStream");
        QTest::addColumn<bool>("japanese");
        QTest::addColumn<int>("runs");
        // Ids "1" and "2" map to 0:s:0 and 0:s:1. Id "3" maps to 0:s:2, which the fixture lacks,
        // so the first run fails and a second run on 0:s:0 yields English cues. Ids "0", "-1" and
        // "abc" all map to 0:s:0 directly.
        QTest::newRow("1: English SubRip") << QStringLiteral("1") << QStringLiteral("0:s:0") << false << 1;
        QTest::newRow("2: Japanese ASS") << QStringLiteral("2") << QStringLiteral("0:s:1") << true << 1;
        QTest::newRow("3: no such stream, falls back") << QStringLiteral("3") << QStringLiteral("0:s:2") << false << 2;
        QTest::newRow("0") << QStringLiteral("0") << QStringLiteral("0:s:0") << false << 1;
        QTest::newRow("-1") << QStringLiteral("-1") << QStringLiteral("0:s:0") << false << 1;
        QTest::newRow("abc") << QStringLiteral("abc") << QStringLiteral("0:s:0") << false << 1;
    }
    void extractsTheChosenStream()
    {
        QFETCH(QString, trackId);
        QFETCH(QString, firstStream);
        QFETCH(bool, japanese);
        QFETCH(int, runs);
        const QString media = MediaFixtures::mkvTwoAudioWithSubs();
        // The output sits two folders deep in folders that do not exist yet, so the extractor has
        // to create them.
        const QString output = m_home->root() + QStringLiteral("/out/nested/track.srt");
        test::LogCapture log;
        QVERIFY(extract(media, output, trackId));
        QCOMPARE(readCues(output), describe(japanese ? MediaFixtures::japaneseCues() : MediaFixtures::englishCues()));

        const QStringList commands = log.matching(
            QStringLiteral("[EmbeddedSubtitleExtractor] running ffmpeg with args: "));
        QCOMPARE(commands.size(), runs);
        // ffmpeg writes a temporary file beside the output, renamed over it
        // once it holds something.
        const QString prefix = QStringLiteral("[EmbeddedSubtitleExtractor] running ffmpeg with args: -y -i %1 -map %2 "
                                              "-c:s srt %3/.track.")
                                   .arg(media, firstStream, QFileInfo(output).absolutePath());
        // Only the start and end of the temporary name are checked. For row "2" the prefix reads
        // "-y -i <media> -map 0:s:1 -c:s srt <root>/out/nested/.track." and the command must end
        // ".partial.srt".
        QVERIFY2(commands.first().startsWith(prefix) && commands.first().endsWith(QStringLiteral(".partial.srt")),
                 qPrintable(commands.first()));
        // QDir::Hidden is needed because the temporary name starts with a dot; after success only
        // track.srt may remain.
        QCOMPARE(QDir(QFileInfo(output).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("track.srt")});
        QVERIFY(log.contains(QStringLiteral("[EmbeddedSubtitleExtractor] mapped track.id=%1 -> ffmpeg index=%2")
                                 .arg(trackId, firstStream)));
        QVERIFY(log.contains(QStringLiteral("[EmbeddedSubtitleExtractor] output size = ")));
        // Only the row whose mapped stream is absent logs a failed run before the fallback
        // succeeds.
        if (runs > 1)
            QVERIFY(log.contains(QStringLiteral("[EmbeddedSubtitleExtractor] ffmpeg failed (code=")));
    }

    void movTextStream()
    {
        const QString media = MediaFixtures::mp4WithMovText();
        QVERIFY(!media.isEmpty());
        const QString output = m_home->root() + QStringLiteral("/mov.srt");
        // The mp4 fixture carries a mov_text stream; track id "1" still converts to SRT with the
        // English cues.
        QVERIFY(extract(media, output, QStringLiteral("1")));
        QCOMPARE(readCues(output), describe(MediaFixtures::englishCues()));
    }

    void noSubtitleStreamLeavesTheOldFileAlone()
    {
        // This fixture has video and audio but no subtitle stream, so every run fails.
        const QString media = MediaFixtures::videoWithAudioMp4();
        QVERIFY(!media.isEmpty());
        // Often the learner's working copy: a failed run must not lose it.
        const QString folder = m_home->root() + QStringLiteral("/out");
        QVERIFY(QDir().mkpath(folder));
        const QString output = folder + QStringLiteral("/stale.srt");
        const QByteArray old = "1\n00:00:01,000 --> 00:00:02,000\nan old file";
        writeFile(output, old);
        test::LogCapture log;
        // Track id "2" maps to 0:s:1, which fails like all the fallbacks.
        QVERIFY(!extract(media, output, QStringLiteral("2")));
        QFile kept(output);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), old);
        // No temporary file stays behind.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("stale.srt")});
        // 0:s:1 first, then 0:s:0 and 0:s:2 to 0:s:7.
        const QStringList commands = log.matching(QStringLiteral("running ffmpeg with args: "));
        // Eight runs: the mapped stream 0:s:1, then 0:s:0, then 0:s:2 to 0:s:7, with 0:s:1 not
        // repeated.
        QCOMPARE(commands.size(), 8);
        QStringList order;
        for (const QString& line : commands)
            order.append(line.section(QStringLiteral(" -map "), 1).section(u' ', 0, 0));
        QCOMPARE(order, (QStringList{"0:s:1", "0:s:0", "0:s:2", "0:s:3", "0:s:4", "0:s:5", "0:s:6", "0:s:7"}));
    }

    void emptyStreamGivesFalseWithoutTryingOthers()
    {
        // An ASS stream without events converts to an empty SRT file (exit code 0).
        const QString ass = m_home->root() + QStringLiteral("/empty.ass");
        // The ASS file has a header and an Events format line but no Dialogue lines.
        writeFile(ass,
                  "[Script Info]\nScriptType: v4.00+\n\n[Events]\n"
                  "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n");
        const QString media = m_home->root() + QStringLiteral("/empty_subs.mkv");
        // Builds an MKV from a one-second 64x48 test pattern at 5 fps encoded with libx264; the
        // empty ASS becomes 0:s:0 and the English SRT 0:s:1, both copied unconverted.
        const FFmpegResult made = runFfmpeg(
            {"-hide_banner", "-loglevel", "error", "-y",
             "-f",           "lavfi",     "-i",    "testsrc2=size=64x48:rate=5:duration=1",
             "-i",           ass,         "-i",    MediaFixtures::englishSrt(),
             "-map",         "0:v",       "-map",  "1:s",
             "-map",         "2:s",       "-c:v",  "libx264",
             "-c:s",         "copy",      media});
        QCOMPARE(made.exitCode, 0);
        const QString output = m_home->root() + QStringLiteral("/empty.srt");
        test::LogCapture log;
        QVERIFY(!extract(media, output, QStringLiteral("1")));
        // A zero-byte result counts as failure without trying 0:s:1, even though that stream holds
        // English cues.
        QCOMPARE(log.matching(QStringLiteral("running ffmpeg with args: ")).size(), 1);
        QVERIFY(log.contains(QStringLiteral("[EmbeddedSubtitleExtractor] output size = 0 bytes")));
    }

    void inputThatNeverDeliversEndsAtTheInactivityLimit()
    {
        // A FIFO nobody writes to: ffmpeg blocks opening it for ever.
        const QString fifo = m_home->root() + QStringLiteral("/media.mkv");
        // mkfifo returns 0 on success; 0600 gives the owner read and write only.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString output = m_home->root() + QStringLiteral("/kept.srt");
        const QByteArray old = "1\n00:00:01,000 --> 00:00:02,000\nan old file";
        writeFile(output, old);
        test::LogCapture log;
        // The second argument is the inactivity limit: a run that writes nothing for 1000 ms is
        // killed.
        EmbeddedSubtitleExtractor extractor(std::make_shared<FFmpegServiceImpl>(kToolFolder, 1000ms));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!test::awaitTask(extractor.extractToSrt(fifo, output, QStringLiteral("1"))));
        // One run to the limit; the other streams would hang the same way.
        QVERIFY2(clock.elapsed() < 6000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(log.matching(QStringLiteral("running ffmpeg with args: ")).size(), 1);
        QVERIFY(log.contains(QStringLiteral("wrote nothing for 1000 ms and was killed as hung")));
        QVERIFY(log.contains(QStringLiteral("[EmbeddedSubtitleExtractor] ffmpeg made no progress reading ") + fifo));
        QFile kept(output);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), old);
    }

    void contentAddressesGiveFalse()
    {
        test::LogCapture log;
        QVERIFY(!extract(QStringLiteral("content://media/external/video/1"), m_home->root() + QStringLiteral("/c.srt"),
                         QStringLiteral("1")));
        QVERIFY(log.contains(QStringLiteral(
            "[EmbeddedSubtitleExtractor] copy to cache returned empty for content URI; aborting extraction")));
        QVERIFY(!log.contains(QStringLiteral("running ffmpeg")));
    }

    void missingToolGivesFalse()
    {
        const QString empty = m_home->root() + QStringLiteral("/no-tools");
        QVERIFY(QDir().mkpath(empty));
        test::LogCapture quiet;
        // With no ffmpeg in the given folder the extractor returns false.
        QVERIFY(!extract(MediaFixtures::mkvTwoAudioWithSubs(), m_home->root() + QStringLiteral("/x.srt"),
                         QStringLiteral("1"), empty));
    }

    // --- the readers agree across formats -----------------------------------------------
    void formatsConvertedByFfmpegReadAlike_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("expected");
        // Each row pairs a fixture file with the cue descriptions expected from it.
        QTest::newRow("from SRT") << MediaFixtures::englishSrt() << describe(MediaFixtures::englishCues());
        QTest::newRow("from ASS") << MediaFixtures::japaneseAss() << describe(MediaFixtures::japaneseCues());
    }
    void formatsConvertedByFfmpegReadAlike()
    {
        QFETCH(QString, source);
        QFETCH(QStringList, expected);
        // The source itself is checked first, so a later mismatch points at the converted file.
        QCOMPARE(readCues(source), expected);
        // ffmpeg picks the output format from the file extension; -y lets each pass overwrite the
        // previous converted file.
        for (const QString& extension : {QStringLiteral("srt"), QStringLiteral("ass"), QStringLiteral("vtt")}) {
            const QString converted = m_home->root() + QStringLiteral("/converted.") + extension;
            const FFmpegResult result = runFfmpeg(
                {QStringLiteral("-hide_banner"), QStringLiteral("-y"), QStringLiteral("-i"), source, converted});
            QCOMPARE(result.exitCode, 0);
            QCOMPARE(readCues(converted), expected);
        }
    }
};

// The class uses Q_OBJECT inside this .cpp file, so the generated moc file has to be included
// here.
QTEST_GUILESS_MAIN(TestSubtitleExtraction)
#include "tst_subtitle_extraction.moc"
