/*
 * Checks that TransferManifest writes and reads the short-keyed JSON form a peer sends for a LAN
 * share transfer. One full manifest is the base, and kFullJson and fullManifest describe the same
 * data. Each data-driven row replaces or removes one member of that base through fullWith. It then
 * expects either a successful read with a given subtitle count, or an AppError whose message names
 * the offending member. The accepted rows cover absent optional members and unknown keys; the
 * refused rows cover wrong types, out-of-range values and a size total that would overflow.
 */
#include "core/errors/app_error.h"
#include "features/lan_share/domain/transfer_manifest.h"
#include "support/json_text.h"

#include <QTest>

using namespace parlowen;
using namespace Qt::StringLiterals;

namespace {

using test::parseJson;

// Fixed checksums shared by the manifest object and the expected JSON text.
const QString kVideoSum = u"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"_s;
const QString kSubSum = u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_s;

// Members appear in the order toJson writes them, because the dump is compared byte for byte. The
// second subtitle has index 3, size zero, an empty checksum and no t key.
const QByteArray kFullJson =
    "{\"sid\":\"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9\",\"vfn\":\"第一课.mp4\",\"vfs\":104857600,\"vdur\":90500,"
    "\"vh\":\"libhash\",\"vcs\":\"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\","
    "\"vt\":\"Lesson 1\",\"subs\":["
    "{\"i\":1,\"lang\":\"en\",\"fn\":\"lesson.en.srt\",\"fs\":1200,\"cs\":"
    "\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\",\"t\":\"English\"},"
    "{\"i\":3,\"lang\":\"und\",\"fn\":\"lesson_custom.srt\",\"fs\":0,\"cs\":\"\"}]}";

// The second entry leaves title as nullopt, so it round-trips only if a missing t is read back as
// no title.
TransferManifest fullManifest()
{
    TransferManifest manifest;
    manifest.sessionId = u"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"_s;
    manifest.videoFileName = u"第一课.mp4"_s;
    manifest.videoFileSize = 104857600;
    manifest.videoDurationMs = 90500;
    manifest.videoHash = u"libhash"_s;
    manifest.videoChecksum = kVideoSum;
    manifest.videoTitle = u"Lesson 1"_s;
    const ManifestSubtitleEntry first{.index = 1,
                                      .language = u"en"_s,
                                      .fileName = u"lesson.en.srt"_s,
                                      .fileSize = 1200,
                                      .checksum = kSubSum,
                                      .title = u"English"_s};
    const ManifestSubtitleEntry third{.index = 3,
                                      .language = u"und"_s,
                                      .fileName = u"lesson_custom.srt"_s,
                                      .fileSize = 0,
                                      .checksum = QString(),
                                      .title = std::nullopt};
    manifest.subtitles = {first, third};
    return manifest;
}

// kFullJson with one member replaced (see test::withMember).
Json fullWith(const QString& member, const QByteArray& value)
{
    // As the rows below show, an empty value removes the member, and a dotted path such as
    // subs.0.t reaches into the subtitle array by position.
    return test::withMember(parseJson(kFullJson), member, value);
}

} // namespace

class TestTransferManifest : public QObject {
    Q_OBJECT

private slots:
    // The compact dump must match kFullJson byte for byte, key order included.
    void toJsonWritesTheWireForm() { QCOMPARE(dumpCompact(fullManifest().toJson()), kFullJson); }

    void roundTrips()
    {
        const TransferManifest read = TransferManifest::fromJson(parseJson(kFullJson));
        QVERIFY(read == fullManifest());
        QCOMPARE(read.subtitles.size(), 2);
        // subtitle looks an entry up by its i value, not by position: index 3 is the second entry,
        // and index 2 gives null.
        QCOMPARE(read.subtitle(3)->fileName, u"lesson_custom.srt"_s);
        QVERIFY(!read.subtitle(3)->title.has_value());
        QVERIFY(read.subtitle(2) == nullptr);
    }

    void untitledWithoutSubtitlesRoundTrips()
    {
        TransferManifest manifest = fullManifest();
        manifest.videoTitle.reset();
        manifest.subtitles.clear();
        const Json object = manifest.toJson();
        // Without a title the vt key is left out, while subs is still written as an empty array.
        QCOMPARE(dumpCompact(object),
                 QByteArray("{\"sid\":\"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9\",\"vfn\":\"第一课.mp4\",\"vfs\":"
                            "104857600,\"vdur\":90500,\"vh\":\"libhash\","
                            "\"vcs\":\"")
                     + kVideoSum.toLatin1() + QByteArray("\",\"subs\":[]}"));
        QVERIFY(TransferManifest::fromJson(object) == manifest);
    }

    // These are rows the reader must accept; the subtitles column is the entry count expected
    // after the change.
    void lenientWhereThePeerMayLeaveOut_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("subtitles");
        QTest::newRow("subs absent") << u"subs"_s << QByteArray() << 0;
        QTest::newRow("subs null") << u"subs"_s << QByteArray("null") << 0;
        QTest::newRow("subs empty") << u"subs"_s << QByteArray("[]") << 0;
        QTest::newRow("vt absent") << u"vt"_s << QByteArray() << 2;
        QTest::newRow("entry t absent") << u"subs.0.t"_s << QByteArray() << 2;
        QTest::newRow("unknown keys") << u"extra"_s << QByteArray("{\"a\":1}") << 2;
        QTest::newRow("unknown entry key") << u"subs.1.x"_s << QByteArray("true") << 2;
        // 255 is the top of the accepted index range, since 256 is refused below.
        QTest::newRow("highest index") << u"subs.1.i"_s << QByteArray("255") << 2;
        // Zero: a library that has not measured the video yet.
        QTest::newRow("unknown duration") << u"vdur"_s << QByteArray("0") << 2;
        // This duration is still accepted, while the full 64-bit maximum is refused below.
        QTest::newRow("longest duration") << u"vdur"_s << QByteArray("9223372036854775") << 2;
    }
    void lenientWhereThePeerMayLeaveOut()
    {
        QFETCH(QString, member);
        QFETCH(QByteArray, value);
        QFETCH(int, subtitles);
        const TransferManifest read = TransferManifest::fromJson(fullWith(member, value));
        QCOMPARE(read.subtitles.size(), subtitles);
        // The session id surviving shows that the rest of the manifest was still read.
        QCOMPARE(read.sessionId, u"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"_s);
    }

    // One bad member fails the whole manifest: a peer is untrusted.
    void refusesBadManifests_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("named");
        // named is text that the error message must contain, usually the quoted key.
        QTest::newRow("sid missing") << u"sid"_s << QByteArray() << u"\"sid\""_s;
        // The receiver's transfer folder is named after it.
        QTest::newRow("sid a path") << u"sid"_s << QByteArray("\"../../home/alice\"") << u"\"sid\""_s;
        // The session id must be lower case; the same id in capitals is refused.
        QTest::newRow("sid upper case") << u"sid"_s << QByteArray("\"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9\"")
                                        << u"\"sid\""_s;
        QTest::newRow("vfn a number") << u"vfn"_s << QByteArray("1") << u"\"vfn\""_s;
        QTest::newRow("vfs text") << u"vfs"_s << QByteArray("\"104857600\"") << u"\"vfs\""_s;
        QTest::newRow("vfs a double") << u"vfs"_s << QByteArray("1.5") << u"\"vfs\""_s;
        QTest::newRow("vfs negative") << u"vfs"_s << QByteArray("-1") << u"\"vfs\""_s;
        QTest::newRow("vdur missing") << u"vdur"_s << QByteArray() << u"\"vdur\""_s;
        QTest::newRow("vh null") << u"vh"_s << QByteArray("null") << u"\"vh\""_s;
        QTest::newRow("vcs missing") << u"vcs"_s << QByteArray() << u"\"vcs\""_s;
        QTest::newRow("vt a bool") << u"vt"_s << QByteArray("false") << u"\"vt\""_s;
        QTest::newRow("subs an object") << u"subs"_s << QByteArray("{}") << u"\"subs\""_s;
        QTest::newRow("subs item not an object") << u"subs"_s << QByteArray("[1]") << u"not a JSON object"_s;
        QTest::newRow("entry i missing") << u"subs.0.i"_s << QByteArray() << u"\"i\""_s;
        QTest::newRow("entry i text") << u"subs.0.i"_s << QByteArray("\"1\"") << u"\"i\""_s;
        // Subtitle indices must lie from 1 to 255, so 0 is refused for an entry.
        QTest::newRow("entry i is the video's") << u"subs.0.i"_s << QByteArray("0") << u"\"i\""_s;
        QTest::newRow("entry i beyond a byte") << u"subs.0.i"_s << QByteArray("256") << u"\"i\""_s;
        // Setting the second entry's index to 1 duplicates the first entry's index.
        QTest::newRow("entry i twice") << u"subs.1.i"_s << QByteArray("1") << u"index 1 appears twice"_s;
        QTest::newRow("entry lang missing") << u"subs.0.lang"_s << QByteArray() << u"\"lang\""_s;
        QTest::newRow("entry fn a list") << u"subs.0.fn"_s << QByteArray("[]") << u"\"fn\""_s;
        QTest::newRow("entry fs negative") << u"subs.0.fs"_s << QByteArray("-5") << u"\"fs\""_s;
        QTest::newRow("entry cs missing") << u"subs.1.cs"_s << QByteArray() << u"\"cs\""_s;
        QTest::newRow("entry t a number") << u"subs.1.t"_s << QByteArray("2") << u"\"t\""_s;
        QTest::newRow("vdur negative") << u"vdur"_s << QByteArray("-5000") << u"\"vdur\""_s;
        QTest::newRow("vdur just negative") << u"vdur"_s << QByteArray("-1") << u"\"vdur\""_s;
        QTest::newRow("vdur beyond what the library holds")
            << u"vdur"_s << QByteArray("9223372036854775807") << u"\"vdur\""_s;
        // Each fits; together they would wrap the total negative.
        QTest::newRow("sizes add up past 64 bits") << u"vfs"_s << QByteArray("9223372036854775807") << u"64 bits"_s;
    }
    void refusesBadManifests()
    {
        QFETCH(QString, member);
        QFETCH(QByteArray, value);
        QFETCH(QString, named);
        // QFAIL runs only if fromJson returns normally; any AppError is caught and its message is
        // checked.
        try {
            TransferManifest::fromJson(fullWith(member, value));
            QFAIL("a bad manifest was read");
        } catch (const AppError& error) {
            QVERIFY2(error.message().contains(named), qPrintable(error.message()));
        }
    }

    // A top-level array or string is refused as a manifest, and a number is refused as a single
    // subtitle entry.
    void refusesWhatIsNoObject()
    {
        QVERIFY_THROWS_EXCEPTION(AppError, TransferManifest::fromJson(parseJson("[]")));
        QVERIFY_THROWS_EXCEPTION(AppError, TransferManifest::fromJson(parseJson("\"m\"")));
        QVERIFY_THROWS_EXCEPTION(AppError, ManifestSubtitleEntry::fromJson(parseJson("7")));
    }
};

QTEST_GUILESS_MAIN(TestTransferManifest)
#include "tst_transfer_manifest.moc"
