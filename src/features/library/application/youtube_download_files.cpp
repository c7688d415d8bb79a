/*
 * Decides which subtitle tracks an online import offers, which of the files left in the download
 * folder are leftovers to delete, and which file is the downloaded subtitle. All of this comes
 * from yt-dlp's probe result and plain file names. The functions keep no state: the pipeline reads
 * the folder itself and passes the listing in.
 */
#include "features/library/application/youtube_download_files.h"

#include "features/library/data/ytdlp_service.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace parlowen::youtube_download {

bool isSafeLanguageCode(const QString& code)
{
    // The pattern is anchored at both ends, so a single character outside the class (a dot, slash
    // or space) rejects the whole code. An empty code fails as well, because "+" needs at least
    // one character.
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return safe.match(code).hasMatch();
}

QList<YoutubeSubtitleOption> buildSubtitleOptions(const YtdlpProbeResult& probe,
                                                  const std::optional<QString>& autoLanguage)
{
    QList<YoutubeSubtitleOption> options;
    // A track is skipped when its code is unsafe or when an option with the same code and the same
    // automatic flag is already listed. An automatic "en" and a manual "en" are therefore both
    // kept.
    const auto add = [&options](const YtdlpSubtitleTrack& track, bool automatic) {
        // A code that could not safely name a file or a yt-dlp language is
        // not offered.
        if (!isSafeLanguageCode(track.languageCode))
            return;
        for (const YoutubeSubtitleOption& option : options) {
            if (option.isAutomatic == automatic && option.languageCode == track.languageCode)
                return;
        }
        options.append({track.languageCode, automatic, track.displayLabel()});
    };
    // Automatic captions come first and, when autoLanguage is set, only in that language. Manual
    // subtitles follow, all of them.
    for (const YtdlpSubtitleTrack& track : probe.automaticCaptionTracks) {
        if (!autoLanguage || track.languageCode == *autoLanguage)
            add(track, true);
    }
    for (const YtdlpSubtitleTrack& track : probe.subtitleTracks)
        add(track, false);
    return options;
}

bool isIntermediateDownloadArtifact(const QString& fileName)
{
    // Matches a format-tagged name such as "clip.f137.mp4": a dot, "f", one or more digits, then a
    // dot.
    static const QRegularExpression format(QStringLiteral(R"(\.f\d+\.)"));
    return fileName.endsWith(QStringLiteral(".webm")) || fileName.endsWith(QStringLiteral(".m4a"))
        || format.match(fileName).hasMatch();
}

bool shouldDeleteRedundantDownloadArtifact(const QString& path, const QString& videoPath, const QString& baseName)
{
    const QString name = QFileInfo(path).fileName();
    // The final video is compared after cleanPath, so "a/./v.mp4" equals "a/v.mp4" and is never
    // deleted. For base "vid", "vid.f137.mp4" is removed while "vid2.webm" is kept, because the
    // prefix must be the base name plus a dot.
    return QDir::cleanPath(path) != QDir::cleanPath(videoPath) && name.startsWith(baseName + u'.')
        && isIntermediateDownloadArtifact(name);
}

std::optional<QString> selectDownloadedSubtitleFile(const QStringList& folderFiles, const QString& subtitleName,
                                                    const QString& prefix)
{
    // An exact name match wins over the prefix fallback. Note that this first loop tests the whole
    // path, not just the file name.
    for (const QString& path : folderFiles) {
        if (path.contains(subtitleName) && path.endsWith(QStringLiteral(".vtt")))
            return path;
    }
    for (const QString& path : folderFiles) {
        const QString name = QFileInfo(path).fileName();
        if (name.startsWith(prefix) && name.endsWith(QStringLiteral(".vtt")))
            return path;
    }
    return std::nullopt;
}

} // namespace parlowen::youtube_download
