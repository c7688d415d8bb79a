#pragma once

#include "features/library/presentation/video_import_dialog.h"

namespace parlowen {

class Providers;

// The local import dialog's services from the application's providers: the
// library, the duration probe, the study repository (its server address
// comes from the build settings), the subtitle filter preference, the file
// pickers when the scope has them and, read at each import, the session and
// the current profile. The snack bar host is left to the dialog's default.
// `providers` must outlive the dialog and any import it starts.
VideoImportDependencies videoImportDependenciesFrom(Providers& providers);

} // namespace parlowen
