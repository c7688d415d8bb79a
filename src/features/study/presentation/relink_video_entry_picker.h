#pragma once

#include "domain/video.h"
#include "features/study/presentation/favorites_screen_dependencies.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/scrim.h" // compact_alert_dialog.h reads it inline

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

class QPushButton;
class QWidget;

namespace parlowen {

// "重新关联到视频条目": where the favorites came from (when known) and the
// data space's entries, newest first; the entry of the missing video is
// disabled and marked "当前". Choosing another entry closes the dialog with
// it; "取消" and dismissing close it with nothing.
class RelinkVideoEntryPickerDialog : public CompactAlertDialog {
    Q_OBJECT
public:
    static constexpr int contentHeight = 420;

    RelinkVideoEntryPickerDialog(const QList<Video>& videos, const QString& missingVideoId,
                                 const std::optional<QString>& sourceLine, QWidget* parent = nullptr);

    std::optional<Video> chosen() const { return m_chosen; }
    // The row of the entry with this id, or null when it is not listed.
    QPushButton* entryButton(const QString& videoId) const { return m_rows.value(videoId); }

private:
    std::optional<Video> m_chosen;
    QHash<QString, QPushButton*> m_rows;
};

// Lets the learner choose the library entry that favorites of a video no
// longer in the library belong to: lists the current data space's videos
// (the missing one marked "当前") and, when the favorites or `extra` name
// their source video, where they came from. The chosen video, or nothing
// when cancelled. A failure to read the videos or the favorites reaches the
// caller and no dialog opens.
QCoro::Task<std::optional<Video>> showRelinkVideoEntryPickerDialog(QWidget* context, QString missingVideoId,
                                                                   RelinkPickerDependencies dependencies,
                                                                   std::optional<QString> extra = std::nullopt);

} // namespace parlowen
