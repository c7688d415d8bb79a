/*
 * Encodes and decodes the length-prefixed frames of a LAN transfer and builds the fixed JSON
 * bodies of its messages. LanFrameDecoder keeps a buffer and a read offset: feed appends bytes,
 * cuts out every complete frame and compacts the buffer, and an error latches and stops all later
 * decoding. LanMessage::json checks a frame body's size, UTF-8 and nesting before parsing it. The
 * frame builders write the same 4-byte big-endian length that the decoder reads, with the type
 * byte counted in it.
 */
#include "features/lan_share/domain/lan_protocol.h"

#include "core/errors/app_error.h"

#include <QStringDecoder>

#include <algorithm>

namespace parlowen {

namespace {

void putLength(char* out, quint32 length)
{
    // Big-endian: 300 is written as 00 00 01 2C.
    out[0] = char((length >> 24) & 0xFF);
    out[1] = char((length >> 16) & 0xFF);
    out[2] = char((length >> 8) & 0xFF);
    out[3] = char(length & 0xFF);
}

quint32 readLength(const char* in)
{
    // Read through unsigned char so bytes of 0x80 and above are not sign-extended before the
    // shift.
    const auto* p = reinterpret_cast<const unsigned char*>(in);
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

std::string utf8(const char16_t* text)
{
    return QString::fromUtf16(text).toStdString();
}

} // namespace

namespace {

// The deepest nesting of arrays and objects outside strings.
int nestingDepth(QByteArrayView text)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // Escapes are tracked so that a backslash before a quote inside a string does not end
            // it; brackets inside strings never count.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // The depth is counted on the raw bytes before any parsing, so [[[1]]] gives 3 without
            // building a tree.
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

} // namespace

Json LanMessage::json() const
{
    // The checks run cheapest first: size, then UTF-8, then nesting, and only then the parser.
    if (payload.size() > kMaxJsonBody)
        throw AppError(QStringLiteral("Invalid message body: larger than %1 bytes").arg(kMaxJsonBody));
    // nlohmann's parser refuses malformed UTF-8 inside strings; checking the
    // whole body first also catches it in places the parser would skip.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(payload);
    if (decoder.hasError())
        throw AppError(QStringLiteral("Invalid message body: not UTF-8"));
    if (nestingDepth(payload) > kMaxJsonDepth)
        throw AppError(QStringLiteral("Invalid message body: nested deeper than %1").arg(kMaxJsonDepth));
    const std::optional<Json> value = json::parse(payload);
    if (!value)
        throw AppError(QStringLiteral("Invalid message body: not JSON"));
    if (!value->is_object())
        throw AppError(QStringLiteral("Invalid message body: not a JSON object"));
    return *value;
}

LanFrameDecoder::LanFrameDecoder(quint32 maxFrameLength)
    : m_maxFrameLength(maxFrameLength)
{}

QList<LanMessage> LanFrameDecoder::feed(QByteArrayView bytes)
{
    QList<LanMessage> out;
    if (failed())
        return out;
    m_buffer.append(bytes);
    // The first four bytes are the length field; a whole frame takes the length plus 4 bytes.
    while (m_buffer.size() - m_offset >= 4) {
        const char* head = m_buffer.constData() + m_offset;
        const quint32 length = readLength(head);
        // The length is judged as soon as the header is in, before waiting for the body, so an
        // oversized claim fails without buffering its bytes. A passing check sets m_error back to
        // empty.
        m_error = LanProtocol::frameLengthError(length, m_maxFrameLength);
        if (failed())
            break;
        if (m_buffer.size() - m_offset < qsizetype(length) + 4)
            break;
        LanMessage message;
        message.type = quint8(head[4]);
        // L counts the type byte, so the body is the L - 1 bytes after the 5-byte header. Length 0
        // was refused, so L - 1 is never negative. For example, 00 00 00 03 06 7B 7D is type 6
        // with body {} and moves the offset on by 7.
        message.payload = QByteArray(head + 5, qsizetype(length) - 1);
        out.append(std::move(message));
        m_offset += qsizetype(length) + 4;
    }
    if (failed()) {
        // After a failure the buffer is dropped, and every later feed returns at once.
        m_buffer.clear();
        m_offset = 0;
    } else if (m_offset == m_buffer.size()) {
        // Keeps the capacity for the next chunk of the stream.
        m_buffer.resize(0);
        m_offset = 0;
    } else if (m_offset >= m_buffer.size() - m_offset) {
        // Moving the tail costs no more than what was consumed before it.
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    return out;
}

namespace LanProtocol {

quint32 frameLength(const char* header)
{
    return readLength(header);
}

QString frameLengthError(quint32 length, quint32 maxFrameLength)
{
    if (length > maxFrameLength)
        return QStringLiteral("Message too large: %1 > %2").arg(length).arg(maxFrameLength);
    if (length == 0)
        return QStringLiteral("Invalid frame: length 0");
    return {};
}

QByteArray frameHeader(quint8 type, qsizetype bodyLength)
{
    QByteArray header(5, Qt::Uninitialized);
    // L is the body plus the type byte, so an empty body gives L = 1.
    putLength(header.data(), quint32(bodyLength + 1));
    header[4] = char(type);
    return header;
}

QByteArray frame(quint8 type, QByteArrayView body)
{
    QByteArray out = frameHeader(type, body.size());
    out.append(body);
    return out;
}

QByteArray jsonFrame(quint8 type, const Json& body)
{
    return frame(type, dumpCompact(body));
}

QByteArray fileCompleteFrame(int fileIndex, const QString& sha256Hex)
{
    // Only the lowest 8 bits of the index are sent, so index 257 goes out as 1.
    QByteArray body(1, char(fileIndex & 0xFF));
    body.append(sha256Hex.toUtf8());
    return frame(LanMessageType::fileComplete, body);
}

void writeChunkHeader(char* out, int fileIndex, qsizetype dataLength)
{
    // L covers the type byte, the index byte and the data, hence dataLength + 2; the data itself
    // is not written here.
    putLength(out, quint32(dataLength + 2));
    out[4] = char(LanMessageType::fileChunk);
    out[5] = char(fileIndex & 0xFF);
}

Json approvalGranted()
{
    return Json{{"approved", true}};
}

Json approvalBusy()
{
    // utf8 turns the UTF-16 catalogue text into the UTF-8 std::string that the Json value holds.
    return Json{{"approved", false}, {"reason", "busy"}, {"msg", utf8(kBusyMessage)}};
}

Json approvalInvalidCode()
{
    return Json{{"approved", false}, {"reason", "invalid_code"}, {"msg", utf8(kInvalidCodeMessage)}};
}

Json approvalInvalidCode(const QString& msg)
{
    return Json{{"approved", false}, {"reason", "invalid_code"}, {"msg", msg.toStdString()}};
}

Json senderCancelBusy()
{
    return Json{{"reason", "busy"}, {"msg", utf8(kBusyMessage)}};
}

Json senderCancelPrepareFailed()
{
    return Json{{"reason", "sender_prepare_failed"}, {"msg", utf8(kSenderPrepareFailedMessage)}};
}

Json senderCancelManifestMissing()
{
    return Json{{"reason", "manifest_missing"}, {"msg", utf8(kManifestMissingMessage)}};
}

Json senderCancelByUser()
{
    return Json{{"reason", "sender_cancelled"}};
}

Json connectRequest(const QString& code, qint64 profileId)
{
    return Json{{"code", code.toStdString()},
                {"deviceName", kDeviceName},
                {"platform", kPlatform},
                {"profileId", profileId},
                {"branch", "unknown"}};
}

Json ready(const QString& branch, const QList<int>& entries)
{
    Json list = Json::array();
    // The indexes keep their order in the JSON array.
    for (const int entry : entries)
        list.push_back(entry);
    return Json{{"branch", branch.toStdString()}, {"entries", std::move(list)}};
}

Json receiverCancel(const QString& reason)
{
    return Json{{"reason", reason.toStdString()}};
}

} // namespace LanProtocol

} // namespace parlowen
