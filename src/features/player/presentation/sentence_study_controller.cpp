/*
 * Turns the panel's study presses into work. actions() hands the panel closures that start
 * coroutines; each runs the login and AI checks (test mode skips them), reads the panel's inputs,
 * and opens a word popup, an AI dialog, or the test-mode dialog followed by the listening-restore
 * page. The popup and dialog are held in QPointers, so at most one of each is open and the
 * favorite stars can route their messages to them or close them. The stars are built in the
 * constructor and read the panel's video and cue at each call. After every co_await the panel's
 * QPointer is tested again, because the panel may have been destroyed during the wait.
 */
#include "features/player/presentation/sentence_study_controller.h"

#include "core/async/task.h"
#include "core/preferences/language_preferences_service.h"
#include "features/player/domain/listening_restore_service.h"
#include "features/player/domain/listening_restore_session.h"
#include "features/player/domain/sentence_tokens.h"
#include "features/player/presentation/sentence_ai_dialog.h"
#include "features/player/presentation/sentence_favorite_stars.h"
#include "features/player/presentation/test_mode_dialog.h"
#include "features/player/presentation/word_lookup_popup.h"
#include "shared/widgets/scrim.h"
#include "shared/widgets/snack_bar_overlay.h"

namespace parlowen {

namespace {

// The name handed to spawn with every task started by a press.
const QString kSource = QStringLiteral("CurrentSentencePanel");

} // namespace

SentenceStudyController::SentenceStudyController(CurrentSentencePanel* panel,
                                                 SentenceStudyControllerDependencies dependencies)
    : QObject(panel)
    , m_panel(panel)
    , m_dependencies(std::move(dependencies))
    , m_checks(panel, m_dependencies.checks)
{
    // Building the stars here fills in the star factories before any popup or dialog can ask for
    // one.
    buildStars();
}

SentenceStudyController::~SentenceStudyController()
{
    // The popup and the dialog belong to the window, not to the page.
    closeViews();
}

void SentenceStudyController::closeViews()
{
    // The views are QPointers, so one that has already been deleted reads as null and is skipped.
    if (m_wordPopup)
        m_wordPopup->close();
    if (m_aiDialog)
        m_aiDialog->close();
}

void SentenceStudyController::buildStars()
{
    // Without the repository or the key maps no stars are made: m_stars stays null, refreshStars
    // does nothing, and any star factories supplied in the dependencies are kept as given.
    if (!m_dependencies.favorites || !m_dependencies.favoriteKeys)
        return;
    QPointer<CurrentSentencePanel> panel = m_panel;
    SentenceFavoriteStarsDependencies stars;
    stars.favorites = m_dependencies.favorites;
    stars.videos = m_dependencies.videos;
    stars.keys = m_dependencies.favoriteKeys;
    // The stars are this object's children: they never call it once gone.
    stars.ensureLoggedIn = [this] {
        if (m_checks.ensureLoggedIn(SentenceStudyChecks::Action::Favorite))
            return true;
        // The login screen opens under the popup or dialog of the star.
        closeViews();
        return false;
    };
    // The word popup and the AI dialogs lie over the window: what their
    // stars confirm shows in the one open, else the window's own message
    // would hide under it.
    stars.showMessage = [this, panelMessage = snackBarOfPanel()](const QString& text) {
        if (m_wordPopup && m_wordPopup->isVisible())
            m_wordPopup->showMessage(text);
        else if (m_aiDialog && m_aiDialog->isVisible())
            m_aiDialog->showMessage(text);
        else
            panelMessage(text);
    };
    // These three are evaluated at each call, so the stars always see the panel's current video
    // and cue; a destroyed panel yields an empty id and no cue.
    stars.isPanelShown = [panel] { return panel && panel->isVisible(); };
    stars.videoId = [panel] { return panel ? panel->inputs().videoId : QString(); };
    stars.currentCue = [panel] { return panel ? panel->inputs().cue : std::optional<SubtitleCue>(); };
    m_stars = new SentenceFavoriteStars(std::move(stars), this);
    // The factories hold a guarded pointer, so once the stars object is gone they return nullptr
    // and the popup gets no star.
    QPointer<SentenceFavoriteStars> made = m_stars;
    // A factory already supplied in the dependencies, as tests do, takes precedence over these.
    if (!m_dependencies.wordStar)
        m_dependencies.wordStar = [made](WordLookupPopup* popup) -> QWidget* {
            return made ? made->wordStar(popup) : nullptr;
        };
    if (!m_dependencies.sentenceAiStar)
        m_dependencies.sentenceAiStar = [made](SentenceAiDialog* dialog) -> QWidget* {
            return made ? made->sentenceAiStar(dialog) : nullptr;
        };
}

void SentenceStudyController::refreshStars()
{
    if (m_stars)
        m_stars->refresh();
}

CurrentSentencePanelActions SentenceStudyController::actions()
{
    // The guard covers a press delivered while the panel is torn down.
    QPointer<CurrentSentencePanel> panel = m_panel;
    CurrentSentencePanelActions actions;
    actions.onWordPressed = [this, panel](const QString& word, QPoint globalPos) {
        // No task is started once the panel has been destroyed.
        if (panel)
            spawn(kSource, lookUpWord(word, globalPos));
    };
    actions.onTranslate = [this, panel] {
        if (panel)
            spawn(kSource, showSentenceAi(SentenceAiKind::Translation));
    };
    actions.onGrammar = [this, panel] {
        if (panel)
            spawn(kSource, showSentenceAi(SentenceAiKind::GrammarAnalysis));
    };
    actions.onTestMode = [this, panel] {
        if (panel)
            spawn(kSource, startTestMode());
    };
    return actions;
}

WordLookupPopup* SentenceStudyController::wordPopup() const
{
    return m_wordPopup;
}

SentenceAiDialog* SentenceStudyController::sentenceAiDialog() const
{
    return m_aiDialog;
}

TestModeDialog* SentenceStudyController::testModeDialog() const
{
    return m_testModeDialog;
}

bool SentenceStudyController::isPanelShown() const
{
    return m_panel && m_panel->isVisible();
}

void SentenceStudyController::trackAction(const QString& name) const
{
    if (m_dependencies.trackAction)
        m_dependencies.trackAction(name);
}

std::function<void(const QString&)> SentenceStudyController::snackBarOfPanel() const
{
    // The panel is captured as a QPointer by value, so the returned function stays callable after
    // the panel is gone; it then shows nothing, as it also does while the panel is hidden.
    return [panel = m_panel](const QString& text) {
        if (panel && panel->isVisible())
            SnackBarOverlay::ensureFor(panel)->showSnackBar(text, SnackBarOverlay::defaultDuration);
    };
}

void SentenceStudyController::showSnackBar(const QString& text) const
{
    snackBarOfPanel()(text);
}

SentenceStudyController::Languages SentenceStudyController::languages() const
{
    // The learner's global pair, not a video's own one.
    std::optional<QString> target;
    std::optional<QString> native;
    if (const LanguagePreferencesService* languages = m_dependencies.languages) {
        target = languages->getEffectiveTargetLanguageCode();
        native = languages->getNativeLanguageCode();
    }
    // The second argument is the name used when no code is set or no preferences service was
    // given.
    return {LanguagePreferencesService::displayNameForCode(target, QStringLiteral("English")),
            LanguagePreferencesService::displayNameForCode(native, QStringLiteral("Chinese"))};
}

QCoro::Task<bool> SentenceStudyController::passChecks(SentenceStudyChecks::Action action)
{
    // Signed in first, then the AI settings; nothing is sent otherwise.
    if (!m_checks.ensureLoggedIn(action))
        co_return false;
    // The settings task is created only after the login check has passed, so a signed-out press
    // never shows the AI-settings alert.
    auto configured = m_checks.ensureOpenAiConfiguredOrPrompt();
    co_return co_await std::move(configured);
}

// word and globalPos are taken by value because a coroutine keeps its parameters in its own frame;
// the values therefore outlive the press that started it.
QCoro::Task<void> SentenceStudyController::lookUpWord(QString word, QPoint globalPos)
{
    // This object goes with the panel: the panel's guard, checked after
    // every wait, covers both.
    QPointer<CurrentSentencePanel> panel = m_panel;
    auto checked = passChecks(SentenceStudyChecks::Action::WordLookup);
    const bool passed = co_await std::move(checked);
    // A failed check or a panel destroyed during the wait ends the look-up before anything is
    // tracked.
    if (!passed || !panel)
        co_return;
    trackAction(kWordLookupEvent);

    const CurrentSentencePanelInputs& inputs = panel->inputs();
    const Languages names = languages();
    WordLookupRequest request;
    request.word = word;
    request.contextSentences = inputs.contextSentences;
    request.sourceLanguage = names.target;
    request.explanationLanguage = names.native;
    request.ttsLocale = inputs.ttsLocale;

    WordLookupDependencies deps;
    deps.lookup = m_dependencies.wordLookup;
    deps.tts = m_dependencies.tts;
    deps.urlLauncher = m_dependencies.urlLauncher;
    deps.log = m_dependencies.log;
    deps.favoriteStar = m_dependencies.wordStar;
    deps.showSnackBar = snackBarOfPanel();
    // When the panel is hidden there is no overlay: the popup gets a null parent, a (0,0) position
    // and no area to keep clear.
    QWidget* overlay = isPanelShown() ? panel->window() : nullptr;
    const QPoint position = overlay ? overlay->mapFromGlobal(globalPos) : QPoint();
    const QRect line = panel->sentenceLineAt(globalPos);
    // The sentence line under the press, mapped into overlay coordinates, is the area the popup
    // must not cover; it stays empty when there is no overlay or no line at that point.
    const QRect keepClear = overlay && !line.isEmpty() ? QRect(overlay->mapFromGlobal(line.topLeft()), line.size())
                                                       : QRect();
    // Closing the previous popup first keeps only one open and makes m_wordPopup always name the
    // latest one.
    if (m_wordPopup)
        m_wordPopup->close();
    m_wordPopup = openWordLookup(deps, request, overlay, position, keepClear);
}

QCoro::Task<void> SentenceStudyController::showSentenceAi(SentenceAiKind kind)
{
    QPointer<CurrentSentencePanel> panel = m_panel;
    const bool translation = kind == SentenceAiKind::Translation;
    auto checked = passChecks(translation ? SentenceStudyChecks::Action::Translation
                                          : SentenceStudyChecks::Action::Grammar);
    const bool passed = co_await std::move(checked);
    if (!passed || !panel)
        co_return;
    const QString sentence = panel->sentenceText();
    // An empty sentence ends the flow after the checks have run, with no event tracked and no
    // dialog opened.
    if (sentence.isEmpty())
        co_return;
    trackAction(translation ? kTranslationEvent : kGrammarEvent);

    const CurrentSentencePanelInputs& inputs = panel->inputs();
    const Languages names = languages();
    SentenceAiRequest request;
    request.sentence = sentence;
    request.contextSentences = inputs.contextSentences;
    request.sourceLanguage = names.target;
    request.answerLanguage = names.native;

    SentenceAiDependencies deps;
    deps.service = m_dependencies.sentenceAi;
    deps.urlLauncher = m_dependencies.urlLauncher;
    deps.log = m_dependencies.log;
    deps.favoriteStar = m_dependencies.sentenceAiStar;
    deps.showSnackBar = snackBarOfPanel();
    // The dialog's buttons play whatever sentence is current then.
    auto playOnce = [panel](std::function<void()> CurrentSentencePanelInputs::*callback) {
        return [panel, callback] {
            // A copy: playing hands the panel new inputs, this closure among them.
            if (const std::function<void()> play = panel ? panel->inputs().*callback : nullptr)
                play();
        };
    };
    deps.onPlayNormalOnce = playOnce(&CurrentSentencePanelInputs::onPlayNormalOnce);
    deps.onPlaySlowOnce = playOnce(&CurrentSentencePanelInputs::onPlaySlowOnce);
    deps.onPlayFastOnce = playOnce(&CurrentSentencePanelInputs::onPlayFastOnce);
    if (m_aiDialog)
        m_aiDialog->close();
    // The same one-at-a-time rule as for the popup; a hidden panel gives the dialog a null parent.
    m_aiDialog = openSentenceAiDialog(kind, deps, request, isPanelShown() ? panel->window() : nullptr);
}

QCoro::Task<void> SentenceStudyController::startTestMode()
{
    QPointer<CurrentSentencePanel> panel = m_panel;
    // Test mode runs neither the login check nor the AI check.
    if (!panel)
        co_return;
    // The inputs of the press: the session is built from what was shown then.
    const CurrentSentencePanelInputs inputs = panel->inputs();
    if (inputs.allCues.isEmpty()) {
        showSnackBar(kNoCuesForTest);
        co_return;
    }
    const QList<qsizetype> testable = ListeningRestoreService::getTestableIndices(inputs.allCues);
    if (testable.isEmpty()) {
        showSnackBar(kNoTestableCues);
        co_return;
    }
    // A hidden panel, or a test dialog that is already open, ends the flow without a message, so
    // repeated presses never stack dialogs.
    if (!isPanelShown() || m_testModeDialog)
        co_return;

    // The opened callback may fire after this object is gone; self guards the assignment.
    QPointer<SentenceStudyController> self(this);
    auto dialog = showTestModeDialog(panel->window(), ListeningRestoreSessions::options(testable.size()),
                                     [self](TestModeDialog* opened) {
                                         if (self)
                                             self->m_testModeDialog = opened;
                                     });
    const std::optional<TestModeChoice> choice = co_await std::move(dialog);
    // No choice, or a panel or controller destroyed while the dialog was open, ends the flow
    // before any session is built.
    if (!choice || !panel || !self)
        co_return;
    // The id of the cue shown at the press, or none when no cue was shown; it is passed to the
    // session builder.
    const std::optional<QString> currentId = inputs.cue ? std::optional(inputs.cue->id) : std::nullopt;
    const TestModeSession session = ListeningRestoreSessions::build(*choice, inputs.allCues, testable, currentId,
                                                                    ListeningRestoreSessions::unseededRandom());
    // When the builder reports that it fell back to the start, the learner is told so before the
    // page opens.
    if (session.fellBackToStart)
        showSnackBar(ListeningRestoreSessions::kNothingAfterCurrent);
    if (session.cues.isEmpty() || !isPanelShown())
        co_return;

    ListeningRestoreArgs args;
    args.video = inputs.video;
    args.allCues = inputs.allCues;
    args.sessionCues = session.cues;
    // Edits made in the exercise reach the player, which keeps them.
    args.onSubtitlesUpdated = inputs.onSubtitlesUpdated;
    // A copy is filled in only where it is empty, so the stored dependencies keep their blanks for
    // the next press.
    ListeningRestoreDependencies restore = m_dependencies.restore;
    // The shared snippet player is requested only here, when an exercise actually opens.
    if (!restore.snippetPlayback && m_dependencies.snippetPlayback)
        restore.snippetPlayback = m_dependencies.snippetPlayback();
    if (!restore.trackAction)
        restore.trackAction = m_dependencies.trackAction;
    auto page = openListeningRestorePage(panel, std::move(args), std::move(restore));
    // Awaiting the page keeps this task alive until the page closes.
    co_await std::move(page);
}

} // namespace parlowen
