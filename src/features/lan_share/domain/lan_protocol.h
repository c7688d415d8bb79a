#pragma once

// The wire format of a LAN transfer: frames of [4-byte big-endian L][type][body],
// L counting the type byte and the body. Coroutine-free and QtCore-only, so the
// fuzz target compiles it as it is.

#include "core/utils/json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstdint>

namespace parlowen {

// Message type numbers; peers of other versions rely on them.
struct LanMessageType {
    static constexpr quint8 session = 1;
    static constexpr quint8 manifest = 2;
    static constexpr quint8 fileChunk = 3;
    static constexpr quint8 fileComplete = 4;
    static constexpr quint8 allComplete = 5;
    static constexpr quint8 approval = 6;
    static constexpr quint8 senderCancel = 15;
    static constexpr quint8 connectRequest = 0x81;
    static constexpr quint8 ready = 0x82;
    static constexpr quint8 verified = 0x83;
    static constexpr quint8 verificationFailed = 0x84;
    static constexpr quint8 receiverCancel = 0x8F;
};

// One decoded frame: its type byte and a copy of its body.
struct LanMessage {
    quint8 type = 0;
    QByteArray payload;

    // Every JSON message is small (a manifest of 255 entries is tens of
    // kilobytes); a parser builds many bytes of tree per byte of deep input,
    // so a peer's body is measured before it is parsed.
    static constexpr qsizetype kMaxJsonBody = 1 << 20;
    static constexpr int kMaxJsonDepth = 32;

    // The body as a JSON object. Throws AppError when the body is larger than
    // kMaxJsonBody, not UTF-8, nested deeper than kMaxJsonDepth, not JSON or
    // not an object.
    Json json() const;

    bool operator==(const LanMessage&) const = default;
};

// Splits a byte stream into messages. The declared length is checked against
// the cap as soon as the 4 header bytes are in, and the buffer only ever grows
// by the bytes that arrived, so a hostile header cannot make it allocate.
class LanFrameDecoder {
public:
    static constexpr quint32 kDefaultMaxFrameLength = 10485760;

    explicit LanFrameDecoder(quint32 maxFrameLength = kDefaultMaxFrameLength);

    // Appends bytes and returns the messages they complete, in order. After an
    // error nothing more is decoded: failed() is true and errorText() says why.
    QList<LanMessage> feed(QByteArrayView bytes);

    bool failed() const { return !m_error.isEmpty(); }
    const QString& errorText() const { return m_error; }
    // Bytes of an unfinished frame are waiting (end of input now would cut a frame).
    bool hasPartialFrame() const { return m_offset < m_buffer.size(); }
    quint32 maxFrameLength() const { return m_maxFrameLength; }

private:
    quint32 m_maxFrameLength;
    QByteArray m_buffer;
    qsizetype m_offset = 0;
    QString m_error;
};

namespace LanProtocol {

inline constexpr int kChunkSize = 65536;
// The length L read from a frame's first 4 bytes.
quint32 frameLength(const char* header);
// Why a frame declaring length L is refused (too large, or 0); empty when it is not.
QString frameLengthError(quint32 length, quint32 maxFrameLength);
// Header of a frame whose body has `bodyLength` bytes: L and the type (5 bytes).
QByteArray frameHeader(quint8 type, qsizetype bodyLength);
// A whole frame (header and body).
QByteArray frame(quint8 type, QByteArrayView body = {});
// A frame whose body is the compact JSON text of `body` (UTF-8, not escaped).
QByteArray jsonFrame(quint8 type, const Json& body);
// Type 4: the index's lowest 8 bits followed by the digest text.
QByteArray fileCompleteFrame(int fileIndex, const QString& sha256Hex);
// Size of the header written in front of a type-3 chunk: L, type and index.
inline constexpr int kChunkHeaderSize = 6;
// Fills the first kChunkHeaderSize bytes of `out` for a chunk of `dataLength` bytes.
void writeChunkHeader(char* out, int fileIndex, qsizetype dataLength);

// Fixed bodies and texts of the message catalogue.
inline constexpr char16_t kBusyMessage[] = u"发送端正在服务另一台设备，请稍后再试。";
inline constexpr char16_t kInvalidCodeMessage[] = u"会话码无效。";
inline constexpr char16_t kSenderPrepareFailedMessage[] = u"发送端准备分享信息失败，请重新尝试。";
inline constexpr char16_t kManifestMissingMessage[] = u"发送端尚未准备好分享信息，请重新尝试。";
inline constexpr char kDeviceName[] = "Windows PC";
inline constexpr char kPlatform[] = "Windows";

// Approval (type 6).
Json approvalGranted();
Json approvalBusy();
Json approvalInvalidCode();
// The same refusal with its own message (e.g. why and for how long).
Json approvalInvalidCode(const QString& msg);
// Sender cancel (type 15).
Json senderCancelBusy();
Json senderCancelPrepareFailed();
Json senderCancelManifestMissing();
Json senderCancelByUser();
// Connect request (0x81): the typed code and the profile that will own the import.
Json connectRequest(const QString& code, qint64 profileId);
// Ready (0x82): "b1" or "b2", and 0 followed by the requested subtitle indexes.
Json ready(const QString& branch, const QList<int>& entries);
// Receiver cancel (0x8F): "duplicate" or "receiver_cancelled".
Json receiverCancel(const QString& reason);

} // namespace LanProtocol

} // namespace parlowen
