// The libmpv player and the duration probe, on clips ffmpeg makes.

#include "core/errors/app_error.h"
#include "features/library/data/file_scanner_impl.h"
#include "media/mpv_library.h"
#include "media/mpv_player.h"
#include "support/media_fixtures.h"
#include "support/await_task.h"
#include "support/temp_home.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTest>
#include <QtConcurrent>

#include <clocale>
#include <memory>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;
using parlowen::AppError;
using parlowen::FileScannerImpl;
using parlowen::MediaTrack;
using parlowen::MpvPlayer;
using parlowen::MpvPlayerConfig;
using parlowen::test::MediaFixtures;
using parlowen::test::TempHome;
using std::chrono::microseconds;

namespace {

// No sound device and no view, but video is decoded as with a view.
std::unique_ptr<MpvPlayer> quietPlayer()
{
    return std::make_unique<MpvPlayer>(MpvPlayerConfig{.audioOutput = false, .decodeVideo = true});
}

// mpv prints flags as yes/no and numbers in its own format.
bool sameOptionValue(const QString& actual, const QString& expected)
{
    bool actualIsNumber = false;
    bool expectedIsNumber = false;
    const double a = actual.toDouble(&actualIsNumber);
    const double e = expected.toDouble(&expectedIsNumber);
    if (actualIsNumber && expectedIsNumber)
        return qFuzzyCompare(a, e);
    return actual == expected;
}

QString clip(const QString& name)
{
    if (name == "videoWithAudio")
        return MediaFixtures::videoWithAudioMp4();
    if (name == "audioOnly")
        return MediaFixtures::audioOnly();
    if (name == "videoOnly")
        return MediaFixtures::videoOnly();
    if (name == "mkv")
        return MediaFixtures::mkvTwoAudioWithSubs();
    return {};
}

template <typename T>
T await(QCoro::Task<T>&& task)
{
    return parlowen::test::awaitTask(std::move(task));
}

} // namespace

class TstMpvPlayer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // libmpv refuses to start under a locale that writes 0,5.
        std::setlocale(LC_NUMERIC, "C");
        QVERIFY(!MediaFixtures::videoWithAudioMp4().isEmpty());
        QVERIFY(!MediaFixtures::audioOnly().isEmpty());
        QVERIFY(!MediaFixtures::videoOnly().isEmpty());
        QVERIFY(!MediaFixtures::mkvTwoAudioWithSubs().isEmpty());
    }

    void init() { m_home = std::make_unique<TempHome>(); }
    void cleanup() { m_home.reset(); }

    void everyPlayerGetsTheOptionSet()
    {
        auto player = std::make_unique<MpvPlayer>(MpvPlayerConfig{.audioOutput = false});
        QCOMPARE(player->readStringProperty("vid"), QStringLiteral("no"));
        QCOMPARE(player->readStringProperty("ao"), QStringLiteral("null"));
        for (const auto& [name, value] : MpvPlayer::standardOptions()) {
            if (name == "ao")
                continue; // this player's own choice, above
            const QString actual = player->readStringProperty(name.constData());
            if (actual.isNull() && name == "subs-fallback")
                continue; // newer than libmpv 0.35
            QVERIFY2(sameOptionValue(actual, QString::fromLatin1(value)),
                     qPrintable(QStringLiteral("%1 is %2, wanted %3").arg(name, actual, value)));
        }
        QVERIFY(!player->isVideoOutputEnabled());

        // With sound, every output but SDL's: its threads can keep libmpv
        // from shutting down.
        const auto sounding = std::make_unique<MpvPlayer>(MpvPlayerConfig{});
        const QStringList outputs = sounding->readStringProperty("ao").split(u',');
        QVERIFY2(!outputs.first().isEmpty() && !outputs.contains(QStringLiteral("null"))
                     && !outputs.contains(QStringLiteral("sdl")),
                 qPrintable(outputs.join(u',')));
    }

    void opensPausedAndReportsTheMedia_data()
    {
        QTest::addColumn<QString>("clipName");
        QTest::addColumn<int>("videoTracks");
        QTest::addColumn<int>("audioTracks");
        QTest::addColumn<int>("subtitleTracks");
        QTest::newRow("video and audio") << "videoWithAudio" << 1 << 1 << 0;
        QTest::newRow("audio only") << "audioOnly" << 0 << 1 << 0;
        QTest::newRow("video only") << "videoOnly" << 1 << 0 << 0;
        QTest::newRow("mkv with two audio and two subtitle tracks") << "mkv" << 1 << 2 << 2;
    }

    void opensPausedAndReportsTheMedia()
    {
        QFETCH(QString, clipName);
        QFETCH(int, videoTracks);
        QFETCH(int, audioTracks);
        QFETCH(int, subtitleTracks);

        auto player = quietPlayer();
        QSignalSpy loaded(player.get(), &MpvPlayer::fileLoaded);
        QSignalSpy durations(player.get(), &MpvPlayer::durationChanged);
        QSignalSpy tracks(player.get(), &MpvPlayer::trackListChanged);
        QSignalSpy playing(player.get(), &MpvPlayer::playingChanged);

        await(player->open(clip(clipName)));
        QCOMPARE(loaded.size(), 1);
        QTRY_VERIFY(!durations.isEmpty());
        const auto duration = durations.last().first().value<microseconds>();
        QVERIFY2(duration > 4900ms && duration < 5100ms, qPrintable(QString::number(duration.count())));
        QCOMPARE(player->duration(), duration);

        QTRY_VERIFY(!tracks.isEmpty());
        int video = 0, audio = 0, subtitles = 0;
        for (const MediaTrack& track : player->trackList()) {
            video += track.type == MediaTrack::Type::Video;
            audio += track.type == MediaTrack::Type::Audio;
            subtitles += track.type == MediaTrack::Type::Subtitle;
        }
        QCOMPARE(video, videoTracks);
        QCOMPARE(audio, audioTracks);
        QCOMPARE(subtitles, subtitleTracks);

        // Nothing started: the position stays at the beginning (over real time).
        QTest::qWait(200);
        QVERIFY(!player->isPlaying());
        QVERIFY(playing.isEmpty());
        QCOMPARE(player->position(), 0us);
    }

    void openingSomethingThatIsNotMediaFails_data()
    {
        QTest::addColumn<QString>("content");
        QTest::newRow("text file") << "hello, this is not a video\n";
        QTest::newRow("missing file") << QString();
    }

    void openingSomethingThatIsNotMediaFails()
    {
        QFETCH(QString, content);
        const QString path = m_home->temp() + "/not-media.mp4";
        if (!content.isNull()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content.toUtf8());
        }
        auto player = quietPlayer();
        QSignalSpy failed(player.get(), &MpvPlayer::loadFailed);
        QVERIFY_THROWS_EXCEPTION(AppError, await(player->open(path)));
        QCOMPARE(failed.size(), 1);
        QVERIFY(!failed.first().first().toString().isEmpty());

        // The player is still usable afterwards.
        await(player->open(MediaFixtures::audioOnly()));
        QTRY_VERIFY(player->duration() > 4s);
    }

    void playAndPauseReportPlayingStateAndPositions()
    {
        auto player = quietPlayer();
        await(player->open(MediaFixtures::audioOnly()));
        QSignalSpy playing(player.get(), &MpvPlayer::playingChanged);
        QSignalSpy positions(player.get(), &MpvPlayer::positionChanged);

        await(player->play());
        QTRY_COMPARE(playing.size(), 1);
        QCOMPARE(playing.first().first().toBool(), true);
        QTRY_VERIFY(positions.size() >= 3);
        QVERIFY(player->position() > 0us);

        await(player->pause());
        QTRY_COMPARE(playing.size(), 2);
        QCOMPARE(playing.last().first().toBool(), false);
        // Updates already in flight when the pause lands may still arrive (a
        // busy machine delays them); once they have, the clock stands still.
        QElapsedTimer settling;
        settling.start();
        qsizetype seen = -1;
        while (seen != positions.size() && settling.elapsed() < 5000) {
            seen = positions.size();
            QTest::qWait(300);
        }
        const microseconds stoppedAt = player->position();
        QTest::qWait(300);
        QVERIFY2(player->position() - stoppedAt < 5ms,
                 qPrintable(QStringLiteral("%1 -> %2").arg(stoppedAt.count()).arg(player->position().count())));
    }

    void seeksExactlyWhilePaused_data()
    {
        QTest::addColumn<QString>("clipName");
        QTest::addColumn<qint64>("targetUs");
        // With video the clock may settle on the first frame at or after the
        // target (25 fps: up to 40 ms later), never on an earlier key frame.
        // Audio may report the sample the seek landed on: up to one sample
        // (44.1 kHz: 22.7 us) before the target.
        QTest::addColumn<qint64>("earlyUs");
        QTest::addColumn<qint64>("lateUs");
        QTest::newRow("audio, between packets") << "audioOnly" << qint64(2345678) << qint64(23) << qint64(1);
        QTest::newRow("video, between frames") << "videoWithAudio" << qint64(1234567) << qint64(1) << qint64(40000);
        QTest::newRow("start") << "videoWithAudio" << qint64(0) << qint64(1) << qint64(40000);
    }

    void seeksExactlyWhilePaused()
    {
        QFETCH(QString, clipName);
        QFETCH(qint64, targetUs);
        QFETCH(qint64, earlyUs);
        QFETCH(qint64, lateUs);
        auto player = quietPlayer();
        await(player->open(clip(clipName)));
        QSignalSpy restarted(player.get(), &MpvPlayer::seekCompleted);
        await(player->seek(microseconds(targetUs)));
        QTRY_VERIFY(!restarted.isEmpty());
        // "hr-seek": the position is the target, not a key frame before it.
        QTRY_VERIFY2(player->position().count() >= targetUs - earlyUs
                         && player->position().count() <= targetUs + lateUs,
                     qPrintable(QString::number(player->position().count())));
        QVERIFY(!player->isPlaying());
    }

    void rateVolumeAndTracks()
    {
        auto player = quietPlayer();
        await(player->open(MediaFixtures::mkvTwoAudioWithSubs()));
        QTRY_VERIFY(!player->trackList().isEmpty());

        QSignalSpy rates(player.get(), &MpvPlayer::rateChanged);
        await(player->setRate(2.0));
        QTRY_COMPARE(player->rate(), 2.0);
        await(player->setVolume(100));
        QCOMPARE(player->readDoubleProperty("volume").value_or(-1), 100.0);

        QStringList languages;
        for (const MediaTrack& track : player->trackList()) {
            if (track.type == MediaTrack::Type::Audio)
                languages << track.language;
        }
        QCOMPARE(languages, QStringList({"eng", "jpn"}));

        QSignalSpy tracks(player.get(), &MpvPlayer::trackListChanged);
        await(player->setAudioTrack("2"));
        await(player->setSubtitleTrack("no"));
        auto selected = [&](MediaTrack::Type type) {
            QStringList ids;
            for (const MediaTrack& track : player->trackList()) {
                if (track.type == type && track.selected)
                    ids << track.id;
            }
            return ids;
        };
        QTRY_COMPARE(selected(MediaTrack::Type::Audio), QStringList({"2"}));
        QTRY_COMPARE(selected(MediaTrack::Type::Subtitle), QStringList());

        QVERIFY_THROWS_EXCEPTION(AppError, await(player->setAudioTrack("nine")));
    }

    void audioStateIsReadFromTheEngine()
    {
        auto player = quietPlayer();
        await(player->open(MediaFixtures::mkvTwoAudioWithSubs()));
        await(player->setAudioTrack("2"));
        await(player->setVolume(35));
        await(player->play());
        QTRY_VERIFY(player->isPlaying());
        // The output is known once sound flows (slowly on a busy machine).
        QTRY_VERIFY_WITH_TIMEOUT(player->position() > 200ms, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(player->audioState().output, QStringLiteral("null"), 30000);
        const parlowen::MediaAudioState state = player->audioState();
        QCOMPARE(state.trackId, QStringLiteral("2"));
        QCOMPARE(state.volume, std::optional<double>(35.0));
        QCOMPARE(state.muted, std::optional<bool>(false));
        QVERIFY(!state.device.isEmpty());

        await(player->setAudioTrack("no"));
        QTRY_COMPARE(player->audioState().trackId, QStringLiteral("no"));
    }

    void comesToRestAtTheEndOfTheFile_data()
    {
        QTest::addColumn<QString>("clipName");
        QTest::newRow("audio only") << "audioOnly";
        QTest::newRow("video and audio") << "videoWithAudio";
    }

    void comesToRestAtTheEndOfTheFile()
    {
        QFETCH(QString, clipName);
        auto player = quietPlayer();
        await(player->open(clip(clipName)));
        QTRY_VERIFY(player->duration() > 0us);
        const microseconds from = player->duration() - 600ms;
        await(player->seek(from));
        QSignalSpy ended(player.get(), &MpvPlayer::endOfFile);
        QElapsedTimer clock;
        // How far a reported position ran ahead of the time played.
        microseconds worstLead{0};
        connect(player.get(), &MpvPlayer::positionChanged, this, [&](microseconds position) {
            if (ended.isEmpty())
                worstLead = std::max(worstLead, position - from - microseconds(clock.nsecsElapsed() / 1000));
        });
        clock.start();
        await(player->play());
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 5000);
        // The end is announced when playback got there, not when the decoder
        // had read the last packet.
        QVERIFY2(clock.elapsed() >= 450, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!player->isPlaying());
        QVERIFY2(worstLead < 60ms, qPrintable(QString::number(worstLead.count())));
        QVERIFY(player->position() >= player->duration() - 50ms);

        // The file stays open: seeking back and playing works.
        await(player->seek(1s));
        await(player->play());
        QTRY_VERIFY(player->isPlaying());
        QTRY_VERIFY(player->position() > 1s);
    }

    // mpv keeps "end" and the loop points across files: a new file starts
    // without them.
    void aSegmentEndGoesWithItsFile_data()
    {
        QTest::addColumn<bool>("loop");
        QTest::newRow("end") << false;
        QTest::newRow("loop points") << true;
    }

    void aSegmentEndGoesWithItsFile()
    {
        QFETCH(bool, loop);
        auto player = quietPlayer();
        await(player->open(clip("audioOnly")));
        QVERIFY(player->setSegmentEnd(1s, 1500ms, loop));
        const char* property = loop ? "ab-loop-b" : "end";
        QTRY_VERIFY(sameOptionValue(player->readStringProperty(property), "1.5"));

        await(player->open(clip("videoWithAudio")));
        QCOMPARE(player->readStringProperty("end"), QStringLiteral("none"));
        QCOMPARE(player->readStringProperty("ab-loop-a"), QStringLiteral("no"));
        QCOMPARE(player->readStringProperty("ab-loop-b"), QStringLiteral("no"));
        await(player->play());
        QTRY_VERIFY_WITH_TIMEOUT(player->position() > 1800ms, 10000);
    }

    void aPendingCommandFailsWhenThePlayerIsClosed()
    {
        auto player = quietPlayer();
        auto pending = player->open(MediaFixtures::audioOnly());
        player.reset();
        QVERIFY_THROWS_EXCEPTION(AppError, await(std::move(pending)));
    }

    void closesPromptlyWithoutASoundDevice()
    {
        // SDL's sound output opens ALSA's null device when AUDIODEV says so,
        // and its threads then never let libmpv shut down. The player closes
        // in a process of its own, so a hang is a child that never ends.
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("AUDIODEV", "null");
        // No sound server answers either, whatever runs on this machine.
        environment.insert("PULSE_SERVER", "unix:" + m_home->root() + "/no-sound-server");
        environment.insert("PIPEWIRE_REMOTE", m_home->root() + "/no-pipewire");
        environment.insert(kChildMarker, "1");
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"playsAndClosesWithTheSoundOutputsItFinds"});
        QVERIFY(child.waitForStarted());
        // Far beyond a start, play and close on a loaded machine; a hang
        // never ends at all (a failing QTRY waits twice more to report).
        QTRY_VERIFY_WITH_TIMEOUT(child.state() == QProcess::NotRunning, 60000);
        const QString output = QString::fromLocal8Bit(child.readAll());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
        QVERIFY2(output.contains("PASS   : TstMpvPlayer::playsAndClosesWithTheSoundOutputsItFinds"),
                 qPrintable(output));
    }

    // The child's part of the test above; on its own it is skipped.
    void playsAndClosesWithTheSoundOutputsItFinds()
    {
        if (qEnvironmentVariableIsEmpty(kChildMarker))
            QSKIP("runs as the child of closesPromptlyWithoutASoundDevice");
        auto player = std::make_unique<MpvPlayer>(MpvPlayerConfig{});
        QSignalSpy noSound(player.get(), &MpvPlayer::noSoundDevice);
        await(player->open(MediaFixtures::audioOnly()));
        await(player->play());
        QTRY_VERIFY_WITH_TIMEOUT(player->position() > 300ms, 30000);
        // A machine with a sound card of its own may still open it through
        // ALSA; never through SDL.
        const QString output = player->audioState().output;
        QVERIFY2(output != QStringLiteral("sdl"), qPrintable(output));
        if (output == QStringLiteral("null"))
            QTRY_COMPARE(noSound.size(), 1);
        player.reset();
    }

    void probeGivesTheDuration_data()
    {
        QTest::addColumn<QString>("clipName");
        QTest::newRow("video and audio") << "videoWithAudio";
        QTest::newRow("audio only") << "audioOnly";
        QTest::newRow("video only") << "videoOnly";
    }

    void probeGivesTheDuration()
    {
        QFETCH(QString, clipName);
        FileScannerImpl scanner;
        const auto metadata = await(scanner.extractVideoMetadata(clip(clipName)));
        QVERIFY(metadata.has_value());
        QVERIFY2(metadata->duration > 4900ms && metadata->duration < 5100ms,
                 qPrintable(QString::number(metadata->duration.count())));
    }

    void probeGivesNothingForWhatIsNotMedia()
    {
        const QString text = m_home->temp() + "/notes.mp4";
        QFile file(text);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("1\n00:00:01,000 --> 00:00:02,000\nnot a video\n");
        file.close();

        FileScannerImpl scanner;
        QCOMPARE(await(scanner.extractVideoMetadata(text)), std::nullopt);
        QCOMPARE(await(scanner.extractVideoMetadata(m_home->temp() + "/missing.mp4")), std::nullopt);
    }

    // A probe's engine runs threads of its own: it ends with its scanner
    // (the library that asked is gone), and the waiting probe gets nothing.
    void probeEndsWithItsScanner()
    {
        auto scanner = std::make_unique<FileScannerImpl>();
        QCoro::Task<std::optional<parlowen::VideoMetadata>> probing = scanner->extractVideoMetadata(
            clip(QStringLiteral("videoWithAudio")));
        scanner.reset();
        QCOMPARE(await(std::move(probing)), std::nullopt);
    }

    void probeGivesZeroWhenTheSourceNeverAnswers()
    {
        // A named pipe nobody writes to: opening it blocks inside mpv.
        const QString fifo = m_home->temp() + "/stuck.mp4";
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

        FileScannerImpl scanner(800ms);
        QElapsedTimer clock;
        clock.start();
        const auto metadata = await(scanner.extractVideoMetadata(fifo));
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(metadata, std::optional<parlowen::VideoMetadata>(parlowen::VideoMetadata{.duration = 0us}));
        QVERIFY2(elapsed >= 700 && elapsed < 5000, qPrintable(QString::number(elapsed)));

        // Let the abandoned engine finish its open and shut down.
        const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    }

    void startUpEndsWithTheBannerWhenLibmpvIsMissing()
    {
        // Hides the system's libmpv from the application in a mount namespace
        // of its own (needs root or user namespaces; skipped otherwise).
        const QString host = QStringLiteral(PARLOWEN_TEST_BIN_DIR "/parlowen");
        if (!QFileInfo::exists(host) || !QFileInfo::exists(QStringLiteral(PARLOWEN_TEST_BIN_DIR "/data/libapp.so")))
            QSKIP("the application is not built");
        const QString unshare = QStandardPaths::findExecutable("unshare");
        if (unshare.isEmpty() || QProcess::execute(unshare, {"--mount", "--fork", "true"}) != 0)
            QSKIP("no mount namespaces here");

        parlowen::MpvLibrary::ensureLoaded();
        QStringList hidden;
        QFile maps("/proc/self/maps");
        QVERIFY(maps.open(QIODevice::ReadOnly));
        for (const QByteArray& line : maps.readAll().split('\n')) {
            const qsizetype slash = line.indexOf('/');
            const QString path = slash < 0 ? QString() : QString::fromLocal8Bit(line.mid(slash));
            if (path.contains("libmpv.so") && !hidden.contains(path))
                hidden << path;
        }
        QVERIFY(!hidden.isEmpty());
        QString script;
        for (const QString& path : std::as_const(hidden))
            script += QStringLiteral("mount --bind /dev/null '%1' && ").arg(path);
        script += QStringLiteral("exec '%1'").arg(host);

        QProcess process;
        process.start(unshare, {"--mount", "--fork", "sh", "-c", script});
        QVERIFY(process.waitForFinished(30000));
        const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
        QCOMPARE(process.exitCode(), 1);
        QVERIFY2(errors.contains("libmpv was not found"), qPrintable(errors));
        for (const QString& candidate : parlowen::MpvLibrary::defaultCandidates())
            QVERIFY2(errors.contains(candidate), qPrintable(candidate));
    }

private:
    static constexpr const char* kChildMarker = "PARLOWEN_TEST_SOUNDLESS_CHILD";
    std::unique_ptr<TempHome> m_home;
};

QTEST_GUILESS_MAIN(TstMpvPlayer)
#include "tst_mpv_player.moc"
