#pragma once

#include "features/library/domain/video.h"
#include "features/study/presentation/favorites_screen_dependencies.h"

#include <QCoroTask>
#include <QString>

#include <optional>

class QWidget;

namespace parlowen {

// Lets the learner choose the library entry that favorites of a video no
// longer in the library belong to: lists the current data space's videos
// (the missing one marked "当前") and, when the favorites or `extra` name
// their source video, where they came from. The chosen video, or nothing
// when cancelled.
QCoro::Task<std::optional<Video>> showRelinkVideoEntryPickerDialog(QWidget* context, QString missingVideoId,
                                                                   RelinkPickerDependencies dependencies,
                                                                   std::optional<QString> extra = std::nullopt);

} // namespace parlowen
