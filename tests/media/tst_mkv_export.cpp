// The MKV export on the real ffmpeg: generated clips exported with a
// subtitle file and read back with ffprobe and ffmpeg, refusals, a failing
// run and a cancel in the middle of a long copy, each leaving nothing behind.

#include "features/library/application/mkv_export_service.h"
#include "core/process/ffmpeg_service.h"
#include "core/process/process_runner.h"
#include "features/subtitles/application/subtitle_service.h"
#include "support/await_task.h"
#include "support/cue_lines.h"
#include "support/media_fixtures.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <memory>

using namespace parlowen;
using namespace std::chrono_literals;
using parlowen::test::describe;
using parlowen::test::FixtureCue;
using parlowen::test::MediaFixtures;
using std::chrono::milliseconds;

namespace {

// The folder given at build time through PARLOWEN_TEST_BIN_DIR; every FFmpegServiceImpl here gets
// it, and initTestCase checks that it holds ffmpeg.
const QString kToolFolder = QStringLiteral(PARLOWEN_TEST_BIN_DIR);

// Creates the parent folders, then replaces the file's contents; it returns the path so one call
// can both write a file and name it.
QString writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
    return path;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // An unreadable file reads as empty bytes, so comparisons with the saved bytes fail.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString copyOf(const QString& source, const QString& target)
{
    QDir().mkpath(QFileInfo(target).absolutePath());
    // QFile::copy does not overwrite an existing file, so the target is removed first; the result
    // is empty when the copy fails.
    QFile::remove(target);
    return QFile::copy(source, target) ? target : QString();
}

// A minimal Video with the fixed id "v1" and the file name taken from the path; its duration
// defaults to 5 s, and the cancel test passes 600 s for the long clip.
Video videoAt(const QString& path, std::chrono::microseconds duration = 5s)
{
    Video video;
    video.id = QStringLiteral("v1");
    video.filePath = path;
    video.fileName = QFileInfo(path).fileName();
    video.duration = duration;
    return video;
}

// The codec of each stream, by kind: "video:h264", "audio:aac", ...
QStringList streamsOf(const QString& path)
{
    QStringList out;
    const auto probe = MediaFixtures::probe(path);
    // A failed probe becomes a one-entry list, so the comparison output shows that ffprobe failed
    // instead of an empty list.
    if (probe.is_null())
        return {QStringLiteral("ffprobe failed")};
    for (const auto& stream : probe["streams"])
        out.append(QString::fromStdString(stream.value("codec_type", std::string()) + ":"
                                          + stream.value("codec_name", std::string())));
    return out;
}

QString subtitleTitleOf(const QString& path)
{
    const auto probe = MediaFixtures::probe(path);
    // Only the first subtitle stream that has tags is looked at; with none, the title is empty.
    for (const auto& stream : probe["streams"]) {
        if (stream.value("codec_type", std::string()) == "subtitle" && stream.contains("tags"))
            return QString::fromStdString(stream["tags"].value("title", std::string()));
    }
    return {};
}

// The cues of the file's first subtitle stream, through an SRT file.
QList<SubtitleCue> cuesIn(const QString& media, const QString& scratch)
{
    const QString srt = QDir(scratch).filePath(QStringLiteral("read_back.srt"));
    FFmpegServiceImpl ffmpeg(kToolFolder);
    const FFmpegResult run = test::awaitTask(
        ffmpeg.execute({QStringLiteral("-y"), QStringLiteral("-i"), media, QStringLiteral("-map"),
                        QStringLiteral("0:s:0"), QStringLiteral("-c:s"), QStringLiteral("srt"), srt}));
    // On failure the ffmpeg logs are printed and no cues are returned, so the later count check
    // fails visibly.
    if (run.exitCode != 0) {
        qWarning("%s", qPrintable(run.logs()));
        return {};
    }
    QList<SubtitleCue> cues = test::awaitTask(SubtitleService::parseSubtitleFile(srt));
    // The scratch SRT is removed after parsing so it does not linger in the home root.
    QFile::remove(srt);
    return cues;
}

// Ten minutes of the fixture clip, copied back to back (fast: no encoding).
QString longClip(const QString& folder)
{
    const QString list = QDir(folder).filePath(QStringLiteral("parts.txt"));
    QByteArray lines;
    // 120 entries of the fixture clip; the cancel test gives this file a 600 s duration.
    for (int i = 0; i < 120; ++i)
        lines += "file '" + QFile::encodeName(MediaFixtures::videoWithAudioMp4()) + "'\n";
    writeFile(list, lines);
    const QString out = QDir(folder).filePath(QStringLiteral("long.mp4"));
    QProcess process;
    // "-safe 0" lets the concat list hold absolute paths, and "-c copy" joins the parts without
    // re-encoding.
    process.start(
        MediaFixtures::ffmpegPath(),
        {"-nostdin", "-loglevel", "error", "-y", "-f", "concat", "-safe", "0", "-i", list, "-c", "copy", out});
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return {};
    QFile::remove(list);
    return out;
}

// thrown stays false when the export returned normally, so a test can tell success apart from a
// failure of the default kind.
struct Failure {
    MkvExportFailureKind kind = MkvExportFailureKind::failed;
    QString message;
    bool thrown = false;
};

// Only MkvExportException is caught; any other exception leaves the test function.
Failure failureOf(QCoro::Task<QString>&& task)
{
    Failure failure;
    try {
        test::awaitTask(std::move(task));
    } catch (const MkvExportException& error) {
        failure = {error.kind(), error.message(), true};
    }
    return failure;
}

QStringList entriesOf(const QString& folder)
{
    // Hidden and system files are listed too, so a dot-named part file left behind would show up;
    // sorting by name keeps comparisons independent of directory order.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestMkvExport : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempHome> m_home;

    QString folder() const { return m_home->root() + QStringLiteral("/export"); }
    // Each call copies a fresh sub.srt into the export folder, overwriting any edit an earlier
    // step made to it.
    QString englishSrt() const { return copyOf(MediaFixtures::englishSrt(), folder() + QStringLiteral("/sub.srt")); }

private slots:
    void initTestCase()
    {
        // Fails early with a hint when the build did not put ffmpeg in the tool folder.
        QVERIFY2(QFileInfo(kToolFolder + QStringLiteral("/ffmpeg")).isFile(), "the build links ffmpeg into bin/");
        // Generating the fixtures here means the data functions and rows that follow only reuse
        // files that already exist.
        QVERIFY(!MediaFixtures::videoWithAudioMp4().isEmpty());
        QVERIFY(!MediaFixtures::audioOnly().isEmpty());
        QVERIFY(!MediaFixtures::videoOnly().isEmpty());
        QVERIFY(!MediaFixtures::englishSrt().isEmpty());
    }

    void init()
    {
        m_home = std::make_unique<test::TempHome>();
        QVERIFY(QDir().mkpath(folder()));
    }
    void cleanup() { m_home.reset(); }

    // Video and audio are copied with their codecs, the subtitle file becomes
    // a stream titled "Parlowen" with the same cues, and the folder holds the
    // new file only; the progress reaches the end.
    void exportsStreamsUnchanged_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("outputName");
        QTest::addColumn<QString>("writtenName");
        QTest::addColumn<QStringList>("mediaStreams");
        QTest::newRow("video and audio") << MediaFixtures::videoWithAudioMp4() << QStringLiteral("lesson.mkv")
                                         << QStringLiteral("lesson.mkv")
                                         << QStringList{QStringLiteral("video:h264"), QStringLiteral("audio:aac")};
        QTest::newRow("audio only") << MediaFixtures::audioOnly() << QStringLiteral("song.mkv")
                                    << QStringLiteral("song.mkv") << QStringList{QStringLiteral("audio:aac")};
        QTest::newRow("video only") << MediaFixtures::videoOnly() << QStringLiteral("silent.mkv")
                                    << QStringLiteral("silent.mkv") << QStringList{QStringLiteral("video:h264")};
        // The name is made safe and keeps its suffix.
        QTest::newRow("unsafe name") << MediaFixtures::videoWithAudioMp4() << QStringLiteral("a:b?*.MKV")
                                     << QStringLiteral("a_b.mkv")
                                     << QStringList{QStringLiteral("video:h264"), QStringLiteral("audio:aac")};
        QTest::newRow("no suffix") << MediaFixtures::videoWithAudioMp4() << QStringLiteral("lesson")
                                   << QStringLiteral("lesson.mkv")
                                   << QStringList{QStringLiteral("video:h264"), QStringLiteral("audio:aac")};
        // Names that look like options or protocols stay file names.
        QTest::newRow("dash names") << MediaFixtures::videoWithAudioMp4() << QStringLiteral("-y.mkv")
                                    << QStringLiteral("y.mkv")
                                    << QStringList{QStringLiteral("video:h264"), QStringLiteral("audio:aac")};
        QTest::newRow("protocol name") << MediaFixtures::videoWithAudioMp4() << QStringLiteral("pipe:1.mkv")
                                       << QStringLiteral("pipe_1.mkv")
                                       << QStringList{QStringLiteral("video:h264"), QStringLiteral("audio:aac")};
    }
    void exportsStreamsUnchanged()
    {
        QFETCH(QString, source);
        QFETCH(QString, outputName);
        QFETCH(QString, writtenName);
        QFETCH(QStringList, mediaStreams);
        // Sources in a folder whose name starts with "-" and named like options.
        const QString media = copyOf(source, folder() + QStringLiteral("/-in/-i ") + QFileInfo(source).fileName());
        QVERIFY(!media.isEmpty());
        const QString subtitles = copyOf(MediaFixtures::englishSrt(), folder() + QStringLiteral("/-in/-map.srt"));
        const QString outFolder = folder() + QStringLiteral("/-out");
        QVERIFY(QDir().mkpath(outFolder));

        QList<MkvExportProgress> reports;
        MkvExportControl control;
        control.onProgress = [&reports](const MkvExportProgress& p) { reports.append(p); };
        MkvExportService service(std::make_shared<FFmpegServiceImpl>(kToolFolder));
        const QString written = test::awaitTask(
            service.exportMkv(outFolder + u'/' + outputName, subtitles, videoAt(media), std::move(control)));

        // The output folder must hold only the written file: no part file or other leftover.
        QCOMPARE(written, outFolder + u'/' + writtenName);
        QCOMPARE(entriesOf(outFolder), QStringList{writtenName});
        QStringList expected = mediaStreams;
        expected.append(QStringLiteral("subtitle:subrip"));
        // The subtitle stream is expected after the media streams, as SubRip.
        QCOMPARE(streamsOf(written), expected);
        // The same codecs as the source (nothing re-encoded).
        QCOMPARE(streamsOf(media), mediaStreams);
        QCOMPARE(subtitleTitleOf(written), QStringLiteral("Parlowen"));
        // The same cues, in the same places against the media: Matroska cannot
        // hold the negative start of AAC's encoder delay (23 ms), so the muxer
        // moves every stream by it, the subtitles included.
        const QList<SubtitleCue> cues = cuesIn(written, m_home->root());
        QCOMPARE(cues.size(), MediaFixtures::englishCues().size());
        // The shift is measured on the first cue and must lie between 0 and 50 ms.
        const auto shift = cues.first().startTime - MediaFixtures::englishCues().first().start;
        QVERIFY2(shift >= 0ms && shift <= 50ms, qPrintable(QString::number(shift.count())));
        QList<FixtureCue> shifted = MediaFixtures::englishCues();
        // The same shift is applied to every expected cue, so all cues must move together.
        for (FixtureCue& cue : shifted) {
            cue.start += std::chrono::duration_cast<milliseconds>(shift);
            cue.end += std::chrono::duration_cast<milliseconds>(shift);
        }
        QCOMPARE(describe(cues), describe(shifted));
        // The media keeps its length.
        const double sourceLength = std::stod(MediaFixtures::probe(media)["format"].value("duration", "0"));
        const double exportedLength = std::stod(MediaFixtures::probe(written)["format"].value("duration", "0"));
        // The exported length must stay within 0.2 s of the source's length.
        QVERIFY2(std::abs(sourceLength - exportedLength) < 0.2,
                 qPrintable(QStringLiteral("%1 s became %2 s").arg(sourceLength).arg(exportedLength)));

        QVERIFY(!reports.isEmpty());
        // The last report must be marked finished with a fraction of exactly 1.0, and done must
        // never decrease from one report to the next.
        QVERIFY(reports.last().finished);
        QCOMPARE(reports.last().fraction(), std::optional<double>(1.0));
        for (qsizetype i = 1; i < reports.size(); ++i)
            QVERIFY(reports[i].done >= reports[i - 1].done);
    }

    // What is refused before ffmpeg runs: the folder stays as it was and the
    // source is untouched.
    void refusals_data()
    {
        QTest::addColumn<QString>("caseName");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        // Kinds are stored as int in the data table and compared as int in refusals.
        const int inaccessible = int(MkvExportFailureKind::inaccessibleVideo);
        const int noSubtitle = int(MkvExportFailureKind::unavailableSubtitle);
        const int failed = int(MkvExportFailureKind::failed);
        QTest::newRow("no media file") << "missing media" << inaccessible << MkvExportService::kInaccessibleVideo;
        QTest::newRow("blank media path") << "blank media" << inaccessible << MkvExportService::kInaccessibleVideo;
        QTest::newRow("media path is a folder")
            << "folder media" << inaccessible << MkvExportService::kInaccessibleVideo;
        QTest::newRow("no subtitle file") << "missing subtitle" << noSubtitle << MkvExportService::kUnavailableSubtitle;
        QTest::newRow("empty subtitle file")
            << "empty subtitle" << noSubtitle << MkvExportService::kUnavailableSubtitle;
        QTest::newRow("subtitle without cues")
            << "headers only" << noSubtitle << MkvExportService::kUnavailableSubtitle;
        QTest::newRow("unknown subtitle type")
            << "odd subtitle" << noSubtitle << MkvExportService::kUnavailableSubtitle;
        QTest::newRow("onto the source") << "same path" << failed << MkvExportService::kSameAsSource;
        QTest::newRow("onto the source, relative") << "relative" << failed << MkvExportService::kSameAsSource;
        QTest::newRow("onto the source, by a link") << "link" << failed << MkvExportService::kSameAsSource;
        QTest::newRow("no output path") << "no output" << failed << MkvExportService::kNoOutputPath;
        // Only a prefix is checked (see the startsWith below), so the message may continue after
        // the tool's heading.
        QTest::newRow("ffmpeg missing") << "no tool" << int(MkvExportFailureKind::unavailableTool)
                                        << FFmpegServiceImpl::kNotFoundHeading.trimmed();
    }
    void refusals()
    {
        QFETCH(QString, caseName);
        QFETCH(int, kind);
        QFETCH(QString, message);
        // The source's bytes are kept so that every row can show the refusal left it untouched.
        const QString source = copyOf(MediaFixtures::mkvTwoAudioWithSubs(), folder() + QStringLiteral("/lesson.mkv"));
        const QByteArray sourceBytes = readFile(source);
        QString subtitles = englishSrt();
        QString output = folder() + QStringLiteral("/out.mkv");
        Video video = videoAt(source);
        QString toolFolder = kToolFolder;

        // Each case changes exactly one input, so every other input stays valid and that one
        // change alone must cause the refusal.
        if (caseName == "missing media")
            video.filePath = folder() + QStringLiteral("/gone.mp4");
        else if (caseName == "blank media")
            video.filePath = QStringLiteral("  ");
        else if (caseName == "folder media")
            video.filePath = folder();
        else if (caseName == "missing subtitle")
            subtitles = folder() + QStringLiteral("/gone.srt");
        else if (caseName == "empty subtitle")
            writeFile(subtitles, {});
        else if (caseName == "headers only")
            writeFile(subtitles, "1\nnot a time line\n\n2\n\n");
        else if (caseName == "odd subtitle")
            subtitles = writeFile(folder() + QStringLiteral("/sub.txt"), "1\n00:00:01,000 --> 00:00:02,000\nHi\n\n");
        else if (caseName == "same path")
            output = source;
        else if (caseName == "relative")
            output = QDir::current().relativeFilePath(folder() + QStringLiteral("/x/../lesson.mkv"));
        else if (caseName == "link")
            QVERIFY(QFile::link(source, output = folder() + QStringLiteral("/link.mkv")));
        else if (caseName == "no output")
            output = QStringLiteral(" ");
        else if (caseName == "no tool")
            toolFolder = m_home->root() + QStringLiteral("/empty");
        // Taken after the setup edits, so only files written by the export itself would make the
        // listing differ.
        const QStringList before = entriesOf(folder());

        MkvExportService service(std::make_shared<FFmpegServiceImpl>(toolFolder));
        const Failure failure = failureOf(service.exportMkv(output, subtitles, video));
        QVERIFY(failure.thrown);
        QCOMPARE(int(failure.kind), kind);
        QVERIFY2(failure.message.startsWith(message), qPrintable(failure.message));
        QCOMPARE(entriesOf(folder()), before);
        QCOMPARE(readFile(source), sourceBytes);
    }

    // Case makes another file on Linux; on Windows it is the same file.
    void letterCaseMakesAnotherFile()
    {
        const QString source = copyOf(MediaFixtures::mkvTwoAudioWithSubs(), folder() + QStringLiteral("/lesson.mkv"));
        MkvExportService service(std::make_shared<FFmpegServiceImpl>(kToolFolder));
#ifdef _WIN32
        // On Windows the upper-case name names the source itself, so the export is refused with
        // kSameAsSource.
        const Failure failure = failureOf(
            service.exportMkv(folder() + QStringLiteral("/LESSON.mkv"), englishSrt(), videoAt(source)));
        QCOMPARE(failure.message, MkvExportService::kSameAsSource);
#else
        const QString written = test::awaitTask(
            service.exportMkv(folder() + QStringLiteral("/LESSON.mkv"), englishSrt(), videoAt(source)));
        QCOMPARE(written, folder() + QStringLiteral("/LESSON.mkv"));
        // A "./" in the path still names the source file, while the export written under the
        // upper-case name is a separate file.
        QVERIFY(MkvExportService::isSameFile(source, folder() + QStringLiteral("/./lesson.mkv")));
        QVERIFY(!MkvExportService::isSameFile(source, written));
#endif
    }

    // ffmpeg refuses the media: its reason is the message, an earlier export
    // at the target stays as it was and nothing else is left.
    void failedRunLeavesNothing()
    {
        // 4096 bytes of a single repeated value, which ffmpeg cannot read as media.
        const QString media = writeFile(folder() + QStringLiteral("/broken.mp4"), QByteArray(4096, '\x5a'));
        // An earlier export already at the target; it must survive the failed run byte for byte.
        const QString target = writeFile(folder() + QStringLiteral("/lesson.mkv"), "the earlier export");
        const QString subtitles = englishSrt();
        const QStringList before = entriesOf(folder());

        MkvExportService service(std::make_shared<FFmpegServiceImpl>(kToolFolder));
        const Failure failure = failureOf(service.exportMkv(target, subtitles, videoAt(media)));
        QVERIFY(failure.thrown);
        // Compared through toString so a mismatch prints the kinds' names.
        QCOMPARE(toString(failure.kind), toString(MkvExportFailureKind::failed));
        // ffmpeg's reason with the plain path; no progress lines, no addresses.
        QVERIFY2(failure.message.contains(media + QStringLiteral(": Invalid data found when processing input")),
                 qPrintable(failure.message));
        QVERIFY2(!failure.message.contains(QStringLiteral("out_time")), qPrintable(failure.message));
        QVERIFY2(!failure.message.contains(QStringLiteral("file:")), qPrintable(failure.message));
        QVERIFY2(!failure.message.contains(QStringLiteral(" @ 0x")), qPrintable(failure.message));
        QCOMPARE(entriesOf(folder()), before);
        QCOMPARE(readFile(target), QByteArray("the earlier export"));
    }

    // A cancel in the middle of a long copy (or before it starts) kills
    // ffmpeg, removes its part file and keeps the earlier export.
    void cancelLeavesNothing_data()
    {
        QTest::addColumn<bool>("beforeStart");
        QTest::newRow("mid-way") << false;
        QTest::newRow("before the run") << true;
    }
    void cancelLeavesNothing()
    {
        QFETCH(bool, beforeStart);
        // Cancelling before the start needs no long file; the mid-way row needs the ten-minute
        // clip so the copy is still running when the first report arrives.
        const QString media = beforeStart ? MediaFixtures::videoWithAudioMp4() : longClip(m_home->root());
        QVERIFY(!media.isEmpty());
        const QString target = writeFile(folder() + QStringLiteral("/lesson.mkv"), "the earlier export");
        const QString subtitles = englishSrt();
        const QStringList before = entriesOf(folder());

        auto cancellation = std::make_shared<ProcessCancellation>();
        if (beforeStart)
            cancellation->cancel();
        QList<MkvExportProgress> reports;
        MkvExportControl control;
        control.cancellation = cancellation;
        // The first report that is not final triggers the cancel, so the copy stops right after it
        // starts.
        control.onProgress = [&reports, cancellation](const MkvExportProgress& p) {
            reports.append(p);
            if (!p.finished)
                cancellation->cancel();
        };
        // Frequent reports, so the first comes long before the copy ends.
        MkvExportService service(std::make_shared<FFmpegServiceImpl>(kToolFolder), 20ms);
        // The 600 s duration is what progress is measured against, so done must stay below it once
        // the copy has been cut short.
        const Failure failure = failureOf(service.exportMkv(target, subtitles, videoAt(media, 600s), control));
        QVERIFY(failure.thrown);
        QCOMPARE(toString(failure.kind), toString(MkvExportFailureKind::cancelled));
        QCOMPARE(failure.message, MkvExportService::kCancelled);
        QCOMPARE(entriesOf(folder()), before);
        QCOMPARE(readFile(target), QByteArray("the earlier export"));
        if (beforeStart) {
            // A cancel made before the call stops the export before any progress is reported.
            QVERIFY(reports.isEmpty());
        } else {
            QVERIFY(!reports.isEmpty());
            QVERIFY(!reports.last().finished);
            QVERIFY(reports.last().done < 600s);
        }
    }

    // The service went while the export waited for the subtitle check or
    // for ffmpeg: the export still ends with the file in place.
    void goneWhileTheExportRuns_data()
    {
        QTest::addColumn<bool>("whileFfmpegRuns");
        QTest::newRow("checking the subtitle") << false;
        QTest::newRow("ffmpeg running") << true;
    }
    void goneWhileTheExportRuns()
    {
        QFETCH(bool, whileFfmpegRuns);
        const QString subtitles = englishSrt();
        const QString target = folder() + QStringLiteral("/lesson.mkv");
        bool running = false;
        MkvExportControl control;
        // The first progress report shows that ffmpeg has started.
        control.onProgress = [&running](const MkvExportProgress&) { running = true; };
        // Held by unique_ptr so the service can be destroyed while the export is still pending.
        auto service = std::make_unique<MkvExportService>(std::make_shared<FFmpegServiceImpl>(kToolFolder), 20ms);

        test::Outcome<QString> outcome;
        // collect starts the task and stores its value or error in outcome without waiting for it.
        auto exporting = test::collect(
            service->exportMkv(target, subtitles, videoAt(MediaFixtures::videoWithAudioMp4()), control), &outcome);
        // The export must still be suspended at this point, so the reset below happens while it
        // waits.
        QVERIFY(!outcome.done);
        // In the ffmpeg row, the wait for the first report (or an early finish) makes sure the
        // reset lands while ffmpeg runs; the other row resets at once, during the subtitle check.
        if (whileFfmpegRuns)
            QTRY_VERIFY_WITH_TIMEOUT(running || outcome.done, 30000);
        service.reset();
        // After the service is gone, the export must still finish with the file in place within 60
        // s.
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 60000);
        QVERIFY2(outcome.value, qPrintable(outcome.error));
        QCOMPARE(*outcome.value, target);
        // Only the export and its subtitle source are left in the folder.
        QCOMPARE(entriesOf(folder()), (QStringList{QStringLiteral("lesson.mkv"), QStringLiteral("sub.srt")}));
        QCOMPARE(streamsOf(target),
                 (QStringList{QStringLiteral("video:h264"), QStringLiteral("audio:aac"),
                              QStringLiteral("subtitle:subrip")}));
    }

    void names()
    {
        Video video = videoAt(QStringLiteral("/media/My Lesson: part 1.mp4"));
        // Without a title, the name comes from the file: spaces and ": " each become a single
        // underscore, and the suffix becomes ".mkv".
        QCOMPARE(MkvExportService::suggestedFileName(video), QStringLiteral("My_Lesson_part_1.mkv"));
        video.title = QStringLiteral("第一课 / Lesson");
        // A title, once set, is used instead of the file name; " / " becomes an underscore and
        // non-Latin letters are kept.
        QCOMPARE(MkvExportService::suggestedFileName(video), QStringLiteral("第一课_Lesson.mkv"));
        // ".." is resolved and ".mkv" is appended to a path that has no suffix.
        QCOMPARE(MkvExportService::exportPath(QStringLiteral("/tmp/x/../out")), QStringLiteral("/tmp/out.mkv"));
        QCOMPARE(toString(MkvExportFailureKind::unavailableTool),
                 QStringLiteral("MkvExportFailureKind.unavailableTool"));
        const QString temporary = MkvExportService::temporaryPathFor(QStringLiteral("/tmp/lesson.mkv"));
        // The part file sits next to the target under a dot-prefixed name, so entriesOf, which
        // lists hidden files, would show it if it were left behind.
        QVERIFY2(temporary.startsWith(QStringLiteral("/tmp/.lesson.parlowen-")), qPrintable(temporary));
        QVERIFY(temporary.endsWith(QStringLiteral(".tmp.mkv")));
    }
};

QTEST_GUILESS_MAIN(TestMkvExport)
#include "tst_mkv_export.moc"
