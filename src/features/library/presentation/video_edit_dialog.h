#pragma once

#include "features/library/application/video_edit_service.h"
#include "features/library/domain/language_pair.h"
#include "domain/video.h"
#include "shared/widgets/compact_alert_dialog.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace parlowen {

class BusyButton;

// "编辑视频信息": the video's title and its own language pair, with its file
// name, size and duration for reference. It opens with the stored pair
// loading; "保存" hands title and pair to the VideoEditService, calls
// `onSaved` with the stored video once per successful save, closes and
// tells the learner in a snack bar; a failed save keeps it open.
class VideoEditDialog : public CompactAlertDialog {
    Q_OBJECT
public:
    static inline const QString kRouteName = QStringLiteral("/video-library/video-edit");
    static constexpr int kMaximumContentWidth = 520;
    static constexpr int kPreferredContentWidth = 400;

    using OnSaved = std::function<void(const Video& saved)>;

    // The service is shared so that a save in flight keeps it.
    VideoEditDialog(std::shared_ptr<VideoEditService> service, Video video, OnSaved onSaved, QWidget* parent = nullptr);

    const Video& video() const { return m_video; }
    std::optional<LanguagePair> languagePair() const { return m_pair; }
    bool isLoadingPair() const { return m_loadingPair; }
    bool isSaving() const { return m_saving; }
    // The pair row's text as shown.
    QString pairText() const;

    // "选择语言": the language dialog (not awaited); its pair replaces this one.
    void showLanguageSelectionDialog();
    // "清除": the video follows the global pair again once saved.
    void clearLanguageSelection();
    QCoro::Task<void> saveChanges();

    // Not while saving.
    void reject() override;

Q_SIGNALS:
    // The stored pair has been read (or could not be).
    void languagePairLoaded();
    // A save has ended, stored or not.
    void saveFinished(bool saved);

private:
    void loadInitialLanguagePair();
    void setPair(std::optional<LanguagePair> pair);
    void setSaving(bool saving);
    void refreshPairRow();
    void showSnack(const QString& text);

    std::shared_ptr<VideoEditService> m_service;
    Video m_video;
    OnSaved m_onSaved;
    std::optional<LanguagePair> m_pair;
    bool m_loadingPair = true;
    bool m_saving = false;

    QLineEdit* m_titleField = nullptr;
    QLabel* m_pairLabel = nullptr;
    QPushButton* m_clearButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    BusyButton* m_saveButton = nullptr;
};

// Shows the edit dialog of `video` over `context` as the dialog route
// "/video-library/video-edit" with {"videoId": id}; completes when it has
// closed.
QCoro::Task<void> showVideoEditDialog(QWidget* context, std::shared_ptr<VideoEditService> service, Video video,
                                      VideoEditDialog::OnSaved onSaved);

} // namespace parlowen
