#pragma once

// The two dialogs of the online import: the link dialog and, when a video
// offers several subtitle tracks, the subtitle picker.

#include "features/library/application/youtube_import_service.h"
#include "shared/widgets/compact_alert_dialog.h"

#include <QCoroTask>
#include <QList>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace parlowen {

// "从 YouTube 导入": a link field; "导入" (or Enter) closes it with the
// link when the text is not empty. A link longer than kMaxLinkLength, or one
// the importer cannot take (not http or https, no host), is refused with a
// message under the field and kept for correcting.
class YoutubeUrlDialog : public CompactAlertDialog {
    Q_OBJECT
public:
    static inline const QString kRouteName = QStringLiteral("/video-library/youtube-url-dialog");
    static constexpr int kMaxLinkLength = 2048;
    static inline const QString kTooLongText = QStringLiteral("链接过长（最多 2048 个字符），请检查后重新粘贴。");
    static inline const QString kInvalidLinkText = QStringLiteral(
        "链接无效（只支持以 http:// 或 https:// 开头的网址），请检查后重新粘贴。");

    explicit YoutubeUrlDialog(QWidget* parent = nullptr);

    QLineEdit* linkField() const { return m_field; }
    QPushButton* importButton() const { return m_import; }
    // The message under the field (hidden while the link is fine).
    QLabel* errorLabel() const { return m_error; }
    // The link as the importer takes it, once accepted.
    QString link() const { return m_link; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void submit();
    void showError(const QString& text);

    QLineEdit* m_field = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_import = nullptr;
    QString m_link;
};

// "选择字幕": one entry per choice, in the given order.
class YoutubeSubtitlePicker : public CompactAlertDialog {
    Q_OBJECT
public:
    YoutubeSubtitlePicker(QList<YoutubeSubtitleOption> options, QWidget* parent = nullptr);

    QList<QPushButton*> entries() const { return m_entries; }
    std::optional<YoutubeSubtitleOption> chosen() const { return m_chosen; }

private:
    QList<YoutubeSubtitleOption> m_options;
    QList<QPushButton*> m_entries;
    std::optional<YoutubeSubtitleOption> m_chosen;
};

// Shows the link dialog over `context`; the link, or none when cancelled.
QCoro::Task<std::optional<QString>> showYoutubeUrlDialog(QWidget* context);
// Shows the picker over `context`; the choice, or none when cancelled.
QCoro::Task<std::optional<YoutubeSubtitleOption>> showYoutubeSubtitlePicker(QWidget* context,
                                                                            QList<YoutubeSubtitleOption> options);

} // namespace parlowen
