#pragma once

// The listening-restore exercise over some cues of one video: for each cue
// the learner listens (slow, normal or fast), builds the sentence from the
// word bank by tapping or dragging tiles, submits and corrects until it is
// right or skips it; a summary ends the session. The cue's timing may be
// corrected on the cue edit page (text hidden); the edited list goes to the
// opener. Nothing of a session is stored.
//
// Keys: Enter submits (or goes on once solved), Backspace removes the last
// answer word, Space plays the sentence at normal speed, Tab moves through
// the bank tiles (Space on a tile places or removes it), Escape leaves.

#include "domain/video.h"
#include "features/player/domain/listening_restore_quiz.h"
#include "domain/subtitle_cue.h"
#include "features/subtitles/subtitles_feature.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/scrim.h" // compact_alert_dialog.h reads it inline

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace parlowen {

class PlaybackSpeedPreferencesService;
class RestoreSummaryView;
class RestoreWordBoard;
class SnippetPlayback;

struct ListeningRestoreArgs {
    Video video;
    QList<SubtitleCue> allCues;     // the video's whole ordered list
    QList<SubtitleCue> sessionCues; // asked in this order; never empty, each also in allCues
    // Receives the whole new list after an edit and stores it; awaited, and
    // fails (AppError, the learner's text) when the list was not stored.
    std::function<QCoro::Task<void>(QList<SubtitleCue> cues)> onSubtitlesUpdated;
};

struct ListeningRestoreDependencies {
    using ShowEditPage =
        std::function<QCoro::Task<std::optional<SubtitleBoundaryEditResult>>(QWidget* context, SubtitleEditPageArgs)>;

    SnippetPlayback* snippetPlayback = nullptr;        // none: the playback buttons play nothing
    PlaybackSpeedPreferencesService* speeds = nullptr; // none: slow 0.5, fast 1.5
    ShowEditPage showEditPage;                         // none: no cue editing
    std::function<void(const QString& name)> trackAction;
    // The questions' shuffles; a fresh unseeded generator when empty.
    ListeningRestoreService::RandomSource random;
};

class ListeningRestorePage : public QWidget {
    Q_OBJECT
public:
    static inline const QString kRouteName = QStringLiteral("/listening-restore");
    static inline const QString kLeaveTitle = QStringLiteral("退出测试");
    static inline const QString kEditTooltip = QStringLiteral("编辑字幕");
    static inline const QString kEditEvent = QStringLiteral("player_edit_current_subtitle");
    static inline const QString kEditedMessage = QStringLiteral("字幕已更新");
    static constexpr double kDefaultSlowSpeed = 0.5;
    static constexpr double kDefaultFastSpeed = 1.5;

    ListeningRestorePage(ListeningRestoreArgs args, ListeningRestoreDependencies dependencies,
                         QWidget* parent = nullptr);
    ~ListeningRestorePage() override;

    const ListeningRestoreQuiz& quiz() const { return m_quiz; }
    // "i / N" of the current question.
    QString titleText() const;
    // The answer and the word bank, with their drags.
    RestoreWordBoard* board() const { return m_board; }
    // The leave dialog while it is open.
    CompactAlertDialog* leaveDialog() const { return m_leaveDialog; }

    // The leaving flow of the close button and of Escape.
    QCoro::Task<void> leave();
    // The app bar's edit button.
    QCoro::Task<void> editCurrentCue();

Q_SIGNALS:
    // The page asked to close (its navigator pops it when it has one).
    void closeRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildQuestionView(QWidget* view);
    QWidget* buildAppBar(QWidget* parent);
    QWidget* buildPlaybackRow(QWidget* parent);
    QWidget* buildBottomBar(QWidget* parent);

    void play(double rate);
    void stopPlayback();
    void refresh();
    void submit();
    void advanceOrFinish();
    void restartSession();
    void closePage();
    void applyEditedCues(const QList<SubtitleCue>& cues);
    QCoro::Task<void> playEditedSegment(std::chrono::microseconds start, std::chrono::microseconds end);
    void trackAction(const QString& name) const;

    ListeningRestoreArgs m_args;
    ListeningRestoreDependencies m_dependencies;
    ListeningRestoreQuiz m_quiz;
    double m_slowSpeed = kDefaultSlowSpeed;
    double m_fastSpeed = kDefaultFastSpeed;
    QPointer<CompactAlertDialog> m_leaveDialog;
    bool m_closing = false;

    QStackedWidget* m_views = nullptr;
    QWidget* m_questionView = nullptr;
    RestoreSummaryView* m_summaryView = nullptr;
    QLabel* m_title = nullptr;
    QToolButton* m_editButton = nullptr;
    RestoreWordBoard* m_board = nullptr;
    QPushButton* m_skipButton = nullptr;
    QPushButton* m_submitButton = nullptr;
    QPushButton* m_nextButton = nullptr;
};

// Pushes the page onto the navigator of `context` and completes once it is
// closed; completes at once when `context` has no navigator.
QCoro::Task<void> openListeningRestorePage(QWidget* context, ListeningRestoreArgs args,
                                           ListeningRestoreDependencies dependencies);

} // namespace parlowen
