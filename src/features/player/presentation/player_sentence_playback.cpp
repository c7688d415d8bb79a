/*
 * Turns the player page's sentence requests into calls on the current segment playback engine. The
 * engine is fetched anew through the engine function on each call, because the view may have none.
 * playCue is the shared path: it asks the session whether to loop under the given policy, then
 * awaits the engine. The tap handlers hand its task to spawn under the page's source name, while
 * previewFrom and stopPreviewFrom let a list await it through a guarded pointer. Speed cycling
 * emits speedCycled whether or not there was an engine to cycle.
 */
#include "features/player/presentation/player_sentence_playback.h"

#include "core/async/task.h"

namespace parlowen {

namespace {

const QString kSource = QStringLiteral("PlayerPage");

} // namespace

PlayerSentencePlayback::PlayerSentencePlayback(PlayerSentencePlaybackDependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_session(dependencies.session)
    , m_engine(std::move(dependencies.engine))
    , m_trackAction(std::move(dependencies.trackAction))
{}

void PlayerSentencePlayback::track(const QString& name, const AnalyticsParameters& parameters) const
{
    if (m_trackAction)
        m_trackAction(name, parameters);
}

QCoro::Task<void> PlayerSentencePlayback::playCue(SubtitleCue cue, SentencePlaybackPolicy policy,
                                                  std::optional<double> speed, bool exactBounds)
{
    // The engine is asked for at each play; with none, the task ends at once and nothing plays.
    SegmentPlaybackEngine* target = m_engine();
    if (!target)
        co_return;
    const bool loop = m_session->loopsUnder(policy);
    // The second flag is always the opposite of loop, so a looping cue is not stopped at its end
    // and a play-once cue is. An empty speed leaves the engine at its own speed.
    auto play = target->playCue(std::move(cue), loop, !loop, PlayCueOptions{speed, exactBounds});
    co_await std::move(play);
}

double PlayerSentencePlayback::resolveSpeed(SentencePlaybackSpeedPreset preset) const
{
    return m_session->playbackSpeed(preset);
}

void PlayerSentencePlayback::playCurrent(SentencePlaybackPolicy policy, SentencePlaybackSpeedPreset preset)
{
    // With no current cue nothing is spawned, but the calling handlers have already tracked the
    // tap.
    if (const auto& current = m_session->currentCue())
        spawn(kSource, playCue(*current, policy, resolveSpeed(preset)));
}

void PlayerSentencePlayback::playCurrentNormal()
{
    track(QStringLiteral("player_play_current_normal"));
    playCurrent(SentencePlaybackPolicy::respectLoopSetting, SentencePlaybackSpeedPreset::normal);
}

void PlayerSentencePlayback::playCurrentQuarter()
{
    track(QStringLiteral("player_play_current_half"));
    // Plays at the session's slow preset.
    playCurrent(SentencePlaybackPolicy::respectLoopSetting, SentencePlaybackSpeedPreset::slow);
}

void PlayerSentencePlayback::playCurrentFast()
{
    track(QStringLiteral("player_play_current_fast"));
    playCurrent(SentencePlaybackPolicy::respectLoopSetting, SentencePlaybackSpeedPreset::fast);
}

void PlayerSentencePlayback::playPreview(const SubtitleCue& cue, bool exactBounds)
{
    // A preview always plays once at the engine's own speed, whatever the loop setting.
    spawn(kSource, playCue(cue, SentencePlaybackPolicy::playOnce, std::nullopt, exactBounds));
}

void PlayerSentencePlayback::stopPreview()
{
    if (SegmentPlaybackEngine* target = m_engine())
        spawn(kSource, target->pause());
}

QCoro::Task<void> PlayerSentencePlayback::previewFrom(QPointer<PlayerSentencePlayback> self, SubtitleCue cue,
                                                      bool exactBounds)
{
    // Static and taking a guarded pointer, so an awaiting list gets an empty task rather than
    // touching a destroyed playback.
    if (!self)
        co_return;
    auto playing = self->playCue(std::move(cue), SentencePlaybackPolicy::playOnce, std::nullopt, exactBounds);
    co_await std::move(playing);
}

QCoro::Task<void> PlayerSentencePlayback::stopPreviewFrom(QPointer<PlayerSentencePlayback> self)
{
    if (!self)
        co_return;
    QPointer<SegmentPlaybackEngine> target = self->m_engine();
    if (!target)
        co_return;
    auto pausing = target->pause();
    co_await std::move(pausing);
}

void PlayerSentencePlayback::cycleSpeed()
{
    // The speed tracked is the one before the cycle, or 1.0 when there is no engine.
    track(QStringLiteral("player_playback_speed_cycle"), {{QStringLiteral("current_speed"), QVariant(currentSpeed())}});
    SegmentPlaybackEngine* target = m_engine();
    if (!target) {
        // With no engine the signal still goes out, so anything waiting for the cycle to end is
        // released.
        Q_EMIT speedCycled();
        return;
    }
    spawn(kSource, cycleAndReport(target));
}

QCoro::Task<void> PlayerSentencePlayback::cycleAndReport(QPointer<SegmentPlaybackEngine> target)
{
    // Taken before the await because the object may be destroyed while the engine cycles; the
    // signal is emitted only if it survived.
    QPointer<PlayerSentencePlayback> self(this);
    auto step = target->cyclePlaybackSpeed();
    co_await std::move(step);
    if (self)
        Q_EMIT speedCycled();
}

double PlayerSentencePlayback::currentSpeed() const
{
    // An empty engine function counts as no engine, giving the default 1.0.
    const SegmentPlaybackEngine* current = m_engine ? m_engine() : nullptr;
    return current ? current->playbackSpeed() : 1.0;
}

} // namespace parlowen
