/*
 * Tests how the LAN share manifest builder picks and describes the files that travel, using real
 * files under a temporary home. Each test function gets a fresh TempHome and Providers in init,
 * and both are dropped in cleanup, with AppPathService reset each time. lessonVideo writes the
 * video file and fills a Video; the data-driven cases then add subtitle tracks and an optional
 * custom SRT copy, await build, and compare every entry's size and checksum with the files on disk
 * and with sha256sum. Other cases cover unreadable videos, hashing that leaves the event loop
 * turning, the custom copy's naming rule, and the sha256OfFile helper on its own.
 */
#include "core/di/providers.h"
#include "core/errors/app_error.h"
#include "core/storage/app_path_service.h"
#include "features/lan_share/data/file_sha256.h"
#include "features/lan_share/data/lan_share_manifest_builder.h"
#include "features/lan_share/domain/lan_share_error.h"
#include "features/lan_share/lan_share_providers.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "support/sha256sum.h"
#include "support/await_task.h"
#include "support/temp_home.h"
#include "support/subtitle_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;

namespace {

// The digest that digestOfAFile expects for its zero-byte row, checked on top of the comparison
// with sha256sum.
const QString kEmptySha256 = u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_s;
// Stands in for a title with no value, so that a missing title, an empty title ("") and a real
// title all compare differently inside a QStringList.
const QString kNone = u"<none>"_s;

bool writeFile(const QString& path, const QByteArray& bytes)
{
    // Parent folders are made first because tests write into clips/ and into store paths that may
    // not exist yet; a failed open or a short write returns false.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A file of `size` bytes that costs no disk (holes read as zeros), with a
// few bytes written at both ends so its digest is not that of zeros alone.
bool writeSparseFile(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // resize sets the length before anything is written, so the file has the full size while most
    // of it is never written.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.resize(size))
        return false;
    // Puts 4 bytes at offset 0 and 4 bytes ending at `size`; for 128 MiB (134217728), "tail" lands
    // at offset 134217724.
    return file.seek(0) && file.write("head", 4) == 4 && file.seek(size - 4) && file.write("tail", 4) == 4;
}

// Bytes that are not all alike, so a digest of the wrong range differs.
QByteArray patterned(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The seed is fixed, so a given size always yields the same bytes, and sha256sum can check
    // them independently.
    quint32 state = 2463534242u;
    for (qsizetype i = 0; i < size; ++i) {
        // A shift-xor step changes the state once per byte, and only its low 8 bits are kept as
        // that byte.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = char(state & 0xFF);
    }
    return bytes;
}

} // namespace

class TestLanShareManifestBuilder : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempHome> m_home;
    std::unique_ptr<Providers> m_providers;

    QString clips() const { return m_home->root() + u"/clips"_s; }
    // The builder comes from this test's Providers, so each test function gets a fresh instance
    // built under its own home.
    LanShareManifestBuilder& builder() { return m_providers->read(lanShareManifestBuilderProvider); }

    // A library video named lesson.mp4 whose file holds `bytes`.
    Video lessonVideo(const QByteArray& bytes)
    {
        Video video;
        video.id = u"v1"_s;
        video.fileName = u"lesson.mp4"_s;
        video.filePath = clips() + u"/lesson.mp4"_s;
        // The size in the library record starts out matching the file; describesTheVideo
        // overwrites it to show that the disk size is what travels.
        video.fileSize = bytes.size();
        // The library hash is copied into the manifest's videoHash unchanged, as describesTheVideo
        // checks.
        video.hash = u"libhash"_s;
        writeFile(video.filePath, bytes);
        return video;
    }

    QString customCopyPath(const Video& video)
    {
        // Asks the subtitle store where this video's custom copy lives, so the test writes it
        // exactly where the builder reads it.
        return test::awaitTask(test::subtitleStore().getCustomSubtitlePathForVideo(video.filePath));
    }

private slots:
    void init()
    {
        // The new home must exist before AppPathService is reset and Providers are built, so that
        // every path resolves under it.
        m_home = std::make_unique<test::TempHome>();
        QVERIFY(m_home->isValid());
        AppPathService::resetForTests();
        m_providers = std::make_unique<Providers>();
    }
    void cleanup()
    {
        // Providers go before the home they point into.
        m_providers.reset();
        m_home.reset();
        AppPathService::resetForTests();
    }

    // ---- which subtitle files travel -------------------------------------------------
    void selectsSubtitleFiles_data()
    {
        // A track: "language|title|1 when its file exists" (an empty title
        // is none, `""` a cleared one). customCopy: the custom SRT copy's
        // text, null for no copy.
        QTest::addColumn<QStringList>("tracks");
        QTest::addColumn<QString>("customCopy");
        QTest::addColumn<QString>("youtubeLanguage");
        // Manifest indexes of the subtitle entries; index 0 is the video itself, as the keys of
        // pathsByIndex show.
        QTest::addColumn<QList<int>>("indexes");
        QTest::addColumn<QStringList>("fileNames");
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<QStringList>("titles");

        const QString srt = u"1\n00:00:01,000 --> 00:00:02,000\nHello\n"_s;
        // Track files 1 and 3 exist and 2 does not: their indexes stay 1 and 3 without
        // renumbering, languages keep their blanks ("zh "), and the custom copy stays behind
        // because a track file exists.
        QTest::newRow("second of three missing")
            << QStringList{u"en|English|1"_s, u"ja||0"_s, u"zh |Chinese|1"_s} << srt << QString() << QList<int>{1, 3}
            << QStringList{u"track1.srt"_s, u"track3.srt"_s} << QStringList{u"en"_s, u"zh "_s}
            << QStringList{u"English"_s, u"Chinese"_s};
        // With no tracks, the custom copy travels as index 1, is named after the video, and gets
        // language "und" and title "Custom".
        QTest::newRow("no tracks, custom copy")
            << QStringList{} << srt << QString() << QList<int>{1} << QStringList{u"lesson_custom.srt"_s}
            << QStringList{u"und"_s} << QStringList{u"Custom"_s};
        // A custom copy that exists but is empty counts as nothing to share.
        QTest::newRow("no tracks, empty custom copy")
            << QStringList{} << u""_s << QString() << QList<int>{} << QStringList{} << QStringList{} << QStringList{};
        QTest::newRow("no tracks, no custom copy") << QStringList{} << QString() << QString() << QList<int>{}
                                                   << QStringList{} << QStringList{} << QStringList{};
        QTest::newRow("all track files there, custom copy unused")
            << QStringList{u"en||1"_s, u"ja|Japanese|1"_s} << srt << QString() << QList<int>{1, 2}
            << QStringList{u"track1.srt"_s, u"track2.srt"_s} << QStringList{u"en"_s, u"ja"_s}
            << QStringList{kNone, u"Japanese"_s};
        // A cleared title is a title: it travels as "".
        QTest::newRow("cleared track title")
            << QStringList{u"en|\"\"|1"_s} << srt << QString() << QList<int>{1} << QStringList{u"track1.srt"_s}
            << QStringList{u"en"_s} << QStringList{u""_s};
        // No track file exists, so the custom copy goes; its language is the first non-blank track
        // language: " " is skipped and "ja" is taken.
        QTest::newRow("track files missing, language from the tracks")
            << QStringList{u" ||0"_s, u"ja||0"_s} << srt << QString() << QList<int>{1}
            << QStringList{u"lesson_custom.srt"_s} << QStringList{u"ja"_s} << QStringList{u"Custom"_s};
        // The YouTube language, trimmed from "en " to "en", wins over the track's "ja".
        QTest::newRow("YouTube language first")
            << QStringList{u"ja||0"_s} << srt << u"en "_s << QList<int>{1} << QStringList{u"lesson_custom.srt"_s}
            << QStringList{u"en"_s} << QStringList{u"Custom"_s};
        // Blank values everywhere leave the custom copy with language "und".
        QTest::newRow("nothing gives a language")
            << QStringList{u"||0"_s} << srt << u"  "_s << QList<int>{1} << QStringList{u"lesson_custom.srt"_s}
            << QStringList{u"und"_s} << QStringList{u"Custom"_s};
    }
    void selectsSubtitleFiles()
    {
        QFETCH(QStringList, tracks);
        QFETCH(QString, customCopy);
        QFETCH(QString, youtubeLanguage);
        QFETCH(QList<int>, indexes);
        QFETCH(QStringList, fileNames);
        QFETCH(QStringList, languages);
        QFETCH(QStringList, titles);

        Video video = lessonVideo("video bytes");
        video.youtubeSubtitleLang = youtubeLanguage;
        for (qsizetype i = 0; i < tracks.size(); ++i) {
            const QStringList parts = tracks[i].split(u'|');
            SubtitleTrack track;
            track.id = QString::number(i);
            track.language = parts[0];
            // Decodes the title field: the marker `""` becomes an empty string, an empty field
            // becomes a null QString, and anything else is taken as written.
            track.title = parts[1] == u"\"\""_s ? u""_s : parts[1].isEmpty() ? QString() : parts[1];
            track.filePath = clips() + u"/track%1.srt"_s.arg(i + 1);
            if (parts[2] == u"1"_s)
                QVERIFY(writeFile(track.filePath, u"track %1 text"_s.arg(i + 1).toUtf8().repeated(int(i + 1))));
            video.subtitleTracks.append(track);
        }
        const QString customPath = customCopyPath(video);
        if (!customCopy.isNull())
            QVERIFY(writeFile(customPath, customCopy.toUtf8()));

        // The count must match the number of subtitle entries that build produces.
        QCOMPARE(test::awaitTask(builder().countShareableSubtitles(video)), int(indexes.size()));

        const LanShareManifestPreparation prepared = test::awaitTask(builder().build(u"sid-1"_s, video));
        const TransferManifest& manifest = prepared.manifest;
        QList<int> gotIndexes;
        QStringList gotNames, gotLanguages, gotTitles;
        for (const ManifestSubtitleEntry& entry : manifest.subtitles) {
            gotIndexes.append(entry.index);
            gotNames.append(entry.fileName);
            gotLanguages.append(entry.language);
            gotTitles.append(entry.title.value_or(kNone));
            const QString path = prepared.pathsByIndex.value(entry.index);
            QVERIFY2(QFileInfo(path).isFile(), qPrintable(path));
            QCOMPARE(entry.fileSize, QFileInfo(path).size());
            QCOMPARE(entry.checksum, test::sha256sum(path));
            // The custom entry must point at the store's custom copy, not at a track file.
            if (entry.title == u"Custom"_s)
                QCOMPARE(path, customPath);
        }
        QCOMPARE(gotIndexes, indexes);
        QCOMPARE(gotNames, fileNames);
        QCOMPARE(gotLanguages, languages);
        QCOMPARE(gotTitles, titles);

        QList<int> pathIndexes{0};
        pathIndexes.append(indexes);
        // Expects the video at key 0 followed by the subtitle indexes in order, e.g. {0, 1, 3} for
        // the first row.
        QCOMPARE(prepared.pathsByIndex.keys(), pathIndexes);
        QCOMPARE(prepared.pathsByIndex.value(0), video.filePath);
        // Every source is used where it is, so nothing temporary is left to clean up.
        QVERIFY(prepared.temporaryPaths.isEmpty());
    }

    // ---- the video -------------------------------------------------------------------
    void describesTheVideo_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("title");
        // Not a whole number of hashing chunks, and exactly one.
        QTest::newRow("3 MB and a bit, titled") << qint64(3 * 1024 * 1024 + 17) << u"第一课"_s;
        QTest::newRow("one chunk, untitled") << qint64(1 << 20) << QString();
        // A title the learner cleared is still a title: "vt" is "".
        QTest::newRow("one chunk, title cleared") << qint64(1 << 20) << u""_s;
        // An empty file still builds, with size 0.
        QTest::newRow("empty file") << qint64(0) << QString();
    }
    void describesTheVideo()
    {
        QFETCH(qint64, size);
        QFETCH(QString, title);
        Video video = lessonVideo(patterned(size));
        // The library's idea of the size is not what travels: the disk's is.
        video.fileSize = 12345;
        // 90500999 µs is 90500.999 ms, and the manifest holds 90500, so the fraction is dropped.
        video.duration = std::chrono::microseconds(90'500'999);
        video.title = title;

        const LanShareManifestPreparation prepared = test::awaitTask(builder().build(u"sid-42"_s, video));
        const TransferManifest& manifest = prepared.manifest;
        QCOMPARE(manifest.sessionId, u"sid-42"_s);
        QCOMPARE(manifest.videoFileName, u"lesson.mp4"_s);
        QCOMPARE(manifest.videoFileSize, size);
        QCOMPARE(manifest.videoDurationMs, qint64(90500));
        QCOMPARE(manifest.videoHash, u"libhash"_s);
        QCOMPARE(manifest.videoChecksum, test::sha256sum(video.filePath));
        // A null title gives no videoTitle and no "vt" key in the JSON; an empty title gives both,
        // holding "".
        QCOMPARE(manifest.videoTitle.has_value(), !title.isNull());
        if (!title.isNull())
            QCOMPARE(*manifest.videoTitle, title);
        QVERIFY(manifest.subtitles.isEmpty());
        const Json written = manifest.toJson();
        QCOMPARE(written.contains("vt"), !title.isNull());
        if (!title.isNull())
            QCOMPARE(QString::fromStdString(written["vt"].get<std::string>()), title);
    }

    void refusesAnUnreadableVideo_data()
    {
        QTest::addColumn<QString>("filePath");
        QTest::newRow("file gone") << u"/clips/gone.mp4"_s;
        QTest::newRow("no path") << QString();
        QTest::newRow("a folder") << u"/clips"_s;
    }
    void refusesAnUnreadableVideo()
    {
        QFETCH(QString, filePath);
        Video video = lessonVideo("x");
        // The empty row leaves the path null; the others point under the home, at a missing file
        // and at a folder.
        video.filePath = filePath.isEmpty() ? QString() : m_home->root() + filePath;
        try {
            test::awaitTask(builder().build(u"sid"_s, video));
            QFAIL("an unreadable video was offered");
        } catch (const LanShareError& error) {
            QCOMPARE(error.kind(), LanShareError::Kind::transfer);
            // Every row must fail as a transfer error with exactly this text.
            QCOMPARE(error.toString(), u"TransferError: 当前设备无法读取视频文件，无法分享。请重新关联文件后再试。"_s);
        }
    }

    // The hashing runs beside the UI thread: its timers keep firing.
    void hashesOffTheUiThread()
    {
        Video video = lessonVideo(QByteArray());
        // 128 MiB (134217728 bytes) written sparse, so the hashing lasts long enough for the timer
        // to fire.
        QVERIFY(writeSparseFile(video.filePath, qint64(128) << 20));
        int ticks = 0;
        QTimer timer;
        // A 1 ms timer counts turns of the event loop while the hash runs.
        timer.setInterval(1);
        connect(&timer, &QTimer::timeout, this, [&ticks] { ++ticks; });
        timer.start();

        test::Outcome<LanShareManifestPreparation> outcome;
        // collect starts the task and stores its value or error in outcome; `running` keeps the
        // task alive until it ends.
        auto running = test::collect(builder().build(u"sid"_s, video), &outcome);
        // The build must not have finished by the time it returns; it completes later.
        QVERIFY(!outcome.done);
        // Waits up to 120 s, turning the event loop meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 120000);
        QVERIFY2(ticks > 0, "the UI thread stood still while the video was hashed");
        QVERIFY2(outcome.value.has_value(), qPrintable(outcome.error));
        QCOMPARE(outcome.value->manifest.videoFileSize, qint64(128) << 20);
        QCOMPARE(outcome.value->manifest.videoChecksum, test::sha256sum(video.filePath));
    }

    // ---- the rules by themselves -----------------------------------------------------
    void customCopyName_data()
    {
        QTest::addColumn<QString>("videoFileName");
        QTest::addColumn<QString>("expected");
        QTest::newRow("lesson.mp4") << u"lesson.mp4"_s << u"lesson_custom.srt"_s;
        QTest::newRow("last extension only") << u"a.b.mkv"_s << u"a.b_custom.srt"_s;
        QTest::newRow("no extension") << u"lesson"_s << u"lesson_custom.srt"_s;
        QTest::newRow("blanks trimmed") << u" lesson .mp4"_s << u"lesson_custom.srt"_s;
        QTest::newRow("dot file keeps its name") << u".mp4"_s << u".mp4_custom.srt"_s;
        QTest::newRow("folders dropped") << u"C:\\videos\\lesson.mp4"_s << u"lesson_custom.srt"_s;
        // An empty name falls back to the base name of the second argument's file, giving
        // "abc_custom.srt".
        QTest::newRow("empty name") << QString() << u"abc_custom.srt"_s;
        QTest::newRow("blank base") << u"  .mp4"_s << u"abc_custom.srt"_s;
    }
    void customCopyName()
    {
        QFETCH(QString, videoFileName);
        QFETCH(QString, expected);
        // The second argument is the stored custom copy's path, and only its file name is used as
        // the fallback.
        QCOMPARE(LanShareManifestBuilder::customSubtitleFileName(videoFileName, u"/data/subtitles/abc_custom.srt"_s),
                 expected);
    }

    // ---- the digest helper -----------------------------------------------------------
    void digestOfAFile_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("empty") << qint64(0);
        QTest::newRow("one byte") << qint64(1);
        // 1048577 bytes, one byte past a full chunk.
        QTest::newRow("a chunk and one") << qint64((1 << 20) + 1);
    }
    void digestOfAFile()
    {
        QFETCH(qint64, size);
        const QString path = clips() + u"/f.bin"_s;
        QVERIFY(writeFile(path, patterned(size)));
        const FileDigest digest = test::awaitTask(sha256OfFile(path));
        QCOMPARE(digest.size, size);
        QCOMPARE(digest.sha256, test::sha256sum(path));
        if (size == 0)
            QCOMPARE(digest.sha256, kEmptySha256);
        // The async and the blocking helper must agree on both size and digest.
        QVERIFY(digest == sha256OfFileBlocking(path));
    }

    void digestOfAMissingFileFails()
    {
        const QString path = clips() + u"/missing.bin"_s;
        try {
            test::awaitTask(sha256OfFile(path));
            QFAIL("a missing file was hashed");
        } catch (const AppError& error) {
            // The error message must name the missing path.
            QVERIFY2(error.message().contains(path), qPrintable(error.message()));
        }
    }
};

// A main without a GUI: a QCoreApplication event loop is enough for QTimer and the awaited tasks.
QTEST_GUILESS_MAIN(TestLanShareManifestBuilder)
#include "tst_lan_share_manifest_builder.moc"
