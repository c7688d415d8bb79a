// The home screen's subtitle operations on real files, a real database, the
// real ffmpeg and a loopback server: importing into the working copy (a file
// that cannot be read or keeps no cue leaves the old copy alone), exporting
// it as SRT, exporting the video as MKV (read back with ffprobe; a cancel
// leaves no file), regenerating it on the server, and one import or export
// at a time.

#include "core/async/pending_writes.h"
#include "core/preferences/language_preferences_service.h"
#include "core/storage/app_path_service.h"
#include "core/storage/leftover_files.h"
#include "core/process/ffmpeg_service.h"
#include "features/library/application/mkv_export_service.h"
#include "features/library/application/video_subtitle_operations.h"
#include "domain/video_repository.h"
#include "features/library/library_providers.h"
#include "features/study/study_providers.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "features/subtitles/application/subtitle_service.h"
#include "features/subtitles/domain/subtitle_import_limits.h"
#include "features/subtitles/subtitles_providers.h"
#include "platform/file_dialogs.h"
#include "support/await_task.h"
#include "support/cue_lines.h"
#include "support/library_test_env.h"
#include "support/long_clip.h"
#include "support/media_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <qcorosignal.h>

#include <memory>

// Runs VideoSubtitleOperations end to end: importing, exporting as SRT or MKV, and regenerating
// the working copy, all against a real database, real files, the build's ffmpeg and a scripted
// loopback server. Before each test function and each data row, init builds a fresh
// LibraryTestEnv, an MkvExportService, a scripted Dialogs and the operations object; cleanup tears
// them down in reverse order. Each test stores a Video row, writes its working copy through the
// subtitle editor service and calls one operation through awaitTask. It then compares the messages
// gathered by say() in m_said, the dialog requests, the files on disk and the stored row. Gate
// keeps an import's question open so the busy flag can be observed, and streamsOf and
// subtitleTextsIn read MKV output back through ffprobe and ffmpeg. The metatype declaration lets
// QList<SubtitleTrack> serve as a QTest data column in replaceSubtitleTracks_data.
Q_DECLARE_METATYPE(QList<parlowen::SubtitleTrack>)

using namespace parlowen;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using parlowen::test::longClip;
using test::awaitTask;
using test::LibraryTestEnv;
using test::MediaFixtures;
using test::Response;

namespace {

// The build supplies this folder; initTestCase checks that ffmpeg is in it, and every
// MkvExportService here is given the same folder.
const QString kToolFolder = QStringLiteral(PARLOWEN_TEST_BIN_DIR);
// A single cue from 500 to 1500 ms. The tests compare raw bytes against it to prove that a refused
// import or regeneration left the working copy untouched.
const QByteArray kOldCopy = "1\n00:00:00,500 --> 00:00:01,500\nThe old line";
// The poll path for task id "t-1", the task_id the scripted submit reply hands back.
const QString kTaskPath = u"/api/ai/youtube-subtitles/tasks/t-1/"_s;
// The upload path for the stored video "v1".
const QString kUpsertPath = u"/api/study/videos/v1/upsert_edited_subtitle/"_s;
// Two cues (1000–2000 ms and 2500–3000 ms). Used as the working copy for MKV exports and as the
// server's completed srt_text; regenerate expects exactly these two after a replacement.
const QByteArray kServerSrt = "1\n00:00:01,000 --> 00:00:02,000\nHello there\n\n2\n00:00:02,500 --> 00:00:03,000\nBye";

// Answers the pickers with prepared paths and keeps what was asked.
class Dialogs final : public FileDialogs {
public:
    // Records each request so tests can count how many pickers opened. An empty pickAnswer yields
    // an empty list instead of a list holding one empty path.
    QStringList pickFiles(const FilePickRequest& request) override
    {
        picks.append(request);
        return pickAnswer.isEmpty() ? QStringList() : QStringList{pickAnswer};
    }
    // Returns saveAnswer unchanged. The tests cancel the save dialog by leaving it empty, and the
    // "cancelled" rows expect kExportCancelledText for that.
    QString saveFile(const FileSaveRequest& request) override
    {
        saves.append(request);
        return saveAnswer;
    }
    QString pickAnswer;
    QString saveAnswer;
    // Tests check the size of these lists to prove whether a dialog opened at all, e.g. none when
    // there is nothing to export or the operation is busy.
    QList<FilePickRequest> picks;
    QList<FileSaveRequest> saves;
};

// Holds a question open until the test answers it.
class Gate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    // Emitted only by the test; its argument becomes the pending question's answer inside
    // answerOf.
    void answered(bool answer);
};

// Suspends until the gate emits answered and returns the value of that first emission. This keeps
// an import stuck at its question for as long as the test likes.
QCoro::Task<bool> answerOf(Gate* gate)
{
    const bool answer = co_await qCoro(gate, &Gate::answered);
    co_return answer;
}

// A question callback that agrees at once, so an import never waits on it.
QCoro::Task<bool> yes()
{
    co_return true;
}

// Returns one "codec_type:codec_name" entry per stream in ffprobe's order, e.g. "video:h264". A
// missing key gives an empty half rather than an exception.
QStringList streamsOf(const QString& path)
{
    QStringList out;
    const auto probe = MediaFixtures::probe(path);
    for (const auto& stream : probe["streams"])
        out.append(QString::fromStdString(stream.value("codec_type", std::string()) + ":"
                                          + stream.value("codec_name", std::string())));
    return out;
}

// The texts of the file's first subtitle stream, through an SRT file.
QStringList subtitleTextsIn(const QString& media, const QString& scratch)
{
    // A fixed scratch name; the "-y" flag lets ffmpeg overwrite a file left by an earlier call.
    const QString srt = QDir(scratch).filePath(u"read_back.srt"_s);
    QProcess process;
    // "-map 0:s:0" takes only the first subtitle stream, "-c:s srt" converts it to SRT, and
    // "-nostdin" keeps ffmpeg from reading the test's standard input.
    process.start(MediaFixtures::ffmpegPath(),
                  {"-nostdin", "-loglevel", "error", "-y", "-i", media, "-map", "0:s:0", "-c:s", "srt", srt});
    // Waits up to 60 s. On failure it returns one "ffmpeg failed" entry, so the caller's QCOMPARE
    // prints a readable mismatch instead of an empty list.
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {u"ffmpeg failed"_s};
    QStringList texts;
    // Parses the SRT with the application's own parser, so the comparison is on cue texts, not on
    // bytes.
    for (const SubtitleCue& cue : awaitTask(SubtitleService::parseSubtitleFile(srt)))
        texts.append(cue.text);
    QFile::remove(srt);
    return texts;
}

// Sorted file names, hidden ones included. This lets a hidden part file written during an MKV
// export show up in the counts.
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// The fixture holds one environment, one set of operations and the recorded dialogs and messages.
// Every member is rebuilt in init, so test functions and data rows share no state.
class TstVideoSubtitleOperations : public QObject {
    Q_OBJECT

    std::unique_ptr<LibraryTestEnv> m_env;
    // The test's own export service with a 20 ms report interval. When set, makeOperations hands
    // it to the operations; politeCloseDuringMkvExportLeavesNothing clears it so the provider's
    // service is used instead.
    std::unique_ptr<MkvExportService> m_mkv;
    std::unique_ptr<VideoSubtitleOperations> m_ops;
    Dialogs m_dialogs;
    // Every message the operations spoke, in order; most tests compare the whole list.
    QStringList m_said;

    // The callback captures this, so it must not outlive the fixture. politeClose's export
    // finishes before cleanup, so its last message still lands here.
    VideoSubtitleOperations::Say say()
    {
        return [this](const QString& text) { m_said.append(text); };
    }

    // Joins with a slash, so an empty relative path yields the home root plus "/". This is why the
    // export tests keep an empty answer empty instead of passing it through path().
    QString path(const QString& relative) const { return m_env->home.root() + u'/' + relative; }

    // A stored video whose media file is `media` (need not exist).
    Video stored(const QString& id, const QString& media)
    {
        // Only this first version of the row is inserted. Fields set later on the returned copy,
        // such as duration, reach the operations only through the Video passed to them, unless
        // updateVideo is called as in import.
        Video v = test::makeLibraryVideo(id, u"Lesson "_s + id);
        v.filePath = media;
        v.fileName = QFileInfo(media).fileName();
        m_env->insert(v);
        return v;
    }

    QByteArray workingCopyOf(const Video& video)
    {
        // The store derives the working copy's path from video.storageKey(); readFile then gives
        // the bytes that tests compare with kOldCopy.
        const QString copy = awaitTask(m_env->subtitleStore().getCustomSubtitlePathForVideo(video.storageKey()));
        return LibraryTestEnv::readFile(copy);
    }

    void writeWorkingCopy(const Video& video, const QByteArray& content)
    {
        // Writes to the same derived path that workingCopyOf reads, so both helpers see the same
        // file.
        const QString copy = awaitTask(m_env->subtitleStore().getCustomSubtitlePathForVideo(video.storageKey()));
        LibraryTestEnv::writeFile(copy, content);
    }

    // The ten-minute clip under media/ as the stored video "v1", the
    // server's subtitles its working copy; the save dialog answers
    // out/long.mkv. Callers check QTest::currentTestFailed() afterwards.
    void storeLongClipToExport(Video& video)
    {
        QVERIFY(QDir().mkpath(path(u"media"_s)));
        // longClip makes the ten-minute clip inside the given folder; an empty path means it could
        // not be made.
        const QString media = longClip(path(u"media"_s));
        QVERIFY(!media.isEmpty());
        video = stored(u"v1"_s, media);
        // Set only on the local copy after insertion; exportMkv receives this copy with the 600 s
        // duration.
        video.duration = 600s;
        writeWorkingCopy(video, kServerSrt);
        QVERIFY(QDir().mkpath(path(u"out"_s)));
        m_dialogs.saveAnswer = path(u"out/long.mkv"_s);
    }

    // Collects each dependency from the environment's providers, except the MKV exporter, which is
    // m_mkv when set. A new object replaces m_ops, so signal spies and connections must be made
    // after this call; regenerate calls it first for that reason.
    void makeOperations(VttPollTiming timing = {})
    {
        Providers& p = *m_env->providers;
        VideoSubtitleOperations::Dependencies deps;
        deps.videos = &p.read(libraryVideoRepositoryProvider);
        deps.library = &p.read(libraryNotifierProvider);
        deps.filterPreferences = &p.read(subtitleFilterPreferencesServiceProvider);
        deps.subtitleStore = &p.read(subtitleEditorServiceProvider);
        deps.mkvExport = m_mkv ? m_mkv.get() : &p.read(mkvExportServiceProvider);
        deps.currentProfile = &p.read(currentProfileIdProvider);
        deps.api = &p.read(apiClientProvider);
        deps.study = &p.read(studyRepositoryProvider);
        deps.languages = &p.read(languagePrefsServiceProvider);
        // The default VttPollTiming unless a test passes shorter intervals; regenerate uses 30 ms.
        deps.pollTiming = timing;
        m_ops = std::make_unique<VideoSubtitleOperations>(std::move(deps));
    }

private slots:
    void initTestCase()
    {
        // Fails the whole run early if the build did not place ffmpeg in the tool folder.
        QVERIFY2(QFileInfo(kToolFolder + u"/ffmpeg"_s).isFile(), "the build links ffmpeg into bin/");
        QVERIFY(!MediaFixtures::videoWithAudioMp4().isEmpty());
    }

    void init()
    {
        m_env = std::make_unique<LibraryTestEnv>();
        // The same service type and 20 ms report interval that politeClose configures explicitly,
        // but without a records folder or pending writes.
        m_mkv = std::make_unique<MkvExportService>(std::make_shared<FFmpegServiceImpl>(kToolFolder), 20ms);
        // Clears the answers and recorded requests left by the previous row.
        m_dialogs = Dialogs();
        m_said.clear();
        makeOperations();
    }

    void cleanup()
    {
        // The operations go first because they hold raw pointers into m_mkv and the environment's
        // providers; destroying those first would leave the pointers dangling.
        m_ops.reset();
        m_mkv.reset();
        m_env.reset();
    }

    // ---- import ------------------------------------------------------------------------

    void import_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("said");
        // Columns: the picked file's name, its bytes, the single expected message and the expected
        // cue texts.
        QTest::addColumn<QStringList>("cueTexts"); // the working copy's afterwards; empty: the old copy
        // The "[Music]" cue is dropped as non-speech, so three cues become two: "First" and
        // "Third".
        QTest::newRow("SRT") << u"in.srt"_s
                             << QByteArray("1\n00:00:01,000 --> 00:00:02,000\nFirst\n\n"
                                           "2\n00:00:03,000 --> 00:00:04,000\n[Music]\n\n"
                                           "3\n00:00:05,000 --> 00:00:06,000\nThird\n")
                             << VideoSubtitleOperations::kImportedText << QStringList{u"First"_s, u"Third"_s};
        // An upper-case .VTT extension is accepted; the "(laughs)" cue is dropped, leaving one
        // cue.
        QTest::newRow("WebVTT") << u"in.VTT"_s
                                << QByteArray("WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nHallo\n\n"
                                              "00:00:02.500 --> 00:00:03.000\n(laughs)\n")
                                << VideoSubtitleOperations::kImportedText << QStringList{u"Hallo"_s};
        QTest::newRow("empty file") << u"empty.srt"_s << QByteArray() << VideoSubtitleOperations::kUnreadableText
                                    << QStringList();
        // The length 13 is passed explicitly because the bytes contain a zero byte, which would
        // end a plain C string early.
        QTest::newRow("corrupt bytes") << u"bad.srt"_s << QByteArray("\xff\xfe\x00\x01garbage\xc3", 13)
                                       << VideoSubtitleOperations::kUnreadableText << QStringList();
        QTest::newRow("unknown format") << u"notes.txt"_s << QByteArray("hello")
                                        << VideoSubtitleOperations::kUnreadableText << QStringList();
        // The "[ti:Song]" tag gives no cue, and the line with two stamps gives two "Chorus" cues,
        // so four cues come out in time order.
        QTest::newRow("LRC with a chorus")
            << u"song.lrc"_s << QByteArray("[ti:Song]\n[00:01.00]Verse\n[00:03.00][00:05.00]Chorus\n[00:07.00]Bridge\n")
            << VideoSubtitleOperations::kImportedText << QStringList{u"Verse"_s, u"Chorus"_s, u"Chorus"_s, u"Bridge"_s};
        // Every timestamp gives a cue with the whole line: 1.4 M characters
        // of cues from 9 K, refused before anything is written.
        QByteArray stamps;
        // Stamps run from [00:00.00] to [03:19.00] (i = 199 gives 3 and 19). At 10 bytes each they
        // take 2000 bytes, and the 7200 bytes of "la " make about 9 K in all. 200 cues of 7200
        // characters make 1.44 M.
        for (int i = 0; i < 200; ++i)
            stamps += QStringLiteral("[%1:%2.00]")
                          .arg(i / 60, 2, 10, QLatin1Char('0'))
                          .arg(i % 60, 2, 10, QLatin1Char('0'))
                          .toLatin1();
        QTest::newRow("LRC that repeats a long line")
            << u"long.lrc"_s << stamps + QByteArray("la ").repeated(2400)
            << VideoSubtitleOperations::kImportFailedPrefix + SubtitleTooLargeError::kMessage << QStringList();
        // Every cue is non-speech, so nothing usable is left and the old copy must stay.
        QTest::newRow("only non-speech") << u"music.srt"_s
                                         << QByteArray("1\n00:00:01,000 --> 00:00:02,000\n[Music]\n\n"
                                                       "2\n00:00:03,000 --> 00:00:04,000\n(applause)\n")
                                         << VideoSubtitleOperations::kNoUsableCueText << QStringList();
    }
    void import()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);
        QFETCH(QString, said);
        QFETCH(QStringList, cueTexts);
        // The media file need not exist; import only needs the storage key derived from the path.
        Video video = stored(u"v1"_s, path(u"media/lesson.mp4"_s));
        video.subtitleTracks = {SubtitleTrack{u"1"_s, u"en"_s, {}, true, 2, u"Embedded"_s}};
        // Persists the embedded track, which the first insert did not carry, so the test can check
        // that it survives an import.
        awaitTask(m_env->repository().updateVideo(video));
        writeWorkingCopy(video, kOldCopy);
        // writeFile returns the written path, which becomes the picker's answer.
        m_dialogs.pickAnswer = LibraryTestEnv::writeFile(path(u"picked/"_s + fileName), content);

        awaitTask(m_ops->importSubtitle(video, &yes, &m_dialogs, say()));

        QCOMPARE(m_said, QStringList{said});
        QCOMPARE(m_dialogs.picks.size(), 1);
        // The picker must offer exactly the operation's import extensions and this title.
        QCOMPARE(m_dialogs.picks.first().extensions, VideoSubtitleOperations::kImportExtensions);
        QCOMPARE(m_dialogs.picks.first().title, u"选择字幕文件"_s);
        QVERIFY(!m_ops->isSubtitleOperationRunning());
        const std::optional<Video> after = awaitTask(m_env->repository().getVideoById(video.id));
        QVERIFY(after);
        // An empty expectation means a refused import; there the copy and the tracks must be
        // byte-for-byte as before.
        if (cueTexts.isEmpty()) {
            // Nothing replaced: the old copy and the row as they were.
            QCOMPARE(workingCopyOf(video), kOldCopy);
            QCOMPARE(after->subtitleTracks, video.subtitleTracks);
            return;
        }
        QStringList texts;
        // Every accepted format, including VTT and LRC, is read back with the SRT parser, so the
        // working copy is always written as SRT.
        for (const SubtitleCue& cue : SubtitleEditorService::parseSrtContent(QString::fromUtf8(workingCopyOf(video))))
            texts.append(cue.text);
        QCOMPARE(texts, cueTexts);
        // The embedded track stays; the working copy comes after it.
        QCOMPARE(after->subtitleTracks.size(), 2);
        QCOMPARE(after->subtitleTracks.first(), video.subtitleTracks.first());
        const SubtitleTrack& imported = after->subtitleTracks.last();
        // The added track gets an "imported-" id, the language "und", is not embedded, and points
        // at the working copy's path.
        QVERIFY(imported.id.startsWith(u"imported-"_s));
        QCOMPARE(imported.language, u"und"_s);
        QVERIFY(!imported.isEmbedded);
        QCOMPARE(imported.filePath,
                 awaitTask(m_env->subtitleStore().getCustomSubtitlePathForVideo(video.storageKey())));
        // The list shows the stored row.
        QCOMPARE(m_env->library().state().videos.size(), 1);
        QCOMPARE(m_env->library().state().videos.first().subtitleTracks, after->subtitleTracks);
    }

    // A picked file far larger than any subtitle file is refused before it is
    // read, with its own message; the working copy stays.
    void importRefusesAnOversizedFileUnread()
    {
        Video video = stored(u"v1"_s, path(u"media/lesson.mp4"_s));
        writeWorkingCopy(video, kOldCopy);
        const QString picked = LibraryTestEnv::writeFile(path(u"picked/huge.srt"_s), QByteArray());
        // Sparse: no disk taken.
        QVERIFY(QFile::resize(picked, 4 * SubtitleImportLimits::kMaxFileBytes));
        m_dialogs.pickAnswer = picked;

        awaitTask(m_ops->importSubtitle(video, &yes, &m_dialogs, say()));

        // Refusal by file size uses kFileTooLargeMessage, a separate message from the kMessage
        // used when the parsed cues exceed the limit.
        QCOMPARE(
            m_said,
            QStringList{VideoSubtitleOperations::kImportFailedPrefix + SubtitleTooLargeError::kFileTooLargeMessage});
        QCOMPARE(workingCopyOf(video), kOldCopy);
        QVERIFY(!m_ops->isSubtitleOperationRunning());
    }

    void replaceSubtitleTracks_data()
    {
        QTest::addColumn<QList<SubtitleTrack>>("tracks");
        QTest::addColumn<QList<SubtitleTrack>>("expected");
        // The first four positional fields are id, language, filePath and isEmbedded, as the
        // assertions in import read them.
        const SubtitleTrack embedded{u"1"_s, u"ja"_s, {}, true, 3, u"JP"_s};
        const SubtitleTrack first{u"a"_s, u"en"_s, u"/a.srt"_s, false, std::nullopt, u"A"_s};
        const SubtitleTrack second{u"b"_s, u"fr"_s, u"/b.srt"_s, false, 4, {}};
        // The id is "imported-" followed by the third argument, 42, and it points at the new path.
        const SubtitleTrack added{u"imported-42"_s, u"und"_s, u"/copy.srt"_s, false, std::nullopt, {}};
        SubtitleTrack firstRepointed = first;
        firstRepointed.filePath = u"/copy.srt"_s;
        // With no file-backed track a new one is appended. With file tracks, only the first
        // non-embedded one is repointed, the second is kept as is and nothing is added.
        QTest::newRow("none") << QList<SubtitleTrack>{} << QList<SubtitleTrack>{added};
        QTest::newRow("only embedded") << QList<SubtitleTrack>{embedded} << QList<SubtitleTrack>{embedded, added};
        QTest::newRow("two files") << QList<SubtitleTrack>{embedded, first, second}
                                   << QList<SubtitleTrack>{embedded, firstRepointed, second};
    }
    void replaceSubtitleTracks()
    {
        QFETCH(QList<SubtitleTrack>, tracks);
        QFETCH(QList<SubtitleTrack>, expected);
        Video video;
        video.subtitleTracks = tracks;
        // A static helper: it needs no environment and reads only the passed video's tracks.
        QCOMPARE(VideoSubtitleOperations::replaceSubtitleTracks(video, u"/copy.srt"_s, 42), expected);
    }

    // A video without a file path or content address has no working copy:
    // every operation refuses it with one clear message and writes nothing.
    void refusesVideoWithoutKey()
    {
        // An empty media path gives the video no storage key.
        Video video = stored(u"v1"_s, QString());
        m_dialogs.pickAnswer = LibraryTestEnv::writeFile(path(u"in.srt"_s), kOldCopy);
        awaitTask(m_ops->importSubtitle(video, &yes, &m_dialogs, say()));
        awaitTask(m_ops->exportSubtitle(video, &m_dialogs, say()));
        const QString failure = VideoSubtitleOperations::kNoStorageKeyText;
        QCOMPARE(m_said,
                 (QStringList{VideoSubtitleOperations::kImportFailedPrefix + failure,
                              VideoSubtitleOperations::kExportFailedPrefix + failure}));
        QVERIFY(m_dialogs.saves.isEmpty());
        // The subtitles folder stays empty, proving that neither operation created a working copy.
        QVERIFY(filesIn(m_env->home.root() + u"/Documents/Parlowen/subtitles"_s).isEmpty());
    }

    // ---- SRT export -----------------------------------------------------------------------

    void exportSrt_data()
    {
        QTest::addColumn<bool>("hasCopy");
        // The answer is relative to the home root; an empty answer stands for a cancelled dialog.
        QTest::addColumn<QString>("answer"); // the save dialog's
        QTest::addColumn<QString>("said");
        // Given "out/mine" without an extension, the file must be written under exactly that name.
        QTest::newRow("written") << true << u"out/mine"_s << VideoSubtitleOperations::kExportedPrefix;
        QTest::newRow("cancelled") << true << QString() << VideoSubtitleOperations::kExportCancelledText;
        QTest::newRow("no working copy") << false << u"out/mine.srt"_s << VideoSubtitleOperations::kNothingToExportText;
    }
    void exportSrt()
    {
        QFETCH(bool, hasCopy);
        QFETCH(QString, answer);
        QFETCH(QString, said);
        const Video video = stored(u"v1"_s, path(u"media/lesson.mp4"_s));
        if (hasCopy)
            writeWorkingCopy(video, kOldCopy);
        QVERIFY(QDir().mkpath(path(u"out"_s)));
        // Kept empty, because path() would turn an empty answer into the home root.
        m_dialogs.saveAnswer = answer.isEmpty() ? QString() : path(answer);

        awaitTask(m_ops->exportSubtitle(video, &m_dialogs, say()));

        QVERIFY(!m_ops->isSubtitleOperationRunning());
        if (!hasCopy) {
            QCOMPARE(m_said, QStringList{said});
            QVERIFY(m_dialogs.saves.isEmpty()); // no dialog without anything to export
            return;
        }
        QCOMPARE(m_dialogs.saves.size(), 1);
        QCOMPARE(m_dialogs.saves.first().title, u"导出字幕"_s);
        // The suggested name is the stored title "Lesson v1" plus ".srt".
        QCOMPARE(m_dialogs.saves.first().suggestedName, u"Lesson v1.srt"_s);
        if (answer.isEmpty()) {
            QCOMPARE(m_said, QStringList{said});
            QVERIFY(filesIn(path(u"out"_s)).isEmpty());
            return;
        }
        // The chosen path as given (no extension added), read back whole.
        QCOMPARE(m_said, QStringList{said + path(answer)});
        QCOMPARE(filesIn(path(u"out"_s)), QStringList{u"mine"_s});
        QCOMPARE(LibraryTestEnv::readFile(path(answer)), kOldCopy);
        const QList<SubtitleCue> cues = SubtitleEditorService::parseSrtContent(QString::fromUtf8(kOldCopy));
        // describe renders each cue as start|end|text in milliseconds, confirming that the
        // exported bytes still parse as the one original cue.
        QCOMPARE(test::describe(cues), QStringList{u"500|1500|The old line"_s});
    }

    // While one import waits for its question, no other import or export
    // starts (any video); an MKV export is not held up by it.
    void oneSubtitleOperationAtATime()
    {
        const Video first = stored(u"v1"_s, path(u"media/one.mp4"_s));
        const Video second = stored(u"v2"_s, path(u"media/two.mp4"_s));
        // Only the second video has a copy, so its export would get as far as the dialog if it
        // were not held back by the busy flag.
        writeWorkingCopy(second, kOldCopy);
        Gate gate;
        QSignalSpy running(m_ops.get(), &VideoSubtitleOperations::subtitleOperationRunningChanged);
        // Not awaited: the coroutine runs until it suspends on the gate, and by then the busy flag
        // is already set.
        auto importing = m_ops->importSubtitle(
            first, [&gate] { return answerOf(&gate); }, &m_dialogs, say());
        QVERIFY(m_ops->isSubtitleOperationRunning());

        awaitTask(m_ops->exportSubtitle(second, &m_dialogs, say()));
        awaitTask(m_ops->importSubtitle(second, &yes, &m_dialogs, say()));
        // Both the export and the second import, although for another video, are refused with
        // kBusyText and open no dialog.
        QCOMPARE(m_said, QStringList(2, VideoSubtitleOperations::kBusyText));
        QVERIFY(m_dialogs.saves.isEmpty());
        QVERIFY(m_dialogs.picks.isEmpty());
        // The MKV export is checked (here refused for its missing media) without waiting.
        awaitTask(m_ops->exportMkv(second, &m_dialogs, say()));
        QCOMPARE(m_said.last(), u"无法导出，视频源文件不可访问"_s);

        Q_EMIT gate.answered(false); // "取消": ends without a message
        awaitTask(std::move(importing));
        // Still three messages: the import declined by the gate added none.
        QCOMPARE(m_said.size(), 3);
        QVERIFY(!m_ops->isSubtitleOperationRunning());
        // Exactly two changes: on when the import started and off when it ended.
        QCOMPARE(running.size(), 2);
        // With the flag cleared, the export reaches the save dialog; the empty saveAnswer makes it
        // cancelled.
        awaitTask(m_ops->exportSubtitle(second, &m_dialogs, say()));
        QCOMPARE(m_said.last(), VideoSubtitleOperations::kExportCancelledText);
    }

    // ---- MKV export ------------------------------------------------------------------------

    void exportMkv_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("suggested");
        QTest::addColumn<QString>("written");
        // The title "Lesson 1" is suggested as "Lesson_1.mkv", and ".mkv" is added to the
        // extensionless answer.
        QTest::newRow("no extension") << u"Lesson 1"_s << u"out/lesson"_s << u"Lesson_1.mkv"_s << u"out/lesson.mkv"_s;
        // An upper-case ".MKV" answer is written with a lower-case ".mkv" extension.
        QTest::newRow("capital MKV") << u"Lesson 1"_s << u"out/lesson.MKV"_s << u"Lesson_1.mkv"_s
                                     << u"out/lesson.mkv"_s;
        // The title "  a/b: c?  " is suggested as "a_b_c.mkv", and the answer "x:y*.mkv" is
        // written as "x_y.mkv".
        QTest::newRow("unsafe names") << u"  a/b: c?  "_s << u"out/x:y*.mkv"_s << u"a_b_c.mkv"_s << u"out/x_y.mkv"_s;
    }
    void exportMkv()
    {
        QFETCH(QString, title);
        QFETCH(QString, answer);
        QFETCH(QString, suggested);
        QFETCH(QString, written);
        const QString media = path(u"media/clip.mp4"_s);
        QVERIFY(QDir().mkpath(path(u"media"_s)));
        // A real short clip with video and audio, so ffmpeg has streams to copy.
        QVERIFY(QFile::copy(MediaFixtures::videoWithAudioMp4(), media));
        Video video = stored(u"v1"_s, media);
        video.title = title;
        video.duration = 5s;
        writeWorkingCopy(video, kServerSrt);
        QVERIFY(QDir().mkpath(path(u"out"_s)));
        m_dialogs.saveAnswer = path(answer);
        // Made after makeOperations in init, so it watches the object that actually runs the
        // export.
        QSignalSpy changes(m_ops.get(), &VideoSubtitleOperations::mkvExportChanged);

        auto exporting = m_ops->exportMkv(video, &m_dialogs, say());
        // A second tap while the first runs starts nothing.
        QVERIFY(QTest::qWaitFor([&] { return m_ops->isExportingMkv(video.id); }, 5000));
        // Returns at once with another kMkvExportingText and opens no second dialog, which is why
        // saves.size() stays 1.
        awaitTask(m_ops->exportMkv(video, &m_dialogs, say()));
        awaitTask(std::move(exporting));

        QCOMPARE(m_dialogs.saves.size(), 1);
        QCOMPARE(m_dialogs.saves.first().title, u"导出MKV文件"_s);
        QCOMPARE(m_dialogs.saves.first().suggestedName, suggested);
        QCOMPARE(m_dialogs.saves.first().extensions, QStringList{u"mkv"_s});
        QCOMPARE(m_said,
                 (QStringList{VideoSubtitleOperations::kMkvExportingText, VideoSubtitleOperations::kMkvExportingText,
                              VideoSubtitleOperations::kMkvExportedPrefix + path(written)}));
        // Only the final file remains in out; no part file is left beside it.
        QCOMPARE(filesIn(path(u"out"_s)), QStringList{QFileInfo(written).fileName()});
        // The output carries the clip's h264 video and aac audio, plus the working copy as a
        // subrip subtitle stream.
        QCOMPARE(streamsOf(path(written)), (QStringList{u"video:h264"_s, u"audio:aac"_s, u"subtitle:subrip"_s}));
        QCOMPARE(subtitleTextsIn(path(written), m_env->home.root()), (QStringList{u"Hello there"_s, u"Bye"_s}));
        QVERIFY(!m_ops->isExportingMkv(video.id));
        QVERIFY(changes.size() >= 2); // started, ..., ended
    }

    void exportMkvRefusals_data()
    {
        QTest::addColumn<bool>("media");
        QTest::addColumn<QByteArray>("copy");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("said");
        // The number of save dialogs expected before the refusal.
        QTest::addColumn<int>("dialogs");
        // Missing media and a missing working copy are both refused before any dialog opens.
        QTest::newRow("missing media") << false << kServerSrt << u"out/a"_s << u"无法导出，视频源文件不可访问"_s << 0;
        QTest::newRow("no working copy") << true << QByteArray() << u"out/a"_s
                                         << VideoSubtitleOperations::kNothingToExportText << 0;
        QTest::newRow("dialog cancelled")
            << true << kServerSrt << QString() << VideoSubtitleOperations::kExportCancelledText << 1;
        // The answer names the source file itself, so this is refused only after the dialog has
        // returned.
        QTest::newRow("same as the source")
            << true << kServerSrt << u"media/clip.mkv"_s << u"导出 MKV 失败: 导出路径不能与原视频相同"_s << 1;
    }
    void exportMkvRefusals()
    {
        QFETCH(bool, media);
        QFETCH(QByteArray, copy);
        QFETCH(QString, answer);
        QFETCH(QString, said);
        QFETCH(int, dialogs);
        QVERIFY(QDir().mkpath(path(u"media"_s)));
        // The source is given an .mkv name so that the "same as the source" answer can match it
        // exactly.
        const QString file = path(u"media/clip.mkv"_s);
        if (media)
            QVERIFY(QFile::copy(MediaFixtures::videoWithAudioMp4(), file));
        const Video video = stored(u"v1"_s, file);
        if (!copy.isEmpty())
            writeWorkingCopy(video, copy);
        m_dialogs.saveAnswer = answer.isEmpty() ? QString() : path(answer);
        // The media folder's listing must not change, proving that nothing was written next to the
        // source.
        const QStringList before = filesIn(path(u"media"_s));

        awaitTask(m_ops->exportMkv(video, &m_dialogs, say()));

        QCOMPARE(m_said.last(), said);
        QCOMPARE(m_dialogs.saves.size(), dialogs);
        QCOMPARE(filesIn(path(u"media"_s)), before);
        QVERIFY(!m_ops->isExportingMkv(video.id));
    }

    // "取消" on a running export: it ends as cancelled and leaves no file.
    void cancelMkvExport()
    {
        Video video;
        storeLongClipToExport(video);
        if (QTest::currentTestFailed())
            return;

        auto exporting = m_ops->exportMkv(video, &m_dialogs, say());
        // Cancelled once ffmpeg reports progress, in the middle of the copy.
        QVERIFY(QTest::qWaitFor([&] { return m_ops->mkvExportFraction(video.id).has_value(); }, 20000));
        // Below 1.0, so the cancel lands while the 600 s clip is still being copied.
        QVERIFY(*m_ops->mkvExportFraction(video.id) < 1.0);
        m_ops->cancelMkvExport(video.id);
        awaitTask(std::move(exporting));

        QCOMPARE(
            m_said,
            (QStringList{VideoSubtitleOperations::kMkvExportingText, VideoSubtitleOperations::kExportCancelledText}));
        // The out folder is empty, with no finished file and no hidden part file.
        QCOMPARE(filesIn(path(u"out"_s)), QStringList());
        QVERIFY(!m_ops->isExportingMkv(video.id));
    }

    // The application closed politely while an export ran (the close
    // settles the pending writes before the services go): ffmpeg stops and
    // its hidden part file and its record go with it, not at the next start.
    void politeCloseDuringMkvExportLeavesNothing()
    {
        Providers& p = *m_env->providers;
        // The export service as the application makes it, with the build's
        // ffmpeg (the application's is beside its executable) and frequent
        // reports, so the first comes while the copy runs.
        p.overrideWith(mkvExportServiceProvider, [](Providers& scope) {
            return std::make_shared<MkvExportService>(
                std::make_shared<FFmpegServiceImpl>(kToolFolder), 20ms,
                std::make_shared<TemporaryFileRecords>(
                    MkvExportService::defaultRecordsFolder(scope.read(appPathServiceProvider))),
                &scope.read(pendingWritesProvider));
        });
        // Cleared so that makeOperations reads the overridden provider instead of the test's
        // service.
        m_mkv.reset();
        makeOperations();
        Video video;
        storeLongClipToExport(video);
        if (QTest::currentTestFailed())
            return;
        // The same folder the overridden service writes its records into.
        const QString records = MkvExportService::defaultRecordsFolder(p.read(appPathServiceProvider));

        auto exporting = m_ops->exportMkv(video, &m_dialogs, say());
        QVERIFY(QTest::qWaitFor([&] { return m_ops->mkvExportFraction(video.id).has_value(); }, 20000));
        QVERIFY(*m_ops->mkvExportFraction(video.id) < 1.0);
        // While the export runs, out holds exactly one file, the hidden part file.
        QCOMPARE(filesIn(path(u"out"_s)).size(), 1);
        QVERIFY(!filesIn(records).isEmpty());

        // The close: the screens go, then the last writes are awaited.
        m_ops.reset();
        // Settling must succeed within 60 s; by then ffmpeg has stopped and both files are gone.
        QVERIFY(awaitTask(p.read(pendingWritesProvider).settle(60s)));

        QCOMPARE(filesIn(path(u"out"_s)), QStringList());
        QCOMPARE(filesIn(records), QStringList());
        // The export task still completes after the operations are destroyed, and its last message
        // is the cancelled text.
        awaitTask(std::move(exporting));
        QCOMPARE(m_said.last(), VideoSubtitleOperations::kExportCancelledText);
    }

    // ---- regeneration ----------------------------------------------------------------------

    void regenerate_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("said");
        QTest::addColumn<bool>("replaced");
        // The expected upload language; empty means no upload should happen.
        QTest::addColumn<QString>("language"); // of the upload; empty: nothing uploaded
        QTest::newRow("completed") << u"completed"_s << VideoSubtitleOperations::kRegeneratedText << true << u"en"_s;
        QTest::newRow("target language") << u"target ja"_s << VideoSubtitleOperations::kRegeneratedText << true
                                         << u"ja"_s;
        // The server's detail text is shown with display code 2002.
        QTest::newRow("task failed") << u"failed"_s << u"重新生成失败：字幕解析失败 [2002]"_s << false << QString();
        QTest::newRow("failed without reason")
            << u"failed bare"_s << u"重新生成失败：处理字幕出错。 [2000]"_s << false << QString();
        // Uses the 200 ms limit set below, while the poll keeps answering "running".
        QTest::newRow("time-out") << u"timeout"_s << u"重新生成失败：字幕处理超时（120 分钟）。 [2012]"_s << false
                                  << QString();
        QTest::newRow("blank result") << u"blank"_s << u"重新生成失败：服务器返回的 SRT 内容为空。 [2011]"_s << false
                                      << QString();
        // The submit is refused with 429, and the message includes retry_after_text along with
        // display code 1002.
        QTest::newRow("quota refusal") << u"quota"_s << u"重新生成失败：Quota exceeded 请在 2 小时 后重试。 [1002]"_s
                                       << false << QString();
        QTest::newRow("unreadable result")
            << u"garbage"_s << u"重新生成失败："_s + VideoSubtitleOperations::kUnreadableServerSrtText << false
            << QString();
        // The upload fails, but the working copy has already been replaced, so "replaced" is true.
        QTest::newRow("upload refused") << u"upload refused"_s
                                        << u"重新生成失败："_s + VideoSubtitleOperations::kUploadRefusedText << true
                                        << u"en"_s;
        QTest::newRow("profile switched meanwhile")
            << u"switched"_s << u"重新生成失败："_s + VideoSubtitleOperations::kProfileChangedText << false
            << QString();
        // No current profile is set, so nothing is submitted.
        QTest::newRow("signed out") << u"no profile"_s << VideoSubtitleOperations::kSignInText << false << QString();
        // rawVttPath points at a file that is never written, so nothing is submitted.
        QTest::newRow("raw file gone") << u"no raw file"_s << VideoSubtitleOperations::kNoRawVttText << false
                                       << QString();
    }
    void regenerate()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, said);
        QFETCH(bool, replaced);
        QFETCH(QString, language);
        VttPollTiming timing;
        // Every poll interval is 30 ms, so a running poll followed by the final one finishes
        // quickly.
        timing.firstInterval = timing.middleInterval = timing.lateInterval = 30ms;
        timing.limit = scenario == u"timeout"_s ? 200ms : 10s;
        makeOperations(timing);
        test::FakeServer& server = *m_env->server;
        // Profile 5 is expected as profile_id in the submit body.
        m_env->signIn("tok");
        if (scenario != u"no profile"_s)
            m_env->current().set(5);
        if (scenario == u"target ja"_s)
            m_env->providers->read(languagePrefsServiceProvider).setLanguagePair(u"zh"_s, u"ja"_s);

        Video video = stored(u"v1"_s, path(u"media/clip.mp4"_s));
        video.title = u"Clip"_s;
        video.youtubeUrl = u"https://www.youtube.com/watch?v=abc"_s;
        // This VTT text must arrive unchanged as vtt_text in the submit body.
        if (scenario != u"no raw file"_s)
            video.rawVttPath = LibraryTestEnv::writeFile(path(u"raw/clip.vtt"_s),
                                                         "WEBVTT\n\n00:00.000 --> 00:01.000\nhi\n");
        else
            video.rawVttPath = path(u"raw/gone.vtt"_s);
        writeWorkingCopy(video, kOldCopy);

        if (scenario == u"quota"_s) {
            server.on(u"POST"_s, VttProcessingService::kSubmitPath,
                      Response::json({{"error_code", "VTT_QUOTA_INSUFFICIENT"},
                                      {"detail", "Quota exceeded."},
                                      {"quota", {{"retry_after_text", "2 小时"}}}},
                                     429));
        } else {
            // A 202 reply with task_id "t-1", which kTaskPath polls.
            server.on(u"POST"_s, VttProcessingService::kSubmitPath, Response::json({{"task_id", "t-1"}}, 202));
        }
        // Stays "running" for the timeout row, so polling never completes.
        nlohmann::ordered_json last = {{"status", "running"}};
        if (scenario == u"failed"_s)
            last = {{"status", "failed"}, {"error_code", "VTT_PARSE_FAILED"}, {"detail", "字幕解析失败"}};
        else if (scenario == u"failed bare"_s)
            last = {{"status", "failed"}};
        else if (scenario == u"blank"_s)
            last = {{"status", "completed"}, {"srt_text", "  \n "}};
        else if (scenario == u"garbage"_s)
            last = {{"status", "completed"}, {"srt_text", "<html>not subtitles</html>"}};
        else if (scenario != u"timeout"_s)
            last = {{"status", "completed"}, {"srt_text", kServerSrt.toStdString()}};
        // The first poll answers "running" and the next one answers with the scenario's final
        // state.
        server.onSequence(u"GET"_s, kTaskPath,
                          QList<Response>{Response::json({{"status", "running"}}), Response::json(last)});
        if (scenario == u"switched"_s) {
            // The learner switches profiles while the server works.
            CurrentProfileId* current = &m_env->current();
            // The poll handler switches the current profile to 6 before answering, so the profile
            // no longer matches the one the task was submitted for.
            server.on(u"GET"_s, kTaskPath, [current, last](const test::RecordedRequest&) {
                current->set(6);
                return Response::json(last);
            });
        }
        // The 500 reply applies only to the "upload refused" row; every other row gets 200.
        server.on(u"PUT"_s, kUpsertPath, Response::json({{"id", 1}}, scenario == u"upload refused"_s ? 500 : 200));
        QStringList shown;
        // Records the status after each change, with "-" when it is cleared.
        connect(m_ops.get(), &VideoSubtitleOperations::regeneratingStatusChanged, this,
                [&](const QString& id) { shown.append(m_ops->regeneratingStatus(id).value_or(u"-"_s)); });
        server.clear();

        awaitTask(m_ops->regenerateSubtitles(video, say()));

        QCOMPARE(m_said, QStringList{said});
        // No status remains once regeneration ends, whatever the outcome.
        QVERIFY(!m_ops->regeneratingStatus(video.id));
        const QList<test::RecordedRequest> submits = server.requests(u"POST"_s, VttProcessingService::kSubmitPath);
        // Refusals before submitting send no request and show no status.
        if (scenario == u"no profile"_s || scenario == u"no raw file"_s) {
            QCOMPARE(submits.size(), 0);
            QCOMPARE(shown, QStringList());
        } else {
            QCOMPARE(submits.size(), 1);
            const auto body = submits.first().json();
            QCOMPARE(QString::fromStdString(body.value("vtt_text", std::string())),
                     u"WEBVTT\n\n00:00.000 --> 00:01.000\nhi\n"_s);
            QCOMPARE(body.value("profile_id", 0), 5);
            QCOMPARE(QString::fromStdString(body.value("video_title", std::string())), u"Clip"_s);
            QCOMPARE(QString::fromStdString(body.value("youtube_url", std::string())), video.youtubeUrl);
            // Processing is the first status shown, and the status is cleared at the end.
            QCOMPARE(shown.first(), VideoSubtitleOperations::kProcessingStatus);
            QCOMPARE(shown.last(), u"-"_s);
        }
        const QList<test::RecordedRequest> uploads = server.requests(u"PUT"_s, kUpsertPath);
        if (language.isEmpty()) {
            QCOMPARE(uploads.size(), 0);
        } else {
            QCOMPARE(uploads.size(), 1);
            const auto body = uploads.first().json();
            QCOMPARE(QString::fromStdString(body.value("language", std::string())), language);
            // The upload's title is "Custom" and its content is the working copy as replaced.
            QCOMPARE(QString::fromStdString(body.value("title", std::string())), u"Custom"_s);
            QCOMPARE(QString::fromStdString(body.value("content_text", std::string())),
                     QString::fromUtf8(workingCopyOf(video)));
            QVERIFY(shown.contains(VideoSubtitleOperations::kUploadingStatus));
        }
        // When replaced, the copy holds kServerSrt's two cues; otherwise it holds the original
        // bytes.
        if (replaced) {
            QCOMPARE(test::describe(SubtitleEditorService::parseSrtContent(QString::fromUtf8(workingCopyOf(video)))),
                     (QStringList{u"1000|2000|Hello there"_s, u"2500|3000|Bye"_s}));
        } else {
            QCOMPARE(workingCopyOf(video), kOldCopy);
        }
        // The row itself is not changed by a regeneration.
        QCOMPARE(awaitTask(m_env->repository().getVideoById(video.id))->subtitleTracks, video.subtitleTracks);
    }

    void displayCodes()
    {
        // A known code maps to its number, a blank code to 2000, and a numeric code passes through
        // unchanged.
        QCOMPARE(VttProcessingService::displayErrorCode(u"VTT_EMPTY_SRT"_s), u"2011"_s);
        QCOMPARE(VttProcessingService::displayErrorCode(u" "_s), u"2000"_s);
        QCOMPARE(VttProcessingService::displayErrorCode(u"2005"_s), u"2005"_s);
        // An unknown code still gets a four-character display code, the same on every call.
        const QString unknown = VttProcessingService::displayErrorCode(u"SOMETHING_NEW"_s);
        QCOMPARE(unknown.size(), 4);
        QCOMPARE(unknown, VttProcessingService::displayErrorCode(u"SOMETHING_NEW"_s));
        const VttProcessingException retrying(u"VTT_QUOTA_INSUFFICIENT"_s, u"Please try again later"_s, u"1h"_s);
        // A detail text is used as given with [1002]; without it, the message is built around the
        // retry text "1h".
        QCOMPARE(VttProcessingService::formatErrorMessage(retrying), u"Please try again later [1002]"_s);
        const VttProcessingException bare(u"VTT_QUOTA_INSUFFICIENT"_s, {}, u"1h"_s);
        QCOMPARE(VttProcessingService::formatErrorMessage(bare), u"处理字幕出错，请在 1h 后重试。 [1002]"_s);
        VttPollTiming timing;
        // The default timing polls every 15 s at 9 minutes, every 30 s at 20 minutes and every 60
        // s at 31 minutes.
        QCOMPARE(timing.intervalAt(std::chrono::minutes(9)), std::chrono::milliseconds(15s));
        QCOMPARE(timing.intervalAt(std::chrono::minutes(20)), std::chrono::milliseconds(30s));
        QCOMPARE(timing.intervalAt(std::chrono::minutes(31)), std::chrono::milliseconds(60s));
    }
};

// Runs with a QCoreApplication, without a GUI, which is enough for the signals, timers and
// coroutines used here.
QTEST_GUILESS_MAIN(TstVideoSubtitleOperations)
#include "tst_video_subtitle_operations.moc"
