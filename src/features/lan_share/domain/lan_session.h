#pragma once

// What identifies one LAN share: the three random identifiers, the session
// record both sides hold (its JSON is the body of the session message), the
// QR payload the sender shows, and the checks the receiver makes before it
// believes a peer's session or manifest.
//
// The secret is made fresh for every session and never stored or logged;
// nothing in this header writes it anywhere but into the wire JSON and the
// QR payload.

#include "core/utils/iso_date_time.h"
#include "core/utils/json.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <chrono>
#include <optional>

namespace parlowen {

struct TransferManifest;
struct Video;

// The three identifiers of a session, drawn from the system's
// cryptographically secure random source (QRandomGenerator::system()).
// The *From functions are the pure rules, so the edges can be tested.
class LanSessionGenerator {
public:
    // 36 characters, UUID version 4 layout, lower-case hex.
    static QString generateSessionId();
    // Six decimal digits, "100000" to "999999".
    static QString generateSessionCode();
    // 64 lower-case hex characters (32 random bytes).
    static QString generateSessionSecret();

    // Bytes 6 and 8 get the version (4) and variant (10xx) bits.
    static QString sessionIdFrom(std::array<quint8, 16> bytes);
    // `draw` from 0 to 899999 gives its value plus 100000.
    static QString sessionCodeFrom(quint32 draw);
    static QString sessionSecretFrom(const std::array<quint8, 32>& bytes);
};

// The shared video as the session message describes it.
struct LanVideoSummary {
    QString fileName;             // fn
    qint64 fileSize = 0;          // fs: bytes, as the library stores it
    qint64 durationMs = 0;        // dur: whole milliseconds, truncated
    QString hash;                 // h: the library's content hash
    std::optional<QString> title; // t: no key when absent
    qint64 subtitleCount = 0;     // sc: subtitle files that would be shared

    // The library entry's summary; an empty title counts as none (the
    // library stores "" where a title was cleared).
    static LanVideoSummary fromVideo(const Video& video, qint64 subtitleCount);

    // Keys in the order fn, fs, dur, h, t, sc.
    Json toJson() const;
    // fn and h text, fs an integer, dur an integer from 0 to
    // TransferManifest::kMaxDurationMs, t text or absent, sc an integer or
    // absent (0). Anything else fails as a whole (AppError).
    static LanVideoSummary fromJson(const Json& object);

    bool operator==(const LanVideoSummary&) const = default;
};

// One offered share, as the sender makes it and the receiver reads it back.
struct LanSession {
    static constexpr int kProtocolVersion = 1;
    static inline const QString kDeviceName = QStringLiteral("Windows PC");
    static constexpr std::chrono::seconds kLifetime{300};
    // An expiry further than this from the epoch (either way) is refused.
    static constexpr qint64 kMaxExpiryMs = 8'640'000'000'000'000;

    QString sessionId;                      // sid
    QString code;                           // code
    QString secret;                         // sec: never logged
    IsoDateTime expiresAt;                  // exp: local time; whole milliseconds on the wire
    int protocolVersion = kProtocolVersion; // pv
    QString deviceName = kDeviceName;       // dev
    QString ip;                             // ip: the sender's LAN IPv4 address, dotted
    int port = 0;                           // port: the sender's TCP port
    LanVideoSummary video;                  // video

    // A new session offered now: fresh id, code and secret, expiring
    // kLifetime after `now`.
    static LanSession offer(const QString& ip, int port, LanVideoSummary video, const IsoDateTime& now);

    // Keys in the order sid, code, sec, exp, pv, dev, ip, port, video.
    Json toJson() const;
    // sid, code, sec, dev, ip text; exp and port integers (a port 0-65535,
    // an expiry within kMaxExpiryMs of the epoch); pv an integer or absent
    // (1); video an object (LanVideoSummary::fromJson). Anything else fails
    // as a whole (AppError); no partial record.
    static LanSession fromJson(const Json& object);

    // Compact JSON {"code","ip","port","sec","pv"}: what a scanning peer
    // needs to reach the sender.
    QByteArray toQrPayload() const;

    bool operator==(const LanSession&) const = default;
};

// Equal texts compared without an early exit, so the time taken says nothing
// about how much of a code or secret a peer guessed right.
bool sameSecret(const QString& a, const QString& b);

// Whether the receiver may believe a peer's record. `reason` says why not,
// for the log; it never holds the secret.
struct LanAcceptance {
    bool accepted = true;
    QString reason;

    static LanAcceptance accept() { return {}; }
    static LanAcceptance refuse(QString reason) { return {false, std::move(reason)}; }
    explicit operator bool() const { return accepted; }
};

// A session message is believed only when it names the session discovery
// found: its code equals the code searched for and its secret equals the
// one the sender announced. An empty discovered secret believes nothing.
LanAcceptance acceptSessionFromDiscovery(const LanSession& session, const QString& discoveredCode,
                                         const QString& discoveredSecret);

// A manifest is believed only for the believed session: its sid must equal
// the session's. Without a session nothing is believed.
LanAcceptance acceptManifestForSession(const TransferManifest& manifest, const std::optional<LanSession>& session);

} // namespace parlowen
