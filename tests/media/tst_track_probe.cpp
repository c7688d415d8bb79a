/*
 * Tests MediaTrackProbe: static helpers that spot English markers, filter subtitle codecs, choose
 * default audio and subtitle tracks, resolve a stored subtitle choice and format labels, plus
 * probes of real fixture files through a player. fromTrackList turns a player's track list into
 * ProbedTracks, dropping pseudo tracks, files beside the media and unsupported codecs, and falls
 * back to a synthetic audio track when no real audio remains. probe() is awaited with test::await
 * and yields an empty optional when the player refuses the file or no track report arrives within
 * its time limit. initTestCase sets the C numeric locale and checks three fixtures.
 */
#include "db/db_test_support.h"
#include "features/library/data/media_track_probe.h"
#include "media/mpv_player.h"
#include "support/log_capture.h"
#include "support/media_fixtures.h"
#include "support/silent_media_player.h"
#include "support/temp_home.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <clocale>
#include <memory>

using namespace parlowen;
using namespace std::chrono_literals;
using test::MediaFixtures;
using test::TempHome;

namespace {

// Only the fields the tests vary are set; the rest, such as external, keep their defaults.
MediaTrack track(MediaTrack::Type type, const QString& id, const QString& language = {}, const QString& title = {},
                 const QString& codec = {})
{
    MediaTrack t;
    t.type = type;
    t.id = id;
    t.language = language;
    t.title = title;
    t.codec = codec;
    return t;
}

DetectedSubtitleTrackInfo subtitle(const QString& id, const QString& language, const QString& title = {})
{
    // The codec is fixed to subrip so that only language and title decide the default choice.
    return {id, language, title, QStringLiteral("subrip")};
}

} // namespace

class TstTrackProbe : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // libmpv refuses to create a player unless LC_NUMERIC is "C", and the probe tests create
        // players.
        std::setlocale(LC_NUMERIC, "C");
        QVERIFY(!MediaFixtures::mkvTwoAudioWithSubs().isEmpty());
        QVERIFY(!MediaFixtures::mp4WithMovText().isEmpty());
        QVERIFY(!MediaFixtures::videoOnly().isEmpty());
    }

    void init() { m_home = std::make_unique<TempHome>(); }
    void cleanup() { m_home.reset(); }

    void englishMarker_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        // The rows show matching after trimming and ignoring case, on en, eng or English as a
        // whole token split by -, _, space, dot, slash or comma; "enhanced" and the "en2" in
        // "zh-en2" are not whole tokens.
        QTest::newRow("null") << QString() << false;
        QTest::newRow("blank") << QStringLiteral("  ") << false;
        QTest::newRow("en") << QStringLiteral("en") << true;
        QTest::newRow("ENG padded") << QStringLiteral(" ENG ") << true;
        QTest::newRow("English") << QStringLiteral("English") << true;
        QTest::newRow("en-US") << QStringLiteral("en-US") << true;
        QTest::newRow("eng-sdh") << QStringLiteral("eng-sdh") << true;
        QTest::newRow("English SDH") << QStringLiteral("English SDH") << true;
        QTest::newRow("eng_forced") << QStringLiteral("eng_forced") << true;
        QTest::newRow("subs.en") << QStringLiteral("subs.en") << true;
        QTest::newRow("a/en,b") << QStringLiteral("a/en,b") << true;
        QTest::newRow("enhanced") << QStringLiteral("enhanced") << false;
        QTest::newRow("zh-en2") << QStringLiteral("zh-en2") << false;
        QTest::newRow("jpn") << QStringLiteral("jpn") << false;
    }
    void englishMarker()
    {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        QCOMPARE(MediaTrackProbe::containsEnglishMarker(text), expected);
    }

    void supportedCodec_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<bool>("expected");
        // Case is ignored; the text codecs pass, while mov_text and the bitmap codecs PGS and DVD
        // fail, and "assa" shows that the whole name must match, not a prefix.
        QTest::newRow("none") << QString() << false;
        QTest::newRow("subrip") << QStringLiteral("subrip") << true;
        QTest::newRow("SubRip upper") << QStringLiteral("SUBRIP") << true;
        QTest::newRow("webvtt") << QStringLiteral("webvtt") << true;
        QTest::newRow("ass") << QStringLiteral("ass") << true;
        QTest::newRow("ssa") << QStringLiteral("SSA") << true;
        QTest::newRow("srt") << QStringLiteral("srt") << true;
        QTest::newRow("lrc") << QStringLiteral("lrc") << true;
        QTest::newRow("mov_text") << QStringLiteral("mov_text") << false;
        QTest::newRow("pgs") << QStringLiteral("hdmv_pgs_subtitle") << false;
        QTest::newRow("dvd") << QStringLiteral("dvd_subtitle") << false;
        QTest::newRow("assa is not ass") << QStringLiteral("assa") << false;
    }
    void supportedCodec()
    {
        QFETCH(QString, codec);
        QFETCH(bool, expected);
        QCOMPARE(MediaTrackProbe::isSupportedEmbeddedSubtitleCodec(codec), expected);
    }

    void defaultSubtitle_data()
    {
        QTest::addColumn<QList<DetectedSubtitleTrackInfo>>("tracks");
        // An English track found by language or title wins, the first one if several; otherwise
        // the first track; an empty list gives none.
        QTest::addColumn<QString>("expected"); // null: none
        QTest::newRow("none") << QList<DetectedSubtitleTrackInfo>{} << QString();
        QTest::newRow("one") << QList{subtitle("3", "jpn")} << QStringLiteral("3");
        QTest::newRow("jpn eng") << QList{subtitle("1", "jpn"), subtitle("2", "eng")} << QStringLiteral("2");
        QTest::newRow("jpn chi") << QList{subtitle("1", "jpn"), subtitle("2", "chi")} << QStringLiteral("1");
        QTest::newRow("english by title")
            << QList{subtitle("1", "jpn"), subtitle("2", QString(), QStringLiteral("English SDH"))}
            << QStringLiteral("2");
        QTest::newRow("first english wins")
            << QList{subtitle("1", "chi"), subtitle("2", "en"), subtitle("3", "eng")} << QStringLiteral("2");
    }
    void defaultSubtitle()
    {
        QFETCH(QList<DetectedSubtitleTrackInfo>, tracks);
        QFETCH(QString, expected);
        const std::optional<QString> id = MediaTrackProbe::computeDefaultEmbeddedSubtitleId(tracks);
        QCOMPARE(id.value_or(QString()), expected);
        // has_value is checked apart from the value, because value_or(QString()) alone cannot tell
        // a missing id from an empty one.
        QCOMPARE(id.has_value(), !expected.isNull());
    }

    void storedSubtitleChoice()
    {
        const QList tracks{subtitle("1", "jpn"), subtitle("2", "eng")};
        using Stored = std::optional<std::optional<QString>>;
        QCOMPARE(MediaTrackProbe::resolveSubtitleChoice(Stored{}, tracks), std::optional<QString>(QStringLiteral("2")));
        QCOMPARE(MediaTrackProbe::resolveSubtitleChoice(Stored{std::optional<QString>{}}, tracks),
                 std::optional<QString>());
        QCOMPARE(MediaTrackProbe::resolveSubtitleChoice(Stored{QStringLiteral("1")}, tracks),
                 std::optional<QString>(QStringLiteral("1")));
        QCOMPARE(MediaTrackProbe::resolveSubtitleChoice(Stored{QStringLiteral("9")}, tracks),
                 std::optional<QString>(QStringLiteral("2")));
    }

    void pseudoTracksGiveTheSyntheticAudioTrack()
    {
        // "auto" and "no" are not real audio streams, the video track adds none, and the PGS
        // subtitle has an unsupported codec, so only the synthetic audio track remains and no
        // subtitles.
        const ProbedTracks probed = MediaTrackProbe::fromTrackList(
            {track(MediaTrack::Type::Audio, QStringLiteral("auto")),
             track(MediaTrack::Type::Audio, QStringLiteral("no")), track(MediaTrack::Type::Video, QStringLiteral("1")),
             track(MediaTrack::Type::Subtitle, QStringLiteral("1"), QStringLiteral("eng"), {},
                   QStringLiteral("hdmv_pgs_subtitle"))});
        QCOMPARE(probed.audioTracks, QList{MediaTrackProbe::syntheticAudioTrack()});
        QCOMPARE(MediaTrackProbe::syntheticAudioTrack(),
                 (DetectedAudioTrackInfo{QStringLiteral("auto"), QStringLiteral("und"), QStringLiteral("默认"), true}));
        QCOMPARE(MediaTrackProbe::defaultAudioTrackId(probed.audioTracks), QStringLiteral("auto"));
        QVERIFY(probed.subtitleTracks.isEmpty());
    }

    void subtitleFilesBesideTheMediaAreNotStreams()
    {
        // mpv lists "clip.srt" beside "clip.mp4" as a track of its own.
        MediaTrack beside = track(MediaTrack::Type::Subtitle, QStringLiteral("2"), QStringLiteral("eng"), {},
                                  QStringLiteral("subrip"));
        // The external flag marks the file beside the media, so only embedded subtitle "1" is
        // kept.
        beside.external = true;
        const ProbedTracks probed = MediaTrackProbe::fromTrackList(
            {track(MediaTrack::Type::Audio, QStringLiteral("1")),
             track(MediaTrack::Type::Subtitle, QStringLiteral("1"), QStringLiteral("jpn"), {}, QStringLiteral("ass")),
             beside});
        QCOMPARE(probed.subtitleTracks.size(), 1);
        QCOMPARE(probed.subtitleTracks.first().id, QStringLiteral("1"));
    }

    void labels_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QString>("audio");
        QTest::addColumn<QString>("subtitle");
        // Parts are joined with " · ", and an empty language is shown as "未知"; subtitle labels add
        // the codec in upper case between language and title, and an empty title or codec is left
        // out, so "jpn" with neither gives "字幕 · jpn".
        QTest::newRow("all") << "eng"
                             << "English"
                             << "subrip"
                             << "音轨 · eng · English"
                             << "字幕 · eng · SUBRIP · English";
        QTest::newRow("no language") << ""
                                     << ""
                                     << "ass"
                                     << "音轨 · 未知"
                                     << "字幕 · 未知 · ASS";
        QTest::newRow("no codec") << "jpn"
                                  << ""
                                  << ""
                                  << "音轨 · jpn"
                                  << "字幕 · jpn";
    }
    void labels()
    {
        QFETCH(QString, language);
        QFETCH(QString, title);
        QFETCH(QString, codec);
        QFETCH(QString, audio);
        QFETCH(QString, subtitle);
        // The false is the audio track's default flag.
        QCOMPARE(MediaTrackProbe::formatAudioTrackLabel({QStringLiteral("1"), language, title, false}), audio);
        QCOMPARE(MediaTrackProbe::formatSubtitleTrackLabel({QStringLiteral("1"), language, title, codec}), subtitle);
    }

    void mkvWithEnglishAndJapaneseTracks()
    {
        // The fixture holds English and Japanese audio and subtitles; neither audio track is
        // flagged default, yet the first is chosen, and the English subtitle becomes the default.
        const std::optional<ProbedTracks> probed = test::await(
            MediaTrackProbe().probe(MediaFixtures::mkvTwoAudioWithSubs()));
        QVERIFY(probed);
        QCOMPARE(probed->audioTracks.size(), 2);
        QCOMPARE(probed->audioTracks[0].language, QStringLiteral("eng"));
        QCOMPARE(probed->audioTracks[0].title, QStringLiteral("English"));
        QCOMPARE(probed->audioTracks[1].language, QStringLiteral("jpn"));
        QVERIFY(!probed->audioTracks[0].isDefault);
        QCOMPARE(MediaTrackProbe::defaultAudioTrackId(probed->audioTracks), probed->audioTracks[0].id);
        QCOMPARE(probed->subtitleTracks.size(), 2);
        QCOMPARE(probed->subtitleTracks[0].language, QStringLiteral("eng"));
        QCOMPARE(probed->subtitleTracks[1].language, QStringLiteral("jpn"));
        QCOMPARE(MediaTrackProbe::computeDefaultEmbeddedSubtitleId(probed->subtitleTracks),
                 std::optional<QString>(probed->subtitleTracks[0].id));
    }

    void movTextStreamIsDropped()
    {
        // The mov_text stream is dropped as unsupported, but real audio remains, so the synthetic
        // "auto" track is not used.
        const auto probed = test::await(MediaTrackProbe().probe(MediaFixtures::mp4WithMovText()));
        QVERIFY(probed);
        QVERIFY(probed->subtitleTracks.isEmpty());
        QVERIFY(!probed->audioTracks.isEmpty());
        QVERIFY(probed->audioTracks.first().id != QStringLiteral("auto"));
    }

    void videoOnlyGetsTheSyntheticTrack()
    {
        const auto probed = test::await(MediaTrackProbe().probe(MediaFixtures::videoOnly()));
        QVERIFY(probed);
        QCOMPARE(probed->audioTracks, QList{MediaTrackProbe::syntheticAudioTrack()});
    }

    void probeIsSilentAndPaused()
    {
        auto player = MediaTrackProbe::createSilentPlayer();
        // The silent player's audio output is set to "null".
        QCOMPARE(player->readStringProperty("ao"), QStringLiteral("null"));
        int created = 0;
        bool played = false;
        // The factory counts the players it makes and records any switch to playing, so the test
        // can show one player per probe and no playback.
        const MediaTrackProbe probe([&] {
            auto p = MediaTrackProbe::createSilentPlayer();
            ++created;
            QObject::connect(p.get(), &MediaPlayer::playingChanged, [&played](bool playing) { played |= playing; });
            return std::unique_ptr<MediaPlayer>(std::move(p));
        });
        QVERIFY(test::await(probe.probe(MediaFixtures::mkvTwoAudioWithSubs())));
        QCOMPARE(created, 1);
        QVERIFY(!played);
    }

    void fileThatIsNotMediaGivesNothing()
    {
        const QString path = m_home->temp() + QStringLiteral("/notes.mp4");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("just some text, not a video\n");
        file.close();
        // The player's refusal ends the probe, not its time limit (here one
        // that a loaded machine never reaches).
        const MediaTrackProbe probe({}, std::chrono::minutes(2));
        test::LogCapture log;
        QVERIFY(!test::await(probe.probe(path)));
        QVERIFY(!test::await(probe.probe(m_home->temp() + QStringLiteral("/missing.mkv"))));
        QCOMPARE(log.matching(QStringLiteral("Track analysis failed for ")).size(), 2);
        QVERIFY(!log.contains(QStringLiteral("within the limit")));
    }

    void noTrackReportWithinTheLimitGivesNothing()
    {
        // This player never reports tracks, so the probe can only end at the 200 ms limit.
        const MediaTrackProbe probe([] { return std::make_unique<test::SilentMediaPlayer>(); }, 200ms);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!test::await(probe.probe(QStringLiteral("/nowhere.mkv"))));
        // The wait's timer is a coarse one: it may fire up to 5 % early, and
        // the millisecond clocks round on top of that.
        QVERIFY2(timer.elapsed() >= 180, qPrintable(QString::number(timer.elapsed())));
    }

private:
    // Recreated in init and reset in cleanup, so each test's temp folder is its own.
    std::unique_ptr<TempHome> m_home;
};

QTEST_GUILESS_MAIN(TstTrackProbe)
#include "tst_track_probe.moc"
