/*
 * Turns a transfer manifest into import decisions and names without touching files or a database.
 * receivedVideoKey builds the identity that matchesUnhashedRow and matchesServerRecord test
 * library rows and server records against. requestedFiles relies on shouldSupplementSubtitles to
 * pick the file indexes to ask for, and the track helpers merge or compare subtitles by a trimmed,
 * lower-cased language and title key. Every peer-supplied file name goes through peerFileName,
 * which drops invisible characters, sanitizes and cuts to a UTF-8 byte budget on grapheme
 * boundaries; withPeerFileNames and storedFileName both build on it.
 */
#include "features/lan_share/domain/import_branch.h"

#include "core/utils/duration.h"
#include "core/utils/filename_sanitizer.h"
#include "domain/cloud_video_mirror.h"
#include "features/library/domain/study_repository.h"

#include <QFileInfo>
#include <QSet>
#include <QTextBoundaryFinder>

#include <limits>

namespace parlowen {

QString importBranchWireName(ImportBranch branch)
{
    return branch == ImportBranch::b1FileOnly ? QStringLiteral("b1") : QStringLiteral("b2");
}

QString importBranchAnalyticsName(std::optional<ImportBranch> branch)
{
    if (!branch)
        return QStringLiteral("unknown");
    switch (*branch) {
    case ImportBranch::b1FileOnly:
        return QStringLiteral("file_only");
    case ImportBranch::b2FullImport:
        return QStringLiteral("full_import");
    case ImportBranch::duplicate:
        return QStringLiteral("duplicate_blocked");
    }
    // Reached only for a value outside the three enumerators, such as an integer cast to
    // ImportBranch.
    return QStringLiteral("unknown");
}

bool ReceivedVideoKey::matchesUnhashedRow(const Video& row) const
{
    // A row whose hash is not blank never matches here, even with equal facts. Example: fileNames
    // {"a.mp4", "1700_0_a.mp4"} matches an unhashed row named "1700_0_a.mp4" when its size and
    // whole-millisecond duration agree.
    return byFacts && row.hash.trimmed().isEmpty() && fileNames.contains(row.fileName) && row.fileSize == fileSize
        && toWholeMilliseconds(row.duration) == durationMs;
}

bool ReceivedVideoKey::matchesServerRecord(const Json& record) const
{
    // The record is read through the mirror's own mapping, so its fields compare like a local row;
    // an empty key hash never matches by hash.
    const Video video = CloudVideoMirror::mapServerVideo(record, QString());
    if (!hash.isEmpty() && video.hash == hash)
        return true;
    return matchesUnhashedRow(video);
}

namespace lan_import {

namespace {

QString languageKey(const QString& language)
{
    return language.trimmed().toLower();
}

QString trackKey(const SubtitleTrack& track)
{
    // Example: language " EN " and title "English " give "en::english".
    return languageKey(track.language) + QStringLiteral("::") + track.title.trimmed().toLower();
}

} // namespace

bool shouldSupplementSubtitles(const std::optional<Video>& existing, const TransferManifest& manifest)
{
    if (!existing || manifest.subtitles.isEmpty())
        return false;
    if (existing->subtitleTracks.isEmpty())
        return true;
    QSet<QString> languages;
    for (const SubtitleTrack& track : existing->subtitleTracks) {
        const QString key = languageKey(track.language);
        // Empty languages are left out, so an offered entry with an empty language always makes
        // the check at the loop below return true.
        if (!key.isEmpty())
            languages.insert(key);
    }
    for (const ManifestSubtitleEntry& entry : manifest.subtitles) {
        const QString key = languageKey(entry.language);
        // Example: existing tracks "en" and "fr", offered "en" and "de": "de" is missing, so
        // subtitles are requested.
        if (key.isEmpty() || !languages.contains(key))
            return true;
    }
    return false;
}

RequestedFiles requestedFiles(const ImportBranchResult& branch, const TransferManifest& manifest)
{
    // Index 0 and the video size are always present, so a duplicate or a b1 without supplement
    // asks for the video alone.
    RequestedFiles files{{0}, manifest.videoFileSize};
    const bool withSubtitles = branch.branch == ImportBranch::b2FullImport
        || (branch.branch == ImportBranch::b1FileOnly && shouldSupplementSubtitles(branch.existing, manifest));
    if (withSubtitles) {
        for (const ManifestSubtitleEntry& entry : manifest.subtitles) {
            files.entries.append(entry.index);
            // Held at the largest number: sizes a manifest declares may add
            // up past it, and a wrapped sum would look small.
            constexpr qint64 kMost = std::numeric_limits<qint64>::max();
            // Example: a total of kMost - 10 plus an entry of 20 bytes stays at kMost instead of
            // wrapping negative.
            files.totalBytes = entry.fileSize > kMost - files.totalBytes ? kMost : files.totalBytes + entry.fileSize;
        }
    }
    return files;
}

QList<SubtitleTrack> mergeSubtitleTracks(const QList<SubtitleTrack>& existing, const QList<SubtitleTrack>& received)
{
    if (received.isEmpty())
        return existing;
    QList<SubtitleTrack> merged = existing;
    QSet<QString> keys;
    for (const SubtitleTrack& track : existing)
        keys.insert(trackKey(track));
    for (const SubtitleTrack& track : received) {
        const QString key = trackKey(track);
        if (keys.contains(key))
            continue;
        keys.insert(key);
        merged.append(track);
    }
    return merged;
}

QList<SubtitleTrack> subtitlesMissingFrom(const QList<SubtitleTrack>& received, const QList<SubtitleTrack>& server)
{
    QSet<QString> keys;
    for (const SubtitleTrack& track : server)
        keys.insert(trackKey(track));
    QList<SubtitleTrack> missing;
    // Received tracks keep their order; a track counts as present by key alone, whatever its file
    // or content.
    for (const SubtitleTrack& track : received) {
        if (!keys.contains(trackKey(track)))
            missing.append(track);
    }
    return missing;
}

QString subtitleContentKey(QString text)
{
    // Removed before trimming, since the byte-order mark is a format character that trimmed() does
    // not drop.
    if (text.startsWith(QChar(0xfeff)))
        text.remove(0, 1);
    // "\r\n" is replaced before lone "\r"; the other order would turn "\r\n" into "\n\n".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text.trimmed();
}

QString subtitleUploadFormat(const QString& path)
{
    // Only the text after the last dot counts: "movie.EN.SRT" gives "srt".
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("srt"))
        return QStringLiteral("srt");
    if (suffix == QLatin1String("vtt"))
        return QStringLiteral("vtt");
    if (suffix == QLatin1String("ass") || suffix == QLatin1String("ssa"))
        return QStringLiteral("ass");
    return QStringLiteral("other");
}

ReceivedVideoKey receivedVideoKey(const TransferManifest& offered, const QString& storedFileName)
{
    ReceivedVideoKey key;
    key.fileNames = {offered.videoFileName};
    // The list holds one name, or two when the stored name differs from the sender's.
    if (storedFileName != offered.videoFileName)
        key.fileNames.append(storedFileName);
    key.fileSize = offered.videoFileSize;
    key.durationMs = offered.videoDurationMs;
    const QString factsKey = StudyRepository::computePseudoHash(offered.videoFileName, offered.videoFileSize,
                                                                offered.videoDurationMs);
    // A hash that is this key (the sender's row was mirrored) says no more
    // than the facts either.
    key.byFacts = offered.videoHash.trimmed().isEmpty() || offered.videoHash == factsKey;
    // With byFacts the facts key becomes the hash, so server records mirrored under that key match
    // by hash.
    key.hash = key.byFacts ? factsKey : offered.videoHash;
    return key;
}

QString newEntryId(qint64 timestampMs, const QString& videoHash)
{
    // Example: timestamp 1700 and hash "abcdef0123" give the prefix followed by "1700_abcdef01".
    return CloudVideoMirror::kLanEntryIdPrefix + QString::number(timestampMs) + u'_' + videoHash.left(8);
}

namespace {

// The longest extension kept whole when a name is shortened; a longer "one"
// is no extension but part of the name.
constexpr qsizetype kMaxExtensionBytes = 32;

qsizetype utf8Size(QStringView text)
{
    // Counts encoded bytes, not UTF-16 units: "é" is 2 bytes, one unit.
    return text.toUtf8().size();
}

bool isControl(char32_t c)
{
    // The C0 controls, DEL and the C1 range.
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// Format characters (joiners, direction overrides, the byte-order mark) are
// invisible: they only make two names look alike or a name read backwards.
// Control characters and halves of a character become "_".
QString withoutInvisibleCharacters(QStringView name)
{
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size();) {
        const qsizetype start = i;
        char32_t c = name[i].unicode();
        // Only a valid surrogate pair is joined; a lone half stays one unit and is replaced by "_"
        // below.
        if (QChar::isHighSurrogate(c) && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(name[i].unicode(), name[i + 1].unicode());
            i += 2;
        } else {
            ++i;
        }
        if (QChar::category(c) == QChar::Other_Format)
            continue;
        if (isControl(c) || QChar::isSurrogate(c))
            out.append(u'_');
        else
            out.append(name.sliced(start, i - start));
    }
    return out;
}

// The longest start of `text` whose UTF-8 fits in `bytes`, cut between
// user-perceived characters so no letter loses its marks.
QString leftUtf8(const QString& text, qsizetype bytes)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype kept = 0;
    qsizetype used = 0;
    // toNextBoundary returns -1 at the end, ending the loop. Stopping at the first grapheme that
    // overflows leaves `kept` at the last boundary that fits; for example "e" plus a combining
    // accent is 3 bytes, so a 2-byte budget keeps nothing.
    for (qsizetype next = graphemes.toNextBoundary(); next > 0; next = graphemes.toNextBoundary()) {
        used += utf8Size(QStringView(text).sliced(kept, next - kept));
        if (used > bytes)
            break;
        kept = next;
    }
    return text.left(kept);
}

} // namespace

std::optional<QString> peerFileName(const QString& peerName)
{
    // With no separator both searches give -1, so cut + 1 is 0 and the whole name is kept:
    // "dir\\sub/a.mp4" gives "a.mp4".
    const qsizetype cut = qMax(peerName.lastIndexOf(QLatin1Char('/')), peerName.lastIndexOf(QLatin1Char('\\')));
    const QString base = peerName.mid(cut + 1);
    if (base.isEmpty() || base == QLatin1String(".") || base == QLatin1String(".."))
        return std::nullopt;
    // Windows' rules on every platform: the file may travel on.
    QString name = FilenameSanitizer::sanitize(withoutInvisibleCharacters(base), std::numeric_limits<int>::max());
    if (utf8Size(name) <= kMaxPeerNameBytes)
        return name;
    const qsizetype dot = name.lastIndexOf(u'.');
    QString extension;
    // dot > 0 means a name starting with its only dot, such as ".hidden", has no extension to
    // protect.
    if (dot > 0 && utf8Size(QStringView(name).sliced(dot)) <= kMaxExtensionBytes) {
        extension = name.sliced(dot);
        name.truncate(dot);
    }
    // The stem gets what the extension leaves: with ".mp4" (4 bytes) it may use 196.
    QString stem = leftUtf8(name, kMaxPeerNameBytes - utf8Size(extension));
    // Trailing "_" and "." left at the cut are dropped before the extension is rejoined.
    while (!stem.isEmpty() && (stem.back() == u'_' || stem.back() == u'.'))
        stem.chop(1);
    return FilenameSanitizer::sanitize(stem + extension, std::numeric_limits<int>::max());
}

std::optional<TransferManifest> withPeerFileNames(TransferManifest manifest)
{
    const std::optional<QString> video = peerFileName(manifest.videoFileName);
    if (!video)
        return std::nullopt;
    manifest.videoFileName = *video;
    for (ManifestSubtitleEntry& entry : manifest.subtitles) {
        const std::optional<QString> name = peerFileName(entry.fileName);
        if (!name)
            return std::nullopt;
        entry.fileName = *name;
    }
    return manifest;
}

std::optional<QString> storedFileName(qint64 timestampMs, int fileIndex, const QString& peerName)
{
    const std::optional<QString> name = peerFileName(peerName);
    if (!name)
        return std::nullopt;
    // Example: timestamp 1700, index 2 and "sub.srt" give "1700_2_sub.srt".
    return QStringLiteral("%1_%2_%3").arg(timestampMs).arg(fileIndex).arg(*name);
}

} // namespace lan_import

} // namespace parlowen
