/*
 * Builds what a sender needs to offer one library video: a TransferManifest and a map from file
 * index to local path. build resolves the video's file, hashes it, then gathers subtitle files
 * with checksums. countShareableSubtitles runs the same subtitle selection without hashing. Tracks
 * whose file is a regular file keep index = position + 1; the custom SRT copy is tried only when
 * no track qualifies. Each task takes a LifeGuard watch before its first await and checks it
 * before later steps that use the builder's members, so a destroyed builder ends the task with an
 * AppError.
 */
#include "features/lan_share/data/lan_share_manifest_builder.h"

#include "core/errors/app_error.h"
#include "core/logging/log_categories.h"
#include "core/utils/duration.h"
#include "core/utils/text.h"
#include "features/lan_share/data/file_sha256.h"
#include "features/lan_share/domain/lan_share_error.h"

#include <QFileInfo>

namespace parlowen {

namespace {

const QString kTag = QStringLiteral("[LanShareManifestBuilder] ");

// The size of a regular file, or nothing when there is none at `path`.
std::optional<qint64> fileSizeAt(const QString& path)
{
    // An empty path is reported as no file without asking the file system.
    if (path.isEmpty())
        return std::nullopt;
    const QFileInfo info(path);
    // Directories and missing paths both give nothing, while a zero-length regular file gives 0;
    // each caller decides whether an empty file counts.
    if (!info.isFile())
        return std::nullopt;
    return info.size();
}

// The file's SHA-256, refusing a file that changed size between the look
// at its length and the end of the hashing: its manifest entry would name a
// size its digest does not cover.
QCoro::Task<QString> checksumOf(QString path, qint64 expectedSize)
{
    auto hashing = sha256OfFile(path);
    const FileDigest digest = co_await std::move(hashing);
    // digest.size is the byte count the hash actually covered. For example, a file measured at
    // 1000 bytes that has grown to 1200 by the end of hashing throws here, rather than pairing a
    // 1200-byte digest with a 1000-byte entry.
    if (digest.size != expectedSize)
        throw AppError(QStringLiteral("%1 changed while it was read (%2 bytes, then %3)")
                           .arg(path)
                           .arg(expectedSize)
                           .arg(digest.size));
    co_return digest.sha256;
}

// A false watch means the guarded builder is gone, so throwing here stops the task before any
// member such as a resolver is called.
void stopIfGone(const LifeGuard::Watch& alive)
{
    if (!alive)
        throw AppError(QStringLiteral("The share was closed while its files were looked at"));
}

// The last component of a path written with either separator.
QString lastComponent(const QString& path)
{
    // lastIndexOf gives -1 for an absent separator, so a path with neither gives cut -1 and mid(0)
    // returns it whole. For "a\b/c.srt", '/' is at 3 and '\' at 1, so cut is 3 and the result is
    // "c.srt".
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(cut + 1);
}

// A title the library has (an empty one included) travels; none does not.
std::optional<QString> optionalTitle(const QString& title)
{
    // QString() is null but QString("") is only empty: a library title set to "" is still sent as
    // a present, empty title.
    if (title.isNull())
        return std::nullopt;
    return title;
}

} // namespace

// The resolvers are only stored here; build calls the first, and the custom fallback calls the
// second.
LanShareManifestBuilder::LanShareManifestBuilder(VideoFileResolver resolveVideoFile,
                                                 CustomSubtitlePathResolver customSubtitlePath)
    : m_resolveVideoFile(std::move(resolveVideoFile))
    , m_customSubtitlePath(std::move(customSubtitlePath))
{}

QString LanShareManifestBuilder::fallbackSubtitleLanguage(const Video& video)
{
    const QString youtube = text::trim(video.youtubeSubtitleLang);
    if (!youtube.isEmpty())
        return youtube;
    for (const SubtitleTrack& track : video.subtitleTracks) {
        const QString language = text::trim(track.language);
        if (!language.isEmpty())
            return language;
    }
    return kUndeterminedLanguage;
}

QString LanShareManifestBuilder::customSubtitleFileName(const QString& videoFileName, const QString& customPath)
{
    // For "clips/talk.en.mp4" the base is "talk.en" and the result is "talk.en_custom.srt". ".mp4"
    // keeps its dot and gives ".mp4_custom.srt". "   .mp4" cuts at 3, trims to empty and falls
    // back to the copy's own name.
    QString base = lastComponent(videoFileName);
    // A leading dot starts a name, not an extension (".mp4" has none).
    if (const qsizetype dot = base.lastIndexOf(u'.'); dot > 0)
        base.truncate(dot);
    base = text::trim(base);
    if (base.isEmpty())
        return lastComponent(customPath);
    return base + kCustomSuffix;
}

QCoro::Task<std::optional<LanShareManifestBuilder::ResolvedSubtitle>> LanShareManifestBuilder::customSubtitleFallback(
    Video video, bool withChecksums) const
{
    // The storage key is the content URI unless it is blank, otherwise the file path, trimmed
    // either way; with neither there is no custom copy to look up.
    const QString key = text::trim(text::isBlank(video.contentUri) ? video.filePath : video.contentUri);
    if (key.isEmpty())
        co_return std::nullopt;
    auto resolving = m_customSubtitlePath(key);
    const QString path = text::trim(co_await std::move(resolving));
    if (path.isEmpty())
        co_return std::nullopt;
    const std::optional<qint64> size = fileSizeAt(path);
    // Unlike track files in collectSubtitles, a zero-byte custom copy is left out, not offered.
    if (!size || *size <= 0)
        co_return std::nullopt;

    ResolvedSubtitle resolved;
    resolved.path = path;
    // This index cannot clash with a track's, because this entry is only used when no track made
    // it into the list.
    resolved.entry.index = ManifestSubtitleEntry::kMinIndex;
    resolved.entry.language = fallbackSubtitleLanguage(video);
    resolved.entry.fileName = customSubtitleFileName(video.fileName, path);
    resolved.entry.fileSize = *size;
    // Hashing is skipped for counting, which only needs existence and size.
    if (withChecksums) {
        auto hashing = checksumOf(path, *size);
        resolved.entry.checksum = co_await std::move(hashing);
    }
    resolved.entry.title = kCustomTitle;
    co_return resolved;
}

QCoro::Task<QList<LanShareManifestBuilder::ResolvedSubtitle>> LanShareManifestBuilder::collectSubtitles(
    Video video, bool withChecksums) const
{
    QList<ResolvedSubtitle> selected;
    const auto alive = m_life.watch();
    // Indexes follow the track list, not the selected files. With tracks [missing, a.srt, b.srt],
    // a.srt gets 2 and b.srt gets 3, and index 1 stays unused.
    for (qsizetype position = 0; position < video.subtitleTracks.size(); ++position) {
        const SubtitleTrack& track = video.subtitleTracks[position];
        const std::optional<qint64> size = fileSizeAt(track.filePath);
        if (!size)
            continue;
        const qsizetype index = position + 1;
        if (index > ManifestSubtitleEntry::kMaxIndex) {
            // A file index is one byte on the wire.
            qCInfo(lcLanShare).noquote() << kTag
                    + QStringLiteral("track %1 left out: beyond index %2")
                          .arg(index)
                          .arg(ManifestSubtitleEntry::kMaxIndex);
            // The loop goes on rather than stopping, so every track past the limit gets its own
            // log line.
            continue;
        }
        ResolvedSubtitle resolved;
        resolved.path = track.filePath;
        resolved.entry.index = int(index);
        resolved.entry.language = track.language;
        // The receiver sees only the bare file name, never the sender's directories.
        resolved.entry.fileName = QFileInfo(track.filePath).fileName();
        resolved.entry.fileSize = *size;
        if (withChecksums) {
            auto hashing = checksumOf(track.filePath, *size);
            resolved.entry.checksum = co_await std::move(hashing);
        }
        resolved.entry.title = optionalTitle(track.title);
        selected.append(std::move(resolved));
    }
    if (selected.isEmpty()) {
        // Checked before the fallback calls m_customSubtitlePath, since the hashing awaits above
        // may have outlived the builder.
        stopIfGone(alive);
        auto fallback = customSubtitleFallback(video, withChecksums);
        if (std::optional<ResolvedSubtitle> custom = co_await std::move(fallback))
            selected.append(std::move(*custom));
    }
    co_return selected;
}

QCoro::Task<int> LanShareManifestBuilder::countShareableSubtitles(Video video) const
{
    // Passing false applies the same selection build uses, with the hashing step skipped.
    auto collecting = collectSubtitles(std::move(video), false);
    const QList<ResolvedSubtitle> selected = co_await std::move(collecting);
    co_return int(selected.size());
}

QCoro::Task<LanShareManifestPreparation> LanShareManifestBuilder::build(QString sessionId, Video video) const
{
    const auto alive = m_life.watch();
    auto resolving = m_resolveVideoFile(video.contentUri, video.filePath, video.fileName);
    const std::optional<QString> videoPath = co_await std::move(resolving);
    // A resolved path that is not a regular file is treated like no path at all: both end in the
    // TransferError below.
    const std::optional<qint64> videoSize = videoPath ? fileSizeAt(*videoPath) : std::nullopt;
    if (!videoSize) {
        qCWarning(lcLanShare).noquote() << kTag + QStringLiteral("no readable file for video ") + video.id;
        throw TransferError(kUnreadableVideoText);
    }

    LanShareManifestPreparation preparation;
    // Index 0 is the video; subtitle entries add their own indexes below, after the subtitles are
    // collected.
    preparation.pathsByIndex.insert(0, *videoPath);
    auto hashing = checksumOf(*videoPath, *videoSize);
    const QString videoChecksum = co_await std::move(hashing);

    // The video hash can take long, so liveness is checked again before collectSubtitles uses the
    // builder's members.
    stopIfGone(alive);
    auto collecting = collectSubtitles(video, true);
    const QList<ResolvedSubtitle> subtitles = co_await std::move(collecting);

    TransferManifest& manifest = preparation.manifest;
    manifest.sessionId = sessionId;
    manifest.videoFileName = video.fileName;
    manifest.videoFileSize = *videoSize;
    manifest.videoDurationMs = TransferManifest::declarableDurationMs(toWholeMilliseconds(video.duration));
    manifest.videoHash = video.hash;
    manifest.videoChecksum = videoChecksum;
    manifest.videoTitle = optionalTitle(video.title);
    // Each entry's index keys its path, so the receiver's index and the sender's file lookup refer
    // to the same file.
    for (const ResolvedSubtitle& subtitle : subtitles) {
        preparation.pathsByIndex.insert(subtitle.entry.index, subtitle.path);
        manifest.subtitles.append(subtitle.entry);
    }
    qCInfo(lcLanShare).noquote() << kTag
            + QStringLiteral("manifest ready for video %1: %2 bytes, %3 subtitle file(s)")
                  .arg(video.id)
                  .arg(manifest.videoFileSize)
                  .arg(manifest.subtitles.size());
    co_return preparation;
}

} // namespace parlowen
