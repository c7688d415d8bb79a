// The player page's current-sentence panel: what it is given and where its
// study flows lead.

#include "features/player/presentation/player_page.h"

#include "core/analytics/analytics_service.h"
#include "core/async/task.h"
#include "core/errors/uncaught_error.h"
#include "core/logging/log_categories.h"
#include "shared/widgets/snack_bar_host.h"

#include <QLayout>

namespace parlowen {

namespace {

const QString kSource = QStringLiteral("PlayerPage");

} // namespace

void PlayerPage::buildSentencePanel()
{
    // One analytics route for the page and everything on it.
    if (m_dependencies.trackAction) {
        // This adapts the page's two-argument tracker by passing empty properties. It is set only
        // where the panel or flow dependencies have no tracker of their own, so an explicit
        // tracker wins.
        auto track = [track = m_dependencies.trackAction](const QString& name) { track(name, {}); };
        if (!m_dependencies.panelDependencies.trackAction)
            m_dependencies.panelDependencies.trackAction = track;
        if (!m_dependencies.sentenceFlows.trackAction)
            m_dependencies.sentenceFlows.trackAction = track;
    }
    // Adding the panel to the slot's layout ends the 160 px placeholder: from then on, the slot's
    // layout measures the panel itself.
    m_panel = new CurrentSentencePanel(panelInputs(), m_dependencies.panelDependencies, sentencePanelSlot());
    m_panel->setObjectName(QStringLiteral("currentSentencePanel"));
    sentencePanelSlot()->layout()->addWidget(m_panel);
    // The flows are built on the finished panel and then hand their actions back to it, so the
    // panel has to exist first.
    m_flows = new SentencePanelFlows(m_panel, m_dependencies.sentenceFlows);
    m_panel->setActions(m_flows->actions());
}

CurrentSentencePanelInputs PlayerPage::panelInputs() const
{
    // The guarded pointer lets the callbacks outlive the page. Each callback checks that the page
    // still exists and is shown before acting, and the const_cast is needed only to build that
    // pointer inside a const method.
    QPointer<PlayerPage> self(const_cast<PlayerPage*>(this));
    // Wraps a member function into a checked callback that runs the function inside guarded.
    auto call = [self](void (PlayerPage::*method)()) {
        return [self, method] {
            if (self && self->isShown())
                guarded(kSource, [&] { (self->*method)(); });
        };
    };
    CurrentSentencePanelInputs inputs;
    inputs.cue = m_session->currentCue();
    inputs.videoId = m_session->video().id;
    inputs.video = m_session->video();
    inputs.isLooping = m_session->isLooping();
    inputs.onLoopChanged = [self](bool looping) {
        if (self && self->isShown())
            self->setSentenceLooping(looping);
    };
    inputs.onPlayNormal = call(&PlayerPage::playCurrentNormal);
    inputs.onPlaySlow = call(&PlayerPage::playCurrentQuarter);
    inputs.onPlayFast = call(&PlayerPage::playCurrentFast);
    inputs.onPlayNormalOnce = call(&PlayerPage::playCurrentNormalOnce);
    inputs.onPlaySlowOnce = call(&PlayerPage::playCurrentQuarterOnce);
    inputs.onPlayFastOnce = call(&PlayerPage::playCurrentFastOnce);
    inputs.onCycleSpeed = call(&PlayerPage::cyclePlaybackSpeed);
    inputs.playbackSpeed = getCurrentPlaybackSpeed();
    inputs.contextSentences = buildContextWindow();
    inputs.ttsLocale = m_session->speechLocale();
    // m_layout is checked before layoutMode() is asked, so the title stays off until the layout
    // controller exists.
    inputs.showTitle = m_layout && layoutMode() == PlayerLayoutMode::landscape;
    inputs.allCues = m_session->cues();
    // These callbacks return tasks, so they go through static helpers that take the guarded
    // pointer and check it themselves.
    inputs.onSubtitlesUpdated = [self](QList<SubtitleCue> cues) { return saveFromPanel(self, std::move(cues)); };
    inputs.onPreviewCue = [self](SubtitleCue cue, bool exactBounds) {
        return previewFromList(self, std::move(cue), exactBounds);
    };
    inputs.onStopPreview = [self] { return stopPreviewFromList(self); };
    inputs.hideText = m_session->isTextHidden();
    inputs.onHideTextChanged = [self](bool hidden) {
        if (self && self->isShown())
            self->setTextHidden(hidden);
    };
    return inputs;
}

// ---- Edits from the panel and the listening-restore page -----------------------------------

QCoro::Task<void> PlayerPage::onSubtitlesEdited(QList<SubtitleCue> cues)
{
    // The cues are shown first and the save is then awaited; unlike saveFromPanel, a failing save
    // is not caught here.
    onSubtitlesUpdated(cues);
    auto save = m_session->saveEditedCues(std::move(cues));
    co_await std::move(save);
}

QCoro::Task<void> PlayerPage::saveFromPanel(QPointer<PlayerPage> self, QList<SubtitleCue> cues)
{
    // A coroutine can resume after the page is gone, so the pointer is checked on entry and again
    // after the await.
    if (!self || !self->isShown())
        co_return;
    // Taking the list over fails on its own: the panel has said "字幕已更新"
    // and nothing was saved then, so only the save has a message.
    bool taken = false;
    // If taking the list over throws, guarded handles it, taken stays false and nothing is saved.
    guarded(kSource, [&] {
        self->onSubtitlesUpdated(cues);
        taken = true;
    });
    if (!taken)
        co_return;
    try {
        auto save = self->m_session->saveEditedCues(std::move(cues));
        co_await std::move(save);
    } catch (...) {
        // The edit is on screen and in the player; only the working copy
        // did not take it.
        qCWarning(lcPlayer).noquote() << QStringLiteral("[PlayerPage] Saving the edited subtitles failed: ")
                + describeException(std::current_exception());
        // The page may have been destroyed or hidden while the save was running.
        if (self && self->isShown())
            self->showSnackBar(kSaveEditFailedText);
    }
}

} // namespace parlowen
