#pragma once

#include "shared/navigation/feature_registration.h"

namespace parlowen {

struct VideoImportDependencies;
struct VideoLibraryPageDependencies;

// The local import dialog's services: the library, the duration probe, the
// study repository, the subtitle filter preference, the file pickers when
// installed and, read at each import, the session and the current profile.
// `providers` outlives the dialog and any import it starts.
VideoImportDependencies videoImportDependenciesFrom(Providers& providers);

// The home screen's services from `providers` (the optional ones when
// installed); `providers` outlives the page.
VideoLibraryPageDependencies videoLibraryPageDependenciesFrom(Providers& providers);

// The video library's pages: "/video-library" and the local import dialog
// it opens.
void registerLibraryFeature(FeatureRegistration& registration);

} // namespace parlowen
