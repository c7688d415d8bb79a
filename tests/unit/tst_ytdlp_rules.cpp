// The yt-dlp runner's own rules, without running it: which links it hands
// on (and how a typed one is written for it), the choice of a subtitle
// language, the track labels, the reading of a probe's JSON and the
// classification of yt-dlp's error output.
#include "features/library/data/ytdlp_service.h"

#include <QTest>

using namespace parlowen;
using namespace Qt::StringLiterals;

class TstYtdlpRules : public QObject {
    Q_OBJECT

private slots:
    void links_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");
        // Only http and https links with a host are accepted, after blanks around them are
        // trimmed. Anything starting with a dash is refused, since yt-dlp would read it as an
        // option.
        QTest::newRow("https") << u"https://www.example.org/watch?v=abc"_s << true;
        QTest::newRow("http with port") << u"http://127.0.0.1:8080/page.html"_s << true;
        QTest::newRow("blanks around") << u"  https://example.org/v  "_s << true;
        QTest::newRow("an option") << u"--exec=rm -rf ~"_s << false;
        QTest::newRow("leading dash") << u"-https://example.org/"_s << false;
        QTest::newRow("file") << u"file:///etc/passwd"_s << false;
        QTest::newRow("ftp") << u"ftp://example.org/v.mp4"_s << false;
        QTest::newRow("javascript") << u"javascript:alert(1)"_s << false;
        QTest::newRow("no host") << u"https:///path"_s << false;
        QTest::newRow("bare path") << u"/home/ann/video.mp4"_s << false;
        QTest::newRow("empty") << QString() << false;
    }
    void links()
    {
        QFETCH(QString, url);
        QFETCH(bool, accepted);
        QCOMPARE(YtdlpService::isAcceptedLink(url), accepted);
    }

    // What yt-dlp gets for a typed link: a "%" browsers would take as it is
    // becomes "%25"; the links refused above stay refused.
    void importableLinks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("link"); // "" for refused
        QTest::newRow("as it is") << u" https://example.org/watch?v=abc "_s << u"https://example.org/watch?v=abc"_s;
        // A % that does not begin an escape, as in a%b or a trailing %, becomes %25. An existing
        // escape such as %2F is kept.
        QTest::newRow("bare percent") << u"https://example.org/watch?v=a%b"_s << u"https://example.org/watch?v=a%25b"_s;
        QTest::newRow("percent at the end") << u"https://example.org/p%"_s << u"https://example.org/p%25"_s;
        QTest::newRow("encoded stays") << u"https://example.org/watch?v=a%2Fb"_s
                                       << u"https://example.org/watch?v=a%2Fb"_s;
        // Refusal comes before escaping, so these links give nullopt even when they hold a %.
        QTest::newRow("an option") << u"--exec=rm -rf ~"_s << QString();
        QTest::newRow("leading dash") << u"-https://example.org/%"_s << QString();
        QTest::newRow("ftp with a percent") << u"ftp://example.org/a%b"_s << QString();
        QTest::newRow("no host with a percent") << u"https:///a%b"_s << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void importableLinks()
    {
        QFETCH(QString, text);
        QFETCH(QString, link);
        const std::optional<QString> taken = YtdlpService::importableLink(text);
        QCOMPARE(taken.value_or(QString()), link);
        // Every link that is handed out must itself pass isAcceptedLink, so escaping never
        // produces a refused link.
        if (taken)
            QVERIFY(YtdlpService::isAcceptedLink(*taken));
    }

    void subtitleLanguage_data()
    {
        QTest::addColumn<QString>("preferred");
        QTest::addColumn<QStringList>("available");
        QTest::addColumn<QString>("chosen"); // "" for none
        // An exact tag beats an earlier regional one: for en, "en" wins even though "en-GB" is
        // listed first.
        QTest::newRow("candidate order") << u"en"_s << QStringList{u"en-GB"_s, u"en"_s} << u"en"_s;
        // Without an exact match, a tag made of the language plus a hyphen is taken.
        QTest::newRow("prefix") << u"en"_s << QStringList{u"fr"_s, u"en-AU"_s} << u"en-AU"_s;
        // For zh, the Hans variant is preferred even when Hant comes first.
        QTest::newRow("simplified first") << u"zh"_s << QStringList{u"zh-Hant"_s, u"zh-Hans"_s} << u"zh-Hans"_s;
        // nl has no listed candidates, yet it still matches nl-NL by prefix.
        QTest::newRow("unlisted language") << u"nl"_s << QStringList{u"nl-NL"_s} << u"nl-NL"_s;
        // "eng" starts with "en" but has no hyphen after it, so it does not count as a prefix and
        // nothing is chosen.
        QTest::newRow("no false prefix") << u"en"_s << QStringList{u"eng"_s, u"es"_s} << QString();
        QTest::newRow("nothing") << u"ja"_s << QStringList{} << QString();
    }
    void subtitleLanguage()
    {
        QFETCH(QString, preferred);
        QFETCH(QStringList, available);
        QFETCH(QString, chosen);
        QCOMPARE(YtdlpService::resolveSubtitleLang(preferred, available).value_or(QString()), chosen);
    }

    void trackLabels()
    {
        // The name is trimmed and shown with the code in parentheses. A name equal to the code, a
        // blank name or a missing name shows the code alone.
        QCOMPARE((YtdlpSubtitleTrack{u"en"_s, u" English "_s}).displayLabel(), u"English (en)"_s);
        QCOMPARE((YtdlpSubtitleTrack{u"en"_s, u"en"_s}).displayLabel(), u"en"_s);
        QCOMPARE((YtdlpSubtitleTrack{u"en"_s, u"  "_s}).displayLabel(), u"en"_s);
        QCOMPARE((YtdlpSubtitleTrack{u"en"_s, std::nullopt}).displayLabel(), u"en"_s);
    }

    void probeAnswers()
    {
        // A missing title falls back to "Untitled", and the duration is truncated, so 12.9 becomes
        // 12.
        const YtdlpProbeResult plain = YtdlpService::parseProbe(R"({"duration": 12.9, "id": "x1"})");
        QCOMPARE(plain.title, u"Untitled"_s);
        QCOMPARE(plain.durationSeconds, 12);
        QCOMPARE(plain.id, u"x1"_s);
        QVERIFY(plain.subtitleTracks.isEmpty());

        // Keys in the answer's order; a blank key is skipped; the name is the
        // first non-empty "name" (or "language") among the entries.
        const YtdlpProbeResult tracks = YtdlpService::parseProbe(R"({
            "title": "T", "duration": null,
            "subtitles": {"fr": [{"name": ""}, {"name": " Français "}], " ": [], "de": [{"language": "Deutsch"}],
                          "en": "not a list"},
            "automatic_captions": {"ko": [{"name": null, "language": null}, 7, {"name": "Korean"}]}})");
        QCOMPARE(tracks.title, u"T"_s);
        // A null duration reads as 0, while a string duration throws (see badProbeAnswers).
        QCOMPARE(tracks.durationSeconds, 0);
        // The blank " " key is skipped. "en" is kept even though its value is not a list.
        QCOMPARE(tracks.subtitleLanguages, (QStringList{u"fr"_s, u"de"_s, u"en"_s}));
        QCOMPARE(tracks.subtitleTracks[0].name, std::optional<QString>(u"Français"_s));
        QCOMPARE(tracks.subtitleTracks[1].name, std::optional<QString>(u"Deutsch"_s));
        // en's value is not a list, so it has no entries to take a name from.
        QCOMPARE(tracks.subtitleTracks[2].name, std::optional<QString>());
        QCOMPARE(tracks.automaticCaptionLanguages, QStringList{u"ko"_s});
        // A null name and language, and a non-object entry, are passed over until "Korean".
        QCOMPARE(tracks.automaticCaptionTracks[0].name, std::optional<QString>(u"Korean"_s));
    }

    void badProbeAnswers_data()
    {
        QTest::addColumn<QByteArray>("json");
        // Each of these must throw: output that is not a JSON object, or a known key holding the
        // wrong type.
        QTest::newRow("not JSON") << QByteArray("WARNING: something\n{");
        QTest::newRow("a list") << QByteArray("[]");
        QTest::newRow("title a number") << QByteArray(R"({"title": 5})");
        QTest::newRow("duration a text") << QByteArray(R"({"duration": "12"})");
        QTest::newRow("subtitles a list") << QByteArray(R"({"subtitles": []})");
    }
    void badProbeAnswers()
    {
        QFETCH(QByteArray, json);
        // Any exception derived from std::exception satisfies the check.
        QVERIFY_THROWS_EXCEPTION(std::exception, YtdlpService::parseProbe(json));
    }

    void errorKinds_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("extractor");
        QTest::addColumn<bool>("jsRuntime");
        // yt-dlp output falls into extractor failures (an unsupported URL, HTTP 403, a sign-in
        // demand), a missing JavaScript runtime (including a Deno error), or neither, as with a
        // network timeout. No row sets both flags.
        QTest::newRow("unsupported") << u"ERROR: Unsupported URL: https://x"_s << true << false;
        QTest::newRow("403") << u"ERROR: HTTP Error 403: Forbidden"_s << true << false;
        QTest::newRow("sign in") << u"Sign in to confirm you're not a bot"_s << true << false;
        QTest::newRow("no runtime") << u"WARNING: No supported JavaScript runtime could be found"_s << false << true;
        QTest::newRow("deno") << u"ERROR: Deno exited"_s << false << true;
        QTest::newRow("network") << u"ERROR: Unable to download webpage: timed out"_s << false << false;
    }
    void errorKinds()
    {
        QFETCH(QString, text);
        QFETCH(bool, extractor);
        QFETCH(bool, jsRuntime);
        QCOMPARE(YtdlpService::isExtractorError(text), extractor);
        QCOMPARE(YtdlpService::isMissingJsRuntimeError(text), jsRuntime);
    }
};

QTEST_GUILESS_MAIN(TstYtdlpRules)
#include "tst_ytdlp_rules.moc"
