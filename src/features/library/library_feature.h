#pragma once

#include "domain/anonymous_merge_choice.h"
#include "domain/video.h"
#include "shared/navigation/feature_registration.h"

#include <QCoroTask>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace parlowen {

class VideoEditService;
struct VideoImportDependencies;
struct VideoLibrarySteps;
class VideoLibraryPage;
struct VideoLibraryPageDependencies;

// The local import dialog's services: the library, the duration probe, the
// study repository, the subtitle filter preference, the file pickers when
// installed and, read at each import, the session and the current profile.
// `providers` outlives the dialog and any import it starts.
VideoImportDependencies videoImportDependenciesFrom(Providers& providers);

// The home screen's services from `providers` (the optional ones when
// installed); `providers` outlives the page.
VideoLibraryPageDependencies videoLibraryPageDependenciesFrom(Providers& providers);

// The home screen's library steps (VideoLibraryPageDependencies::steps), made
// over `page`: the imports, the cloud list, the subtitle entries and the
// video editor. `providers` outlives the page.
VideoLibrarySteps videoLibraryStepsFor(Providers& providers, VideoLibraryPage* page);

// The edit dialog's use case: the video repository, the language
// preferences, the session and the study repository (the last one only
// when it can be made). `providers` outlives the service.
std::shared_ptr<VideoEditService> videoEditServiceFrom(Providers& providers);

// Asks whether to point a video whose file is missing at another file and
// does it (the home screen's relink, for other features' screens): the
// updated video, or nothing. `providers` outlives every call.
std::function<QCoro::Task<std::optional<Video>>(QWidget* context, Video video)> relinkFileFlowFrom(
    Providers& providers);

// Shows the anonymous-to-account merge dialog over `context`, loading the
// signed-out videos and the account's profiles: the learner's choice, or
// nothing for "暂不处理". `providers` outlives every call.
std::function<QCoro::Task<std::optional<AnonymousMergeChoice>>(QWidget* context)> anonymousMergeDialogFrom(
    Providers& providers);

// Opens the official discussion group's dialog (group number, QR code, join
// link) over `context`, with the scope's configuration; completes when it
// closes. `providers` outlives every call.
std::function<QCoro::Task<void>(QWidget* context)> communityGroupDialogFrom(Providers& providers);

// The same dialog shown as the route `routeName` with the arguments given
// at each call (invalid: the group number), for screens other than the
// library that name it their own way.
std::function<QCoro::Task<void>(QWidget* context, QVariant routeArguments)> communityGroupDialogFrom(
    Providers& providers, QString routeName);

// The video library's pages: "/video-library" and the local import dialog
// it opens.
void registerLibraryFeature(FeatureRegistration& registration);

} // namespace parlowen
