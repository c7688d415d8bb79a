/*
 * Wires LAN sharing's services from the app-wide providers: a manifest builder, a repository over
 * the library video repository, and the dependency bundles the sender and receiver notifiers are
 * made from. The manifest builder is given the library's readable-path function and the subtitle
 * service's custom-path lookup. The receiver bundle holds other services as raw pointers, or
 * re-reads a provider inside a callback. Its two library callbacks go through a QPointer, so they
 * do nothing once the library notifier has been destroyed.
 */
#include "features/lan_share/lan_share_providers.h"

#include "features/accounts/accounts_providers.h"
#include "features/accounts/domain/profiles_repository.h"
#include "features/auth/application/session_notifier.h"
#include "features/auth/auth_providers.h"
#include "features/lan_share/application/lan_share_repository.h"
#include "features/lan_share/application/receiver_notifier.h"
#include "features/lan_share/application/sender_notifier.h"
#include "features/lan_share/data/lan_network_utils.h"
#include "features/lan_share/data/lan_share_manifest_builder.h"
#include "features/library/application/library_notifier.h"
#include "features/library/library_providers.h"
#include "features/study/study_providers.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "features/subtitles/subtitles_providers.h"

namespace parlowen {

const Provider<LanShareManifestBuilder> lanShareManifestBuilderProvider{
    "lanShareManifestBuilderProvider",
    [](Providers& p) {
        // A raw pointer is captured, so the builder relies on the subtitle service living at least
        // as long as itself.
        const SubtitleEditorService* const store = &p.read(subtitleEditorServiceProvider);
        // The lookup takes its key by value and moves it into the store call.
        return std::make_shared<LanShareManifestBuilder>(&readableVideoFilePath, [store](QString key) {
            return store->getCustomSubtitlePathForVideo(std::move(key));
        });
    },
};

const Provider<LanShareRepository> lanShareRepositoryProvider{
    "lanShareRepositoryProvider",
    [](Providers& providers) {
        return std::make_shared<LanShareRepository>(providers.read(libraryVideoRepositoryProvider));
    },
};

SenderNotifier::Dependencies senderDependenciesFrom(Providers& providers)
{
    SenderNotifier::Dependencies deps;
    deps.builder = &providers.read(lanShareManifestBuilderProvider);
    deps.localAddress = &LanNetworkUtils::getLocalIpAddress;
    return deps;
}

std::unique_ptr<SenderNotifier> makeSenderNotifier(Providers& providers, const Video& video)
{
    return std::make_unique<SenderNotifier>(video, senderDependenciesFrom(providers));
}

std::unique_ptr<ReceiverNotifier> makeReceiverNotifier(Providers& providers)
{
    return std::make_unique<ReceiverNotifier>(receiverDependenciesFrom(providers));
}

ReceiverNotifier::Dependencies receiverDependenciesFrom(Providers& providers)
{
    // Kept so that fetchProfiles reads the profiles repository when it is called, not when these
    // dependencies are built.
    Providers* p = &providers;
    ReceiverNotifier::Dependencies deps;
    deps.repository = &providers.read(lanShareRepositoryProvider);
    deps.videos = &providers.read(libraryVideoRepositoryProvider);
    deps.currentProfile = &providers.read(currentProfileIdProvider);
    SessionNotifier* session = &providers.read(sessionNotifierProvider);
    deps.sessionDefaultProfileId = [session] { return session->state().defaultProfileId; };
    deps.fetchProfiles = [p] { return p->read(profilesRepositoryProvider).fetchProfiles(); };
    deps.study = &providers.read(studyRepositoryProvider);
    LibraryNotifier* library = &providers.read(libraryNotifierProvider);
    // The QPointer turns null once the LibraryNotifier is destroyed, so both callbacks below skip
    // the library instead of reaching a dead object.
    QPointer<LibraryNotifier> guardedLibrary(library);
    deps.upsertInLibrary = [guardedLibrary](const Video& video) {
        if (guardedLibrary)
            guardedLibrary->upsertVideoInState(video);
    };
    // With no library left, the task finishes at once without reloading anything.
    deps.reloadLibrary = [guardedLibrary](QString dataSpace) -> QCoro::Task<> {
        if (guardedLibrary)
            co_await guardedLibrary->loadVideos(dataSpace);
    };
    deps.libraryFolder = &receivedFilesFolder;
    // The watch scope is taken now and captured by value; each call reports its current truth
    // value, which the receiver can consult before using the pointers above.
    deps.servicesAlive = [scope = providers.watch()] { return bool(scope); };
    return deps;
}

} // namespace parlowen
