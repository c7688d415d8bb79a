/*
 * Picks the cue a jump button goes to, in three tiers. First comes the neighbour of the current
 * cue in list order, found by id. Next, SubtitleService's next or previous cue for the position.
 * Last, a scan for the first cue starting at or after the position, or the last one starting
 * before it, skipping the current cue. A result equal to the current cue is dropped, and an empty
 * list gives none.
 */
#include "features/player/application/cue_navigation.h"

#include "features/subtitles/application/subtitle_service.h"

namespace parlowen {

using std::chrono::microseconds;

// Linear search: with duplicate ids, the first match wins.
qsizetype cueIndexById(const QList<SubtitleCue>& cues, const QString& id)
{
    for (qsizetype i = 0; i < cues.size(); ++i) {
        if (cues[i].id == id)
            return i;
    }
    return -1;
}

std::optional<SubtitleCue> nextCueFrom(const QList<SubtitleCue>& cues, const std::optional<SubtitleCue>& current,
                                       microseconds position)
{
    if (cues.isEmpty())
        return std::nullopt;
    std::optional<SubtitleCue> found;
    if (current) {
        const qsizetype index = cueIndexById(cues, current->id);
        // The last cue has no next one, so the search falls through to the position-based tiers.
        if (index >= 0 && index + 1 < cues.size())
            found = cues[index + 1];
    }
    if (!found)
        found = SubtitleService::getNextCue(cues, position);
    if (!found) {
        for (const SubtitleCue& cue : cues) {
            // Uses >= here but < in previousCueFrom, so a cue starting exactly at the position
            // counts as next, never as previous.
            if ((!current || cue.id != current->id) && cue.startTime >= position) {
                found = cue;
                break;
            }
        }
    }
    // Guards against a position-based tier answering the cue already shown, which would make the
    // jump a no-op.
    if (found && current && found->id == current->id)
        return std::nullopt;
    return found;
}

std::optional<SubtitleCue> previousCueFrom(const QList<SubtitleCue>& cues, const std::optional<SubtitleCue>& current,
                                           microseconds position)
{
    if (cues.isEmpty())
        return std::nullopt;
    std::optional<SubtitleCue> found;
    if (current) {
        const qsizetype index = cueIndexById(cues, current->id);
        if (index >= 1)
            found = cues[index - 1];
    }
    if (!found)
        found = SubtitleService::getPreviousCue(cues, position);
    if (!found) {
        // Scanning from the end finds the nearest cue that starts before the position.
        for (qsizetype i = cues.size() - 1; i >= 0; --i) {
            const SubtitleCue& cue = cues[i];
            if ((!current || cue.id != current->id) && cue.startTime < position) {
                found = cue;
                break;
            }
        }
    }
    if (found && current && found->id == current->id)
        return std::nullopt;
    return found;
}

} // namespace parlowen
