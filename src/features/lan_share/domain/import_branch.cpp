#include "features/lan_share/domain/import_branch.h"

#include "core/utils/filename_sanitizer.h"

#include <QFileInfo>
#include <QSet>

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
    return QStringLiteral("unknown");
}

namespace lan_import {

namespace {

QString languageKey(const QString& language)
{
    return language.trimmed().toLower();
}

QString trackKey(const SubtitleTrack& track)
{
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
        if (!key.isEmpty())
            languages.insert(key);
    }
    for (const ManifestSubtitleEntry& entry : manifest.subtitles) {
        const QString key = languageKey(entry.language);
        if (key.isEmpty() || !languages.contains(key))
            return true;
    }
    return false;
}

RequestedFiles requestedFiles(const ImportBranchResult& branch, const TransferManifest& manifest)
{
    RequestedFiles files{{0}, manifest.videoFileSize};
    const bool withSubtitles = branch.branch == ImportBranch::b2FullImport
        || (branch.branch == ImportBranch::b1FileOnly && shouldSupplementSubtitles(branch.existing, manifest));
    if (withSubtitles) {
        for (const ManifestSubtitleEntry& entry : manifest.subtitles) {
            files.entries.append(entry.index);
            files.totalBytes += entry.fileSize;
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

QString subtitleUploadFormat(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("srt"))
        return QStringLiteral("srt");
    if (suffix == QLatin1String("vtt"))
        return QStringLiteral("vtt");
    if (suffix == QLatin1String("ass") || suffix == QLatin1String("ssa"))
        return QStringLiteral("ass");
    return QStringLiteral("other");
}

QString newEntryId(qint64 timestampMs, const QString& videoHash)
{
    return QStringLiteral("lan_%1_%2").arg(timestampMs).arg(videoHash.left(8));
}

std::optional<QString> peerFileName(const QString& peerName)
{
    QString name = peerName;
    const qsizetype cut = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0)
        name = name.mid(cut + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char(':')))
        return std::nullopt;
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return std::nullopt;
    }
    // The sanitizer keeps the extension while it shortens.
    const QString clean = FilenameSanitizer::sanitize(name, 120);
    if (clean.isEmpty())
        return std::nullopt;
    return clean;
}

std::optional<QString> storedFileName(qint64 timestampMs, int fileIndex, const QString& peerName)
{
    const std::optional<QString> name = peerFileName(peerName);
    if (!name)
        return std::nullopt;
    return QStringLiteral("%1_%2_%3").arg(timestampMs).arg(fileIndex).arg(*name);
}

} // namespace lan_import

} // namespace parlowen
