/*
 * Tests the LAN share wire format and the receiver's file store. A frame is a 4-byte big-endian
 * length, a type byte and a body, and the length counts the type byte plus the body; the local
 * helpers build such frames by hand, apart from the encoder. LanFrameDecoder is fed chunks and
 * checked for the messages it yields, its error text and whether it still holds an unfinished
 * frame, while the LanProtocol encoders are compared byte for byte. JSON bodies are checked
 * against their limits, and LanReceivedFiles is checked for which peer names it refuses, how it
 * names stored files and the SHA-256 it returns on close.
 */
#include "features/lan_share/domain/lan_protocol.h"
#include "features/lan_share/data/lan_received_files.h"

#include "core/errors/app_error.h"
#include "support/temp_home.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTest>

using namespace parlowen;
using namespace Qt::StringLiterals;

namespace {

// The length goes out most significant byte first, so 7 becomes 00 00 00 07, followed by the
// single type byte.
QByteArray header(quint32 length, quint8 type)
{
    QByteArray out;
    out.append(char(length >> 24)).append(char(length >> 16)).append(char(length >> 8)).append(char(length));
    out.append(char(type));
    return out;
}

// The length is the body size plus one for the type byte: frameOf(2, "abcdef") is 00 00 00 07 02
// followed by the six body bytes, 11 bytes in all.
QByteArray frameOf(quint8 type, const QByteArray& body)
{
    return header(quint32(body.size() + 1), type) + body;
}

// Lowercase hex SHA-256, 64 characters; close() results are compared against it and
// fileCompleteFrame is given it.
QString digestOf(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

} // namespace

class TstLanProtocol : public QObject {
    Q_OBJECT

private slots:
    void decodes_data()
    {
        // Each row feeds its chunks to a decoder with the given length cap and lists the expected
        // types and bodies in order, the error text (empty when none) and whether an unfinished
        // frame remains afterwards.
        QTest::addColumn<quint32>("cap");
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QList<int>>("types");
        QTest::addColumn<QList<QByteArray>>("payloads");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("partial");

        const quint32 cap = LanFrameDecoder::kDefaultMaxFrameLength;
        const QByteArray abc = frameOf(2, "abcdef");
        // abc is 11 bytes; the chunks are the four length bytes, then the type byte with "a", then
        // "bcd", then "ef", so the length arrives before the type or any body byte.
        QTest::newRow("header alone, then the body in three chunks")
            << cap << QList<QByteArray>{abc.left(4), abc.mid(4, 2), abc.mid(6, 3), abc.mid(9)} << QList<int>{2}
            << QList<QByteArray>{"abcdef"} << QString() << false;
        QTest::newRow("two frames in one chunk, in order")
            << cap << QList<QByteArray>{frameOf(1, "{}") + frameOf(0x82, "[]")} << QList<int>{1, 0x82}
            << QList<QByteArray>{"{}", "[]"} << QString() << false;
        // The second chunk ends the first frame and also carries the first two length bytes of an
        // empty type-5 frame, so the decoder must keep a split length across feeds.
        QTest::newRow("end of one frame and start of the next")
            << cap << QList<QByteArray>{abc.left(7), abc.mid(7) + frameOf(5, {}).left(2), frameOf(5, {}).mid(2)}
            << QList<int>{2, 5} << QList<QByteArray>{"abcdef", ""} << QString() << false;
        QTest::newRow("empty body") << cap << QList<QByteArray>{QByteArray::fromHex("0000000105")} << QList<int>{5}
                                    << QList<QByteArray>{""} << QString() << false;
        QTest::newRow("unknown type is still a message")
            << cap << QList<QByteArray>{frameOf(0x42, "x")} << QList<int>{0x42} << QList<QByteArray>{"x"} << QString()
            << false;
        // 0x00a00000 is 10485760, the default cap itself: a length equal to the cap is accepted
        // and the decoder waits for the body.
        QTest::newRow("largest frame length waits for its body")
            << cap << QList<QByteArray>{QByteArray::fromHex("00a00000") + "abc"} << QList<int>{} << QList<QByteArray>{}
            << QString() << true;
        // One more than the cap is refused from the four length bytes alone, before any type or
        // body byte arrives.
        QTest::newRow("one over the limit fails at once from the header")
            << cap << QList<QByteArray>{QByteArray::fromHex("00a00001")} << QList<int>{} << QList<QByteArray>{}
            << u"Message too large: 10485761 > 10485760"_s << false;
        QTest::newRow("largest 32-bit length")
            << cap << QList<QByteArray>{QByteArray::fromHex("ffffffff")} << QList<int>{} << QList<QByteArray>{}
            << u"Message too large: 4294967295 > 10485760"_s << false;
        // With a cap of 16 the 15-byte body (length 16) is delivered, then the 16-byte body
        // (length 17) fails; messages decoded before the error are still returned.
        QTest::newRow("configured cap") << quint32(
            16) << QList<QByteArray>{frameOf(3, QByteArray(15, 'x')) + frameOf(3, QByteArray(16, 'y'))}
                                        << QList<int>{3} << QList<QByteArray>{QByteArray(15, 'x')}
                                        << u"Message too large: 17 > 16"_s << false;
        // A length of 0 leaves no room for a type byte, so it is an error even right after a good
        // frame.
        QTest::newRow("length 0 cannot be decoded")
            << cap << QList<QByteArray>{frameOf(1, "{}") + QByteArray::fromHex("0000000001")} << QList<int>{1}
            << QList<QByteArray>{"{}"} << u"Invalid frame: length 0"_s << false;
        // Once failed, the decoder ignores later input, so the valid frame in the second chunk
        // yields nothing.
        QTest::newRow("nothing after an error")
            << cap << QList<QByteArray>{QByteArray::fromHex("00000000"), frameOf(1, "{}")} << QList<int>{}
            << QList<QByteArray>{} << u"Invalid frame: length 0"_s << false;
        QTest::newRow("input ends inside a frame")
            << cap << QList<QByteArray>{abc.left(8)} << QList<int>{} << QList<QByteArray>{} << QString() << true;
        // Three bytes do not complete the length, yet they already count as a partial frame.
        QTest::newRow("input ends inside a header")
            << cap << QList<QByteArray>{abc.left(3)} << QList<int>{} << QList<QByteArray>{} << QString() << true;
    }

    void decodes()
    {
        QFETCH(quint32, cap);
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QList<int>, types);
        QFETCH(QList<QByteArray>, payloads);
        QFETCH(QString, error);
        QFETCH(bool, partial);

        LanFrameDecoder decoder(cap);
        QList<LanMessage> messages;
        for (const QByteArray& chunk : chunks)
            messages += decoder.feed(chunk);
        QCOMPARE(messages.size(), types.size());
        for (qsizetype i = 0; i < messages.size(); ++i) {
            QCOMPARE(int(messages[i].type), types[i]);
            QCOMPARE(messages[i].payload, payloads[i]);
        }
        QCOMPARE(decoder.errorText(), error);
        QCOMPARE(decoder.failed(), !error.isEmpty());
        QCOMPARE(decoder.hasPartialFrame(), partial);
    }

    // Every cut of a two-frame stream, so no boundary is missed.
    void splitsAtEveryByte()
    {
        // The literal is split after "\x00" because a hex escape takes every hex digit that
        // follows, and "data" begins with two of them.
        const QByteArray stream = frameOf(6, R"({"approved":true})")
            + frameOf(3,
                      "\x00"
                      "data"_ba);
        // The cut runs from 0 to the full size inclusive, so an empty first feed and an empty
        // second feed are both tried.
        for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
            LanFrameDecoder decoder;
            QList<LanMessage> messages = decoder.feed(QByteArrayView(stream).first(cut));
            messages += decoder.feed(QByteArrayView(stream).sliced(cut));
            QCOMPARE(messages.size(), 2);
            QCOMPARE(messages[0].payload, QByteArray(R"({"approved":true})"));
            // The explicit size 5 keeps the leading zero byte, which would otherwise end the C
            // string at once.
            QCOMPARE(messages[1].payload,
                     QByteArray("\x00"
                                "data",
                                5));
            QVERIFY(!decoder.hasPartialFrame());
        }
    }

    void writesExactBytes_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QByteArray>("expected");

        // A frame with no body has length 1, for its type byte alone.
        QTest::newRow("all complete") << LanProtocol::frame(LanMessageType::allComplete)
                                      << QByteArray::fromHex("0000000105");
        QTest::newRow("verified") << LanProtocol::frame(LanMessageType::verified) << QByteArray::fromHex("0000000183");
        QTest::newRow("verification failed")
            << LanProtocol::frame(LanMessageType::verificationFailed) << QByteArray::fromHex("0000000184");
        // 0x12 is 18: the 17 bytes of the JSON plus the type byte; with the 4 length bytes the
        // frame is 22 bytes.
        QTest::newRow("approval granted: 22 bytes")
            << LanProtocol::jsonFrame(LanMessageType::approval, LanProtocol::approvalGranted())
            << QByteArray::fromHex("0000001206") + R"({"approved":true})";
        QTest::newRow("approval busy, Chinese as UTF-8")
            << LanProtocol::jsonFrame(LanMessageType::approval, LanProtocol::approvalBusy())
            << frameOf(6,
                       u"{\"approved\":false,\"reason\":\"busy\",\"msg\":\"发送端正在服务另一台设备，请稍后再试。\"}"_s
                           .toUtf8());
        QTest::newRow("approval invalid code")
            << LanProtocol::jsonFrame(LanMessageType::approval, LanProtocol::approvalInvalidCode())
            << frameOf(6, u"{\"approved\":false,\"reason\":\"invalid_code\",\"msg\":\"会话码无效。\"}"_s.toUtf8());
        QTest::newRow("sender cancel busy")
            << LanProtocol::jsonFrame(LanMessageType::senderCancel, LanProtocol::senderCancelBusy())
            << frameOf(15, u"{\"reason\":\"busy\",\"msg\":\"发送端正在服务另一台设备，请稍后再试。\"}"_s.toUtf8());
        QTest::newRow("sender cancel prepare failed")
            << LanProtocol::jsonFrame(LanMessageType::senderCancel, LanProtocol::senderCancelPrepareFailed())
            << frameOf(15,
                       u"{\"reason\":\"sender_prepare_failed\",\"msg\":\"发送端准备分享信息失败，请重新尝试。\"}"_s
                           .toUtf8());
        QTest::newRow("sender cancel manifest missing")
            << LanProtocol::jsonFrame(LanMessageType::senderCancel, LanProtocol::senderCancelManifestMissing())
            << frameOf(
                   15,
                   u"{\"reason\":\"manifest_missing\",\"msg\":\"发送端尚未准备好分享信息，请重新尝试。\"}"_s.toUtf8());
        QTest::newRow("sender cancelled")
            << LanProtocol::jsonFrame(LanMessageType::senderCancel, LanProtocol::senderCancelByUser())
            << frameOf(15, R"({"reason":"sender_cancelled"})");
        // Besides the code and profile id passed in, the expected body holds deviceName "Windows
        // PC", platform "Windows" and branch "unknown", none of which are arguments here.
        QTest::newRow("connect request")
            << LanProtocol::jsonFrame(LanMessageType::connectRequest, LanProtocol::connectRequest(u"123456"_s, 7))
            << frameOf(
                   0x81,
                   R"({"code":"123456","deviceName":"Windows PC","platform":"Windows","profileId":7,"branch":"unknown"})");
        QTest::newRow("ready") << LanProtocol::jsonFrame(LanMessageType::ready, LanProtocol::ready(u"b2"_s, {0, 1, 3}))
                               << frameOf(0x82, R"({"branch":"b2","entries":[0,1,3]})");
        QTest::newRow("receiver cancel") << LanProtocol::jsonFrame(LanMessageType::receiverCancel,
                                                                   LanProtocol::receiverCancel(u"duplicate"_s))
                                         << frameOf(0x8F, R"({"reason":"duplicate"})");
        const QString digest = digestOf({});
        // 0x42 is 66: the type byte, one index byte and the 64 hex digits of the digest.
        QTest::newRow("file complete") << LanProtocol::fileCompleteFrame(1, digest)
                                       << QByteArray::fromHex("000000420401") + digest.toLatin1();
        // 259 is 0x103, and the single index byte carries only 0x03.
        QTest::newRow("file complete keeps the index's low 8 bits")
            << LanProtocol::fileCompleteFrame(259, digest) << QByteArray::fromHex("000000420403") + digest.toLatin1();
        // writeChunkHeader fills a kChunkHeaderSize buffer for chunk data sent after it:
        // 0x00010002 is 65538, the 65536 data bytes plus the type and index bytes, then type 3 and
        // index 0.
        QByteArray chunkHeader(LanProtocol::kChunkHeaderSize, '\0');
        LanProtocol::writeChunkHeader(chunkHeader.data(), 0, 65536);
        QTest::newRow("header of a full chunk") << chunkHeader << QByteArray::fromHex("000100020300");
    }

    void writesExactBytes()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QByteArray, expected);
        QCOMPARE(frame.toHex(' '), expected.toHex(' '));
    }

    void typeNumbers()
    {
        // Pins the number each message type has on the wire, which both peers must agree on.
        const QList<int> types{
            LanMessageType::session,      LanMessageType::manifest,           LanMessageType::fileChunk,
            LanMessageType::fileComplete, LanMessageType::allComplete,        LanMessageType::approval,
            LanMessageType::senderCancel, LanMessageType::connectRequest,     LanMessageType::ready,
            LanMessageType::verified,     LanMessageType::verificationFailed, LanMessageType::receiverCancel};
        QCOMPARE(types, (QList<int>{1, 2, 3, 4, 5, 6, 15, 0x81, 0x82, 0x83, 0x84, 0x8F}));
    }

    void readsJsonBodies_data()
    {
        // Rows without an error must parse to an object with "approved" true and "n" holding the
        // one Chinese character, which readsJsonBodies checks.
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("error");

        QTest::newRow("object") << QByteArray(R"({"approved":true,"n":"发"})") << QString();
        QTest::newRow("empty body") << QByteArray() << u"Invalid message body: not JSON"_s;
        QTest::newRow("not JSON") << QByteArray("{") << u"Invalid message body: not JSON"_s;
        QTest::newRow("array") << QByteArray("[1]") << u"Invalid message body: not a JSON object"_s;
        QTest::newRow("number") << QByteArray("1") << u"Invalid message body: not a JSON object"_s;
        // Bytes that are not valid UTF-8 inside a string are refused rather than replaced.
        QTest::newRow("malformed UTF-8 in a string")
            << QByteArray("{\"a\":\"\xff\"}") << u"Invalid message body: not UTF-8"_s;
        QTest::newRow("overlong UTF-8") << QByteArray("{\"a\":\"\xc0\xaf\"}") << u"Invalid message body: not UTF-8"_s;
        // A peer's deep or huge body is refused before a tree is built for it.
        QTest::newRow("nested too deep") << QByteArray("{\"a\":") + QByteArray(40, '[') + QByteArray(40, ']') + "}"
                                         << u"Invalid message body: nested deeper than 32"_s;
        // The depth check must skip string contents and honour escapes: the 100 "[" and the
        // escaped quote lie inside one string, so this body is one level deep, while the row
        // before nests the object and 40 arrays, 41 levels against a limit of 32.
        QTest::newRow("brackets inside a string do not count")
            << QByteArray("{\"approved\":true,\"n\":\"发\",\"s\":\"") + QByteArray(100, '[') + "\\\"\"}" << QString();
        // The string alone is 1048576 bytes, so the whole body is a few bytes over the limit.
        QTest::newRow("larger than a megabyte") << QByteArray("{\"a\":\"") + QByteArray(1 << 20, 'x') + "\"}"
                                                << u"Invalid message body: larger than 1048576 bytes"_s;
    }

    void readsJsonBodies()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, error);
        const LanMessage message{LanMessageType::approval, payload};
        if (error.isEmpty()) {
            const Json body = message.json();
            QCOMPARE(body["approved"].get<bool>(), true);
            QCOMPARE(QString::fromStdString(body["n"].get<std::string>()), u"发"_s);
            return;
        }
        // json() must throw AppError carrying the row's text; returning normally fails the test.
        try {
            (void)message.json();
            QFAIL("no error");
        } catch (const AppError& e) {
            QCOMPARE(e.message(), error);
        }
    }

    // Each row gives a peer name and the bare name safeFileName should keep: only the last part
    // under either separator survives, and a leading dot goes too, as "../../.bashrc" gives
    // "bashrc".
    void reducesReceivedFileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected"); // empty: refused

        QTest::newRow("plain") << u"lesson_custom.srt"_s << u"lesson_custom.srt"_s;
        QTest::newRow("Chinese") << u"课程.mp4"_s << u"课程.mp4"_s;
        QTest::newRow("parent walk") << u"../../.bashrc"_s << u"bashrc"_s;
        QTest::newRow("absolute") << u"/etc/passwd"_s << u"passwd"_s;
        QTest::newRow("Windows path") << u"C:\\Users\\me\\v.mp4"_s << u"v.mp4"_s;
        QTest::newRow("mixed separators") << u"a\\b/..\\c.srt"_s << u"c.srt"_s;
        QTest::newRow("empty") << u""_s << QString();
        QTest::newRow("dot") << u"."_s << QString();
        QTest::newRow("dot dot") << u".."_s << QString();
        QTest::newRow("ends in parent") << u"x/.."_s << QString();
        QTest::newRow("trailing separator") << u"dir/"_s << QString();
        // The library's rule: what the file system or Windows refuses becomes "_".
        QTest::newRow("NUL") << u"a\0b.srt"_s << u"a_b.srt"_s;
        QTest::newRow("drive or stream separator") << u"a:b.srt"_s << u"a_b.srt"_s;
        QTest::newRow("control character") << u"a\tb.srt"_s << u"a_b.srt"_s;
    }

    void reducesReceivedFileNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        const std::optional<QString> reduced = LanReceivedFiles::safeFileName(name);
        QCOMPARE(reduced.value_or(QString()), expected);

        test::TempHome home;
        const QString folder = home.temp() + u"/lan_share_temp/t1"_s;
        LanReceivedFiles files(folder);
        if (expected.isEmpty()) {
            // A refused name throws on open and must leave no file behind, whether or not the
            // folder was created.
            QVERIFY_THROWS_EXCEPTION(AppError, files.open(0, name));
            QVERIFY(!QDir(folder).exists() || QDir(folder).isEmpty());
            return;
        }
        files.open(0, name);
        // Stored as "<index>-<name>".
        QCOMPARE(files.path(0), folder + u"/0-"_s + expected);
        // The empty append in between must not change the content, so close returns the SHA-256 of
        // "abcdef".
        files.append(0, "abc");
        files.append(0, "");
        files.append(0, "def");
        QCOMPARE(files.close(0), digestOf("abcdef"));
        // Hidden files are listed as well, so any stray file left in the folder would show up.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{u"0-"_s + expected});
        QVERIFY(QDir(home.temp()).exists(u"lan_share_temp"_s));
        // cleanup removes this per-transfer folder; the parent lan_share_temp was checked above to
        // exist before it.
        files.cleanup();
        QVERIFY(!QDir(folder).exists());
    }

    void receivedFilesRefuseWithoutOpenFile()
    {
        test::TempHome home;
        LanReceivedFiles files(home.temp() + u"/t"_s);
        // append and close both throw for an index that was never opened.
        QVERIFY_THROWS_EXCEPTION(AppError, files.append(0, "x"));
        QVERIFY_THROWS_EXCEPTION(AppError, files.close(0));
        files.open(0, u"v.mp4"_s);
        // Names that differ only in case, or not at all, keep apart by index.
        files.open(1, u"V.mp4"_s);
        files.open(2, u"v.mp4"_s);
        files.append(1, "one");
        // Files close in any order, each returning the digest of what was appended to it; an index
        // with nothing appended gives the digest of empty data.
        QCOMPARE(files.close(2), digestOf({}));
        QCOMPARE(files.close(1), digestOf("one"));
        QCOMPARE(files.close(0), digestOf({}));
        // A closed index counts as not open, so appending to it throws again.
        QVERIFY_THROWS_EXCEPTION(AppError, files.append(0, "x"));
    }
};

QTEST_GUILESS_MAIN(TstLanProtocol)
#include "tst_lan_protocol.moc"
