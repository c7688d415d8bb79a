/*
 * Reads and writes the transfer manifest: the session id it belongs to, the video's name, size,
 * duration, hash, checksum and optional title, and a list of subtitle entries. toJson writes short
 * keys, and fromJson reads them back through the lanjson readers, failing the whole manifest on
 * any bad field. On reading it also requires subtitle indexes to be unique and the video and
 * subtitle sizes together to fit in a qint64. subtitle() then finds an entry by its declared
 * index, not by its position in the list.
 */
#include "features/lan_share/domain/transfer_manifest.h"

#include "features/lan_share/domain/lan_json_fields.h"

#include <QSet>

#include <limits>

namespace parlowen {

namespace {

constexpr char kManifestRecord[] = "transfer manifest";
constexpr char kEntryRecord[] = "manifest subtitle entry";
// The upper end of every size range; the lower end 0 refuses negative sizes, so each declared size
// lies in 0..kMaxInt64.
constexpr qint64 kMaxInt64 = std::numeric_limits<qint64>::max();

} // namespace

Json ManifestSubtitleEntry::toJson() const
{
    Json object = Json::object();
    object["i"] = index;
    object["lang"] = language.toStdString();
    object["fn"] = fileName.toStdString();
    object["fs"] = fileSize;
    object["cs"] = checksum.toStdString();
    if (title)
        object["t"] = title->toStdString();
    return object;
}

ManifestSubtitleEntry ManifestSubtitleEntry::fromJson(const Json& object)
{
    lanjson::requireObject(object, kEntryRecord);
    ManifestSubtitleEntry entry;
    // The index must lie within kMinIndex..kMaxIndex before it is narrowed to int.
    entry.index = int(lanjson::requireInt(object, "i", kEntryRecord, kMinIndex, kMaxIndex));
    entry.language = lanjson::requireText(object, "lang", kEntryRecord);
    entry.fileName = lanjson::requireText(object, "fn", kEntryRecord);
    entry.fileSize = lanjson::requireInt(object, "fs", kEntryRecord, 0, kMaxInt64);
    entry.checksum = lanjson::requireText(object, "cs", kEntryRecord);
    entry.title = lanjson::optionalText(object, "t", kEntryRecord);
    return entry;
}

const ManifestSubtitleEntry* TransferManifest::subtitle(int i) const
{
    for (const ManifestSubtitleEntry& entry : subtitles) {
        if (entry.index == i)
            return &entry;
    }
    return nullptr;
}

Json TransferManifest::toJson() const
{
    Json object = Json::object();
    object["sid"] = sessionId.toStdString();
    object["vfn"] = videoFileName.toStdString();
    object["vfs"] = videoFileSize;
    object["vdur"] = videoDurationMs;
    object["vh"] = videoHash.toStdString();
    object["vcs"] = videoChecksum.toStdString();
    // No "vt" key is written when there is no title.
    if (videoTitle)
        object["vt"] = videoTitle->toStdString();
    // subs is always written, even when empty, with entries in list order.
    Json subs = Json::array();
    for (const ManifestSubtitleEntry& entry : subtitles)
        subs.push_back(entry.toJson());
    object["subs"] = std::move(subs);
    return object;
}

TransferManifest TransferManifest::fromJson(const Json& object)
{
    lanjson::requireObject(object, kManifestRecord);
    TransferManifest manifest;
    manifest.sessionId = lanjson::requireSessionId(object, "sid", kManifestRecord);
    manifest.videoFileName = lanjson::requireText(object, "vfn", kManifestRecord);
    manifest.videoFileSize = lanjson::requireInt(object, "vfs", kManifestRecord, 0, kMaxInt64);
    manifest.videoDurationMs = lanjson::requireInt(object, "vdur", kManifestRecord, 0, kMaxDurationMs);
    manifest.videoHash = lanjson::requireText(object, "vh", kManifestRecord);
    manifest.videoChecksum = lanjson::requireText(object, "vcs", kManifestRecord);
    manifest.videoTitle = lanjson::optionalText(object, "vt", kManifestRecord);
    // A missing subs array leaves the list empty.
    if (const Json* subs = lanjson::optionalArray(object, "subs", kManifestRecord)) {
        QSet<int> seen;
        for (const Json& item : *subs) {
            ManifestSubtitleEntry entry = ManifestSubtitleEntry::fromJson(item);
            // Files are asked for and checked by index: two entries with one
            // index would make either file pass for the other.
            if (seen.contains(entry.index))
                lanjson::fail(kManifestRecord, QStringLiteral("subtitle index %1 appears twice").arg(entry.index));
            seen.insert(entry.index);
            manifest.subtitles.append(std::move(entry));
        }
    }
    // Totals of the files asked for must not wrap.
    qint64 declared = manifest.videoFileSize;
    // Tests before adding: entry.fileSize > kMaxInt64 - declared detects overflow without
    // performing it, and the difference never goes negative because every size is at least 0.
    // Example: a video of kMaxInt64 - 10 bytes with an 11-byte subtitle fails, since 11 > 10; a
    // 10-byte subtitle passes.
    for (const ManifestSubtitleEntry& entry : std::as_const(manifest.subtitles)) {
        if (entry.fileSize > kMaxInt64 - declared)
            lanjson::fail(kManifestRecord, QStringLiteral("the declared file sizes add up to more than 64 bits hold"));
        declared += entry.fileSize;
    }
    return manifest;
}

} // namespace parlowen
