#pragma once

#include "core/di/providers.h"

#include <functional>
#include <memory>

namespace parlowen {

class FileScanner;
class LibraryNotifier;
class LibraryRemoteRefreshTrigger;
class VideoRelink;
class VideoRepositoryImpl;

// The video library's repository, scanner and state.

extern const Provider<VideoRepositoryImpl> videoRepositoryProvider;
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

} // namespace parlowen
