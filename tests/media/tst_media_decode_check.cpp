// The first-frames check against real files ffmpeg makes here: what plays
// must never be refused, and a file cut off after its header must be.

#include "core/process/ffmpeg_service.h"
#include "core/process/media_decode_check.h"
#include "support/await_task.h"
#include "support/media_fixtures.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <chrono>
#include <memory>
#include <optional>

using namespace parlowen;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using parlowen::test::MediaFixtures;

namespace {

const QString kToolFolder = QStringLiteral(PARLOWEN_TEST_BIN_DIR);

} // namespace

// Each row builds one clip with ffmpeg, or cuts a copy of a fixture, inside the shared home and
// compares the verdict of firstFramesDecode with the row's expectation: true when the file
// decodes, false when it must be refused.
class TstMediaDecodeCheck : public QObject {
    Q_OBJECT

private:
    // One temporary home for the whole object, so every clip of every row lands in the same root;
    // a name used twice is simply overwritten, because make always passes "-y".
    test::TempHome m_home;

    // Only builds the path under the home root; nothing is created on disk.
    QString clip(const QString& name) const { return QDir(m_home.root()).filePath(name); }

    // Runs ffmpeg with `arguments`, writing `name`; false when it failed.
    bool make(const QString& name, QStringList arguments) const
    {
        QProcess ffmpeg;
        // The three prepends run in reverse, so the command starts "-v error -y" and then the
        // row's arguments, with the output path appended last; {"-f", "lavfi", "-i", tone} for
        // song.mp3 becomes "-v error -y -f lavfi -i sine=duration=4 <home>/song.mp3".
        arguments.prepend(QStringLiteral("-y"));
        arguments.prepend(QStringLiteral("error"));
        arguments.prepend(QStringLiteral("-v"));
        arguments.append(clip(name));
        ffmpeg.start(MediaFixtures::ffmpegPath(), arguments);
        // A run that outlasts 120 s counts as failed just like a nonzero exit, and ffmpeg's stderr
        // goes to the log so the failing row shows why.
        if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
            qWarning().noquote() << ffmpeg.readAllStandardError();
            return false;
        }
        return true;
    }

    // Writes the first `bytes` bytes of `from` to the named clip; the result is false if either
    // file fails to open or nothing at all was written, for example when the source is empty.
    bool cutCopy(const QString& from, const QString& name, qint64 bytes) const
    {
        QFile whole(from);
        QFile cut(clip(name));
        return whole.open(QIODevice::ReadOnly) && cut.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && cut.write(whole.read(bytes)) > 0;
    }

private Q_SLOTS:
    void decides_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("makeWith"); // ffmpeg arguments, empty: a cut copy (below)
        QTest::addColumn<QString>("cutFrom");
        // The verdict expected from firstFramesDecode: true for a file that plays, false for one
        // that must be refused; saysNothingWithoutAnAnswer covers std::nullopt.
        QTest::addColumn<std::optional<bool>>("expected");
        const QString tone = QStringLiteral("sine=duration=4");
        const QString picture = QStringLiteral("testsrc=duration=4:size=160x120:rate=25");
        QTest::newRow("video with sound")
            << u"whole.mp4"_s
            << QStringList{"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", tone, "-c:v", "libx264", "-c:a", "aac"}
            << QString() << std::optional<bool>(true);
        QTest::newRow("video without sound")
            << u"silent.mp4"_s << QStringList{"-f", "lavfi", "-i", picture, "-c:v", "libx264"} << QString()
            << std::optional<bool>(true);
        QTest::newRow("sound alone") << u"song.mp3"_s << QStringList{"-f", "lavfi", "-i", tone} << QString()
                                     << std::optional<bool>(true);
        // Sound plus a single MJPEG frame marked attached_pic, so the only video stream is a still
        // cover picture; the check must still accept the file.
        QTest::newRow("sound with a cover picture") << u"cover.mp3"_s
                                                    << QStringList{"-f",
                                                                   "lavfi",
                                                                   "-i",
                                                                   tone,
                                                                   "-f",
                                                                   "lavfi",
                                                                   "-i",
                                                                   "color=red:size=64x64:duration=1",
                                                                   "-map",
                                                                   "0:a",
                                                                   "-map",
                                                                   "1:v",
                                                                   "-frames:v",
                                                                   "1",
                                                                   "-c:v",
                                                                   "mjpeg",
                                                                   "-disposition:v",
                                                                   "attached_pic"}
                                                    << QString() << std::optional<bool>(true);
        QTest::newRow("under a second") << u"short.mp4"_s
                                        << QStringList{"-f",   "lavfi",
                                                       "-i",   "testsrc=duration=0.3:size=160x120:rate=25",
                                                       "-c:v", "libx264"}
                                        << QString() << std::optional<bool>(true);
        // -itsoffset 3 applies to the picture input that follows it, so the first three seconds
        // hold sound only; the check must not refuse a file whose opening has no picture.
        QTest::newRow("picture starting after three seconds of sound")
            << u"late.mp4"_s << QStringList{"-f",   "lavfi", "-i",   "sine=duration=8", "-itsoffset", "3",
                                            "-f",   "lavfi", "-i",   picture,           "-map",       "0",
                                            "-map", "1",     "-c:v", "libx264",         "-c:a",       "aac"}
            << QString() << std::optional<bool>(true);
        // Built from the first 3000 bytes of the two-audio MKV fixture (see decides), which keep
        // the header but cut off what follows it.
        QTest::newRow("matroska cut off after its header")
            << u"cut.mkv"_s << QStringList() << MediaFixtures::mkvTwoAudioWithSubs() << std::optional<bool>(false);
    }

    void decides()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, makeWith);
        QFETCH(QString, cutFrom);
        QFETCH(std::optional<bool>, expected);
        // An empty argument list selects the cut copy, so this row never runs ffmpeg to produce
        // its file.
        if (makeWith.isEmpty())
            QVERIFY(cutCopy(cutFrom, name, 3000));
        else
            QVERIFY(make(name, makeWith));
        auto ffmpeg = std::make_shared<FFmpegServiceImpl>(kToolFolder);
        const std::optional<bool> decoded = test::awaitTask(firstFramesDecode(ffmpeg, clip(name), 60s));
        QCOMPARE(decoded, expected);
    }

    // No tool, or a path that is no file: nothing is said of the file, so
    // nothing is refused on the check's word.
    void saysNothingWithoutAnAnswer()
    {
        QVERIFY(make(u"whole.mp4"_s, {"-f", "lavfi", "-i", "testsrc=duration=1:size=160x120:rate=25"}));
        auto ffmpeg = std::make_shared<FFmpegServiceImpl>(kToolFolder);
        // The home root is a folder rather than a file, so the check has nothing to decode and
        // must answer std::nullopt instead of false.
        QCOMPARE(test::awaitTask(firstFramesDecode(ffmpeg, m_home.root(), 60s)), std::nullopt);
        // Without a service the check cannot run the tool at all, so even a valid clip gets no
        // verdict.
        QCOMPARE(test::awaitTask(firstFramesDecode(nullptr, clip(u"whole.mp4"_s), 60s)), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TstMediaDecodeCheck)
#include "tst_media_decode_check.moc"
