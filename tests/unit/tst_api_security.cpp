/*
 * Tests the request-signing helpers and the device payload they carry. ApiSecurity escapes
 * non-ASCII text, XORs the UTF-8 bytes with a phrase and Base64-encodes the result into the info
 * header, and it computes MD5 hex signatures; all of these are checked against fixed vectors made
 * for kPhrase. DeviceInfoService builds a DeviceInfoPayload from a platform, a stored UUID and an
 * optional override JSON, and toJson writes its keys in a fixed order. MemoryStore and
 * FixedPlatform replace the protected store and the operating-system queries, so the test sets
 * every input. integerFromJson's rules for whole numbers are checked last.
 */
#include "core/errors/app_error.h"
#include "core/network/api_security.h"
#include "core/network/device_info_service.h"
#include "core/storage/secure_store.h"

#include <QCryptographicHash>
#include <QMap>
#include <QRegularExpression>
#include <QTest>

using namespace parlowen;
using namespace Qt::StringLiterals;

namespace {

// Shared with the server in tests only: 28 ASCII characters.
const QString kPhrase = u"TestPhrase-0123456789abcdefg"_s;

// Reference values computed independently (Python: json, base64, hashlib)
// for the payload of fixedPayload() and kPhrase.
const QString kFixedPayloadJson =
    uR"({"pf":"windows","uuid":"0123456789abcdef0123456789abcdef","mf":"","bd":"Windows 11 Pro","md":"书房电脑","lan":"zh_CN","vn":"1.20.1242","apilv":0,"ch":"official"})"_s;
// The Base64 header expected for kFixedPayloadJson under kPhrase; headerUnscramblesToPureAsciiJson
// checks its structure instead of its bytes.
const QString kFixedHeader =
    u"L0cDEnJSUBYaC0lfRkERGBdDQlFdQ1hBVFRUVGBQRUNoURMDEAFIVgEDAQcBAwEPAVgDAQcBAwF2SVEZNkpIQ1FJD1JVEAkWYl9ZXFYWEUNVVEY3"
    u"JgpRWHIFFkNJR3FFBVcFAmlDAQoKBz4WU1BVUggQS0VhWVBNUQlMXhMIEU5daXR2G01AFQpHXEVlS0FEfllAVUFHARJQQlpYQxQNCBVDAQtGX0QI"
    u"MgMaFzkJHkMO"_s;
// A body and signature pair for a request that has a body; the GET signature below is for an empty
// body with the same header.
const QString kFixedPostBody = uR"({"profile":3,"file_name":"a.mp4"})"_s;
const QString kFixedPostSignature = u"a7d793478cc81651f5eba49ce5b5182d"_s;
const QString kFixedGetSignature = u"58f47bd9e3a97d6ac10c8db0826795ed"_s;

// Only the measured fields are set; pf, mf, apilv and ch keep the payload's defaults, which the
// JSON vector shows as windows, empty, 0 and official.
DeviceInfoPayload fixedPayload()
{
    DeviceInfoPayload payload;
    payload.uuid = u"0123456789abcdef0123456789abcdef"_s;
    payload.bd = u"Windows 11 Pro"_s;
    payload.md = u"书房电脑"_s;
    payload.lan = u"zh_CN"_s;
    payload.vn = u"1.20.1242"_s;
    return payload;
}

// An in-memory SecureStore that counts reads and, when failReads is set, throws AppError from read
// so store failures can be tested; write, remove and clear never fail.
class MemoryStore final : public SecureStore {
public:
    std::optional<QString> read(const QString& key) override
    {
        ++reads;
        if (failReads)
            throw AppError(u"store unavailable"_s);
        // A missing key gives nullopt, while a stored empty string comes back as an empty value,
        // which DeviceInfoService must treat as missing.
        return values.contains(key) ? std::optional<QString>(values.value(key)) : std::nullopt;
    }
    void write(const QString& key, const QString& value) override { values.insert(key, value); }
    void remove(const QString& key) override { values.remove(key); }
    void clear() override { values.clear(); }

    QMap<QString, QString> values;
    int reads = 0;
    bool failReads = false;
};

// A platform with fixed answers; its locale uses a dash, which the payload must turn into an
// underscore.
class FixedPlatform final : public DevicePlatformInfo {
public:
    QString productName() const override { return product; }
    QString computerName() const override { return computer; }
    QString localeTag() const override { return locale; }
    QString installedVersion() const override { return version; }

    QString product = u"Windows 11 Pro"_s;
    QString computer = u"书房电脑"_s;
    QString locale = u"zh-CN"_s;
    QString version = u"1.20.1242"_s;
};

// Builds the service with a FixedPlatform and a callback that counts its calls in identityCalls
// when a counter is given; a null pointer leaves the calls uncounted.
DeviceInfoService makeService(MemoryStore& store, int* identityCalls = nullptr)
{
    return DeviceInfoService(store, std::make_unique<FixedPlatform>(), [identityCalls] {
        if (identityCalls)
            ++*identityCalls;
    });
}

// Base64 -> XOR with the phrase: the escaped JSON text.
QByteArray unscramble(const QString& header)
{
    QByteArray bytes = QByteArray::fromBase64(header.toLatin1());
    const QByteArray phrase = kPhrase.toUtf8();
    // Repeats the phrase byte by byte: byte i is XORed with phrase byte i % 28, 28 being the UTF-8
    // length of kPhrase.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(quint8(bytes[i]) ^ quint8(phrase[i % phrase.size()]));
    return bytes;
}

} // namespace

class TstApiSecurity : public QObject {
    Q_OBJECT

private slots:
    void escapeNonAscii_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // Plain ASCII, including JSON's own backslash escapes, passes through untouched.
        QTest::newRow("ascii unchanged") << uR"({"a":"b\n","c":1})"_s << uR"({"a":"b\n","c":1})"_s;
        // DEL is 0x7F, the last ASCII code, so it is not escaped.
        QTest::newRow("DEL stays") << u"\x7f"_s << u"\x7f"_s;
        QTest::newRow("latin-1") << u"é"_s << u"\\u00e9"_s;
        QTest::newRow("chinese") << u"中"_s << u"\\u4e2d"_s;
        QTest::newRow("astral as two escapes") << u"x😀y"_s << u"x\\ud83d\\ude00y"_s;
        // A lone surrogate is escaped like any other unit instead of being rejected.
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << u"\\ud800"_s;
        QTest::newRow("bom") << u"\uFEFF"_s << u"\\ufeff"_s;
    }
    void escapeNonAscii()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(ApiSecurity::escapeNonAscii(input), expected);
    }

    void payloadJsonHasTheFixedKeyOrder()
    {
        // dumpCompact writes no spaces and leaves non-ASCII text raw; escaping happens only later,
        // when the header is built.
        QCOMPARE(QString::fromUtf8(dumpCompact(fixedPayload().toJson())), kFixedPayloadJson);
    }

    void optionalKeysFollowInTableOrderWhenSet()
    {
        // The optional fields are set in the order dpi, cpu, w, mem, but they are written after ch
        // in the payload's own order cpu, mem, w, dpi, and only because they were set.
        DeviceInfoPayload payload = fixedPayload();
        payload.dpi = 96;
        payload.cpu = u"x64"_s;
        payload.w = 1920;
        payload.mem = 16;
        const Json json = payload.toJson();
        QStringList keys;
        for (auto it = json.begin(); it != json.end(); ++it)
            keys << QString::fromStdString(it.key());
        QCOMPARE(keys,
                 (QStringList{u"pf"_s, u"uuid"_s, u"mf"_s, u"bd"_s, u"md"_s, u"lan"_s, u"vn"_s, u"apilv"_s, u"ch"_s,
                              u"cpu"_s, u"mem"_s, u"w"_s, u"dpi"_s}));
        // dpi must stay a JSON integer, not a float.
        QVERIFY(json["dpi"].is_number_integer());
    }

    void headerMatchesTheFixedVector()
    {
        const ApiSecurity security(kPhrase);
        QCOMPARE(security.buildParlowenInfoHeader(kFixedPayloadJson), kFixedHeader);
    }

    void headerUnscramblesToPureAsciiJson()
    {
        const ApiSecurity security(kPhrase);
        // Reversing the Base64 and the XOR gives JSON text in which every byte is ASCII, because
        // non-ASCII characters were escaped before scrambling.
        const QByteArray plain = unscramble(security.buildParlowenInfoHeader(kFixedPayloadJson));
        for (const char c : plain)
            QVERIFY2(quint8(c) <= 0x7F, plain.constData());
        QVERIFY(plain.contains(R"("md":"\u4e66\u623f\u7535\u8111")"));
        // And it is still the same JSON.
        const Json decoded = Json::parse(plain.toStdString());
        // Parsing the escaped text gives back the original name, so escaping changes the bytes,
        // not the value.
        QCOMPARE(QString::fromStdString(decoded["md"].get<std::string>()), u"书房电脑"_s);
    }

    void signaturesMatchTheFixedVectors()
    {
        const ApiSecurity security(kPhrase);
        // The POST signature depends on the body as well as the header.
        QCOMPARE(security.computeSignature(kFixedPostBody, kFixedHeader), kFixedPostSignature);
        // GET and DELETE: the header followed directly by the phrase.
        QCOMPARE(security.computeSignature(QString(), kFixedHeader), kFixedGetSignature);
        // Recomputes the GET vector directly as the lowercase hex MD5 of the UTF-8 of the header
        // followed by the phrase.
        QCOMPARE(QString::fromLatin1(
                     QCryptographicHash::hash((kFixedHeader + kPhrase).toUtf8(), QCryptographicHash::Md5).toHex()),
                 kFixedGetSignature);
    }

    void xorWrapsAroundThePhrase()
    {
        const ApiSecurity security(u"ab"_s);
        // With the phrase "ab", "abab" XORs each byte with itself and gives four zero bytes.
        QCOMPARE(security.xorUtf8(u"abab"_s), QByteArray(4, '\0'));
        // An empty phrase returns the plain UTF-8 bytes.
        QCOMPARE(ApiSecurity(QString()).xorUtf8(u"中"_s), u"中"_s.toUtf8());
    }

    // ---- device payload -----------------------------------------------------

    void payloadFromThePlatform()
    {
        MemoryStore store;
        store.values.insert(SecureStoreKeys::deviceUuid, u"0123456789abcdef0123456789abcdef"_s);
        int identityCalls = 0;
        // The stored UUID is used as it is, so no new one is made.
        DeviceInfoService service = makeService(store, &identityCalls);
        const DeviceInfoPayload payload = service.buildPayload();
        QCOMPARE(payload, fixedPayload()); // "zh-CN" became "zh_CN"
        // One payload build calls the identity callback exactly once.
        QCOMPARE(identityCalls, 1);
    }

    void languageTagFromTheLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        QTest::newRow("region with dash") << u"pt-BR"_s << u"pt_BR"_s;
        QTest::newRow("region with underscore") << u"en_US"_s << u"en_US"_s;
        QTest::newRow("script and region") << u"zh-Hans-CN"_s << u"zh_Hans_CN"_s;
        QTest::newRow("three-letter language") << u"yue"_s << u"yue"_s;
        // C, POSIX, an empty locale and C with a codeset name no language, so the tag falls back
        // to en.
        QTest::newRow("C locale") << u"C"_s << u"en"_s;
        QTest::newRow("POSIX locale") << u"POSIX"_s << u"en"_s;
        QTest::newRow("nothing") << QString() << u"en"_s;
        QTest::newRow("C with codeset") << u"C.UTF-8"_s << u"en"_s;
        // The codeset after the dot and the modifier after @ are removed; the language and region
        // remain.
        QTest::newRow("codeset and modifier dropped") << u"de_DE.UTF-8@euro"_s << u"de_DE"_s;
        // "12-ab" does not start with a language code, so the result is en.
        QTest::newRow("not a tag") << u"12-ab"_s << u"en"_s;
    }
    void languageTagFromTheLocale()
    {
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        MemoryStore store;
        auto platform = std::make_unique<FixedPlatform>();
        platform->locale = locale;
        DeviceInfoService service(store, std::move(platform), [] {});
        QCOMPARE(service.buildPayload().lan, expected);
    }

    // The real platform under whatever locale the test runs with (the C
    // locale on a bare machine) still sends a language tag.
    void realPlatformSendsALanguageTag()
    {
        MemoryStore store;
        DeviceInfoService service(store, DevicePlatformInfo::create(), [] {});
        const QString lan = service.buildPayload().lan;
        // Accepts a two- or three-letter lowercase language followed by any parts separated by
        // underscores, which covers both the en fallback and real tags such as pt_BR.
        QVERIFY2(QRegularExpression(u"^[a-z]{2,3}(_[A-Za-z0-9]+)*$"_s).match(lan).hasMatch(), qPrintable(lan));
    }

    void uuidIsCreatedOnceAndKept()
    {
        MemoryStore store;
        DeviceInfoService service = makeService(store);
        const QString first = service.buildPayload().uuid;
        // A new UUID is 32 lowercase hex digits with no dashes, and it is written to the store
        // under deviceUuid.
        QVERIFY(QRegularExpression(u"^[0-9a-f]{32}$"_s).match(first).hasMatch());
        QCOMPARE(store.values.value(SecureStoreKeys::deviceUuid), first);
        // A second build reads the stored value back, so the UUID stays the same.
        QCOMPARE(service.buildPayload().uuid, first);

        store.values.insert(SecureStoreKeys::deviceUuid, QString()); // empty counts as missing
        const QString second = service.buildPayload().uuid;
        // The empty stored value is replaced by a newly made UUID, which differs from the first.
        QVERIFY(second != first);
        QCOMPARE(second.size(), 32);
        QVERIFY(DeviceInfoService::generateUuid() != DeviceInfoService::generateUuid());
    }

    void overrideWithOnlyLanguage()
    {
        MemoryStore store;
        store.values.insert(SecureStoreKeys::deviceUuid, u"feedfeedfeedfeedfeedfeedfeedfeed"_s);
        // An override object replaces the measured platform values instead of filling gaps: bd
        // comes out empty, while pf, apilv and ch keep their defaults.
        store.values.insert(SecureStoreKeys::deviceInfoOverride, uR"({"lan":"pt-BR"})"_s);
        DeviceInfoService service = makeService(store);
        const DeviceInfoPayload payload = service.buildPayload();
        QCOMPARE(payload.lan, u"pt_BR"_s);
        QCOMPARE(payload.pf, u"windows"_s);
        QCOMPARE(payload.apilv, 0);
        QCOMPARE(payload.ch, u"official"_s);
        QCOMPARE(payload.uuid, u"feedfeedfeedfeedfeedfeedfeedfeed"_s);
        QCOMPARE(payload.bd, QString()); // measured values are not mixed in
        // vn is still the installed version from the platform, and the stored UUID is kept because
        // the override has none.
        QCOMPARE(payload.vn, u"1.20.1242"_s);
    }

    void overrideValues_data()
    {
        QTest::addColumn<QString>("override");
        QTest::addColumn<QString>("expectedJson");
        // Fields an override leaves out come out empty, except lan, which becomes en, and vn,
        // which still comes from the platform.
        const QString base = uR"("mf":"","bd":"","md":"","lan":"en","vn":"1.20.1242")"_s;
        // apilv accepts an integer written as text, here 17; text that is not a whole number, and
        // a JSON double even when it is 17.0, fall back to 0.
        QTest::newRow("apilv as text") << uR"({"uuid":"u","apilv":"17"})"_s
                                       << uR"({"pf":"windows","uuid":"u",)"_s + base
                + uR"(,"apilv":17,"ch":"official"})"_s;
        QTest::newRow("apilv not an integer")
            << uR"({"uuid":"u","apilv":"17a"})"_s
            << uR"({"pf":"windows","uuid":"u",)"_s + base + uR"(,"apilv":0,"ch":"official"})"_s;
        QTest::newRow("apilv double") << uR"({"uuid":"u","apilv":17.0})"_s
                                      << uR"({"pf":"windows","uuid":"u",)"_s + base
                + uR"(,"apilv":0,"ch":"official"})"_s;
        // Text fields take values of other JSON types by conversion: 5 gives "5", true gives
        // "true" and null gives an empty string; pf and ch from the override replace their
        // defaults.
        QTest::newRow("texts from other types")
            << uR"({"uuid":5,"pf":"linux","ch":true,"md":null,"vn":"9"})"_s
            << uR"({"pf":"linux","uuid":"5","mf":"","bd":"","md":"","lan":"en","vn":"9","apilv":0,"ch":"true"})"_s;
        // Optional integers follow integerFromJson: " 120 " gives 120, "0x10" gives 16 and "-5"
        // gives -5, while "big" is not a number, so mem is left out; rom is a text field and turns
        // 7 into "7".
        QTest::newRow("optional keys")
            << uR"({"uuid":"u","dpi":" 120 ","w":"0x10","h":"-5","mem":"big","cpu":"arm","rom":7})"_s
            << uR"({"pf":"windows","uuid":"u",)"_s + base
                + uR"(,"apilv":0,"ch":"official","cpu":"arm","rom":"7","w":16,"h":-5,"dpi":120})"_s;
    }
    void overrideValues()
    {
        QFETCH(QString, override);
        QFETCH(QString, expectedJson);
        MemoryStore store;
        store.values.insert(SecureStoreKeys::deviceInfoOverride, override);
        DeviceInfoService service = makeService(store);
        QCOMPARE(QString::fromUtf8(dumpCompact(service.buildPayload().toJson())), expectedJson);
    }

    void badOverridesAreIgnored_data()
    {
        QTest::addColumn<QString>("override");
        QTest::newRow("empty text") << QString();
        QTest::newRow("not json") << u"{lan:pt}"_s;
        QTest::newRow("array") << uR"(["lan"])"_s;
        // An empty object counts as no override, so all the platform values are used.
        QTest::newRow("empty object") << u"{}"_s;
    }
    void badOverridesAreIgnored()
    {
        QFETCH(QString, override);
        MemoryStore store;
        store.values.insert(SecureStoreKeys::deviceUuid, u"0123456789abcdef0123456789abcdef"_s);
        store.values.insert(SecureStoreKeys::deviceInfoOverride, override);
        DeviceInfoService service = makeService(store);
        QCOMPARE(service.buildPayload(), fixedPayload());
    }

    void storeFailureReachesTheCaller()
    {
        MemoryStore store;
        store.failReads = true;
        DeviceInfoService service = makeService(store);
        // The AppError thrown by the store's read is not caught inside buildPayload.
        QVERIFY_THROWS_EXCEPTION(AppError, service.buildPayload());
    }

    void integerRule_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("present");
        QTest::addColumn<qint64>("value");
        QTest::newRow("int") << u"42"_s << true << qint64(42);
        QTest::newRow("negative") << u"-42"_s << true << qint64(-42);
        // Text holding a whole number counts, with a sign, a 0x hex prefix and surrounding spaces
        // all allowed.
        QTest::newRow("text") << uR"("42")"_s << true << qint64(42);
        QTest::newRow("signed text") << uR"("+42")"_s << true << qint64(42);
        QTest::newRow("hex text") << uR"("0x2A")"_s << true << qint64(42);
        QTest::newRow("spaces") << uR"(" 42 ")"_s << true << qint64(42);
        // The full qint64 range is accepted; one past the maximum is out of range and gives no
        // value.
        QTest::newRow("max") << uR"("9223372036854775807")"_s << true << std::numeric_limits<qint64>::max();
        QTest::newRow("min") << uR"("-9223372036854775808")"_s << true << std::numeric_limits<qint64>::min();
        QTest::newRow("overflow") << uR"("9223372036854775808")"_s << false << qint64(0);
        // A JSON double gives no value even though it is a number, and so do empty text, a lone
        // sign, null and a bool.
        QTest::newRow("double") << u"4.5"_s << false << qint64(0);
        QTest::newRow("empty") << uR"("")"_s << false << qint64(0);
        QTest::newRow("sign only") << uR"("-")"_s << false << qint64(0);
        QTest::newRow("null") << u"null"_s << false << qint64(0);
        QTest::newRow("bool") << u"true"_s << false << qint64(0);
    }
    void integerRule()
    {
        QFETCH(QString, json);
        QFETCH(bool, present);
        QFETCH(qint64, value);
        const std::optional<qint64> result = DeviceInfoService::integerFromJson(Json::parse(json.toStdString()));
        QCOMPARE(result.has_value(), present);
        if (present)
            QCOMPARE(*result, value);
    }
};

QTEST_GUILESS_MAIN(TstApiSecurity)
#include "tst_api_security.moc"
