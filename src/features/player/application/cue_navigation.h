#pragma once

// Where the jump buttons go: the cue after or before the one shown (none in
// a gap), else the one after or before the position. None when that would be
// the cue shown again.

#include "domain/subtitle_cue.h"

#include <QList>
#include <QString>

#include <chrono>
#include <optional>

namespace parlowen {

// -1 when no cue has the id.
qsizetype cueIndexById(const QList<SubtitleCue>& cues, const QString& id);
std::optional<SubtitleCue> nextCueFrom(const QList<SubtitleCue>& cues, const std::optional<SubtitleCue>& current,
                                       std::chrono::microseconds position);
std::optional<SubtitleCue> previousCueFrom(const QList<SubtitleCue>& cues, const std::optional<SubtitleCue>& current,
                                           std::chrono::microseconds position);

} // namespace parlowen
