/*
 * Finds which stretch of a video a saved favorite plays, then plays it. playFavoriteSnippet gives
 * the player a bounds source, and each time it is called it runs favoriteBounds. That loads the
 * custom cues, under the storage key and then the file path, and hands them to
 * resolveSnippetBounds. With cues, favoriteCueIndex picks the current, next or previous cue,
 * falling back to nearestCueIndex. Without cues, a fixed window follows the stored start, or the
 * legacy seconds parsed by legacyStartSeconds from `extra`.
 */
#include "features/study/application/favorite_snippet.h"

#include "core/errors/app_error.h"
#include "core/logging/log_categories.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "features/subtitles/application/subtitle_service.h"
#include "playback/segment_end.h"

#include <cmath>

namespace parlowen {

using std::chrono::microseconds;

namespace {

// Distance is measured from each cue's start to the probe. For cues at 1 s and 3 s with a probe at
// 2 s, both are 1 s away, and the one at 3 s wins. An empty list gives -1.
qsizetype nearestCueIndex(const QList<SubtitleCue>& cues, microseconds probe)
{
    qsizetype best = -1;
    microseconds bestDistance{0};
    for (qsizetype i = 0; i < cues.size(); ++i) {
        const microseconds distance = std::chrono::abs(cues[i].startTime - probe);
        if (best < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        } else if (distance == bestDistance && cues[best].startTime < probe && cues[i].startTime >= probe) {
            // Of two equally near, the one at or after the probe wins over
            // an earlier one before it.
            best = i;
        }
    }
    return best;
}

// The final fallback to 0 only matters for an empty list, and resolveSnippetBounds never passes
// one.
qsizetype favoriteCueIndex(const QList<SubtitleCue>& cues, microseconds probe)
{
    std::optional<SubtitleCue> cue = SubtitleService::getCurrentCue(cues, probe);
    if (!cue)
        cue = SubtitleService::getNextCue(cues, probe);
    if (!cue)
        cue = SubtitleService::getPreviousCue(cues, probe);
    if (cue)
        return cues.indexOf(*cue);
    const qsizetype nearest = nearestCueIndex(cues, probe);
    return nearest >= 0 ? nearest : 0;
}

// A missing subtitle and an unreadable one both become an empty list. The caller then retries, or
// falls back to the cue-less window.
QCoro::Task<QList<SubtitleCue>> loadCues(const SubtitleEditorService& store, QString key)
{
    try {
        auto loading = store.loadCustomSubtitle(std::move(key));
        std::optional<QList<SubtitleCue>> cues = co_await std::move(loading);
        co_return cues.value_or(QList<SubtitleCue>());
    } catch (const std::exception& error) {
        qCDebug(lcPlayer).noquote() << QStringLiteral("AudioSnippetPlayer: custom subtitles unreadable: ")
                + formatErrorText(error);
        co_return QList<SubtitleCue>();
    }
}

// Holds its own copy of the store: the snippet outlives the page that started it.
QCoro::Task<SnippetBounds> favoriteBounds(SubtitleEditorService store, Favorite favorite, Video video)
{
    const QString key = video.storageKey();
    auto loading = loadCues(store, key);
    QList<SubtitleCue> cues = co_await std::move(loading);
    // The retry under the file path runs only when nothing loaded, the path differs from the key
    // and the path is not empty.
    if (cues.isEmpty() && key != video.filePath && !video.filePath.isEmpty()) {
        auto retry = loadCues(store, video.filePath);
        cues = co_await std::move(retry);
    }
    co_return resolveSnippetBounds(cues, favorite.startTime, legacyStartSeconds(favorite.extra));
}

} // namespace

// With cues, the probe is the stored start plus 80 ms. The effective end is computed from the
// chosen cue and the next one, or no next cue for the last.
SnippetBounds resolveSnippetBounds(const QList<SubtitleCue>& cues, microseconds storedStart,
                                   std::optional<double> legacyStartSeconds)
{
    if (cues.isEmpty()) {
        microseconds start = storedStart;
        // Legacy seconds apply only when the stored start is exactly zero. For example, 12.3456 s
        // rounds to 12346 ms, and the window then ends at 14.846 s for both end values.
        if (start == microseconds(0) && legacyStartSeconds)
            start = std::chrono::milliseconds(std::llround(*legacyStartSeconds * 1000.0));
        return {start, start + kSnippetWindowWithoutCues, start + kSnippetWindowWithoutCues};
    }
    const qsizetype index = favoriteCueIndex(cues, storedStart + kSnippetProbeOffset);
    const SubtitleCue& cue = cues[index];
    const SubtitleCue* next = index + 1 < cues.size() ? &cues[index + 1] : nullptr;
    return {cue.startTime, cue.endTime, segmentEffectiveEnd(cue, next)};
}

// Keys are tried in order. A key holding a non-finite number, unreadable text, or a non-number,
// non-text value is passed over for the next one. For example,
// {"start_time":"abc","start_seconds":4} gives 4.
std::optional<double> legacyStartSeconds(const std::optional<QString>& extra)
{
    const std::optional<Json> object = tryParseExtra(extra);
    if (!object)
        return std::nullopt;
    for (const char* key : {"start_time", "start_time_seconds", "start_time_sec", "start_seconds"}) {
        const auto it = object->find(key);
        if (it == object->end())
            continue;
        if (it->is_number()) {
            const double seconds = it->get<double>();
            if (std::isfinite(seconds))
                return seconds;
            continue;
        }
        if (it->is_string()) {
            bool ok = false;
            const double seconds = QString::fromStdString(it->get<std::string>()).trimmed().toDouble(&ok);
            if (ok && std::isfinite(seconds))
                return seconds;
        }
    }
    return std::nullopt;
}

QCoro::Task<void> playFavoriteSnippet(AudioSnippetPlayer& player, const SubtitleEditorService& store, Favorite favorite,
                                      Video video, double rate)
{
    // The source only builds the task; favoriteBounds owns its copies.
    AudioSnippetPlayer::BoundsSource bounds = [store, favorite = std::move(favorite), video]() {
        return favoriteBounds(store, favorite, video);
    };
    return player.playResolved(std::move(video), std::move(bounds), rate);
}

} // namespace parlowen
