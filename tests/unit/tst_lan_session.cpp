/*
 * Checks the LAN share session record against its wire form and its rules: generated identifiers,
 * codes and secrets, JSON written and read back, records from a peer refused member by member, the
 * acceptance checks for a discovered session and for a manifest, and the error kinds with their
 * texts and causes. Most tests start from one sample session and its exact compact JSON, and
 * change one member at a time through sampleWith, so a failing row points at that member.
 * Generation is tested twice: the random functions for their shape and spread, and the *From
 * functions for the exact mapping from given bytes or draws.
 */
#include "core/errors/app_error.h"
#include "features/lan_share/domain/lan_session.h"
#include "features/lan_share/domain/lan_share_error.h"
#include "features/lan_share/domain/transfer_manifest.h"
#include "domain/video.h"
#include "support/json_text.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <stdexcept>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using test::parseJson;

// Dumps without spacing, so comparing with a byte string checks member order and layout as well as
// values.
QByteArray compact(const Json& value)
{
    return dumpCompact(value);
}

// A fixed 64-digit lower-case hex secret. The checks search reasons and error messages for it, or
// for its first 16 digits, to show it is not echoed.
const QString kSecret = u"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"_s;

// The session that kSampleJson encodes. Protocol version and device name keep their defaults, and
// those defaults must equal the sample's "pv" and "dev", or roundTrips fails. The file name is not
// ASCII, so non-ASCII text must pass through unchanged.
LanSession sampleSession()
{
    LanSession session;
    session.sessionId = u"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"_s;
    session.code = u"482913"_s;
    session.secret = kSecret;
    // 999 ms past a whole second and not UTC, so a round trip checks that both the milliseconds
    // and the local zone survive.
    session.expiresAt = IsoDateTime::fromMsSinceEpoch(1'700'000'000'999, false);
    session.ip = u"192.168.1.23"_s;
    session.port = 40123;
    session.video.fileName = u"第一课.mp4"_s;
    session.video.fileSize = 1048576;
    session.video.durationMs = 90500;
    session.video.hash = u"abc123"_s;
    session.video.title = u"Lesson 1"_s;
    session.video.subtitleCount = 2;
    return session;
}

// The exact bytes toJson must produce for sampleSession, members in this order; it is also the
// base that every sampleWith edit starts from.
const QByteArray kSampleJson = "{\"sid\":\"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9\",\"code\":\"482913\",\"sec\":\""
                               "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\","
                               "\"exp\":1700000000999,\"pv\":1,\"dev\":\"Windows PC\",\"ip\":\"192.168.1.23\","
                               "\"port\":40123,\"video\":{\"fn\":\"第一课.mp4\",\"fs\":1048576,\"dur\":90500,"
                               "\"h\":\"abc123\",\"t\":\"Lesson 1\",\"sc\":2}}";

// The sample's JSON with one member replaced (see test::withMember).
Json sampleWith(const QString& member, const QByteArray& value)
{
    // Parsed afresh on each call, so no two rows share an edited document. The tables pass a
    // dotted path such as "video.sc" for a nested member, and an empty value where the member is
    // to be missing.
    return test::withMember(parseJson(kSampleJson), member, value);
}

} // namespace

// Each slot with a _data partner runs once for each row that partner adds.
class TestLanSession : public QObject {
    Q_OBJECT

private slots:
    // ---- identifiers -----------------------------------------------------------------
    void generatedIdentifiersHaveTheirShape()
    {
        // Version-4 layout: the third group starts with 4 and the fourth with one of 8, 9, a or b,
        // all in lower-case hex.
        const QRegularExpression id(u"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"_s);
        // Six digits with no leading zero.
        const QRegularExpression code(u"^[1-9][0-9]{5}$"_s);
        const QRegularExpression secret(u"^[0-9a-f]{64}$"_s);
        QSet<QString> ids;
        QSet<QString> secrets;
        QSet<QChar> variants;
        // 2000 draws of each kind: every draw must match its shape and none may repeat.
        for (int i = 0; i < 2000; ++i) {
            const QString nextId = LanSessionGenerator::generateSessionId();
            const QString nextCode = LanSessionGenerator::generateSessionCode();
            const QString nextSecret = LanSessionGenerator::generateSessionSecret();
            QVERIFY2(id.match(nextId).hasMatch(), qPrintable(nextId));
            QVERIFY2(code.match(nextCode).hasMatch(), qPrintable(nextCode));
            QVERIFY(secret.match(nextSecret).hasMatch());
            ids.insert(nextId);
            secrets.insert(nextSecret);
            // Index 19 is the first digit of the fourth group: 8 digits, a dash, 4 digits, a dash,
            // 4 digits, a dash, then this digit.
            variants.insert(nextId.at(19));
        }
        QCOMPARE(ids.size(), 2000);
        QCOMPARE(secrets.size(), 2000);
        // Every variant digit turns up: the two free bits are random.
        QCOMPARE(variants.size(), 4);
    }

    void sessionIdRule_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        // The rule sets the high nibble of byte 6 to 4 and the top two bits of byte 8 to binary
        // 10, and keeps every other bit. So all zeros give 4000 and 8000, and all ones give 4fff
        // and bfff.
        QTest::newRow("zeros") << QByteArray(16, '\0') << u"00000000-0000-4000-8000-000000000000"_s;
        QTest::newRow("ones") << QByteArray(16, '\xff') << u"ffffffff-ffff-4fff-bfff-ffffffffffff"_s;
        // Byte 6 is 0x06 and becomes 0x46, and byte 8 is 0x08 and becomes 0x88; every other byte
        // is written as it stands.
        QTest::newRow("counting") << QByteArray::fromHex("000102030405060708090a0b0c0d0e0f")
                                  << u"00010203-0405-4607-8809-0a0b0c0d0e0f"_s;
        // Byte 8 is 0x55, binary 01010101. With its top bits set to 10 it becomes 10010101, which
        // is 0x95, so 9 shows as the variant digit.
        QTest::newRow("variant 9") << QByteArray::fromHex("ffffffffffff00005500000000000000")
                                   << u"ffffffff-ffff-4000-9500-000000000000"_s;
    }
    void sessionIdRule()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        std::array<quint8, 16> array{};
        // Copies the row's 16 bytes into the fixed-size array the function takes; every row holds
        // exactly 16.
        std::copy(bytes.begin(), bytes.end(), array.begin());
        QCOMPARE(LanSessionGenerator::sessionIdFrom(array), expected);
    }

    void sessionCodeRule_data()
    {
        QTest::addColumn<quint32>("draw");
        QTest::addColumn<QString>("expected");
        // The code is the draw plus 100000. Draws 0 to 899999 therefore cover every code from
        // 100000 to 999999, and no code can start with a zero.
        QTest::newRow("lowest") << 0u << u"100000"_s;
        QTest::newRow("small draw keeps six digits") << 7u << u"100007"_s;
        // 382913 plus 100000 gives 482913, the sample session's code.
        QTest::newRow("middle") << 382913u << u"482913"_s;
        QTest::newRow("highest") << 899999u << u"999999"_s;
    }
    void sessionCodeRule()
    {
        QFETCH(quint32, draw);
        QFETCH(QString, expected);
        QCOMPARE(LanSessionGenerator::sessionCodeFrom(draw), expected);
    }

    void sessionSecretRule()
    {
        std::array<quint8, 32> bytes{};
        // The bytes are 1, 9, 17, 25 and so on up to 249. Each is written as two lower-case hex
        // digits in order (01, 09, 11, 19 … f9), 64 characters in all.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = quint8(i * 8 + 1);
        QCOMPARE(LanSessionGenerator::sessionSecretFrom(bytes),
                 u"0109111921293139414951596169717981899199a1a9b1b9c1c9d1d9e1e9f1f9"_s);
    }

    // ---- JSON ------------------------------------------------------------------------
    void toJsonWritesTheWireForm() { QCOMPARE(compact(sampleSession().toJson()), kSampleJson); }

    void roundTrips()
    {
        const LanSession session = sampleSession();
        // Member-by-member equality, which includes pv and dev: the sample JSON carries them,
        // while sampleSession leaves them at their defaults.
        const LanSession read = LanSession::fromJson(parseJson(kSampleJson));
        QVERIFY(read == session);
        // An expiry's 999 milliseconds come back as the same instant, local.
        QCOMPARE(read.expiresAt.toMsSinceEpoch(), 1'700'000'000'999);
        QVERIFY(!read.expiresAt.isUtc());
    }

    void absentTitleWritesNoKey()
    {
        LanSession session = sampleSession();
        // Removes the title instead of emptying it; an empty title is still written, as
        // summaryOfALibraryVideo shows.
        session.video.title.reset();
        const Json object = session.toJson();
        // The key is left out rather than written as null, and the remaining members keep their
        // order.
        QVERIFY(!object["video"].contains("t"));
        QCOMPARE(compact(object["video"]),
                 QByteArray(R"({"fn":"第一课.mp4","fs":1048576,"dur":90500,"h":"abc123","sc":2})"));
        QVERIFY(!LanSession::fromJson(object).video.title.has_value());
    }

    void defaultsOfOptionalMembers_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QByteArray>("value");
        // An empty value drops the member. Each row must still be read, with pv taken as 1, a
        // missing sc as 0, a null t as no title, and an unknown member ignored.
        QTest::newRow("pv absent") << u"pv"_s << QByteArray();
        QTest::newRow("pv null") << u"pv"_s << QByteArray("null");
        QTest::newRow("sc absent") << u"video.sc"_s << QByteArray();
        QTest::newRow("t null") << u"video.t"_s << QByteArray("null");
        QTest::newRow("unknown key") << u"extra"_s << QByteArray("[1,2]");
    }
    void defaultsOfOptionalMembers()
    {
        QFETCH(QString, member);
        QFETCH(QByteArray, value);
        const LanSession read = LanSession::fromJson(sampleWith(member, value));
        QCOMPARE(read.protocolVersion, 1);
        if (member == u"video.sc"_s)
            QCOMPARE(read.video.subtitleCount, 0);
        if (member == u"video.t"_s)
            QVERIFY(!read.video.title.has_value());
    }

    void expiryOnTheWire_data()
    {
        QTest::addColumn<qint64>("microseconds");
        QTest::addColumn<qint64>("exp");
        // exp is milliseconds since the epoch. Microseconds are divided down and the fraction is
        // dropped, so …999999 µs still gives …999 ms.
        QTest::newRow("999 ms") << qint64(1'700'000'000'999'000) << qint64(1'700'000'000'999);
        QTest::newRow("part of a ms is dropped") << qint64(1'700'000'000'999'999) << qint64(1'700'000'000'999);
        // -1500 µs is -1.5 ms. Rounding down gives -2, where truncating toward zero would give -1.
        QTest::newRow("before the epoch, rounded down") << qint64(-1'500) << qint64(-2);
    }
    void expiryOnTheWire()
    {
        QFETCH(qint64, microseconds);
        QFETCH(qint64, exp);
        LanSession session = sampleSession();
        session.expiresAt = IsoDateTime::fromMicrosecondsSinceEpoch(microseconds, false);
        QCOMPARE(session.toJson()["exp"].get<qint64>(), exp);
    }

    void expiryLimits()
    {
        // The limit itself reads back unchanged at both signs; the values beyond it are among the
        // rows of refusesBadRecords.
        const qint64 limit = LanSession::kMaxExpiryMs;
        QCOMPARE(LanSession::fromJson(sampleWith(u"exp"_s, QByteArray::number(limit))).expiresAt.toMsSinceEpoch(),
                 limit);
        QCOMPARE(LanSession::fromJson(sampleWith(u"exp"_s, QByteArray::number(-limit))).expiresAt.toMsSinceEpoch(),
                 -limit);
    }

    // A peer is untrusted: one bad member fails the whole record.
    void refusesBadRecords_data()
    {
        // named is the member's name in quotes, and the error message must contain it. A nested
        // member is named without its video prefix.
        QTest::addColumn<QString>("member");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("named");
        QTest::newRow("sid missing") << u"sid"_s << QByteArray() << u"\"sid\""_s;
        QTest::newRow("sid a number") << u"sid"_s << QByteArray("5") << u"\"sid\""_s;
        QTest::newRow("sid null") << u"sid"_s << QByteArray("null") << u"\"sid\""_s;
        // A string of the wrong shape is refused just like a wrong type: the id must match the
        // full layout, and one missing character fails it.
        QTest::newRow("sid an absolute path") << u"sid"_s << QByteArray("\"/home/alice\"") << u"\"sid\""_s;
        QTest::newRow("sid one character short")
            << u"sid"_s << QByteArray("\"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f\"") << u"\"sid\""_s;
        QTest::newRow("code a number") << u"code"_s << QByteArray("482913") << u"\"code\""_s;
        QTest::newRow("sec missing") << u"sec"_s << QByteArray() << u"\"sec\""_s;
        QTest::newRow("dev missing") << u"dev"_s << QByteArray() << u"\"dev\""_s;
        QTest::newRow("ip a list") << u"ip"_s << QByteArray("[]") << u"\"ip\""_s;
        QTest::newRow("exp text") << u"exp"_s << QByteArray("\"1700000000999\"") << u"\"exp\""_s;
        // An integral value written as a double is refused, so exp, like fs below, must be a JSON
        // integer.
        QTest::newRow("exp a double") << u"exp"_s << QByteArray("1700000000999.0") << u"\"exp\""_s;
        QTest::newRow("exp beyond the range") << u"exp"_s << QByteArray("8640000000000001") << u"\"exp\""_s;
        QTest::newRow("exp before the range") << u"exp"_s << QByteArray("-8640000000000001") << u"\"exp\""_s;
        // Larger than any signed 64-bit integer; it must still be refused with exp named.
        QTest::newRow("exp beyond 64 bits") << u"exp"_s << QByteArray("18446744073709551615") << u"\"exp\""_s;
        QTest::newRow("port text") << u"port"_s << QByteArray("\"40123\"") << u"\"port\""_s;
        QTest::newRow("port a bool") << u"port"_s << QByteArray("true") << u"\"port\""_s;
        // 70000 and -1 both lie outside the 16-bit unsigned range, so both are refused.
        QTest::newRow("port not a port") << u"port"_s << QByteArray("70000") << u"\"port\""_s;
        QTest::newRow("port negative") << u"port"_s << QByteArray("-1") << u"\"port\""_s;
        QTest::newRow("pv text") << u"pv"_s << QByteArray("\"1\"") << u"\"pv\""_s;
        QTest::newRow("video missing") << u"video"_s << QByteArray() << u"\"video\""_s;
        QTest::newRow("video a list") << u"video"_s << QByteArray("[]") << u"\"video\""_s;
        QTest::newRow("video fn missing") << u"video.fn"_s << QByteArray() << u"\"fn\""_s;
        QTest::newRow("video fs a double") << u"video.fs"_s << QByteArray("1.0") << u"\"fs\""_s;
        QTest::newRow("video dur text") << u"video.dur"_s << QByteArray("\"90500\"") << u"\"dur\""_s;
        QTest::newRow("video dur negative") << u"video.dur"_s << QByteArray("-5000") << u"\"dur\""_s;
        // The largest signed 64-bit value. It parses as an integer, but a library video keeps its
        // duration in microseconds, which would need a thousand times this value.
        QTest::newRow("video dur beyond what a library holds")
            << u"video.dur"_s << QByteArray("9223372036854775807") << u"\"dur\""_s;
        QTest::newRow("video h null") << u"video.h"_s << QByteArray("null") << u"\"h\""_s;
        QTest::newRow("video t a number") << u"video.t"_s << QByteArray("1") << u"\"t\""_s;
        QTest::newRow("video sc text") << u"video.sc"_s << QByteArray("\"2\"") << u"\"sc\""_s;
    }
    void refusesBadRecords()
    {
        QFETCH(QString, member);
        QFETCH(QByteArray, value);
        QFETCH(QString, named);
        // fromJson must throw an AppError; if it returns normally, the row fails.
        try {
            LanSession::fromJson(sampleWith(member, value));
            QFAIL("a bad record was read");
        } catch (const AppError& error) {
            QVERIFY2(error.message().contains(named), qPrintable(error.message()));
            // For no refused member does the message quote the secret.
            QVERIFY(!error.message().contains(kSecret));
        }
    }

    void refusesWhatIsNoObject_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("list") << QByteArray("[]");
        QTest::newRow("text") << QByteArray("\"session\"");
        QTest::newRow("null") << QByteArray("null");
    }
    void refusesWhatIsNoObject()
    {
        QFETCH(QByteArray, text);
        // Both the session and the video summary refuse any top-level value that is not an object.
        QVERIFY_THROWS_EXCEPTION(AppError, LanSession::fromJson(parseJson(text)));
        QVERIFY_THROWS_EXCEPTION(AppError, LanVideoSummary::fromJson(parseJson(text)));
    }

    void summaryOfALibraryVideo_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("titled") << u"Lesson"_s
                                << QByteArray(
                                       R"({"fn":"lesson.mp4","fs":2048,"dur":90500,"h":"h1","t":"Lesson","sc":3})");
        // A null QString counts as no title and writes no t key.
        QTest::newRow("no title") << QString()
                                  << QByteArray(R"({"fn":"lesson.mp4","fs":2048,"dur":90500,"h":"h1","sc":3})");
        // Cleared, the title is still there: it travels as "".
        QTest::newRow("cleared title") << u""_s
                                       << QByteArray(
                                              R"({"fn":"lesson.mp4","fs":2048,"dur":90500,"h":"h1","t":"","sc":3})");
    }
    void summaryOfALibraryVideo()
    {
        QFETCH(QString, title);
        QFETCH(QByteArray, expected);
        Video video;
        video.fileName = u"lesson.mp4"_s;
        video.fileSize = 2048;
        // 90500999 µs is written as dur 90500: the part below a millisecond is dropped.
        video.duration = std::chrono::microseconds(90'500'999);
        video.hash = u"h1"_s;
        video.title = title;
        // The 3 passed here is the subtitle count, written as sc.
        QCOMPARE(compact(LanVideoSummary::fromVideo(video, 3).toJson()), expected);
    }

    void offerMakesAFreshSession()
    {
        // A local instant, not UTC; the offer's expiry must stay local too.
        const IsoDateTime now = IsoDateTime::fromMsSinceEpoch(1'700'000'000'000, false);
        LanVideoSummary summary;
        summary.fileName = u"a.mp4"_s;
        const LanSession first = LanSession::offer(u"10.0.0.2"_s, 5000, summary, now);
        const LanSession second = LanSession::offer(u"10.0.0.2"_s, 5000, summary, now);
        // The expiry is now plus 300000 ms, that is five minutes.
        QCOMPARE(first.expiresAt.toMsSinceEpoch(), 1'700'000'300'000);
        QVERIFY(!first.expiresAt.isUtc());
        QCOMPARE(first.protocolVersion, 1);
        QCOMPARE(first.deviceName, u"Windows PC"_s);
        QCOMPARE(first.ip, u"10.0.0.2"_s);
        QCOMPARE(first.port, 5000);
        QVERIFY(first.video == summary);
        // Two offers built from the same input differ in id and secret, so each offer draws them
        // afresh.
        QVERIFY(first.sessionId != second.sessionId);
        QVERIFY(first.secret != second.secret);
        QCOMPARE(first.secret.size(), 64);
    }

    void qrPayload()
    {
        // Only code, ip, port, sec and pv, in this order; the session id, the device and the video
        // are left out of the payload.
        QCOMPARE(sampleSession().toQrPayload(),
                 QByteArray("{\"code\":\"482913\",\"ip\":\"192.168.1.23\",\"port\":40123,\"sec\":\"")
                     + kSecret.toLatin1() + QByteArray("\",\"pv\":1}"));
    }

    // ---- checks ------------------------------------------------------------------------
    void sessionMustBeTheOneDiscovered_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("reasonHas");
        QTest::newRow("same code and secret") << u"482913"_s << kSecret << true << QString();
        QTest::newRow("other code") << u"482914"_s << kSecret << false << u"code"_s;
        QTest::newRow("no code") << QString() << kSecret << false << u"code"_s;
        // Only the last digit differs, so the whole secret must be compared, not just a prefix.
        QTest::newRow("other secret") << u"482913"_s << QString(kSecret).replace(63, 1, u'0') << false << u"secret"_s;
        QTest::newRow("shorter secret") << u"482913"_s << kSecret.left(63) << false << u"secret"_s;
        // An empty secret from discovery gets its own reason, "no secret", distinct from a
        // mismatch.
        QTest::newRow("no secret found") << u"482913"_s << QString() << false << u"no secret"_s;
        // The comparison is case-sensitive: the same secret in upper-case hex is refused.
        QTest::newRow("upper-case secret") << u"482913"_s << kSecret.toUpper() << false << u"secret"_s;
    }
    void sessionMustBeTheOneDiscovered()
    {
        QFETCH(QString, code);
        QFETCH(QString, secret);
        QFETCH(bool, accepted);
        QFETCH(QString, reasonHas);
        const LanAcceptance result = acceptSessionFromDiscovery(sampleSession(), code, secret);
        // The bool conversion and the accepted field must agree in every row.
        QCOMPARE(bool(result), accepted);
        QCOMPARE(result.accepted, accepted);
        if (accepted) {
            QVERIFY(result.reason.isEmpty());
            return;
        }
        QVERIFY2(result.reason.contains(reasonHas), qPrintable(result.reason));
        // Every refusal names the session id, so it can be traced.
        QVERIFY(result.reason.contains(sampleSession().sessionId));
        // Neither the sender's secret nor the one discovery found is logged.
        QVERIFY(!result.reason.contains(kSecret.left(16)));
        if (!secret.isEmpty())
            QVERIFY(!result.reason.contains(secret.left(16)));
    }

    void hostileSessionIdIsShortenedInTheReason()
    {
        LanSession session = sampleSession();
        // A 10000-character id together with a wrong code: the refusal's reason must stay under
        // 300 characters, so the id cannot appear in it in full.
        session.sessionId = QString(10000, u'x');
        const LanAcceptance result = acceptSessionFromDiscovery(session, u"000000"_s, kSecret);
        QVERIFY(!result);
        QVERIFY(result.reason.size() < 300);
    }

    void manifestMustNameTheSession_data()
    {
        QTest::addColumn<QString>("sid");
        QTest::addColumn<bool>("haveSession");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("reasonHas");
        QTest::newRow("same sid") << sampleSession().sessionId << true << true << QString();
        // A different sid is quoted in the reason, while an empty sid gets a general reason
        // instead.
        QTest::newRow("other sid") << u"11111111-2222-4333-8444-555555555555"_s << true << false
                                   << u"11111111-2222-4333-8444-555555555555"_s;
        QTest::newRow("empty sid") << QString() << true << false << u"not the accepted session"_s;
        QTest::newRow("no session yet") << sampleSession().sessionId << false << false << u"no session"_s;
    }
    void manifestMustNameTheSession()
    {
        QFETCH(QString, sid);
        QFETCH(bool, haveSession);
        QFETCH(bool, accepted);
        QFETCH(QString, reasonHas);
        TransferManifest manifest;
        manifest.sessionId = sid;
        const std::optional<LanSession> session = haveSession ? std::optional(sampleSession()) : std::nullopt;
        // When no session has been accepted yet, every manifest is refused, even one that names
        // the right id.
        const LanAcceptance result = acceptManifestForSession(manifest, session);
        QCOMPARE(result.accepted, accepted);
        QVERIFY2(result.reason.contains(reasonHas), qPrintable(result.reason));
        QVERIFY(!result.reason.contains(kSecret));
    }

    // ---- the failures ------------------------------------------------------------------
    void errorTexts_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("connection") << int(LanShareError::Kind::connection)
                                    << u"ConnectionError: 未找到可用的局域网地址，请检查 Wi-Fi 连接。"_s;
        QTest::newRow("session") << int(LanShareError::Kind::session) << u"SessionError: 创建分享会话失败。"_s;
        QTest::newRow("transfer") << int(LanShareError::Kind::transfer) << u"TransferError: 传输中断。"_s;
        QTest::newRow("commit") << int(LanShareError::Kind::commit) << u"CommitError: 对方校验文件失败，请重新传输。"_s;
    }
    void errorTexts()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        // The part after the first ": " is the bare message. toString must put the kind's class
        // name and ": " back in front, giving the row's text.
        const QString msg = text.section(u": "_s, 1);
        std::optional<LanShareError> kept;
        try {
            // Throws the concrete type for the row's kind; all four are caught below through their
            // common base.
            switch (LanShareError::Kind(kind)) {
            case LanShareError::Kind::connection:
                throw ConnectionError(msg);
            case LanShareError::Kind::session:
                throw SessionError(msg);
            case LanShareError::Kind::transfer:
                throw TransferError(msg);
            case LanShareError::Kind::commit:
                throw CommitError(msg);
            }
        } catch (const LanShareError& error) {
            // Kept by value, as a state keeps it.
            kept = error;
        }
        QVERIFY(kept.has_value());
        // The copy held by the base type still reports the thrown kind, and its toString still
        // carries the kind's name.
        QCOMPARE(int(kept->kind()), kind);
        QCOMPARE(kept->msg(), msg);
        QCOMPARE(kept->message(), msg);
        QCOMPARE(kept->toString(), text);
        QCOMPARE(formatErrorText(*kept), msg);
        // Thrown without a cause, the error gives no cause() and an empty causeText().
        QVERIFY(!kept->cause());
        QCOMPARE(kept->causeText(), QString());
    }

    void errorKeepsItsCause()
    {
        std::exception_ptr cause;
        try {
            throw std::runtime_error("socket closed");
        } catch (...) {
            cause = std::current_exception();
        }
        // The cause is kept as the same exception_ptr, and its text is the standard exception's
        // what().
        const TransferError error(u"连接异常中断。"_s, cause);
        QVERIFY(error.cause() == cause);
        QCOMPARE(error.causeText(), u"socket closed"_s);

        // When the cause is another share error, the cause text is that error's toString: its
        // kind's name, then its message.
        const SessionError wrapped(u"创建分享会话失败。"_s, std::make_exception_ptr(ConnectionError(u"x"_s)));
        QCOMPARE(wrapped.causeText(), u"ConnectionError: x"_s);
    }
};

QTEST_GUILESS_MAIN(TestLanSession)
#include "tst_lan_session.moc"
