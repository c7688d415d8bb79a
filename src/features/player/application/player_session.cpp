/*
 * Holds the player page's per-video state and derives its decisions from that state, without
 * touching widgets. The page feeds it the resume position, the loaded or edited cue list and live
 * positions. From these the session picks the current cue, its row and the texts around it, and
 * turns cue starts into saved progress. Progress writes go to the video repository as spawned
 * tasks that only log failures. takeResumePosition must run before takeLoadedCues, because the
 * start position that takes the current cue reads the resume position.
 */
#include "features/player/application/player_session.h"

#include "core/async/pending_writes.h"
#include "core/async/task.h"
#include "core/errors/app_error.h"
#include "core/errors/uncaught_error.h"
#include "core/logging/log_categories.h"
#include "core/preferences/language_preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "core/utils/duration.h"
#include "domain/video_repository.h"
#include "playback/playback_speed_preferences_service.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "features/subtitles/application/subtitle_service.h"

#include <algorithm>

namespace parlowen {

using std::chrono::microseconds;
using namespace std::chrono_literals;

namespace {

const QString kSource = QStringLiteral("PlayerPage");

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Swallows every exception after logging it, so a spawned write never escapes. The id is taken by
// value so the coroutine frame owns it after the caller returns.
QCoro::Task<void> writeLastPlayedPosition(VideoRepository* repository, QString videoId, microseconds position)
{
    // Progress is best effort: a failed write is simply lost.
    try {
        auto write = repository->updateLastPlayedPosition(videoId, position);
        co_await std::move(write);
    } catch (...) {
        qCDebug(lcPlayer).noquote() << QStringLiteral("[PlayerPage] Saving the position failed: ")
                + describeException(std::current_exception());
    }
}

} // namespace

PlayerSession::PlayerSession(Video video, std::optional<microseconds> initialPosition,
                             PlayerSessionDependencies dependencies)
    : m_video(std::move(video))
    , m_initialPosition(initialPosition)
    , m_dependencies(dependencies)
{}

std::optional<microseconds> PlayerSession::startPosition() const
{
    // A requested position wins even when a resume position was loaded. With neither, the result
    // is empty.
    return m_initialPosition ? m_initialPosition : m_resumePosition;
}

PreferencesStore& PlayerSession::preferences() const
{
    return *m_dependencies.preferences;
}

void PlayerSession::setPlaying(bool playing)
{
    m_playing = playing;
    // Only the first play takes a hold, so repeated play reports never count twice on the wake
    // lock. Without a screen wake lock nothing is held.
    if (!playing)
        m_wakeHold.reset();
    else if (!m_wakeHold && m_dependencies.screenWake)
        m_wakeHold = m_dependencies.screenWake->hold();
}

// ---- Opening ----------------------------------------------------------------------

void PlayerSession::loadSentenceLooping()
{
    // On a read failure or a missing key, the switch keeps its current value, which is off by
    // default.
    try {
        if (const std::optional<bool> stored = preferences().getBool(kLoopEnabledKey))
            m_looping = *stored;
    } catch (...) {}
}

void PlayerSession::loadSpeechLocale()
{
    // No catch here, so a failure from the language service reaches the caller. Without a target
    // language the locale becomes empty.
    const std::optional<QString> code = m_dependencies.languagePreferences->getEffectiveTargetLanguageCode(m_video.id);
    m_speechLocale = code ? LanguagePreferencesService::isoToTtsLocale(*code) : std::nullopt;
}

void PlayerSession::takeResumePosition(std::optional<microseconds> position)
{
    m_resumePosition = position;
    qCDebug(lcPlayer).noquote() << QStringLiteral(">>> Loaded resume position from DB: ")
            + (m_resumePosition ? formatDurationText(*m_resumePosition) : QStringLiteral("null"));
}

void PlayerSession::takeLoadedCues(const QList<SubtitleCue>& cues)
{
    if (cues.isEmpty())
        qCDebug(lcPlayer).noquote() << QStringLiteral("WARNING: Subtitles list is empty!");
    // Read before the list is replaced. It depends on takeResumePosition having run when no
    // initial position was given.
    const auto target = startPosition();
    m_cues = cues;
    // From here on leaving has a cue to keep as the progress.
    if (!cues.isEmpty())
        qCDebug(lcPlayer).noquote() << QStringLiteral("[PlayerPage] Subtitles loaded: %1 cues").arg(cues.size());
    // Without a start position, the position and the current cue are left as they were.
    if (target) {
        m_position = *target;
        m_currentCue = SubtitleService::getCurrentCue(cues, *target);
    }
}

// ---- Cues -------------------------------------------------------------------------------

void PlayerSession::saveCueProgress(const SubtitleCue& cue)
{
    // Two starts that map to the same whole millisecond count as one, so a cue entered again
    // writes nothing.
    if (m_lastSavedStart && toWholeMilliseconds(*m_lastSavedStart) == toWholeMilliseconds(cue.startTime))
        return;
    saveProgress(cue.startTime);
}

std::optional<SubtitleCue> PlayerSession::cueAt(int index) const
{
    // An out-of-range row yields nothing rather than letting at() fail.
    if (index < 0 || index >= m_cues.size())
        return std::nullopt;
    return m_cues.at(index);
}

void PlayerSession::selectTappedCue(const SubtitleCue& cue)
{
    qCDebug(lcPlayer).noquote()
        << QStringLiteral("[SentenceLoop][%1] subtitle item tap: cue=%2, loopEnabled=%3, start=%4ms, end=%5ms")
               .arg(m_video.id, cue.id, boolText(m_looping))
               .arg(toWholeMilliseconds(cue.startTime))
               .arg(toWholeMilliseconds(cue.endTime));
    m_currentCue = cue;
}

void PlayerSession::takeEditedCues(const QList<SubtitleCue>& cues)
{
    const std::optional<SubtitleCue> previous = m_currentCue;
    m_cues = cues;
    m_currentCue = resolveCurrentCueAfterUpdate(cues, previous);
}

int PlayerSession::currentCueIndex() const
{
    if (m_cues.isEmpty()) {
        qCDebug(lcPlayer).noquote() << QStringLiteral("Returning -1: subtitleCues is empty");
        return -1;
    }
    // Matches by id, so an edited cue with the same id still finds its row.
    if (m_currentCue) {
        for (qsizetype i = 0; i < m_cues.size(); ++i) {
            if (m_cues.at(i).id == m_currentCue->id)
                return int(i);
        }
    }
    // A current cue no longer in the list, or none at all, falls back to the cue nearest the
    // position.
    return int(findNearestCueIndex(m_cues, m_position));
}

QStringList PlayerSession::contextWindow() const
{
    QStringList texts;
    if (m_cues.isEmpty())
        return texts;
    const qsizetype index = currentCueIndex();
    // With 20 cues and current row 2, rows 0 to 6 are returned, seven texts. With row 17, rows 13
    // to 19 are returned.
    const qsizetype first = std::max<qsizetype>(0, index - 4);
    const qsizetype last = std::min<qsizetype>(m_cues.size() - 1, index + 4);
    for (qsizetype i = first; i <= last; ++i)
        texts << m_cues.at(i).text;
    return texts;
}

std::optional<SubtitleCue> PlayerSession::resolveCurrentCueAfterUpdate(const QList<SubtitleCue>& cues,
                                                                       const std::optional<SubtitleCue>& previous) const
{
    if (cues.isEmpty())
        return std::nullopt;
    // The order is the same id first, then the cue at the position, then the nearest one. An empty
    // list clears the current cue.
    if (previous) {
        for (const SubtitleCue& cue : cues) {
            if (cue.id == previous->id)
                return cue;
        }
    }
    if (auto atPosition = SubtitleService::getCurrentCue(cues, m_position))
        return atPosition;
    return findNearestCueForPosition(cues, m_position);
}

// ---- Playback decisions -------------------------------------------------------------------

void PlayerSession::storeLooping() const
{
    try {
        preferences().setBool(kLoopEnabledKey, m_looping);
    } catch (...) {
        qCDebug(lcPlayer).noquote() << QStringLiteral("[PlayerPage] Storing the loop switch failed: ")
                + describeException(std::current_exception());
    }
}

bool PlayerSession::loopsUnder(SentencePlaybackPolicy policy) const
{
    // playOnce never loops, whatever the switch says.
    return policy == SentencePlaybackPolicy::respectLoopSetting && m_looping;
}

double PlayerSession::playbackSpeed(SentencePlaybackSpeedPreset preset) const
{
    switch (preset) {
    case SentencePlaybackSpeedPreset::slow:
        return m_dependencies.speedPreferences->getSlowPlaySpeed();
    case SentencePlaybackSpeedPreset::fast:
        return m_dependencies.speedPreferences->getFastPlaySpeed();
    case SentencePlaybackSpeedPreset::normal:
        break;
    }
    // Reached by normal and by any value outside the listed presets.
    return 1.0;
}

// ---- Progress -----------------------------------------------------------------------------

void PlayerSession::saveProgress(microseconds position)
{
    // Recorded before the write and even without a repository, so saveCueProgress does not retry
    // this start after a failed or skipped write.
    m_lastSavedStart = position;
    if (m_dependencies.videoRepository)
        spawn(kSource, writeLastPlayedPosition(m_dependencies.videoRepository, m_video.id, position));
}

void PlayerSession::saveProgressOnExit()
{
    // The start of the current cue wins, then the start of the nearest cue, then the raw position.
    microseconds position = m_position;
    if (m_currentCue)
        position = m_currentCue->startTime;
    else if (const auto nearest = findNearestCueForPosition(m_cues, m_position))
        position = nearest->startTime;
    // A zero position is never written, so leaving while on a cue that starts at 0 keeps the
    // stored progress.
    if (position <= 0us || !m_dependencies.videoRepository)
        return;
    auto write = writeLastPlayedPosition(m_dependencies.videoRepository, m_video.id, position);
    // Tracked, so a shutdown keeps the services until it has landed.
    if (m_dependencies.pendingWrites)
        m_dependencies.pendingWrites->start(kSource, std::move(write));
    else
        spawn(kSource, std::move(write));
}

// Thrown inside the coroutine, so the caller meets the AppError when awaiting the task. The cues
// are taken by value so they live in the frame.
QCoro::Task<void> PlayerSession::saveEditedCues(QList<SubtitleCue> cues) const
{
    // Neither the panel nor the listening-restore page saves, and the server
    // copy only writes the working copy when someone is signed in: without
    // this an edit made signed out would be lost on the next opening.
    if (!m_dependencies.subtitleStore)
        throw AppError(QStringLiteral("No subtitle store"));
    auto save = m_dependencies.subtitleStore->saveCustomSubtitle(m_video.storageKey(), std::move(cues));
    co_await std::move(save);
}

// ---- Rules --------------------------------------------------------------------------------

qsizetype PlayerSession::findNearestCueIndex(const QList<SubtitleCue>& cues, microseconds position)
{
    // Start value larger than any distance between a position and a cue, so the first cue always
    // replaces it.
    microseconds best = std::chrono::days(9999);
    qsizetype bestIndex = -1;
    for (qsizetype i = 0; i < cues.size(); ++i) {
        const SubtitleCue& cue = cues.at(i);
        // The first cue in list order that contains the position wins, both ends included.
        if (cue.startTime <= position && position <= cue.endTime)
            return i;
        const microseconds distance = position < cue.startTime ? cue.startTime - position : position - cue.endTime;
        // Strict comparison keeps the earliest cue on ties. With cues at 1 to 2 s and 4 to 5 s and
        // the position at 3 s, both distances are 1 s, so index 0 is returned.
        if (distance < best) {
            best = distance;
            bestIndex = i;
        }
    }
    return bestIndex;
}

std::optional<SubtitleCue> PlayerSession::findNearestCueForPosition(const QList<SubtitleCue>& cues,
                                                                    microseconds position)
{
    const qsizetype index = findNearestCueIndex(cues, position);
    if (index < 0)
        return std::nullopt;
    return cues.at(index);
}

QString PlayerSession::formatDurationText(microseconds duration)
{
    const bool negative = duration < 0us;
    // Splits the magnitude and prefixes the sign. For example, 65,250,000 µs gives 0 h, 1 min, 5 s
    // and 250000, shown as 0:01:05.250000. Likewise -1,500,000 µs becomes -0:00:01.500000.
    const qint64 total = negative ? -duration.count() : duration.count();
    const qint64 hours = total / 3'600'000'000LL;
    const qint64 minutes = total / 60'000'000LL % 60;
    const qint64 seconds = total / 1'000'000LL % 60;
    const qint64 fraction = total % 1'000'000LL;
    return QStringLiteral("%1%2:%3:%4.%5")
        .arg(negative ? QStringLiteral("-") : QString())
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(fraction, 6, 10, QLatin1Char('0'));
}

} // namespace parlowen
