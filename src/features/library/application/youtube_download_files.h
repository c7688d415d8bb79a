#pragma once

// The rules of an online import's downloads: which subtitles are offered,
// which language codes may name a file, and which of the files yt-dlp leaves
// are the subtitle, the video or leftovers.

#include "features/library/application/youtube_import_service.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace parlowen::youtube_download {

QList<YoutubeSubtitleOption> buildSubtitleOptions(const YtdlpProbeResult& probe,
                                                  const std::optional<QString>& autoLanguage);
// A language code that may go into a file name and yt-dlp's language
// list: letters, digits, "_" and "-" only.
bool isSafeLanguageCode(const QString& code);
bool isIntermediateDownloadArtifact(const QString& fileName);
bool shouldDeleteRedundantDownloadArtifact(const QString& path, const QString& videoPath, const QString& baseName);
// The downloaded subtitle in `folderFiles`: the first path holding
// `subtitleName` and ending in ".vtt", else the first whose file name
// starts with `prefix` and ends in ".vtt".
std::optional<QString> selectDownloadedSubtitleFile(const QStringList& folderFiles, const QString& subtitleName,
                                                    const QString& prefix);

} // namespace parlowen::youtube_download
