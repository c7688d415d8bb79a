/*
 * Builds the import dialog's dependency bundle by reading each service once from the provider
 * scope. It lends the optional file picker through a non-owning shared pointer, and leaves the
 * session and profile to a callback that reads the providers again at each import.
 */
#include "app/video_import_dependencies.h"

#include "app/providers/providers.h"
#include "features/accounts/application/current_profile.h"
#include "features/auth/application/session_notifier.h"
#include "platform/file_dialogs.h"

namespace parlowen {

VideoImportDependencies videoImportDependenciesFrom(Providers& providers)
{
    VideoImportDependencies deps;
    deps.libraryNotifier = &providers.read(libraryNotifierProvider);
    deps.fileScanner = &providers.read(fileScannerProvider);
    deps.studyRepository = &providers.read(studyRepositoryProvider);
    deps.filterPreferences = &providers.read(subtitleFilterPreferencesServiceProvider);
    try {
        // The scope outlives the dialog; it only lends the picker out.
        deps.fileDialogs = std::shared_ptr<FileDialogs>(&providers.read(fileDialogsProvider), [](FileDialogs*) {});
    } catch (const std::exception&) {
        // None installed: the desktop's dialogs.
    }
    // A raw pointer is captured, so each import sees the session and profile current at that
    // moment, not those at build time.
    Providers* const p = &providers;
    deps.importContext = [p] {
        ImportContext context;
        context.signedIn = p->read(sessionNotifierProvider).state().isSignedIn();
        context.profileId = p->read(currentProfileIdProvider).value();
        return context;
    };
    return deps;
}

} // namespace parlowen
