#pragma once

// Comparing the current subtitle readers with the previous ones kept in
// previous_subtitle_parsers.h: shared by the reader tests and the fuzz
// targets, so both hold the readers to exactly the cues they gave before.

#include "domain/subtitle_cue.h"

#include <QList>
#include <QString>

#include <algorithm>

namespace parlowen::test {

// What first differs between two cue lists ("" when they agree). The time
// of reading (createdAt) is left out: it is when each reader ran.
inline QString firstCueDifference(const QList<SubtitleCue>& current, const QList<SubtitleCue>& previous)
{
    const auto describe = [](const SubtitleCue& cue) {
        return QStringLiteral("%1|%2|%3|%4|%5|%6")
            .arg(cue.id)
            .arg(cue.startTime.count())
            .arg(cue.endTime.count())
            .arg(cue.index)
            .arg(cue.isMerged)
            .arg(cue.text);
    };
    for (qsizetype i = 0; i < std::min(current.size(), previous.size()); ++i) {
        const SubtitleCue& a = current[i];
        const SubtitleCue& b = previous[i];
        if (a.id != b.id || a.startTime != b.startTime || a.endTime != b.endTime || a.text != b.text
            || a.text.isNull() != b.text.isNull() || a.index != b.index || a.isMerged != b.isMerged
            || a.mergedFrom != b.mergedFrom || a.updatedAt != b.updatedAt
            || a.createdAt.has_value() != b.createdAt.has_value())
            return QStringLiteral("cue %1: %2 instead of %3").arg(i).arg(describe(a), describe(b));
    }
    if (current.size() != previous.size())
        return QStringLiteral("%1 cues instead of %2").arg(current.size()).arg(previous.size());
    return QString();
}

} // namespace parlowen::test
