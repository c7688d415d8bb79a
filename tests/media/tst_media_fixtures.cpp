/*
 * Runs each media fixture generator and reads the result back with ffprobe and ffmpeg. It checks
 * each clip's folder, suffix, streams, duration and video format, that a second call reuses the
 * file, that both subtitle sources and the embedded subtitle streams carry the listed cues in
 * order, and that the tone WAV changes pitch at the segment times. Rows carry the generator as a
 * std::function, so one data-driven test covers every clip. init and cleanup give each test
 * function a fresh TempHome, used for scratch output and for the redirected fixture folder in the
 * concurrency test.
 */
#include "support/media_fixtures.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QTime>
#include <QtConcurrent>

#include <functional>
#include <memory>

using parlowen::test::FixtureCue;
using parlowen::test::MediaFixtures;
using parlowen::test::TempHome;

namespace {

using Getter = std::function<QString()>;

// Streams as "type:codec:language:title", each cut to as many fields as the
// expectation names, so a row checks tags only where it cares.
QStringList describeStreams(const nlohmann::ordered_json& probe, const QStringList& expected)
{
    QStringList streams;
    for (const auto& stream : probe["streams"]) {
        // A stream with no tags gets an empty object, so its language and title read as empty
        // fields instead of failing the lookup.
        const auto tags = stream.value("tags", nlohmann::ordered_json::object());
        const QStringList fields{QString::fromStdString(stream.value("codec_type", "")),
                                 QString::fromStdString(stream.value("codec_name", "")),
                                 QString::fromStdString(tags.value("language", "")),
                                 QString::fromStdString(tags.value("title", ""))};
        const qsizetype i = streams.size();
        // The number of fields kept is one more than the colons in the expected entry:
        // "video:h264" keeps two fields, "subtitle:subrip:eng:English subtitles" keeps all four. A
        // stream beyond the expected list keeps all four fields, so an extra stream always makes
        // the lists differ.
        const qsizetype wanted = i < expected.size() ? expected[i].count(QLatin1Char(':')) + 1 : fields.size();
        streams.append(fields.first(wanted).join(QLatin1Char(':')));
    }
    return streams;
}

double durationSeconds(const nlohmann::ordered_json& probe)
{
    // ffprobe reports the duration as a string; a missing duration reads as 0, which fails the
    // tolerance check later.
    return std::stod(probe["format"].value("duration", "0"));
}

QString readText(const QString& path)
{
    QFile file(path);
    // An unreadable file gives an empty string, so the contains and startsWith checks that follow
    // fail instead of crashing.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

// Required so QTest::addColumn<Getter> can store the generator in the data table.
Q_DECLARE_METATYPE(Getter)

class TstMediaFixtures : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;

private slots:
    void initTestCase()
    {
        // Both tools are checked once here, so a missing tool fails the whole run with its hint
        // instead of failing in every row.
        QVERIFY2(!MediaFixtures::ffmpegPath().isEmpty(), "ffmpeg is missing: run scripts/setup");
        QVERIFY2(!MediaFixtures::ffprobePath().isEmpty(), "ffprobe is missing: run scripts/setup");
    }

    // A fresh home for each test function; cleanup destroys it, so no scratch file carries over
    // into the next function.
    void init() { m_home = std::make_unique<TempHome>(); }
    void cleanup() { m_home.reset(); }

    void clips_data()
    {
        QTest::addColumn<Getter>("getter");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QStringList>("streams");
        QTest::addColumn<double>("duration");

        // clipDuration is in milliseconds, while ffprobe reports seconds.
        const double clip = MediaFixtures::clipDuration.count() / 1000.0;
        QTest::newRow("video with audio")
            << Getter(&MediaFixtures::videoWithAudioMp4) << "mp4" << QStringList{"video:h264", "audio:aac"} << clip;
        QTest::newRow("audio only") << Getter(&MediaFixtures::audioOnly) << "m4a" << QStringList{"audio:aac"} << clip;
        QTest::newRow("video only") << Getter(&MediaFixtures::videoOnly) << "mp4" << QStringList{"video:h264"} << clip;
        QTest::newRow("two audio tracks and subtitles")
            << Getter(&MediaFixtures::mkvTwoAudioWithSubs) << "mkv"
            << QStringList{"video:h264", "audio:flac:eng:English", "audio:flac:jpn:Japanese",
                           "subtitle:subrip:eng:English subtitles", "subtitle:ass:jpn:Japanese subtitles"}
            << clip;
        QTest::newRow("mov_text") << Getter(&MediaFixtures::mp4WithMovText) << "mp4"
                                  << QStringList{"video:h264", "audio:aac", "subtitle:mov_text:eng"} << clip;
        QTest::newRow("tone changes") << Getter(&MediaFixtures::toneChanges) << "wav" << QStringList{"audio:pcm_s16le"}
                                      << clip;
        // The lambda binds the colour argument, so this generator fits the same zero-argument
        // Getter as the others.
        QTest::newRow("solid colour") << Getter([] {
            return MediaFixtures::solidColorVideo(QStringLiteral("#3366CC"));
        }) << "mp4" << QStringList{"video:h264"}
                                      << MediaFixtures::solidColorDuration.count() / 1000.0;
    }

    void clips()
    {
        QFETCH(Getter, getter);
        QFETCH(QString, suffix);
        QFETCH(QStringList, streams);
        QFETCH(double, duration);

        const QString path = getter();
        QVERIFY2(!path.isEmpty(), "generation failed; see the warning above");
        QCOMPARE(QFileInfo(path).suffix(), suffix);
        // The trailing slash makes the check require a file inside the fixture directory, not
        // merely a path sharing its prefix.
        QVERIFY(path.startsWith(MediaFixtures::directory() + QLatin1Char('/')));
        QVERIFY(QFileInfo(path).size() > 0);

        const auto probe = MediaFixtures::probe(path);
        QVERIFY(probe.is_object());
        QCOMPARE(describeStreams(probe, streams), streams);
        // A tolerance of 0.1 s; on failure the message is ffprobe's whole format object.
        QVERIFY2(qAbs(durationSeconds(probe) - duration) < 0.1, probe["format"].dump().c_str());

        // Every video stream, whatever the clip, must match the shared fixture width and height,
        // yuv420p and exactly 25 frames a second.
        for (const auto& stream : probe["streams"]) {
            if (stream.value("codec_type", "") == "video") {
                QCOMPARE(stream["width"].get<int>(), MediaFixtures::width);
                QCOMPARE(stream["height"].get<int>(), MediaFixtures::height);
                QCOMPARE(stream["pix_fmt"].get<std::string>(), std::string("yuv420p"));
                QCOMPARE(stream["avg_frame_rate"].get<std::string>(), std::string("25/1"));
            }
        }
    }

    void secondCallReusesTheFile()
    {
        const QString first = MediaFixtures::videoWithAudioMp4();
        QVERIFY(!first.isEmpty());
        // The modification time and the generation counter together show that the second call
        // neither regenerated the file nor rewrote it.
        const QDateTime written = QFileInfo(first).lastModified();
        const int generated = MediaFixtures::generationCount();
        QCOMPARE(MediaFixtures::videoWithAudioMp4(), first);
        QCOMPARE(MediaFixtures::generationCount(), generated);
        QCOMPARE(QFileInfo(first).lastModified(), written);
    }

    void subtitleSources()
    {
        const QString srt = readText(MediaFixtures::englishSrt());
        for (const FixtureCue& cue : MediaFixtures::englishCues())
            QVERIFY2(srt.contains(cue.text), qPrintable(srt));
        // Pins the exact SRT layout of the start of the file: cue number, a time line with comma
        // milliseconds, the text, then a blank line before cue 2.
        QVERIFY(srt.startsWith(QStringLiteral("1\n00:00:00,500 --> 00:00:01,500\nHello world\n\n2\n")));

        const QString ass = readText(MediaFixtures::japaneseAss());
        QVERIFY(ass.contains(QStringLiteral("Dialogue: 0,0:00:00.50,0:00:01.50,Default,,0,0,0,,こんにちは世界\n")));
        // Exactly one Dialogue line for each Japanese cue, so an extra or missing event fails the
        // test.
        QCOMPARE(ass.count(QStringLiteral("Dialogue:")), MediaFixtures::japaneseCues().size());
    }

    void embeddedSubtitlesCarryTheCues_data()
    {
        QTest::addColumn<Getter>("getter");
        QTest::addColumn<QString>("stream");
        QTest::addColumn<QList<FixtureCue>>("cues");

        // "0:s:0" is ffmpeg's map syntax for the first subtitle stream of input 0; "0:s:1" selects
        // the second.
        QTest::newRow("mkv SubRip") << Getter(&MediaFixtures::mkvTwoAudioWithSubs) << "0:s:0"
                                    << MediaFixtures::englishCues();
        QTest::newRow("mkv ASS") << Getter(&MediaFixtures::mkvTwoAudioWithSubs) << "0:s:1"
                                 << MediaFixtures::japaneseCues();
        QTest::newRow("mov_text") << Getter(&MediaFixtures::mp4WithMovText) << "0:s:0" << MediaFixtures::englishCues();
    }

    void embeddedSubtitlesCarryTheCues()
    {
        QFETCH(Getter, getter);
        QFETCH(QString, stream);
        QFETCH(QList<FixtureCue>, cues);

        const QString media = getter();
        QVERIFY(!media.isEmpty());
        const QString out = m_home->temp() + QStringLiteral("/extracted.srt");
        QProcess ffmpeg;
        // The embedded stream is converted to SRT, so all three containers are compared in one
        // text format.
        ffmpeg.start(
            MediaFixtures::ffmpegPath(),
            {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-i", media, "-map", stream, "-c:s", "srt", out});
        QVERIFY(ffmpeg.waitForFinished(60000));
        QVERIFY2(ffmpeg.exitCode() == 0, ffmpeg.readAllStandardError().constData());

        const QString srt = readText(out);
        qsizetype from = 0;
        for (const FixtureCue& cue : cues) {
            // Formats a cue time the way SRT writes it: 500 ms becomes "00:00:00,500".
            const auto stamp = [](std::chrono::milliseconds t) {
                return QTime::fromMSecsSinceStartOfDay(int(t.count())).toString(QStringLiteral("HH:mm:ss,zzz"));
            };
            const QString block = stamp(cue.start) + QStringLiteral(" --> ") + stamp(cue.end) + QLatin1Char('\n')
                + cue.text + QLatin1Char('\n');
            // Each search starts where the previous match ended, so the cues must appear in the
            // listed order; cue numbers are not part of the block and are not checked.
            const qsizetype at = srt.indexOf(block, from);
            QVERIFY2(at >= 0, qPrintable(srt));
            from = at + block.size();
        }
    }

    void toneTimesAreConsistent()
    {
        const auto segments = MediaFixtures::toneSegments();
        // The segments must begin at zero and end at the clip's full length, with one tone change
        // between each neighbouring pair.
        QCOMPARE(segments.first().start, std::chrono::milliseconds(0));
        QCOMPARE(segments.last().end, MediaFixtures::clipDuration);
        QCOMPARE(MediaFixtures::toneChangeTimes().size(), segments.size() - 1);
    }

    void toneChangesAtTheGivenTimes()
    {
        const QString wav = MediaFixtures::toneChanges();
        QVERIFY(!wav.isEmpty());
        QFile file(wav);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // Samples begin eight bytes after the "data" chunk tag, past its size field; when the tag
        // is missing, indexOf gives -1 and data becomes 7, which the next check rejects.
        const qsizetype data = bytes.indexOf("data") + 8;
        QVERIFY(data > 8);
        // The bytes are read as consecutive 16-bit samples; 44100 × 5 samples means five seconds
        // at 44100 samples a second.
        const auto* samples = reinterpret_cast<const qint16*>(bytes.constData() + data);
        const qsizetype count = (bytes.size() - data) / 2;
        QCOMPARE(count, qsizetype(44100 * 5));

        // Count zero crossings in the middle 800 ms of each segment: a tone of
        // f Hz crosses zero about 2f times a second; silence never does.
        for (const auto& segment : MediaFixtures::toneSegments()) {
            // Trims 100 ms at each end of the segment; a segment from 1000 to 2000 ms scans
            // samples 48510 to 83790.
            const qsizetype begin = (segment.start.count() + 100) * 44100 / 1000;
            const qsizetype end = (segment.end.count() - 100) * 44100 / 1000;
            int crossings = 0;
            int peak = 0;
            for (qsizetype i = begin + 1; i < end; ++i) {
                if ((samples[i - 1] < 0) != (samples[i] < 0))
                    ++crossings;
                peak = std::max(peak, std::abs(int(samples[i])));
            }
            if (segment.frequencyHz == 0) {
                // Silence must stay below a peak of 50, while a tone must reach above 10000, so a
                // quiet tone cannot pass as silence.
                QVERIFY2(peak < 50, qPrintable(QString::number(peak)));
            } else {
                // Over the 0.8 s window, a 440 Hz segment would give about 704 crossings; the
                // count must land within 5 of that.
                const double expected = 2 * segment.frequencyHz * 0.8;
                QVERIFY2(qAbs(crossings - expected) < 5, qPrintable(QString::number(crossings)));
                QVERIFY(peak > 10000);
            }
        }
    }

    void unsupportedColourIsRefused()
    {
        // ignoreMessage also makes the test fail if the warning is never printed, so the refusal
        // must be logged as well as returning an empty path.
        QTest::ignoreMessage(QtWarningMsg, "MediaFixtures: unsupported colour red:size=9x9");
        QCOMPARE(MediaFixtures::solidColorVideo(QStringLiteral("red:size=9x9")), QString());
    }

    // Generation in a fresh folder: concurrent callers get one complete file,
    // and an empty leftover (an interrupted earlier run) is replaced.
    void concurrentCallersShareOneGeneration()
    {
        const QString folder = m_home->root() + QStringLiteral("/fixtures");
        // The variable redirects directory() to a fresh folder, so generation really happens here;
        // the scope guard unsets it on every exit, including a failed QVERIFY.
        qputenv("PARLOWEN_TEST_FIXTURE_DIR", folder.toLocal8Bit());
        const auto restore = qScopeGuard([] { qunsetenv("PARLOWEN_TEST_FIXTURE_DIR"); });
        QCOMPARE(MediaFixtures::directory(), folder);

        const int before = MediaFixtures::generationCount();
        QList<QFuture<QString>> calls;
        // Four concurrent first calls on the global thread pool, all asking for the same file.
        for (int i = 0; i < 4; ++i)
            calls.append(QtConcurrent::run(&MediaFixtures::audioOnly));
        QString path;
        for (auto& call : calls) {
            const QString result = call.result();
            QVERIFY(!result.isEmpty());
            QVERIFY(path.isEmpty() || path == result);
            path = result;
        }
        // Exactly one generation across the four callers, and every caller got the same path.
        QCOMPARE(MediaFixtures::generationCount(), before + 1);
        QVERIFY(path.startsWith(folder));
        // No leftover ".tmp-*" file, hidden ones included, remains in the folder.
        QCOMPARE(QDir(folder).entryList({QStringLiteral(".tmp-*")}, QDir::Files | QDir::Hidden), QStringList());

        // Truncating the file to zero bytes stands for an interrupted earlier run; the next call
        // must regenerate it under the same path, which the counter shows by rising to two.
        QFile empty(path);
        QVERIFY(empty.open(QIODevice::WriteOnly | QIODevice::Truncate));
        empty.close();
        QCOMPARE(MediaFixtures::audioOnly(), path);
        QCOMPARE(MediaFixtures::generationCount(), before + 2);
        QVERIFY(QFileInfo(path).size() > 0);
    }
};

QTEST_GUILESS_MAIN(TstMediaFixtures)
#include "tst_media_fixtures.moc"
