// The video view's start-up and cue loading on the real libmpv player
// (no sound, no picture) with clips ffmpeg makes.

#include "features/subtitles/application/embedded_subtitle_extractor.h"
#include "core/preferences/preferences_store.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "features/player/application/player_media_loader.h"
#include "features/player/application/segment_playback_engine.h"
#include "media/mpv_player.h"
#include "support/await_task.h"
#include "support/log_capture.h"
#include "support/media_fixtures.h"
#include "support/service_sandbox.h"
#include "support/subtitle_store.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>

using namespace std::chrono_literals;
using parlowen::AudioTrack;
using parlowen::MediaTrack;
using parlowen::MpvPlayer;
using parlowen::MpvPlayerConfig;
using parlowen::PlayerMediaLoader;
using parlowen::PreferencesStore;
using parlowen::SegmentPlaybackCallbacks;
using parlowen::SegmentPlaybackEngine;
using parlowen::SubtitleCue;
using parlowen::SubtitleEditorService;
using parlowen::SubtitleTrack;
using parlowen::Video;
using parlowen::test::LogCapture;
using parlowen::test::MediaFixtures;
using parlowen::test::ServiceSandbox;
using std::chrono::microseconds;
using std::chrono::milliseconds;

Q_DECLARE_METATYPE(parlowen::AudioTrack)
Q_DECLARE_METATYPE(parlowen::SubtitleTrack)

namespace {

// Every video built by videoFor gets this id, and the remembered-subtitle key is the loader's
// prefix plus this id, so tests that write or read that key must use the same constant.
const QString kVideoId = QStringLiteral("video-1");

// Moves the coroutine task into the support helper and returns the value it produces, so test
// bodies can call the asynchronous loader and store methods in plain sequence and check their
// results right after.
template <typename T>
T await(QCoro::Task<T>&& task)
{
    return parlowen::test::awaitTask(std::move(task));
}

// Collects cue texts in order, so comparing two of these lists checks both the content and the
// order of the cues.
QStringList texts(const QList<SubtitleCue>& cues)
{
    QStringList result;
    for (const SubtitleCue& cue : cues)
        result << cue.text;
    return result;
}

// Collects cue ids in order, for the test that checks which ids the working copy gives to cues
// read from a track.
QStringList ids(const QList<SubtitleCue>& cues)
{
    QStringList result;
    for (const SubtitleCue& cue : cues)
        result << cue.id;
    return result;
}

// Texts of the fixture's expected cues, in the same form as texts() so they can be compared with
// what was read from the media.
QStringList fixtureTexts(const QList<parlowen::test::FixtureCue>& cues)
{
    QStringList result;
    for (const auto& cue : cues)
        result << cue.text;
    return result;
}

// A track inside the container: language "und", isEmbedded set and no file path.
SubtitleTrack embedded(const QString& id)
{
    return SubtitleTrack{.id = id, .language = QStringLiteral("und"), .isEmbedded = true};
}

// A track read from a subtitle file at the given path, with language "en" and isEmbedded left at
// its default.
SubtitleTrack external(const QString& id, const QString& path)
{
    return SubtitleTrack{.id = id, .language = QStringLiteral("en"), .filePath = path};
}

// The id is "c" followed by the number, so cue(1, ...) gets id "c1" and index 1.
SubtitleCue cue(int number, milliseconds start, milliseconds end, const QString& text)
{
    return SubtitleCue{
        .id = QStringLiteral("c%1").arg(number), .startTime = start, .endTime = end, .text = text, .index = number};
}

// Keeps only the audio entries of the player's track list, so the selection check below ignores
// video and subtitle tracks.
QList<MediaTrack> audioOf(const QList<MediaTrack>& tracks)
{
    QList<MediaTrack> audio;
    for (const MediaTrack& track : tracks) {
        if (track.type == MediaTrack::Type::Audio)
            audio << track;
    }
    return audio;
}

// One start-up: a sandboxed home, the engine, the loader and a silent player.
struct Rig {
    // Declared first so its home directory exists when store is built from it, and destroyed after
    // every other member.
    ServiceSandbox sandbox;
    // Tests write the saved speed and the remembered subtitle track here before start(), so the
    // loader reads them during start-up.
    PreferencesStore store{sandbox.home().appData() + QStringLiteral("/preferences.json")};
    // Created only in start(), so the engine and loader are built, and some tests query the
    // loader, while no player exists yet.
    std::unique_ptr<MpvPlayer> player;
    std::unique_ptr<SegmentPlaybackEngine> engine;
    std::unique_ptr<PlayerMediaLoader> loader;
    // Each onSubtitlesLoaded call appends the list it received, so size() counts the reported
    // loads and last() is the latest one.
    QList<QList<SubtitleCue>> loads;

    // trackListTimeout bounds how long the loader waits for the player's track list before giving
    // up on the audio step; failure tests pass short values so the wait stays brief.
    explicit Rig(Video video, milliseconds trackListTimeout = 5000ms)
    {
        // Only onSubtitlesLoaded is recorded; the other callbacks are left empty.
        SegmentPlaybackCallbacks callbacks{
            .onSubtitleChanged = {},
            .onPositionChanged = {},
            .onSubtitlesLoaded = [this](const QList<SubtitleCue>& cues) { loads << cues; },
            .onPlayingChanged = {},
        };
        // trackAction is a no-op lambda that accepts any arguments.
        engine = std::make_unique<SegmentPlaybackEngine>(
            std::move(video), false, callbacks,
            SegmentPlaybackEngine::Dependencies{.preferences = &store, .trackAction = [](auto&&...) {}});
        // The extractor and the ffmpeg dependency each get their own FFmpegServiceImpl, both
        // pointed at the test binary directory.
        loader = std::make_unique<PlayerMediaLoader>(
            *engine,
            PlayerMediaLoader::Dependencies{
                .preferences = &store,
                .subtitleStore = &parlowen::test::subtitleStore(),
                .extractor = std::make_shared<parlowen::EmbeddedSubtitleExtractor>(
                    std::make_shared<parlowen::FFmpegServiceImpl>(QStringLiteral(PARLOWEN_TEST_BIN_DIR))),
                .ffmpeg = std::make_shared<parlowen::FFmpegServiceImpl>(QStringLiteral(PARLOWEN_TEST_BIN_DIR)),
                .trackListTimeout = trackListTimeout});
    }

    // The engine is disposed while the loader and player still exist. The loader is destroyed
    // before the player and the engine because it holds a reference to the engine. The engine goes
    // last.
    ~Rig()
    {
        engine->dispose();
        loader.reset();
        player.reset();
        engine.reset();
    }

    // The player has no audio output but decodes video. Awaiting initialize means every assertion
    // after start() sees a finished start-up, whether or not the open succeeded.
    void start(std::optional<microseconds> initialPosition = std::nullopt)
    {
        player = std::make_unique<MpvPlayer>(MpvPlayerConfig{.audioOutput = false, .decodeVideo = true});
        await(loader->initialize(player.get(), initialPosition));
    }

    // The path the store uses for this video's custom subtitle, derived from its storage key; the
    // file need not exist yet.
    QString workingCopyPath() const
    {
        return await(parlowen::test::subtitleStore().getCustomSubtitlePathForVideo(engine->video().storageKey()));
    }
};

// Tracks, last position and other fields stay at their defaults for each test to set.
Video videoFor(const QString& path)
{
    Video video;
    video.id = kVideoId;
    video.filePath = path;
    video.fileName = QFileInfo(path).fileName();
    return video;
}

// QFile::write returns -1 on error, so this is true only when the file opened and the UTF-8 bytes
// were written.
bool writeText(const QString& path, const QString& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0;
}

} // namespace

class TstPlayerMediaLoader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // libmpv expects the C numeric locale, so this is set before any player is created.
        std::setlocale(LC_NUMERIC, "C");
        QVERIFY(!MediaFixtures::mkvTwoAudioWithSubs().isEmpty());
        QVERIFY(!MediaFixtures::videoWithAudioMp4().isEmpty());
        QVERIFY(!MediaFixtures::englishSrt().isEmpty());
        // The temporary directory holds every clip, subtitle file and pipe the tests generate, and
        // it is removed with the test object.
        QVERIFY(m_clips.isValid());
        // 70 s: long enough for a start position past a minute.
        m_longClip = m_clips.filePath(QStringLiteral("long.mp4"));
        // Builds a 70 s H.264/AAC clip from a generated colour video at 10 frames a second and a
        // 440 Hz sine. -y overwrites any existing file, -nostdin keeps ffmpeg from reading the
        // test's input, and -shortest ends the clip with the shorter input.
        QProcess ffmpeg;
        ffmpeg.start(MediaFixtures::ffmpegPath(),
                     {"-nostdin",  "-loglevel", "error",   "-y",
                      "-f",        "lavfi",     "-i",      "color=c=0x3366CC:s=160x120:r=10:d=70",
                      "-f",        "lavfi",     "-i",      "sine=f=440:d=70",
                      "-c:v",      "libx264",   "-preset", "ultrafast",
                      "-pix_fmt",  "yuv420p",   "-c:a",    "aac",
                      "-shortest", m_longClip});
        // Allows up to 60 s for the encode; a nonzero exit code fails the whole test case.
        QVERIFY(ffmpeg.waitForFinished(60000));
        QCOMPARE(ffmpeg.exitCode(), 0);
    }

    // Rows: in the first, track 2 carries the default flag, so "2" is chosen. In the second,
    // nothing is flagged and the Japanese track with id "2" is listed first, so "2" is chosen. In
    // the third, the flagged id "7" is unknown to the player, so the video's first track, "1", is
    // used.
    void defaultFlaggedAudioTrackIsSelected_data()
    {
        QTest::addColumn<QList<AudioTrack>>("videoTracks");
        QTest::addColumn<QString>("expected");
        const AudioTrack english{.id = "1", .language = "eng"};
        const AudioTrack japanese{.id = "2", .language = "jpn"};
        QTest::newRow("second flagged")
            << QList<AudioTrack>{english, AudioTrack{.id = "2", .language = "jpn", .isDefault = true}} << "2";
        QTest::newRow("none flagged: the first") << QList<AudioTrack>{japanese, english} << "2";
        QTest::newRow("flagged id unknown to the player: its first")
            << QList<AudioTrack>{english, AudioTrack{.id = "7", .isDefault = true}} << "1";
    }

    // The log line shows which id the loader applied. The player's own selected audio track is
    // then polled, because the selection reaches the player's track list asynchronously.
    void defaultFlaggedAudioTrackIsSelected()
    {
        QFETCH(QList<AudioTrack>, videoTracks);
        QFETCH(QString, expected);
        Video video = videoFor(MediaFixtures::mkvTwoAudioWithSubs());
        video.audioTracks = videoTracks;
        Rig rig(video);
        LogCapture log;
        rig.start();

        QVERIFY(rig.engine->isInitialized());
        QVERIFY(log.contains(QStringLiteral("Applied preferred audio track by id: ") + expected));
        // The lambda is called inside the macro, so each retry rereads the track list and checks
        // the first selected audio track.
        QTRY_VERIFY([&] {
            for (const MediaTrack& track : audioOf(rig.player->trackList())) {
                if (track.selected)
                    return track.id == expected;
            }
            return false;
        }());
        // The player shows no subtitles of its own and plays at full volume.
        QCOMPARE(rig.player->readStringProperty("sid"), QStringLiteral("no"));
        QCOMPARE(rig.player->readDoubleProperty("volume"), std::optional<double>(100.0));
        QVERIFY(!rig.player->isPlaying());
    }

    void savedSpeed_data()
    {
        // A "text:" prefix stores the rest as a string, "int:" stores it as an integer, and
        // anything else non-empty is stored as a double. Zero, negative, string and integer values
        // all fall back to 1.0.
        QTest::addColumn<QString>("stored"); // "": nothing stored
        QTest::addColumn<double>("expected");
        QTest::newRow("nothing stored") << "" << 1.0;
        QTest::newRow("1.5") << "1.5" << 1.5;
        QTest::newRow("0.75") << "0.75" << 0.75;
        QTest::newRow("zero") << "0.0" << 1.0;
        QTest::newRow("negative") << "-1.25" << 1.0;
        QTest::newRow("text") << "text:fast" << 1.0;
        QTest::newRow("whole number, not a double") << "int:2" << 1.0;
    }

    // The speed is checked three times: through loadSavedPlaybackSpeed before start-up, then on
    // the engine, then polled on the player, whose rate is set asynchronously.
    void savedSpeed()
    {
        QFETCH(QString, stored);
        QFETCH(double, expected);
        Rig rig(videoFor(MediaFixtures::videoWithAudioMp4()));
        const QString key = SegmentPlaybackEngine::kPlaybackSpeedKey;
        if (stored.startsWith("text:"))
            rig.store.setString(key, stored.mid(5));
        else if (stored.startsWith("int:"))
            rig.store.setInt(key, stored.mid(4).toLongLong());
        else if (!stored.isEmpty())
            rig.store.setDouble(key, stored.toDouble());

        QCOMPARE(rig.loader->loadSavedPlaybackSpeed(), expected);
        rig.start();
        QCOMPARE(rig.engine->playbackSpeed(), expected);
        QTRY_COMPARE(rig.player->rate(), expected);
    }

    // The working copy is saved before start(), so the loader uses it instead of either track.
    // Exactly one load is reported, and no logged line mentions extraction.
    void workingCopyIsPreferredOverTracks()
    {
        Video video = videoFor(MediaFixtures::mkvTwoAudioWithSubs());
        video.subtitleTracks = {external("ext", MediaFixtures::englishSrt()), embedded("2")};
        Rig rig(video);
        await(parlowen::test::subtitleStore().saveCustomSubtitle(video.storageKey(),
                                                                 {cue(1, 100ms, 900ms, "from the working copy")}));
        LogCapture log;
        rig.start();

        QCOMPARE(texts(rig.engine->cues()), QStringList{"from the working copy"});
        QCOMPARE(rig.loads.size(), 1);
        QCOMPARE(texts(rig.loads.first()), QStringList{"from the working copy"});
        QVERIFY(!log.contains(QStringLiteral("extract")));
    }

    void trackChoice_data()
    {
        // An empty string means no key is written at all.
        QTest::addColumn<QString>("remembered"); // "": none
        QTest::addColumn<QStringList>("expected");
        const QStringList english = fixtureTexts(MediaFixtures::englishCues());
        const QStringList japanese = fixtureTexts(MediaFixtures::japaneseCues());
        // Tracks: embedded 1 (English), embedded 2 (Japanese), a Japanese file.
        QTest::newRow("remembered embedded track") << "2" << japanese;
        QTest::newRow("remembered file track") << "jpn-file" << japanese;
        // The Japanese file is the only track with a file path, so it is chosen both when nothing
        // is remembered and when the remembered id "9" matches no track.
        QTest::newRow("nothing remembered: the first with a file") << "" << japanese;
        QTest::newRow("remembered track gone: the first with a file") << "9" << japanese;
        QTest::newRow("remembered first embedded") << "1" << english;
    }

    // The remembered key is the loader's prefix plus kVideoId. After start-up the chosen track's
    // cues must be in the engine, in the last load, and in the custom subtitle the store now holds
    // for the video.
    void trackChoice()
    {
        QFETCH(QString, remembered);
        QFETCH(QStringList, expected);
        Video video = videoFor(MediaFixtures::mkvTwoAudioWithSubs());
        video.subtitleTracks = {embedded("1"), embedded("2"), external("jpn-file", MediaFixtures::japaneseAss())};
        Rig rig(video);
        if (!remembered.isEmpty())
            rig.store.setString(PlayerMediaLoader::kSubtitleTrackKeyPrefix + kVideoId, remembered);
        rig.start();

        QCOMPARE(texts(rig.engine->cues()), expected);
        QCOMPARE(texts(rig.loads.last()), expected);
        // The list read becomes the working copy.
        const auto copy = await(parlowen::test::subtitleStore().loadCustomSubtitle(video.storageKey()));
        QVERIFY(copy);
        QCOMPARE(texts(*copy), expected);
    }

    // The working copy is absent before start-up and present after it, so the extraction of
    // embedded track 1 is what created it.
    void embeddedTrackIsExtractedIntoTheWorkingCopy()
    {
        Video video = videoFor(MediaFixtures::mkvTwoAudioWithSubs());
        video.subtitleTracks = {embedded("1")};
        Rig rig(video);
        const QString workingCopy = rig.workingCopyPath();
        QVERIFY(!QFile::exists(workingCopy));
        rig.start();

        const QStringList english = fixtureTexts(MediaFixtures::englishCues());
        QCOMPARE(texts(rig.engine->cues()), english);
        QVERIFY(QFile::exists(workingCopy));
        // No other file was left beside it.
        QCOMPARE(QDir(QFileInfo(workingCopy).path()).entryList(QDir::Files).size(), 1);
        const auto fromCopy = await(parlowen::test::subtitleStore().loadCustomSubtitle(video.storageKey()));
        QCOMPARE(texts(fromCopy.value_or(QList<SubtitleCue>{})), english);
        // The first English cue starts at 500 ms, compared here in microseconds (500000).
        QCOMPARE(rig.engine->cues().first().startTime, microseconds(500ms));
    }

    // Cues read from a track reach the list as the working copy holds them,
    // so repeated block numbers in the source cannot give two cues one id.
    void cuesFromATrackCarryTheStoredIds()
    {
        // Block numbers 1, 1 and 2 repeat. The expected ids custom_cue_1 to custom_cue_3 follow
        // the cues' positions instead, so deleting custom_cue_1 removes only "A" and leaves "B"
        // and "C".
        const QString srt = m_clips.filePath(QStringLiteral("repeated.srt"));
        QVERIFY(writeText(srt,
                          "1\n00:00:00,500 --> 00:00:01,000\nA\n\n"
                          "1\n00:00:01,200 --> 00:00:01,800\nB\n\n"
                          "2\n00:00:02,000 --> 00:00:02,500\nC\n"));
        Video video = videoFor(MediaFixtures::videoWithAudioMp4());
        video.subtitleTracks = {external("srt", srt)};
        Rig rig(video);
        rig.start();

        const QStringList expected{"custom_cue_1", "custom_cue_2", "custom_cue_3"};
        QCOMPARE(ids(rig.engine->cues()), expected);
        QCOMPARE(ids(rig.loads.last()), expected);
        const auto reloaded = await(parlowen::test::subtitleStore().loadCustomSubtitle(video.storageKey()));
        QCOMPARE(ids(reloaded.value_or(QList<SubtitleCue>{})), expected);
        const QList<SubtitleCue> afterDelete = SubtitleEditorService::deleteCue(rig.loads.last(), "custom_cue_1");
        QCOMPARE(texts(afterDelete), (QStringList{"B", "C"}));
    }

    // A working copy that yields no cue is kept aside, the learner is told
    // where, and the cues come from the track.
    void unreadableWorkingCopyIsSetAsideAndReported()
    {
        // The track's file is valid SRT. The working copy uses full stops where the track's file
        // uses commas in its timestamps, and the test expects no cue to be taken from it.
        const QString srt = m_clips.filePath(QStringLiteral("plain.srt"));
        QVERIFY(writeText(srt, "1\n00:00:00,500 --> 00:00:01,000\nFrom the track\n"));
        Video video = videoFor(MediaFixtures::videoWithAudioMp4());
        video.subtitleTracks = {external("srt", srt)};
        Rig rig(video);
        const QByteArray edited("1\n00:00:00.500 --> 00:00:01.000\nHand edit\n");
        const QString workingCopy = rig.workingCopyPath();
        QVERIFY(writeText(workingCopy, QString::fromUtf8(edited)));
        // The signal's first argument is the path the working copy was moved to. It must start
        // with the working-copy path plus ".unreadable-", and the file must hold the edited bytes
        // unchanged.
        QSignalSpy setAside(rig.loader.get(), &PlayerMediaLoader::workingCopySetAside);
        rig.start();

        QCOMPARE(texts(rig.engine->cues()), QStringList{"From the track"});
        QCOMPARE(setAside.size(), 1);
        const QString kept = setAside.first().first().toString();
        QVERIFY2(kept.startsWith(workingCopy + ".unreadable-"), qPrintable(kept));
        QFile file(kept);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), edited);
    }

    // Each row gives the track list and the log lines its failure must produce. A missing track
    // file logs the error, the failure and a stack trace.
    void failedLoadsReportAnEmptyList_data()
    {
        QTest::addColumn<QList<SubtitleTrack>>("tracks");
        QTest::addColumn<QStringList>("logLines");
        QTest::newRow("no subtitle tracks")
            << QList<SubtitleTrack>{} << QStringList{"No subtitle tracks found, returning empty list"};
        QTest::newRow("extraction fails")
            << QList<SubtitleTrack>{embedded("1")} << QStringList{"Failed to extract embedded subtitle."};
        QTest::newRow("track file missing")
            << QList<SubtitleTrack>{external("gone", "/nonexistent/gone.srt")}
            << QStringList{"ERROR: Original subtitle file does not exist: /nonexistent/gone.srt",
                           "Failed to load original subtitles: ", "Stack trace: "};
    }

    // Every failure still finishes initialization and reports exactly one empty load.
    void failedLoadsReportAnEmptyList()
    {
        QFETCH(QList<SubtitleTrack>, tracks);
        QFETCH(QStringList, logLines);
        Video video = videoFor(MediaFixtures::videoWithAudioMp4());
        video.subtitleTracks = tracks;
        Rig rig(video);
        LogCapture log;
        rig.start();

        QVERIFY(rig.engine->isInitialized());
        QCOMPARE(rig.loads.size(), 1);
        QVERIFY(rig.loads.first().isEmpty());
        for (const QString& line : logLines)
            QVERIFY2(log.contains(line), qPrintable(line + " in\n" + log.lines().join('\n')));

        // A later failed load leaves the engine's own list as it was.
        rig.engine->setLoadedCues({cue(1, 0ms, 1000ms, "kept")});
        rig.loads.clear();
        await(rig.loader->loadSubtitles());
        QCOMPARE(rig.loads.size(), 1);
        QVERIFY(rig.loads.first().isEmpty());
        QCOMPARE(texts(rig.engine->cues()), QStringList{"kept"});
    }

    void initialPositionLeavesThePlayerPausedThereOnItsCue()
    {
        const QString srt = m_clips.filePath(QStringLiteral("long.srt"));
        // Cue 2 runs from 64 s to 66.5 s, so the start position of 65 s lies inside it, and cues 1
        // and 3 do not cover it.
        QVERIFY(writeText(srt,
                          "1\n00:00:01,000 --> 00:00:03,000\nEarly\n\n"
                          "2\n00:01:04,000 --> 00:01:06,500\nAt a minute\n\n"
                          "3\n00:01:07,000 --> 00:01:08,000\nLater\n"));
        Video video = videoFor(m_longClip);
        video.subtitleTracks = {external("srt", srt)};
        video.lastPlayedPosition = 2s; // the given start position wins
        Rig rig(video);
        // 65000 ms converts to the optional microsecond start position of 65 s.
        rig.start(65000ms);

        QVERIFY(rig.engine->isInitialized());
        // Generous limits: on a loaded machine the seek and the cue's report
        // can take longer than the default five seconds.
        QTRY_VERIFY_WITH_TIMEOUT(rig.engine->initialSeekApplied(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.engine->currentPosition(), microseconds(65000ms), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(rig.engine->currentCue().has_value(), 30000);
        QCOMPARE(rig.engine->currentCue()->text, QStringLiteral("At a minute"));
        // Real time: a play would start within it; libmpv marks nothing that does not.
        QTest::qWait(300);
        QVERIFY(!rig.player->isPlaying());
        QVERIFY(!rig.engine->isPlaying());
        // The position stays exactly at the seek target, which confirms that no playback moved it.
        QCOMPARE(rig.player->position(), microseconds(65000ms));
    }

    // With no start position given to start(), the video's lastPlayedPosition of 42 s is used for
    // the initial seek, and the player stays paused.
    void resumePositionIsUsedWithoutAStartPosition()
    {
        Video video = videoFor(m_longClip);
        video.lastPlayedPosition = 42s;
        Rig rig(video);
        rig.start();
        QTRY_VERIFY(rig.engine->initialSeekApplied());
        QTRY_COMPARE(rig.player->position(), microseconds(42s));
        QVERIFY(!rig.player->isPlaying());
    }

    void startPositionGivenLater()
    {
        Rig rig(videoFor(m_longClip));
        rig.start();
        // Without any start or resume position, no initial seek is made during start-up.
        QVERIFY(!rig.engine->initialSeekApplied());
        rig.loader->updateInitialPosition(30s);
        QTRY_VERIFY(rig.engine->initialSeekApplied());
        QTRY_COMPARE(rig.player->position(), microseconds(30s));
        // Only the first one counts.
        rig.loader->updateInitialPosition(50s);
        QTest::qWait(200); // real time: a second seek would land within it
        QCOMPARE(rig.player->position(), microseconds(30s));
    }

    void failedOpenStillCompletesTheStartUp()
    {
        Video video = videoFor(QStringLiteral("/nonexistent/clip.mp4"));
        video.audioTracks = {AudioTrack{.id = "1", .isDefault = true}};
        // A 300 ms track-list wait keeps the test short; the open of a missing file fails.
        Rig rig(video, 300ms);
        LogCapture log;
        QSignalSpy openFailed(rig.loader.get(), &PlayerMediaLoader::openFailed);
        QElapsedTimer clock;
        clock.start();
        rig.start();
        // No track list came: the audio step gave up after its wait (a
        // coarse timer may fire up to 5% early).
        QVERIFY(clock.elapsed() >= 285);
        QVERIFY(rig.engine->isInitialized());
        // Although the video flags a default audio track, no audio track is applied, because the
        // player listed none.
        QVERIFY(!log.contains(QStringLiteral("audio track")));
        QCOMPARE(rig.loads.size(), 1);
        // ...and the failure is reported for the learner.
        QCOMPARE(openFailed.size(), 1);
        // The text is delivered both through the signal and through openError(), which keeps it
        // after the signal.
        QCOMPARE(openFailed.first().first().toString(), PlayerMediaLoader::kOpenFailedText);
        QCOMPARE(rig.loader->openError(), PlayerMediaLoader::kOpenFailedText);
        QVERIFY(log.contains(QStringLiteral("Failed to open the media: ")));
    }

    // A file cut off after its header opens, with its streams and length,
    // but nothing of it decodes: the learner is told it cannot be played,
    // and the start-up still completes. A whole file is not reported.
    void fileCutOffAfterItsHeaderSaysItCannotPlay_data()
    {
        QTest::addColumn<bool>("cut");
        // 3000 bytes is enough for the container header, so the player opens the file and learns
        // its length but can decode nothing.
        QTest::newRow("cut off after 3000 bytes") << true;
        QTest::newRow("whole") << false;
    }

    void fileCutOffAfterItsHeaderSaysItCannotPlay()
    {
        QFETCH(bool, cut);
        QFile whole(MediaFixtures::mkvTwoAudioWithSubs());
        QVERIFY(whole.open(QIODevice::ReadOnly));
        const QString path = m_clips.filePath(cut ? QStringLiteral("cut.mkv") : QStringLiteral("whole.mkv"));
        QFile copy(path);
        QVERIFY(copy.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Truncate makes the copy hold exactly the chosen bytes even if a file of that name
        // already exists.
        QVERIFY(copy.write(cut ? whole.read(3000) : whole.readAll()) > 0);
        copy.close();
        Rig rig(videoFor(path), 1000ms);
        QSignalSpy openFailed(rig.loader.get(), &PlayerMediaLoader::openFailed);
        rig.start();
        QVERIFY(rig.engine->isInitialized());
        // The whole file waits 3 s of real time and must report no failure; the cut file must
        // report one within 15 s.
        if (!cut) {
            // The check's answer comes within its limit; none of it is a failure.
            QTest::qWait(3000); // real time: ffmpeg runs in a process of its own
            QVERIFY(openFailed.isEmpty());
            return;
        }
        // It opened: the header alone names its length.
        QVERIFY(rig.player->duration() > 0us);
        QTRY_COMPARE_WITH_TIMEOUT(openFailed.size(), 1, 15000);
        QCOMPARE(openFailed.first().first().toString(), PlayerMediaLoader::kUnplayableText);
        QCOMPARE(rig.loader->openError(), PlayerMediaLoader::kUnplayableText);
    }

    // A file that never answers (here a pipe nobody writes to) counts as
    // failed once the time is up; the start-up goes on.
    void openThatNeverAnswersTimesOut()
    {
        const QString fifo = m_clips.filePath(QStringLiteral("stalled.mp4"));
        // Opening a pipe for reading blocks until a writer appears, so the player's open never
        // answers.
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        Video video = videoFor(fifo);
        Rig rig(video, 300ms);
        // The Rig constructor takes no open limit, so the loader is rebuilt with openTimeout 700
        // ms and no extractor; the old loader is destroyed before the new one is made.
        rig.loader.reset();
        rig.loader = std::make_unique<PlayerMediaLoader>(
            *rig.engine,
            PlayerMediaLoader::Dependencies{.preferences = &rig.store,
                                            .subtitleStore = &parlowen::test::subtitleStore(),
                                            .extractor = nullptr,
                                            .trackListTimeout = 300ms,
                                            .openTimeout = 700ms});
        QSignalSpy openFailed(rig.loader.get(), &PlayerMediaLoader::openFailed);
        QElapsedTimer clock;
        clock.start();
        rig.start();
        // The start-up must last about the 700 ms open limit (650 ms allows for timer slack) and
        // end well before 5 s.
        QVERIFY2(clock.elapsed() >= 650 && clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(rig.engine->isInitialized());
        QCOMPARE(openFailed.size(), 1);
        QCOMPARE(openFailed.first().first().toString(), PlayerMediaLoader::kOpenTimedOutText);

        // The stalled open ends (the pipe closes unwritten); its late answer
        // changes nothing.
        const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
        QTest::qWait(500); // real time: libmpv marks nothing for the open it gives up
        // The late end of the open must not emit a second signal or replace the timed-out text.
        QCOMPARE(openFailed.size(), 1);
        QCOMPARE(rig.loader->openError(), PlayerMediaLoader::kOpenTimedOutText);
    }

    void rememberedSubtitleTrack()
    {
        Video video = videoFor(MediaFixtures::mkvTwoAudioWithSubs());
        video.subtitleTracks = {embedded("1"), embedded("2")};
        Rig rig(video);
        // Nothing is remembered before start-up, so the getter returns no id.
        QCOMPARE(rig.loader->getSelectedSubtitleTrackId(), std::nullopt);
        rig.start();
        // With no file track and nothing remembered, embedded track 1 is read, giving the English
        // cues.
        QCOMPARE(texts(rig.engine->cues()), fixtureTexts(MediaFixtures::englishCues()));

        // Selecting track 2 writes the remembered id to the preferences under the video's key.
        await(rig.loader->setSelectedSubtitleTrack(QStringLiteral("2")));
        QCOMPARE(rig.loader->getSelectedSubtitleTrackId(), std::optional<QString>(QStringLiteral("2")));
        QCOMPARE(rig.store.getString(PlayerMediaLoader::kSubtitleTrackKeyPrefix + kVideoId),
                 std::optional<QString>(QStringLiteral("2")));
        // The working copy made from track 1 still stands...
        QCOMPARE(texts(rig.loads.last()), fixtureTexts(MediaFixtures::englishCues()));

        // ...and once it is gone the remembered track is read.
        QVERIFY(QFile::remove(rig.workingCopyPath()));
        await(rig.loader->loadSubtitles());
        QCOMPARE(texts(rig.engine->cues()), fixtureTexts(MediaFixtures::japaneseCues()));
    }

private:
    // Clips and subtitle files generated by the tests; removed when the test object is destroyed.
    QTemporaryDir m_clips;
    // Path of the 70 s clip made in initTestCase, used by the tests that need start positions past
    // a minute.
    QString m_longClip;
};

// Runs the tests under a core application without a GUI, which is enough for the event loop the
// coroutines and signal spies rely on.
QTEST_GUILESS_MAIN(TstPlayerMediaLoader)
#include "tst_player_media_loader.moc"
