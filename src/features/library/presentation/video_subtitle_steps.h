#pragma once

#include "features/library/presentation/video_library_steps.h"

namespace parlowen {

class VideoLibraryPage;
class VideoSubtitleOperations;

// Route name of the import's question.
inline const QString kImportSubtitleConfirmationRoute = QStringLiteral("/video-library/import-subtitle-confirmation");

// Gives the home screen its rows' subtitle entries ("导入字幕", "导出字幕",
// "导出MKV文件", "重新生成字幕") run by `operations`, and shows what runs on
// the rows: an MKV export with its progress and "取消", a regeneration with
// its status. The file dialogs are the page's (the system's when it has
// none); messages go to the snack bar over the tapped row's context.
// `operations` lives as long as `page` (a child of it, or longer).
void addSubtitleSteps(VideoLibraryPage* page, VideoSubtitleOperations* operations, VideoLibrarySteps& steps);

} // namespace parlowen
