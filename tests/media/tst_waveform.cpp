/*
 * Tests SubtitleWaveformService: how it picks the audio window around a cue and its neighbours,
 * formats seconds, names cache files and builds ffmpeg arguments, and how generateForCue renders,
 * reuses the cache and refuses. Two FFmpegService fakes take the runner's place: ScriptedFFmpeg
 * returns what a body produces, usually after writing chosen bytes to the output path, while
 * CountingFFmpeg runs the real tool. Both record every argument list, so tests can count runs and
 * inspect positions. Each test function runs inside its own TempHome and then checks the cache
 * folder, its permissions and the captured log.
 */
#include "features/subtitles/application/subtitle_waveform_service.h"
#include "support/await_task.h"
#include "support/log_capture.h"
#include "support/media_fixtures.h"
#include "support/temp_home.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <limits>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace parlowen;
using std::chrono::microseconds;
using test::LogCapture;
using test::MediaFixtures;
using test::TempHome;

namespace {

// Sentinel for the data tables: a neighbour whose start column is kNone becomes no cue at all, and
// its end column is then ignored.
constexpr qint64 kNone = std::numeric_limits<qint64>::min();
// Turns milliseconds into the microsecond counts that every qint64 column and every SubtitleCue
// time uses; ms(3200) is 3200000.
constexpr qint64 ms(qint64 milliseconds)
{
    return milliseconds * 1000;
}

// Runs each call through `body` and keeps the argument lists.
class ScriptedFFmpeg : public FFmpegService {
public:
    using Body = std::function<FFmpegResult(const QStringList& arguments)>;
    explicit ScriptedFFmpeg(Body body)
        : m_body(std::move(body))
    {}

    // The arguments are recorded before the body runs, so calls holds every attempt in order.
    QCoro::Task<FFmpegResult> execute(QStringList arguments) override
    {
        calls.append(arguments);
        co_return m_body(arguments);
    }

    // Every argument list in call order; calls[n][6] is the input path that follows -i.
    QList<QStringList> calls;

private:
    Body m_body;
};

// The real tool beside the test executables, counting its runs.
class CountingFFmpeg : public FFmpegService {
public:
    // Records the call, then awaits the real runner with the same arguments and passes its result
    // on unchanged.
    QCoro::Task<FFmpegResult> execute(QStringList arguments) override
    {
        calls.append(arguments);
        co_return co_await m_real.execute(arguments);
    }

    QList<QStringList> calls;

private:
    // Looks for the tool in the test binary folder set at build time, with no inactivity limit
    // given, unlike the FIFO test.
    FFmpegServiceImpl m_real{QStringLiteral(PARLOWEN_TEST_BIN_DIR)};
};

SubtitleCue makeCue(const QString& id, qint64 start, qint64 end)
{
    SubtitleCue cue;
    cue.id = id;
    cue.startTime = microseconds(start);
    cue.endTime = microseconds(end);
    return cue;
}

// Turns a pair of table columns into an optional neighbour; all neighbours share one id, which the
// window checks never compare.
std::optional<SubtitleCue> optionalCue(qint64 start, qint64 end)
{
    if (start == kNone)
        return std::nullopt;
    return makeCue(QStringLiteral("neighbour"), start, end);
}

// The five-second default is what puts a cue at 10 s past the end of the media in nothingToRender.
Video videoAt(const QString& path, microseconds duration = std::chrono::seconds(5))
{
    Video video;
    video.filePath = path;
    video.duration = duration;
    return video;
}

// Runs generateForCue to completion with both flags false and no neighbours; the default cue of
// 500 ms to 2000 ms yields the window 0 to 3200 ms, the 3200 seen in expected cache names.
std::optional<SubtitleWaveformData> generate(SubtitleWaveformService& service, const Video& video,
                                             qint64 start = ms(500), qint64 end = ms(2000))
{
    return test::awaitTask(service.generateForCue(false, false, makeCue(QStringLiteral("cue"), start, end),
                                                  std::nullopt, std::nullopt, video));
}

// Rebuilds an expected cache name independently: SHA-1 of the UTF-8 key text in lowercase hex,
// plus ".png".
QString sha1Name(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex())
        + QStringLiteral(".png");
}

QStringList entries(const QString& directory)
{
    // Hidden and system entries are listed too, so a leftover temporary file of any name makes an
    // emptiness check fail.
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

mode_t modeOf(const QString& path)
{
    struct stat info {};
    // lstat describes a link itself rather than its target, and the mask keeps the permission,
    // setuid, setgid and sticky bits.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // An unreadable file gives empty bytes, so a comparison with real PNG data fails instead of
    // erroring.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // True only if the file opened and every byte was written; Truncate replaces any existing
    // content.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray pngBytes(int width, int height)
{
    // A solid blue picture PNG-encoded in memory; 900 by 96 is the size the service renders and
    // accepts.
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A runner that writes `bytes` where ffmpeg would and ends with `exitCode`.
ScriptedFFmpeg::Body writing(const QByteArray& bytes, int exitCode = 0, const QString& stderrText = {})
{
    // Captures bytes, exit code and error text by copy, writes to the last argument, which is the
    // output path, and ignores whether that write worked; even empty bytes leave an empty file
    // there.
    return [=](const QStringList& arguments) {
        writeAll(arguments.last(), bytes);
        return FFmpegResult{exitCode, QString(), stderrText};
    };
}

} // namespace

// Each test function gets a new TempHome from init that cleanup drops again; cacheRoot names the
// per-user folder holding the cache directory.
class TestWaveform : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;

    // QFileInfo::path gives the parent of the cache directory, which is the per-user folder.
    QString cacheRoot() const { return QFileInfo(SubtitleWaveformService::cacheDirectory()).path(); }

private slots:
    // Stops the run early when a media fixture is missing, since several tests feed them to the
    // real tool.
    void initTestCase()
    {
        QVERIFY2(!MediaFixtures::audioOnly().isEmpty(), "no audio fixture");
        QVERIFY2(!MediaFixtures::videoOnly().isEmpty(), "no video fixture");
    }

    // A fresh home per test, so checks for an empty or single-entry cache folder see only files
    // from the current test.
    void init()
    {
        m_home = std::make_unique<TempHome>();
        QVERIFY(m_home->isValid());
    }

    void cleanup() { m_home.reset(); }

    // Rows give the cue, optional neighbours, both link flags, the media duration (0 means
    // unknown) and the expected window. They expect 1200 ms on each side: 500 ms to 2000 ms gives
    // 0, clamped, to 3200 ms. A linked neighbour widens the window to its far edge plus the
    // margin, a detached one to its near edge plus the margin: a linked next cue ending at 5000 ms
    // gives 6200 ms, a detached one starting at 2001 ms gives 3201 ms.
    void window_data()
    {
        QTest::addColumn<qint64>("cueStart");
        QTest::addColumn<qint64>("cueEnd");
        QTest::addColumn<qint64>("previousStart"); // kNone: no previous cue
        QTest::addColumn<qint64>("previousEnd");
        QTest::addColumn<qint64>("nextStart"); // kNone: no next cue
        QTest::addColumn<qint64>("nextEnd");
        QTest::addColumn<bool>("linkPrevious");
        QTest::addColumn<bool>("linkNext");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<qint64>("windowStart");
        QTest::addColumn<qint64>("windowEnd");

        QTest::newRow("no neighbours") << ms(500) << ms(2000) << kNone << kNone << kNone << kNone << false << false
                                       << ms(60000) << qint64(0) << ms(3200);
        QTest::newRow("linked next: its end") << ms(500) << ms(2000) << kNone << kNone << ms(2001) << ms(5000) << false
                                              << true << ms(60000) << qint64(0) << ms(6200);
        QTest::newRow("detached next: its start") << ms(500) << ms(2000) << kNone << kNone << ms(2001) << ms(5000)
                                                  << false << false << ms(60000) << qint64(0) << ms(3201);
        // Duration 0 leaves 11000 + 1200 = 12200 ms uncapped.
        QTest::newRow("unknown duration is not a cap") << ms(10000) << ms(11000) << kNone << kNone << kNone << kNone
                                                       << false << false << qint64(0) << ms(8800) << ms(12200);
        QTest::newRow("known duration caps the end") << ms(500) << ms(2000) << kNone << kNone << kNone << kNone << false
                                                     << false << ms(2500) << qint64(0) << ms(2500);
        QTest::newRow("linked previous: its start") << ms(10000) << ms(11000) << ms(8000) << ms(9980) << kNone << kNone
                                                    << true << false << qint64(0) << ms(6800) << ms(12200);
        // 9980 − 1200 = 8780 is earlier than 10000 − 1200 = 8800, so the previous cue's end sets
        // the start.
        QTest::newRow("unlinked previous: its end") << ms(10000) << ms(11000) << ms(8000) << ms(9980) << kNone << kNone
                                                    << false << false << qint64(0) << ms(8780) << ms(12200);
        // A linked previous start of 500 ms minus 1200 ms would be negative, so the start is
        // clamped to 0.
        QTest::newRow("previous near the beginning") << ms(3000) << ms(4000) << ms(500) << ms(1000) << kNone << kNone
                                                     << true << false << qint64(0) << qint64(0) << ms(5200);
        // Neighbours inside the margins still push both edges out: 9900 − 1200 = 8700 and 11100 +
        // 1200 = 12300.
        QTest::newRow("neighbours inside the margins")
            << ms(10000) << ms(11000) << ms(9500) << ms(9900) << ms(11100) << ms(11500) << false << false << qint64(0)
            << ms(8700) << ms(12300);
        // Odd microseconds pass through unrounded: 5000001 − 1200000 = 3800001.
        QTest::newRow("microseconds kept") << ms(5000) + 1 << ms(6000) + 999 << kNone << kNone << kNone << kNone
                                           << false << false << qint64(0) << ms(3800) + 1 << ms(7200) + 999;
        // The start of 8800 ms lies past the 5000 ms duration, so the capped end falls before the
        // start, and the row expects exactly that.
        QTest::newRow("cue beyond the duration: empty") << ms(10000) << ms(11000) << kNone << kNone << kNone << kNone
                                                        << false << false << ms(5000) << ms(8800) << ms(5000);
    }

    void window()
    {
        QFETCH(qint64, cueStart);
        QFETCH(qint64, cueEnd);
        QFETCH(qint64, previousStart);
        QFETCH(qint64, previousEnd);
        QFETCH(qint64, nextStart);
        QFETCH(qint64, nextEnd);
        QFETCH(bool, linkPrevious);
        QFETCH(bool, linkNext);
        QFETCH(qint64, duration);

        // windowFor takes linkNext before linkPrevious and the next cue before the previous one,
        // the reverse of the column order.
        const auto window = SubtitleWaveformService::windowFor(
            linkNext, linkPrevious, makeCue(QStringLiteral("cue"), cueStart, cueEnd), optionalCue(nextStart, nextEnd),
            optionalCue(previousStart, previousEnd), microseconds(duration));
        QTEST(qint64(window.start.count()), "windowStart");
        QTEST(qint64(window.end.count()), "windowEnd");
    }

    // Exactly three decimals; sub-millisecond parts are dropped, not rounded, so 999 µs prints
    // 0.000 and 1000999 µs prints 1.000.
    void secondsText_data()
    {
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<QString>("text");

        QTest::newRow("zero") << qint64(0) << QStringLiteral("0.000");
        QTest::newRow("12345 ms") << ms(12345) << QStringLiteral("12.345");
        QTest::newRow("3200 ms") << ms(3200) << QStringLiteral("3.200");
        QTest::newRow("below a millisecond") << qint64(999) << QStringLiteral("0.000");
        QTest::newRow("microseconds dropped") << ms(1000) + 999 << QStringLiteral("1.000");
        QTest::newRow("one hour") << ms(3'600'007) << QStringLiteral("3600.007");
    }

    void secondsText()
    {
        QFETCH(qint64, duration);
        QTEST(SubtitleWaveformService::formatFfmpegSeconds(microseconds(duration)), "text");
    }

    void cacheNameAndCommand()
    {
        // The name keys the media, the window in whole milliseconds and the size.
        const SubtitleWaveformWindow window{microseconds(0), microseconds(ms(3200) + 999)};
        // The end of 3200 ms plus 999 µs appears as 3200, so windows that differ only below a
        // millisecond share one file; 900 and 96 are the picture width and height.
        QCOMPARE(SubtitleWaveformService::cacheFileName(QStringLiteral("/media/clip.mp4"), window),
                 sha1Name(QStringLiteral("/media/clip.mp4|0|3200|900|96")));

        // The -t value is the window length, 12200 − 8800 = 3400 ms; the output path comes last,
        // which both fakes and writing() rely on.
        QCOMPARE(SubtitleWaveformService::ffmpegArguments({microseconds(ms(8800)), microseconds(ms(12200))},
                                                          QStringLiteral("/media/clip.mp4"),
                                                          QStringLiteral("/cache/out.png")),
                 (QStringList{"-y", "-ss", "8.800", "-t", "3.400", "-i", "/media/clip.mp4", "-filter_complex",
                              "[0:a:0]aformat=channel_layouts=mono,volume=2.0,showwavespic=s=900x96:colors=0x4E7CFF:"
                              "scale=sqrt",
                              "-frames:v", "1", "/cache/out.png"}));
    }

    void mediaKeyAndInput()
    {
        auto ffmpeg = std::make_shared<ScriptedFFmpeg>(writing(pngBytes(900, 96)));
        SubtitleWaveformService service(ffmpeg);
        Video video = videoAt(QStringLiteral("/media/clip.mp4"), std::chrono::seconds(60));
        video.contentUri = QStringLiteral("content://media/42");

        const auto data = generate(service, video);
        QVERIFY(data);
        QCOMPARE(data->imagePath,
                 QDir(SubtitleWaveformService::cacheDirectory())
                     .filePath(sha1Name(QStringLiteral("content://media/42|0|3200|900|96"))));
        QCOMPARE(data->windowStart, microseconds(0));
        QCOMPARE(data->windowEnd, microseconds(ms(3200)));
        // One run, and its input at position 6 is the file path even though the content URI keyed
        // the cache.
        QCOMPARE(ffmpeg->calls.size(), 1);
        // The content URI names the cache entry, the file is what the tool reads.
        QCOMPARE(ffmpeg->calls[0][6], QStringLiteral("/media/clip.mp4"));

        // With the path cleared the URI becomes the input as well; a different cue is used because
        // the same cue would be served from the first render's cache file without a run.
        video.filePath.clear();
        const auto fromUri = generate(service, video, ms(20000), ms(21000));
        QVERIFY(fromUri);
        QCOMPARE(ffmpeg->calls.size(), 2);
        QCOMPARE(ffmpeg->calls[1][6], QStringLiteral("content://media/42"));
    }

    void nothingToRender_data()
    {
        QTest::addColumn<QString>("filePath");
        QTest::addColumn<qint64>("cueStart");
        QTest::addColumn<qint64>("cueEnd");

        // Neither a file path nor a content URI leaves nothing to key the cache on.
        QTest::newRow("no media key") << QString() << ms(500) << ms(2000);
        // With the five-second default duration the window 8800 ms to 5000 ms is empty.
        QTest::newRow("window starts after the video ends")
            << QStringLiteral("/media/clip.mp4") << ms(10000) << ms(11000);
    }

    void nothingToRender()
    {
        QFETCH(QString, filePath);
        QFETCH(qint64, cueStart);
        QFETCH(qint64, cueEnd);

        auto ffmpeg = std::make_shared<ScriptedFFmpeg>(writing(pngBytes(900, 96)));
        SubtitleWaveformService service(ffmpeg);
        QVERIFY(!generate(service, videoAt(filePath), cueStart, cueEnd));
        // Both cases are refused before the tool is ever run.
        QVERIFY(ffmpeg->calls.isEmpty());
    }

    void rendersOnceWithRealFfmpeg()
    {
        auto ffmpeg = std::make_shared<CountingFFmpeg>();
        SubtitleWaveformService service(ffmpeg);
        const Video video = videoAt(MediaFixtures::audioOnly(), std::chrono::seconds(60));

        const auto data = generate(service, video);
        QVERIFY(data);
        const QString directory = SubtitleWaveformService::cacheDirectory();
        QCOMPARE(data->imagePath,
                 QDir(directory).filePath(sha1Name(MediaFixtures::audioOnly() + QStringLiteral("|0|3200|900|96"))));
        QCOMPARE(data->windowStart, microseconds(0));
        QCOMPARE(data->windowEnd, microseconds(ms(3200)));
        QCOMPARE(QImage(data->imagePath).size(), QSize(900, 96));

        QCOMPARE(ffmpeg->calls.size(), 1);
        const QStringList& arguments = ffmpeg->calls[0];
        // Twelve arguments: the eleven from ffmpegArguments, whose output here is empty, plus a
        // temporary output path the service picked.
        QCOMPARE(arguments.size(), 12);
        QCOMPARE(arguments.mid(0, 11),
                 SubtitleWaveformService::ffmpegArguments({microseconds(0), microseconds(ms(3200))},
                                                          MediaFixtures::audioOnly(), {})
                     .mid(0, 11));
        // Written under a name of its own in the same folder, then renamed.
        QCOMPARE(QFileInfo(arguments[11]).path(), directory);
        QVERIFY(arguments[11].endsWith(QStringLiteral(".png")));
        QVERIFY(arguments[11] != data->imagePath);
        // After the rename only the final file remains, with no temporary left behind.
        QCOMPARE(entries(directory), QStringList{QFileInfo(data->imagePath).fileName()});

        // Private to this user.
        QCOMPARE(cacheRoot(), QDir(QDir::tempPath()).filePath(QStringLiteral("parlowen-%1").arg(::geteuid())));
        // Both the per-user folder and the cache folder inside it must allow only the owner.
        QCOMPARE(modeOf(cacheRoot()), mode_t(0700));
        QCOMPARE(modeOf(directory), mode_t(0700));

        // The same cue again: from the cache, no process.
        const QDateTime written = QFileInfo(data->imagePath).lastModified();
        const auto again = generate(service, video);
        QCOMPARE(again, data);
        QCOMPARE(ffmpeg->calls.size(), 1);
        // An unchanged modification time shows the cached file was read, not rewritten.
        QCOMPARE(QFileInfo(data->imagePath).lastModified(), written);

        // A new service (a reopened edit page) finds it too.
        auto otherRunner = std::make_shared<CountingFFmpeg>();
        SubtitleWaveformService reopened(otherRunner);
        // A service with its own runner finds the file on disk, so the cache does not depend on
        // state held by the first service.
        QCOMPARE(generate(reopened, video), data);
        QVERIFY(otherRunner->calls.isEmpty());
    }

    void unusableCacheFileIsRenderedAgain_data()
    {
        QTest::addColumn<QString>("kind");

        // The empty row plants an empty QByteArray, because no branch below assigns one for it.
        QTest::newRow("empty") << QStringLiteral("empty");
        QTest::newRow("not an image") << QStringLiteral("text");
        QTest::newRow("cut short") << QStringLiteral("truncated");
        QTest::newRow("corrupted data") << QStringLiteral("flipped");
        QTest::newRow("another size") << QStringLiteral("size");
        // A link is refused even though its target would pass the PNG check.
        QTest::newRow("a link to a picture elsewhere") << QStringLiteral("link");
    }

    void unusableCacheFileIsRenderedAgain()
    {
        QFETCH(QString, kind);

        const QByteArray good = pngBytes(900, 96);
        auto ffmpeg = std::make_shared<ScriptedFFmpeg>(writing(good));
        SubtitleWaveformService service(ffmpeg);
        const Video video = videoAt(QStringLiteral("/media/clip.mp4"), std::chrono::seconds(60));
        const auto data = generate(service, video);
        QVERIFY(data);
        QCOMPARE(ffmpeg->calls.size(), 1);

        QByteArray planted;
        if (kind == QLatin1String("text"))
            planted = "<html>not a picture</html>";
        else if (kind == QLatin1String("truncated"))
            planted = good.left(good.size() / 2);
        else if (kind == QLatin1String("flipped")) {
            planted = good;
            // XOR with 0x55 changes one byte in the middle of otherwise valid PNG data.
            planted[planted.size() / 2] = char(planted[planted.size() / 2] ^ 0x55);
        } else if (kind == QLatin1String("size"))
            planted = pngBytes(10, 10);

        // The file is removed first because QFile::link will not replace an existing path;
        // writeAll would truncate it anyway for the other kinds.
        QVERIFY(QFile::remove(data->imagePath));
        if (kind == QLatin1String("link")) {
            const QString elsewhere = QDir(m_home->root()).filePath(QStringLiteral("elsewhere.png"));
            QVERIFY(writeAll(elsewhere, good));
            QVERIFY(QFile::link(elsewhere, data->imagePath));
        } else {
            QVERIFY(writeAll(data->imagePath, planted));
        }

        LogCapture log;
        QCOMPARE(generate(service, video), data);
        // A second run proves the planted file was discarded rather than returned.
        QCOMPARE(ffmpeg->calls.size(), 2);
        // The result is a regular file holding the runner's bytes, so nothing was written through
        // the link.
        QVERIFY(!QFileInfo(data->imagePath).isSymLink());
        QCOMPARE(readAll(data->imagePath), good);
        QVERIFY(log.contains(QStringLiteral("[SubtitleWaveformService] discarding an unreadable cached waveform: ")));
    }

    void clipWithoutAudioGivesNone()
    {
        auto ffmpeg = std::make_shared<CountingFFmpeg>();
        SubtitleWaveformService service(ffmpeg);
        LogCapture log;

        QVERIFY(!generate(service, videoAt(MediaFixtures::videoOnly())));
        // The tool runs once; the missing audio stream only shows up when the filter's [0:a:0]
        // input fails.
        QCOMPARE(ffmpeg->calls.size(), 1);
        const QStringList lines = log.matching(SubtitleWaveformService::kFailureLog);
        QCOMPARE(lines.size(), 1);
        // The tool's own error text follows the prefix.
        QVERIFY2(lines[0].size() > SubtitleWaveformService::kFailureLog.size() + 10, qPrintable(lines[0]));
        // Either fragment accepts different wordings of the tool's error.
        QVERIFY2(lines[0].contains(QStringLiteral("0:a:0")) || lines[0].contains(QStringLiteral("matches no streams")),
                 qPrintable(lines[0]));
        // A failed run leaves nothing behind.
        QVERIFY(entries(SubtitleWaveformService::cacheDirectory()).isEmpty());
    }

    void failedRunsLeaveNothing_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QString>("stderrText");
        QTest::addColumn<QString>("logged");

        // Exit 1 after a partial PNG signature: the log carries the tool's stderr and the partial
        // file must not stay in the cache.
        QTest::newRow("tool fails after writing part of a file")
            << 1 << QByteArray("\x89PNG\r\n", 6) << QStringLiteral("Conversion failed!")
            << QStringLiteral("Conversion failed!");
        // writing() still creates an empty file here, so the service has to reject the output
        // itself; logged is empty, so the bare prefix is matched.
        QTest::newRow("tool succeeds but writes nothing") << 0 << QByteArray() << QString() << QString();
        QTest::newRow("tool succeeds with an unreadable picture")
            << 0 << QByteArray("garbage") << QString() << QStringLiteral("unreadable image");
    }

    void failedRunsLeaveNothing()
    {
        QFETCH(int, exitCode);
        QFETCH(QByteArray, written);
        QFETCH(QString, stderrText);
        QFETCH(QString, logged);

        auto ffmpeg = std::make_shared<ScriptedFFmpeg>(writing(written, exitCode, stderrText));
        SubtitleWaveformService service(ffmpeg);
        LogCapture log;
        QVERIFY(!generate(service, videoAt(QStringLiteral("/media/clip.mp4"))));
        QCOMPARE(ffmpeg->calls.size(), 1);
        // Exactly one failure line made of the prefix followed by the row's text.
        QCOMPARE(log.matching(SubtitleWaveformService::kFailureLog + logged).size(), 1);
        QVERIFY(entries(SubtitleWaveformService::cacheDirectory()).isEmpty());
    }

    // A FIFO with no writer makes the tool block reading its input, and the runner's 1000 ms
    // inactivity limit must end the run and log it.
    void inputThatNeverDeliversGivesNoneAtTheInactivityLimit()
    {
        const QString fifo = m_home->root() + QStringLiteral("/clip.m4a");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        SubtitleWaveformService service(std::make_shared<FFmpegServiceImpl>(QStringLiteral(PARLOWEN_TEST_BIN_DIR),
                                                                            std::chrono::milliseconds(1000)));
        LogCapture log;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!generate(service, videoAt(fifo)));
        // 6000 ms leaves room for process start-up above the 1000 ms limit while still catching a
        // hang.
        QVERIFY2(clock.elapsed() < 6000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!log.matching(SubtitleWaveformService::kFailureLog)
                     .filter(QStringLiteral("wrote nothing for 1000 ms"))
                     .isEmpty());
        QVERIFY(entries(SubtitleWaveformService::cacheDirectory()).isEmpty());
    }

    void missingToolGivesNone()
    {
        const QTemporaryDir emptyToolFolder;
        // An empty folder holds no tool, so the runner reports its not-found heading, which the
        // service logs after its failure prefix.
        SubtitleWaveformService service(std::make_shared<FFmpegServiceImpl>(emptyToolFolder.path()));
        LogCapture log;
        QVERIFY(!generate(service, videoAt(MediaFixtures::audioOnly())));
        QVERIFY(log.contains(SubtitleWaveformService::kFailureLog + FFmpegServiceImpl::kNotFoundHeading));
        QVERIFY(entries(SubtitleWaveformService::cacheDirectory()).isEmpty());
    }

    void foreignCacheFolderIsRefused_data()
    {
        QTest::addColumn<QString>("planted"); // what stands where a cache folder belongs
        QTest::addColumn<bool>("atRoot");     // the per-user folder, or the cache folder inside it
        QTest::addColumn<QString>("reason");

        QTest::newRow("per-user folder is a link") << QStringLiteral("link") << true << QStringLiteral("symbolic link");
        QTest::newRow("cache folder is a link") << QStringLiteral("link") << false << QStringLiteral("symbolic link");
        QTest::newRow("per-user folder is a file") << QStringLiteral("file") << true << QStringLiteral("not a folder");
        QTest::newRow("per-user folder of another user")
            << QStringLiteral("foreign") << true << QStringLiteral("another user");
        QTest::newRow("cache folder of another user")
            << QStringLiteral("foreign") << false << QStringLiteral("another user");
    }

    void foreignCacheFolderIsRefused()
    {
        QFETCH(QString, planted);
        QFETCH(bool, atRoot);
        QFETCH(QString, reason);

        const QString target = atRoot ? cacheRoot() : SubtitleWaveformService::cacheDirectory();
        // For the inner folder, the per-user folder is made properly first so the refusal comes
        // from the planted entry alone.
        if (!atRoot)
            SubtitleWaveformService::ensurePrivateDirectory(cacheRoot());
        const QString elsewhere = QDir(m_home->root()).filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));

        if (planted == QLatin1String("link")) {
            QVERIFY(QFile::link(elsewhere, target));
        } else if (planted == QLatin1String("file")) {
            QVERIFY(writeAll(target, "planted"));
        } else {
            if (::geteuid() != 0)
                QSKIP("handing a folder to another user needs root");
            QVERIFY(QDir().mkdir(target));
            // Hands the folder to a different user and group id.
            QCOMPARE(::chown(QFile::encodeName(target).constData(), 65534, 65534), 0);
        }

        auto ffmpeg = std::make_shared<ScriptedFFmpeg>(writing(pngBytes(900, 96)));
        SubtitleWaveformService service(ffmpeg);
        LogCapture log;
        QVERIFY(!generate(service, videoAt(QStringLiteral("/media/clip.mp4"))));
        // The refusal comes before any run of the tool.
        QVERIFY(ffmpeg->calls.isEmpty());
        const QStringList lines = log.matching(SubtitleWaveformService::kExceptionLog);
        // Reported once, through the exception log, with the row's reason in the text.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains(reason), qPrintable(lines[0]));
        // Nothing was created through a link or at the folder it points to.
        QVERIFY(entries(elsewhere).isEmpty());
    }

    void openOwnFolderIsTightened()
    {
        QVERIFY(QDir().mkpath(SubtitleWaveformService::cacheDirectory()));
        // Qt flags 0x7777 grant read, write and execute to everyone; rendering must still succeed
        // and narrow both folders back to 0700.
        QVERIFY(QFile::setPermissions(cacheRoot(), QFileDevice::Permissions(0x7777)));
        QVERIFY(QFile::setPermissions(SubtitleWaveformService::cacheDirectory(), QFileDevice::Permissions(0x7777)));

        SubtitleWaveformService service(std::make_shared<ScriptedFFmpeg>(writing(pngBytes(900, 96))));
        QVERIFY(generate(service, videoAt(QStringLiteral("/media/clip.mp4"))));
        QCOMPARE(modeOf(cacheRoot()), mode_t(0700));
        QCOMPARE(modeOf(SubtitleWaveformService::cacheDirectory()), mode_t(0700));
    }

    void pngCheck()
    {
        const QString path = QDir(m_home->root()).filePath(QStringLiteral("check.png"));
        QVERIFY(writeAll(path, pngBytes(900, 96)));
        // The 900 by 96 file passes with the default sizes but fails when 10 by 10 is required,
        // and a missing file fails too.
        QVERIFY(SubtitleWaveformService::isUsablePng(path));
        QVERIFY(!SubtitleWaveformService::isUsablePng(path, 10, 10));
        QVERIFY(!SubtitleWaveformService::isUsablePng(QDir(m_home->root()).filePath(QStringLiteral("missing.png"))));
    }
};

// Runs the tests under a non-GUI application object.
QTEST_GUILESS_MAIN(TestWaveform)
#include "tst_waveform.moc"
