#pragma once

// The page that edits one cue: its text (or a split at the cursor), its
// bounds by nudges and by handles on a waveform, and its links to the
// neighbours. It writes nothing: saving hands back an edit result that the
// caller applies to its own list.

#include "features/subtitles/application/subtitle_waveform_service.h"
#include "features/subtitles/subtitles_feature.h"
#include "features/subtitles/domain/cue_edit_rules.h"
#include "domain/subtitle_cue.h"
#include "domain/video.h"
#include "features/subtitles/domain/subtitle_boundary_linkage.h"
#include "features/subtitles/presentation/subtitle_edit_preview.h"
#include "features/subtitles/presentation/subtitle_edit_text_panel.h"
#include "features/subtitles/presentation/subtitle_waveform_panel.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace parlowen {

class SnackBarOverlay;
class SubtitleWaveformTimeline;

// The page itself: a modal dialog that covers its parent window like a
// pushed page. Escape, the close control and "取消" close it without a result;
// Ctrl+S saves like "保存". Closing the window it covers (its close button,
// or the window manager's close of the page, such as Alt+F4) asks first
// while the page holds unsaved edits.
class SubtitleEditDialog : public QDialog {
    Q_OBJECT

public:
    // Edges closer than this link up; each split part keeps at least this.
    static constexpr std::chrono::microseconds kMinPart = cue_edit::kMinPart;
    // A cue shorter than two parts cannot be split.
    static constexpr std::chrono::microseconds kMinSplittable = cue_edit::kMinSplittable;
    static constexpr std::chrono::milliseconds kPreviewResetGrace = SubtitleEditPreview::kResetGrace;
    static constexpr std::chrono::milliseconds kWaveformRefreshDelay = SubtitleWaveformPanel::kRefreshDelay;

    explicit SubtitleEditDialog(SubtitleEditPageArgs args, QWidget* parent = nullptr);
    ~SubtitleEditDialog() override;

    // Set by a successful save, just before the dialog closes.
    const std::optional<SubtitleBoundaryEditResult>& editResult() const { return m_result; }

    // 12:03.045 below one hour, 01:12:03.045 from one hour on.
    static QString formatDuration(std::chrono::microseconds duration);

    // The page's present state.
    const SubtitleCue& currentCue() const { return m_currentCue; }
    const std::optional<SubtitleCue>& previousCue() const { return m_previousCue; }
    const std::optional<SubtitleCue>& nextCue() const { return m_nextCue; }
    const SubtitleBoundaryLinkagePolicy& linkagePolicy() const { return m_linkagePolicy; }
    bool hasStartLink() const;
    bool hasEndLink() const;
    bool isSplitMode() const { return m_isSplitMode; }
    std::optional<std::chrono::microseconds> splitPoint() const { return m_splitPoint; }
    // -1 the whole cue, 0 or 1 a split part; none when no preview is shown as playing.
    std::optional<int> previewingSegment() const { return m_preview->segment(); }
    const std::optional<QString>& validationError() const { return m_validationError; }
    const std::optional<SubtitleWaveformData>& waveformData() const { return m_waveform->data(); }
    bool isLoadingWaveform() const { return m_waveform->isLoading(); }
    const std::optional<QString>& waveformMessage() const { return m_waveform->message(); }
    int waveformGeneration() const { return m_waveform->generation(); }
    bool isWaveformRefreshPending() const { return m_waveform->isRefreshPending(); }
    // Something differs from the cue as the page opened with it.
    bool hasUnsavedEdits() const;

    // What the controls do. Refusals show a snack bar and change nothing.
    void nudgeStart(int deltaMs);
    void nudgeMiddle(int deltaMs);
    void nudgeEnd(int deltaMs);
    void applyDraggedStart(std::chrono::microseconds time);
    void applyDraggedMiddle(std::chrono::microseconds time);
    void applyDraggedEnd(std::chrono::microseconds time);
    void detachStartLink();
    void detachEndLink();
    void enterSplitMode();
    QCoro::Task<void> handlePreview();
    QCoro::Task<void> handlePreviewSegment(int part);
    void handleSave();

    // The page's parts.
    SubtitleWaveformTimeline* timeline() const { return m_waveform->timeline(); }
    QPlainTextEdit* textEdit() const { return m_text->textEdit(); }
    QPlainTextEdit* firstPartEdit() const { return m_text->firstPartEdit(); }
    QPlainTextEdit* secondPartEdit() const { return m_text->secondPartEdit(); }
    QPushButton* previewButton() const { return m_text->previewButton(); }
    QPushButton* partPreviewButton(int part) const { return m_text->partPreviewButton(part); }
    QPushButton* splitButton() const { return m_text->splitButton(); }
    QToolButton* startLinkButton() const { return m_startLinkButton; }
    QToolButton* endLinkButton() const { return m_endLinkButton; }
    QLabel* timeLabel(int row) const { return m_timeLabels[qBound(0, row, 2)]; } // 0 start, 1 middle, 2 end
    QLabel* validationLabel() const { return m_validationLabel; }
    QLabel* waveformMessageLabel() const { return m_waveform->messageLabel(); }
    QPushButton* saveButton() const { return m_saveButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    SnackBarOverlay* snackBarOverlay() const { return m_snackBars; }

    void done(int result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildUi();
    void applyStyle();
    void followParentWindow();
    void render();
    SubtitleWaveformCues waveformCues() const;
    void showSnackBar(const QString& text);

    void validate();
    void applyBoundaryEdit(const CueBoundaryChange& change);
    void takeEditResult(const SubtitleBoundaryEditResult& result);
    void detachLink(bool atStart);

    // The split point while in split mode; the rules' inputs.
    std::optional<std::chrono::microseconds> activeSplitPoint() const;
    std::optional<cue_edit::TimeWindow> waveformWindow() const;
    // The split point kept a part away from either edge, in split mode.
    std::chrono::microseconds clampMiddleForSplit(std::chrono::microseconds t) const;

    void releasePage();
    // "放弃修改？" before the window goes; on yes the page closes without a
    // result and the window closes again.
    QCoro::Task<void> askBeforeTheWindowCloses();
    bool isOpen() const { return !m_closed; }

    SubtitleEditPageArgs m_args;
    SubtitleBoundaryLinkagePolicy m_linkagePolicy;
    SubtitleCue m_currentCue;
    std::optional<SubtitleCue> m_previousCue;
    std::optional<SubtitleCue> m_nextCue;
    std::optional<std::chrono::microseconds> m_splitPoint;
    bool m_isSplitMode = false;
    SubtitleEditPreview* m_preview = nullptr;
    std::optional<QString> m_validationError;
    std::optional<SubtitleBoundaryEditResult> m_result;
    bool m_closed = false;
    bool m_askingToLeave = false;
    SubtitleBoundaryLinkagePolicy m_initialPolicy;
    QString m_initialText;
    qint64 m_styledFor = 0; // cache key of the palette the style sheet was made for
    QPointer<QWidget> m_followedWindow;

    SubtitleWaveformPanel* m_waveform = nullptr;
    SubtitleEditTextPanel* m_text = nullptr;
    QToolButton* m_startLinkButton = nullptr;
    QToolButton* m_endLinkButton = nullptr;
    QLabel* m_timeLabels[3] = {nullptr, nullptr, nullptr};
    QList<QWidget*> m_middleRow;
    QLabel* m_validationLabel = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    SnackBarOverlay* m_snackBars = nullptr;
};

} // namespace parlowen
