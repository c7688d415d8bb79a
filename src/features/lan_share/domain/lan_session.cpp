/*
 * Builds and checks the records of one LAN share. Three identifiers come from
 * QRandomGenerator::system(), each in two steps: a random draw, then a pure *From function that
 * shapes it. LanSession::offer calls all three generators to fill a new session. The video summary
 * and the session are written as JSON with short keys, and each fromJson reads the same keys back
 * through the lanjson readers; a single bad field fails the whole record. acceptManifestForSession
 * refuses everything until it is given a session, so acceptSessionFromDiscovery has to accept one
 * first.
 */
#include "features/lan_share/domain/lan_session.h"

#include "core/utils/duration.h"
#include "features/lan_share/domain/lan_json_fields.h"
#include "features/lan_share/domain/transfer_manifest.h"
#include "domain/video.h"

#include <QRandomGenerator>

namespace parlowen {

namespace {

// Record names handed to every lanjson reader, for the session record and the nested summary
// record.
constexpr char kSessionRecord[] = "LAN session";
constexpr char kSummaryRecord[] = "LAN video summary";
// A code is kCodeBase plus a value below kCodeSpan: a draw of 0 gives 100000 and a draw of 899999
// gives 999999, so every code has exactly six digits.
constexpr quint32 kCodeSpan = 900000;
constexpr quint32 kCodeBase = 100000;

// Fills the array one byte at a time from the system generator. bounded(256u) yields 0 to 255, so
// each byte can take any value.
template <std::size_t N>
std::array<quint8, N> randomBytes()
{
    std::array<quint8, N> bytes{};
    QRandomGenerator* source = QRandomGenerator::system();
    for (quint8& byte : bytes)
        byte = quint8(source->bounded(256u));
    return bytes;
}

// QByteArray::toHex writes two lower-case hex characters per byte, so 16 bytes become 32
// characters and 32 bytes become 64.
QString hexOf(const quint8* bytes, std::size_t count)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(count)).toHex());
}

// A title the library has (an empty one included) travels; none does not.
std::optional<QString> titleOf(const QString& title)
{
    // The test is isNull, not isEmpty. QString() gives nullopt, while an empty but non-null
    // QString is kept and is later serialized as an empty "t".
    if (title.isNull())
        return std::nullopt;
    return title;
}

} // namespace

// Compares UTF-8 bytes. Unequal lengths return at once. Otherwise every byte pair is XORed into
// difference, and only the OR of all pairs decides, so the loop runs the full length wherever a
// mismatch sits. Example: "123456" against "123457" gathers 0x36 XOR 0x37 = 1 at the last byte and
// returns false.
bool sameSecret(const QString& a, const QString& b)
{
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    if (x.size() != y.size())
        return false;
    unsigned difference = 0;
    for (qsizetype i = 0; i < x.size(); ++i)
        difference |= unsigned(quint8(x[i]) ^ quint8(y[i]));
    return difference == 0;
}

namespace {

// A peer's text in a log line: at most 64 characters of it.
QString shown(const QString& peerText)
{
    // Example: a 100-character text becomes its first 64 characters followed by "...". A text of
    // 64 characters or fewer is returned whole.
    constexpr qsizetype kMax = 64;
    return peerText.size() <= kMax ? peerText : peerText.left(kMax) + QStringLiteral("...");
}

} // namespace

// ---- identifiers -------------------------------------------------------------------

QString LanSessionGenerator::sessionIdFrom(std::array<quint8, 16> bytes)
{
    // After these masks, the first digit of the third dash group is always 4, and the first digit
    // of the fourth group is 8, 9, a or b.
    bytes[6] = quint8((bytes[6] & 0x0F) | 0x40);
    bytes[8] = quint8((bytes[8] & 0x3F) | 0x80);
    const QString hex = hexOf(bytes.data(), bytes.size());
    // Splits the 32 hex characters as 8-4-4-4-12 with dashes; mid(20) takes the last 12, giving
    // the 36-character form.
    return hex.mid(0, 8) + u'-' + hex.mid(8, 4) + u'-' + hex.mid(12, 4) + u'-' + hex.mid(16, 4) + u'-' + hex.mid(20);
}

QString LanSessionGenerator::sessionCodeFrom(quint32 draw)
{
    // The modulo keeps any 32-bit draw in range. A draw from generateSessionCode is already below
    // kCodeSpan, so there the modulo changes nothing. Example: a draw of 42 gives "100042".
    return QString::number((draw % kCodeSpan) + kCodeBase);
}

QString LanSessionGenerator::sessionSecretFrom(const std::array<quint8, 32>& bytes)
{
    return hexOf(bytes.data(), bytes.size());
}

QString LanSessionGenerator::generateSessionId()
{
    return sessionIdFrom(randomBytes<16>());
}

QString LanSessionGenerator::generateSessionCode()
{
    return sessionCodeFrom(QRandomGenerator::system()->bounded(kCodeSpan));
}

QString LanSessionGenerator::generateSessionSecret()
{
    return sessionSecretFrom(randomBytes<32>());
}

// ---- video summary -----------------------------------------------------------------

LanVideoSummary LanVideoSummary::fromVideo(const Video& video, qint64 subtitleCount)
{
    LanVideoSummary summary;
    summary.fileName = video.fileName;
    summary.fileSize = video.fileSize;
    // The duration is first cut to whole milliseconds, then passed through
    // TransferManifest::declarableDurationMs. fromJson refuses any dur outside 0 to
    // kMaxDurationMs.
    summary.durationMs = TransferManifest::declarableDurationMs(toWholeMilliseconds(video.duration));
    summary.hash = video.hash;
    // A null library title leaves title unset, so toJson writes no "t" key for it.
    summary.title = titleOf(video.title);
    summary.subtitleCount = subtitleCount;
    return summary;
}

Json LanVideoSummary::toJson() const
{
    Json object = Json::object();
    object["fn"] = fileName.toStdString();
    object["fs"] = fileSize;
    object["dur"] = durationMs;
    object["h"] = hash.toStdString();
    // An absent title means no "t" key at all, not a JSON null; optionalText reads an absent key
    // back as no title.
    if (title)
        object["t"] = title->toStdString();
    object["sc"] = subtitleCount;
    return object;
}

LanVideoSummary LanVideoSummary::fromJson(const Json& object)
{
    // The object check comes first, so a non-object fails before any field is read.
    lanjson::requireObject(object, kSummaryRecord);
    LanVideoSummary summary;
    summary.fileName = lanjson::requireText(object, "fn", kSummaryRecord);
    summary.fileSize = lanjson::requireInt(object, "fs", kSummaryRecord);
    // dur has the same upper bound as the manifest's vdur, so the summary and the manifest accept
    // the same durations.
    summary.durationMs = lanjson::requireInt(object, "dur", kSummaryRecord, 0, TransferManifest::kMaxDurationMs);
    summary.hash = lanjson::requireText(object, "h", kSummaryRecord);
    summary.title = lanjson::optionalText(object, "t", kSummaryRecord);
    // A missing "sc" reads as 0.
    summary.subtitleCount = lanjson::optionalInt(object, "sc", kSummaryRecord, 0);
    return summary;
}

// ---- session -----------------------------------------------------------------------

LanSession LanSession::offer(const QString& ip, int port, LanVideoSummary video, const IsoDateTime& now)
{
    // Each call draws three independent random values. deviceName and protocolVersion keep their
    // member defaults.
    LanSession session;
    session.sessionId = LanSessionGenerator::generateSessionId();
    session.code = LanSessionGenerator::generateSessionCode();
    session.secret = LanSessionGenerator::generateSessionSecret();
    // Example: an offer made at instant t expires at t + 300 s, held in local time.
    session.expiresAt = (now + kLifetime).toLocal();
    session.ip = ip;
    session.port = port;
    session.video = std::move(video);
    return session;
}

Json LanSession::toJson() const
{
    using namespace std::chrono;
    Json object = Json::object();
    object["sid"] = sessionId.toStdString();
    object["code"] = code.toStdString();
    object["sec"] = secret.toStdString();
    // Rounded down, also before the epoch.
    object["exp"] = qint64(floor<milliseconds>(expiresAt.instant()).time_since_epoch().count());
    object["pv"] = protocolVersion;
    object["dev"] = deviceName.toStdString();
    object["ip"] = ip.toStdString();
    object["port"] = port;
    object["video"] = video.toJson();
    return object;
}

LanSession LanSession::fromJson(const Json& object)
{
    lanjson::requireObject(object, kSessionRecord);
    LanSession session;
    session.sessionId = lanjson::requireSessionId(object, "sid", kSessionRecord);
    session.code = lanjson::requireText(object, "code", kSessionRecord);
    session.secret = lanjson::requireText(object, "sec", kSessionRecord);
    // Bounding exp to within kMaxExpiryMs of the epoch, in either direction, refuses out-of-range
    // values before IsoDateTime::fromMsSinceEpoch sees them.
    session.expiresAt = IsoDateTime::fromMsSinceEpoch(
        lanjson::requireInt(object, "exp", kSessionRecord, -kMaxExpiryMs, kMaxExpiryMs), false);
    // pv may be any int and no version is refused here; a missing key gives kProtocolVersion.
    session.protocolVersion = int(lanjson::optionalInt(object, "pv", kSessionRecord, kProtocolVersion,
                                                       std::numeric_limits<int>::min(),
                                                       std::numeric_limits<int>::max()));
    session.deviceName = lanjson::requireText(object, "dev", kSessionRecord);
    session.ip = lanjson::requireText(object, "ip", kSessionRecord);
    // The port is bounded to 0..65535 before the narrowing int cast, so the cast cannot lose bits.
    session.port = int(lanjson::requireInt(object, "port", kSessionRecord, 0, 65535));
    // The nested video object must be present and must itself pass LanVideoSummary::fromJson; if
    // it fails, the whole session fails.
    session.video = LanVideoSummary::fromJson(lanjson::requireObjectMember(object, "video", kSessionRecord));
    return session;
}

// Carries only the five fields a scanning peer needs. The session id, expiry, device name and
// video summary stay out, and dumpCompact writes the object compactly.
QByteArray LanSession::toQrPayload() const
{
    Json object = Json::object();
    object["code"] = code.toStdString();
    object["ip"] = ip.toStdString();
    object["port"] = port;
    object["sec"] = secret.toStdString();
    object["pv"] = protocolVersion;
    return dumpCompact(object);
}

// ---- checks ------------------------------------------------------------------------

LanAcceptance acceptSessionFromDiscovery(const LanSession& session, const QString& discoveredCode,
                                         const QString& discoveredSecret)
{
    // The code is checked first, and an empty discovered code is refused outright, since two empty
    // codes would otherwise compare equal.
    if (discoveredCode.isEmpty() || !sameSecret(session.code, discoveredCode))
        return LanAcceptance::refuse(
            QStringLiteral("session %1 refused: its code is not the code searched for").arg(shown(session.sessionId)));
    // An empty discovered secret is refused before any comparison, because an empty session secret
    // would otherwise match it.
    if (discoveredSecret.isEmpty())
        return LanAcceptance::refuse(QStringLiteral("session %1 refused: discovery gave no secret to compare with")
                                         .arg(shown(session.sessionId)));
    if (!sameSecret(session.secret, discoveredSecret))
        return LanAcceptance::refuse(
            QStringLiteral("session %1 refused: its secret is not the one the sender announced")
                .arg(shown(session.sessionId)));
    return LanAcceptance::accept();
}

LanAcceptance acceptManifestForSession(const TransferManifest& manifest, const std::optional<LanSession>& session)
{
    // The reason carries the manifest's own sid, cut by shown(), because there is no session id to
    // name.
    if (!session)
        return LanAcceptance::refuse(
            QStringLiteral("manifest for session %1 refused: no session was accepted before it")
                .arg(shown(manifest.sessionId)));
    // A plain, case-sensitive QString comparison: two ids that differ only in the case of a hex
    // letter are refused.
    if (manifest.sessionId != session->sessionId)
        return LanAcceptance::refuse(
            QStringLiteral("manifest refused: it names session %1, not the accepted session %2")
                .arg(shown(manifest.sessionId), shown(session->sessionId)));
    return LanAcceptance::accept();
}

} // namespace parlowen
