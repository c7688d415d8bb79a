#include "features/lan_share/lan_share_providers.h"

#include "features/lan_share/data/lan_share_manifest_builder.h"
#include "features/library/library_providers.h"
#include "features/subtitles/application/subtitle_editor_service.h"

namespace parlowen {

const Provider<LanShareManifestBuilder> lanShareManifestBuilderProvider{
    "lanShareManifestBuilderProvider",
    [](Providers&) {
        return std::make_shared<LanShareManifestBuilder>(&readableVideoFilePath,
                                                         &SubtitleEditorService::getCustomSubtitlePathForVideo);
    },
};

} // namespace parlowen
