#pragma once

// Cue lists as "startMs|endMs|text" lines, so that a comparison of cues
// prints what differs.

#include "domain/subtitle_cue.h"
#include "support/media_fixtures.h"

#include <QList>
#include <QStringList>

namespace parlowen::test {

inline QStringList describe(const QList<SubtitleCue>& cues)
{
    QStringList out;
    for (const SubtitleCue& cue : cues)
        out.append(
            QStringLiteral("%1|%2|%3").arg(cue.startTime.count() / 1000).arg(cue.endTime.count() / 1000).arg(cue.text));
    return out;
}

inline QStringList describe(const QList<FixtureCue>& cues)
{
    QStringList out;
    for (const FixtureCue& cue : cues)
        out.append(QStringLiteral("%1|%2|%3").arg(cue.start.count()).arg(cue.end.count()).arg(cue.text));
    return out;
}

} // namespace parlowen::test
