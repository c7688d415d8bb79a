#pragma once

#include "features/library/presentation/video_import_dialog.h"

namespace parlowen {

class Providers;

// The local import dialog's services from the application's providers: the
// library, the duration probe, the study repository (its server address
// comes from the build settings), the subtitle filter preference and, read
// at each import, the session and the current profile. File dialogs and the
// snack bar host are left to the dialog's defaults. `providers` must outlive
// the dialog and any import it starts.
VideoImportDependencies videoImportDependenciesFrom(Providers& providers);

} // namespace parlowen
