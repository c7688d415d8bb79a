/*
 * Drives SubtitleMatcher with subtitle names placed in one folder and checks which of them it
 * pairs with a media path, the language it reads from each name and the log lines it writes for
 * each candidate. The static helpers are tested on their own: name cleaning, base name, percent
 * decoding, season and episode parsing, and the default language.
 */
#include "features/subtitles/domain/subtitle_matcher.h"
#include "support/log_capture.h"

#include <QTest>

using namespace parlowen;

namespace {

// "file name:language" for each matched track.
QStringList describe(const QList<SubtitleTrack>& tracks)
{
    QStringList out;
    for (const SubtitleTrack& track : tracks)
        out.append(track.filePath.section(u'/', -1) + u':' + track.language);
    return out;
}

// Prefixes each name with the same folder, so the matcher gets full paths.
QStringList inFolder(const QStringList& names)
{
    QStringList out;
    for (const QString& name : names)
        out.append(QStringLiteral("/media/subs/") + name);
    return out;
}

} // namespace

class TestSubtitleMatcher : public QObject {
    Q_OBJECT

private slots:
    // Names match regardless of case and may carry a language suffix after a dot, underscore or
    // hyphen. A name with no suffix gets en, and an unrelated name is left out.
    void matching_data()
    {
        QTest::addColumn<QString>("media");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QStringList>("subtitles");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("same name, suffixes, other")
            << QStringLiteral("/media/Movie.mkv") << QString()
            << QStringList{"Movie.srt", "movie.en.srt", "Movie_zh.ass", "Movie-forced.vtt", "Other.srt"}
            << QStringList{"Movie.srt:en", "movie.en.srt:en", "Movie_zh.ass:zh", "Movie-forced.vtt:en"};
        // Season and episode must agree, so e02 matches and e03 does not, and the 1x02 form
        // matches S01E02.
        QTest::newRow("season and episode")
            << QStringLiteral("/media/Show.S01E02.1080p.mkv") << QString()
            << QStringList{"show s01 e02 chs.srt", "show s01 e03 chs.srt"} << QStringList{"show s01 e02 chs.srt:zh"};
        QTest::newRow("cross form matches season form")
            << QStringLiteral("/media/Show 1x02.mp4") << QString() << QStringList{"Show.S01E02.srt"}
            << QStringList{"Show.S01E02.srt:en"};
        // Only the media name is percent-decoded: a subtitle name holding %20 keeps it and no
        // longer matches, and an escape that cannot be decoded leaves the media name as it was.
        QTest::newRow("percent-decoded media name") << QStringLiteral("/media/My%20Movie.mp4") << QString()
                                                    << QStringList{"My Movie.srt"} << QStringList{"My Movie.srt:en"};
        QTest::newRow("subtitle names are not decoded")
            << QStringLiteral("/media/My Movie.mp4") << QString() << QStringList{"My%20Movie.srt"} << QStringList{};
        QTest::newRow("malformed escape kept as it is")
            << QStringLiteral("/media/100%.mp4") << QString() << QStringList{"100%.srt"} << QStringList{"100%.srt:en"};
        // english is not stripped from the media name, so Movie.english never reduces to Movie and
        // Movie.en.srt stays unmatched.
        QTest::newRow("english is no cleaning token")
            << QStringLiteral("/media/Movie.english.mkv") << QString() << QStringList{"Movie.en.srt"} << QStringList{};
        // For a content URI the display name takes the place of the path's last segment, so 42.srt
        // does not match, and a display name made only of blanks is ignored.
        QTest::newRow("display name replaces the path's name")
            << QStringLiteral("content://media/external/video/42") << QStringLiteral("Lesson.mp4")
            << QStringList{"Lesson.ja.srt", "42.srt"} << QStringList{"Lesson.ja.srt:ja"};
        QTest::newRow("blank display name ignored") << QStringLiteral("/media/Lesson.mp4") << QStringLiteral("  ")
                                                    << QStringList{"Lesson.srt"} << QStringList{"Lesson.srt:en"};
        // Full names, three-letter tags and two-letter tags all map to two-letter codes, and both
        // zh-hant and tc give zh.
        QTest::newRow("languages by name")
            << QStringLiteral("/media/Film.mkv") << QString()
            << QStringList{"Film.spanish.srt", "Film.fre.srt", "Film-de.srt",  "Film_japanese.ass", "Film.kor.vtt",
                           "Film.it.srt",      "Film.por.srt", "Film.rus.lrc", "Film.zh-hant.srt",  "Film.tc.srt"}
            << QStringList{"Film.spanish.srt:es", "Film.fre.srt:fr", "Film-de.srt:de",  "Film_japanese.ass:ja",
                           "Film.kor.vtt:ko",     "Film.it.srt:it",  "Film.por.srt:pt", "Film.rus.lrc:ru",
                           "Film.zh-hant.srt:zh", "Film.tc.srt:zh"};
    }
    void matching()
    {
        QFETCH(QString, media);
        QFETCH(QString, displayName);
        QFETCH(QStringList, subtitles);
        QFETCH(QStringList, expected);
        test::LogCapture log;
        const QList<SubtitleTrack> tracks = SubtitleMatcher().matchSubtitlesToVideo(media, inFolder(subtitles),
                                                                                    displayName);
        QCOMPARE(describe(tracks), expected);
        // Every matched file comes back as an external track: not embedded, with no track index
        // and with a null title.
        for (const SubtitleTrack& track : tracks) {
            QVERIFY(!track.isEmbedded);
            QVERIFY(!track.trackIndex);
            QVERIFY(track.title.isNull());
        }
        QVERIFY(log.contains(QStringLiteral("=== SubtitleMatcher.matchSubtitlesToVideo ===")));
        // Each candidate logs exactly one verdict, so matches plus misses add up to the number of
        // subtitle files.
        QCOMPARE(log.matching(QStringLiteral("✓ MATCH FOUND: ")).size(), expected.size());
        QCOMPARE(log.matching(QStringLiteral("✗ NO MATCH: ")).size(), subtitles.size() - expected.size());
    }

    // Cleaning lowercases the name, turns each run of dots, underscores and hyphens into one dot,
    // and drops a language token that follows a separator. A token at the start, one inside a
    // longer word or one after a blank stays.
    void cleanFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("cleaned");
        QTest::newRow("repeated token") << QStringLiteral("a.en.en") << QStringLiteral("a.en");
        // The result keeps cn, so zh-cn is not removed as one whole token.
        QTest::newRow("list order decides") << QStringLiteral("movie.zh-cn") << QStringLiteral("movie.cn");
        QTest::newRow("token at the start stays") << QStringLiteral("En.movie") << QStringLiteral("en.movie");
        QTest::newRow("inner token") << QStringLiteral("Movie.EN_sub") << QStringLiteral("movie.sub");
        QTest::newRow("separator runs") << QStringLiteral("x__y--z.-w") << QStringLiteral("x.y.z.w");
        QTest::newRow("blank is no separator") << QStringLiteral("movie en") << QStringLiteral("movie en");
        QTest::newRow("word containing a token") << QStringLiteral("movie.enter") << QStringLiteral("movie.enter");
        QTest::newRow("several tokens") << QStringLiteral("show.chs.eng") << QStringLiteral("show.");
    }
    void cleanFileName()
    {
        QFETCH(QString, name);
        QFETCH(QString, cleaned);
        QCOMPARE(SubtitleMatcher::cleanFileName(name), cleaned);
    }

    void baseNameAndDecoding()
    {
        // baseName drops only the last suffix, and a name whose only dot is at its start stays
        // whole.
        QCOMPARE(SubtitleMatcher::baseName(QStringLiteral("a.b.c")), QStringLiteral("a.b"));
        QCOMPARE(SubtitleMatcher::baseName(QStringLiteral(".hidden")), QStringLiteral(".hidden"));
        QCOMPARE(SubtitleMatcher::baseName(QStringLiteral("plain")), QStringLiteral("plain"));
        // Escapes are decoded as UTF-8 and a plus sign stays a plus. A bad hex pair, an escape run
        // that is not complete UTF-8 or an escape cut off at the end gives no value.
        QCOMPARE(SubtitleMatcher::decodeUriComponent(QStringLiteral("%E8%A7%86%E9%A2%91+x")), QStringLiteral("视频+x"));
        QVERIFY(!SubtitleMatcher::decodeUriComponent(QStringLiteral("%zz")));
        QVERIFY(!SubtitleMatcher::decodeUriComponent(QStringLiteral("%E8%A7")));
        QVERIFY(!SubtitleMatcher::decodeUriComponent(QStringLiteral("end%2")));
    }

    // The s and e parts may be split by a dot or a spaced hyphen. 1920x1080 is not read as an
    // episode, and a three-digit season after s is rejected.
    void seasonEpisode_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("season"); // -1: none
        QTest::addColumn<int>("episode");
        QTest::newRow("S01E02") << QStringLiteral("show.s01e02.720p") << 1 << 2;
        QTest::newRow("s1.e2") << QStringLiteral("show s1.e2") << 1 << 2;
        QTest::newRow("s01 - e10") << QStringLiteral("show s01 - e10") << 1 << 10;
        QTest::newRow("1x02") << QStringLiteral("show 1x02") << 1 << 2;
        QTest::newRow("resolution is no episode") << QStringLiteral("show 1920x1080") << -1 << -1;
        QTest::newRow("three-digit season") << QStringLiteral("show s100e02") << -1 << -1;
        QTest::newRow("none") << QStringLiteral("movie") << -1 << -1;
    }
    void seasonEpisode()
    {
        QFETCH(QString, name);
        QFETCH(int, season);
        QFETCH(int, episode);
        const auto pair = SubtitleMatcher::seasonEpisode(name);
        if (season < 0) {
            QVERIFY(!pair);
            return;
        }
        QVERIFY(pair);
        QCOMPARE(pair->first, season);
        QCOMPARE(pair->second, episode);
    }

    // A name without a known tag gives en. A tag also counts at the start of a name before a
    // blank, but zhx is not a tag.
    void languageDefaultsToEnglish()
    {
        QCOMPARE(SubtitleMatcher::extractLanguageFromFileName(QStringLiteral("movie.srt")), QStringLiteral("en"));
        QCOMPARE(SubtitleMatcher::extractLanguageFromFileName(QStringLiteral("zh movie.srt")), QStringLiteral("zh"));
        QCOMPARE(SubtitleMatcher::extractLanguageFromFileName(QStringLiteral("movie.zhx.srt")), QStringLiteral("en"));
        // Chinese is tested first: "sc" wins over a later Spanish tag.
        QCOMPARE(SubtitleMatcher::extractLanguageFromFileName(QStringLiteral("movie.es.sc.srt")), QStringLiteral("zh"));
    }

    // The three matches from a single call must get three different ids.
    void idsAreDistinctWithinOneRun()
    {
        test::LogCapture quiet;
        const QList<SubtitleTrack> tracks = SubtitleMatcher().matchSubtitlesToVideo(
            QStringLiteral("/m/Movie.mkv"), inFolder({"Movie.srt", "Movie.en.srt", "Movie.zh.srt"}));
        QCOMPARE(tracks.size(), 3);
        QSet<QString> ids;
        for (const SubtitleTrack& track : tracks)
            ids.insert(track.id);
        QCOMPARE(ids.size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestSubtitleMatcher)
#include "tst_subtitle_matcher.moc"
