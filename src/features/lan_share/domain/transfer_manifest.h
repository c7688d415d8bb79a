#pragma once

// What the sender offers before any file travels (the body of the manifest
// message): the video with its size, library hash and SHA-256, and one entry
// per subtitle file. The receiver picks its import branch from it, asks for
// files by index and checks every received file against it.

#include "core/utils/json.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <limits>
#include <optional>

namespace parlowen {

// One subtitle file of a transfer.
struct ManifestSubtitleEntry {
    static constexpr int kMinIndex = 1;   // 0 is the video
    static constexpr int kMaxIndex = 255; // one byte on the wire

    int index = kMinIndex;        // i: the file's index in the transfer
    QString language;             // lang: as stored, or the fallback language
    QString fileName;             // fn: the name the receiver stores it under
    qint64 fileSize = 0;          // fs: bytes
    QString checksum;             // cs: SHA-256, 64 lower-case hex; "" when built without
    std::optional<QString> title; // t: no key when absent

    // Keys in the order i, lang, fn, fs, cs, t.
    Json toJson() const;
    // i an integer 1-255, fs an integer >= 0, lang, fn and cs text, t text or
    // absent. Anything else fails as a whole (AppError).
    static ManifestSubtitleEntry fromJson(const Json& object);

    bool operator==(const ManifestSubtitleEntry&) const = default;
};

struct TransferManifest {
    // The longest duration a peer may declare (vdur, and the session's dur):
    // what the library can hold as microseconds.
    static constexpr qint64 kMaxDurationMs = std::numeric_limits<qint64>::max() / 1000;
    // A stored duration as this side declares it: within what a peer
    // accepts, a negative one as 0 (unknown). Rows written by older versions
    // or mirrored from the cloud may hold either.
    static constexpr qint64 declarableDurationMs(qint64 ms) { return std::clamp<qint64>(ms, 0, kMaxDurationMs); }

    QString sessionId;                      // sid
    QString videoFileName;                  // vfn
    qint64 videoFileSize = 0;               // vfs: bytes on disk when built
    qint64 videoDurationMs = 0;             // vdur: whole milliseconds, truncated
    QString videoHash;                      // vh: the library's content hash
    QString videoChecksum;                  // vcs: SHA-256, 64 lower-case hex
    std::optional<QString> videoTitle;      // vt: no key when absent
    QList<ManifestSubtitleEntry> subtitles; // subs, in selection order; may be empty

    // The entry with index `i`, or null.
    const ManifestSubtitleEntry* subtitle(int i) const;

    // Keys in the order sid, vfn, vfs, vdur, vh, vcs, vt, subs.
    Json toJson() const;
    // sid, vfn, vh, vcs text; vfs an integer >= 0 and vdur an integer from 0
    // to kMaxDurationMs; vt text or absent; subs a list of entry objects or
    // absent (empty), no two with the same index; vfs and every fs together
    // within 64 bits. Anything else fails as a whole (AppError).
    static TransferManifest fromJson(const Json& object);

    bool operator==(const TransferManifest&) const = default;
};

} // namespace parlowen
