#include "app/video_import_dependencies.h"

#include "app/providers/providers.h"
#include "features/accounts/application/current_profile.h"
#include "features/auth/application/session_notifier.h"

namespace parlowen {

VideoImportDependencies videoImportDependenciesFrom(Providers& providers)
{
    VideoImportDependencies deps;
    deps.libraryNotifier = &providers.read(libraryNotifierProvider);
    deps.fileScanner = &providers.read(fileScannerProvider);
    deps.studyRepository = &providers.read(studyRepositoryProvider);
    deps.filterPreferences = &providers.read(subtitleFilterPreferencesServiceProvider);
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
