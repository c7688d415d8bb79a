#pragma once

#include "domain/video.h"
#include "features/subtitles/domain/subtitle_boundary_linkage.h"
#include "domain/subtitle_cue.h"
#include "features/subtitles/subtitles_feature.h"

#include <QCoroTask>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace parlowen {

class Switch;

// What the owner (the player page) hands the panel; it sets them again,
// whole, whenever one of them changes. The panel owns no playback and no
// subtitle data: all it does to the player goes through these callbacks.
struct CurrentSentencePanelInputs {
    std::optional<SubtitleCue> cue;
    QString videoId;
    Video video;
    bool isLooping = false;
    std::function<void(bool looping)> onLoopChanged;
    // Play the current sentence at normal, slow or fast speed, following the
    // loop switch; the "Once" ones play it once and hold.
    std::function<void()> onPlayNormal;
    std::function<void()> onPlaySlow;
    std::function<void()> onPlayFast;
    std::function<void()> onPlayNormalOnce;
    std::function<void()> onPlaySlowOnce;
    std::function<void()> onPlayFastOnce;
    std::function<void()> onCycleSpeed;
    double playbackSpeed = 1.0;
    // The cue texts from four before to four after the current one: context
    // for every AI request about the sentence.
    QStringList contextSentences;
    std::optional<QString> ttsLocale; // such as "en-US"
    bool showTitle = false;           // the landscape layout shows "当前句子"
    QList<SubtitleCue> allCues;
    // Takes an edited list over and stores it; awaited, and fails (AppError,
    // the learner's text) when the list was not stored.
    std::function<QCoro::Task<void>(QList<SubtitleCue> cues)> onSubtitlesUpdated;
    std::function<QCoro::Task<void>(SubtitleCue cue, bool exactBounds)> onPreviewCue;
    std::function<QCoro::Task<void>()> onStopPreview;
    bool hideText = false;
    std::function<void(bool hideText)> onHideTextChanged;
};

// What the panel's own buttons start: the look-up, translation, grammar and
// test-mode flows hook in here.
struct CurrentSentencePanelActions {
    // A word token was pressed; `globalPos` is the pointer on the screen.
    std::function<void(const QString& word, QPoint globalPos)> onWordPressed;
    std::function<void()> onTranslate;
    std::function<void()> onGrammar;
    std::function<void()> onTestMode;
};

struct CurrentSentencePanelDependencies {
    using ShowEditPage =
        std::function<QCoro::Task<std::optional<SubtitleBoundaryEditResult>>(QWidget* context, SubtitleEditPageArgs)>;
    using TrackAction = std::function<void(const QString& name)>;

    ShowEditPage showEditPage; // showSubtitleEditPage when empty
    TrackAction trackAction;   // empty: nothing is reported
};

// The card of the current cue on the player page: a header row of sentence
// controls, the sentence as tappable word tokens (optionally hidden behind a
// blur until revealed) and a footer of study actions.
class CurrentSentencePanel : public QWidget {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("当前句子");
    static inline const QString kNoSubtitle = QStringLiteral("暂无字幕内容");
    static inline const QString kEditedMessage = QStringLiteral("字幕已更新");
    static inline const QString kEditEvent = QStringLiteral("player_edit_current_subtitle");
    // The blur of a hidden sentence, as a Gaussian sigma in both directions.
    static constexpr qreal kHideTextSigma = 4;

    explicit CurrentSentencePanel(CurrentSentencePanelInputs inputs, CurrentSentencePanelDependencies dependencies = {},
                                  QWidget* parent = nullptr);
    ~CurrentSentencePanel() override;

    // A new sentence (another cue id, no cue counting as one) starts hidden
    // in hide-text mode; leaving hide-text mode forgets the reveal.
    void setInputs(CurrentSentencePanelInputs inputs);
    const CurrentSentencePanelInputs& inputs() const { return m_inputs; }
    void setActions(CurrentSentencePanelActions actions) { m_actions = std::move(actions); }

    // The cue's text on one line ("" without a cue): what translation,
    // grammar analysis and favorites take.
    QString sentenceText() const;
    QStringList tokens() const { return m_tokens; }
    // The line of the sentence shown at `globalPos` (its tokens' box, in
    // global coordinates), so a popup can keep the line and its underlines
    // in sight; empty when no token is there.
    QRect sentenceLineAt(QPoint globalPos) const;
    bool isTextRevealed() const { return m_textRevealed; }
    bool isSentenceBlurred() const;
    // Landscape when the window is wider than high (and wide enough for
    // the landscape layout).
    bool isLandscape() const { return m_landscape; }

    // "编辑字幕": the cue edit page for the current cue; its result becomes
    // the owner's new cue list.
    QCoro::Task<void> editCurrentCue();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class SentenceView;
    class SentenceCard;

    void buildHeader(QWidget* header);
    void buildFooter(QWidget* footer);
    void applyInputs();
    void rebuildTokens();
    void applyRevealState();
    void applyIcons();
    void updateOrientation();
    void fitRowsToWidth();
    void setTextRevealed(bool revealed);
    void onSentenceTapped();
    void onCardTapped();
    void onWordPressed(const QString& word, QPoint globalPos);
    void trackAction(const QString& name) const;
    QCoro::Task<void> previewRange(SubtitleCue cue);

    CurrentSentencePanelInputs m_inputs;
    CurrentSentencePanelActions m_actions;
    CurrentSentencePanelDependencies m_dependencies;
    QStringList m_tokens;
    bool m_textRevealed = false;
    bool m_landscape = false;
    QPointer<QWidget> m_watchedWindow;
    std::optional<bool> m_iconsLooping; // the loop state the icons show
    std::optional<QString> m_rowsShape; // the row texts the rows were fitted to

    QWidget* m_header = nullptr;
    QWidget* m_footer = nullptr;
    QLabel* m_title = nullptr;
    QToolButton* m_speedButton = nullptr;
    QToolButton* m_playNormalButton = nullptr;
    QToolButton* m_playSlowButton = nullptr;
    QToolButton* m_playFastButton = nullptr;
    QToolButton* m_loopButton = nullptr;
    QToolButton* m_editButton = nullptr;
    SentenceCard* m_card = nullptr;
    QScrollArea* m_scroll = nullptr;
    SentenceView* m_sentence = nullptr;
    QWidget* m_timeBox = nullptr;
    QLabel* m_clockIcon = nullptr;
    QLabel* m_timeLabel = nullptr;
    QPushButton* m_translateButton = nullptr;
    QPushButton* m_grammarButton = nullptr;
    Switch* m_hideTextSwitch = nullptr;
    QLabel* m_hideTextLabel = nullptr;
    QPushButton* m_testModeButton = nullptr;
};

} // namespace parlowen
