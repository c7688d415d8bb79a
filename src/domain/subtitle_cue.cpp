/*
 * Applies partial changes to a cue and returns a new cue; the original is never modified.
 */
#include "domain/subtitle_cue.h"

namespace parlowen {

// A set optional replaces its field, except that a null id or text keeps the old value; an empty
// non-null text does replace it.
SubtitleCue SubtitleCue::copyWith(const Changes& c) const
{
    SubtitleCue cue = *this;
    if (c.id && !c.id->isNull())
        cue.id = *c.id;
    if (c.startTime)
        cue.startTime = *c.startTime;
    if (c.endTime)
        cue.endTime = *c.endTime;
    if (c.text && !c.text->isNull())
        cue.text = *c.text;
    if (c.index)
        cue.index = *c.index;
    if (c.isMerged)
        cue.isMerged = *c.isMerged;
    if (c.mergedFrom)
        cue.mergedFrom = *c.mergedFrom;
    if (c.createdAt)
        cue.createdAt = *c.createdAt;
    if (c.updatedAt)
        cue.updatedAt = *c.updatedAt;
    return cue;
}

} // namespace parlowen
