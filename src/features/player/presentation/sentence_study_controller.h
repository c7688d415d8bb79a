#pragma once

// What the current-sentence panel's study buttons start: the word look-up,
// translation and grammar analysis (each behind the account and AI-settings
// checks) and the test mode (the choice of sentences, then the
// listening-restore page). The panel only reports presses;
// this is where they become requests and popups.

#include "features/player/presentation/current_sentence_panel.h"
#include "features/player/presentation/listening_restore_page.h"
#include "features/player/presentation/sentence_study_checks.h"

#include <QCoroTask>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <functional>

namespace parlowen {

class AppLogService;
class FavoritesRepository;
class LanguagePreferencesService;
class SentenceFavoriteKeys;
class SentenceFavoriteStars;
class VideoRepository;
class SentenceAiDialog;
class WordLookupPopup;
enum class SentenceAiKind;
class SentenceAiService;
class SnippetPlayback;
class TestModeDialog;
class TtsService;
class UrlLauncher;
class WordLookupService;

struct SentenceStudyControllerDependencies {
    SentenceStudyCheckDependencies checks;
    WordLookupService* wordLookup = nullptr;         // none: the popup opens without an answer
    SentenceAiService* sentenceAi = nullptr;         // none: the dialogs open without an answer
    TtsService* tts = nullptr;                       // none: words are not spoken
    UrlLauncher* urlLauncher = nullptr;              // none: links in answers stay inert
    AppLogService* log = nullptr;                    // none: the answers are not logged
    LanguagePreferencesService* languages = nullptr; // none: English and Chinese
    // Reports an event to analytics; empty: nothing is reported.
    std::function<void(const QString& name)> trackAction;
    // The favorites behind the stars of the popup and the dialogs; without
    // the repository or the key maps there are no stars.
    FavoritesRepository* favorites = nullptr;
    SentenceFavoriteKeys* favoriteKeys = nullptr;
    VideoRepository* videos = nullptr; // none: favorites name no source video
    // Other stars in place of those (tests); none: the ones above.
    std::function<QWidget*(WordLookupPopup*)> wordStar;
    std::function<QWidget*(SentenceAiDialog*)> sentenceAiStar;
    // What the listening-restore page plays and edits with; its analytics
    // go through trackAction above.
    ListeningRestoreDependencies restore;
    // The shared snippet player, read when an exercise opens (a page that
    // never tests creates none), unless `restore` names one already; none:
    // the exercise plays nothing.
    std::function<SnippetPlayback*()> snippetPlayback;
};

// Lives as the panel's child: a flow resuming after a wait finds the panel
// gone exactly when it is gone itself.
class SentenceStudyController : public QObject {
    Q_OBJECT
public:
    static inline const QString kWordLookupEvent = QStringLiteral("player_word_lookup");
    static inline const QString kTranslationEvent = QStringLiteral("player_sentence_translation");
    static inline const QString kGrammarEvent = QStringLiteral("player_grammar_analysis");
    static inline const QString kNoCuesForTest = QStringLiteral("当前素材暂无字幕，无法进入测试模式");
    static inline const QString kNoTestableCues = QStringLiteral("当前素材暂无可用于测试的句子");

    // The learner's languages by their English names, as the AI requests
    // name them.
    struct Languages {
        QString target; // the language studied; "English" when unset
        QString native; // the explanation's; "Chinese" when unset
    };

    SentenceStudyController(CurrentSentencePanel* panel, SentenceStudyControllerDependencies dependencies);
    ~SentenceStudyController() override;

    // The hooks to hand the panel (setActions).
    CurrentSentencePanelActions actions();

    QCoro::Task<void> lookUpWord(QString word, QPoint globalPos);
    QCoro::Task<void> showSentenceAi(SentenceAiKind kind);
    // The checks, the choice of sentences, then the listening-restore page
    // until it closes.
    QCoro::Task<void> startTestMode();

    Languages languages() const;
    // The panel's inputs changed: open stars show the new cue's state.
    void refreshStars();
    SentenceFavoriteStars* stars() const { return m_stars; }
    const SentenceStudyChecks& checks() const { return m_checks; }

    // The popup and dialog last opened, while they are open.
    WordLookupPopup* wordPopup() const;
    SentenceAiDialog* sentenceAiDialog() const;
    TestModeDialog* testModeDialog() const;

private:
    bool isPanelShown() const;
    void buildStars();
    void closeViews();
    QCoro::Task<bool> passChecks(SentenceStudyChecks::Action action);
    // Shows a message for 4 s while the panel is still on screen.
    std::function<void(const QString&)> snackBarOfPanel() const;
    void trackAction(const QString& name) const;
    void showSnackBar(const QString& text) const;

    QPointer<CurrentSentencePanel> m_panel;
    SentenceStudyControllerDependencies m_dependencies;
    SentenceStudyChecks m_checks;
    SentenceFavoriteStars* m_stars = nullptr;
    QPointer<WordLookupPopup> m_wordPopup;
    QPointer<SentenceAiDialog> m_aiDialog;
    QPointer<TestModeDialog> m_testModeDialog;
};

} // namespace parlowen
