/*
 * Unit tests for the library's value types and helpers. They cover Video and LibraryState copy and
 * emptiness rules, SubtitleCue, the track JSON encoder and decoder, StoredDateReader checked
 * against IsoDateTime::parse, TimestampId, video readability checks, LibraryRemoteRefreshTrigger
 * and the received-files folder check in LanShareFiles. Qt Test calls init before and cleanup
 * after every test function and every data row, so each run gets its own TempHome; the file tests
 * write into its documents() folder, and LanShareFiles::rootFolder() lies under that folder.
 * Data-driven slots take their rows from the matching _data slot, and the JSON reader rows come
 * from tables at namespace scope.
 */
#include "core/errors/app_error.h"
#include "features/library/application/library_remote_refresh_trigger.h"
#include "features/library/data/lan_share_files.h"
#include "features/library/data/stored_date_reader.h"
#include "features/library/data/video_readability_service.h"
#include "features/library/domain/library_state.h"
#include "domain/subtitle_cue.h"
#include "domain/timestamp_id.h"
#include "domain/video.h"
#include "features/library/domain/video_track_json.h"
#include "support/await_task.h"
#include "support/temp_home.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTest>

#include <memory>
#include <thread>
#include <ctime>
#include <vector>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Sets nearly every field to a value that differs from a default Video, so a copy or comparison
// that drops or resets a field shows up as a mismatch. The values include non-ASCII title text, a
// duration with a sub-millisecond part (61 s and 500 µs), one local and one UTC date, and one
// track of each kind.
Video fullVideo()
{
    Video v;
    v.id = u"v1"_s;
    v.filePath = u"/media/a.mp4"_s;
    v.contentUri = u"content://a"_s;
    v.fileName = u"a.mp4"_s;
    v.fileSize = 1234;
    v.duration = 61'000'500us;
    v.hash = u"h"_s;
    v.title = u"标题"_s;
    v.thumbnailPath = u"/thumbs/a.png"_s;
    v.subtitleTracks = {{u"1"_s, u"en"_s, u"/subs/a.srt"_s, false, std::nullopt, QString()}};
    v.audioTracks = {{u"a1"_s, u"ja"_s, 1, u"Main"_s, true}};
    v.lastPlayedPosition = 5s;
    v.createdAt = IsoDateTime::local(2025, 3, 4, 9, 5, 7, 250);
    v.updatedAt = IsoDateTime::utc(2025, 3, 5);
    v.importSource = ImportSource::youtube;
    v.importStatus = ImportStatus::ready;
    v.youtubeUrl = u"https://youtu.be/x"_s;
    v.youtubeSubtitleTaskId = u"task"_s;
    return v;
}

// Creates the parent folders first, since opening a QFile does not create them, then writes one
// byte so the path names an existing regular file.
void writeFile(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
}

// Track lists for the reader: kept out of the test class, whose parser
// trips over unbalanced brackets inside string literals.
struct ReadCase {
    // Rows for trackJsonReadsLikeAFullParser: name becomes the data row name, json is the input,
    // and the rest are the expected fields of the single decoded track, with UTF-8 text turned
    // into QString when the rows are built.
    const char* name;
    const char* json;
    const char* filePath;
    bool embedded;
    int trackIndex;
    const char* title;
};

// Shared start of each list: one track object with id "1" and language "en", left open so adjacent
// string literals append the remaining members and the closing brackets; it is undefined after the
// tables so the name does not reach the test class.
#define TRACK_HEAD "[{\"id\":\"1\",\"language\":\"en\","
// Each input must decode to exactly one track. The last of a repeated key wins, and an unknown
// member with nested values is skipped. A leading UTF-8 byte order mark is accepted. A flag reads
// true for numbers equal to one such as 1e0 and 10E-1 but false for the huge integer, and a track
// index of -0 reads as 0.
const ReadCase kReadCases[] = {
    {"plain", TRACK_HEAD "\"file_path\":\"/a.srt\",\"is_embedded\":1,\"track_index\":3,\"title\":\"T\"}]", "/a.srt",
     true, 3, "T"},
    {"white space", " [ {\"id\" : \"1\" ,\n\"language\":\"en\",\t\"file_path\":\"/a\"} ] \r\n", "/a", false, -1,
     "<null>"},
    {"simple escapes", TRACK_HEAD "\"file_path\":\"C:\\\\v\\/a \\\"x\\\".srt\",\"title\":\"a\\tb\\nc\"}]",
     "C:\\v/a \"x\".srt", false, -1, "a\tb\nc"},
    {"unicode escape", TRACK_HEAD "\"file_path\":\"\\u5b57\\ud83d\\ude00.srt\"}]", "\u5b57\U0001F600.srt", false, -1,
     "<null>"},
    {"utf-8", TRACK_HEAD "\"file_path\":\"/\u5b57\u5e55/\U0001F600.srt\"}]", "/\u5b57\u5e55/\U0001F600.srt", false, -1,
     "<null>"},
    {"repeated key, last wins",
     TRACK_HEAD "\"file_path\":\"a\",\"file_path\":\"b\",\"is_embedded\":1,\"is_embedded\":0}]", "b", false, -1,
     "<null>"},
    {"flag 1e0", TRACK_HEAD "\"file_path\":\"\",\"is_embedded\":1e0,\"track_index\":-0}]", "", true, 0, "<null>"},
    {"flag 10E-1", TRACK_HEAD "\"file_path\":\"\",\"is_embedded\":10E-1}]", "", true, -1, "<null>"},
    {"huge flag", TRACK_HEAD "\"file_path\":\"\",\"is_embedded\":100000000000000000001}]", "", false, -1, "<null>"},
    {"nested extra member", TRACK_HEAD "\"file_path\":\"p\",\"extra\":{\"a\":[1,2]},\"is_embedded\":1}]", "p", true, -1,
     "<null>"},
    {"byte order mark", "\xEF\xBB\xBF" TRACK_HEAD "\"file_path\":\"p\"}]", "p", false, -1, "<null>"},
};

// Inputs that must make decodeSubtitleTracks throw AppError: bad or overlong UTF-8 bytes, an
// encoded surrogate, a lone surrogate escape, a raw control character inside a string, an unknown
// escape, a trailing comma or trailing text, a number with a leading zero, and an unterminated
// string.
const std::pair<const char*, const char*> kMalformedCases[] = {
    {"bad utf-8", TRACK_HEAD "\"file_path\":\"\xC3\x28\"}]"},
    {"overlong utf-8", TRACK_HEAD "\"file_path\":\"\xC0\xAF\"}]"},
    {"encoded surrogate", TRACK_HEAD "\"file_path\":\"\xED\xA0\x80\"}]"},
    {"lone surrogate escape", TRACK_HEAD "\"file_path\":\"\\ud800\"}]"},
    {"raw control character", TRACK_HEAD "\"file_path\":\"a\tb\"}]"},
    {"bad escape", TRACK_HEAD "\"file_path\":\"\\q\"}]"},
    {"trailing comma", TRACK_HEAD "\"file_path\":\"a\"},]"},
    {"trailing text", TRACK_HEAD "\"file_path\":\"a\"}] x"},
    {"leading zero", TRACK_HEAD "\"file_path\":\"\",\"track_index\":01}]"},
    {"unterminated", TRACK_HEAD "\"file_path\":\"a"},
};
#undef TRACK_HEAD

} // namespace

class TstLibraryTypes : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test function and before every data row, so each row gets a new TempHome;
    // insideReceivedFilesFolder creates the same files and links on every row and depends on
    // starting from an empty home each time.
    void init() { m_home = std::make_unique<test::TempHome>(); }
    void cleanup() { m_home.reset(); }

    // Both a call without arguments and one with an empty change set must return a Video equal to
    // the original; fullVideo makes any field the copy loses visible.
    void copyWithoutChangesIsEqual()
    {
        const Video v = fullVideo();
        QCOMPARE(v.copyWith(), v);
        QCOMPARE(v.copyWith({}), v);
    }

    // A null QString in the change set leaves the field as it was, so the title keeps the text set
    // in fullVideo.
    void copyWithNullKeepsTheValue()
    {
        const Video v = fullVideo();
        QCOMPARE(v.copyWith({.title = QString()}).title, u"标题"_s);
        // Empty text is a value: the way to clear a field.
        const Video cleared = v.copyWith({.contentUri = u""_s, .importError = u""_s, .youtubeSubtitleTaskId = u""_s});
        // isNull being false shows the field holds the given empty string rather than a reset
        // default.
        QVERIFY(cleared.contentUri.isEmpty() && !cleared.contentUri.isNull());
        QVERIFY(cleared.youtubeSubtitleTaskId.isEmpty());
        // With contentUri now empty, storageKey falls back to filePath, so it tests for empty text
        // and not just for a null string.
        QCOMPARE(cleared.storageKey(), u"/media/a.mp4"_s);
    }

    // Building expected from the original and copying over only the three changed fields means any
    // other field the copy altered fails the comparison; dataSpace is settable here although
    // fullVideo leaves it at its default.
    void copyWithChangesOnlyTheGivenFields()
    {
        const Video v = fullVideo();
        const Video c = v.copyWith({.id = u"srv-9"_s, .duration = 2s, .dataSpace = u"profile:7"_s});
        QCOMPARE(c.id, u"srv-9"_s);
        QCOMPARE(c.duration, 2s);
        QCOMPARE(c.dataSpace, u"profile:7"_s);
        Video expected = v;
        expected.id = c.id;
        expected.duration = c.duration;
        expected.dataSpace = c.dataSpace;
        QCOMPARE(c, expected);
        // Thumbnail and audio tracks cannot be changed by a copy.
        QCOMPARE(c.thumbnailPath, v.thumbnailPath);
        QCOMPARE(c.audioTracks, v.audioTracks);
    }

    // A set contentUri takes precedence over filePath; with only filePath set, that path is the
    // key.
    void storageKey()
    {
        Video v;
        v.filePath = u"/m.mp4"_s;
        QCOMPARE(v.storageKey(), u"/m.mp4"_s);
        v.contentUri = u"content://x"_s;
        QCOMPARE(v.storageKey(), u"content://x"_s);
    }

    // Source and status are plain strings, so the ImportSource and ImportStatus constants go into
    // QString columns. A none or lanShare video counts as ready whatever its status, even failed
    // or downloading. An ImportSource::youtube video is ready just when its status is ready, and
    // in progress while downloading video or uploading.
    void importFlags_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("youtube");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("inProgress");
        QTest::newRow("youtube failed") << ImportSource::youtube << ImportStatus::failed << true << false << false;
        QTest::newRow("youtube idle") << ImportSource::youtube << ImportStatus::idle << true << false << false;
        QTest::newRow("youtube ready") << ImportSource::youtube << ImportStatus::ready << true << true << false;
        QTest::newRow("youtube downloading")
            << ImportSource::youtube << ImportStatus::downloadingVideo << true << false << true;
        QTest::newRow("youtube uploading") << ImportSource::youtube << ImportStatus::uploading << true << false << true;
        QTest::newRow("local failed") << ImportSource::none << ImportStatus::failed << false << true << false;
        QTest::newRow("lan downloading") << ImportSource::lanShare << ImportStatus::downloadingVideo << false << true
                                         << false;
    }

    void importFlags()
    {
        QFETCH(QString, source);
        QFETCH(QString, status);
        Video v;
        v.importSource = source;
        v.importStatus = status;
        QTEST(v.isYoutubeImport(), "youtube");
        QTEST(v.isImportReady(), "ready");
        QTEST(v.isImportInProgress(), "inProgress");
    }

    // Pins the defaults other code compares against: dataSpace anon, source none, status idle and
    // a null title. DataSpace::forProfile joins "profile:" and the number, so 7 gives profile:7.
    void defaults()
    {
        const Video v;
        QCOMPARE(v.dataSpace, u"anon"_s);
        QCOMPARE(v.importSource, u"none"_s);
        QCOMPARE(v.importStatus, u"idle"_s);
        QVERIFY(v.title.isNull());
        QCOMPARE(DataSpace::forProfile(7), u"profile:7"_s);
    }

    // Loading, an error message and a non-empty video list each make the state non-empty on their
    // own; clearError removes a message set earlier and makes the failed state empty again.
    void libraryStateIsEmpty()
    {
        LibraryState state;
        QVERIFY(state.isEmpty());
        QVERIFY(!state.copyWith({.isLoading = true}).isEmpty());
        const LibraryState failed = state.copyWith({.errorMessage = u"加载视频失败：x"_s});
        QVERIFY(!failed.isEmpty());
        QVERIFY(failed.copyWith({.clearError = true}).isEmpty());
        QVERIFY(!state.copyWith({.videos = QList<Video>{fullVideo()}}).isEmpty());
        // Empty text is still a message.
        QVERIFY(!state.copyWith({.errorMessage = u""_s}).isEmpty());
    }

    // Built with a start of 2 s and an end of 1.5 s: duration is end minus start, -500 ms, and is
    // not clamped to zero. Moving the end to 3 s gives 1 s, while the null text in the change set
    // keeps "Hi".
    void cueDurationAndCopy()
    {
        SubtitleCue cue{u"cue_1"_s, 2s, 1500ms, u"Hi"_s, 1};
        QCOMPARE(cue.duration(), -500ms);
        const SubtitleCue moved = cue.copyWith({.endTime = 3s, .text = QString()});
        QCOMPARE(moved.duration(), 1s);
        QCOMPARE(moved.text, u"Hi"_s);
        QCOMPARE(moved.copyWith(), moved);
        // isMerged and mergedFrom are set together through one copyWith on the original cue.
        const SubtitleCue merged = cue.copyWith({.isMerged = true, .mergedFrom = QStringList{u"a"_s, u"b"_s}});
        QVERIFY(merged.isMerged);
        QCOMPARE(merged.mergedFrom, (QStringList{u"a"_s, u"b"_s}));
    }

    // The encoder writes members in a fixed order: id, language, file_path, is_embedded,
    // track_index, title for subtitles, and id, language, track_index, title, is_default for
    // audio. Booleans become 1 or 0, an absent track index and a null title become null, an empty
    // title becomes "", and non-ASCII text is left unescaped. An empty list becomes [].
    void trackJsonIsWrittenInKeyOrder()
    {
        const QList<SubtitleTrack> subtitles{{u"1"_s, u"en"_s, u""_s, true, 2, u"English"_s},
                                             {u"f"_s, u"und"_s, u"/s/a.srt"_s, false, std::nullopt, QString()}};
        QCOMPARE(
            VideoTrackJson::encodeSubtitleTracks(subtitles),
            uR"([{"id":"1","language":"en","file_path":"","is_embedded":1,"track_index":2,"title":"English"},)"
            uR"({"id":"f","language":"und","file_path":"/s/a.srt","is_embedded":0,"track_index":null,"title":null}])"_s);
        const QList<AudioTrack> audio{{u"a"_s, u"日本語"_s, std::nullopt, u""_s, true}};
        QCOMPARE(VideoTrackJson::encodeAudioTracks(audio),
                 uR"([{"id":"a","language":"日本語","track_index":null,"title":"","is_default":1}])"_s);
        QCOMPARE(VideoTrackJson::encodeAudioTracks({}), u"[]"_s);
    }

    // decode(encode(x)) must equal x. A track index of 0 stays set rather than reading as absent,
    // and the null versus empty title distinction survives because the encoder writes null or "".
    void trackJsonRoundTrip()
    {
        const QList<SubtitleTrack> subtitles{{u"1"_s, u"en"_s, u""_s, true, 0, u""_s},
                                             {u"2"_s, u"zh"_s, u"/a b/字幕.srt"_s, false, std::nullopt, QString()}};
        const auto back = VideoTrackJson::decodeSubtitleTracks(
            VideoTrackJson::encodeSubtitleTracks(subtitles).toUtf8());
        QCOMPARE(back, subtitles);
        QVERIFY(!back.at(0).title.isNull()); // "" stays "", not none
        QVERIFY(back.at(1).title.isNull());
        const QList<AudioTrack> audio{{u"a"_s, u"en"_s, 3, QString(), false}};
        QCOMPARE(VideoTrackJson::decodeAudioTracks(VideoTrackJson::encodeAudioTracks(audio).toUtf8()), audio);
    }

    // A flag reads true for a JSON number equal to one, as 1 or 1.0, and false for JSON true, the
    // string "1", null, 0 and 2.
    void trackFlags_data()
    {
        QTest::addColumn<QByteArray>("flag");
        QTest::addColumn<bool>("expected");
        QTest::newRow("1") << QByteArray("1") << true;
        QTest::newRow("1.0") << QByteArray("1.0") << true;
        QTest::newRow("true") << QByteArray("true") << false;
        QTest::newRow("0") << QByteArray("0") << false;
        QTest::newRow("2") << QByteArray("2") << false;
        QTest::newRow("null") << QByteArray("null") << false;
        QTest::newRow("text 1") << QByteArray("\"1\"") << false;
    }

    // The same flag rule holds for subtitle is_embedded and audio is_default; the audio object has
    // no file_path, and the audio decoder accepts it without one.
    void trackFlags()
    {
        QFETCH(QByteArray, flag);
        QFETCH(bool, expected);
        const QByteArray subtitle = R"([{"id":"1","language":"en","file_path":"","is_embedded":)" + flag + "}]";
        QCOMPARE(VideoTrackJson::decodeSubtitleTracks(subtitle).at(0).isEmbedded, expected);
        const QByteArray audio = R"([{"id":"1","language":"en","is_default":)" + flag + "}]";
        QCOMPARE(VideoTrackJson::decodeAudioTracks(audio).at(0).isDefault, expected);
    }

    // A null view yields an empty list without throwing, unlike the empty but non-null text in
    // badTrackJson; absent optional members read as not embedded, no track index and a null title.
    void trackJsonMissingValues()
    {
        QVERIFY(VideoTrackJson::decodeSubtitleTracks(QByteArrayView()).isEmpty()); // NULL column
        const auto tracks = VideoTrackJson::decodeSubtitleTracks(R"([{"id":"1","language":"en","file_path":"p"}])");
        QCOMPARE(tracks.size(), 1);
        QVERIFY(!tracks.at(0).isEmbedded);
        QVERIFY(!tracks.at(0).trackIndex);
        QVERIFY(tracks.at(0).title.isNull());
    }

    // Each row must throw: the top level must be an array of objects, id, language and file_path
    // must be present strings with null refused, track_index a whole number and title a string.
    // QByteArray("") is empty but not null, so it is parsed and refused, whereas a null view
    // counts as no tracks.
    void badTrackJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("empty text") << QByteArray("");
        QTest::newRow("not json") << QByteArray("[{");
        QTest::newRow("object") << QByteArray(R"({"id":"1"})");
        QTest::newRow("entry not object") << QByteArray("[1]");
        QTest::newRow("id number") << QByteArray(R"([{"id":1,"language":"en","file_path":""}])");
        QTest::newRow("language missing") << QByteArray(R"([{"id":"1","file_path":""}])");
        QTest::newRow("file_path null") << QByteArray(R"([{"id":"1","language":"en","file_path":null}])");
        QTest::newRow("track_index fraction")
            << QByteArray(R"([{"id":"1","language":"en","file_path":"","track_index":1.5}])");
        QTest::newRow("track_index text")
            << QByteArray(R"([{"id":"1","language":"en","file_path":"","track_index":"1"}])");
        QTest::newRow("title number") << QByteArray(R"([{"id":"1","language":"en","file_path":"","title":5}])");
    }

    void badTrackJson()
    {
        QFETCH(QByteArray, json);
        // AppError is the exception type every decoding failure here must throw.
        QVERIFY_THROWS_EXCEPTION(AppError, VideoTrackJson::decodeSubtitleTracks(json));
    }

    void trackJsonReadsLikeAFullParser_data()
    {
        // Lists read by the quick flat reader and lists it leaves to the full
        // parser must come out the same.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("filePath");
        QTest::addColumn<bool>("embedded");
        QTest::addColumn<int>("trackIndex"); // -1: none
        QTest::addColumn<QString>("title");  // "<null>": none
        // One row per ReadCase; the expected strings in the table are UTF-8 byte literals, hence
        // fromUtf8.
        for (const ReadCase& c : kReadCases)
            QTest::newRow(c.name) << QByteArray(c.json) << QString::fromUtf8(c.filePath) << c.embedded << c.trackIndex
                                  << QString::fromUtf8(c.title);
    }

    // Each input holds a single track whose id and language are fixed by the shared prefix, so
    // only the four varying fields are checked.
    void trackJsonReadsLikeAFullParser()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, title);
        QFETCH(int, trackIndex);
        const QList<SubtitleTrack> tracks = VideoTrackJson::decodeSubtitleTracks(json);
        QCOMPARE(tracks.size(), 1);
        QTEST(tracks.first().filePath, "filePath");
        QTEST(tracks.first().isEmbedded, "embedded");
        // Turns the table's -1 into an empty optional so both sides of QCOMPARE have type
        // std::optional<int>.
        QCOMPARE(tracks.first().trackIndex, trackIndex < 0 ? std::optional<int>() : std::optional<int>(trackIndex));
        // Turning a null title into the marker lets one QString column express both a null and an
        // empty title.
        QCOMPARE(tracks.first().title.isNull() ? u"<null>"_s : tracks.first().title, title);
    }

    void malformedTrackJsonIsRefusedEitherWay_data()
    {
        QTest::addColumn<QByteArray>("json");
        for (const auto& [name, json] : kMalformedCases)
            QTest::newRow(name) << QByteArray(json);
    }

    void malformedTrackJsonIsRefusedEitherWay()
    {
        QFETCH(QByteArray, json);
        QVERIFY_THROWS_EXCEPTION(AppError, VideoTrackJson::decodeSubtitleTracks(json));
    }

    // Zones are IANA names handed to TZ: one without any offset, European and North American
    // daylight-saving changes on different dates, the half-hour case, and a zone east of UTC
    // without daylight saving.
    void storedDatesReadLikeIsoDateTime_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::newRow("UTC") << QByteArray("UTC");
        QTest::newRow("Berlin") << QByteArray("Europe/Berlin");
        QTest::newRow("New York") << QByteArray("America/New_York");
        QTest::newRow("Lord Howe") << QByteArray("Australia/Lord_Howe"); // half-hour daylight saving
        QTest::newRow("Shanghai") << QByteArray("Asia/Shanghai");
    }

    void storedDatesReadLikeIsoDateTime()
    {
        QFETCH(QByteArray, zone);
        // qgetenv returns a null array when TZ is unset, which the restore step uses to tell unset
        // from set.
        const QByteArray savedZone = qgetenv("TZ");
        qputenv("TZ", zone);
        // tzset makes the C library reread TZ, so local-time conversions that go through it follow
        // the row's zone. The reader's cache is cleared after every zone change, here and at the
        // end, so nothing cached under another zone is reused.
        tzset();
        StoredDateReader::clearCache();
        // The fixed texts cover a local time in the Berlin spring gap and one in its autumn
        // overlap, a leap-day time with six fraction digits, a UTC time and the first year. They
        // also include days, months and hours that do not exist, an offset, date-only and compact
        // forms, two fraction digits, non-date text and empty text. The test requires only that
        // both readers agree, also on input neither accepts.
        QStringList texts{u"2025-03-30T02:30:00.000"_s,
                          u"2025-10-26T02:30:00.000"_s,
                          u"2024-02-29T23:59:59.999999"_s,
                          u"2025-03-04T09:05:07.250Z"_s,
                          u"0001-01-01T00:00:00.000"_s,
                          u"2025-04-31T10:00:00.000"_s,
                          u"2025-13-01T10:00:00.000"_s,
                          u"2025-01-01T24:00:00.000"_s,
                          u"2025-01-01T10:00:00.000+02:00"_s,
                          u"2025-01-01"_s,
                          u"20250101T100000"_s,
                          u"2025-01-01T10:00:00.00"_s,
                          u"not a date"_s,
                          u""_s};
        // Every hour of a year, daylight-saving changes included.
        for (qint64 ms = IsoDateTime::utc(2025).toMsSinceEpoch(); ms < IsoDateTime::utc(2026).toMsSinceEpoch();
             ms += 3'600'000 + 17)
            texts << IsoDateTime::fromMsSinceEpoch(ms, false).toIsoString();
        // The generated texts step by one hour and 17 ms, so over the roughly 8760 steps of the
        // year the time drifts by about 149 s and many different second and millisecond parts are
        // read; any disagreement names the offending text.
        for (const QString& text : std::as_const(texts)) {
            const auto fast = StoredDateReader::read(text.toUtf8());
            const auto full = IsoDateTime::parse(text);
            if (fast != full)
                QFAIL(qPrintable(u"differs for "_s + text));
        }
        // Restores TZ to its earlier state: unset if it was unset, otherwise its old value, then
        // tzset and a cache clear so later tests see the original zone.
        if (savedZone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", savedZone);
        tzset();
        StoredDateReader::clearCache();
    }

    // nextMs(t) returns t when t is above the last value handed out, and one more than that value
    // otherwise. Traced: the same time again gives first + 1, an earlier time gives first + 2, and
    // 6'000'000'000'000, being larger, comes back unchanged.
    void timestampIdsAreUniqueWithinOneMillisecond()
    {
        const qint64 first = TimestampId::nextMs(5'000'000'000'000);
        QCOMPARE(TimestampId::nextMs(5'000'000'000'000), first + 1);
        QCOMPARE(TimestampId::nextMs(4'000'000'000'000), first + 2); // the clock went back
        QCOMPARE(TimestampId::nextMs(6'000'000'000'000), 6'000'000'000'000);

        // 2000 calls in quick succession must still give distinct ids, each starting with the
        // given prefix; one element of the set is checked as a sample.
        QSet<QString> ids;
        for (int i = 0; i < 2000; ++i)
            ids.insert(TimestampId::next(u"yt_"_s));
        QCOMPARE(ids.size(), 2000);
        QVERIFY((*ids.cbegin()).startsWith(u"yt_"_s));
    }

    // Four threads take 5000 values each; collecting all 20000 in one set and comparing its size
    // requires that no two calls, on any thread, got the same value.
    void timestampIdsAreUniqueAcrossThreads()
    {
        constexpr int perThread = 5000;
        // The four output vectors exist before any thread starts and the outer vector is never
        // resized, so each thread's reference stays valid and each thread writes only its own
        // vector.
        std::vector<std::vector<qint64>> results(4);
        std::vector<std::thread> threads;
        for (auto& out : results)
            threads.emplace_back([&out] {
                for (int i = 0; i < perThread; ++i)
                    out.push_back(TimestampId::nextMs());
            });
        // Joining every thread before the vectors are read makes all their pushes visible to this
        // thread.
        for (auto& t : threads)
            t.join();
        QSet<qint64> all;
        for (const auto& out : results)
            for (qint64 v : out)
                all.insert(v);
        QCOMPARE(all.size(), qsizetype(4 * perThread));
    }

    // hasPotentialReadableSource accepts the path of an existing regular file, after trimming
    // surrounding spaces, a byte order mark and a newline. With a content URI the path still
    // decides, so a blank path gives false; a folder and a missing file are refused.
    void readability()
    {
        const QString file = m_home->documents() + u"/v.mp4"_s;
        writeFile(file);
        QVERIFY(VideoReadabilityService::hasPotentialReadableSource(QString(), file));
        QVERIFY(
            VideoReadabilityService::hasPotentialReadableSource(u"content://ignored"_s, u" \uFEFF"_s + file + u"\n"_s));
        QVERIFY(!VideoReadabilityService::hasPotentialReadableSource(u"content://x"_s, u"  "_s));
        QVERIFY(!VideoReadabilityService::hasPotentialReadableSource(QString(), m_home->documents())); // a folder
        QVERIFY(!VideoReadabilityService::hasPotentialReadableSource(QString(), file + u".missing"_s));
        // awaitTask waits for each returned task's result so the asynchronous checks can be
        // asserted directly.
        QVERIFY(test::awaitTask(VideoReadabilityService::canReadSource(QString(), file)));
        QVERIFY(!test::awaitTask(VideoReadabilityService::canReadSource(QString(), u""_s)));

        // resolveToLocalFile trims the leading space and returns the existing file with false as
        // its second field; a missing path gives an empty optional.
        const auto resolved = test::awaitTask(
            VideoReadabilityService::resolveToLocalFile(QString(), u" "_s + file, u"v.mp4"_s));
        QCOMPARE(resolved, std::optional<ReadableVideoFile>(ReadableVideoFile{file, false}));
        QCOMPARE(test::awaitTask(VideoReadabilityService::resolveToLocalFile(QString(), file + u"x"_s)),
                 std::optional<ReadableVideoFile>());
        // In this test environment copyContentToCache yields an empty string.
        const QString copied = test::awaitTask(SafPickerService::copyContentToCache());
        QVERIFY(copied.isEmpty());
    }

    // The trigger starts at 0; each increment raises the value by one and calls listeners with the
    // new value, so two increments are heard as 1 then 2.
    void refreshTriggerCounts()
    {
        LibraryRemoteRefreshTrigger trigger;
        QCOMPARE(trigger.value(), 0);
        QList<int> heard;
        Subscription sub = trigger.listen([&](int v) { heard << v; });
        trigger.increment();
        trigger.increment();
        QCOMPARE(trigger.value(), 2);
        QCOMPARE(heard, (QList<int>{1, 2}));
    }

    // Paths are relative to Documents, and an empty path names Documents itself. The folder itself
    // counts as inside, and "." and ".." are resolved by text even through a folder that does not
    // exist. A sibling whose name merely starts with the folder name is outside. The link rows
    // require both the written path and the place its links lead to to lie inside.
    void insideReceivedFilesFolder_data()
    {
        QTest::addColumn<QString>("relative"); // to Documents
        QTest::addColumn<bool>("inside");
        QTest::newRow("file inside") << u"lan_share_videos/a.mp4"_s << true;
        QTest::newRow("nested") << u"lan_share_videos/sub/b.srt"_s << true;
        QTest::newRow("the folder itself") << u"lan_share_videos"_s << true;
        QTest::newRow("trailing slash and dots") << u"lan_share_videos/./x/../a.mp4"_s << true;
        QTest::newRow("sibling with longer name") << u"lan_share_videos2/a.mp4"_s << false;
        QTest::newRow("climbs out") << u"lan_share_videos/../secret.txt"_s << false;
        QTest::newRow("parent") << u""_s << false;
        QTest::newRow("link pointing out") << u"lan_share_videos/link/out.txt"_s << false;
        QTest::newRow("file link pointing out") << u"lan_share_videos/file_link"_s << false;
        QTest::newRow("link outside pointing in") << u"outside/link_in"_s << false;
        QTest::newRow("folder link outside pointing in") << u"outside/folder_in/a.mp4"_s << false;
    }

    // Builds the same tree on every row in that row's fresh home: a.mp4 inside and out.txt
    // outside, a folder link and a file link from inside to outside, and a file link and a folder
    // link from outside to inside.
    void insideReceivedFilesFolder()
    {
        QFETCH(QString, relative);
        const QString documents = m_home->documents();
        const QString root = LanShareFiles::rootFolder();
        // rootFolder is lan_share_videos under the TempHome's Documents, so it follows each new
        // home.
        QCOMPARE(root, documents + u"/lan_share_videos"_s);
        writeFile(root + u"/a.mp4"_s);
        writeFile(documents + u"/outside/out.txt"_s);
        QVERIFY(QFile::link(documents + u"/outside"_s, root + u"/link"_s));
        QVERIFY(QFile::link(documents + u"/outside/out.txt"_s, root + u"/file_link"_s));
        QVERIFY(QFile::link(root + u"/a.mp4"_s, documents + u"/outside/link_in"_s));
        QVERIFY(QFile::link(root, documents + u"/outside/folder_in"_s));
        QTEST(LanShareFiles::isSameOrInside(documents + u"/"_s + relative, root), "inside");
    }

    // A relative path is made absolute against the current directory before the check: with the
    // current directory set to the folder, a.mp4 is inside and ../a.mp4 is outside, though neither
    // file exists. The previous directory is restored before the QVERIFYs, because a failing
    // QVERIFY returns at once and would leave later tests in the wrong directory.
    void relativePathsAreMadeAbsolute()
    {
        const QString root = LanShareFiles::rootFolder();
        // The folder must exist before setCurrent can enter it.
        QDir().mkpath(root);
        const QString saved = QDir::currentPath();
        QDir::setCurrent(root);
        const bool inside = LanShareFiles::isSameOrInside(u"a.mp4"_s, root);
        const bool outside = LanShareFiles::isSameOrInside(u"../a.mp4"_s, root);
        QDir::setCurrent(saved);
        QVERIFY(inside);
        QVERIFY(!outside);
        // A path of only spaces is refused.
        QVERIFY(!LanShareFiles::isSameOrInside(u"  "_s, root));
    }

private:
    // Every file and link these tests create lies under this home.
    std::unique_ptr<test::TempHome> m_home;
};

// Qt Test main with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TstLibraryTypes)
#include "tst_library_types.moc"
