#include "features/study/presentation/relink_video_entry_picker.h"

namespace parlowen {

QCoro::Task<std::optional<Video>> showRelinkVideoEntryPickerDialog(QWidget* context, QString missingVideoId,
                                                                   RelinkPickerDependencies dependencies,
                                                                   std::optional<QString> extra)
{
    Q_UNUSED(context);
    Q_UNUSED(missingVideoId);
    Q_UNUSED(dependencies);
    Q_UNUSED(extra);
    co_return std::nullopt;
}

} // namespace parlowen
