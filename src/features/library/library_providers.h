#pragma once

#include "core/di/providers.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace parlowen {

class DemoImportService;
class YtdlpService;
class CloudLibrarySync;
class FileScanner;
class LibraryNotifier;
class LibraryRemoteRefreshTrigger;
class StudyRepository;
class MkvExportService;
class NewVersionNoticeService;
class VideoRelink;
class VideoRepository;
class VideoRepositoryImpl;

// The video library's repository, scanner and state.

// The library's copy on the server (each profile's list).
extern const Provider<StudyRepository> studyRepositoryProvider;

extern const Provider<VideoRepositoryImpl> videoRepositoryProvider;
// The same repository through its domain interface, for the other features
// (which may not see the library's data layer).
extern const Provider<VideoRepository> libraryVideoRepositoryProvider;
// Probes media files for the library's duration backfill.
extern const Provider<FileScanner> fileScannerProvider;
// What the library screen shows.
extern const Provider<LibraryNotifier> libraryNotifierProvider;
// Raised after signed-out videos were uploaded to a profile; the library
// screen fetches the cloud list again when it rises.
extern const Provider<LibraryRemoteRefreshTrigger> libraryRemoteRefreshTriggerProvider;
// Points a library video at another file (the home screen's and the
// player's relink).
extern const Provider<VideoRelink> videoRelinkProvider;
// Exports a video with its working subtitles as one MKV file (the bundled ffmpeg).
extern const Provider<MkvExportService> mkvExportServiceProvider;
// The empty library's demo import, over the assets compiled into the application.
extern const Provider<DemoImportService> demoImportServiceProvider;
// The home screen menu's new-version dots and their read markers.
extern const Provider<NewVersionNoticeService> newVersionNoticeServiceProvider;
// The yt-dlp runner for the tools beside the executable; a screen takes a
// copy of it (tests install one for their own tool folder).
extern const Provider<YtdlpService> ytdlpServiceProvider;

// Who imports, read at each call: signed in or not, and the current profile.
// `providers` outlives the getter.
struct ImportContext;
std::function<ImportContext()> importContextFrom(Providers& providers);
// Mirrors a profile's cloud list into the library (the home screen's fetch
// and pull-to-refresh).
extern const Provider<CloudLibrarySync> cloudLibrarySyncProvider;

// The local file a video's source can be read from (the library's
// readability rule), for the features that may not see its data layer: the
// file's path, or nothing when there is none. Never fails for a missing file.
QCoro::Task<std::optional<QString>> readableVideoFilePath(QString contentUri, QString filePath, QString fileName);

// Documents/lan_share_videos, where received LAN shares are kept (the
// library deletes their files with the entry). Throws AppError when the
// Documents folder is unknown.
QString receivedFilesFolder();

} // namespace parlowen
