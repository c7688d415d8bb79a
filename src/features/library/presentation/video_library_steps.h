#pragma once

#include "features/library/application/remote_list_fetch.h"
#include "domain/video.h"

#include <QCoroTask>

#include <functional>
#include <optional>

class QWidget;

namespace parlowen {

// What the home screen runs of the library's data and import steps. The
// screen offers only what is given here: an absent entry point leaves its
// entry out (no YouTube entry without `showYoutubeUrlDialog`, no demo
// button without `handleDemoImport`, ...). `parent` / `context` is the widget
// the step should show its dialogs and snack bars over.
struct VideoLibrarySteps {
    // Merges a profile's cloud list into the library; answers the profile
    // whose list was merged (nothing when nothing was) and whether the
    // server answered. Never throws.
    using FetchRemoteVideos = std::function<QCoro::Task<RemoteListFetch>(std::optional<qint64> profileId)>;
    using ParentStep = std::function<QCoro::Task<void>(QWidget* parent)>;
    using VideoStep = std::function<QCoro::Task<void>(QWidget* context, Video video)>;

    FetchRemoteVideos fetchRemoteVideos;
    // Started without waiting whenever a profile's space is loaded.
    std::function<void(qint64 profileId)> resumePendingYoutubeImports;
    // Shows the local-import dialog (as the dialog route "/video-import-dialog")
    // and completes when it has closed.
    ParentStep openLocalImport;
    ParentStep showYoutubeUrlDialog;
    // The demo import; the screen shows its busy state while it runs.
    ParentStep handleDemoImport;
    // Pull-to-refresh (F5); without it the shown space is reloaded.
    ParentStep handleRefresh;
    // "重试导入" of a failed YouTube import.
    VideoStep retryYoutubeImport;
    // Stops a running YouTube import before its row is deleted; completes
    // when the run has removed what it made, with the row to delete.
    std::function<QCoro::Task<Video>(Video video)> cancelYoutubeImport;
    // Per-video entries of the options sheet.
    VideoStep editVideo;
    VideoStep importSubtitle;
    VideoStep exportSubtitle;
    VideoStep exportMkv;
    // Offered only for videos with raw WebVTT subtitles.
    VideoStep regenerateSubtitles;
};

} // namespace parlowen
