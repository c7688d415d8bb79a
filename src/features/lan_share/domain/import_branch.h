#pragma once

// How a received video enters the learner's library, decided from the
// manifest before any file is asked for, and the rules of the commit that
// need no files or database: which subtitles a repair asks for, how received
// tracks join the existing ones, what a moved file and a new entry are called.

#include "features/lan_share/domain/transfer_manifest.h"
#include "core/utils/json.h"
#include "domain/video.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace parlowen {

enum class ImportBranch {
    b1FileOnly,   // an entry with the hash exists but its file cannot be read: supply the file
    b2FullImport, // no entry with the hash: a new entry
    duplicate,    // an entry with the hash and a readable file: nothing to import
};

// "b1" for b1FileOnly, "b2" otherwise (the ready message's branch).
QString importBranchWireName(ImportBranch branch);
// "file_only", "full_import", "duplicate_blocked"; "unknown" for none.
QString importBranchAnalyticsName(std::optional<ImportBranch> branch);

struct ImportBranchResult {
    ImportBranch branch = ImportBranch::b2FullImport;
    std::optional<Video> existing; // none for b2FullImport
};

// What a received video is known by in a library. A video the sender
// imported from a file of its own has no hash; the server and the cloud
// mirror know it by the key of its file name, size and duration
// (StudyRepository::computePseudoHash). That key stands in for the hash, and
// a row that has no hash yet (a local import not mirrored yet, or a copy
// received before) is the same video when those three agree.
struct ReceivedVideoKey {
    // The manifest's hash, or the key made of the facts below.
    QString hash;
    // The sender's video had no hash, or only that key: rows without one are
    // matched by the facts.
    bool byFacts = false;
    // The name as the sender's library has it and as it is stored here.
    QStringList fileNames;
    qint64 fileSize = 0;
    qint64 durationMs = 0;

    bool matchesUnhashedRow(const Video& row) const;
    // A record of the server's list is the video by the same rule: its
    // hash, or, with no hash, the facts.
    bool matchesServerRecord(const Json& record) const;
};

namespace lan_import {

// Whether a b1 repair also asks for the subtitles: not without an existing
// entry or without offered subtitles; yes when the entry has no track, or when
// an offered language (trimmed, lower-cased) is empty or not among the
// entry's track languages.
bool shouldSupplementSubtitles(const std::optional<Video>& existing, const TransferManifest& manifest);

// The file indexes the receiver asks for: 0, then every subtitle entry for
// b2 and for a b1 that supplements subtitles; with the bytes they add up to.
struct RequestedFiles {
    QList<int> entries;
    qint64 totalBytes = 0;
};
RequestedFiles requestedFiles(const ImportBranchResult& branch, const TransferManifest& manifest);

// The existing tracks, then each received one whose language and title
// (trimmed, lower-cased, joined by "::") are not yet present.
QList<SubtitleTrack> mergeSubtitleTracks(const QList<SubtitleTrack>& existing, const QList<SubtitleTrack>& received);

// The received tracks the server's copy lacks: those whose language and
// title (the key above) none of its tracks has.
QList<SubtitleTrack> subtitlesMissingFrom(const QList<SubtitleTrack>& received, const QList<SubtitleTrack>& server);

// A subtitle's text as compared with a copy the server holds: without a
// byte-order mark, line ends as "\n", blank lines and spaces around it
// dropped. Two texts with the same key are the same subtitle, whatever
// language or title each copy is filed under.
QString subtitleContentKey(QString text);

// The format a subtitle is uploaded as, by its lower-cased extension: "srt",
// "vtt", "ass" (.ass and .ssa) or "other".
QString subtitleUploadFormat(const QString& path);

// The key of the offered video (`offered` as the sender wrote it; the name
// the file is stored under here).
ReceivedVideoKey receivedVideoKey(const TransferManifest& offered, const QString& storedFileName);

// The id of a new entry: "lan_", the timestamp, "_" and the first 8
// characters of the hash (fewer when the hash is shorter, none when empty).
QString newEntryId(qint64 timestampMs, const QString& videoHash);

// The one rule for a peer's name of a file, applied to the manifest before
// anything is asked for and again wherever a name reaches the disk: its last
// path component ("/" and "\" both separate), invisible format characters
// dropped, control characters and those Windows refuses replaced by "_",
// white space as "_", and at most kMaxPeerNameBytes bytes of UTF-8, cut
// before the extension, which is kept. Applying it twice changes nothing.
// None only for a name with nothing to keep: empty, "." or "..".
inline constexpr int kMaxPeerNameBytes = 200;
std::optional<QString> peerFileName(const QString& peerName);

// The manifest with every file name passed through peerFileName; none when a
// name has nothing to keep.
std::optional<TransferManifest> withPeerFileNames(TransferManifest manifest);

// The name a received file is kept under in the library folder:
// "<timestamp>_<index>_<peerFileName>"; the room left by the byte limit keeps
// it, with a partial-copy suffix, inside the 255 bytes a file system allows.
std::optional<QString> storedFileName(qint64 timestampMs, int fileIndex, const QString& peerName);

} // namespace lan_import

} // namespace parlowen
