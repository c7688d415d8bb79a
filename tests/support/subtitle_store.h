#pragma once

// The subtitle store as the application's providers make it: the
// "subtitles" folder of the data root, which the harness puts in the test's
// own HOME. Tests read the working copies the code under test wrote through
// it, and hand it to what they build by hand. It lives as long as the
// process (the folder is resolved at every store job).
//
//   const QString copy = test::awaitTask(test::subtitleStore().getCustomSubtitlePathForVideo(key));
//   deps.subtitleStore = &test::subtitleStore();

#include "core/storage/app_path_service.h"
#include "features/subtitles/application/subtitle_editor_service.h"

namespace parlowen::test {

inline const SubtitleEditorService& subtitleStore()
{
    static const SubtitleEditorService store(AppPathService::instance());
    return store;
}

} // namespace parlowen::test
